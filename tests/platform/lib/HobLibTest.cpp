// Walking the HOB list: finding HOBs by type and GUID HOBs by name in list order, their data, and
// stopping safely at a list damaged by a HOB whose length cannot be right.
#include <gtest/gtest.h>

#include <vector>

#include "support/SimulatorTest.h"
#include "platform/lib/HobLib.h"

namespace {

constexpr EFI_GUID BOOT_CONFIG = {0x481411d6, 0xc758, 0x46ca, {0xba, 0xb1, 0x49, 0x93, 0xba, 0x07, 0x2c, 0xff}};
constexpr EFI_GUID GFX_PARAM = {0x8ea53ce6, 0x89df, 0x4f6f, {0x8f, 0x3b, 0x3b, 0x95, 0xbd, 0xd5, 0xcd, 0xa2}};

const VOID *After(const VOID *Hob) {
  return static_cast<const UINT8 *>(Hob) + static_cast<const EFI_HOB_GENERIC_HEADER *>(Hob)->HobLength;
}

UINT8 FirstDataByte(const VOID *GuidHob) { return *static_cast<const UINT8 *>(GetGuidHobData(GuidHob)); }

class HobLibTest : public SimulatorTest {
protected:
  void Publish() { ASSERT_EQ(Sim.Hobs.Publish(Sim.BootServices()), EFI_SUCCESS); }
};

TEST_F(HobLibTest, WithoutAHobListNothingIsFound) {
  // Whatever the platform published at start-up is taken away again.
  (void)Sim.BootServices()->InstallConfigurationTable(&EFI_HOB_LIST_GUID, nullptr);
  EXPECT_EQ(GetHobList(), nullptr);
  EXPECT_EQ(GetFirstGuidHob(&BOOT_CONFIG), nullptr);
  EXPECT_EQ(GetNextHob(EFI_HOB_TYPE_HANDOFF, nullptr), nullptr);
  // Callers chain the lookups without checking in between.
  EXPECT_EQ(GetGuidHobData(GetFirstGuidHob(&BOOT_CONFIG)), nullptr);
  EXPECT_EQ(GetGuidHobDataSize(GetFirstGuidHob(&BOOT_CONFIG)), 0u);
}

TEST_F(HobLibTest, GuidHobsAreFoundByNameInListOrder) {
  Sim.Hobs.AddGuidHob(BOOT_CONFIG, {0xB1});
  Sim.Hobs.AddHob(EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, std::vector<UINT8>(40, 0));
  Sim.Hobs.AddGuidHob(GFX_PARAM, {0xC1, 0xC2});
  Sim.Hobs.AddGuidHob(BOOT_CONFIG, {0xB2});
  Publish();

  VOID *First = GetFirstGuidHob(&BOOT_CONFIG);
  ASSERT_NE(First, nullptr);
  EXPECT_EQ(FirstDataByte(First), 0xB1);
  VOID *Second = GetNextGuidHob(&BOOT_CONFIG, After(First));
  ASSERT_NE(Second, nullptr);
  EXPECT_EQ(FirstDataByte(Second), 0xB2);
  EXPECT_EQ(GetNextGuidHob(&BOOT_CONFIG, Second), Second) << "the search starts at Start itself";
  EXPECT_EQ(GetNextGuidHob(&BOOT_CONFIG, After(Second)), nullptr);

  VOID *Gfx = GetFirstGuidHob(&GFX_PARAM);
  ASSERT_NE(Gfx, nullptr);
  EXPECT_EQ(FirstDataByte(Gfx), 0xC1);
  EXPECT_EQ(GetGuidHobDataSize(Gfx), 8u) << "the data size covers the padding";
  EXPECT_EQ(GetGuidHobData(Gfx), static_cast<UINT8 *>(Gfx) + sizeof(EFI_HOB_GUID_TYPE));
}

TEST_F(HobLibTest, HobsAreFoundByTypeFromTheHandoffHobOn) {
  Sim.Hobs.AddGuidHob(BOOT_CONFIG, {});
  Sim.Hobs.AddHob(EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, std::vector<UINT8>(40, 0));
  Publish();
  VOID *List = GetHobList();
  ASSERT_EQ(List, Sim.Hobs.List());
  EXPECT_EQ(GetNextHob(EFI_HOB_TYPE_HANDOFF, List), List);
  VOID *Resource = GetNextHob(EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, List);
  ASSERT_NE(Resource, nullptr);
  EXPECT_EQ(static_cast<EFI_HOB_GENERIC_HEADER *>(Resource)->HobLength, 48u);
  EXPECT_EQ(GetNextHob(EFI_HOB_TYPE_FV, List), nullptr);
  EXPECT_EQ(GetNextHob(EFI_HOB_TYPE_END_OF_HOB_LIST, List), nullptr) << "the end HOB ends the walk";
  EXPECT_EQ(GetGuidHobDataSize(GetFirstGuidHob(&BOOT_CONFIG)), 0u) << "a GUID HOB may carry no data";
}

TEST_F(HobLibTest, AGuidHobTooShortForItsNameIsPassedOver) {
  Sim.Hobs.AddHob(EFI_HOB_TYPE_GUID_EXTENSION, std::vector<UINT8>(8, 0)); // 16 bytes, no room for a name
  Sim.Hobs.AddGuidHob(BOOT_CONFIG, {0xB1});
  Publish();
  VOID *Found = GetFirstGuidHob(&BOOT_CONFIG);
  ASSERT_NE(Found, nullptr);
  EXPECT_EQ(FirstDataByte(Found), 0xB1);
}

// Hand-made lists whose second HOB carries a length that would stall the walk or put the next
// header inside this one; a walk must end there instead of spinning or reading garbage.
TEST(HobLibDamagedList, ALengthShorterThanAHeaderEndsTheWalk) {
  for (const UINT16 BadLength : {UINT16{0}, UINT16{4}}) {
    alignas(8) UINT8 List[3 * sizeof(EFI_HOB_GUID_TYPE)] = {};
    auto *First = reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(List);
    *First = {EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, 8, 0};
    auto *Bad = reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(List + 8);
    *Bad = {EFI_HOB_TYPE_MEMORY_POOL, BadLength, 0};
    auto *Target = reinterpret_cast<EFI_HOB_GUID_TYPE *>(List + 16);
    Target->Header = {EFI_HOB_TYPE_GUID_EXTENSION, sizeof(EFI_HOB_GUID_TYPE), 0};
    Target->Name = BOOT_CONFIG;

    EXPECT_EQ(GetNextHob(EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, List), List) << "length " << BadLength;
    EXPECT_EQ(GetNextHob(EFI_HOB_TYPE_MEMORY_POOL, List), nullptr) << "length " << BadLength;
    EXPECT_EQ(GetNextGuidHob(&BOOT_CONFIG, List), nullptr) << "length " << BadLength;
  }
}

} // namespace
