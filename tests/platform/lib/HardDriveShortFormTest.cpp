/*
 * Exercises ExpandHardDrivePath, which turns a path starting at a partition node into the full
 * path of a partition present now. The tests register partitions as handles in the simulator, some
 * seed the cache variable first, and then they expand a short form. They judge the outcome by the
 * returned bytes, by the paths left in the cache and by the connect calls recorded on the way.
 * Cached paths are compared in order, because the most recently used one belongs in front.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/uefi/BlockIo.h"
#include "platform/lib/BootManager.h"
#include "platform/lib/Owners.h"
#include "support/AllocationFailures.h"
#include "support/BootPathBytes.h"
#include "support/SimulatorTest.h"

namespace {

using bootpath::BytesOf;
using bootpath::PathBytes;

// The leading nodes are the same for every disk, so Port alone tells two disks apart.
PathBytes Disk(UINT8 Port) { return PathBytes().Pci(0x1F, 2).Sata(Port); }
PathBytes Partition(UINT8 Port, const PathBytes &Node) { return Disk(Port).Append(Node); }
PathBytes Loader() { return PathBytes().File(u"\\EFI\\vendor\\loader.efi"); }

class HardDriveShortFormTest : public SimulatorTest {
protected:
  void SetUp() override {
    SimulatorTest::SetUp();
    // The connector only records its calls and reports success. No handle appears because of a
    // connect, so a test must add its partitions before it expands anything.
    Sim.Boot().SetConnector([this](EFI_HANDLE Handle, BOOLEAN Recursive) {
      Connects.push_back({Handle, Recursive});
      return EFI_SUCCESS;
    });
  }

  // All handles share one block I/O instance, so only their device paths distinguish them.
  EFI_HANDLE AddPartition(const PathBytes &Path) {
    return Handles.Add(Path, {{&EFI_BLOCK_IO_PROTOCOL_GUID, &BlockIo}});
  }

  // Writes the cache as one multi-instance path of the given partition paths.
  void PutCache(const std::vector<PathBytes> &Paths) {
    // Paths must not be empty, because the last end node is patched in place below.
    std::vector<UINT8> Bytes;
    for (const PathBytes &Path : Paths) {
      Bytes.insert(Bytes.end(), Path.Body().begin(), Path.Body().end());
      Bytes.insert(Bytes.end(), {END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE, 4, 0});
    }
    // Every path was closed with a four-byte instance end. The byte three from the end is the
    // subtype of the last one, and changing it makes that node close the whole variable.
    Bytes[Bytes.size() - 3] = END_ENTIRE_DEVICE_PATH_SUBTYPE;
    Sim.Variables.Put(HD_BOOT_DEVICE_PATH_VARIABLE_NAME, HD_BOOT_DEVICE_PATH_VARIABLE_GUID,
                      HD_BOOT_DEVICE_PATH_VARIABLE_ATTRIBUTES, Bytes);
  }

  // The cached partition paths, each as a path of its own.
  std::vector<std::vector<UINT8>> CachedPaths() const {
    // A missing variable gives an empty list. Otherwise the attributes are checked on each read,
    // so every test that looks at the cache also verifies how it was stored.
    std::vector<std::vector<UINT8>> Paths;
    auto Stored = Sim.Variables.Get(HD_BOOT_DEVICE_PATH_VARIABLE_NAME, HD_BOOT_DEVICE_PATH_VARIABLE_GUID);
    if (!Stored) {
      return Paths;
    }
    EXPECT_EQ(Stored->Attributes, HD_BOOT_DEVICE_PATH_VARIABLE_ATTRIBUTES);
    std::vector<UINT8> Current;
    for (size_t Offset = 0; Offset + 4 <= Stored->Data.size();) {
      const UINT8 *Node = Stored->Data.data() + Offset;
      // The length is little-endian and counts the node's own four-byte header, so adding it to
      // Offset reaches the next node.
      const UINT16 Length = static_cast<UINT16>(Node[2] | (Node[3] << 8));
      if (Node[0] == END_DEVICE_PATH_TYPE) {
        // Either kind of end is replaced by an end of the entire path, which lets a test compare
        // an entry directly with PathBytes::Bytes().
        Current.insert(Current.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
        Paths.push_back(Current);
        Current.clear();
        if (Node[1] == END_ENTIRE_DEVICE_PATH_SUBTYPE) {
          break;
        }
      } else {
        Current.insert(Current.end(), Node, Node + Length);
      }
      Offset += Length;
    }
    return Paths;
  }

  std::vector<UINT8> Expand(const PathBytes &ShortForm) {
    // The bytes need a name of their own, since the pointer passed below refers into them during
    // the call.
    const std::vector<UINT8> Bytes = ShortForm.Bytes();
    PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Full(
        ExpandHardDrivePath(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Bytes.data())));
    // The result is copied out before PoolPtr releases the path. An expansion that finds nothing
    // shows up as an empty vector, which the tests for refused paths rely on.
    return BytesOf(Full.get());
  }

  bool ConnectedEverything() const {
    // Only a recursive connect counts as connecting everything. Connects of single handles are
    // recorded too but do not make this true.
    for (auto &[Handle, Recursive] : Connects) {
      if (Recursive) {
        return true;
      }
    }
    return false;
  }

  bootpath::HandleSet Handles{Sim.BootServices()};
  EFI_BLOCK_IO_MEDIA Media{};
  // The four function pointers are null, so a lookup has to identify partitions without disk
  // access through this protocol.
  EFI_BLOCK_IO_PROTOCOL BlockIo{EFI_BLOCK_IO_PROTOCOL_REVISION, &Media, nullptr, nullptr, nullptr, nullptr};
  std::vector<std::pair<EFI_HANDLE, BOOLEAN>> Connects;
};

// No cache is seeded, so the partition has to come from the scan that follows a recursive connect.
TEST_F(HardDriveShortFormTest, ScanFindsThePartitionBySignatureAndKeepsTheRestOfThePath) {
  AddPartition(Partition(0, PathBytes().GptPartition(1, 0xAA)));
  AddPartition(Partition(0, PathBytes().GptPartition(2, 0xBB)));
  AddPartition(Partition(1, PathBytes().MbrPartition(1, 0x12345678)));

  // Start and size in a short form are whatever the option's writer saw; only signature and
  // number identify the partition.
  PathBytes ShortForm = PathBytes().HardDrive(2, 1, 1, std::vector<UINT8>(16, 0xBB),
                                              MBR_TYPE_EFI_PARTITION_TABLE_HEADER, SIGNATURE_TYPE_GUID);
  // The expected partition node is built as the registered one, not taken from ShortForm, whose
  // start and size are arbitrary.
  EXPECT_EQ(Expand(PathBytes(ShortForm).Append(Loader())),
            Partition(0, PathBytes().GptPartition(2, 0xBB)).Append(Loader()).Bytes());
  EXPECT_TRUE(ConnectedEverything());
  // Only the partition's path is cached. The loader's file node belongs to the option and must not
  // be stored with it.
  EXPECT_EQ(CachedPaths(), (std::vector<std::vector<UINT8>>{Partition(0, PathBytes().GptPartition(2, 0xBB)).Bytes()}));
}

TEST_F(HardDriveShortFormTest, SignatureNumberAndKindDecideTheMatch) {
  AddPartition(Partition(0, PathBytes().GptPartition(1, 0xAA)));
  AddPartition(Partition(1, PathBytes().MbrPartition(1, 0x12345678)));
  AddPartition(Partition(1, PathBytes().MbrPartition(2, 0x12345678)));

  // The first four bytes are 0x12345678 in little-endian order. The nines after them must not
  // affect the match, because an MBR signature ends there.
  std::vector<UINT8> MbrWithTrailingBytes{0x78, 0x56, 0x34, 0x12, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
  std::vector<UINT8> GuidOffByOne(16, 0xAA);
  GuidOffByOne[15] = 0xAB;
  // An empty Expected means that the node must match no partition.
  struct Case {
    const char *What;
    PathBytes Node;
    std::vector<UINT8> Expected;
  } Cases[] = {
      {"GPT partition", PathBytes().GptPartition(1, 0xAA), Partition(0, PathBytes().GptPartition(1, 0xAA)).Bytes()},
      {"MBR disk, second partition", PathBytes().MbrPartition(2, 0x12345678),
       Partition(1, PathBytes().MbrPartition(2, 0x12345678)).Bytes()},
      {"MBR signature is four bytes",
       PathBytes().HardDrive(1, 0, 0, MbrWithTrailingBytes, MBR_TYPE_PCAT, SIGNATURE_TYPE_MBR),
       Partition(1, PathBytes().MbrPartition(1, 0x12345678)).Bytes()},
      {"GUID differs in its last byte",
       PathBytes().HardDrive(1, 0, 0, GuidOffByOne, MBR_TYPE_EFI_PARTITION_TABLE_HEADER, SIGNATURE_TYPE_GUID),
       {}},
      {"right GUID, other number", PathBytes().GptPartition(2, 0xAA), {}},
      {"MBR signature given as a GUID",
       PathBytes().HardDrive(1, 0, 0, {0x78, 0x56, 0x34, 0x12}, MBR_TYPE_PCAT, SIGNATURE_TYPE_GUID),
       {}},
      {"no signature", PathBytes().HardDrive(1, 0, 0, {}, MBR_TYPE_PCAT, 0), {}},
      {"node too short for its fields", PathBytes().Node(MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, {1, 0, 0, 0}), {}},
  };
  for (const Case &Each : Cases) {
    // Setting the variable with size 0 deletes it. Without this, a path cached by an earlier row
    // could answer a later one, and the row would no longer test the scan.
    Sim.Variables.SetVariable(HD_BOOT_DEVICE_PATH_VARIABLE_NAME, &HD_BOOT_DEVICE_PATH_VARIABLE_GUID, 0, 0, nullptr);
    EXPECT_EQ(Expand(Each.Node), Each.Expected) << Each.What;
  }
}

TEST_F(HardDriveShortFormTest, CachedPathIsUsedWithoutConnectingEverything) {
  const PathBytes Wanted = Partition(1, PathBytes().GptPartition(3, 0xCC));
  AddPartition(Wanted);
  // The entry is both cached and registered: a cached path is of use only while a handle for it
  // exists.
  PutCache({Wanted});

  EXPECT_EQ(Expand(PathBytes().GptPartition(3, 0xCC).Append(Loader())), PathBytes(Wanted).Append(Loader()).Bytes());
  // This is what the cache is for: a hit avoids the recursive connect that the scan needs.
  EXPECT_FALSE(ConnectedEverything());
  EXPECT_EQ(CachedPaths(), (std::vector<std::vector<UINT8>>{Wanted.Bytes()}));
}

// A and B have no handles here, yet they stay cached. Entries that do not match the short form are
// kept in their order, so A, B, C becomes C, A, B.
TEST_F(HardDriveShortFormTest, CacheHitMovesTheEntryToTheFront) {
  const PathBytes A = Partition(0, PathBytes().GptPartition(1, 0x01));
  const PathBytes B = Partition(0, PathBytes().GptPartition(2, 0x02));
  const PathBytes C = Partition(2, PathBytes().GptPartition(1, 0x03));
  AddPartition(C);
  PutCache({A, B, C});

  EXPECT_EQ(Expand(PathBytes().GptPartition(1, 0x03)), C.Bytes());
  EXPECT_EQ(CachedPaths(), (std::vector<std::vector<UINT8>>{C.Bytes(), A.Bytes(), B.Bytes()}));
}

// The same partition has moved from port 0 to port 3. The cached path matches by signature but has
// no handle, so it must be replaced rather than returned. Other has no handle either and survives,
// because this lookup does not concern it.
TEST_F(HardDriveShortFormTest, StaleCacheEntryIsDroppedAndThePartitionFoundWhereItIsNow) {
  const PathBytes Before = Partition(0, PathBytes().GptPartition(1, 0x44));
  const PathBytes Now = Partition(3, PathBytes().GptPartition(1, 0x44));
  const PathBytes Other = Partition(1, PathBytes().GptPartition(1, 0x55));
  AddPartition(Now);
  PutCache({Before, Other});

  EXPECT_EQ(Expand(PathBytes().GptPartition(1, 0x44)), Now.Bytes());
  EXPECT_EQ(CachedPaths(), (std::vector<std::vector<UINT8>>{Now.Bytes(), Other.Bytes()}));
}

TEST_F(HardDriveShortFormTest, CacheKeepsTheTwelveMostRecentPaths) {
  std::vector<PathBytes> Full;
  // Each entry gets its own port and signature, so none of them matches the short form expanded
  // below and the full cache cannot produce a hit.
  for (UINT8 Index = 0; Index < HD_BOOT_DEVICE_PATH_CACHE_MAX; Index++) {
    Full.push_back(Partition(Index, PathBytes().GptPartition(1, static_cast<UINT8>(0x10 + Index))));
  }
  PutCache(Full);
  const PathBytes Newest = Partition(0x40, PathBytes().GptPartition(7, 0x77));
  AddPartition(Newest);

  EXPECT_EQ(Expand(PathBytes().GptPartition(7, 0x77)), Newest.Bytes());
  std::vector<std::vector<UINT8>> Expected{Newest.Bytes()};
  // The bound leaves out the last entry, the oldest. With twelve cached paths, the newest is
  // followed by Full[0] to Full[10], and Full[11] has fallen off.
  for (size_t Index = 0; Index + 1 < Full.size(); Index++) {
    Expected.push_back(Full[Index].Bytes());
  }
  EXPECT_EQ(CachedPaths(), Expected);
}

TEST_F(HardDriveShortFormTest, MalformedCacheCountsAsEmptyAndIsRewritten) {
  const PathBytes Wanted = Partition(0, PathBytes().GptPartition(1, 0x66));
  AddPartition(Wanted);
  // A node whose length runs past the variable's end.
  Sim.Variables.Put(HD_BOOT_DEVICE_PATH_VARIABLE_NAME, HD_BOOT_DEVICE_PATH_VARIABLE_GUID,
                    HD_BOOT_DEVICE_PATH_VARIABLE_ATTRIBUTES, {MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, 0x40, 0, 1, 2});

  // The node claims 64 bytes in a variable of six. That must not fail the expansion, since the
  // scan can still find the partition.
  EXPECT_EQ(Expand(PathBytes().GptPartition(1, 0x66)), Wanted.Bytes());
  EXPECT_EQ(CachedPaths(), (std::vector<std::vector<UINT8>>{Wanted.Bytes()}));
}

TEST_F(HardDriveShortFormTest, AnInstanceEndLongerThanItsHeaderMakesTheCacheMalformed) {
  const PathBytes Stale = Partition(0, PathBytes().GptPartition(1, 0x01));
  const PathBytes Wanted = Partition(1, PathBytes().GptPartition(2, 0x02));
  AddPartition(Wanted);
  // A well-formed path as far as node lengths go, but its instance end carries four more bytes:
  // stepping over that end by its header lands on a zero-length node, which once walked for ever.
  std::vector<UINT8> Bytes(Stale.Body().begin(), Stale.Body().end());
  // The length field says 8, so four zero bytes follow the header. Read as a node of their own,
  // they would have length 0 and never let a walk advance.
  Bytes.insert(Bytes.end(), {END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE, 8, 0, 0, 0, 0, 0});
  Bytes.insert(Bytes.end(), Wanted.Body().begin(), Wanted.Body().end());
  Bytes.insert(Bytes.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  Sim.Variables.Put(HD_BOOT_DEVICE_PATH_VARIABLE_NAME, HD_BOOT_DEVICE_PATH_VARIABLE_GUID,
                    HD_BOOT_DEVICE_PATH_VARIABLE_ATTRIBUTES, Bytes);

  EXPECT_EQ(Expand(PathBytes().GptPartition(2, 0x02)), Wanted.Bytes());
  // Stale is gone although it does not match the short form. A well-formed cache would have kept
  // it, so its absence shows that the variable was discarded as a whole.
  EXPECT_EQ(CachedPaths(), (std::vector<std::vector<UINT8>>{Wanted.Bytes()}));
}

TEST_F(HardDriveShortFormTest, NoMatchingPartitionGivesNothingAndLeavesTheCache) {
  const PathBytes Other = Partition(0, PathBytes().GptPartition(1, 0x01));
  AddPartition(Other);
  PutCache({Other});

  // Signature 0x99 occurs neither in the cache nor on a handle, so both lookups come up empty. A
  // failed search must not reorder or erase what is cached.
  EXPECT_TRUE(Expand(PathBytes().GptPartition(1, 0x99)).empty());
  EXPECT_EQ(CachedPaths(), (std::vector<std::vector<UINT8>>{Other.Bytes()}));
}

TEST_F(HardDriveShortFormTest, PathsThatDoNotStartWithAPartitionAreRefused) {
  AddPartition(Partition(0, PathBytes().GptPartition(1, 0x01)));
  // The partition exists, but this path begins with its controller nodes. Only a path whose first
  // node is the partition is a short form.
  EXPECT_TRUE(Expand(Partition(0, PathBytes().GptPartition(1, 0x01))).empty());
}

TEST_F(HardDriveShortFormTest, EveryAllocationFailureIsSurvivedWithoutLeaks) {
  const PathBytes Wanted = Partition(0, PathBytes().GptPartition(2, 0x22));
  AddPartition(Partition(0, PathBytes().GptPartition(1, 0x11)));
  AddPartition(Wanted);
  ForEachAllocationFailure(Sim, [&](unsigned long Nth) {
    // The cache is seeded anew for each run, because the run before may have rewritten it. The
    // entry on port 5 matches but has no handle, which takes every run through dropping a stale
    // entry, scanning and storing the result, so allocations in all those steps get their turn to
    // fail.
    PutCache({Partition(5, PathBytes().GptPartition(2, 0x22)), Partition(0, PathBytes().GptPartition(1, 0x11))});
    const std::vector<UINT8> Result = Expand(PathBytes().GptPartition(2, 0x22).Append(Loader()));
    // A failed allocation may cost the result, but a partial path, such as one without the loader,
    // is never acceptable.
    EXPECT_TRUE(Result.empty() || Result == PathBytes(Wanted).Append(Loader()).Bytes()) << Nth;
    // Tells the helper whether this run still produced a path.
    return !Result.empty();
  });
}

} // namespace
