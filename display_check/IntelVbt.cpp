// The Intel video BIOS table of this board: chosen by the board class the embedded controller
// reports and the platform identifier, read from a raw section of this driver's own firmware
// volume, and published in two boot-time variables for the Intel graphics driver.
#include "DisplayCheckInternal.h"

#include "platform/lib/DebugTrace.h"
#include "platform/lib/ServiceLookup.h"
#include "platform/lib/Globals.h"
#include "platform/lib/Io.h"
#include "platform/lib/Variables.h"
#include "platform/pi/FirmwareVolume.h"
#include "platform/pi/Pcd.h"
#include "platform/services/GraphicsDriverServices.h"
#include "platform/uefi/LoadedImage.h"
#include "platform/lib/PcdTokens.h"

// The last table loaded; every load reads the file again into a new buffer that stays allocated,
// since the graphics driver may still hold the previous address.
IMAGE_STATE(DisplayCheck) constinit EFI_PHYSICAL_ADDRESS IntelVbtAddress = 0;
IMAGE_STATE(DisplayCheck) constinit UINT32 IntelVbtSize = 0;
IMAGE_STATE_REGISTER(DisplayCheck);

namespace {

// The board-ID byte lies in bank 12 of the controller behind these ports.
constexpr UINT16 BOARD_ID_BANK_PORT = 0x9FF;
constexpr UINT16 BOARD_ID_DATA_PORT = 0x98A;
constexpr UINT8 BOARD_ID_BANK = 12;

struct BoardIdRange {
  UINT8 First;
  UINT8 Last;
};
// The class is the row whose range holds the board ID; every byte value has one.
constexpr BoardIdRange BoardClassRanges[16] = {
    {0x00, 0x07}, {0x08, 0x12}, {0x13, 0x1E}, {0x1F, 0x2B}, {0x2C, 0x39}, {0x3A, 0x47}, {0x48, 0x56}, {0x57, 0x66},
    {0x67, 0x77}, {0x78, 0x89}, {0x8A, 0x9B}, {0x9C, 0xAF}, {0xB0, 0xC4}, {0xC5, 0xDB}, {0xDC, 0xF2}, {0xF3, 0xFF},
};

constexpr UINT32 PLATFORM_ID_A = 0x7B1E0004;
constexpr UINT32 PLATFORM_ID_B = 0x7B1E000A;

// The file whose raw section is the table: a row per group of board classes, a column for each of
// the two known platform identifiers and one for any other.
struct VbtFileRow {
  EFI_GUID PlatformA;
  EFI_GUID PlatformB;
  EFI_GUID OtherPlatform;
};
constexpr VbtFileRow VbtFileTable[] = {
    // board class 2
    {{0x553da282, 0x2688, 0xaf43, {0xbd, 0x16, 0x75, 0x57, 0xc4, 0x54, 0x39, 0x16}},
     {0x4b43049f, 0xd61c, 0x304c, {0x94, 0x55, 0x69, 0x52, 0x6f, 0x31, 0xb0, 0x1b}},
     {0x52099364, 0x5202, 0x43ca, {0x8e, 0x71, 0x61, 0x90, 0xc3, 0x85, 0x44, 0xa0}}},
    // board classes 5, 6 and 7
    {{0x6b03e5a3, 0x7db3, 0x6340, {0xad, 0x0f, 0x17, 0x1c, 0x26, 0x6a, 0x07, 0xe7}},
     {0xd8b7352f, 0x4b8e, 0x3348, {0xa5, 0xf3, 0xb8, 0x70, 0x5f, 0x5f, 0xba, 0x88}},
     {0xc44c6eb6, 0x859b, 0x4919, {0xa5, 0x82, 0xec, 0xeb, 0xcb, 0x64, 0xe2, 0x4b}}},
    // every other board class
    {{0x88c0690e, 0x7510, 0xc641, {0x9b, 0xff, 0xf8, 0xc8, 0xbe, 0xf2, 0x02, 0x88}},
     {0x6545322d, 0x70e4, 0x2f40, {0x83, 0xa2, 0xbe, 0x25, 0xc9, 0x63, 0x26, 0x01}},
     {0x36cb920a, 0x214d, 0x48b4, {0x8b, 0x07, 0xd4, 0x8e, 0xe7, 0x64, 0x9c, 0x8c}}},
};

const EFI_GUID *VbtFileFor(UINT8 BoardClass, UINT32 PlatformId) {
  const VbtFileRow &Row = BoardClass == 2                      ? VbtFileTable[0]
                          : BoardClass >= 5 && BoardClass <= 7 ? VbtFileTable[1]
                                                               : VbtFileTable[2];
  return PlatformId == PLATFORM_ID_A   ? &Row.PlatformA
         : PlatformId == PLATFORM_ID_B ? &Row.PlatformB
                                       : &Row.OtherPlatform;
}

// Byte 0x137 of the table carries the flag the platform mirrors in VbtFlag (bit 7).
constexpr UINTN VBT_FLAG_BYTE = 0x137;
constexpr UINT8 VBT_FLAG_BIT = 0x80;

EFI_FIRMWARE_VOLUME2_PROTOCOL *OwnFirmwareVolume() {
  VOID *Interface = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(gImageHandle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, &Interface)) ||
      Interface == nullptr) {
    return nullptr;
  }
  const EFI_HANDLE Device = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(Interface)->DeviceHandle;
  if (Device == nullptr || EFI_ERROR(gBS->HandleProtocol(Device, &EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, &Interface))) {
    return nullptr;
  }
  return static_cast<EFI_FIRMWARE_VOLUME2_PROTOCOL *>(Interface);
}

} // namespace

