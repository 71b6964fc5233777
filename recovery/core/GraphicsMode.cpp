// The agent draws its own screens; it gets the console's largest mode to draw them in.
#include "RecoveryRun.h"

#include "platform/lib/Globals.h"
#include "platform/lib/Memory.h"
#include "platform/uefi/GraphicsOutput.h"

VOID SelectLargestGraphicsMode() {
  if (gST->ConsoleOutHandle == nullptr) {
    return;
  }
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(gST->ConsoleOutHandle, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID,
                                    reinterpret_cast<VOID **>(&Gop))) ||
      Gop == nullptr || Gop->Mode == nullptr) {
    return;
  }
  BOOLEAN Found = FALSE;
  UINT32 Best = 0;
  UINT32 BestWidth = 0;
  UINT32 BestHeight = 0;
  for (UINT32 Mode = 0; Mode < Gop->Mode->MaxMode; Mode++) {
    UINTN Size = 0;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *Info = nullptr;
    if (EFI_ERROR(Gop->QueryMode(Gop, Mode, &Size, &Info)) || Info == nullptr) {
      continue;
    }
    const UINT32 Width = Info->HorizontalResolution;
    const UINT32 Height = Info->VerticalResolution;
    FreePool(Info);
    // Strictly larger only: of identical resolutions the lowest mode number stays.
    if (!Found || Width > BestWidth || (Width == BestWidth && Height > BestHeight)) {
      Found = TRUE;
      Best = Mode;
      BestWidth = Width;
      BestHeight = Height;
    }
  }
  if (Found) {
    (VOID) Gop->SetMode(Gop, Best);
  }
}
