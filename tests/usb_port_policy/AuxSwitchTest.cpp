// The auxiliary switch on the board: the EC register through its banked window and the hub's
// GPIO pad with ownership, locks and the sideband messages, as the devices see the accesses.
#include "UsbPortPolicyTest.h"

#include "usb_port_policy/PchGpio.h"

namespace {

constexpr UINT8 SERIES_1_PORT = 0x6B;
constexpr UINT16 SERIES_1_DW0 = 0x600 + 19 * 16;
constexpr UINT32 PAD_19 = 1u << 19;

class AuxSwitchTest : public UsbPortPolicyTest {
protected:
  void SetUp() override {
    UsbPortPolicyTest::SetUp();
    SetMode(0);
    Pch.LpcDeviceId = 0xA30C; // masks to 0xA300: series 1
    Pch.EcBankSelect = 5;
    Pch.EcBanks[12][0] = 0xF6;
    Pch.SetPcr(SERIES_1_PORT, SERIES_1_DW0, 0x00001D00); // native mode 7, TX disabled
  }
  void Start(UINT8 PadControl) {
    PutConfig({.PadControl = PadControl});
    ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  }
  UINT32 Dw0() { return Pch.Pcr(SERIES_1_PORT, SERIES_1_DW0); }
  size_t WindowWrites() {
    size_t Count = 0;
    for (const sim::PchAccess &Access : Pch.Accesses()) {
      Count += Access.Write && Access.Address >= 0xFD000000 ? 1 : 0;
    }
    return Count;
  }
};

TEST_F(AuxSwitchTest, SwitchOnSetsBitZeroClearsBitOneAndRestoresTheBank) {
  Start(1);
  const std::vector<std::pair<UINT16, UINT8>> Expected = {
      {0x9FF, 12}, {0x9FF, 5}, {0x9FF, 12}, {0x915, 0xF5}, {0x9FF, 5}};
  EXPECT_EQ(Pch.EcWrites, Expected);
  EXPECT_EQ(Pch.EcBankSelect, 5);
  EXPECT_EQ(Dw0(), 0x00000201u); // GPIO mode, RX disabled, TX enabled, driven high
}

TEST_F(AuxSwitchTest, SwitchOffClearsBothBitsAndDrivesLow) {
  Pch.EcBankSelect = 12;
  Pch.EcBanks[12][0] = 0xF7;
  Start(0);
  const std::vector<std::pair<UINT16, UINT8>> Expected = {{0x915, 0xF4}}; // no bank select at all
  EXPECT_EQ(Pch.EcWrites, Expected);
  EXPECT_EQ(Dw0(), 0x00000200u);
}

TEST_F(AuxSwitchTest, ALockedPadIsUnlockedWrittenAndLockedAgain) {
  Pch.SetPcr(SERIES_1_PORT, 0x80, PAD_19 | 0x1); // configuration lock of pads 19 and 0
  Start(1);
  EXPECT_EQ(Dw0(), 0x00000201u);
  EXPECT_EQ(Pch.Pcr(SERIES_1_PORT, 0x80), PAD_19 | 0x1);
  // Mode and output each unlock and relock; the TX write touches only bit 0, so only the TX lock
  // (clear here) would be looked at.
  const std::vector<UINT32> Values = {0x1, PAD_19 | 0x1, 0x1, PAD_19 | 0x1, 0x1, PAD_19 | 0x1};
  ASSERT_EQ(Pch.Sideband().size(), Values.size());
  for (size_t Index = 0; Index < Values.size(); Index++) {
    EXPECT_EQ(Pch.Sideband()[Index].PortId, SERIES_1_PORT);
    EXPECT_EQ(Pch.Sideband()[Index].Offset, 0x80u);
    EXPECT_EQ(Pch.Sideband()[Index].Value, Values[Index]) << Index;
    EXPECT_EQ(Pch.Sideband()[Index].Opcode, 0x13);
  }
}

TEST_F(AuxSwitchTest, TheTxLockIsHandledOnlyWhenTheTxStateChanges) {
  Pch.SetPcr(SERIES_1_PORT, 0x84, PAD_19);
  Start(1);
  ASSERT_EQ(Pch.Sideband().size(), 2u);
  EXPECT_EQ(Pch.Sideband()[0].Offset, 0x84u);
  EXPECT_EQ(Pch.Sideband()[0].Value, 0u);
  EXPECT_EQ(Pch.Sideband()[1].Value, PAD_19);
  EXPECT_EQ(Dw0() & 1, 1u);
}

TEST_F(AuxSwitchTest, TheSidebandMessageWritesTheBridgeRegistersInOrder) {
  Pch.SetPcr(SERIES_1_PORT, 0x84, PAD_19);
  Start(1);
  std::vector<std::pair<UINTN, UINT64>> BridgeWrites;
  for (const sim::PchAccess &Access : Pch.Accesses()) {
    if (Access.Write && Access.Address >= 0xF00F9000 && Access.Address < 0xF00FA000) {
      BridgeWrites.push_back({Access.Address - 0xF00F9000, Access.Value});
    }
  }
  ASSERT_GE(BridgeWrites.size(), 6u);
  const std::vector<std::pair<UINTN, UINT64>> First = {{0xD0, (UINT64(SERIES_1_PORT) << 24) | 0x84},
                                                       {0xDC, 0},
                                                       {0xD8, 0x1300},
                                                       {0xDA, 0xF000},
                                                       {0xD4, 0},
                                                       {0xD8, 0x1301}};
  BridgeWrites.resize(6);
  EXPECT_EQ(BridgeWrites, First);
}

TEST_F(AuxSwitchTest, APadOwnedByAnotherAgentIsNotWritten) {
  Pch.SetPcr(SERIES_1_PORT, 0x20 + 2 * 4, 1u << 12); // pad 19's nibble: owner 1
  Start(1);
  EXPECT_EQ(Dw0(), 0x00001D00u);
  EXPECT_EQ(WindowWrites(), 0u);
  EXPECT_TRUE(Traced("GpioSetPadMode: EFI_UNSUPPORTED"));
  EXPECT_TRUE(Traced("GpioSetPadTx: EFI_UNSUPPORTED"));
  EXPECT_EQ(Pch.EcBanks[12][0], 0xF5); // the EC register is still written
}

// On series 2 the switch pad is pad 19 of a group with nine pads: the pad does not exist there,
// so nothing of the hub is touched; the EC register is.
TEST_F(AuxSwitchTest, OnSeries2ThePadIsInvalidAndNothingIsWritten) {
  Pch.LpcDeviceId = 0x9D8A; // masks to 0x9D80
  Start(1);
  EXPECT_EQ(AuxSwitchPad(), 0x040A0013u);
  EXPECT_TRUE(Pch.Accesses().empty());
  EXPECT_TRUE(Traced("GpioSetPadMode: EFI_INVALID_PARAMETER"));
  EXPECT_EQ(Pch.EcBanks[12][0], 0xF5);
}

TEST_F(AuxSwitchTest, AHiddenBridgeFailsTheLockButTheWriteStillHappens) {
  Pch.BridgeHidden = true;
  Pch.SetPcr(SERIES_1_PORT, 0x80, PAD_19);
  Start(1);
  EXPECT_TRUE(Pch.Sideband().empty());
  EXPECT_TRUE(Traced("GpioUnlockPad: EFI_DEVICE_ERROR"));
  EXPECT_NE(Sim.Log.Find("PchLockedWrite", "pad 19"), -1); // the write reached the locked pad
}

TEST_F(AuxSwitchTest, ARefusedSidebandMessageIsADeviceError) {
  Pch.SidebandResponse = 1;
  Pch.SetPcr(SERIES_1_PORT, 0x84, PAD_19);
  Start(1);
  EXPECT_TRUE(Traced("GpioUnlockPad: EFI_DEVICE_ERROR"));
}

TEST_F(AuxSwitchTest, WithoutChoicesTheSwitchIsNotTouched) {
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  EXPECT_TRUE(Pch.EcWrites.empty());
  EXPECT_TRUE(Pch.Accesses().empty());
}

// The pad operations themselves, on pads the table does not have and with a bad level.
TEST_F(AuxSwitchTest, InvalidPadsAndLevelsAreRefusedWithoutAnyWrite) {
  const GPIO_PAD Invalid[] = {0x040A0013, 0x03110000, 0x030A0018, 0x03000000};
  for (GPIO_PAD Pad : Invalid) {
    SCOPED_TRACE(Pad);
    UINT8 Owner = 9;
    EXPECT_FALSE(GpioIsPadValid(Pad));
    EXPECT_EQ(GpioGetPadOwnership(Pad, &Owner), EFI_INVALID_PARAMETER);
    EXPECT_EQ(GpioSetPadMode(Pad, GPIO_MODE_GPIO), EFI_INVALID_PARAMETER);
    EXPECT_EQ(GpioSetPadOutput(Pad), EFI_INVALID_PARAMETER);
    EXPECT_EQ(GpioSetPadTx(Pad, 1), EFI_INVALID_PARAMETER);
    GpioWritePadDw0(Pad, 0, 0xFFFFFFFF);
  }
  EXPECT_EQ(GpioSetPadTx(0x030A0013, 2), EFI_INVALID_PARAMETER);
  EXPECT_EQ(WindowWrites(), 0u);
}

} // namespace

