// The variable services and ResetSystem of the simulated firmware, through the runtime-services
// table.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "platform/lib/Globals.h"
#include "support/SimulatorTest.h"

namespace {

constexpr EFI_GUID VendorGuid = {0x0badf00d, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};
constexpr UINT32 BsNv = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;

using VariableTest = SimulatorTest;

TEST_F(VariableTest, GetSizesTheBufferAndReturnsTheData) {
  const UINT8 Value[] = {1, 2, 3, 4, 5};
  ASSERT_EQ(gRT->SetVariable(u"Answer", &VendorGuid, BsNv, sizeof(Value), const_cast<UINT8 *>(Value)), EFI_SUCCESS);
  UINT8 Buffer[8] = {};
  // Two bytes are fewer than the five stored, so the first read fails and writes 5 back into Size.
  // The second read reuses that 5 as its capacity, which the eight-byte Buffer can hold.
  UINTN Size = 2;
  UINT32 Attributes = 0;
  EXPECT_EQ(gRT->GetVariable(u"Answer", &VendorGuid, &Attributes, &Size, Buffer), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, sizeof(Value));
  ASSERT_EQ(gRT->GetVariable(u"Answer", &VendorGuid, &Attributes, &Size, Buffer), EFI_SUCCESS);
  EXPECT_EQ(std::memcmp(Buffer, Value, sizeof(Value)), 0);
  EXPECT_EQ(Attributes, BsNv);
  EXPECT_EQ(gRT->GetVariable(u"Answer", &EFI_GLOBAL_VARIABLE, &Attributes, &Size, Buffer), EFI_NOT_FOUND)
      << "a variable is named by its name and its GUID";
  EXPECT_GE(Sim.Log.Find("SetVariable", "Answer"), 0);
}

// The same call gives two answers by what is stored: the first delete finds a variable and
// succeeds, the second finds none.
TEST_F(VariableTest, SizeZeroDeletesAndDeletingTheAbsentIsNotFound) {
  UINT8 Value = 7;
  ASSERT_EQ(gRT->SetVariable(u"Gone", &VendorGuid, BsNv, 1, &Value), EFI_SUCCESS);
  ASSERT_EQ(gRT->SetVariable(u"Gone", &VendorGuid, BsNv, 0, nullptr), EFI_SUCCESS);
  EXPECT_FALSE(Sim.Variables.Exists(u"Gone", VendorGuid));
  EXPECT_EQ(gRT->SetVariable(u"Gone", &VendorGuid, BsNv, 0, nullptr), EFI_NOT_FOUND);
}

TEST_F(VariableTest, SetRefusesWhatFirmwareRefuses) {
  UINT8 Value = 1;
  // The last row of the table needs a stored variable, since attributes can only conflict with
  // ones already recorded for that name and GUID.
  ASSERT_EQ(gRT->SetVariable(u"Kept", &VendorGuid, BsNv, 1, &Value), EFI_SUCCESS);
  struct Case {
    const char *What;
    const CHAR16 *Name;
    UINT32 Attributes;
    EFI_STATUS Expected;
  };
  const Case Cases[] = {
      {"runtime access without boot-service access", u"Bad", EFI_VARIABLE_RUNTIME_ACCESS, EFI_INVALID_PARAMETER},
      {"an empty name", u"", BsNv, EFI_INVALID_PARAMETER},
      {"other attributes than the stored ones", u"Kept", EFI_VARIABLE_BOOTSERVICE_ACCESS, EFI_INVALID_PARAMETER},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(gRT->SetVariable(C.Name, &VendorGuid, C.Attributes, 1, &Value), C.Expected) << C.What;
  }
  // With a 16-byte limit the 32-byte value is wrong in its size alone; its name and attributes
  // would be accepted.
  Sim.Variables.SetMaximumVariableSize(16);
  UINT8 Big[32] = {};
  EXPECT_EQ(gRT->SetVariable(u"Big", &VendorGuid, BsNv, sizeof(Big), Big), EFI_INVALID_PARAMETER);
  // The write chosen to fail is a delete, so a variable that still exists shows that the error
  // came before any change.
  Sim.Variables.FailSetVariable(u"Kept", EFI_DEVICE_ERROR);
  EXPECT_EQ(gRT->SetVariable(u"Kept", &VendorGuid, BsNv, 0, nullptr), EFI_DEVICE_ERROR);
  EXPECT_TRUE(Sim.Variables.Exists(u"Kept", VendorGuid)) << "a failed write changes nothing";
}

// A sweep fails one read after another by its number: only that read fails, size probes count,
// and a call refused for its parameters is no read.
TEST_F(VariableTest, TheNthReadFailsAndOnlyThatOne) {
  UINT8 Value = 7;
  ASSERT_EQ(gRT->SetVariable(u"Answer", &VendorGuid, BsNv, 1, &Value), EFI_SUCCESS);
  // The counter runs on from earlier reads, so the test compares a difference and not a total.
  const unsigned long Before = Sim.Variables.GetVariableCount();
  // Counting starts here: the size probe is read 1, the call with a null size pointer is not
  // counted, the next call is read 2 and fails, and the last is read 3. That gives the difference
  // of 3 checked below.
  Sim.Variables.FailGetVariableAt(2, EFI_DEVICE_ERROR);
  UINT8 Buffer = 0;
  UINTN Size = 0;
  EXPECT_EQ(gRT->GetVariable(u"Answer", &VendorGuid, nullptr, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(gRT->GetVariable(u"Answer", &VendorGuid, nullptr, nullptr, &Buffer), EFI_INVALID_PARAMETER);
  // The probe may have changed Size. From 0, a failing read that reported the needed size would
  // leave 1 here and be noticed.
  Size = 0;
  EXPECT_EQ(gRT->GetVariable(u"Answer", &VendorGuid, nullptr, &Size, &Buffer), EFI_DEVICE_ERROR);
  EXPECT_EQ(Size, 0u) << "a failed read hands back no size";
  Size = 1;
  EXPECT_EQ(gRT->GetVariable(u"Answer", &VendorGuid, nullptr, &Size, &Buffer), EFI_SUCCESS);
  EXPECT_EQ(Buffer, 7);
  EXPECT_EQ(Sim.Variables.GetVariableCount() - Before, 3u);
  // This arms the very next read, and the 0 that follows disarms it before any read takes place.
  Sim.Variables.FailGetVariableAt(1, EFI_DEVICE_ERROR);
  Sim.Variables.FailGetVariableAt(0, EFI_DEVICE_ERROR);
  EXPECT_EQ(gRT->GetVariable(u"Answer", &VendorGuid, nullptr, &Size, &Buffer), EFI_SUCCESS) << "0 clears";
}

TEST_F(VariableTest, EnumerationVisitsEveryVariableOnce) {
  UINT8 Value = 1;
  for (const CHAR16 *Name : {u"One", u"Two", u"Three"}) {
    ASSERT_EQ(gRT->SetVariable(Name, &VendorGuid, BsNv, 1, &Value), EFI_SUCCESS);
  }
  std::set<std::u16string> Seen;
  // An empty name starts the enumeration. Each call then takes the previous name and GUID from
  // these two buffers and overwrites them with the next, so both must keep their contents between
  // passes.
  CHAR16 Name[64] = {0};
  EFI_GUID Guid{};
  for (;;) {
    // Size goes in as capacity and comes out as the length of the name found, so it is set again
    // on each pass. Left at the 8 bytes of "One", it would be too small for the 12 bytes of
    // "Three".
    UINTN Size = sizeof(Name);
    EFI_STATUS Status = gRT->GetNextVariableName(&Size, Name, &Guid);
    if (Status == EFI_NOT_FOUND) {
      break;
    }
    ASSERT_EQ(Status, EFI_SUCCESS);
    // insert reports false for a name already in the set, so a variable visited twice fails here.
    EXPECT_TRUE(Seen.insert(reinterpret_cast<char16_t *>(Name)).second);
  }
  EXPECT_EQ(Seen, (std::set<std::u16string>{u"One", u"Two", u"Three"}));

  // Two bytes hold only a terminator, while the shortest stored name needs eight. Clearing the
  // first character restarts the enumeration, so the call has a name to return.
  UINTN Small = 2;
  Name[0] = 0;
  EXPECT_EQ(gRT->GetNextVariableName(&Small, Name, &Guid), EFI_BUFFER_TOO_SMALL);
  EXPECT_GT(Small, 2u);
}

TEST_F(VariableTest, ResetSystemIsRecordedAndEndsTheCall) {
  bool After = false;
  // ResetSystem does not come back to the lambda: RunUntilReset regains control and returns the
  // recorded reset, so the assignment to After is not reached. An empty result would mean that no
  // reset was requested.
  auto Reset = Sim.RunUntilReset([&] {
    gRT->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, nullptr);
    After = true;
  });
  ASSERT_TRUE(Reset.has_value());
  EXPECT_EQ(Reset->Type, EfiResetShutdown);
  EXPECT_FALSE(After);
  ASSERT_EQ(Sim.Variables.Resets().size(), 1u);
}

} // namespace
