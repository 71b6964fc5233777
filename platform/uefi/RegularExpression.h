// The UEFI regular-expression service: matching UTF-16 text against a pattern of a given syntax.
#pragma once

#include "Base.h"

inline constexpr EFI_GUID EFI_REGULAR_EXPRESSION_PROTOCOL_GUID = {
    0xb3f79d9a, 0x436c, 0xdc11, {0xb0, 0x52, 0xcd, 0x85, 0xdf, 0x52, 0x4c, 0xe6}};

typedef EFI_GUID EFI_REGEX_SYNTAX_TYPE;

inline constexpr EFI_REGEX_SYNTAX_TYPE EFI_REGEX_SYNTAX_TYPE_POSIX_EXTENDED_GUID = {
    0x5f05b20f, 0x4a56, 0xc231, {0xfa, 0x0b, 0xa7, 0xb1, 0xf1, 0x10, 0x04, 0x1d}};
inline constexpr EFI_REGEX_SYNTAX_TYPE EFI_REGEX_SYNTAX_TYPE_ECMA_262_GUID = {
    0x9a473a4a, 0x4ceb, 0xb95a, {0x41, 0x5e, 0x5b, 0xa0, 0xbc, 0x63, 0x9b, 0x2e}};
inline constexpr EFI_REGEX_SYNTAX_TYPE EFI_REGEX_SYNTAX_TYPE_PERL_GUID = {
    0x63e60a51, 0x497d, 0xd427, {0xc4, 0xa5, 0xb8, 0xab, 0xdc, 0x3a, 0xae, 0xb6}};

// One capture: where it starts in the matched string and how many characters it spans. Entry 0
// of a capture array is the whole match, entry n the n-th group.
struct EFI_REGEX_CAPTURE {
  const CHAR16 *CapturePtr;
  UINTN Length;
};

struct EFI_REGULAR_EXPRESSION_PROTOCOL;

// Captures, when asked for, is a pool array of CapturesCount entries the caller frees; it is
// null when there is no match.
typedef EFI_STATUS(EFIAPI *EFI_REGULAR_EXPRESSION_MATCH)(IN EFI_REGULAR_EXPRESSION_PROTOCOL *This,
                                                         IN const CHAR16 *String, IN const CHAR16 *Pattern,
                                                         IN const EFI_REGEX_SYNTAX_TYPE *SyntaxType OPTIONAL,
                                                         OUT BOOLEAN *Result, OUT EFI_REGEX_CAPTURE **Captures OPTIONAL,
                                                         OUT UINTN *CapturesCount);
typedef EFI_STATUS(EFIAPI *EFI_REGULAR_EXPRESSION_GET_INFO)(IN EFI_REGULAR_EXPRESSION_PROTOCOL *This,
                                                            IN OUT UINTN *RegExSyntaxTypeListSize,
                                                            OUT EFI_REGEX_SYNTAX_TYPE *RegExSyntaxTypeList);

struct EFI_REGULAR_EXPRESSION_PROTOCOL {
  EFI_REGULAR_EXPRESSION_MATCH MatchString;
  EFI_REGULAR_EXPRESSION_GET_INFO GetInfo;
};
EFI_PROTOCOL_GUID_OF(EFI_REGULAR_EXPRESSION_PROTOCOL, EFI_REGULAR_EXPRESSION_PROTOCOL_GUID);
