// Option-ROM images from a device: the walk reads only inside the ROM (AddressSanitizer sees the
// exact buffer) and whatever it reports lies within the ROM and in whole 512-byte units.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "display_check/DisplayCheckInternal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  std::unique_ptr<UINT8[]> Rom(new UINT8[Size == 0 ? 1 : Size]);
  std::memcpy(Rom.get(), Data, Size);
  OptionRomContents Found = WalkOptionRom(Rom.get(), Size);
  auto Check = [Size](BOOLEAN Has, UINT64 Length) {
    if (!Has) {
      if (Length != 0) {
        std::abort();
      }
      return;
    }
    if (Length == 0 || Length > Size || Length % 512 != 0) {
      std::abort();
    }
  };
  Check(Found.HasLegacyImage, Found.LegacyImageSize);
  Check(Found.HasEfiImage, Found.EfiImageSize);
  return 0;
}
