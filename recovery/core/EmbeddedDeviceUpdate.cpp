// The embedded recovery device keeps a copy of the last agent staged from elsewhere, so that the
// next recovery can start from it without the network.
#include "RecoveryResults.h"

#include "platform/lib/DebugTrace.h"
#include "platform/lib/DevicePathLib.h"
#include "platform/lib/Globals.h"
#include "platform/lib/Memory.h"
#include "platform/lib/Owners.h"
#include "platform/lib/ServiceLookup.h"
#include "platform/services/VolumePolicy.h"
#include "platform/uefi/SimpleFileSystem.h"
#include "recovery/files/RecoveryFiles.h"
#include "EmbeddedDevicePath.h"

namespace {

// The one path that survives when the embedded device is emptied. The call to DeleteTreeExcept
// passes the count 1 by hand, so an entry added here needs that count raised too.
constexpr const CHAR16 *EmbeddedDeviceKeepList[] = {u"efi/kx/devfw"};

// Path begins with Reference's nodes before its end node, and is at least that long.
BOOLEAN BeginsWithReference(const EFI_DEVICE_PATH_PROTOCOL *Path, const EFI_DEVICE_PATH_PROTOCOL *Reference) {
  // Path is checked before its size is taken, because measuring a path means walking from node to
  // node by the lengths stored in it. Reference gets no check here: EmbeddedDeviceReferencePath
  // only returns well-formed paths.
  if (!IsDevicePathValid(Path, 0)) {
    return FALSE;
  }
  // Both sizes include the 4-byte end node, which is taken off. A reference of 30 bytes therefore
  // compares its first 26, and a longer path that goes on to a partition still matches.
  const UINTN PrefixSize = GetDevicePathSize(Reference) - sizeof(EFI_DEVICE_PATH_PROTOCOL);
  const UINTN PathSize = GetDevicePathSize(Path) - sizeof(EFI_DEVICE_PATH_PROTOCOL);
  // The length test comes first so that the comparison cannot read beyond a path shorter than the
  // reference.
  return PathSize >= PrefixSize && CompareMem(Path, Reference, PrefixSize) == 0 ? TRUE : FALSE;
}

// The first PCI node of Path names Device and Function.
BOOLEAN FirstPciNodeIs(const EFI_DEVICE_PATH_PROTOCOL *Path, UINT8 Device, UINT8 Function) {
  if (!IsDevicePathValid(Path, 0)) {
    return FALSE;
  }
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Path; !IsDevicePathEnd(Node); Node = NextDevicePathNode(Node)) {
    if (IsDevicePathNodeOf(Node, HARDWARE_DEVICE_PATH, HW_PCI_DP, sizeof(PCI_DEVICE_PATH))) {
      const auto *Pci = reinterpret_cast<const PCI_DEVICE_PATH *>(Node);
      // The first PCI node settles the answer either way. For a path through PCI device 0x1C
      // function 0 and then device 0 function 0, only 0x1C and 0 are compared.
      return Pci->Device == Device && Pci->Function == Function ? TRUE : FALSE;
    }
  }
  return FALSE;
}

// The marker protocol counts by its presence alone; its interface is not used, and an error from
// HandleProtocol means the volume is not excluded.
BOOLEAN IsExcludedVolume(EFI_HANDLE Handle) {
  VOID *Marker = nullptr;
  return EFI_ERROR(gBS->HandleProtocol(Handle, &EXCLUDED_VOLUME_PROTOCOL_GUID, &Marker)) ? FALSE : TRUE;
}

} // namespace

// Goes through the file-system handles in the order the firmware lists them and gives back the
// first one that lies on the embedded device and is not excluded. *Handle is null after a failure,
// apart from the case where Handle itself is null.
EFI_STATUS LocateEmbeddedDevice(EFI_HANDLE *Handle) {
  if (Handle == nullptr) {
    TRACE_FAILURE("LocateEmbeddedDevice", EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  *Handle = nullptr;
  const EFI_DEVICE_PATH_PROTOCOL *Reference = EmbeddedDeviceReferencePath();
  UINT8 Location[EMBEDDED_DEVICE_LOCATION_SIZE] = {};
  // The PCI location is needed only when there is no reference path. If it cannot be read either,
  // there is nothing to match volumes against and the search ends with that status.
  if (Reference == nullptr) {
    EFI_STATUS Status = ReadEmbeddedDeviceLocation(Location);
    if (EFI_ERROR(Status)) {
      TRACE_FAILURE("ReadEmbeddedDeviceLocation", Status);
      return Status;
    }
  }
  UINTN Count = 0;
  PoolPtr<EFI_HANDLE> Handles;
  EFI_STATUS Status =
      gBS->LocateHandleBuffer(ByProtocol, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, nullptr, &Count, Handles.out());
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("LocateHandleBuffer(SimpleFileSystem)", Status);
    return Status;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    const EFI_DEVICE_PATH_PROTOCOL *Path = DevicePathFromHandle(Handles[Index]);
    // A volume without a device path cannot be placed on any device, so it is passed over.
    if (Path == nullptr) {
      continue;
    }
    const BOOLEAN Matches = Reference != nullptr ? BeginsWithReference(Path, Reference)
                                                 : FirstPciNodeIs(Path, Location[EMBEDDED_DEVICE_LOCATION_PCI_DEVICE],
                                                                  Location[EMBEDDED_DEVICE_LOCATION_PCI_FUNCTION]);
    // An excluded volume does not end the search: a later volume on the same device can still be
    // taken.
    if (Matches && !IsExcludedVolume(Handles[Index])) {
      *Handle = Handles[Index];
      return EFI_SUCCESS;
    }
  }
  TRACE_FAILURE("LocateEmbeddedDevice", EFI_NOT_FOUND);
  return EFI_NOT_FOUND;
}

namespace {

EFI_STATUS CopyRamDiskToEmbeddedDevice(EFI_HANDLE RamDisk) {
  EFI_HANDLE Embedded = nullptr;
  EFI_STATUS Status = LocateEmbeddedDevice(&Embedded);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  FileHandle Source = OpenVolumeRoot(RamDisk);
  FileHandle Destination = OpenVolumeRoot(Embedded);
  // Both roots must be open before anything is deleted, so a RAM disk that cannot be opened leaves
  // the embedded device as it was.
  if (!Source || !Destination) {
    TRACE_FAILURE("OpenVolumeRoot", EFI_NOT_FOUND);
    return EFI_NOT_FOUND;
  }
  // The old files go first so that none of them stay mixed with the new agent. The copy does not
  // start when the deletion fails.
  Status = DeleteTreeExcept(Destination.get(), nullptr, EmbeddedDeviceKeepList, 1);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("DeleteTreeExcept", Status);
    return Status;
  }
  Status = CopyTree(Source.get(), Destination.get());
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("CopyTree", Status);
  }
  return Status;
}

} // namespace

// Records the outcome in the information log as well as returning it. The caller gets the copy's
// status even if the log cannot be written, and a null RamDisk returns before anything is logged.
EFI_STATUS UpdateEmbeddedDevice(EFI_HANDLE RamDisk) {
  if (RamDisk == nullptr) {
    TRACE_FAILURE("UpdateEmbeddedDevice", EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = CopyRamDiskToEmbeddedDevice(RamDisk);
  if (EFI_ERROR(Status)) {
    (VOID) LogFailureStage(FailureStageEmbeddedUpdate);
    return Status;
  }
  LogEmbeddedUpdated();
  return EFI_SUCCESS;
}
