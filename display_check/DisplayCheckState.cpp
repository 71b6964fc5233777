// The driver-wide state of the entry wiring and the inventory, and the platform's boot
// configuration that several handlers read.
#include "DisplayCheckInternal.h"

#include "platform/lib/DebugTrace.h"
#include "platform/lib/HobLib.h"

IMAGE_STATE(DisplayCheck) constinit EFI_HII_HANDLE DisplayStringPackage = nullptr;
IMAGE_STATE(DisplayCheck) constinit BOOT_FLOW_DISPLAY_STEP SavedBootFlowStep = nullptr;
IMAGE_STATE(DisplayCheck) constinit GfxDeviceTable DisplayGfxTable = {};
IMAGE_STATE_REGISTER(DisplayCheck);

const UINT8 *FindPlatformBootConfig() {
  const VOID *Hob = GetFirstGuidHob(&PLATFORM_BOOT_CONFIG_HOB_GUID);
  if (Hob == nullptr) {
    return nullptr; // no HOB: the defaults apply
  }
  if (GetGuidHobDataSize(Hob) <= PLATFORM_BOOT_CONFIG_BOOT_MODE) {
    TRACE_FAILURE("PlatformBootConfig.TooShort", EFI_BAD_BUFFER_SIZE);
    return nullptr;
  }
  return static_cast<const UINT8 *>(GetGuidHobData(Hob));
}

UINT8 PlatformBootMode() {
  const UINT8 *Config = FindPlatformBootConfig();
  return Config == nullptr ? PLATFORM_BOOT_MODE_LEGACY : Config[PLATFORM_BOOT_CONFIG_BOOT_MODE];
}
