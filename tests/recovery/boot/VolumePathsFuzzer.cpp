// The device paths other drivers put on their volumes, the partition paths an earlier boot cached
// in HDDP, and a load option's path, all from the input. Resolving the option to an image expands
// its short forms against the volumes' paths and the cache, and the BitLocker check compares it with
// them: whatever the paths hold, both must stay inside every path, give an image only with a
// well-formed full path, leave no file open, leak nothing and misuse nothing.
//
// Input: a flags byte (bits 0-2: which of the three volumes hold a removable-media default),
// the HDDP cache, the three volumes' paths and the option's path, each a two-byte length and that
// many bytes (a length of 0xFFFF: the cache is absent).
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/host/MemoryVolume.h"
#include "platform/host/Simulator.h"
#include "platform/lib/BootManager.h"
#include "platform/lib/DevicePathLib.h"
#include "platform/lib/Globals.h"
#include "platform/lib/Memory.h"
#include "recovery/boot/RecoveryBoot.h"
#include "support/FuzzedFirmware.h"
#include "support/PeImageBytes.h"

namespace {

[[noreturn]] void Fail(const char *What) { FuzzFailure("volume paths fuzzer", What); }

constexpr UINT32 NV_BS_RT = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
// The space a walk could reach past a path's bytes: one node length. The zeros there hold no node,
// so a walk that strays onto them meets a malformed path, never unrelated memory.
constexpr size_t PATH_SLACK = 0x10004;

struct Input {
  const uint8_t *Data;
  size_t Size;
  size_t Offset = 0;
  UINT8 Byte() { return Offset < Size ? Data[Offset++] : 0; }
  // The next field; false when it is marked absent.
  bool Field(std::vector<UINT8> &Bytes) {
    const size_t Length = Byte() | static_cast<size_t>(Byte()) << 8;
    Bytes.clear();
    if (Length == 0xFFFF) {
      return false;
    }
    const size_t Taken = Length < Size - Offset ? Length : Size - Offset;
    Bytes.assign(Data + Offset, Data + Offset + Taken);
    Offset += Taken;
    return true;
  }
};

void Run(const uint8_t *Data, size_t Size) {
  sim::Simulator Sim;
  InitializeDriverLib(Sim.Boot().Images.FirmwareImage(), Sim.SystemTable());
  Input In{Data, Size};
  const UINT8 Flags = In.Byte();
  std::vector<UINT8> Bytes;
  if (In.Field(Bytes) && !Bytes.empty()) {
    Sim.Variables.Put(HD_BOOT_DEVICE_PATH_VARIABLE_NAME, HD_BOOT_DEVICE_PATH_VARIABLE_GUID, NV_BS_RT, Bytes);
  }
  std::vector<std::vector<UINT8>> Paths;
  std::vector<std::unique_ptr<sim::MemoryVolume>> Volumes;
  for (int Index = 0; Index < 3; Index++) {
    In.Field(Bytes);
    Bytes.resize(Bytes.size() + PATH_SLACK, 0);
    Paths.push_back(Bytes);
    Volumes.push_back(std::make_unique<sim::MemoryVolume>());
    if ((Flags & (1 << Index)) != 0) {
      Volumes.back()->AddFile(u"\\EFI\\BOOT\\BOOTX64.EFI", bootimage::PeImage());
    }
    EFI_HANDLE Handle = nullptr;
    if (Volumes.back()->Install(
            gBS, &Handle, reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Paths.back().data())) != EFI_SUCCESS) {
      Fail("a volume could not be installed");
    }
  }
  // A load option's path was checked when the option was read; a reader never keeps another.
  In.Field(Bytes);
  const auto *OptionBytes = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Bytes.data());
  if (!Bytes.empty() && IsDevicePathValid(OptionBytes, Bytes.size())) {
    auto *Path = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(AllocateCopyPool(GetDevicePathSize(OptionBytes), OptionBytes));
    LoadOption Option{};
    Option.FilePath = Path;
    static_cast<void>(IsEncryptedBootTarget(&Option));
    UINTN ImageSize = 0;
    VOID *Image = ResolveLoadOptionImage(&Path, &ImageSize);
    if (Image != nullptr) {
      if (Path == nullptr || ImageSize == 0 || !IsDevicePathValid(Path, GetDevicePathSize(Path))) {
        Fail("an image came back without a well-formed full path or a size");
      }
      FreePool(Image);
    } else if (Path != nullptr) {
      Fail("a failed resolution left the path allocated");
    }
    if (Path != nullptr) {
      FreePool(Path);
    }
  }
  for (const auto &Volume : Volumes) {
    if (Volume->OpenHandleCount() != 0) {
      Fail("a file was left open");
    }
  }
  FailOnMisuse(Sim, Fail, "the resolution");
  FailOnLeak(Sim, Fail, "the resolution");
  InitializeDriverLib(nullptr, nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  Run(Data, Size);
  return 0;
}
