/*
 * Builds volume paths and decides whether a path is covered by a keep-list. Joining and separator
 * conversion produce the '/' form; the keep test applies that form and ASCII lower case to a
 * private copy, then compares it with each list entry until one matches. When a path is missing or
 * cannot be copied, a non-empty list answers "kept", so uncertainty never leads to a deletion.
 */
#include "RecoveryFiles.h"

#include "platform/lib/Print.h"
#include "platform/lib/SafeString.h"

namespace {

// Letters outside A-Z keep their case, so for them the later comparison stays case-sensitive.
VOID LowerCaseAscii(CHAR16 *Path) {
  for (UINTN Index = 0; Index < SAFE_STRING_MAX && Path[Index] != 0; Index++) {
    if (Path[Index] >= u'A' && Path[Index] <= u'Z') {
      Path[Index] = static_cast<CHAR16>(Path[Index] + (u'a' - u'A'));
    }
  }
}

} // namespace

VOID ConvertPathSeparators(CHAR16 *Path, UINTN Mode) {
  if (Path == nullptr || (Mode != PathSeparatorsToSlash && Mode != PathSeparatorsToBackslash)) {
    return;
  }
  const CHAR16 From = Mode == PathSeparatorsToSlash ? u'\\' : u'/';
  const CHAR16 To = Mode == PathSeparatorsToSlash ? u'/' : u'\\';
  for (UINTN Index = 0; Index < SAFE_STRING_MAX && Path[Index] != 0; Index++) {
    if (Path[Index] == From) {
      Path[Index] = To;
    }
  }
}

PoolPtr<CHAR16> JoinPath(const CHAR16 *Base, const CHAR16 *Tail) {
  if (Base == nullptr || Tail == nullptr) {
    return PoolPtr<CHAR16>();
  }
  const UINTN BaseLength = StrLen(Base);
  const UINTN TailLength = StrLen(Tail);
  // Base is looked at before its end only when it has a last character.
  const bool Separator = BaseLength != 0 && !IsPathSeparator(Base[BaseLength - 1]) && !IsPathSeparator(Tail[0]);
  const UINTN Length = BaseLength + TailLength + (Separator ? 1 : 0);
  // Staying below SAFE_STRING_MAX also lets the bounded conversion loops reach the end of a joined
  // path.
  if (BaseLength == SAFE_STRING_MAX || TailLength == SAFE_STRING_MAX || Length >= SAFE_STRING_MAX) {
    return PoolPtr<CHAR16>();
  }
  const UINTN Size = Length * sizeof(CHAR16) + sizeof(CHAR16);
  PoolPtr<CHAR16> Joined(static_cast<CHAR16 *>(AllocatePool(Size)));
  if (!Joined) {
    return Joined;
  }
  const UINTN Printed = Separator ? UnicodeSPrint(Joined.get(), Size, u"%s%s%s", Base, u"/", Tail)
                                  : UnicodeSPrint(Joined.get(), Size, u"%s%s", Base, Tail);
  // The printed count excludes the NUL; "efi" and "boot" must give 3 + 4 + 1 = 8. Any other count
  // means the text is not the full join, so it is dropped.
  if (Printed != Length) {
    Joined.reset();
  }
  return Joined;
}

PoolPtr<CHAR16> MakeNormalisedPath(const CHAR16 *Base, const CHAR16 *Tail) {
  PoolPtr<CHAR16> Path;
  if (Base != nullptr && Tail != nullptr) {
    Path = JoinPath(Base, Tail);
  } else if (Base != nullptr || Tail != nullptr) {
    Path.reset(StrDuplicate(Base != nullptr ? Base : Tail));
  }
  // Path may be empty here after a failed join or copy; the conversion ignores null.
  ConvertPathSeparators(Path.get(), PathSeparatorsToSlash);
  return Path;
}

BOOLEAN PathPrefixMatches(const CHAR16 *Path, const CHAR16 *Entry) {
  if (Path == nullptr || Entry == nullptr) {
    return TRUE;
  }
  const UINTN PathLength = StrLen(Path);
  const UINTN EntryLength = StrLen(Entry);
  const UINTN Shorter = Min(PathLength, EntryLength);
  for (UINTN Index = 0; Index < Shorter; Index++) {
    if (Path[Index] != Entry[Index]) {
      return FALSE;
    }
  }
  // The shared part may itself end at a boundary: "efi/" against "efi/boot" agrees for 4
  // characters, the last a separator, so it matches.
  if (Shorter != 0 && IsPathSeparator(Path[Shorter - 1])) {
    return TRUE;
  }
  // "efi" against "efi/boot" finds '/' at index 3 and matches; "ef" finds 'i' at index 2 and does
  // not.
  if (PathLength < EntryLength) {
    return IsPathSeparator(Entry[PathLength]) ? TRUE : FALSE; // a folder on the way to the entry
  }
  if (PathLength > EntryLength) {
    return IsPathSeparator(Path[EntryLength]) ? TRUE : FALSE; // inside the entry
  }
  return TRUE;
}

BOOLEAN IsPathKept(const CHAR16 *Path, const CHAR16 *const *List, UINTN Count) {
  if (List == nullptr || Count == 0) {
    return FALSE;
  }
  if (Path == nullptr) {
    return TRUE; // a missing path matches every entry
  }
  PoolPtr<CHAR16> Normalised(StrDuplicate(Path));
  if (!Normalised) {
    // Without memory the path cannot be compared; keeping it is the answer that destroys nothing.
    return TRUE;
  }
  ConvertPathSeparators(Normalised.get(), PathSeparatorsToSlash);
  LowerCaseAscii(Normalised.get());
  for (UINTN Index = 0; Index < Count; Index++) {
    // List entries are compared as they stand, and a null entry matches every path.
    if (PathPrefixMatches(Normalised.get(), List[Index])) {
      return TRUE;
    }
  }
  return FALSE;
}
