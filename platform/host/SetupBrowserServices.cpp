/*
 * Answers a driver's protocol calls from data a test has set, and records what the driver asked.
 * Each Install points a protocol structure at the static member functions here, which find the
 * owning object and pass the call on. Form browser and configuration routing find it through the
 * structure that holds the protocol; question callbacks and pop-ups, whose functions take no This,
 * go through a file-level pointer. Configuration text built by SetStorage uses the same OFFSET,
 * WIDTH and VALUE layout that ConfigToBlock reads back, so the two have to change together.
 */
#include "SetupBrowserServices.h"

#include <cstring>

#include "InstallOn.h"

namespace sim {

namespace {

// Set by Install and cleared by the destructor. With two objects installed, calls go to the one
// installed last.
SetupQuestionCallbacks *gQuestions = nullptr;
PopupMessages *gPopups = nullptr;

// Protocol has to stay the first member of Owner::Interface, because the cast takes the protocol's
// address as that of the whole structure. A null This gives a null owner, which callers must
// check.
template <typename Owner, typename Protocol> Owner *OwnerOf(const Protocol *This) {
  return This == nullptr ? nullptr : reinterpret_cast<const typename Owner::Interface *>(This)->Owner;
}

EFI_STATUS EFIAPI BrowserCallbackMember(const EFI_FORM_BROWSER2_PROTOCOL *This, UINTN *ResultsDataSize,
                                        CHAR16 *ResultsData, BOOLEAN RetrieveData, const EFI_GUID *VariableGuid,
                                        const CHAR16 *VariableName) {
  auto *Owner = OwnerOf<FormBrowser>(This);
  return Owner == nullptr
             ? EFI_INVALID_PARAMETER
             : Owner->BrowserCallback(ResultsDataSize, ResultsData, RetrieveData, VariableGuid, VariableName);
}

EFI_STATUS EFIAPI ConfigToBlockMember(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, const CHAR16 *ConfigResp,
                                      UINT8 *Block, UINTN *BlockSize, CHAR16 **Progress) {
  auto *Owner = OwnerOf<ConfigRouting>(This);
  return Owner == nullptr ? EFI_INVALID_PARAMETER : Owner->ConfigToBlock(ConfigResp, Block, BlockSize, Progress);
}

// The members nobody here calls: a call is a fault, so a test that starts to need one finds out.
#define UNMODELLED_ROUTING_MEMBER(Name, ...)                                                                           \
  EFI_STATUS EFIAPI Name##Member(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, __VA_ARGS__) {                           \
    if (auto *Owner = OwnerOf<ConfigRouting>(This)) {                                                                  \
      Owner->RecordUnmodelledCall(#Name);                                                                              \
    }                                                                                                                  \
    return EFI_UNSUPPORTED;                                                                                            \
  }
UNMODELLED_ROUTING_MEMBER(ExtractConfig, const CHAR16 *, CHAR16 **, CHAR16 **)
UNMODELLED_ROUTING_MEMBER(ExportConfig, CHAR16 **)
UNMODELLED_ROUTING_MEMBER(RouteConfig, const CHAR16 *, CHAR16 **)
UNMODELLED_ROUTING_MEMBER(BlockToConfig, const CHAR16 *, const UINT8 *, UINTN, CHAR16 **, CHAR16 **)
UNMODELLED_ROUTING_MEMBER(GetAltConfig, const CHAR16 *, const EFI_GUID *, const CHAR16 *,
                          const EFI_DEVICE_PATH_PROTOCOL *, const UINT16 *, CHAR16 **)
#undef UNMODELLED_ROUTING_MEMBER

EFI_STATUS EFIAPI RegisterQuestionMember(UINT16 Question, SETUP_QUESTION_CALLBACK Callback) {
  // A driver may still hold the function pointer when the object is gone; it then gets
  // EFI_NOT_READY instead of a call through a dead pointer.
  return gQuestions == nullptr ? EFI_NOT_READY : gQuestions->Register(Question, Callback);
}

EFI_STATUS EFIAPI ShowPopupMember(const CHAR16 *Title, UINT8 Style, CHAR16 **Lines, UINT8 ButtonCount, CHAR16 **Buttons,
                                  UINT16 Options, VOID *Reserved) {
  return gPopups == nullptr ? EFI_NOT_READY
                            : gPopups->Show(Title, Style, Lines, ButtonCount, Buttons, Options, Reserved);
}

// Gives -1 for a character that is no hex digit. The string terminator is one of these, which is
// what stops the digit loop in ReadField.
int HexValue(CHAR16 Char) {
  if (Char >= u'0' && Char <= u'9') {
    return Char - u'0';
  }
  if (Char >= u'a' && Char <= u'f') {
    return Char - u'a' + 10;
  }
  if (Char >= u'A' && Char <= u'F') {
    return Char - u'A' + 10;
  }
  return -1;
}

// Reads "Name=" and the hex digits after it at Text; false when Text does not start so or
// carries no digit. Text is left after the digits.
bool ReadField(const CHAR16 *&Text, const std::u16string &Name, std::u16string &Digits) {
  // Comparing through a string copy keeps the read within the text: one shorter than Name just
  // compares unequal.
  if (std::u16string(Text).compare(0, Name.size(), Name) != 0) {
    return false;
  }
  const CHAR16 *Cursor = Text + Name.size();
  Digits.clear();
  while (HexValue(*Cursor) >= 0) {
    Digits.push_back(*Cursor++);
  }
  // Text has not moved yet, so after a failure the caller's cursor still stands at the field that
  // could not be read.
  if (Digits.empty()) {
    return false;
  }
  Text = Cursor;
  return true;
}

// Reads the digits as hex, so "0010" is 16. More than 16 digits would not fit in 64 bits and are
// refused, even when the leading ones are zeros. Digits must come from ReadField, since a -1 from
// HexValue is not checked here.
bool Number(const std::u16string &Digits, UINTN &Value) {
  if (Digits.size() > 16) {
    return false;
  }
  Value = 0;
  for (CHAR16 Char : Digits) {
    Value = (Value << 4) | static_cast<UINTN>(HexValue(Char));
  }
  return true;
}

std::string KeyText(const EFI_GUID &Guid) { return GuidText(Guid); }

} // namespace

std::u16string ConfigValueText(const std::vector<UINT8> &Bytes) {
  static const char16_t Digits[] = u"0123456789abcdef";
  std::u16string Text;
  // Walking from the last byte while writing the high half of each byte first makes the whole text
  // one big-endian number. No bytes give an empty text.
  for (auto It = Bytes.rbegin(); It != Bytes.rend(); ++It) {
    Text.push_back(Digits[*It >> 4]);
    Text.push_back(Digits[*It & 0xF]);
  }
  return Text;
}

// ---------------------------------------------------------------------------------------------

EFI_STATUS FormBrowser::Install(EFI_BOOT_SERVICES *BootServices) {
  Service.Protocol.BrowserCallback = BrowserCallbackMember;
  Service.Owner = this;
  return InstallOn(BootServices, EFI_FORM_BROWSER2_PROTOCOL_GUID, &Service);
}

void FormBrowser::SetStorage(const EFI_GUID &Guid, const std::u16string &Name, const std::vector<UINT8> &Bytes) {
  char Width[8];
  // The width is in bytes, as at least four hex digits: 300 bytes become "012c". For an empty
  // storage the text has width 0 and no digits after VALUE=, which ConfigToBlock would refuse.
  std::snprintf(Width, sizeof(Width), "%04zx", Bytes.size());
  std::u16string Results = u"OFFSET=0000&WIDTH=";
  for (const char *Char = Width; *Char != 0; Char++) {
    Results.push_back(static_cast<char16_t>(*Char));
  }
  Results += u"&VALUE=" + ConfigValueText(Bytes);
  SetResults(Guid, Name, std::move(Results));
}

void FormBrowser::SetResults(const EFI_GUID &Guid, const std::u16string &Name, std::u16string Results) {
  // Setting the same GUID and name again replaces the earlier text, whether it came from
  // SetStorage or from here.
  Results_[{KeyText(Guid), Name}] = std::move(Results);
}

EFI_STATUS FormBrowser::BrowserCallback(UINTN *ResultsDataSize, CHAR16 *ResultsData, BOOLEAN RetrieveData,
                                        const EFI_GUID *VariableGuid, const CHAR16 *VariableName) {
  Calls_++;
  // A null buffer is accepted with size 0, which is how a caller asks for the size it needs.
  if (ResultsDataSize == nullptr || (*ResultsDataSize != 0 && ResultsData == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  // A scripted failure comes after the argument check, so a malformed call still gets
  // EFI_INVALID_PARAMETER.
  if (Fail_ != EFI_SUCCESS) {
    return Fail_;
  }
  if (!RetrieveData || VariableGuid == nullptr || VariableName == nullptr) {
    Log_.Record("Fault", "BrowserCallback other than a retrieval of a named storage is not modelled");
    return EFI_UNSUPPORTED;
  }
  auto Found = Results_.find({KeyText(*VariableGuid), std::u16string(VariableName)});
  if (Found == Results_.end()) {
    return EFI_NOT_FOUND;
  }
  // Sizes are in bytes, not characters: a text of 10 characters needs 22 with its terminator and
  // 20 when that is left out.
  const UINTN Needed = (Found->second.size() + (OmitTerminator_ ? 0 : 1)) * sizeof(CHAR16);
  if (*ResultsDataSize < Needed) {
    *ResultsDataSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  // c_str() ends in a terminator, so the copy may run one character past size().
  std::memcpy(ResultsData, Found->second.c_str(), Needed);
  *ResultsDataSize = Needed;
  return EFI_SUCCESS;
}

// ---------------------------------------------------------------------------------------------

EFI_STATUS ConfigRouting::Install(EFI_BOOT_SERVICES *BootServices) {
  Service.Protocol.ExtractConfig = ExtractConfigMember;
  Service.Protocol.ExportConfig = ExportConfigMember;
  Service.Protocol.RouteConfig = RouteConfigMember;
  Service.Protocol.BlockToConfig = BlockToConfigMember;
  Service.Protocol.ConfigToBlock = ConfigToBlockMember;
  Service.Protocol.GetAltConfig = GetAltConfigMember;
  Service.Owner = this;
  return InstallOn(BootServices, EFI_HII_CONFIG_ROUTING_PROTOCOL_GUID, &Service);
}

void ConfigRouting::RecordUnmodelledCall(const char *Member) {
  Log_.Record("Fault", std::string("configuration routing ") + Member + " is not modelled");
}

// Reads the header, then one OFFSET, WIDTH, VALUE element per pass, writing those that fit and
// tracking the size that all of them need. BlockSize is a length on entry; on success it becomes
// the last index used, and on EFI_BUFFER_TOO_SMALL the length required.
EFI_STATUS ConfigRouting::ConfigToBlock(const CHAR16 *ConfigResp, UINT8 *Block, UINTN *BlockSize, CHAR16 **Progress) {
  if (ConfigResp == nullptr || BlockSize == nullptr || Progress == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Responses_.emplace_back(ConfigResp);
  const CHAR16 *Cursor = ConfigResp;
  std::u16string Digits;
  *Progress = const_cast<CHAR16 *>(ConfigResp);
  // Each header field needs at least one hex digit and the GUID exactly 32. A bad header leaves
  // Progress at the start of the string.
  if (!ReadField(Cursor, u"GUID=", Digits) || Digits.size() != 32 || !ReadField(Cursor, u"&NAME=", Digits) ||
      !ReadField(Cursor, u"&PATH=", Digits)) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Needed = 0;
  // Progress is moved to the "&" that opens the element before it is parsed, so a failure points
  // there. Elements before it may already be in Block.
  while (*Cursor != 0) {
    *Progress = const_cast<CHAR16 *>(Cursor);
    UINTN Offset = 0;
    UINTN Width = 0;
    std::u16string Value;
    if (!ReadField(Cursor, u"&OFFSET=", Digits) || !Number(Digits, Offset) || !ReadField(Cursor, u"&WIDTH=", Digits) ||
        !Number(Digits, Width) || Width == 0 || !ReadField(Cursor, u"&VALUE=", Value) || Value.size() > 2 * Width) {
      return EFI_INVALID_PARAMETER;
    }
    // Short values are padded in front to two digits per byte: "1" with width 2 becomes "0001".
    // The loop below counts on that exact length.
    Value.insert(0, 2 * Width - Value.size(), u'0');
    // The size needed is the furthest end of an element, not the sum of widths, so gaps and
    // overlaps between elements are allowed.
    if (Offset + Width > Needed) {
      Needed = Offset + Width;
    }
    // An element that does not fit is skipped but parsing goes on, so the size reported covers the
    // whole string.
    if (Block == nullptr || Offset + Width > *BlockSize) {
      continue;
    }
    for (UINTN Index = 0; Index < Width; Index++) {
      // Pairs are taken from the end, undoing ConfigValueText: for "0201", index 0 reads the pair
      // at 2 and stores 0x01, and index 1 reads the pair at 0 and stores 0x02.
      const size_t Pair = Value.size() - 2 * (Index + 1);
      Block[Offset + Index] = static_cast<UINT8>((HexValue(Value[Pair]) << 4) | HexValue(Value[Pair + 1]));
    }
  }
  *Progress = const_cast<CHAR16 *>(Cursor);
  if (Needed > *BlockSize || (Block == nullptr && Needed > 0)) {
    *BlockSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  // A header without elements succeeds and leaves BlockSize as it was. Bytes 0 to 3 written would
  // give 3.
  if (Needed > 0) {
    *BlockSize = Needed - 1; // the largest index written
  }
  return EFI_SUCCESS;
}

// ---------------------------------------------------------------------------------------------

SetupQuestionCallbacks::~SetupQuestionCallbacks() {
  // Only the current object clears the pointer; if another was installed since, that one stays
  // reachable.
  if (gQuestions == this) {
    gQuestions = nullptr;
  }
}

EFI_STATUS SetupQuestionCallbacks::Install(EFI_BOOT_SERVICES *BootServices) {
  gQuestions = this;
  Protocol.RegisterQuestionCallback = RegisterQuestionMember;
  return InstallOn(BootServices, SETUP_QUESTION_CALLBACK_PROTOCOL_GUID, &Protocol);
}

EFI_STATUS SetupQuestionCallbacks::Register(UINT16 Question, SETUP_QUESTION_CALLBACK Callback) {
  if (Callback == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Duplicates are kept, so a callback registered twice for a question runs twice.
  Registrations_.push_back({Question, Callback});
  return EFI_SUCCESS;
}

std::vector<EFI_STATUS> SetupQuestionCallbacks::Change(UINT16 Question) {
  std::vector<EFI_STATUS> Statuses;
  // Without the copy, a registration made inside a callback could reallocate the vector under the
  // loop. Such a callback first runs at the next Change.
  const auto Registered = Registrations_; // a callback may register more
  for (const auto &[Id, Callback] : Registered) {
    if (Id == Question) {
      Statuses.push_back(Callback(Question));
    }
  }
  return Statuses;
}

// ---------------------------------------------------------------------------------------------

PopupMessages::~PopupMessages() {
  if (gPopups == this) {
    gPopups = nullptr;
  }
}

EFI_STATUS PopupMessages::Install(EFI_BOOT_SERVICES *BootServices) {
  gPopups = this;
  Protocol.ShowPopup = ShowPopupMember;
  return InstallOn(BootServices, POPUP_MESSAGE_PROTOCOL_GUID, &Protocol);
}

EFI_STATUS PopupMessages::Show(const CHAR16 *Title, UINT8 Style, CHAR16 **Lines, UINT8 ButtonCount, CHAR16 **Buttons,
                               UINT16 Options, VOID *Reserved) {
  // Lines is required even for a pop-up without text, whereas Buttons may be null if the count is
  // 0.
  if (Lines == nullptr || (ButtonCount != 0 && Buttons == nullptr)) {
    Log_.Record("Fault", "pop-up without a line list or with buttons but no button list");
    return EFI_INVALID_PARAMETER;
  }
  PopupRecord Record{Title != nullptr ? Title : u"(null)", Style, {}, ButtonCount, {}, Options, Reserved != nullptr};
  // Lines ends at its null entry, while Buttons is read by count, so a null button is kept as
  // "(null)" and later ones keep their position.
  for (CHAR16 **Line = Lines; *Line != nullptr; Line++) {
    Record.Lines.emplace_back(*Line);
  }
  for (UINT8 Index = 0; Index < ButtonCount; Index++) {
    Record.Buttons.emplace_back(Buttons[Index] != nullptr ? Buttons[Index] : u"(null)");
  }
  // Logged before the move below, which empties the record's title.
  Log_.Record("Popup", NameText(Record.Title.c_str()));
  Popups_.push_back(std::move(Record));
  return Status_;
}

} // namespace sim
