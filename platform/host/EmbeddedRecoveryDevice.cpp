#include "EmbeddedRecoveryDevice.h"

namespace sim {

namespace {

constexpr UINT32 PciRootBridgeHid = 0x0A0341D0; // PNP0A03

void Append(std::vector<UINT8> &Path, std::initializer_list<UINT8> Bytes) { Path.insert(Path.end(), Bytes); }

} // namespace

EmbeddedRecoveryDevice::EmbeddedRecoveryDevice(UINT8 PciDevice, UINT8 PciFunction) {
  // PciRoot(0)/Pci(Device,Function)
  Append(Path_, {ACPI_DEVICE_PATH, 1, 12, 0});
  // Low byte first, as device paths store numbers: D0 41 03 0A.
  for (int Shift = 0; Shift < 32; Shift += 8) {
    Path_.push_back(static_cast<UINT8>(PciRootBridgeHid >> Shift));
  }
  Append(Path_, {0, 0, 0, 0});
  Append(Path_, {HARDWARE_DEVICE_PATH, HW_PCI_DP, 6, 0, PciFunction, PciDevice});
  Append(Path_, {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  Script.Active = TRUE;
  Script.Location[EMBEDDED_DEVICE_LOCATION_PCI_DEVICE] = PciDevice;
  Script.Location[EMBEDDED_DEVICE_LOCATION_PCI_FUNCTION] = PciFunction;
  Script.LocationStatus = EFI_SUCCESS;
  // Taken after the last Append, since growing the vector can move its buffer.
  Script.DevicePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path_.data());
  Volume.SetLabel(u"AED");
}

EFI_STATUS EmbeddedRecoveryDevice::Install(EFI_BOOT_SERVICES *BootServices, bool WithPathService) {
  EFI_HANDLE VolumeHandle = nullptr;
  EFI_STATUS Status =
      Volume.Install(BootServices, &VolumeHandle, reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Path_.data()));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_HANDLE Service = nullptr;
  Status = InstallEmbeddedDeviceStandIn(BootServices, &Script, &Service);
  if (EFI_ERROR(Status) || !WithPathService) {
    return Status;
  }
  Service = nullptr;
  return InstallEmbeddedDevicePathStandIn(BootServices, &Script, &Service);
}

} // namespace sim
