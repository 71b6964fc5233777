// The HTTP download scenario: real bytes through OVMF's own network stack. QEMU gives the machine
// one virtio-net NIC on its user-mode network, restricted, whose only way out is a forward of
// 10.0.2.100:80 to the loopback HTTP server run-ovmf started. The runner connects the NIC so the
// firmware's network drivers bind, asks for a DHCP address through IP4 Config2, installs the
// download stand-in over the firmware's EFI_HTTP_PROTOCOL, and fetches files through it: their
// bytes and digest are checked against what run-ovmf wrote to the volume, and the failures (wrong
// password, wrong expected size, missing file, a connection dropped mid-body) against the
// service's own codes.
//
// The volume's \http-expected.txt holds, one a line: the URL's user:password (percent-encoded,
// made for this run), the small file's size, the large file's size and its SHA-256 in hex.
#include "RunnerVolume.h"
#include "Scenario.h"
#include "platform/lib/Globals.h"
#include "platform/lib/Memory.h"
#include "platform/lib/Owners.h"
#include "platform/lib/Print.h"
#include "platform/lib/SafeString.h"
#include "platform/standin/Sha256.h"
#include "platform/uefi/Http.h"
#include "platform/uefi/Ip4Config2.h"
#include "tests/firmware/standin/HttpDownloadStandIn.h"

