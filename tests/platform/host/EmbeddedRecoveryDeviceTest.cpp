// The simulated embedded recovery device: its volume sits where both of its services say it is.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/host/EmbeddedRecoveryDevice.h"
#include "platform/lib/DevicePathLib.h"
#include "support/SimulatorTest.h"

namespace {

// Checks a simulated recovery device through the protocols it installs in the boot services. One
// test follows the path service and the location service to the same device and then scripts a
// failure, while the other installs the device with the path service withheld. Each test
// uninstalls the volume at its end, because the device is a local object and the fixture's
// simulator outlives it.
class EmbeddedRecoveryDeviceTest : public SimulatorTest {};

TEST_F(EmbeddedRecoveryDeviceTest, BothServicesPointAtTheVolume) {
  sim::EmbeddedRecoveryDevice Device(0x1C, 3);
  Device.Volume.AddTextFile(u"recovery.mft", "manifest");
  ASSERT_EQ(Device.Install(gBS), EFI_SUCCESS);

  EMBEDDED_DEVICE_PATH_PROTOCOL *PathService = nullptr;
  ASSERT_EQ(gBS->LocateProtocol(&EMBEDDED_DEVICE_PATH_PROTOCOL_GUID, nullptr, reinterpret_cast<VOID **>(&PathService)),
            EFI_SUCCESS);
  const EFI_DEVICE_PATH_PROTOCOL *Reference = PathService->GetDevicePath();
  const EFI_DEVICE_PATH_PROTOCOL *VolumePath = DevicePathFromHandle(Device.Volume.Handle());
  ASSERT_NE(VolumePath, nullptr);
  // The size counts the closing end node, which is a bare header. Leaving it out compares only the
  // nodes that name the device, so the volume's own path may carry on with further nodes.
  const UINTN Prefix = GetDevicePathSize(Reference) - sizeof(EFI_DEVICE_PATH_PROTOCOL);
  EXPECT_EQ(std::memcmp(VolumePath, Reference, Prefix), 0);

  EMBEDDED_DEVICE_PROTOCOL *Service = nullptr;
  ASSERT_EQ(gBS->LocateProtocol(&EMBEDDED_DEVICE_PROTOCOL_GUID, nullptr, reinterpret_cast<VOID **>(&Service)),
            EFI_SUCCESS);
  EXPECT_TRUE(Service->IsActive());
  UINT8 Location[EMBEDDED_DEVICE_LOCATION_SIZE] = {};
  ASSERT_EQ(Service->GetLocation(Location), EFI_SUCCESS);
  EXPECT_EQ(Location[EMBEDDED_DEVICE_LOCATION_PCI_DEVICE], 0x1C);
  EXPECT_EQ(Location[EMBEDDED_DEVICE_LOCATION_PCI_FUNCTION], 3);
  EXPECT_EQ(Service->Prepare(), EFI_SUCCESS);
  EXPECT_EQ(Device.Script.PrepareCalls, 1u);
  // The status changes after a successful call, so the service has to consult the script on each
  // call.
  Device.Script.LocationStatus = EFI_DEVICE_ERROR;
  EXPECT_EQ(Service->GetLocation(Location), EFI_DEVICE_ERROR);
  ASSERT_EQ(Device.Volume.Uninstall(gBS), EFI_SUCCESS);
}

TEST_F(EmbeddedRecoveryDeviceTest, WithoutThePathServiceOnlyTheLocationNamesIt) {
  sim::EmbeddedRecoveryDevice Device;
  ASSERT_EQ(Device.Install(gBS, false), EFI_SUCCESS);
  VOID *PathService = nullptr;
  EXPECT_EQ(gBS->LocateProtocol(&EMBEDDED_DEVICE_PATH_PROTOCOL_GUID, nullptr, &PathService), EFI_NOT_FOUND);
  ASSERT_EQ(Device.Volume.Uninstall(gBS), EFI_SUCCESS);
}

} // namespace
