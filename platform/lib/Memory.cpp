// Memory routines as plain loops, and pool memory from the boot services. The loops work on
// addresses as integers so that the overlap test is well defined for any two buffers.
#include "Memory.h"

#include "Globals.h"

VOID *CopyMem(VOID *Destination, const VOID *Source, UINTN Length) {
  auto *To = static_cast<UINT8 *>(Destination);
  auto *From = static_cast<const UINT8 *>(Source);
  const UINTN ToAddress = reinterpret_cast<UINTN>(To);
  const UINTN FromAddress = reinterpret_cast<UINTN>(From);
  if (Length == 0 || ToAddress == FromAddress) {
    return Destination;
  }
  // A destination that starts inside the source would overwrite bytes not yet read if copied
  // forwards, so that case copies from the end.
  if (ToAddress > FromAddress && ToAddress - FromAddress < Length) {
    while (Length-- != 0) {
      To[Length] = From[Length];
    }
  } else {
    for (UINTN Index = 0; Index < Length; Index++) {
      To[Index] = From[Index];
    }
  }
  return Destination;
}

VOID *SetMem(VOID *Buffer, UINTN Length, UINT8 Value) {
  auto *To = static_cast<UINT8 *>(Buffer);
  for (UINTN Index = 0; Index < Length; Index++) {
    To[Index] = Value;
  }
  return Buffer;
}

VOID *ZeroMem(VOID *Buffer, UINTN Length) { return SetMem(Buffer, Length, 0); }

INTN CompareMem(const VOID *First, const VOID *Second, UINTN Length) {
  auto *A = static_cast<const UINT8 *>(First);
  auto *B = static_cast<const UINT8 *>(Second);
  for (UINTN Index = 0; Index < Length; Index++) {
    if (A[Index] != B[Index]) {
      return static_cast<INTN>(A[Index]) - static_cast<INTN>(B[Index]);
    }
  }
  return 0;
}

// Before the entry point has recorded the boot services there is no pool to take from; that is
// reported as the out-of-memory it amounts to rather than as a crash.
VOID *AllocatePool(UINTN Size) {
  VOID *Buffer = nullptr;
  if (gBS == nullptr || EFI_ERROR(gBS->AllocatePool(EfiBootServicesData, Size, &Buffer))) {
    return nullptr;
  }
  return Buffer;
}

VOID *AllocateZeroPool(UINTN Size) {
  VOID *Buffer = AllocatePool(Size);
  return Buffer != nullptr ? ZeroMem(Buffer, Size) : nullptr;
}

VOID *AllocateCopyPool(UINTN Size, const VOID *Source) {
  if (Source == nullptr && Size != 0) {
    return nullptr;
  }
  VOID *Buffer = AllocatePool(Size);
  return Buffer != nullptr ? CopyMem(Buffer, Source, Size) : nullptr;
}

VOID FreePool(VOID *Buffer) {
  if (Buffer != nullptr && gBS != nullptr) {
    gBS->FreePool(Buffer);
  }
}

// Byte by byte, lowest address first: the value means the same on any host and at any alignment.
namespace {

template <typename T> T ReadLittleEndian(const VOID *Buffer) {
  auto *Bytes = static_cast<const UINT8 *>(Buffer);
  T Value = 0;
  for (UINTN Index = sizeof(T); Index-- != 0;) {
    Value = static_cast<T>((Value << 8) | Bytes[Index]);
  }
  return Value;
}

template <typename T> VOID WriteLittleEndian(VOID *Buffer, T Value) {
  auto *Bytes = static_cast<UINT8 *>(Buffer);
  for (UINTN Index = 0; Index < sizeof(T); Index++) {
    Bytes[Index] = static_cast<UINT8>(Value >> (8 * Index));
  }
}

template <typename T> T ReadBigEndian(const VOID *Buffer) {
  auto *Bytes = static_cast<const UINT8 *>(Buffer);
  T Value = 0;
  for (UINTN Index = 0; Index < sizeof(T); Index++) {
    Value = static_cast<T>((Value << 8) | Bytes[Index]);
  }
  return Value;
}

template <typename T> VOID WriteBigEndian(VOID *Buffer, T Value) {
  auto *Bytes = static_cast<UINT8 *>(Buffer);
  for (UINTN Index = 0; Index < sizeof(T); Index++) {
    Bytes[Index] = static_cast<UINT8>(Value >> (8 * (sizeof(T) - 1 - Index)));
  }
}

} // namespace

UINT16 ReadUnaligned16(const VOID *Buffer) { return ReadLittleEndian<UINT16>(Buffer); }
UINT32 ReadUnaligned32(const VOID *Buffer) { return ReadLittleEndian<UINT32>(Buffer); }
UINT64 ReadUnaligned64(const VOID *Buffer) { return ReadLittleEndian<UINT64>(Buffer); }
VOID WriteUnaligned16(VOID *Buffer, UINT16 Value) { WriteLittleEndian(Buffer, Value); }
VOID WriteUnaligned32(VOID *Buffer, UINT32 Value) { WriteLittleEndian(Buffer, Value); }
VOID WriteUnaligned64(VOID *Buffer, UINT64 Value) { WriteLittleEndian(Buffer, Value); }
UINT32 ReadBigEndian32(const VOID *Buffer) { return ReadBigEndian<UINT32>(Buffer); }
VOID WriteBigEndian32(VOID *Buffer, UINT32 Value) { WriteBigEndian(Buffer, Value); }