namespace {

constexpr UINT32 TRANSFER_TIMEOUT_MS = 15000;
// 300 polls with a 100 ms stall after each give DHCP about 30 seconds before the check fails.
constexpr UINTN DHCP_WAIT_STEPS = 300; // of 100 ms
// Terminator included. It also sizes the line buffer in CheckExpectedRead, so it must stay at 65
// or more to hold the 64 hex digits of the digest, and RunDownload's URL buffer has to fit
// credentials of this length.
constexpr UINTN CREDENTIALS_MAX = 128;
constexpr const CHAR8 *SERVER = "10.0.2.100";

// The fields are filled one after another while the file is parsed, so they may be half set after
// a bad file. Read turns TRUE only once all four lines were accepted, and the downloads depend on
// it.
struct Expected {
  BOOLEAN Read;
  CHAR8 Credentials[CREDENTIALS_MAX];
  UINT64 SmallSize;
  UINT64 LargeSize;
  UINT8 LargeDigest[SHA256_DIGEST_SIZE];
};

// What one step leaves for the later ones, since a step is handed only the context and its own
// argument. A null handle means that the step which should have set it did not get that far.
struct HttpScenarioState {
  EFI_HANDLE Nic;
  EFI_HANDLE Service;
  Expected Files;
  UINT64 ProgressCalls;
  UINT64 ProgressTotal;
  UINT64 ProgressDone;
  // Set when a report is lower than the one before or higher than the total, and kept until the
  // next RunDownload clears it.
  BOOLEAN ProgressBackwards;
  volatile UINT64 Ticks; // 10 ms each, counted by a periodic timer while a download runs
};
constinit HttpScenarioState mHttp = {};

// ---- the expected values -----------------------------------------------------------------------

// The next line of Text (CR and LF stripped) into Line; FALSE at the end or when it does not fit.
BOOLEAN NextLine(const CHAR8 **Text, const CHAR8 *End, CHAR8 *Line, UINTN LineMax) {
  // The caller's position moves only on success. After a FALSE it still points at the start of the
  // line, and Line may hold an unterminated part of it.
  const CHAR8 *Cursor = *Text;
  if (Cursor >= End) {
    return FALSE;
  }
  UINTN Length = 0;
  while (Cursor < End && *Cursor != '\n') {
    if (*Cursor != '\r') {
      // Keeps one place for the terminator: with a LineMax of 128, the 127th character is stored
      // and a 128th fails the line instead of being cut off.
      if (Length + 1 >= LineMax) {
        return FALSE;
      }
      Line[Length++] = *Cursor;
    }
    Cursor++;
  }
  // An empty line is a success with an empty string, which the number and digest parsers then
  // refuse. A last line without a newline is accepted too, and leaves the position at End so that
  // the next call answers FALSE.
  Line[Length] = '\0';
  *Text = Cursor < End ? Cursor + 1 : End;
  return TRUE;
}

// Accepts digits and nothing else, up to the terminator: "12 " and "" both fail. Value may have
// been written even then, so callers must look at the return value first.
BOOLEAN ParseDecimal(const CHAR8 *Text, UINT64 *Value) {
  UINT64 Result = 0;
  UINTN Digits = 0;
  for (; *Text >= '0' && *Text <= '9'; Text++) {
    // Fifteen digits stay far below the UINT64 limit, so the multiplication below cannot overflow.
    // Leading zeros count towards the fifteen.
    if (++Digits > 15) {
      return FALSE;
    }
    Result = Result * 10 + static_cast<UINT64>(*Text - '0');
  }
  *Value = Result;
  return Digits > 0 && *Text == '\0';
}

// Takes exactly 64 lowercase hex digits; capitals are refused. Checking the length first keeps the
// loop inside the string.
BOOLEAN ParseDigest(const CHAR8 *Text, UINT8 *Digest) {
  if (AsciiStrLen(Text) != SHA256_DIGEST_SIZE * 2) {
    return FALSE;
  }
  for (UINTN Index = 0; Index < SHA256_DIGEST_SIZE * 2; Index++) {
    CHAR8 Char = Text[Index];
    UINT8 Nibble = 0;
    if (Char >= '0' && Char <= '9') {
      Nibble = static_cast<UINT8>(Char - '0');
    } else if (Char >= 'a' && Char <= 'f') {
      Nibble = static_cast<UINT8>(Char - 'a' + 10);
    } else {
      return FALSE;
    }
    // The even digit sets the high half and overwrites the old byte, and the odd one is merged
    // into it: "a3" gives 0xA0, then 0xA0 | 0x03 = 0xA3.
    Digest[Index / 2] = static_cast<UINT8>(Index % 2 == 0 ? Nibble << 4 : Digest[Index / 2] | Nibble);
  }
  return TRUE;
}

VOID CheckExpectedRead(const RunnerContext &Context, const VOID *, CheckOutcome *Outcome) {
  VolumeFile File;
  EFI_STATUS Status = ReadRunnerFile(Context, u"\\http-expected.txt", &File);
  if (EFI_ERROR(Status)) {
    FailStatus(Outcome, u"\\http-expected.txt", Status);
    return;
  }
  const auto *Text = reinterpret_cast<const CHAR8 *>(File.Data.get());
  // The text is bounded by the file's size, not by a terminator.
  const CHAR8 *End = Text + File.Size;
  CHAR8 Line[CREDENTIALS_MAX];
  Expected &Into = mHttp.Files;
  // The order of the calls is the order of the lines in the file, and the first failure stops the
  // chain. Line is reused, so each value has to be parsed before the next line is read.
  BOOLEAN Ok = NextLine(&Text, End, Into.Credentials, sizeof(Into.Credentials)) &&
               NextLine(&Text, End, Line, sizeof(Line)) && ParseDecimal(Line, &Into.SmallSize) &&
               NextLine(&Text, End, Line, sizeof(Line)) && ParseDecimal(Line, &Into.LargeSize) &&
               NextLine(&Text, End, Line, sizeof(Line)) && ParseDigest(Line, Into.LargeDigest);
  // The buffer holds the password, so it is wiped before it is released, on the failing path as
  // well. The copy in mHttp stays because the downloads build their URLs from it.
  ZeroMem(File.Data.get(), File.Size);
  if (!Ok) {
    Fail(Outcome, u"\\http-expected.txt is not credentials, two sizes and a digest");
    return;
  }
  Into.Read = TRUE;
}

// ---- the network ------------------------------------------------------------------------------

// Every handle connected, recursively, so the NIC's whole stack binds: SNP, MNP, ARP, IP4, DHCP4,
// UDP4, TCP4, DNS and HTTP. The HTTP service binding then sits on the NIC's handle.
VOID CheckNicConnected(const RunnerContext &, const VOID *, CheckOutcome *Outcome) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  EFI_STATUS Status = gBS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Handles);
  if (EFI_ERROR(Status)) {
    FailStatus(Outcome, u"no handles", Status);
    return;
  }
  // Many handles are not controllers or have no driver to bind, so single failures say nothing.
  // The lookup of the HTTP service binding below decides whether connecting worked.
  for (UINTN Index = 0; Index < Count; Index++) {
    (VOID) gBS->ConnectController(Handles[Index], nullptr, nullptr, TRUE);
  }
  // Both variables serve a second lookup, so the first list has to be freed before its pointer is
  // lost.
  FreePool(Handles);
  Handles = nullptr;
  Status = gBS->LocateHandleBuffer(ByProtocol, &EFI_HTTP_SERVICE_BINDING_PROTOCOL_GUID, nullptr, &Count, &Handles);
  if (EFI_ERROR(Status)) {
    FailStatus(Outcome, u"no HTTP service binding after connecting", Status);
    return;
  }
  // A successful lookup returns at least one handle. With several bindings the first is taken, and
  // the printed count shows that there were more.
  mHttp.Nic = Handles[0];
  FreePool(Handles);
  PrintRunnerLine(u"NET http_service_bindings %u", static_cast<UINT32>(Count));
  // The address is configured through this same handle, so an HTTP binding without IP4 Config2
  // beside it fails the step here.
  VOID *Interface = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(mHttp.Nic, &EFI_IP4_CONFIG2_PROTOCOL_GUID, &Interface))) {
    Fail(Outcome, u"the HTTP service's handle has no IP4 Config2");
    return;
  }
}

