// Joining and normalising paths, and the keep-list rules that decide what a tree delete spares.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/host/Timeline.h"
#include "platform/lib/SafeString.h"
#include "recovery/files/RecoveryFiles.h"
#include "support/SimulatorTest.h"

namespace {

// Turns a null result into nullopt, so that "no path" and an empty path stay different and paths
// are compared by their text.
std::optional<std::u16string> Text(const PoolPtr<CHAR16> &Path) {
  return Path ? std::optional<std::u16string>(Path.get()) : std::nullopt;
}

// Two path pieces and the joined path; nullopt when no path comes back.
struct JoinCase {
  const char16_t *Base;
  const char16_t *Tail;
  std::optional<std::u16string> Result;
};

class FilePathTest : public SimulatorTest {};

TEST_F(FilePathTest, SeparatorsConvertEitherWayAndOtherModesChangeNothing) {
  struct Case {
    UINTN Mode;
    const char16_t *Result;
  };
  // Mode 0 turns both separators into slashes and mode 1 turns both into backslashes. The text is
  // changed in place and keeps its length.
  const Case Cases[] = {{0, u"a/b/c/d"}, {1, u"a\\b\\c\\d"}, {2, u"a\\b/c\\d"}};
  for (const Case &Entry : Cases) {
    std::u16string Path = u"a\\b/c\\d";
    ConvertPathSeparators(Path.data(), Entry.Mode);
    EXPECT_EQ(Path, Entry.Result) << Entry.Mode;
  }
  // Null must simply be tolerated; the test passes if the call returns.
  ConvertPathSeparators(nullptr, 0);
}

TEST_F(FilePathTest, JoinPutsOneSlashOnlyWhereNeitherSideHasASeparator) {
  // A separator of either kind on either side is enough to leave the slash out, and existing ones
  // are never merged, so "efi/" and "/boot" keep both. An empty base gets no slash in front of the
  // tail, whereas an empty tail still leaves one after the base. Null on either side gives no
  // path.
  const JoinCase Cases[] = {
      {u"efi", u"boot", u"efi/boot"},    {u"efi/", u"boot", u"efi/boot"},
      {u"efi/", u"/boot", u"efi//boot"}, {u"efi", u"\\boot", u"efi\\boot"},
      {u"efi\\", u"boot", u"efi\\boot"}, {u"efi", u"", u"efi/"},
      {u"", u"boot", u"boot"},           {u"efi/kx", u"./devfw", u"efi/kx/./devfw"},
      {nullptr, u"boot", std::nullopt},  {u"efi", nullptr, std::nullopt},
  };
  for (const JoinCase &Entry : Cases) {
    EXPECT_EQ(Text(JoinPath(Entry.Base, Entry.Tail)), Entry.Result)
        << sim::NameText(Entry.Base) << " + " << sim::NameText(Entry.Tail);
  }
}

TEST_F(FilePathTest, NormalisedPathsUseSlashesAndKeepEverythingElse) {
  // Unlike JoinPath, one null piece is allowed here, and the other is then normalised alone.
  // Letter case is left as it is; lowering it is up to IsPathKept.
  const JoinCase Cases[] = {
      {u"EFI\\KX", u"DevFw\\a.bin", u"EFI/KX/DevFw/a.bin"},
      {u"\\efi\\", u"\\boot\\", u"/efi//boot/"}, // leading, trailing and doubled separators stay
      {u"efi\\..", u"boot", u"efi/../boot"},     // dot components are text here, not resolved
      {nullptr, u"a\\b", u"a/b"},
      {u"a\\", nullptr, u"a/"},
      {nullptr, nullptr, std::nullopt},
  };
  for (const JoinCase &Entry : Cases) {
    EXPECT_EQ(Text(MakeNormalisedPath(Entry.Base, Entry.Tail)), Entry.Result)
        << sim::NameText(Entry.Base) << " + " << sim::NameText(Entry.Tail);
  }
}

TEST_F(FilePathTest, OverLongJoinsAndJoinsWithoutMemoryGiveNothing) {
  // Adding the slash, three characters and the NUL to SAFE_STRING_MAX - 4 gives one more than the
  // limit. With two characters the total is exactly the limit, which is still accepted.
  std::u16string Long(SAFE_STRING_MAX - 4, u'a');
  EXPECT_FALSE(JoinPath(Long.c_str(), u"bcd")) << "the result and its NUL would exceed the limit";
  EXPECT_TRUE(JoinPath(Long.c_str(), u"bc"));
  Sim.Memory.FailAllocation(1);
  EXPECT_FALSE(JoinPath(u"efi", u"boot"));
  // Even with a single piece the result is a new allocation, so it can fail in the same way.
  Sim.Memory.FailAllocation(1);
  EXPECT_FALSE(MakeNormalisedPath(nullptr, u"boot"));
}

TEST_F(FilePathTest, PrefixesMatchAtComponentBoundariesOnly) {
  struct Case {
    const char16_t *Path;
    const char16_t *Entry;
    bool Match;
  };
  // A match works in both directions. A path below the entry is part of what is kept, and a folder
  // leading to the entry must match too, since deleting that folder would take the entry with it.
  // The shorter text must end at a separator or at the end of the longer one, which is why
  // "efi/kx/devfw2" and "efi/kx/dev" fail. Null on either side counts as a match.
  const Case Cases[] = {
      {u"efi/kx/devfw", u"efi/kx/devfw", true},
      {u"efi", u"efi/kx/devfw", true}, // folders on the way
      {u"efi/kx", u"efi/kx/devfw", true},
      {u"efi/", u"efi/kx/devfw", true}, // ends in a separator
      {u"efi/kx/devfw/fw.bin", u"efi/kx/devfw", true},
      {u"efi/kx/devfw/", u"efi/kx/devfw", true},
      {u"efi/kx/devfw2", u"efi/kx/devfw", false}, // goes on with no separator
      {u"efi/kx/dev", u"efi/kx/devfw", false},
      {u"efi/boot", u"efi/kx/devfw", false},
      {u"EFI", u"efi/kx/devfw", false}, // compared exactly
      {u"efi\\kx", u"efi/kx/devfw", false},
      {u"", u"efi", false},
      {u"", u"", true},
      {nullptr, u"efi", true},
      {u"efi", nullptr, true},
  };
  for (const Case &Entry : Cases) {
    EXPECT_EQ(PathPrefixMatches(Entry.Path, Entry.Entry), Entry.Match ? TRUE : FALSE)
        << sim::NameText(Entry.Path) << " / " << sim::NameText(Entry.Entry);
  }
}

TEST_F(FilePathTest, KeptPathsAreNormalisedOnThePathSideOnly) {
  const CHAR16 *const DevFw[] = {u"efi/kx/devfw"};
  const CHAR16 *const UpperCase[] = {u"EFI/KX/DEVFW"};
  const CHAR16 *const Two[] = {u"efi/boot", u"efi/kx/devfw"};
  struct Case {
    const char16_t *Path;
    const CHAR16 *const *List;
    UINTN Count;
    bool Kept;
  };
  // The path is lowered and its backslashes are turned before the comparison:
  // EFI\KX\DEVFW\Image.bin becomes efi/kx/devfw/image.bin, which continues the entry at a slash.
  // List entries are used as written, so an upper-case entry matches nothing, not even the same
  // upper-case path. A null list or a count of 0 keeps nothing.
  const Case Cases[] = {
      {u"EFI\\KX\\DEVFW\\Image.bin", DevFw, 1, true},
      {u"efi", DevFw, 1, true},
      {u"Efi\\Kx", DevFw, 1, true},
      {u"efi/kx/devfw", DevFw, 1, true},
      {u"efi/boot", DevFw, 1, false},
      {u"efi/kx/devfw2", DevFw, 1, false},
      {u"efi/kx/devfw", UpperCase, 1, false}, // entries must already be lower case
      {u"EFI/KX/DEVFW", UpperCase, 1, false},
      {u"EFI/BOOT/bootx64.efi", Two, 2, true},
      {u"efi/boot", Two, 1, true},
      {u"efi/kx/devfw", Two, 1, false}, // only Count entries are looked at
      {u"efi/kx/devfw", DevFw, 0, false},
      {u"efi/kx/devfw", nullptr, 1, false},
  };
  for (const Case &Entry : Cases) {
    EXPECT_EQ(IsPathKept(Entry.Path, Entry.List, Entry.Count), Entry.Kept ? TRUE : FALSE)
        << sim::NameText(Entry.Path) << " count " << Entry.Count;
  }
}

// Deciding needs a copy of the path; without memory for it the answer that loses nothing is "kept".
TEST_F(FilePathTest, APathThatCannotBeComparedCountsAsKept) {
  const CHAR16 *const DevFw[] = {u"efi/kx/devfw"};
  Sim.Memory.FailAllocation(1);
  EXPECT_EQ(IsPathKept(u"efi/boot", DevFw, 1), TRUE);
  // The same call with memory available answers FALSE, which shows that the TRUE above came from
  // the failed allocation and not from the list.
  EXPECT_EQ(IsPathKept(u"efi/boot", DevFw, 1), FALSE);
}

} // namespace
