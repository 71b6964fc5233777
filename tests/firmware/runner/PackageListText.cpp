/*
 * Walks a package list's bytes to the string package of one language, then hands out its strings
 * one at a time. OpenPackageStrings has to return TRUE first, because it fills the cursor that
 * NextPackageString moves on. The text pointers handed out lead into the list itself, so they last
 * no longer than its bytes. Lengths and offsets from the list are checked against its stated
 * length or the package's before they are followed.
 */
#include "PackageListText.h"

#include "platform/lib/Memory.h"
#include "platform/lib/SafeString.h"

namespace {

constexpr UINTN PACKAGE_LIST_HEADER_SIZE = sizeof(EFI_GUID) + sizeof(UINT32);

// The language tag of a string package: the ASCII text after its fixed header, up to its NUL
// and within HdrSize.
BOOLEAN PackageHasLanguage(const UINT8 *Package, UINT32 Length, const CHAR8 *Language) {
  if (Length < sizeof(EFI_HII_STRING_PACKAGE_HDR)) {
    return FALSE;
  }
  const UINT32 HeaderSize = ReadUnaligned32(Package + offsetof(EFI_HII_STRING_PACKAGE_HDR, HdrSize));
  if (HeaderSize > Length) {
    return FALSE;
  }
  // The NUL must lie inside the header too, hence the strict comparison: "en-US" needs six bytes
  // after the fixed part. Testing for it also keeps "en" from matching a package tagged "en-US".
  const UINTN TagLength = AsciiStrLen(Language);
  const UINT8 *Tag = Package + sizeof(EFI_HII_STRING_PACKAGE_HDR);
  return sizeof(EFI_HII_STRING_PACKAGE_HDR) + TagLength < HeaderSize && CompareMem(Tag, Language, TagLength) == 0 &&
                 Tag[TagLength] == 0
             ? TRUE
             : FALSE;
}

// Bytes from Text to the end of its UCS-2 string, the terminator included; 0 when no terminator
// comes before End.
UINTN UcsStringSize(const UINT8 *Text, const UINT8 *End) {
  // Steps of two bytes keep a zero high byte and the next unit's zero low byte from passing for a
  // terminator. 41 00 00 00 gives 4, and an empty string gives 2, so 0 is free to mean failure.
  for (const UINT8 *At = Text; At + 1 < End; At += sizeof(CHAR16)) {
    if (At[0] == 0 && At[1] == 0) {
      return static_cast<UINTN>(At - Text) + sizeof(CHAR16);
    }
  }
  return 0;
}

} // namespace

BOOLEAN OpenPackageStrings(const UINT8 *PackageList, const CHAR8 *Language, PackageStringCursor *Cursor) {
  const UINT32 ListLength = ReadUnaligned32(PackageList + sizeof(EFI_GUID));
  UINTN Offset = PACKAGE_LIST_HEADER_SIZE;
  while (Offset + sizeof(EFI_HII_PACKAGE_HEADER) <= ListLength) {
    const UINT8 *Package = PackageList + Offset;
    const auto *Header = reinterpret_cast<const EFI_HII_PACKAGE_HEADER *>(Package);
    const UINT32 Length = HiiPackageLength(*Header);
    // A length below the header's size, zero above all, would keep the walk from moving on
    // properly. The subtraction cannot wrap, as the loop condition holds Offset below ListLength.
    if (Length < sizeof(EFI_HII_PACKAGE_HEADER) || Length > ListLength - Offset ||
        HiiPackageType(*Header) == EFI_HII_PACKAGE_END) {
      return FALSE;
    }
    if (HiiPackageType(*Header) == EFI_HII_PACKAGE_STRINGS && PackageHasLanguage(Package, Length, Language)) {
      const UINT32 BlocksAt = ReadUnaligned32(Package + offsetof(EFI_HII_STRING_PACKAGE_HDR, StringInfoOffset));
      if (BlocksAt >= Length) {
        return FALSE;
      }
      *Cursor = {Package + BlocksAt, Package + Length, 1, FALSE};
      return TRUE;
    }
    Offset += Length;
  }
  return FALSE;
}

BOOLEAN NextPackageString(PackageStringCursor *Cursor, EFI_STRING_ID *Id, const UINT8 **Text) {
  const BOOLEAN InPackage = Cursor->Next < Cursor->End ? TRUE : FALSE;
  if (InPackage && Cursor->Next[0] == EFI_HII_SIBT_END) {
    return FALSE;
  }
  // Size stays 0 at the package's end, on another block kind and on an unterminated string, so one
  // test covers all three.
  const UINTN Size =
      InPackage && Cursor->Next[0] == EFI_HII_SIBT_STRING_UCS2 ? UcsStringSize(Cursor->Next + 1, Cursor->End) : 0;
  if (Size == 0) {
    Cursor->Unreadable = TRUE;
    return FALSE;
  }
  *Id = Cursor->Id++;
  *Text = Cursor->Next + 1;
  // One byte for the block type plus the text: "A" moves the cursor by 5.
  Cursor->Next += 1 + Size;
  return TRUE;
}

BOOLEAN PackageTextEquals(const UINT8 *Text, const CHAR16 *String) {
  for (UINTN Index = 0;; Index++) {
    const CHAR16 Expected = ReadUnaligned16(Text + Index * sizeof(CHAR16));
    if (Expected != String[Index]) {
      return FALSE;
    }
    if (Expected == 0) {
      return TRUE;
    }
  }
}
