/*
 * Implements a download service on top of UEFI's HTTP protocol, with one blocking GET for each
 * call. Download parses the URL, opens an HTTP child, sends the request, reads the headers for the
 * length, then fills a buffer of exactly that size piece by piece. Each request or response goes
 * through Exchange, which polls the driver until the token completes or the time-out passes. The
 * network handle, time-out and options sit in one static state that the install function resets,
 * so installation must come before any download.
 */
#include "HttpDownloadStandIn.h"

#include "platform/lib/DebugTrace.h"
#include "platform/standin/RecoveryDownloadOptions.h"
#include "platform/lib/Globals.h"
#include "platform/lib/Memory.h"
#include "platform/lib/Owners.h"
#include "platform/lib/SafeString.h"
#include "platform/uefi/Http.h"

namespace {

inline constexpr UINTN URL_MAX = 512;
inline constexpr UINTN CREDENTIAL_MAX = 128;     // user or password, decoded, with the NUL
inline constexpr UINTN BODY_PIECE = 64 * 1024;   // what one Response call may fill
// At 50 microseconds a round the stalls alone add up to 100 seconds, which ends a wait even if the
// timer never fires.
inline constexpr UINTN POLLS_PER_WAIT = 2000000; // a second bound beside the timer
inline constexpr UINTN POLL_STALL_US = 50;
inline constexpr UINT64 MAX_BODY_SIZE = 512ULL * 1024 * 1024; // beyond any recovery file

// There is one state for the whole service: options set through SetOption stay in force for later
// downloads until the next installation clears them.
struct ServiceState {
  EFI_HANDLE Nic;
  UINT32 TimeoutMs;
  RecoveryDownloadOptionValue Options[RECOVERY_DOWNLOAD_OPTION_COUNT];
};
constinit ServiceState mState = {};

struct StatusText {
  EFI_STATUS Status;
  const CHAR16 *Text;
};
// DescribeStatus searches this table, so a new status needs a row here or its description comes
// back as EFI_NOT_FOUND.
constexpr StatusText STATUS_TEXTS[] = {
    {HTTP_DOWNLOAD_URL_REFUSED, u"The download address is not an http:// URL with a numeric IPv4 host."},
    {HTTP_DOWNLOAD_CONNECT_FAILED, u"The download server could not be reached."},
    {HTTP_DOWNLOAD_LOGIN_REFUSED, u"The download server refused the user name or password."},
    {HTTP_DOWNLOAD_FILE_NOT_FOUND, u"The file was not found on the download server."},
    {HTTP_DOWNLOAD_SERVER_ERROR, u"The download server reported an error."},
    {HTTP_DOWNLOAD_INTERRUPTED, u"The transfer ended before the file was complete."},
    {HTTP_DOWNLOAD_SIZE_MISMATCH, u"The downloaded file does not have the expected size."},
    {HTTP_DOWNLOAD_TIMED_OUT, u"The download server stopped sending data."},
    {HTTP_DOWNLOAD_FAILED, u"The file could not be downloaded."},
};

// ---- the URL ---------------------------------------------------------------------------------

// A buffer for a secret that is wiped whatever path leaves its scope.
struct Secret {
  // The destructor wipes the full array and not just Length characters, which also covers text
  // left by a decode that failed halfway. Copying is disabled so that no second copy of the secret
  // arises by accident.
  CHAR8 Text[CREDENTIAL_MAX] = {};
  UINTN Length = 0;
  Secret() = default;
  Secret(const Secret &) = delete;
  Secret &operator=(const Secret &) = delete;
  ~Secret() { ZeroMem(Text, sizeof(Text)); }
};

// The result is signed so that -1 can mark a character that is no hex digit.
INTN HexValue(CHAR8 Digit) {
  if (Digit >= '0' && Digit <= '9') {
    return Digit - '0';
  }
  if (Digit >= 'a' && Digit <= 'f') {
    return Digit - 'a' + 10;
  }
  if (Digit >= 'A' && Digit <= 'F') {
    return Digit - 'A' + 10;
  }
  return -1;
}

// Percent-decodes Source[0..Length) into Into; a broken escape, a NUL or an overlong result fails.
BOOLEAN PercentDecode(const CHAR8 *Source, UINTN Length, Secret *Into) {
  UINTN Out = 0;
  for (UINTN Index = 0; Index < Length; Index++) {
    CHAR8 Char = Source[Index];
    if (Char == '%') {
      // Both digits must lie inside the given range, since Source is a slice of the URL and not a
      // terminated string: for "%4" with Length 2, 0 + 2 >= 2 fails, while "%41" with Length 3
      // passes.
      if (Index + 2 >= Length) {
        return FALSE;
      }
      INTN High = HexValue(Source[Index + 1]);
      INTN Low = HexValue(Source[Index + 2]);
      if (High < 0 || Low < 0) {
        return FALSE;
      }
      // "%41" gives 4 * 16 + 1 = 65, the letter A. The loop's own increment then steps past the
      // second digit.
      Char = static_cast<CHAR8>(High * 16 + Low);
      Index += 2;
    }
    // The longest accepted result is 127 characters, which leaves the last byte for the NUL. An
    // encoded NUL is refused because it would end the text early for string functions.
    if (Char == '\0' || Out + 1 >= CREDENTIAL_MAX) {
      return FALSE;
    }
    Into->Text[Out++] = Char;
  }
  Into->Text[Out] = '\0';
  Into->Length = Out;
  return TRUE;
}

// The URL taken apart: the host (with port) and path as they go on the wire, and the decoded
// credentials when there are any.
struct ParsedUrl {
  CHAR8 Authority[64]; // host[:port], without the credentials
  // This points into the caller's URL or at a literal and is not a copy, so the URL must stay
  // valid as long as the ParsedUrl is used.
  const CHAR8 *Path;   // from the first '/' after the authority; "/" when there is none
  BOOLEAN HasUser;
  Secret User;
  Secret Password;
};

// Four decimal octets, then nothing or ":port" with digits only.
BOOLEAN IsIpv4LiteralAuthority(const CHAR8 *Authority) {
  UINTN Octets = 0;
  const CHAR8 *Cursor = Authority;
  while (Octets < 4) {
    UINTN Value = 0;
    UINTN Digits = 0;
    // Up to four digits are read so that an overlong octet is seen as such: "0001" has the value 1
    // but is refused for its four digits.
    while (*Cursor >= '0' && *Cursor <= '9' && Digits < 4) {
      Value = Value * 10 + static_cast<UINTN>(*Cursor - '0');
      Cursor++;
      Digits++;
    }
    if (Digits == 0 || Digits > 3 || Value > 255) {
      return FALSE;
    }
    Octets++;
    if (Octets < 4) {
      if (*Cursor != '.') {
        return FALSE;
      }
      Cursor++;
    }
  }
  if (*Cursor == '\0') {
    return TRUE;
  }
  // A colon with nothing after it is refused, as is any other character straight after the fourth
  // octet.
  if (*Cursor != ':' || Cursor[1] == '\0') {
    return FALSE;
  }
  for (Cursor++; *Cursor != '\0'; Cursor++) {
    if (*Cursor < '0' || *Cursor > '9') {
      return FALSE;
    }
  }
  return TRUE;
}

BOOLEAN IsPathCharacter(CHAR8 Char) {
  // Printable ASCII without space, quotes, angle brackets and backslash: nothing that could end
  // the request line or start a header on the wire.
  return Char > ' ' && Char < 0x7F && Char != '"' && Char != '<' && Char != '>' && Char != '\\';
}

// Into may be partly filled when this returns FALSE, so its fields count only after TRUE.
BOOLEAN ParseUrl(const CHAR8 *Url, ParsedUrl *Into) {
  constexpr const CHAR8 *SCHEME = "http://";
  constexpr UINTN SCHEME_LENGTH = 7;
  if (Url == nullptr || AsciiStrnLenS(Url, URL_MAX) >= URL_MAX || AsciiStrnCmp(Url, SCHEME, SCHEME_LENGTH) != 0) {
    return FALSE;
  }
  const CHAR8 *Start = Url + SCHEME_LENGTH;
  const CHAR8 *End = Start;
  while (*End != '\0' && *End != '/') {
    End++;
  }
  // The credentials end at the last '@' of the authority; the user ends at its first ':'.
  const CHAR8 *At = nullptr;
  // Taking the last '@' lets a password contain one unescaped: in "a:b@c@host" the user is "a",
  // the password "b@c" and the host "host".
  for (const CHAR8 *Cursor = Start; Cursor < End; Cursor++) {
    if (*Cursor == '@') {
      At = Cursor;
    }
  }
  const CHAR8 *HostStart = Start;
  Into->HasUser = FALSE;
  if (At != nullptr) {
    // The split is made on the raw text, before decoding, so a user name can hold a colon when it
    // is written as "%3A".
    const CHAR8 *Colon = Start;
    while (Colon < At && *Colon != ':') {
      Colon++;
    }
    if (!PercentDecode(Start, static_cast<UINTN>(Colon - Start), &Into->User)) {
      return FALSE;
    }
    // Without a colon the password starts at the '@' and has length zero, so "a@host" logs in with
    // an empty password.
    const CHAR8 *PasswordStart = Colon < At ? Colon + 1 : At;
    if (!PercentDecode(PasswordStart, static_cast<UINTN>(At - PasswordStart), &Into->Password)) {
      return FALSE;
    }
    Into->HasUser = TRUE;
    HostStart = At + 1;
  }
  UINTN HostLength = static_cast<UINTN>(End - HostStart);
  // The host with its port may take 63 characters, as the terminating NUL needs the last byte.
  if (HostLength == 0 || HostLength >= sizeof(Into->Authority)) {
    return FALSE;
  }
  CopyMem(Into->Authority, HostStart, HostLength);
  Into->Authority[HostLength] = '\0';
  // Only a '/' ends the authority, so a '?' or '#' directly after the host lands in it and is
  // refused here.
  if (!IsIpv4LiteralAuthority(Into->Authority)) {
    return FALSE;
  }
  Into->Path = *End == '\0' ? "/" : End;
  // The path goes into the request as it stands, without decoding, so each of its characters is
  // checked here.
  for (const CHAR8 *Cursor = Into->Path; *Cursor != '\0'; Cursor++) {
    if (!IsPathCharacter(*Cursor)) {
      return FALSE;
    }
  }
  return TRUE;
}

// "Basic " and the base64 of user:password, into Header (wiped by its owner).
BOOLEAN BuildBasicAuthorization(const ParsedUrl &Url, Secret *Header) {
  constexpr CHAR8 ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  Secret Joined;
  UINTN Length = Url.User.Length + 1 + Url.Password.Length;
  if (Length + 1 > CREDENTIAL_MAX) {
    return FALSE;
  }
  CopyMem(Joined.Text, Url.User.Text, Url.User.Length);
  Joined.Text[Url.User.Length] = ':';
  CopyMem(Joined.Text + Url.User.Length + 1, Url.Password.Text, Url.Password.Length);
  UINTN Encoded = (Length + 2) / 3 * 4;
  // This is the tighter of the two limits. A joined length of 90 encodes to 120 characters and
  // needs 127 bytes with prefix and NUL; 91 encodes to 124, needs 131 and is refused. User and
  // password together may therefore have 89 characters.
  if (6 + Encoded + 1 > CREDENTIAL_MAX) {
    return FALSE;
  }
  CopyMem(Header->Text, "Basic ", 6);
  UINTN Out = 6;
  const auto *Bytes = reinterpret_cast<const UINT8 *>(Joined.Text);
  // Three bytes form a 24-bit group that yields four letters: "a:b" is 0x613A62 and becomes
  // "YTpi". Missing bytes count as zero and their letters become '=', so "a:" becomes "YTo=".
  for (UINTN Index = 0; Index < Length; Index += 3) {
    UINT32 Group = static_cast<UINT32>(Bytes[Index]) << 16;
    if (Index + 1 < Length) {
      Group |= static_cast<UINT32>(Bytes[Index + 1]) << 8;
    }
    if (Index + 2 < Length) {
      Group |= Bytes[Index + 2];
    }
    Header->Text[Out++] = ALPHABET[(Group >> 18) & 0x3F];
    Header->Text[Out++] = ALPHABET[(Group >> 12) & 0x3F];
    Header->Text[Out++] = Index + 1 < Length ? ALPHABET[(Group >> 6) & 0x3F] : '=';
    Header->Text[Out++] = Index + 2 < Length ? ALPHABET[Group & 0x3F] : '=';
  }
  Header->Text[Out] = '\0';
  Header->Length = Out;
  return TRUE;
}

// ---- the transfer ----------------------------------------------------------------------------

// An HTTP child of the interface, destroyed with its owner.
struct HttpChild {
  // Binding is borrowed from the network handle, while Handle is the child owned here. Http stays
  // null until Configure has succeeded, so the destructor cancels and resets only a configured
  // instance, and does so before the child is destroyed.
  EFI_SERVICE_BINDING_PROTOCOL *Binding = nullptr;
  EFI_HANDLE Handle = nullptr;
  EFI_HTTP_PROTOCOL *Http = nullptr;
  HttpChild() = default;
  HttpChild(const HttpChild &) = delete;
  HttpChild &operator=(const HttpChild &) = delete;
  ~HttpChild() {
    if (Http != nullptr) {
      (VOID) Http->Cancel(Http, nullptr);
      (VOID) Http->Configure(Http, nullptr);
    }
    if (Handle != nullptr) {
      (VOID) Binding->DestroyChild(Binding, Handle);
    }
  }
};

EFI_STATUS OpenChild(HttpChild *Child) {
  VOID *Interface = nullptr;
  EFI_STATUS Status = gBS->HandleProtocol(mState.Nic, &EFI_HTTP_SERVICE_BINDING_PROTOCOL_GUID, &Interface);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("HttpServiceBinding", Status);
    return HTTP_DOWNLOAD_CONNECT_FAILED;
  }
  Child->Binding = static_cast<EFI_SERVICE_BINDING_PROTOCOL *>(Interface);
  Status = Child->Binding->CreateChild(Child->Binding, &Child->Handle);
  if (EFI_ERROR(Status)) {
    // Clearing the handle keeps the destructor from destroying a child that was never created.
    Child->Handle = nullptr;
    TRACE_FAILURE("HttpCreateChild", Status);
    return HTTP_DOWNLOAD_FAILED;
  }
  Status = gBS->HandleProtocol(Child->Handle, &EFI_HTTP_PROTOCOL_GUID, &Interface);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("HttpChildProtocol", Status);
    return HTTP_DOWNLOAD_FAILED;
  }
  EFI_HTTPv4_ACCESS_POINT Access = {};
  // The driver is to use the interface's own IPv4 settings, so no local address or subnet is
  // filled in.
  Access.UseDefaultAddress = TRUE;
  EFI_HTTP_CONFIG_DATA Config = {};
  Config.HttpVersion = HttpVersion11;
  Config.TimeOutMillisec = mState.TimeoutMs;
  Config.LocalAddressIsIPv6 = FALSE;
  Config.AccessPoint.IPv4Node = &Access;
  auto *Http = static_cast<EFI_HTTP_PROTOCOL *>(Interface);
  Status = Http->Configure(Http, &Config);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("HttpConfigure", Status);
    return HTTP_DOWNLOAD_CONNECT_FAILED;
  }
  // From here on the destructor also cancels and resets the instance; the earlier returns leave it
  // only the child to destroy.
  Child->Http = Http;
  return EFI_SUCCESS;
}

