#include "PcdTokens.h"

#include "DebugTrace.h"
#include "ServiceLookup.h"

namespace {

// Far more tokens than any platform declares in one space; a database whose walk does not end
// (a token that names itself as the next) costs this many calls at most, then counts as not
// declaring the token.
constexpr UINTN PCD_TOKEN_WALK_LIMIT = 0x10000;

} // namespace

EFI_STATUS FindPcdToken(PCD_GET_NEXT_TOKEN GetNextToken, const EFI_GUID *TokenSpace, UINTN Token) {
  if (GetNextToken == nullptr || Token == 0) {
    return EFI_NOT_FOUND;
  }
  // 0 starts the walk; the last token is followed by 0.
  UINTN Current = 0;
  for (UINTN Step = 0; Step < PCD_TOKEN_WALK_LIMIT; Step++) {
    EFI_STATUS Status = GetNextToken(TokenSpace, &Current);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (Current == 0) {
      return EFI_NOT_FOUND;
    }
    if (Current == Token) {
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS SetDeclaredPcdBool(const EFI_GUID *TokenSpace, UINTN Token, BOOLEAN Value) {
  EFI_PCD_PROTOCOL *Pcd = nullptr;
  EFI_STATUS Status = LocateService(&Pcd);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("LocatePcdService", Status);
    return Status;
  }
  Status = FindPcdToken(Pcd->GetNextToken, TokenSpace, Token);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("PcdTokenDeclared", Status);
    return Status;
  }
  Status = Pcd->SetBool(TokenSpace, Token, Value);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("PcdSetBool", Status);
  }
  return Status;
}
