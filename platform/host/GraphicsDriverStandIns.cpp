/*
 * Stands in for the protocols a graphics driver works with, recording the calls it receives and
 * returning preset answers. Each Install fills in an interface and publishes it, most often with
 * an owner pointer behind the protocol table; free functions recover that owner from This and
 * forward to the object. Members that have no This reach their object through a file-wide pointer
 * set by Install. Published tables point into the objects' own storage, so an object must outlive
 * the use of its protocol.
 */
#include "GraphicsDriverStandIns.h"

#include <cstring>

#include "platform/uefi/SystemTable.h"
#include "InstallOn.h"

namespace sim {

namespace {

// SetInfoString has no This argument, so the object is found here. The most recently installed one
// receives the calls.
PlatformInfoStrings *gInfoStrings = nullptr;

// Treats This as the start of the Interface block that Install published, with Owner behind the
// protocol. The cast checks nothing, so Owner must be named as the type that published the table.
template <typename Owner, typename Protocol> Owner *OwnerOf(Protocol *This) {
  return This == nullptr ? nullptr : reinterpret_cast<typename Owner::Interface *>(This)->Owner;
}

EFI_STATUS EFIAPI SetInfoStringMember(UINTN Index, const CHAR16 *Text) {
  // Reached when a driver kept the protocol after the object was destroyed; it gets an error in
  // place of a dangling pointer.
  return gInfoStrings == nullptr ? EFI_NOT_READY : gInfoStrings->SetInfoString(Index, Text);
}

EFI_STATUS EFIAPI GetVersionMember(GOP_VERSION_PROTOCOL *This, const CHAR8 *Language, CHAR16 **Version) {
  auto *Owner = OwnerOf<GopVersionService>(This);
  return Owner == nullptr ? EFI_INVALID_PARAMETER : Owner->GetVersion(Language, Version);
}

EFI_STATUS EFIAPI RegisterBootPhaseMember(BOOT_PHASE_CALLBACK_PROTOCOL *This, BOOT_PHASE_CALLBACK Callback) {
  auto *Owner = OwnerOf<BootPhaseCallbacks>(This);
  return Owner == nullptr ? EFI_INVALID_PARAMETER : Owner->Register(Callback);
}

EFI_STATUS EFIAPI PublishRegionMember(ACPI_REGION_PUBLISH_PROTOCOL *This, UINT32 Signature, UINT32 Address,
                                      UINT32 Length) {
  auto *Owner = OwnerOf<AcpiRegionPublisher>(This);
  return Owner == nullptr ? EFI_INVALID_PARAMETER : Owner->Publish(Signature, Address, Length);
}

BOOLEAN EFIAPI Int86Member(EFI_LEGACY_BIOS_PROTOCOL *This, UINT8 BiosInt, EFI_IA32_REGISTER_SET *Regs) {
  auto *Owner = OwnerOf<LegacyBiosService>(This);
  // This member returns a BOOLEAN where TRUE means failure, so a missing owner yields TRUE, not an
  // error status.
  return Owner == nullptr ? TRUE : Owner->Int86(BiosInt, Regs);
}

LegacyBiosService *gLegacyBios = nullptr;
// Fills slots of differing signatures, so it takes no parameters and reads none. Without a This it
// needs gLegacyBios to record the call.
EFI_STATUS EFIAPI UnmodelledLegacyMember() {
  if (gLegacyBios != nullptr) {
    gLegacyBios->RecordUnmodelledCall();
  }
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI GetDriverNameMember(EFI_COMPONENT_NAME2_PROTOCOL *This, const CHAR8 *Language, CHAR16 **Name) {
  auto *Owner = OwnerOf<ComponentNameDriver>(This);
  return Owner == nullptr ? EFI_INVALID_PARAMETER : Owner->GetDriverName(Language, Name);
}

EFI_STATUS EFIAPI GetControllerNameMember(EFI_COMPONENT_NAME2_PROTOCOL *This, EFI_HANDLE Controller, EFI_HANDLE Child,
                                          const CHAR8 *Language, CHAR16 **Name) {
  auto *Owner = OwnerOf<ComponentNameDriver>(This);
  return Owner == nullptr ? EFI_INVALID_PARAMETER : Owner->GetControllerName(Controller, Child, Language, Name);
}

bool SameGuid(const UINT8 *Bytes, const EFI_GUID &Guid) { return std::memcmp(Bytes, &Guid, sizeof(Guid)) == 0; }

} // namespace

// ---------------------------------------------------------------------------------------------

PlatformInfoStrings::~PlatformInfoStrings() {
  // Cleared only while it still points here, because another object may have been installed since.
  if (gInfoStrings == this) {
    gInfoStrings = nullptr;
  }
}

EFI_STATUS PlatformInfoStrings::Install(EFI_BOOT_SERVICES *BootServices) {
  // Set before publishing, so the member already works for anyone notified of the installation.
  gInfoStrings = this;
  Protocol.SetInfoString = SetInfoStringMember;
  return InstallOn(BootServices, PLATFORM_INFO_STRING_PROTOCOL_GUID, &Protocol);
}

EFI_STATUS PlatformInfoStrings::SetInfoString(UINTN Index, const CHAR16 *Text) {
  // The text is copied, so the caller may free or reuse its buffer. Null is recorded as an empty
  // string and cannot be told apart from one later.
  std::u16string Copy = Text != nullptr ? std::u16string(Text) : std::u16string();
  Log_.Record("SetInfoString", std::to_string(Index) + " " + NameText(Copy.c_str()));
  Strings_.push_back({Index, std::move(Copy)});
  return EFI_SUCCESS;
}

// ---------------------------------------------------------------------------------------------

void IntelPlatformPolicy::AddBlock(const EFI_GUID &Guid, UINT16 Size) { Blocks_.push_back({Guid, Size}); }

// Lays the blocks out one after another behind the table header, without padding, in the order
// they were added. Each call starts from zeros, so values written into blocks earlier are lost and
// addresses from BlockAddress become stale.
void IntelPlatformPolicy::Build() {
  Table_.assign(sizeof(CONFIG_BLOCK_TABLE_HEADER), 0);
  for (const BlockLayout &Layout : Blocks_) {
    const size_t Start = Table_.size();
    Table_.resize(Start + Layout.Size, 0);
    // A block too small for a header stays all zero, yet it still takes up its bytes and is
    // included in the block count.
    if (Layout.Size >= sizeof(CONFIG_BLOCK_HEADER)) {
      // Written with memcpy because block sizes are arbitrary and a header may start at an
      // unaligned offset.
      std::memcpy(&Table_[Start + offsetof(CONFIG_BLOCK_HEADER, Size)], &Layout.Size, sizeof(Layout.Size));
      std::memcpy(&Table_[Start + offsetof(CONFIG_BLOCK_HEADER, Guid)], &Layout.Guid, sizeof(Layout.Guid));
    }
  }
  // The total covers the table header as well as the blocks. Both fields are 16 bits wide, so the
  // whole table must stay below 64 KiB.
  const UINT16 Total = static_cast<UINT16>(Table_.size());
  const UINT16 Count = static_cast<UINT16>(Blocks_.size());
  std::memcpy(&Table_[offsetof(CONFIG_BLOCK_TABLE_HEADER, TotalSize)], &Total, sizeof(Total));
  std::memcpy(&Table_[offsetof(CONFIG_BLOCK_TABLE_HEADER, NumberOfBlocks)], &Count, sizeof(Count));
  Table_.shrink_to_fit(); // nothing lies beyond the table, so a read past it is caught
}

EFI_STATUS IntelPlatformPolicy::Install(EFI_BOOT_SERVICES *BootServices) {
  // An existing table is kept, which preserves values written through BlockAddress before Install.
  // A block added after Build appears only once Build runs again.
  if (Table_.empty()) {
    Build();
  }
  // The vector's storage itself is published, so the table must not be rebuilt while the protocol
  // is in use.
  return InstallOn(BootServices, INTEL_POLICY_PROTOCOL_GUID, Table_.data());
}

// Gives a writable address inside the live table, valid until the next Build. Null means the GUID
// was not found or the table is not built yet.
UINT8 *IntelPlatformPolicy::BlockAddress(const EFI_GUID &Guid) {
  size_t Offset = sizeof(CONFIG_BLOCK_TABLE_HEADER);
  for (const BlockLayout &Layout : Blocks_) {
    // The GUID is compared with the table's bytes, not with the layout list, so a GUID overwritten
    // in the table is no longer found. The size test comes first to keep the comparison inside the
    // table.
    if (Offset + sizeof(CONFIG_BLOCK_HEADER) <= Table_.size() &&
        SameGuid(&Table_[Offset + offsetof(CONFIG_BLOCK_HEADER, Guid)], Guid)) {
      return &Table_[Offset];
    }
    // Steps by the declared sizes: with blocks of 40 and 64 bytes, the second starts 40 bytes
    // after the first and a third 104 bytes after it.
    Offset += Layout.Size;
  }
  return nullptr;
}

// Returns a copy, so later writes to the table do not show in it. The result is empty when the
// block is absent, unbuilt or smaller than a header.
std::vector<UINT8> IntelPlatformPolicy::Block(const EFI_GUID &Guid) const {
  size_t Offset = sizeof(CONFIG_BLOCK_TABLE_HEADER);
  for (const BlockLayout &Layout : Blocks_) {
    if (Offset + Layout.Size <= Table_.size() && Layout.Size >= sizeof(CONFIG_BLOCK_HEADER) &&
        SameGuid(&Table_[Offset + offsetof(CONFIG_BLOCK_HEADER, Guid)], Guid)) {
      return std::vector<UINT8>(Table_.begin() + Offset, Table_.begin() + Offset + Layout.Size);
    }
    Offset += Layout.Size;
  }
  return {};
}

// ---------------------------------------------------------------------------------------------

EFI_STATUS GopVersionService::Install(EFI_BOOT_SERVICES *BootServices) {
  Service.Protocol.GetVersion = GetVersionMember;
  Service.Owner = this;
  return InstallOn(BootServices, GOP_VERSION_PROTOCOL_GUID, &Service);
}

// On success the caller receives a pointer into Version_, not an allocation, and must not free it.
// On a preset failure *Version is left untouched.
EFI_STATUS GopVersionService::GetVersion(const CHAR8 *Language, CHAR16 **Version) {
  // Noted before the checks, so rejected calls are listed too.
  Languages_.push_back(Language != nullptr ? Language : "(null)");
  if (Version == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Status_ != EFI_SUCCESS) {
    return Status_;
  }
  *Version = Version_.data();
  return EFI_SUCCESS;
}

EFI_STATUS GopVersionSink::Install(EFI_BOOT_SERVICES *BootServices) {
  // Writes through the protocol land directly in this object's Record, which must therefore keep
  // its storage while installed.
  Protocol.Record = Record.data();
  return InstallOn(BootServices, GOP_VERSION_SINK_PROTOCOL_GUID, &Protocol);
}

// ---------------------------------------------------------------------------------------------

EFI_STATUS BootPhaseCallbacks::Install(EFI_BOOT_SERVICES *BootServices) {
  Service.Protocol.RegisterBootPhaseCallback = RegisterBootPhaseMember;
  Service.Owner = this;
  return InstallOn(BootServices, BOOT_PHASE_CALLBACK_PROTOCOL_GUID, &Service);
}

EFI_STATUS BootPhaseCallbacks::Register(BOOT_PHASE_CALLBACK Callback) {
  if (Callback == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Duplicates are kept: a callback registered twice runs twice in each phase.
  Callbacks_.push_back(Callback);
  return EFI_SUCCESS;
}

// Runs the callbacks in registration order. Their results are dropped, so one failing does not
// stop the rest.
void BootPhaseCallbacks::Enter(UINT32 Phase) {
  for (BOOT_PHASE_CALLBACK Callback : Callbacks_) {
    (void)Callback(Phase);
  }
}

// ---------------------------------------------------------------------------------------------

EFI_STATUS AcpiRegionPublisher::Install(EFI_BOOT_SERVICES *BootServices) {
  Service.Protocol.PublishRegion = PublishRegionMember;
  Service.Owner = this;
  return InstallOn(BootServices, ACPI_REGION_PUBLISH_PROTOCOL_GUID, &Service);
}

EFI_STATUS AcpiRegionPublisher::Publish(UINT32 Signature, UINT32 Address, UINT32 Length) {
  Log_.Record("PublishRegion", HexText(Signature) + " at " + HexText(Address) + " length " + HexText(Length));
  // The region is stored even when Status_ is a failure, so a refused publication can still be
  // examined.
  Regions_.push_back({Signature, Address, Length});
  return Status_;
}

// ---------------------------------------------------------------------------------------------

EFI_STATUS LegacyBiosService::Install(EFI_BOOT_SERVICES *BootServices) {
  gLegacyBios = this;
  Service.Protocol.Int86 = Int86Member;
  VOID *Unmodelled = reinterpret_cast<VOID *>(&UnmodelledLegacyMember);
  // Walks the members as an array of pointers, both ends included. This relies on them being
  // adjacent and pointer-sized, and on Int86 lying outside the range, since it was set above.
  for (VOID **Slot = &Service.Protocol.FarCall86; Slot <= &Service.Protocol.BootUnconventionalDevice; Slot++) {
    *Slot = Unmodelled;
  }
  Service.Owner = this;
  return InstallOn(BootServices, EFI_LEGACY_BIOS_PROTOCOL_GUID, &Service);
}

// Registers are only read, so after the call the caller finds its own input values as the output.
BOOLEAN LegacyBiosService::Int86(UINT8 Interrupt, EFI_IA32_REGISTER_SET *Registers) {
  if (Registers == nullptr) {
    Log_.Record("Fault", "Int86 called without registers");
    return TRUE;
  }
  // Logs the low 16 bits alone: an EAX of 0x12345678 appears as AX 0x5678. The stored call below
  // keeps the full register set as it was on entry.
  Log_.Record("Int86", HexText(Interrupt) + " AX " + HexText(Registers->EAX & 0xFFFF));
  Calls_.push_back({Interrupt, *Registers});
  return FALSE;
}

void LegacyBiosService::RecordUnmodelledCall() {
  Log_.Record("Fault", "a legacy BIOS member other than Int86 was called; the stand-in does not model it");
}

// ---------------------------------------------------------------------------------------------

EFI_STATUS ComponentNameDriver::Install(EFI_BOOT_SERVICES *BootServices) {
  // Kept for Manage, which also needs Handle_ from the installation below; Install must come
  // first.
  BootServices_ = BootServices;
  Service.Protocol.GetDriverName = GetDriverNameMember;
  Service.Protocol.GetControllerName = GetControllerNameMember;
  Service.Protocol.SupportedLanguages = Names_.SupportedLanguages.data();
  Service.Owner = this;
  // The two protocols have the same table layout, so one Service block serves under either GUID.
  const EFI_GUID &Guid = Names_.OlderProtocol ? EFI_COMPONENT_NAME_PROTOCOL_GUID : EFI_COMPONENT_NAME2_PROTOCOL_GUID;
  return BootServices->InstallProtocolInterface(&Handle_, &Guid, EFI_NATIVE_INTERFACE, &Service);
}

EFI_STATUS ComponentNameDriver::Manage(EFI_HANDLE Controller, const EFI_GUID &Protocol) {
  VOID *Interface = nullptr;
  // Opening BY_DRIVER registers this driver's handle as the one managing the controller. The open
  // is refused when another driver already holds the protocol that way, and the controller is then
  // not added to Managed_.
  EFI_STATUS Status =
      BootServices_->OpenProtocol(Controller, &Protocol, &Interface, Handle_, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (Status == EFI_SUCCESS) {
    Managed_.push_back(Controller);
  }
  return Status;
}

// Notes the language asked for, then matches it against the semicolon-separated list. An empty
// request matches nothing.
bool ComponentNameDriver::Speaks(const CHAR8 *Language) {
  const std::string Asked = Language != nullptr ? Language : "";
  Languages_.push_back(Language != nullptr ? Asked : "(null)");
  if (Asked == Names_.SupportedLanguages) {
    return !Asked.empty(); // its whole list: it answers in the first of them
  }
  size_t Start = 0;
  // For "en;fr" and a request of "fr", the first pass compares "en" and moves Start to 3; the
  // second finds no semicolon, takes End as 5 and matches. Without a match Start becomes 6, past
  // the size of 5, and the loop ends.
  while (Start <= Names_.SupportedLanguages.size()) {
    size_t End = Names_.SupportedLanguages.find(';', Start);
    if (End == std::string::npos) {
      End = Names_.SupportedLanguages.size();
    }
    // The whole entry must be equal, so "en" does not match "en-US".
    if (!Asked.empty() && Names_.SupportedLanguages.compare(Start, End - Start, Asked) == 0) {
      return true;
    }
    Start = End + 1;
  }
  return false;
}

EFI_STATUS ComponentNameDriver::GetDriverName(const CHAR8 *Language, CHAR16 **Name) {
  if (Language == nullptr || Name == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Speaks(Language)) {
    return EFI_UNSUPPORTED;
  }
  // The preset failure comes after the language check, so an unknown language still reports
  // EFI_UNSUPPORTED.
  if (Names_.DriverNameStatus != EFI_SUCCESS) {
    return Names_.DriverNameStatus;
  }
  *Name = Names_.DriverName.data();
  return EFI_SUCCESS;
}

EFI_STATUS ComponentNameDriver::GetControllerName(EFI_HANDLE Controller, EFI_HANDLE Child, const CHAR8 *Language,
                                                  CHAR16 **Name) {
  if (Controller == nullptr || Language == nullptr || Name == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Speaks(Language)) {
    return EFI_UNSUPPORTED;
  }
  bool IsManaged = false;
  for (EFI_HANDLE Held : Managed_) {
    IsManaged = IsManaged || Held == Controller;
  }
  // Names are given only for controllers that Manage opened successfully, and not for their
  // children.
  if (!IsManaged || Child != nullptr) {
    return EFI_UNSUPPORTED;
  }
  // Checked last, so a preset failure shows only for a request that would otherwise have
  // succeeded.
  if (Names_.ControllerNameStatus != EFI_SUCCESS) {
    return Names_.ControllerNameStatus;
  }
  *Name = Names_.ControllerName.data();
  return EFI_SUCCESS;
}

} // namespace sim