// Drives the interface until Token completes or the time-out passes. EFI_TIMEOUT leaves the
// token pending; the caller cancels it.
EFI_STATUS WaitForToken(EFI_HTTP_PROTOCOL *Http, EFI_HTTP_TOKEN *Token) {
  EventHandle Timer;
  // The timer has no notification function, because the loop below asks for its state with
  // CheckEvent.
  EFI_STATUS Status = gBS->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, Timer.out());
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("HttpWaitTimer", Status);
    return Status;
  }
  // SetTimer counts in units of 100 ns, so a millisecond is 10000 units: 3000 ms become
  // 30,000,000. The cast comes before the multiplication to keep it from overflowing 32 bits.
  Status = gBS->SetTimer(Timer.get(), TimerRelative, static_cast<UINT64>(mState.TimeoutMs) * 10000);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("HttpWaitTimer", Status);
    return Status;
  }
  for (UINTN Poll = 0; Poll < POLLS_PER_WAIT; Poll++) {
    (VOID) Http->Poll(Http);
    // The token is checked before the timer, so a transfer that completes just at the deadline
    // still counts. A successful CheckEvent also clears the signal, which lets Download use one
    // event for all its exchanges.
    if (gBS->CheckEvent(Token->Event) == EFI_SUCCESS) {
      return EFI_SUCCESS;
    }
    if (gBS->CheckEvent(Timer.get()) == EFI_SUCCESS) {
      break;
    }
    (VOID) gBS->Stall(POLL_STALL_US);
  }
  TRACE_FAILURE("HttpWait", EFI_TIMEOUT);
  return EFI_TIMEOUT;
}

