/*
 * Builds a simulated machine on which the recovery driver runs from its entry point to the reset,
 * and keeps a record of what the driver did there. The constructor puts services, settings,
 * drives, variables and images in place; a test then publishes a signed agent, calls StartDriver
 * and, after that, Recover. While the driver runs, it comes back into this code through the
 * wrapped settings calls, the SMM handler and the agent's entry point, which store what they see
 * in the one live platform. The remaining methods read those records or free what a finished run
 * still holds.
 */
#include "RunPlatform.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "../acquire/RsaTestKey.h"
#include "../boot/BootImageFixture.h"
#include "platform/lib/DevicePathLib.h"
#include "platform/lib/Globals.h"
#include "platform/lib/Memory.h"
#include "platform/services/OsRecovery.h"
#include "platform/standin/CryptoService.h"
#include "platform/standin/RegularExpressionService.h"
#include "platform/uefi/LoadedImage.h"
#include "recovery/acquire/AgentSigningKey.h"
#include "recovery/acquire/RecoveryAcquire.h"
#include "recovery/boot/RecoveryBoot.h"
#include "recovery/core/RecoveryVariables.h"
#include "recovery/ui/ProgressDisplay.h"
#include "support/BootPathBytes.h"
#include "platform/lib/ServiceLookup.h"

extern "C" EFI_STATUS EFIAPI VexOsRecoveryEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

