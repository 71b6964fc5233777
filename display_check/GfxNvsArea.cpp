// The graphics ACPI NVS area: one page of ACPI NVS memory below 4 GiB, since the ACPI code that
// shares it addresses it with 32 bits, handed to the platform's ACPI region service as "KXGF".
#include "DisplayCheckInternal.h"

#include "platform/lib/DebugTrace.h"
#include "platform/lib/ServiceLookup.h"
#include "platform/lib/Globals.h"
#include "platform/lib/Memory.h"

namespace {

constexpr UINT32 GFX_NVS_REGION_SIGNATURE = 'K' | ('X' << 8) | ('G' << 16) | (static_cast<UINT32>('F') << 24);
static_assert(GFX_NVS_REGION_SIGNATURE == 0x4647584B);
constexpr EFI_PHYSICAL_ADDRESS GFX_NVS_HIGHEST_ADDRESS = 0xFFFFFFFF;

} // namespace

VOID EFIAPI PublishGfxNvsArea(EFI_EVENT Event, VOID *Context) {
  (VOID) Event;
  (VOID) Context;
  ReportProgress(DisplayProgressStart(STEP_PUBLISH_GFX_NVS_AREA));
  auto *Regions = LocateService<ACPI_REGION_PUBLISH_PROTOCOL>();
  EFI_PHYSICAL_ADDRESS Area = GFX_NVS_HIGHEST_ADDRESS;
  EFI_STATUS Status = gBS->AllocatePages(AllocateMaxAddress, EfiACPIMemoryNVS, 1, &Area);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("AllocateGfxNvsArea", Status);
  } else {
    auto *Nvs = reinterpret_cast<GfxNvsArea *>(static_cast<UINTN>(Area));
    ZeroMem(Nvs, sizeof(*Nvs));
    EFI_HANDLE Handle = nullptr;
    (VOID) gBS->InstallProtocolInterface(&Handle, &GFX_NVS_AREA_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, Nvs);
    if (Regions != nullptr) {
      Status = Regions->PublishRegion(Regions, GFX_NVS_REGION_SIGNATURE, static_cast<UINT32>(Area), sizeof(*Nvs));
      if (EFI_ERROR(Status)) {
        TRACE_FAILURE("PublishGfxNvsRegion", Status);
      }
    }
  }
  ReportProgress(DisplayProgressEnd(STEP_PUBLISH_GFX_NVS_AREA));
}