// What the firmware's managed network says of the link, for the comparison with the simulator.
VOID ReportLink() {
  // Purely informative: every failure ends in a printed line or in silence, and the calling
  // check's outcome is not touched.
  VOID *Interface = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(mHttp.Nic, &EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL_GUID, &Interface))) {
    PrintRunnerLine(u"NET mnp_service_binding absent");
    return;
  }
  auto *Binding = static_cast<EFI_SERVICE_BINDING_PROTOCOL *>(Interface);
  // A null handle asks the service binding to create a new one for the child. That child is
  // destroyed at the end even when its protocol could not be opened.
  EFI_HANDLE Child = nullptr;
  if (EFI_ERROR(Binding->CreateChild(Binding, &Child))) {
    PrintRunnerLine(u"NET mnp_child not created");
    return;
  }
  if (!EFI_ERROR(gBS->HandleProtocol(Child, &EFI_MANAGED_NETWORK_PROTOCOL_GUID, &Interface))) {
    auto *Mnp = static_cast<EFI_MANAGED_NETWORK_PROTOCOL *>(Interface);
    // Both structures start zeroed and the status is printed beside them, because the child is
    // never configured and GetModeData may answer with an error.
    EFI_MANAGED_NETWORK_CONFIG_DATA Config = {};
    EFI_SIMPLE_NETWORK_MODE Mode = {};
    EFI_STATUS Status = Mnp->GetModeData(Mnp, &Config, &Mode);
    PrintRunnerLine(u"NET mnp_mode status=%lx state=%u media_supported=%u media_present=%u if_type=%u", Status,
                    Mode.State, Mode.MediaPresentSupported, Mode.MediaPresent, Mode.IfType);
  }
  (VOID) Binding->DestroyChild(Binding, Child);
}

