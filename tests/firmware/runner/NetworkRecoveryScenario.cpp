// The network recovery scenarios: the real driver runs a whole recovery from the network inside
// OVMF. The machine has one virtio-net NIC on QEMU's user network with restrict=on, whose only
// way out is a forward of 10.0.2.100:80 to the loopback HTTP server run-ovmf started with the
// signed folder. The runner plays the platform around OVMF's own network stack: the settings
// service names the folder's URL with a user and password made for the run; the NIC address
// service sits on OVMF's real NIC handle, so the driver's interface choice finds it there; the
// download service is the HTTP stand-in over the firmware's EFI_HTTP_PROTOCOL and holds the
// address options the driver reads (DHCP, or a static address on the user network's subnet).
// The driver itself is started from a firmware volume the runner serves, as a platform ships it,
// so that it finds the network support image beside it.
//
// The volume's \network-expected.txt holds, one a line: the user name, the password, and the
// folder's name on the server.
#include "Ip4Snapshot.h"
#include "NetworkRecoverySteps.h"
#include "RunnerVolume.h"
#include "platform/lib/DevicePathLib.h"
#include "platform/lib/Guid.h"
#include "platform/lib/Globals.h"
#include "platform/lib/Memory.h"
#include "platform/lib/Owners.h"
#include "platform/lib/Print.h"
#include "platform/pi/FirmwareVolume.h"
#include "platform/standin/RecoverySettingsStandIn.h"
#include "platform/uefi/DevicePath.h"
#include "platform/uefi/Http.h"
#include "recovery/acquire/RecoveryAcquire.h"
#include "tests/firmware/standin/HttpDownloadStandIn.h"
#include "tests/firmware/standin/NicAddressStandIn.h"

namespace {

constexpr UINT32 TRANSFER_TIMEOUT_MS = 15000;
constexpr UINT32 LEASE_TIMEOUT_MS = 30000;
constexpr UINTN VALUE_MAX = 64;

// The static address the download service's options carry: a host of QEMU's user network, its
// gateway the emulator's own router.
constexpr const CHAR8 *STATIC_ADDRESS = "10.0.2.20/24";
constexpr const CHAR8 *STATIC_MASK = "255.255.255.0";
constexpr const CHAR8 *STATIC_GATEWAY = "10.0.2.2";

struct NetworkScenarioState {
  BOOLEAN ValuesRead;
  CHAR16 User[VALUE_MAX];
  CHAR16 Password[VALUE_MAX];
  CHAR16 Url[2 * VALUE_MAX];
  EFI_HANDLE Nic;
  EFI_HANDLE DownloadHandle;
};
constinit NetworkScenarioState mNet = {};

// ---- the values of the run ----------------------------------------------------------------------

// The next line of [*Text, End) widened into Line; FALSE at the end, for an empty line or one
// that does not fit.
BOOLEAN NextWideLine(const CHAR8 **Text, const CHAR8 *End, CHAR16 *Line, UINTN LineMax) {
  const CHAR8 *Cursor = *Text;
  UINTN Length = 0;
  for (; Cursor < End && *Cursor != '\n'; Cursor++) {
    if (*Cursor == '\r') {
      continue;
    }
    if (Length + 1 >= LineMax) {
      return FALSE;
    }
    Line[Length++] = static_cast<UINT8>(*Cursor);
  }
  Line[Length] = u'\0';
  *Text = Cursor < End ? Cursor + 1 : End;
  return Length != 0;
}

} // namespace

