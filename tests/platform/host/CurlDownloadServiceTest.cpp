// The download service over real transfers: an HTTP server with basic authentication and an FTP
// server, both ours and both on the loopback address, each started for its test and stopped with
// it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "LoopbackServer.h"
#include "platform/host/CurlDownloadService.h"
#include "support/SimulatorTest.h"

namespace {

// A password that needs percent-encoding in a URL: it holds the URL's own delimiters.
const std::string USER = "agent";
const std::string PASSWORD = "s3cr@t:/pw";
// The same password with its delimiters escaped: @ becomes %40, the colon %3A and the slash %2F.
// The servers are given the plain form, so a login succeeds only if the service decodes this one.
const std::string ENCODED_PASSWORD = "s3cr%40t%3A%2Fpw";
const std::string GOOD_LOGIN = USER + ":" + ENCODED_PASSWORD;

// Global because the progress callback gets no context argument. SetUp empties it for each test,
// but Fetch does not, so several downloads in one test add up here.
std::vector<std::pair<UINT64, UINT64>> gProgress;
EFI_STATUS EFIAPI RecordProgress(UINT64 Total, UINT64 Done) {
  gProgress.emplace_back(Total, Done);
  return EFI_SUCCESS;
}

// Holds a served folder with two files and an installed download service with short time-outs. A
// test starts the servers it needs and downloads through Fetch, which also checks who owns the
// buffer; TearDown then searches the log of the whole test for the password.
class CurlDownloadTest : public SimulatorTest {
protected:
  void SetUp() override {
    SimulatorTest::SetUp();
    gProgress.clear();
    ASSERT_FALSE(Folder.Path().empty());
    Folder.Write("recovery.mft", File);
    Folder.Write("empty", {});
    ASSERT_EQ(Service.Install(), EFI_SUCCESS);
  }
  void TearDown() override {
    // Whatever happened, no credential reached the timeline.
    for (const sim::TimelineEntry &Entry : Sim.Log.Entries()) {
      // Both forms are searched for: a logged URL would show the escaped password, a logged login
      // the decoded one.
      EXPECT_EQ(Entry.Detail.find(PASSWORD), std::string::npos) << Entry.Detail;
      EXPECT_EQ(Entry.Detail.find(ENCODED_PASSWORD), std::string::npos) << Entry.Detail;
    }
    SimulatorTest::TearDown();
  }
  LoopbackServer StartHttp(double Stall = 5.0) {
    return LoopbackServer("loopback_http.py", {"--root", Folder.Path(), "--user", USER, "--password", PASSWORD,
                                               "--stall", std::to_string(Stall), "--lifetime", "120"});
  }
  LoopbackServer StartFtp() {
    return LoopbackServer("loopback_ftp.py",
                          {"--root", Folder.Path(), "--user", USER, "--password", PASSWORD, "--lifetime", "120"});
  }
  // Downloads Url; on success the bytes are compared with Expected and the buffer is freed.
  EFI_STATUS Fetch(const std::string &Url, const std::vector<unsigned char> *Expected = nullptr) {
    // The service demands an empty pointer on entry, and the failure branch below relies on it to
    // show that no buffer was handed out.
    VOID *Buffer = nullptr;
    UINTN Size = 0;
    RECOVERY_DOWNLOAD_PROTOCOL *Protocol = Service.Protocol();
    EFI_STATUS Status = Protocol->Download(Protocol, Url.c_str(), &Buffer, &Size, RecordProgress);
    if (Status == EFI_SUCCESS) {
      EXPECT_TRUE(Sim.Memory.Owns(Buffer)) << "the file comes in pool the caller frees";
      if (Expected != nullptr) {
        EXPECT_EQ(Size, Expected->size());
        // The sizes are compared first so that memcmp never reads past Expected, and size 0 skips
        // it because an empty vector's data pointer may be null.
        EXPECT_TRUE(Size == Expected->size() && (Size == 0 || std::memcmp(Buffer, Expected->data(), Size) == 0));
      }
      EXPECT_EQ(gBS->FreePool(Buffer), EFI_SUCCESS);
    } else {
      EXPECT_EQ(Buffer, nullptr);
    }
    return Status;
  }
  // The option stays set for later downloads of the same service, and 0 stands for no expectation.
  // The function returns void because ASSERT_EQ needs that.
  void ExpectSize(UINT64 Size) {
    RECOVERY_DOWNLOAD_PROTOCOL *Protocol = Service.Protocol();
    ASSERT_EQ(Protocol->SetOption(Protocol, RECOVERY_DOWNLOAD_OPTION_EXPECTED_SIZE, &Size), EFI_SUCCESS);
  }

