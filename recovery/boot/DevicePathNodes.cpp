/*
 * Answers type questions about device paths by walking their nodes or looking at the first one.
 * Validity is checked before any node is read, since each step relies on the node's own length
 * field.
 */
#include "RecoveryBootInternal.h"

#include "platform/lib/DevicePathLib.h"
#include "platform/lib/Memory.h"

BOOLEAN HasDevicePathNode(const EFI_DEVICE_PATH_PROTOCOL *Path, UINT8 Type, UINT8 SubType) {
  if (!IsDevicePathValid(Path, 0)) {
    return FALSE;
  }
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Path; !IsDevicePathEnd(Node); Node = NextDevicePathNode(Node)) {
    if (DevicePathType(Node) == Type && DevicePathSubType(Node) == SubType) {
      return TRUE;
    }
  }
  return FALSE;
}

BOOLEAN HasUsbNode(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  return HasDevicePathNode(Path, MESSAGING_DEVICE_PATH, MSG_USB_DP);
}

const EFI_DEVICE_PATH_PROTOCOL *LegacyBootNode(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (!IsDevicePathValid(Path, 0) || DevicePathType(Path) != BBS_DEVICE_PATH || DevicePathSubType(Path) != BBS_BBS_DP) {
    return nullptr;
  }
  return Path;
}

BOOLEAN IsLegacyBootDeviceType(const EFI_DEVICE_PATH_PROTOCOL *Path, UINT16 DeviceType) {
  const EFI_DEVICE_PATH_PROTOCOL *Node = LegacyBootNode(Path);
  // The device type follows the 4-byte node header, so the node must be at least 6 bytes long
  // before those two bytes are read.
  constexpr UINTN TypeEnd = offsetof(BBS_BBS_DEVICE_PATH, DeviceType) + sizeof(UINT16);
  if (Node == nullptr || DevicePathNodeLength(Node) < TypeEnd) {
    return FALSE;
  }
  const auto *Bytes = reinterpret_cast<const UINT8 *>(Node);
  return ReadUnaligned16(Bytes + offsetof(BBS_BBS_DEVICE_PATH, DeviceType)) == DeviceType ? TRUE : FALSE;
}