VOID CheckNetworkValuesRead(const RunnerContext &Context, const VOID *, CheckOutcome *Outcome) {
  VolumeFile File;
  EFI_STATUS Status = ReadRunnerFile(Context, u"\\network-expected.txt", &File);
  if (EFI_ERROR(Status)) {
    FailStatus(Outcome, u"\\network-expected.txt", Status);
    return;
  }
  const auto *Text = reinterpret_cast<const CHAR8 *>(File.Data.get());
  const CHAR8 *End = Text + File.Size;
  CHAR16 Folder[VALUE_MAX];
  BOOLEAN Ok = NextWideLine(&Text, End, mNet.User, VALUE_MAX) && NextWideLine(&Text, End, mNet.Password, VALUE_MAX) &&
               NextWideLine(&Text, End, Folder, VALUE_MAX);
  // The password goes no further than the settings service.
  ZeroMem(File.Data.get(), File.Size);
  if (!Ok) {
    Fail(Outcome, u"\\network-expected.txt is not a user, a password and a folder");
    return;
  }
  (VOID) UnicodeSPrint(mNet.Url, sizeof(mNet.Url), u"http://10.0.2.100/%s/", Folder);
  mNet.ValuesRead = TRUE;
}

// The agent's folder on the server, with the run's user and password; the image settings are
// those of the local recovery scenarios. One failed download ends the run (limit 1, no countdown).
VOID CheckNetworkSettingsInstalled(const RunnerContext &Context, const VOID *, CheckOutcome *Outcome) {
  if (!mNet.ValuesRead) {
    Fail(Outcome, u"no values for the run");
    return;
  }
  InstallRecoverySettings(Context, {.Url = mNet.Url, .UserName = mNet.User, .Password = mNet.Password},
                          1ULL << RECOVERY_CONFIG_FAILED_LIMIT_SHIFT, Outcome);
}

// ---- the network --------------------------------------------------------------------------------

// Every handle connected, recursively, so the NIC's whole stack binds (SNP, MNP, ARP, IP4, DHCP4,
// UDP4, TCP4, DNS, HTTP); the NIC is the handle that carries the managed-network and HTTP service
// bindings and the IPv4 configuration.
VOID CheckNetworkStackConnected(const RunnerContext &, const VOID *, CheckOutcome *Outcome) {
  PoolPtr<EFI_HANDLE> All;
  UINTN Count = 0;
  EFI_STATUS Status = gBS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, All.out());
  if (EFI_ERROR(Status)) {
    FailStatus(Outcome, u"no handles", Status);
    return;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    (VOID) gBS->ConnectController(All[Index], nullptr, nullptr, TRUE);
  }
  PoolPtr<EFI_HANDLE> Bindings;
  Status = gBS->LocateHandleBuffer(ByProtocol, &EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL_GUID, nullptr, &Count,
                                   Bindings.out());
  if (EFI_ERROR(Status)) {
    FailStatus(Outcome, u"no managed-network service binding", Status);
    return;
  }
  PrintRunnerLine(u"NET interfaces %u", static_cast<UINT32>(Count));
  for (UINTN Index = 0; Index < Count; Index++) {
    VOID *Interface = nullptr;
    if (!EFI_ERROR(gBS->HandleProtocol(Bindings[Index], &EFI_HTTP_SERVICE_BINDING_PROTOCOL_GUID, &Interface)) &&
        !EFI_ERROR(gBS->HandleProtocol(Bindings[Index], &EFI_IP4_CONFIG2_PROTOCOL_GUID, &Interface))) {
      mNet.Nic = Bindings[Index];
      return;
    }
  }
  Fail(Outcome, u"no interface carries HTTP and IP4 Config2 beside its managed network");
}

namespace {

VOID PrintLease(const EFI_IPv4_ADDRESS &Address, const EFI_IPv4_ADDRESS &Mask, const EFI_IPv4_ADDRESS &Gateway,
                UINT32 Milliseconds) {
  const UINT8 *A = Address.Addr;
  const UINT8 *M = Mask.Addr;
  const UINT8 *G = Gateway.Addr;
  PrintRunnerLine(u"NET lease %u.%u.%u.%u/%u.%u.%u.%u gateway %u.%u.%u.%u after %u ms", A[0], A[1], A[2], A[3], M[0],
                  M[1], M[2], M[3], G[0], G[1], G[2], G[3], Milliseconds);
}

} // namespace

