// BootOrder and the options it lists: the free-number search, listing with the removal of invalid
// options, matching a record to its stored option, and removal from BootOrder and the maker's
// UEFI list, including the failures that must not cost an option its place.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "BootOptionBytes.h"
#include "recovery/boot/RecoveryBoot.h"
#include "support/SimulatorTest.h"

namespace {

using namespace boot_bytes;

// Checks the boot-order functions against simulated variables: each test stores BootOrder, options
// and, where needed, the maker's list, calls one function, and then compares its result and the
// variables left behind. Comparing whole lists also catches changes to entries that should have
// stayed. Failures are injected after the setup, through Sim.Memory for allocations and
// Sim.Variables for writes, so that they hit the call under test. Table-driven tests share one
// simulator across their cases and therefore store or delete their variables anew each time.
class BootOrderTest : public SimulatorTest {
protected:
  void PutBootNext(UINT16 Number) {
    Bytes Data;
    Append16(Data, Number);
    Sim.Variables.Put(EFI_BOOT_NEXT_VARIABLE_NAME, EFI_GLOBAL_VARIABLE, NV_BS_RT, Data);
  }
  void PutUefiOrder(const Bytes &Data) { PutKx(Sim, KX_UEFI_BOOT_ORDER_VARIABLE_NAME, Data); }
  Bytes UefiOrder() { return KxOf(Sim, KX_UEFI_BOOT_ORDER_VARIABLE_NAME); }
  // Options made here share one path, so only the description and optional data tell them apart.
  void PutValidOption(UINT16 Number, const std::u16string &Description = u"Disk", const Bytes &Optional = {}) {
    PutBootOption(Sim, Number, LoadOptionBytes(LOAD_OPTION_ACTIVE, Description, DiskFilePath(), Optional));
  }
};

// ----- GetFreeBootOptionNumber

struct FreeNumberCase {
  const char *Name;
  // No value means that the variable does not exist, which is a different case from a stored list.
  std::optional<std::vector<UINT16>> BootOrder;
  std::optional<UINT16> BootNext;
  UINTN Expected;
};

TEST_F(BootOrderTest, FreeNumberIsLowestNotInBootOrderOrBootNext) {
  const FreeNumberCase Cases[] = {
      {"gap at the start", std::vector<UINT16>{1, 3}, std::nullopt, 0},
      {"BootNext takes the gap", std::vector<UINT16>{0, 1}, 2, 3},
      {"gap in the middle", std::vector<UINT16>{0, 1, 2, 4, 5}, std::nullopt, 3},
      {"order does not matter", std::vector<UINT16>{2, 0, 1}, std::nullopt, 3},
      {"no BootOrder", std::nullopt, std::nullopt, 0},
      {"no BootOrder but BootNext", std::nullopt, 0, 1},
  };
  for (const FreeNumberCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // A write of size zero deletes the variable. Without this, a case with no BootOrder or
    // BootNext would see the values of the case before it.
    Sim.Variables.SetVariable(EFI_BOOT_ORDER_VARIABLE_NAME, &EFI_GLOBAL_VARIABLE, NV_BS_RT, 0, nullptr);
    Sim.Variables.SetVariable(EFI_BOOT_NEXT_VARIABLE_NAME, &EFI_GLOBAL_VARIABLE, NV_BS_RT, 0, nullptr);
    if (Case.BootOrder) {
      PutBootOrder(Sim, *Case.BootOrder);
    }
    if (Case.BootNext) {
      PutBootNext(*Case.BootNext);
    }
    // A value no case expects, so a call that succeeds without setting Number is noticed.
    UINTN Number = 0xDEAD;
    ASSERT_EQ(GetFreeBootOptionNumber(&Number), EFI_SUCCESS);
    EXPECT_EQ(Number, Case.Expected);
  }
}

// Only BootOrder and BootNext reserve a number. Boot0000 exists here but is in neither, so 0 still
// counts as free.
TEST_F(BootOrderTest, UnlistedBootVariableDoesNotBlockANumber) {
  PutValidOption(0);
  PutBootOrder(Sim, {1});
  UINTN Number = 0xDEAD;
  ASSERT_EQ(GetFreeBootOptionNumber(&Number), EFI_SUCCESS);
  EXPECT_EQ(Number, 0u);
}

TEST_F(BootOrderTest, FullRangeOfNumbers) {
  std::vector<UINT16> All;
  // The counter must be wider than 16 bits: a UINT16 would wrap from 0xFFFF to 0 and the loop
  // would never end.
  for (UINTN Number = 0; Number <= 0xFFFF; Number++) {
    All.push_back(static_cast<UINT16>(Number));
  }
  std::vector<UINT16> AllButLast(All.begin(), All.end() - 1);
  // Descending order puts the highest listed number first, so the search cannot get its answer by
  // relying on a sorted list.
  std::reverse(AllButLast.begin(), AllButLast.end());

  UINTN Number = 0xDEAD;
  PutBootOrder(Sim, All);
  EXPECT_EQ(GetFreeBootOptionNumber(&Number), EFI_OUT_OF_RESOURCES);

  PutBootOrder(Sim, AllButLast);
  ASSERT_EQ(GetFreeBootOptionNumber(&Number), EFI_SUCCESS);
  EXPECT_EQ(Number, 0xFFFFu);

  // BootNext now holds the one number BootOrder left free, so the two together use up the range.
  PutBootNext(0xFFFF);
  EXPECT_EQ(GetFreeBootOptionNumber(&Number), EFI_OUT_OF_RESOURCES);
}

// A BootOrder that cannot be read must not look empty: number 0 may well be a listed option.
TEST_F(BootOrderTest, UnreadableBootOrderGivesNoNumber) {
  PutBootOrder(Sim, {0, 1});
  PutValidOption(0);
  // Makes the next allocation fail, so the call has no memory for its first buffer.
  Sim.Memory.FailAllocation(1);
  UINTN Number = 0xDEAD;
  EXPECT_EQ(GetFreeBootOptionNumber(&Number), EFI_OUT_OF_RESOURCES);
  // On failure the caller's variable keeps its old value.
  EXPECT_EQ(Number, 0xDEADu);
}

// ----- LoadBootOptions

TEST_F(BootOrderTest, ListsValidOptionsInOrderAndDropsInvalidOnes) {
  PutValidOption(4, u"Four");
  PutValidOption(1, u"One");
  // Four bytes cover only the attributes; the data end before the path length and the description.
  PutBootOption(Sim, 3, Bytes{1, 0, 0, 0}); // malformed
  // 2 has no variable at all
  PutBootOrder(Sim, {4, 2, 1, 3});
  // Order names entries by position, so each removal renumbers it. Without entry 2, {4, 1, 2, 3}
  // becomes {3, 1, 2}; option 3 is now entry 3, and without it {1, 2} remains.
  PutUefiOrder(KxOrderBytes({{4, 1}, {2, 1}, {1, 0}, {3, 1}}, {4, 1, 2, 3}));

  UINTN Count = 0;
  LoadOption *Options = LoadBootOptions(&Count);
  ASSERT_EQ(Count, 2u);
  EXPECT_EQ(Options[0].OptionNumber, 4u);
  EXPECT_EQ(std::u16string(Options[0].Description), u"Four");
  EXPECT_EQ(Options[1].OptionNumber, 1u);
  // Also clears the caller's pointer, as the next check expects.
  FreeLoadOptions(Options, Count);
  EXPECT_EQ(Options, nullptr);

  EXPECT_EQ(BootOrderOf(Sim), (std::vector<UINT16>{4, 1}));
  // Entries 2 (option 2) and 4 (option 3) are gone; Order keeps 4 and 1 in their places.
  EXPECT_EQ(UefiOrder(), KxOrderBytes({{4, 1}, {1, 0}}, {1, 2}));
}

TEST_F(BootOrderTest, NoBootOrderListsNothing) {
  // Starts above zero to show that the count is written even when there is nothing to list.
  UINTN Count = 7;
  EXPECT_EQ(LoadBootOptions(&Count), nullptr);
  EXPECT_EQ(Count, 0u);
}

// Whatever allocation fails, no number may leave BootOrder or the maker's list: the options are
// all valid, only memory ran out.
TEST_F(BootOrderTest, FailedAllocationsNeverStripNumbers) {
  PutValidOption(1);
  PutValidOption(2);
  PutValidOption(3);
  PutBootOrder(Sim, {1, 2, 3});
  const Bytes Maker = KxOrderBytes({{1, 1}, {2, 1}, {3, 1}}, {1, 2, 3});
  PutUefiOrder(Maker);
  // Each round fails a later allocation. If a full listing needs N allocations, rounds 1 to N each
  // lose one and round N + 1 runs undisturbed, which ends the loop.
  for (unsigned long Nth = 1;; Nth++) {
    SCOPED_TRACE(Nth);
    const unsigned long Before = Sim.Memory.AllocationCount();
    Sim.Memory.FailAllocation(Nth);
    UINTN Count = 0;
    LoadOption *Options = LoadBootOptions(&Count);
    // Fewer than Nth allocations means that the injected failure was never reached, so this round
    // must list all three options.
    const bool Failed = Sim.Memory.AllocationCount() - Before >= Nth;
    // Cancels a failure still pending, as in the last round, before the checks below.
    Sim.Memory.FailAllocation(0);
    // Called after failed rounds too, so that anything still outstanding is memory LoadBootOptions
    // itself lost.
    FreeLoadOptions(Options, Count);
    EXPECT_TRUE(Sim.Memory.Outstanding().empty()) << Sim.Memory.DescribeOutstanding();
    EXPECT_EQ(BootOrderOf(Sim), (std::vector<UINT16>{1, 2, 3}));
    EXPECT_EQ(UefiOrder(), Maker);
    if (!Failed) {
      EXPECT_EQ(Count, 3u);
      break;
    }
  }
}

// ----- FindBootOptionNumber

TEST_F(BootOrderTest, FindsStoredOptionByContent) {
  PutValidOption(2, u"Other");
  PutValidOption(5, u"Disk", {1, 2});
  PutValidOption(6, u"Disk", {1, 2}); // a later duplicate does not win
  PutBootOrder(Sim, {2, 5, 6});

  const UINTN None = LOAD_OPTION_NUMBER_UNASSIGNED;
  const Bytes Disk = DiskFilePath();
  // Longer than every stored path: compared only as far as the stored one reaches.
  const Bytes Longer = Path({PciNode(), SataNode(), FileNode(u"\\EFI\\BOOT\\BOOTX64.EFI"), FileNode(u"more")});
  // Number is the record's own number and is tried first: 6 finds 6 although 5 comes earlier in
  // BootOrder. If that option is missing or differs, the first match in BootOrder wins, hence 5
  // for records numbered 2 or 9. Description, path and optional data must all agree, and case
  // counts in the description. In the last case the stored path has its end node where the record
  // has another file node, so they differ.
  struct FindCase {
    const char *Name;
    UINTN Number;
    std::u16string Description;
    Bytes Optional;
    Bytes PathBytes;
    UINTN Expected;
  } const Cases[] = {
      {"unassigned, matched through BootOrder", None, u"Disk", {1, 2}, Disk, 5},
      {"own number matches", 6, u"Disk", {1, 2}, Disk, 6},
      {"own number differs, BootOrder has it", 2, u"Disk", {1, 2}, Disk, 5},
      {"own number has no variable", 9, u"Disk", {1, 2}, Disk, 5},
      {"optional data differ", None, u"Disk", {1, 3}, Disk, None},
      {"optional data size differs", None, u"Disk", {1}, Disk, None},
      {"description differs", None, u"disk", {1, 2}, Disk, None},
      {"path differs", None, u"Disk", {1, 2}, Path({PciNode(), SataNode()}), None},
      {"path longer than stored", 5, u"Disk", {1, 2}, Longer, None},
  };
  for (const FindCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TestOption Reference(Case.PathBytes, LOAD_OPTION_ACTIVE, Case.Optional, Case.Number, Case.Description);
    ASSERT_EQ(Reference.Status, EFI_SUCCESS);
    EXPECT_EQ(FindBootOptionNumber(&Reference.Option), Case.Expected);
  }
  // The lookup only reads; no case may have changed BootOrder.
  EXPECT_EQ(BootOrderOf(Sim), (std::vector<UINT16>{2, 5, 6}));
}

TEST_F(BootOrderTest, DriverRecordIsNotMatchedAgainstBootOptions) {
  PutValidOption(5);
  PutBootOrder(Sim, {5});
  TestOption Reference(DiskFilePath());
  ASSERT_EQ(Reference.Status, EFI_SUCCESS);
  Reference.Option.OptionType = LoadOptionTypeDriver;
  EXPECT_EQ(FindBootOptionNumber(&Reference.Option), LOAD_OPTION_NUMBER_UNASSIGNED);
}

// ----- RemoveFromBootOrder

struct RemoveCase {
  const char *Name;
  std::vector<UINT16> Before;
  // UINTN lets a case pass LOAD_OPTION_NUMBER_UNASSIGNED, which is not a stored number.
  UINTN Number;
  EFI_STATUS Status;
  std::vector<UINT16> After;
};

// One call takes out one occurrence: {2, 1, 2} without 2 is {1, 2}, so a duplicate stays listed.
// When the call fails, the list is unchanged.
TEST_F(BootOrderTest, RemovesFirstOccurrenceFromBootOrder) {
  const RemoveCase Cases[] = {
      {"middle", {1, 2, 3}, 2, EFI_SUCCESS, {1, 3}},
      {"first of two occurrences", {2, 1, 2}, 2, EFI_SUCCESS, {1, 2}},
      {"last", {1, 2, 3}, 3, EFI_SUCCESS, {1, 2}},
      {"not listed", {1, 2, 3}, 4, EFI_NOT_FOUND, {1, 2, 3}},
      {"not a stored number", {1, 2, 3}, LOAD_OPTION_NUMBER_UNASSIGNED, EFI_INVALID_PARAMETER, {1, 2, 3}},
  };
  for (const RemoveCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    PutBootOrder(Sim, Case.Before);
    EXPECT_EQ(RemoveFromBootOrder(Case.Number), Case.Status);
    EXPECT_EQ(BootOrderOf(Sim), Case.After);
  }
}

TEST_F(BootOrderTest, RemovingTheOnlyNumberDeletesBootOrder) {
  PutBootOrder(Sim, {5});
  EXPECT_EQ(RemoveFromBootOrder(5), EFI_SUCCESS);
  // Asks for the variable itself, since BootOrderOf would return an empty list either way.
  EXPECT_FALSE(Sim.Variables.Exists(EFI_BOOT_ORDER_VARIABLE_NAME, EFI_GLOBAL_VARIABLE));
}

// The maker's list does name option 7, but with no BootOrder the call ends in EFI_NOT_FOUND before
// that list is changed.
TEST_F(BootOrderTest, MissingBootOrderIsNotFoundAndMakersListStays) {
  const Bytes Maker = KxOrderBytes({{7, 1}}, {1});
  PutUefiOrder(Maker);
  EXPECT_EQ(RemoveFromBootOrder(7), EFI_NOT_FOUND);
  EXPECT_EQ(UefiOrder(), Maker);
}

// Option 7 is entry 2. Its position leaves Order and higher ones drop by one, so {3, 1, 2} becomes
// {2, 1} with a zero in the freed slot. Option 9 moves up together with its enabled flag.
TEST_F(BootOrderTest, RemovesEntryFromMakersList) {
  PutBootOrder(Sim, {5, 7, 9});
  PutUefiOrder(KxOrderBytes({{5, 1}, {7, 0}, {9, 1}}, {3, 1, 2}));
  EXPECT_EQ(RemoveFromBootOrder(7), EFI_SUCCESS);
  EXPECT_EQ(UefiOrder(), KxOrderBytes({{5, 1}, {9, 1}}, {2, 1, 0}));
  // Removal must not create a legacy list where there was none.
  EXPECT_FALSE(Sim.Variables.Exists(KX_LEGACY_BOOT_ORDER_VARIABLE_NAME, KX_VARIABLE_GUID));
}

// With every slot in use there is no spare entry behind the last one to shift in, so the freed
// slot has to be zeroed. Removing entry 1 also lowers every remaining position: with three
// entries, {3, 2, 1} would become {2, 1}.
TEST_F(BootOrderTest, MakersListWithAllEntriesLosesTheFirstEntry) {
  std::vector<KxOrderEntry> Entries;
  std::vector<UINT8> Order;
  std::vector<UINT16> Numbers;
  for (UINT8 Index = 0; Index < KX_BOOT_ORDER_ENTRIES; Index++) {
    // Alternating flags show a shift that moves the numbers but not their flags.
    Entries.push_back({static_cast<UINT16>(0x100 + Index), static_cast<UINT8>(Index % 2)});
    Order.push_back(static_cast<UINT8>(KX_BOOT_ORDER_ENTRIES - Index));
    Numbers.push_back(static_cast<UINT16>(0x100 + Index));
  }
  PutBootOrder(Sim, Numbers);
  PutUefiOrder(KxOrderBytes(Entries, Order));
  EXPECT_EQ(RemoveFromBootOrder(0x100), EFI_SUCCESS);

  std::vector<KxOrderEntry> ExpectEntries(Entries.begin() + 1, Entries.end());
  std::vector<UINT8> ExpectOrder;
  for (UINT8 Value : Order) {
    if (Value != 1) {
      ExpectOrder.push_back(static_cast<UINT8>(Value - 1));
    }
  }
  EXPECT_EQ(UefiOrder(), KxOrderBytes(ExpectEntries, ExpectOrder));
}

struct MakersListCase {
  const char *Name;
  UINT16 Number;
  Bytes Stored;
};

// Lists that do not name the option, or that cannot be trusted, are left byte for byte.
TEST_F(BootOrderTest, MakersListLeftAloneWhenItHasNoEntryToRemove) {
  Bytes Short = KxOrderBytes({{7, 1}}, {1});
  // Cuts the 104-byte record short, although its count and its entry for option 7 are still
  // intact.
  Short.resize(100);
  const MakersListCase Cases[] = {
      {"count zero", 7, KxOrderBytes({{7, 1}}, {1}, 1, 0)},
      {"option not listed", 7, KxOrderBytes({{5, 1}, {9, 1}}, {1, 2})},
      // Unused entries hold 0; they must not be taken for Boot0000.
      {"option 0 only in unused entries", 0, KxOrderBytes({{5, 1}, {9, 1}}, {1, 2})},
      {"listed only beyond count", 7, KxOrderBytes({{5, 1}, {7, 1}}, {1}, 1, 1)},
      {"count above the entries", 7, KxOrderBytes({{7, 1}}, {1}, 1, 26)},
      {"shorter than the record", 7, Short},
  };
  for (const MakersListCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // The number must be in BootOrder, or the call would return EFI_NOT_FOUND and the maker's list
    // would not be put to the test.
    PutBootOrder(Sim, {Case.Number});
    PutUefiOrder(Case.Stored);
    EXPECT_EQ(RemoveFromBootOrder(Case.Number), EFI_SUCCESS);
    EXPECT_EQ(UefiOrder(), Case.Stored);
  }
}

// The two lists are updated independently: the failed write leaves 7 in BootOrder and becomes the
// result, yet the maker's list has already lost its entry for 7.
TEST_F(BootOrderTest, BootOrderWriteFailureIsTheResult) {
  PutBootOrder(Sim, {5, 7});
  PutUefiOrder(KxOrderBytes({{5, 1}, {7, 1}}, {1, 2}));
  Sim.Variables.FailSetVariable(EFI_BOOT_ORDER_VARIABLE_NAME, EFI_DEVICE_ERROR);
  EXPECT_EQ(RemoveFromBootOrder(7), EFI_DEVICE_ERROR);
  EXPECT_EQ(BootOrderOf(Sim), (std::vector<UINT16>{5, 7}));
  EXPECT_EQ(UefiOrder(), KxOrderBytes({{5, 1}}, {1}));
}

// The result speaks for BootOrder alone. After EFI_SUCCESS the maker's list may still name an
// option that BootOrder no longer has.
TEST_F(BootOrderTest, MakersListWriteFailureIsNotReported) {
  PutBootOrder(Sim, {5, 7});
  const Bytes Maker = KxOrderBytes({{5, 1}, {7, 1}}, {1, 2});
  PutUefiOrder(Maker);
  Sim.Variables.FailSetVariable(KX_UEFI_BOOT_ORDER_VARIABLE_NAME, EFI_DEVICE_ERROR);
  EXPECT_EQ(RemoveFromBootOrder(7), EFI_SUCCESS);
  EXPECT_EQ(BootOrderOf(Sim), (std::vector<UINT16>{5}));
  EXPECT_EQ(UefiOrder(), Maker);
}

// Without memory to read BootOrder nobody knows whether the number is listed; the maker's list
// must keep its entry.
TEST_F(BootOrderTest, UnreadableBootOrderTouchesNeitherList) {
  PutBootOrder(Sim, {5, 7});
  const Bytes Maker = KxOrderBytes({{5, 1}, {7, 1}}, {1, 2});
  PutUefiOrder(Maker);
  Sim.Memory.FailAllocation(1);
  // The caller can tell this from EFI_NOT_FOUND, which would claim that 7 is not listed.
  EXPECT_EQ(RemoveFromBootOrder(7), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(BootOrderOf(Sim), (std::vector<UINT16>{5, 7}));
  EXPECT_EQ(UefiOrder(), Maker);
}

} // namespace