// Runs one Request or Response call to its end; the token's own status on completion.
EFI_STATUS Exchange(EFI_HTTP_PROTOCOL *Http, EFI_HTTP_REQUEST Call, EFI_HTTP_TOKEN *Token) {
  // The token's status is overwritten on completion; until then it must not look like a success.
  Token->Status = EFI_NOT_READY;
  EFI_STATUS Status = Call(Http, Token);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = WaitForToken(Http, Token);
  // The token and its message live on the caller's stack, so a pending token has to be cancelled
  // before returning, or the driver could later write into a dead frame.
  if (EFI_ERROR(Status)) {
    (VOID) Http->Cancel(Http, Token);
    return Status;
  }
  return Token->Status;
}

// Only 200 counts as success. Redirects are not followed and, like partial content, end in the
// default case as a server error.
EFI_STATUS MapResponseCode(EFI_HTTP_STATUS_CODE Code) {
  switch (Code) {
  case HTTP_STATUS_200_OK:
    return EFI_SUCCESS;
  case HTTP_STATUS_401_UNAUTHORIZED:
  case HTTP_STATUS_403_FORBIDDEN:
  case HTTP_STATUS_407_PROXY_AUTHENTICATION_REQUIRED:
    return HTTP_DOWNLOAD_LOGIN_REFUSED;
  case HTTP_STATUS_404_NOT_FOUND:
  case HTTP_STATUS_410_GONE:
    return HTTP_DOWNLOAD_FILE_NOT_FOUND;
  default:
    return HTTP_DOWNLOAD_SERVER_ERROR;
  }
}

