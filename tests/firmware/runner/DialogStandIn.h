// The platform's dialog service as the OVMF scenarios play it: every screen the recovery asks
// for is drawn on the firmware's text console (a box with its title, lines and options, the one
// to be chosen highlighted; the progress box with its bars), one "RUNNER SCREEN ..." line per
// screen goes to the serial log, and the questions are answered from a script.
//
// Serial lines (on the serial terminal only, so that they never land on the picture):
//   RUNNER SCREEN <title> status=0x<recovery status> | <first line>   a button box (the status is
//                                                                     OsRecoveryStatus, as the run
//                                                                     recorded it just before)
//   RUNNER SCREEN <title> | <first line> | <option> / <option> ...    a choice box
//   RUNNER SCREEN <title> progress <n>% | <first line> | <last line>  a progress box: its first
//                                                                     drawing, then each file's
//                                                                     end (100%) and next start
//   RUNNER ANSWER <title>: "<option>" (<status>)                      a question's answer; Esc or
//                                                                     "the timer ran out" instead
//                                                                     of the option when cancelled
//                                                                     or timed out
//   RUNNER SCREENSHOT <name> ready                                     a picture may be taken
//   RUNNER SCREENSHOT <name> not taken                                 no key came in time
//
// Pictures: when the script names a picture for a screen, the screen is drawn, the SCREENSHOT
// line printed, and the service waits (up to SCREENSHOT_WAIT_SECONDS) for a key, which run-ovmf
// sends once it has taken the QEMU screendump. A progress sequence (the progress boxes between
// two questions) counts as one screen; its picture is taken at the first drawing whose bar has
// moved off 0%.
//
// A scenario's step installs it with its script (RecoveryRunScenarios.cpp has the steps):
//   constexpr DialogAnswer ANSWERS[] = {{.Kind = DialogAnswerKind::Choose, .Index = 1}};
//   constexpr const CHAR16 *PICTURES[] = {u"demo_source_menu", u"demo_progress"};
//   constexpr DialogScript Script = {ANSWERS, PICTURES};
//   EFI_STATUS Status = InstallDialogStandIn(&Script);
// and its .expect file names the pictures it must take ("#! picture demo_source_menu").
#pragma once

#include "platform/uefi/Base.h"

enum class DialogAnswerKind : UINT8 {
  Choose,  // the option at Index, EFI_SUCCESS
  Cancel,  // Esc: EFI_ABORTED, the selection left as the caller preset it
  TimeOut, // the box's timer ran out: EFI_TIMEOUT, the selection left as preset
};

struct DialogAnswer {
  DialogAnswerKind Kind;
  UINT16 Index; // Choose: the option's position in the box, 0 the first (top or leftmost)
};

struct DialogScript {
  // One answer per question (button box or choice box) in the order they are asked. Questions
  // beyond the list, and a Choose whose Index the box does not have, take the box's default.
  Span<const DialogAnswer> Answers;
  // Picture names by screen, in the order the screens appear (questions and progress sequences
  // counted together, from 0); a null name or a screen beyond the list takes no picture. Names
  // are lower-case letters, digits and '_', as run-ovmf reads them.
  Span<const CHAR16 *const> Pictures;
};

inline constexpr UINTN SCREENSHOT_WAIT_SECONDS = 30;

// Installs the dialog service on a new handle. Script is kept (it must outlive the boot's
// dialogs); a null script answers every question with its default and takes no pictures. A second
// call replaces the script and starts counting questions and screens anew. EFI_ALREADY_STARTED
// when another dialog service is installed.
[[nodiscard]] EFI_STATUS InstallDialogStandIn(const DialogScript *Script);
