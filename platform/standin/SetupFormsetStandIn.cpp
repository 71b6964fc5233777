/*
 * Builds an HII package list in memory, registers it with the HII database and publishes a service
 * that returns the resulting handle. Each package is assembled in its own buffer behind a zeroed
 * header, gets its length written once its size is known, and is then copied into the list. The
 * list's own length is filled in last. A driver handle carrying a device path must exist before
 * registration, and the database handle must exist before the service can answer with it, so the
 * installer runs in that order.
 */
#include "SetupFormsetStandIn.h"

#include "platform/lib/Globals.h"
#include "platform/lib/Guid.h"
#include "platform/lib/HiiForm.h"
#include "platform/lib/HiiLib.h"
#include "platform/lib/Memory.h"
#include "platform/services/KxVariables.h"
#include "platform/services/UsbPortControl.h"
#include "platform/uefi/DevicePath.h"

namespace {

constexpr EFI_GUID PLATFORM_SETUP_CLASS_GUID = {
    0x93039971, 0x8545, 0x4b04, {0xb4, 0x5e, 0x32, 0xeb, 0x83, 0x26, 0x04, 0x0e}};
constexpr UINT16 USB_FORM_ID = 7;
constexpr UINT16 PORT_CONFIG_STORE_ID = 0x8505;
constexpr UINT16 PORT_CONFIG_SIZE = 70;
constexpr UINT16 FIRST_START_LABEL = 0x9519;
constexpr UINT16 FIRST_END_LABEL = 0x951F;
// Six is the most the label numbers allow: start labels run from 0x9519 to 0x951E and end labels
// from 0x951F to 0x9524, so a seventh start label would equal the first end label.
constexpr UINT8 SIDES = 6;
constexpr CHAR8 STORE_NAME[] = "ExUsbPortConfig";

#pragma pack(push, 1)
// Packed so that the end node follows the GUID without a gap: a reader steps from node to node by
// the length in each header, here 4 + 16 = 20 bytes.
struct VendorPath {
  EFI_DEVICE_PATH_PROTOCOL Vendor;
  EFI_GUID Guid;
  EFI_DEVICE_PATH_PROTOCOL End;
};
#pragma pack(pop)

// Has static storage because the handle database keeps the pointer to an installed interface, not
// a copy of it.
constinit VendorPath mFormsetPath = {
    {HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {sizeof(EFI_DEVICE_PATH_PROTOCOL) + sizeof(EFI_GUID), 0}},
    SETUP_FORMSET_PACKAGE_LIST_GUID,
    {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {sizeof(EFI_DEVICE_PATH_PROTOCOL), 0}}};
constinit EFI_HII_HANDLE mFormsetHandle = nullptr;

// Gives null for a null GUID, for another formset's GUID, and for the right GUID while no handle
// has been stored.
EFI_HII_HANDLE EFIAPI GetFormsetHandle(const EFI_GUID *FormsetGuid) {
  return FormsetGuid != nullptr && CompareGuid(FormsetGuid, &USB_SETUP_FORMSET_GUID) ? mFormsetHandle : nullptr;
}
constinit FORMSET_HANDLE_PROTOCOL mFormsetService = {GetFormsetHandle};

// Drops the result of the append, so whoever fills a buffer has to ask Failed() before using its
// contents.
VOID Op(OpcodeBuffer &Buffer, const VOID *Bytes, UINTN Length) { (VOID) Buffer.Append(Bytes, Length); }

VOID AddFormOpcodes(OpcodeBuffer &Form, BOOLEAN WithLabels) {
  struct {
    EFI_IFR_FORM_SET Set;
    EFI_GUID Class;
  } Set = {};
  // The length byte also carries the scope bit. The formset and the form each open a scope this
  // way, and the two end opcodes at the bottom close them, inner one first.
  Set.Set.Header = {EFI_IFR_FORM_SET_OP, static_cast<UINT8>(sizeof(Set) | EFI_IFR_SCOPE_BIT)};
  Set.Set.Guid = USB_SETUP_FORMSET_GUID;
  Set.Set.FormSetTitle = SETUP_STR_FORMSET_TITLE;
  Set.Set.Help = SETUP_STR_FORMSET_HELP;
  Set.Set.Flags = 1; // one class GUID
  Set.Class = PLATFORM_SETUP_CLASS_GUID;
  Op(Form, &Set, sizeof(Set));
  struct {
    EFI_IFR_VARSTORE_EFI Store;
    // The array size counts the terminating null: 15 characters and the null make 16 bytes, and
    // the opcode length includes them.
    CHAR8 Name[sizeof(STORE_NAME)];
  } Store = {};
  Store.Store.Header = {EFI_IFR_VARSTORE_EFI_OP, static_cast<UINT8>(sizeof(Store))};
  Store.Store.VarStoreId = PORT_CONFIG_STORE_ID;
  Store.Store.Guid = KX_VARIABLE_GUID;
  Store.Store.Attributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  Store.Store.Size = PORT_CONFIG_SIZE;
  CopyMem(Store.Name, STORE_NAME, sizeof(STORE_NAME));
  Op(Form, &Store, sizeof(Store));
  EFI_IFR_FORM FormOp = {{EFI_IFR_FORM_OP, static_cast<UINT8>(sizeof(EFI_IFR_FORM) | EFI_IFR_SCOPE_BIT)},
                         USB_FORM_ID,
                         SETUP_STR_FORM_TITLE};
  Op(Form, &FormOp, sizeof(FormOp));
  // Reuses the formset help as its visible text; string ID 0 means it has no help of its own. It
  // opens no scope, so it needs no end opcode.
  EFI_IFR_SUBTITLE Subtitle = {{EFI_IFR_SUBTITLE_OP, sizeof(EFI_IFR_SUBTITLE)}, {SETUP_STR_FORMSET_HELP, 0}, 0};
  Op(Form, &Subtitle, sizeof(Subtitle));
  // Each end label comes right after its start label, which leaves an empty stretch per side where
  // opcodes can be inserted later.
  for (UINT8 Side = 0; WithLabels && Side < SIDES; Side++) {
    (VOID) HiiCreateGuidLabel(Form, static_cast<UINT16>(FIRST_START_LABEL + Side));
    (VOID) HiiCreateGuidLabel(Form, static_cast<UINT16>(FIRST_END_LABEL + Side));
  }
  (VOID) HiiCreateEndOpCode(Form); // the form
  (VOID) HiiCreateEndOpCode(Form); // the formset
}

// Appends one string block: a type byte, then the characters with their null. "USB Ports" takes 1
// + 10 * 2 = 21 bytes.
VOID AddText(OpcodeBuffer &Package, const CHAR16 *Text) {
  const UINT8 Block = EFI_HII_SIBT_STRING_UCS2;
  Op(Package, &Block, 1);
  UINTN Length = 0;
  while (Text[Length] != 0) {
    Length++;
  }
  Op(Package, Text, (Length + 1) * sizeof(CHAR16));
}

// String blocks carry no ID; a string's position gives it, counting from 1. Texts[1] thus becomes
// ID 2, the formset title.
VOID AddStringPackage(OpcodeBuffer &List, const CHAR8 (&Language)[6], const CHAR16 *const (&Texts)[4]) {
  OpcodeBuffer Package;
  EFI_HII_STRING_PACKAGE_HDR Header = {};
  Op(Package, &Header, sizeof(Header));
  Op(Package, Language, sizeof(Language));
  // Taken before the first string block, so it serves both as the header length and as the offset
  // of the strings.
  UINT32 HeaderSize = static_cast<UINT32>(Package.Size());
  for (const CHAR16 *Text : Texts) {
    AddText(Package, Text);
  }
  const UINT8 End = EFI_HII_SIBT_END;
  Op(Package, &End, 1);
  if (Package.Failed()) {
    return;
  }
  UINT8 *Bytes = const_cast<UINT8 *>(Package.Data());
  // One 32-bit word holds the package length in its low 24 bits and the type in the top 8.
  WriteUnaligned32(Bytes, static_cast<UINT32>(Package.Size()) | (UINT32(EFI_HII_PACKAGE_STRINGS) << 24));
  WriteUnaligned32(Bytes + offsetof(EFI_HII_STRING_PACKAGE_HDR, HdrSize), HeaderSize);
  WriteUnaligned32(Bytes + offsetof(EFI_HII_STRING_PACKAGE_HDR, StringInfoOffset), HeaderSize);
  WriteUnaligned16(Bytes + offsetof(EFI_HII_STRING_PACKAGE_HDR, LanguageName), 1);
  Op(List, Package.Data(), Package.Size());
}

// The order must match the SETUP_STR_ constants, and be the same in both languages, since index
// plus one is the string ID.
constexpr CHAR16 const *ENGLISH_TEXTS[4] = {u"English", u"USB Configuration", u"USB port switches", u"USB Ports"};
constexpr CHAR16 const *FRENCH_TEXTS[4] = {u"Fran\u00e7ais", u"Configuration USB", u"Commutateurs des ports USB",
                                           u"Ports USB"};

} // namespace

