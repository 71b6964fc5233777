// AddRecoveryPartition reading a GPT it did not write. A 1 MiB disk gets a valid protective MBR
// and an empty GPT; the fuzz bytes are XORed over the disk from LBA 1 on, so an empty input is a
// valid table and every mutation changes header fields or entries. The adder (and the simulated
// partition driver that re-reads the table afterwards) must neither crash, read out of bounds nor
// leak, must never touch the MBR, and when it succeeds must have written four disjoint regions
// and a partition inside the usable range.
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "support/FuzzedFirmware.h"
#include "platform/host/Simulator.h"
#include "platform/host/StorageStack.h"
#include "platform/lib/Globals.h"
#include "recovery/disk/RecoveryDiskInternal.h"

namespace {

constexpr UINT64 DiskBlocks = 2048;
constexpr size_t FuzzedBytes = 40 * 512; // header block, array and a little more

[[noreturn]] void Fail(const char *What) { FuzzFailure("AddRecoveryPartition fuzzer", What); }

UINT64 Le64(const std::vector<UINT8> &Bytes, size_t Offset) {
  UINT64 Value = 0;
  std::memcpy(&Value, Bytes.data() + Offset, 8);
  return Value;
}

void CheckWrites(const sim::DiskStorage &Storage) {
  const std::vector<sim::DiskWrite> &Writes = Storage.Writes();
  if (Writes.size() != 4) {
    Fail("a successful add writes two headers and two arrays");
  }
  for (size_t A = 0; A < Writes.size(); A++) {
    if (Writes[A].Offset < 512) {
      Fail("the protective MBR was written");
    }
    for (size_t B = A + 1; B < Writes.size(); B++) {
      const bool Apart = Writes[A].Offset + Writes[A].Length <= Writes[B].Offset ||
                         Writes[B].Offset + Writes[B].Length <= Writes[A].Offset;
      if (!Apart) {
        Fail("two table copies overlap");
      }
    }
  }
}

void CheckEntry(sim::DiskStorage &Storage) {
  const std::vector<UINT8> Header = Storage.Peek(512, 92);
  const UINT64 First = Le64(Header, 40), Last = Le64(Header, 48), ArrayLba = Le64(Header, 72);
  UINT32 Count = 0;
  std::memcpy(&Count, Header.data() + 80, 4);
  const std::vector<UINT8> Array = Storage.Peek(ArrayLba * 512, static_cast<UINTN>(Count) * 128);
  static const UINT8 Guid[16] = {0xB4, 0x45, 0x26, 0x17, 0x04, 0x1B, 0x96, 0x45,
                                 0x8F, 0xCD, 0xF7, 0xD1, 0x50, 0x79, 0xF1, 0x88};
  for (UINT32 Index = 0; Index < Count; Index++) {
    if (std::memcmp(Array.data() + Index * 128 + 16, Guid, 16) == 0) {
      const UINT64 Start = Le64(Array, Index * 128 + 32), End = Le64(Array, Index * 128 + 40);
      if (Start < First || Start > End || End > Last) {
        Fail("the new partition lies outside the usable range");
      }
      return;
    }
  }
  Fail("success without the recovery entry");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  sim::Simulator Sim;
  InitializeDriverLib(Sim.Boot().Images.FirmwareImage(), Sim.SystemTable());
  {
    sim::StorageStack Storage(Sim.BootServices());
    if (Storage.Start() != EFI_SUCCESS) {
      Fail("the storage stack did not start");
    }
    std::unique_ptr<sim::DiskDevice> Disk = sim::MakeSparseDisk(512, DiskBlocks);
    if (Disk->Install(Sim.BootServices(), sim::VendorDiskPath(1)) != EFI_SUCCESS ||
        WriteEmptyGpt(Disk->Handle()) != EFI_SUCCESS) {
      Fail("the empty table could not be written");
    }
    std::vector<UINT8> Region = Disk->Storage().Peek(512, FuzzedBytes);
    for (size_t Index = 0; Index < Size && Index < FuzzedBytes; Index++) {
      Region[Index] ^= Data[Index];
    }
    Disk->Storage().Poke(512, Region);
    Disk->Storage().ClearWrites();

    EFI_HANDLE Partition = nullptr;
    const EFI_STATUS Status = AddRecoveryPartition(Disk->Handle(), &Partition);
    if (Status == EFI_SUCCESS) {
      CheckWrites(Disk->Storage());
      CheckEntry(Disk->Storage());
    } else if (!Disk->Storage().Writes().empty() && Status != EFI_NOT_FOUND) {
      Fail("a refused table was written to");
    }
    Storage.Stop();
    (void)Disk->Uninstall();
  }
  if (!Sim.Memory.Outstanding().empty()) {
    std::fprintf(stderr, "%s", Sim.Memory.DescribeOutstanding().c_str());
    Fail("pool leaked");
  }
  if (!Sim.Faults().empty()) {
    Fail(Sim.Faults().front().c_str());
  }
  InitializeDriverLib(nullptr, nullptr);
  return 0;
}
