// Stand-ins for the platform's dialog services: the dialog protocol, the message box with its
// code prompt, and the dialog notifications. Every screen is recorded with everything the driver
// passed (texts decoded from the records, the fixed arguments, default, timer, final flag, the
// keys still waiting at the console) on a list and on the timeline as "Dialog"; notifications go
// to the same timeline kind, so a test can check the order of both. Modal members answer from a
// script the test fills, then from a default answer.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/services/DialogServices.h"
#include "platform/uefi/SystemTable.h"
#include "Timeline.h"

namespace sim {

struct ScreenLine {
  std::u16string Text;
  UINT8 Reserved8;
  UINT32 Reserved32;
};

struct ScreenOption {
  std::u16string Text;
  UINT64 Value;
  bool operator==(const ScreenOption &) const = default;
};

struct ScreenItem {
  std::u16string Label;
  UINT8 Reserved8;
  UINT8 Percent;
};

struct DialogScreen {
  std::string Member;                  // "ShowProgress", "ShowButtonBox", "ShowChoiceBox", ...
  std::optional<std::u16string> Title; // none: a null title
  bool ReservedGiven = false;          // the second argument of the dialog members was not null
  std::vector<ScreenLine> Lines;
  std::vector<ScreenOption> Options;
  std::vector<ScreenItem> Items;
  std::vector<UINT64> ServiceArgs; // the ServiceArgN arguments in their order (pointers as addresses)
  UINT16 DefaultIndex = 0;
  std::optional<UINT64> SelectionIn; // what Selection held on the call; none: a null Selection
  bool TimerEnabled = false;
  UINT16 TimeoutSeconds = 0;
  std::optional<bool> FinalFlag; // only ShowChoiceBox has one
  UINTN LineCount = 0;           // the count the message-box members were given
  std::optional<std::u16string> Prompt;
  UINTN CodeDigits = 0;
  std::vector<EFI_INPUT_KEY> AcceptedKeys;
  size_t PendingKeys = 0; // keys pressed and not yet read when the screen was shown

  std::vector<std::u16string> LineTexts() const;
};

struct DialogNotification {
  std::string Member; // "BeforeDialog" or "AfterDialog"
  EFI_GUID PackageListGuid;
};

// What the user does with a modal screen. On EFI_SUCCESS without a Selection the user took the
// default option; otherwise Selection is written only when given, so a timeout leaves what the
// caller preset.
struct DialogAnswer {
  EFI_STATUS Status = EFI_SUCCESS;
  std::optional<UINT64> Selection;
};

class DialogServices {
public:
  explicit DialogServices(Timeline &Log) : Log_(Log) {}
  ~DialogServices();
  DialogServices(const DialogServices &) = delete;
  DialogServices &operator=(const DialogServices &) = delete;

  // The members take no This, so the one live stand-in is the one they reach. Each protocol is
  // installed on its own, so a test can leave any of them out.
  EFI_STATUS InstallDialog(EFI_BOOT_SERVICES *BootServices);
  EFI_STATUS InstallMessageBox(EFI_BOOT_SERVICES *BootServices);
  EFI_STATUS InstallNotify(EFI_BOOT_SERVICES *BootServices);
  EFI_STATUS InstallAll(EFI_BOOT_SERVICES *BootServices);

  // The script of the modal members (button box, choice box, key message, code prompt), in order.
  void Answer(DialogAnswer Next) { Script_.push_back(Next); }
  void SetDefaultAnswer(DialogAnswer Answer) { Default_ = Answer; }
  void SetProgressStatus(EFI_STATUS Status) { ProgressStatus_ = Status; }

  const std::vector<DialogScreen> &Screens() const { return Screens_; }
  const std::vector<DialogNotification> &Notifications() const { return Notifications_; }

  // The behaviour behind the members.
  EFI_STATUS ShowProgress(const CHAR16 *Title, const VOID *Reserved, DialogLine **Lines, ProgressItem **Items);
  EFI_STATUS ShowBox(DialogScreen Screen, DialogLine **Lines, DialogOption **Options, UINT64 *Selection);
  EFI_STATUS ShowKeyMessage(DialogScreen Screen, CHAR16 **Lines, EFI_INPUT_KEY *KeyPressed);
  EFI_STATUS ConfirmWithCode(DialogScreen Screen, CHAR16 **Lines);
  EFI_STATUS Notify(const char *Member, const EFI_GUID *PackageListGuid);

  DIALOG_PROTOCOL Dialog{};
  MESSAGE_BOX_PROTOCOL MessageBox{};
  DIALOG_NOTIFY_PROTOCOL DialogNotify{};

private:
  DialogAnswer NextAnswer();
  std::u16string TextOf(const CHAR16 *Text, const char *What);
  void Record(DialogScreen Screen);
  Timeline &Log_;
  std::deque<DialogAnswer> Script_;
  DialogAnswer Default_{};
  EFI_STATUS ProgressStatus_ = EFI_SUCCESS;
  std::vector<DialogScreen> Screens_;
  std::vector<DialogNotification> Notifications_;
};

} // namespace sim
