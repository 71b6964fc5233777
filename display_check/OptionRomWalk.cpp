// What a display controller's option ROM holds. The ROM comes from the device, so nothing in it is
// trusted: every field is read only after its bytes are known to lie inside the ROM, an image that
// claims more bytes than remain is not counted, and a region without the image and data-structure
// signatures is not an image at all.
#include "DisplayCheckInternal.h"

#include "platform/lib/DebugTrace.h"
#include "platform/lib/Memory.h"

namespace {

inline constexpr UINT16 ROM_IMAGE_SIGNATURE = 0xAA55;
inline constexpr UINTN ROM_IMAGE_PCIR_POINTER = 0x18;
inline constexpr UINTN ROM_IMAGE_HEADER_SIZE = ROM_IMAGE_PCIR_POINTER + 2;

inline constexpr UINT32 PCIR_SIGNATURE = 0x52494350; // "PCIR"
inline constexpr UINTN PCIR_IMAGE_LENGTH = 0x10;     // in 512-byte units
inline constexpr UINTN PCIR_CODE_TYPE = 0x14;
inline constexpr UINTN PCIR_INDICATOR = 0x15;
inline constexpr UINTN PCIR_FIELDS_SIZE = PCIR_INDICATOR + 1;
inline constexpr UINT8 PCIR_LAST_IMAGE = 0x80;
inline constexpr UINT64 ROM_LENGTH_UNIT = 512;

inline constexpr UINT8 CODE_TYPE_LEGACY = 0x00;
inline constexpr UINT8 CODE_TYPE_EFI = 0x03;

// Room for Count bytes at Offset of a ROM of Size bytes, without overflow.
BOOLEAN Fits(UINT64 Offset, UINT64 Count, UINT64 Size) { return Offset <= Size && Count <= Size - Offset; }

} // namespace

OptionRomContents WalkOptionRom(const UINT8 *Rom, UINT64 RomSize) {
  OptionRomContents Found = {};
  if (Rom == nullptr) {
    return Found;
  }
  // Each image is at least one unit long, so the walk ends after RomSize / 512 images.
  for (UINT64 Offset = 0; Offset < RomSize;) {
    if (!Fits(Offset, ROM_IMAGE_HEADER_SIZE, RomSize) || ReadUnaligned16(Rom + Offset) != ROM_IMAGE_SIGNATURE) {
      TRACE_FAILURE("OptionRomWalk.ImageHeader", EFI_VOLUME_CORRUPTED);
      break;
    }
    UINT64 Pcir = Offset + ReadUnaligned16(Rom + Offset + ROM_IMAGE_PCIR_POINTER);
    if (!Fits(Pcir, PCIR_FIELDS_SIZE, RomSize) || ReadUnaligned32(Rom + Pcir) != PCIR_SIGNATURE) {
      TRACE_FAILURE("OptionRomWalk.DataStructure", EFI_VOLUME_CORRUPTED);
      break;
    }
    UINT64 Length = ReadUnaligned16(Rom + Pcir + PCIR_IMAGE_LENGTH) * ROM_LENGTH_UNIT;
    if (Length == 0 || !Fits(Offset, Length, RomSize)) {
      TRACE_FAILURE("OptionRomWalk.ImageLength", EFI_VOLUME_CORRUPTED);
      break;
    }
    UINT8 CodeType = Rom[Pcir + PCIR_CODE_TYPE];
    if (CodeType == CODE_TYPE_LEGACY) {
      Found.HasLegacyImage = TRUE;
      Found.LegacyImageSize = Length;
    } else if (CodeType == CODE_TYPE_EFI) {
      Found.HasEfiImage = TRUE;
      Found.EfiImageSize = Length;
    }
    if ((Rom[Pcir + PCIR_INDICATOR] & PCIR_LAST_IMAGE) != 0) {
      break;
    }
    Offset += Length;
  }
  return Found;
}
