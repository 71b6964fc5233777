// The memory volume's own side: building and inspecting the tree, installing the volume, the
// scripted failures, and the handles the code holds.
#include "MemoryVolume.h"

#include <algorithm>
#include <set>

#include "../lib/DevicePathLib.h"
#include "FilePathNode.h"
#include "Simulator.h"
#include "MemoryVolumeFile.h"
#include "VolumeTree.h"

namespace sim {

namespace {

// Keeps a file tree in memory and offers it to callers as a Simple File System volume, while a
// test builds and inspects the same nodes directly. Paths are split into components and followed
// from Root_, by Find for lookups and by MakeDirectories when building. Install puts the volume on
// a handle and into this process-wide set, which ReadByDevicePath searches; Uninstall and the
// destructor take it out again. OpenVolume asks TakeFailure first, then hands out a handle owned
// by Open_, which CloseHandle later moves to Closed_.
std::set<MemoryVolume *> &InstalledVolumes() {
  static std::set<MemoryVolume *> Volumes;
  return Volumes;
}

// Lists a folder before its contents, handing each level a Prefix that already ends in '/'. A
// folder A holding a file B gives "A/" and then "A/B".
void WalkInto(const VolumeNode &Folder, const std::u16string &Prefix, std::vector<std::u16string> &Paths) {
  for (const std::shared_ptr<VolumeNode> &Slot : Folder.Slots) {
    // A slot can be null, so code that goes through Slots must test each one before using it.
    if (!Slot) {
      continue;
    }
    const std::u16string Path = Prefix + Slot->Name;
    Paths.push_back(Slot->IsDirectory() ? Path + u"/" : Path);
    if (Slot->IsDirectory()) {
      WalkInto(*Slot, Path + u"/", Paths);
    }
  }
}

// Only the sizes of Data count, not names or nodes: files of 100 and 28 bytes in different folders
// add up to 128.
UINT64 BytesBelow(const VolumeNode &Node) {
  UINT64 Bytes = Node.Data.size();
  for (const std::shared_ptr<VolumeNode> &Slot : Node.Slots) {
    if (Slot) {
      Bytes += BytesBelow(*Slot);
    }
  }
  return Bytes;
}

} // namespace

MemoryVolume::MemoryVolume() : Root_(std::make_shared<VolumeNode>()) {
  Root_->Attribute = EFI_FILE_DIRECTORY;
  Root_->CreateTime = Root_->LastAccessTime = Root_->ModificationTime = VolumeTime();
  Instance_.Protocol.Revision = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_REVISION;
  Instance_.Protocol.OpenVolume = OpenVolume;
  // The static OpenVolume receives only the protocol pointer and casts it back to the instance to
  // reach the volume. That works only while Protocol is the first member of FileSystemInstance.
  Instance_.Volume = this;
}

MemoryVolume::~MemoryVolume() {
  InstalledVolumes().erase(this);
  // Closed handles need no such step, because CloseHandle has already forgotten them and stale
  // ones were never registered.
  for (const std::unique_ptr<OpenFile> &File : Open_) {
    ForgetOpenFile(File.get());
  }
}

EFI_STATUS MemoryVolume::Install(EFI_BOOT_SERVICES *BootServices, EFI_HANDLE *Handle,
                                 const EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (BootServices == nullptr || Handle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The device path goes on first: whoever a file-system notification wakes finds the handle
  // complete.
  if (Path != nullptr) {
    const auto *Bytes = reinterpret_cast<const UINT8 *>(Path);
    // The handle is given a pointer into this copy, so the caller may drop its own path
    // afterwards, but DevicePath_ must not be reassigned while the volume is installed.
    DevicePath_.assign(Bytes, Bytes + GetDevicePathSize(Path));
    EFI_STATUS Status = BootServices->InstallProtocolInterface(Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID,
                                                               EFI_NATIVE_INTERFACE, DevicePath_.data());
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  EFI_STATUS Status = BootServices->InstallProtocolInterface(Handle, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID,
                                                             EFI_NATIVE_INTERFACE, &Instance_.Protocol);
  if (EFI_ERROR(Status)) {
    // Takes the path off again, so that a failed Install does not leave a handle with a path and
    // no file system.
    if (Path != nullptr) {
      (void)BootServices->UninstallProtocolInterface(*Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, DevicePath_.data());
    }
    return Status;
  }
  // These members are set only once both protocols are on, so Handle_ stays null after a failed
  // first Install.
  Handle_ = *Handle;
  PathInstalled_ = Path != nullptr;
  InstalledVolumes().insert(this);
  return EFI_SUCCESS;
}

EFI_STATUS MemoryVolume::Uninstall(EFI_BOOT_SERVICES *BootServices) {
  // A null Handle_ means not installed, so a second Uninstall in a row is refused here.
  if (BootServices == nullptr || Handle_ == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status =
      BootServices->UninstallProtocolInterface(Handle_, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &Instance_.Protocol);
  // Nothing has changed at this point: the volume still counts as installed and the call can be
  // repeated.
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // A path that was on the handle before Install belongs to someone else and stays there.
  if (PathInstalled_) {
    Status = BootServices->UninstallProtocolInterface(Handle_, &EFI_DEVICE_PATH_PROTOCOL_GUID, DevicePath_.data());
  }
  InstalledVolumes().erase(this);
  Handle_ = nullptr;
  PathInstalled_ = false;
  return Status;
}

// Tries the installed volumes one after another. A different prefix, a node that is not a file
// path or a missing file only moves the search on to the next volume.
std::optional<std::vector<UINT8>> MemoryVolume::ReadByDevicePath(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  const UINTN Size = GetDevicePathSize(Path);
  const auto *Bytes = reinterpret_cast<const UINT8 *>(Path);
  for (MemoryVolume *Volume : InstalledVolumes()) {
    // A volume mounted on a handle that had its path already (a partition's) answers by that path.
    std::vector<UINT8> HandlePath;
    if (!Volume->PathInstalled_) {
      const auto *Own = static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(
          Simulator::Current().Boot().Protocols.Interface(Volume->Handle_, EFI_DEVICE_PATH_PROTOCOL_GUID));
      if (Own == nullptr || !IsDevicePathValid(Own, 0)) {
        continue;
      }
      const auto *Start = reinterpret_cast<const UINT8 *>(Own);
      HandlePath.assign(Start, Start + GetDevicePathSize(Own));
    }
    const std::vector<UINT8> &VolumePath = Volume->PathInstalled_ ? Volume->DevicePath_ : HandlePath;
    // Leaves off the 4-byte end node, which would never match in the middle of a longer path. A
    // volume path of 30 bytes is compared over 26, and the file nodes are then expected at offset
    // 26.
    const UINTN Prefix = VolumePath.size() - sizeof(EFI_DEVICE_PATH_PROTOCOL);
    if (Size < Prefix || !std::equal(Bytes, Bytes + Prefix, VolumePath.begin())) {
      continue;
    }
    // What follows the volume's own path must be file-path nodes only; together they name the file.
    std::u16string FileName;
    const EFI_DEVICE_PATH_PROTOCOL *Node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Bytes + Prefix);
    // A path that ends right after the volume's own part names no file, so it is not looked up.
    bool FilesOnly = !IsDevicePathEnd(Node);
    for (; FilesOnly && !IsDevicePathEnd(Node); Node = NextDevicePathNode(Node)) {
      FilesOnly = DevicePathType(Node) == MEDIA_DEVICE_PATH && DevicePathSubType(Node) == MEDIA_FILEPATH_DP;
      FileName += u"/" + FilePathNodeName(Node);
    }
    if (FilesOnly) {
      if (std::optional<std::vector<UINT8>> File = Volume->ReadFile(FileName)) {
        return File;
      }
    }
  }
  return std::nullopt;
}

std::shared_ptr<VolumeNode> MemoryVolume::Find(const std::u16string &Path) const {
  std::shared_ptr<VolumeNode> Node = Root_;
  for (const std::u16string &Component : SplitPath(Path)) {
    // The kind is checked at each step, so a path that runs on through a file finds nothing.
    Node = Node->IsDirectory() ? Node->Child(Component) : nullptr;
    if (Node == nullptr) {
      return nullptr;
    }
  }
  return Node;
}

// Returns the last folder of the path. Folders already there are reused with their contents, and a
// path without components gives the root.
std::shared_ptr<VolumeNode> MemoryVolume::MakeDirectories(const std::u16string &Path) {
  std::shared_ptr<VolumeNode> Node = Root_;
  for (const std::u16string &Component : SplitPath(Path)) {
    std::shared_ptr<VolumeNode> Next = Node->Child(Component);
    if (Next == nullptr) {
      Next = Node->AddChild(Component, EFI_FILE_DIRECTORY);
    } else if (!Next->IsDirectory()) {
      Next->Unlink(); // the test asked for a folder where a file stood
      Next = Node->AddChild(Component, EFI_FILE_DIRECTORY);
    }
    Node = Next;
  }
  return Node;
}

void MemoryVolume::AddFile(const std::u16string &Path, std::vector<UINT8> Bytes, UINT64 FileAttributes) {
  std::vector<std::u16string> Components = SplitPath(Path);
  // Without components the path names the root, which cannot become a file, so the call does
  // nothing.
  if (Components.empty()) {
    return;
  }
  const std::u16string Name = Components.back();
  Components.pop_back();
  std::u16string FolderPath;
  for (const std::u16string &Component : Components) {
    FolderPath += Component + u"/";
  }
  std::shared_ptr<VolumeNode> Folder = MakeDirectories(FolderPath);
  std::shared_ptr<VolumeNode> File = Folder->Child(Name);
  if (File != nullptr && File->IsDirectory()) {
    File->Unlink();
    File = nullptr;
  }
  // A file that exists keeps its node and gets new attributes and data, so handles open on it
  // still share that node.
  if (File == nullptr) {
    File = Folder->AddChild(Name, 0);
  }
  // The directory bit is masked out whatever the caller passes, as this node is to hold data.
  File->Attribute = FileAttributes & ~EFI_FILE_DIRECTORY;
  File->Data = std::move(Bytes);
}

void MemoryVolume::AddTextFile(const std::u16string &Path, std::string_view Text, UINT64 FileAttributes) {
  AddFile(Path, std::vector<UINT8>(Text.begin(), Text.end()), FileAttributes);
}

void MemoryVolume::AddDirectory(const std::u16string &Path) { (void)MakeDirectories(Path); }

bool MemoryVolume::Remove(const std::u16string &Path) {
  std::shared_ptr<VolumeNode> Node = Find(Path);
  // The root is refused because every lookup starts from it.
  if (Node == nullptr || Node == Root_) {
    return false;
  }
  Node->Unlink();
  return true;
}

// Returns a copy of the bytes. An empty file gives an empty vector, which is different from no
// value.
std::optional<std::vector<UINT8>> MemoryVolume::ReadFile(const std::u16string &Path) const {
  std::shared_ptr<VolumeNode> Node = Find(Path);
  if (Node == nullptr || Node->IsDirectory()) {
    return std::nullopt;
  }
  return Node->Data;
}

bool MemoryVolume::Exists(const std::u16string &Path) const { return Find(Path) != nullptr; }

bool MemoryVolume::IsDirectory(const std::u16string &Path) const {
  std::shared_ptr<VolumeNode> Node = Find(Path);
  return Node != nullptr && Node->IsDirectory();
}

std::optional<UINT64> MemoryVolume::Attributes(const std::u16string &Path) const {
  std::shared_ptr<VolumeNode> Node = Find(Path);
  if (Node == nullptr) {
    return std::nullopt;
  }
  return Node->Attribute;
}

// A missing path, a file and an empty folder all give an empty list; use IsDirectory to tell them
// apart.
std::vector<std::u16string> MemoryVolume::List(const std::u16string &Path) const {
  std::vector<std::u16string> Names;
  std::shared_ptr<VolumeNode> Folder = Find(Path);
  if (Folder != nullptr && Folder->IsDirectory()) {
    for (const std::shared_ptr<VolumeNode> &Slot : Folder->Slots) {
      if (Slot) {
        Names.push_back(Slot->Name);
      }
    }
  }
  return Names;
}

std::vector<std::u16string> MemoryVolume::Walk() const {
  std::vector<std::u16string> Paths;
  WalkInto(*Root_, u"", Paths);
  return Paths;
}

UINT64 MemoryVolume::UsedBytes() const { return BytesBelow(*Root_); }

void MemoryVolume::FailNext(FileOperation Operation, const std::u16string &Path, EFI_STATUS Status) {
  // The path is stored in its key form because TakeFailure compares keys for equality.
  Failures_.push_back(Failure{Operation, KeyOf(Path), Status});
}

namespace {

// Shared by all volumes. gFailOperationAt holds an absolute operation number, and 0 means none is
// scripted.
unsigned long gOperations = 0;
unsigned long gFailOperationAt = 0;
EFI_STATUS gFailOperationStatus = EFI_SUCCESS;

} // namespace

void MemoryVolume::FailOperationAt(unsigned long Nth, EFI_STATUS Status) {
  // After 40 operations, Nth 3 stores 43, so two more succeed and the third fails. A new call
  // replaces the earlier setting.
  gFailOperationAt = Nth == 0 ? 0 : gOperations + Nth;
  gFailOperationStatus = Status;
}

unsigned long MemoryVolume::OperationCount() { return gOperations; }

// Counts the operation, then looks for a failure to apply. Status is written only when the result
// is true, so callers must not read it otherwise.
bool MemoryVolume::TakeFailure(FileOperation Operation, const std::u16string &Key, EFI_STATUS &Status) {
  // The count goes up before the comparison, so Nth 1 hits the very next operation. When this
  // fires, a queued failure for the same path stays queued for a later call.
  if (++gOperations == gFailOperationAt) {
    gFailOperationAt = 0;
    Status = gFailOperationStatus;
    return true;
  }
  for (auto Entry = Failures_.begin(); Entry != Failures_.end(); ++Entry) {
    if (Entry->Operation == Operation && Entry->Path == Key) {
      Status = Entry->Status;
      // Erasing invalidates the iterator, so the function returns at once. The oldest match goes
      // first, and two failures queued for one path hit two successive operations.
      Failures_.erase(Entry);
      return true;
    }
  }
  return false;
}

bool MemoryVolume::TakeFailure(FileOperation Operation, const VolumeNode &Node, EFI_STATUS &Status) {
  return TakeFailure(Operation, KeyOf(PathOf(Node)), Status);
}

std::vector<std::u16string> MemoryVolume::OpenHandlePaths() const {
  std::vector<std::u16string> Paths;
  for (const std::unique_ptr<OpenFile> &File : Open_) {
    // Node can be followed without a test because CloseHandle clears it only for entries it moves
    // out of Open_.
    Paths.push_back(u"/" + PathOf(*File->Node));
  }
  return Paths;
}

// The volume owns the handle. Each OpenFile has its own heap block, so the returned pointer stays
// valid when Open_ grows or the entry moves to Closed_.
EFI_FILE_PROTOCOL *MemoryVolume::NewHandle(std::shared_ptr<VolumeNode> Node, UINT64 Mode) {
  auto File = std::make_unique<OpenFile>();
  FillFileProtocol(File->Protocol);
  File->Volume = this;
  File->Node = std::move(Node);
  File->Mode = Mode;
  RegisterOpenFile(File.get());
  Open_.push_back(std::move(File));
  return &Open_.back()->Protocol;
}

VOID MemoryVolume::LeaveFailedOpenSlot(EFI_FILE_PROTOCOL **NewHandle) {
  // With the setting off, the caller's slot keeps whatever it held before.
  if (!FailedOpensLeaveAStaleHandle_) {
    return;
  }
  // A table of the right shape that was never registered: every call through it is a fault.
  auto Stale = std::make_unique<OpenFile>();
  FillFileProtocol(Stale->Protocol);
  Stale->Volume = this;
  *NewHandle = &Stale->Protocol;
  // Kept here so that the pointer just handed out stays readable, and outside Open_ so that it
  // does not count as an open handle.
  Closed_.push_back(std::move(Stale));
}

void MemoryVolume::CloseHandle(OpenFile *File) {
  ForgetOpenFile(File);
  auto Held = std::find_if(Open_.begin(), Open_.end(), [File](const auto &Entry) { return Entry.get() == File; });
  if (Held != Open_.end()) {
    File->Node.reset(); // a closed handle holds nothing of the tree
    // The entry must be moved out before the erase, which would otherwise destroy the object File
    // points to.
    Closed_.push_back(std::move(*Held));
    Open_.erase(Held);
  }
}

// Null arguments are refused before TakeFailure, so they do not count as operations. The mode is
// fixed when the root is opened: a later SetReadOnly does not change the Mode stored in this
// handle.
EFI_STATUS EFIAPI MemoryVolume::OpenVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This, EFI_FILE_PROTOCOL **Root) {
  if (This == nullptr || Root == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  MemoryVolume &Volume = *reinterpret_cast<FileSystemInstance *>(This)->Volume;
  EFI_STATUS Status;
  if (Volume.TakeFailure(FileOperation::OpenVolume, u"", Status)) {
    Volume.LeaveFailedOpenSlot(Root);
    return Status;
  }
  *Root = Volume.NewHandle(Volume.Root_, EFI_FILE_MODE_READ | (Volume.ReadOnly_ ? 0 : EFI_FILE_MODE_WRITE));
  return EFI_SUCCESS;
}

} // namespace sim
