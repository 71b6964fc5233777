// Pool and pages on the host heap, with the bookkeeping that lets a test prove nothing leaked and
// sweep a failure across every allocation a driver makes.
#include "MemoryTracker.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Timeline.h"

namespace sim {

namespace {

// The types a caller may ask for. Conventional memory is what free memory is, so allocating it
// means nothing; persistent and unaccepted memory are never handed out by pool or page calls; the
// span between the last defined type and the OEM range is reserved.
bool IsAllocatableType(UINT32 Type) {
  if (Type >= 0x70000000u) {
    return true; // OEM and operating-system ranges
  }
  return Type < EfiMaxMemoryType && Type != EfiConventionalMemory && Type != EfiPersistentMemory &&
         Type != EfiUnacceptedMemoryType;
}

constexpr const char *MemoryTypeNames[] = {
    "EfiReservedMemoryType",
    "EfiLoaderCode",
    "EfiLoaderData",
    "EfiBootServicesCode",
    "EfiBootServicesData",
    "EfiRuntimeServicesCode",
    "EfiRuntimeServicesData",
    "EfiConventionalMemory",
    "EfiUnusableMemory",
    "EfiACPIReclaimMemory",
    "EfiACPIMemoryNVS",
    "EfiMemoryMappedIO",
    "EfiMemoryMappedIOPortSpace",
    "EfiPalCode",
    "EfiPersistentMemory",
    "EfiUnacceptedMemoryType",
};
static_assert(ArrayCount(MemoryTypeNames) == EfiMaxMemoryType);

std::string MemoryTypeText(EFI_MEMORY_TYPE Type) {
  if (Type < EfiMaxMemoryType) {
    return MemoryTypeNames[Type];
  }
  return "type " + HexText(Type);
}

UINT64 AddressOf(const void *Pointer) { return reinterpret_cast<uintptr_t>(Pointer); }

// Anonymous mapping at Hint; with Exact the kernel must place it there or fail (never replacing
// an existing mapping, which could be the test's own memory).
void *MapPages(size_t Bytes, void *Hint, int ExtraFlags) {
  void *Block = mmap(Hint, Bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | ExtraFlags, -1, 0);
  return Block == MAP_FAILED ? nullptr : Block;
}

// Host memory whose last byte is at or below MaxAddress. The heap of a 64-bit process lies far
// above 4 GiB, where a driver asking for memory below a DMA limit cannot use it, so such requests
// are served from the low part of the address space, which the host leaves unused.
void *MapBelow(size_t Bytes, UINT64 MaxAddress) {
  if (MaxAddress < Bytes) {
    return nullptr;
  }
  if (void *Block = MapPages(Bytes, nullptr, MAP_32BIT)) {
    if (AddressOf(Block) + Bytes - 1 <= MaxAddress) {
      return Block;
    }
    munmap(Block, Bytes);
  }
  // Below the range MAP_32BIT serves: ask for the highest page-aligned place that fits.
  const UINT64 Top = ((MaxAddress + 1 - Bytes) & ~static_cast<UINT64>(EFI_PAGE_SIZE - 1));
  if (Top != 0) {
    if (void *Block = MapPages(Bytes, reinterpret_cast<void *>(Top), MAP_FIXED_NOREPLACE)) {
      if (AddressOf(Block) == Top) {
        return Block;
      }
      munmap(Block, Bytes); // an old kernel took the flag as a hint and placed it elsewhere
    }
  }
  return nullptr;
}

} // namespace

MemoryTracker::~MemoryTracker() {
  for (const auto &[Address, Block] : Live_) {
    Release(Block);
  }
}

void MemoryTracker::FailAllocation(unsigned long Nth) {
  FailAt_ = Nth == 0 ? 0 : Serial_ + Nth;
  FailOnward_ = false;
}

void MemoryTracker::FailAllocationsFrom(unsigned long Nth) {
  FailAt_ = Nth == 0 ? 0 : Serial_ + Nth;
  FailOnward_ = Nth != 0;
}

bool MemoryTracker::ShouldFail() {
  ++Serial_;
  if (FailAt_ == 0) {
    return false;
  }
  return FailOnward_ ? Serial_ >= FailAt_ : Serial_ == FailAt_;
}

void MemoryTracker::Fault(std::string What) { Faults_.push_back(std::move(What)); }

void MemoryTracker::Release(const Allocation &Block) {
  if (Mapped_.erase(Block.Address) != 0) {
    munmap(Block.Address, EfiPagesToSize(EfiSizeToPages(Block.Size)));
  } else {
    std::free(Block.Address);
  }
}

EFI_STATUS MemoryTracker::AllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer) {
  if (Buffer == nullptr || !IsAllocatableType(Type)) {
    return EFI_INVALID_PARAMETER;
  }
  if (ShouldFail()) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Pool is 8-byte aligned in firmware; malloc gives at least that. A zero-size request still
  // gets a distinct buffer so that freeing it is an ordinary free.
  void *Block = std::malloc(Size == 0 ? 1 : Size);
  if (Block == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  std::memset(Block, PoolFillByte, Size);
  Live_[Block] = Allocation{Block, Size, Type, false, Serial_};
  *Buffer = Block;
  return EFI_SUCCESS;
}

EFI_STATUS MemoryTracker::FreePool(VOID *Buffer) {
  auto Found = Live_.find(Buffer);
  if (Found == Live_.end() || Found->second.Pages) {
    Fault("FreePool of " + HexText(AddressOf(Buffer)) +
          (Found == Live_.end() ? ", which is not a live pool buffer" : ", which was allocated as pages"));
    return EFI_INVALID_PARAMETER;
  }
  Release(Found->second);
  Live_.erase(Found);
  return EFI_SUCCESS;
}

EFI_STATUS MemoryTracker::AllocatePages(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                        EFI_PHYSICAL_ADDRESS *Memory) {
  if (Type >= MaxAllocateType || Memory == nullptr || !IsAllocatableType(MemoryType)) {
    return EFI_INVALID_PARAMETER;
  }
  // A request for no pages would hand out an address that owns nothing and could never be freed
  // by a matching FreePages; it is a caller's mistake, refused before it counts.
  if (Pages == 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (Type == AllocateAddress && (*Memory & (EFI_PAGE_SIZE - 1)) != 0) {
    return EFI_NOT_FOUND; // no page can start there
  }
  if (ShouldFail() || Pages > (SIZE_MAX >> EFI_PAGE_SHIFT)) {
    return EFI_OUT_OF_RESOURCES;
  }
  const size_t Bytes = EfiPagesToSize(Pages);
  void *Block = nullptr;
  bool FromMapping = false;
  switch (Type) {
  case AllocateAnyPages:
    Block = std::aligned_alloc(EFI_PAGE_SIZE, Bytes);
    if (Block == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    break;
  case AllocateMaxAddress:
    Block = std::aligned_alloc(EFI_PAGE_SIZE, Bytes);
    if (Block != nullptr && AddressOf(Block) + Bytes - 1 > *Memory) {
      std::free(Block);
      Block = MapBelow(Bytes, *Memory);
      FromMapping = Block != nullptr;
    }
    if (Block == nullptr) {
      return EFI_NOT_FOUND;
    }
    break;
  default: // AllocateAddress
    // The host's address space belongs to the test process: only a range nothing occupies can be
    // given, and the kernel is told never to replace a mapping, so the test's own memory is safe.
    // Anything in use answers EFI_NOT_FOUND, as firmware does for pages already allocated.
    if (*Memory == 0 || *Memory > UINT64_MAX - Bytes) {
      return EFI_NOT_FOUND;
    }
    Block = MapPages(Bytes, reinterpret_cast<void *>(*Memory), MAP_FIXED_NOREPLACE);
    if (Block != nullptr && AddressOf(Block) != *Memory) {
      munmap(Block, Bytes);
      Block = nullptr;
    }
    if (Block == nullptr) {
      return EFI_NOT_FOUND;
    }
    FromMapping = true;
    break;
  }
  if (PageFillLimit_ == 0 || Bytes <= PageFillLimit_) {
    std::memset(Block, PoolFillByte, Bytes);
  }
  if (FromMapping) {
    Mapped_.insert(Block);
  }
  Live_[Block] = Allocation{Block, Bytes, MemoryType, true, Serial_};
  *Memory = AddressOf(Block);
  return EFI_SUCCESS;
}

EFI_STATUS MemoryTracker::FreePages(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages) {
  if ((Memory & (EFI_PAGE_SIZE - 1)) != 0) {
    Fault("FreePages of " + HexText(Memory) + ", which is not page-aligned");
    return EFI_INVALID_PARAMETER;
  }
  auto Found = Live_.find(reinterpret_cast<void *>(static_cast<uintptr_t>(Memory)));
  if (Found == Live_.end() || !Found->second.Pages) {
    Fault("FreePages of " + HexText(Memory) +
          (Found == Live_.end() ? ", which is not a live page allocation" : ", which is a pool buffer"));
    return EFI_NOT_FOUND;
  }
  const UINTN Allocated = EfiSizeToPages(Found->second.Size);
  if (Pages != Allocated) {
    Fault("FreePages of " + HexText(Memory) + " with " + std::to_string(Pages) + " pages; " +
          std::to_string(Allocated) + " were allocated");
    return EFI_NOT_FOUND;
  }
  Release(Found->second);
  Live_.erase(Found);
  return EFI_SUCCESS;
}

std::vector<Allocation> MemoryTracker::Outstanding() const {
  std::map<unsigned long, Allocation> BySerial;
  for (const auto &[Address, Block] : Live_) {
    BySerial.emplace(Block.Serial, Block);
  }
  std::vector<Allocation> Blocks;
  for (const auto &[Serial, Block] : BySerial) {
    Blocks.push_back(Block);
  }
  return Blocks;
}

std::string MemoryTracker::DescribeOutstanding() const {
  std::string Text;
  for (const Allocation &Block : Outstanding()) {
    Text += "#" + std::to_string(Block.Serial) + (Block.Pages ? " pages " : " pool ") + MemoryTypeText(Block.Type) +
            " " + std::to_string(Block.Size) + " bytes at " + HexText(AddressOf(Block.Address)) + "\n";
  }
  return Text;
}

bool MemoryTracker::Owns(const void *Buffer) const { return Live_.count(const_cast<void *>(Buffer)) != 0; }

} // namespace sim
