// The normal-boot entry cost of each driver image: no recovery due, no prompt. Every image is read
// once from the volume and then loaded from memory and started, as the DXE dispatcher loads a
// driver from its firmware volume, in interleaved rounds so that a slow moment of the emulator
// falls on all images alike. Each image's median is set against the null driver's in the same boot.
//
// The breakdown that follows splits a start into the services the image's own code calls, the
// connect that StartImage runs after the entry for every handle the entry created (the firmware
// offers each new handle to every driver binding), and the rest: the image's own code, which under
// emulation is mostly the translation of every block it runs, afresh at each load.
#include "ImageLoader.h"
#include "PlatformPcdToken.h"
#include "PlatformPresets.h"
#include "RunnerVolume.h"
#include "ServiceTimes.h"
#include "platform/lib/DevicePathLib.h"
#include "platform/lib/Globals.h"
#include "platform/lib/Owners.h"
#include "platform/services/KxVariables.h"
#include "platform/uefi/LoadedImage.h"
#include "recovery/core/RecoveryVariables.h"

namespace {

constexpr UINTN ROUNDS = 21;

struct MeasuredImage {
  const CHAR16 *File;
  const CHAR16 *Name;
};

constexpr MeasuredImage IMAGES[] = {
    {u"\\NullDriver.efi", u"NullDriver"},
    {u"\\VexOsRecovery.efi", u"VexOsRecovery"},
    {u"\\DisplayCheckDxe.efi", u"DisplayCheckDxe"},
    {u"\\UsbPortPolicyDxe.efi", u"UsbPortPolicyDxe"},
};
constexpr UINTN IMAGE_COUNT = sizeof(IMAGES) / sizeof(IMAGES[0]);

UINT64 Median(UINT64 *Samples, UINTN Count) {
  for (UINTN Index = 1; Index < Count; ++Index) {
    const UINT64 Value = Samples[Index];
    UINTN Slot = Index;
    for (; Slot > 0 && Samples[Slot - 1] > Value; --Slot) {
      Samples[Slot] = Samples[Slot - 1];
    }
    Samples[Slot] = Value;
  }
  return Samples[Count / 2];
}

// Loads Image's bytes under its file path on the runner's volume and starts it; the cycles taken,
// and of them those the entry point took. With OwnCalls the service timers count from then on only
// the calls the image's own code makes (its location is looked up between the load and the start,
// untimed), and *ImageHandle is the handle the load created.
BOOLEAN TimeOneStart(const RunnerContext &Context, const MeasuredImage &Image, const VolumeFile &Bytes, UINT64 *Cycles,
                     CheckOutcome *Outcome, UINT64 *EntryCycles = nullptr, BOOLEAN OwnCalls = FALSE,
                     EFI_HANDLE *ImageHandle = nullptr) {
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Path(FileDevicePath(Context.DeviceHandle, Image.File));
  if (!Path) {
    Fail(Outcome, u"no device path for %s", Image.File);
    return FALSE;
  }
  EFI_HANDLE Handle = nullptr;
  if (OwnCalls) {
    SetServiceCaller(nullptr, 0); // what the firmware calls while it loads the image is not the image's
  }
  const UINT64 Start = ReadTimeStamp();
  EFI_STATUS Status = gBS->LoadImage(FALSE, Context.ImageHandle, Path.get(), Bytes.Data.get(), Bytes.Size, &Handle);
  EFI_LOADED_IMAGE_PROTOCOL *LoadedImage = nullptr;
  if (!EFI_ERROR(Status) && OwnCalls) {
    Status = gBS->HandleProtocol(Handle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, reinterpret_cast<VOID **>(&LoadedImage));
    if (!EFI_ERROR(Status)) {
      SetServiceCaller(LoadedImage->ImageBase, static_cast<UINTN>(LoadedImage->ImageSize));
    }
  }
  const UINT64 Loaded = ReadTimeStamp();
  if (!EFI_ERROR(Status)) {
    Status = gBS->StartImage(Handle, nullptr, nullptr);
  }
  const UINT64 End = ReadTimeStamp();
  if (ImageHandle != nullptr) {
    *ImageHandle = Handle;
  }
  if (LoadedImage != nullptr) {
    // Where this copy ran: scripts/entry-blocks counts the blocks QEMU translated in that range.
    PrintRunnerLine(u"IMAGE_LOADED %s base 0x%lx size 0x%lx", Image.Name,
                    reinterpret_cast<UINT64>(LoadedImage->ImageBase), LoadedImage->ImageSize);
  }
  *Cycles = End - Start;
  if (EntryCycles != nullptr) {
    *EntryCycles += End - Loaded;
  }
  if (EFI_ERROR(Status)) {
    FailStatus(Outcome, Image.Name, Status);
    return FALSE;
  }
  return TRUE;
}

struct HandleList {
  PoolPtr<EFI_HANDLE> Handles;
  UINTN Count = 0;
};

EFI_STATUS ListAllHandles(HandleList *List) {
  List->Handles.reset();
  List->Count = 0;
  return gBS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &List->Count, List->Handles.out());
}