VOID CheckNicAddressServiceInstalled(const RunnerContext &, const VOID *, CheckOutcome *Outcome) {
  if (mNet.Nic == nullptr) {
    Fail(Outcome, u"no network interface");
    return;
  }
  EFI_STATUS Status = InstallNicAddressStandIn(mNet.Nic, LEASE_TIMEOUT_MS, PrintLease);
  if (EFI_ERROR(Status)) {
    FailStatus(Outcome, u"InstallNicAddressStandIn", Status);
  }
}

// A transfer that fails leaves its status in the log (the release stand-in prints no trace), so a
// run that ends on a failure screen says which answer of the network it met. The URL is not
// printed: it carries the run's credentials.
namespace {

constinit RECOVERY_DOWNLOAD_DOWNLOAD mStandInDownload = nullptr;

EFI_STATUS EFIAPI ReportedDownload(RECOVERY_DOWNLOAD_PROTOCOL *This, const CHAR8 *Url, VOID **Buffer, UINTN *Size,
                                   RECOVERY_DOWNLOAD_PROGRESS Progress) {
  EFI_STATUS Status = mStandInDownload(This, Url, Buffer, Size, Progress);
  if (EFI_ERROR(Status)) {
    PrintRunnerLine(u"RUNNER NET download failed with 0x%lx", static_cast<UINT64>(Status));
  }
  return Status;
}

} // namespace

VOID CheckNetworkDownloadServiceInstalled(const RunnerContext &, const VOID *Argument, CheckOutcome *Outcome) {
  if (mNet.Nic == nullptr) {
    Fail(Outcome, u"no network interface");
    return;
  }
  EFI_STATUS Status = InstallHttpDownloadStandIn(mNet.Nic, TRANSFER_TIMEOUT_MS, &mNet.DownloadHandle);
  if (EFI_ERROR(Status)) {
    FailStatus(Outcome, u"InstallHttpDownloadStandIn", Status);
    return;
  }
  const BOOLEAN Static = *static_cast<const NetworkAddressing *>(Argument) == NetworkAddressing::Static;
  RECOVERY_DOWNLOAD_PROTOCOL *Service = HttpDownloadStandInInterface();
  if (mStandInDownload == nullptr) {
    mStandInDownload = Service->Download;
    Service->Download = ReportedDownload;
  }
  const UINT8 StaticConfig = Static ? 1 : 0;
  const UINT8 Unlocked = 0;
  Status = Service->SetOption(Service, RECOVERY_DOWNLOAD_OPTION_STATIC_CONFIG, &StaticConfig);
  if (!EFI_ERROR(Status)) {
    Status = Service->SetOption(Service, RECOVERY_DOWNLOAD_OPTION_ADDRESS_LOCK, &Unlocked);
  }
  if (!EFI_ERROR(Status) && Static) {
    Status = Service->SetOption(Service, RECOVERY_DOWNLOAD_OPTION_STATIC_ADDRESS, STATIC_ADDRESS);
    if (!EFI_ERROR(Status)) {
      Status = Service->SetOption(Service, RECOVERY_DOWNLOAD_OPTION_STATIC_MASK, STATIC_MASK);
    }
    if (!EFI_ERROR(Status)) {
      Status = Service->SetOption(Service, RECOVERY_DOWNLOAD_OPTION_STATIC_GATEWAY, STATIC_GATEWAY);
    }
  }
  if (EFI_ERROR(Status)) {
    FailStatus(Outcome, u"SetOption", Status);
  }
}

