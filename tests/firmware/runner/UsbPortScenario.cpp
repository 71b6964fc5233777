// The USB port scenario: the port driver's entry in real firmware. The platform stand-in has put
// the setup formset with form 7 and its side labels into OVMF's HII database; the runner sets a
// layout of two front and three rear ports, starts the driver, and then reads the form back from
// the firmware's own database, decoding its opcodes as a form browser does. Last, OVMF's form
// browser shows the form, so that run-ovmf can take a picture of the page a user would see.
#include "ImageLoader.h"
#include "UsbPortChecks.h"
#include "StandInChecks.h"
#include "Scenario.h"
#include "platform/lib/Globals.h"
#include "platform/lib/Guid.h"
#include "platform/lib/HiiLib.h"
#include "platform/lib/Memory.h"
#include "platform/lib/Owners.h"
#include "platform/lib/SafeString.h"
#include "platform/lib/ServiceLookup.h"
#include "platform/pi/Pcd.h"
#include "platform/services/KxVariables.h"
#include "platform/services/UsbPortControl.h"
#include "platform/uefi/ConsoleText.h"
#include "platform/uefi/FormBrowser.h"
#include "platform/uefi/HiiIfr.h"

namespace {

constexpr UINT16 USB_FORM = 7;

struct LayoutToken {
  UINTN Number;
  UINT8 Value;
};
// Per-port control, two front ports, three rear ports.
constexpr LayoutToken LAYOUT[] = {{374, 1}, {443, 2}, {404, 3}};

struct ExpectedBox {
  UINT16 QuestionId;
  UINT16 Offset;
  UINT16 Label;
  const CHAR16 *Prompt;
};
constexpr ExpectedBox EXPECTED_BOXES[] = {
    {0x9526, 2, 0x9519, u"Front USB Port 1"}, {0x9527, 3, 0x9519, u"Front USB Port 2"},
    {0x9529, 13, 0x951A, u"Rear USB Port 1"}, {0x952A, 14, 0x951A, u"Rear USB Port 2"},
    {0x952B, 15, 0x951A, u"Rear USB Port 3"},
};
constexpr UINTN EXPECTED_COUNT = sizeof(EXPECTED_BOXES) / sizeof(EXPECTED_BOXES[0]);

struct SeenBox {
  UINT16 QuestionId, VarStoreId, Offset, Label, Prompt, Help;
  UINT8 DefaultValue;
  BOOLEAN DefaultFound, Closed;
};

EFI_HII_HANDLE SetupHandle() {
  FORMSET_HANDLE_PROTOCOL *Formsets = LocateService<FORMSET_HANDLE_PROTOCOL>();
  return Formsets == nullptr ? nullptr : Formsets->GetFormsetHandle(&USB_SETUP_FORMSET_GUID);
}

// Walks the form packages of the exported list and collects the checkboxes of form 7 with their
// default and the label they follow. FALSE when the opcodes do not hold together.
BOOLEAN ReadBoxes(const UINT8 *List, UINTN Size, SeenBox *Boxes, UINTN Capacity, UINTN *Count) {
  *Count = 0;
  UINTN ListLength = ReadUnaligned32(List + 16);
  for (UINTN Offset = 20; Offset + 4 <= ListLength && ListLength <= Size;) {
    UINTN Length = ReadUnaligned32(List + Offset) & 0xFFFFFF;
    UINT8 Type = List[Offset + 3];
    if (Length < 4 || Length > ListLength - Offset) {
      return FALSE;
    }
    if (Type == EFI_HII_PACKAGE_FORMS) {
      UINTN Depth = 0, FormDepth = 0, BoxDepth = 0;
      UINT16 Label = 0;
      for (UINTN Op = Offset + 4; Op < Offset + Length;) {
        UINTN OpLength = List[Op + 1] & EFI_IFR_LENGTH_MASK;
        if (OpLength < 2 || Op + OpLength > Offset + Length) {
          return FALSE;
        }
        UINT8 Code = List[Op];
        if (Code == EFI_IFR_END_OP) {
          if (BoxDepth != 0 && Depth == BoxDepth) {
            Boxes[*Count - 1].Closed = TRUE;
            BoxDepth = 0;
          }
          if (Depth == FormDepth) {
            FormDepth = 0;
          }
          Depth--;
        } else {
          if (Code == EFI_IFR_FORM_OP && ReadUnaligned16(List + Op + 2) == USB_FORM) {
            FormDepth = Depth + 1;
          } else if (FormDepth != 0 && Code == EFI_IFR_GUID_OP && OpLength >= sizeof(EFI_IFR_GUID_LABEL)) {
            Label = ReadUnaligned16(List + Op + 19);
          } else if (FormDepth != 0 && Code == EFI_IFR_CHECKBOX_OP && *Count < Capacity) {
            SeenBox &Box = Boxes[(*Count)++];
            Box = {ReadUnaligned16(List + Op + 6),
                   ReadUnaligned16(List + Op + 8),
                   ReadUnaligned16(List + Op + 10),
                   Label,
                   ReadUnaligned16(List + Op + 2),
                   ReadUnaligned16(List + Op + 4),
                   0,
                   FALSE,
                   FALSE};
            BoxDepth = Depth + 1;
          } else if (BoxDepth != 0 && Code == EFI_IFR_DEFAULT_OP && OpLength >= 6) {
            Boxes[*Count - 1].DefaultFound = TRUE;
            Boxes[*Count - 1].DefaultValue = List[Op + 5];
          }
          if ((List[Op + 1] & EFI_IFR_SCOPE_BIT) != 0) {
            Depth++;
          }
        }
        Op += OpLength;
      }
    }
    Offset += Length;
  }
  return TRUE;
}

VOID CheckUsbLayoutSet(const RunnerContext &, const VOID *, CheckOutcome *Outcome) {
  PCD_PROTOCOL *Pcd = LocateService<PCD_PROTOCOL>();
  if (Pcd == nullptr) {
    Fail(Outcome, u"no PCD protocol");
    return;
  }
  for (const LayoutToken &Token : LAYOUT) {
    EFI_STATUS Status = Pcd->Set8(Token.Number, Token.Value);
    if (EFI_ERROR(Status) || Pcd->Get8(Token.Number) != Token.Value) {
      FailStatus(Outcome, u"Set8 of a USB token", EFI_ERROR(Status) ? Status : EFI_DEVICE_ERROR);
      return;
    }
  }
}

} // namespace

