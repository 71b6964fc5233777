// Outside services and platform data around the graphics drivers: the platform's information
// strings, the Intel graphics driver's policy (the protocol the display driver publishes for it,
// the platform's configuration-block table, the driver's version text and where it is copied),
// the boot-phase callback, the setup question callbacks and the pop-up message service, and the
// platform configuration tokens these steps read. Only the members named here are called; the
// other slots belong to their owners.
#pragma once

#include "platform/uefi/Base.h"

// ---------------------------------------------------------------------------------------------
// The platform's information strings: SetInfoString(24, Text) names the primary display's video
// firmware. The member takes no interface pointer.
inline constexpr EFI_GUID PLATFORM_INFO_STRING_PROTOCOL_GUID = {
    0x4c55150b, 0x5245, 0x4f24, {0xae, 0x9e, 0x9c, 0xea, 0x02, 0x55, 0xf9, 0x86}};

typedef EFI_STATUS(EFIAPI *PLATFORM_INFO_SET_STRING)(IN UINTN Index, IN const CHAR16 *Text);

struct PLATFORM_INFO_STRING_PROTOCOL {
  PLATFORM_INFO_SET_STRING SetInfoString;
};
EFI_PROTOCOL_GUID_OF(PLATFORM_INFO_STRING_PROTOCOL, PLATFORM_INFO_STRING_PROTOCOL_GUID);

inline constexpr UINTN PLATFORM_INFO_VBIOS_VERSION = 24;

// ---------------------------------------------------------------------------------------------
// The graphics-driver policy the display driver publishes for the Intel GOP driver: a 48-byte
// interface whose second member tells where the video BIOS table lies. Its members take no
// interface pointer; the first and third answer EFI_UNSUPPORTED.
inline constexpr EFI_GUID GOP_PLATFORM_POLICY_PROTOCOL_GUID = {
    0xec2e931b, 0x3281, 0x48a5, {0x81, 0x07, 0xdf, 0x8a, 0x8b, 0xed, 0x3c, 0x5d}};

typedef EFI_STATUS(EFIAPI *GOP_POLICY_UNSUPPORTED_MEMBER)();
// Outputs whose variable cannot be read are left as they were; always EFI_SUCCESS.
typedef EFI_STATUS(EFIAPI *GOP_POLICY_GET_VBT_LOCATION)(OUT EFI_PHYSICAL_ADDRESS *VbtAddress, OUT UINT32 *VbtSize);

struct GOP_PLATFORM_POLICY_PROTOCOL {
  UINT32 Revision;
  UINT32 Reserved1;
  GOP_POLICY_UNSUPPORTED_MEMBER FirstMember;
  GOP_POLICY_GET_VBT_LOCATION GetVbtLocation;
  GOP_POLICY_UNSUPPORTED_MEMBER ThirdMember;
  UINT8 Reserved2[16];
};
static_assert(sizeof(GOP_PLATFORM_POLICY_PROTOCOL) == 48);
static_assert(offsetof(GOP_PLATFORM_POLICY_PROTOCOL, FirstMember) == 8);
static_assert(offsetof(GOP_PLATFORM_POLICY_PROTOCOL, GetVbtLocation) == 16);
static_assert(offsetof(GOP_PLATFORM_POLICY_PROTOCOL, ThirdMember) == 24);
static_assert(offsetof(GOP_PLATFORM_POLICY_PROTOCOL, Reserved2) == 32);
EFI_PROTOCOL_GUID_OF(GOP_PLATFORM_POLICY_PROTOCOL, GOP_PLATFORM_POLICY_PROTOCOL_GUID);

inline constexpr UINT32 GOP_PLATFORM_POLICY_REVISION = 3;

// Where the loaded video BIOS table lies: boot-time variables (boot-service access only).
inline constexpr EFI_GUID INTEL_VBT_START_ADDRESS_VARIABLE_GUID = {
    0x2228cf59, 0x48f4, 0x42f8, {0x87, 0x9d, 0x77, 0xed, 0xed, 0x16, 0xbb, 0x0f}};
inline constexpr EFI_GUID INTEL_VBT_SIZE_VARIABLE_GUID = {
    0xce0aba15, 0x7f4b, 0x41ca, {0xb6, 0x8b, 0x75, 0xac, 0x14, 0x8d, 0x43, 0x5e}};
inline constexpr const CHAR16 *INTEL_VBT_START_ADDRESS_VARIABLE_NAME = u"IntelVbtStartAddress"; // 8 bytes
inline constexpr const CHAR16 *INTEL_VBT_SIZE_VARIABLE_NAME = u"IntelVbtSize";                  // 4 bytes

