// Any text as a digest: the decoder stays inside the capacity it is given, writes nothing when the
// text does not fit, and reports the count the digits need.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "recovery/acquire/HexText.h"

namespace {

void Check(bool Condition) {
  if (!Condition) {
    __builtin_trap();
  }
}

int NibbleOf(CHAR16 Character) {
  if (Character >= u'0' && Character <= u'9') {
    return Character - u'0';
  }
  if (Character >= u'a' && Character <= u'f') {
    return Character - u'a' + 10;
  }
  if (Character >= u'A' && Character <= u'F') {
    return Character - u'A' + 10;
  }
  return -1;
}

} // namespace

// The first byte is the capacity; the rest, two bytes a character, the text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size == 0) {
    return 0;
  }
  const UINTN Capacity = Data[0] % 40;
  std::vector<CHAR16> Text;
  for (size_t Index = 1; Index + 1 < Size; Index += 2) {
    Text.push_back(static_cast<CHAR16>(Data[Index] | (Data[Index + 1] << 8)));
  }
  Text.push_back(0);
  UINTN Digits = 0;
  while (NibbleOf(Text[Digits]) >= 0) {
    Digits++;
  }
  // One canary byte beyond the capacity shows a write past it.
  std::unique_ptr<UINT8[]> Bytes(new UINT8[Capacity + 1]);
  std::fill(Bytes.get(), Bytes.get() + Capacity + 1, 0x5A);
  UINTN ByteCount = Capacity;
  const EFI_STATUS Status = HexTextToBytes(Capacity == 0 ? nullptr : Bytes.get(), &ByteCount, Text.data());
  Check(ByteCount == (Digits + 1) / 2);
  if (ByteCount > Capacity) {
    Check(Status == EFI_BUFFER_TOO_SMALL);
    for (UINTN Index = 0; Index < Capacity; Index++) {
      Check(Bytes[Index] == 0x5A);
    }
  } else {
    Check(Status == EFI_SUCCESS);
    for (UINTN Index = 0; Index < Digits; Index++) {
      const int Nibble = (Index & 1) == 0 ? Bytes[Index / 2] >> 4 : Bytes[Index / 2] & 0xF;
      Check(Nibble == NibbleOf(Text[Index]));
    }
    Check(Digits % 2 == 0 || (Bytes[Digits / 2] & 0xF) == 0);
  }
  Check(Bytes[Capacity] == 0x5A);
  return 0;
}
