/*
 * Finds the PCI devices that identify themselves as USB host controllers and connects drivers to
 * them. An optional platform query comes first, then each handle carrying PCI I/O is checked by
 * its class code, and only matches are connected.
 */
#include "RecoveryBootInternal.h"

#include "platform/lib/DebugTrace.h"
#include "platform/lib/Globals.h"
#include "platform/lib/Owners.h"
#include "platform/lib/ServiceLookup.h"
#include "platform/pi/Pcd.h"
#include "platform/uefi/PciIo.h"

namespace {

inline constexpr UINT32 PCI_CLASS_CODE_OFFSET = 9;
inline constexpr UINT8 PCI_CLASS_SERIAL_BUS = 0x0C;
inline constexpr UINT8 PCI_SUBCLASS_USB = 0x03;

} // namespace

EFI_STATUS ConnectUsbHostControllers(const BootSequenceContext &Context) {
  auto *Pcd = LocateService<PCD_PROTOCOL>();
  if (Pcd != nullptr && Pcd->GetBool(PCD_USB_CONNECT_MODE_CHECK) && Context.PlatformModeActive != nullptr) {
    // The query has effects of its own on some platforms; its answer does not matter here.
    (VOID) Context.PlatformModeActive();
  }
  // The call allocates the handle array; the pool pointer owns it and frees it on each way out.
  UINTN Count = 0;
  PoolPtr<EFI_HANDLE> Handles;
  EFI_STATUS Status = gBS->LocateHandleBuffer(ByProtocol, &EFI_PCI_IO_PROTOCOL_GUID, nullptr, &Count, Handles.out());
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("LocateHandleBuffer(PciIo)", Status);
    return Status;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_PCI_IO_PROTOCOL *PciIo = nullptr;
    Status = gBS->HandleProtocol(Handles[Index], &EFI_PCI_IO_PROTOCOL_GUID, reinterpret_cast<VOID **>(&PciIo));
    if (EFI_ERROR(Status) || PciIo == nullptr) {
      Status = EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
      continue;
    }
    // The three bytes from offset 9 are programming interface, subclass and base class, so the
    // base class comes last. An xHCI controller reads 30 03 0C: index 2 is 0x0C and index 1 is
    // 0x03, and it passes whatever index 0 holds.
    UINT8 ClassCode[3] = {};
    Status = PciIo->Pci.Read(PciIo, EfiPciIoWidthUint8, PCI_CLASS_CODE_OFFSET, sizeof(ClassCode), ClassCode);
    if (EFI_ERROR(Status) || ClassCode[2] != PCI_CLASS_SERIAL_BUS || ClassCode[1] != PCI_SUBCLASS_USB) {
      continue;
    }
    // TRUE makes the connection recursive, so the devices behind the controller get their drivers
    // too.
    Status = gBS->ConnectController(Handles[Index], nullptr, nullptr, TRUE);
  }
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("ConnectUsbHostControllers", Status);
  }
  return Status;
}
