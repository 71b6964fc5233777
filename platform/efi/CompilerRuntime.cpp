// What the compiler may call on its own in a freestanding image: block copies and fills for
// structure assignment and initialisation, and the marker the Microsoft ABI expects when no
// floating point is used. Written as plain byte loops; the compiler must not turn these loops
// back into calls to themselves, hence the attribute.
#include "platform/uefi/Base.h"

extern "C" {

#define NO_BUILTIN __attribute__((no_builtin))

NO_BUILTIN void *memcpy(void *Destination, const void *Source, size_t Length) {
  auto *To = static_cast<volatile UINT8 *>(Destination);
  auto *From = static_cast<const UINT8 *>(Source);
  while (Length-- != 0) {
    *To++ = *From++;
  }
  return Destination;
}

NO_BUILTIN void *memmove(void *Destination, const void *Source, size_t Length) {
  auto *To = static_cast<volatile UINT8 *>(Destination);
  auto *From = static_cast<const UINT8 *>(Source);
  if (To < From) {
    while (Length-- != 0) {
      *To++ = *From++;
    }
  } else {
    while (Length-- != 0) {
      To[Length] = From[Length];
    }
  }
  return Destination;
}

NO_BUILTIN void *memset(void *Buffer, int Value, size_t Length) {
  auto *To = static_cast<volatile UINT8 *>(Buffer);
  while (Length-- != 0) {
    *To++ = static_cast<UINT8>(Value);
  }
  return Buffer;
}

NO_BUILTIN int memcmp(const void *First, const void *Second, size_t Length) {
  auto *A = static_cast<const UINT8 *>(First);
  auto *B = static_cast<const UINT8 *>(Second);
  for (size_t Index = 0; Index < Length; Index++) {
    if (A[Index] != B[Index]) {
      return A[Index] < B[Index] ? -1 : 1;
    }
  }
  return 0;
}

// The Microsoft ABI references this symbol from any object that might touch floating point.
int _fltused = 0;
}