VOID CheckDhcpAddress(const RunnerContext &, const VOID *, CheckOutcome *Outcome) {
  if (mHttp.Nic == nullptr) {
    Fail(Outcome, u"no network interface");
    return;
  }
  ReportLink();
  VOID *Interface = nullptr;
  (VOID) gBS->HandleProtocol(mHttp.Nic, &EFI_IP4_CONFIG2_PROTOCOL_GUID, &Interface);
  auto *Config = static_cast<EFI_IP4_CONFIG2_PROTOCOL *>(Interface);
  // Starts at a value that is no real policy, so the printed line shows when GetData left it
  // unwritten.
  EFI_IP4_CONFIG2_POLICY Policy = Ip4Config2PolicyMax;
  UINTN Size = sizeof(Policy);
  EFI_STATUS Status = Config->GetData(Config, Ip4Config2DataTypePolicy, &Size, &Policy);
  // A zero size with a null buffer asks only for the size needed; the status of that query is
  // printed, not judged.
  UINTN InfoSize = 0;
  EFI_STATUS SizeStatus = Config->GetData(Config, Ip4Config2DataTypeInterfaceInfo, &InfoSize, nullptr);
  PrintRunnerLine(u"NET ip4_policy_before status=%lx policy=%u info_size_status=%lx info_size=%u", Status,
                  static_cast<UINT32>(Policy), SizeStatus, static_cast<UINT32>(InfoSize));
  EFI_IP4_CONFIG2_POLICY Dhcp = Ip4Config2PolicyDhcp;
  Status = Config->SetData(Config, Ip4Config2DataTypePolicy, sizeof(Dhcp), &Dhcp);
  PrintRunnerLine(u"NET ip4_set_policy_dhcp status=%lx", Status);
  // These two codes do not end the step: the polling below decides by whether an address turns up.
  if (EFI_ERROR(Status) && Status != EFI_ABORTED && Status != EFI_NOT_READY) {
    FailStatus(Outcome, u"the DHCP policy was not taken", Status);
    return;
  }
  for (UINTN Step = 0; Step < DHCP_WAIT_STEPS; Step++) {
    // The interface information has a route table after it; a buffer of its announced size.
    InfoSize = 0;
    (VOID) Config->GetData(Config, Ip4Config2DataTypeInterfaceInfo, &InfoSize, nullptr);
    // Never smaller than the fixed structure and zeroed, so the address can be read even if the
    // size query left 0 or the next call fails. The buffer is freed at the end of each round, and
    // the size is asked again because the route table can grow.
    PoolPtr<EFI_IP4_CONFIG2_INTERFACE_INFO> Info(static_cast<EFI_IP4_CONFIG2_INTERFACE_INFO *>(AllocateZeroPool(
        InfoSize < sizeof(EFI_IP4_CONFIG2_INTERFACE_INFO) ? sizeof(EFI_IP4_CONFIG2_INTERFACE_INFO) : InfoSize)));
    if (!Info) {
      Fail(Outcome, u"out of memory");
      return;
    }
    Status = Config->GetData(Config, Ip4Config2DataTypeInterfaceInfo, &InfoSize, Info.get());
    const UINT8 *Address = Info->StationAddress.Addr;
    if (!EFI_ERROR(Status) && (Address[0] | Address[1] | Address[2] | Address[3]) != 0) {
      const UINT8 *Mask = Info->SubnetMask.Addr;
      // The time counts the stalls alone: an address found at Step 12 is reported as 1200 ms,
      // however long the calls took.
      PrintRunnerLine(u"NET dhcp_address %u.%u.%u.%u/%u.%u.%u.%u after %u ms routes=%u", Address[0], Address[1],
                      Address[2], Address[3], Mask[0], Mask[1], Mask[2], Mask[3], static_cast<UINT32>(Step * 100),
                      Info->RouteTableSize);
      return;
    }
    (VOID) gBS->Stall(100000);
  }
  Fail(Outcome, u"no DHCP address within %u ms", static_cast<UINT32>(DHCP_WAIT_STEPS * 100));
}

VOID CheckServiceInstalled(const RunnerContext &, const VOID *, CheckOutcome *Outcome) {
  if (mHttp.Nic == nullptr) {
    Fail(Outcome, u"no network interface");
    return;
  }
  // The handle stored here is what HaveService tests before each download and what the last step
  // uninstalls.
  EFI_STATUS Status = InstallHttpDownloadStandIn(mHttp.Nic, TRANSFER_TIMEOUT_MS, &mHttp.Service);
  if (EFI_ERROR(Status)) {
    FailStatus(Outcome, u"the download service was not installed", Status);
  }
}

// ---- the downloads ----------------------------------------------------------------------------

VOID EFIAPI CountTick(EFI_EVENT, VOID *) { mHttp.Ticks = mHttp.Ticks + 1; }

// Passed to Download as its progress callback. Repeating a value is allowed: 4096, 4096, 8192 is
// fine, while 8192 followed by 4096 sets the flag. The last report is kept for CheckLargeFile to
// compare with the size received.
EFI_STATUS EFIAPI RecordProgress(UINT64 Total, UINT64 Done) {
  if (Done < mHttp.ProgressDone || Done > Total) {
    mHttp.ProgressBackwards = TRUE;
  }
  mHttp.ProgressCalls++;
  mHttp.ProgressTotal = Total;
  mHttp.ProgressDone = Done;
  return EFI_SUCCESS;
}