// Frees the headers the driver handed over: each name and value, then the array.
VOID FreeHeaders(EFI_HTTP_MESSAGE *Message) {
  // Message may come from a failed exchange, or from a body piece that brought no headers.
  // Resetting both fields at the end makes a second call harmless.
  if (Message->Headers == nullptr) {
    return;
  }
  for (UINTN Index = 0; Index < Message->HeaderCount; Index++) {
    if (Message->Headers[Index].FieldName != nullptr) {
      FreePool(Message->Headers[Index].FieldName);
    }
    if (Message->Headers[Index].FieldValue != nullptr) {
      FreePool(Message->Headers[Index].FieldValue);
    }
  }
  FreePool(Message->Headers);
  Message->Headers = nullptr;
  Message->HeaderCount = 0;
}

// The Content-Length header as a number; FALSE when it is missing or not a plain decimal.
BOOLEAN FindContentLength(const EFI_HTTP_MESSAGE &Message, UINT64 *Length) {
  // The first Content-Length header with a value decides; if that value is malformed, the search
  // does not go on to another one.
  for (UINTN Index = 0; Index < Message.HeaderCount; Index++) {
    const EFI_HTTP_HEADER &Header = Message.Headers[Index];
    if (Header.FieldName == nullptr || Header.FieldValue == nullptr ||
        AsciiStriCmp(Header.FieldName, "Content-Length") != 0) {
      continue;
    }
    const CHAR8 *Cursor = Header.FieldValue;
    while (*Cursor == ' ') {
      Cursor++;
    }
    UINT64 Value = 0;
    UINTN Digits = 0;
    for (; *Cursor >= '0' && *Cursor <= '9'; Cursor++) {
      // Fifteen digits stay far below the limit of 64 bits, so the multiplication cannot overflow.
      // Leading zeros count as digits too.
      if (++Digits > 15) {
        return FALSE;
      }
      Value = Value * 10 + static_cast<UINT64>(*Cursor - '0');
    }
    while (*Cursor == ' ') {
      Cursor++;
    }
    // Spaces around the number are accepted, but "12 34" or "12, 12" leaves text behind and fails.
    if (Digits == 0 || *Cursor != '\0') {
      return FALSE;
    }
    *Length = Value;
    return TRUE;
  }
  return FALSE;
}

