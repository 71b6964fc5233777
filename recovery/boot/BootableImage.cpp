// The removable-media default file is judged by its headers alone: a DOS header pointing inside
// the file at a PE header whose machine is x64 and whose subsystem is a UEFI application. The
// file comes from any volume, so every offset is checked against what was actually read.
#include "RecoveryBoot.h"

#include "recovery/files/RecoveryFiles.h"
#include "platform/lib/FileInfo.h"
#include "platform/lib/Globals.h"
#include "platform/lib/Memory.h"
#include "platform/lib/Owners.h"

namespace {

constexpr UINTN FileInfoInitialSize = 280;
constexpr UINTN DosHeaderSize = 64;
constexpr UINTN DosHeaderPeOffset = 60;
constexpr UINT16 DosSignature = 0x5A4D; // "MZ"
// The signature, the file header and the largest optional header (PE32+ with 16 directories).
constexpr UINTN PeHeaderSize = 264;
constexpr UINT32 PeSignature = 0x00004550; // "PE\0\0"
constexpr UINTN PeMachineOffset = 4;
constexpr UINTN PeOptionalMagicOffset = 24;
constexpr UINTN PeSubsystemOffset = 24 + 68; // at the same place in PE32 and PE32+
constexpr UINT16 OptionalMagicPe32 = 0x10B;
constexpr UINT16 OptionalMagicPe32Plus = 0x20B;
constexpr UINT16 MachineX64 = 0x8664;
constexpr UINT16 SubsystemEfiApplication = 10;

struct ImageHeader {
  UINT16 Machine;
  UINT16 Subsystem;
};

BOOLEAN ReadAt(EFI_FILE_PROTOCOL *File, UINT64 Offset, UINTN Size, UINT8 *Buffer) {
  UINTN Read = Size;
  return !EFI_ERROR(File->SetPosition(File, Offset)) && !EFI_ERROR(File->Read(File, &Read, Buffer)) && Read == Size
             ? TRUE
             : FALSE;
}

[[nodiscard]] EFI_STATUS ReadImageHeader(EFI_FILE_PROTOCOL *File, UINT64 FileSize, ImageHeader *Header) {
  UINT8 Dos[DosHeaderSize];
  if (!ReadAt(File, 0, sizeof(Dos), Dos) || ReadUnaligned16(Dos) != DosSignature) {
    return EFI_LOAD_ERROR;
  }
  const UINT32 PeOffset = ReadUnaligned32(Dos + DosHeaderPeOffset);
  if (PeOffset >= FileSize) {
    return EFI_LOAD_ERROR;
  }
  UINT8 Pe[PeHeaderSize];
  if (!ReadAt(File, PeOffset, sizeof(Pe), Pe) || ReadUnaligned32(Pe) != PeSignature) {
    return EFI_LOAD_ERROR;
  }
  const UINT16 Magic = ReadUnaligned16(Pe + PeOptionalMagicOffset);
  if (Magic != OptionalMagicPe32 && Magic != OptionalMagicPe32Plus) {
    return EFI_LOAD_ERROR;
  }
  Header->Machine = ReadUnaligned16(Pe + PeMachineOffset);
  Header->Subsystem = ReadUnaligned16(Pe + PeSubsystemOffset);
  return EFI_SUCCESS;
}

} // namespace

BOOLEAN IsBootableImage(EFI_HANDLE FileSystem) {
  FileHandle Root(OpenVolumeRoot(FileSystem));
  if (!Root) {
    return FALSE;
  }
  FileHandle File;
  if (EFI_ERROR(Root->Open(Root.get(), File.out(), EFI_REMOVABLE_MEDIA_FILE_NAME, EFI_FILE_MODE_READ, 0))) {
    (void)File.release(); // nothing was opened, whatever the out-pointer holds
    return FALSE;
  }
  PoolPtr<EFI_FILE_INFO> Info(QueryFileInfo(File.get(), FileInfoInitialSize));
  ImageHeader Header{};
  if (!Info || EFI_ERROR(ReadImageHeader(File.get(), Info->FileSize, &Header))) {
    return FALSE;
  }
  return Header.Machine == MachineX64 && Header.Subsystem == SubsystemEfiApplication ? TRUE : FALSE;
}
