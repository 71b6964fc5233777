// What the RAM-disk tests share: a simulator with the storage stack (RAM-disk service, partition
// driver, FAT layer) running, an independent CRC-32 (zlib's, not the simulator's), and readers of
// little-endian fields in the bytes a test takes off the disk.
#pragma once

#include <zlib.h>

#include <cstring>
#include <vector>

#include "platform/host/StorageStack.h"
#include "support/SimulatorTest.h"

namespace disktest {

inline UINT64 Le(const std::vector<UINT8> &Bytes, size_t Offset, size_t Size) {
  UINT64 Value = 0;
  for (size_t Index = 0; Index < Size; Index++) {
    Value |= static_cast<UINT64>(Bytes.at(Offset + Index)) << (8 * Index);
  }
  return Value;
}

inline UINT32 ZlibCrc32(const UINT8 *Data, size_t Size) {
  return static_cast<UINT32>(crc32(crc32(0L, Z_NULL, 0), Data, static_cast<uInt>(Size)));
}

// The header's checksum as a GPT reader computes it: HeaderSize bytes with the field zeroed.
inline UINT32 GptHeaderCrc(std::vector<UINT8> Header) {
  const size_t Size = static_cast<size_t>(Le(Header, 12, 4));
  std::memset(Header.data() + 16, 0, 4);
  return ZlibCrc32(Header.data(), Size);
}

inline bool AllZero(const std::vector<UINT8> &Bytes, size_t From = 0, size_t To = SIZE_MAX) {
  To = std::min(To, Bytes.size());
  for (size_t Index = From; Index < To; Index++) {
    if (Bytes[Index] != 0) {
      return false;
    }
  }
  return true;
}

// GUIDs as they lie on disk (the first three fields little-endian), written out by hand.
inline const std::vector<UINT8> EspTypeBytes = {0x28, 0x73, 0x2A, 0xC1, 0x1F, 0xF8, 0xD2, 0x11,
                                                0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B};
inline const std::vector<UINT8> RecoveryPartitionGuidBytes = {0xB4, 0x45, 0x26, 0x17, 0x04, 0x1B, 0x96, 0x45,
                                                              0x8F, 0xCD, 0xF7, 0xD1, 0x50, 0x79, 0xF1, 0x88};
inline const std::vector<UINT8> RecoveryDiskGuidBytes = {0x91, 0x09, 0xB7, 0x48, 0x35, 0x41, 0x22, 0x47,
                                                         0xAF, 0xBB, 0x69, 0x78, 0x61, 0x9F, 0x4D, 0x78};

inline std::vector<UINT8> Slice(const std::vector<UINT8> &Bytes, size_t Offset, size_t Size) {
  return std::vector<UINT8>(Bytes.begin() + Offset, Bytes.begin() + Offset + Size);
}

} // namespace disktest

class RecoveryDiskTest : public SimulatorTest {
protected:
  void SetUp() override {
    SimulatorTest::SetUp();
    ASSERT_EQ(Storage.Start(), EFI_SUCCESS);
  }
  // The disks are the RAM-disk service's, not the code's: they go back before the leak check.
  void TearDown() override {
    RemoveAllDisks();
    SimulatorTest::TearDown();
  }
  void RemoveAllDisks() {
    Storage.Stop();
    for (auto &Own : OwnDisks) {
      (void)Own->Uninstall();
    }
    OwnDisks.clear();
  }
  // Every disk made so far is gone and the drivers listen again: the next partition found is the
  // next disk's, not an earlier disk's with the same GUID.
  void StartOver() {
    RemoveAllDisks();
    ASSERT_EQ(Storage.Start(), EFI_SUCCESS);
  }

  // A disk over sparse storage, installed with a path of its own; the partition driver and the
  // FAT layer see it like any other. Kept until the test ends.
  sim::DiskDevice *AddSparseDisk(UINT32 BlockSize, UINT64 BlockCount) {
    OwnDisks.push_back(sim::MakeSparseDisk(BlockSize, BlockCount));
    sim::DiskDevice *Added = OwnDisks.back().get();
    EXPECT_EQ(Added->Install(Sim.BootServices(), sim::VendorDiskPath(static_cast<UINT32>(OwnDisks.size()))),
              EFI_SUCCESS);
    return Added;
  }
  std::vector<std::unique_ptr<sim::DiskDevice>> OwnDisks;

  sim::DiskStorage &Disk() { return Storage.RamDisks.LastDisk()->Storage(); }
  std::vector<UINT8> Bytes(UINT64 Offset, size_t Size) { return Disk().Peek(Offset, Size); }

  sim::StorageStack Storage{Sim.BootServices()};
};
