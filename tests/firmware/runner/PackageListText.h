// Reads the strings of one language straight from a package list's bytes, the ones the build
// compiled into the image, so that what the firmware's HII database gives back can be compared
// with what was registered. Only the blocks our string compiler writes are understood: UCS-2
// strings, one for every id from 1, and the end.
#pragma once

#include "platform/uefi/Hii.h"

struct PackageStringCursor {
  const UINT8 *Next;  // the next string block
  const UINT8 *End;   // the end of the string package
  EFI_STRING_ID Id;   // the id the next string block takes
  BOOLEAN Unreadable; // a block of another kind, or one running past the package, was met
};

// Positions Cursor at the first string block of the string package for Language. FALSE when the
// list has no such package.
BOOLEAN OpenPackageStrings(const UINT8 *PackageList, const CHAR8 *Language, PackageStringCursor *Cursor);

// The next string: its id, and its UCS-2 text (unaligned, NUL-terminated) inside the package.
// FALSE at the end block, or when the blocks cannot be read (Cursor->Unreadable is then set).
BOOLEAN NextPackageString(PackageStringCursor *Cursor, EFI_STRING_ID *Id, const UINT8 **Text);

// TRUE when the unaligned UCS-2 text at Text equals String, terminators included.
BOOLEAN PackageTextEquals(const UINT8 *Text, const CHAR16 *String);
