// Dynamic platform configuration tokens: EDK2's PCD_PROTOCOL (by local token number) and the
// PI EFI_PCD_PROTOCOL (by token space and number).
#pragma once

#include "platform/uefi/Base.h"

// Function tables through which drivers read, write, watch and enumerate platform configuration
// values at run time. The two protocols differ in addressing: the first offers both plain token
// numbers and GUID-qualified "Ex" calls, while the second takes a token space GUID in each typed
// get and set. Callers locate a table by its GUID and call through its slots, so member order and
// signatures are a binary contract with the producer.
inline constexpr EFI_GUID PCD_PROTOCOL_GUID = {
    0x11b34006, 0xd85b, 0x4d0a, {0xa2, 0x90, 0xd5, 0xa5, 0x71, 0x31, 0x0e, 0xf7}};
inline constexpr EFI_GUID EFI_PCD_PROTOCOL_GUID = {
    0x13a3f0f6, 0x264a, 0x3ef0, {0xf2, 0xe0, 0xde, 0xc5, 0x12, 0x34, 0x2f, 0x34}};

// Both protocols share this callback type. TokenData points to TokenDataSize bytes for the token
// being set, and CallBackGuid may be null when the token is addressed by local number.
typedef VOID(EFIAPI *PCD_PROTOCOL_CALLBACK)(IN const EFI_GUID *CallBackGuid OPTIONAL, IN UINTN CallBackToken,
                                            IN OUT VOID *TokenData, IN UINTN TokenDataSize);

// Members take no This pointer. A slot inserted or moved here would make calls land on the wrong
// function, even though the code still compiles.
struct PCD_PROTOCOL {
  VOID(EFIAPI *SetSku)(IN UINTN SkuId);
  UINT8(EFIAPI *Get8)(IN UINTN TokenNumber);
  UINT16(EFIAPI *Get16)(IN UINTN TokenNumber);
  UINT32(EFIAPI *Get32)(IN UINTN TokenNumber);
  UINT64(EFIAPI *Get64)(IN UINTN TokenNumber);
  // Returns a pointer to the value rather than filling a caller's buffer; GetSize on the same
  // token gives its length.
  VOID *(EFIAPI *GetPtr)(IN UINTN TokenNumber);
  BOOLEAN(EFIAPI *GetBool)(IN UINTN TokenNumber);
  UINTN(EFIAPI *GetSize)(IN UINTN TokenNumber);
  // The Ex members pair Guid with TokenNumber, because the same number can name different tokens
  // in different token spaces.
  UINT8(EFIAPI *Get8Ex)(IN const EFI_GUID *Guid, IN UINTN TokenNumber);
  UINT16(EFIAPI *Get16Ex)(IN const EFI_GUID *Guid, IN UINTN TokenNumber);
  UINT32(EFIAPI *Get32Ex)(IN const EFI_GUID *Guid, IN UINTN TokenNumber);
  UINT64(EFIAPI *Get64Ex)(IN const EFI_GUID *Guid, IN UINTN TokenNumber);
  VOID *(EFIAPI *GetPtrEx)(IN const EFI_GUID *Guid, IN UINTN TokenNumber);
  BOOLEAN(EFIAPI *GetBoolEx)(IN const EFI_GUID *Guid, IN UINTN TokenNumber);
  UINTN(EFIAPI *GetSizeEx)(IN const EFI_GUID *Guid, IN UINTN TokenNumber);
  EFI_STATUS(EFIAPI *Set8)(IN UINTN TokenNumber, IN UINT8 Value);
  EFI_STATUS(EFIAPI *Set16)(IN UINTN TokenNumber, IN UINT16 Value);
  EFI_STATUS(EFIAPI *Set32)(IN UINTN TokenNumber, IN UINT32 Value);
  EFI_STATUS(EFIAPI *Set64)(IN UINTN TokenNumber, IN UINT64 Value);
  // SizeOfBuffer is a pointer because it works both ways: the byte count of Buffer goes in, and
  // the service can write a size back. Pass a variable, not a shared constant.
  EFI_STATUS(EFIAPI *SetPtr)(IN UINTN TokenNumber, IN OUT UINTN *SizeOfBuffer, IN VOID *Buffer);
  EFI_STATUS(EFIAPI *SetBool)(IN UINTN TokenNumber, IN BOOLEAN Value);
  EFI_STATUS(EFIAPI *Set8Ex)(IN const EFI_GUID *Guid, IN UINTN TokenNumber, IN UINT8 Value);
  EFI_STATUS(EFIAPI *Set16Ex)(IN const EFI_GUID *Guid, IN UINTN TokenNumber, IN UINT16 Value);
  EFI_STATUS(EFIAPI *Set32Ex)(IN const EFI_GUID *Guid, IN UINTN TokenNumber, IN UINT32 Value);
  EFI_STATUS(EFIAPI *Set64Ex)(IN const EFI_GUID *Guid, IN UINTN TokenNumber, IN UINT64 Value);
  EFI_STATUS(EFIAPI *SetPtrEx)
  (IN const EFI_GUID *Guid, IN UINTN TokenNumber, IN OUT UINTN *SizeOfBuffer, IN VOID *Buffer);
  EFI_STATUS(EFIAPI *SetBoolEx)(IN const EFI_GUID *Guid, IN UINTN TokenNumber, IN BOOLEAN Value);
  EFI_STATUS(EFIAPI *CallbackOnSet)
  (IN const EFI_GUID *Guid OPTIONAL, IN UINTN TokenNumber, IN PCD_PROTOCOL_CALLBACK CallBackFunction);
  // Takes the same Guid, token and function as the registration, since those three identify which
  // callback to remove.
  EFI_STATUS(EFIAPI *CancelCallback)
  (IN const EFI_GUID *Guid OPTIONAL, IN UINTN TokenNumber, IN PCD_PROTOCOL_CALLBACK CallBackFunction);
  // Enumeration steps through TokenNumber in place: start at 0 and pass each result back in to get
  // the next token.
  EFI_STATUS(EFIAPI *GetNextToken)(IN const EFI_GUID *Guid OPTIONAL, IN OUT UINTN *TokenNumber);
  // Steps through token spaces the same way, starting with *Guid null.
  EFI_STATUS(EFIAPI *GetNextTokenSpace)(IN OUT const EFI_GUID **Guid);
};
static_assert(sizeof(PCD_PROTOCOL) == 31 * 8);
static_assert(offsetof(PCD_PROTOCOL, GetBool) == 6 * 8);
// Index 15 follows from SetSku, seven plain getters and seven Ex getters: 1 + 7 + 7.
static_assert(offsetof(PCD_PROTOCOL, Set8) == 15 * 8);
EFI_PROTOCOL_GUID_OF(PCD_PROTOCOL, PCD_PROTOCOL_GUID);

