// The platform's error-screen component as far as the video error codes go: it listens to the
// status codes, and for each error code of the video range (0xF0B4B400-0xF0B4B409) asks
// VIDEO_MESSAGE_TEXT_PROTOCOL for the title, message and footer in its language and "shows" them,
// halting on unrecovered errors and continuing on minor ones. The driver draws nothing itself;
// this is what a test asserts the user would have seen.
#pragma once

#include <string>
#include <vector>

#include "PlatformServices.h"

namespace sim {

struct VideoErrorScreenShown {
  UINT32 Code;
  bool Halts; // an unrecovered error; a minor one continues after its timeout
  EFI_STATUS TextStatus;
  std::u16string Title, Message, Footer;
  bool TextsMissing; // the service was absent or gave a null string
};

class VideoErrorScreen {
public:
  // Language: the tag handed to the service; empty hands it null (the platform's language then).
  // The screen listens for as long as the service reports, so it must outlive the reports.
  VideoErrorScreen(StatusCodeService &Codes, std::string Language);
  const std::vector<VideoErrorScreenShown> &Shown() const { return Shown_; }

private:
  void Show(const StatusCodeRecord &Record);
  std::string Language_;
  std::vector<VideoErrorScreenShown> Shown_;
};

} // namespace sim
