// The language a string is fetched in when the caller names one the list may not have. Tags are
// matched the way RFC 4646 prefixes are: "de-CH" falls back to "de", never to "de-DE".
#include "HiiLib.h"

#include "Memory.h"
#include "Owners.h"
#include "SafeString.h"
#include "Variables.h"

namespace {

// The language a setup page or message falls back to when neither the caller's nor the
// platform's is in the list.
constexpr CHAR8 FALLBACK_LANGUAGE[] = "en-US";

UINTN TagLength(const CHAR8 *Tag) {
  UINTN Length = 0;
  while (Tag[Length] != '\0' && Tag[Length] != ';') {
    Length++;
  }
  return Length;
}

// The supported tag equal to the first Length characters of Candidate, or null.
const CHAR8 *FindExactTag(const CHAR8 *Supported, const CHAR8 *Candidate, UINTN Length, UINTN *FoundLength) {
  for (const CHAR8 *Tag = Supported; *Tag != '\0';) {
    UINTN SupportedLength = TagLength(Tag);
    if (SupportedLength == Length && AsciiStrnCmp(Tag, Candidate, Length) == 0) {
      *FoundLength = Length;
      return Tag;
    }
    Tag += SupportedLength;
    if (*Tag == ';') {
      Tag++;
    }
  }
  return nullptr;
}

// The supported tag Candidate's first tag selects, cut back at each "-" in turn.
const CHAR8 *FindBestTag(const CHAR8 *Supported, const CHAR8 *Candidate, UINTN *FoundLength) {
  if (Candidate == nullptr) {
    return nullptr;
  }
  for (UINTN Length = TagLength(Candidate); Length > 0;) {
    if (const CHAR8 *Found = FindExactTag(Supported, Candidate, Length, FoundLength)) {
      return Found;
    }
    do {
      Length--;
    } while (Length > 0 && Candidate[Length] != '-');
  }
  return nullptr;
}

} // namespace

CHAR16 *HiiGetString(EFI_HII_HANDLE Handle, EFI_STRING_ID Id, const CHAR8 *Language) {
  PoolPtr<CHAR8> Supported(HiiGetSupportedLanguages(Handle));
  if (!Supported) {
    return nullptr;
  }
  UINTN Length = 0;
  const CHAR8 *Found = FindBestTag(Supported.get(), Language, &Length);
  if (Found == nullptr) {
    PoolPtr<CHAR8> PlatformLanguage(ReadPlatformLanguage());
    Found = FindBestTag(Supported.get(), PlatformLanguage.get(), &Length);
  }
  if (Found == nullptr) {
    Found = FindBestTag(Supported.get(), FALLBACK_LANGUAGE, &Length);
  }
  if (Found == nullptr) {
    Found = FindBestTag(Supported.get(), Supported.get(), &Length);
  }
  if (Found == nullptr) {
    return nullptr;
  }
  PoolPtr<CHAR8> Tag(static_cast<CHAR8 *>(AllocateZeroPool(Length + 1)));
  if (!Tag) {
    return nullptr;
  }
  CopyMem(Tag.get(), Found, Length);
  return HiiGetStringInLanguage(Handle, Id, Tag.get());
}