EFI_STATUS SendRequest(EFI_HTTP_PROTOCOL *Http, EFI_EVENT Event, const ParsedUrl &Url) {
  // The URL is rebuilt from its parsed parts as narrow text and then widened, because the request
  // structure takes a CHAR16 string.
  CHAR8 Narrow[URL_MAX];
  CHAR16 Wide[URL_MAX];
  // What the firmware's driver sees is the URL without the credentials.
  if (EFI_ERROR(AsciiStrCpyS(Narrow, URL_MAX, "http://")) || EFI_ERROR(AsciiStrCatS(Narrow, URL_MAX, Url.Authority)) ||
      EFI_ERROR(AsciiStrCatS(Narrow, URL_MAX, Url.Path)) || EFI_ERROR(AsciiStrToUnicodeStrS(Narrow, Wide, URL_MAX))) {
    return HTTP_DOWNLOAD_URL_REFUSED;
  }
  // The header array points into this buffer, so it has to live until Exchange returns; its
  // destructor then wipes it.
  Secret Authorization;
  if (Url.HasUser && !BuildBasicAuthorization(Url, &Authorization)) {
    return HTTP_DOWNLOAD_URL_REFUSED;
  }
  CHAR8 HostName[] = "Host";
  CHAR8 AuthorizationName[] = "Authorization";
  CHAR8 AcceptName[] = "Accept";
  CHAR8 AcceptValue[] = "*/*";
  CHAR8 Host[sizeof(Url.Authority)];
  CopyMem(Host, Url.Authority, sizeof(Host));
  // Authorization stands last so that a header count of 2 leaves it out when the URL has no user.
  EFI_HTTP_HEADER Headers[3] = {{HostName, Host}, {AcceptName, AcceptValue}, {AuthorizationName, Authorization.Text}};
  EFI_HTTP_REQUEST_DATA Request = {HttpMethodGet, Wide};
  EFI_HTTP_MESSAGE Message = {};
  Message.Data.Request = &Request;
  Message.HeaderCount = Url.HasUser ? 3 : 2;
  Message.Headers = Headers;
  EFI_HTTP_TOKEN Token = {Event, EFI_NOT_READY, &Message};
  EFI_STATUS Status = Exchange(Http, Http->Request, &Token);
  ZeroMem(Headers, sizeof(Headers));
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("HttpRequest", Status);
    // Failures other than a time-out are reported as a failed connection, since the server has not
    // answered yet.
    return Status == EFI_TIMEOUT ? HTTP_DOWNLOAD_TIMED_OUT : HTTP_DOWNLOAD_CONNECT_FAILED;
  }
  return EFI_SUCCESS;
}

