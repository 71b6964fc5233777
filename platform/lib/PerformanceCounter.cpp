/*
 * Converts time-stamp counter ticks to nanoseconds, using a frequency that is measured on first
 * need against a boot-services stall and then reused.
 */
#include "PerformanceCounter.h"

#include "Globals.h"
#include "Io.h"

namespace {

IMAGE_STATE(PlatformPerformanceCounter) constinit UINT64 mFrequency = 0;
IMAGE_STATE_REGISTER(PlatformPerformanceCounter);

constexpr UINT64 CalibrationMicroseconds = 1000;
constexpr UINT64 NanosecondsPerSecond = 1000000000ULL;

} // namespace

UINT64 GetPerformanceCounter() { return ReadTimeStampCounter(); }

UINT64 PerformanceCounterFrequency() {
  if (mFrequency == 0 && gBS != nullptr) {
    UINT64 Start = ReadTimeStampCounter();
    if (!EFI_ERROR(gBS->Stall(CalibrationMicroseconds))) {
      UINT64 End = ReadTimeStampCounter();
      // 3,000,000 ticks across the 1000-microsecond stall, times 1000, give 3,000,000,000 per
      // second; a counter that did not advance leaves 0, so the next call measures again.
      mFrequency = End > Start ? (End - Start) * (1000000 / CalibrationMicroseconds) : 0;
    }
  }
  return mFrequency;
}

UINT64 GetTimeInNanoSecond(UINT64 Ticks) {
  UINT64 Frequency = PerformanceCounterFrequency();
  if (Frequency == 0) {
    return 0;
  }
  // Whole seconds and the remainder apart, so that the product cannot overflow.
  return (Ticks / Frequency) * NanosecondsPerSecond + (Ticks % Frequency) * NanosecondsPerSecond / Frequency;
}