namespace {

// The platform's own static configuration of the interface, another host of the user network.
constexpr EFI_IP4_CONFIG2_MANUAL_ADDRESS ORIGINAL_MANUAL = {{{10, 0, 2, 30}}, {{255, 255, 255, 0}}};
constexpr EFI_IPv4_ADDRESS ORIGINAL_GATEWAY = {{10, 0, 2, 2}};
constexpr EFI_IPv4_ADDRESS ORIGINAL_DNS = {{10, 0, 2, 3}};

EFI_STATUS ConfigureOriginal(EFI_IP4_CONFIG2_PROTOCOL *Ip4, Ip4Original Original) {
  if (Original == Ip4Original::DhcpLease) {
    NIC_ADDRESS_PROTOCOL *Nic = nullptr;
    EFI_IPv4_ADDRESS Address = {};
    EFI_IPv4_ADDRESS Mask = {};
    EFI_IPv4_ADDRESS Gateway = {};
    EFI_STATUS Status = gBS->HandleProtocol(mNet.Nic, &NIC_ADDRESS_PROTOCOL_GUID, reinterpret_cast<VOID **>(&Nic));
    return EFI_ERROR(Status) ? Status : Nic->AcquireAddress(Nic, &Address, &Mask, &Gateway);
  }
  if (Original == Ip4Original::StaticAddress) {
    const EFI_IP4_CONFIG2_POLICY Static = Ip4Config2PolicyStatic;
    EFI_STATUS Status = Ip4->SetData(Ip4, Ip4Config2DataTypePolicy, sizeof(Static), &Static);
    if (!EFI_ERROR(Status)) {
      Status = Ip4->SetData(Ip4, Ip4Config2DataTypeManualAddress, sizeof(ORIGINAL_MANUAL), &ORIGINAL_MANUAL);
    }
    if (!EFI_ERROR(Status)) {
      Status = Ip4->SetData(Ip4, Ip4Config2DataTypeGateway, sizeof(ORIGINAL_GATEWAY), &ORIGINAL_GATEWAY);
    }
    if (!EFI_ERROR(Status)) {
      Status = Ip4->SetData(Ip4, Ip4Config2DataTypeDnsServer, sizeof(ORIGINAL_DNS), &ORIGINAL_DNS);
    }
    return Status;
  }
  return EFI_SUCCESS;
}

} // namespace

VOID CheckIp4StateRecorded(const RunnerContext &, const VOID *Argument, CheckOutcome *Outcome) {
  VOID *Interface = nullptr;
  if (mNet.Nic == nullptr || EFI_ERROR(gBS->HandleProtocol(mNet.Nic, &EFI_IP4_CONFIG2_PROTOCOL_GUID, &Interface))) {
    Fail(Outcome, u"no IPv4 configuration on the interface");
    return;
  }
  auto *Ip4 = static_cast<EFI_IP4_CONFIG2_PROTOCOL *>(Interface);
  EFI_STATUS Configured = ConfigureOriginal(Ip4, *static_cast<const Ip4Original *>(Argument));
  if (EFI_ERROR(Configured)) {
    FailStatus(Outcome, u"the platform's configuration was not taken", Configured);
    return;
  }
  Ip4Snapshot Before = {};
  EFI_STATUS Status = TakeIp4Snapshot(Ip4, &Before);
  if (EFI_ERROR(Status)) {
    FailStatus(Outcome, u"TakeIp4Snapshot", Status);
    return;
  }
  Status = gRT->SetVariable(IP4_SNAPSHOT_VARIABLE_NAME, &IP4_SNAPSHOT_VARIABLE_GUID,
                            EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, sizeof(Before), &Before);
  if (EFI_ERROR(Status)) {
    FailStatus(Outcome, u"SetVariable", Status);
    return;
  }
  CHAR16 Text[IP4_SNAPSHOT_TEXT_MAX];
  DescribeIp4Snapshot(Before, Text, sizeof(Text));
  PrintRunnerLine(u"NET ip4_before %s", Text);
  // How the firmware answers a size query for the lists the driver saves, when they are empty.
  EFI_STATUS Answers[3] = {};
  UINTN Sizes[3] = {};
  const EFI_IP4_CONFIG2_DATA_TYPE Lists[3] = {Ip4Config2DataTypeManualAddress, Ip4Config2DataTypeGateway,
                                              Ip4Config2DataTypeDnsServer};
  for (UINTN Index = 0; Index < 3; Index++) {
    Answers[Index] = Ip4->GetData(Ip4, Lists[Index], &Sizes[Index], nullptr);
  }
  PrintRunnerLine(u"NET ip4_lists manual=%lx/%u gateway=%lx/%u dns=%lx/%u", Answers[0], static_cast<UINT32>(Sizes[0]),
                  Answers[1], static_cast<UINT32>(Sizes[1]), Answers[2], static_cast<UINT32>(Sizes[2]));
}

