// Setting a platform token only where the platform declares it. The simulated PCD database faults
// on the set of an undeclared token, as OVMF's driver does, so the fixture fails any case in which
// the helper writes one anyway.
#include <gtest/gtest.h>

#include "platform/lib/Globals.h"
#include "platform/lib/PcdTokens.h"
#include "support/SimulatorTest.h"

namespace {

// Two separate token spaces. Some cases declare the same token number in both, to show that a
// number matches only within its own space.
constexpr EFI_GUID SETTING_SPACE = {0x4ecde820, 0x892d, 0x4b17, {0x86, 0x09, 0x34, 0x5c, 0xd6, 0x1e, 0x06, 0xd2}};
constexpr EFI_GUID OTHER_SPACE = {0x4149d50b, 0xf7f8, 0x4793, {0x96, 0x39, 0xa2, 0xe3, 0x38, 0x1d, 0x62, 0x3b}};
constexpr UINTN SETTING_TOKEN = 0x2000002B;

// Adds an installed PCD database to the simulator, so the helper under test can find the service
// through the boot services.
class PcdTokensTest : public SimulatorTest {
protected:
  void SetUp() override {
    // The base set-up runs before gBS is handed to Install.
    SimulatorTest::SetUp();
    ASSERT_EQ(Sim.Pcds.Install(gBS), EFI_SUCCESS);
  }
  // Reduces each trace entry to the text before its first colon, so tests compare the failing step
  // and not the details after it. An entry without a colon is kept whole, since find then gives
  // npos.
  std::vector<std::string> TraceSteps() {
    std::vector<std::string> Steps;
    for (const auto &Entry : Sim.Log.OfKind("Trace")) {
      Steps.push_back(Entry.Detail.substr(0, Entry.Detail.find(':')));
    }
    return Steps;
  }
};

struct DeclaredCase {
  // Also becomes the suffix of the generated test's name, so it must be unique and hold only
  // letters, digits or underscores.
  const char *Name;
  bool DeclareSetting;    // the platform declares the token itself
  bool DeclareNeighbours; // other tokens, in the token's space and in another one
  const EFI_GUID *Space;
  UINTN Token;
  // The expected result; it also selects which set of checks the test runs.
  EFI_STATUS Status;
};

class DeclaredTokenTest : public PcdTokensTest, public ::testing::WithParamInterface<DeclaredCase> {};

TEST_P(DeclaredTokenTest, IsSetOnlyWhenDeclaredAndASkipLeavesATrace) {
  const DeclaredCase &Case = GetParam();
  if (Case.DeclareNeighbours) {
    // The neighbours are one below and one above in the same space, plus the same number in
    // another space. They catch a lookup that takes the nearest token or ignores the space.
    Sim.Pcds.DefineBool(&SETTING_SPACE, SETTING_TOKEN - 1, false);
    Sim.Pcds.DefineBool(&SETTING_SPACE, SETTING_TOKEN + 1, false);
    Sim.Pcds.DefineBool(&OTHER_SPACE, SETTING_TOKEN, false);
  }
  if (Case.DeclareSetting) {
    // The setting starts as false, so a successful set to TRUE is a visible change.
    Sim.Pcds.DefineBool(&SETTING_SPACE, SETTING_TOKEN, false);
  }
  EXPECT_EQ(SetDeclaredPcdBool(Case.Space, Case.Token, TRUE), Case.Status);
  if (Case.Status == EFI_SUCCESS) {
    // A boolean token is stored as a single byte.
    EXPECT_EQ(Sim.Pcds.Value(Case.Space, Case.Token), std::vector<UINT8>{TRUE});
    EXPECT_TRUE(TraceSteps().empty());
  } else {
    // An undeclared token must not even be attempted: the log holds no set at all, and exactly one
    // trace tells why.
    EXPECT_TRUE(Sim.Log.OfKind("PcdSet").empty()) << "nothing written";
    EXPECT_EQ(TraceSteps(), std::vector<std::string>{"TRACE PcdTokenDeclared"});
  }
  // Checked in every case. Where the other space declares nothing, the number is expected to be 0
  // as well.
  EXPECT_EQ(Sim.Pcds.Number(&OTHER_SPACE, SETTING_TOKEN), 0u) << "a token of another space is left alone";
}

// The last row asks for token 0 in a space that does hold tokens. In the PCD protocol's walk, 0 is
// both the value that starts it and the value that marks its end, so a search that compared before
// testing for the end would report 0 as declared.
INSTANTIATE_TEST_SUITE_P(Platforms, DeclaredTokenTest,
                         ::testing::Values(DeclaredCase{.Name = "DeclaredAlone",
                                                        .DeclareSetting = true,
                                                        .DeclareNeighbours = false,
                                                        .Space = &SETTING_SPACE,
                                                        .Token = SETTING_TOKEN,
                                                        .Status = EFI_SUCCESS},
                                           DeclaredCase{.Name = "DeclaredAmongOthers",
                                                        .DeclareSetting = true,
                                                        .DeclareNeighbours = true,
                                                        .Space = &SETTING_SPACE,
                                                        .Token = SETTING_TOKEN,
                                                        .Status = EFI_SUCCESS},
                                           DeclaredCase{.Name = "SpaceHeldTokenNot",
                                                        .DeclareSetting = false,
                                                        .DeclareNeighbours = true,
                                                        .Space = &SETTING_SPACE,
                                                        .Token = SETTING_TOKEN,
                                                        .Status = EFI_NOT_FOUND},
                                           DeclaredCase{.Name = "SpaceUnknown",
                                                        .DeclareSetting = false,
                                                        .DeclareNeighbours = false,
                                                        .Space = &SETTING_SPACE,
                                                        .Token = SETTING_TOKEN,
                                                        .Status = EFI_NOT_FOUND},
                                           DeclaredCase{.Name = "TokenNumberZero",
                                                        .DeclareSetting = true,
                                                        .DeclareNeighbours = true,
                                                        .Space = &SETTING_SPACE,
                                                        .Token = 0,
                                                        .Status = EFI_NOT_FOUND}),
                         [](const ::testing::TestParamInfo<DeclaredCase> &Info) {
                           // Replaces the default numeric suffix, so a failing case shows up by
                           // its name.
                           return std::string(Info.param.Name);
                         });

TEST_F(PcdTokensTest, NoPcdServiceSkipsTheSetWithATrace) {
  EFI_PCD_PROTOCOL *Pcd = nullptr;
  // Uninstalling needs both the interface pointer and the handle that carries it, so the two are
  // looked up separately before the service is removed.
  ASSERT_EQ(gBS->LocateProtocol(&EFI_PCD_PROTOCOL_GUID, nullptr, reinterpret_cast<VOID **>(&Pcd)), EFI_SUCCESS);
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  ASSERT_EQ(gBS->LocateHandleBuffer(ByProtocol, &EFI_PCD_PROTOCOL_GUID, nullptr, &Count, &Handles), EFI_SUCCESS);
  // Success means that at least one handle was found. It is copied out because the array is freed
  // on the next line.
  const EFI_HANDLE Handle = Handles[0];
  ASSERT_EQ(gBS->FreePool(Handles), EFI_SUCCESS);
  ASSERT_EQ(gBS->UninstallProtocolInterface(Handle, &EFI_PCD_PROTOCOL_GUID, Pcd), EFI_SUCCESS);
  // The status is the same as for an undeclared token; only the trace step tells a missing service
  // from a missing token.
  EXPECT_EQ(SetDeclaredPcdBool(&SETTING_SPACE, SETTING_TOKEN, TRUE), EFI_NOT_FOUND);
  EXPECT_EQ(TraceSteps(), std::vector<std::string>{"TRACE LocatePcdService"});
}

// The by-number protocol's tokens live in the default space; its walk is the same member.
TEST_F(PcdTokensTest, TheDefaultSpaceIsWalkedThroughEitherProtocol) {
  // A null space means the default one. Token 138 gives that space a second entry, so the walk has
  // more to pass through than the token it looks for.
  Sim.Pcds.Define8(nullptr, 138, 0);
  Sim.Pcds.DefineBool(nullptr, 419, false);
  Sim.Pcds.DefineBool(&SETTING_SPACE, 448, false);
  // The braced list works only because both members have the same function type, which is also why
  // one FindPcdToken can serve both protocols.
  for (auto GetNextToken : {Sim.Pcds.ByNumber.GetNextToken, Sim.Pcds.BySpace.GetNextToken}) {
    EXPECT_EQ(FindPcdToken(GetNextToken, nullptr, 419), EFI_SUCCESS);
    EXPECT_EQ(FindPcdToken(GetNextToken, nullptr, 448), EFI_NOT_FOUND) << "448 is declared in another space";
  }
}

// Walks that a database may answer oddly: one that offers no walk at all, and one whose walk
// never reaches its end. Neither may hang the caller or count as declaring the token.
EFI_STATUS EFIAPI NoWalk(const EFI_GUID *, UINTN *) { return EFI_UNSUPPORTED; }
// Reports success every time and never the closing 0, so FindPcdToken has to notice for itself
// that the walk makes no progress.
EFI_STATUS EFIAPI EndlessWalk(const EFI_GUID *, UINTN *Token) {
  *Token = 7; // names itself as the next token, for ever
  return EFI_SUCCESS;
}

TEST(FindPcdTokenTest, AWalkThatFailsOrNeverEndsDoesNotDeclareTheToken) {
  // The error of the walk is passed on as it is and not turned into EFI_NOT_FOUND, so a caller can
  // tell a refused walk from a finished one.
  EXPECT_EQ(FindPcdToken(NoWalk, &SETTING_SPACE, SETTING_TOKEN), EFI_UNSUPPORTED);
  EXPECT_EQ(FindPcdToken(EndlessWalk, &SETTING_SPACE, SETTING_TOKEN), EFI_NOT_FOUND);
  // Token 7 still counts as declared, because the walk does name it; giving up on an endless walk
  // must not hide a match already reached.
  EXPECT_EQ(FindPcdToken(EndlessWalk, &SETTING_SPACE, 7), EFI_SUCCESS);
  // A missing walk function is answered like an undeclared token instead of being called.
  EXPECT_EQ(FindPcdToken(nullptr, &SETTING_SPACE, SETTING_TOKEN), EFI_NOT_FOUND);
}

} // namespace
