// The lists the dialog services take: an array of record pointers ended by a null pointer. The
// list owns the array and every record appended to it, so a dialog that stops half-way through
// building its screen frees what it built, and one that was shown frees it all on return.
#pragma once

#include "platform/lib/Owners.h"

template <typename T> class RecordList {
public:
  constexpr RecordList() = default;
  RecordList(const RecordList &) = delete;
  RecordList &operator=(const RecordList &) = delete;
  ~RecordList() { Clear(); }

  // Room for Capacity records and the null pointer after them, all null to begin with.
  [[nodiscard]] EFI_STATUS Reserve(UINTN Capacity) {
    Clear();
    if (Capacity >= ~UINTN(0) / sizeof(T *)) {
      return EFI_OUT_OF_RESOURCES;
    }
    Entries_ = AllocateZeroed<T *>(Capacity + 1);
    if (!Entries_) {
      return EFI_OUT_OF_RESOURCES;
    }
    Capacity_ = Capacity;
    return EFI_SUCCESS;
  }

  // Takes Record into the next free entry. A null record is the allocation that made it failing.
  [[nodiscard]] EFI_STATUS Append(PoolPtr<T> Record) {
    if (!Record) {
      return EFI_OUT_OF_RESOURCES;
    }
    if (Count_ >= Capacity_) {
      return EFI_BUFFER_TOO_SMALL;
    }
    Entries_[Count_++] = Record.release();
    return EFI_SUCCESS;
  }

  T **get() const { return Entries_.get(); }
  UINTN size() const { return Count_; }
  T *operator[](UINTN Index) const { return Entries_[Index]; }

private:
  VOID Clear() {
    for (UINTN Index = 0; Index < Count_; Index++) {
      FreePool(Entries_[Index]);
    }
    Entries_.reset();
    Capacity_ = 0;
    Count_ = 0;
  }

  PoolPtr<T *> Entries_;
  UINTN Capacity_ = 0;
  UINTN Count_ = 0;
};