BOOLEAN Listed(const HandleList &List, EFI_HANDLE Handle) {
  for (UINTN Index = 0; Index < List.Count; ++Index) {
    if (List.Handles.get()[Index] == Handle) {
      return TRUE;
    }
  }
  return FALSE;
}

// The handles in After that Before lacks, besides the image's own (made by the load, before the
// start), are those the entry created; StartImage has connected each of them after the entry.
// Connecting them once more offers them to every driver binding again, as that connect did, and no
// driver takes them either time: the cycles it takes are what the connect after the entry cost.
UINT64 TimeConnectOfNewHandles(const HandleList &Before, const HandleList &After, EFI_HANDLE ImageHandle,
                               UINT64 *NewHandles) {
  UINT64 Cycles = 0;
  for (UINTN Index = 0; Index < After.Count; ++Index) {
    const EFI_HANDLE Handle = After.Handles.get()[Index];
    if (Handle == ImageHandle || Listed(Before, Handle)) {
      continue;
    }
    ++*NewHandles;
    const UINT64 Start = ReadTimeStamp();
    (VOID) gBS->ConnectController(Handle, nullptr, nullptr, TRUE); // EFI_NOT_FOUND: no driver wants it
    Cycles += ReadTimeStamp() - Start;
  }
  return Cycles;
}

// Hundredths of the null driver's median, as "x.yy".
VOID PrintShare(const CHAR16 *Image, const CHAR16 *What, UINT64 Calls, UINT64 Cycles, UINT64 Null) {
  const UINT64 Hundredths = (Cycles * 100 + Null / 2) / Null;
  PrintRunnerLine(u"FIGURE entry_breakdown %s %s calls %lu of_null %lu.%02lu", Image, What, Calls, Hundredths / 100,
                  Hundredths % 100);
}

// What one start of the image spends in its entry point and, of that, in each firmware service its
// own code calls and in the connect of the handles it created, averaged over ROUNDS starts, in
// units of the null driver's whole load and start.
VOID PrintBreakdown(const RunnerContext &Context, const MeasuredImage &Image, const VolumeFile &Bytes, UINT64 Null,
                    CheckOutcome *Outcome) {
  if (!StartServiceTimes()) {
    Fail(Outcome, u"the service timers are already in place");
    return;
  }
  UINT64 Entry = 0;
  UINT64 Connect = 0;
  UINT64 NewHandles = 0;
  for (UINTN Round = 0; Round < ROUNDS; ++Round) {
    HandleList Before;
    HandleList After;
    UINT64 Cycles = 0;
    EFI_HANDLE Started = nullptr;
    EFI_STATUS Status = ListAllHandles(&Before);
    if (EFI_ERROR(Status)) {
      StopServiceTimes();
      FailStatus(Outcome, u"LocateHandleBuffer", Status);
      return;
    }
    if (!TimeOneStart(Context, Image, Bytes, &Cycles, Outcome, &Entry, TRUE, &Started)) {
      StopServiceTimes();
      return;
    }
    Status = ListAllHandles(&After);
    if (EFI_ERROR(Status)) {
      StopServiceTimes();
      FailStatus(Outcome, u"LocateHandleBuffer", Status);
      return;
    }
    Connect += TimeConnectOfNewHandles(Before, After, Started, &NewHandles);
  }
  StopServiceTimes();
  UINTN Count = 0;
  const ServiceTime *Times = ServiceTimes(&Count);
  UINT64 InServices = 0;
  for (UINTN Index = 0; Index < Count; ++Index) {
    InServices += Times[Index].Cycles;
  }
  PrintShare(Image.Name, u"entry_point", 1, Entry / ROUNDS, Null);
  for (UINTN Index = 0; Index < Count; ++Index) {
    if (Times[Index].Calls != 0) {
      PrintShare(Image.Name, Times[Index].Name, Times[Index].Calls / ROUNDS, Times[Index].Cycles / ROUNDS, Null);
    }
  }
  PrintShare(Image.Name, u"connect_of_new_handles", NewHandles / ROUNDS, Connect / ROUNDS, Null);
  const UINT64 Accounted = InServices + Connect;
  PrintShare(Image.Name, u"own_code_and_other_services", 1, (Entry > Accounted ? Entry - Accounted : 0) / ROUNDS, Null);
}

