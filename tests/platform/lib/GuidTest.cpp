/*
 * Checks CompareGuid and CopyGuid against one fixed GUID with distinct leading bytes. Comparison
 * is tried with an equal copy, with sixteen single-byte variants and with null on either side;
 * copying is tried at an odd address and with null on either side.
 */
#include <gtest/gtest.h>

#include "platform/lib/Guid.h"

namespace {

constexpr EFI_GUID Reference = {0x01234567, 0x89ab, 0xcdef, {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}};

// A GUID differing from the reference in exactly one byte, for every byte.
EFI_GUID FlipByte(size_t Index) {
  EFI_GUID Guid = Reference;
  // Flipping the top bit guarantees a change whatever the byte holds: index 0 turns 0x67 into
  // 0xE7.
  reinterpret_cast<UINT8 *>(&Guid)[Index] ^= 0x80;
  return Guid;
}

TEST(CompareGuid, AnyDifferingByteMakesADifferentGuid) {
  const EFI_GUID Same = Reference;
  EXPECT_TRUE(CompareGuid(&Reference, &Same));
  for (size_t Index = 0; Index < sizeof(EFI_GUID); Index++) {
    const EFI_GUID Other = FlipByte(Index);
    EXPECT_FALSE(CompareGuid(&Reference, &Other)) << "byte " << Index;
  }
}

TEST(CompareGuid, NullMatchesNothing) {
  EXPECT_FALSE(CompareGuid(nullptr, &Reference));
  EXPECT_FALSE(CompareGuid(&Reference, nullptr));
  EXPECT_FALSE(CompareGuid(nullptr, nullptr));
}

TEST(CopyGuid, CopiesAllSixteenBytesToAnyAlignment) {
  // One spare byte on each side of the misaligned GUID shows a write outside its sixteen bytes.
  alignas(8) UINT8 Storage[sizeof(EFI_GUID) + 2] = {};
  auto *Unaligned = reinterpret_cast<EFI_GUID *>(Storage + 1);
  CopyGuid(Unaligned, &Reference);
  EXPECT_EQ(Storage[0], 0);
  EXPECT_EQ(Storage[sizeof(EFI_GUID) + 1], 0);
  EXPECT_EQ(Storage[1], 0x67) << "Data1 is stored little-endian";
  EFI_GUID Back{};
  CopyGuid(&Back, reinterpret_cast<const EFI_GUID *>(Storage + 1));
  EXPECT_TRUE(CompareGuid(&Back, &Reference));
  CopyGuid(nullptr, &Reference);
  CopyGuid(&Back, nullptr);
  EXPECT_TRUE(CompareGuid(&Back, &Reference));
}

} // namespace