enum class Credentials { Right, Wrong };

// One download and how it should end. Path begins with a slash because RunDownload appends it
// directly to the server's address.
struct DownloadCase {
  const CHAR8 *Path;
  Credentials Login;
  INT64 ExpectedSizeDelta; // added to the file's true size for the expected-size option
  BOOLEAN Large;           // the large file's size applies (else the small one's)
  EFI_STATUS Result;
};

// Bytes owns the buffer the service returned and frees it when the result goes out of scope.
struct DownloadResult {
  EFI_STATUS Status;
  PoolPtr<UINT8> Bytes;
  UINTN Size = 0;
  UINT64 Milliseconds = 0;
};

// Runs one download and records what came back without judging it; the checks do that. It resets
// the shared progress and tick counters, so their values describe the latest download only.
VOID RunDownload(const DownloadCase &Case, DownloadResult *Result) {
  // The longest case needs 7 characters for the scheme, up to 127 of credentials, the @, 10 of
  // address and 17 of path: 162 and a terminator.
  CHAR8 Url[256];
  AsciiSPrint(Url, sizeof(Url), "http://%a@%a%a",
              Case.Login == Credentials::Right ? mHttp.Files.Credentials : "tester:not-the-password", SERVER,
              Case.Path);
  // A delta of -1 becomes the largest UINT64, and the unsigned sum wraps round to the intended
  // value: 500 gives 499.
  UINT64 Size =
      (Case.Large ? mHttp.Files.LargeSize : mHttp.Files.SmallSize) + static_cast<UINT64>(Case.ExpectedSizeDelta);
  // The expected size is set before every download, so that one case is not measured against the
  // size of the case before.
  RECOVERY_DOWNLOAD_PROTOCOL *Service = HttpDownloadStandInInterface();
  (VOID) Service->SetOption(Service, RECOVERY_DOWNLOAD_OPTION_EXPECTED_SIZE, &Size);
  // ProgressDone must return to 0, or the first report of this download would look like a step
  // back from the end of the last one.
  mHttp.ProgressCalls = 0;
  mHttp.ProgressTotal = 0;
  mHttp.ProgressDone = 0;
  mHttp.ProgressBackwards = FALSE;
  EventHandle Clock;
  mHttp.Ticks = 0;
  // The period is in 100 ns units, so 100000 is 10 ms. Without a timer the download still runs and
  // its time reads 0. Ticks due while the task priority is raised can merge, which makes the time
  // approximate.
  if (!EFI_ERROR(gBS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountTick, nullptr, Clock.out()))) {
    (VOID) gBS->SetTimer(Clock.get(), TimerPeriodic, 100000);
  }
  // Null beforehand, so a failed download that leaves it alone yields empty Bytes.
  VOID *Buffer = nullptr;
  Result->Status = Service->Download(Service, Url, &Buffer, &Result->Size, RecordProgress);
  Result->Milliseconds = mHttp.Ticks * 10;
  // The URL carries the password and is not needed once Download has returned.
  ZeroMem(Url, sizeof(Url));
  // Ownership is taken whatever the status, so that CheckDownloadFails can see a buffer handed out
  // by mistake and it is still freed.
  Result->Bytes.reset(static_cast<UINT8 *>(Buffer));
}

// Every download check calls this first, because a URL and an expected size can be built only from
// values that were read.
BOOLEAN HaveService(CheckOutcome *Outcome) {
  if (mHttp.Service == nullptr || !mHttp.Files.Read) {
    Fail(Outcome, u"no download service or no expected values");
    return FALSE;
  }
  return TRUE;
}

constexpr DownloadCase SMALL_FILE = {
    .Path = "/small.txt", .Login = Credentials::Right, .ExpectedSizeDelta = 0, .Large = FALSE, .Result = EFI_SUCCESS};
constexpr DownloadCase LARGE_FILE = {
    .Path = "/large.bin", .Login = Credentials::Right, .ExpectedSizeDelta = 0, .Large = TRUE, .Result = EFI_SUCCESS};