VOID CheckUsbImplementation(const RunnerContext &, const VOID *, CheckOutcome *Outcome) {
  UINT8 Record[24] = {};
  UINTN Size = sizeof(Record);
  UINT32 Attributes = 0;
  EFI_STATUS Status = gRT->GetVariable(u"ExUsbPortImplementation", &KX_VARIABLE_GUID, &Attributes, &Size, Record);
  if (EFI_ERROR(Status) || Size != sizeof(Record)) {
    FailStatus(Outcome, u"ExUsbPortImplementation", EFI_ERROR(Status) ? Status : EFI_BAD_BUFFER_SIZE);
    return;
  }
  // Mode 1, front 2, rear 3, group 18 present (the stand-in has it), the record kind 2.
  const UINT8 Expected[10] = {1, 2, 3, 0, 0, 0, 0, 0, 1, 2};
  if (CompareMem(Record, Expected, sizeof(Expected)) != 0 || Attributes != 7) {
    Fail(Outcome, u"record %02x %02x %02x .. %02x %02x, attributes %x", Record[0], Record[1], Record[2], Record[8],
         Record[9], Attributes);
  }
}

// The port name table went to the SMM side in one claimed region buffer: its header GUID, the
// table's 648 bytes announced, the 672-byte message handed to Communicate.
constexpr EFI_GUID PORT_NAME_TABLE_GUID = {
    0x1ad9b513, 0x5e5e, 0x4242, {0x80, 0x2a, 0x98, 0x19, 0x12, 0x92, 0xa7, 0xc2}};

VOID CheckUsbPortNamesSent(const RunnerContext &, const VOID *, CheckOutcome *Outcome) {
  KX_SMM_MESSAGE_RECORD_PROTOCOL *Record = FindMessageRecord();
  if (Record == nullptr) {
    Fail(Outcome, u"no SMM message record");
    return;
  }
  if (Record->MessageCount == 0 || !CompareGuid(&Record->LastHeaderGuid, &PORT_NAME_TABLE_GUID) ||
      Record->LastMessageLength != 648 || Record->LastCommSize != 672 || !Record->LastBufferInRegion) {
    Fail(Outcome, u"last message: %u sent, length %lu, size %lu, in region %u", Record->MessageCount,
         Record->LastMessageLength, Record->LastCommSize, static_cast<UINT32>(Record->LastBufferInRegion));
  }
}

