// The progress box: when it redraws, what its lines say for each source, and how it behaves when
// a source reports more than it announced.
#include <gtest/gtest.h>

#include <string>

#include "DialogTest.h"
#include "platform/lib/Memory.h"
#include "recovery/ui/ProgressDisplay.h"

namespace {

// The display keeps its state in globals that outlive a test: the source kind, the current file
// name and the cached texts. TearDown releases the last two, but DisplaySourceKind keeps its
// value, so a test that checks a heading or a verb must set it first.
class ProgressDisplayTest : public DialogTest {
protected:
  void TearDown() override {
    // Both releases run before the base fixture goes down, while the simulator still serves the
    // driver code.
    FreeAndClear(CurrentFileName);
    (VOID) DownloadProgress(0, 0); // a finished fetch hands the cached texts back
    DialogTest::TearDown();
  }
  // Moves the simulated clock (and the time-stamp counter with it) on by whole seconds.
  void PassSeconds(UINT64 Seconds) { Sim.Boot().Events.AdvanceClock(Seconds * 10000000ULL); }
  size_t Boxes() const { return Dialogs.Screens().size(); }
  // Calling back() on an empty list is undefined, so a test must know that a box was drawn before
  // it asks for the last one.
  const sim::DialogScreen &Last() const { return Dialogs.Screens().back(); }
  std::u16string Line(size_t Index) const { return Last().Lines.at(Index).Text; }
};

TEST_F(ProgressDisplayTest, ATotalOfZeroShowsZeroPercentOncePerSecond) {
  DisplaySourceKind = 0;
  PassSeconds(5);
  EXPECT_EQ(DownloadProgress(0, 0), EFI_SUCCESS);
  ASSERT_EQ(Boxes(), 1u);
  EXPECT_EQ(Last().Member, "ShowProgress");
  EXPECT_EQ(Last().Title, u"KX Tidemark");
  EXPECT_EQ(Line(0), u"Downloading Recovery Software from Network");
  EXPECT_EQ(Line(2), u"Downloading (0%)");
  ASSERT_EQ(Last().Items.size(), 1u);
  EXPECT_EQ(Last().Items[0].Percent, 0);
  EXPECT_EQ(Last().Items[0].Label, u"");
  // Neither the second nor the percentage has changed, so this call succeeds without drawing.
  EXPECT_EQ(DownloadProgress(0, 0), EFI_SUCCESS);
  EXPECT_EQ(Boxes(), 1u) << "same second, same percentage";
  PassSeconds(1);
  EXPECT_EQ(DownloadProgress(0, 0), EFI_SUCCESS);
  EXPECT_EQ(Boxes(), 2u);
}

TEST_F(ProgressDisplayTest, ANewPercentageRedrawsWithinTheSecondWithoutMovingTheDots) {
  DisplaySourceKind = 0;
  PassSeconds(3);
  ASSERT_EQ(DownloadProgress(100, 41), EFI_SUCCESS);
  const std::u16string FirstWait = Line(1);
  ASSERT_EQ(DownloadProgress(100, 41), EFI_SUCCESS);
  EXPECT_EQ(Boxes(), 1u);
  ASSERT_EQ(DownloadProgress(100, 42), EFI_SUCCESS);
  EXPECT_EQ(Boxes(), 2u);
  EXPECT_EQ(Line(2), u"Downloading (42%)");
  EXPECT_EQ(Line(1).size(), FirstWait.size() + 1) << "the dot count moved on only with the new second";
}

TEST_F(ProgressDisplayTest, TheDotsGrowOncePerSecondFromNoneToThree) {
  DisplaySourceKind = 1;
  std::vector<size_t> Dots;
  for (int Second = 1; Second <= 5; Second++) {
    PassSeconds(1);
    // The percentage stays at 10, which leaves the new second as the only cause for a redraw.
    ASSERT_EQ(DownloadProgress(100, 10), EFI_SUCCESS);
    const std::u16string Wait = Line(1);
    // Counts the trailing dots from the last character that is not one: the 27 characters of the
    // sentence plus two dots give 29 - 26 - 1 = 2.
    Dots.push_back(Wait.size() - Wait.find_last_not_of(u'.') - 1);
    EXPECT_EQ(Wait.rfind(u"This may take a few minutes", 0), 0u);
  }
  // The dots run through a cycle of four, so the fifth second starts again with none.
  EXPECT_EQ(Dots, (std::vector<size_t>{0, 1, 2, 3, 0}));
}

TEST_F(ProgressDisplayTest, EachSourceHasItsHeadingAndVerbAndTheFileIsNamed) {
  ASSERT_EQ(SetCurrentFileName(u"efi\\boot\\bootx64.efi"), EFI_SUCCESS);
  DisplaySourceKind = 3;
  PassSeconds(2);
  ASSERT_EQ(DownloadProgress(100, 7), EFI_SUCCESS);
  EXPECT_EQ(Line(0), u"Loading Recovery Software from Local Hard Drive");
  EXPECT_EQ(Line(2), u"Copying \"efi\\boot\\bootx64.efi\" (7%)");
  // Reaching the total ends the fetch and lets go of the cached texts. Without this call the next
  // box would still carry the heading of source 3.
  ASSERT_EQ(DownloadProgress(100, 100), EFI_SUCCESS);

  DisplaySourceKind = 1; // the next fetch fetches its texts afresh
  ASSERT_EQ(DownloadProgress(100, 5), EFI_SUCCESS);
  EXPECT_EQ(Line(0), u"Loading Recovery Software from Embedded OS Recovery Device");
  EXPECT_EQ(Line(2), u"Copying \"efi\\boot\\bootx64.efi\" (5%)");
}

TEST_F(ProgressDisplayTest, WithoutAFileNameTheLineHasTheVerbAndThePercentage) {
  DisplaySourceKind = 3;
  PassSeconds(2);
  ASSERT_EQ(DownloadProgress(100, 7), EFI_SUCCESS);
  EXPECT_EQ(Line(2), u"Copying (7%)");
}

TEST_F(ProgressDisplayTest, MoreThanTheTotalShowsAFullBarNotAWrappedOne) {
  DisplaySourceKind = 0;
  PassSeconds(2);
  ASSERT_EQ(DownloadProgress(100, 356), EFI_SUCCESS); // 356% would be 100 in eight bits
  EXPECT_EQ(Last().Items[0].Percent, 100);
  EXPECT_EQ(Line(2), u"Downloading (100%)");
  PassSeconds(1);
  ASSERT_EQ(DownloadProgress(~0ULL, ~0ULL - 1), EFI_SUCCESS) << "huge counts do not overflow the product";
  // One less than the total is just under 100 percent and is rounded down to 99. Multiplying such
  // a count by 100 in 64 bits would wrap.
  EXPECT_EQ(Last().Items[0].Percent, 99);
}

TEST_F(ProgressDisplayTest, SetCurrentFileNameKeepsACopyAndRefusesNothing) {
  CHAR16 Path[] = u"a\\b.bin";
  ASSERT_EQ(SetCurrentFileName(Path), EFI_SUCCESS);
  // Changing the caller's buffer afterwards shows whether the display holds its own copy.
  Path[0] = u'z';
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t *>(CurrentFileName)), u"a\\b.bin");
  // A null name is answered with an error, yet the earlier name is dropped all the same and the
  // pointer ends up null.
  EXPECT_EQ(SetCurrentFileName(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(CurrentFileName, nullptr);
}

class ProgressWithoutServicesTest : public ProgressDisplayTest {
protected:
  // GoogleTest runs the constructor before SetUp, so the flag is in place before the fixture is
  // set up.
  ProgressWithoutServicesTest() { InstallServices = false; }
};

TEST_F(ProgressWithoutServicesTest, AMissingDialogServiceIsNoFailure) {
  PassSeconds(2);
  EXPECT_EQ(DownloadProgress(10, 5), EFI_SUCCESS);
}

class ProgressWithoutStringsTest : public ProgressDisplayTest {
protected:
  ProgressWithoutStringsTest() { InstallHii = false; }
};

TEST_F(ProgressWithoutStringsTest, MissingTextsStopTheDrawingOfThatCall) {
  PassSeconds(2);
  // Unlike a missing dialog service, missing texts are reported to the caller, and no box is
  // drawn.
  EXPECT_EQ(DownloadProgress(10, 5), EFI_NOT_FOUND);
  EXPECT_TRUE(Dialogs.Screens().empty());
}

} // namespace
