// The setup side of the simulated platform that a driver meets while the user edits setup pages:
// the Form Browser 2 protocol holding the current bytes of each buffer storage, the HII
// configuration routing that turns configuration strings into bytes, the setup component's
// question callbacks, and the pop-up message service.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/services/GraphicsDriverServices.h"
#include "platform/uefi/HiiConfig.h"
#include "platform/uefi/SystemTable.h"
#include "Timeline.h"

namespace sim {

// Hex text of bytes as a configuration string's VALUE carries them: the value as a number, so
// the last byte comes first. ValueText({0x01, 0x02}) is "0201".
std::u16string ConfigValueText(const std::vector<UINT8> &Bytes);

// The browser's copy of the storages on the setup pages. BrowserCallback with RetrieveData TRUE
// answers "OFFSET=0000&WIDTH=<size>&VALUE=<bytes>" for a storage it holds (sizes in bytes, with
// EFI_BUFFER_TOO_SMALL when the buffer is short), or the results text a test set verbatim.
class FormBrowser {
public:
  explicit FormBrowser(Timeline &Log) : Log_(Log) {}
  EFI_STATUS Install(EFI_BOOT_SERVICES *BootServices);
  void SetStorage(const EFI_GUID &Guid, const std::u16string &Name, const std::vector<UINT8> &Bytes);
  void SetResults(const EFI_GUID &Guid, const std::u16string &Name, std::u16string Results);
  // Every call answers Status from now on; EFI_SUCCESS ends that.
  void FailCallbacks(EFI_STATUS Status) { Fail_ = Status; }
  // Answers without the terminator (and sizes that leave it out), as a careless browser might.
  void OmitTerminator(bool Omit) { OmitTerminator_ = Omit; }
  size_t Calls() const { return Calls_; }
  EFI_STATUS BrowserCallback(UINTN *ResultsDataSize, CHAR16 *ResultsData, BOOLEAN RetrieveData,
                             const EFI_GUID *VariableGuid, const CHAR16 *VariableName);

  struct Interface {
    EFI_FORM_BROWSER2_PROTOCOL Protocol;
    FormBrowser *Owner;
  };
  Interface Service{};

private:
  using Key = std::pair<std::string, std::u16string>; // GUID text, storage name
  Timeline &Log_;
  std::map<Key, std::u16string> Results_;
  EFI_STATUS Fail_ = EFI_SUCCESS;
  bool OmitTerminator_ = false;
  size_t Calls_ = 0;
};

// Configuration routing: ConfigToBlock parses a <ConfigResp> (GUID=, NAME=, PATH= header, then
// OFFSET=, WIDTH=, VALUE= triples) into a block as the UEFI interface describes, with Progress at
// the element it stopped on. The other members are not modelled; calling one is a fault.
class ConfigRouting {
public:
  explicit ConfigRouting(Timeline &Log) : Log_(Log) {}
  EFI_STATUS Install(EFI_BOOT_SERVICES *BootServices);
  EFI_STATUS ConfigToBlock(const CHAR16 *ConfigResp, UINT8 *Block, UINTN *BlockSize, CHAR16 **Progress);
  void RecordUnmodelledCall(const char *Member);
  const std::vector<std::u16string> &Responses() const { return Responses_; }

  struct Interface {
    EFI_HII_CONFIG_ROUTING_PROTOCOL Protocol;
    ConfigRouting *Owner;
  };
  Interface Service{};

private:
  Timeline &Log_;
  std::vector<std::u16string> Responses_;
};

// The setup component's question callbacks: Change(Question) calls, in registration order, every
// callback registered for that question and returns their statuses.
class SetupQuestionCallbacks {
public:
  ~SetupQuestionCallbacks();
  EFI_STATUS Install(EFI_BOOT_SERVICES *BootServices);
  std::vector<EFI_STATUS> Change(UINT16 Question);
  const std::vector<std::pair<UINT16, SETUP_QUESTION_CALLBACK>> &Registrations() const { return Registrations_; }
  EFI_STATUS Register(UINT16 Question, SETUP_QUESTION_CALLBACK Callback);
  SETUP_QUESTION_CALLBACK_PROTOCOL Protocol{};

private:
  std::vector<std::pair<UINT16, SETUP_QUESTION_CALLBACK>> Registrations_;
};

struct PopupRecord {
  std::u16string Title;
  UINT8 Style;
  std::vector<std::u16string> Lines; // up to the null entry
  UINT8 ButtonCount;
  std::vector<std::u16string> Buttons;
  UINT16 Options;
  bool ReservedGiven;
};

// The pop-up message service: records each pop-up and answers Status.
class PopupMessages {
public:
  explicit PopupMessages(Timeline &Log) : Log_(Log) {}
  ~PopupMessages();
  EFI_STATUS Install(EFI_BOOT_SERVICES *BootServices);
  void SetStatus(EFI_STATUS Status) { Status_ = Status; }
  const std::vector<PopupRecord> &Popups() const { return Popups_; }
  EFI_STATUS Show(const CHAR16 *Title, UINT8 Style, CHAR16 **Lines, UINT8 ButtonCount, CHAR16 **Buttons, UINT16 Options,
                  VOID *Reserved);
  POPUP_MESSAGE_PROTOCOL Protocol{};

private:
  Timeline &Log_;
  EFI_STATUS Status_ = EFI_SUCCESS;
  std::vector<PopupRecord> Popups_;
};

} // namespace sim
