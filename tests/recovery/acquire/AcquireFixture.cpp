/*
 * Builds the simulated machine on which agent acquisition is tested, and the signed content it
 * fetches. SetUp installs the services and volumes, points the driver's own image at a firmware
 * volume, and connects the hooks to the running test through the static Current. A test then
 * publishes an agent: the manifest text is made from the file list and signed with the suite's
 * key, and manifest, signature and files go to one source, either a memory volume or the download
 * table. Results are read back from the RAM disk volume, the timeline and the recorded failure
 * stages. TearDown disconnects the hooks and frees module state before the base class finishes.
 */
#include "AcquireFixture.h"

#include <algorithm>
#include <cstdio>

#include "platform/lib/DevicePathLib.h"
#include "platform/uefi/LoadedImage.h"

namespace acquire_test {

std::string HexDigest(const std::string &Bytes) {
  std::string Hex;
  for (UINT8 Byte : manifest_test::Sha256(Bytes)) {
    // Two hex digits and the terminator snprintf writes.
    char Two[3];
    std::snprintf(Two, sizeof(Two), "%02x", Byte);
    Hex += Two;
  }
  return Hex;
}

std::string ManifestFor(UINT16 Version, const std::vector<AgentFile> &Files) {
  std::string Text = "agent_version=" + std::to_string(Version) + "\r\n";
  for (const AgentFile &File : Files) {
    // A record normally describes the file's real bytes: content "abc" gets the digest of "abc"
    // and size 3. Setting DigestOf or DeclaredSize changes the record alone, which gives a
    // manifest that disagrees with its file.
    Text += HexDigest(File.DigestOf.value_or(File.Bytes)) + " " + File.Path + " " +
            std::to_string(File.DeclaredSize.value_or(File.Bytes.size())) + "\r\n";
  }
  return Text;
}

namespace {

// A device path for the firmware's own image, so images can be named in its volume.
std::vector<UINT8> FirmwareVolumePath() {
  // The third and fourth bytes are the node's length, low byte first: 20 is the 4-byte header plus
  // the 16 bytes pushed below.
  std::vector<UINT8> Path = {MEDIA_DEVICE_PATH, 7, 20, 0};
  for (int Index = 0; Index < 16; Index++) {
    Path.push_back(static_cast<UINT8>(0xA0 + Index));
  }
  // Code that walks a device path stops at this end node, itself 4 bytes long.
  Path.insert(Path.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  return Path;
}

} // namespace

EFI_STATUS EFIAPI AcquireTest::NetworkSupportEntry(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  NetworkSupportStarts++;
  return NetworkSupportAnswer;
}

// One key serves the whole suite, so it is not generated again for each test.
void AcquireTest::SetUpTestSuite() { Key = new manifest_test::RsaTestKey(); }

void AcquireTest::TearDownTestSuite() {
  delete Key;
  Key = nullptr;
}

void AcquireTest::SetUp() {
  // The base class is set up first and torn down last, so what this fixture installs lives within
  // the base's lifetime.
  CandidateTableTest::SetUp();
  Current = this;
  // These two are static and would otherwise carry over from the previous test.
  NetworkSupportAnswer = EFI_SUCCESS;
  NetworkSupportStarts = 0;
  ASSERT_EQ(Sim.Hii.Install(gBS), EFI_SUCCESS);
  EFI_HII_HANDLE Main = nullptr;
  ASSERT_EQ(RegisterMainPackageList(&Main), EFI_SUCCESS);
  ASSERT_EQ(Dialogs.InstallAll(gBS), EFI_SUCCESS);
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(InstallRegularExpressionService(gBS, &Handle), EFI_SUCCESS);
  // By UEFI convention a null handle asks for a new one, so it is cleared before each install to
  // keep the services on separate handles.
  Handle = nullptr;
  ASSERT_EQ(InstallCryptoService(gBS, &Handle, CryptoServiceMembers::All), EFI_SUCCESS);
  ASSERT_EQ(LocateCryptoService(), EFI_SUCCESS);
  ASSERT_EQ(LoadAgentSigningKey(Key->Modulus().data()), EFI_SUCCESS);

  // The settings carry the same modulus that was loaded above, so both match the key PublishAgent
  // signs with.
  std::copy(Key->Modulus().begin(), Key->Modulus().end(), Settings.Agent.PublicKey);
  Settings.Agent.Url = u"http://127.0.0.1/agent/";
  Settings.Image.Url = u"http://127.0.0.1/image.wim";
  Handle = nullptr;
  ASSERT_EQ(InstallRecoverySettingsStandIn(gBS, &Settings, &Handle), EFI_SUCCESS);
  Handle = nullptr;
  ASSERT_EQ(InstallRecoveryDownloadStandIn(gBS, &Downloads, &Handle), EFI_SUCCESS);
  // Setup's network choice: an address from DHCP, the address list not locked.
  for (UINTN Option : {RECOVERY_DOWNLOAD_OPTION_STATIC_CONFIG, RECOVERY_DOWNLOAD_OPTION_ADDRESS_LOCK}) {
    const UINT8 Off = 0;
    RECOVERY_DOWNLOAD_PROTOCOL *Download = RecoveryDownloadStandInInterface();
    ASSERT_EQ(Download->SetOption(Download, Option, &Off), EFI_SUCCESS);
  }
  ASSERT_EQ(Nic.Install(gBS), EFI_SUCCESS);
  Nic.Nic.Address = {10, 0, 2, 15};
  Nic.Nic.Mask = {255, 255, 255, 0};
  Nic.Nic.First = {10, 0, 2, 15};

  Local.SetLabel(u"TM_AED");
  Embedded.SetLabel(u"EMBEDDED");
  RamDisk.SetLabel(u"os_boot");
  EFI_HANDLE VolumeHandle = nullptr;
  ASSERT_EQ(Embedded.Install(gBS, &VolumeHandle, nullptr), EFI_SUCCESS);
  VolumeHandle = nullptr;
  ASSERT_EQ(Local.Install(gBS, &VolumeHandle, nullptr), EFI_SUCCESS);
  VolumeHandle = nullptr;
  ASSERT_EQ(RamDisk.Install(gBS, &VolumeHandle, nullptr), EFI_SUCCESS);

  // The driver's image lives in a firmware volume, where the network support image sits beside it.
  static const std::vector<UINT8> VolumePath = FirmwareVolumePath();
  EFI_HANDLE VolumeDevice = nullptr;
  // Installing a protocol stores the pointer and not the bytes, which is why VolumePath is static
  // and outlives this function.
  ASSERT_EQ(gBS->InstallProtocolInterface(&VolumeDevice, &EFI_DEVICE_PATH_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                          const_cast<UINT8 *>(VolumePath.data())),
            EFI_SUCCESS);
  EFI_LOADED_IMAGE_PROTOCOL *Own = nullptr;
  ASSERT_EQ(gBS->HandleProtocol(gImageHandle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, reinterpret_cast<VOID **>(&Own)),
            EFI_SUCCESS);
  Own->DeviceHandle = VolumeDevice;
  sim::ImageDefinition Support;
  Support.Name = u"NetworkSupport.efi";
  Support.FirmwareFile = NetworkSupportImage;
  Support.Entry = NetworkSupportEntry;
  Sim.RegisterImage(Support);

  // The hooks capture nothing and read the fields through Current when called, so a test can
  // change a permission or status after SetUp has run.
  Hooks.EmbeddedSourceAllowed = [] { return Current->EmbeddedAllowed; };
  Hooks.LocalDriveAllowed = [] { return Current->LocalAllowed; };
  Hooks.NetworkSourceAllowed = [] { return Current->NetworkAllowed; };
  Hooks.LocateEmbeddedDevice = [](EFI_HANDLE *Device) -> EFI_STATUS {
    if (EFI_ERROR(Current->EmbeddedLocateStatus)) {
      return Current->EmbeddedLocateStatus;
    }
    *Device = Current->Embedded.Handle();
    return EFI_SUCCESS;
  };
  Hooks.LogFailureStage = [](UINT32 Stage) -> EFI_STATUS {
    Current->LoggedStages.push_back(Stage);
    return EFI_SUCCESS;
  };
  SetRecoveryAcquireHooks(&Hooks);
  SetBaseUrl(u"http://127.0.0.1/agent/");
}

void AcquireTest::TearDown() {
  // Hooks is a member of this fixture, so the module must let go of it before the object is
  // destroyed.
  SetRecoveryAcquireHooks(nullptr);
  FreeAndClear(AgentBaseUrl);
  FreeAndClear(CurrentFileName);
  (VOID) DownloadProgress(0, 0); // a finished fetch hands its cached texts back
  Current = nullptr;
  CandidateTableTest::TearDown();
}

void AcquireTest::SetBaseUrl(const std::u16string &Url) {
  // The old text is freed first, so the URL can be set repeatedly within a test. An empty Url
  // leaves the pointer cleared, which stands for no base URL.
  FreeAndClear(AgentBaseUrl);
  if (!Url.empty()) {
    // The extra character is the terminator: a four-character URL takes 10 bytes.
    AgentBaseUrl = static_cast<CHAR16 *>(AllocateCopyPool((Url.size() + 1) * sizeof(CHAR16), Url.c_str()));
  }
}

void AcquireTest::RefreshDownloads() {
  // The table's entries point into the strings held by Served, and growing Served can move those
  // strings. The whole table is therefore rebuilt, and Downloads is pointed at its current
  // storage.
  DownloadTable.clear();
  for (const ServedFile &File : Served) {
    DownloadTable.push_back({File.Url.c_str(), reinterpret_cast<const UINT8 *>(File.Bytes.data()), File.Bytes.size(),
                             File.Status, File.ProgressSteps});
  }
  Downloads.Files = DownloadTable.data();
  Downloads.FileCount = DownloadTable.size();
}

void AcquireTest::PutFile(RecoverySourceKind Kind, const std::string &Path, const std::string &Bytes,
                          EFI_STATUS Status) {
  // Widens byte by byte, which is right for ASCII paths only.
  std::u16string Wide(Path.begin(), Path.end());
  switch (Kind) {
  case SourceEmbeddedDevice:
    Embedded.AddFile(Wide, std::vector<UINT8>(Bytes.begin(), Bytes.end()));
    break;
  case SourceLocalDrive:
    Local.AddFile(Wide, std::vector<UINT8>(Bytes.begin(), Bytes.end()));
    break;
  // Any kind other than the two volumes is served over the network. Backslashes become slashes, so
  // "sub\a.efi" is served as "sub/a.efi" below NetworkBase. Status takes effect only here; the
  // volume cases do not use it.
  default: {
    std::string Url = NetworkBase + Path;
    std::replace(Url.begin(), Url.end(), '\\', '/');
    Served.push_back({Url, Bytes, Status, 0});
    RefreshDownloads();
    break;
  }
  }
}

void AcquireTest::PublishAgent(RecoverySourceKind Kind, UINT16 Version, const std::vector<AgentFile> &Files) {
  const std::string Manifest = ManifestFor(Version, Files);
  // The signature covers exactly the manifest bytes stored below. It stays valid even when a
  // record has a false size or digest, so a test can reach the file checks behind the signature
  // check.
  const std::vector<UINT8> Signature = Key->Sign(Manifest);
  PutFile(Kind, "recovery.mft", Manifest);
  PutFile(Kind, "recovery.sig", std::string(Signature.begin(), Signature.end()));
  for (const AgentFile &File : Files) {
    PutFile(Kind, File.Path, File.Bytes);
  }
}

std::string AcquireTest::ReadRamDisk(const std::u16string &Path) const {
  std::optional<std::vector<UINT8>> Bytes = RamDisk.ReadFile(Path);
  // The marker text keeps a missing file apart from an empty one, which reads as an empty string.
  return Bytes ? std::string(Bytes->begin(), Bytes->end()) : std::string("(missing)");
}

bool AcquireTest::TraceSays(const std::string &Text) const {
  for (const sim::TimelineEntry &Entry : Sim.Log.OfKind("Trace")) {
    if (Entry.Detail.find(Text) != std::string::npos) {
      return true;
    }
  }
  return false;
}

bool AcquireTest::TimelineHolds(const std::string &Text) const {
  for (const sim::TimelineEntry &Entry : Sim.Log.Entries()) {
    if (Entry.Detail.find(Text) != std::string::npos) {
      return true;
    }
  }
  return false;
}

} // namespace acquire_test
