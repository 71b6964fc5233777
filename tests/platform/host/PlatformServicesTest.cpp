// The PI services of the simulated platform, seen the way a driver sees them: through the
// protocols and tables it finds in the system table, and through the port and memory accessors.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/lib/Io.h"
#include "platform/lib/ConfigTable.h"
#include "platform/lib/Guid.h"
#include "platform/lib/HobLib.h"
#include "support/SimulatorTest.h"
#include "platform/standin/SmmRegionTable.h"

namespace {

// Drives the simulated platform through the calls a driver would make, then compares what came
// back with what the simulator stored, logged or recorded. The fixtures build on
// PlatformServicesTest, whose helpers find protocols and configuration tables; two of them also
// install a service in SetUp, since a protocol has to be installed before it can be located. Tests
// then seed state through Sim, act through protocol members, library functions or port accessors,
// and read the result back from Sim. Sim.Log is shared by the services, so tests compare positions
// or counts in it to show order, or to show that nothing was logged.
constexpr EFI_GUID SPACE_A = {0x4149d50b, 0xf7f8, 0x4793, {0x96, 0x39, 0xa2, 0xe3, 0x38, 0x1d, 0x62, 0x3b}};
constexpr EFI_GUID SPACE_B = {0x4ecde820, 0x892d, 0x4b17, {0x86, 0x09, 0x34, 0x5c, 0xd6, 0x1e, 0x06, 0xd2}};
constexpr EFI_GUID CALLER = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
constexpr EFI_GUID DATA_TYPE = {0x9a4e9246, 0xd553, 0x11d5, {0x87, 0xe2, 0x00, 0x06, 0x29, 0x45, 0xc3, 0xb9}};
constexpr EFI_GUID HANDLER = {0x67511ba8, 0x5a25, 0x4bba, {0xac, 0x59, 0xf0, 0x0f, 0xeb, 0x85, 0xdf, 0xfa}};
constexpr EFI_GUID NAME_1 = {0x481411d6, 0xc758, 0x46ca, {0xba, 0xb1, 0x49, 0x93, 0xba, 0x07, 0x2c, 0xff}};

// Value initialization clears the whole GUID, which gives the expected caller of a report made
// with a null caller pointer.
constexpr EFI_GUID ZERO_GUID{};

class PlatformServicesTest : public SimulatorTest {
protected:
  // Uses EXPECT because the fatal ASSERT macros need a function returning void. A failed lookup
  // therefore does not stop the test here, and callers check the result with ASSERT_NE before they
  // dereference it.
  template <typename T> T *Locate(const EFI_GUID &Guid) {
    VOID *Interface = nullptr;
    EXPECT_EQ(Sim.BootServices()->LocateProtocol(&Guid, nullptr, &Interface), EFI_SUCCESS);
    return static_cast<T *>(Interface);
  }
  // Folds a failed lookup into nullptr, so a test can compare with nullptr to state that no table
  // is installed under the GUID.
  VOID *ConfigTable(const EFI_GUID &Guid) {
    VOID *Table = nullptr;
    return EFI_ERROR(EfiGetSystemConfigurationTable(&Guid, &Table)) ? nullptr : Table;
  }
};

// ---------------------------------------------------------------------------------------------
// Status codes

using StatusCodeTest = PlatformServicesTest;

// Sends one report with caller and data and one with neither, then checks the stored reports and
// their log entries.
TEST_F(StatusCodeTest, ReportsKeepTheirCodesCallerAndWholeDataRecord) {
  ASSERT_EQ(Sim.StatusCodes.Install(Sim.BootServices()), EFI_SUCCESS);
  auto *Protocol = Locate<EFI_STATUS_CODE_PROTOCOL>(EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID);
  ASSERT_NE(Protocol, nullptr);

  // The payload has to follow the header directly, because the header announces 6 bytes after its
  // own size. The record is thus 20 + 6 = 26 bytes, and the checks below use that sum rather than
  // sizeof(Data), which may include tail padding.
  struct {
    EFI_STATUS_CODE_DATA Header;
    UINT8 Payload[6];
  } Data{{sizeof(EFI_STATUS_CODE_DATA), 6, DATA_TYPE}, {1, 2, 3, 4, 5, 6}};
  EXPECT_EQ(Protocol->ReportStatusCode(EFI_ERROR_CODE | EFI_ERROR_MAJOR, 0xF0B4B401, 2, &CALLER, &Data.Header),
            EFI_SUCCESS);
  EXPECT_EQ(Protocol->ReportStatusCode(EFI_PROGRESS_CODE, 0xF0F08303, 0, nullptr, nullptr), EFI_SUCCESS);

  const auto &Reports = Sim.StatusCodes.Reports();
  // Fatal, because the lines below index both reports.
  ASSERT_EQ(Reports.size(), 2u);
  EXPECT_EQ(Reports[0].Type, EFI_ERROR_CODE | EFI_ERROR_MAJOR);
  EXPECT_EQ(Reports[0].Value, 0xF0B4B401u);
  EXPECT_EQ(Reports[0].Instance, 2u);
  EXPECT_TRUE(CompareGuid(&Reports[0].CallerId, &CALLER));
  ASSERT_EQ(Reports[0].Data.size(), sizeof(EFI_STATUS_CODE_DATA) + 6);
  EXPECT_EQ(std::memcmp(Reports[0].Data.data(), &Data, Reports[0].Data.size()), 0);

  EXPECT_TRUE(CompareGuid(&Reports[1].CallerId, &ZERO_GUID)) << "no caller reads as the zero GUID";
  EXPECT_TRUE(Reports[1].Data.empty());

  // Find gives a position in the log, negative when nothing matches. The fatal check keeps a
  // negative value from being used as an index.
  const long Error = Sim.Log.Find("StatusCode", "value=0xF0B4B401");
  ASSERT_GE(Error, 0) << Sim.Log.Dump();
  EXPECT_NE(Sim.Log.Entries()[Error].Detail.find(sim::GuidText(DATA_TYPE)), std::string::npos);
  // Also fails if the second report was never logged, since a negative position cannot exceed
  // Error.
  EXPECT_GT(Sim.Log.Find("StatusCode", "value=0xF0F08303"), Error) << "reports keep their order";
}

// ---------------------------------------------------------------------------------------------
// Configuration tokens

class PcdTest : public PlatformServicesTest {
protected:
  // Installs the token database before looking up its two protocols. A fatal failure here makes
  // the test framework skip the test body, so tests use both pointers without checking them again.
  void SetUp() override {
    PlatformServicesTest::SetUp();
    ASSERT_EQ(Sim.Pcds.Install(Sim.BootServices()), EFI_SUCCESS);
    Pcd = Locate<PCD_PROTOCOL>(PCD_PROTOCOL_GUID);
    PiPcd = Locate<EFI_PCD_PROTOCOL>(EFI_PCD_PROTOCOL_GUID);
    ASSERT_NE(Pcd, nullptr);
    ASSERT_NE(PiPcd, nullptr);
  }
  // Takes a bare token number for the default space and has Ex variants that take a space GUID.
  PCD_PROTOCOL *Pcd = nullptr;
  // Takes the space GUID as the first argument of its getters and setters. It works on the same
  // tokens as Pcd, so a value set through one can be read through the other.
  EFI_PCD_PROTOCOL *PiPcd = nullptr;
};

// Copies the value in the host's own byte order, the order in which a 64-bit getter reads it back.
// On a little-endian host 0x1122334455667788 becomes a vector starting with 0x88.
std::vector<UINT8> Bytes64(UINT64 Value) {
  std::vector<UINT8> Bytes(8);
  std::memcpy(Bytes.data(), &Value, 8);
  return Bytes;
}

TEST_F(PcdTest, GettersReadTheirWidthAndEachSpaceKeepsItsOwnTokens) {
  // The same numbers in the default space and a named space hold different values, so a getter
  // that looked in the wrong space would read the other one.
  Sim.Pcds.Define8(nullptr, 1, 0xA1);
  Sim.Pcds.Define16(nullptr, 2, 0xB2C3);
  Sim.Pcds.Define32(nullptr, 3, 0xD4E5F607);
  // The vector's length sets the token's width, so eight bytes make a token that Get64 can read.
  Sim.Pcds.Define(nullptr, 4, Bytes64(0x1122334455667788));
  Sim.Pcds.DefineBool(nullptr, 5, true);
  Sim.Pcds.Define8(&SPACE_A, 1, 0x1A);
  Sim.Pcds.Define16(&SPACE_A, 2, 0x3C2B);
  Sim.Pcds.Define32(&SPACE_A, 3, 0x07F6E5D4);
  Sim.Pcds.Define(&SPACE_A, 4, Bytes64(0x8877665544332211));
  Sim.Pcds.DefineBool(&SPACE_A, 5, false);

  EXPECT_EQ(Pcd->Get8(1), 0xA1);
  EXPECT_EQ(Pcd->Get16(2), 0xB2C3);
  EXPECT_EQ(Pcd->Get32(3), 0xD4E5F607u);
  EXPECT_EQ(Pcd->Get64(4), 0x1122334455667788u);
  EXPECT_EQ(Pcd->GetBool(5), TRUE);
  // Sizes are in bytes: a token made with Define32 reports 4.
  EXPECT_EQ(Pcd->GetSize(3), 4u);

  for (const EFI_GUID *Space : {&SPACE_A}) {
    EXPECT_EQ(Pcd->Get8Ex(Space, 1), 0x1A);
    EXPECT_EQ(Pcd->Get16Ex(Space, 2), 0x3C2B);
    EXPECT_EQ(Pcd->Get32Ex(Space, 3), 0x07F6E5D4u);
    EXPECT_EQ(Pcd->Get64Ex(Space, 4), 0x8877665544332211u);
    EXPECT_EQ(Pcd->GetBoolEx(Space, 5), FALSE);
    EXPECT_EQ(Pcd->GetSizeEx(Space, 4), 8u);
    EXPECT_EQ(PiPcd->Get8(Space, 1), 0x1A);
    EXPECT_EQ(PiPcd->Get16(Space, 2), 0x3C2B);
    EXPECT_EQ(PiPcd->Get32(Space, 3), 0x07F6E5D4u);
    EXPECT_EQ(PiPcd->Get64(Space, 4), 0x8877665544332211u);
    EXPECT_EQ(PiPcd->GetBool(Space, 5), FALSE);
    EXPECT_EQ(PiPcd->GetSize(Space, 2), 2u);
  }
  // Token 3 exists in the default space and in SPACE_A, so a zero here shows that a lookup does
  // not fall back to another space.
  EXPECT_EQ(PiPcd->Get32(&SPACE_B, 3), 0u) << "a space without the token";
}

// Reading an undeclared token yields zero, FALSE or a null pointer. GetSize tells this apart from
// a stored zero, because a declared 8-bit token holding 0 still has size 1.
TEST_F(PcdTest, UnknownTokensReadAsNothing) {
  EXPECT_EQ(Pcd->Get8(500), 0);
  EXPECT_EQ(Pcd->Get64(500), 0u);
  EXPECT_EQ(Pcd->GetBool(500), FALSE);
  EXPECT_EQ(Pcd->GetPtr(500), nullptr);
  EXPECT_EQ(Pcd->GetSize(500), 0u);
  EXPECT_EQ(PiPcd->Get32(&SPACE_A, 500), 0u);
  EXPECT_EQ(PiPcd->GetPtr(&SPACE_A, 500), nullptr);
}

// One setter call with the token it targets and the number it should leave there. The space and
// token are repeated inside Set and must match the fields, since the test declares and inspects
// the token by the fields.
struct SetCase {
  const char *Name;
  const EFI_GUID *Space;
  UINTN Token;
  // Size in bytes that the token is declared with before the set and must still have after it.
  UINTN Width;
  // Receives both protocols and uses the one under test, which lets a single table cover both
  // interfaces.
  std::function<EFI_STATUS(PCD_PROTOCOL *, EFI_PCD_PROTOCOL *)> Set;
  UINT64 Expected;
};

// Runs one declare, set and inspect sequence over a table of setters from both protocols, then
// crosses over to read two of the values through the other protocol.
TEST_F(PcdTest, EverySetterStoresItsValueAndIsRecorded) {
  const SetCase Cases[] = {
      {"Set8", nullptr, 0x10, 1, [](auto *P, auto *) { return P->Set8(0x10, 0x5A); }, 0x5A},
      {"Set16", nullptr, 0x11, 2, [](auto *P, auto *) { return P->Set16(0x11, 0xBEEF); }, 0xBEEF},
      {"Set32", nullptr, 0x12, 4, [](auto *P, auto *) { return P->Set32(0x12, 0xCAFEF00D); }, 0xCAFEF00D},
      {"Set64", nullptr, 0x13, 8, [](auto *P, auto *) { return P->Set64(0x13, 0x0123456789ABCDEF); },
       0x0123456789ABCDEF},
      {"SetBool", nullptr, 0x1C0, 1, [](auto *P, auto *) { return P->SetBool(0x1C0, TRUE); }, 1},
      {"Set16Ex", &SPACE_A, 0x14, 2, [](auto *P, auto *) { return P->Set16Ex(&SPACE_A, 0x14, 0x7788); }, 0x7788},
      {"SetBoolEx", &SPACE_A, 0x15, 1, [](auto *P, auto *) { return P->SetBoolEx(&SPACE_A, 0x15, TRUE); }, 1},
      {"PI Set8", &SPACE_B, 0x16, 1, [](auto *, auto *Pi) { return Pi->Set8(&SPACE_B, 0x16, 0x42); }, 0x42},
      {"PI Set32", &SPACE_B, 0x17, 4, [](auto *, auto *Pi) { return Pi->Set32(&SPACE_B, 0x17, 0x10203040); },
       0x10203040},
      {"PI Set64", &SPACE_B, 0x18, 8, [](auto *, auto *Pi) { return Pi->Set64(&SPACE_B, 0x18, 0xFFFF0000FFFF); },
       0xFFFF0000FFFF},
      {"PI SetBool", &SPACE_B, 0x2000002B, 1, [](auto *, auto *Pi) { return Pi->SetBool(&SPACE_B, 0x2000002B, TRUE); },
       1},
  };
  for (const SetCase &Case : Cases) {
    // A set needs a declared token of matching width. Starting from zero also matters: the
    // expected values are all nonzero, so a setter that reported success without storing would be
    // caught.
    Sim.Pcds.Define(Case.Space, Case.Token, std::vector<UINT8>(Case.Width, 0));
    // Taken after the declaration and before the set, so the difference counts the setter's own
    // entries and not those of earlier cases.
    const size_t Before = Sim.Log.OfKind("PcdSet").size();
    EXPECT_EQ(Case.Set(Pcd, PiPcd), EFI_SUCCESS) << Case.Name;
    EXPECT_EQ(Sim.Pcds.Number(Case.Space, Case.Token), Case.Expected) << Case.Name;
    EXPECT_EQ(Sim.Pcds.Value(Case.Space, Case.Token).size(), Case.Width) << Case.Name;
    const auto Sets = Sim.Log.OfKind("PcdSet");
    // Exactly one entry per set. The check is fatal because back() on an empty list is undefined.
    ASSERT_EQ(Sets.size(), Before + 1) << Case.Name;
    EXPECT_NE(Sets.back().Detail.find("token=" + sim::HexText(Case.Token)), std::string::npos) << Case.Name;
    EXPECT_NE(Sets.back().Detail.find("value=" + sim::HexText(Case.Expected)), std::string::npos) << Case.Name;
  }
  // What one protocol set, the other reads.
  EXPECT_EQ(Pcd->Get32Ex(&SPACE_B, 0x17), 0x10203040u);
  EXPECT_EQ(PiPcd->Get16(&SPACE_A, 0x14), 0x7788);
}

// The width must match exactly. The token is two bytes, so the one-byte Set8 and SetBool are
// refused just like the four-byte Set32; a narrow value is not widened to fit.
TEST_F(PcdTest, SetOfTheWrongWidthIsRefusedAndChangesNothing) {
  Sim.Pcds.Define16(nullptr, 448, 0x1234);
  EXPECT_EQ(Pcd->Set8(448, 0x01), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Pcd->Set32(448, 0x01), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Pcd->SetBool(448, TRUE), EFI_INVALID_PARAMETER);
  // The old value and size must both survive, as a partial write could change one without the
  // other.
  EXPECT_EQ(Sim.Pcds.Number(nullptr, 448), 0x1234u);
  EXPECT_EQ(Sim.Pcds.Value(nullptr, 448).size(), 2u);
  // Refused sets leave no PcdSet entry, and neither does declaring a token with Define16. Counts
  // of PcdSet entries therefore stand for successful sets.
  EXPECT_TRUE(Sim.Log.OfKind("PcdSet").empty());
}

// Covers a fixed-width set, a set in a named space and a pointer set, all on token 101, which no
// space holds. Contrast this with reads, where an unknown token simply gives zero.
TEST_F(PcdTest, SettingATokenThePlatformDoesNotDeclareIsAFault) {
  EXPECT_EQ(Pcd->Set8(101, 1), EFI_NOT_FOUND);
  EXPECT_EQ(PiPcd->SetBool(&SPACE_A, 101, TRUE), EFI_NOT_FOUND);
  UINTN Size = 2;
  // The parameter is a pointer to non-const memory, hence the cast. The literal must not be
  // written to, so this relies on SetPtr leaving the caller's buffer unchanged.
  EXPECT_EQ(Pcd->SetPtr(101, &Size, const_cast<char *>("ab")), EFI_NOT_FOUND);
  // A failed set must not create the token as a side effect, or a second try would succeed.
  EXPECT_FALSE(Sim.Pcds.IsDefined(nullptr, 101));
  EXPECT_FALSE(Sim.Pcds.IsDefined(&SPACE_A, 101));
  EXPECT_EQ(Sim.TakeFaults().size(), 3u) << "real firmware faults on each of these";

  Sim.Pcds.Define32(nullptr, 100, 0);
  EXPECT_EQ(Pcd->Set32(100, 6), EFI_SUCCESS) << "a declared token can be set";
  EXPECT_EQ(Sim.Pcds.Number(nullptr, 100), 6u);
}

TEST_F(PcdTest, PointerTokensHoldBytesOfAnySize) {
  // Declared empty, these tokens take data of another length from SetPtr, unlike the fixed-width
  // setters, which must match the declared width.
  Sim.Pcds.Define(nullptr, 0x20, {});
  Sim.Pcds.Define(&SPACE_A, 0x20, {});
  char Text[] = "KXGF";
  // Four characters without the terminating zero, so the stored size is 4 although Text occupies 5
  // bytes.
  UINTN Size = 4;
  ASSERT_EQ(Pcd->SetPtr(0x20, &Size, Text), EFI_SUCCESS);
  EXPECT_EQ(Pcd->GetSize(0x20), 4u);
  ASSERT_NE(Pcd->GetPtr(0x20), nullptr);
  EXPECT_EQ(std::memcmp(Pcd->GetPtr(0x20), "KXGF", 4), 0);

  UINT8 Longer[9] = {9, 8, 7, 6, 5, 4, 3, 2, 1};
  Size = sizeof(Longer);
  // Uses the same token number in another space with a different length, so mixed-up storage would
  // show in either the size or the bytes.
  ASSERT_EQ(PiPcd->SetPtr(&SPACE_A, 0x20, &Size, Longer), EFI_SUCCESS);
  EXPECT_EQ(Pcd->GetSizeEx(&SPACE_A, 0x20), 9u);
  EXPECT_EQ(std::memcmp(Pcd->GetPtrEx(&SPACE_A, 0x20), Longer, 9), 0);
  EXPECT_EQ(Pcd->GetSize(0x20), 4u) << "the default space's token is a different one";
  EXPECT_GE(Sim.Log.Find("PcdSet", "space=" + sim::GuidText(SPACE_A) + " token=0x20 size=0x9"), 0) << Sim.Log.Dump();

  Sim.Pcds.Define32(nullptr, 0x21, 1);
  // Held is fetched before the set and read after it. The set must overwrite the value in place;
  // moving it to new storage would leave this pointer stale. The first byte is 0x0D because the
  // low byte of 0x0A0B0C0D comes first on a little-endian host.
  auto *Held = static_cast<const UINT8 *>(Pcd->GetPtr(0x21));
  ASSERT_EQ(Pcd->Set32(0x21, 0x0A0B0C0D), EFI_SUCCESS);
  EXPECT_EQ(Held[0], 0x0D) << "a pointer from GetPtr reads later sets of its token";

  EXPECT_EQ(Pcd->SetPtr(0x20, nullptr, Text), EFI_INVALID_PARAMETER);
  // Restores a valid size, so the null data pointer is the one thing wrong with the next call.
  Size = 4;
  EXPECT_EQ(Pcd->SetPtr(0x20, &Size, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(std::memcmp(Pcd->GetPtr(0x20), "KXGF", 4), 0);
}

// Tokens are declared as 9, 3, 5 and expected back as 3, 5, 9, so the walk follows the numbers and
// not the order of declaration.
TEST_F(PcdTest, TokenAndSpaceWalksVisitEveryTokenOnce) {
  Sim.Pcds.Define8(&SPACE_A, 9, 0);
  Sim.Pcds.Define8(&SPACE_A, 3, 0);
  Sim.Pcds.Define8(&SPACE_A, 5, 0);
  Sim.Pcds.Define8(&SPACE_B, 2, 0);
  Sim.Pcds.Define8(nullptr, 7, 0);

  std::vector<UINTN> Walked;
  UINTN Token = 0;
  // Zero both starts and ends a walk, so the loop tests it after the call. The limit of 10 steps
  // keeps a walk that never returns to zero from hanging the test.
  do {
    ASSERT_EQ(PiPcd->GetNextToken(&SPACE_A, &Token), EFI_SUCCESS);
    Walked.push_back(Token);
  } while (Token != 0 && Walked.size() < 10);
  EXPECT_EQ(Walked, (std::vector<UINTN>{3, 5, 9, 0}));

  Token = 0;
  EXPECT_EQ(Pcd->GetNextToken(nullptr, &Token), EFI_SUCCESS);
  EXPECT_EQ(Token, 7u);
  // 4 lies between the tokens 3 and 5. The walk must report it as unknown and not slide on to 5.
  Token = 4;
  EXPECT_EQ(PiPcd->GetNextToken(&SPACE_A, &Token), EFI_NOT_FOUND) << "4 is no token of the space";
  EXPECT_EQ(PiPcd->GetNextToken(&SPACE_A, nullptr), EFI_INVALID_PARAMETER);

  std::vector<std::string> Spaces;
  // A null pointer starts the walk over spaces and also marks its end. The default space holds
  // token 7 here, yet it does not appear among the results because it has no GUID.
  const EFI_GUID *Space = nullptr;
  do {
    ASSERT_EQ(Pcd->GetNextTokenSpace(&Space), EFI_SUCCESS);
    Spaces.push_back(Space == nullptr ? "end" : sim::GuidText(*Space));
  } while (Space != nullptr && Spaces.size() < 10);
  // SPACE_A's first byte (0x0B of 0x4149D50B) sorts before SPACE_B's (0x20 of 0x4ECDE820).
  EXPECT_EQ(Spaces, (std::vector<std::string>{sim::GuidText(SPACE_A), sim::GuidText(SPACE_B), "end"}));
  // No token is declared under this GUID, so a walk cannot continue from it.
  const EFI_GUID Unknown = CALLER;
  Space = &Unknown;
  EXPECT_EQ(Pcd->GetNextTokenSpace(&Space), EFI_NOT_FOUND);
}

// The answers PI gives a walker at the edges: the first token from 0, 0 after the last, and
// EFI_NOT_FOUND for a token or a named space the database does not hold. The default space
// always exists: with no token in it, the walk from 0 ends at once.
struct TokenWalkCase {
  const char *Name;
  const EFI_GUID *Space;
  UINTN From;
  EFI_STATUS Status;
  UINTN Next; // when Status is EFI_SUCCESS
};

// Runs the same edge cases through both protocols. SPACE_B counts as unknown here because this
// test declares no token in it.
TEST_F(PcdTest, GetNextTokenAnswersTheEdgesOfAWalk) {
  Sim.Pcds.Define8(&SPACE_A, 3, 0);
  Sim.Pcds.Define8(&SPACE_A, 9, 0);
  const EFI_GUID Unknown = CALLER;
  const TokenWalkCase Cases[] = {
      {.Name = "first of a space", .Space = &SPACE_A, .From = 0, .Status = EFI_SUCCESS, .Next = 3},
      {.Name = "after the last", .Space = &SPACE_A, .From = 9, .Status = EFI_SUCCESS, .Next = 0},
      {.Name = "from a token the space lacks", .Space = &SPACE_A, .From = 5, .Status = EFI_NOT_FOUND},
      {.Name = "a space the database lacks", .Space = &Unknown, .From = 0, .Status = EFI_NOT_FOUND},
      {.Name = "a token of another space", .Space = &SPACE_B, .From = 3, .Status = EFI_NOT_FOUND},
      {.Name = "the empty default space", .Space = nullptr, .From = 0, .Status = EFI_SUCCESS, .Next = 0},
  };
  for (const TokenWalkCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // The two members share one function type, which lets a braced list hold both and the loop
    // call either.
    for (auto GetNextToken : {PiPcd->GetNextToken, Pcd->GetNextToken}) {
      // A fresh copy for each call, because the service writes the next token through the pointer
      // and the second protocol must start from the same place.
      UINTN Token = Case.From;
      EXPECT_EQ(GetNextToken(Case.Space, &Token), Case.Status);
      // On failure the content of Token is not part of what is tested, so Next is left out of
      // those cases.
      if (Case.Status == EFI_SUCCESS) {
        EXPECT_EQ(Token, Case.Next);
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The HOB list

using HobListTest = PlatformServicesTest;

// HobLength counts the header as well as the data, so adding it in bytes lands on the next header.
// A length of zero would return the same HOB again, which is why loops using this need a bound.
const EFI_HOB_GENERIC_HEADER *NextHeader(const EFI_HOB_GENERIC_HEADER *Hob) {
  return reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(reinterpret_cast<const UINT8 *>(Hob) + Hob->HobLength);
}

// Adds two HOBs, publishes, then walks from the handoff HOB to the end marker and compares the
// addresses it states with where the walk really ended.
TEST_F(HobListTest, HandoffHobOpensAListOfAlignedHobsThatItDescribes) {
  Sim.Hobs.AddGuidHob(NAME_1, {1, 2, 3});
  Sim.Hobs.AddHob(EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, std::vector<UINT8>(40, 0x11));
  ASSERT_EQ(Sim.Hobs.Publish(Sim.BootServices()), EFI_SUCCESS);
  auto *List = static_cast<const EFI_HOB_HANDOFF_INFO_TABLE *>(ConfigTable(EFI_HOB_LIST_GUID));
  // Compares addresses and not contents: the configuration table must point at the simulator's own
  // list.
  ASSERT_EQ(List, Sim.Hobs.List());

  EXPECT_EQ(List->Header.HobType, EFI_HOB_TYPE_HANDOFF);
  EXPECT_EQ(List->Header.HobLength, sizeof(EFI_HOB_HANDOFF_INFO_TABLE));
  EXPECT_EQ(List->Version, 0x0009u);
  EXPECT_EQ(List->BootMode, 0u);

  std::vector<UINT16> Types;
  // Declared outside the loop because the checks after it need Hob to rest on the end marker.
  const auto *Hob = &List->Header;
  // The type count limits the walk to 10 HOBs if the end marker is missing.
  for (; Hob->HobType != EFI_HOB_TYPE_END_OF_HOB_LIST && Types.size() < 10; Hob = NextHeader(Hob)) {
    EXPECT_EQ(reinterpret_cast<UINTN>(Hob) % 8, 0u) << "HOB " << Types.size() << " is not 8-byte aligned";
    // A start on 8 bytes plus a length divisible by 8 keeps the next HOB aligned too.
    EXPECT_EQ(Hob->HobLength % 8, 0u);
    Types.push_back(Hob->HobType);
  }
  EXPECT_EQ(Types,
            (std::vector<UINT16>{EFI_HOB_TYPE_HANDOFF, EFI_HOB_TYPE_GUID_EXTENSION, EFI_HOB_TYPE_RESOURCE_DESCRIPTOR}));
  EXPECT_EQ(Hob->HobLength, sizeof(EFI_HOB_GENERIC_HEADER));
  EXPECT_EQ(List->EfiEndOfHobList, reinterpret_cast<UINTN>(Hob)) << "the end points at the end HOB";
  EXPECT_EQ(List->EfiMemoryBottom, reinterpret_cast<UINTN>(List));
  // Free memory begins right after the end marker, which is a bare header with no data behind it.
  EXPECT_EQ(List->EfiFreeMemoryBottom, reinterpret_cast<UINTN>(Hob + 1));
  EXPECT_LE(List->EfiFreeMemoryBottom, List->EfiFreeMemoryTop);
  EXPECT_LE(List->EfiFreeMemoryTop, List->EfiMemoryTop);
}

// Five bytes of data grow to 8. With the 24-byte GUID HOB header that makes a HobLength of 32, a
// multiple of 8.
TEST_F(HobListTest, GuidHobDataIsPaddedToEightBytesWithZeros) {
  Sim.Hobs.AddGuidHob(NAME_1, {0xA1, 0xA2, 0xA3, 0xA4, 0xA5});
  ASSERT_EQ(Sim.Hobs.Publish(Sim.BootServices()), EFI_SUCCESS);
  VOID *Hob = GetFirstGuidHob(&NAME_1);
  ASSERT_NE(Hob, nullptr);
  EXPECT_EQ(static_cast<EFI_HOB_GUID_TYPE *>(Hob)->Header.HobLength, sizeof(EFI_HOB_GUID_TYPE) + 8);
  // A reader gets the padded size. The 5 bytes originally given cannot be told from the HOB, so
  // data whose length matters must carry its own count.
  ASSERT_EQ(GetGuidHobDataSize(Hob), 8u);
  const std::vector<UINT8> Expected = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0, 0, 0};
  auto *Data = static_cast<const UINT8 *>(GetGuidHobData(Hob));
  EXPECT_EQ(std::vector<UINT8>(Data, Data + 8), Expected);
}

// Shows that a list already handed out is replaced and not edited, so both a new lookup and an old
// pointer work.
TEST_F(HobListTest, AddAfterPublishInstallsTheNewListAndKeepsTheOldOneReadable) {
  ASSERT_EQ(Sim.Hobs.Publish(Sim.BootServices()), EFI_SUCCESS);
  auto *Old = static_cast<const EFI_HOB_GENERIC_HEADER *>(GetHobList());
  ASSERT_NE(Old, nullptr);
  EXPECT_EQ(GetFirstGuidHob(&NAME_1), nullptr);

  // No second Publish call follows: adding to a published list must itself install the
  // replacement.
  Sim.Hobs.AddGuidHob(NAME_1, {7});
  EXPECT_EQ(GetHobList(), Sim.Hobs.List());
  EXPECT_NE(GetFirstGuidHob(&NAME_1), nullptr);
  // A driver that kept the first address reads the list it was given, not freed memory.
  EXPECT_EQ(Old->HobType, EFI_HOB_TYPE_HANDOFF);
  // The old list still ends right after its handoff HOB, so the added HOB was not spliced into it.
  EXPECT_EQ(NextHeader(Old)->HobType, EFI_HOB_TYPE_END_OF_HOB_LIST);
}

TEST_F(HobListTest, AHobLongerThanItsLengthFieldIsRefused) {
  // HobLength is a 16-bit field. This data plus the 24-byte header comes to 0x10000, one more than
  // the field can hold; the next line reaches 0xFFF8, the largest multiple of 8 that fits.
  EXPECT_THROW(Sim.Hobs.AddGuidHob(NAME_1, std::vector<UINT8>(0x10000 - sizeof(EFI_HOB_GUID_TYPE))), std::length_error);
  EXPECT_NO_THROW(Sim.Hobs.AddGuidHob(NAME_1, std::vector<UINT8>(0xFFF8 - sizeof(EFI_HOB_GUID_TYPE))));
}

// ---------------------------------------------------------------------------------------------
// The SMM communication region table

class SmmRegionTableTest : public PlatformServicesTest {
protected:
  // A table fresh from the builder: every entry free, clean, page-aligned and apart from the
  // table and from the other entries.
  static void ExpectFreshLayout(EDKII_PI_SMM_COMMUNICATION_REGION_TABLE *Table, UINT32 Entries, UINT64 Pages) {
    // A fatal failure returns from this helper alone, and the calling test carries on after it.
    ASSERT_NE(Table, nullptr);
    EXPECT_EQ(Table->Version, EDKII_PI_SMM_COMMUNICATION_REGION_TABLE_REVISION);
    EXPECT_EQ(Table->NumberOfEntries, Entries);
    // The size of an EFI_MEMORY_DESCRIPTOR, and the stride used below to step from one entry to
    // the next.
    EXPECT_EQ(Table->DescriptorSize, 40u);
    EXPECT_EQ(Table->Reserved, 0u);
    // Holds the end of whatever was laid out last, at first the end of the descriptor array. With
    // 5 entries that is 16 + 5 * 40 = 216 bytes into the table.
    UINTN Previous = reinterpret_cast<UINTN>(Table) + sizeof(*Table) + Entries * 40;
    for (UINT32 Index = 0; Index < Entries; Index++) {
      // Descriptors start directly behind the table header and are packed at the 40-byte stride.
      auto *Entry = reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(reinterpret_cast<UINT8 *>(Table + 1) + Index * 40);
      EXPECT_EQ(Entry->Type, EfiConventionalMemory) << "entry " << Index;
      EXPECT_EQ(Entry->NumberOfPages, Pages) << "entry " << Index;
      EXPECT_EQ(Entry->Attribute, 0u) << "entry " << Index;
      EXPECT_EQ(Entry->PhysicalStart % EFI_PAGE_SIZE, 0u) << "entry " << Index;
      // Regions must follow in ascending order. Touching the previous one is allowed, since
      // Previous is one past its last byte.
      EXPECT_GE(Entry->PhysicalStart, Previous) << "entry " << Index << " overlaps what comes before it";
      const auto *Bytes = reinterpret_cast<const UINT8 *>(static_cast<UINTN>(Entry->PhysicalStart));
      const std::vector<UINT8> Zero(EfiPagesToSize(Pages), 0);
      EXPECT_EQ(std::memcmp(Bytes, Zero.data(), Zero.size()), 0) << "entry " << Index << " is not clean";
      Previous = Entry->PhysicalStart + EfiPagesToSize(Pages);
    }
  }
};

TEST_F(SmmRegionTableTest, SimulatedTableIsPublishedWithFreeCleanEntries) {
  ASSERT_EQ(Sim.Smm.PublishRegionTable(Sim.BootServices(), 5, 2), EFI_SUCCESS);
  auto *Table =
      static_cast<EDKII_PI_SMM_COMMUNICATION_REGION_TABLE *>(ConfigTable(EDKII_PI_SMM_COMMUNICATION_REGION_TABLE_GUID));
  ASSERT_EQ(Table, Sim.Smm.RegionTable());
  ExpectFreshLayout(Table, 5, 2);
  for (UINT32 Index = 0; Index < 5; Index++) {
    // The last byte of the entry is written below to prove that the two pages are really backed by
    // memory.
    EFI_MEMORY_DESCRIPTOR *Entry = Sim.Smm.Entry(Index);
    ASSERT_NE(Entry, nullptr);
    // Every byte of every entry is the caller's to use.
    auto *Last = reinterpret_cast<volatile UINT8 *>(static_cast<UINTN>(Entry->PhysicalStart) + 2 * EFI_PAGE_SIZE - 1);
    *Last = 0x5A;
  }
  // Five entries have the indexes 0 to 4, so 5 is the first one past the end.
  EXPECT_EQ(Sim.Smm.Entry(5), nullptr);
  EXPECT_TRUE(Sim.Memory.Outstanding().empty()) << "the region is platform memory, not a driver's allocation";
}

// Publishes through boot services alone, then checks that the table and its regions came from a
// single allocation.
TEST_F(SmmRegionTableTest, FreestandingPublishTakesOneRuntimeBlockAndInstallsIt) {
  EDKII_PI_SMM_COMMUNICATION_REGION_TABLE *Table = nullptr;
  ASSERT_EQ(PublishSmmRegionTable(Sim.BootServices(), 3, 1, &Table), EFI_SUCCESS);
  ExpectFreshLayout(Table, 3, 1);
  EXPECT_EQ(ConfigTable(EDKII_PI_SMM_COMMUNICATION_REGION_TABLE_GUID), Table);

  const auto Blocks = Sim.Memory.Outstanding();
  // Fatal because Blocks[0] is read below. One block means that the table and its regions are
  // freed together.
  ASSERT_EQ(Blocks.size(), 1u);
  EXPECT_TRUE(Blocks[0].Pages);
  EXPECT_EQ(Blocks[0].Type, EfiRuntimeServicesData);
  EXPECT_EQ(Blocks[0].Address, Table);
  EXPECT_EQ(Blocks[0].Size, 4 * EFI_PAGE_SIZE) << "one page of table and one for each entry";

  // Installing a null pointer removes the table's entry. This comes before FreePages so that the
  // system table never points at freed memory.
  ASSERT_EQ(Sim.BootServices()->InstallConfigurationTable(&EDKII_PI_SMM_COMMUNICATION_REGION_TABLE_GUID, nullptr),
            EFI_SUCCESS);
  EXPECT_EQ(Sim.BootServices()->FreePages(reinterpret_cast<UINTN>(Table), 4), EFI_SUCCESS);
}

// The flags replace one argument with null or arm an allocation failure, so that a case differs
// from a good call in a single respect.
struct PublishFailure {
  const char *Name;
  bool NoBootServices;
  bool NoTable;
  UINT32 Entries;
  UINT64 PagesPerEntry;
  bool FailAllocation;
  EFI_STATUS Expected;
};

// For these failures the out-pointer, the configuration table and the outstanding allocations must
// all be as they were before the call.
TEST_F(SmmRegionTableTest, FailedPublishLeavesNothingBehind) {
  // The oversized case asks for 3 * (2^63 - 1) pages, which already overflows 64 bits before
  // converting to bytes. It must be reported as a lack of resources, not wrapped to a small block
  // that then gets allocated.
  constexpr PublishFailure Cases[] = {
      {"no boot services", true, false, 3, 1, false, EFI_INVALID_PARAMETER},
      {"no out-pointer", false, true, 3, 1, false, EFI_INVALID_PARAMETER},
      {"no entries", false, false, 0, 1, false, EFI_INVALID_PARAMETER},
      {"no pages", false, false, 3, 0, false, EFI_INVALID_PARAMETER},
      {"pages beyond the address space", false, false, 3, ~0ULL / 2, false, EFI_OUT_OF_RESOURCES},
      {"allocation fails", false, false, 3, 1, true, EFI_OUT_OF_RESOURCES},
  };
  // A recognizable non-null value that is compared but never dereferenced. Starting from nullptr
  // would hide a failing call that clears the out-pointer.
  auto *Untouched = reinterpret_cast<EDKII_PI_SMM_COMMUNICATION_REGION_TABLE *>(0x1000);
  for (const PublishFailure &Case : Cases) {
    if (Case.FailAllocation) {
      Sim.Memory.FailAllocation(1);
    }
    EDKII_PI_SMM_COMMUNICATION_REGION_TABLE *Table = Untouched;
    EXPECT_EQ(PublishSmmRegionTable(Case.NoBootServices ? nullptr : Sim.BootServices(), Case.Entries,
                                    Case.PagesPerEntry, Case.NoTable ? nullptr : &Table),
              Case.Expected)
        << Case.Name;
    EXPECT_EQ(Table, Untouched) << Case.Name;
    EXPECT_EQ(ConfigTable(EDKII_PI_SMM_COMMUNICATION_REGION_TABLE_GUID), nullptr) << Case.Name;
    EXPECT_TRUE(Sim.Memory.Outstanding().empty()) << Case.Name;
    // Disarms the failure so that it cannot carry over into a later case or test.
    Sim.Memory.FailAllocation(0);
  }
}

TEST_F(SmmRegionTableTest, LayoutNeedsPageAlignedMemoryThatHoldsTheBlock) {
  UINTN Pages = 0;
  // One page for the table and its two descriptors, plus one page for each of the two regions.
  ASSERT_EQ(SmmRegionTablePages(2, 1, &Pages), EFI_SUCCESS);
  ASSERT_EQ(Pages, 3u);
  // 16 bytes of header and 102 descriptors fill the table's page exactly; one more needs another.
  ASSERT_EQ(SmmRegionTablePages(102, 1, &Pages), EFI_SUCCESS);
  EXPECT_EQ(Pages, 1u + 102u);
  // 16 + 103 * 40 = 4136 bytes no longer fit in one 4096-byte page, so the table takes two; 103
  // regions of two pages add 206.
  ASSERT_EQ(SmmRegionTablePages(103, 2, &Pages), EFI_SUCCESS);
  EXPECT_EQ(Pages, 2u + 206u);

  // Rounding up to a page boundary loses at most one page less a byte, so the extra page
  // guarantees four whole ones: three for the block and one as a guard behind it.
  std::vector<UINT8> Host(4 * EFI_PAGE_SIZE + EFI_PAGE_SIZE);
  auto *Aligned =
      reinterpret_cast<UINT8 *>((reinterpret_cast<UINTN>(Host.data()) + EFI_PAGE_SIZE - 1) & ~(EFI_PAGE_SIZE - 1));
  EDKII_PI_SMM_COMMUNICATION_REGION_TABLE *Table = nullptr;
  // Enough bytes but a start 8 bytes off a page boundary; the line after has the right start but
  // is one byte short. The two get different status codes.
  EXPECT_EQ(LayOutSmmRegionTable(Aligned + 8, 3 * EFI_PAGE_SIZE, 2, 1, &Table), EFI_INVALID_PARAMETER);
  EXPECT_EQ(LayOutSmmRegionTable(Aligned, 3 * EFI_PAGE_SIZE - 1, 2, 1, &Table), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Table, nullptr);
  // Filling with a nonzero pattern proves that the layout clears the regions itself. The fourth
  // page is filled too, so that a write past the block would show.
  std::memset(Aligned, 0xCC, 4 * EFI_PAGE_SIZE);
  ASSERT_EQ(LayOutSmmRegionTable(Aligned, 3 * EFI_PAGE_SIZE, 2, 1, &Table), EFI_SUCCESS);
  EXPECT_EQ(static_cast<void *>(Table), Aligned);
  ExpectFreshLayout(Table, 2, 1);
  EXPECT_EQ(Aligned[3 * EFI_PAGE_SIZE], 0xCC) << "nothing is written past the block";
}

// ---------------------------------------------------------------------------------------------
// SMM Communication

class SmmCommunicateTest : public PlatformServicesTest {
protected:
  // Installs the protocol, then builds a well-formed message: the handler GUID in bytes 0 to 15,
  // the length in bytes 16 to 23, data from byte 24 on.
  void SetUp() override {
    PlatformServicesTest::SetUp();
    ASSERT_EQ(Sim.Smm.InstallProtocol(Sim.BootServices()), EFI_SUCCESS);
    Smm = Locate<EFI_SMM_COMMUNICATION_PROTOCOL>(EFI_SMM_COMMUNICATION_PROTOCOL_GUID);
    ASSERT_NE(Smm, nullptr);
    std::memcpy(Buffer, &HANDLER, sizeof(EFI_GUID));
    // Counts the data alone, without the 24 header bytes: 24 + 24 gives the 48 bytes of Buffer.
    const UINTN Length = 24;
    std::memcpy(Buffer + 16, &Length, sizeof(Length));
    // Each data byte holds its own offset, so a changed or shifted byte can be recognized; byte 40
    // holds 40.
    for (size_t Index = 24; Index < sizeof(Buffer); Index++) {
      Buffer[Index] = static_cast<UINT8>(Index);
    }
  }
  EFI_SMM_COMMUNICATION_PROTOCOL *Smm = nullptr;
  UINT8 Buffer[48] = {};
};

// A refused call must stop before the handler runs, before the message is recorded and before it
// is logged, so all three are checked after the bad calls.
TEST_F(SmmCommunicateTest, BuffersTheSmmSideCannotUseAreRefusedUnseen) {
  bool Called = false;
  Sim.Smm.SetHandler([&](VOID *, UINTN *) { Called = true; });
  UINTN Size = sizeof(Buffer);
  EXPECT_EQ(Smm->Communicate(Smm, nullptr, &Size), EFI_INVALID_PARAMETER);
  Size = 23; // not even the header
  EXPECT_EQ(Smm->Communicate(Smm, Buffer, &Size), EFI_INVALID_PARAMETER);
  // The copy has the same function pointer at another address, so the call reaches the same code
  // and is refused for its This pointer alone.
  EFI_SMM_COMMUNICATION_PROTOCOL Other = *Smm;
  Size = sizeof(Buffer);
  EXPECT_EQ(Smm->Communicate(&Other, Buffer, &Size), EFI_INVALID_PARAMETER) << "This is not the protocol";
  EXPECT_FALSE(Called);
  EXPECT_TRUE(Sim.Smm.Messages().empty());
  EXPECT_TRUE(Sim.Log.OfKind("SmmMessage").empty());
}

TEST_F(SmmCommunicateTest, WithoutHandlerTheMessageIsRecordedAndTheBufferLeftAlone) {
  // Kept for two comparisons: the caller's buffer must be unchanged, and the recorded message must
  // hold the same bytes.
  UINT8 Before[sizeof(Buffer)];
  std::memcpy(Before, Buffer, sizeof(Buffer));
  UINTN Size = sizeof(Buffer);
  EXPECT_EQ(Smm->Communicate(Smm, Buffer, &Size), EFI_SUCCESS);
  EXPECT_EQ(std::memcmp(Buffer, Before, sizeof(Buffer)), 0);
  EXPECT_EQ(Size, sizeof(Buffer));

  ASSERT_EQ(Sim.Smm.Messages().size(), 1u);
  const sim::SmmMessageRecord &Message = Sim.Smm.Messages()[0];
  EXPECT_TRUE(CompareGuid(&Message.HeaderGuid, &HANDLER));
  EXPECT_EQ(Message.Buffer, std::vector<UINT8>(Before, Before + sizeof(Before)));
  EXPECT_TRUE(Message.SizeGiven);
  EXPECT_EQ(Message.CommSizeIn, sizeof(Buffer));
  // The size is logged in hexadecimal: 48 bytes appear as 0x30.
  EXPECT_GE(Sim.Log.Find("SmmMessage", sim::GuidText(HANDLER) + " size=0x30"), 0) << Sim.Log.Dump();
}

TEST_F(SmmCommunicateTest, WithoutSizeTheHeaderGivesTheLength) {
  // Shortens the message set up by the fixture. The expected size becomes 24 bytes of header plus
  // 8 of data, 32 in all, while the buffer still has 48.
  const UINTN Length = 8;
  std::memcpy(Buffer + 16, &Length, sizeof(Length));
  UINTN SeenSize = 0;
  // The handler can dereference its size pointer even though the caller passed none.
  Sim.Smm.SetHandler([&](VOID *, UINTN *CommSize) { SeenSize = *CommSize; });
  EXPECT_EQ(Smm->Communicate(Smm, Buffer, nullptr), EFI_SUCCESS);
  EXPECT_EQ(SeenSize, 32u);
  ASSERT_EQ(Sim.Smm.Messages().size(), 1u);
  // The record keeps the fact that the caller gave no size, which the computed 32 alone would not
  // reveal.
  EXPECT_FALSE(Sim.Smm.Messages()[0].SizeGiven);
  EXPECT_EQ(Sim.Smm.Messages()[0].Buffer.size(), 32u) << "only the message, not the bytes after it";
}

// The handler changes a byte and the size through its pointers, and the caller must see both
// changes.
TEST_F(SmmCommunicateTest, HandlerWorksOnTheCallersMemoryAndSetsTheSize) {
  Sim.Smm.SetHandler([&](VOID *CommBuffer, UINTN *CommSize) {
    EXPECT_EQ(CommBuffer, Buffer);
    EXPECT_EQ(*CommSize, sizeof(Buffer));
    static_cast<UINT8 *>(CommBuffer)[40] = 0xEE;
    *CommSize = 41;
  });
  UINTN Size = sizeof(Buffer);
  EXPECT_EQ(Smm->Communicate(Smm, Buffer, &Size), EFI_SUCCESS);
  EXPECT_EQ(Buffer[40], 0xEE);
  EXPECT_EQ(Size, 41u);
  ASSERT_EQ(Sim.Smm.Messages().size(), 1u);
  // Byte 40 was filled with 40 and then overwritten with 0xEE, so the record must have been copied
  // before the handler ran.
  EXPECT_EQ(Sim.Smm.Messages()[0].Buffer[40], 40) << "the record holds the buffer as it arrived";
}

// ---------------------------------------------------------------------------------------------
// I/O ports and memory-mapped registers

using IoSpaceTest = PlatformServicesTest;

TEST_F(IoSpaceTest, IndexedBankSelectsWithTheIndexPortAndMovesBytesThroughTheData) {
  std::vector<UINT8> Bank(256);
  for (size_t Index = 0; Index < Bank.size(); Index++) {
    // The XOR gives every cell a distinct value that differs from its index, so a read that
    // returned the latched index would fail. Cell 0x6B holds 0xCE.
    Bank[Index] = static_cast<UINT8>(Index ^ 0xA5);
  }
  // The bank is passed by address, and writes through the data port show up in this vector. It has
  // to outlive the accesses made through these ports.
  Sim.Io.AddIndexedBank(0x72, 0x73, &Bank);
  IoWrite8(0x72, 0x6B);
  EXPECT_EQ(IoRead8(0x73), 0x6B ^ 0xA5);
  EXPECT_EQ(IoRead8(0x72), 0x6B) << "the index latch reads back";
  // No new write to the index port: the selection stays in force across reads and writes of data.
  IoWrite8(0x73, 0x01);
  EXPECT_EQ(Bank[0x6B], 0x01);
  // The cells on both sides keep their values, so the write touched one byte.
  EXPECT_EQ(Bank[0x6A], 0x6A ^ 0xA5);
  EXPECT_EQ(Bank[0x6C], 0x6C ^ 0xA5);
  // The highest index an 8-bit port can select, and the last cell of the 256-byte bank.
  IoWrite8(0x72, 0xFF);
  EXPECT_EQ(IoRead8(0x73), 0xFF ^ 0xA5);

  std::vector<UINT8> Short(16, 0x33);
  Sim.Io.AddIndexedBank(0x70, 0x71, &Short);
  IoWrite8(0x70, 0x20);
  EXPECT_EQ(IoRead8(0x71), 0xFF) << "a cell past the bank reads as unbacked";
  // The write to a cell past the end must be dropped and must not enlarge the bank.
  IoWrite8(0x71, 0x00);
  EXPECT_EQ(Short.size(), 16u);
}

// The writes come first and store zero, so a stray cell that remembered them would break the
// all-ones reads that follow.
TEST_F(IoSpaceTest, UnclaimedPortsAndAddressesReadAllOnesAndIgnoreWrites) {
  IoWrite8(0x1234, 0);
  IoWrite32(0x1234, 0);
  MmioWrite64(0xDEAD0000, 0);
  EXPECT_EQ(IoRead8(0x1234), 0xFF);
  EXPECT_EQ(IoRead16(0x1234), 0xFFFF);
  EXPECT_EQ(IoRead32(0x1234), 0xFFFFFFFFu);
  EXPECT_EQ(MmioRead8(0xDEAD0000), 0xFF);
  EXPECT_EQ(MmioRead16(0xDEAD0000), 0xFFFF);
  EXPECT_EQ(MmioRead32(0xDEAD0000), 0xFFFFFFFFu);
  EXPECT_EQ(MmioRead64(0xDEAD0000), ~0ULL);
}

// Maps a port device and a memory device with recording callbacks, then probes inside the ranges,
// at their last valid address and just past them.
TEST_F(IoSpaceTest, DevicesSeeTheirWidthAnswerWithinItAndTheLatestMappingWins) {
  std::vector<std::pair<UINT16, UINTN>> Reads;
  UINT64 Written = 0;
  // The callback returns the same 32-bit number whatever the width, so the results show the cut to
  // the low bits: 0x78 for 8 bits and 0x5678 for 16.
  Sim.Io.MapPorts(
      0x98A, 2,
      [&](UINT16 Port, UINTN Width) -> UINT32 {
        Reads.emplace_back(Port, Width);
        return 0x12345678;
      },
      nullptr);
  // The low half of the answer is the address that was asked for, and the high half is a fixed
  // marker that a 32-bit read must drop.
  Sim.Io.MapMmio(
      0xFD000000, 0x1000, [](UINTN Address, UINTN) -> UINT64 { return 0xAABBCCDD00000000ULL | Address; },
      [&](UINTN, UINTN, UINT64 Value) { Written = Value; });
  EXPECT_EQ(IoRead8(0x98B), 0x78);
  EXPECT_EQ(IoRead16(0x98A), 0x5678);
  EXPECT_EQ(IoRead8(0x98C), 0xFF) << "one past the range";
  // The read at 0x98C is missing from the list, so it was answered without calling the device.
  EXPECT_EQ(Reads, (std::vector<std::pair<UINT16, UINTN>>{{0x98B, 1}, {0x98A, 2}}));
  EXPECT_EQ(MmioRead32(0xFD000010), 0xFD000010u);
  // The last 8-byte slot of the range: 0xFF8 + 8 is 0x1000, exactly its end.
  EXPECT_EQ(MmioRead64(0xFD000FF8), 0xAABBCCDDFD000FF8ULL);
  EXPECT_EQ(MmioRead32(0xFD001000), 0xFFFFFFFFu);
  MmioWrite16(0xFD000004, 0xBEEF);
  EXPECT_EQ(Written, 0xBEEFu);

  // Overlaps the first port of the older two-port device. The lookup has to prefer the newer
  // mapping port by port and leave 0x98B to the older one.
  Sim.Io.MapPorts(
      0x98A, 1, [](UINT16, UINTN) -> UINT32 { return 0x42; }, nullptr);
  EXPECT_EQ(IoRead8(0x98A), 0x42);
  EXPECT_EQ(IoRead8(0x98B), 0x78) << "the older device still answers where the new one does not";
}

// Nothing is mapped at these addresses, so the test also shows that accesses no device answers are
// traced. Port and memory accesses share the one log kind.
TEST_F(IoSpaceTest, AccessesAreTracedUntilTracingIsSwitchedOff) {
  IoWrite8(0x72, 0x6B);
  IoRead8(0x73);
  MmioRead32(0xDEAD0000);
  EXPECT_GE(Sim.Log.Find("Io", "out port=0x72 width=0x1 value=0x6B"), 0) << Sim.Log.Dump();
  EXPECT_GE(Sim.Log.Find("Io", "in port=0x73"), 0);
  EXPECT_GE(Sim.Log.Find("Io", "read address=0xDEAD0000 width=0x4 value=0xFFFFFFFF"), 0);
  // Counted before tracing is switched off, so the two writes that follow must leave the number
  // unchanged.
  const size_t Traced = Sim.Log.OfKind("Io").size();
  Sim.Io.SetTrace(false);
  IoWrite8(0x72, 0x6B);
  MmioWrite32(0xDEAD0000, 1);
  EXPECT_EQ(Sim.Log.OfKind("Io").size(), Traced);
}

} // namespace
