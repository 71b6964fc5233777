// The tree behind a memory volume: nodes, FAT's name rules and the walk of a path through the
// tree. Shared by the volume's test-side interface and its File protocol members.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/uefi/SimpleFileSystem.h"

namespace sim {

struct VolumeNode : std::enable_shared_from_this<VolumeNode> {
  std::u16string Name;  // as created; the root's is empty
  UINT64 Attribute = 0; // EFI_FILE_DIRECTORY marks a folder
  std::vector<UINT8> Data;
  // A deleted child leaves an empty slot, as a FAT directory keeps a deleted entry: a listing in
  // progress stays at its place while the code deletes what it has just read.
  std::vector<std::shared_ptr<VolumeNode>> Slots;
  VolumeNode *Parent = nullptr;
  bool Deleted = false;
  EFI_TIME CreateTime{};
  EFI_TIME LastAccessTime{};
  EFI_TIME ModificationTime{};

  bool IsDirectory() const { return (Attribute & EFI_FILE_DIRECTORY) != 0; }
  std::shared_ptr<VolumeNode> Child(std::u16string_view Name) const; // null when absent
  bool HasChildren() const;
  std::shared_ptr<VolumeNode> AddChild(std::u16string Name, UINT64 Attribute);
  void Unlink(); // takes the node out of its folder and marks it and everything below deleted
  bool Contains(const VolumeNode &Other) const; // Other is this node or lies below it
};

// The time every node carries: the first second of the simulated clock.
EFI_TIME VolumeTime();

bool IsSeparator(CHAR16 Character);
bool SameName(std::u16string_view A, std::u16string_view B); // ASCII letters without regard to case
std::u16string FoldName(std::u16string_view Name);
// Components of a path; empty components (duplicate, leading or trailing separators) are dropped.
std::vector<std::u16string> SplitPath(std::u16string_view Path);
// The '/'-joined path from the root, without a leading separator; "" for the root.
std::u16string PathOf(const VolumeNode &Node);
// The form in which scripted failures are matched: components folded and '/'-joined.
std::u16string KeyOf(std::u16string_view Path);
// A name the code may create: 1 to MaxLength characters, none of them a control character or one
// FAT reserves, and not "." or "..".
bool IsCreatableName(std::u16string_view Name, size_t MaxLength);

// Where a path leads from a starting folder: the folder the last component lives in and that
// component's node (null when it does not exist yet; Leaf then names it).
struct PathTarget {
  EFI_STATUS Status = EFI_SUCCESS; // EFI_NOT_FOUND when a folder on the way is missing
  std::shared_ptr<VolumeNode> Folder;
  std::shared_ptr<VolumeNode> Node;
  std::u16string Leaf;
};
PathTarget ResolvePath(const std::shared_ptr<VolumeNode> &Root, const std::shared_ptr<VolumeNode> &Start,
                       std::u16string_view Path);

} // namespace sim
