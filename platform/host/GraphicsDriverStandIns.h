// Stand-ins for the outside services around the graphics drivers: the platform's information
// strings, the Intel platform policy with its configuration-block table, the Intel GOP driver's
// version text and the record that keeps a copy of it, the boot-phase callback, the ACPI region
// service, the compatibility module's legacy BIOS, and a graphics driver that names itself and the
// controllers it manages through the Component Name protocols. Each records what it was asked;
// members that take no This reach the one live instance of their class.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/pi/LegacyBios.h"
#include "platform/services/DisplayPlatformServices.h"
#include "platform/services/GraphicsDriverServices.h"
#include "platform/uefi/ComponentName.h"
#include "platform/uefi/SystemTable.h"
#include "Timeline.h"

namespace sim {

struct InfoStringRecord {
  UINTN Index;
  std::u16string Text;
};

class PlatformInfoStrings {
public:
  explicit PlatformInfoStrings(Timeline &Log) : Log_(Log) {}
  ~PlatformInfoStrings();
  EFI_STATUS Install(EFI_BOOT_SERVICES *BootServices);
  EFI_STATUS SetInfoString(UINTN Index, const CHAR16 *Text);
  const std::vector<InfoStringRecord> &Strings() const { return Strings_; }
  PLATFORM_INFO_STRING_PROTOCOL Protocol{};

private:
  Timeline &Log_;
  std::vector<InfoStringRecord> Strings_;
};

// A configuration-block table as the platform's policy component lays it out: the 0x24-byte
// header, then the blocks in the order added. The table's interface is its bytes; tests read and
// shape them directly (a header that lies about sizes, a block cut short).
class IntelPlatformPolicy {
public:
  // A block of Size bytes (its header included) named Guid, zero-filled otherwise.
  void AddBlock(const EFI_GUID &Guid, UINT16 Size);
  // Lays the table out again: TotalSize and NumberOfBlocks describe the blocks added.
  void Build();
  EFI_STATUS Install(EFI_BOOT_SERVICES *BootServices); // builds first when nothing was built
  std::vector<UINT8> &Table() { return Table_; }
  // The bytes of the first block named Guid; empty when there is none.
  std::vector<UINT8> Block(const EFI_GUID &Guid) const;
  UINT8 *BlockAddress(const EFI_GUID &Guid);

private:
  struct BlockLayout {
    EFI_GUID Guid;
    UINT16 Size;
  };
  std::vector<BlockLayout> Blocks_;
  std::vector<UINT8> Table_;
};

// The Intel GOP driver's version service: GetVersion answers Version (or Status).
class GopVersionService {
public:
  EFI_STATUS Install(EFI_BOOT_SERVICES *BootServices);
  void SetVersion(std::u16string Version) { Version_ = std::move(Version); }
  void SetStatus(EFI_STATUS Status) { Status_ = Status; }
  const std::vector<std::string> &LanguagesAsked() const { return Languages_; }
  EFI_STATUS GetVersion(const CHAR8 *Language, CHAR16 **Version);

  struct Interface {
    GOP_VERSION_PROTOCOL Protocol;
    GopVersionService *Owner;
  };
  Interface Service{};

private:
  std::u16string Version_ = u"";
  EFI_STATUS Status_ = EFI_SUCCESS;
  std::vector<std::string> Languages_;
};

// The record that keeps a copy of the GOP version text at byte 0x64; RecordSize bytes long.
class GopVersionSink {
public:
  explicit GopVersionSink(size_t RecordSize = 0x64 + 2 * GOP_VERSION_TEXT_CHARS) : Record(RecordSize, 0) {}
  EFI_STATUS Install(EFI_BOOT_SERVICES *BootServices);
  std::vector<UINT8> Record;
  GOP_VERSION_SINK_PROTOCOL Protocol{};
};

// Keeps the callbacks registered; Enter(Phase) calls each of them in registration order.
class BootPhaseCallbacks {
public:
  EFI_STATUS Install(EFI_BOOT_SERVICES *BootServices);
  void Enter(UINT32 Phase);
  const std::vector<BOOT_PHASE_CALLBACK> &Callbacks() const { return Callbacks_; }
  EFI_STATUS Register(BOOT_PHASE_CALLBACK Callback);