// The null ServiceHandle asks for a new handle, so a second call adds another instance. Both share
// mFormsetHandle and answer with the latest value.
EFI_STATUS InstallFormsetHandleService(EFI_HII_HANDLE Handle) {
  mFormsetHandle = Handle;
  EFI_HANDLE ServiceHandle = nullptr;
  return gBS->InstallProtocolInterface(&ServiceHandle, &FORMSET_HANDLE_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                       &mFormsetService);
}

EFI_STATUS InstallSetupFormsetStandIn(const SetupFormsetOptions &Options, EFI_HII_HANDLE *Handle) {
  OpcodeBuffer List;
  EFI_HII_PACKAGE_LIST_HEADER ListHeader = {SETUP_FORMSET_PACKAGE_LIST_GUID, 0};
  Op(List, &ListHeader, sizeof(ListHeader));
  OpcodeBuffer Form;
  EFI_HII_PACKAGE_HEADER FormHeader = {};
  Op(Form, &FormHeader, sizeof(FormHeader));
  AddFormOpcodes(Form, Options.WithLabels);
  if (Form.Failed()) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Must happen before the append below, which would otherwise put a header with length 0 into the
  // list.
  WriteUnaligned32(const_cast<UINT8 *>(Form.Data()),
                   static_cast<UINT32>(Form.Size()) | (UINT32(EFI_HII_PACKAGE_FORMS) << 24));
  Op(List, Form.Data(), Form.Size());
  AddStringPackage(List, "en-US", ENGLISH_TEXTS);
  if (Options.WithFrench) {
    AddStringPackage(List, "fr-FR", FRENCH_TEXTS);
  }
  EFI_HII_PACKAGE_HEADER End = {{sizeof(EFI_HII_PACKAGE_HEADER), 0, 0, EFI_HII_PACKAGE_END}};
  Op(List, &End, sizeof(End));
  if (List.Failed()) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Covers the whole list, including this header and the end package.
  WriteUnaligned32(const_cast<UINT8 *>(List.Data()) + offsetof(EFI_HII_PACKAGE_LIST_HEADER, PackageLength),
                   static_cast<UINT32>(List.Size()));
  EFI_HANDLE DriverHandle = nullptr;
  EFI_STATUS Status =
      gBS->InstallProtocolInterface(&DriverHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &mFormsetPath);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_HII_DATABASE_PROTOCOL *Database = LocateHiiDatabase();
  if (Database == nullptr) {
    return EFI_NOT_FOUND;
  }
  Status = Database->NewPackageList(Database, reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(List.Data()),
                                    DriverHandle, Handle);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return InstallFormsetHandleService(*Handle);
}
