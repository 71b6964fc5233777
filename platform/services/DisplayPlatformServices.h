// Outside services and platform data the display checks rely on: the platform's boot-flow
// service whose member starts the inventory, the check policy that decides which video errors
// are reported, the ACPI region service, the installations that trigger later steps, the HOBs
// and the platform configuration tokens. Only the members named here are called; other slots
// belong to their owners.
#pragma once

#include "platform/uefi/Base.h"

// ---------------------------------------------------------------------------------------------
// The boot-flow service. Its member at byte 0x148 takes no arguments; the platform calls it once
// the PCI I/O instances of the display controllers exist.
inline constexpr EFI_GUID BOOT_FLOW_PROTOCOL_GUID = {
    0x1b1872a5, 0x8765, 0x4afa, {0xad, 0xcb, 0x8c, 0x9e, 0x64, 0x8a, 0x2a, 0x12}};

typedef EFI_STATUS(EFIAPI *BOOT_FLOW_DISPLAY_STEP)();

inline constexpr UINTN BOOT_FLOW_SLOTS_BEFORE_DISPLAY_STEP = 41;

struct BOOT_FLOW_PROTOCOL {
  VOID *OtherMembers[BOOT_FLOW_SLOTS_BEFORE_DISPLAY_STEP];
  BOOT_FLOW_DISPLAY_STEP DisplayStep;
};
static_assert(offsetof(BOOT_FLOW_PROTOCOL, DisplayStep) == 0x148);
EFI_PROTOCOL_GUID_OF(BOOT_FLOW_PROTOCOL, BOOT_FLOW_PROTOCOL_GUID);

// ---------------------------------------------------------------------------------------------
// The platform's check policy: EFI_SUCCESS from IsCheckEnabled(3, 3) means video errors are
// reported. The member takes no interface pointer.
inline constexpr EFI_GUID CHECK_POLICY_PROTOCOL_GUID = {
    0x08dd58ba, 0x19dc, 0x4422, {0xb1, 0xb9, 0x4f, 0xed, 0x8e, 0x9e, 0x2d, 0xb6}};

typedef EFI_STATUS(EFIAPI *CHECK_POLICY_IS_CHECK_ENABLED)(IN UINT32 Major, IN UINT32 Minor);

struct CHECK_POLICY_PROTOCOL {
  CHECK_POLICY_IS_CHECK_ENABLED IsCheckEnabled;
};
EFI_PROTOCOL_GUID_OF(CHECK_POLICY_PROTOCOL, CHECK_POLICY_PROTOCOL_GUID);

inline constexpr UINT32 VIDEO_CHECK_MAJOR = 3;
inline constexpr UINT32 VIDEO_CHECK_MINOR = 3;

// ---------------------------------------------------------------------------------------------
// The platform's ACPI region service: member 2 publishes a region under a four-character
// signature (first character in the lowest byte).
inline constexpr EFI_GUID ACPI_REGION_PUBLISH_PROTOCOL_GUID = {
    0x2251ca8f, 0x02b4, 0x49f3, {0xad, 0x67, 0x52, 0x4e, 0xdc, 0xb3, 0xd5, 0xbb}};

struct ACPI_REGION_PUBLISH_PROTOCOL;
typedef EFI_STATUS(EFIAPI *ACPI_REGION_PUBLISH_REGION)(IN ACPI_REGION_PUBLISH_PROTOCOL *This, IN UINT32 Signature,
                                                       IN UINT32 Address, IN UINT32 Length);

struct ACPI_REGION_PUBLISH_PROTOCOL {
  VOID *FirstMember;
  ACPI_REGION_PUBLISH_REGION PublishRegion;
};
static_assert(offsetof(ACPI_REGION_PUBLISH_PROTOCOL, PublishRegion) == 8);
EFI_PROTOCOL_GUID_OF(ACPI_REGION_PUBLISH_PROTOCOL, ACPI_REGION_PUBLISH_PROTOCOL_GUID);

// ---------------------------------------------------------------------------------------------
// Installations other components make that start a step of the driver; only the installation
// counts, never the interface.
inline constexpr EFI_GUID SETUP_CALLBACK_READY_GUID = {
    0x8199de6a, 0xab2b, 0x4f6a, {0xaf, 0xc0, 0xa1, 0x97, 0x4f, 0x8a, 0x51, 0xcb}};
