/*
 * Passes each access to a simulated disk through two layers. Read and Write count the attempt and
 * consult a scripted failure, then the virtual Load and Store move the bytes in the backing of the
 * subclass. Peek and Poke go straight to the second layer, so they neither advance the counters
 * nor use up a failure. One backing is a flat run of memory, the other a map of chunks. Neither
 * layer compares offsets with the size.
 */
#include "DiskStorage.h"

#include <algorithm>
#include <cstring>

namespace sim {

// Counts start at 1, so an At of 0 means nothing is scripted. A hit clears the script, so one
// failure fires once.
bool DiskStorage::Take(ScriptedFailure &Failure, unsigned long Count, EFI_STATUS &Status) {
  if (Failure.At == 0 || Failure.At != Count) {
    return false;
  }
  Status = Failure.Status;
  Failure = ScriptedFailure{};
  return true;
}

EFI_STATUS DiskStorage::Read(UINT64 Offset, UINTN Length, VOID *Buffer) {
  EFI_STATUS Status = EFI_SUCCESS;
  if (Take(ReadFailure_, ++ReadCount_, Status)) {
    return Status;
  }
  Load(Offset, Length, Buffer);
  return EFI_SUCCESS;
}

EFI_STATUS DiskStorage::Write(UINT64 Offset, UINTN Length, const VOID *Buffer) {
  EFI_STATUS Status = EFI_SUCCESS;
  if (Take(WriteFailure_, ++WriteCount_, Status)) {
    return Status;
  }
  Store(Offset, Length, Buffer);
  Writes_.push_back(DiskWrite{Offset, Length});
  return EFI_SUCCESS;
}

std::vector<UINT8> DiskStorage::Peek(UINT64 Offset, UINTN Length) const {
  std::vector<UINT8> Bytes(Length);
  Load(Offset, Length, Bytes.data());
  return Bytes;
}

void DiskStorage::Poke(UINT64 Offset, const std::vector<UINT8> &Bytes) { Store(Offset, Bytes.size(), Bytes.data()); }

bool DiskStorage::IsZero(UINT64 Offset, UINTN Length) const {
  std::vector<UINT8> Bytes = Peek(Offset, Length);
  return std::all_of(Bytes.begin(), Bytes.end(), [](UINT8 Byte) { return Byte == 0; });
}

void DiskStorage::FailWrite(unsigned long Nth, EFI_STATUS Status) {
  // Turns a distance from now into an absolute attempt number: after 5 attempts, Nth = 2 gives 7.
  // Nth = 0 cancels a failure still waiting, and a new call replaces the old one.
  WriteFailure_ = ScriptedFailure{Nth == 0 ? 0 : WriteCount_ + Nth, Status};
}

void DiskStorage::FailRead(unsigned long Nth, EFI_STATUS Status) {
  ReadFailure_ = ScriptedFailure{Nth == 0 ? 0 : ReadCount_ + Nth, Status};
}

UINT64 DiskStorage::BytesWritten() const {
  UINT64 Total = 0;
  for (const DiskWrite &Write : Writes_) {
    Total += Write.Length;
  }
  return Total;
}

MemoryStorage::MemoryStorage(UINT8 *Bytes, UINT64 Size, std::function<void()> Release)
    : DiskStorage(Size), Bytes_(Bytes), Release_(std::move(Release)) {}

MemoryStorage::~MemoryStorage() {
  // Calling an empty std::function throws, and a throw out of a destructor ends the program.
  if (Release_) {
    Release_();
  }
}

// The length test comes first because Length - 1 would wrap at zero. For Length 4 the compare sets
// bytes 0-2 against bytes 1-3.
bool MemoryStorage::IsZero(UINT64 Offset, UINTN Length) const {
  // Zero when the first byte is and every byte equals the one before it.
  return Length == 0 || (Bytes_[Offset] == 0 && std::memcmp(Bytes_ + Offset, Bytes_ + Offset + 1, Length - 1) == 0);
}

void MemoryStorage::Load(UINT64 Offset, UINTN Length, VOID *Buffer) const {
  std::memcpy(Buffer, Bytes_ + Offset, Length);
}

void MemoryStorage::Store(UINT64 Offset, UINTN Length, const VOID *Buffer) {
  std::memmove(Bytes_ + Offset, Buffer, Length);
}

void SparseStorage::Load(UINT64 Offset, UINTN Length, VOID *Buffer) const {
  auto *Out = static_cast<UINT8 *>(Buffer);
  while (Length > 0) {
    const UINT64 Index = Offset / ChunkSize;
    const UINT64 Within = Offset % ChunkSize;
    // Stops at the chunk's end: 10 bytes at offset 65530 take 6 from chunk 0, then 4 from chunk 1.
    const UINTN Part = static_cast<UINTN>(std::min<UINT64>(Length, ChunkSize - Within));
    auto Found = Chunks_.find(Index);
    if (Found == Chunks_.end()) {
      std::memset(Out, 0, Part);
    } else {
      std::memcpy(Out, Found->second.data() + Within, Part);
    }
    Out += Part;
    Offset += Part;
    Length -= Part;
  }
}

void SparseStorage::Store(UINT64 Offset, UINTN Length, const VOID *Buffer) {
  const auto *In = static_cast<const UINT8 *>(Buffer);
  while (Length > 0) {
    const UINT64 Index = Offset / ChunkSize;
    const UINT64 Within = Offset % ChunkSize;
    const UINTN Part = static_cast<UINTN>(std::min<UINT64>(Length, ChunkSize - Within));
    std::vector<UINT8> &Chunk = Chunks_[Index];
    // A new chunk grows from empty to full size with zeros, so the bytes around the write still
    // read as zero. An existing chunk is left as it is.
    Chunk.resize(ChunkSize);
    std::memmove(Chunk.data() + Within, In, Part);
    In += Part;
    Offset += Part;
    Length -= Part;
  }
}

} // namespace sim
