// The setup warning about integrated graphics memory: a 4K display needs more than the smallest
// memory size, so whenever one of the setup questions around it changes while the browser holds
// the smallest size (byte 0 of "UmaVideoMemory" is 0), a pop-up says so. The setting itself is
// neither changed nor blocked.
#include "DisplayCheckInternal.h"
#include "display_check/DisplayStringData.h"

#include "platform/lib/DebugTrace.h"
#include "platform/lib/ServiceLookup.h"
#include "platform/lib/Globals.h"
#include "platform/lib/Owners.h"
#include "platform/lib/Memory.h"
#include "platform/lib/SafeString.h"
#include "platform/services/GraphicsDriverServices.h"
#include "platform/services/KxVariables.h"
#include "platform/uefi/HiiConfig.h"

namespace {

constexpr UINT16 WatchedQuestions[] = {0x9307, 0x9308, 0x9309, 0x930A, 0x930B};

constexpr const CHAR16 *VIDEO_MEMORY_STORAGE_NAME = u"UmaVideoMemory";
constexpr UINTN VIDEO_MEMORY_BLOCK_SIZE = 13; // what the storage holds; byte 0 is the size setting
// The browser's results carry no routing header; ConfigToBlock wants one, and ignores its values.
constexpr const CHAR16 *RESPONSE_HEADER = u"GUID=00000000000000000000000000000000&NAME=0000&PATH=00";

constexpr UINT8 POPUP_STYLE = 3;
constexpr UINT8 POPUP_BUTTON_COUNT = 1;
constexpr UINT16 POPUP_OPTIONS = 0;

IMAGE_STATE(DisplayCheck) constinit EFI_FORM_BROWSER2_PROTOCOL *FormBrowser = nullptr;

EFI_STATUS ShowVideoMemoryWarning() {
  POPUP_MESSAGE_PROTOCOL *Popup = nullptr;
  EFI_STATUS Status = LocateService(&Popup);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("LocatePopupMessage", Status);
    return Status;
  }
  PoolPtr<CHAR16 *> Lines = AllocateZeroed<CHAR16 *>(3);
  if (!Lines) {
    TRACE_FAILURE("AllocatePopupLines", EFI_OUT_OF_RESOURCES);
    return EFI_OUT_OF_RESOURCES;
  }
  PoolPtr<CHAR16> Title(GetDriverString(STR_VIDEO_MEMORY_WARNING_TITLE, nullptr));
  PoolPtr<CHAR16> Warning(GetDriverString(STR_VIDEO_MEMORY_WARNING_MESSAGE, nullptr));
  PoolPtr<CHAR16> Empty(GetDriverString(STR_EMPTY, nullptr));
  PoolPtr<CHAR16> Ok(GetDriverString(STR_VIDEO_MEMORY_OK, nullptr));
  Lines[0] = Warning.get();
  Lines[1] = Empty.get();
  CHAR16 *Buttons[POPUP_BUTTON_COUNT] = {Ok.get()};
  return Popup->ShowPopup(Title.get(), POPUP_STYLE, Lines.get(), POPUP_BUTTON_COUNT, Buttons, POPUP_OPTIONS, nullptr);
}

} // namespace

IMAGE_STATE_REGISTER(DisplayCheck);

CHAR16 *ReadVideoMemoryStorage() {
  EFI_FORM_BROWSER2_PROTOCOL *Browser = nullptr;
  EFI_STATUS Status = LocateServiceOnce(FormBrowser, &Browser);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("LocateFormBrowser", Status);
    return nullptr;
  }
  UINTN Size = 0;
  Status = Browser->BrowserCallback(Browser, &Size, nullptr, TRUE, &KX_VARIABLE_GUID, VIDEO_MEMORY_STORAGE_NAME);
  if (Status == EFI_SUCCESS && Size == 0) {
    return AllocateZeroed<CHAR16>(1).release();
  }
  if (Status != EFI_BUFFER_TOO_SMALL) {
    TRACE_FAILURE("BrowserCallbackSize", Status);
    return nullptr;
  }
  // One character more than the browser asked for, zeroed, so the results end in a terminator even
  // when the browser's own text does not.
  PoolPtr<CHAR16> Results(static_cast<CHAR16 *>(AllocateZeroPool(Size + sizeof(CHAR16))));
  if (!Results) {
    TRACE_FAILURE("AllocateBrowserResults", EFI_OUT_OF_RESOURCES);
    return nullptr;
  }
  Status = Browser->BrowserCallback(Browser, &Size, Results.get(), TRUE, &KX_VARIABLE_GUID, VIDEO_MEMORY_STORAGE_NAME);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("BrowserCallback", Status);
    return nullptr;
  }
  return Results.release();
}

EFI_STATUS EFIAPI CheckVideoMemorySize(UINT16 QuestionId) {
  (VOID) QuestionId;
  PoolPtr<UINT8> Block = AllocateZeroed<UINT8>(VIDEO_MEMORY_BLOCK_SIZE);
  if (!Block) {
    TRACE_FAILURE("AllocateVideoMemoryBlock", EFI_OUT_OF_RESOURCES);
    return EFI_OUT_OF_RESOURCES;
  }
  PoolPtr<CHAR16> Results(ReadVideoMemoryStorage());
  if (!Results) {
    return EFI_SUCCESS;
  }
  // The header, "&", the results and a terminator: 2 x (both lengths) + 4 bytes.
  const UINTN HeaderLength = StrLen(RESPONSE_HEADER);
  const UINTN ResultsLength = StrLen(Results.get());
  PoolPtr<CHAR16> Response(static_cast<CHAR16 *>(AllocatePool(2 * (ResultsLength + HeaderLength) + 4)));
  if (!Response) {
    TRACE_FAILURE("AllocateConfigResponse", EFI_OUT_OF_RESOURCES);
    return EFI_SUCCESS;
  }
  CopyMem(Response.get(), RESPONSE_HEADER, HeaderLength * sizeof(CHAR16));
  Response[HeaderLength] = u'&';
  CopyMem(Response.get() + HeaderLength + 1, Results.get(), (ResultsLength + 1) * sizeof(CHAR16));
  Results.reset();
  auto *Routing = LocateService<EFI_HII_CONFIG_ROUTING_PROTOCOL>();
  if (Routing == nullptr) {
    TRACE_FAILURE("LocateConfigRouting", EFI_NOT_FOUND);
    return EFI_SUCCESS;
  }
  UINTN BlockSize = VIDEO_MEMORY_BLOCK_SIZE;
  CHAR16 *Progress = nullptr;
  const EFI_STATUS Status = Routing->ConfigToBlock(Routing, Response.get(), Block.get(), &BlockSize, &Progress);
  Response.reset();
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("ConfigToBlock", Status);
    return EFI_SUCCESS;
  }
  return Block[0] == 0 ? ShowVideoMemoryWarning() : EFI_SUCCESS;
}

VOID EFIAPI RegisterVideoMemoryCheck(EFI_EVENT Event, VOID *Context) {
  (VOID) Event;
  (VOID) Context;
  auto *Questions = LocateService<SETUP_QUESTION_CALLBACK_PROTOCOL>();
  if (Questions == nullptr) {
    TRACE_FAILURE("LocateSetupQuestionCallback", EFI_NOT_FOUND);
    return;
  }
  for (UINT16 Question : WatchedQuestions) {
    (VOID) Questions->RegisterQuestionCallback(Question, CheckVideoMemorySize);
  }
}
