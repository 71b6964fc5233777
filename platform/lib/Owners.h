// Owners of pool buffers, open files and events: each frees or closes what it holds on every path
// out of the scope that made it, unless release() hands the resource on to a caller.
#pragma once

#include "platform/uefi/SimpleFileSystem.h"
#include "Globals.h"
#include "Memory.h"

template <typename T> class PoolPtr {
public:
  constexpr PoolPtr() = default;
  explicit PoolPtr(T *Buffer) : Buffer_(Buffer) {}
  PoolPtr(const PoolPtr &) = delete;
  PoolPtr &operator=(const PoolPtr &) = delete;
  PoolPtr(PoolPtr &&Other) : Buffer_(Other.release()) {}
  PoolPtr &operator=(PoolPtr &&Other) {
    if (this != &Other) {
      reset(Other.release());
    }
    return *this;
  }
  ~PoolPtr() { reset(); }

  T *get() const { return Buffer_; }
  T *operator->() const { return Buffer_; }
  T &operator[](UINTN Index) const { return Buffer_[Index]; }
  explicit operator bool() const { return Buffer_ != nullptr; }

  // Hands the buffer to the caller, who frees it from now on.
  [[nodiscard]] T *release() {
    T *Buffer = Buffer_;
    Buffer_ = nullptr;
    return Buffer;
  }
  VOID reset(T *Buffer = nullptr) {
    if (Buffer_ != nullptr) {
      FreePool((VOID *)Buffer_);
    }
    Buffer_ = Buffer;
  }
  // For out-parameters that receive a new buffer: whatever was held is freed first, so the
  // out-pointer is null on entry as the callee expects.
  T **out() {
    reset();
    return &Buffer_;
  }
  VOID **outVoid() {
    reset();
    return reinterpret_cast<VOID **>(&Buffer_);
  }

private:
  T *Buffer_ = nullptr;
};

template <typename T> PoolPtr<T> AllocateZeroed(UINTN Count = 1) {
  return PoolPtr<T>(static_cast<T *>(AllocateZeroPool(Count * sizeof(T))));
}

class FileHandle {
public:
  constexpr FileHandle() = default;
  explicit FileHandle(EFI_FILE_PROTOCOL *File) : File_(File) {}
  FileHandle(const FileHandle &) = delete;
  FileHandle &operator=(const FileHandle &) = delete;
  FileHandle(FileHandle &&Other) : File_(Other.release()) {}
  FileHandle &operator=(FileHandle &&Other) {
    if (this != &Other) {
      reset(Other.release());
    }
    return *this;
  }
  ~FileHandle() { reset(); }

  EFI_FILE_PROTOCOL *get() const { return File_; }
  EFI_FILE_PROTOCOL *operator->() const { return File_; }
  explicit operator bool() const { return File_ != nullptr; }
  [[nodiscard]] EFI_FILE_PROTOCOL *release() {
    EFI_FILE_PROTOCOL *File = File_;
    File_ = nullptr;
    return File;
  }
  VOID reset(EFI_FILE_PROTOCOL *File = nullptr) {
    if (File_ != nullptr) {
      File_->Close(File_);
    }
    File_ = File;
  }
  EFI_FILE_PROTOCOL **out() {
    reset();
    return &File_;
  }

private:
  EFI_FILE_PROTOCOL *File_ = nullptr;
};

class EventHandle {
public:
  constexpr EventHandle() = default;
  explicit EventHandle(EFI_EVENT Event) : Event_(Event) {}
  EventHandle(const EventHandle &) = delete;
  EventHandle &operator=(const EventHandle &) = delete;
  EventHandle(EventHandle &&Other) : Event_(Other.release()) {}
  EventHandle &operator=(EventHandle &&Other) {
    if (this != &Other) {
      reset(Other.release());
    }
    return *this;
  }
  ~EventHandle() { reset(); }

  EFI_EVENT get() const { return Event_; }
  explicit operator bool() const { return Event_ != nullptr; }
  [[nodiscard]] EFI_EVENT release() {
    EFI_EVENT Event = Event_;
    Event_ = nullptr;
    return Event;
  }
  VOID reset(EFI_EVENT Event = nullptr) {
    if (Event_ != nullptr) {
      gBS->CloseEvent(Event_);
    }
    Event_ = Event;
  }
  EFI_EVENT *out() {
    reset();
    return &Event_;
  }

private:
  EFI_EVENT Event_ = nullptr;
};
