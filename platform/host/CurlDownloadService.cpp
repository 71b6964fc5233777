/*
 * Fetches a file over HTTP or FTP with libcurl into one pool buffer and offers this through a
 * table of EFIAPI function pointers. The static functions of CurlDownloadCalls turn a protocol
 * pointer back into the service object and forward to its methods. Download splits the URL,
 * configures an easy handle and runs it; meanwhile libcurl calls Write and TransferInfo, which
 * share one Sink holding the data, the limits and the failure flags. Afterwards the libcurl result
 * and those flags become a status, the transfer is recorded, and on success the buffer passes to
 * the caller. Options set beforehand stay in force for later downloads.
 */
#include "CurlDownloadService.h"

#include <curl/curl.h>

#include <cstring>
#include <memory>
#include <mutex>

#include "InstallOn.h"

namespace sim {

namespace {

// DescribeStatus receives no interface pointer, so its static entry point finds the service here.
// Install sets it and the destructor clears it.
CurlDownloadService *gInstalled = nullptr;

// Counted without the terminating null: 4096 characters pass, 4097 do not. Callers scan with a
// limit of one more than this, which is enough to notice an overlong text without reading on to
// its end.
constexpr size_t URL_LENGTH_MAX = 4096;
constexpr size_t FIRST_CAPACITY = 64 * 1024;
constexpr long RECEIVE_BUFFER_SIZE = 512 * 1024;

using OptionForm = RecoveryDownloadOptionForm;

OptionForm FormOf(UINTN Option) { return RecoveryDownloadOptionFormOf(Option); }

struct StatusText {
  EFI_STATUS Status;
  const char16_t *Text;
};

// Fixed texts: nothing of a URL or of the credentials ever goes into one. The network set-up of
// the recovery reports its failures in this service's space too, so their texts are here.
constexpr StatusText STATUS_TEXTS[] = {
    {DOWNLOAD_URL_REFUSED, u"The download address is not an http:// or ftp:// URL."},
    {DOWNLOAD_CONNECT_FAILED, u"The download server could not be reached."},
    {DOWNLOAD_LOGIN_REFUSED, u"The download server refused the user name or password."},
    {DOWNLOAD_FILE_NOT_FOUND, u"The file was not found on the download server."},
    {DOWNLOAD_SERVER_ERROR, u"The download server reported an error."},
    {DOWNLOAD_INTERRUPTED, u"The transfer ended before the file was complete."},
    {DOWNLOAD_SIZE_MISMATCH, u"The downloaded file does not have the expected size."},
    {DOWNLOAD_TIMED_OUT, u"The download server stopped sending data."},
    {DOWNLOAD_HOST_UNKNOWN, u"The name of the download server is not known."},
    {DOWNLOAD_FAILED, u"The file could not be downloaded."},
    {0xC000000000010093ULL, u"A network address in the recovery settings cannot be read."},
    {0xC000000000010094ULL, u"The gateway is not in the subnet of the network address."},
    {0xC000000000010095ULL, u"The network address is not a usable host address."},
    {0xC000000000010096ULL, u"The subnet mask is not valid."},
    {0xC000000000010097ULL, u"The gateway is not a usable host address."},
    {0xC00000000001010EULL, u"No network interface was found."},
    {0xC00000000001010FULL, u"No network interface is connected."},
};

// The whole file as it arrives, in one pool buffer that grows by doubling; a known length (the
// expected size or the server's announcement) sizes it once.
struct Sink {
  EFI_BOOT_SERVICES *BootServices;
  CURL *Easy;
  UINT64 Expected; // 0: no expectation
  UINT8 *Data = nullptr;
  size_t Capacity = 0;
  size_t Length = 0;
  // TooLong and OutOfMemory remember why Write stopped, because libcurl reports both cases as the
  // same CURLE_WRITE_ERROR.
  bool TooLong = false;
  bool OutOfMemory = false;
  RECOVERY_DOWNLOAD_PROGRESS Progress = nullptr;
  UINT64 ReportedTotal = 0;
  // Starts at a value no real count reaches, so that a first report of 0 bytes done is not taken
  // for a repeat.
  UINT64 ReportedDone = ~0ULL;

