// Owners of pool buffers, open files and events: each frees or closes what it holds on every path
// out of the scope that made it, unless release() hands the resource on to a caller.
#pragma once

#include "platform/uefi/SimpleFileSystem.h"
#include "Globals.h"
#include "Memory.h"

// One owner for every kind of resource: Close names how the resource goes back (a static
// Close(Resource) that is called with a non-null resource only). Resource is a pointer type.
template <typename Resource, typename Close> class Owner {
public:
  constexpr Owner() = default;
  explicit Owner(Resource Held) : Held_(Held) {}
  Owner(const Owner &) = delete;
  Owner &operator=(const Owner &) = delete;
  Owner(Owner &&Other) : Held_(Other.release()) {}
  Owner &operator=(Owner &&Other) {
    if (this != &Other) {
      reset(Other.release());
    }
    return *this;
  }
  ~Owner() { reset(); }

  Resource get() const { return Held_; }
  Resource operator->() const { return Held_; }
  // Only pool buffers are indexed; the body is instantiated only where an owner is.
  decltype(auto) operator[](UINTN Index) const { return Held_[Index]; }
  explicit operator bool() const { return Held_ != nullptr; }

  // Hands the resource to the caller, who frees or closes it from now on.
  [[nodiscard]] Resource release() {
    Resource Held = Held_;
    Held_ = nullptr;
    return Held;
  }
  VOID reset(Resource Held = nullptr) {
    if (Held_ != nullptr) {
      Close::Close(Held_);
    }
    Held_ = Held;
  }
  // For out-parameters that receive a new resource: whatever was held is given back first, so the
  // out-pointer is null on entry as the callee expects.
  Resource *out() {
    reset();
    return &Held_;
  }
  VOID **outVoid() {
    reset();
    return reinterpret_cast<VOID **>(&Held_);
  }

private:
  Resource Held_ = nullptr;
};

struct FreePoolClose {
  static VOID Close(const VOID *Buffer) { FreePool(const_cast<VOID *>(Buffer)); }
};

struct FileClose {
  static VOID Close(EFI_FILE_PROTOCOL *File) { File->Close(File); }
};

struct EventClose {
  static VOID Close(EFI_EVENT Event) { gBS->CloseEvent(Event); }
};

template <typename T> using PoolPtr = Owner<T *, FreePoolClose>;
using FileHandle = Owner<EFI_FILE_PROTOCOL *, FileClose>;
using EventHandle = Owner<EFI_EVENT, EventClose>;

template <typename T> PoolPtr<T> AllocateZeroed(UINTN Count = 1) {
  return PoolPtr<T>(static_cast<T *>(AllocateZeroPool(Count * sizeof(T))));
}
