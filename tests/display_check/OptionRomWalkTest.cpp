// What the option-ROM walk finds in ROMs a device may present, well formed or not. Every ROM is
// handed over in a buffer of exactly its size, so AddressSanitizer catches a read past the end.
#include <gtest/gtest.h>

#include <memory>

#include "DisplayDriverTest.h"
#include "display_check/DisplayCheckInternal.h"

namespace {

constexpr UINT8 LEGACY = 0x00;
constexpr UINT8 EFI = 0x03;
constexpr UINT8 OTHER = 0x01; // Open Firmware

// Length is given in 512-byte units, so 4 units are expected back from the walk as 2048 bytes.
// Last decides whether the image carries the mark that ends the walk.
std::vector<UINT8> Image(UINT8 CodeType, UINT16 Units, bool Last) {
  return sim::OptionRomImage(0x1002, 0x1, CodeType, Units, Last);
}

// The images are laid end to end with no padding, so each begins where the previous one stops:
// after a two-unit image the next starts at offset 1024.
std::vector<UINT8> Join(std::initializer_list<std::vector<UINT8>> Images) {
  std::vector<UINT8> Rom;
  for (const auto &One : Images) {
    Rom.insert(Rom.end(), One.begin(), One.end());
  }
  return Rom;
}

// Works on its own copy of the ROM, and Change may resize it as well as overwrite bytes, which is
// how the truncated cases are made.
template <typename F> std::vector<UINT8> Edit(std::vector<UINT8> Rom, F Change) {
  Change(Rom);
  return Rom;
}

struct RomCase {
  const char *Name;
  std::vector<UINT8> Rom;
  OptionRomContents Expected;
};

class OptionRomWalkTest : public ::testing::TestWithParam<RomCase> {};

// Sizes are compared even when an image is expected to be absent, so a flag of FALSE with a
// leftover length fails too.
TEST_P(OptionRomWalkTest, FindsTheImagesTheRomReallyHolds) {
  const RomCase &Case = GetParam();
  // An empty ROM still gets one byte of storage, but the size passed to the walk stays 0.
  std::unique_ptr<UINT8[]> Exact(new UINT8[Case.Rom.size() + (Case.Rom.empty() ? 1 : 0)]);
  std::copy(Case.Rom.begin(), Case.Rom.end(), Exact.get());
  OptionRomContents Found = WalkOptionRom(Exact.get(), Case.Rom.size());
  EXPECT_EQ(Found.HasLegacyImage, Case.Expected.HasLegacyImage);
  EXPECT_EQ(Found.LegacyImageSize, Case.Expected.LegacyImageSize);
  EXPECT_EQ(Found.HasEfiImage, Case.Expected.HasEfiImage);
  EXPECT_EQ(Found.EfiImageSize, Case.Expected.EfiImageSize);
}

const OptionRomContents NOTHING = {FALSE, 0, FALSE, 0};

// Expected lists the legacy flag and size, then the EFI flag and size. Images with no last mark
// still end the walk at the ROM's end, and an image that does not fit is dropped while earlier
// ones stand: in SecondImageCutShort the second image starts at 512 and claims 1024 bytes, but
// only 88 remain of the 600.
INSTANTIATE_TEST_SUITE_P(
    Roms, OptionRomWalkTest,
    ::testing::Values(
        RomCase{.Name = "LegacyOnly", .Rom = Image(LEGACY, 4, true), .Expected = {TRUE, 2048, FALSE, 0}},
        RomCase{.Name = "LegacyThenEfi",
                .Rom = Join({Image(LEGACY, 2, false), Image(EFI, 3, true)}),
                .Expected = {TRUE, 1024, TRUE, 1536}},
        RomCase{.Name = "OtherCodeTypeOnlyAdvances",
                .Rom = Join({Image(OTHER, 1, false), Image(EFI, 1, true)}),
                .Expected = {FALSE, 0, TRUE, 512}},
        RomCase{.Name = "LaterImageOfTheSameTypeWins",
                .Rom = Join({Image(EFI, 1, false), Image(EFI, 2, true)}),
                .Expected = {FALSE, 0, TRUE, 1024}},
        RomCase{.Name = "LastImageBitEndsTheWalk",
                .Rom = Join({Image(LEGACY, 1, true), Image(EFI, 1, true)}),
                .Expected = {TRUE, 512, FALSE, 0}},
        RomCase{.Name = "EndOfRomEndsTheWalk",
                .Rom = Join({Image(LEGACY, 1, false), Image(EFI, 1, false)}),
                .Expected = {TRUE, 512, TRUE, 512}},
        RomCase{.Name = "ZeroLengthStopsAtOnce",
                .Rom = Edit(Image(LEGACY, 1, true), [](auto &Rom) { Rom[0x1C + 0x10] = Rom[0x1C + 0x11] = 0; }),
                .Expected = NOTHING},
        RomCase{.Name = "Empty", .Rom = {}, .Expected = NOTHING},
        RomCase{.Name = "MissingImageSignature",
                .Rom = Edit(Image(LEGACY, 1, true), [](auto &Rom) { Rom[0] = 0; }),
                .Expected = NOTHING},
        RomCase{.Name = "MissingDataStructureSignature",
                .Rom = Edit(Image(EFI, 1, true), [](auto &Rom) { Rom[0x1C] = 'X'; }),
                .Expected = NOTHING},
        RomCase{.Name = "PointerPastTheRom",
                .Rom = Edit(Image(LEGACY, 1, true),
                            [](auto &Rom) {
                              // The pointer is little-endian, so these two bytes give 0x0400, or
                              // 1024, in a ROM of 512 bytes.
                              Rom[0x18] = 0x00;
                              Rom[0x19] = 0x04;
                            }),
                .Expected = NOTHING},
        RomCase{.Name = "DataStructureCutByTheRomsEnd",
                .Rom = Edit(Image(LEGACY, 1, true),
                            [](auto &Rom) {
                              // The pointer becomes 0x01F0, or 496, which leaves 16 bytes of the
                              // ROM: the signature fits, but the length field at 0x10 would start
                              // at 512, just past the end.
                              Rom[0x18] = 0xF0;
                              Rom[0x19] = 0x01;
                            }),
                .Expected = NOTHING},
        RomCase{.Name = "ImageLongerThanTheRom",
                .Rom = Edit(Image(LEGACY, 2, true), [](auto &Rom) { Rom.resize(700); }),
                .Expected = NOTHING},
        RomCase{.Name = "SecondImageCutShort",
                .Rom = Edit(Join({Image(LEGACY, 1, false), Image(EFI, 2, true)}), [](auto &Rom) { Rom.resize(600); }),
                .Expected = {TRUE, 512, FALSE, 0}},
        RomCase{.Name = "HeaderCutShort", .Rom = std::vector<UINT8>{0x55, 0xAA, 0x01}, .Expected = NOTHING}),
    CaseName);

// The size is deliberately not zero, so the null pointer itself has to stop the walk.
TEST(OptionRomWalkNullTest, ANullRomHoldsNothing) {
  OptionRomContents Found = WalkOptionRom(nullptr, 4096);
  EXPECT_FALSE(Found.HasLegacyImage);
  EXPECT_FALSE(Found.HasEfiImage);
}

} // namespace
