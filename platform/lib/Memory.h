// Memory routines and pool allocation (boot-services data) through the boot services.
#pragma once

#include "platform/uefi/Base.h"

VOID *CopyMem(VOID *Destination, const VOID *Source, UINTN Length); // overlapping runs are safe
VOID *SetMem(VOID *Buffer, UINTN Length, UINT8 Value);
VOID *ZeroMem(VOID *Buffer, UINTN Length);
INTN CompareMem(const VOID *First, const VOID *Second, UINTN Length); // 0 when equal

// Null on failure. AllocateCopyPool copies Length bytes of Source into the new buffer.
VOID *AllocatePool(UINTN Size);
VOID *AllocateZeroPool(UINTN Size);
VOID *AllocateCopyPool(UINTN Size, const VOID *Source);
VOID FreePool(VOID *Buffer);

// Frees *Buffer when it is set and clears the caller's pointer.
template <typename T> VOID FreeAndClear(T *&Buffer) {
  if (Buffer != nullptr) {
    FreePool((VOID *)Buffer);
    Buffer = nullptr;
  }
}

// Little-endian fields at any alignment, as byte layouts on disk, in variables and in SMM hold them.
UINT16 ReadUnaligned16(const VOID *Buffer);
UINT32 ReadUnaligned32(const VOID *Buffer);
UINT64 ReadUnaligned64(const VOID *Buffer);
VOID WriteUnaligned16(VOID *Buffer, UINT16 Value);
VOID WriteUnaligned32(VOID *Buffer, UINT32 Value);
VOID WriteUnaligned64(VOID *Buffer, UINT64 Value);
// Big-endian 32-bit words at any alignment, as digests and key material are written.
UINT32 ReadBigEndian32(const VOID *Buffer);
VOID WriteBigEndian32(VOID *Buffer, UINT32 Value);
