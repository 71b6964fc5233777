// The service as a firmware component sees it: found by GUID, called through the protocol, its
// capture array freed by the caller, and its refusals reported with the statuses the protocol
// defines.
#include <gtest/gtest.h>

#include "RegexOracle.h"
#include "platform/lib/Memory.h"
#include "platform/standin/RegularExpressionService.h"
#include "support/SimulatorTest.h"

namespace {

// 64 hex digits, a path, a size and the line end. The manifest pattern's last bracket takes the CR
// and LF too, so a match covers the whole string.
const std::u16string Line =
    u"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef efi\\boot\\bootx64.efi 1048576\r\n";

// Installs the service anew for each test and finds it through boot services. Match writes to the
// members Result and Count, which keep their values from one call to the next within a test.
class RegularExpressionServiceTest : public SimulatorTest {
protected:
  void SetUp() override {
    // Comes first because the lines below already call through gBS.
    SimulatorTest::SetUp();
    EFI_HANDLE Handle = nullptr;
    ASSERT_EQ(InstallRegularExpressionService(gBS, &Handle), EFI_SUCCESS);
    VOID *Interface = nullptr;
    ASSERT_EQ(gBS->LocateProtocol(&EFI_REGULAR_EXPRESSION_PROTOCOL_GUID, nullptr, &Interface), EFI_SUCCESS);
    Service = static_cast<EFI_REGULAR_EXPRESSION_PROTOCOL *>(Interface);
  }

  // Captures point into Text, so a test that reads them must keep Text in a named variable; a
  // temporary would be gone when Match returns. Syntax and Captures are passed on as they are,
  // null included.
  EFI_STATUS Match(const std::u16string &Text, const std::u16string &Pattern, const EFI_GUID *Syntax,
                   EFI_REGEX_CAPTURE **Captures) {
    return Service->MatchString(Service, Text.c_str(), Pattern.c_str(), Syntax, &Result, Captures, &Count);
  }

  // A capture has no terminator of its own, so its Length in characters marks the end. Not for a
  // group that took no part, whose pointer is null.
  std::u16string CaptureText(const EFI_REGEX_CAPTURE &Capture) {
    return std::u16string(Capture.CapturePtr, Capture.Length);
  }

