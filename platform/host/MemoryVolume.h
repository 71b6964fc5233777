// A volume of the simulated platform: the Simple File System and File protocols over a tree held
// in memory, behaving the way the firmware's FAT driver does where drivers can tell the
// difference: names compare without regard to ASCII letter case and keep the case they were
// created with, '\' and '/' both separate components, "." and ".." are understood (and ".." never
// climbs above the root), a directory lists "." and ".." first unless it is the root, entries list
// in creation order, and every status (EFI_BUFFER_TOO_SMALL with the size needed,
// EFI_WRITE_PROTECTED, EFI_ACCESS_DENIED, EFI_VOLUME_FULL, EFI_DEVICE_ERROR on a deleted file) is
// the one the UEFI File protocol gives for the case.
//
// A test builds the tree, installs the volume on a handle, runs the code, and then looks at the
// files, at the handles still open and at the failures it scripted. A closed handle stays
// readable for the volume's life, so code that calls it again is reported as a fault of the
// firmware's user (on the simulator's timeline) instead of passing quietly or crashing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/uefi/DevicePath.h"
#include "platform/uefi/SimpleFileSystem.h"

namespace sim {

// The operations a test can make fail once for one path. CorruptRead is not a failure: the next
// read of the file succeeds but hands out its first byte inverted, as a faulty medium would (the
// status given with it is not used).
enum class FileOperation { OpenVolume, Open, Read, Write, Flush, Delete, GetInfo, SetInfo, SetPosition, CorruptRead };

struct VolumeNode;
struct OpenFile;

class MemoryVolume {
public:
  MemoryVolume();
  ~MemoryVolume();
  MemoryVolume(const MemoryVolume &) = delete;
  MemoryVolume &operator=(const MemoryVolume &) = delete;

  // A volume holding a copy of a host folder's tree; null when Folder is not a readable folder.
  // Host names that differ only in letter case cannot share a FAT directory: the first one read wins.
  static std::unique_ptr<MemoryVolume> FromHostFolder(const std::filesystem::path &Folder);
  // Writes the tree into Folder (created when missing); files already there are overwritten,
  // others are left alone. False when the host refuses.
  bool SaveToHostFolder(const std::filesystem::path &Folder) const;

  // Installs the Simple File System protocol (and, when Path is given, a copy of that device path)
  // on *Handle, or on a new handle returned there when *Handle is null.
  EFI_STATUS Install(EFI_BOOT_SERVICES *BootServices, EFI_HANDLE *Handle, const EFI_DEVICE_PATH_PROTOCOL *Path);
  // Takes back what Install put on the handle, as a removed medium would.
  EFI_STATUS Uninstall(EFI_BOOT_SERVICES *BootServices);
  EFI_HANDLE Handle() const { return Handle_; }
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Protocol() { return &Instance_.Protocol; }

  // For ImageModel::SetFileReader: the file a device path names on whichever installed memory
  // volume's device path it starts with, followed by file-path nodes; nothing when none holds it.
  // A volume installed without a path of its own (one the FAT layer mounted on a partition) is
  // found by the path of the handle it sits on.
  static std::optional<std::vector<UINT8>> ReadByDevicePath(const EFI_DEVICE_PATH_PROTOCOL *Path);

  // The tree, test side. Paths are relative to the root (a leading separator is allowed), use '\'
  // or '/', and match names without regard to letter case; missing parent folders are created.
  // These bypass the read-only flag, the capacity and the FAT name rules, so a test can build a
  // volume the code could not have written itself (a name longer than FAT allows, say).
  void AddFile(const std::u16string &Path, std::vector<UINT8> Bytes, UINT64 Attributes = 0);
  void AddTextFile(const std::u16string &Path, std::string_view Text, UINT64 Attributes = 0);
  void AddDirectory(const std::u16string &Path);
  bool Remove(const std::u16string &Path); // a file, or a folder with everything in it
  std::optional<std::vector<UINT8>> ReadFile(const std::u16string &Path) const; // files only
  bool Exists(const std::u16string &Path) const;
  bool IsDirectory(const std::u16string &Path) const;
  std::optional<UINT64> Attributes(const std::u16string &Path) const;
  // Names in a folder, in listing order, without "." and ".."; empty for a missing folder.
  std::vector<std::u16string> List(const std::u16string &Path = u"") const;
  // Every path on the volume, depth first in listing order, '/'-separated, folders ending in '/'.
  std::vector<std::u16string> Walk() const;