VOID CheckSmallFile(const RunnerContext &Context, const VOID *, CheckOutcome *Outcome) {
  if (!HaveService(Outcome)) {
    return;
  }
  DownloadResult Result;
  RunDownload(SMALL_FILE, &Result);
  if (EFI_ERROR(Result.Status)) {
    FailStatus(Outcome, u"download", Result.Status);
    return;
  }
  // The volume carries a copy of the small file, so this check compares the contents byte for byte
  // instead of by digest.
  VolumeFile Copy;
  EFI_STATUS Status = ReadRunnerFile(Context, u"\\http-small.txt", &Copy);
  if (EFI_ERROR(Status)) {
    FailStatus(Outcome, u"\\http-small.txt", Status);
    return;
  }
  // The sizes are compared first, which keeps CompareMem from reading past the shorter buffer.
  if (Result.Size != Copy.Size || CompareMem(Result.Bytes.get(), Copy.Data.get(), Copy.Size) != 0) {
    Fail(Outcome, u"%u bytes that differ from the server's file", static_cast<UINT32>(Result.Size));
    return;
  }
  PrintRunnerLine(u"HTTP small %u bytes in %u ms", static_cast<UINT32>(Result.Size),
                  static_cast<UINT32>(Result.Milliseconds));
}

VOID CheckLargeFile(const RunnerContext &, const VOID *, CheckOutcome *Outcome) {
  if (!HaveService(Outcome)) {
    return;
  }
  DownloadResult Result;
  RunDownload(LARGE_FILE, &Result);
  if (EFI_ERROR(Result.Status)) {
    FailStatus(Outcome, u"download", Result.Status);
    return;
  }
  UINT8 Digest[SHA256_DIGEST_SIZE];
  Sha256HashAll(Result.Bytes.get(), Result.Size, Digest);
  if (Result.Size != mHttp.Files.LargeSize || CompareMem(Digest, mHttp.Files.LargeDigest, sizeof(Digest)) != 0) {
    Fail(Outcome, u"%u bytes whose SHA-256 is not the server file's", static_cast<UINT32>(Result.Size));
    return;
  }
  // At least one report, none going backwards, and the last one giving the full size as both done
  // and total.
  if (mHttp.ProgressCalls == 0 || mHttp.ProgressBackwards || mHttp.ProgressDone != Result.Size ||
      mHttp.ProgressTotal != Result.Size) {
    Fail(Outcome, u"progress reported %u calls ending at %u of %u", static_cast<UINT32>(mHttp.ProgressCalls),
         static_cast<UINT32>(mHttp.ProgressDone), static_cast<UINT32>(mHttp.ProgressTotal));
    return;
  }
  // A download shorter than one tick, or one without a timer, has 0 ms and must not be divided by.
  // 8000000 bytes in 2000 ms print as 4000 kB/s.
  UINT64 Rate = Result.Milliseconds == 0 ? 0 : Result.Size / Result.Milliseconds; // bytes per ms = kB/s
  PrintRunnerLine(u"HTTP large %u bytes in %u ms (%u kB/s), %u progress reports, SHA-256 matches",
                  static_cast<UINT32>(Result.Size), static_cast<UINT32>(Result.Milliseconds), static_cast<UINT32>(Rate),
                  static_cast<UINT32>(mHttp.ProgressCalls));
}

// Failures: the service's own code and nothing handed out.
constexpr DownloadCase WRONG_PASSWORD = {.Path = "/small.txt",
                                         .Login = Credentials::Wrong,
                                         .ExpectedSizeDelta = 0,
                                         .Large = FALSE,
                                         .Result = HTTP_DOWNLOAD_LOGIN_REFUSED};
// The service is told to expect one byte more than the server's file has.
constexpr DownloadCase WRONG_SIZE = {.Path = "/large.bin",
                                     .Login = Credentials::Right,
                                     .ExpectedSizeDelta = 1,
                                     .Large = TRUE,
                                     .Result = HTTP_DOWNLOAD_SIZE_MISMATCH};
