// The SMM channel against the simulated SMM Communication protocol and region table: what the SMM
// side receives, what comes back to the caller, and that the region is handed back clean.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <vector>

#include "platform/host/Simulator.h"
#include "platform/lib/Globals.h"
#include "recovery/core/FirmwareMessage.h"
#include "platform/lib/SmmChannel.h"

namespace {

// Entry 0 is the platform's, which leaves entries 1 to 3 for the channel to claim.
constexpr UINT32 ENTRIES = 4;

// Publishes the region table for each test but leaves the SMM protocol out, so a test can also
// cover the channel without it.
class SmmChannelTest : public ::testing::Test {
protected:
  void SetUp() override {
    InitializeDriverLib(nullptr, Sim.SystemTable());
    ASSERT_EQ(Sim.Smm.PublishRegionTable(Sim.BootServices(), ENTRIES, 1), EFI_SUCCESS);
  }
  // Pool or pages still allocated when a test ends count as a leak.
  void TearDown() override { EXPECT_TRUE(Sim.Memory.Outstanding().empty()) << Sim.Memory.DescribeOutstanding(); }

  void InstallSmm() { ASSERT_EQ(Sim.Smm.InstallProtocol(Sim.BootServices()), EFI_SUCCESS); }

  // The simulator's memory lies in this process, so a physical address can be used as a pointer.
  UINT8 *EntryBuffer(UINT32 Index) {
    return reinterpret_cast<UINT8 *>(static_cast<UINTN>(Sim.Smm.Entry(Index)->PhysicalStart));
  }

  // A free entry has the type EfiConventionalMemory, no claim mark in Attribute and a page of
  // zeros. The loop starts at 1 because entry 0 is never the channel's to hand back.
  void ExpectRegionHandedBack() {
    for (UINT32 Index = 1; Index < ENTRIES; Index++) {
      EFI_MEMORY_DESCRIPTOR *Entry = Sim.Smm.Entry(Index);
      EXPECT_EQ(Entry->Type, EfiConventionalMemory) << "entry " << Index;
      EXPECT_EQ(Entry->Attribute, 0u) << "entry " << Index;
      std::vector<UINT8> Zero(EFI_PAGE_SIZE, 0);
      EXPECT_EQ(std::memcmp(EntryBuffer(Index), Zero.data(), Zero.size()), 0) << "entry " << Index << " not zeroed";
    }
  }

  // The values differ from byte to byte (0xA0 to 0xBF, then 0x01020304), so shifted or swapped
  // bytes cannot pass unnoticed.
  static RecoveryEventRecord SampleRecord() {
    RecoveryEventRecord Record{};
    for (UINT8 Index = 0; Index < 32; Index++) {
      Record.RecoveryRequestData[Index] = static_cast<UINT8>(0xA0 + Index);
    }
    Record.TriggerKind = 3;
    Record.SourceKind = 0x01020304;
    Record.ArmedMarkerMissing = 1;
    return Record;
  }