  // Volume properties.
  void SetLabel(std::u16string Label) { Label_ = std::move(Label); }
  const std::u16string &Label() const { return Label_; }
  void SetReadOnly(bool ReadOnly) { ReadOnly_ = ReadOnly; }
  bool ReadOnly() const { return ReadOnly_; }
  // Bytes of file data the volume holds before writes fail with EFI_VOLUME_FULL.
  void SetCapacity(UINT64 Bytes) { Capacity_ = Bytes; }
  UINT64 Capacity() const { return Capacity_; }
  UINT64 UsedBytes() const;
  static constexpr UINT32 BlockSize = 512;
  static constexpr UINTN MaxCreatedNameLength = 255; // FAT's long-name limit, for names the code creates

  // The next Operation on Path (for Open: the file it would open or create) fails with Status
  // and has no other effect. Several can be queued; each fires once.
  void FailNext(FileOperation Operation, const std::u16string &Path, EFI_STATUS Status);
  size_t PendingFailures() const { return Failures_.size(); }
  // The N-th file operation from now (1: the next) on any volume fails with Status and has no
  // other effect; 0 clears. Every operation FailNext can name counts.
  static void FailOperationAt(unsigned long Nth, EFI_STATUS Status);
  static unsigned long OperationCount(); // operations on all volumes so far
  // A failed Open or OpenVolume leaves *NewHandle undefined. With this set, every such failure
  // writes a handle that is not open there, so code that closes what a failed open "returned"
  // shows up as a fault instead of going unnoticed because the slot happened to stay null.
  void SetFailedOpensLeaveAStaleHandle(bool Leave) { FailedOpensLeaveAStaleHandle_ = Leave; }

  // File handles the code holds: opened (OpenVolume included) and not yet closed or deleted.
  size_t OpenHandleCount() const { return Open_.size(); }
  std::vector<std::u16string> OpenHandlePaths() const; // for failure messages

private:
  friend struct FileCalls;
  struct Failure {
    FileOperation Operation;
    std::u16string Path; // the key form of the path
    EFI_STATUS Status;
  };
  static EFI_STATUS EFIAPI OpenVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This, EFI_FILE_PROTOCOL **Root);
  EFI_FILE_PROTOCOL *NewHandle(std::shared_ptr<VolumeNode> Node, UINT64 Mode);
  // What a failed open leaves in the caller's slot: null, or a handle that is not open.
  VOID LeaveFailedOpenSlot(EFI_FILE_PROTOCOL **NewHandle);
  void CloseHandle(OpenFile *File);
  bool TakeFailure(FileOperation Operation, const VolumeNode &Node, EFI_STATUS &Status);
  bool TakeFailure(FileOperation Operation, const std::u16string &Key, EFI_STATUS &Status);
  std::shared_ptr<VolumeNode> Find(const std::u16string &Path) const;
  std::shared_ptr<VolumeNode> MakeDirectories(const std::u16string &Path);

  struct FileSystemInstance {
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL Protocol;
    MemoryVolume *Volume;
  };
  FileSystemInstance Instance_{};
  std::shared_ptr<VolumeNode> Root_;
  std::vector<std::unique_ptr<OpenFile>> Open_;
  std::vector<std::unique_ptr<OpenFile>> Closed_;
  std::vector<Failure> Failures_;
  std::u16string Label_;
  bool ReadOnly_ = false;
  bool FailedOpensLeaveAStaleHandle_ = false;
  UINT64 Capacity_ = 1ULL << 30;
  EFI_HANDLE Handle_ = nullptr;
  std::vector<UINT8> DevicePath_;
  bool PathInstalled_ = false;
};

} // namespace sim