  ~Sink() { Drop(); }
  void Drop() {
    if (Data != nullptr) {
      (void)BootServices->FreePool(Data);
      Data = nullptr;
    }
  }
  // Makes room for Needed bytes in total, not for Needed more. On failure the old buffer and its
  // contents stay as they were and OutOfMemory is set.
  bool Reserve(size_t Needed) {
    if (Needed <= Capacity) {
      return true;
    }
    size_t NewCapacity = Capacity == 0 ? FIRST_CAPACITY : Capacity * 2;
    // Only the first allocation looks for a known length, and the expected size wins over the
    // server's. Since Write refuses anything beyond the expected size, a buffer of that size never
    // has to grow.
    if (Capacity == 0) {
      curl_off_t Announced = -1;
      if (curl_easy_getinfo(Easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &Announced) == CURLE_OK && Announced > 0) {
        NewCapacity = static_cast<size_t>(Announced);
      }
      if (Expected != 0) {
        NewCapacity = static_cast<size_t>(Expected);
      }
    }
    // A single chunk can exceed the planned size. With no known length and chunks of 100000 bytes,
    // the first needs more than 65536 and gets exactly 100000; the second needs 200000, which
    // doubling provides.
    NewCapacity = NewCapacity < Needed ? Needed : NewCapacity;
    VOID *Grown = nullptr;
    if (BootServices->AllocatePool(EfiBootServicesData, NewCapacity, &Grown) != EFI_SUCCESS) {
      OutOfMemory = true;
      return false;
    }
    // The copy has to come before Drop, which frees the old buffer. While growing, both buffers
    // exist at once.
    if (Length != 0) {
      std::memcpy(Grown, Data, Length);
    }
    Drop();
    Data = static_cast<UINT8 *>(Grown);
    Capacity = NewCapacity;
    return true;
  }
  // Passes progress on only when the total is known and one of the two numbers has changed, so the
  // caller sees no repeats.
  void Report(UINT64 Total, UINT64 Done) {
    if (Progress != nullptr && Total != 0 && (Total != ReportedTotal || Done != ReportedDone)) {
      ReportedTotal = Total;
      ReportedDone = Done;
      (VOID) Progress(Total, Done); // what the caller makes of it is the caller's affair
    }
  }
};

// libcurl's write callback, called for each piece of the body. Returning fewer bytes than were
// handed in makes libcurl end the transfer with CURLE_WRITE_ERROR.
size_t Write(char *Bytes, size_t Unit, size_t Count, void *Context) {
  auto *Into = static_cast<Sink *>(Context);
  const size_t Length = Unit * Count;
  // More than the expected size can never become the expected file: stop at once rather than
  // keep taking memory for it.
  if (Into->Expected != 0 && Into->Length + Length > Into->Expected) {
    Into->TooLong = true;
    return 0;
  }
  // An empty piece is not an error: 0 is then the full count, and no buffer is taken for it.
  if (Length == 0) {
    return 0;
  }
  if (!Into->Reserve(Into->Length + Length)) {
    return 0;
  }
  std::memcpy(Into->Data + Into->Length, Bytes, Length);
  Into->Length += Length;
  return Length;
}

// libcurl's progress callback. The total is 0 while the server has not announced one, and the
// expected size then takes its place; with neither, nothing is reported. Returning 0 lets the
// transfer go on.
int TransferInfo(void *Context, curl_off_t DownloadTotal, curl_off_t DownloadNow, curl_off_t, curl_off_t) {
  auto *Into = static_cast<Sink *>(Context);
  const UINT64 Total = DownloadTotal > 0 ? static_cast<UINT64>(DownloadTotal) : Into->Expected;
  const UINT64 Done = static_cast<UINT64>(DownloadNow);
  // When the expected size stands in for the total, more bytes may have arrived than it allows;
  // such a count is held back so that progress never passes the whole.
  if (Total != 0 && Done <= Total) {
    Into->Report(Total, Done);
  }
  return 0;
}

// Turns a libcurl failure into one of the service's statuses. Easy must still be the handle that
// ran the transfer, since the HTTP response code is read from it.
EFI_STATUS MapFailure(CURLcode Code, CURL *Easy, const Sink &Into) {
  switch (Code) {
  case CURLE_WRITE_ERROR:
    if (Into.OutOfMemory) {
      return EFI_OUT_OF_RESOURCES;
    }
    return Into.TooLong ? DOWNLOAD_SIZE_MISMATCH : DOWNLOAD_FAILED;
  case CURLE_UNSUPPORTED_PROTOCOL:
  case CURLE_URL_MALFORMAT:
    return DOWNLOAD_URL_REFUSED;
  case CURLE_COULDNT_RESOLVE_HOST:
    return DOWNLOAD_HOST_UNKNOWN;
  case CURLE_COULDNT_CONNECT:
    return DOWNLOAD_CONNECT_FAILED;
  case CURLE_LOGIN_DENIED:
  case CURLE_REMOTE_ACCESS_DENIED:
    return DOWNLOAD_LOGIN_REFUSED;
  case CURLE_REMOTE_FILE_NOT_FOUND:
    return DOWNLOAD_FILE_NOT_FOUND;
  // Both time limits set in Download, for connecting and for stalling, arrive as this code.
  case CURLE_OPERATION_TIMEDOUT:
    return DOWNLOAD_TIMED_OUT;
  case CURLE_PARTIAL_FILE:
  case CURLE_RECV_ERROR:
  case CURLE_GOT_NOTHING:
    return DOWNLOAD_INTERRUPTED;
  // Arises because Download sets CURLOPT_FAILONERROR, which makes responses of 400 and above fail.
  // The response code then separates refused credentials (401, 403) and absent files (404, 410)
  // from the rest, so a 500 gives DOWNLOAD_SERVER_ERROR.
  case CURLE_HTTP_RETURNED_ERROR: {
    long Response = 0;
    (void)curl_easy_getinfo(Easy, CURLINFO_RESPONSE_CODE, &Response);
    if (Response == 401 || Response == 403) {
      return DOWNLOAD_LOGIN_REFUSED;
    }
    if (Response == 404 || Response == 410) {
      return DOWNLOAD_FILE_NOT_FOUND;
    }
    return DOWNLOAD_SERVER_ERROR;
  }
  default:
    return DOWNLOAD_FAILED;
  }
}

struct EasyDeleter {
  void operator()(CURL *Easy) const { curl_easy_cleanup(Easy); }
};
struct UrlDeleter {
  void operator()(CURLU *Url) const { curl_url_cleanup(Url); }
};
// Strings handed out by the URL functions of libcurl must go back through curl_free, not through
// delete or free.
struct TextDeleter {
  void operator()(char *Text) const { curl_free(Text); }
};
using CurlText = std::unique_ptr<char, TextDeleter>;

// The URL split into what goes on the wire and the credentials, decoded from their
// percent-encoding. Only http:// and ftp:// are accepted.
struct SplitUrl {
  std::string Address; // without user name and password
  CurlText User;
  CurlText Password;
};

bool Split(const CHAR8 *Url, SplitUrl *Out) {
  const size_t Length = strnlen(Url, URL_LENGTH_MAX + 1);
  if (Length > URL_LENGTH_MAX || (std::strncmp(Url, "http://", 7) != 0 && std::strncmp(Url, "ftp://", 6) != 0)) {
    return false;
  }
  std::unique_ptr<CURLU, UrlDeleter> Parsed(curl_url());
  if (!Parsed || curl_url_set(Parsed.get(), CURLUPART_URL, Url, 0) != CURLUE_OK) {
    return false;
  }
  char *Part = nullptr;
  // CURLU_URLDECODE undoes the percent-encoding: a password written p%40ss comes out as p@ss.
  if (curl_url_get(Parsed.get(), CURLUPART_USER, &Part, CURLU_URLDECODE) == CURLUE_OK) {
    Out->User.reset(Part);
  }
  Part = nullptr;
  if (curl_url_get(Parsed.get(), CURLUPART_PASSWORD, &Part, CURLU_URLDECODE) == CURLUE_OK) {
    Out->Password.reset(Part);
  }
  // The credentials are removed only after they have been read, and before the URL is put together
  // again, so that Address comes out without them.
  if (curl_url_set(Parsed.get(), CURLUPART_USER, nullptr, 0) != CURLUE_OK ||
      curl_url_set(Parsed.get(), CURLUPART_PASSWORD, nullptr, 0) != CURLUE_OK) {
    return false;
  }
  Part = nullptr;
  if (curl_url_get(Parsed.get(), CURLUPART_URL, &Part, 0) != CURLUE_OK) {
    return false;
  }
  CurlText Address(Part);
  Out->Address = Address.get();
  return true;
}

} // namespace

struct CurlDownloadCalls {
  // Works because Protocol is the first member of Instance, so both share one address. Moving it,
  // or passing a protocol pointer that is not part of an Instance, breaks the cast.
  static CurlDownloadService *Of(RECOVERY_DOWNLOAD_PROTOCOL *This) {
    return reinterpret_cast<CurlDownloadService::Instance *>(This)->Service;
  }
  static EFI_STATUS EFIAPI DescribeStatus(EFI_STATUS Status, CHAR16 **Text) {
    return gInstalled == nullptr ? EFI_NOT_READY : gInstalled->DescribeStatus(Status, Text);
  }
  static EFI_STATUS EFIAPI Download(RECOVERY_DOWNLOAD_PROTOCOL *This, const CHAR8 *Url, VOID **Buffer, UINTN *Size,
                                    RECOVERY_DOWNLOAD_PROGRESS Progress) {
    return This == nullptr ? EFI_INVALID_PARAMETER : Of(This)->Download(Url, Buffer, Size, Progress);
  }
  static EFI_STATUS EFIAPI SetOption(RECOVERY_DOWNLOAD_PROTOCOL *This, UINTN Option, const VOID *Value) {
    return This == nullptr ? EFI_INVALID_PARAMETER : Of(This)->SetOption(Option, Value);
  }
  static EFI_STATUS EFIAPI GetOption(RECOVERY_DOWNLOAD_PROTOCOL *This, UINTN Option, VOID *Value) {
    return This == nullptr ? EFI_INVALID_PARAMETER : Of(This)->GetOption(Option, Value);
  }
};

CurlDownloadService::CurlDownloadService(EFI_BOOT_SERVICES *BootServices, Timeline &Log, CurlDownloadTimeouts Timeouts)
    : BootServices_(BootServices), Log_(Log), Timeouts_(Timeouts) {
  // libcurl's global set-up is needed once per process, however many services are created.
  static std::once_flag Initialised;
  std::call_once(Initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  // The table is filled by position, so the entries must follow the member order of
  // RECOVERY_DOWNLOAD_PROTOCOL. Null entries are members with no implementation here.
  Instance_.Protocol = {CurlDownloadCalls::DescribeStatus,
                        nullptr,
                        CurlDownloadCalls::Download,
                        nullptr,
                        nullptr,
                        nullptr,
                        CurlDownloadCalls::SetOption,
                        CurlDownloadCalls::GetOption};
  Instance_.Service = this;
}

// Withdraws the protocol before its memory goes away, so BootServices_ has to outlive this object.
// A service that was never installed has no handle and skips this.
CurlDownloadService::~CurlDownloadService() {
  if (gInstalled == this) {
    gInstalled = nullptr;
  }
  if (Handle_ != nullptr) {
    (void)BootServices_->UninstallProtocolInterface(Handle_, &RECOVERY_DOWNLOAD_PROTOCOL_GUID, &Instance_.Protocol);
  }
}

// Handle_ is null at first, which makes InstallProtocolInterface create a new handle. The service
// installed last is the one that answers DescribeStatus.
EFI_STATUS CurlDownloadService::Install() {
  gInstalled = this;
  return BootServices_->InstallProtocolInterface(&Handle_, &RECOVERY_DOWNLOAD_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                                 &Instance_.Protocol);
}

// Gives the caller a pool copy of the text, which the caller must free. An unlisted status leaves
// *Text null and returns EFI_NOT_FOUND.
EFI_STATUS CurlDownloadService::DescribeStatus(EFI_STATUS Status, CHAR16 **Text) const {
  if (Text == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Text = nullptr;
  for (const StatusText &Entry : STATUS_TEXTS) {
    if (Entry.Status != Status) {
      continue;
    }
    // One more character for the terminating null: a text of 33 characters takes 34 * 2 = 68
    // bytes.
    const size_t Bytes = (std::char_traits<char16_t>::length(Entry.Text) + 1) * sizeof(CHAR16);
    VOID *Copy = nullptr;
    if (BootServices_->AllocatePool(EfiBootServicesData, Bytes, &Copy) != EFI_SUCCESS) {
      return EFI_OUT_OF_RESOURCES;
    }
    std::memcpy(Copy, Entry.Text, Bytes);
    *Text = static_cast<CHAR16 *>(Copy);
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

// The option number alone decides how Value is read: as a null-terminated text, eight bytes or one
// byte. A refused call leaves the earlier value in place.
EFI_STATUS CurlDownloadService::SetOption(UINTN Option, const VOID *Value) {
  const OptionForm Form = FormOf(Option);
  if (Value == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Form == OptionForm::Unknown) {
    return EFI_UNSUPPORTED;
  }
  OptionValue Stored;
  switch (Form) {
  case OptionForm::Text: {
    const auto *Text = static_cast<const char *>(Value);
    const size_t Length = strnlen(Text, URL_LENGTH_MAX + 1);
    if (Length > URL_LENGTH_MAX) {
      return EFI_BAD_BUFFER_SIZE;
    }
    Stored.Text.assign(Text, Length);
    break;
  }
  case OptionForm::Number64:
    // Copied bytewise, so the caller's pointer need not be aligned.
    std::memcpy(&Stored.Number, Value, sizeof(UINT64));
    break;
  case OptionForm::Number8:
    Stored.Number = *static_cast<const UINT8 *>(Value);
    break;
  case OptionForm::Unknown:
    return EFI_UNSUPPORTED; // refused above
  }
  Options_[Option] = std::move(Stored);
  return EFI_SUCCESS;
}

EFI_STATUS CurlDownloadService::GetOption(UINTN Option, VOID *Value) const {
  const OptionForm Form = FormOf(Option);
  if (Value == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Form == OptionForm::Unknown) {
    return EFI_UNSUPPORTED;
  }
  auto Found = Options_.find(Option);
  if (Found == Options_.end()) {
    return EFI_NOT_FOUND;
  }
  switch (Form) {
  // Hands out a pointer into the stored string, not a copy. The caller must not free it, and it
  // holds only until the same option is set again or the service is destroyed; setting other
  // options does not disturb it.
  case OptionForm::Text:
    *static_cast<const CHAR8 **>(Value) = Found->second.Text.c_str();
    break;
  case OptionForm::Number64:
    std::memcpy(Value, &Found->second.Number, sizeof(UINT64));
    break;
  case OptionForm::Number8:
    *static_cast<UINT8 *>(Value) = static_cast<UINT8>(Found->second.Number);
    break;
  case OptionForm::Unknown:
    return EFI_UNSUPPORTED; // refused above
  }
  return EFI_SUCCESS;
}

// Blocks until the transfer has ended, with Progress called along the way. *Buffer must be null on
// entry; *Buffer and *Size are written on success only, and the caller then owns the pool buffer.
EFI_STATUS CurlDownloadService::Download(const CHAR8 *Url, VOID **Buffer, UINTN *Size,
                                         RECOVERY_DOWNLOAD_PROGRESS Progress) {
  if (Url == nullptr || Buffer == nullptr || Size == nullptr || *Buffer != nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  SplitUrl Target;
  if (!Split(Url, &Target)) {
    Transfers_.push_back({"", DOWNLOAD_URL_REFUSED, 0});
    Log_.Record("RecoveryDownload", "refused a URL that is not http:// or ftp://");
    return DOWNLOAD_URL_REFUSED;
  }
  std::unique_ptr<CURL, EasyDeleter> Easy(curl_easy_init());
  if (!Easy) {
    return EFI_OUT_OF_RESOURCES;
  }
  // An option that was never set, or was set to 0, means that any length is accepted.
  UINT64 Expected = 0;
  if (auto Option = Options_.find(RECOVERY_DOWNLOAD_OPTION_EXPECTED_SIZE); Option != Options_.end()) {
    Expected = Option->second.Number;
  }
  Sink Into{BootServices_, Easy.get(), Expected};
  Into.Progress = Progress;

  CURL *Handle = Easy.get();
  curl_easy_setopt(Handle, CURLOPT_URL, Target.Address.c_str());
  curl_easy_setopt(Handle, CURLOPT_PROTOCOLS_STR, "http,ftp");
  // Redirects are not followed and no proxy is used, so the transfer stays with the server named
  // in the URL.
  curl_easy_setopt(Handle, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(Handle, CURLOPT_PROXY, ""); // never a proxy from the environment
  // Credentials come from the URL alone, not from a .netrc file of the host's user.
  curl_easy_setopt(Handle, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
  curl_easy_setopt(Handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(Handle, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(Handle, CURLOPT_CONNECTTIMEOUT, Timeouts_.ConnectSeconds);
  // Less than one byte per second for StallSeconds ends the transfer. There is no limit on the
  // total time, so a slow but steady download may finish.
  curl_easy_setopt(Handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(Handle, CURLOPT_LOW_SPEED_TIME, Timeouts_.StallSeconds);
  curl_easy_setopt(Handle, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
  curl_easy_setopt(Handle, CURLOPT_FTP_USE_EPSV, 1L);
  // Large reads: a recovery image is hundreds of megabytes, and each read is one more copy call.
  curl_easy_setopt(Handle, CURLOPT_BUFFERSIZE, RECEIVE_BUFFER_SIZE);
  if (Target.User) {
    curl_easy_setopt(Handle, CURLOPT_USERNAME, Target.User.get());
  }
  if (Target.Password) {
    curl_easy_setopt(Handle, CURLOPT_PASSWORD, Target.Password.get());
  }
  curl_easy_setopt(Handle, CURLOPT_WRITEFUNCTION, Write);
  curl_easy_setopt(Handle, CURLOPT_WRITEDATA, &Into);
  curl_easy_setopt(Handle, CURLOPT_XFERINFOFUNCTION, TransferInfo);
  curl_easy_setopt(Handle, CURLOPT_XFERINFODATA, &Into);
  // libcurl calls the progress function only when this is switched off.
  curl_easy_setopt(Handle, CURLOPT_NOPROGRESS, 0L);

  const CURLcode Code = curl_easy_perform(Handle);
  EFI_STATUS Status = Code == CURLE_OK ? EFI_SUCCESS : MapFailure(Code, Handle, Into);
  // libcurl is content when the server's own length is met. If 1000 bytes are expected and the
  // server announces and sends 900, only this check notices.
  if (Status == EFI_SUCCESS && Expected != 0 && Into.Length != Expected) {
    Status = DOWNLOAD_SIZE_MISMATCH;
  }
  if (Status == EFI_SUCCESS && Into.Data == nullptr && !Into.Reserve(1)) {
    Status = EFI_OUT_OF_RESOURCES; // an empty file still comes in a buffer of its own
  }
  // Recorded for failures as well, with the bytes received up to that point, and with the address
  // that has no credentials in it.
  Transfers_.push_back({Target.Address, Status, Into.Length});
  Log_.Record("RecoveryDownload",
              Target.Address + " bytes=" + std::to_string(Into.Length) + " status=" + HexText(Status));
  if (Status != EFI_SUCCESS) {
    return Status;
  }
  // Makes sure the caller sees a final report of the whole size, even if the server announced
  // none. Report drops it if that pair was the last one passed on.
  if (Into.Length != 0) {
    Into.Report(Into.Length, Into.Length);
  }
  *Buffer = Into.Data;
  *Size = Into.Length;
  // Ownership has moved to the caller; without this the Sink's destructor would free the buffer
  // just handed out.
  Into.Data = nullptr;
  return EFI_SUCCESS;
}

} // namespace sim
