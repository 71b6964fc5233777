/*
 * Builds the simulated platform the display driver tests run on and reads back what the driver
 * did. SetUp only registers the driver image, so a test can still add controllers, the boot mode
 * and the check policy before it starts the driver. BuildTable comes after that start, because it
 * expects the driver to have replaced the display step. Results are then read from the simulator's
 * status code log and from the published graphics table.
 */
#include "DisplayDriverTest.h"

#include "platform/lib/Globals.h"

// The protocol function gets no context argument, so its counters and answer are static. The count
// of 0xF0F09305 reports is taken afresh at each call: 1 means one had been logged before this step
// ran, 0 that none had.
EFI_STATUS EFIAPI BootFlowStandIn::DisplayStep() {
  Calls++;
  size_t Runs = 0;
  for (const auto &Report : sim::Simulator::Current().StatusCodes.Reports()) {
    Runs += Report.Value == 0xF0F09305 ? 1 : 0;
  }
  TableRunsSeenAtCall = Runs;
  return Answer;
}

void DisplayDriverTest::SetUp() {
  SimulatorTest::SetUp();
  // Static members outlive the fixture object, so without these resets one test would see the
  // calls and answers of the test before it.
  BootFlowStandIn::Calls = 0;
  BootFlowStandIn::Answer = EFI_SUCCESS;
  BootFlowStandIn::TableRunsSeenAtCall = 0;
  CheckPolicyStandIn::Answer = EFI_SUCCESS;
  CheckPolicyStandIn::Calls.clear();
  ASSERT_EQ(Sim.Hii.Install(gBS), EFI_SUCCESS);
  ASSERT_EQ(Sim.Pcds.Install(gBS), EFI_SUCCESS);
  Sim.Pcds.Define16(nullptr, GFX_VENDOR_PARAMETER_TOKEN, 0);
  ASSERT_EQ(Sim.Smm.PublishRegionTable(gBS, 4, 1), EFI_SUCCESS);
  ASSERT_EQ(Sim.Smm.InstallProtocol(gBS), EFI_SUCCESS);
  Sim.Smm.SetHandler([](VOID *, UINTN *) {});
  sim::ImageDefinition Driver;
  Driver.Name = u"DisplayCheckDxe.efi";
  Driver.Entry = DisplayCheckEntryPoint;
  Driver.State = {"DisplayCheck", "SmmChannel"};
  Sim.RegisterImage(std::move(Driver));
}

// The message-text interface lives for the boot; the platform would never free it, the test does.
void DisplayDriverTest::TearDown() {
  // This has to precede the base TearDown, since the fixture's end checks for leaks. The ownership
  // test skips an interface that did not come from the simulator's memory.
  for (EFI_HANDLE Handle : Sim.Boot().Protocols.HandlesWith(VIDEO_MESSAGE_TEXT_PROTOCOL_GUID)) {
    VOID *Interface = Sim.Boot().Protocols.Interface(Handle, VIDEO_MESSAGE_TEXT_PROTOCOL_GUID);
    if (Sim.Memory.Owns(Interface)) {
      EXPECT_EQ(gBS->FreePool(Interface), EFI_SUCCESS);
    }
  }
  SimulatorTest::TearDown();
}

sim::PciFunction &DisplayDriverTest::AddDisplay(UINT8 Bus, UINT8 Device, UINT8 Function, UINT16 Vendor, UINT16 DeviceId,
                                                const std::vector<std::pair<UINT8, UINT8>> &PathNodes,
                                                std::vector<UINT8> Rom) {
  sim::PciFunction &Added = Pci.Add(Bus, Device, Function, Vendor, DeviceId, 0x03);
  Added.Path = sim::PciDevicePath(PathNodes);
  Added.Rom = std::move(Rom);
  return Added;
}

