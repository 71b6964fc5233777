// MatchString searches String for the first match of Pattern, the one Perl would report, and
// says whether there is one; GetInfo lists the one syntax the service reads. A pattern the engine
// cannot run is refused with the engine's status rather than matched some other way, since the
// caller could not tell a wrong answer from a right one.
#include "RegularExpressionService.h"

#include "../lib/Guid.h"
#include "../lib/Memory.h"
#include "../lib/Owners.h"
#include "RegexEngine.h"

namespace {

constexpr const EFI_REGEX_SYNTAX_TYPE *SupportedSyntaxes[] = {&EFI_REGEX_SYNTAX_TYPE_PERL_GUID};

bool SyntaxSupported(const EFI_REGEX_SYNTAX_TYPE *SyntaxType) {
  for (const EFI_REGEX_SYNTAX_TYPE *Supported : SupportedSyntaxes) {
    if (CompareGuid(SyntaxType, Supported)) {
      return true;
    }
  }
  return false;
}

// The capture array the caller receives: pointers into String, null for a group that took no
// part in the match.
EFI_REGEX_CAPTURE *NewCaptureArray(const CHAR16 *String, const RegexSpan *Spans, UINTN Count) {
  auto *Captures = static_cast<EFI_REGEX_CAPTURE *>(AllocatePool(Count * sizeof(EFI_REGEX_CAPTURE)));
  if (Captures == nullptr) {
    return nullptr;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    const bool Unset = Spans[Index].Start == REGEX_UNSET;
    Captures[Index] = {Unset ? nullptr : String + Spans[Index].Start, Unset ? 0 : Spans[Index].Length};
  }
  return Captures;
}

// Compiles and searches; Spans receives the captures of a match (REGEX_MAX_GROUPS + 1 entries).
EFI_STATUS Search(const CHAR16 *String, const CHAR16 *Pattern, BOOLEAN *Matched, RegexSpan *Spans, UINTN *Count) {
  RegexProgram *Compiled = nullptr;
  EFI_STATUS Status = RegexCompile(Pattern, &Compiled);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  PoolPtr<RegexProgram> Program(Compiled);
  *Count = RegexCaptureCount(Program.get());
  return RegexSearch(Program.get(), String, Matched, Spans);
}

EFI_STATUS EFIAPI MatchString(IN EFI_REGULAR_EXPRESSION_PROTOCOL *This, IN const CHAR16 *String,
                              IN const CHAR16 *Pattern, IN const EFI_REGEX_SYNTAX_TYPE *SyntaxType OPTIONAL,
                              OUT BOOLEAN *Result, OUT EFI_REGEX_CAPTURE **Captures OPTIONAL,
                              OUT UINTN *CapturesCount) {
  if (This == nullptr || String == nullptr || Pattern == nullptr || Result == nullptr || CapturesCount == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Without a syntax type the service's default applies, which is its only one.
  if (SyntaxType != nullptr && !SyntaxSupported(SyntaxType)) {
    return EFI_UNSUPPORTED;
  }
  // Whatever goes wrong below, the caller is left with no match and nothing to free.
  *Result = FALSE;
  *CapturesCount = 0;
  if (Captures != nullptr) {
    *Captures = nullptr;
  }
  RegexSpan Spans[REGEX_MAX_GROUPS + 1];
  UINTN Count = 0;
  BOOLEAN Matched = FALSE;
  EFI_STATUS Status = Search(String, Pattern, &Matched, Spans, &Count);
  if (EFI_ERROR(Status) || !Matched) {
    return Status;
  }
  if (Captures != nullptr) {
    *Captures = NewCaptureArray(String, Spans, Count);
    if (*Captures == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
  }
  *CapturesCount = Count;
  *Result = TRUE;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetInfo(IN EFI_REGULAR_EXPRESSION_PROTOCOL *This, IN OUT UINTN *RegExSyntaxTypeListSize,
                          OUT EFI_REGEX_SYNTAX_TYPE *RegExSyntaxTypeList) {
  if (This == nullptr || RegExSyntaxTypeListSize == nullptr ||
      (RegExSyntaxTypeList == nullptr && *RegExSyntaxTypeListSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  const UINTN Needed = ArrayCount(SupportedSyntaxes) * sizeof(EFI_REGEX_SYNTAX_TYPE);
  const UINTN Available = *RegExSyntaxTypeListSize;
  *RegExSyntaxTypeListSize = Needed;
  if (Available < Needed) {
    return EFI_BUFFER_TOO_SMALL;
  }
  for (UINTN Index = 0; Index < ArrayCount(SupportedSyntaxes); Index++) {
    CopyGuid(&RegExSyntaxTypeList[Index], SupportedSyntaxes[Index]);
  }
  return EFI_SUCCESS;
}

constinit EFI_REGULAR_EXPRESSION_PROTOCOL RegularExpressionService = {MatchString, GetInfo};

} // namespace

EFI_STATUS InstallRegularExpressionService(EFI_BOOT_SERVICES *BootServices, EFI_HANDLE *Handle) {
  if (BootServices == nullptr || Handle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return BootServices->InstallProtocolInterface(Handle, &EFI_REGULAR_EXPRESSION_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                                &RegularExpressionService);
}