EFI_STATUS ReceiveHeaders(EFI_HTTP_PROTOCOL *Http, EFI_EVENT Event, UINT64 *ContentLength) {
  // The unsupported status serves as a marker: if it is still there after an error, the driver
  // delivered no status code and the failure lies in the transport.
  EFI_HTTP_RESPONSE_DATA Response = {HTTP_STATUS_UNSUPPORTED_STATUS};
  // Body and BodyLength stay zero, so this call asks for the headers alone and leaves the content
  // for ReceiveBody.
  EFI_HTTP_MESSAGE Message = {};
  Message.Data.Response = &Response;
  EFI_HTTP_TOKEN Token = {Event, EFI_NOT_READY, &Message};
  EFI_STATUS Status = Exchange(Http, Http->Response, &Token);
  // A response outside 2xx completes the token with EFI_HTTP_ERROR; its status code still tells
  // which failure it was.
  if (EFI_ERROR(Status) && !(Status == EFI_HTTP_ERROR && Response.StatusCode != HTTP_STATUS_UNSUPPORTED_STATUS)) {
    FreeHeaders(&Message);
    TRACE_FAILURE("HttpResponseHeaders", Status);
    return Status == EFI_TIMEOUT ? HTTP_DOWNLOAD_TIMED_OUT : HTTP_DOWNLOAD_CONNECT_FAILED;
  }
  Status = MapResponseCode(Response.StatusCode);
  // The length is needed to size the buffer, so a 200 response without a usable Content-Length,
  // such as a chunked one, is treated as a server error.
  if (!EFI_ERROR(Status) && !FindContentLength(Message, ContentLength)) {
    Status = HTTP_DOWNLOAD_SERVER_ERROR;
  }
  FreeHeaders(&Message);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("HttpResponseStatus", Status);
  }
  return Status;
}

