/*
 * Checks the buffer helpers against the C library or literal bytes, and the pool helpers against
 * the simulator's record of live allocations. The copy, fill, compare and unaligned tests work on
 * local buffers and need no firmware. The Pool tests run on the SimulatorTest fixture, because
 * their allocations go through its boot services. One pool test stays off the fixture and clears
 * the global tables itself, to see what allocation does without them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "support/SimulatorTest.h"
#include "platform/lib/Memory.h"

namespace {

// Copies within one buffer, in every relation the two runs can have; the result must equal what
// memmove gives.
struct CopyCase {
  const char *Name;
  // From and To are byte offsets into one 64-byte buffer, so either offset plus Length must stay
  // within 64.
  size_t From;
  size_t To;
  size_t Length;
};

constexpr CopyCase CopyCases[] = {
    {"disjoint", 0, 32, 16},
    {"adjacent", 0, 16, 16},
    {"destination inside source (forward overlap)", 4, 9, 20},
    {"destination one byte ahead", 10, 11, 30},
    {"source inside destination (backward overlap)", 9, 4, 20},
    {"destination one byte behind", 11, 10, 30},
    {"same run", 5, 5, 20},
    {"nothing", 3, 7, 0},
};

TEST(CopyMem, MatchesMemmoveForEveryOverlap) {
  for (const CopyCase &Case : CopyCases) {
    std::vector<UINT8> Buffer(64);
    // The bytes count 1 to 64 with no repeats, so a byte copied from the wrong place cannot match
    // by chance.
    std::iota(Buffer.begin(), Buffer.end(), UINT8{1});
    std::vector<UINT8> Expected = Buffer;
    std::memmove(Expected.data() + Case.To, Expected.data() + Case.From, Case.Length);

    VOID *Result = CopyMem(Buffer.data() + Case.To, Buffer.data() + Case.From, Case.Length);

    // The destination comes back as the result, as with memmove, even when Length is 0.
    EXPECT_EQ(Result, Buffer.data() + Case.To) << Case.Name;
    EXPECT_EQ(Buffer, Expected) << Case.Name;
  }
}

TEST(SetMem, FillsExactlyTheRun) {
  std::vector<UINT8> Buffer(16, 0xAA);
  // The length comes before the value, the reverse of memset. Bytes 3 to 7 become 0x5C and bytes
  // 10 and 11 become zero; the untouched 0xAA on both sides of each run shows a fill that starts
  // or ends one byte off.
  SetMem(Buffer.data() + 3, 5, 0x5C);
  ZeroMem(Buffer.data() + 10, 2);
  const std::vector<UINT8> Expected = {0xAA, 0xAA, 0xAA, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C,
                                       0xAA, 0xAA, 0x00, 0x00, 0xAA, 0xAA, 0xAA, 0xAA};
  EXPECT_EQ(Buffer, Expected);
}

TEST(CompareMem, OrdersByFirstDifferingByteAsUnsigned) {
  // The third byte decides. Read as signed, 0xF0 would be -16 and sort below 0x10. The fourth byte
  // points the other way (9 against 0), so a compare that ran on past the first difference would
  // give the wrong sign.
  const UINT8 Low[] = {1, 2, 0x10, 9};
  const UINT8 High[] = {1, 2, 0xF0, 0};
  EXPECT_EQ(CompareMem(Low, Low, sizeof(Low)), 0);
  EXPECT_LT(CompareMem(Low, High, sizeof(Low)), 0);
  EXPECT_GT(CompareMem(High, Low, sizeof(Low)), 0);
  // A length of 2 ends just before the differing byte.
  EXPECT_EQ(CompareMem(Low, High, 2), 0);
  EXPECT_EQ(CompareMem(nullptr, nullptr, 0), 0);
}

// Every field at every offset within a word, so a helper that reads through a wider pointer
// shows up as a misaligned access under the sanitizer, and a wrong byte order as wrong bytes.
TEST(Unaligned, RoundTripsLittleEndianAtEveryOffset) {
  for (size_t Offset = 0; Offset < 8; Offset++) {
    std::vector<UINT8> Buffer(24, 0xEE);
    UINT8 *At = Buffer.data() + Offset;

    // The three widths overwrite each other at the same address, narrowest first, so the guard
    // after the field sits eight bytes on, behind the widest. At offset 7 that is index 15 of 24.
    WriteUnaligned16(At, 0x1234);
    EXPECT_EQ(At[0], 0x34);
    EXPECT_EQ(At[1], 0x12);
    EXPECT_EQ(ReadUnaligned16(At), 0x1234);

    WriteUnaligned32(At, 0x89ABCDEF);
    EXPECT_EQ(std::vector<UINT8>(At, At + 4), (std::vector<UINT8>{0xEF, 0xCD, 0xAB, 0x89}));
    EXPECT_EQ(ReadUnaligned32(At), 0x89ABCDEFu);

    WriteUnaligned64(At, 0x0102030405060708ULL);
    EXPECT_EQ(std::vector<UINT8>(At, At + 8), (std::vector<UINT8>{8, 7, 6, 5, 4, 3, 2, 1}));
    EXPECT_EQ(ReadUnaligned64(At), 0x0102030405060708ULL);

    EXPECT_EQ(Buffer[Offset + 8], 0xEE) << "wrote past the field at offset " << Offset;
    // Offset 0 has no byte in front of it inside the buffer.
    if (Offset > 0) {
      EXPECT_EQ(Buffer[Offset - 1], 0xEE) << "wrote before the field at offset " << Offset;
    }
  }
}

TEST(Unaligned, RoundTripsBigEndianWordsAtEveryOffset) {
  for (size_t Offset = 0; Offset < 8; Offset++) {
    std::vector<UINT8> Buffer(16, 0xEE);
    UINT8 *At = Buffer.data() + Offset;

    WriteBigEndian32(At, 0x89ABCDEF);
    EXPECT_EQ(std::vector<UINT8>(At, At + 4), (std::vector<UINT8>{0x89, 0xAB, 0xCD, 0xEF}));
    EXPECT_EQ(ReadBigEndian32(At), 0x89ABCDEFu);

    EXPECT_EQ(Buffer[Offset + 4], 0xEE) << "wrote past the word at offset " << Offset;
    if (Offset > 0) {
      EXPECT_EQ(Buffer[Offset - 1], 0xEE) << "wrote before the word at offset " << Offset;
    }
  }
}

using Pool = SimulatorTest;

TEST_F(Pool, AllocatesBootServicesDataThroughTheBootServices) {
  VOID *Buffer = AllocatePool(40);
  ASSERT_NE(Buffer, nullptr);
  const auto Live = Sim.Memory.Outstanding();
  ASSERT_EQ(Live.size(), 1u);
  EXPECT_EQ(Live[0].Address, Buffer);
  EXPECT_EQ(Live[0].Size, 40u);
  EXPECT_EQ(Live[0].Type, EfiBootServicesData);
  // Pages is false because the buffer must come from the pool and not from a page allocation.
  EXPECT_FALSE(Live[0].Pages);
  FreePool(Buffer);
}

TEST_F(Pool, ZeroAndCopyPoolFillTheNewBuffer) {
  auto *Zeroed = static_cast<UINT8 *>(AllocateZeroPool(33));
  ASSERT_NE(Zeroed, nullptr);
  EXPECT_EQ(std::vector<UINT8>(Zeroed, Zeroed + 33), std::vector<UINT8>(33, 0));

  const UINT8 Source[] = {9, 8, 7, 6, 5};
  auto *Copy = static_cast<UINT8 *>(AllocateCopyPool(sizeof(Source), Source));
  ASSERT_NE(Copy, nullptr);
  EXPECT_EQ(std::memcmp(Copy, Source, sizeof(Source)), 0);

  FreePool(Zeroed);
  FreePool(Copy);
}

TEST_F(Pool, FailedAllocationIsNullForEveryAllocator) {
  const UINT8 Source[4] = {};
  // Failure starts with the first request and stays on, so one call covers all three allocators.
  Sim.Memory.FailAllocationsFrom(1);
  EXPECT_EQ(AllocatePool(8), nullptr);
  EXPECT_EQ(AllocateZeroPool(8), nullptr);
  EXPECT_EQ(AllocateCopyPool(sizeof(Source), Source), nullptr);
}

TEST_F(Pool, CopyPoolWithoutSourceTakesNothing) {
  const unsigned long Before = Sim.Memory.AllocationCount();
  EXPECT_EQ(AllocateCopyPool(8, nullptr), nullptr);
  // The count must not move: a null source is refused before any memory is asked for.
  EXPECT_EQ(Sim.Memory.AllocationCount(), Before);
}

TEST_F(Pool, FreeAndClearFreesOnceAndClearsThePointer) {
  auto *Buffer = static_cast<UINT32 *>(AllocatePool(sizeof(UINT32)));
  ASSERT_NE(Buffer, nullptr);
  // The caller's own variable is set to null, which is what makes the repeated call harmless.
  FreeAndClear(Buffer);
  EXPECT_EQ(Buffer, nullptr);
  FreeAndClear(Buffer); // a second call finds nothing to free
  FreePool(nullptr);
}

// Before an entry point has recorded the system table there are no boot services to ask.
TEST(PoolWithoutFirmware, AllocationFailsInsteadOfCrashing) {
  // The tables are globals that outlive a test, so they are cleared here instead of relying on the
  // order in which tests run.
  InitializeDriverLib(nullptr, nullptr);
  EXPECT_EQ(gST, nullptr);
  EXPECT_EQ(gBS, nullptr);
  EXPECT_EQ(gRT, nullptr);
  EXPECT_EQ(AllocatePool(16), nullptr);
  EXPECT_EQ(AllocateZeroPool(16), nullptr);
  FreePool(nullptr);
}

TEST_F(Pool, InitializeDriverLibRecordsTheSimulatorsTables) {
  // Nothing is recorded in this test itself; the fixture has already done it by the time the body
  // runs.
  EXPECT_EQ(gST, Sim.SystemTable());
  EXPECT_EQ(gBS, Sim.BootServices());
  EXPECT_EQ(gRT, Sim.RuntimeServices());
}

} // namespace