namespace {

struct SeriesCase {
  const char *Name;
  UINT16 DeviceId;
  UINT8 Series;
  GPIO_PAD Pad;
};

const SeriesCase SERIES_CASES[] = {
    {.Name = "Family0280", .DeviceId = 0x0285, .Series = PCH_SERIES_2, .Pad = 0x040A0013},
    {.Name = "Family9D80", .DeviceId = 0x9D8A, .Series = PCH_SERIES_2, .Pad = 0x040A0013},
    {.Name = "Family0680", .DeviceId = 0x069F, .Series = PCH_SERIES_1, .Pad = 0x030A0013},
    {.Name = "FamilyA300", .DeviceId = 0xA30C, .Series = PCH_SERIES_1, .Pad = 0x030A0013},
    // An unknown hub is treated like series 1.
    {.Name = "UnknownHub", .DeviceId = 0x1234, .Series = PCH_SERIES_UNKNOWN, .Pad = 0x030A0013},
    {.Name = "NoHub", .DeviceId = 0xFFFF, .Series = PCH_SERIES_UNKNOWN, .Pad = 0x030A0013},
};

class PchSeriesTest : public UsbPortPolicyTest, public ::testing::WithParamInterface<SeriesCase> {};

TEST_P(PchSeriesTest, TheDeviceIdFamilyNamesTheSeriesAndTheSwitchPad) {
  Pch.LpcDeviceId = GetParam().DeviceId;
  EXPECT_EQ(PchSeries(), GetParam().Series);
  EXPECT_EQ(AuxSwitchPad(), GetParam().Pad);
  EXPECT_EQ(GpioIsPadValid(GetParam().Pad), GetParam().Series != PCH_SERIES_2);
}

INSTANTIATE_TEST_SUITE_P(DeviceIds, PchSeriesTest, ::testing::ValuesIn(SERIES_CASES), CaseName);

} // namespace
