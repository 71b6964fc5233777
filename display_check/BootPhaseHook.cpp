// The boot-phase hook: when the platform enters boot phase 0 or 1 and the NVS area enables it, an
// nVidia primary gets a video BIOS call before a legacy boot, or the primary display's drivers
// are disconnected before a UEFI boot. What the hook needs is captured once beforehand, so the
// callback itself only reads driver state wherever the platform calls it.
#include "DisplayCheckInternal.h"

#include "platform/lib/DebugTrace.h"
#include "platform/lib/ServiceLookup.h"
#include "platform/lib/Globals.h"
#include "platform/pi/LegacyBios.h"
#include "platform/services/GraphicsDriverServices.h"

namespace {

struct BootPhaseHookState {
  const UINT8 *BootConfig; // PLATFORM_BOOT_CONFIG_HOB data, null when absent
  UINT8 LegacyHookEnable;  // copy of the NVS byte; the hook acts only on 1
  EFI_LEGACY_BIOS_PROTOCOL *LegacyBios;
  EFI_HANDLE PrimaryHandle;
  UINT16 PrimaryVendorId;
};

constexpr UINT16 VENDOR_NVIDIA = 0x10DE;
constexpr UINT8 VIDEO_BIOS_INTERRUPT = 0x10;
constexpr UINT32 VIDEO_HOOK_AX = 0x4F14;
constexpr UINT32 VIDEO_HOOK_BX = 0x0695;

IMAGE_STATE(DisplayCheck) constinit BootPhaseHookState BootPhaseHook = {};

} // namespace

IMAGE_STATE_REGISTER(DisplayCheck);

EFI_STATUS EFIAPI BootPhaseVideoHook(UINT32 Phase) {
  if (BootPhaseHook.LegacyHookEnable != 1 || Phase > 1) {
    return EFI_SUCCESS;
  }
  const UINT8 BootMode =
      BootPhaseHook.BootConfig != nullptr ? BootPhaseHook.BootConfig[PLATFORM_BOOT_CONFIG_BOOT_MODE] : 0;
  if (BootMode == PLATFORM_BOOT_MODE_LEGACY) {
    if (BootPhaseHook.PrimaryVendorId == VENDOR_NVIDIA && BootPhaseHook.LegacyBios != nullptr) {
      EFI_IA32_REGISTER_SET Registers = {};
      Registers.EAX = VIDEO_HOOK_AX;
      Registers.EBX = VIDEO_HOOK_BX;
      (VOID) BootPhaseHook.LegacyBios->Int86(BootPhaseHook.LegacyBios, VIDEO_BIOS_INTERRUPT, &Registers);
    }
  } else if (BootMode == PLATFORM_BOOT_MODE_UEFI && BootPhaseHook.PrimaryHandle != nullptr) {
    (VOID) gBS->DisconnectController(BootPhaseHook.PrimaryHandle, nullptr, nullptr);
  }
  return EFI_SUCCESS;
}

VOID EFIAPI RegisterBootPhaseHook(EFI_EVENT Event, VOID *Context) {
  (VOID) Context;
  (VOID) gBS->CloseEvent(Event);
  auto *Callbacks = LocateService<BOOT_PHASE_CALLBACK_PROTOCOL>();
  if (Callbacks == nullptr) {
    TRACE_FAILURE("LocateBootPhaseCallback", EFI_NOT_FOUND);
    return;
  }
  (VOID) Callbacks->RegisterBootPhaseCallback(Callbacks, BootPhaseVideoHook);
}

VOID EFIAPI CaptureBootPhaseState(EFI_EVENT Event, VOID *Context) {
  (VOID) Context;
  (VOID) gBS->CloseEvent(Event);
  BootPhaseHook.BootConfig = FindPlatformBootConfig();
  BootPhaseHook.LegacyHookEnable = 0;
  const GfxDeviceTable *Table = LocateService<GfxDeviceTable>();
  if (Table == nullptr) {
    TRACE_FAILURE("LocateGfxDeviceTable", EFI_NOT_FOUND);
    return;
  }
  // Only Intel hosts carry the enable byte in the NVS area.
  if (Table->IntelHost == 1) {
    BootPhaseHook.LegacyBios = LocateService<EFI_LEGACY_BIOS_PROTOCOL>();
    if (const GfxNvsArea *Nvs = LocateService<GfxNvsArea>()) {
      BootPhaseHook.LegacyHookEnable = Nvs->Bytes[GFX_NVS_LEGACY_HOOK_ENABLE];
    }
  }
  UINTN Index = 0;
  if (BootPhaseHook.LegacyHookEnable == 1 && !EFI_ERROR(FindPrimaryRecord(Table, &Index))) {
    BootPhaseHook.PrimaryHandle = reinterpret_cast<EFI_HANDLE>(static_cast<UINTN>(Table->Records[Index].Handle));
    BootPhaseHook.PrimaryVendorId = Table->Records[Index].VendorId;
  }
}
