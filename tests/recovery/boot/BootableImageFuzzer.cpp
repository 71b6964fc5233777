// Any bytes as a volume's removable-media default file, judged the way the volume search judges
// them: the answer must agree with a plain reading of the header fields, and every file handle
// and pool buffer must be given back.
#include <cstdint>
#include <vector>

#include "support/FuzzedFirmware.h"
#include "platform/host/MemoryVolume.h"
#include "recovery/boot/RecoveryBoot.h"

namespace {

[[noreturn]] void Fail(const char *What) { FuzzFailure("bootable image fuzzer", What); }

uint64_t Field(const std::vector<uint8_t> &Bytes, uint64_t Offset, int Width) {
  uint64_t Value = 0;
  for (int Index = 0; Index < Width; Index++) {
    Value |= uint64_t{Bytes[Offset + Index]} << (8 * Index);
  }
  return Value;
}

// The headers as a reader with the whole file in hand sees them.
bool X64Application(const std::vector<uint8_t> &Bytes) {
  if (Bytes.size() < 64 || Field(Bytes, 0, 2) != 0x5A4D) {
    return false;
  }
  const uint64_t Pe = Field(Bytes, 60, 4);
  if (Pe >= Bytes.size() || Bytes.size() - Pe < 264 || Field(Bytes, Pe, 4) != 0x00004550) {
    return false;
  }
  const uint64_t Magic = Field(Bytes, Pe + 24, 2);
  return (Magic == 0x10B || Magic == 0x20B) && Field(Bytes, Pe + 4, 2) == 0x8664 && Field(Bytes, Pe + 92, 2) == 10;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  sim::Simulator &Sim = FuzzedFirmware();
  std::vector<uint8_t> Bytes(Data, Data + Size);
  bool Bootable = false;
  {
    sim::MemoryVolume Volume;
    Volume.AddFile(u"\\EFI\\BOOT\\BOOTX64.EFI", Bytes);
    EFI_HANDLE Handle = nullptr;
    if (Volume.Install(gBS, &Handle, nullptr) != EFI_SUCCESS) {
      Fail("the volume could not be installed");
    }
    Bootable = IsBootableImage(Handle) == TRUE;
    if (Volume.OpenHandleCount() != 0) {
      Fail("a file handle was left open");
    }
    if (Volume.Uninstall(gBS) != EFI_SUCCESS) {
      Fail("the volume could not be taken off its handle");
    }
  }
  if (Bootable != X64Application(Bytes)) {
    Fail("the answer disagrees with the header fields");
  }
  if (!Sim.Memory.Outstanding().empty() || !Sim.Faults().empty()) {
    Fail("pool left allocated or firmware misused");
  }
  return 0;
}
