// The per-boot budget of failed network attempts and the countdown between them.
#include <gtest/gtest.h>

#include <string>

#include "AcquireFixture.h"

namespace acquire_test {
namespace {

// FetchWithRetry runs here against a scripted network source, and the tests count the downloads,
// the recorded failures and the countdown boxes. Settings.ConfigFlags sets how many failures are
// allowed and how long each countdown lasts. DownloadFailureCount carries over from one call to
// the next, so a second fetch in the same test meets the budget the first one left.
class FetchWithRetryTest : public AcquireTest {
protected:
  EFI_STATUS Fetch(const std::u16string &Path, std::string *Bytes = nullptr) {
    VOID *Buffer = nullptr;
    UINTN Size = 4;
    EFI_STATUS Status = FetchWithRetry(SourceNetwork, Path.c_str(), &Buffer, &Size);
    if (!EFI_ERROR(Status)) {
      if (Bytes != nullptr) {
        *Bytes = std::string(static_cast<char *>(Buffer), Size);
      }
      FreePool(Buffer);
    } else {
      EXPECT_EQ(Buffer, nullptr);
    }
    return Status;
  }
  // The pointers lead into the records of Dialogs, so collect them once the fetch is over.
  std::vector<const sim::DialogScreen *> Countdowns() const {
    std::vector<const sim::DialogScreen *> Found;
    for (const sim::DialogScreen &Screen : Dialogs.Screens()) {
      if (Screen.Member == "ShowChoiceBox") {
        Found.push_back(&Screen);
      }
    }
    return Found;
  }
  // Static because the download hook is a plain function without a context. A test sets it before
  // it installs the hook.
  static inline int FailuresLeft = 0;
  static VOID FailAFewTimes(RecoveryDownloadScript *Script, const CHAR8 *) {
    auto *Files = const_cast<RecoveryDownloadFile *>(Script->Files);
    // Only the first file's status is rewritten, so a test using this hook registers a single
    // file. With 12 to start from, calls 1 to 12 time out and the 13th succeeds, as do later ones.
    Files[0].Status = FailuresLeft-- > 0 ? EFI_TIMEOUT : EFI_SUCCESS;
  }
};

TEST_F(FetchWithRetryTest, ThreeFailuresGiveTwoCountdownsAndThenTheBudgetCode) {
  Settings.ConfigFlags = 0x3200; // delay field 2 (ten minutes), limit 3
  PutFile(SourceNetwork, "a.bin", "", EFI_TIMEOUT);
  EXPECT_EQ(Fetch(u"a.bin"), RECOVERY_NETWORK_RETRIES_EXHAUSTED);
  EXPECT_EQ(Downloads.DownloadCalls, 3u);
  EXPECT_EQ(DownloadFailureCount, 3u);
  // No countdown follows the third failure, because no attempt would come after it.
  ASSERT_EQ(Countdowns().size(), 2u);
  const sim::DialogScreen &Countdown = *Countdowns()[0];
  EXPECT_EQ(Countdown.Title, u"KX Tidemark");
  ASSERT_EQ(Countdown.Lines.size(), 1u);
  // A match at position 0 makes this a test of the beginning only; the rest of the text is left
  // open.
  EXPECT_EQ(Countdown.Lines[0].Text.rfind(u"A failure occurred while downloading files from the network.", 0), 0u);
  ASSERT_EQ(Countdown.Options.size(), 1u);
  EXPECT_EQ(Countdown.Options[0].Text, u"Retry Now");
  EXPECT_TRUE(Countdown.TimerEnabled);
  EXPECT_EQ(Countdown.TimeoutSeconds, 600);
  EXPECT_EQ(Countdown.DefaultIndex, 0);
  EXPECT_EQ(Countdown.FinalFlag, false);
}

TEST_F(FetchWithRetryTest, WithoutALimitOrDelayAFailingFetchIsRetriedAtOnceUntilItWorks) {
  Settings.ConfigFlags = 0;
  PutFile(SourceNetwork, "a.bin", "data", EFI_TIMEOUT);
  FailuresLeft = 12;
  Downloads.BeforeDownload = FailAFewTimes;
  std::string Bytes;
  EXPECT_EQ(Fetch(u"a.bin", &Bytes), EFI_SUCCESS);
  EXPECT_EQ(Bytes, "data");
  EXPECT_EQ(Downloads.DownloadCalls, 13u);
  EXPECT_TRUE(Countdowns().empty());
}

TEST_F(FetchWithRetryTest, OnceTheBudgetIsSpentEvenASuccessfulFetchEndsWithTheBudgetCode) {
  Settings.ConfigFlags = 0x2000; // no delay, limit 2
  PutFile(SourceNetwork, "bad.bin", "", EFI_TIMEOUT);
  PutFile(SourceNetwork, "good.bin", "data");
  // Both allowed failures are spent here. The next fetch still downloads once and gets its data,
  // yet the count already stands at the limit, so the data is dropped.
  EXPECT_EQ(Fetch(u"bad.bin"), RECOVERY_NETWORK_RETRIES_EXHAUSTED);
  const UINT32 Before = Downloads.DownloadCalls;
  EXPECT_EQ(Fetch(u"good.bin"), RECOVERY_NETWORK_RETRIES_EXHAUSTED) << "the buffer is freed (leak check)";
  EXPECT_EQ(Downloads.DownloadCalls, Before + 1) << "one attempt";
}

TEST_F(FetchWithRetryTest, WithoutReadableFlagsTheLimitIsThreeAndTheDelayFiveMinutes) {
  Settings.ConfigFlagsStatus = EFI_DEVICE_ERROR;
  PutFile(SourceNetwork, "a.bin", "", EFI_TIMEOUT);
  EXPECT_EQ(Fetch(u"a.bin"), RECOVERY_NETWORK_RETRIES_EXHAUSTED);
  EXPECT_EQ(Downloads.DownloadCalls, 3u);
  ASSERT_EQ(Countdowns().size(), 2u);
  EXPECT_EQ(Countdowns()[1]->TimeoutSeconds, 300);
}

TEST_F(FetchWithRetryTest, ASuccessWithinTheBudgetIsASuccess) {
  Settings.ConfigFlags = 0x3000;
  PutFile(SourceNetwork, "a.bin", "data", EFI_TIMEOUT);
  FailuresLeft = 1;
  Downloads.BeforeDownload = FailAFewTimes;
  EXPECT_EQ(Fetch(u"a.bin"), EFI_SUCCESS);
  // The success does not reset the count: the one failure stays charged to later fetches.
  EXPECT_EQ(DownloadFailureCount, 1u);
}

// Bad arguments are turned away before the first attempt; counted as failures, they would use up
// retries that a real outage needs.
TEST_F(FetchWithRetryTest, ArgumentsNoAttemptCouldTakeSpendNothingOfTheBudget) {
  VOID *Buffer = nullptr;
  UINTN Size = 0;
  EXPECT_EQ(FetchWithRetry(2, u"a.bin", &Buffer, &Size), EFI_INVALID_PARAMETER);
  EXPECT_EQ(FetchWithRetry(SourceNetwork, nullptr, &Buffer, &Size), EFI_INVALID_PARAMETER);
  EXPECT_EQ(DownloadFailureCount, 0u);
}

} // namespace
} // namespace acquire_test