inline constexpr EFI_GUID VBIOS_STRING_TRIGGER_GUID = {
    0xdbc9fd21, 0xfad8, 0x45b0, {0x9e, 0x78, 0x27, 0x15, 0x88, 0x67, 0xcc, 0x93}};
inline constexpr EFI_GUID DRIVER_CHECK_TRIGGER_GUID = {
    0x769ecfd6, 0xaa42, 0x4de4, {0x84, 0x1c, 0xe7, 0x74, 0xb7, 0x9d, 0x55, 0xbd}};
inline constexpr EFI_GUID LEGACY_HOOK_TRIGGER_GUID = {
    0x9b1f0472, 0xbee2, 0x4da4, {0x85, 0x1c, 0x5e, 0x6d, 0x18, 0x93, 0xd4, 0xc6}};

// ---------------------------------------------------------------------------------------------
// HOBs. The platform's boot configuration: data byte 24 is the boot mode.
inline constexpr EFI_GUID PLATFORM_BOOT_CONFIG_HOB_GUID = {
    0x481411d6, 0xc758, 0x46ca, {0xba, 0xb1, 0x49, 0x93, 0xba, 0x07, 0x2c, 0xff}};
inline constexpr UINTN PLATFORM_BOOT_CONFIG_BOOT_MODE = 24;
inline constexpr UINT8 PLATFORM_BOOT_MODE_LEGACY = 0;
inline constexpr UINT8 PLATFORM_BOOT_MODE_UEFI = 1;

// Two words for the SMM handler that receives the graphics inventory, at data offsets 29 and 31.
inline constexpr EFI_GUID GFX_SMM_PARAM_HOB_GUID = {
    0x8ea53ce6, 0x89df, 0x4f6f, {0x8f, 0x3b, 0x3b, 0x95, 0xbd, 0xd5, 0xcd, 0xa2}};
inline constexpr UINTN GFX_SMM_PARAM_FIRST_WORD = 29;
inline constexpr UINTN GFX_SMM_PARAM_SECOND_WORD = 31;

// The SMM handler of the graphics inventory and the message it receives: the inventory's address
// and the two HOB words (0 without the HOB).
inline constexpr EFI_GUID GFX_TABLE_SMM_HANDLER_GUID = {
    0x3b95b732, 0x3d94, 0x406a, {0x88, 0x46, 0x7d, 0x88, 0x38, 0xce, 0x51, 0xee}};

#pragma pack(push, 1)
struct GfxTableSmmMessage {
  EFI_GUID HeaderGuid;
  UINT64 MessageLength; // what follows this field: 12
  UINT64 TableAddress;
  UINT16 FirstHobWord;
  UINT16 SecondHobWord;
};
static_assert(sizeof(GfxTableSmmMessage) == 36);
static_assert(offsetof(GfxTableSmmMessage, MessageLength) == 16);
static_assert(offsetof(GfxTableSmmMessage, TableAddress) == 24);
static_assert(offsetof(GfxTableSmmMessage, FirstHobWord) == 32);
static_assert(offsetof(GfxTableSmmMessage, SecondHobWord) == 34);
#pragma pack(pop)
inline constexpr UINT64 GFX_TABLE_SMM_MESSAGE_LENGTH = 12;

// ---------------------------------------------------------------------------------------------
// Platform configuration tokens. The platform's known add-in GPU (device ID in the upper 16 bits,
// vendor ID in the lower) and its flag are dynamic-ex tokens of the platform token space.
inline constexpr EFI_GUID PLATFORM_PCD_TOKEN_SPACE_GUID = {
    0x4149d50b, 0xf7f8, 0x4793, {0x96, 0x39, 0xa2, 0xe3, 0x38, 0x1d, 0x62, 0x3b}};
inline constexpr UINTN PLATFORM_GPU_ID_TOKEN = 0x30000007;
inline constexpr UINTN PLATFORM_GPU_FLAG_TOKEN = 0x30000006;
// Local token numbers of the by-number PCD service.
inline constexpr UINTN GFX_VENDOR_PARAMETER_TOKEN = 448;
