#include "UsbPortPage.h"

#include "PortNameTable.h"
#include "SetupFormset.h"
#include "UsbPortPolicyState.h"
#include "UsbPortStrings.h"
#include "UsbPortTokens.h"
#include "platform/lib/DebugTrace.h"
#include "platform/lib/HiiForm.h"
#include "platform/lib/HiiLib.h"
#include "platform/lib/HiiString.h"
#include "platform/lib/Memory.h"
#include "platform/lib/Owners.h"

namespace {

constexpr CHAR8 ENGLISH[] = "en-US";
constexpr UINT8 CHECKBOX_DEFAULT_ON = 1;

// A copy of one of the driver's texts in the setup package, in every language there: the new id,
// or 0 when the text could not be read or written.
EFI_STRING_ID CopyIntoSetup(EFI_HII_HANDLE Setup, EFI_STRING_ID OwnId) {
  PoolPtr<CHAR16> Text(HiiGetString(gUsbPortPolicy.OwnHandle, OwnId, nullptr));
  return Text ? HiiSetString(Setup, 0, Text.get()) : 0;
}

// The three opcode runs of one side: its labels, and the default every checkbox carries.
struct SideOpcodes {
  OpcodeBuffer Start;
  OpcodeBuffer End;
  OpcodeBuffer Default;
};

// Records entry (Side, Port) and, for a port with a setup handle, appends its checkbox. TRUE when
// a checkbox was appended.
BOOLEAN AddEntry(PortNameTable &Table, EFI_HII_HANDLE Setup, UINT8 Side, UINT8 Port, SideOpcodes &Opcodes) {
  UINT8 Index = Table.EntryCount;
  PortNameEntry &Entry = Table.Entry[Index];
  EFI_STRING_ID OwnId = PORT_STRING_IDS[Side][Port];
  Entry.Side = Side;
  Entry.Port = Port;
  Entry.OwnHandle = reinterpret_cast<UINTN>(gUsbPortPolicy.OwnHandle);
  Entry.OwnStringId = OwnId;
  Entry.EnglishText = reinterpret_cast<UINTN>(HiiGetString(gUsbPortPolicy.OwnHandle, OwnId, ENGLISH));
  Table.EntryCount++;
  if (Port == 0 || Setup == nullptr) {
    return FALSE;
  }
  EFI_STRING_ID Prompt = CopyIntoSetup(Setup, OwnId);
  if (Prompt == 0) {
    TRACE_FAILURE("PortPromptString", EFI_NOT_FOUND);
    return FALSE;
  }
  Entry.SetupStringId = Prompt;
  return HiiCreateCheckBoxOpCode(Opcodes.Start, static_cast<UINT16>(USB_PORT_QUESTION_BASE + Index),
                                 USB_PORT_CONFIG_VARSTORE_ID, PortConfigOffset(Side + 1, Port), Prompt,
                                 Table.HelpStringId, 0, 0, &Opcodes.Default) != nullptr;
}

// The entries and checkboxes of side Side (0-5) with Count ports. A side with one port gets only
// its title: a lone port is switched with its side.
VOID BuildSide(PortNameTable &Table, EFI_HII_HANDLE Setup, UINT8 Side, UINT8 Count) {
  SideOpcodes Opcodes;
  (VOID) HiiCreateGuidLabel(Opcodes.Start, static_cast<UINT16>(USB_SIDE_START_LABEL + Side));
  (VOID) HiiCreateGuidLabel(Opcodes.End, static_cast<UINT16>(USB_SIDE_END_LABEL + Side));
  (VOID) HiiCreateDefaultOpCode(Opcodes.Default, EFI_HII_DEFAULT_CLASS_STANDARD, CHECKBOX_DEFAULT_ON);
  BOOLEAN Appended = FALSE;
  for (UINT8 Port = 0; Port <= Count; Port++) {
    if (Port == 1 && Count == 1) {
      continue;
    }
    // Entries beyond the table's room are not made: a question must have its entry.
    if (Table.EntryCount >= PORT_NAME_TABLE_CAPACITY) {
      TRACE_FAILURE("PortNameTableFull", EFI_BUFFER_TOO_SMALL);
      break;
    }
    Appended = AddEntry(Table, Setup, Side, Port, Opcodes) || Appended;
  }
  if (!Appended) {
    return;
  }
  EFI_STATUS Status = HiiUpdateForm(Setup, &USB_SETUP_FORMSET_GUID, USB_SETUP_FORM_ID, Opcodes.Start, Opcodes.End);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("HiiUpdateForm", Status);
  }
}

} // namespace

EFI_STATUS BuildUsbPortPage() {
  EFI_STATUS Status = gUsbPortPolicy.OwnHandle != nullptr
                          ? EFI_SUCCESS
                          : HiiRegisterPackageList(gUsbPortPackageList, &gUsbPortPolicy.OwnHandle);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("HiiRegisterPackageList", Status);
    return Status;
  }
  EFI_HII_HANDLE Setup = FindSetupFormsetHandle();
  EFI_STRING_ID Help = Setup == nullptr ? 0 : CopyIntoSetup(Setup, STR_USB_PORT_HELP);
  if (gUsbPortPolicy.Names == nullptr) {
    gUsbPortPolicy.Names = static_cast<PortNameTable *>(AllocateZeroPool(sizeof(PortNameTable)));
    if (gUsbPortPolicy.Names == nullptr) {
      TRACE_FAILURE("AllocatePortNameTable", EFI_OUT_OF_RESOURCES);
      return EFI_OUT_OF_RESOURCES;
    }
  }
  PortNameTable &Table = *gUsbPortPolicy.Names;
  Table.HelpStringId = Help;
  for (UINT8 Side = 0; Side < USB_SIDE_COUNT; Side++) {
    UINT8 Count = SidePortCount(Side + 1u);
    if (Count != 0) {
      BuildSide(Table, Setup, Side, Count);
    }
  }
  if (Table.EntryCount != 0) {
    SendPortNameTable(Table);
  }
  FreeEnglishTexts(Table);
  return Setup == nullptr ? EFI_NOT_FOUND : EFI_SUCCESS;
}