  sim::Simulator Sim;
};

// What the SMM side sees of one message, captured inside the handler while the buffers are live.
struct Seen {
  FirmwareMessage Message{};
  std::vector<UINT8> Data;
  UINTN CommSize = 0;
  const void *MessageAddress = nullptr;
};

// The message and its data are claimed one after the other, so they land in entries 1 and 2.
TEST_F(SmmChannelTest, HandlerReceivesMessageAndDataInClaimedEntries) {
  InstallSmm();
  Seen Got;
  Sim.Smm.SetHandler([&](VOID *CommBuffer, UINTN *CommSize) {
    Got.MessageAddress = CommBuffer;
    Got.CommSize = *CommSize;
    std::memcpy(&Got.Message, CommBuffer, sizeof(FirmwareMessage));
    auto *Data = reinterpret_cast<UINT8 *>(static_cast<UINTN>(Got.Message.DataAddress));
    // The data has to be copied here: the region is zeroed before SendFirmwareMessage returns.
    Got.Data.assign(Data, Data + Got.Message.DataSize);
    auto *Message = static_cast<FirmwareMessage *>(CommBuffer);
    Message->ReturnStatus = EFI_SUCCESS;
  });

  RecoveryEventRecord Record = SampleRecord();
  UINTN Size = sizeof(Record);
  EXPECT_EQ(SendFirmwareMessage(FIRMWARE_RECOVERY_REQUESTED, &Record, &Size), EFI_SUCCESS);

  EXPECT_EQ(Got.MessageAddress, EntryBuffer(1)) << "entry 0 belongs to the platform";
  EXPECT_EQ(Got.CommSize, sizeof(FirmwareMessage));
  EXPECT_EQ(std::memcmp(&Got.Message.HeaderGuid, &RECOVERY_SMM_HANDLER_GUID, sizeof(EFI_GUID)), 0);
  // As the SMM communicate header defines it, the length leaves out the GUID and the length field
  // itself.
  EXPECT_EQ(Got.Message.MessageLength, 24u);
  EXPECT_EQ(Got.Message.DataAddress, reinterpret_cast<UINTN>(EntryBuffer(2)));
  EXPECT_EQ(Got.Message.DataSize, 39u);
  EXPECT_EQ(Got.Message.FunctionCode, FIRMWARE_RECOVERY_REQUESTED);
  // The OR is 0 only if all three reserved bytes are 0.
  EXPECT_EQ(Got.Message.Reserved[0] | Got.Message.Reserved[1] | Got.Message.Reserved[2], 0);
  ASSERT_EQ(Got.Data.size(), 39u);
  EXPECT_EQ(std::memcmp(Got.Data.data(), &Record, 39), 0);
  // The source kind follows 32 request bytes and one trigger byte, so it starts at offset 33 with
  // its lowest byte, 0x04 of 0x01020304.
  EXPECT_EQ(Got.Data[33], 0x04) << "source kind is little-endian at an odd offset";
  EXPECT_EQ(Size, 39u);
  ExpectRegionHandedBack();
}

TEST_F(SmmChannelTest, ReturnStatusIsPresetToNotFound) {
  InstallSmm();
  // Starts as EFI_SUCCESS, so the check below can pass only if the handler ran and found the
  // preset.
  EFI_STATUS Preset = EFI_SUCCESS;
  Sim.Smm.SetHandler(
      [&](VOID *CommBuffer, UINTN *) { Preset = static_cast<FirmwareMessage *>(CommBuffer)->ReturnStatus; });
  RecoveryEventRecord Record{};
  UINTN Size = sizeof(Record);
  // A handler that does not answer leaves the preset, so the caller sees EFI_NOT_FOUND.
  EXPECT_EQ(SendFirmwareMessage(FIRMWARE_FETCH_REQUEST_DATA, &Record, &Size), EFI_NOT_FOUND);
  EXPECT_EQ(Preset, EFI_NOT_FOUND);
  EXPECT_EQ(Size, 39u);
}

// One scripted answer of the SMM side and what the caller must find in its size and buffer
// afterwards.
struct AnswerCase {
  const char *Name;
  EFI_STATUS HandlerStatus;
  // The size the handler reports, whatever it really wrote.
  UINT32 HandlerDataSize;
  UINTN ExpectedSize;
  // Bytes at the start of the caller's buffer that must have changed; the rest must keep its fill.
  size_t BytesCopiedBack;
};
// Named in test listings by the case's own name rather than its bytes.
void PrintTo(const AnswerCase &Case, std::ostream *Out) { *Out << Case.Name; }

class SmmAnswerTest : public SmmChannelTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(SmmAnswerTest, AnswerIsCopiedBackWithinTheCallersBuffer) {
  const AnswerCase &Case = GetParam();
  InstallSmm();
  Sim.Smm.SetHandler([&](VOID *CommBuffer, UINTN *) {
    auto *Message = static_cast<FirmwareMessage *>(CommBuffer);
    auto *Data = reinterpret_cast<UINT8 *>(static_cast<UINTN>(Message->DataAddress));
    // All 39 bytes are written in every case, so the reported size and status alone decide how
    // much comes back.
    std::memset(Data, 0x5A, 39);
    Message->DataSize = Case.HandlerDataSize;
    Message->ReturnStatus = Case.HandlerStatus;
  });

