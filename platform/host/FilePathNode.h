// The name a file-path node carries, as the simulated file systems read it: the node's UCS-2
// characters up to the first NUL, read byte-wise because a node sits at any alignment.
#pragma once

#include <cstring>
#include <string>

#include "../lib/DevicePathLib.h"

namespace sim {

inline std::u16string FilePathNodeName(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  const UINTN Characters = (DevicePathNodeLength(Node) - sizeof(EFI_DEVICE_PATH_PROTOCOL)) / sizeof(CHAR16);
  std::u16string Name(Characters, u'\0');
  std::memcpy(Name.data(), reinterpret_cast<const UINT8 *>(Node) + sizeof(EFI_DEVICE_PATH_PROTOCOL),
              Characters * sizeof(CHAR16));
  return Name.substr(0, Name.find(u'\0'));
}

} // namespace sim
