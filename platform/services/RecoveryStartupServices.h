// Outside components the recovery driver's start-up waits for or calls: two services it runs once
// the recovery settings allow, a marker that says the firmware's request data can be fetched at
// once, the protocol whose installation asks for the boot order to be tidied, and the event group
// another component signals to clear the platform-mode bit in CMOS. Only the calls and presences
// named here matter; the rest of each component is its own.
#pragma once

#include "platform/uefi/Base.h"

inline constexpr EFI_GUID POST_SETTINGS_SERVICE_A_GUID = {
    0x1a3f7613, 0x2b6f, 0x40df, {0xae, 0xae, 0x05, 0xfc, 0x55, 0x2a, 0x73, 0x72}};
inline constexpr EFI_GUID POST_SETTINGS_SERVICE_B_GUID = {
    0xcb89f0a3, 0xdb6c, 0x4923, {0xb9, 0x40, 0x8a, 0xa1, 0x9d, 0x7b, 0x97, 0x1c}};

// Both services are run through their first member, without arguments; the result is theirs.
typedef EFI_STATUS(EFIAPI *POST_SETTINGS_SERVICE_RUN)();

struct POST_SETTINGS_SERVICE_PROTOCOL {
  POST_SETTINGS_SERVICE_RUN Run;
};
// The two services share their interface; a type each ties it to its own GUID.
struct POST_SETTINGS_SERVICE_A_PROTOCOL : POST_SETTINGS_SERVICE_PROTOCOL {};
struct POST_SETTINGS_SERVICE_B_PROTOCOL : POST_SETTINGS_SERVICE_PROTOCOL {};
EFI_PROTOCOL_GUID_OF(POST_SETTINGS_SERVICE_A_PROTOCOL, POST_SETTINGS_SERVICE_A_GUID);
EFI_PROTOCOL_GUID_OF(POST_SETTINGS_SERVICE_B_PROTOCOL, POST_SETTINGS_SERVICE_B_GUID);

inline constexpr EFI_GUID EARLY_FETCH_MARKER_GUID = {
    0x063de372, 0xce7e, 0x476f, {0xb5, 0x5d, 0x30, 0x22, 0x2d, 0x60, 0x66, 0x20}};
inline constexpr EFI_GUID BOOT_ORDER_TRIGGER_GUID = {
    0xe42185cb, 0xe4db, 0x4ce3, {0xb0, 0x49, 0xe9, 0x9a, 0x3c, 0xd9, 0x36, 0xf8}};
inline constexpr EFI_GUID CMOS_RESET_EVENT_GROUP_GUID = {
    0x6bddaa89, 0x7c19, 0x4332, {0x97, 0x94, 0xad, 0xe1, 0x57, 0xc5, 0x6e, 0xcc}};