VOID CheckUsbCheckboxes(const RunnerContext &, const VOID *, CheckOutcome *Outcome) {
  EFI_HII_HANDLE Setup = SetupHandle();
  EFI_HII_DATABASE_PROTOCOL *Database = LocateHiiDatabase();
  if (Setup == nullptr || Database == nullptr) {
    Fail(Outcome, u"no setup formset handle");
    return;
  }
  UINTN Size = 0;
  if (Database->ExportPackageLists(Database, Setup, &Size, nullptr) != EFI_BUFFER_TOO_SMALL) {
    Fail(Outcome, u"the formset cannot be exported");
    return;
  }
  PoolPtr<UINT8> List(static_cast<UINT8 *>(AllocatePool(Size)));
  if (!List || EFI_ERROR(Database->ExportPackageLists(Database, Setup, &Size,
                                                      reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(List.get())))) {
    Fail(Outcome, u"the formset cannot be exported");
    return;
  }
  SeenBox Boxes[8] = {};
  UINTN Count = 0;
  if (!ReadBoxes(List.get(), Size, Boxes, 8, &Count)) {
    Fail(Outcome, u"the form's opcodes do not hold together");
    return;
  }
  if (Count != EXPECTED_COUNT) {
    Fail(Outcome, u"%u checkboxes in form 7", static_cast<UINT32>(Count));
    return;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    const SeenBox &Box = Boxes[Index];
    const ExpectedBox &Want = EXPECTED_BOXES[Index];
    PoolPtr<CHAR16> Prompt(HiiGetStringInLanguage(Setup, Box.Prompt, "en-US"));
    PoolPtr<CHAR16> Help(HiiGetStringInLanguage(Setup, Box.Help, "en-US"));
    PrintRunnerLine(u"USB CHECKBOX question=%04x store=%04x byte=%u label=%04x default=%u prompt=\"%s\"",
                    Box.QuestionId, Box.VarStoreId, Box.Offset, Box.Label, Box.DefaultValue,
                    Prompt ? Prompt.get() : u"");
    if (Box.QuestionId != Want.QuestionId || Box.Offset != Want.Offset || Box.Label != Want.Label ||
        Box.VarStoreId != 0x8505 || !Box.DefaultFound || Box.DefaultValue != 1 || !Box.Closed || !Prompt ||
        StrCmp(Prompt.get(), Want.Prompt) != 0 || !Help || StrnCmp(Help.get(), u"Enables individual", 18) != 0 ||
        Box.Help != Boxes[0].Help) {
      Fail(Outcome, u"checkbox %u differs", static_cast<UINT32>(Index));
    }
  }
}

namespace {

// Shows form 7 in OVMF's own browser. run-ovmf takes its picture when it sees the line below and
// then presses Escape, which ends SendForm.
VOID CheckUsbFormShown(const RunnerContext &, const VOID *, CheckOutcome *Outcome) {
  EFI_FORM_BROWSER2_PROTOCOL *Browser = LocateService<EFI_FORM_BROWSER2_PROTOCOL>();
  EFI_HII_HANDLE Setup = SetupHandle();
  if (Browser == nullptr || Setup == nullptr) {
    Fail(Outcome, u"no form browser or no formset");
    return;
  }
  PrintRunnerLine(u"SCREENSHOT usb_page");
  EFI_GUID Formset = USB_SETUP_FORMSET_GUID;
  EFI_BROWSER_ACTION_REQUEST Action = 0;
  EFI_STATUS Status = Browser->SendForm(Browser, &Setup, 1, &Formset, USB_FORM, nullptr, &Action);
  gST->ConOut->ClearScreen(gST->ConOut);
  if (EFI_ERROR(Status)) {
    FailStatus(Outcome, u"SendForm", Status);
  }
}

constexpr ScenarioStep USB_PORT_SCENARIO[] = {
    {u"standin_image_starts", CheckImageStarts, u"\\PlatformStandIn.efi"},
    {u"standin_smm_communication", CheckStandInSmmCommunication, nullptr},
    {u"usb_layout_set", CheckUsbLayoutSet, nullptr},
    {u"usb_port_policy_starts", CheckImageStarts, u"\\UsbPortPolicyDxe.efi"},
    {u"usb_implementation_published", CheckUsbImplementation, nullptr},
    {u"usb_port_names_sent_to_smm", CheckUsbPortNamesSent, nullptr},
    {u"usb_checkboxes_in_firmware_hii", CheckUsbCheckboxes, nullptr},
    {u"usb_form_shown_by_browser", CheckUsbFormShown, nullptr},
};

} // namespace

Span<const ScenarioStep> UsbPortScenarioSteps() { return Span<const ScenarioStep>(USB_PORT_SCENARIO); }
