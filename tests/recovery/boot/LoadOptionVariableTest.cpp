// Boot#### and Driver#### variables read into records and written back: which variables count as
// well formed, what a record holds after reading (the vendor trailer above all), the names used,
// and that nothing leaks or half-builds when memory runs out.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "BootOptionBytes.h"
#include "recovery/boot/RecoveryBootInternal.h"
#include "recovery/boot/RecoveryBoot.h"
#include "support/SimulatorTest.h"

namespace {

using namespace boot_bytes;

class LoadOptionVariableTest : public SimulatorTest {
protected:
  Bytes StoredBytes(const std::u16string &Name) {
    auto Stored = Sim.Variables.Get(Name, EFI_GLOBAL_VARIABLE);
    return Stored ? Stored->Data : Bytes{};
  }
};

Bytes PathBytesOf(const LoadOption &Option) {
  const auto *Start = reinterpret_cast<const UINT8 *>(Option.FilePath);
  const Bytes Expected = DiskFilePath();
  return Bytes(Start, Start + Expected.size());
}

struct ValidityCase {
  const char *Name;
  Bytes Data;
  bool Valid;
};

// Each malformed case breaks exactly one rule of a well-formed variable.
std::vector<ValidityCase> ValidityCases() {
  const Bytes Good = DiskFilePath();
  Bytes DescriptionOnly = LoadOptionBytes(1, u"Disk", {});
  Bytes NoTerminator;
  Append32(NoTerminator, 1);
  Append16(NoTerminator, static_cast<UINT16>(Good.size()));
  Append(NoTerminator, {'D', 0, 'i', 0, 's', 0, 'k', 0});
  Bytes OddAfterDescription = NoTerminator;
  OddAfterDescription.push_back(0); // half a character where the NUL should be
  Bytes ZeroLengthNode = LoadOptionBytes(1, u"Disk", Bytes{HARDWARE_DEVICE_PATH, HW_PCI_DP, 0, 0, 0, 0x14});
  Append(ZeroLengthNode, EndNode());
  Bytes ShortNode = LoadOptionBytes(1, u"Disk", Bytes{HARDWARE_DEVICE_PATH, HW_PCI_DP, 2, 0, 0, 0x14});
  Append(ShortNode, EndNode());
  Bytes InstanceOnly = PciNode();
  Append(InstanceOnly, Node(END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE));
  const int Whole = static_cast<int>(Good.size());
  Bytes TwoPaths = Path({PciNode()});
  Append(TwoPaths, Path({PciNode(1)})); // a list may carry more than the image's own path
  return {
      {"well formed", LoadOptionBytes(1, u"Disk", Good), true},
      {"well formed with optional data", LoadOptionBytes(1, u"Disk", Good, {1, 2, 3}), true},
      {"empty description", LoadOptionBytes(1, u"", Good), true},
      {"path list holding a second path", LoadOptionBytes(1, u"Disk", TwoPaths), true},
      {"only part of the header", Bytes{1, 0, 0, 0, 0}, false},
      {"header alone", Bytes{1, 0, 0, 0, 8, 0}, false},
      {"one odd byte after the header", Bytes{1, 0, 0, 0, 8, 0, 0}, false},
      {"description without terminator", NoTerminator, false},
      {"description ending in half a character", OddAfterDescription, false},
      {"file path list length zero", LoadOptionBytes(1, u"Disk", Good, {}, 0), false},
      {"file path list length past the end", LoadOptionBytes(1, u"Disk", Good, {}, Whole + 1), false},
      {"no path at all", DescriptionOnly, false},
      {"node of length zero", ZeroLengthNode, false},
      {"node shorter than its header", ShortNode, false},
      {"node running past the path list", LoadOptionBytes(1, u"Disk", Good, {}, 10), false},
      {"path list ends before the end node", LoadOptionBytes(1, u"Disk", Good, {}, Whole - 4), false},
      {"end node cut by the path list", LoadOptionBytes(1, u"Disk", Good, {}, Whole - 1), false},
      {"end of instance but no end of path", LoadOptionBytes(1, u"Disk", InstanceOnly), false},
  };
}

TEST_F(LoadOptionVariableTest, WellFormedRuleOnTableOfVariables) {
  for (const ValidityCase &Case : ValidityCases()) {
    SCOPED_TRACE(Case.Name);
    // Exactly sized pool copies, so a read one byte past the end is caught by the sanitizer.
    EXPECT_EQ(IsValidLoadOptionVariable(Case.Data.data(), Case.Data.size()), Case.Valid ? TRUE : FALSE);

    PutBootOption(Sim, 1, Case.Data);
    LoadOption Option{};
    const EFI_STATUS Status = LoadOptionFromVariable(u"Boot0001", &Option);
    EXPECT_EQ(Status, Case.Valid ? EFI_SUCCESS : EFI_INVALID_PARAMETER);
    if (!Case.Valid) {
      EXPECT_EQ(Option.Description, nullptr);
      EXPECT_EQ(Option.FilePath, nullptr);
    }
    FreeLoadOption(&Option);
  }
}

TEST_F(LoadOptionVariableTest, MissingVariableIsNotFound) {
  LoadOption Option{};
  EXPECT_EQ(LoadOptionFromVariable(u"Boot0001", &Option), EFI_NOT_FOUND);
  EXPECT_EQ(LoadBootOptionByNumber(LOAD_OPTION_NUMBER_UNASSIGNED, &Option), EFI_NOT_FOUND);
}

TEST_F(LoadOptionVariableTest, ReadsFieldsOfAVariableWithoutTrailer) {
  PutBootOption(Sim, 0x2B,
                LoadOptionBytes(LOAD_OPTION_ACTIVE | LOAD_OPTION_CATEGORY_APP, u"Disk", DiskFilePath(), {9, 8, 7}));
  LoadOption Option{};
  ASSERT_EQ(LoadBootOptionByNumber(0x2B, &Option), EFI_SUCCESS);
  EXPECT_EQ(Option.OptionNumber, 0x2Bu);
  EXPECT_EQ(Option.OptionType, LoadOptionTypeBoot);
  EXPECT_EQ(Option.Attributes, LOAD_OPTION_ACTIVE | LOAD_OPTION_CATEGORY_APP);
  EXPECT_EQ(std::u16string(Option.Description), u"Disk");
  EXPECT_EQ(PathBytesOf(Option), DiskFilePath());
  ASSERT_EQ(Option.OptionalDataSize, 3u);
  EXPECT_EQ(Bytes(Option.OptionalData, Option.OptionalData + 3), (Bytes{9, 8, 7}));
  EXPECT_EQ(Option.VendorFlags, 0u);
  EXPECT_EQ(Option.VendorTag, KX_VENDOR_TAG) << "every record built here carries the tag";
  FreeLoadOption(&Option);
}

struct TrailerCase {
  const char *Name;
  Bytes Optional;       // as stored
  Bytes ExpectOptional; // as read
  UINT32 ExpectFlags;
};

TEST_F(LoadOptionVariableTest, VendorTrailerIsTakenOffTheOptionalData) {
  Bytes DataThenTrailer{0xAA, 0xBB};
  Append(DataThenTrailer, Trailer(0x08000008));
  const TrailerCase Cases[] = {
      {"data and trailer", DataThenTrailer, {0xAA, 0xBB}, 0x08000008},
      {"trailer alone", Trailer(0x40), {}, 0x40},
      {"no trailer", {1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 2, 3, 4, 5, 6, 7, 8, 9}, 0},
      // Removing 8 bytes from 4 would cut into the device path; the bytes stay optional data.
      {"tag bytes with no room for flags", {'I', 'S', 'X', 'K'}, {'I', 'S', 'X', 'K'}, 0},
  };
  for (const TrailerCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    PutBootOption(Sim, 7, LoadOptionBytes(1, u"Disk", DiskFilePath(), Case.Optional));
    LoadOption Option{};
    ASSERT_EQ(LoadBootOptionByNumber(7, &Option), EFI_SUCCESS);
    EXPECT_EQ(Bytes(Option.OptionalData, Option.OptionalData + Option.OptionalDataSize), Case.ExpectOptional);
    EXPECT_EQ(Option.OptionalData == nullptr, Case.ExpectOptional.empty());
    EXPECT_EQ(Option.VendorFlags, Case.ExpectFlags);
    EXPECT_EQ(PathBytesOf(Option), DiskFilePath());
    FreeLoadOption(&Option);
  }
}

TEST_F(LoadOptionVariableTest, NumberAndTypeComeFromTheName) {
  struct NameCase {
    const char16_t *Name;
    UINTN Number;
    LOAD_OPTION_TYPE Type;
  } const Cases[] = {
      {u"Boot000A", 0x000A, LoadOptionTypeBoot},
      {u"Boot000a", 0x0000, LoadOptionTypeBoot}, // lower case spells no digit
      {u"BootFFFF", 0xFFFF, LoadOptionTypeBoot},
      {u"Boot12G4", 0x1204, LoadOptionTypeBoot},
      {u"Driver0003", 0x0003, LoadOptionTypeDriver},
  };
  for (const NameCase &Case : Cases) {
    SCOPED_TRACE(std::string(Case.Name, Case.Name + std::char_traits<char16_t>::length(Case.Name)));
    Sim.Variables.Put(Case.Name, EFI_GLOBAL_VARIABLE, NV_BS_RT, LoadOptionBytes(1, u"X", DiskFilePath()));
    LoadOption Option{};
    ASSERT_EQ(LoadOptionFromVariable(Case.Name, &Option), EFI_SUCCESS);
    EXPECT_EQ(Option.OptionNumber, Case.Number);
    EXPECT_EQ(Option.OptionType, Case.Type);
    FreeLoadOption(&Option);
  }
}

TEST_F(LoadOptionVariableTest, WrittenUnderUpperCaseNameWithOneTrailer) {
  const Bytes PathBytes = DiskFilePath();
  LoadOption Option{};
  const UINT8 Vendor[8] = {0x08, 0, 0, 0, 0, 0, 0, 0};
  const UINT8 Optional[2] = {5, 6};
  ASSERT_EQ(InitLoadOption(&Option, 10, LoadOptionTypeBoot, LOAD_OPTION_ACTIVE, u"Disk",
                           reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(PathBytes.data()), Optional, 2, Vendor),
            EFI_SUCCESS);
  EXPECT_EQ(Option.VendorFlags, 8u);
  ASSERT_EQ(WriteBootOptionVariable(&Option), EFI_SUCCESS);
  FreeLoadOption(&Option);

  EXPECT_FALSE(Sim.Variables.Exists(u"Boot000a", EFI_GLOBAL_VARIABLE));
  auto Stored = Sim.Variables.Get(u"Boot000A", EFI_GLOBAL_VARIABLE);
  ASSERT_TRUE(Stored.has_value());
  EXPECT_EQ(Stored->Attributes, NV_BS_RT);
  Bytes Expected = LoadOptionBytes(LOAD_OPTION_ACTIVE, u"Disk", PathBytes, {5, 6});
  Append(Expected, Trailer(8));
  EXPECT_EQ(Stored->Data, Expected);
  EXPECT_FALSE(Sim.Variables.Exists(EFI_BOOT_ORDER_VARIABLE_NAME, EFI_GLOBAL_VARIABLE));

  // Reading it back and writing it again must not stack a second trailer.
  ASSERT_EQ(LoadBootOptionByNumber(10, &Option), EFI_SUCCESS);
  EXPECT_EQ(Option.OptionalDataSize, 2u);
  ASSERT_EQ(WriteBootOptionVariable(&Option), EFI_SUCCESS);
  FreeLoadOption(&Option);
  EXPECT_EQ(StoredBytes(u"Boot000A"), Expected);
}

TEST_F(LoadOptionVariableTest, ForeignVariableGainsTheTrailerWhenWrittenBack) {
  const Bytes Original = LoadOptionBytes(1, u"Windows Boot Manager", DiskFilePath(), {'W', 'I', 'N'});
  PutBootOption(Sim, 0, Original);
  LoadOption Option{};
  ASSERT_EQ(LoadBootOptionByNumber(0, &Option), EFI_SUCCESS);
  ASSERT_EQ(WriteBootOptionVariable(&Option), EFI_SUCCESS);
  FreeLoadOption(&Option);
  Bytes Expected = Original;
  Append(Expected, Trailer(0));
  EXPECT_EQ(StoredBytes(u"Boot0000"), Expected);
}

TEST_F(LoadOptionVariableTest, DriverOptionAndAbsentDescription) {
  const Bytes PathBytes = Path({PciNode()});
  LoadOption Option{};
  Option.OptionNumber = 0x1F;
  Option.OptionType = LoadOptionTypeDriver;
  Option.Attributes = LOAD_OPTION_ACTIVE;
  Option.FilePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(const_cast<UINT8 *>(PathBytes.data()));
  ASSERT_EQ(WriteBootOptionVariable(&Option), EFI_SUCCESS);
  EXPECT_EQ(Option.VendorTag, KX_VENDOR_TAG);
  Bytes Expected = LoadOptionBytes(LOAD_OPTION_ACTIVE, u"", PathBytes);
  Append(Expected, Trailer(0));
  EXPECT_EQ(StoredBytes(u"Driver001F"), Expected);
}

TEST_F(LoadOptionVariableTest, WriteRefusesRecordsThatNameNoVariable) {
  const Bytes Good = DiskFilePath();
  Bytes Broken = Good;
  Broken.resize(Broken.size() - 4); // no end node
  Broken.push_back(0x01);
  Broken.push_back(0x01);
  Broken.push_back(0x00);
  Broken.push_back(0x00);
  struct WriteCase {
    const char *Name;
    UINTN Number;
    UINT32 Type;
    const Bytes *PathBytes;
  } const Cases[] = {
      {"unassigned number", LOAD_OPTION_NUMBER_UNASSIGNED, LoadOptionTypeBoot, &Good},
      {"no path", 1, LoadOptionTypeBoot, nullptr},
      {"type above driver", 1, 2, &Good},
      {"broken path", 1, LoadOptionTypeBoot, &Broken},
  };
  for (const WriteCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    LoadOption Option{};
    Option.OptionNumber = Case.Number;
    Option.OptionType = static_cast<LOAD_OPTION_TYPE>(Case.Type);
    Option.Description = const_cast<CHAR16 *>(u"X");
    Option.FilePath = Case.PathBytes
                          ? reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(const_cast<UINT8 *>(Case.PathBytes->data()))
                          : nullptr;
    EXPECT_EQ(WriteBootOptionVariable(&Option), EFI_INVALID_PARAMETER);
  }
  EXPECT_TRUE(Sim.Variables.All().empty());
}

TEST_F(LoadOptionVariableTest, SetVariableFailureIsReturned) {
  TestOption Built(DiskFilePath(), LOAD_OPTION_ACTIVE, {}, 3);
  ASSERT_EQ(Built.Status, EFI_SUCCESS);
  Sim.Variables.FailSetVariable(u"Boot0003", EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(WriteBootOptionVariable(&Built.Option), EFI_OUT_OF_RESOURCES);
  EXPECT_FALSE(Sim.Variables.Exists(u"Boot0003", EFI_GLOBAL_VARIABLE));
}

TEST_F(LoadOptionVariableTest, InitRefusesMissingOrInconsistentParts) {
  const Bytes PathBytes = DiskFilePath();
  const auto *Good = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(PathBytes.data());
  const UINT8 Data[1] = {1};
  struct InitCase {
    const char *Name;
    const CHAR16 *Description;
    const EFI_DEVICE_PATH_PROTOCOL *FilePath;
    const UINT8 *Optional;
    UINT32 OptionalSize;
  } const Cases[] = {
      {"no description", nullptr, Good, nullptr, 0},
      {"no path", u"X", nullptr, nullptr, 0},
      {"data without size", u"X", Good, Data, 0},
      {"size without data", u"X", Good, nullptr, 1},
  };
  for (const InitCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    LoadOption Option;
    std::memset(&Option, 0x5A, sizeof(Option));
    EXPECT_EQ(InitLoadOption(&Option, 1, LoadOptionTypeBoot, 1, Case.Description, Case.FilePath, Case.Optional,
                             Case.OptionalSize, nullptr),
              EFI_INVALID_PARAMETER);
    EXPECT_EQ(Option.Description, nullptr) << "a refused record is left cleared, safe to free";
    FreeLoadOption(&Option);
  }
}

// Every allocation the read makes is failed in turn: the result is a clean failure that is not
// mistaken for a missing or malformed option, and nothing is left allocated.
TEST_F(LoadOptionVariableTest, ReadUnderFailedAllocationsLeaksNothing) {
  Bytes Optional{1, 2};
  Append(Optional, Trailer(4));
  PutBootOption(Sim, 1, LoadOptionBytes(1, u"Disk", DiskFilePath(), Optional));
  for (unsigned long Nth = 1;; Nth++) {
    SCOPED_TRACE(Nth);
    const unsigned long Before = Sim.Memory.AllocationCount();
    Sim.Memory.FailAllocation(Nth);
    LoadOption Option{};
    const EFI_STATUS Status = LoadBootOptionByNumber(1, &Option);
    const bool Failed = Sim.Memory.AllocationCount() - Before >= Nth;
    Sim.Memory.FailAllocation(0);
    FreeLoadOption(&Option);
    EXPECT_TRUE(Sim.Memory.Outstanding().empty()) << Sim.Memory.DescribeOutstanding();
    EXPECT_EQ(Status, Failed ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS);
    if (!Failed) {
      break;
    }
  }
}

TEST_F(LoadOptionVariableTest, WriteUnderFailedAllocationWritesNothing) {
  TestOption Built(DiskFilePath(), LOAD_OPTION_ACTIVE, {}, 3);
  ASSERT_EQ(Built.Status, EFI_SUCCESS);
  Sim.Memory.FailAllocation(1);
  EXPECT_EQ(WriteBootOptionVariable(&Built.Option), EFI_OUT_OF_RESOURCES);
  EXPECT_FALSE(Sim.Variables.Exists(u"Boot0003", EFI_GLOBAL_VARIABLE));
}

} // namespace
