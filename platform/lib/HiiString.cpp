#include "HiiString.h"

#include "HiiLib.h"
#include "Owners.h"
#include "SafeString.h"

namespace {

constexpr CHAR8 UEFI_PRIVATE_LANGUAGE_PREFIX[] = "x-UEFI";

// Calls Visit for every language of a ";"-separated list, each as its own terminated string.
template <typename F> VOID ForEachLanguage(CHAR8 *Languages, F Visit) {
  CHAR8 *Start = Languages;
  for (CHAR8 *Cursor = Languages;; Cursor++) {
    if (*Cursor != ';' && *Cursor != '\0') {
      continue;
    }
    BOOLEAN Last = *Cursor == '\0';
    *Cursor = '\0';
    if (Cursor != Start) {
      Visit(Start);
    }
    if (Last) {
      return;
    }
    Start = Cursor + 1;
  }
}

} // namespace

EFI_STRING_ID HiiSetString(EFI_HII_HANDLE Handle, EFI_STRING_ID Id, const CHAR16 *Text) {
  EFI_HII_STRING_PROTOCOL *Strings = LocateHiiString();
  PoolPtr<CHAR8> Languages(HiiGetSupportedLanguages(Handle));
  if (Strings == nullptr || !Languages || Text == nullptr) {
    return 0;
  }
  EFI_STRING_ID Written = Id;
  BOOLEAN Failed = FALSE;
  ForEachLanguage(Languages.get(), [&](const CHAR8 *Language) {
    if (AsciiStrnCmp(Language, UEFI_PRIVATE_LANGUAGE_PREFIX, sizeof(UEFI_PRIVATE_LANGUAGE_PREFIX) - 1) == 0 || Failed) {
      return;
    }
    EFI_STATUS Status = Written == 0 ? Strings->NewString(Strings, Handle, &Written, Language, nullptr, Text, nullptr)
                                     : Strings->SetString(Strings, Handle, Written, Language, Text, nullptr);
    // A new string that could not be made has no id to write into the other languages.
    if (EFI_ERROR(Status) && Written == 0) {
      Failed = TRUE;
    }
  });
  return Failed ? 0 : Written;
}
