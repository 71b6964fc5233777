// The texts of the video error codes, served to the platform's error-screen component through
// VIDEO_MESSAGE_TEXT_PROTOCOL. Every text comes from the driver's own package list, in the language
// asked for or the best the list has; the service keeps no state.
#include "DisplayCheckInternal.h"
#include "display_check/DisplayStringData.h"

#include "platform/lib/DebugTrace.h"
#include "platform/lib/HiiLib.h"
#include "platform/lib/Memory.h"
#include "platform/lib/Owners.h"
#include "platform/lib/SafeString.h"
#include "platform/lib/ServiceLookup.h"
#include "platform/services/PlatformPolicyServices.h"

namespace {

// Code is the lookup key. The three string IDs are turned into text only when GetMessageText runs,
// which is why a row holds no text and depends on no language.
struct VideoMessage {
  UINT32 Code;
  EFI_STRING_ID Title;
  EFI_STRING_ID Message;
  EFI_STRING_ID Footer;
};

// FindVideoMessage returns the first row whose code matches, so a code must appear only once. The
// message ID in the VIDEO_ERROR_PANEL_MISSING row is not read: GetMessageText calls
// ComposePanelMessage for that code, and that function names its strings itself.
inline constexpr VideoMessage VIDEO_MESSAGE_TABLE[] = {
    {VIDEO_ERROR_PANEL_MISSING, STR_EMPTY, STR_PANEL_MISSING_MESSAGE, STR_PANEL_MISSING_FOOTER},
    {VIDEO_ERROR_NO_CONTROLLER, STR_83F1_TITLE, STR_83F1_MESSAGE, STR_83F1_FOOTER},
    {VIDEO_ERROR_NO_LEGACY_IMAGE, STR_83F2_TITLE, STR_83F2_MESSAGE, STR_83F2_FOOTER},
    {VIDEO_ERROR_NO_EFI_IMAGE, STR_83F3_TITLE, STR_83F3_MESSAGE, STR_83F3_FOOTER},
    {VIDEO_ERROR_OPEN_INFORMATION, STR_83F4_TITLE, STR_83F4_MESSAGE, STR_83F4_FOOTER},
    {VIDEO_ERROR_UNMANAGED_CONTINUE, STR_83F5_CONTINUE_TITLE, STR_83F5_CONTINUE_MESSAGE, STR_83F5_CONTINUE_FOOTER},
    {VIDEO_ERROR_UNMANAGED_HALT, STR_83F5_HALT_TITLE, STR_83F5_HALT_MESSAGE, STR_83F5_HALT_FOOTER},
    {VIDEO_ERROR_TYPEC_DOCK, STR_TYPEC_DOCK_TITLE, STR_TYPEC_DOCK_MESSAGE, STR_TYPEC_DOCK_FOOTER},
    {VIDEO_ERROR_TYPEC_GOP, STR_TYPEC_GOP_TITLE, STR_TYPEC_GOP_MESSAGE, STR_TYPEC_GOP_FOOTER},
    {VIDEO_ERROR_DISPLAYLINK_GOP, STR_DISPLAYLINK_GOP_TITLE, STR_DISPLAYLINK_GOP_MESSAGE, STR_DISPLAYLINK_GOP_FOOTER},
};

// The string numbers are part of the package list's interface: other components fetch them too.
static_assert(STR_EMPTY == 2 && STR_PANEL_MISSING_MESSAGE == 3 && STR_PANEL_MISSING_ADVICE == 4 &&
              STR_PANEL_MISSING_FOOTER == 5);
// Titles stand three apart (6, 9, 12, 15), with two numbers between one title and the next.
// Inserting or removing a string in front of them shifts the values and stops the build here.
static_assert(STR_83F1_TITLE == 6 && STR_83F2_TITLE == 9 && STR_83F3_TITLE == 12 && STR_83F4_TITLE == 15);
static_assert(STR_83F5_CONTINUE_TITLE == 18 && STR_83F5_HALT_TITLE == 21 && STR_TYPEC_DOCK_TITLE == 24);
static_assert(STR_TYPEC_GOP_TITLE == 27 && STR_DISPLAYLINK_GOP_TITLE == 30 && STR_DISPLAYLINK_GOP_FOOTER == 32);
// These three are fetched by ShowVideoMemoryWarning, not through the table above.
static_assert(STR_VIDEO_MEMORY_WARNING_TITLE == 33 && STR_VIDEO_MEMORY_WARNING_MESSAGE == 34 &&
              STR_VIDEO_MEMORY_OK == 35);

// The panel message is composed in a fixed buffer of 511 characters and a terminator.
inline constexpr UINTN PANEL_MESSAGE_CHARACTERS = 512;

// The result points into the constant table, so it stays valid and must not be freed. An unknown
// code gives nullptr, which GetMessageText turns into EFI_UNSUPPORTED.
const VideoMessage *FindVideoMessage(UINT32 Code) {
  for (const VideoMessage &Row : VIDEO_MESSAGE_TABLE) {
    if (Row.Code == Code) {
      return &Row;
    }
  }
  return nullptr;
}

// Appends as much of Text as fits; the buffer stays terminated.
VOID AppendBounded(CHAR16 *Buffer, UINTN Capacity, const CHAR16 *Text) {
  // GetDriverString returns nullptr when a text cannot be fetched; the buffer then keeps what it
  // already holds.
  if (Text == nullptr) {
    return;
  }
  // Appending starts at the existing terminator, so the buffer must be terminated on entry.
  // ComposePanelMessage ensures that by allocating it zero-filled.
  UINTN Length = StrLen(Buffer);
  // One place is kept for the terminator. With a capacity of 512 the last character can go to
  // index 510, and the terminator then goes to index 511; longer text is cut off there.
  for (UINTN Index = 0; Text[Index] != u'\0' && Length + 1 < Capacity; Index++) {
    Buffer[Length++] = Text[Index];
  }
  Buffer[Length] = u'\0';
}

// The platform's switch suppresses the advice that follows the panel message.
BOOLEAN PanelAdviceSuppressed() {
  POLICY_SWITCH_PROTOCOL *Switch = LocateService<POLICY_SWITCH_PROTOCOL>();
  // Without the policy protocol the advice is shown: only a switch that is present and answers
  // TRUE suppresses it.
  return Switch != nullptr && Switch->IsSet() == TRUE;
}

// Joins the panel message and, unless suppressed, the advice into one pool buffer that the caller
// then owns. The two fetched strings are copied and then released by their PoolPtr. If neither can
// be fetched, the result is an empty string; nullptr means that the allocation failed.
CHAR16 *ComposePanelMessage(const CHAR8 *Language) {
  auto *Message = static_cast<CHAR16 *>(AllocateZeroPool(PANEL_MESSAGE_CHARACTERS * sizeof(CHAR16)));
  if (Message == nullptr) {
    TRACE_FAILURE("GetMessageText.PanelBuffer", EFI_OUT_OF_RESOURCES);
    return nullptr;
  }
  PoolPtr<CHAR16> Text(GetDriverString(STR_PANEL_MISSING_MESSAGE, Language));
  AppendBounded(Message, PANEL_MESSAGE_CHARACTERS, Text.get());
  if (!PanelAdviceSuppressed()) {
    PoolPtr<CHAR16> Advice(GetDriverString(STR_PANEL_MISSING_ADVICE, Language));
    AppendBounded(Message, PANEL_MESSAGE_CHARACTERS, Advice.get());
  }
  return Message;
}

} // namespace

