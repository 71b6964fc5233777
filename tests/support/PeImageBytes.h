// PE images built from the header fields the boot checks read, for the tests and fuzzers that put
// a loader on a volume.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/uefi/Base.h"

namespace bootimage {

constexpr UINT16 MachineX64 = 0x8664;
constexpr UINT16 MachineIa32 = 0x014C;
constexpr UINT16 MachineArm64 = 0xAA64;
constexpr UINT16 MagicPe32 = 0x10B;
constexpr UINT16 MagicPe32Plus = 0x20B;
constexpr UINT16 SubsystemApplication = 10;
constexpr UINT16 SubsystemBootServiceDriver = 11;

struct PeFields {
  UINT16 Machine = MachineX64;
  UINT16 Subsystem = SubsystemApplication;
  UINT16 Magic = MagicPe32Plus;
  UINT32 PeOffset = 0x80;
  size_t Size = 0x400;
};

// The DOS header with its PE offset, the PE signature, the machine, the optional header's magic
// and subsystem; the rest zero.
inline std::vector<UINT8> PeImage(const PeFields &Fields = {}) {
  std::vector<UINT8> Bytes(Fields.Size, 0);
  auto Put = [&](size_t Offset, UINT64 Value, int Width) {
    for (int Index = 0; Index < Width && Offset + Index < Bytes.size(); Index++) {
      Bytes[Offset + Index] = static_cast<UINT8>(Value >> (8 * Index));
    }
  };
  Put(0, 0x5A4D, 2);
  Put(60, Fields.PeOffset, 4);
  Put(size_t{Fields.PeOffset}, 0x00004550, 4);
  Put(size_t{Fields.PeOffset} + 4, Fields.Machine, 2);
  Put(size_t{Fields.PeOffset} + 24, Fields.Magic, 2);
  Put(size_t{Fields.PeOffset} + 24 + 68, Fields.Subsystem, 2);
  return Bytes;
}

} // namespace bootimage