  // One byte past the record guards against a copy beyond the caller's Size.
  UINT8 Buffer[40];
  std::memset(Buffer, 0x11, sizeof(Buffer));
  UINTN Size = 39;
  EXPECT_EQ(SendFirmwareMessage(FIRMWARE_FETCH_REQUEST_DATA, Buffer, &Size), Case.HandlerStatus);
  EXPECT_EQ(Size, Case.ExpectedSize);
  for (size_t Index = 0; Index < sizeof(Buffer); Index++) {
    // For LongerAnswerIsCut the handler reports 100 bytes: Size becomes 100, but the copy stops at
    // the 39 the caller offered, so byte 39 is still 0x11.
    EXPECT_EQ(Buffer[Index], Index < Case.BytesCopiedBack ? 0x5A : 0x11) << "byte " << Index;
  }
  ExpectRegionHandedBack();
}

// Success reports the handler's size and copies no more than the caller's buffer takes.
// EFI_BUFFER_TOO_SMALL reports the needed size, here 64, and copies nothing. Any other error
// leaves both size and buffer alone.
INSTANTIATE_TEST_SUITE_P(Answers, SmmAnswerTest,
                         ::testing::Values(AnswerCase{"FullAnswer", EFI_SUCCESS, 39, 39, 39},
                                           AnswerCase{"ShorterAnswer", EFI_SUCCESS, 10, 10, 10},
                                           AnswerCase{"LongerAnswerIsCut", EFI_SUCCESS, 100, 100, 39},
                                           AnswerCase{"BufferTooSmallReportsSize", EFI_BUFFER_TOO_SMALL, 64, 64, 0},
                                           AnswerCase{"OtherErrorLeavesSize", EFI_ACCESS_DENIED, 5, 39, 0}),
                         [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(SmmChannelTest, MessageWithoutDataCarriesNoAddress) {
  InstallSmm();
  FirmwareMessage Got{};
  Sim.Smm.SetHandler([&](VOID *CommBuffer, UINTN *) {
    std::memcpy(&Got, CommBuffer, sizeof(Got));
    static_cast<FirmwareMessage *>(CommBuffer)->ReturnStatus = EFI_SUCCESS;
  });
  // The preset is EFI_NOT_FOUND, so EFI_SUCCESS proves the handler ran and the zeros below were
  // read from a real message.
  EXPECT_EQ(SendFirmwareMessage(FIRMWARE_RECOVERY_CANCELLED, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Got.DataAddress, 0u);
  EXPECT_EQ(Got.DataSize, 0u);
  EXPECT_EQ(Got.FunctionCode, FIRMWARE_RECOVERY_CANCELLED);
  ExpectRegionHandedBack();
}

// A buffer without a size, a size without a buffer and a size of 0 are all refused before anything
// is sent.
TEST_F(SmmChannelTest, DataAndSizeMustComeTogether) {
  InstallSmm();
  UINT8 Data[39] = {};
  UINTN Size = sizeof(Data);
  UINTN Zero = 0;
  EXPECT_EQ(SendFirmwareMessage(4, Data, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(SendFirmwareMessage(4, nullptr, &Size), EFI_INVALID_PARAMETER);
  EXPECT_EQ(SendFirmwareMessage(4, Data, &Zero), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(Sim.Smm.Messages().empty());
}

TEST_F(SmmChannelTest, WithoutTheProtocolThePresetStatusIsTheResult) {
  RecoveryEventRecord Record = SampleRecord();
  RecoveryEventRecord Before = Record;
  UINTN Size = sizeof(Record);
  EXPECT_EQ(SendFirmwareMessage(FIRMWARE_FETCH_REQUEST_DATA, &Record, &Size), EFI_NOT_FOUND);
  // Nothing is copied back on this path, so the caller's record keeps what it held before the
  // call.
  EXPECT_EQ(std::memcmp(&Record, &Before, sizeof(Record)), 0);
  EXPECT_EQ(Size, 39u);
  ExpectRegionHandedBack();
}

// Locating such a protocol succeeds but yields a null pointer, so the channel has to check the
// pointer as well as the status.
TEST_F(SmmChannelTest, AProtocolInstalledWithoutAnInterfaceCountsAsMissing) {
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(gBS->InstallProtocolInterface(&Handle, &EFI_SMM_COMMUNICATION_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, nullptr),
            EFI_SUCCESS);
  RecoveryEventRecord Record = SampleRecord();
  UINTN Size = sizeof(Record);
  EXPECT_EQ(SendFirmwareMessage(FIRMWARE_FETCH_REQUEST_DATA, &Record, &Size), EFI_NOT_FOUND);
  ExpectRegionHandedBack();
}

// Does not use the fixture, whose SetUp would publish the region table that must be absent here.
TEST(SmmChannelWithoutRegion, NothingCanBeClaimed) {
  sim::Simulator Sim;
  InitializeDriverLib(nullptr, Sim.SystemTable());
  ASSERT_EQ(Sim.Smm.InstallProtocol(Sim.BootServices()), EFI_SUCCESS);
  VOID *Address = nullptr;
  EXPECT_EQ(ClaimRegionBuffer(48, &Address), EFI_OUT_OF_RESOURCES);
  RecoveryEventRecord Record{};
  UINTN Size = sizeof(Record);
  EXPECT_EQ(SendFirmwareMessage(4, &Record, &Size), EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE(Sim.Smm.Messages().empty());
  ReleaseRegionBuffers(); // must be harmless without a table
}

TEST_F(SmmChannelTest, ClaimTakesTheFirstFreeEntryLargeEnoughAndMarksIt) {
  // Entry 1 busy, entry 2 big enough: the claim lands in entry 2 and entry 0 is never touched.
  Sim.Smm.Entry(1)->Type = 0;
  // Fills past the 48 bytes claimed below, so the test can see where the zeroing stops.
  std::memset(EntryBuffer(2), 0xEE, 64);
  VOID *Address = nullptr;
  ASSERT_EQ(ClaimRegionBuffer(48, &Address), EFI_SUCCESS);
  EXPECT_EQ(Address, EntryBuffer(2));
  EXPECT_EQ(Sim.Smm.Entry(2)->Type, 0u);
  // The claimed size is in the upper 32 bits and bit 0 marks the claim: 48 bytes give
  // 0x3000000001.
  EXPECT_EQ(Sim.Smm.Entry(2)->Attribute, (48ull << 32) | 1);
  EXPECT_EQ(EntryBuffer(2)[47], 0) << "claimed bytes are zeroed";
  EXPECT_EQ(EntryBuffer(2)[48], 0xEE) << "only the claimed size is zeroed";
  EXPECT_EQ(Sim.Smm.Entry(0)->Type, EfiConventionalMemory);
  EXPECT_EQ(Sim.Smm.Entry(0)->Attribute, 0u);

  EXPECT_EQ(ClaimRegionBuffer(0, &Address), EFI_INVALID_PARAMETER);
  // Each entry is one page and a claim never spans two, so one byte more than a page fits nowhere,
  // while exactly a page fits entry 3.
  EXPECT_EQ(ClaimRegionBuffer(EFI_PAGE_SIZE + 1, &Address), EFI_OUT_OF_RESOURCES) << "no entry holds it";
  ASSERT_EQ(ClaimRegionBuffer(EFI_PAGE_SIZE, &Address), EFI_SUCCESS);
  EXPECT_EQ(Address, EntryBuffer(3));
  // Entry 0 still has the free type here, yet even a claim of one byte must not fall back on it.
  EXPECT_EQ(ClaimRegionBuffer(1, &Address), EFI_OUT_OF_RESOURCES) << "every usable entry is taken";
}

// Release works from the claim mark in Attribute: it zeroes the marked bytes and clears the mark,
// but does not change Type.
TEST_F(SmmChannelTest, ReleaseZeroesClaimedBytesAndLeavesOtherEntries) {
  VOID *Address = nullptr;
  ASSERT_EQ(ClaimRegionBuffer(16, &Address), EFI_SUCCESS);
  std::memset(Address, 0x77, 16);
  std::memset(EntryBuffer(3), 0x33, 8); // not claimed: release must not touch it
  ReleaseRegionBuffers();
  EXPECT_EQ(Sim.Smm.Entry(1)->Attribute, 0u);
  EXPECT_EQ(Sim.Smm.Entry(1)->Type, 0u) << "the entry is handed back only by the next message";
  for (int Index = 0; Index < 16; Index++) {
    EXPECT_EQ(EntryBuffer(1)[Index], 0);
  }
  EXPECT_EQ(EntryBuffer(3)[0], 0x33);
}

TEST_F(SmmChannelTest, ReleaseNeverZeroesPastTheEntry) {
  // A mark claiming more than the entry holds must not make the release write beyond its pages.
  Sim.Smm.Entry(1)->Type = 0;
  // The mark claims 8 pages, 32768 bytes, in an entry of 4096, so the release has to stop at the
  // entry's own size.
  Sim.Smm.Entry(1)->Attribute = (static_cast<UINT64>(EFI_PAGE_SIZE * 8) << 32) | 1;
  std::memset(EntryBuffer(1), 0x44, EFI_PAGE_SIZE);
  ReleaseRegionBuffers();
  // The last byte of the page is 0, so the limit is the whole entry and not less.
  EXPECT_EQ(EntryBuffer(1)[EFI_PAGE_SIZE - 1], 0);
  EXPECT_EQ(Sim.Smm.Entry(1)->Attribute, 0u);
}

// The entries must come back on the failure path too; otherwise a few failed messages would use up
// the region.
TEST_F(SmmChannelTest, CommunicateHandsEveryEntryBackEvenWithoutTheProtocol) {
  VOID *Address = nullptr;
  ASSERT_EQ(ClaimRegionBuffer(48, &Address), EFI_SUCCESS);
  EXPECT_EQ(CommunicateRegionMessage(Address, 48), EFI_NOT_FOUND);
  EXPECT_EQ(Sim.Smm.Entry(1)->Type, EfiConventionalMemory);
  EXPECT_EQ(CommunicateRegionMessage(Address, 0), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(Sim.Smm.Messages().empty());
}

TEST_F(SmmChannelTest, ProtocolIsKeptAfterTheFirstSuccess) {
  InstallSmm();
  VOID *Address = nullptr;
  ASSERT_EQ(ClaimRegionBuffer(48, &Address), EFI_SUCCESS);
  // No handler is set, so this status tells that the message was delivered, not how the SMM side
  // answered it.
  EXPECT_EQ(CommunicateRegionMessage(Address, 48), EFI_SUCCESS);
  // Once found the protocol is not looked up again, so a later uninstall does not stop messages.
  void *Interface = nullptr;
  // Uninstalling needs the handle together with the exact interface pointer installed on it, so
  // both are looked up first.
  ASSERT_EQ(Sim.BootServices()->LocateProtocol(&EFI_SMM_COMMUNICATION_PROTOCOL_GUID, nullptr, &Interface), EFI_SUCCESS);
  EFI_HANDLE Handles[8];
  UINTN HandlesSize = sizeof(Handles);
  ASSERT_EQ(Sim.BootServices()->LocateHandle(ByProtocol, &EFI_SMM_COMMUNICATION_PROTOCOL_GUID, nullptr, &HandlesSize,
                                             Handles),
            EFI_SUCCESS);
  ASSERT_EQ(Sim.BootServices()->UninstallProtocolInterface(Handles[0], &EFI_SMM_COMMUNICATION_PROTOCOL_GUID, Interface),
            EFI_SUCCESS);
  // The first message handed its entry back, so the second needs a claim of its own.
  ASSERT_EQ(ClaimRegionBuffer(48, &Address), EFI_SUCCESS);
  EXPECT_EQ(CommunicateRegionMessage(Address, 48), EFI_SUCCESS);
  // Counts both messages, which shows that the second really reached the SMM side after the
  // uninstall.
  EXPECT_EQ(Sim.Smm.Messages().size(), 2u);
}

} // namespace