// ---- the driver's IPv4 changes, as OVMF answers them ---------------------------------------------

namespace {

constinit EFI_IP4_CONFIG2_PROTOCOL *mFirmwareIp4 = nullptr;
constinit EFI_IP4_CONFIG2_PROTOCOL mWatchedIp4 = {};

BOOLEAN BackupSuppressed() {
  UINT8 Value = 0;
  UINTN Size = sizeof(Value);
  EFI_STATUS Status = gRT->GetVariable(SUPPRESS_NETWORK_CONFIG_BACKUP_VARIABLE_NAME, &NETWORK_BACKUP_VARIABLE_GUID,
                                       nullptr, &Size, &Value);
  return !EFI_ERROR(Status) && Size == 1 && Value == 1 ? TRUE : FALSE;
}

// One line per change: what was set, the firmware's answer, and whether the platform's backup of
// network settings was told to stay away at that moment.
EFI_STATUS EFIAPI WatchedSetData(EFI_IP4_CONFIG2_PROTOCOL *, EFI_IP4_CONFIG2_DATA_TYPE Type, UINTN Size,
                                 const VOID *Data) {
  const BOOLEAN Suppressed = BackupSuppressed();
  EFI_STATUS Status = mFirmwareIp4->SetData(mFirmwareIp4, Type, Size, Data);
  CHAR16 What[64] = u"";
  const auto *Bytes = static_cast<const UINT8 *>(Data);
  if (Type == Ip4Config2DataTypePolicy && Size == sizeof(UINT32) && Data != nullptr) {
    const UINT32 Policy = ReadUnaligned32(Data);
    (VOID) UnicodeSPrint(What, sizeof(What), u"policy=%s",
                         Policy == Ip4Config2PolicyStatic ? u"static"
                         : Policy == Ip4Config2PolicyDhcp ? u"dhcp"
                                                          : u"unknown");
  } else if (Type == Ip4Config2DataTypeManualAddress && Size == sizeof(EFI_IP4_CONFIG2_MANUAL_ADDRESS) &&
             Data != nullptr) {
    (VOID) UnicodeSPrint(What, sizeof(What), u"manual=%u.%u.%u.%u/%u.%u.%u.%u", Bytes[0], Bytes[1], Bytes[2], Bytes[3],
                         Bytes[4], Bytes[5], Bytes[6], Bytes[7]);
  } else if ((Type == Ip4Config2DataTypeGateway || Type == Ip4Config2DataTypeDnsServer) &&
             Size >= sizeof(EFI_IPv4_ADDRESS) && Data != nullptr) {
    (VOID) UnicodeSPrint(What, sizeof(What), u"%s=%u.%u.%u.%u", Type == Ip4Config2DataTypeGateway ? u"gateway" : u"dns",
                         Bytes[0], Bytes[1], Bytes[2], Bytes[3]);
  } else {
    (VOID) UnicodeSPrint(What, sizeof(What), u"type%u size=%u", static_cast<UINT32>(Type), static_cast<UINT32>(Size));
  }
  Ip4Snapshot After = {};
  (VOID) TakeIp4Snapshot(mFirmwareIp4, &After);
  const UINT8 *A = After.Station.Addr;
  PrintRunnerLine(u"NET ip4 set %s status=%lx suppressed=%u station=%u.%u.%u.%u", What, Status, Suppressed, A[0], A[1],
                  A[2], A[3]);
  return Status;
}

EFI_STATUS EFIAPI WatchedGetData(EFI_IP4_CONFIG2_PROTOCOL *, EFI_IP4_CONFIG2_DATA_TYPE Type, UINTN *Size, VOID *Data) {
  return mFirmwareIp4->GetData(mFirmwareIp4, Type, Size, Data);
}

EFI_STATUS EFIAPI WatchedRegisterNotify(EFI_IP4_CONFIG2_PROTOCOL *, EFI_IP4_CONFIG2_DATA_TYPE Type, EFI_EVENT Event) {
  return mFirmwareIp4->RegisterDataNotify(mFirmwareIp4, Type, Event);
}

EFI_STATUS EFIAPI WatchedUnregisterNotify(EFI_IP4_CONFIG2_PROTOCOL *, EFI_IP4_CONFIG2_DATA_TYPE Type, EFI_EVENT Event) {
  return mFirmwareIp4->UnregisterDataNotify(mFirmwareIp4, Type, Event);
}

} // namespace