EFI_STATUS ReceiveBody(EFI_HTTP_PROTOCOL *Http, EFI_EVENT Event, UINT8 *Body, UINTN Length,
                       RECOVERY_DOWNLOAD_PROGRESS Progress) {
  UINTN Done = 0;
  // Each call moves at least one byte or fails, so Length calls bound the loop.
  for (UINTN Call = 0; Done < Length && Call < Length; Call++) {
    // If every call fills its piece, 150000 bytes arrive as 65536, 65536 and 18928. A call may
    // deliver less, and the next one then continues from where it stopped.
    UINTN Piece = Length - Done < BODY_PIECE ? Length - Done : BODY_PIECE;
    EFI_HTTP_MESSAGE Message = {};
    // A null response structure tells the driver that this call continues the body of the response
    // whose headers were already read.
    Message.Data.Response = nullptr;
    Message.BodyLength = Piece;
    Message.Body = Body + Done;
    EFI_HTTP_TOKEN Token = {Event, EFI_NOT_READY, &Message};
    EFI_STATUS Status = Exchange(Http, Http->Response, &Token);
    FreeHeaders(&Message);
    // BodyLength now holds what the driver delivered. Zero would mean no progress, and more than
    // Piece would carry Done past the end of the buffer, so both end the transfer.
    if (EFI_ERROR(Status) || Message.BodyLength == 0 || Message.BodyLength > Piece) {
      TRACE_FAILURE("HttpResponseBody", EFI_ERROR(Status) ? Status : EFI_END_OF_FILE);
      return Status == EFI_TIMEOUT ? HTTP_DOWNLOAD_TIMED_OUT : HTTP_DOWNLOAD_INTERRUPTED;
    }
    Done += Message.BodyLength;
    if (Progress != nullptr) {
      (VOID) Progress(Length, Done); // the service does not act on its status
    }
  }
  // A Length of zero skips the loop and succeeds at once, which is how an empty file passes.
  return Done == Length ? EFI_SUCCESS : HTTP_DOWNLOAD_INTERRUPTED;
}

// ---- the service -----------------------------------------------------------------------------

