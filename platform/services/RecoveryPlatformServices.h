// Outside components the recovery driver asks about the platform: the embedded recovery device,
// the local-recovery launcher and the recovery cancel service. Only the members named here are
// called; the other slots are the components' own. None of them takes an interface pointer.
#pragma once

#include "platform/uefi/Base.h"

inline constexpr EFI_GUID EMBEDDED_DEVICE_PROTOCOL_GUID = {
    0x2d460a58, 0x0923, 0x4989, {0xa1, 0x31, 0x22, 0xbc, 0xd9, 0xdc, 0x21, 0x1a}};
inline constexpr EFI_GUID LOCAL_RECOVERY_PROTOCOL_GUID = {
    0x1c415059, 0xb666, 0x4a24, {0xa3, 0xb2, 0xa9, 0x0e, 0x09, 0xea, 0x3a, 0x66}};
inline constexpr EFI_GUID RECOVERY_CANCEL_PROTOCOL_GUID = {
    0xa930f125, 0xc24e, 0x4e80, {0xab, 0x2a, 0x10, 0x9c, 0x7f, 0x9c, 0x19, 0x53}};

// The location record the embedded-device service fills: byte 1 the PCI device, byte 2 the PCI
// function of the device; the rest is the service's own.
inline constexpr UINTN EMBEDDED_DEVICE_LOCATION_SIZE = 7;
inline constexpr UINTN EMBEDDED_DEVICE_LOCATION_PCI_DEVICE = 1;
inline constexpr UINTN EMBEDDED_DEVICE_LOCATION_PCI_FUNCTION = 2;

typedef BOOLEAN(EFIAPI *EMBEDDED_DEVICE_IS_ACTIVE)();
typedef EFI_STATUS(EFIAPI *EMBEDDED_DEVICE_GET_LOCATION)(OUT UINT8 *Location);
typedef EFI_STATUS(EFIAPI *EMBEDDED_DEVICE_PREPARE)();

struct EMBEDDED_DEVICE_PROTOCOL {
  EMBEDDED_DEVICE_IS_ACTIVE IsActive;
  VOID *Reserved2;
  VOID *Reserved3;
  VOID *Reserved4;
  EMBEDDED_DEVICE_GET_LOCATION GetLocation;
  EMBEDDED_DEVICE_PREPARE Prepare; // called at the start of a run; its result is not used
};
static_assert(offsetof(EMBEDDED_DEVICE_PROTOCOL, GetLocation) == 32);
static_assert(offsetof(EMBEDDED_DEVICE_PROTOCOL, Prepare) == 40);
EFI_PROTOCOL_GUID_OF(EMBEDDED_DEVICE_PROTOCOL, EMBEDDED_DEVICE_PROTOCOL_GUID);

typedef EFI_STATUS(EFIAPI *LOCAL_RECOVERY_START)(IN UINT32 Trigger, IN const UINT8 *RequestData OPTIONAL);

struct LOCAL_RECOVERY_PROTOCOL {
  LOCAL_RECOVERY_START Start;
};
EFI_PROTOCOL_GUID_OF(LOCAL_RECOVERY_PROTOCOL, LOCAL_RECOVERY_PROTOCOL_GUID);

typedef EFI_STATUS(EFIAPI *RECOVERY_CANCEL_CANCEL)();

struct RECOVERY_CANCEL_PROTOCOL {
  VOID *Reserved[5];
  RECOVERY_CANCEL_CANCEL Cancel;
};
static_assert(offsetof(RECOVERY_CANCEL_PROTOCOL, Cancel) == 40);
EFI_PROTOCOL_GUID_OF(RECOVERY_CANCEL_PROTOCOL, RECOVERY_CANCEL_PROTOCOL_GUID);

// The embedded-device-path service: its first member names the embedded recovery device by the
// device path every path of that device begins with (the path stays the service's).
inline constexpr EFI_GUID EMBEDDED_DEVICE_PATH_PROTOCOL_GUID = {
    0x9956fd84, 0xffc7, 0x4fc9, {0x84, 0x47, 0x64, 0xb7, 0x84, 0x7d, 0x59, 0xa6}};

struct EFI_DEVICE_PATH_PROTOCOL;
typedef EFI_DEVICE_PATH_PROTOCOL *(EFIAPI *EMBEDDED_DEVICE_PATH_GET)();

struct EMBEDDED_DEVICE_PATH_PROTOCOL {
  EMBEDDED_DEVICE_PATH_GET GetDevicePath;
};
EFI_PROTOCOL_GUID_OF(EMBEDDED_DEVICE_PATH_PROTOCOL, EMBEDDED_DEVICE_PATH_PROTOCOL_GUID);