// ---------------------------------------------------------------------------------------------
// The Intel platform policy: its interface is a table of configuration blocks.
inline constexpr EFI_GUID INTEL_POLICY_PROTOCOL_GUID = {
    0xc6aa1f27, 0x5597, 0x4802, {0x9f, 0x63, 0xd6, 0x28, 0x36, 0x59, 0x86, 0x35}};

#pragma pack(push, 1)
struct CONFIG_BLOCK_TABLE_HEADER {
  UINT8 Reserved1[2];
  UINT16 TotalSize; // the header and every block
  UINT8 Reserved2[0x1A];
  UINT16 NumberOfBlocks;
  UINT8 Reserved3[4];
  // The first block follows.
};
static_assert(sizeof(CONFIG_BLOCK_TABLE_HEADER) == 0x24);
static_assert(offsetof(CONFIG_BLOCK_TABLE_HEADER, TotalSize) == 2);
static_assert(offsetof(CONFIG_BLOCK_TABLE_HEADER, NumberOfBlocks) == 0x1E);

struct CONFIG_BLOCK_HEADER {
  UINT8 Reserved1[2];
  UINT16 Size; // the whole block, this header included
  UINT8 Reserved2[4];
  EFI_GUID Guid;
};
static_assert(sizeof(CONFIG_BLOCK_HEADER) == 0x18);
static_assert(offsetof(CONFIG_BLOCK_HEADER, Size) == 2);
static_assert(offsetof(CONFIG_BLOCK_HEADER, Guid) == 8);
#pragma pack(pop)

struct INTEL_POLICY_PROTOCOL; // the configuration-block table itself
EFI_PROTOCOL_GUID_OF(INTEL_POLICY_PROTOCOL, INTEL_POLICY_PROTOCOL_GUID);

// The graphics block and the fields the display driver fills in.
inline constexpr EFI_GUID GRAPHICS_CONFIG_BLOCK_GUID = {
    0x34d93161, 0xf78e, 0x4915, {0xad, 0xc4, 0xdb, 0x67, 0x16, 0x42, 0x39, 0x24}};
inline constexpr UINTN GRAPHICS_CONFIG_VBT_SIZE = 0x1C;    // 32-bit
inline constexpr UINTN GRAPHICS_CONFIG_VBT_ADDRESS = 0x20; // 64-bit
inline constexpr UINTN GRAPHICS_CONFIG_GOP_VERSION = 0x30; // UCS-2 text
// The owners' text fields hold this many characters, the terminator included; the graphics block's
// field also ends where the block ends.
inline constexpr UINTN GOP_VERSION_TEXT_CHARS = 32;

// ---------------------------------------------------------------------------------------------
// The Intel GOP driver's version text, and the platform record that keeps a copy of it.
inline constexpr EFI_GUID GOP_VERSION_PROTOCOL_GUID = {
    0x651b7ebd, 0xce13, 0x41d0, {0x82, 0xe5, 0xa0, 0x63, 0xab, 0xbe, 0x9b, 0xb6}};

struct GOP_VERSION_PROTOCOL;
// *Version points at the driver's own text, which the caller never frees.
typedef EFI_STATUS(EFIAPI *GOP_VERSION_GET)(IN GOP_VERSION_PROTOCOL *This, IN const CHAR8 *Language,
                                            OUT CHAR16 **Version);

struct GOP_VERSION_PROTOCOL {
  VOID *FirstMember;
  GOP_VERSION_GET GetVersion;
};
static_assert(offsetof(GOP_VERSION_PROTOCOL, GetVersion) == 8);
EFI_PROTOCOL_GUID_OF(GOP_VERSION_PROTOCOL, GOP_VERSION_PROTOCOL_GUID);

inline constexpr EFI_GUID GOP_VERSION_SINK_PROTOCOL_GUID = {
    0x9e67aecf, 0x4fbb, 0x4c84, {0x99, 0xa5, 0x10, 0x73, 0x40, 0x07, 0x6d, 0xb4}};

struct GOP_VERSION_SINK_PROTOCOL {
  UINT8 *Record; // receives the version text at GOP_VERSION_SINK_TEXT
};
EFI_PROTOCOL_GUID_OF(GOP_VERSION_SINK_PROTOCOL, GOP_VERSION_SINK_PROTOCOL_GUID);

inline constexpr UINTN GOP_VERSION_SINK_TEXT = 0x64;