EFI_STATUS EFIAPI DescribeStatus(EFI_STATUS Status, CHAR16 **Text) {
  if (Text == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Text = nullptr;
  // The caller receives a duplicate and not the table's own text; a null duplicate is reported as
  // lack of memory, and an unlisted status leaves Text null.
  for (const StatusText &Entry : STATUS_TEXTS) {
    if (Entry.Status == Status) {
      *Text = StrDuplicate(Entry.Text);
      return *Text == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

// Buffer and Size are cleared early and filled in only on full success, so after any later failure
// the caller has nothing to free. Child, event, body buffer and decoded credentials are released
// or wiped by their destructors on every return.
EFI_STATUS EFIAPI Download(RECOVERY_DOWNLOAD_PROTOCOL *This, const CHAR8 *Url, VOID **Buffer, UINTN *Size,
                           RECOVERY_DOWNLOAD_PROGRESS Progress) {
  if (This != HttpDownloadStandInInterface() || Buffer == nullptr || Size == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Buffer = nullptr;
  *Size = 0;
  ParsedUrl Parsed;
  if (!ParseUrl(Url, &Parsed)) {
    TRACE_FAILURE("HttpDownloadUrl", HTTP_DOWNLOAD_URL_REFUSED);
    return HTTP_DOWNLOAD_URL_REFUSED;
  }
  HttpChild Child;
  EFI_STATUS Status = OpenChild(&Child);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EventHandle Event;
  // The event has type 0 and no notification, so WaitForToken can poll it with CheckEvent, which
  // does not accept notify-signal events.
  Status = gBS->CreateEvent(0, 0, nullptr, nullptr, Event.out());
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("HttpTokenEvent", Status);
    return HTTP_DOWNLOAD_FAILED;
  }
  Status = SendRequest(Child.Http, Event.get(), Parsed);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT64 ContentLength = 0;
  Status = ReceiveHeaders(Child.Http, Event.get(), &ContentLength);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The size is checked before the allocation, so a wrong or oversized length costs neither memory
  // nor a body transfer. Exactly 512 MiB is still accepted.
  const RecoveryDownloadOptionValue &Expected = mState.Options[RECOVERY_DOWNLOAD_OPTION_EXPECTED_SIZE];
  // An expected size of 0 is no expectation: the recovery restores that value after each file.
  if ((Expected.Set && Expected.Number != 0 && Expected.Number != ContentLength) || ContentLength > MAX_BODY_SIZE) {
    TRACE_FAILURE("HttpExpectedSize", HTTP_DOWNLOAD_SIZE_MISMATCH);
    return HTTP_DOWNLOAD_SIZE_MISMATCH;
  }
  UINTN Length = static_cast<UINTN>(ContentLength);
  // An empty file gets a one-byte buffer, so a null pointer can only mean that the allocation
  // failed.
  PoolPtr<UINT8> Body(static_cast<UINT8 *>(AllocatePool(Length == 0 ? 1 : Length)));
  if (!Body) {
    TRACE_FAILURE("HttpBodyBuffer", EFI_OUT_OF_RESOURCES);
    return EFI_OUT_OF_RESOURCES;
  }
  Status = ReceiveBody(Child.Http, Event.get(), Body.get(), Length, Progress);
  // Until this check passes, Body owns the memory and frees a partial file; after it, ownership
  // moves to the caller.
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *Buffer = Body.release();
  *Size = Length;
  return EFI_SUCCESS;
}

// The value goes into the shared state and takes effect with the next Download, which reads the
// expected size only after the response headers have arrived.
EFI_STATUS EFIAPI SetOption(RECOVERY_DOWNLOAD_PROTOCOL *This, UINTN Option, const VOID *Value) {
  if (This != HttpDownloadStandInInterface() || Value == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return StoreDownloadOption(mState.Options, Option, Value);
}

EFI_STATUS EFIAPI GetOption(RECOVERY_DOWNLOAD_PROTOCOL *This, UINTN Option, VOID *Value) {
  if (This != HttpDownloadStandInInterface() || Value == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return LoadDownloadOption(mState.Options, Option, Value);
}

// The initialisers are positional and must follow the protocol's member order; the null slots are
// functions this service does not provide.
constinit RECOVERY_DOWNLOAD_PROTOCOL mService = {DescribeStatus, nullptr, Download,  nullptr,
                                                 nullptr,        nullptr, SetOption, GetOption};

} // namespace

// The service functions compare their This argument with this address, so a copy of the structure
// is rejected as an invalid parameter.
RECOVERY_DOWNLOAD_PROTOCOL *HttpDownloadStandInInterface() { return &mService; }

// A time-out of zero is refused, as it would leave the exchanges no real time to complete. With
// only one state, a second installation redirects the service to the new network handle and drops
// the options set so far.
EFI_STATUS InstallHttpDownloadStandIn(EFI_HANDLE Nic, UINT32 TimeoutMs, EFI_HANDLE *Handle) {
  if (Nic == nullptr || TimeoutMs == 0 || Handle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The state is complete before the protocol is installed, because a notification on the GUID may
  // use the service during the installation itself.
  ZeroMem(&mState, sizeof(mState));
  mState.Nic = Nic;
  mState.TimeoutMs = TimeoutMs;
  return gBS->InstallProtocolInterface(Handle, &RECOVERY_DOWNLOAD_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &mService);
}

// Handle must be the one the installation returned. The state is left as it is, and the next
// installation clears it.
EFI_STATUS UninstallHttpDownloadStandIn(EFI_HANDLE Handle) {
  return gBS->UninstallProtocolInterface(Handle, &RECOVERY_DOWNLOAD_PROTOCOL_GUID, &mService);
}
