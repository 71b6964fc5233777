#include "Timeline.h"

#include <stdarg.h>

#include "platform/lib/Globals.h"
#include "platform/lib/Io.h"
#include "platform/lib/Print.h"
#include "platform/uefi/ConsoleText.h"
#include "platform/uefi/SystemTable.h"

namespace {

// Long enough that the few microseconds around the Stall do not show in the rate.
constexpr UINTN CalibrationMicroseconds = 20000;

constinit UINT64 mTicksPerMillisecond = 0;

// Two measurements differ by a few parts in ten thousand, which over a boot of twenty seconds
// would put one image's line before another's that came first. The first image that measures
// leaves its rate in a volatile variable of the boot, and the later ones read it from there.
constexpr EFI_GUID TIMELINE_CLOCK_GUID = {0x5a1d0c3e, 0x7b42, 0x4f0e, {0x9c, 0x61, 0x2d, 0x84, 0xe3, 0x17, 0xa5, 0x90}};
constexpr const CHAR16 *TIMELINE_CLOCK_VARIABLE_NAME = u"KxTimelineTicksPerMs";

} // namespace

VOID CalibrateTimelineClock() {
  if (mTicksPerMillisecond != 0 || gBS == nullptr || gRT == nullptr) {
    return;
  }
  UINT64 Rate = 0;
  UINTN Size = sizeof(Rate);
  if (!EFI_ERROR(gRT->GetVariable(TIMELINE_CLOCK_VARIABLE_NAME, &TIMELINE_CLOCK_GUID, nullptr, &Size, &Rate)) &&
      Size == sizeof(Rate) && Rate != 0) {
    mTicksPerMillisecond = Rate;
    return;
  }
  UINT64 Start = ReadTimeStampCounter();
  if (EFI_ERROR(gBS->Stall(CalibrationMicroseconds))) {
    return;
  }
  UINT64 End = ReadTimeStampCounter();
  if (End > Start) {
    mTicksPerMillisecond = (End - Start) / (CalibrationMicroseconds / 1000);
    (VOID) gRT->SetVariable(TIMELINE_CLOCK_VARIABLE_NAME, &TIMELINE_CLOCK_GUID,
                            EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, sizeof(mTicksPerMillisecond),
                            &mTicksPerMillisecond);
  }
}

UINT64 TimelineMilliseconds() {
  CalibrateTimelineClock();
  return mTicksPerMillisecond != 0 ? ReadTimeStampCounter() / mTicksPerMillisecond : 0;
}

VOID PrintTimelineLine(const CHAR16 *Event, const CHAR16 *Format, ...) {
  CHAR16 Details[320];
  va_list Marker;
  va_start(Marker, Format);
  UnicodeVSPrint(Details, sizeof(Details), Format, Marker);
  va_end(Marker);
  CHAR16 Line[400];
  UnicodeSPrint(Line, sizeof(Line), u"TIMELINE %lu %s %s\r\n", TimelineMilliseconds(), Event, Details);
  if (gST != nullptr && gST->ConOut != nullptr) {
    gST->ConOut->OutputString(gST->ConOut, Line);
  }
}