// The package list is looked up by the driver's file GUID on every call, so a call that comes
// before the list exists fails without affecting later ones. The caller owns the returned string;
// callers here hold it in a PoolPtr or, in GetMessageText, pass it on.
CHAR16 *GetDriverString(EFI_STRING_ID StringId, const CHAR8 *Language) {
  EFI_HII_HANDLE List = HiiFindPackageList(&DISPLAY_CHECK_FILE_GUID);
  if (List == nullptr) {
    TRACE_FAILURE("GetDriverString.NoPackageList", EFI_NOT_FOUND);
    return nullptr;
  }
  CHAR16 *Text = HiiGetString(List, StringId, Language);
  if (Text == nullptr) {
    TRACE_FAILURE("GetDriverString.HiiGetString", EFI_NOT_FOUND);
  }
  return Text;
}

EFI_STATUS EFIAPI GetMessageText(UINT32 Code, const CHAR8 *Language, CHAR16 **Title, CHAR16 **Message,
                                 CHAR16 **Footer) {
  // Message is the one output the caller must supply; Title and Footer may be nullptr when they
  // are not wanted. No output is written before both this check and the code lookup have passed.
  if (Message == nullptr) {
    TRACE_FAILURE("GetMessageText.NoMessage", EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  const VideoMessage *Row = FindVideoMessage(Code);
  if (Row == nullptr) {
    TRACE_FAILURE("GetMessageText.UnknownCode", EFI_UNSUPPORTED);
    return EFI_UNSUPPORTED;
  }
  if (Title != nullptr) {
    *Title = GetDriverString(Row->Title, Language);
  }
  *Message =
      Code == VIDEO_ERROR_PANEL_MISSING ? ComposePanelMessage(Language) : GetDriverString(Row->Message, Language);
  if (Footer != nullptr) {
    *Footer = GetDriverString(Row->Footer, Language);
  }
  // Success says that the code is known, not that each text was found. A text that could not be
  // fetched is delivered as nullptr, so the caller has to test each pointer before using it.
  return EFI_SUCCESS;
}
