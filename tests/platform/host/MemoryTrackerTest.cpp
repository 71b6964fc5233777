// Pool and page memory of the simulated firmware: leak reports, scripted allocation failures,
// and the frees real firmware would reject.
#include <gtest/gtest.h>

#include "platform/lib/Globals.h"
#include "support/SimulatorTest.h"

namespace {

using MemoryTest = SimulatorTest;

TEST_F(MemoryTest, ALeakedPoolBufferIsReportedWithItsSizeAndType) {
  VOID *Kept = nullptr;
  ASSERT_EQ(gBS->AllocatePool(EfiBootServicesData, 37, &Kept), EFI_SUCCESS);
  ASSERT_EQ(Sim.Memory.Outstanding().size(), 1u);
  EXPECT_EQ(Sim.Memory.Outstanding()[0].Size, 37u);
  EXPECT_EQ(Sim.Memory.Outstanding()[0].Type, EfiBootServicesData);
  EXPECT_NE(Sim.Memory.DescribeOutstanding().find("37"), std::string::npos) << Sim.Memory.DescribeOutstanding();
  // Byte 36 is the last of the 37, so the fill is seen to reach the end.
  EXPECT_EQ(static_cast<UINT8 *>(Kept)[36], sim::MemoryTracker::PoolFillByte) << "new pool is not zeroed";
  ASSERT_EQ(gBS->FreePool(Kept), EFI_SUCCESS);
}

TEST_F(MemoryTest, TheNthAllocationFailsAndOnlyThatOne) {
  // Counts from this call on: the first allocation passes, the second fails, the third passes.
  Sim.Memory.FailAllocation(2);
  VOID *First = nullptr, *Second = nullptr, *Third = nullptr;
  EFI_PHYSICAL_ADDRESS Pages = 0;
  EXPECT_EQ(gBS->AllocatePool(EfiBootServicesData, 8, &First), EFI_SUCCESS);
  EXPECT_EQ(gBS->AllocatePages(AllocateAnyPages, EfiBootServicesData, 1, &Pages), EFI_OUT_OF_RESOURCES)
      << "pool and pages count alike";
  EXPECT_EQ(gBS->AllocatePool(EfiBootServicesData, 8, &Second), EFI_SUCCESS);
  // Unlike the single failure above, this one lasts: the next allocation and those after it fail
  // until it is turned off.
  Sim.Memory.FailAllocationsFrom(1);
  EXPECT_EQ(gBS->AllocatePool(EfiBootServicesData, 8, &Third), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(gBS->AllocatePool(EfiBootServicesData, 8, &Third), EFI_OUT_OF_RESOURCES);
  // Zero turns the failures off.
  Sim.Memory.FailAllocationsFrom(0);
  ASSERT_EQ(gBS->FreePool(First), EFI_SUCCESS);
  ASSERT_EQ(gBS->FreePool(Second), EFI_SUCCESS);
}

TEST_F(MemoryTest, PagesAreAlignedAndFreedOnlyWithTheirOwnCount) {
  EFI_PHYSICAL_ADDRESS Address = 0;
  ASSERT_EQ(gBS->AllocatePages(AllocateAnyPages, EfiBootServicesData, 3, &Address), EFI_SUCCESS);
  EXPECT_EQ(Address % EFI_PAGE_SIZE, 0u);
  // A refused free leaves the pages allocated, so the call with the right count still succeeds.
  EXPECT_EQ(gBS->FreePages(Address, 2), EFI_NOT_FOUND);
  ASSERT_EQ(gBS->FreePages(Address, 3), EFI_SUCCESS);
  EXPECT_FALSE(Sim.TakeFaults().empty()) << "the wrong page count is a fault of the caller";
}

// Pool frees are checked against what is allocated at that moment, so a stack address and a buffer
// already freed get the same answer.
TEST_F(MemoryTest, FreeingWhatIsNotPoolIsRefusedAndReported) {
  int OnTheStack = 0;
  EXPECT_EQ(gBS->FreePool(&OnTheStack), EFI_INVALID_PARAMETER);
  VOID *Buffer = nullptr;
  ASSERT_EQ(gBS->AllocatePool(EfiBootServicesData, 8, &Buffer), EFI_SUCCESS);
  ASSERT_EQ(gBS->FreePool(Buffer), EFI_SUCCESS);
  EXPECT_EQ(gBS->FreePool(Buffer), EFI_INVALID_PARAMETER) << "a double free";
  // One fault for each refused call; the good free between them adds none.
  EXPECT_EQ(Sim.TakeFaults().size(), 2u);
}

} // namespace
