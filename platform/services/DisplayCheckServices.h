// What DisplayCheckDxe publishes for the rest of the firmware: the graphics inventory (a byte
// layout shared with the SMM handler and ACPI code), the video message-text service, the named
// events that tell other components a step is done, and the graphics ACPI NVS area.
#pragma once

#include "platform/uefi/Base.h"

// The driver's file GUID: its HII package list is registered under it and every status code it
// reports names it as the caller.
inline constexpr EFI_GUID DISPLAY_CHECK_FILE_GUID = {
    0x4972fcf3, 0xb607, 0x4d94, {0xb8, 0x42, 0xfe, 0x17, 0xfe, 0x07, 0xb8, 0x7f}};

// ---------------------------------------------------------------------------------------------
// The graphics inventory. The interface of GFX_DEVICE_TABLE_PROTOCOL is the table itself; every
// installation points at the same table, rebuilt in place, so a reader's pointer stays valid.
inline constexpr EFI_GUID GFX_DEVICE_TABLE_PROTOCOL_GUID = {
    0xa9ccb7d9, 0xbf43, 0x4a6d, {0x9f, 0x78, 0xa7, 0x5b, 0x52, 0x6b, 0x66, 0x53}};

inline constexpr UINTN GFX_DEVICE_RECORD_COUNT = 5;

// Location codes: on bus 0, an add-in card, an add-in card too far down the hierarchy.
inline constexpr UINT8 GFX_LOCATION_ONBOARD = 0x00;
inline constexpr UINT8 GFX_LOCATION_ADD_IN = 0xFF;
inline constexpr UINT8 GFX_LOCATION_DISTANT_ADD_IN = 0xEF;

#pragma pack(push, 1)
struct GfxDeviceRecord {
  UINT8 Present;
  UINT8 Primary;
  UINT16 VendorId;
  UINT16 DeviceId;
  UINT8 Bus;
  UINT8 Device;
  UINT8 Function;
  UINT8 Reserved1[4];
  UINT8 VendorConfigOffset;
  UINT64 Handle;   // EFI_HANDLE carrying the PCI I/O instance
  UINT64 RomImage; // PCI I/O RomImage as found, 0 once hidden
  UINT64 RomSize;
  UINT8 Location;
  UINT8 AddInCard; // never written by the driver
  UINT16 VendorParameter;
  UINT64 RootPortIndex;
  UINT8 RootPortDevice;
  UINT8 RootPortFunction;
  UINT64 RootPortConfigBase;
  UINT64 ConfigBase;
  UINT64 PciIo;      // EFI_PCI_IO_PROTOCOL *
  UINT64 DevicePath; // the handle's own device path, not a copy
  UINT64 OutputNode; // the constant display output node appended for ConOut
  UINT64 Reserved2;
  UINT8 HasLegacyImage;
  UINT64 LegacyImageSize;
  UINT8 HasEfiImage;
  UINT64 EfiImageSize;
  UINT8 HybridRom;
  UINT8 LtrSupported;
  UINT8 LtrEnabled;
  UINT8 PlatformGpuFlag;
};
static_assert(sizeof(GfxDeviceRecord) == 122);
static_assert(offsetof(GfxDeviceRecord, Present) == 0);
static_assert(offsetof(GfxDeviceRecord, Primary) == 1);
static_assert(offsetof(GfxDeviceRecord, VendorId) == 2);
static_assert(offsetof(GfxDeviceRecord, DeviceId) == 4);
static_assert(offsetof(GfxDeviceRecord, Bus) == 6);
static_assert(offsetof(GfxDeviceRecord, Device) == 7);
static_assert(offsetof(GfxDeviceRecord, Function) == 8);
static_assert(offsetof(GfxDeviceRecord, Reserved1) == 9);
static_assert(offsetof(GfxDeviceRecord, VendorConfigOffset) == 13);
static_assert(offsetof(GfxDeviceRecord, Handle) == 14);
static_assert(offsetof(GfxDeviceRecord, RomImage) == 22);
static_assert(offsetof(GfxDeviceRecord, RomSize) == 30);
static_assert(offsetof(GfxDeviceRecord, Location) == 38);
static_assert(offsetof(GfxDeviceRecord, AddInCard) == 39);
static_assert(offsetof(GfxDeviceRecord, VendorParameter) == 40);
static_assert(offsetof(GfxDeviceRecord, RootPortIndex) == 42);
static_assert(offsetof(GfxDeviceRecord, RootPortDevice) == 50);
static_assert(offsetof(GfxDeviceRecord, RootPortFunction) == 51);
static_assert(offsetof(GfxDeviceRecord, RootPortConfigBase) == 52);
static_assert(offsetof(GfxDeviceRecord, ConfigBase) == 60);
static_assert(offsetof(GfxDeviceRecord, PciIo) == 68);
static_assert(offsetof(GfxDeviceRecord, DevicePath) == 76);
static_assert(offsetof(GfxDeviceRecord, OutputNode) == 84);
static_assert(offsetof(GfxDeviceRecord, Reserved2) == 92);
static_assert(offsetof(GfxDeviceRecord, HasLegacyImage) == 100);
static_assert(offsetof(GfxDeviceRecord, LegacyImageSize) == 101);
static_assert(offsetof(GfxDeviceRecord, HasEfiImage) == 109);
static_assert(offsetof(GfxDeviceRecord, EfiImageSize) == 110);
static_assert(offsetof(GfxDeviceRecord, HybridRom) == 118);
static_assert(offsetof(GfxDeviceRecord, LtrSupported) == 119);
static_assert(offsetof(GfxDeviceRecord, LtrEnabled) == 120);
static_assert(offsetof(GfxDeviceRecord, PlatformGpuFlag) == 121);