namespace run_test {

// The wrapped settings calls and AgentEntry are plain functions with no argument that leads to the
// platform, so they find it here. The constructor sets it and the destructor clears it, so only
// one platform may exist at a time.
RunPlatform *RunPlatform::Current = nullptr;

namespace {

constexpr UINT32 NV_BS_RT = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// Made on first use and kept for the life of the process, so all platforms share one key pair. The
// modulus in the settings and the signatures from PublishAgent must both come from it, or no
// manifest would verify.
const manifest_test::RsaTestKey &TestKey() {
  static const manifest_test::RsaTestKey *Key = new manifest_test::RsaTestKey();
  return *Key;
}

// Two lowercase digits for each byte, with the leading zero kept: 0x0A gives "0a". Two has a third
// place for the terminator that snprintf writes.
std::string HexDigest(const std::string &Bytes) {
  std::string Hex;
  for (UINT8 Byte : manifest_test::Sha256(Bytes)) {
    char Two[3];
    std::snprintf(Two, sizeof(Two), "%02x", Byte);
    Hex += Two;
  }
  return Hex;
}

// A record of 104 bytes, all zero except the one at offset 77.
std::vector<UINT8> KxOrder(UINT8 KindEnabled) {
  std::vector<UINT8> Record(104, 0);
  Record[77] = KindEnabled;
  return Record;
}

// The settings service as the platform has it, with a look at the calls in between.
EFI_STATUS EFIAPI WrappedImageSettings(RecoverySettingsRecord *Record) {
  // WrappedConfigFlags looks at this count to tell whether the image settings have been read yet.
  RunPlatform::Current->ImageSettingsReads++;
  return RecoverySettingsStandInInterface()->GetImageSettings(Record);
}

// Runs the test's BeforeLoadOption hook at the first read of the flags that follows a read of the
// image settings. The flags are fetched before the hook runs, so whatever the hook changes does
// not alter this answer.
EFI_STATUS EFIAPI WrappedConfigFlags(UINT8 *Buffer, UINTN Size) {
  EFI_STATUS Status = RecoverySettingsStandInInterface()->GetConfigFlags(Buffer, Size);
  RunPlatform &Platform = *RunPlatform::Current;
  if (Platform.ImageSettingsReads != 0 && Platform.BeforeLoadOption) {
    // The hook is emptied before it is called, so it runs once, even if it causes another read of
    // the flags itself.
    std::exchange(Platform.BeforeLoadOption, nullptr)();
  }
  return Status;
}

// Filled in by the constructor. It has static storage because the protocol database is given its
// address.
RECOVERY_SETTINGS_PROTOCOL gWrappedSettings = {};

EFI_STATUS EFIAPI NetworkSupportEntry(EFI_HANDLE, EFI_SYSTEM_TABLE *) { return EFI_SUCCESS; }

// Stands in for the recovery agent: it notes what an agent would find on being started, adds that
// view to AgentStarts and returns the answer the test chose. Whatever is absent leaves its part of
// the view unset, so a test sees the gap instead of a crash.
EFI_STATUS EFIAPI AgentEntry(EFI_HANDLE Image, EFI_SYSTEM_TABLE *System) {
  RunPlatform &Platform = *RunPlatform::Current;
  AgentView View;
  // The agent looks at itself through the simulator, not the boot services: a fault sweep counts
  // and fails the driver's calls, and what the agent found must not depend on which one failed.
  (void)System;
  auto *Loaded = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(
      Platform.Sim.Boot().Protocols.Interface(Image, EFI_LOADED_IMAGE_PROTOCOL_GUID));
  if (Loaded != nullptr) {
    const auto *Options = static_cast<const UINT8 *>(Loaded->LoadOptions);
    if (Options != nullptr) {
      View.LoadOptions.assign(Options, Options + Loaded->LoadOptionsSize);
    }
    // The full path is allocated for the caller, so it is freed here; otherwise it would show up
    // as a leak of the run.
    if (EFI_DEVICE_PATH_PROTOCOL *Full = FileDevicePath(Loaded->DeviceHandle, u"\\efi\\boot\\bootx64.efi")) {
      View.LoaderReadableByPath = sim::MemoryVolume::ReadByDevicePath(Full).has_value();
      FreePool(Full);
    }
    // Names and contents are copied now, since the volume the agent was started from may be gone
    // by the time the test looks.
    if (sim::MemoryVolume *Volume = Platform.Storage.Volumes.VolumeOn(Loaded->DeviceHandle)) {
      for (const std::u16string &Path : Volume->Walk()) {
        View.Files.push_back(Path);
        if (std::optional<std::vector<UINT8>> Bytes = Volume->ReadFile(Path)) {
          View.Contents.emplace_back(Path, *Bytes);
        }
      }
    }
  }
  // BootCurrent is two bytes, low byte first: 0x1A, 0x00 is option 0x001A. A variable of another
  // size is treated as absent.
  if (auto Current = Platform.Sim.Variables.Get(u"BootCurrent", EFI_GLOBAL_VARIABLE);
      Current && Current->Data.size() == 2) {
    View.BootCurrent = static_cast<UINT16>(Current->Data[0] | Current->Data[1] << 8);
    const char16_t Hex[] = u"0123456789ABCDEF";
    std::u16string BootName = u"Boot";
    // Takes four bits at a time from the top, so the name always has four uppercase digits: 0x001A
    // gives 0, 0, 1, A and thus "Boot001A".
    for (int Shift = 12; Shift >= 0; Shift -= 4) {
      BootName += Hex[(*View.BootCurrent >> Shift) & 0xF];
    }
    if (auto Option = Platform.Sim.Variables.Get(BootName, EFI_GLOBAL_VARIABLE)) {
      View.BootOption = Option->Data;
    }
  }
  View.WatchdogArmed = Platform.Sim.Boot().Events.WatchdogDeadline().has_value();
  for (const sim::StoredVariable &Variable : Platform.Sim.Variables.All()) {
    if (std::memcmp(&Variable.Guid, &AGENT_CONFIGURATION_VARIABLE_GUID, sizeof(EFI_GUID)) == 0) {
      View.AgentVariables.push_back(Variable.Name);
    }
  }
  Platform.AgentStarts.push_back(std::move(View));
  return Platform.AgentAnswer;
}

} // namespace

const std::vector<UINT8> &SigningKeyModulus() { return TestKey().Modulus(); }

// Writes the version line and then one line per file with digest, path and size, each ended by CR
// LF. Digest and size come from the intact bytes; the Corrupt and Missing marks are not looked at
// here, so such files are listed as if nothing were wrong with them.
std::string ManifestFor(UINT16 Version, const std::vector<AgentFile> &Files) {
  std::string Text = "agent_version=" + std::to_string(Version) + "\r\n";
  for (const AgentFile &File : Files) {
    Text += HexDigest(File.Bytes) + " " + File.Path + " " + std::to_string(File.Bytes.size()) + "\r\n";
  }
  return Text;
}

// The constructor registers the agent's image with these bytes and PublishStandardAgent publishes
// the same ones, so both have to take them from here. Only the last byte differs from the
// fixture's image.
std::string AgentLoaderBytes() {
  std::vector<UINT8> Bytes = bootimage::PeImage();
  Bytes.back() = 0xA6;
  return std::string(Bytes.begin(), Bytes.end());
}

// Storage is built from the boot services of Sim, so Sim must be declared before it in the class.
RunPlatform::RunPlatform() : Storage(Sim.BootServices()) {
  Current = this;
  // Has to come before the installs below, which go through gBS.
  InitializeDriverLib(Sim.Boot().Images.FirmwareImage(), Sim.SystemTable());
  Sim.Io.AddIndexedBank(0x72, 0x73, &Cmos_);
  (void)Sim.Hii.Install(gBS);
  (void)Sim.Pcds.Install(gBS);
  Sim.Pcds.DefineBool(&RECOVERY_ENABLED_SETTING_TOKEN_SPACE_GUID, RECOVERY_ENABLED_SETTING_TOKEN, false);
  Sim.Pcds.DefineBool(nullptr, PCD_MEMORY_TYPE_INFO_UPDATE, true);
  for (UINTN Token :
       {PCD_USB_HOST_CONTROLLERS_CONNECTED, PCD_USB_CONNECT_MODE_CHECK, PCD_ENCRYPTED_BOOT_VALUE_ENABLED}) {
    Sim.Pcds.DefineBool(nullptr, Token, false);
  }
  (void)Sim.StatusCodes.Install(gBS);
  (void)Dialogs.InstallAll(gBS);
  (void)Sim.Smm.PublishRegionTable(gBS, 4, 1);
  (void)Sim.Smm.InstallProtocol(gBS);
  Sim.Smm.SetHandler([this](VOID *CommBuffer, UINTN *) { AnswerSmm(*static_cast<FirmwareMessage *>(CommBuffer)); });

  // A null handle asks for a new one, so it is reset before each install; otherwise the next
  // service would land on the handle of the one before.
  EFI_HANDLE Handle = nullptr;
  (void)InstallRegularExpressionService(gBS, &Handle);
  Handle = nullptr;
  (void)InstallCryptoService(gBS, &Handle, CryptoServiceMembers::All);

  // The agent key is the modulus of the test key, which is what lets the signatures made by
  // PublishAgent verify. The copy has no bound of its own: PublicKey must be at least as long as
  // the modulus.
  std::copy(SigningKeyModulus().begin(), SigningKeyModulus().end(), Settings.Agent.PublicKey);
  Settings.Agent.Url = u"http://127.0.0.1/agent/";
  Settings.Agent.UserName = u"";
  Settings.Agent.Password = u"";
  std::fill(std::begin(Settings.Image.PublicKey), std::end(Settings.Image.PublicKey), UINT8{0x5C});
  Settings.Image.Url = u"http://127.0.0.1/image.wim";
  Settings.Image.UserName = u"imager";
  Settings.Image.Password = u"s3cret";
  Settings.ConfigFlags = RECOVERY_CONFIG_EMBEDDED_SOURCE_ALLOWED | (0x0000ABCDULL << RECOVERY_FLAGS_AGENT_SHIFT);
  Settings.TriggerFlags = 0x12345678ULL << RECOVERY_FLAGS_AGENT_SHIFT;
  Handle = nullptr;
  (void)InstallRecoverySettingsStandIn(gBS, &Settings, &Handle);
  gWrappedSettings = *RecoverySettingsStandInInterface();
  gWrappedSettings.GetImageSettings = WrappedImageSettings;
  gWrappedSettings.GetConfigFlags = WrappedConfigFlags;
  (void)gBS->ReinstallProtocolInterface(Handle, &RECOVERY_SETTINGS_PROTOCOL_GUID, RecoverySettingsStandInInterface(),
                                        &gWrappedSettings);
  Handle = nullptr;
  (void)InstallRecoveryDownloadStandIn(gBS, &Downloads, &Handle);
  // Setup's network choice: an address from DHCP, the address list not locked.
  for (UINTN Option : {RECOVERY_DOWNLOAD_OPTION_STATIC_CONFIG, RECOVERY_DOWNLOAD_OPTION_ADDRESS_LOCK}) {
    // The option is passed by address as a single byte. The download service must already be
    // installed, as it is just above, or the lookup finds nothing and both options stay as they
    // were.
    const UINT8 Off = 0;
    RECOVERY_DOWNLOAD_PROTOCOL *Download = LocateService<RECOVERY_DOWNLOAD_PROTOCOL>();
    if (Download != nullptr) {
      (void)Download->SetOption(Download, Option, &Off);
    }
  }
  (void)Nic.Install(gBS);
  Nic.Nic.Address = {10, 0, 2, 15};
  Nic.Nic.Mask = {255, 255, 255, 0};
  Nic.Nic.First = {10, 0, 2, 15};

  (void)Storage.Start();
  Local.SetLabel(u"TM_AED");
  // The bytes are kept in a member, so the pointer handed to Install stays valid while the
  // platform lives.
  LocalPath_ = bootpath::PathBytes().Pci(0x17, 0).Sata(1).Bytes();
  Handle = nullptr;
  (void)Local.Install(gBS, &Handle, reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(LocalPath_.data()));
  Embedded.SetLabel(u"KX_AED");
  EmbeddedPath_ = bootpath::PathBytes().Pci(0x1E, 4).Usb(2).Bytes();
  Handle = nullptr;
  (void)Embedded.Install(gBS, &Handle, reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(EmbeddedPath_.data()));
  Embedded.AddTextFile(u"efi/kx/devfw/firmware.bin", "device firmware");
  Embedded.AddTextFile(u"old-agent.txt", "the agent staged last time");
  // The same device and function as Pci(0x1E, 4) in EmbeddedPath_; change the two together.
  Services.Location[1] = 0x1E;
  Services.Location[2] = 4;

  Sim.Variables.Put(u"KxVex", KX_VARIABLE_GUID, NV_BS_RT, {1, 1, 1, 1});
  Sim.Variables.Put(u"KX_UefiBootOrder", KX_VARIABLE_GUID, NV_BS_RT, KxOrder(1));
  Sim.Variables.Put(u"KX_LegacyBootOrder", KX_VARIABLE_GUID, NV_BS_RT, KxOrder(1));
  Sim.Variables.Put(u"KX_BootOptions", KX_VARIABLE_GUID, NV_BS_RT, {0, 0, 0, 0, 0, 0, 0, 0});

  sim::ImageDefinition Agent;
  Agent.Name = u"RecoveryAgent.efi";
  Agent.Entry = AgentEntry;
  Agent.Subsystem = sim::EFI_IMAGE_SUBSYSTEM_EFI_APPLICATION;
  const std::string Loader = AgentLoaderBytes();
  Agent.Bytes.assign(Loader.begin(), Loader.end());
  Sim.RegisterImage(std::move(Agent));
  sim::ImageDefinition Support;
  Support.Name = u"NetworkSupport.efi";
  Support.FirmwareFile = NetworkSupportImage;
  Support.Entry = NetworkSupportEntry;
  Sim.RegisterImage(std::move(Support));
  sim::ImageDefinition Driver;
  Driver.Name = u"VexOsRecovery.efi";
  Driver.Entry = VexOsRecoveryEntryPoint;
  Driver.State = {"RecoveryCore",     "SmmChannel",   "RecoveryDialogs", "RecoveryAcquire",
                  "RecoveryProgress", "RecoveryBoot", "KxBootConfig"};
  Sim.RegisterImage(std::move(Driver));
}

// The order matters: the buffers are freed and the storage stopped while the library still has its
// boot services, and only then are its globals cleared.
RunPlatform::~RunPlatform() {
  ReleaseBootState();
  Storage.Stop();
  InitializeDriverLib(nullptr, nullptr);
  Current = nullptr;
}

// Starts the driver and afterwards gives its loaded image a device handle. The entry point has
// already returned by then, so only later calls such as StartRecovery see the volume.
EFI_STATUS RunPlatform::StartDriver() {
  EFI_STATUS Status = Sim.Boot().Images.LoadAndStart(u"VexOsRecovery.efi", &DriverImage_);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The driver's image lives in a firmware volume, where the network support image sits beside it.
  FirmwareVolumePath_ = {MEDIA_DEVICE_PATH, 7, 20, 0};
  // Sixteen bytes, 0xA0 to 0xAF, follow the four of the header and make up the node length of 20
  // given there.
  for (int Index = 0; Index < 16; Index++) {
    FirmwareVolumePath_.push_back(static_cast<UINT8>(0xA0 + Index));
  }
  // The end node completes the path at 24 bytes. This must be done before the path is installed,
  // because growing the vector may move its data and leave the installed pointer dangling.
  FirmwareVolumePath_.insert(FirmwareVolumePath_.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  EFI_HANDLE Volume = nullptr;
  Status = gBS->InstallProtocolInterface(&Volume, &EFI_DEVICE_PATH_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                         FirmwareVolumePath_.data());
  EFI_LOADED_IMAGE_PROTOCOL *Own = nullptr;
  if (!EFI_ERROR(Status)) {
    // Own is set only when this succeeds, so the check below also guards the write through it.
    Status = gBS->HandleProtocol(DriverImage_, &EFI_LOADED_IMAGE_PROTOCOL_GUID, reinterpret_cast<VOID **>(&Own));
  }
  if (!EFI_ERROR(Status)) {
    Own->DeviceHandle = Volume;
  }
  return Status;
}

// Calls StartRecovery and returns the reset that ended it, if there was one. The protocol is
// fetched through the simulator, because a fault sweep arms its failure before this call and a
// lookup made here would count as one of the driver's.
std::optional<sim::ResetRecord> RunPlatform::Recover(UINT32 Trigger, const UINT8 *RequestData) {
  std::vector<EFI_HANDLE> Handles = Sim.Boot().Protocols.HandlesWith(OS_RECOVERY_PROTOCOL_GUID);
  if (Handles.empty()) {
    return std::nullopt;
  }
  auto *Protocol =
      static_cast<OS_RECOVERY_PROTOCOL *>(Sim.Boot().Protocols.Interface(Handles[0], OS_RECOVERY_PROTOCOL_GUID));
  // Cleared so that an earlier run's status cannot be mistaken for this one's. It stays empty if a
  // reset ends the run before StartRecovery returns.
  StartStatus.reset();
  return Sim.RunUntilReset([&] { StartStatus = Protocol->StartRecovery(Trigger, RequestData); });
}

// The rows point into the strings of Served, and Downloads points at the rows. Adding to Served
// may move those strings, so the whole table is rebuilt after each change.
void RunPlatform::RefreshDownloads() {
  DownloadTable_.clear();
  for (const ServedFile &File : Served) {
    DownloadTable_.push_back(
        {File.Url.c_str(), reinterpret_cast<const UINT8 *>(File.Bytes.data()), File.Bytes.size(), EFI_SUCCESS, 0});
  }
  Downloads.Files = DownloadTable_.data();
  Downloads.FileCount = DownloadTable_.size();
}

// Signs the manifest of the intact files and then puts everything where Kind says; any kind other
// than the embedded device or local drive goes to the network. A corrupt file gets "tampered"
// added, so both its size and its digest disagree with the manifest, and a missing one is listed
// but not put anywhere.
void RunPlatform::PublishAgent(RecoverySourceKind Kind, UINT16 Version, const std::vector<AgentFile> &Files) {
  const std::string Manifest = ManifestFor(Version, Files);
  const std::vector<UINT8> Signature = TestKey().Sign(Manifest);
  std::vector<std::pair<std::string, std::string>> Put = {
      {"recovery.mft", Manifest}, {"recovery.sig", std::string(Signature.begin(), Signature.end())}};
  for (const AgentFile &File : Files) {
    if (!File.Missing) {
      Put.emplace_back(File.Path, File.Corrupt ? File.Bytes + "tampered" : File.Bytes);
    }
  }
  for (const auto &[Path, Bytes] : Put) {
    std::u16string Wide(Path.begin(), Path.end());
    if (Kind == SourceEmbeddedDevice) {
      Embedded.AddFile(Wide, std::vector<UINT8>(Bytes.begin(), Bytes.end()));
    } else if (Kind == SourceLocalDrive) {
      Local.AddFile(Wide, std::vector<UINT8>(Bytes.begin(), Bytes.end()));
    } else {
      std::string Url = NetworkBase + Path;
      // Manifest paths use backslashes, URLs slashes: "agent\x.bin" is served as "agent/x.bin"
      // under NetworkBase.
      std::replace(Url.begin(), Url.end(), '\\', '/');
      Served.push_back({Url, Bytes});
    }
  }
  RefreshDownloads();
}

// The tag is in both the payload's name and its contents, so payloads of different sources or
// versions cannot be confused. Kind 2 with version 9 gives "agent\payload-2-9.bin" with 3000 times
// 'c' and then "2-9", 3003 bytes in all. RunOnce in the fault sweep builds the same name and bytes
// again to compare, so change both together.
void RunPlatform::PublishStandardAgent(RecoverySourceKind Kind, UINT16 Version, bool Corrupt, bool Missing) {
  const std::string Tag = std::to_string(Kind) + "-" + std::to_string(Version);
  PublishAgent(
      Kind, Version,
      {{AgentLoaderPath, AgentLoaderBytes()},
       {"agent\\payload-" + Tag + ".bin", std::string(3000, static_cast<char>('a' + Kind)) + Tag, Corrupt, Missing}});
}

void RunPlatform::PutInfoLog(std::vector<UINT8> Bytes) {
  Sim.Variables.Put(u"OsRecoveryInfoLog",
                    {0xec8feb88, 0xb1d1, 0x4f0f, {0xab, 0x9f, 0x86, 0xcd, 0xb5, 0x3e, 0xa4, 0x45}}, NV_BS_RT,
                    std::move(Bytes));
}

// No value means that the variable does not exist; an empty vector means that it exists without
// data.
std::optional<std::vector<UINT8>> RunPlatform::InfoLog() const {
  auto Stored = Sim.Variables.Get(u"OsRecoveryInfoLog",
                                  {0xec8feb88, 0xb1d1, 0x4f0f, {0xab, 0x9f, 0x86, 0xcd, 0xb5, 0x3e, 0xa4, 0x45}});
  return Stored ? std::optional<std::vector<UINT8>>(Stored->Data) : std::nullopt;
}

// A variable that is not exactly four bytes long counts as absent. The value is copied out because
// the byte buffer need not be aligned for a UINT32.
std::optional<UINT32> RunPlatform::RecoveryStatus() const {
  auto Stored = Sim.Variables.Get(u"OsRecoveryStatus", OS_RECOVERY_VARIABLE_GUID);
  if (!Stored || Stored->Data.size() != 4) {
    return std::nullopt;
  }
  UINT32 Value = 0;
  std::memcpy(&Value, Stored->Data.data(), 4);
  return Value;
}

// Plays the SMM side of a message. The record is read whatever the function code, so every message
// must carry the address of one.
void RunPlatform::AnswerSmm(FirmwareMessage &Message) {
  auto *Record = reinterpret_cast<RecoveryEventRecord *>(static_cast<UINTN>(Message.DataAddress));
  SeenMessage Seen{Message.FunctionCode, {}};
  // Copied before the answer is written, so Messages holds what the driver sent, without the
  // ResetRequest set below.
  std::memcpy(&Seen.Record, Record, sizeof(Seen.Record));
  Messages.push_back(Seen);
  if (Message.FunctionCode == FIRMWARE_RECOVERY_RUN_ENDED) {
    Record->ResetRequest = SmmResetRequest;
  }
  Message.ReturnStatus = SmmAnswer;
}

std::vector<UINT8> RunPlatform::CodesSent() const {
  std::vector<UINT8> Codes;
  for (const SeenMessage &Seen : Messages) {
    Codes.push_back(Seen.FunctionCode);
  }
  return Codes;
}

// Searches from the end, so the latest message with the code wins; null if there is none. The
// pointer leads into Messages and is good only until another message is added.
const SeenMessage *RunPlatform::LastMessageOf(UINT8 Code) const {
  for (auto It = Messages.rbegin(); It != Messages.rend(); ++It) {
    if (It->FunctionCode == Code) {
      return &*It;
    }
  }
  return nullptr;
}

std::vector<std::u16string> RunPlatform::ScreenLines() const {
  std::vector<std::u16string> Lines;
  for (const sim::DialogScreen &Screen : Dialogs.Screens()) {
    for (const std::u16string &Line : Screen.LineTexts()) {
      Lines.push_back(Line);
    }
  }
  return Lines;
}

// Picks the logged writes whose detail mentions the agent's GUID and cuts the name off at the
// first space. The log's order is kept, and a variable written twice is listed twice.
std::vector<std::string> RunPlatform::AgentVariableWrites() const {
  std::vector<std::string> Names;
  const std::string Guid = sim::GuidText(AGENT_CONFIGURATION_VARIABLE_GUID);
  for (const sim::TimelineEntry &Entry : Sim.Log.OfKind("SetVariable")) {
    if (Entry.Detail.find(Guid) != std::string::npos) {
      Names.push_back(Entry.Detail.substr(0, Entry.Detail.find(' ')));
    }
  }
  return Names;
}

// Frees the driver's globals that outlive a run, since a reset never gives the driver the chance.
// The fault sweep calls it before checking for leaks and the destructor calls it again, so each
// candidate slot is emptied once freed.
void RunPlatform::ReleaseBootState() {
  // A reference to the slot itself, so that setting it to null below changes the array and not a
  // copy.
  for (ManifestCandidate *&Candidate : ManifestCandidates) {
    if (Candidate != nullptr) {
      FreePool(Candidate->Manifest);
      FreePool(Candidate->Signature);
      FreePool(Candidate);
      Candidate = nullptr;
    }
  }
  FreeAndClear(AgentSigningKey);
  FreeAndClear(AgentBaseUrl);
  FreeAndClear(CurrentFileName);
  (VOID) DownloadProgress(0, 0);
}

std::string RunPlatform::Leaks() const { return Sim.Memory.DescribeOutstanding(); }

} // namespace run_test