  EFI_REGULAR_EXPRESSION_PROTOCOL *Service = nullptr;
  BOOLEAN Result = 2; // neither TRUE nor FALSE, so a result never written shows
  // No test here expects this count, so one never written shows as well.
  UINTN Count = 99;
};

TEST_F(RegularExpressionServiceTest, AManifestLineComesBackAsCapturesIntoTheCallersText) {
  EFI_REGEX_CAPTURE *Captures = nullptr;
  // The prefix is 7 characters long, hence the offset checked below. Its "eade" is a run of hex
  // digits, but an 'r' and no blank follows, so no match can start there.
  const std::u16string Text = u"header\n" + Line;
  ASSERT_EQ(Match(Text, regex_oracle::ManifestPattern, &EFI_REGEX_SYNTAX_TYPE_PERL_GUID, &Captures), EFI_SUCCESS);
  ASSERT_EQ(Result, TRUE);
  // The whole match and the pattern's three groups. Asserted, like the pointer, before the array
  // is indexed.
  ASSERT_EQ(Count, 4u);
  ASSERT_NE(Captures, nullptr);
  EXPECT_EQ(Captures[0].CapturePtr, Text.c_str() + 7);
  EXPECT_EQ(CaptureText(Captures[0]), Line);
  EXPECT_EQ(CaptureText(Captures[1]), Line.substr(0, 64));
  EXPECT_EQ(CaptureText(Captures[2]), u"efi\\boot\\bootx64.efi");
  EXPECT_EQ(CaptureText(Captures[3]), u"1048576");
  FreePool(Captures); // the caller's to free; the leak check at the end proves it is all there is
}

TEST_F(RegularExpressionServiceTest, WithoutASyntaxTypeTheServiceUsesPerl) {
  EFI_REGEX_CAPTURE *Captures = nullptr;
  const std::u16string Text = u"xx12"; // the captures point into it
  // The group runs once for '1' and once for '2', and the last round is what it keeps: capture 0
  // would be "12", capture 1 is "2".
  ASSERT_EQ(Match(Text, u"(\\d)+", nullptr, &Captures), EFI_SUCCESS);
  ASSERT_EQ(Result, TRUE);
  ASSERT_EQ(Count, 2u);
  EXPECT_EQ(CaptureText(Captures[1]), u"2");
  FreePool(Captures);
}

TEST_F(RegularExpressionServiceTest, WithoutACaptureArrayOnlyTheResultAndCountComeBack) {
  ASSERT_EQ(Match(Line, regex_oracle::ManifestPattern, &EFI_REGEX_SYNTAX_TYPE_PERL_GUID, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Result, TRUE);
  EXPECT_EQ(Count, 4u);
  // With no array handed out, whatever the call took from pool must be back already.
  EXPECT_TRUE(Sim.Memory.Outstanding().empty());
}

// Finding nothing is a success with Result FALSE, not an error. The text comes close: "d here"
// reads as digest, blank and path, but a carriage return follows where the pattern needs a blank.
TEST_F(RegularExpressionServiceTest, NoMatchLeavesNothingToFree) {
  EFI_REGEX_CAPTURE *Captures = reinterpret_cast<EFI_REGEX_CAPTURE *>(&Count); // must be overwritten
  ASSERT_EQ(Match(u"no record here\r\n", regex_oracle::ManifestPattern, &EFI_REGEX_SYNTAX_TYPE_PERL_GUID, &Captures),
            EFI_SUCCESS);
  EXPECT_EQ(Result, FALSE);
  EXPECT_EQ(Captures, nullptr);
  EXPECT_EQ(Count, 0u);
}

TEST_F(RegularExpressionServiceTest, AGroupThatTookNoPartHasNoPointer) {
  EFI_REGEX_CAPTURE *Captures = nullptr;
  const std::u16string Text = u"b";
  ASSERT_EQ(Match(Text, u"(a)|(b)", &EFI_REGEX_SYNTAX_TYPE_PERL_GUID, &Captures), EFI_SUCCESS);
  // The group that took no part keeps its slot, so (b) is still found at index 2.
  ASSERT_EQ(Count, 3u);
  EXPECT_EQ(Captures[1].CapturePtr, nullptr);
  EXPECT_EQ(Captures[1].Length, 0u);
  EXPECT_EQ(CaptureText(Captures[2]), u"b");
  FreePool(Captures);
}

TEST_F(RegularExpressionServiceTest, RefusalsUseTheProtocolsStatuses) {
  const std::u16string Text = u"abc";
  const std::u16string Pattern = u"b";
  EFI_REGEX_CAPTURE *Captures = nullptr;
  // These two are refused for the syntax type alone, since the pattern "b" would match "abc". The
  // next two are refused for the pattern: a{2} is valid Perl that the engine does not run, "(a" is
  // malformed.
  EXPECT_EQ(Match(Text, Pattern, &EFI_REGEX_SYNTAX_TYPE_POSIX_EXTENDED_GUID, &Captures), EFI_UNSUPPORTED);
  EXPECT_EQ(Match(Text, Pattern, &EFI_REGEX_SYNTAX_TYPE_ECMA_262_GUID, &Captures), EFI_UNSUPPORTED);
  EXPECT_EQ(Match(Text, u"a{2}", nullptr, &Captures), EFI_UNSUPPORTED);
  EXPECT_EQ(Match(Text, u"(a", nullptr, &Captures), EFI_INVALID_PARAMETER);
  // Result started as 2, so FALSE proves that a refusing call wrote it.
  EXPECT_EQ(Result, FALSE);
  EXPECT_EQ(Captures, nullptr);

  // Each call below makes one required argument null and keeps the others valid, so the status can
  // only come from that one. The syntax type and the capture array are null throughout, which the
  // service allows.
  BOOLEAN Matched = FALSE;
  UINTN Found = 0;
  EXPECT_EQ(Service->MatchString(nullptr, Text.c_str(), Pattern.c_str(), nullptr, &Matched, nullptr, &Found),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Service->MatchString(Service, nullptr, Pattern.c_str(), nullptr, &Matched, nullptr, &Found),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Service->MatchString(Service, Text.c_str(), nullptr, nullptr, &Matched, nullptr, &Found),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Service->MatchString(Service, Text.c_str(), Pattern.c_str(), nullptr, nullptr, nullptr, &Found),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Service->MatchString(Service, Text.c_str(), Pattern.c_str(), nullptr, &Matched, nullptr, nullptr),
            EFI_INVALID_PARAMETER);
}

// Fails the first allocation, then the second and so on, until Nth is past the last one the call
// makes and it succeeds. Every step that takes pool is thus made to fail once, without the test
// knowing how many there are.
TEST_F(RegularExpressionServiceTest, OutOfPoolAtAnyStepLeavesNoMatchAndNoLeak) {
  for (unsigned long Nth = 1;; Nth++) {
    EFI_REGEX_CAPTURE *Captures = nullptr;
    Sim.Memory.FailAllocation(Nth);
    const EFI_STATUS Status = Match(Line, regex_oracle::ManifestPattern, &EFI_REGEX_SYNTAX_TYPE_PERL_GUID, &Captures);
    // Switched off before anything else runs, so that only the call to Match meets the failure.
    Sim.Memory.FailAllocation(0);
    if (Status == EFI_SUCCESS) {
      FreePool(Captures);
      break;
    }
    EXPECT_EQ(Status, EFI_OUT_OF_RESOURCES);
    // In the first round these still held 2 and 99, so a failing call has to write both.
    EXPECT_EQ(Result, FALSE);
    EXPECT_EQ(Count, 0u);
    EXPECT_EQ(Captures, nullptr);
    EXPECT_TRUE(Sim.Memory.Outstanding().empty()) << "allocation " << Nth << ":\n" << Sim.Memory.DescribeOutstanding();
  }
}

// Size goes in as the room in bytes and comes back as the bytes needed or used. A null list with
// Size 0 is the way to ask for the size.
TEST_F(RegularExpressionServiceTest, GetInfoListsPerlOnly) {
  UINTN Size = 0;
  EXPECT_EQ(Service->GetInfo(Service, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, sizeof(EFI_GUID));

  // Room for two, so that Size coming back as one GUID shows there is a single entry.
  EFI_REGEX_SYNTAX_TYPE List[2] = {};
  Size = sizeof(List);
  ASSERT_EQ(Service->GetInfo(Service, &Size, List), EFI_SUCCESS);
  EXPECT_EQ(Size, sizeof(EFI_GUID));
  EXPECT_EQ(CompareMem(&List[0], &EFI_REGEX_SYNTAX_TYPE_PERL_GUID, sizeof(EFI_GUID)), 0);

  // One byte short is the edge: nothing fits, and Size is raised to what is needed.
  Size = sizeof(EFI_GUID) - 1;
  EXPECT_EQ(Service->GetInfo(Service, &Size, List), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, sizeof(EFI_GUID));
  // With enough room claimed, a null list is an error and no longer a question about the size.
  Size = sizeof(List);
  EXPECT_EQ(Service->GetInfo(Service, &Size, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Service->GetInfo(Service, nullptr, List), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Service->GetInfo(nullptr, &Size, List), EFI_INVALID_PARAMETER);
}

TEST_F(RegularExpressionServiceTest, InstallsOnTheGivenHandle) {
  EFI_HANDLE Handle = nullptr;
  VOID *Marker = nullptr;
  static const EFI_GUID MarkerGuid = {0x1d3c2b4a, 0x5e6f, 0x4708, {0x91, 0xa2, 0xb3, 0xc4, 0xd5, 0xe6, 0xf7, 0x08}};
  // Creates a handle that already carries a protocol. The interface is just some non-null address
  // and is not used through this handle.
  ASSERT_EQ(gBS->InstallProtocolInterface(&Handle, &MarkerGuid, EFI_NATIVE_INTERFACE, &Marker), EFI_SUCCESS);
  // A copy, so the installer could change it and the comparison with Handle would show that.
  EFI_HANDLE Given = Handle;
  ASSERT_EQ(InstallRegularExpressionService(gBS, &Given), EFI_SUCCESS);
  EXPECT_EQ(Given, Handle);
  VOID *Interface = nullptr;
  EXPECT_EQ(gBS->HandleProtocol(Handle, &EFI_REGULAR_EXPRESSION_PROTOCOL_GUID, &Interface), EFI_SUCCESS);
  // SetUp already installed the service on another handle; both handles lead to the same
  // interface.
  EXPECT_EQ(Interface, Service);
  EXPECT_EQ(InstallRegularExpressionService(nullptr, &Given), EFI_INVALID_PARAMETER);
  EXPECT_EQ(InstallRegularExpressionService(gBS, nullptr), EFI_INVALID_PARAMETER);
}

} // namespace
