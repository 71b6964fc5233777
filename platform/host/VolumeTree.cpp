/*
 * Keeps a volume's folders and files as a tree in memory and resolves paths against it. Folders
 * own their children through the shared pointers in Slots, while Parent is a plain pointer back,
 * so a node must itself be held by a shared pointer for the walk upwards to work. Removing a node
 * empties its slot without closing the gap, which is why lookups skip empty slots. Names keep the
 * case they were created with and are compared folded.
 */
#include "VolumeTree.h"

namespace sim {

namespace {

constexpr CHAR16 FoldCharacter(CHAR16 Character) {
  return Character >= u'A' && Character <= u'Z' ? static_cast<CHAR16>(Character + (u'a' - u'A')) : Character;
}

// Characters a FAT long name cannot hold besides the separators.
constexpr std::u16string_view ReservedCharacters = u"\"*:<>?|";

// An unlinked node has no parent either, so it gives null just as the root does.
std::shared_ptr<VolumeNode> Up(const std::shared_ptr<VolumeNode> &Node) {
  return Node->Parent == nullptr ? nullptr : Node->Parent->shared_from_this();
}

// Marks a deleted subtree and cuts it apart: a handle may outlive the folders above its node, so
// nothing in the subtree keeps a pointer upwards.
void Forget(VolumeNode &Node) {
  Node.Deleted = true;
  for (const std::shared_ptr<VolumeNode> &Slot : Node.Slots) {
    if (Slot) {
      Forget(*Slot);
      Slot->Parent = nullptr;
    }
  }
  Node.Slots.clear();
}

} // namespace

std::shared_ptr<VolumeNode> VolumeNode::Child(std::u16string_view ChildName) const {
  for (const std::shared_ptr<VolumeNode> &Slot : Slots) {
    if (Slot && SameName(Slot->Name, ChildName)) {
      return Slot;
    }
  }
  return nullptr;
}

// Testing Slots.empty() would not do: a folder whose children were all deleted still has their
// empty slots.
bool VolumeNode::HasChildren() const {
  for (const std::shared_ptr<VolumeNode> &Slot : Slots) {
    if (Slot) {
      return true;
    }
  }
  return false;
}

// Appends without looking for a child of the same name, so a caller that needs unique names has to
// ask Child first.
std::shared_ptr<VolumeNode> VolumeNode::AddChild(std::u16string ChildName, UINT64 ChildAttribute) {
  auto Node = std::make_shared<VolumeNode>();
  Node->Name = std::move(ChildName);
  Node->Attribute = ChildAttribute;
  Node->Parent = this;
  Node->CreateTime = Node->LastAccessTime = Node->ModificationTime = VolumeTime();
  Slots.push_back(Node);
  return Node;
}

void VolumeNode::Unlink() {
  const std::shared_ptr<VolumeNode> Keep = shared_from_this(); // the slot below may be its last owner
  // Forget leaves this node's own Parent set, which the search for its slot below still needs.
  Forget(*this);
  if (Parent != nullptr) {
    for (std::shared_ptr<VolumeNode> &Slot : Parent->Slots) {
      if (Slot.get() == this) {
        Slot.reset();
        break;
      }
    }
    Parent = nullptr;
  }
}

// Climbs from Other towards the root, so the cost is the depth of Other and not the size of this
// subtree.
bool VolumeNode::Contains(const VolumeNode &Other) const {
  for (const VolumeNode *Node = &Other; Node != nullptr; Node = Node->Parent) {
    if (Node == this) {
      return true;
    }
  }
  return false;
}

EFI_TIME VolumeTime() {
  EFI_TIME Time{};
  Time.Year = 2026;
  Time.Month = 1;
  Time.Day = 1;
  Time.TimeZone = 0x07FF; // unspecified, as FAT keeps no zone
  return Time;
}

bool IsSeparator(CHAR16 Character) { return Character == u'\\' || Character == u'/'; }

bool SameName(std::u16string_view A, std::u16string_view B) {
  if (A.size() != B.size()) {
    return false;
  }
  for (size_t Index = 0; Index < A.size(); Index++) {
    if (FoldCharacter(A[Index]) != FoldCharacter(B[Index])) {
      return false;
    }
  }
  return true;
}

std::u16string FoldName(std::u16string_view Name) {
  std::u16string Folded(Name);
  for (CHAR16 &Character : Folded) {
    Character = FoldCharacter(Character);
  }
  return Folded;
}

std::vector<std::u16string> SplitPath(std::u16string_view Path) {
  std::vector<std::u16string> Components;
  std::u16string Current;
  for (CHAR16 Character : Path) {
    if (IsSeparator(Character)) {
      if (!Current.empty()) {
        Components.push_back(std::move(Current));
        // A moved-from string has no guaranteed content, so it is emptied before the next
        // component is collected.
        Current.clear();
      }
    } else {
      Current.push_back(Character);
    }
  }
  if (!Current.empty()) {
    Components.push_back(std::move(Current));
  }
  return Components;
}

std::u16string PathOf(const VolumeNode &Node) {
  std::u16string Path;
  // Builds from the node upwards: "c" first, then "b/c". A step without a parent adds nothing, so
  // an unlinked node gives "" as well.
  for (const VolumeNode *Step = &Node; Step != nullptr && Step->Parent != nullptr; Step = Step->Parent) {
    Path = Path.empty() ? Step->Name : Step->Name + u"/" + Path;
  }
  return Path;
}

std::u16string KeyOf(std::u16string_view Path) {
  std::u16string Key;
  for (const std::u16string &Component : SplitPath(Path)) {
    // "\EFI\\Boot/" becomes "efi/boot"; "." and ".." stay in the key as they are, not resolved.
    Key += (Key.empty() ? u"" : u"/") + FoldName(Component);
  }
  return Key;
}

bool IsCreatableName(std::u16string_view Name, size_t MaxLength) {
  if (Name.empty() || Name.size() > MaxLength || Name == u"." || Name == u"..") {
    return false;
  }
  for (CHAR16 Character : Name) {
    if (Character < 0x20 || IsSeparator(Character) || ReservedCharacters.find(Character) != std::u16string_view::npos) {
      return false;
    }
  }
  return true;
}

// With an existing folder EFI, "\EFI\new.txt" gives EFI_SUCCESS, Folder at EFI, a null Node and
// Leaf "new.txt", so callers must test Node as well as Status. An empty path leads to Start
// itself.
PathTarget ResolvePath(const std::shared_ptr<VolumeNode> &Root, const std::shared_ptr<VolumeNode> &Start,
                       std::u16string_view Path) {
  PathTarget Target;
  std::shared_ptr<VolumeNode> Current = !Path.empty() && IsSeparator(Path[0]) ? Root : Start;
  const std::vector<std::u16string> Components = SplitPath(Path);
  for (size_t Index = 0; Index < Components.size(); Index++) {
    const std::u16string &Component = Components[Index];
    const bool Last = Index + 1 == Components.size();
    std::shared_ptr<VolumeNode> Next;
    if (Component == u".") {
      Next = Current;
    } else if (Component == u"..") {
      Next = Up(Current); // null at the root: nothing lies above it
    } else {
      Next = Current->Child(Component);
      if (Next == nullptr && Last) {
        Target.Folder = Current;
        Target.Leaf = Component;
        return Target;
      }
    }
    // Covers a missing folder on the way, ".." at the root, and a file used as a folder before the
    // last component.
    if (Next == nullptr || (!Last && !Next->IsDirectory())) {
      Target.Status = EFI_NOT_FOUND;
      return Target;
    }
    Current = Next;
  }
  Target.Node = Current;
  Target.Folder = Up(Current);
  // The name as created, which may differ in letter case from the one in Path.
  Target.Leaf = Current->Name;
  return Target;
}

} // namespace sim
