// What the boot library's own code shares: the load-option byte layout, the cached copy of the
// maker's boot configuration and the device-path node tests. Only this folder and its tests include
// it; everyone else has RecoveryBoot.h.
#pragma once

#include "RecoveryBoot.h"
#include "platform/uefi/BootVariables.h"
#include "platform/uefi/DevicePath.h"
#include "platform/uefi/SystemTable.h"
#include "platform/pi/StatusCode.h"

// What the recovery driver keeps in the boot manager's variables: the attributes it writes them
// with, the names of Boot####/Driver####, and the 8-byte vendor trailer behind the optional data.

// Boot options must survive the reset that ends every recovery, and the OS boot manager reads them.
inline constexpr UINT32 BOOT_OPTION_VARIABLE_ATTRIBUTES =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

#pragma pack(push, 1)
struct KxVendorTrailer {
  UINT32 VendorFlags;
  UINT32 VendorTag;
};
static_assert(sizeof(KxVendorTrailer) == 8);
static_assert(offsetof(KxVendorTrailer, VendorFlags) == 0);
static_assert(offsetof(KxVendorTrailer, VendorTag) == 4);
#pragma pack(pop)

// "Driver" + four hex digits + NUL.
inline constexpr UINTN LOAD_OPTION_VARIABLE_NAME_LENGTH = 11;

// "Boot" or "Driver" followed by Number as four upper-case hexadecimal digits: the boot manager
// matches names exactly, so Boot000a would be a different, unlisted variable.
VOID LoadOptionVariableName(CHAR16 (&Name)[LOAD_OPTION_VARIABLE_NAME_LENGTH], LOAD_OPTION_TYPE OptionType,
                            UINT16 Number);

// The maker's boot configuration as the boot policy sees it: KX_UefiBootOrder,
// KX_LegacyBootOrder and KX_BootOptions, read once per boot and kept.

inline constexpr const CHAR16 *KX_BOOT_OPTIONS_VARIABLE_NAME = u"KX_BootOptions";

// The bytes of KX_BootOptions that are used; setup may store more behind them.
#pragma pack(push, 1)
struct KxBootOptionsRecord {
  UINT8 Reserved[4];
  UINT8 Class1BootEnabled; // options of vendor device class 1 may boot
  UINT8 UsbBootEnabled;    // USB options may boot
};
static_assert(sizeof(KxBootOptionsRecord) == 6);
static_assert(offsetof(KxBootOptionsRecord, Class1BootEnabled) == 4);
static_assert(offsetof(KxBootOptionsRecord, UsbBootEnabled) == 5);
#pragma pack(pop)

// True once all three variables have been read in one go. Until then every call tries again;
// once true, the cached copies are used for the rest of the boot and later changes to the
// variables are not seen. A list variable of another size than 104 bytes, or a KX_BootOptions
// shorter than 6, counts as missing.
BOOLEAN KxBootConfigLoaded();

// The cached records; only meaningful while KxBootConfigLoaded() is true.
const KxBootOrderRecord &KxCachedUefiBootOrder();
const KxBootOrderRecord &KxCachedLegacyBootOrder();
const KxBootOptionsRecord &KxCachedBootOptions();

// Questions about the nodes of a device path that the boot policy and the boot-image search ask.
// Every walk first checks that the path is well formed, so a broken path answers false.

// True when some node before the end of the path has Type and SubType.
BOOLEAN HasDevicePathNode(const EFI_DEVICE_PATH_PROTOCOL *Path, UINT8 Type, UINT8 SubType);

// True when some node is a messaging USB node (3/5).
BOOLEAN HasUsbNode(const EFI_DEVICE_PATH_PROTOCOL *Path);

// The first node when it is a BBS node (5/1), the mark of a legacy boot option; null otherwise.
const EFI_DEVICE_PATH_PROTOCOL *LegacyBootNode(const EFI_DEVICE_PATH_PROTOCOL *Path);

// True when the path starts with a BBS node long enough to carry a device type and that type
// is DeviceType.
BOOLEAN IsLegacyBootDeviceType(const EFI_DEVICE_PATH_PROTOCOL *Path, UINT16 DeviceType);

// Status codes of the boot sequence: without a status-code service nothing is reported.
VOID ReportBootStatusCode(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value);
// The platform's variable-error code with the variable's name and data as extended data.
VOID ReportVariableError(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 Attributes, UINTN DataSize, const VOID *Data,
                         EFI_STATUS SetStatus);