struct GfxDeviceTable {
  UINT8 IntelHost;
  UINT8 OtherHost;
  GfxDeviceRecord Records[GFX_DEVICE_RECORD_COUNT];
};
static_assert(sizeof(GfxDeviceTable) == 612);
static_assert(offsetof(GfxDeviceTable, IntelHost) == 0);
static_assert(offsetof(GfxDeviceTable, OtherHost) == 1);
static_assert(offsetof(GfxDeviceTable, Records) == 2);
#pragma pack(pop)
EFI_PROTOCOL_GUID_OF(GfxDeviceTable, GFX_DEVICE_TABLE_PROTOCOL_GUID);

// The node ConOut gets after the primary display's path: ACPI _ADR 0x80010100, then the end node.
inline constexpr UINT8 OUTPUT_NODE_PATH[12] = {0x02, 0x03, 0x08, 0x00, 0x00, 0x01, 0x01, 0x80, 0x7F, 0xFF, 0x04, 0x00};

// Named events: a null interface installed and at once uninstalled, so every listener runs.
// The inventory is published and its primary display chosen.
inline constexpr EFI_GUID GFX_TABLE_READY_GUID = {
    0x1155d1a7, 0xa3d5, 0x4a5b, {0xb5, 0x96, 0x6d, 0xf8, 0x23, 0xc6, 0xd6, 0x11}};
// ConOut names the primary display.
inline constexpr EFI_GUID CON_OUT_SET_GUID = {
    0x97d59f89, 0x7b5b, 0x477d, {0x9f, 0xc4, 0x72, 0xb3, 0x06, 0x5b, 0x5a, 0x51}};
// The display controllers' PCI command registers are set for the boot.
inline constexpr EFI_GUID PCI_COMMAND_SET_GUID = {
    0x31047c5f, 0x3337, 0x4c2c, {0x9e, 0xfa, 0xd7, 0xda, 0xea, 0x21, 0xf6, 0x6c}};

