// Pool and page memory of the simulated firmware. Every allocation is tracked with its type and
// the order in which it was made, so a test can list what leaked, and any N-th allocation from now
// on can be made to fail the way firmware fails when memory runs out.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "../SystemTable.h"

namespace sim {

struct Allocation {
  void *Address;
  size_t Size;
  EFI_MEMORY_TYPE Type;
  bool Pages;
  unsigned long Serial; // the n-th allocation of the run, from 1
};

class MemoryTracker {
public:
  ~MemoryTracker(); // frees what is still outstanding, so a failing test does not leak on the host

  EFI_STATUS AllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer);
  EFI_STATUS FreePool(VOID *Buffer); // EFI_INVALID_PARAMETER for a pointer that is not ours
  EFI_STATUS AllocatePages(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                           EFI_PHYSICAL_ADDRESS *Memory);
  EFI_STATUS FreePages(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages);

  // Makes the N-th allocation from now (1: the next one) fail with EFI_OUT_OF_RESOURCES; 0 clears.
  void FailAllocation(unsigned long Nth);
  // Makes every allocation from the N-th on fail.
  void FailAllocationsFrom(unsigned long Nth);
  unsigned long AllocationCount() const { return Serial_; }

  std::vector<Allocation> Outstanding() const;
  std::string DescribeOutstanding() const;
  bool Owns(const void *Buffer) const;

private:
  bool ShouldFail();
  std::map<void *, Allocation> Live_;
  unsigned long Serial_ = 0;
  unsigned long FailAt_ = 0;
  bool FailOnward_ = false;
};

} // namespace sim
