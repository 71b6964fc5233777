// SHA-256 on 32-bit words: 64-byte blocks, a 64-round compression, and padding with a one bit,
// zeros and the message length in bits, all big-endian.
#include "Sha256.h"

#include "../lib/Memory.h"

namespace {

constexpr UINT32 InitialState[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                    0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

constexpr UINT32 RoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// Count must lie between 1 and 31, since 0 would shift by the full 32 bits, which is undefined.
// The calls below use 2 to 25.
constexpr UINT32 RotateRight(UINT32 Value, unsigned Count) { return (Value >> Count) | (Value << (32 - Count)); }

// Mixes one full block into State. It knows nothing of padding or message length, which the
// callers handle, and it relies on UINT32 sums wrapping modulo 2^32.
VOID Compress(UINT32 State[8], const UINT8 Block[SHA256_BLOCK_SIZE]) {
  UINT32 Schedule[64];
  for (unsigned Index = 0; Index < 16; Index++) {
    // Big-endian whatever the host order: bytes 61 62 63 80 become 0x61626380.
    Schedule[Index] = ReadBigEndian32(Block + 4 * Index);
  }
  for (unsigned Index = 16; Index < 64; Index++) {
    const UINT32 Early = Schedule[Index - 15];
    const UINT32 Late = Schedule[Index - 2];
    const UINT32 Sigma0 = RotateRight(Early, 7) ^ RotateRight(Early, 18) ^ (Early >> 3);
    const UINT32 Sigma1 = RotateRight(Late, 17) ^ RotateRight(Late, 19) ^ (Late >> 10);
    // Needs only words already computed: word 16 is made from words 0, 1, 9 and 14.
    Schedule[Index] = Schedule[Index - 16] + Sigma0 + Schedule[Index - 7] + Sigma1;
  }

  UINT32 A = State[0], B = State[1], C = State[2], D = State[3];
  UINT32 E = State[4], F = State[5], G = State[6], H = State[7];
  for (unsigned Round = 0; Round < 64; Round++) {
    const UINT32 Sum1 = RotateRight(E, 6) ^ RotateRight(E, 11) ^ RotateRight(E, 25);
    // Each bit of E selects the bit of F when set and of G when clear.
    const UINT32 Choose = (E & F) ^ (~E & G);
    const UINT32 T1 = H + Sum1 + Choose + RoundConstants[Round] + Schedule[Round];
    const UINT32 Sum0 = RotateRight(A, 2) ^ RotateRight(A, 13) ^ RotateRight(A, 22);
    // Each result bit is the value that at least two of A, B and C share.
    const UINT32 Majority = (A & B) ^ (A & C) ^ (B & C);
    const UINT32 T2 = Sum0 + Majority;
    // The order matters: every variable takes its neighbour's old value before that neighbour is
    // overwritten. E reads D before D changes, and A comes last.
    H = G;
    G = F;
    F = E;
    E = D + T1;
    D = C;
    C = B;
    B = A;
    A = T1 + T2;
  }
  // Adds the working values to the state the block started from, instead of replacing it, so the
  // result carries over every earlier block.
  State[0] += A;
  State[1] += B;
  State[2] += C;
  State[3] += D;
  State[4] += E;
  State[5] += F;
  State[6] += G;
  State[7] += H;
}

} // namespace

// Block needs no clearing, because Fill = 0 marks all of its bytes as unused.
VOID Sha256Init(Sha256Context *Context) {
  CopyMem(Context->State, InitialState, sizeof(InitialState));
  Context->Length = 0;
  Context->Fill = 0;
}

// Between calls Fill stays below 64. With 60 bytes waiting and 70 arriving, 4 complete the block,
// 64 are compressed directly and 2 are kept, leaving Fill at 2.
VOID Sha256Update(Sha256Context *Context, const VOID *Data, UINTN Size) {
  const auto *Bytes = static_cast<const UINT8 *>(Data);
  Context->Length += Size;
  // Top up a partial block first, then compress whole blocks straight from the caller's buffer.
  if (Context->Fill != 0) {
    const UINTN Take = Min(Size, SHA256_BLOCK_SIZE - Context->Fill);
    CopyMem(Context->Block + Context->Fill, Bytes, Take);
    Context->Fill += Take;
    Bytes += Take;
    Size -= Take;
    // The input ran out before the block was full, so all of it is already stored.
    if (Context->Fill < SHA256_BLOCK_SIZE) {
      return;
    }
    Compress(Context->State, Context->Block);
    Context->Fill = 0;
  }
  for (; Size >= SHA256_BLOCK_SIZE; Size -= SHA256_BLOCK_SIZE, Bytes += SHA256_BLOCK_SIZE) {
    Compress(Context->State, Bytes);
  }
  // Fill is 0 here, so the remainder, under 64 bytes, goes to the start of Block.
  if (Size != 0) {
    CopyMem(Context->Block, Bytes, Size);
    Context->Fill = Size;
  }
}

VOID Sha256Final(Sha256Context *Context, UINT8 Digest[SHA256_DIGEST_SIZE]) {
  const UINT64 BitLength = Context->Length * 8;
  // The one bit, then zeros up to the last 8 bytes of a block; when the length no longer fits in
  // this block, the padding spills into one more.
  Context->Block[Context->Fill++] = 0x80;
  // The limit is 56. A 55-byte tail plus the marker just fits, while a 56-byte tail reaches 57 and
  // needs another block.
  if (Context->Fill > SHA256_BLOCK_SIZE - 8) {
    ZeroMem(Context->Block + Context->Fill, SHA256_BLOCK_SIZE - Context->Fill);
    Compress(Context->State, Context->Block);
    Context->Fill = 0;
  }
  // After a spill Fill is 0, so this clears all 56 bytes ahead of the length.
  ZeroMem(Context->Block + Context->Fill, SHA256_BLOCK_SIZE - 8 - Context->Fill);
  WriteBigEndian32(Context->Block + 56, static_cast<UINT32>(BitLength >> 32));
  WriteBigEndian32(Context->Block + 60, static_cast<UINT32>(BitLength));
  Compress(Context->State, Context->Block);

  for (unsigned Index = 0; Index < 8; Index++) {
    WriteBigEndian32(Digest + 4 * Index, Context->State[Index]);
  }
  // Wipes the chaining state and leftover message bytes, including those of the stack context in
  // Sha256HashAll.
  ZeroMem(Context, sizeof(*Context));
}

VOID Sha256HashAll(const VOID *Data, UINTN Size, UINT8 Digest[SHA256_DIGEST_SIZE]) {
  Sha256Context Context;
  Sha256Init(&Context);
  Sha256Update(&Context, Data, Size);
  Sha256Final(&Context, Digest);
}
