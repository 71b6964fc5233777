/*
 * Reads a disk's partition table into a list of block ranges with ready-made device-path nodes.
 * Block 0 decides the route: a protective record leads to the GPT, tried at block 1 and then at
 * the last block, and anything else with a valid boot signature is read as a legacy MBR. A GPT
 * copy counts only if its header and its entry array both pass their checks, and single entries
 * are then filtered by range. A failed read or check yields an empty list, not an error.
 */
#include "PartitionTable.h"

#include <cstring>
#include <optional>

#include "platform/uefi/Partition.h"
#include "../lib/Guid.h"
#include "BootServicesModel.h"

namespace sim {

namespace {

// No array larger than this is read; real tables hold 16 KiB.
constexpr UINT64 MaxArrayBytes = 1ULL << 20;

struct Reader {
  EFI_BLOCK_IO_PROTOCOL *BlockIo;
  EFI_DISK_IO_PROTOCOL *DiskIo;
  bool Read(UINT64 Offset, UINTN Size, VOID *Buffer) const {
    return DiskIo->ReadDisk(DiskIo, BlockIo->Media->MediaId, Offset, Size, Buffer) == EFI_SUCCESS;
  }
  UINT32 BlockSize() const { return BlockIo->Media->BlockSize; }
  EFI_LBA LastBlock() const { return BlockIo->Media->LastBlock; }
};

// Signature is 16 bytes for a GPT partition and 4 for an MBR one; the rest of the field stays zero
// from the initializer. End is inclusive, so blocks 2048 to 4095 give a size of 2048.
HARDDRIVE_DEVICE_PATH HardDriveNode(UINT32 Number, EFI_LBA Start, EFI_LBA End, const UINT8 *Signature,
                                    size_t SignatureSize, UINT8 MbrType, UINT8 SignatureType) {
  HARDDRIVE_DEVICE_PATH Node{};
  Node.Header.Type = MEDIA_DEVICE_PATH;
  Node.Header.SubType = MEDIA_HARDDRIVE_DP;
  Node.Header.Length[0] = sizeof(HARDDRIVE_DEVICE_PATH);
  Node.PartitionNumber = Number;
  Node.PartitionStart = Start;
  Node.PartitionSize = End - Start + 1;
  std::memcpy(Node.Signature, Signature, SignatureSize);
  Node.MBRType = MbrType;
  Node.SignatureType = SignatureType;
  return Node;
}

// One matching record among the four is enough, so a disk that mixes protective and ordinary
// records is read as GPT.
bool HasProtectiveRecord(const MASTER_BOOT_RECORD &Mbr) {
  for (const MBR_PARTITION_RECORD &Record : Mbr.Partition) {
    if (Record.OSIndicator == PMBR_GPT_PARTITION) {
      return true;
    }
  }
  return false;
}

struct GptTable {
  EFI_PARTITION_TABLE_HEADER Header;
  std::vector<UINT8> Array;
};

// The order of the tests matters: HeaderSize is held to one block before it is used to slice
// Block. MyLBA must name the block the header was read from, so a copy found in the wrong place is
// refused.
bool HeaderIsSound(const Reader &Disk, const EFI_PARTITION_TABLE_HEADER &Header, const std::vector<UINT8> &Block,
                   EFI_LBA Lba) {
  if (Header.Signature != EFI_PTAB_HEADER_ID || Header.HeaderSize < EFI_GPT_HEADER_SIZE ||
      Header.HeaderSize > Disk.BlockSize() || Header.MyLBA != Lba) {
    return false;
  }
  std::vector<UINT8> Summed(Block.begin(), Block.begin() + Header.HeaderSize);
  // The checksum is defined with its own field taken as zero, so it is cleared in a copy before
  // summing.
  std::memset(Summed.data() + offsetof(EFI_PARTITION_TABLE_HEADER, HeaderCRC32), 0, sizeof(UINT32));
  if (BootServicesModel::Crc32(Summed.data(), Summed.size()) != Header.HeaderCRC32) {
    return false;
  }
  const UINT64 EntrySize = Header.SizeOfPartitionEntry;
  // Two 32-bit factors cannot overflow this 64-bit product. The usual 128 entries of 128 bytes
  // give 16384.
  const UINT64 ArrayBytes = EntrySize * Header.NumberOfPartitionEntries;
  // PartitionEntryLBA is compared with the last block before the subtraction, which therefore
  // cannot wrap. With last block 99, an array at block 2 and 512-byte blocks, 98 * 512 = 50176
  // bytes are available.
  return EntrySize >= EFI_PARTITION_ENTRY_SIZE && EntrySize % EFI_PARTITION_ENTRY_SIZE == 0 &&
         ArrayBytes <= MaxArrayBytes && Header.FirstUsableLBA <= Header.LastUsableLBA &&
         Header.LastUsableLBA <= Disk.LastBlock() && Header.PartitionEntryLBA <= Disk.LastBlock() &&
         ArrayBytes <= (Disk.LastBlock() + 1 - Header.PartitionEntryLBA) * Disk.BlockSize();
}

// Loads one copy of the table from block Lba. Sizes in the header are used for the allocation and
// the second read only after HeaderIsSound has bounded them, and the array must then match its own
// checksum.
std::optional<GptTable> ReadGpt(const Reader &Disk, EFI_LBA Lba) {
  std::vector<UINT8> Block(Disk.BlockSize());
  if (!Disk.Read(Lba * Disk.BlockSize(), Block.size(), Block.data())) {
    return std::nullopt;
  }
  GptTable Table{};
  std::memcpy(&Table.Header, Block.data(), sizeof(Table.Header));
  if (!HeaderIsSound(Disk, Table.Header, Block, Lba)) {
    return std::nullopt;
  }
  Table.Array.resize(static_cast<size_t>(Table.Header.SizeOfPartitionEntry) * Table.Header.NumberOfPartitionEntries);
  if (!Disk.Read(Table.Header.PartitionEntryLBA * Disk.BlockSize(), Table.Array.size(), Table.Array.data()) ||
      BootServicesModel::Crc32(Table.Array.data(), Table.Array.size()) != Table.Header.PartitionEntryArrayCRC32) {
    return std::nullopt;
  }
  return Table;
}

// The partition number is the slot number plus one, and skipped slots still count: with slots 0
// and 2 in use the partitions are 1 and 3. The stride comes from the header and may exceed the
// structure, in which case only the leading part of each slot is copied.
std::vector<FoundPartition> GptPartitions(const GptTable &Table) {
  std::vector<FoundPartition> Found;
  const EFI_GUID Unused{};
  for (UINT32 Index = 0; Index < Table.Header.NumberOfPartitionEntries; Index++) {
    EFI_PARTITION_ENTRY Entry;
    std::memcpy(&Entry, Table.Array.data() + static_cast<size_t>(Index) * Table.Header.SizeOfPartitionEntry,
                sizeof(Entry));
    if (CompareGuid(&Entry.PartitionTypeGUID, &Unused)) {
      continue;
    }
    if (Entry.StartingLBA > Entry.EndingLBA || Entry.StartingLBA < Table.Header.FirstUsableLBA ||
        Entry.EndingLBA > Table.Header.LastUsableLBA) {
      continue; // an entry outside the usable range describes nothing a driver may expose
    }
    Found.push_back(
        FoundPartition{Entry.StartingLBA, Entry.EndingLBA,
                       HardDriveNode(Index + 1, Entry.StartingLBA, Entry.EndingLBA,
                                     reinterpret_cast<const UINT8 *>(&Entry.UniquePartitionGUID), sizeof(EFI_GUID),
                                     MBR_TYPE_EFI_PARTITION_TABLE_HEADER, SIGNATURE_TYPE_GUID)});
  }
  return Found;
}

// Extended partitions are containers; they are skipped and the logical partitions inside them are
// not followed.
bool IsExtendedType(UINT8 Type) { return Type == 0x05 || Type == 0x0F || Type == 0x85; }

std::vector<FoundPartition> MbrPartitions(const Reader &Disk, const MASTER_BOOT_RECORD &Mbr) {
  std::vector<FoundPartition> Found;
  for (UINT32 Index = 0; Index < MAX_MBR_PARTITIONS; Index++) {
    const MBR_PARTITION_RECORD &Record = Mbr.Partition[Index];
    UINT32 Start = 0, Size = 0;
    std::memcpy(&Start, Record.StartingLBA, 4);
    std::memcpy(&Size, Record.SizeInLBA, 4);
    // Start is widened before the addition so that a large Start plus Size cannot wrap in 32 bits
    // and pass. Size is known to be nonzero by then, so the - 1 is sound too.
    if (Record.OSIndicator == 0 || IsExtendedType(Record.OSIndicator) || Start == 0 || Size == 0 ||
        static_cast<UINT64>(Start) + Size - 1 > Disk.LastBlock()) {
      continue;
    }
    const EFI_LBA End = static_cast<EFI_LBA>(Start) + Size - 1;
    Found.push_back(FoundPartition{
        Start, End,
        HardDriveNode(Index + 1, Start, End, Mbr.UniqueMbrSignature, 4, MBR_TYPE_PCAT, SIGNATURE_TYPE_MBR)});
  }
  return Found;
}

} // namespace

std::vector<FoundPartition> ReadPartitionTable(EFI_BLOCK_IO_PROTOCOL *BlockIo, EFI_DISK_IO_PROTOCOL *DiskIo) {
  const Reader Disk{BlockIo, DiskIo};
  // The block-size test also lets ReadGpt copy a whole header out of a single block.
  if (!BlockIo->Media->MediaPresent || Disk.BlockSize() < MBR_SIZE || Disk.LastBlock() < 2) {
    return {};
  }
  MASTER_BOOT_RECORD Mbr;
  if (!Disk.Read(0, sizeof(Mbr), &Mbr) || Mbr.Signature[0] != 0x55 || Mbr.Signature[1] != 0xAA) {
    return {};
  }
  if (!HasProtectiveRecord(Mbr)) {
    return MbrPartitions(Disk, Mbr);
  }
  // From here on the MBR records are not used: if neither GPT copy passes, the disk has no
  // partitions.
  std::optional<GptTable> Table = ReadGpt(Disk, 1);
  if (!Table) {
    Table = ReadGpt(Disk, Disk.LastBlock());
  }
  return Table ? GptPartitions(*Table) : std::vector<FoundPartition>{};
}

} // namespace sim
