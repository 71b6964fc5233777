// The bytes behind a simulated disk. Every device over the same storage (the whole disk and the
// partitions cut from it) reads and writes here, so a test sees one medium, can list the writes
// that reached it in order, and can make the N-th write or read fail the way a medium fails.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "platform/uefi/Base.h"

namespace sim {

struct DiskWrite {
  UINT64 Offset; // from the start of the medium
  UINT64 Length;
};

class DiskStorage {
public:
  explicit DiskStorage(UINT64 Size) : Size_(Size) {}
  virtual ~DiskStorage() = default;
  DiskStorage(const DiskStorage &) = delete;
  DiskStorage &operator=(const DiskStorage &) = delete;

  UINT64 Size() const { return Size_; }

  // The medium's side of an access: a scripted failure, else the bytes. The caller has checked
  // the range.
  EFI_STATUS Read(UINT64 Offset, UINTN Length, VOID *Buffer);
  EFI_STATUS Write(UINT64 Offset, UINTN Length, const VOID *Buffer);

  // Test side: bytes without failures or logging.
  std::vector<UINT8> Peek(UINT64 Offset, UINTN Length) const;
  void Poke(UINT64 Offset, const std::vector<UINT8> &Bytes);
  virtual bool IsZero(UINT64 Offset, UINTN Length) const;

  // The N-th write (or read) from now, 1 being the next, fails with Status and changes nothing.
  void FailWrite(unsigned long Nth, EFI_STATUS Status);
  void FailRead(unsigned long Nth, EFI_STATUS Status);
  const std::vector<DiskWrite> &Writes() const { return Writes_; } // successful ones, in order
  UINT64 BytesWritten() const;
  unsigned long WriteAttempts() const { return WriteCount_; }
  void ClearWrites() { Writes_.clear(); }

protected:
  virtual void Load(UINT64 Offset, UINTN Length, VOID *Buffer) const = 0;
  virtual void Store(UINT64 Offset, UINTN Length, const VOID *Buffer) = 0;

private:
  struct ScriptedFailure {
    unsigned long At = 0;
    EFI_STATUS Status = EFI_SUCCESS;
  };
  static bool Take(ScriptedFailure &Failure, unsigned long Count, EFI_STATUS &Status);
  UINT64 Size_;
  std::vector<DiskWrite> Writes_;
  unsigned long WriteCount_ = 0;
  unsigned long ReadCount_ = 0;
  ScriptedFailure WriteFailure_;
  ScriptedFailure ReadFailure_;
};

// Storage in one run of memory that somebody else owns (pages a RAM-disk service took from the
// boot services, say); Release runs when the storage goes.
class MemoryStorage : public DiskStorage {
public:
  MemoryStorage(UINT8 *Bytes, UINT64 Size, std::function<void()> Release = {});
  ~MemoryStorage() override;
  UINT8 *Bytes() const { return Bytes_; }
  bool IsZero(UINT64 Offset, UINTN Length) const override;

protected:
  void Load(UINT64 Offset, UINTN Length, VOID *Buffer) const override;
  void Store(UINT64 Offset, UINTN Length, const VOID *Buffer) override;

private:
  UINT8 *Bytes_;
  std::function<void()> Release_;
};

// Storage of any size that reads as zeros until written; only written chunks take host memory.
class SparseStorage : public DiskStorage {
public:
  explicit SparseStorage(UINT64 Size) : DiskStorage(Size) {}

protected:
  void Load(UINT64 Offset, UINTN Length, VOID *Buffer) const override;
  void Store(UINT64 Offset, UINTN Length, const VOID *Buffer) override;

private:
  static constexpr UINT64 ChunkSize = 64 * 1024;
  std::map<UINT64, std::vector<UINT8>> Chunks_;
};

} // namespace sim
