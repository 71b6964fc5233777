// The recovery settings service, an outside component that owns the recovery agent's source,
// credentials, signing key and retry policy. Its members take no interface pointer; the third
// slot is never called.
#pragma once

#include "platform/uefi/Base.h"

inline constexpr EFI_GUID RECOVERY_SETTINGS_PROTOCOL_GUID = {
    0xc77043d6, 0x1d67, 0x49cb, {0x9c, 0x27, 0x0f, 0x88, 0x1d, 0xcb, 0xd4, 0x45}};

inline constexpr UINTN RECOVERY_SETTINGS_KEY_SIZE = 256;

#pragma pack(push, 1)
// Zeroed by the caller before the call. The three strings are pool memory the caller frees.
struct RecoverySettingsRecord {
  UINT8 NotUsed0[2];
  UINT8 PublicKey[RECOVERY_SETTINGS_KEY_SIZE];
  UINT8 NotUsed1[6];
  CHAR16 *UserName;
  UINT8 NotUsed2[8];
  CHAR16 *Password;
  UINT8 NotUsed3[8];
  CHAR16 *Url;
  UINT8 NotUsed4[16];
};
#pragma pack(pop)
static_assert(sizeof(RecoverySettingsRecord) == 320);
static_assert(offsetof(RecoverySettingsRecord, PublicKey) == 2);
static_assert(offsetof(RecoverySettingsRecord, UserName) == 0x108);
static_assert(offsetof(RecoverySettingsRecord, Password) == 0x118);
static_assert(offsetof(RecoverySettingsRecord, Url) == 0x128);

// Configuration flags: one 64-bit little-endian value in an 8-byte buffer.
inline constexpr UINT64 RECOVERY_CONFIG_WIRELESS_ALLOWED = 1ULL << 1;
inline constexpr UINT64 RECOVERY_CONFIG_EMBEDDED_SOURCE_ALLOWED = 1ULL << 3;
inline constexpr UINT64 RECOVERY_CONFIG_RUN_POST_SETTINGS = 1ULL << 4;
inline constexpr UINT32 RECOVERY_CONFIG_RETRY_DELAY_SHIFT = 8; // 4 bits, units of 5 minutes
inline constexpr UINT64 RECOVERY_CONFIG_RETRY_DELAY_MASK = 0xFULL << RECOVERY_CONFIG_RETRY_DELAY_SHIFT;
inline constexpr UINT32 RECOVERY_CONFIG_FAILED_LIMIT_SHIFT = 12; // 3 bits, 0 = no limit
inline constexpr UINT64 RECOVERY_CONFIG_FAILED_LIMIT_MASK = 0x7ULL << RECOVERY_CONFIG_FAILED_LIMIT_SHIFT;
inline constexpr UINT32 RECOVERY_FLAGS_AGENT_SHIFT = 32; // bits 32-63 of both flag sets go to the agent
inline constexpr UINTN RECOVERY_FLAGS_SIZE = 8;

typedef EFI_STATUS(EFIAPI *RECOVERY_SETTINGS_GET_AGENT_SETTINGS)(IN OUT RecoverySettingsRecord *Record);
typedef EFI_STATUS(EFIAPI *RECOVERY_SETTINGS_GET_IMAGE_SETTINGS)(IN OUT RecoverySettingsRecord *Record);
typedef EFI_STATUS(EFIAPI *RECOVERY_SETTINGS_GET_FLAGS)(OUT UINT8 *Buffer, IN UINTN Size);

struct RECOVERY_SETTINGS_PROTOCOL {
  RECOVERY_SETTINGS_GET_AGENT_SETTINGS GetAgentSettings;
  RECOVERY_SETTINGS_GET_IMAGE_SETTINGS GetImageSettings;
  VOID *Reserved; // the service's own; never called here
  RECOVERY_SETTINGS_GET_FLAGS GetTriggerFlags;
  RECOVERY_SETTINGS_GET_FLAGS GetConfigFlags;
};
static_assert(offsetof(RECOVERY_SETTINGS_PROTOCOL, GetTriggerFlags) == 24);
static_assert(offsetof(RECOVERY_SETTINGS_PROTOCOL, GetConfigFlags) == 32);
EFI_PROTOCOL_GUID_OF(RECOVERY_SETTINGS_PROTOCOL, RECOVERY_SETTINGS_PROTOCOL_GUID);
