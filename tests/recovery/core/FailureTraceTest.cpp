// Why a path ended, as the trace lines tell it: a refused StartRecovery, a refusal by the firmware
// and a request-data fetch nobody answers each leave a Trace entry naming the step that gave up and
// its status, innermost step first; a path that works leaves none.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RecoveryDriverTest.h"
#include "RecoveryRunDouble.h"
#include "platform/services/OsRecovery.h"
#include "platform/services/PlatformPolicyServices.h"
#include "recovery/core/RequestDataFetch.h"

namespace {

class FailureTraceTest : public RecoveryDriverTest {
protected:
  void SetUp() override {
    RecoveryDriverTest::SetUp();
    ASSERT_EQ(StartDriver(), EFI_SUCCESS);
    Sim.Log.Clear(); // only what the call under test traces
  }
  // Each trace as "<Step>: <status>", without the source position that follows it.
  std::vector<std::string> Traces() const {
    std::vector<std::string> Steps;
    for (const sim::TimelineEntry &Entry : Sim.Log.OfKind("Trace")) {
      const std::string Prefix = "TRACE ";
      EXPECT_EQ(Entry.Detail.rfind(Prefix, 0), 0u) << Entry.Detail;
      const size_t Position = Entry.Detail.find(" (");
      EXPECT_NE(Position, std::string::npos) << "a trace names its source: " << Entry.Detail;
      Steps.push_back(Entry.Detail.substr(Prefix.size(), Position - Prefix.size()));
    }
    return Steps;
  }
};

TEST_F(FailureTraceTest, AVetoedStartRecoveryIsTracedAsRefused) {
  PutKxVex({1, 1, 1, 1});
  Services.Vetoed = TRUE;
  ASSERT_EQ(Services.Install(POLICY_SWITCH_PROTOCOL_GUID), EFI_SUCCESS);
  Sim.Log.Clear();
  EXPECT_EQ(RecoveryProtocol()->StartRecovery(TriggerUser, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Traces(), (std::vector<std::string>{"StartRecovery: EFI_INVALID_PARAMETER"}));
  EXPECT_NE(Sim.Log.OfKind("Trace")[0].Detail.find("StartRecovery.cpp:"), std::string::npos);
}

TEST_F(FailureTraceTest, FactoryModeRefusingABootFailureRecoveryIsTraced) {
  PutKxVex({1, 1, 1, 1});
  PutFactoryByte(1);
  EXPECT_EQ(RecoveryProtocol()->StartRecovery(TriggerBootFailure, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Traces(), (std::vector<std::string>{"StartRecovery: EFI_INVALID_PARAMETER"}));
}

TEST_F(FailureTraceTest, AFirmwareRefusalIsTracedFromTheMessageUpToStartRecovery) {
  PutKxVex({1, 1, 1, 1});
  SmmAnswer = EFI_ACCESS_DENIED;
  EXPECT_EQ(RecoveryProtocol()->StartRecovery(TriggerApplication, nullptr), EFI_ACCESS_DENIED);
  EXPECT_EQ(Traces(),
            (std::vector<std::string>{"NotifyFirmware: EFI_ACCESS_DENIED", "StartRecovery: EFI_ACCESS_DENIED"}));
  EXPECT_TRUE(gRecoveryRuns.empty());
}

TEST_F(FailureTraceTest, AnUnansweredRequestDataFetchAtEndOfDxeIsTracedAsNotFound) {
  // An SMM service without the recovery handler: the message comes back as it was sent.
  Sim.Smm.SetHandler([](VOID *, UINTN *) {});
  Sim.SignalGroup(EFI_END_OF_DXE_EVENT_GROUP_GUID);
  const std::vector<std::string> Steps = Traces();
  ASSERT_FALSE(Steps.empty());
  EXPECT_EQ(Steps.back(), "FetchRecoveryRequestData: EFI_NOT_FOUND");
}

TEST_F(FailureTraceTest, AnAnswerOfAnotherSizeIsTracedAsABadBufferSize) {
  FetchAnswerSize = sizeof(RecoveryEventRecord) - 1;
  EXPECT_EQ(FetchRecoveryRequestData(), EFI_BAD_BUFFER_SIZE);
  EXPECT_EQ(Traces(), (std::vector<std::string>{"FetchRecoveryRequestData: EFI_BAD_BUFFER_SIZE"}));
}

TEST_F(FailureTraceTest, APathThatWorksLeavesNoTrace) {
  EXPECT_EQ(FetchRecoveryRequestData(), EFI_SUCCESS);
  PutKxVex({1, 1, 1, 1});
  EXPECT_EQ(RecoveryProtocol()->StartRecovery(TriggerApplication, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(Sim.Log.OfKind("Trace").empty()) << Sim.Log.Dump();
}

} // namespace
