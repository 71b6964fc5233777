// A firmware volume of the simulated platform: files by name GUID, each a list of sections, served
// through the Firmware Volume 2 protocol on a handle whose device path is one firmware-volume
// node, as the DXE core publishes the volumes it dispatches from. A driver image loaded from a
// file of the volume gets the volume as its device, so the driver finds its own volume again
// through its Loaded Image protocol; LoadImage of a firmware-file path reads the file's PE32
// section through the same protocol.
#pragma once

#include <utility>
#include <vector>

#include "platform/pi/FirmwareVolume.h"
#include "Timeline.h"

namespace sim {

inline constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_FREEFORM = 0x02;
inline constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_DRIVER = 0x07;

struct FvSection {
  EFI_SECTION_TYPE Type;
  std::vector<UINT8> Data; // without the section header
};

class FirmwareVolume {
public:
  explicit FirmwareVolume(Timeline &Log) : Log_(Log) {}
  FirmwareVolume(const FirmwareVolume &) = delete;
  FirmwareVolume &operator=(const FirmwareVolume &) = delete;

  // Installs the protocol and the volume's device path (named Name) on a new handle.
  EFI_STATUS Install(EFI_BOOT_SERVICES *BootServices, const EFI_GUID &Name);
  EFI_HANDLE Handle() const { return Handle_; }

  // A file added again replaces the earlier one.
  void AddFile(const EFI_GUID &Name, EFI_FV_FILETYPE Type, std::vector<FvSection> Sections);
  // A freeform file whose only section is raw data (a video BIOS table, a logo).
  void AddRawFile(const EFI_GUID &Name, std::vector<UINT8> Data);
  // A driver file whose PE32 section holds Image: the bytes an ImageDefinition registers.
  void AddDriverFile(const EFI_GUID &Name, std::vector<UINT8> Image);
  void RemoveFile(const EFI_GUID &Name);
  // Every read fails with Status from now on, as a volume whose flash cannot be read; EFI_SUCCESS
  // ends that.
  void FailReads(EFI_STATUS Status) { FailReads_ = Status; }
  // The N-th read from now (1: the next; ReadFile and ReadSection alike) that passes the parameter
  // checks fails with Status and hands out nothing; 0 clears.
  void FailReadAt(unsigned long Nth, EFI_STATUS Status) {
    FailReadAt_ = Nth == 0 ? 0 : ReadCount_ + Nth;
    FailReadAtStatus_ = Status;
  }
  unsigned long ReadCount() const { return ReadCount_; } // checked reads so far

  // The device path of File on this volume: the volume's node, a firmware-file node, the end.
  std::vector<UINT8> FilePath(const EFI_GUID &File) const;
  // The files asked for through ReadSection for sections of Type, in order.
  std::vector<EFI_GUID> SectionReads(EFI_SECTION_TYPE Type) const;
  // The pool buffers the volume allocated for its callers, in order; the callers own them.
  const std::vector<VOID *> &HandedOut() const { return HandedOut_; }

  // The protocol's behaviour.
  EFI_STATUS ReadFile(const EFI_GUID *NameGuid, VOID **Buffer, UINTN *BufferSize, EFI_FV_FILETYPE *FoundType,
                      EFI_FV_FILE_ATTRIBUTES *FileAttributes, UINT32 *AuthenticationStatus);
  EFI_STATUS ReadSection(const EFI_GUID *NameGuid, EFI_SECTION_TYPE SectionType, UINTN SectionInstance, VOID **Buffer,
                         UINTN *BufferSize, UINT32 *AuthenticationStatus);

  // The protocol table is followed by its owner, so a member finds the volume through This.
  struct Interface {
    EFI_FIRMWARE_VOLUME2_PROTOCOL Protocol;
    FirmwareVolume *Owner;
  };
  Interface Fv{};

private:
  struct File {
    EFI_GUID Name;
    EFI_FV_FILETYPE Type;
    std::vector<FvSection> Sections;
  };
  const File *Find(const EFI_GUID &Name) const;
  // Hands Data out the way both reads do: a new pool buffer when *Buffer is null, else at most
  // *BufferSize bytes into the caller's buffer (EFI_WARN_BUFFER_TOO_SMALL when cut).
  EFI_STATUS HandOut(const std::vector<UINT8> &Data, VOID **Buffer, UINTN *BufferSize);

  Timeline &Log_;
  EFI_BOOT_SERVICES *BootServices_ = nullptr;
  EFI_HANDLE Handle_ = nullptr;
  std::vector<UINT8> DevicePath_;
  std::vector<File> Files_;
  std::vector<std::pair<EFI_GUID, EFI_SECTION_TYPE>> SectionReads_;
  std::vector<VOID *> HandedOut_;
  EFI_STATUS FailReads_ = EFI_SUCCESS;
  unsigned long ReadCount_ = 0;
  unsigned long FailReadAt_ = 0;
  EFI_STATUS FailReadAtStatus_ = EFI_SUCCESS;
  // Counts one checked read: the status it fails with, EFI_SUCCESS when it goes ahead.
  EFI_STATUS ReadFailure();
};

} // namespace sim
