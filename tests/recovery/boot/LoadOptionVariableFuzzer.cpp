// Any bytes a Boot#### variable may hold, read the way the boot sequence reads them: the
// well-formed rule and the reader must agree, a record that was read must survive the policy's
// walks and a write and read back unchanged, and nothing may be left allocated.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/FuzzedFirmware.h"
#include "platform/uefi/SystemTable.h"
#include "platform/lib/DevicePathLib.h"
#include "recovery/boot/RecoveryBoot.h"

namespace {

constexpr UINT32 NV_BS_RT = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

[[noreturn]] void Fail(const char *What) { FuzzFailure("load option fuzzer", What); }

bool SameRecord(const LoadOption &A, const LoadOption &B) {
  const UINTN PathSize = GetDevicePathSize(A.FilePath);
  return A.OptionNumber == B.OptionNumber && A.Attributes == B.Attributes && A.VendorFlags == B.VendorFlags &&
         std::u16string(A.Description) == std::u16string(B.Description) && PathSize == GetDevicePathSize(B.FilePath) &&
         std::memcmp(A.FilePath, B.FilePath, PathSize) == 0 && A.OptionalDataSize == B.OptionalDataSize &&
         (A.OptionalDataSize == 0 || std::memcmp(A.OptionalData, B.OptionalData, A.OptionalDataSize) == 0);
}

void CheckRecord(const LoadOption &Option) {
  static_cast<void>(BootOptionAllowed(&Option));
  static_cast<void>(IsUsbBootOption(&Option));
  static_cast<void>(IsNetworkBootOption(&Option));
  LoadOption Written = Option;
  if (WriteBootOptionVariable(&Written) != EFI_SUCCESS) {
    Fail("a record that was read could not be written");
  }
  LoadOption Again{};
  if (LoadBootOptionByNumber(1, &Again) != EFI_SUCCESS || !SameRecord(Option, Again)) {
    Fail("write and read back changed the record");
  }
  FreeLoadOption(&Again);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  sim::Simulator &Sim = FuzzedFirmware();
  Sim.Log.Clear(); // the timeline would otherwise grow with every run
  // No store holds an empty variable: writing 0 bytes deletes it.
  if (Size == 0) {
    static_cast<void>(Sim.Variables.SetVariable(u"Boot0001", &EFI_GLOBAL_VARIABLE, NV_BS_RT, 0, nullptr));
  } else {
    Sim.Variables.Put(u"Boot0001", EFI_GLOBAL_VARIABLE, NV_BS_RT, std::vector<UINT8>(Data, Data + Size));
  }

  LoadOption Option{};
  const EFI_STATUS Status = LoadBootOptionByNumber(1, &Option);
  const EFI_STATUS Expected = Size == 0                               ? EFI_NOT_FOUND
                              : IsValidLoadOptionVariable(Data, Size) ? EFI_SUCCESS
                                                                      : EFI_INVALID_PARAMETER;
  if (Status != Expected) {
    Fail("the reader and the well-formed rule disagree");
  }
  if (Status == EFI_SUCCESS) {
    CheckRecord(Option);
  }
  FreeLoadOption(&Option);
  if (!Sim.Memory.Outstanding().empty() || !Sim.Faults().empty()) {
    Fail("pool left allocated or firmware misused");
  }
  return 0;
}
