// Pool and page memory of the simulated firmware. Every allocation is tracked with its type and
// the order in which it was made, so a test can list what leaked, and any N-th allocation from now
// on can be made to fail the way firmware fails when memory runs out.
#pragma once

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/uefi/SystemTable.h"

namespace sim {

struct Allocation {
  void *Address;
  size_t Size;
  EFI_MEMORY_TYPE Type;
  bool Pages;
  unsigned long Serial; // the n-th allocation attempt of the run, from 1
};

class MemoryTracker {
public:
  MemoryTracker() = default;
  MemoryTracker(const MemoryTracker &) = delete;
  MemoryTracker &operator=(const MemoryTracker &) = delete;
  ~MemoryTracker(); // frees what is still outstanding, so a failing test does not leak on the host

  // New pool and pages are filled with PoolFillByte, never zero, so code that forgets to clear
  // what it allocated reads visible garbage on the host as it would on firmware.
  static constexpr UINT8 PoolFillByte = 0xAF;

  EFI_STATUS AllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer);
  EFI_STATUS FreePool(VOID *Buffer); // EFI_INVALID_PARAMETER for a pointer that is not ours
  // EFI_PHYSICAL_ADDRESS is the host address. AllocateMaxAddress finds memory at or below
  // *Memory (low host memory is mapped when the heap lies higher); AllocateAddress maps exactly
  // *Memory when that range of the host's address space is free, else EFI_NOT_FOUND.
  EFI_STATUS AllocatePages(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                           EFI_PHYSICAL_ADDRESS *Memory);
  // EFI_NOT_FOUND unless Memory starts a page allocation of exactly Pages pages.
  EFI_STATUS FreePages(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages);

  // Page allocations larger than Bytes are not filled (0: every allocation is). A sweep that runs a
  // whole recovery hundreds of times would otherwise write a 1 GiB RAM disk's worth of fill bytes
  // each time; code must not rely on what a fresh RAM disk holds either way.
  void SetPageFillLimit(UINT64 Bytes) { PageFillLimit_ = Bytes; }
  // Makes the N-th allocation from now (1: the next one) fail with EFI_OUT_OF_RESOURCES; 0 clears.
  // Pool and pages count alike; a call rejected for its parameters is not an allocation.
  void FailAllocation(unsigned long Nth);
  // Makes every allocation from the N-th on fail; 0 clears.
  void FailAllocationsFrom(unsigned long Nth);
  unsigned long AllocationCount() const { return Serial_; } // attempts so far, failed ones included

  std::vector<Allocation> Outstanding() const; // in the order they were made
  std::string DescribeOutstanding() const;     // one line an allocation, for a leak report
  bool Owns(const void *Buffer) const;         // Buffer starts a live pool or page allocation
  // Frees the driver got wrong (unknown pointer, pool freed as pages, wrong page count), which
  // real firmware would reject or corrupt its pool over.
  const std::vector<std::string> &Faults() const { return Faults_; }
  void ClearFaults() { Faults_.clear(); }

private:
  bool ShouldFail();
  void Release(const Allocation &Block);
  void Fault(std::string What);
  std::map<void *, Allocation> Live_;
  std::set<void *> Mapped_; // page blocks that came from mmap rather than the heap
  std::vector<std::string> Faults_;
  unsigned long Serial_ = 0;
  unsigned long FailAt_ = 0;
  bool FailOnward_ = false;
  UINT64 PageFillLimit_ = 0;
};

} // namespace sim