// Not interchangeable with PCD_PROTOCOL: Get8 is slot 1 in both, but here it expects the GUID
// first, so a table cast to the other type would receive shifted arguments.
struct EFI_PCD_PROTOCOL {
  VOID(EFIAPI *SetSku)(IN UINTN SkuId);
  UINT8(EFIAPI *Get8)(IN const EFI_GUID *Guid, IN UINTN TokenNumber);
  UINT16(EFIAPI *Get16)(IN const EFI_GUID *Guid, IN UINTN TokenNumber);
  UINT32(EFIAPI *Get32)(IN const EFI_GUID *Guid, IN UINTN TokenNumber);
  UINT64(EFIAPI *Get64)(IN const EFI_GUID *Guid, IN UINTN TokenNumber);
  VOID *(EFIAPI *GetPtr)(IN const EFI_GUID *Guid, IN UINTN TokenNumber);
  BOOLEAN(EFIAPI *GetBool)(IN const EFI_GUID *Guid, IN UINTN TokenNumber);
  UINTN(EFIAPI *GetSize)(IN const EFI_GUID *Guid, IN UINTN TokenNumber);
  EFI_STATUS(EFIAPI *Set8)(IN const EFI_GUID *Guid, IN UINTN TokenNumber, IN UINT8 Value);
  EFI_STATUS(EFIAPI *Set16)(IN const EFI_GUID *Guid, IN UINTN TokenNumber, IN UINT16 Value);
  EFI_STATUS(EFIAPI *Set32)(IN const EFI_GUID *Guid, IN UINTN TokenNumber, IN UINT32 Value);
  EFI_STATUS(EFIAPI *Set64)(IN const EFI_GUID *Guid, IN UINTN TokenNumber, IN UINT64 Value);
  EFI_STATUS(EFIAPI *SetPtr)(IN const EFI_GUID *Guid, IN UINTN TokenNumber, IN OUT UINTN *SizeOfValue, IN VOID *Buffer);
  EFI_STATUS(EFIAPI *SetBool)(IN const EFI_GUID *Guid, IN UINTN TokenNumber, IN BOOLEAN Value);
  EFI_STATUS(EFIAPI *CallbackOnSet)
  (IN const EFI_GUID *Guid OPTIONAL, IN UINTN TokenNumber, IN PCD_PROTOCOL_CALLBACK CallBackFunction);
  EFI_STATUS(EFIAPI *CancelCallback)
  (IN const EFI_GUID *Guid OPTIONAL, IN UINTN TokenNumber, IN PCD_PROTOCOL_CALLBACK CallBackFunction);
  EFI_STATUS(EFIAPI *GetNextToken)(IN const EFI_GUID *Guid OPTIONAL, IN OUT UINTN *TokenNumber);
  EFI_STATUS(EFIAPI *GetNextTokenSpace)(IN OUT const EFI_GUID **Guid);
};
static_assert(sizeof(EFI_PCD_PROTOCOL) == 18 * 8);
// Index 13 is SetSku, seven getters and the five setters before SetBool: 1 + 7 + 5.
static_assert(offsetof(EFI_PCD_PROTOCOL, SetBool) == 13 * 8);
EFI_PROTOCOL_GUID_OF(EFI_PCD_PROTOCOL, EFI_PCD_PROTOCOL_GUID);