  // 307217 bytes: the extra 17 keep the length from being a whole number of KiB, so a lost or
  // padded tail shows up.
  const std::vector<unsigned char> File = PatternBytes(300 * 1024 + 17, 1);
  ServedFolder Folder;
  // One second without data is enough to give up, which keeps the stall test short. Sim belongs to
  // the base class, so it exists before this member is built from it.
  sim::CurlDownloadService Service{Sim.BootServices(), Sim.Log,
                                   sim::CurlDownloadTimeouts{.ConnectSeconds = 5, .StallSeconds = 1}};
};

TEST_F(CurlDownloadTest, BothSchemesDeliverTheWholeFileWithDecodedCredentials) {
  LoopbackServer Http = StartHttp();
  LoopbackServer Ftp = StartFtp();
  ASSERT_TRUE(Http.Running());
  ASSERT_TRUE(Ftp.Running());
  for (const LoopbackServer *Server : {&Http, &Ftp}) {
    const std::string Scheme = Server == &Http ? "http" : "ftp";
    SCOPED_TRACE(Scheme);
    // Without this the second server's early reports would follow the first one's final 307217 and
    // look like progress going backwards.
    gProgress.clear();
    EXPECT_EQ(Fetch(Server->Url(Scheme, GOOD_LOGIN, "recovery.mft"), &File), EFI_SUCCESS);
    ASSERT_FALSE(gProgress.empty());
    // The last report must show the whole file done, with total and done both 307217.
    EXPECT_EQ(gProgress.back(), (std::pair<UINT64, UINT64>{File.size(), File.size()}));
    for (size_t Index = 1; Index < gProgress.size(); Index++) {
      EXPECT_LE(gProgress[Index - 1].second, gProgress[Index].second) << "progress only moves on";
    }
  }
  // One transfer per Fetch, in loop order, so entry 0 is the HTTP one. The URL it is compared with
  // is built with an empty login.
  ASSERT_EQ(Service.Transfers().size(), 2u);
  EXPECT_EQ(Service.Transfers()[0].Url, Http.Url("http", "", "recovery.mft")) << "sent without the credentials";
}

TEST_F(CurlDownloadTest, TheExpectedSizeIsHeldToInBothDirections) {
  LoopbackServer Http = StartHttp();
  LoopbackServer Ftp = StartFtp();
  ASSERT_TRUE(Http.Running() && Ftp.Running());
  struct Row {
    const char *Name;
    UINT64 Expected;
    EFI_STATUS Status;
  };
  // The names take the file's side: expecting 307216 makes the 307217-byte file one byte too long,
  // expecting 307218 makes it one byte too short.
  const Row Rows[] = {
      {.Name = "exact", .Expected = File.size(), .Status = EFI_SUCCESS},
      {.Name = "file longer than expected", .Expected = File.size() - 1, .Status = sim::DOWNLOAD_SIZE_MISMATCH},
      {.Name = "file shorter than expected", .Expected = File.size() + 1, .Status = sim::DOWNLOAD_SIZE_MISMATCH},
      {.Name = "no expectation", .Expected = 0, .Status = EFI_SUCCESS},
  };
  for (const LoopbackServer *Server : {&Http, &Ftp}) {
    const std::string Scheme = Server == &Http ? "http" : "ftp";
    for (const Row &Case : Rows) {
      SCOPED_TRACE(Scheme + ": " + Case.Name);
      // Set anew for every row, since the value of the row before would otherwise still apply.
      ExpectSize(Case.Expected);
      EXPECT_EQ(Fetch(Server->Url(Scheme, GOOD_LOGIN, "recovery.mft"), &File), Case.Status);
    }
  }
}

TEST_F(CurlDownloadTest, RefusedLoginsAndMissingFilesHaveTheirOwnCodes) {
  LoopbackServer Http = StartHttp();
  LoopbackServer Ftp = StartFtp();
  ASSERT_TRUE(Http.Running() && Ftp.Running());
  for (const LoopbackServer *Server : {&Http, &Ftp}) {
    const std::string Scheme = Server == &Http ? "http" : "ftp";
    SCOPED_TRACE(Scheme);
    EXPECT_EQ(Fetch(Server->Url(Scheme, USER + ":wrong", "recovery.mft")), sim::DOWNLOAD_LOGIN_REFUSED);
    // The first six characters are s3cr%4, which cuts the %40 escape in half. The broken escape
    // must end as a refused login, not as a refused URL.
    EXPECT_EQ(Fetch(Server->Url(Scheme, USER + ":" + ENCODED_PASSWORD.substr(0, 6), "recovery.mft")),
              sim::DOWNLOAD_LOGIN_REFUSED);
    // The login is right here, so the only thing left to fail is the file itself.
    EXPECT_EQ(Fetch(Server->Url(Scheme, GOOD_LOGIN, "missing.sig")), sim::DOWNLOAD_FILE_NOT_FOUND);
  }
}

TEST_F(CurlDownloadTest, AServerThatStopsMidTransferOrStallsEndsTheDownload) {
  // The stall is set far above the service's one second and also above the eight seconds allowed
  // below, so a service that merely waited for the server would fail the time check.
  LoopbackServer Http = StartHttp(/*Stall=*/10.0);
  ASSERT_TRUE(Http.Running());
  EXPECT_EQ(Fetch(Http.Url("http", GOOD_LOGIN, "drop/recovery.mft")), sim::DOWNLOAD_INTERRUPTED);

  const auto Started = std::chrono::steady_clock::now();
  EXPECT_EQ(Fetch(Http.Url("http", GOOD_LOGIN, "stall/recovery.mft")), sim::DOWNLOAD_TIMED_OUT);
  EXPECT_LT(std::chrono::steady_clock::now() - Started, std::chrono::seconds(8))
      << "the service's stall time-out ended it, not the server";
}

TEST_F(CurlDownloadTest, ARefusedConnectionAndOtherSchemesFailWithoutAFile) {
  const unsigned Port = UnusedLoopbackPort();
  // Port 0 is the helper's sign that it found none; going on with it would test something else.
  ASSERT_NE(Port, 0u);
  EXPECT_EQ(Fetch("http://127.0.0.1:" + std::to_string(Port) + "/recovery.mft"), sim::DOWNLOAD_CONNECT_FAILED);
  // No server is started in this test, so a URL that got as far as connecting would end with
  // another status. The list covers other schemes, an upper-case scheme, a missing host, a space,
  // and a line break that would add a header line to the request.
  for (const char *Url : {"file:///etc/passwd", "https://127.0.0.1/recovery.mft", "HTTP://127.0.0.1/x", "http://",
                          "gopher://127.0.0.1/", "http://127.0.0.1/a b", "http://127.0.0.1/a\r\nHost: elsewhere"}) {
    EXPECT_EQ(Fetch(Url), sim::DOWNLOAD_URL_REFUSED) << Url;
  }
  RECOVERY_DOWNLOAD_PROTOCOL *Protocol = Service.Protocol();
  // Any non-null value will do. The call is made directly because Fetch starts with a null pointer
  // each time.
  VOID *Held = reinterpret_cast<VOID *>(0x1000);
  UINTN Size = 0;
  EXPECT_EQ(Protocol->Download(Protocol, "http://127.0.0.1/x", &Held, &Size, nullptr), EFI_INVALID_PARAMETER)
      << "the buffer pointer must be empty on entry";
}

TEST_F(CurlDownloadTest, AnEmptyFileComesInABufferOfItsOwn) {
  LoopbackServer Http = StartHttp();
  ASSERT_TRUE(Http.Running());
  const std::vector<unsigned char> Empty;
  // Even with no bytes the service must hand out a real pool buffer, which Fetch checks for
  // ownership and frees.
  EXPECT_EQ(Fetch(Http.Url("http", GOOD_LOGIN, "empty"), &Empty), EFI_SUCCESS);
  EXPECT_TRUE(gProgress.empty()) << "no share of nothing to report";
}

TEST_F(CurlDownloadTest, EveryOwnStatusHasAFixedTextAndOthersNone) {
  const EFI_STATUS Own[] = {sim::DOWNLOAD_URL_REFUSED,    sim::DOWNLOAD_CONNECT_FAILED, sim::DOWNLOAD_LOGIN_REFUSED,
                            sim::DOWNLOAD_FILE_NOT_FOUND, sim::DOWNLOAD_SERVER_ERROR,   sim::DOWNLOAD_INTERRUPTED,
                            sim::DOWNLOAD_SIZE_MISMATCH,  sim::DOWNLOAD_TIMED_OUT,      sim::DOWNLOAD_HOST_UNKNOWN,
                            sim::DOWNLOAD_FAILED,         0xC000000000010093ULL,        0xC000000000010094ULL,
                            0xC000000000010095ULL,        0xC000000000010096ULL,        0xC000000000010097ULL,
                            0xC00000000001010EULL,        0xC00000000001010FULL};
  RECOVERY_DOWNLOAD_PROTOCOL *Protocol = Service.Protocol();
  for (EFI_STATUS Status : Own) {
    // Comparing with the mask itself demands that all of its bits are set, not just some of them.
    EXPECT_EQ(Status & RECOVERY_DOWNLOAD_STATUS_BITS, RECOVERY_DOWNLOAD_STATUS_BITS);
    CHAR16 *Text = nullptr;
    ASSERT_EQ(Protocol->DescribeStatus(Status, &Text), EFI_SUCCESS) << sim::HexText(Status);
    ASSERT_NE(Text, nullptr);
    EXPECT_GT(std::char_traits<char16_t>::length(Text), 10u);
    // Each text is a pool allocation of its own that the caller frees.
    EXPECT_EQ(gBS->FreePool(Text), EFI_SUCCESS);
  }
  CHAR16 *Text = nullptr;
  // An ordinary firmware status is not the service's to describe: the call fails and the pointer
  // stays null, so there is nothing to free.
  EXPECT_EQ(Protocol->DescribeStatus(EFI_NOT_FOUND, &Text), EFI_NOT_FOUND);
  EXPECT_EQ(Text, nullptr);
}

TEST_F(CurlDownloadTest, OptionsHoldTheirValueInTheirFormUntilSetAgain) {
  RECOVERY_DOWNLOAD_PROTOCOL *Protocol = Service.Protocol();
  UINT64 Size = 7;
  EXPECT_EQ(Protocol->GetOption(Protocol, RECOVERY_DOWNLOAD_OPTION_EXPECTED_SIZE, &Size), EFI_NOT_FOUND);
  // This value needs 33 bits; a service that kept only 32 would give back 0x23456789.
  UINT64 Expected = 0x123456789ULL;
  ASSERT_EQ(Protocol->SetOption(Protocol, RECOVERY_DOWNLOAD_OPTION_EXPECTED_SIZE, &Expected), EFI_SUCCESS);
  ASSERT_EQ(Protocol->GetOption(Protocol, RECOVERY_DOWNLOAD_OPTION_EXPECTED_SIZE, &Size), EFI_SUCCESS);
  EXPECT_EQ(Size, Expected);
  ASSERT_EQ(Protocol->SetOption(Protocol, RECOVERY_DOWNLOAD_OPTION_ADDRESS_LIST, "10.0.2.15"), EFI_SUCCESS);
  // Numbers are copied into the caller's variable, whereas a text option comes back as a pointer,
  // which this test does not free.
  const CHAR8 *Text = nullptr;
  ASSERT_EQ(Protocol->GetOption(Protocol, RECOVERY_DOWNLOAD_OPTION_ADDRESS_LIST, &Text), EFI_SUCCESS);
  EXPECT_STREQ(Text, "10.0.2.15");
  // Read starts at 0 so that the 1 checked below can only have come from the service.
  UINT8 Lock = 1, Read = 0;
  ASSERT_EQ(Protocol->SetOption(Protocol, RECOVERY_DOWNLOAD_OPTION_ADDRESS_LOCK, &Lock), EFI_SUCCESS);
  ASSERT_EQ(Protocol->GetOption(Protocol, RECOVERY_DOWNLOAD_OPTION_ADDRESS_LOCK, &Read), EFI_SUCCESS);
  EXPECT_EQ(Read, 1);
  // The pointer is a good one, so the refusal is about the option number.
  EXPECT_EQ(Protocol->SetOption(Protocol, 5, &Expected), EFI_UNSUPPORTED);
}

} // namespace
