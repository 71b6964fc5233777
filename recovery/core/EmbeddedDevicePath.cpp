/*
 * Decides whether a boot option lies on the embedded recovery device. A reference path from one
 * service is compared with the start of the option's path; without a valid reference, the PCI
 * device and function reported by another service are looked for among the path's nodes.
 */
#include "EmbeddedDevicePath.h"

#include "platform/lib/EventLib.h"
#include "platform/lib/DevicePathLib.h"
#include "platform/lib/Memory.h"
#include "platform/lib/DebugTrace.h"

namespace {

// Filled by the first successful lookup and reused from then on; while it is null, each call looks
// again.
IMAGE_STATE(RecoveryCore) constinit EMBEDDED_DEVICE_PATH_PROTOCOL *mEmbeddedDevicePath = nullptr;

constexpr UINTN PCI_NODE_LENGTH = sizeof(PCI_DEVICE_PATH);

EMBEDDED_DEVICE_PATH_PROTOCOL *EmbeddedDevicePathService() {
  if (mEmbeddedDevicePath == nullptr) {
    mEmbeddedDevicePath = LocateService<EMBEDDED_DEVICE_PATH_PROTOCOL>();
  }
  return mEmbeddedDevicePath;
}

// Path begins with the nodes of Reference before its end node.
BOOLEAN PathBeginsWith(const EFI_DEVICE_PATH_PROTOCOL *Path, const EFI_DEVICE_PATH_PROTOCOL *Reference) {
  // The end node is left out because a longer path has further nodes there. A reference of 12 + 6
  // + 4 bytes gives a prefix of 18, which a file path below that device shares. Testing PathSize
  // first keeps the subtraction from wrapping.
  UINTN PrefixSize = GetDevicePathSize(Reference) - sizeof(EFI_DEVICE_PATH_PROTOCOL);
  UINTN PathSize = GetDevicePathSize(Path);
  if (PathSize < sizeof(EFI_DEVICE_PATH_PROTOCOL) || PathSize - sizeof(EFI_DEVICE_PATH_PROTOCOL) < PrefixSize) {
    return FALSE;
  }
  return CompareMem(Path, Reference, PrefixSize) == 0 ? TRUE : FALSE;
}

BOOLEAN PathPassesPciFunction(const EFI_DEVICE_PATH_PROTOCOL *Path, UINT8 Device, UINT8 Function) {
  if (!IsDevicePathValid(Path, 0)) {
    return FALSE;
  }
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Path; !IsDevicePathEnd(Node); Node = NextDevicePathNode(Node)) {
    // The length is checked before the cast, so Function and Device are read only from a node that
    // really holds them.
    if (DevicePathType(Node) != HARDWARE_DEVICE_PATH || DevicePathSubType(Node) != HW_PCI_DP ||
        DevicePathNodeLength(Node) != PCI_NODE_LENGTH) {
      continue;
    }
    const auto *Pci = reinterpret_cast<const PCI_DEVICE_PATH *>(Node);
    if (Pci->Function == Function && Pci->Device == Device) {
      return TRUE;
    }
  }
  return FALSE;
}

} // namespace

// The result is the service's own pointer, not a copy, and callers here only read it.
const EFI_DEVICE_PATH_PROTOCOL *EmbeddedDeviceReferencePath() {
  EMBEDDED_DEVICE_PATH_PROTOCOL *Service = EmbeddedDevicePathService();
  if (Service == nullptr) {
    return nullptr;
  }
  const EFI_DEVICE_PATH_PROTOCOL *Path = Service->GetDevicePath();
  // The path is outside input: one that does not end where it should is no reference at all.
  return Path != nullptr && IsDevicePathValid(Path, 0) ? Path : nullptr;
}

EFI_STATUS ReadEmbeddedDeviceLocation(UINT8 (&Location)[EMBEDDED_DEVICE_LOCATION_SIZE]) {
  // Clearing first leaves zeros in the caller's buffer when the service cannot be found.
  ZeroMem(Location, sizeof(Location));
  EMBEDDED_DEVICE_PROTOCOL *Device = nullptr;
  EFI_STATUS Status = LocateService(&Device);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("ReadEmbeddedDeviceLocation", Status);
    return Status;
  }
  return Device->GetLocation(Location);
}

BOOLEAN IsOnEmbeddedDevice(const LoadOption &Option) {
  if (Option.FilePath == nullptr) {
    return FALSE;
  }
  // A valid reference settles the answer: if the prefix differs, the PCI location is not tried.
  if (const EFI_DEVICE_PATH_PROTOCOL *Reference = EmbeddedDeviceReferencePath()) {
    return PathBeginsWith(Option.FilePath, Reference);
  }
  UINT8 Location[EMBEDDED_DEVICE_LOCATION_SIZE];
  if (EFI_ERROR(ReadEmbeddedDeviceLocation(Location))) {
    return FALSE;
  }
  return PathPassesPciFunction(Option.FilePath, Location[EMBEDDED_DEVICE_LOCATION_PCI_DEVICE],
                               Location[EMBEDDED_DEVICE_LOCATION_PCI_FUNCTION]);
}
