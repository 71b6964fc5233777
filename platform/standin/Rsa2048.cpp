// RSA-2048 public-key operation on 32-bit limbs with 64-bit products, in Montgomery form so that
// no step ever divides a multi-word number: reduction is by the word-sized inverse of the modulus,
// and R^2 mod n, the one constant that would otherwise need a division, comes from doubling.
#include "Rsa2048.h"

#include "../lib/Memory.h"

namespace {

constexpr UINTN LIMBS = RSA2048_SIZE / sizeof(UINT32);

// Least significant limb first.
struct Number {
  UINT32 Limb[LIMBS];
};

struct MontgomeryModulus {
  Number N;
  UINT32 NPrime;   // -N^-1 mod 2^32
  Number RSquared; // 2^4096 mod N
};

VOID FromBigEndian(const UINT8 Bytes[RSA2048_SIZE], Number *Value) {
  for (UINTN Index = 0; Index < LIMBS; Index++) {
    Value->Limb[Index] = ReadBigEndian32(Bytes + RSA2048_SIZE - 4 * (Index + 1));
  }
}

VOID ToBigEndian(const Number &Value, UINT8 Bytes[RSA2048_SIZE]) {
  for (UINTN Index = 0; Index < LIMBS; Index++) {
    WriteBigEndian32(Bytes + RSA2048_SIZE - 4 * (Index + 1), Value.Limb[Index]);
  }
}

bool IsBelow(const Number &A, const Number &B) {
  for (UINTN Index = LIMBS; Index-- != 0;) {
    if (A.Limb[Index] != B.Limb[Index]) {
      return A.Limb[Index] < B.Limb[Index];
    }
  }
  return false;
}

VOID Subtract(Number *A, const Number &B) {
  UINT64 Borrow = 0;
  for (UINTN Index = 0; Index < LIMBS; Index++) {
    const UINT64 Difference = static_cast<UINT64>(A->Limb[Index]) - B.Limb[Index] - Borrow;
    A->Limb[Index] = static_cast<UINT32>(Difference);
    Borrow = (Difference >> 32) & 1;
  }
}

// A = 2A mod N, for A below N. The doubled value may carry out of the top limb; it is still below
// 2N, so one subtraction brings it back.
VOID DoubleModulo(Number *A, const Number &N) {
  UINT32 Carry = 0;
  for (UINTN Index = 0; Index < LIMBS; Index++) {
    const UINT32 Limb = A->Limb[Index];
    A->Limb[Index] = (Limb << 1) | Carry;
    Carry = Limb >> 31;
  }
  if (Carry != 0 || !IsBelow(*A, N)) {
    Subtract(A, N);
  }
}

// Newton's iteration for the inverse modulo 2^32: an odd N0 is its own inverse modulo 8, and
// each step doubles the number of correct low bits (3, 6, 12, 24, 48).
UINT32 NegatedInverse(UINT32 N0) {
  UINT32 Inverse = N0;
  for (unsigned Step = 0; Step < 4; Step++) {
    Inverse *= 2 - N0 * Inverse;
  }
  return 0u - Inverse;
}

VOID SetUpModulus(const Number &N, MontgomeryModulus *Modulus) {
  Modulus->N = N;
  Modulus->NPrime = NegatedInverse(N.Limb[0]);
  ZeroMem(&Modulus->RSquared, sizeof(Number));
  Modulus->RSquared.Limb[0] = 1;
  for (unsigned Bit = 0; Bit < 2 * 8 * RSA2048_SIZE; Bit++) {
    DoubleModulo(&Modulus->RSquared, N);
  }
}

// Result = A * B / R mod N, for A and B below N; Result may be A or B. Each outer step adds one
// limb product and then a multiple of N that clears the lowest limb, which is shifted out.
VOID MontgomeryMultiply(const MontgomeryModulus &Modulus, const Number &A, const Number &B, Number *Result) {
  UINT32 T[LIMBS + 2] = {};
  for (UINTN Outer = 0; Outer < LIMBS; Outer++) {
    UINT64 Carry = 0;
    for (UINTN Index = 0; Index < LIMBS; Index++) {
      const UINT64 Sum = T[Index] + static_cast<UINT64>(A.Limb[Index]) * B.Limb[Outer] + Carry;
      T[Index] = static_cast<UINT32>(Sum);
      Carry = Sum >> 32;
    }
    UINT64 Sum = T[LIMBS] + Carry;
    T[LIMBS] = static_cast<UINT32>(Sum);
    T[LIMBS + 1] = static_cast<UINT32>(Sum >> 32);

    const UINT32 M = T[0] * Modulus.NPrime;
    Carry = (T[0] + static_cast<UINT64>(M) * Modulus.N.Limb[0]) >> 32;
    for (UINTN Index = 1; Index < LIMBS; Index++) {
      Sum = T[Index] + static_cast<UINT64>(M) * Modulus.N.Limb[Index] + Carry;
      T[Index - 1] = static_cast<UINT32>(Sum);
      Carry = Sum >> 32;
    }
    Sum = T[LIMBS] + Carry;
    T[LIMBS - 1] = static_cast<UINT32>(Sum);
    T[LIMBS] = T[LIMBS + 1] + static_cast<UINT32>(Sum >> 32);
    T[LIMBS + 1] = 0;
  }
  // T is below 2N here; T[LIMBS] is its bit above the 2048.
  CopyMem(Result->Limb, T, sizeof(Result->Limb));
  if (T[LIMBS] != 0 || !IsBelow(*Result, Modulus.N)) {
    Subtract(Result, Modulus.N);
  }
}

// Base^65537 mod N: sixteen squarings and one multiplication, all in Montgomery form.
VOID PowerF4(const MontgomeryModulus &Modulus, const Number &Base, Number *Result) {
  Number BaseMont;
  MontgomeryMultiply(Modulus, Base, Modulus.RSquared, &BaseMont);
  Number Power = BaseMont;
  for (unsigned Squaring = 0; Squaring < 16; Squaring++) {
    MontgomeryMultiply(Modulus, Power, Power, &Power);
  }
  MontgomeryMultiply(Modulus, Power, BaseMont, &Power);
  Number One = {};
  One.Limb[0] = 1;
  MontgomeryMultiply(Modulus, Power, One, Result);
}

// DigestInfo of SHA-256 in DER, which the signer puts in front of the digest.
constexpr UINT8 Sha256DigestInfoPrefix[] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                            0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};

