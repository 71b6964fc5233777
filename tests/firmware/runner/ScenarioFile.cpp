/*
 * Reads the scenario file through the volume's file system protocol in a single read and widens
 * the text before the first blank or line end into the caller's Name, which stays untouched on
 * failure.
 */
#include "ScenarioFile.h"

#include "platform/uefi/SimpleFileSystem.h"
#include "platform/lib/Globals.h"
#include "platform/lib/Owners.h"

namespace {

BOOLEAN EndsName(CHAR8 Character) {
  return Character == '\n' || Character == '\r' || Character == ' ' || Character == '\t';
}

} // namespace

EFI_STATUS ReadScenarioName(EFI_HANDLE DeviceHandle, CHAR16 (&Name)[SCENARIO_NAME_MAX]) {
  VOID *Interface = nullptr;
  EFI_STATUS Status = gBS->HandleProtocol(DeviceHandle, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &Interface);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  auto *FileSystem = static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *>(Interface);
  FileHandle Root;
  Status = FileSystem->OpenVolume(FileSystem, Root.out());
  if (EFI_ERROR(Status)) {
    return Status;
  }
  FileHandle File;
  Status = Root->Open(Root.get(), File.out(), SCENARIO_FILE_NAME, EFI_FILE_MODE_READ, 0);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // One byte more than a name may have, to tell a name that fits from one that was cut.
  CHAR8 Text[SCENARIO_NAME_MAX] = {};
  UINTN Size = sizeof(Text);
  Status = File->Read(File.get(), &Size, Text);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // An empty file, or one that starts with a blank, gives an empty name and EFI_SUCCESS.
  UINTN Length = 0;
  while (Length < Size && !EndsName(Text[Length])) {
    Length++;
  }
  // 63 characters and a newline fit and leave room for the terminator; 64 without an end are
  // refused.
  if (Length == sizeof(Text)) {
    return EFI_BAD_BUFFER_SIZE;
  }
  for (UINTN Index = 0; Index < Length; Index++) {
    // Through UINT8, so a byte above 0x7F is not sign-extended.
    Name[Index] = static_cast<UINT8>(Text[Index]);
  }
  Name[Length] = u'\0';
  return EFI_SUCCESS;
}