void DisplayDriverTest::PutBootMode(UINT8 Mode) {
  // Everything but the boot mode stays zero; 32 bytes are enough to hold its offset, 24.
  std::vector<UINT8> Data(32, 0);
  Data[PLATFORM_BOOT_CONFIG_BOOT_MODE] = Mode;
  Sim.Hobs.AddGuidHob(PLATFORM_BOOT_CONFIG_HOB_GUID, Data);
  ASSERT_EQ(Sim.Hobs.Publish(gBS), EFI_SUCCESS);
}

void DisplayDriverTest::InstallCheckPolicy(EFI_STATUS Answer) {
  CheckPolicyStandIn::Answer = Answer;
  Policy.Protocol.IsCheckEnabled = CheckPolicyStandIn::IsCheckEnabled;
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(gBS->InstallProtocolInterface(&Handle, &CHECK_POLICY_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &Policy.Protocol),
            EFI_SUCCESS);
}

void DisplayDriverTest::InstallBootFlow() {
  BootFlow.Protocol.DisplayStep = BootFlowStandIn::DisplayStep;
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(gBS->InstallProtocolInterface(&Handle, &BOOT_FLOW_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &BootFlow.Protocol),
            EFI_SUCCESS);
}

// The driver must already be running: installing the boot-flow protocol is what lets it wrap the
// step. The controllers go in first so that they are present when the step is called.
void DisplayDriverTest::BuildTable() {
  ASSERT_EQ(Pci.Install(gBS), EFI_SUCCESS);
  InstallBootFlow();
  ASSERT_NE(BootFlow.Protocol.DisplayStep, BootFlowStandIn::DisplayStep) << "the driver wraps the display step";
  ASSERT_EQ(CallDisplayStep(), EFI_SUCCESS);
}

void DisplayDriverTest::InstallTrigger(const EFI_GUID &Guid) {
  EFI_HANDLE Handle = nullptr;
  // The interface is null because a trigger carries no data; its installation is the whole signal.
  ASSERT_EQ(gBS->InstallProtocolInterface(&Handle, &Guid, EFI_NATIVE_INTERFACE, nullptr), EFI_SUCCESS);
}

std::vector<std::pair<UINT32, UINT32>> DisplayDriverTest::DriverCodes() const {
  std::vector<std::pair<UINT32, UINT32>> Codes;
  for (const auto &Report : Sim.StatusCodes.Reports()) {
    // Other components report through the same log, so the caller GUID picks out the driver's own
    // codes; their order and repeats are kept.
    if (CompareGuid(&Report.CallerId, &DISPLAY_CHECK_FILE_GUID)) {
      Codes.emplace_back(Report.Type, Report.Value);
    }
  }
  return Codes;
}

std::vector<UINT32> DisplayDriverTest::DriverValues() const {
  std::vector<UINT32> Values;
  for (const auto &[Type, Value] : DriverCodes()) {
    Values.push_back(Value);
  }
  return Values;
}

bool DisplayDriverTest::Reported(UINT32 Value) const { return CountOf(Value) > 0; }

size_t DisplayDriverTest::CountOf(UINT32 Value) const {
  size_t Count = 0;
  for (UINT32 Seen : DriverValues()) {
    Count += Seen == Value ? 1 : 0;
  }
  return Count;
}

// Gives the live table rather than a copy, or null while none is published.
GfxDeviceTable *DisplayDriverTest::Table() {
  auto Handles = Sim.Boot().Protocols.HandlesWith(GFX_DEVICE_TABLE_PROTOCOL_GUID);
  if (Handles.empty()) {
    return nullptr;
  }
  return static_cast<GfxDeviceTable *>(Sim.Boot().Protocols.Interface(Handles.front(), GFX_DEVICE_TABLE_PROTOCOL_GUID));
}

// A snapshot that later table changes leave alone, so a test can compare before and after; empty
// without a table.
std::vector<UINT8> DisplayDriverTest::TableBytes() {
  const auto *Bytes = reinterpret_cast<const UINT8 *>(Table());
  return Bytes == nullptr ? std::vector<UINT8>{} : std::vector<UINT8>(Bytes, Bytes + sizeof(GfxDeviceTable));
}
