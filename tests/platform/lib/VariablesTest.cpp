// Reading variables of unknown size and fixed-size records from the simulated variable store.
#include <gtest/gtest.h>

#include <vector>

#include "platform/lib/Globals.h"
#include "platform/lib/Memory.h"
#include "platform/lib/Owners.h"
#include "platform/lib/Variables.h"
#include "support/SimulatorTest.h"

namespace {

constexpr EFI_GUID VENDOR = {0x5d3a2f61, 0x8c1e, 0x4b7a, {0x9e, 0x02, 0x6f, 0x41, 0xd8, 0x73, 0x1c, 0xa5}};
constexpr UINT32 ATTRIBUTES = EFI_VARIABLE_BOOTSERVICE_ACCESS;

class VariablesTest : public SimulatorTest {
protected:
  void Store(const CHAR16 *Name, const EFI_GUID &Guid, const std::vector<UINT8> &Bytes) {
    ASSERT_EQ(gRT->SetVariable(Name, &Guid, ATTRIBUTES, Bytes.size(), const_cast<UINT8 *>(Bytes.data())), EFI_SUCCESS);
  }
};

TEST_F(VariablesTest, ReadVariableHandsOutAPoolCopyOfTheWholeValue) {
  const std::vector<UINT8> Value{1, 2, 3, 4, 5, 6, 7};
  Store(u"Thing", VENDOR, Value);
  PoolPtr<UINT8> Buffer;
  UINTN Size = 99;
  ASSERT_EQ(ReadVariable(u"Thing", &VENDOR, Buffer.outVoid(), &Size), EFI_SUCCESS);
  ASSERT_EQ(Size, Value.size());
  EXPECT_EQ(std::vector<UINT8>(Buffer.get(), Buffer.get() + Size), Value);
}

TEST_F(VariablesTest, AMissingVariableIsNotFoundWithNothingToFree) {
  Store(u"Thing", VENDOR, {1});
  VOID *Buffer = nullptr;
  UINTN Size = 99;
  EXPECT_EQ(ReadVariable(u"Other", &VENDOR, &Buffer, &Size), EFI_NOT_FOUND);
  EXPECT_EQ(Buffer, nullptr);
  EXPECT_EQ(Size, 0u);
  EXPECT_EQ(ReadGlobalVariable(u"Thing", &Buffer, &Size), EFI_NOT_FOUND) << "same name, other GUID";
  EXPECT_EQ(Buffer, nullptr);
}

TEST_F(VariablesTest, ReadVariableRefusesMissingArgumentsAndAHeldBuffer) {
  UINT8 Held = 0;
  VOID *Buffer = &Held;
  UINTN Size = 0;
  EXPECT_EQ(ReadVariable(u"Thing", &VENDOR, &Buffer, &Size), EFI_INVALID_PARAMETER);
  Buffer = nullptr;
  EXPECT_EQ(ReadVariable(nullptr, &VENDOR, &Buffer, &Size), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ReadVariable(u"Thing", nullptr, &Buffer, &Size), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ReadVariable(u"Thing", &VENDOR, nullptr, &Size), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ReadVariable(u"Thing", &VENDOR, &Buffer, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(VariablesTest, AFailedAllocationIsOutOfResourcesWithNothingToFree) {
  Store(u"Thing", VENDOR, {1, 2, 3});
  Sim.Memory.FailAllocation(1);
  VOID *Buffer = nullptr;
  UINTN Size = 99;
  EXPECT_EQ(ReadVariable(u"Thing", &VENDOR, &Buffer, &Size), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Buffer, nullptr);
  EXPECT_EQ(Size, 0u);
}

TEST_F(VariablesTest, AFixedSizeRecordIsReadOnlyWhenTheSizesAgree) {
  Store(u"Exact", VENDOR, {0x11, 0x22, 0x33, 0x44});
  Store(u"Longer", VENDOR, {1, 2, 3, 4, 5});
  Store(u"Shorter", VENDOR, {1, 2, 3});
  UINT8 Record[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  ASSERT_EQ(ReadFixedSizeVariable(u"Exact", &VENDOR, Record, sizeof(Record)), EFI_SUCCESS);
  EXPECT_EQ(ReadUnaligned32(Record), 0x44332211u);

  const UINT8 Zero[4] = {};
  EXPECT_EQ(ReadFixedSizeVariable(u"Longer", &VENDOR, Record, sizeof(Record)), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(CompareMem(Record, Zero, sizeof(Record)), 0);
  SetMem(Record, sizeof(Record), 0xEE);
  EXPECT_EQ(ReadFixedSizeVariable(u"Shorter", &VENDOR, Record, sizeof(Record)), EFI_BAD_BUFFER_SIZE);
  EXPECT_EQ(CompareMem(Record, Zero, sizeof(Record)), 0);
  SetMem(Record, sizeof(Record), 0xEE);
  EXPECT_EQ(ReadFixedSizeVariable(u"Absent", &VENDOR, Record, sizeof(Record)), EFI_NOT_FOUND);
  EXPECT_EQ(CompareMem(Record, Zero, sizeof(Record)), 0);
  EXPECT_EQ(ReadFixedSizeVariable(u"Exact", &VENDOR, Record, 0), EFI_INVALID_PARAMETER);
}

} // namespace
