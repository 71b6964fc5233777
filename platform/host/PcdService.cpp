// The platform configuration database of the simulated firmware, behind both PCD protocols. One
// store serves both: the by-number protocol reads the default token space, its Ex members and the
// PI protocol read any space, so a value set through one protocol is seen through the other as
// on firmware.
#include <algorithm>

#include "../lib/Guid.h"
#include "Simulator.h"

namespace sim {

namespace {

constexpr EFI_GUID DefaultTokenSpace{};

bool IsDefaultSpace(const EFI_GUID *TokenSpace) {
  return TokenSpace == nullptr || CompareGuid(TokenSpace, &DefaultTokenSpace);
}

std::string TokenText(const EFI_GUID *TokenSpace, UINTN Token) {
  std::string Text = IsDefaultSpace(TokenSpace) ? std::string() : "space=" + GuidText(*TokenSpace) + " ";
  return Text + "token=" + HexText(Token);
}

std::vector<UINT8> LittleEndianBytes(UINT64 Value, UINTN Width) {
  std::vector<UINT8> Bytes(Width);
  for (UINTN Index = 0; Index < Width; Index++) {
    Bytes[Index] = static_cast<UINT8>(Value >> (8 * Index));
  }
  return Bytes;
}

UINT64 LittleEndianValue(const std::vector<UINT8> &Bytes, UINTN Width) {
  UINT64 Value = 0;
  const UINTN Count = std::min<UINTN>(std::min<UINTN>(Width, Bytes.size()), sizeof(UINT64));
  for (UINTN Index = 0; Index < Count; Index++) {
    Value |= static_cast<UINT64>(Bytes[Index]) << (8 * Index);
  }
  return Value;
}

// The protocol members take no This, as on firmware, so they find the live simulator's database.
PcdService &Database() { return Simulator::Current().Pcds; }

VOID EFIAPI SetSku(UINTN) {
  // The simulated platform has one SKU; every token already holds that SKU's value.
}

template <typename T> T EFIAPI GetByNumber(UINTN Token) {
  return static_cast<T>(Database().GetNumber(nullptr, Token, sizeof(T)));
}
template <typename T> T EFIAPI GetInSpace(const EFI_GUID *Guid, UINTN Token) {
  return static_cast<T>(Database().GetNumber(Guid, Token, sizeof(T)));
}
template <typename T> EFI_STATUS EFIAPI SetByNumber(UINTN Token, T Value) {
  return Database().SetNumber(nullptr, Token, sizeof(T), Value);
}
template <typename T> EFI_STATUS EFIAPI SetInSpace(const EFI_GUID *Guid, UINTN Token, T Value) {
  return Database().SetNumber(Guid, Token, sizeof(T), Value);
}

VOID *EFIAPI GetPtrByNumber(UINTN Token) { return Database().GetPointer(nullptr, Token); }
VOID *EFIAPI GetPtrInSpace(const EFI_GUID *Guid, UINTN Token) { return Database().GetPointer(Guid, Token); }
UINTN EFIAPI GetSizeByNumber(UINTN Token) { return Database().GetSize(nullptr, Token); }
UINTN EFIAPI GetSizeInSpace(const EFI_GUID *Guid, UINTN Token) { return Database().GetSize(Guid, Token); }
EFI_STATUS EFIAPI SetPtrByNumber(UINTN Token, UINTN *Size, VOID *Buffer) {
  return Database().SetPointer(nullptr, Token, Size, Buffer);
}
EFI_STATUS EFIAPI SetPtrInSpace(const EFI_GUID *Guid, UINTN Token, UINTN *Size, VOID *Buffer) {
  return Database().SetPointer(Guid, Token, Size, Buffer);
}

// Set notifications are not offered: no driver of this platform registers one, and a caller that
// does learns so at once instead of waiting for a callback that never comes.
EFI_STATUS EFIAPI CallbackOnSet(const EFI_GUID *, UINTN, PCD_PROTOCOL_CALLBACK) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI CancelCallback(const EFI_GUID *, UINTN, PCD_PROTOCOL_CALLBACK) { return EFI_NOT_FOUND; }

EFI_STATUS EFIAPI GetNextToken(const EFI_GUID *Guid, UINTN *TokenNumber) {
  return Database().NextToken(Guid, TokenNumber);
}
EFI_STATUS EFIAPI GetNextTokenSpace(const EFI_GUID **Guid) { return Database().NextTokenSpace(Guid); }

} // namespace

PcdService::Key PcdService::MakeKey(const EFI_GUID *TokenSpace, UINTN Token) {
  const auto *Bytes = reinterpret_cast<const UINT8 *>(IsDefaultSpace(TokenSpace) ? &DefaultTokenSpace : TokenSpace);
  return Key(std::vector<UINT8>(Bytes, Bytes + sizeof(EFI_GUID)), Token);
}

EFI_STATUS PcdService::Install(EFI_BOOT_SERVICES *BootServices) {
  if (BootServices == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  ByNumber = PCD_PROTOCOL{
      SetSku,
      GetByNumber<UINT8>,
      GetByNumber<UINT16>,
      GetByNumber<UINT32>,
      GetByNumber<UINT64>,
      GetPtrByNumber,
      GetByNumber<BOOLEAN>,
      GetSizeByNumber,
      GetInSpace<UINT8>,
      GetInSpace<UINT16>,
      GetInSpace<UINT32>,
      GetInSpace<UINT64>,
      GetPtrInSpace,
      GetInSpace<BOOLEAN>,
      GetSizeInSpace,
      SetByNumber<UINT8>,
      SetByNumber<UINT16>,
      SetByNumber<UINT32>,
      SetByNumber<UINT64>,
      SetPtrByNumber,
      SetByNumber<BOOLEAN>,
      SetInSpace<UINT8>,
      SetInSpace<UINT16>,
      SetInSpace<UINT32>,
      SetInSpace<UINT64>,
      SetPtrInSpace,
      SetInSpace<BOOLEAN>,
      CallbackOnSet,
      CancelCallback,
      GetNextToken,
      GetNextTokenSpace,
  };
  BySpace = EFI_PCD_PROTOCOL{
      SetSku,
      GetInSpace<UINT8>,
      GetInSpace<UINT16>,
      GetInSpace<UINT32>,
      GetInSpace<UINT64>,
      GetPtrInSpace,
      GetInSpace<BOOLEAN>,
      GetSizeInSpace,
      SetInSpace<UINT8>,
      SetInSpace<UINT16>,
      SetInSpace<UINT32>,
      SetInSpace<UINT64>,
      SetPtrInSpace,
      SetInSpace<BOOLEAN>,
      CallbackOnSet,
      CancelCallback,
      GetNextToken,
      GetNextTokenSpace,
  };
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status =
      BootServices->InstallProtocolInterface(&Handle, &PCD_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &ByNumber);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return BootServices->InstallProtocolInterface(&Handle, &EFI_PCD_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &BySpace);
}

void PcdService::Define(const EFI_GUID *TokenSpace, UINTN Token, std::vector<UINT8> Value) {
  Tokens_[MakeKey(TokenSpace, Token)] = std::move(Value);
}
void PcdService::DefineBool(const EFI_GUID *TokenSpace, UINTN Token, bool Value) {
  Define(TokenSpace, Token, {static_cast<UINT8>(Value ? TRUE : FALSE)});
}
void PcdService::Define8(const EFI_GUID *TokenSpace, UINTN Token, UINT8 Value) {
  Define(TokenSpace, Token, LittleEndianBytes(Value, sizeof(Value)));
}
void PcdService::Define16(const EFI_GUID *TokenSpace, UINTN Token, UINT16 Value) {
  Define(TokenSpace, Token, LittleEndianBytes(Value, sizeof(Value)));
}
void PcdService::Define32(const EFI_GUID *TokenSpace, UINTN Token, UINT32 Value) {
  Define(TokenSpace, Token, LittleEndianBytes(Value, sizeof(Value)));
}

bool PcdService::IsDefined(const EFI_GUID *TokenSpace, UINTN Token) const {
  return Tokens_.count(MakeKey(TokenSpace, Token)) != 0;
}

std::vector<UINT8> PcdService::Value(const EFI_GUID *TokenSpace, UINTN Token) const {
  auto Found = Tokens_.find(MakeKey(TokenSpace, Token));
  return Found == Tokens_.end() ? std::vector<UINT8>() : Found->second;
}

UINT64 PcdService::Number(const EFI_GUID *TokenSpace, UINTN Token) const {
  return LittleEndianValue(Value(TokenSpace, Token), sizeof(UINT64));
}

UINT64 PcdService::GetNumber(const EFI_GUID *TokenSpace, UINTN Token, UINTN Width) {
  auto Found = Tokens_.find(MakeKey(TokenSpace, Token));
  return Found == Tokens_.end() ? 0 : LittleEndianValue(Found->second, Width);
}

// The firmware's PCD driver has no answer for a dynamic token its platform did not declare: OVMF's
// jumps into the weeds and halts on an invalid opcode. The platform has to declare every token a
// driver sets, so a set of an undeclared one is a fault of the platform set-up under test.
EFI_STATUS PcdService::UndeclaredSet(const EFI_GUID *TokenSpace, UINTN Token) {
  Log_.Record("Fault", "PCD set of token " + TokenText(TokenSpace, Token) +
                           " that the platform does not declare; firmware's PCD driver faults on it");
  return EFI_NOT_FOUND;
}

EFI_STATUS PcdService::SetNumber(const EFI_GUID *TokenSpace, UINTN Token, UINTN Width, UINT64 Value) {
  auto Found = Tokens_.find(MakeKey(TokenSpace, Token));
  if (Found == Tokens_.end()) {
    return UndeclaredSet(TokenSpace, Token);
  }
  // A token keeps the width it was declared with; writing another width is a caller using the
  // wrong Set for it, which firmware refuses rather than storing half a value.
  if (Found->second.size() != Width) {
    return EFI_INVALID_PARAMETER;
  }
  // Written in place, so a pointer a caller got from GetPtr for this token stays valid.
  const std::vector<UINT8> Bytes = LittleEndianBytes(Value, Width);
  std::copy(Bytes.begin(), Bytes.end(), Found->second.begin());
  Log_.Record("PcdSet", TokenText(TokenSpace, Token) + " value=" + HexText(Value));
  return EFI_SUCCESS;
}

VOID *PcdService::GetPointer(const EFI_GUID *TokenSpace, UINTN Token) {
  auto Found = Tokens_.find(MakeKey(TokenSpace, Token));
  return Found == Tokens_.end() ? nullptr : Found->second.data();
}

UINTN PcdService::GetSize(const EFI_GUID *TokenSpace, UINTN Token) {
  auto Found = Tokens_.find(MakeKey(TokenSpace, Token));
  return Found == Tokens_.end() ? 0 : Found->second.size();
}

EFI_STATUS PcdService::SetPointer(const EFI_GUID *TokenSpace, UINTN Token, UINTN *Size, const VOID *Buffer) {
  if (Size == nullptr || (Buffer == nullptr && *Size != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  Key TokenKey = MakeKey(TokenSpace, Token);
  if (Tokens_.count(TokenKey) == 0) {
    return UndeclaredSet(TokenSpace, Token);
  }
  const auto *Bytes = static_cast<const UINT8 *>(Buffer);
  Tokens_[TokenKey].assign(Bytes, Bytes + *Size);
  Log_.Record("PcdSet", TokenText(TokenSpace, Token) + " size=" + HexText(*Size));
  return EFI_SUCCESS;
}

EFI_STATUS PcdService::NextToken(const EFI_GUID *TokenSpace, UINTN *TokenNumber) const {
  if (TokenNumber == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Token 0 starts the walk and 0 ends it, so 0 is never handed out as a token of its own. A
  // token the space does not hold, or a named space the database does not hold, is EFI_NOT_FOUND;
  // the default space always exists, so its walk from 0 with no token in it ends at once.
  const Key Start = MakeKey(TokenSpace, *TokenNumber);
  if (*TokenNumber != 0 && Tokens_.count(Start) == 0) {
    return EFI_NOT_FOUND;
  }
  auto Next = Tokens_.upper_bound(Start);
  if (Next == Tokens_.end() || Next->first.first != Start.first) {
    if (*TokenNumber == 0 && !IsDefaultSpace(TokenSpace)) {
      return EFI_NOT_FOUND;
    }
    *TokenNumber = 0;
    return EFI_SUCCESS;
  }
  *TokenNumber = Next->first.second;
  return EFI_SUCCESS;
}

EFI_STATUS PcdService::NextTokenSpace(const EFI_GUID **TokenSpace) const {
  if (TokenSpace == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The default space is no named space and is never listed; it sorts first, so the walk starts
  // after it. The GUID handed out is the one in the store's own key, valid while the space exists.
  const Key After = MakeKey(*TokenSpace, 0);
  if (*TokenSpace != nullptr) {
    auto Current = Tokens_.lower_bound(After);
    if (IsDefaultSpace(*TokenSpace) || Current == Tokens_.end() || Current->first.first != After.first) {
      return EFI_NOT_FOUND;
    }
  }
  auto Next = Tokens_.upper_bound(Key(After.first, ~static_cast<UINTN>(0)));
  if (Next == Tokens_.end()) {
    if (*TokenSpace == nullptr) {
      return EFI_NOT_FOUND; // no named space at all
    }
    *TokenSpace = nullptr;
    return EFI_SUCCESS;
  }
  *TokenSpace = reinterpret_cast<const EFI_GUID *>(Next->first.first.data());
  return EFI_SUCCESS;
}

} // namespace sim