// ---------------------------------------------------------------------------------------------
// The texts of the video error codes, for the platform's error-screen component. The member takes
// no interface pointer. Language is an RFC 4646 tag or null; the strings returned are new pool
// buffers the caller frees, null where a text could not be read.
inline constexpr EFI_GUID VIDEO_MESSAGE_TEXT_PROTOCOL_GUID = {
    0x55328225, 0x294a, 0x413f, {0xbc, 0x6b, 0xed, 0xe4, 0x7e, 0xd3, 0xb6, 0x24}};

typedef EFI_STATUS(EFIAPI *VIDEO_MESSAGE_GET_TEXT)(IN UINT32 Code, IN const CHAR8 *Language OPTIONAL,
                                                   OUT CHAR16 **Title OPTIONAL, OUT CHAR16 **Message,
                                                   OUT CHAR16 **Footer OPTIONAL);

struct VIDEO_MESSAGE_TEXT_PROTOCOL {
  VIDEO_MESSAGE_GET_TEXT GetMessageText;
};
static_assert(sizeof(VIDEO_MESSAGE_TEXT_PROTOCOL) == 8);
EFI_PROTOCOL_GUID_OF(VIDEO_MESSAGE_TEXT_PROTOCOL, VIDEO_MESSAGE_TEXT_PROTOCOL_GUID);

// The video error codes the driver reports (01-06) and the ones other components raise that the
// message service also has texts for (00 panel missing, 07 USB Type-C dock, 08 its graphics
// driver, 09 the DisplayLink graphics driver).
inline constexpr UINT32 VIDEO_ERROR_PANEL_MISSING = 0xF0B4B400;
inline constexpr UINT32 VIDEO_ERROR_NO_CONTROLLER = 0xF0B4B401;
inline constexpr UINT32 VIDEO_ERROR_NO_LEGACY_IMAGE = 0xF0B4B402;
inline constexpr UINT32 VIDEO_ERROR_NO_EFI_IMAGE = 0xF0B4B403;
inline constexpr UINT32 VIDEO_ERROR_OPEN_INFORMATION = 0xF0B4B404;
inline constexpr UINT32 VIDEO_ERROR_UNMANAGED_CONTINUE = 0xF0B4B405;
inline constexpr UINT32 VIDEO_ERROR_UNMANAGED_HALT = 0xF0B4B406;
inline constexpr UINT32 VIDEO_ERROR_TYPEC_DOCK = 0xF0B4B407;
inline constexpr UINT32 VIDEO_ERROR_TYPEC_GOP = 0xF0B4B408;
inline constexpr UINT32 VIDEO_ERROR_DISPLAYLINK_GOP = 0xF0B4B409;

// ---------------------------------------------------------------------------------------------
// The graphics ACPI NVS area (one page below 4 GiB, its first 657 bytes the area), shared with the
// platform's ACPI code; the interface of GFX_NVS_AREA_PROTOCOL is its address.
inline constexpr EFI_GUID GFX_NVS_AREA_PROTOCOL_GUID = {
    0xb76a4528, 0xdd59, 0x47b3, {0x81, 0x77, 0xbb, 0xe9, 0xfd, 0xb5, 0x9b, 0x07}};

inline constexpr UINTN GFX_NVS_AREA_SIZE = 657;
// The bytes the driver itself reads or writes; the rest belong to the ACPI code.
inline constexpr UINTN GFX_NVS_PRIMARY_DISPLAY_KIND = 0x1B2;
inline constexpr UINTN GFX_NVS_LEGACY_HOOK_ENABLE = 0x26C;
inline constexpr UINTN GFX_NVS_PLATFORM_GPU_FLAG_COPY = 0x26E;

// The area as GFX_NVS_AREA_PROTOCOL hands it out: readers index the bytes above.
struct GfxNvsArea {
  UINT8 Bytes[GFX_NVS_AREA_SIZE];
};
static_assert(sizeof(GfxNvsArea) == 657);
EFI_PROTOCOL_GUID_OF(GfxNvsArea, GFX_NVS_AREA_PROTOCOL_GUID);