  struct Interface {
    BOOT_PHASE_CALLBACK_PROTOCOL Protocol;
    BootPhaseCallbacks *Owner;
  };
  Interface Service{};

private:
  std::vector<BOOT_PHASE_CALLBACK> Callbacks_;
};

struct PublishedRegion {
  UINT32 Signature;
  UINT32 Address;
  UINT32 Length;
};

// The ACPI region service: records each publication and answers Status.
class AcpiRegionPublisher {
public:
  explicit AcpiRegionPublisher(Timeline &Log) : Log_(Log) {}
  EFI_STATUS Install(EFI_BOOT_SERVICES *BootServices);
  void SetStatus(EFI_STATUS Status) { Status_ = Status; }
  const std::vector<PublishedRegion> &Regions() const { return Regions_; }
  EFI_STATUS Publish(UINT32 Signature, UINT32 Address, UINT32 Length);

  struct Interface {
    ACPI_REGION_PUBLISH_PROTOCOL Protocol;
    AcpiRegionPublisher *Owner;
  };
  Interface Service{};

private:
  Timeline &Log_;
  EFI_STATUS Status_ = EFI_SUCCESS;
  std::vector<PublishedRegion> Regions_;
};

struct Int86Call {
  UINT8 Interrupt;
  EFI_IA32_REGISTER_SET Registers; // as handed in
};

// The compatibility module's legacy BIOS: Int86 is recorded and returns with the carry clear. Its
// other members are not modelled; calling one is recorded as a fault.
class LegacyBiosService {
public:
  explicit LegacyBiosService(Timeline &Log) : Log_(Log) {}
  EFI_STATUS Install(EFI_BOOT_SERVICES *BootServices);
  const std::vector<Int86Call> &Calls() const { return Calls_; }
  BOOLEAN Int86(UINT8 Interrupt, EFI_IA32_REGISTER_SET *Registers);
  void RecordUnmodelledCall();

  struct Interface {
    EFI_LEGACY_BIOS_PROTOCOL Protocol;
    LegacyBiosService *Owner;
  };
  Interface Service{};

private:
  Timeline &Log_;
  std::vector<Int86Call> Calls_;
};

// A graphics driver as the Component Name protocols show it: an image handle of its own with
// EFI_COMPONENT_NAME2_PROTOCOL (or the older protocol), which opens the controllers it manages
// BY_DRIVER. It answers only in its own languages, and the controller name only for a managed
// controller without a child.
struct GraphicsDriverNames {
  std::u16string DriverName;
  std::u16string ControllerName;
  std::string SupportedLanguages = "en-US";
  bool OlderProtocol = false;
  EFI_STATUS DriverNameStatus = EFI_SUCCESS;
  EFI_STATUS ControllerNameStatus = EFI_SUCCESS;
};

class ComponentNameDriver {
public:
  explicit ComponentNameDriver(GraphicsDriverNames Names) : Names_(std::move(Names)) {}
  EFI_STATUS Install(EFI_BOOT_SERVICES *BootServices);
  // Opens Protocol of Controller BY_DRIVER, as the driver's Start would.
  EFI_STATUS Manage(EFI_HANDLE Controller, const EFI_GUID &Protocol);
  EFI_HANDLE Handle() const { return Handle_; }
  const std::vector<std::string> &LanguagesAsked() const { return Languages_; }

  EFI_STATUS GetDriverName(const CHAR8 *Language, CHAR16 **Name);
  EFI_STATUS GetControllerName(EFI_HANDLE Controller, EFI_HANDLE Child, const CHAR8 *Language, CHAR16 **Name);

  struct Interface {
    EFI_COMPONENT_NAME2_PROTOCOL Protocol;
    ComponentNameDriver *Owner;
  };
  Interface Service{};

private:
  bool Speaks(const CHAR8 *Language);
  GraphicsDriverNames Names_;
  EFI_BOOT_SERVICES *BootServices_ = nullptr;
  EFI_HANDLE Handle_ = nullptr;
  std::vector<EFI_HANDLE> Managed_;
  std::vector<std::string> Languages_;
};

} // namespace sim
