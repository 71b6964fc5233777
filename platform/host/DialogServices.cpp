/*
 * Answers the dialog, message-box and dialog-notify protocols without a user, so that a test can
 * script the replies and inspect what was shown. Static EFIAPI functions receive the calls, pack
 * the plain arguments into a DialogScreen and forward to the object in gInstalled. Its methods
 * copy the caller's lists into the screen, take an answer from the script where one is needed,
 * write any result back and then record the screen. Bad arguments are logged as faults, and the
 * screen methods carry on with what they were given. One of the install methods has to run first,
 * and the object must outlive the use of its protocols.
 */
#include "DialogServices.h"

#include "InstallOn.h"
#include "Simulator.h"

namespace sim {

namespace {

// The protocol members take no interface pointer, so they find their object here. All three
// protocols share it, and the object installed last receives the calls of all of them.
DialogServices *gInstalled = nullptr;

// What a member reached with no stand-in live answers: the platform's service is gone.
constexpr EFI_STATUS NO_SERVICE = EFI_NOT_READY;

// A null text is recorded as no text, so a test can tell it from an empty one.
std::optional<std::u16string> OptionalText(const CHAR16 *Text) {
  return Text != nullptr ? std::optional<std::u16string>(Text) : std::nullopt;
}

DialogScreen NewScreen(const char *Member, const CHAR16 *Title) {
  DialogScreen Screen;
  Screen.Member = Member;
  Screen.Title = OptionalText(Title);
  return Screen;
}

EFI_STATUS EFIAPI ShowProgressMember(const CHAR16 *Title, const VOID *Reserved, DialogLine **Lines,
                                     ProgressItem **Items) {
  return gInstalled == nullptr ? NO_SERVICE : gInstalled->ShowProgress(Title, Reserved, Lines, Items);
}

// Collects what the two box members have in common. The caller's selection is read here because
// ShowBox may overwrite it later; SelectionIn keeps the value from before the answer.
DialogScreen BoxScreen(const char *Member, const CHAR16 *Title, const VOID *Reserved, UINTN Arg5, BOOLEAN Arg6,
                       BOOLEAN Arg7, UINT16 DefaultIndex, UINT64 *Selection, BOOLEAN TimerEnabled,
                       UINT16 TimeoutSeconds) {
  DialogScreen Screen = NewScreen(Member, Title);
  Screen.ReservedGiven = Reserved != nullptr;
  Screen.ServiceArgs = {Arg5, Arg6, Arg7};
  Screen.DefaultIndex = DefaultIndex;
  if (Selection != nullptr) {
    Screen.SelectionIn = *Selection;
  }
  Screen.TimerEnabled = TimerEnabled != FALSE;
  Screen.TimeoutSeconds = TimeoutSeconds;
  return Screen;
}

EFI_STATUS EFIAPI ShowButtonBoxMember(const CHAR16 *Title, const VOID *Reserved, DialogLine **Lines,
                                      DialogOption **Options, UINTN Arg5, BOOLEAN Arg6, BOOLEAN Arg7,
                                      UINT16 DefaultIndex, UINT64 *Selection, BOOLEAN TimerEnabled,
                                      UINT16 TimeoutSeconds) {
  if (gInstalled == nullptr) {
    return NO_SERVICE;
  }
  DialogScreen Screen = BoxScreen("ShowButtonBox", Title, Reserved, Arg5, Arg6, Arg7, DefaultIndex, Selection,
                                  TimerEnabled, TimeoutSeconds);
  return gInstalled->ShowBox(std::move(Screen), Lines, Options, Selection);
}

EFI_STATUS EFIAPI ShowChoiceBoxMember(const CHAR16 *Title, const VOID *Reserved, DialogLine **Lines,
                                      DialogOption **Options, UINTN Arg5, BOOLEAN Arg6, BOOLEAN Arg7,
                                      UINT16 DefaultIndex, UINT64 *Selection, BOOLEAN TimerEnabled,
                                      UINT16 TimeoutSeconds, BOOLEAN FinalFlag) {
  if (gInstalled == nullptr) {
    return NO_SERVICE;
  }
  DialogScreen Screen = BoxScreen("ShowChoiceBox", Title, Reserved, Arg5, Arg6, Arg7, DefaultIndex, Selection,
                                  TimerEnabled, TimeoutSeconds);
  // Only this member has the flag. For ShowButtonBox it stays unset, and Record then leaves it out
  // of the timeline.
  Screen.FinalFlag = FinalFlag != FALSE;
  return gInstalled->ShowBox(std::move(Screen), Lines, Options, Selection);
}

EFI_STATUS EFIAPI ShowKeyMessageMember(const CHAR16 *Title, CHAR16 **Lines, UINTN LineCount,
                                       const EFI_INPUT_KEY *AcceptedKeys, UINTN KeyCount, UINT8 Arg6, VOID *Arg7,
                                       EFI_INPUT_KEY *KeyPressed, UINT8 Arg9) {
  if (gInstalled == nullptr) {
    return NO_SERVICE;
  }
  DialogScreen Screen = NewScreen("ShowKeyMessage", Title);
  Screen.LineCount = LineCount;
  // A null key list counts as empty whatever KeyCount says; ShowKeyMessage then reports the fault.
  for (UINTN Index = 0; AcceptedKeys != nullptr && Index < KeyCount; Index++) {
    Screen.AcceptedKeys.push_back(AcceptedKeys[Index]);
  }
  // Arguments are stored in call order, with the pointer as a number. The eighth is missing
  // because it is KeyPressed, an output that ShowKeyMessage fills.
  Screen.ServiceArgs = {Arg6, reinterpret_cast<UINT64>(Arg7), Arg9};
  return gInstalled->ShowKeyMessage(std::move(Screen), Lines, KeyPressed);
}

EFI_STATUS EFIAPI ConfirmWithCodeMember(const CHAR16 *Title, CHAR16 **Lines, UINTN LineCount, const CHAR16 *Prompt,
                                        UINTN CodeDigits, BOOLEAN Arg6, UINTN Arg7, UINTN Arg8, BOOLEAN Arg9,
                                        BOOLEAN Arg10) {
  if (gInstalled == nullptr) {
    return NO_SERVICE;
  }
  DialogScreen Screen = NewScreen("ConfirmWithCode", Title);
  Screen.Prompt = OptionalText(Prompt);
  Screen.LineCount = LineCount;
  Screen.CodeDigits = CodeDigits;
  Screen.ServiceArgs = {Arg6, Arg7, Arg8, Arg9, Arg10};
  return gInstalled->ConfirmWithCode(std::move(Screen), Lines);
}

EFI_STATUS EFIAPI BeforeDialogMember(const EFI_GUID *PackageListGuid) {
  return gInstalled == nullptr ? NO_SERVICE : gInstalled->Notify("BeforeDialog", PackageListGuid);
}

EFI_STATUS EFIAPI AfterDialogMember(const EFI_GUID *PackageListGuid) {
  return gInstalled == nullptr ? NO_SERVICE : gInstalled->Notify("AfterDialog", PackageListGuid);
}

// Keeps the two cases apart in the timeline: an empty title shows as a pair of quotes, an absent
// one as the word none.
std::string Quoted(const std::optional<std::u16string> &Text) {
  return Text ? "\"" + NameText(Text->c_str()) + "\"" : std::string("none");
}

} // namespace

std::vector<std::u16string> DialogScreen::LineTexts() const {
  std::vector<std::u16string> Texts;
  for (const ScreenLine &Line : Lines) {
    Texts.push_back(Line.Text);
  }
  return Texts;
}

// A newer object may have taken over gInstalled, and its registration must survive the end of this
// one.
DialogServices::~DialogServices() {
  if (gInstalled == this) {
    gInstalled = nullptr;
  }
}

// The members are filled in before the protocol is installed, since it can be called from then on.
// The table is part of this object and is registered by address, not copied here.
EFI_STATUS DialogServices::InstallDialog(EFI_BOOT_SERVICES *BootServices) {
  Dialog.ShowProgress = ShowProgressMember;
  Dialog.ShowButtonBox = ShowButtonBoxMember;
  Dialog.ShowChoiceBox = ShowChoiceBoxMember;
  gInstalled = this;
  return InstallOn(BootServices, DIALOG_PROTOCOL_GUID, &Dialog);
}

EFI_STATUS DialogServices::InstallMessageBox(EFI_BOOT_SERVICES *BootServices) {
  MessageBox.ShowKeyMessage = ShowKeyMessageMember;
  MessageBox.ConfirmWithCode = ConfirmWithCodeMember;
  gInstalled = this;
  return InstallOn(BootServices, MESSAGE_BOX_PROTOCOL_GUID, &MessageBox);
}

EFI_STATUS DialogServices::InstallNotify(EFI_BOOT_SERVICES *BootServices) {
  DialogNotify.BeforeDialog = BeforeDialogMember;
  DialogNotify.AfterDialog = AfterDialogMember;
  gInstalled = this;
  return InstallOn(BootServices, DIALOG_NOTIFY_PROTOCOL_GUID, &DialogNotify);
}

// Stops at the first failure and returns its status. Protocols installed before that stay
// installed.
EFI_STATUS DialogServices::InstallAll(EFI_BOOT_SERVICES *BootServices) {
  EFI_STATUS Status = InstallDialog(BootServices);
  if (!EFI_ERROR(Status)) {
    Status = InstallMessageBox(BootServices);
  }
  if (!EFI_ERROR(Status)) {
    Status = InstallNotify(BootServices);
  }
  return Status;
}

// A null text is what a real service would dereference; it is shown as empty and reported.
std::u16string DialogServices::TextOf(const CHAR16 *Text, const char *What) {
  if (Text == nullptr) {
    Log_.Record("Fault", std::string("dialog ") + What + " without text");
    return std::u16string();
  }
  return std::u16string(Text);
}

// Answers are used up in order, one for each box, key message or code screen. Once the script is
// empty Default_ is given every time: with two scripted answers, the third screen and all later
// ones get Default_.
DialogAnswer DialogServices::NextAnswer() {
  if (Script_.empty()) {
    return Default_;
  }
  DialogAnswer Next = Script_.front();
  Script_.pop_front();
  return Next;
}

// Writes the screen to the timeline and keeps it in Screens_. Callers move their screen in here,
// so whatever they still need from it must be read before. Progress items and options are not
// spelled out in the timeline; their details are only in the stored screen.
void DialogServices::Record(DialogScreen Screen) {
  // Sampled at the moment of recording, from the current simulator, so one must exist when a
  // dialog is shown.
  Screen.PendingKeys = Simulator::Current().PendingKeys();
  std::string Detail = Screen.Member + " title=" + Quoted(Screen.Title) + " lines=" + HexText(Screen.Lines.size()) +
                       " options=" + HexText(Screen.Options.size()) + " default=" + HexText(Screen.DefaultIndex) +
                       " timer=" + HexText(Screen.TimerEnabled) + "/" + HexText(Screen.TimeoutSeconds);
  if (Screen.FinalFlag) {
    Detail += " final=" + HexText(*Screen.FinalFlag);
  }
  for (const ScreenLine &Line : Screen.Lines) {
    Detail += " | " + NameText(Line.Text.c_str());
  }
  Log_.Record("Dialog", Detail);
  Screens_.push_back(std::move(Screen));
}

// Does not wait for a user, so it takes no answer from the script and returns ProgressStatus_
// instead.
EFI_STATUS DialogServices::ShowProgress(const CHAR16 *Title, const VOID *Reserved, DialogLine **Lines,
                                        ProgressItem **Items) {
  DialogScreen Screen = NewScreen("ShowProgress", Title);
  Screen.ReservedGiven = Reserved != nullptr;
  if (Lines == nullptr || Items == nullptr) {
    Log_.Record("Fault", "ShowProgress without a line or item list");
  }
  // The lists are arrays of pointers that end with a null pointer. A null list is treated like an
  // empty one after the fault has been logged.
  for (; Lines != nullptr && *Lines != nullptr; Lines++) {
    Screen.Lines.push_back(ScreenLine{TextOf((*Lines)->Text, "line"), (*Lines)->Reserved8, (*Lines)->Reserved32});
  }
  for (; Items != nullptr && *Items != nullptr; Items++) {
    Screen.Items.push_back(
        ScreenItem{TextOf((*Items)->Label, "progress label"), (*Items)->Reserved8, (*Items)->Percent});
  }
  Record(std::move(Screen));
  return ProgressStatus_;
}

// Shared by the button box and the choice box, which differ only in what their entry points put
// into Screen beforehand.
EFI_STATUS DialogServices::ShowBox(DialogScreen Screen, DialogLine **Lines, DialogOption **Options, UINT64 *Selection) {
  if (Lines == nullptr || Options == nullptr || Selection == nullptr) {
    Log_.Record("Fault", Screen.Member + " without a line list, an option list or a selection");
  }
  for (; Lines != nullptr && *Lines != nullptr; Lines++) {
    Screen.Lines.push_back(ScreenLine{TextOf((*Lines)->Text, "line"), (*Lines)->Reserved8, (*Lines)->Reserved32});
  }
  for (; Options != nullptr && *Options != nullptr; Options++) {
    Screen.Options.push_back(ScreenOption{TextOf((*Options)->Text, "option"), (*Options)->Value});
  }
  const DialogAnswer Answer = NextAnswer();
  if (Selection != nullptr) {
    // A scripted selection is written whatever the status, even if it matches no option. Without
    // one, success picks the default: with option values 10, 20 and 30 and DefaultIndex 1 the
    // caller gets 20. A DefaultIndex of 3 would lie outside the list, so the selection is left
    // alone, as it is after any other status.
    if (Answer.Selection) {
      *Selection = *Answer.Selection;
    } else if (Answer.Status == EFI_SUCCESS && Screen.DefaultIndex < Screen.Options.size()) {
      *Selection = Screen.Options[Screen.DefaultIndex].Value;
    }
  }
  Record(std::move(Screen));
  return Answer.Status;
}

// A selection in the scripted answer has no effect here; only its status counts. *KeyPressed is
// written on success alone.
EFI_STATUS DialogServices::ShowKeyMessage(DialogScreen Screen, CHAR16 **Lines, EFI_INPUT_KEY *KeyPressed) {
  if (Lines == nullptr || KeyPressed == nullptr || Screen.AcceptedKeys.empty()) {
    Log_.Record("Fault", "ShowKeyMessage without lines, accepted keys or a place for the key");
  }
  // Here the count sets the length, not a null pointer at the end. A null entry within the count
  // is reported by TextOf and kept as an empty line, so line numbers still match the caller's
  // array.
  for (UINTN Index = 0; Lines != nullptr && Index < Screen.LineCount; Index++) {
    Screen.Lines.push_back(ScreenLine{TextOf(Lines[Index], "line"), 0, 0});
  }
  const DialogAnswer Answer = NextAnswer();
  // The user presses the first key the screen accepts.
  if (KeyPressed != nullptr && Answer.Status == EFI_SUCCESS && !Screen.AcceptedKeys.empty()) {
    *KeyPressed = Screen.AcceptedKeys.front();
  }
  // Comes after the key has been chosen, because the move gives away the list of accepted keys.
  Record(std::move(Screen));
  return Answer.Status;
}

// No code is typed or compared. The scripted status alone tells the caller whether the user
// confirmed.
EFI_STATUS DialogServices::ConfirmWithCode(DialogScreen Screen, CHAR16 **Lines) {
  if (Lines == nullptr) {
    Log_.Record("Fault", "ConfirmWithCode without lines");
  }
  for (UINTN Index = 0; Lines != nullptr && Index < Screen.LineCount; Index++) {
    Screen.Lines.push_back(ScreenLine{TextOf(Lines[Index], "line"), 0, 0});
  }
  const DialogAnswer Answer = NextAnswer();
  Record(std::move(Screen));
  return Answer.Status;
}

// Unlike the screens, a call without a GUID is refused as well as logged, and it does not enter
// Notifications_. The GUID is copied, so the caller's may go away afterwards.
EFI_STATUS DialogServices::Notify(const char *Member, const EFI_GUID *PackageListGuid) {
  if (PackageListGuid == nullptr) {
    Log_.Record("Fault", std::string(Member) + " without a package-list GUID");
    return EFI_INVALID_PARAMETER;
  }
  Notifications_.push_back(DialogNotification{Member, *PackageListGuid});
  Log_.Record("Dialog", std::string(Member) + " " + GuidText(*PackageListGuid));
  return EFI_SUCCESS;
}

} // namespace sim
