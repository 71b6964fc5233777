// The policy the Intel graphics (GOP) driver asks for the video BIOS table, and the handler that
// prepares the table whenever the graphics inventory is rebuilt: the integrated controller's own
// option ROM is hidden so that the firmware's GOP driver drives it, the table is loaded, and the
// platform's graphics configuration block learns where it lies.
#include "DisplayCheckInternal.h"

#include "platform/lib/DebugTrace.h"
#include "platform/lib/ServiceLookup.h"
#include "platform/lib/Globals.h"
#include "platform/lib/Io.h"
#include "platform/services/GraphicsDriverServices.h"

namespace {

constexpr UINT16 VENDOR_INTEL = 0x8086;

EFI_STATUS EFIAPI GopPolicyUnsupported() { return EFI_UNSUPPORTED; }

} // namespace

// Laid out at build time: revision 3, the three members, zeros elsewhere.
IMAGE_STATE(DisplayCheck)
constinit GOP_PLATFORM_POLICY_PROTOCOL GopPlatformPolicy = {
    GOP_PLATFORM_POLICY_REVISION, 0, GopPolicyUnsupported, GetVbtLocation, GopPolicyUnsupported, {}};
IMAGE_STATE_REGISTER(DisplayCheck);

EFI_STATUS EFIAPI GetVbtLocation(EFI_PHYSICAL_ADDRESS *VbtAddress, UINT32 *VbtSize) {
  EFI_PHYSICAL_ADDRESS Address = 0;
  if (VbtAddress != nullptr && !EFI_ERROR(ReadVbtAddressVariable(&Address))) {
    *VbtAddress = Address;
  }
  UINT32 Size = 0;
  if (VbtSize != nullptr && !EFI_ERROR(ReadVbtSizeVariable(&Size))) {
    *VbtSize = Size;
  }
  return EFI_SUCCESS;
}

EFI_STATUS InstallGopPolicy() {
  // Only a machine with Intel graphics at 00:02.0 runs the Intel GOP driver.
  if (MmioRead16(PciExpressAddress(0, 2, 0)) != VENDOR_INTEL) {
    TRACE_FAILURE("IntelGraphicsAt0002", EFI_UNSUPPORTED);
    return EFI_UNSUPPORTED;
  }
  ReportProgress(DisplayProgressStart(STEP_INSTALL_GOP_POLICY));
  const UINT8 BootMode = PlatformBootMode();
  if (BootMode == PLATFORM_BOOT_MODE_LEGACY) {
    TRACE_FAILURE("GopPolicyInLegacyBoot", EFI_UNSUPPORTED); // the option ROM drives the display then
    return EFI_UNSUPPORTED;
  }
  if (BootMode == PLATFORM_BOOT_MODE_UEFI) {
    (VOID) WatchProtocol(&GOP_VERSION_PROTOCOL_GUID, CopyGopVersion, nullptr, nullptr);
    (VOID) WatchProtocol(&GFX_TABLE_READY_GUID, PrepareIntelVbt, nullptr, nullptr);
  }
  EFI_HANDLE Handle = nullptr;
  const EFI_STATUS Status = gBS->InstallProtocolInterface(&Handle, &GOP_PLATFORM_POLICY_PROTOCOL_GUID,
                                                          EFI_NATIVE_INTERFACE, &GopPlatformPolicy);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("InstallGopPolicy", Status);
  }
  ReportProgress(DisplayProgressEnd(STEP_INSTALL_GOP_POLICY));
  return Status;
}

VOID EFIAPI PrepareIntelVbt(EFI_EVENT Event, VOID *Context) {
  (VOID) Event;
  (VOID) Context;
  ReportProgress(DisplayProgressStart(STEP_PREPARE_INTEL_VBT));
  GfxDeviceTable *Table = LocateService<GfxDeviceTable>();
  UINTN Index = 0;
  if (Table == nullptr || EFI_ERROR(FindRecordByLocation(Table, GFX_LOCATION_ONBOARD, &Index)) ||
      Table->Records[Index].VendorId != VENDOR_INTEL) {
    TRACE_FAILURE("FindIntegratedIntelDisplay", EFI_NOT_FOUND);
    return;
  }
  GfxDeviceRecord &Integrated = Table->Records[Index];
  VOID *Interface = nullptr;
  if (!EFI_ERROR(gBS->HandleProtocol(reinterpret_cast<EFI_HANDLE>(static_cast<UINTN>(Integrated.Handle)),
                                     &EFI_PCI_IO_PROTOCOL_GUID, &Interface)) &&
      Interface != nullptr) {
    auto *PciIo = static_cast<EFI_PCI_IO_PROTOCOL *>(Interface);
    PciIo->RomSize = 0;
    PciIo->RomImage = nullptr;
    Integrated.RomSize = 0;
    Integrated.RomImage = 0;
  }
  (VOID) LoadIntelVbt();
  UpdateGraphicsConfigBlock();
  ReportProgress(DisplayProgressEnd(STEP_PREPARE_INTEL_VBT));
}