UINT8 ReadBoardIdByte() {
  const UINT8 Bank = IoRead8(BOARD_ID_BANK_PORT);
  if (Bank != BOARD_ID_BANK) {
    IoWrite8(BOARD_ID_BANK_PORT, BOARD_ID_BANK);
  }
  const UINT8 BoardId = IoRead8(BOARD_ID_DATA_PORT);
  if (Bank != BOARD_ID_BANK) {
    IoWrite8(BOARD_ID_BANK_PORT, Bank);
  }
  return BoardId;
}

UINT8 GetBoardClass() {
  const UINT8 BoardId = ReadBoardIdByte();
  UINT8 Class = 0;
  while (Class + 1u < ArrayCount(BoardClassRanges) && BoardId > BoardClassRanges[Class].Last) {
    Class++;
  }
  return Class;
}

EFI_STATUS ReadVbtAddressVariable(EFI_PHYSICAL_ADDRESS *Address) {
  return ReadFixedSizeVariable(INTEL_VBT_START_ADDRESS_VARIABLE_NAME, &INTEL_VBT_START_ADDRESS_VARIABLE_GUID, Address,
                               sizeof(*Address));
}

EFI_STATUS ReadVbtSizeVariable(UINT32 *Size) {
  return ReadFixedSizeVariable(INTEL_VBT_SIZE_VARIABLE_NAME, &INTEL_VBT_SIZE_VARIABLE_GUID, Size, sizeof(*Size));
}

EFI_STATUS LoadIntelVbt() {
  PCD_PROTOCOL *Pcd = LocateService<PCD_PROTOCOL>();
  const UINT32 PlatformId = Pcd != nullptr ? Pcd->Get32(PLATFORM_ID_TOKEN) : 0;
  const EFI_GUID *File = VbtFileFor(GetBoardClass(), PlatformId);

  EFI_FIRMWARE_VOLUME2_PROTOCOL *Volume = OwnFirmwareVolume();
  if (Volume == nullptr) {
    TRACE_FAILURE("OwnFirmwareVolume", EFI_NOT_FOUND);
    return EFI_NOT_FOUND;
  }
  VOID *Image = nullptr;
  UINTN Size = 0;
  UINT32 Authentication = 0;
  EFI_STATUS Status = Volume->ReadSection(Volume, File, EFI_SECTION_RAW, 0, &Image, &Size, &Authentication);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("ReadVbtSection", Status);
    return Status;
  }
  IntelVbtAddress = reinterpret_cast<UINTN>(Image);
  IntelVbtSize = static_cast<UINT32>(Size);
  (VOID) gRT->SetVariable(INTEL_VBT_START_ADDRESS_VARIABLE_NAME, &INTEL_VBT_START_ADDRESS_VARIABLE_GUID,
                          EFI_VARIABLE_BOOTSERVICE_ACCESS, sizeof(IntelVbtAddress), &IntelVbtAddress);
  Status = gRT->SetVariable(INTEL_VBT_SIZE_VARIABLE_NAME, &INTEL_VBT_SIZE_VARIABLE_GUID,
                            EFI_VARIABLE_BOOTSERVICE_ACCESS, sizeof(IntelVbtSize), &IntelVbtSize);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("SetIntelVbtSize", Status);
  }
  // A table too short to hold the flag byte leaves the platform's setting as it was.
  // A PCD driver asked to set a token its database lacks may fault instead of refusing: the flag is
  // set only once the platform's own walk of the default space lists the token.
  if (Size > VBT_FLAG_BYTE && Pcd != nullptr) {
    const BOOLEAN Flag = (static_cast<const UINT8 *>(Image)[VBT_FLAG_BYTE] & VBT_FLAG_BIT) != 0 ? TRUE : FALSE;
    EFI_STATUS Declared = FindPcdToken(Pcd->GetNextToken, nullptr, VBT_FLAG_TOKEN);
    if (EFI_ERROR(Declared)) {
      TRACE_FAILURE("PcdTokenDeclared", Declared);
    } else {
      (VOID) Pcd->SetBool(VBT_FLAG_TOKEN, Flag);
    }
  }
  return Status;
}