VOID CheckEntryCostMeasured(const RunnerContext &Context, const VOID *Argument, CheckOutcome *Outcome) {
  (VOID) Argument;
  VolumeFile Files[IMAGE_COUNT];
  HandleList Handles;
  if (!EFI_ERROR(ListAllHandles(&Handles))) {
    PrintRunnerLine(u"FIGURE entry_handles before_rounds %lu", static_cast<UINT64>(Handles.Count));
  }
  for (UINTN Index = 0; Index < IMAGE_COUNT; ++Index) {
    EFI_STATUS Status = ReadRunnerFile(Context, IMAGES[Index].File, &Files[Index]);
    if (EFI_ERROR(Status)) {
      FailStatus(Outcome, IMAGES[Index].File, Status);
      return;
    }
  }
  UINT64 Samples[IMAGE_COUNT][ROUNDS] = {};
  UINT64 EntrySamples[IMAGE_COUNT][ROUNDS] = {};
  for (UINTN Round = 0; Round < ROUNDS; ++Round) {
    for (UINTN Step = 0; Step < IMAGE_COUNT; ++Step) {
      const UINTN Index = (Round + Step) % IMAGE_COUNT; // each round starts with the next image
      if (!TimeOneStart(Context, IMAGES[Index], Files[Index], &Samples[Index][Round], Outcome,
                        &EntrySamples[Index][Round])) {
        return;
      }
    }
  }
  if (!EFI_ERROR(ListAllHandles(&Handles))) { // the connect of a new handle grows with the handle count
    PrintRunnerLine(u"FIGURE entry_handles after_rounds %lu", static_cast<UINT64>(Handles.Count));
  }
  const UINT64 Null = Median(Samples[0], ROUNDS);
  if (Null == 0) {
    Fail(Outcome, u"the time-stamp counter does not advance");
    return;
  }
  for (UINTN Index = 0; Index < IMAGE_COUNT; ++Index) {
    const UINT64 Cycles = Median(Samples[Index], ROUNDS);
    const UINT64 Hundredths = (Cycles * 100 + Null / 2) / Null;
    const UINT64 Entry = Median(EntrySamples[Index], ROUNDS);
    PrintRunnerLine(u"FIGURE entry_cost %s median_cycles %lu ratio %lu.%02lu entry_point_median %lu rounds %lu",
                    IMAGES[Index].Name, Cycles, Hundredths / 100, Hundredths % 100, Entry, static_cast<UINT64>(ROUNDS));
  }
  for (UINTN Index = 0; Index < IMAGE_COUNT; ++Index) { // the null driver's: what any start costs
    PrintBreakdown(Context, IMAGES[Index], Files[Index], Null, Outcome);
  }
}

// A normal boot: setup's policy present, nothing asked for.
constexpr UINT8 KX_VEX_DEFAULT[KX_VEX_MINIMUM_SIZE] = {1, 1, 0, 0};
constexpr VariablePreset NORMAL_BOOT_VARIABLES[] = {
    {KX_VEX_VARIABLE_NAME, &KX_VARIABLE_GUID, KX_VEX_DEFAULT, sizeof(KX_VEX_DEFAULT)},
};
constexpr VariablePresets NORMAL_BOOT = {NORMAL_BOOT_VARIABLES, 1};

constexpr ScenarioStep ENTRY_COST_SCENARIO[] = {
    {u"normal_boot_variables_preset", CheckVariablesPreset, &NORMAL_BOOT},
    {u"recovery_setting_declared", CheckRecoverySettingDeclared, nullptr},
    {u"standin_image_starts", CheckImageStarts, u"\\PlatformStandIn.efi"},
    {u"entry_cost_measured", CheckEntryCostMeasured, nullptr},
};

} // namespace

Span<const ScenarioStep> EntryCostScenarioSteps() { return Span<const ScenarioStep>(ENTRY_COST_SCENARIO); }
