// Dynamic platform tokens that a driver sets only when the platform declares them. A PCD driver
// asked to set a token its database does not hold need not answer EFI_NOT_FOUND: OVMF's jumps to
// an address with no code behind it and the firmware stops on an invalid opcode. Whether a token
// is declared is asked the only way PI offers that cannot fault on an unknown token: walking the
// token space with GetNextToken, which reports the spaces and tokens the database holds.
#pragma once

#include "platform/pi/Pcd.h"

// The GetNextToken member; both PCD protocols declare it alike.
using PCD_GET_NEXT_TOKEN = decltype(EFI_PCD_PROTOCOL::GetNextToken);

// EFI_SUCCESS when the walk of TokenSpace (null: the default space, as the by-number protocol
// sees it) reaches Token; EFI_NOT_FOUND when it ends without it, when the space is unknown or
// when Token is 0 (never a token); otherwise the status of the walk that failed (EFI_UNSUPPORTED
// from a database that offers no walk), which counts as not declared too. The walk is bounded.
[[nodiscard]] EFI_STATUS FindPcdToken(PCD_GET_NEXT_TOKEN GetNextToken, const EFI_GUID *TokenSpace, UINTN Token);

// Sets the boolean Token of TokenSpace through EFI_PCD_PROTOCOL once FindPcdToken has found it.
// The PCD service missing, the token undeclared or the set refused: that status, with a trace
// line naming the step, and nothing written.
[[nodiscard]] EFI_STATUS SetDeclaredPcdBool(const EFI_GUID *TokenSpace, UINTN Token, BOOLEAN Value);
