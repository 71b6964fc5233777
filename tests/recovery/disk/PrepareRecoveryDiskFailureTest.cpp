// PrepareRecoveryDisk when things fail: no RAM-disk service, a service that fails or hands back
// no handle, and every allocation of the whole preparation (the disk's pages included) failing in
// turn, each with nothing leaked.
#include <gtest/gtest.h>

#include "RecoveryDiskFixture.h"
#include "recovery/disk/RecoveryDiskInternal.h"

namespace {

using PrepareWithoutService = SimulatorTest;

TEST_F(PrepareWithoutService, MissingRamDiskServiceIsNotFound) {
  EFI_HANDLE Partition = nullptr;
  EXPECT_EQ(PrepareRecoveryDisk(&Partition), EFI_NOT_FOUND);
  EXPECT_EQ(Partition, nullptr);
}

using PrepareFailureTest = RecoveryDiskTest;

TEST_F(PrepareFailureTest, ServiceFailureIsReturnedUnchanged) {
  Storage.RamDisks.FailNextCreate(EFI_DEVICE_ERROR);
  EFI_HANDLE Partition = nullptr;
  EXPECT_EQ(PrepareRecoveryDisk(&Partition), EFI_DEVICE_ERROR);
  EXPECT_EQ(Partition, nullptr);
}

// The trace tells a RAM disk the memory had no room for from one the preparation spoiled itself.
TEST_F(PrepareFailureTest, ARamDiskWithoutRoomIsTracedByPrepareRecoveryDisk) {
  Storage.RamDisks.FailNextCreate(EFI_OUT_OF_RESOURCES);
  EFI_HANDLE Partition = nullptr;
  Sim.Log.Clear();
  EXPECT_EQ(PrepareRecoveryDisk(&Partition), EFI_OUT_OF_RESOURCES);
  const std::vector<sim::TimelineEntry> Traces = Sim.Log.OfKind("Trace");
  ASSERT_EQ(Traces.size(), 1u) << Sim.Log.Dump();
  EXPECT_EQ(Traces[0].Detail.rfind("TRACE PrepareRecoveryDisk: EFI_OUT_OF_RESOURCES (PrepareRecoveryDisk.cpp:", 0), 0u)
      << Traces[0].Detail;
}

TEST_F(PrepareFailureTest, NullDiskHandleIsInvalidParameter) {
  Storage.RamDisks.ReturnNullHandle(true);
  EFI_HANDLE Partition = nullptr;
  EXPECT_EQ(PrepareRecoveryDisk(&Partition), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(Disk().Writes().empty());
  EXPECT_EQ(PrepareRecoveryDisk(nullptr), EFI_INVALID_PARAMETER);
}

// Every allocation the preparation makes, in the code and in the firmware it calls, fails in
// turn: the preparation fails with EFI_OUT_OF_RESOURCES and gives back what it took.
TEST_F(PrepareFailureTest, EachFailingAllocationIsOutOfResourcesWithoutLeaks) {
  for (unsigned long Nth = 1;; Nth++) {
    SCOPED_TRACE(Nth);
    StartOver();
    Sim.Memory.FailAllocation(Nth);
    EFI_HANDLE Partition = nullptr;
    const EFI_STATUS Status = PrepareRecoveryDisk(&Partition);
    Sim.Memory.FailAllocation(0);
    if (Status == EFI_SUCCESS) {
      EXPECT_GT(Nth, 4u) << "pages, GPT buffer, entry array, handle buffer, FAT";
      break;
    }
    EXPECT_EQ(Status, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(Partition, nullptr);
    RemoveAllDisks();
    EXPECT_TRUE(Sim.Memory.Outstanding().empty()) << Sim.Memory.DescribeOutstanding();
  }
}

} // namespace
