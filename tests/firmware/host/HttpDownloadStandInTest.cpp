// The HTTP download stand-in against a scripted HTTP service on a simulated interface: what it
// sends (the URL without credentials, the Host and Authorization headers), which URLs it refuses
// before anything goes on the wire, how response codes, sizes, a dropped connection and a silent
// server end, and that the headers the HTTP driver hands over are freed (the fixture's pool check).
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "firmware/standin/HttpDownloadStandIn.h"
#include "platform/lib/Memory.h"
#include "platform/uefi/Http.h"
#include "support/SimulatorTest.h"

namespace {

struct ScriptedResponse {
  EFI_HTTP_STATUS_CODE Code = HTTP_STATUS_200_OK;
  std::string Body;
  bool AnnounceLength = true;
  UINT64 AnnouncedExtra = 0; // added to the announced length: a server that lies
  bool Silent = false;       // never completes the response
};

struct SentRequest {
  std::string Url;
  std::vector<std::pair<std::string, std::string>> Headers;
};

// One HTTP child at a time, as the stand-in uses it.
struct FakeHttp {
  EFI_HTTP_SERVICE_BINDING_PROTOCOL Binding;
  EFI_HTTP_PROTOCOL Http;
  EFI_HANDLE Nic = nullptr;
  EFI_HANDLE Child = nullptr;
  ScriptedResponse Response;
  std::vector<SentRequest> Requests;
  size_t Sent = 0;
  bool HeadersSent = false;
  unsigned Cancels = 0;
  unsigned Destroyed = 0;
};
FakeHttp *gFake = nullptr;

char *PoolText(const std::string &Text) { return static_cast<char *>(AllocateCopyPool(Text.size() + 1, Text.c_str())); }

EFI_STATUS EFIAPI Configure(EFI_HTTP_PROTOCOL *, EFI_HTTP_CONFIG_DATA *Config) {
  if (Config != nullptr && (Config->LocalAddressIsIPv6 || !Config->AccessPoint.IPv4Node->UseDefaultAddress)) {
    return EFI_UNSUPPORTED;
  }
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI Request(EFI_HTTP_PROTOCOL *, EFI_HTTP_TOKEN *Token) {
  SentRequest Sent;
  for (const CHAR16 *Char = Token->Message->Data.Request->Url; *Char != 0; Char++) {
    Sent.Url.push_back(static_cast<char>(*Char));
  }
  for (UINTN Index = 0; Index < Token->Message->HeaderCount; Index++) {
    Sent.Headers.emplace_back(Token->Message->Headers[Index].FieldName, Token->Message->Headers[Index].FieldValue);
  }
  gFake->Requests.push_back(Sent);
  Token->Status = EFI_SUCCESS;
  return gBS->SignalEvent(Token->Event);
}
EFI_STATUS EFIAPI Response(EFI_HTTP_PROTOCOL *, EFI_HTTP_TOKEN *Token) {
  const ScriptedResponse &Script = gFake->Response;
  if (Script.Silent) {
    return EFI_SUCCESS;
  }
  EFI_HTTP_MESSAGE *Message = Token->Message;
  if (Message->Data.Response != nullptr) {
    Message->Data.Response->StatusCode = Script.Code;
    std::vector<std::pair<std::string, std::string>> Fields = {{"Content-Type", "application/octet-stream"}};
    if (Script.AnnounceLength) {
      Fields.emplace_back("content-length", std::to_string(Script.Body.size() + Script.AnnouncedExtra));
    }
    auto *Headers = static_cast<EFI_HTTP_HEADER *>(AllocatePool(Fields.size() * sizeof(EFI_HTTP_HEADER)));
    for (size_t Index = 0; Index < Fields.size(); Index++) {
      Headers[Index] = {PoolText(Fields[Index].first), PoolText(Fields[Index].second)};
    }
    Message->Headers = Headers;
    Message->HeaderCount = Fields.size();
    Token->Status = Script.Code == HTTP_STATUS_200_OK ? EFI_SUCCESS : EFI_HTTP_ERROR;
    return gBS->SignalEvent(Token->Event);
  }
  size_t Left = Script.Body.size() - gFake->Sent;
  if (Left == 0) {
    Token->Status = EFI_CONNECTION_FIN; // the server closed before the announced length
    return gBS->SignalEvent(Token->Event);
  }
  size_t Piece = Left < Message->BodyLength ? Left : Message->BodyLength;
  Piece = Piece > 1000 ? 1000 : Piece; // the body arrives in pieces
  std::memcpy(Message->Body, Script.Body.data() + gFake->Sent, Piece);
  gFake->Sent += Piece;
  Message->BodyLength = Piece;
  Token->Status = EFI_SUCCESS;
  return gBS->SignalEvent(Token->Event);
}
EFI_STATUS EFIAPI Cancel(EFI_HTTP_PROTOCOL *, EFI_HTTP_TOKEN *) {
  gFake->Cancels++;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI Poll(EFI_HTTP_PROTOCOL *) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI GetModeData(EFI_HTTP_PROTOCOL *, EFI_HTTP_CONFIG_DATA *) { return EFI_UNSUPPORTED; }

EFI_STATUS EFIAPI CreateChild(EFI_SERVICE_BINDING_PROTOCOL *, EFI_HANDLE *Child) {
  gFake->Sent = 0;
  EFI_STATUS Status = gBS->InstallProtocolInterface(Child, &EFI_HTTP_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &gFake->Http);
  gFake->Child = *Child;
  return Status;
}
EFI_STATUS EFIAPI DestroyChild(EFI_SERVICE_BINDING_PROTOCOL *, EFI_HANDLE Child) {
  gFake->Destroyed++;
  return gBS->UninstallProtocolInterface(Child, &EFI_HTTP_PROTOCOL_GUID, &gFake->Http);
}

class HttpDownloadStandInTest : public SimulatorTest {
protected:
  void SetUp() override {
    SimulatorTest::SetUp();
    gFake = &Fake;
    Fake.Binding.CreateChild = CreateChild;
    Fake.Binding.DestroyChild = DestroyChild;
    Fake.Http = {GetModeData, Configure, Request, Cancel, Response, Poll};
    ASSERT_EQ(gBS->InstallProtocolInterface(&Fake.Nic, &EFI_HTTP_SERVICE_BINDING_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                            &Fake.Binding),
              EFI_SUCCESS);
    ASSERT_EQ(InstallHttpDownloadStandIn(Fake.Nic, 100, &Service), EFI_SUCCESS);
  }
  void TearDown() override {
    EXPECT_EQ(UninstallHttpDownloadStandIn(Service), EFI_SUCCESS);
    EXPECT_EQ(gBS->UninstallProtocolInterface(Fake.Nic, &EFI_HTTP_SERVICE_BINDING_PROTOCOL_GUID, &Fake.Binding),
              EFI_SUCCESS);
    gFake = nullptr;
    SimulatorTest::TearDown();
  }
  EFI_STATUS Fetch(const char *Url, std::string *Bytes = nullptr) {
    RECOVERY_DOWNLOAD_PROTOCOL *Protocol = HttpDownloadStandInInterface();
    VOID *Buffer = nullptr;
    UINTN Size = 0;
    EFI_STATUS Status = Protocol->Download(Protocol, Url, &Buffer, &Size, nullptr);
    if (Buffer != nullptr) {
      if (Bytes != nullptr) {
        Bytes->assign(static_cast<const char *>(Buffer), Size);
      }
      FreePool(Buffer);
    }
    EXPECT_TRUE(!EFI_ERROR(Status) || (Buffer == nullptr && Size == 0)) << "a failure handed out bytes";
    return Status;
  }
  void ExpectSize(UINT64 Size) {
    RECOVERY_DOWNLOAD_PROTOCOL *Protocol = HttpDownloadStandInInterface();
    ASSERT_EQ(Protocol->SetOption(Protocol, RECOVERY_DOWNLOAD_OPTION_EXPECTED_SIZE, &Size), EFI_SUCCESS);
  }
  std::string Header(const std::string &Name) const {
    for (const auto &[Field, Value] : Fake.Requests.at(0).Headers) {
      if (Field == Name) {
        return Value;
      }
    }
    return "(none)";
  }
  FakeHttp Fake;
  EFI_HANDLE Service = nullptr;
};

TEST_F(HttpDownloadStandInTest, CredentialsGoInTheAuthorizationHeaderOnly) {
  Fake.Response.Body = std::string(5000, 'x') + "end";
  std::string Bytes;
  ASSERT_EQ(Fetch("http://us%65r:p%40ss%3Aw%20d@10.0.2.100:8080/dir/file.bin", &Bytes), EFI_SUCCESS);
  EXPECT_EQ(Bytes, Fake.Response.Body);
  ASSERT_EQ(Fake.Requests.size(), 1u);
  EXPECT_EQ(Fake.Requests[0].Url, "http://10.0.2.100:8080/dir/file.bin");
  EXPECT_EQ(Header("Host"), "10.0.2.100:8080");
  EXPECT_EQ(Header("Authorization"), "Basic dXNlcjpwQHNzOncgZA=="); // base64 of "user:p@ss:w d"
  EXPECT_EQ(Fake.Destroyed, 1u);
}

TEST_F(HttpDownloadStandInTest, WithoutAUserNoAuthorizationIsSent) {
  Fake.Response.Body = "abc";
  ASSERT_EQ(Fetch("http://10.0.2.100"), EFI_SUCCESS);
  EXPECT_EQ(Fake.Requests.at(0).Url, "http://10.0.2.100/");
  EXPECT_EQ(Header("Authorization"), "(none)");
}

TEST_F(HttpDownloadStandInTest, UrlsItCannotSendSafelyAreRefusedBeforeAnyRequest) {
  const char *const Refused[] = {
      "ftp://10.0.2.100/file",            // not http
      "http://server.example/file",       // a name: no resolver here
      "http://256.1.1.1/file",            // not an IPv4 address
      "http://10.0.2.100:/file",          // empty port
      "http://10.0.2.100/a\r\nX-Evil: 1", // would split the request
      "http://10.0.2.100/a b",            // a space in the request line
      "http://u:%4@10.0.2.100/file",      // broken escape
      "http://u:a%00b@10.0.2.100/file",   // NUL inside the password
      "http://u:p@/file",                 // no host
  };
  for (const char *Url : Refused) {
    EXPECT_EQ(Fetch(Url), HTTP_DOWNLOAD_URL_REFUSED) << Url;
  }
  EXPECT_TRUE(Fake.Requests.empty());
}

struct ResponseCase {
  const char *Name;
  ScriptedResponse Response;
  bool SetExpected;
  UINT64 Expected;
  EFI_STATUS Result;
};

TEST_F(HttpDownloadStandInTest, ResponsesEndWithTheServicesOwnCodes) {
  const ResponseCase Cases[] = {
      {.Name = "401",
       .Response = {.Code = HTTP_STATUS_401_UNAUTHORIZED},
       .SetExpected = false,
       .Expected = 0,
       .Result = HTTP_DOWNLOAD_LOGIN_REFUSED},
      {.Name = "404",
       .Response = {.Code = HTTP_STATUS_404_NOT_FOUND},
       .SetExpected = false,
       .Expected = 0,
       .Result = HTTP_DOWNLOAD_FILE_NOT_FOUND},
      {.Name = "500",
       .Response = {.Code = HTTP_STATUS_500_INTERNAL_SERVER_ERROR},
       .SetExpected = false,
       .Expected = 0,
       .Result = HTTP_DOWNLOAD_SERVER_ERROR},
      {.Name = "no length",
       .Response = {.Body = "abc", .AnnounceLength = false},
       .SetExpected = false,
       .Expected = 0,
       .Result = HTTP_DOWNLOAD_SERVER_ERROR},
      {.Name = "more than expected",
       .Response = {.Body = "abcd"},
       .SetExpected = true,
       .Expected = 3,
       .Result = HTTP_DOWNLOAD_SIZE_MISMATCH},
      {.Name = "less than expected",
       .Response = {.Body = "ab"},
       .SetExpected = true,
       .Expected = 3,
       .Result = HTTP_DOWNLOAD_SIZE_MISMATCH},
      {.Name = "dropped",
       .Response = {.Body = std::string(3000, 'y'), .AnnouncedExtra = 10},
       .SetExpected = false,
       .Expected = 0,
       .Result = HTTP_DOWNLOAD_INTERRUPTED},
      {.Name = "silent",
       .Response = {.Body = "abc", .Silent = true},
       .SetExpected = false,
       .Expected = 0,
       .Result = HTTP_DOWNLOAD_TIMED_OUT},
      // What the recovery restores after every file: no expectation at all.
      {.Name = "expected 0", .Response = {.Body = "abcd"}, .SetExpected = true, .Expected = 0, .Result = EFI_SUCCESS},
      {.Name = "expected and right",
       .Response = {.Body = "abc"},
       .SetExpected = true,
       .Expected = 3,
       .Result = EFI_SUCCESS},
  };
  for (const ResponseCase &Case : Cases) {
    Fake.Response = Case.Response;
    if (Case.SetExpected) {
      ExpectSize(Case.Expected);
    } else {
      ExpectSize(Case.Response.Body.size() + Case.Response.AnnouncedExtra);
    }
    EXPECT_EQ(Fetch("http://tester:pw@10.0.2.100/file"), Case.Result) << Case.Name;
    CHAR16 *Text = nullptr;
    RECOVERY_DOWNLOAD_PROTOCOL *Protocol = HttpDownloadStandInInterface();
    if (Case.Result != EFI_SUCCESS) {
      EXPECT_EQ(Protocol->DescribeStatus(Case.Result, &Text), EFI_SUCCESS) << Case.Name;
      FreePool(Text);
    }
  }
  EXPECT_EQ(Fake.Destroyed, std::size(Cases)) << "every transfer's child is destroyed";
  EXPECT_GE(Fake.Cancels, 1u) << "the silent server's token is cancelled";
}

} // namespace
