// The agent's URL: the settings' base URL with the credentials put in front of its host.
//
// The user name and the password come from whoever set up the recovery, and nothing stops them
// from holding '@', ':', '/', '?' or '#'. Put in as they stand, such a character would end the
// user information early and turn the rest of the password into a host, a port or a path: the
// download would go to a machine nobody chose, with the credentials in the clear. So each
// character that has a meaning in a URL's structure, and '%' itself, is percent-encoded in the
// two fields, and every other character is kept byte for byte: credentials that never held such
// a character give the very URL they always gave.
#include "RecoveryAcquire.h"

#include "platform/lib/DebugTrace.h"
#include "platform/lib/Memory.h"
#include "platform/lib/SafeString.h"

IMAGE_STATE(RecoveryAcquire) constinit CHAR16 *AgentBaseUrl = nullptr;
IMAGE_STATE_REGISTER(RecoveryAcquire);

namespace {

struct SchemePrefix {
  const CHAR8 *Text;
  UINTN Length;
};

// Letter case counts, as it always has for these prefixes.
constexpr SchemePrefix Schemes[] = {{"http://", 7}, {"ftp://", 6}};

// Characters that would change where the user information ends or what follows it: the
// delimiters of RFC 3986, '%' (or an encoded sequence could be forged), '\' (which many URL
// readers take for '/'), the blank and everything that is not printable ASCII.
BOOLEAN NeedsEncoding(CHAR8 Character) {
  auto Byte = static_cast<UINT8>(Character);
  if (Byte <= 0x20 || Byte >= 0x7F) {
    return TRUE;
  }
  switch (Character) {
  case '%':
  case '@':
  case ':':
  case '/':
  case '?':
  case '#':
  case '[':
  case ']':
  case '\\':
    return TRUE;
  default:
    return FALSE;
  }
}

UINTN EncodedLength(const CHAR8 *Text) {
  UINTN Length = 0;
  for (; *Text != '\0'; Text++) {
    Length += NeedsEncoding(*Text) ? 3 : 1;
  }
  return Length;
}

CHAR8 *AppendText(CHAR8 *Out, const CHAR8 *Text, UINTN Length) {
  CopyMem(Out, Text, Length);
  return Out + Length;
}

CHAR8 *AppendEncoded(CHAR8 *Out, const CHAR8 *Text) {
  constexpr CHAR8 Hex[] = "0123456789ABCDEF";
  for (; *Text != '\0'; Text++) {
    if (!NeedsEncoding(*Text)) {
      *Out++ = *Text;
      continue;
    }
    auto Byte = static_cast<UINT8>(*Text);
    *Out++ = '%';
    *Out++ = Hex[Byte >> 4];
    *Out++ = Hex[Byte & 0xF];
  }
  return Out;
}

const CHAR8 *TextOrEmpty(const CHAR8 *Text) { return Text != nullptr ? Text : ""; }

} // namespace

EFI_STATUS ComposeAgentUrl(const RecoverySettings *Settings, CHAR8 **Url) {
  if (Settings == nullptr || Url == nullptr || *Url != nullptr) {
    TRACE_FAILURE("ComposeAgentUrl", EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  const CHAR8 *Base = TextOrEmpty(Settings->Url);
  const CHAR8 *UserName = TextOrEmpty(Settings->UserName);
  const CHAR8 *Password = TextOrEmpty(Settings->Password);
  UINTN BaseLength = AsciiStrLen(Base);
  UINTN UserLength = EncodedLength(UserName);
  UINTN PasswordLength = EncodedLength(Password);
  // Each length is bounded by the safe-string limit, three times over for the encoded ones, so
  // the sum cannot wrap.
  UINTN Size = BaseLength + UserLength + PasswordLength + 3;
  auto *Composed = static_cast<CHAR8 *>(AllocatePool(Size));
  if (Composed == nullptr) {
    TRACE_FAILURE("ComposeAgentUrl", EFI_OUT_OF_RESOURCES);
    return EFI_OUT_OF_RESOURCES;
  }
  CHAR8 *Out = Composed;
  const CHAR8 *Rest = Base;
  for (const SchemePrefix &Scheme : Schemes) {
    if (BaseLength >= Scheme.Length && AsciiStrnCmp(Base, Scheme.Text, Scheme.Length) == 0) {
      Out = AppendText(Out, Scheme.Text, Scheme.Length);
      Rest = Base + Scheme.Length;
      break;
    }
  }
  if (UserName[0] != '\0') {
    Out = AppendEncoded(Out, UserName);
    *Out++ = ':';
    Out = AppendEncoded(Out, Password);
    *Out++ = '@';
  }
  UINTN RestLength = BaseLength - static_cast<UINTN>(Rest - Base);
  Out = AppendText(Out, Rest, RestLength);
  *Out = '\0';
  *Url = Composed;
  return EFI_SUCCESS;
}
