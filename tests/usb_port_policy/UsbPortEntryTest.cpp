// What the driver's entry leaves for the platform: the implementation record, the restricted
// state token, and a clean unload when the filter cannot be registered.
#include "UsbPortPolicyTest.h"

#include "platform/services/UsbPortControl.h"

namespace {

class UsbPortEntryTest : public UsbPortPolicyTest {};

TEST_F(UsbPortEntryTest, PerPortModePublishesCountsGroup18AndCapabilities) {
  SetCounts({4, 3, 0, 2, 0, 1});
  Control.SetPresent(18, true);
  Sim.Pcds.DefineBool(nullptr, 546, true);
  Sim.Pcds.DefineBool(nullptr, 364, true);
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  const std::vector<UINT8> Expected = {1, 4, 3, 0, 2, 0, 1, 0, 1, 2, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(Implementation(), Expected);
  EXPECT_EQ(Sim.Variables.Get(u"ExUsbPortImplementation", KX_VARIABLE_GUID)->Attributes, NV_BS_RT);
}

TEST_F(UsbPortEntryTest, GlobalModePublishesNoCounts) {
  SetMode(2);
  SetCounts({4, 3, 0, 0, 0, 0});
  Control.SetPresent(18, true);
  Sim.Pcds.DefineBool(nullptr, 402, true);
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  const std::vector<UINT8> Expected = {2, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(Implementation(), Expected);
}

TEST_F(UsbPortEntryTest, ForcedOffZeroesTheFirstSeventeenBytes) {
  SetCounts({4, 0, 0, 0, 0, 0});
  SetForcedOff(true);
  Sim.Pcds.DefineBool(nullptr, 546, true);
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  EXPECT_EQ(Implementation(), std::vector<UINT8>(24, 0));
}

TEST_F(UsbPortEntryTest, AnExistingVariableKeepsItsAttributes) {
  constexpr UINT32 BS_RT = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  Sim.Variables.Put(u"ExUsbPortImplementation", KX_VARIABLE_GUID, BS_RT, std::vector<UINT8>(30, 0xAA));
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  auto Stored = Sim.Variables.Get(u"ExUsbPortImplementation", KX_VARIABLE_GUID);
  EXPECT_EQ(Stored->Attributes, BS_RT);
  EXPECT_EQ(Stored->Data.size(), 24u);
}

// A configuration shorter than the bytes the driver reads counts as absent: nothing is applied,
// the switch is not touched, and nothing is read past the variable's end.
TEST_F(UsbPortEntryTest, AShortConfigurationCountsAsAbsent) {
  SetCounts({2, 0, 0, 0, 0, 0});
  Sim.Variables.Put(u"ExUsbPortConfig", KX_VARIABLE_GUID, NV_BS_RT, std::vector<UINT8>(69, 1));
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  EXPECT_TRUE(Writes().empty());
  EXPECT_TRUE(Pch.EcWrites.empty());
  EXPECT_EQ(PortStateToken(), 0);
}

TEST_F(UsbPortEntryTest, ControlOptionsSetTheRestrictedState) {
  Sim.Variables.Put(u"KX_UsbControlOptions", KX_VARIABLE_GUID, NV_BS_RT, {1});
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  EXPECT_EQ(PortStateToken(), PORT_STATE_RESTRICTED);
}

TEST_F(UsbPortEntryTest, AFailingGroupWriteIsTracedAndTheEntryGoesOn) {
  SetCounts({2, 0, 0, 0, 0, 0});
  Control.SetSetStatus(EFI_DEVICE_ERROR);
  PutConfig({.Side = {{1, {1, 1}}}});
  EXPECT_EQ(StartDriver(), EFI_SUCCESS);
  EXPECT_TRUE(Traced("SetPortGroup: EFI_DEVICE_ERROR"));
  EXPECT_NE(Control.Filter(), nullptr);
}

// The image unloads when the filter cannot be registered; nothing of it may stay armed.
TEST_F(UsbPortEntryTest, ARefusedFilterUnloadsTheDriverCleanly) {
  SetCounts({2, 0, 0, 0, 0, 0});
  InstallSetup();
  Control.SetRegisterStatus(EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(StartDriver(), EFI_OUT_OF_RESOURCES);
  EXPECT_NE(Sim.Log.Find("HiiRemovePackageList", "54357618-E106-406C-A5CE-AD7A1BA3CCCD"), -1);
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(gBS->InstallProtocolInterface(&Handle, &SETUP_STRINGS_REFRESH_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, nullptr),
            EFI_SUCCESS);
  EXPECT_TRUE(Sim.StatusCodes.Reports().empty()); // the refresh event went with the image
}

TEST_F(UsbPortEntryTest, WithoutThePortControlServiceTheEntryFails) {
  EFI_HANDLE Handle = nullptr;
  VOID *Interface = nullptr;
  ASSERT_EQ(gBS->LocateProtocol(&USB_PORT_CONTROL_PROTOCOL_GUID, nullptr, &Interface), EFI_SUCCESS);
  UINTN Size = sizeof(Handle);
  ASSERT_EQ(gBS->LocateHandle(ByProtocol, &USB_PORT_CONTROL_PROTOCOL_GUID, nullptr, &Size, &Handle), EFI_SUCCESS);
  ASSERT_EQ(gBS->UninstallProtocolInterface(Handle, &USB_PORT_CONTROL_PROTOCOL_GUID, Interface), EFI_SUCCESS);
  PutConfig({.Side = {{1, {1, 1}}}});
  EXPECT_EQ(StartDriver(), EFI_NOT_FOUND);
  EXPECT_EQ(Implementation().size(), 24u);
  EXPECT_EQ(PortStateToken(), 0); // nothing known of the ports is no claim that all are off
}

} // namespace
