// Feeds arbitrary bytes to HiiUpdateForm as the form package of a registered list. Whatever the
// opcodes claim, the walk must stay inside the package (AddressSanitizer watches the exported
// copy), and a successful update must leave a list whose forms the reader can walk again.
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/host/HiiFormReader.h"
#include "platform/lib/HiiForm.h"
#include "platform/services/UsbPortControl.h"
#include "support/FuzzedFirmware.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  sim::Simulator &Sim = FuzzedFirmware();
  static bool Installed = Sim.Hii.Install(Sim.BootServices()) == EFI_SUCCESS;
  if (!Installed || Size > 0xFFFF) {
    return 0;
  }
  std::vector<UINT8> List(20);
  const UINT32 FormLength = static_cast<UINT32>(4 + Size);
  const UINT8 Header[4] = {static_cast<UINT8>(FormLength), static_cast<UINT8>(FormLength >> 8),
                           static_cast<UINT8>(FormLength >> 16), EFI_HII_PACKAGE_FORMS};
  List.insert(List.end(), Header, Header + 4);
  List.insert(List.end(), Data, Data + Size);
  const UINT8 End[4] = {4, 0, 0, EFI_HII_PACKAGE_END};
  List.insert(List.end(), End, End + 4);
  const UINT32 Total = static_cast<UINT32>(List.size());
  std::memcpy(List.data() + 16, &Total, 4);
  List[0] = 0x5A; // a GUID of this fuzzer's own
  EFI_HII_HANDLE Handle = nullptr;
  if (Sim.Hii.NewPackageList(reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(List.data()), nullptr, &Handle) !=
      EFI_SUCCESS) {
    return 0;
  }
  {
    OpcodeBuffer Start, End, Default;
    HiiCreateGuidLabel(Start, 0x9519);
    HiiCreateGuidLabel(End, 0x951F);
    HiiCreateDefaultOpCode(Default, 0, 1);
    HiiCreateCheckBoxOpCode(Start, 0x9526, 0x8505, 2, 2, 3, 0, 0, &Default);
    if (HiiUpdateForm(Handle, &USB_SETUP_FORMSET_GUID, 7, Start, End) == EFI_SUCCESS &&
        !sim::ReadFormOpcodes(*Sim.Hii.Find(Handle))) {
      FuzzFailure("hii_form_update_fuzzer", "an update left a form package that does not hold together");
    }
  }
  (void)Sim.Hii.RemovePackageList(Handle);
  return 0;
}
