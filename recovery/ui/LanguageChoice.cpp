#include "LanguageChoice.h"

#include "platform/lib/Memory.h"
#include "platform/lib/Owners.h"
#include "platform/lib/SafeString.h"
#include "platform/lib/Variables.h"

namespace {

UINTN TagLength(const CHAR8 *Tag) {
  UINTN Length = 0;
  while (Tag[Length] != '\0' && Tag[Length] != ';') {
    Length++;
  }
  return Length;
}

// The supported tag that begins with the first Length characters of Candidate, or null.
const CHAR8 *FindSupportedTag(const CHAR8 *Supported, const CHAR8 *Candidate, UINTN Length, UINTN *FoundLength) {
  for (const CHAR8 *Tag = Supported; *Tag != '\0';) {
    UINTN SupportedLength = TagLength(Tag);
    if (SupportedLength >= Length && AsciiStrnCmp(Tag, Candidate, Length) == 0) {
      *FoundLength = SupportedLength;
      return Tag;
    }
    Tag += SupportedLength;
    if (*Tag == ';') {
      Tag++;
    }
  }
  return nullptr;
}

CHAR8 *CopyTag(const CHAR8 *Tag, UINTN Length) {
  auto *Copy = static_cast<CHAR8 *>(AllocateZeroPool(Length + 1));
  if (Copy != nullptr) {
    CopyMem(Copy, Tag, Length);
  }
  return Copy;
}

// The supported tag that Candidate selects, without copying it.
const CHAR8 *FindMatch(const CHAR8 *SupportedLanguages, const CHAR8 *Candidate, UINTN *FoundLength) {
  if (Candidate == nullptr) {
    return nullptr;
  }
  UINTN Length = TagLength(Candidate);
  while (Length > 0) {
    if (const CHAR8 *Found = FindSupportedTag(SupportedLanguages, Candidate, Length, FoundLength)) {
      return Found;
    }
    do {
      Length--;
    } while (Length > 0 && Candidate[Length] != '-');
  }
  return nullptr;
}

} // namespace

CHAR8 *MatchLanguage(const CHAR8 *SupportedLanguages, const CHAR8 *Candidate) {
  UINTN Length = 0;
  const CHAR8 *Found = SupportedLanguages == nullptr ? nullptr : FindMatch(SupportedLanguages, Candidate, &Length);
  return Found == nullptr ? nullptr : CopyTag(Found, Length);
}

// The match is found before anything is copied, so running out of memory never makes a later
// candidate win over an earlier one.
CHAR8 *ChooseLanguage(const CHAR8 *SupportedLanguages, const CHAR8 *Language) {
  if (SupportedLanguages == nullptr) {
    return nullptr;
  }
  UINTN Length = 0;
  const CHAR8 *Found = nullptr;
  if (Language != nullptr && Language[0] != '\0') {
    Found = FindMatch(SupportedLanguages, Language, &Length);
  }
  if (Found == nullptr) {
    PoolPtr<CHAR8> PlatformLanguage(ReadPlatformLanguage());
    Found = FindMatch(SupportedLanguages, PlatformLanguage.get(), &Length);
  }
  if (Found == nullptr) {
    Found = FindMatch(SupportedLanguages, SupportedLanguages, &Length);
  }
  return Found == nullptr ? nullptr : CopyTag(Found, Length);
}