// The interface's IPv4 configuration is put back in front of OVMF's with one that reports every
// change, so the log shows what the driver applied and restored, and how the firmware answered.
VOID CheckIp4ChangesWatched(const RunnerContext &, const VOID *, CheckOutcome *Outcome) {
  VOID *Interface = nullptr;
  if (mNet.Nic == nullptr || EFI_ERROR(gBS->HandleProtocol(mNet.Nic, &EFI_IP4_CONFIG2_PROTOCOL_GUID, &Interface))) {
    Fail(Outcome, u"no IPv4 configuration on the interface");
    return;
  }
  mFirmwareIp4 = static_cast<EFI_IP4_CONFIG2_PROTOCOL *>(Interface);
  mWatchedIp4 = {WatchedSetData, WatchedGetData, WatchedRegisterNotify, WatchedUnregisterNotify};
  EFI_STATUS Status =
      gBS->ReinstallProtocolInterface(mNet.Nic, &EFI_IP4_CONFIG2_PROTOCOL_GUID, mFirmwareIp4, &mWatchedIp4);
  if (EFI_ERROR(Status)) {
    FailStatus(Outcome, u"ReinstallProtocolInterface", Status);
  }
}

// ---- the firmware volume ------------------------------------------------------------------------

namespace {

constexpr EFI_GUID RUNNER_FIRMWARE_VOLUME = {
    0x2f7c3b1e, 0x8d64, 0x4a0b, {0xb3, 0x5e, 0x61, 0x0d, 0x9c, 0x47, 0xa2, 0x13}};
constexpr EFI_GUID VEXOS_RECOVERY_FILE = {0x9a1d54c2, 0x37be, 0x4f18, {0x8c, 0x26, 0xe4, 0x0b, 0x71, 0x5a, 0x93, 0x6d}};
constexpr EFI_FV_FILETYPE FV_FILETYPE_DRIVER = 0x07;
constexpr EFI_FV_ATTRIBUTES FV2_READ_ENABLED = 0x7; // read disable and enable capable, read enabled
constexpr UINTN SECTION_HEADER_SIZE = 4;

// The files of the volume, read from the runner's disk: the driver, and a driver that only starts
// standing for the network support image (OVMF's own network stack needs nothing started).
struct FirmwareFile {
  const EFI_GUID *Name;
  const CHAR16 *Label;
  const CHAR16 *Path;
  UINT8 *Image;
  UINTN Size;
};
constinit FirmwareFile mFiles[] = {
    {&VEXOS_RECOVERY_FILE, u"vexos_recovery", u"\\VexOsRecovery.efi", nullptr, 0},
    {&NetworkSupportImage, u"network_support", u"\\NullDriver.efi", nullptr, 0},
};

FirmwareFile *FindFile(const EFI_GUID *Name) {
  if (Name == nullptr) {
    return nullptr;
  }
  for (FirmwareFile &File : mFiles) {
    if (File.Image != nullptr && CompareGuid(Name, File.Name)) {
      return &File;
    }
  }
  return nullptr;
}

// Copies Size bytes made by Fill into the caller's buffer, or a new pool buffer when *Buffer is
// null; a buffer too small gets what fits and the warning.
template <typename FILL> EFI_STATUS HandOut(UINTN Size, VOID **Buffer, UINTN *BufferSize, FILL Fill) {
  if (*Buffer == nullptr) {
    *Buffer = AllocatePool(Size);
    if (*Buffer == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    *BufferSize = Size;
  }
  const UINTN Room = *BufferSize;
  Fill(static_cast<UINT8 *>(*Buffer), Room < Size ? Room : Size);
  *BufferSize = Size;
  return Room < Size ? EFI_WARN_BUFFER_TOO_SMALL : EFI_SUCCESS;
}

EFI_STATUS EFIAPI FvGetVolumeAttributes(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, EFI_FV_ATTRIBUTES *Attributes) {
  if (Attributes == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Attributes = FV2_READ_ENABLED;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FvSetVolumeAttributes(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, EFI_FV_ATTRIBUTES *) {
  return EFI_ACCESS_DENIED;
}

// The file as the volume holds it: one PE32 section, its 24-bit size and type, then the image.
EFI_STATUS EFIAPI FvReadFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, const EFI_GUID *Name, VOID **Buffer,
                             UINTN *BufferSize, EFI_FV_FILETYPE *FoundType, EFI_FV_FILE_ATTRIBUTES *Attributes,
                             UINT32 *Authentication) {
  FirmwareFile *File = FindFile(Name);
  if (File == nullptr) {
    return EFI_NOT_FOUND;
  }
  if (BufferSize == nullptr || FoundType == nullptr || Attributes == nullptr || Authentication == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const UINTN Size = SECTION_HEADER_SIZE + File->Size;
  *FoundType = FV_FILETYPE_DRIVER;
  *Attributes = 0;
  *Authentication = 0;
  if (Buffer == nullptr) {
    *BufferSize = Size;
    return EFI_SUCCESS;
  }
  return HandOut(Size, Buffer, BufferSize, [File, Size](UINT8 *Into, UINTN Length) {
    UINT8 Header[SECTION_HEADER_SIZE] = {static_cast<UINT8>(Size), static_cast<UINT8>(Size >> 8),
                                         static_cast<UINT8>(Size >> 16), EFI_SECTION_PE32};
    CopyMem(Into, Header, Length < SECTION_HEADER_SIZE ? Length : SECTION_HEADER_SIZE);
    if (Length > SECTION_HEADER_SIZE) {
      CopyMem(Into + SECTION_HEADER_SIZE, File->Image, Length - SECTION_HEADER_SIZE);
    }
  });
}

EFI_STATUS EFIAPI FvReadSection(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, const EFI_GUID *Name, EFI_SECTION_TYPE Type,
                                UINTN Instance, VOID **Buffer, UINTN *BufferSize, UINT32 *Authentication) {
  FirmwareFile *File = FindFile(Name);
  if (File == nullptr || Type != EFI_SECTION_PE32 || Instance != 0) {
    return EFI_NOT_FOUND;
  }
  if (Buffer == nullptr || BufferSize == nullptr || Authentication == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Authentication = 0;
  EFI_STATUS Status = HandOut(File->Size, Buffer, BufferSize,
                              [File](UINT8 *Into, UINTN Length) { CopyMem(Into, File->Image, Length); });
  if (!EFI_ERROR(Status)) {
    PrintRunnerLine(u"FV served %s", File->Label);
  }
  return Status;
}

EFI_STATUS EFIAPI FvWriteFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, UINT32, UINT32, VOID *) {
  return EFI_WRITE_PROTECTED;
}

// The volume lists nothing, so the firmware's dispatcher finds no driver of its own to start in
// it: its files are reached by name only.
EFI_STATUS EFIAPI FvGetNextFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, VOID *, EFI_FV_FILETYPE *, EFI_GUID *,
                                EFI_FV_FILE_ATTRIBUTES *, UINTN *) {
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI FvGetInfo(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, const EFI_GUID *, UINTN *, VOID *) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI FvSetInfo(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, const EFI_GUID *, UINTN, const VOID *) {
  return EFI_WRITE_PROTECTED;
}

template <typename FUNCTION> VOID *Slot(FUNCTION Function) { return reinterpret_cast<VOID *>(Function); }

constinit EFI_FIRMWARE_VOLUME2_PROTOCOL mVolume = {};

#pragma pack(push, 1)
struct VolumePath {
  MEDIA_FW_VOL_FILEPATH_DEVICE_PATH Volume;
  EFI_DEVICE_PATH_PROTOCOL End;
};
#pragma pack(pop)
constinit VolumePath mVolumePath = {};

} // namespace

VOID CheckRecoveryStartsFromFirmwareVolume(const RunnerContext &Context, const VOID *, CheckOutcome *Outcome) {
  for (FirmwareFile &File : mFiles) {
    VolumeFile Image;
    EFI_STATUS Status = ReadRunnerFile(Context, File.Path, &Image);
    if (EFI_ERROR(Status)) {
      FailStatus(Outcome, File.Path, Status);
      return;
    }
    File.Size = Image.Size;
    File.Image = Image.Data.release(); // the volume serves it for the rest of the boot
  }
  mVolume.GetVolumeAttributes = Slot(FvGetVolumeAttributes);
  mVolume.SetVolumeAttributes = Slot(FvSetVolumeAttributes);
  mVolume.ReadFile = FvReadFile;
  mVolume.ReadSection = FvReadSection;
  mVolume.WriteFile = Slot(FvWriteFile);
  mVolume.GetNextFile = Slot(FvGetNextFile);
  mVolume.KeySize = sizeof(UINT64);
  mVolume.GetInfo = Slot(FvGetInfo);
  mVolume.SetInfo = Slot(FvSetInfo);
  mVolumePath.Volume.Header.Type = MEDIA_DEVICE_PATH;
  mVolumePath.Volume.Header.SubType = MEDIA_PIWG_FW_VOL_DP;
  SetDevicePathNodeLength(&mVolumePath.Volume.Header, sizeof(mVolumePath.Volume));
  mVolumePath.Volume.FvFileName = RUNNER_FIRMWARE_VOLUME;
  SetDevicePathEndNode(&mVolumePath.End);
  EFI_HANDLE Volume = nullptr;
  EFI_STATUS Status =
      gBS->InstallProtocolInterface(&Volume, &EFI_DEVICE_PATH_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &mVolumePath);
  if (!EFI_ERROR(Status)) {
    Status =
        gBS->InstallProtocolInterface(&Volume, &EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &mVolume);
  }
  if (EFI_ERROR(Status)) {
    FailStatus(Outcome, u"the firmware volume was not installed", Status);
    return;
  }
  MEDIA_FW_VOL_FILEPATH_DEVICE_PATH Node = {};
  Node.Header.Type = MEDIA_DEVICE_PATH;
  Node.Header.SubType = MEDIA_PIWG_FW_FILE_DP;
  SetDevicePathNodeLength(&Node.Header, sizeof(Node));
  Node.FvFileName = VEXOS_RECOVERY_FILE;
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Path(AppendDevicePathNode(&mVolumePath.Volume.Header, &Node.Header));
  if (!Path) {
    Fail(Outcome, u"no device path for the driver's file");
    return;
  }
  EFI_HANDLE Image = nullptr;
  Status = gBS->LoadImage(FALSE, Context.ImageHandle, Path.get(), nullptr, 0, &Image);
  if (EFI_ERROR(Status)) {
    FailStatus(Outcome, u"LoadImage", Status);
    return;
  }
  Status = gBS->StartImage(Image, nullptr, nullptr);
  if (Status != EFI_SUCCESS) {
    FailStatus(Outcome, u"entry point returned", Status);
  }
}