VOID EncodeSha256(const UINT8 Digest[SHA256_DIGEST_SIZE], UINT8 Encoded[RSA2048_SIZE]) {
  constexpr UINTN TailSize = sizeof(Sha256DigestInfoPrefix) + SHA256_DIGEST_SIZE;
  constexpr UINTN PaddingEnd = RSA2048_SIZE - TailSize - 1;
  Encoded[0] = 0x00;
  Encoded[1] = 0x01;
  SetMem(Encoded + 2, PaddingEnd - 2, 0xFF);
  Encoded[PaddingEnd] = 0x00;
  CopyMem(Encoded + PaddingEnd + 1, Sha256DigestInfoPrefix, sizeof(Sha256DigestInfoPrefix));
  CopyMem(Encoded + RSA2048_SIZE - SHA256_DIGEST_SIZE, Digest, SHA256_DIGEST_SIZE);
}

} // namespace

EFI_STATUS Rsa2048PublicOperation(const UINT8 Modulus[RSA2048_SIZE], const UINT8 Signature[RSA2048_SIZE],
                                  UINT8 Message[RSA2048_SIZE]) {
  if (Modulus == nullptr || Signature == nullptr || Message == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Montgomery reduction needs an odd modulus; a zero leading byte would make it a shorter key
  // whose signatures are not 256 bytes long.
  if (Modulus[0] == 0 || (Modulus[RSA2048_SIZE - 1] & 1) == 0) {
    return EFI_INVALID_PARAMETER;
  }
  MontgomeryModulus Montgomery;
  Number N;
  FromBigEndian(Modulus, &N);
  Number S;
  FromBigEndian(Signature, &S);
  if (!IsBelow(S, N)) {
    return EFI_SECURITY_VIOLATION;
  }
  SetUpModulus(N, &Montgomery);
  Number M;
  PowerF4(Montgomery, S, &M);
  ToBigEndian(M, Message);
  return EFI_SUCCESS;
}

EFI_STATUS Rsa2048VerifySha256(const UINT8 *Modulus, UINTN ModulusSize, const UINT8 *Signature, UINTN SignatureSize,
                               const UINT8 Digest[SHA256_DIGEST_SIZE]) {
  if (Modulus == nullptr || Signature == nullptr || Digest == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (ModulusSize != RSA2048_SIZE) {
    return EFI_INVALID_PARAMETER;
  }
  if (SignatureSize != RSA2048_SIZE) {
    return EFI_SECURITY_VIOLATION;
  }
  UINT8 Opened[RSA2048_SIZE];
  EFI_STATUS Status = Rsa2048PublicOperation(Modulus, Signature, Opened);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The whole block is rebuilt and compared, padding included: checking only the digest at the
  // end would let a forger choose the bytes in front of it.
  UINT8 Expected[RSA2048_SIZE];
  EncodeSha256(Digest, Expected);
  return CompareMem(Opened, Expected, RSA2048_SIZE) == 0 ? EFI_SUCCESS : EFI_SECURITY_VIOLATION;
}
