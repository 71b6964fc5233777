/*
 * Subscribes to the status-code service and turns each video error into a record of what the user
 * would have seen. A status code that passes the filter has its texts fetched through the
 * message-text protocol, and the record is appended even when no text could be had.
 */
#include "VideoErrorScreen.h"

#include "Simulator.h"
#include "platform/services/DisplayCheckServices.h"

namespace sim {

namespace {

constexpr UINT32 VIDEO_ERROR_RANGE_MASK = 0xFFFFFFF0;

// Takes over a pool string, copying it before the free. Missing is set but never cleared here, so
// one flag gathers the outcome of all three texts.
std::u16string Take(EFI_BOOT_SERVICES *BootServices, CHAR16 *Text, bool &Missing) {
  if (Text == nullptr) {
    Missing = true;
    return {};
  }
  std::u16string Copy(Text);
  BootServices->FreePool(Text);
  return Copy;
}

} // namespace

VideoErrorScreen::VideoErrorScreen(StatusCodeService &Codes, std::string Language) : Language_(std::move(Language)) {
  Codes.AddListener([this](const StatusCodeRecord &Record) { Show(Record); });
}

void VideoErrorScreen::Show(const StatusCodeRecord &Record) {
  // The mask ignores the low four bits, so 0xF0B4B40C would get through it; the upper bound then
  // turns it away.
  if ((Record.Type & EFI_STATUS_CODE_TYPE_MASK) != EFI_ERROR_CODE ||
      (Record.Value & VIDEO_ERROR_RANGE_MASK) != VIDEO_ERROR_PANEL_MISSING ||
      Record.Value > VIDEO_ERROR_DISPLAYLINK_GOP) {
    return;
  }
  // EFI_NOT_FOUND stays as the text status unless the protocol is located and its answer replaces
  // it.
  VideoErrorScreenShown Screen{
      Record.Value, (Record.Type & EFI_STATUS_CODE_SEVERITY_MASK) == EFI_ERROR_UNRECOVERED, EFI_NOT_FOUND, {}, {}, {},
      false};
  EFI_BOOT_SERVICES *BootServices = Simulator::Current().BootServices();
  VOID *Interface = nullptr;
  if (EFI_ERROR(BootServices->LocateProtocol(&VIDEO_MESSAGE_TEXT_PROTOCOL_GUID, nullptr, &Interface)) ||
      Interface == nullptr) {
    Screen.TextsMissing = true;
    Shown_.push_back(std::move(Screen));
    return;
  }
  CHAR16 *Title = nullptr, *Message = nullptr, *Footer = nullptr;
  Screen.TextStatus = static_cast<VIDEO_MESSAGE_TEXT_PROTOCOL *>(Interface)->GetMessageText(
      Record.Value, Language_.empty() ? nullptr : Language_.c_str(), &Title, &Message, &Footer);
  Screen.Title = Take(BootServices, Title, Screen.TextsMissing);
  Screen.Message = Take(BootServices, Message, Screen.TextsMissing);
  Screen.Footer = Take(BootServices, Footer, Screen.TextsMissing);
  Shown_.push_back(std::move(Screen));
}

} // namespace sim
