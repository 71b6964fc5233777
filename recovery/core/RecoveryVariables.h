// The variables through which setup, other firmware components and the operating system steer
// the recovery: their names, vendor GUIDs and the bytes this driver reads of them.
#pragma once

#include "platform/services/KxVariables.h"
#include "recovery/common/RecoveryRequestVariables.h"
#include "recovery/common/RecoveryModes.h"

inline constexpr EFI_GUID FACTORY_CONFIG_VARIABLE_GUID = {
    0x20ab3eb1, 0x3c8f, 0x4a4c, {0xb8, 0x7e, 0x37, 0x24, 0x26, 0x06, 0x6d, 0x97}};
inline constexpr EFI_GUID AED_FACTORY_CONFIG_VARIABLE_GUID = {
    0x3338e310, 0x34b9, 0x42a6, {0xa0, 0x6e, 0x94, 0xc1, 0xb5, 0x45, 0xfe, 0x26}};

inline constexpr const CHAR16 *KX_VEX_VARIABLE_NAME = u"KxVex";
inline constexpr const CHAR16 *KX_SECURITY_OPTIONS_VARIABLE_NAME = u"KX_SecurityOptions";
inline constexpr const CHAR16 *OS_RECOVERY_PENDING_TRIGGER_VARIABLE_NAME = u"OsRecoveryPendingTrigger";
inline constexpr const CHAR16 *OS_RECOVERY_UPDATE_AED_VARIABLE_NAME = u"OsRecoveryUpdateAed";
inline constexpr const CHAR16 *OS_RECOVERY_STATUS_VARIABLE_NAME = u"OsRecoveryStatus";
inline constexpr const CHAR16 *FACTORY_CONFIG_FLAGS_VARIABLE_NAME = u"FactoryConfigFlags";
inline constexpr const CHAR16 *AED_FACTORY_CONFIG_FLAGS_VARIABLE_NAME = u"AEDFactoryConfigFlags";

// The recovery policy of setup (at least 4 bytes; each 0 = off).
inline constexpr UINTN KX_VEX_RECOVERY_ENABLED = 0;
inline constexpr UINTN KX_VEX_NETWORK_RECOVERY_ALLOWED = 1;
inline constexpr UINTN KX_VEX_BOOT_FAILURE_RECOVERY = 2;
inline constexpr UINTN KX_VEX_BOOT_FAILURE_PROMPT = 3;
inline constexpr UINTN KX_VEX_MINIMUM_SIZE = 4;

inline constexpr UINTN KX_SECURITY_OPTIONS_LEGACY_SUPPORT = 7;
inline constexpr UINTN FACTORY_CONFIG_FACTORY_BYTE = 24;

// The configuration handed to the recovery agent: volatile variables the agent reads after the
// hand-over.
inline constexpr EFI_GUID AGENT_CONFIGURATION_VARIABLE_GUID = {
    0x43b9c282, 0xa6f5, 0x4c36, {0xb8, 0xde, 0xc8, 0x73, 0x8f, 0x97, 0x9c, 0x65}};
inline constexpr const CHAR16 *AGENT_IMAGE_SOURCE_VARIABLE_NAME = u"OsRecoveryOSImageSrc";
inline constexpr const CHAR16 *AGENT_USERNAME_VARIABLE_NAME = u"OsRecoveryUsername";
inline constexpr const CHAR16 *AGENT_PASSWORD_VARIABLE_NAME = u"OsRecoveryPassword";
inline constexpr const CHAR16 *AGENT_IMAGE_SIGN_VARIABLE_NAME = u"OsRecoveryImageSign";
inline constexpr const CHAR16 *AGENT_MANAGED_VARIABLE_NAME = u"OsRecoveryManaged";
inline constexpr const CHAR16 *AGENT_TRIGGER_FLAGS_VARIABLE_NAME = u"OsRecoveryTriggerFlags";
inline constexpr const CHAR16 *AGENT_CONFIG_FLAGS_VARIABLE_NAME = u"OsRecoveryConfigFlags";
