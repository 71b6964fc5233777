// Device paths other drivers hand the recovery driver: the embedded-device path service's reference
// path, the embedded device's PCI location, the device paths of the file-system handles, and a
// load option's path. Whatever their bytes, finding the embedded device's volume and telling
// whether a load option boots from it must stay inside every path, find only a volume that is
// there and not excluded, and leak nothing.
//
// Input: a flags byte (bit 0 the path service is there, bit 1 the location service, bit 2 the
// second volume is excluded, bit 3 the path service answers null), the seven location bytes, then the reference path,
// the paths of three volumes and the load option's path, each a length byte and that many bytes.
#include <cstdint>
#include <memory>
#include <vector>

#include "ServiceDoubles.h"
#include "platform/host/ImageState.h"
#include "platform/host/MemoryVolume.h"
#include "platform/host/Simulator.h"
#include "platform/lib/DevicePathLib.h"
#include "platform/lib/Globals.h"
#include "platform/lib/Memory.h"
#include "platform/services/RecoveryPlatformServices.h"
#include "platform/services/VolumePolicy.h"
#include "recovery/core/EmbeddedDevicePath.h"
#include "recovery/core/RecoveryResults.h"
#include "support/FuzzedFirmware.h"

namespace {

[[noreturn]] void Fail(const char *What) { FuzzFailure("embedded device path fuzzer", What); }

// The space a walk could reach past a path's bytes: one node length. The zeros there hold no
// node, so a walk that strays onto them meets a malformed path, never unrelated memory.
constexpr size_t PATH_SLACK = 0x10004;

struct Input {
  const uint8_t *Data;
  size_t Size;
  size_t Offset = 0;
  UINT8 Byte() { return Offset < Size ? Data[Offset++] : 0; }
  std::vector<UINT8> Path() {
    const size_t Length = Byte();
    const size_t Taken = Length < Size - Offset ? Length : Size - Offset;
    std::vector<UINT8> Bytes(Data + Offset, Data + Offset + Taken);
    Offset += Taken;
    Bytes.resize(Bytes.size() + PATH_SLACK, 0);
    return Bytes;
  }
};

const EFI_DEVICE_PATH_PROTOCOL *AsPath(const std::vector<UINT8> &Bytes) {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Bytes.data());
}

void Run(const uint8_t *Data, size_t Size) {
  sim::Simulator Sim;
  InitializeDriverLib(Sim.Boot().Images.FirmwareImage(), Sim.SystemTable());
  sim::RestoreImageState("RecoveryCore");
  Input In{Data, Size};
  const UINT8 Flags = In.Byte();
  ServiceDoubles Services;
  for (UINT8 &Byte : Services.Location) {
    Byte = In.Byte();
  }
  std::vector<UINT8> Reference = In.Path();
  // The double hands out the vector's storage as the service's path, or null when it is empty.
  if ((Flags & 0x08) == 0) {
    Services.ReferencePath = Reference;
  }
  if ((Flags & 0x01) != 0) {
    static_cast<void>(Services.Install(EMBEDDED_DEVICE_PATH_PROTOCOL_GUID));
  }
  if ((Flags & 0x02) != 0) {
    static_cast<void>(Services.Install(EMBEDDED_DEVICE_PROTOCOL_GUID));
  }
  std::vector<std::vector<UINT8>> Paths;
  std::vector<std::unique_ptr<sim::MemoryVolume>> Volumes;
  std::vector<EFI_HANDLE> Handles;
  for (int Index = 0; Index < 3; Index++) {
    Paths.push_back(In.Path());
    Volumes.push_back(std::make_unique<sim::MemoryVolume>());
    EFI_HANDLE Handle = nullptr;
    if (Volumes.back()->Install(gBS, &Handle, AsPath(Paths.back())) != EFI_SUCCESS) {
      Fail("a volume could not be installed");
    }
    Handles.push_back(Handle);
  }
  if ((Flags & 0x04) != 0) {
    static_cast<void>(
        gBS->InstallProtocolInterface(&Handles[1], &EXCLUDED_VOLUME_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, nullptr));
  }

  EFI_HANDLE Found = nullptr;
  if (!EFI_ERROR(LocateEmbeddedDevice(&Found))) {
    bool Known = false;
    for (EFI_HANDLE Handle : Handles) {
      Known = Known || Handle == Found;
    }
    if (!Known || ((Flags & 0x04) != 0 && Found == Handles[1])) {
      Fail("a volume was found that is not there or is excluded");
    }
  }

  const std::vector<UINT8> OptionPath = In.Path();
  // A load option holds a path that was checked when it was read; the reader never keeps another.
  if (IsDevicePathValid(AsPath(OptionPath), OptionPath.size())) {
    LoadOption Option{};
    Option.FilePath = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(
        AllocateCopyPool(GetDevicePathSize(AsPath(OptionPath)), OptionPath.data()));
    static_cast<void>(IsOnEmbeddedDevice(Option));
    FreePool(Option.FilePath);
  }

  FailOnMisuse(Sim, Fail, "the search");
  FailOnLeak(Sim, Fail, "the search");
  InitializeDriverLib(nullptr, nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  Run(Data, Size);
  return 0;
}
