// Resolving a load option's path to the image it boots and the full path the image came from.
#include "RecoveryBoot.h"

#include "platform/lib/BootManager.h"
#include "platform/lib/DevicePathLib.h"
#include "platform/lib/Memory.h"
#include "platform/lib/Owners.h"

namespace {

BOOLEAN IsNode(const EFI_DEVICE_PATH_PROTOCOL *Node, UINT8 Type, UINT8 SubType) {
  return DevicePathType(Node) == Type && DevicePathSubType(Node) == SubType ? TRUE : FALSE;
}

const EFI_DEVICE_PATH_PROTOCOL *FirstUsbShortFormNode(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Path; !IsDevicePathEnd(Node); Node = NextDevicePathNode(Node)) {
    if (IsNode(Node, MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP) || IsNode(Node, MESSAGING_DEVICE_PATH, MSG_USB_WWID_DP)) {
      return Node;
    }
  }
  return nullptr;
}

BOOLEAN IsFirmwareVolumeFilePath(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (!IsNode(Path, HARDWARE_DEVICE_PATH, HW_MEMMAP_DP)) {
    return FALSE;
  }
  const EFI_DEVICE_PATH_PROTOCOL *File = NextDevicePathNode(Path);
  return IsNode(File, MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP) && IsDevicePathEnd(NextDevicePathNode(File)) ? TRUE
                                                                                                             : FALSE;
}

VOID *Resolve(PoolPtr<EFI_DEVICE_PATH_PROTOCOL> &Path, UINTN *ImageSize, BOOLEAN ExpandUsb);

// Each device the short form names is resolved as a path of its own; the first image wins. Those
// paths are not expanded again: a real option holds one short-form node, and a stored path that
// stacks thousands of them would otherwise recurse once per node.
VOID *TryUsbDevices(PoolPtr<EFI_DEVICE_PATH_PROTOCOL> &Path, const EFI_DEVICE_PATH_PROTOCOL *UsbNode,
                    UINTN *ImageSize) {
  DevicePathArray Devices;
  if (EFI_ERROR(ExpandUsbShortFormPath(Path.get(), UsbNode, &Devices))) {
    return nullptr;
  }
  for (UINTN Index = 0; Index < Devices.size(); Index++) {
    PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Candidate(DuplicateDevicePath(Devices[Index]));
    if (!Candidate) {
      continue;
    }
    if (VOID *Image = Resolve(Candidate, ImageSize, FALSE)) {
      Path = Move(Candidate);
      return Image;
    }
  }
  return nullptr;
}

VOID *ResolveUsbShortForm(PoolPtr<EFI_DEVICE_PATH_PROTOCOL> &Path, const EFI_DEVICE_PATH_PROTOCOL *UsbNode,
                          UINTN *ImageSize) {
  if (VOID *Image = TryUsbDevices(Path, UsbNode, ImageSize)) {
    return Image;
  }
  if (UsbNode != Path.get() || EFI_ERROR(ConnectUsbShortFormPath(Path.get()))) {
    return nullptr;
  }
  return TryUsbDevices(Path, UsbNode, ImageSize);
}

// A path that names only a device boots the removable-media default of a volume on it.
VOID *ReadRemovableMediaDefault(PoolPtr<EFI_DEVICE_PATH_PROTOCOL> &Path, UINTN *ImageSize) {
  EFI_HANDLE Volume = FindBootableVolume(Path.get());
  if (Volume == nullptr) {
    return nullptr;
  }
  EFI_DEVICE_PATH_PROTOCOL *Default = FileDevicePath(Volume, EFI_REMOVABLE_MEDIA_FILE_NAME);
  if (Default == nullptr) {
    return nullptr;
  }
  Path.reset(Default);
  return ReadFileByDevicePath(TRUE, Path.get(), ImageSize);
}

// On failure Path may hold any of the paths tried; the caller frees it.
VOID *Resolve(PoolPtr<EFI_DEVICE_PATH_PROTOCOL> &Path, UINTN *ImageSize, BOOLEAN ExpandUsb) {
  (VOID) ConnectDevicePath(Path.get());
  if (IsNode(Path.get(), MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP)) {
    EFI_DEVICE_PATH_PROTOCOL *Full = ExpandHardDrivePath(Path.get());
    if (Full == nullptr) {
      return nullptr;
    }
    Path.reset(Full);
  } else if (const EFI_DEVICE_PATH_PROTOCOL *UsbNode = FirstUsbShortFormNode(Path.get())) {
    return ExpandUsb ? ResolveUsbShortForm(Path, UsbNode, ImageSize) : nullptr;
  }
  if (IsFirmwareVolumeFilePath(Path.get())) {
    EFI_DEVICE_PATH_PROTOCOL *Adjusted = AdjustFirmwareVolumeFilePath(Path.get());
    if (Adjusted == nullptr) {
      return nullptr;
    }
    Path.reset(Adjusted);
  }
  if (VOID *Image = ReadFileByDevicePath(TRUE, Path.get(), ImageSize)) {
    return Image;
  }
  return ReadRemovableMediaDefault(Path, ImageSize);
}

} // namespace

VOID *ResolveLoadOptionImage(EFI_DEVICE_PATH_PROTOCOL **Path, UINTN *ImageSize) {
  if (Path == nullptr) {
    return nullptr;
  }
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Current(*Path);
  *Path = nullptr;
  if (ImageSize == nullptr || !IsDevicePathValid(Current.get(), 0)) {
    return nullptr;
  }
  *ImageSize = 0;
  VOID *Image = Resolve(Current, ImageSize, TRUE);
  if (Image != nullptr) {
    *Path = Current.release();
  }
  return Image;
}
