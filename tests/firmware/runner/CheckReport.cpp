/*
 * Turns check outcomes and runner messages into console lines. A check records its failure through
 * Fail, directly or by way of FailStatus, and PrintCheckLine later reads the same outcome. The
 * outcome must have Failed cleared beforehand, since Fail tests it before writing.
 */
#include "CheckReport.h"

#include <stdarg.h>

#include "platform/uefi/ConsoleText.h"
#include "platform/lib/Globals.h"
#include "platform/lib/Print.h"

namespace {

struct StatusName {
  EFI_STATUS Status;
  const CHAR16 *Name;
};

// The statuses a failing load or start most often gives, by name, so a log reads without a table.
constexpr StatusName STATUS_NAMES[] = {
    {EFI_LOAD_ERROR, u"EFI_LOAD_ERROR"},
    {EFI_INVALID_PARAMETER, u"EFI_INVALID_PARAMETER"},
    {EFI_UNSUPPORTED, u"EFI_UNSUPPORTED"},
    {EFI_BUFFER_TOO_SMALL, u"EFI_BUFFER_TOO_SMALL"},
    {EFI_DEVICE_ERROR, u"EFI_DEVICE_ERROR"},
    {EFI_OUT_OF_RESOURCES, u"EFI_OUT_OF_RESOURCES"},
    {EFI_NOT_FOUND, u"EFI_NOT_FOUND"},
    {EFI_ACCESS_DENIED, u"EFI_ACCESS_DENIED"},
    {EFI_ALREADY_STARTED, u"EFI_ALREADY_STARTED"},
    {EFI_ABORTED, u"EFI_ABORTED"},
    {EFI_SECURITY_VIOLATION, u"EFI_SECURITY_VIOLATION"},
};

// Gives null for a status outside the table, which makes FailStatus print the number instead.
const CHAR16 *NameOfStatus(EFI_STATUS Status) {
  for (const StatusName &Entry : STATUS_NAMES) {
    if (Entry.Status == Status) {
      return Entry.Name;
    }
  }
  return nullptr;
}

VOID PrintText(const CHAR16 *Text) {
  // Without a console the text is dropped silently.
  if (gST != nullptr && gST->ConOut != nullptr) {
    gST->ConOut->OutputString(gST->ConOut, Text);
  }
}

} // namespace

VOID Fail(CheckOutcome *Outcome, const CHAR16 *Format, ...) {
  if (Outcome->Failed) {
    return;
  }
  Outcome->Failed = TRUE;
  va_list Marker;
  va_start(Marker, Format);
  // The size is in bytes; a reason past 159 characters is cut.
  UnicodeVSPrint(Outcome->Why, sizeof(Outcome->Why), Format, Marker);
  va_end(Marker);
}

VOID FailStatus(CheckOutcome *Outcome, const CHAR16 *What, EFI_STATUS Status) {
  const CHAR16 *Name = NameOfStatus(Status);
  if (Name != nullptr) {
    Fail(Outcome, u"%s: %s", What, Name);
  } else {
    Fail(Outcome, u"%s: status 0x%lx", What, Status);
  }
}

VOID PrintCheckLine(const CHAR16 *Name, const CheckOutcome *Outcome) {
  // A full 159-character reason leaves 82 characters for the name before the line ending would be
  // cut.
  CHAR16 Line[256];
  if (Outcome->Failed) {
    UnicodeSPrint(Line, sizeof(Line), u"CHECK %s FAIL %s\r\n", Name, Outcome->Why);
  } else {
    UnicodeSPrint(Line, sizeof(Line), u"CHECK %s PASS\r\n", Name);
  }
  PrintText(Line);
}

VOID PrintRunnerLine(const CHAR16 *Format, ...) {
  CHAR16 Line[256];
  va_list Marker;
  va_start(Marker, Format);
  // Two characters are held back, so Length is at most 253 and the terminator below lands on index
  // 255, the last.
  UINTN Length = UnicodeVSPrint(Line, sizeof(Line) - 2 * sizeof(CHAR16), Format, Marker);
  va_end(Marker);
  Line[Length] = u'\r';
  Line[Length + 1] = u'\n';
  Line[Length + 2] = u'\0';
  PrintText(u"RUNNER ");
  PrintText(Line);
}