// Signalled (a named event) once the Intel GOP driver file has been started.
inline constexpr EFI_GUID INTEL_GOP_STARTED_GUID = {
    0xd952fc50, 0x8de4, 0x4956, {0xa8, 0xc3, 0x3f, 0xa5, 0xda, 0x95, 0xdd, 0xb3}};

// ---------------------------------------------------------------------------------------------
// The boot-phase callback: the platform calls every registered callback with a phase number as
// its first argument; further arguments it passes are not used by this system.
inline constexpr EFI_GUID BOOT_PHASE_CALLBACK_PROTOCOL_GUID = {
    0x9da34ae0, 0xeaf9, 0x4bbf, {0x8e, 0xc3, 0xfd, 0x60, 0x22, 0x6c, 0x44, 0xbe}};

typedef EFI_STATUS(EFIAPI *BOOT_PHASE_CALLBACK)(IN UINT32 Phase);

struct BOOT_PHASE_CALLBACK_PROTOCOL;
typedef EFI_STATUS(EFIAPI *BOOT_PHASE_REGISTER_CALLBACK)(IN BOOT_PHASE_CALLBACK_PROTOCOL *This,
                                                         IN BOOT_PHASE_CALLBACK Callback);

struct BOOT_PHASE_CALLBACK_PROTOCOL {
  BOOT_PHASE_REGISTER_CALLBACK RegisterBootPhaseCallback;
};
EFI_PROTOCOL_GUID_OF(BOOT_PHASE_CALLBACK_PROTOCOL, BOOT_PHASE_CALLBACK_PROTOCOL_GUID);

// ---------------------------------------------------------------------------------------------
// Setup question callbacks: the setup component calls a registered callback whenever the question
// changes in the browser. The member takes no interface pointer; the callback's arguments beyond
// the question are the setup component's and are not used here.
inline constexpr EFI_GUID SETUP_QUESTION_CALLBACK_PROTOCOL_GUID = {
    0xee63ce96, 0xb809, 0x41d5, {0xab, 0x97, 0xfc, 0x97, 0x8d, 0xa5, 0x26, 0xf0}};

typedef EFI_STATUS(EFIAPI *SETUP_QUESTION_CALLBACK)(IN UINT16 QuestionId);
typedef EFI_STATUS(EFIAPI *SETUP_REGISTER_QUESTION_CALLBACK)(IN UINT16 QuestionId, IN SETUP_QUESTION_CALLBACK Callback);

struct SETUP_QUESTION_CALLBACK_PROTOCOL {
  SETUP_REGISTER_QUESTION_CALLBACK RegisterQuestionCallback;
};
EFI_PROTOCOL_GUID_OF(SETUP_QUESTION_CALLBACK_PROTOCOL, SETUP_QUESTION_CALLBACK_PROTOCOL_GUID);

// ---------------------------------------------------------------------------------------------
// The pop-up message service. Member 2 shows a titled box: Lines is a null-terminated list of
// lines, Buttons a list of ButtonCount texts. It takes no interface pointer.
inline constexpr EFI_GUID POPUP_MESSAGE_PROTOCOL_GUID = {
    0x6cfcb09a, 0xa74d, 0x4cc2, {0xb5, 0x80, 0x50, 0xe5, 0x68, 0x79, 0x88, 0xcf}};

typedef EFI_STATUS(EFIAPI *POPUP_SHOW)(IN const CHAR16 *Title, IN UINT8 Style, IN CHAR16 **Lines, IN UINT8 ButtonCount,
                                       IN CHAR16 **Buttons, IN UINT16 Options, IN VOID *Reserved);

struct POPUP_MESSAGE_PROTOCOL {
  VOID *FirstMember;
  POPUP_SHOW ShowPopup;
};
static_assert(offsetof(POPUP_MESSAGE_PROTOCOL, ShowPopup) == 8);
EFI_PROTOCOL_GUID_OF(POPUP_MESSAGE_PROTOCOL, POPUP_MESSAGE_PROTOCOL_GUID);

// ---------------------------------------------------------------------------------------------
// Local token numbers of the by-number PCD service read or set around the graphics drivers.
inline constexpr UINTN PLATFORM_ID_TOKEN = 138;            // 32-bit
inline constexpr UINTN SKIP_AMD_GOP_DRIVER_TOKEN = 357;    // boolean
inline constexpr UINTN SKIP_NVIDIA_GOP_DRIVER_TOKEN = 519; // boolean
inline constexpr UINTN VBT_FLAG_TOKEN = 531;               // boolean, set