// The opposite case: the service is told to expect one byte fewer than the file has.
constexpr DownloadCase SHORT_SIZE = {.Path = "/small.txt",
                                     .Login = Credentials::Right,
                                     .ExpectedSizeDelta = -1,
                                     .Large = FALSE,
                                     .Result = HTTP_DOWNLOAD_SIZE_MISMATCH};
// The server announces the whole length, sends half and closes the connection.
constexpr DownloadCase DROPPED_CONNECTION = {.Path = "/drop/large.bin",
                                             .Login = Credentials::Right,
                                             .ExpectedSizeDelta = 0,
                                             .Large = TRUE,
                                             .Result = HTTP_DOWNLOAD_INTERRUPTED};
// There is no true size for this path, so the small file's is passed as the expected one.
constexpr DownloadCase MISSING_FILE = {.Path = "/no-such-file.bin",
                                       .Login = Credentials::Right,
                                       .ExpectedSizeDelta = 0,
                                       .Large = FALSE,
                                       .Result = HTTP_DOWNLOAD_FILE_NOT_FOUND};

// Argument is the DownloadCase to run. The status must match exactly: another error fails the
// check, and so does a success, since none of these cases expects one.
VOID CheckDownloadFails(const RunnerContext &, const VOID *Argument, CheckOutcome *Outcome) {
  if (!HaveService(Outcome)) {
    return;
  }
  const auto &Case = *static_cast<const DownloadCase *>(Argument);
  DownloadResult Result;
  RunDownload(Case, &Result);
  if (Result.Status != Case.Result) {
    FailStatus(Outcome, u"download ended", Result.Status);
    return;
  }
  if (Result.Bytes || Result.Size != 0) {
    Fail(Outcome, u"a failed download handed out %u bytes", static_cast<UINT32>(Result.Size));
    return;
  }
  // The service allocates the text and the caller frees it. Only its existence is checked, not its
  // wording.
  CHAR16 *Text = nullptr;
  RECOVERY_DOWNLOAD_PROTOCOL *Service = HttpDownloadStandInInterface();
  if (EFI_ERROR(Service->DescribeStatus(Result.Status, &Text)) || Text == nullptr) {
    Fail(Outcome, u"the service has no text for its status");
    return;
  }
  FreePool(Text);
}

VOID CheckServiceRemoved(const RunnerContext &, const VOID *, CheckOutcome *Outcome) {
  if (mHttp.Service == nullptr) {
    Fail(Outcome, u"no download service");
    return;
  }
  EFI_STATUS Status = UninstallHttpDownloadStandIn(mHttp.Service);
  if (EFI_ERROR(Status)) {
    FailStatus(Outcome, u"the download service stayed", Status);
  }
  // Cleared even if uninstalling failed, so nothing uses the handle afterwards.
  mHttp.Service = nullptr;
}

// The order matters: the expected values and the NIC come before the address, the address before
// the service, and the service before the downloads. Removal comes last because it clears the
// handle they all test.
constexpr ScenarioStep HTTP_DOWNLOAD_SCENARIO[] = {
    {u"http_expected_values_read", CheckExpectedRead, nullptr},
    {u"nic_http_service_binding", CheckNicConnected, nullptr},
    {u"nic_dhcp_address", CheckDhcpAddress, nullptr},
    {u"http_download_service_installed", CheckServiceInstalled, nullptr},
    {u"http_small_file_matches", CheckSmallFile, nullptr},
    {u"http_large_file_digest_matches", CheckLargeFile, nullptr},
    {u"http_wrong_password_refused", CheckDownloadFails, &WRONG_PASSWORD},
    {u"http_larger_than_expected_refused", CheckDownloadFails, &WRONG_SIZE},
    {u"http_smaller_than_expected_refused", CheckDownloadFails, &SHORT_SIZE},
    {u"http_missing_file_not_found", CheckDownloadFails, &MISSING_FILE},
    {u"http_dropped_connection_interrupted", CheckDownloadFails, &DROPPED_CONNECTION},
    {u"http_download_service_removed", CheckServiceRemoved, nullptr},
};

} // namespace

// The span refers to the constant array, which lives as long as the image does.
Span<const ScenarioStep> HttpDownloadScenarioSteps() { return Span<const ScenarioStep>(HTTP_DOWNLOAD_SCENARIO); }
