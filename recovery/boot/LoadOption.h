// The load option record: one Boot#### or Driver#### option in memory, as the boot sequence uses
// it, with this system's vendor flags and the outcome of booting it.
#pragma once

#include "platform/uefi/DevicePath.h"

enum LOAD_OPTION_TYPE : UINT32 {
  LoadOptionTypeBoot = 0,
  LoadOptionTypeDriver = 1,
};

// An option that has no Boot#### variable yet; every stored number is 16 bits.
inline constexpr UINTN LOAD_OPTION_NUMBER_UNASSIGNED = 0x10000;
inline constexpr UINTN LOAD_OPTION_NUMBER_MAX = 0xFFFF;

// The mark of the records this system builds and the variables it writes: the characters K, X,
// S, I from the most significant byte, so the bytes in a variable read "ISXK".
inline constexpr UINT32 KX_VENDOR_TAG = 0x4B585349;
inline constexpr UINT32 KX_VENDOR_FLAG_BOOT_DISABLED = 0x08000000;
inline constexpr UINT32 KX_VENDOR_DEVICE_CLASS_MASK = 0x000007F8; // bits 3-10
inline constexpr UINT32 KX_VENDOR_DEVICE_CLASS_1 = 1u << 3;

struct LoadOption {
  UINTN OptionNumber; // LOAD_OPTION_NUMBER_UNASSIGNED until stored
  LOAD_OPTION_TYPE OptionType;
  UINT32 Attributes;
  CHAR16 *Description;                // pool, owned
  EFI_DEVICE_PATH_PROTOCOL *FilePath; // pool, owned
  UINT8 *OptionalData;                // pool, owned; null when OptionalDataSize is 0
  UINT32 OptionalDataSize;
  UINT32 VendorFlags;
  UINT32 VendorTag;
  BOOLEAN BootNext; // the option was chosen through BootNext
  EFI_STATUS Status;
  CHAR16 *ExitData; // pool, owned: what the started image handed back
  UINTN ExitDataSize;
};

// Zeroes *Option and fills it with copies of what is given. VendorBytes, when given, are the 8
// trailer bytes: their first 4 become VendorFlags. VendorTag is set whether or not they are given.
// EFI_INVALID_PARAMETER for a missing description or path, a path that is not well formed, or
// optional data whose pointer and size disagree (one absent or zero, the other not).
[[nodiscard]] EFI_STATUS InitLoadOption(LoadOption *Option, UINTN OptionNumber, LOAD_OPTION_TYPE OptionType,
                                        UINT32 Attributes, const CHAR16 *Description,
                                        const EFI_DEVICE_PATH_PROTOCOL *FilePath, const UINT8 *OptionalData,
                                        UINT32 OptionalDataSize, const UINT8 *VendorBytes);

// Frees the record's buffers and clears their pointers and sizes; the rest of the record stays.
VOID FreeLoadOption(LoadOption *Option);
// Frees Count records and the array, and clears the caller's pointer.
VOID FreeLoadOptions(LoadOption *&Options, UINTN Count);

// A record that is freed when the scope holding it ends.
class ScopedLoadOption {
public:
  ScopedLoadOption() = default;
  ScopedLoadOption(const ScopedLoadOption &) = delete;
  ScopedLoadOption &operator=(const ScopedLoadOption &) = delete;
  ~ScopedLoadOption() { FreeLoadOption(&Option); }

  LoadOption Option{};
};

// An array of records from pool, freed with its records unless release() hands it on.
class LoadOptionArray {
public:
  LoadOptionArray() = default;
  LoadOptionArray(LoadOption *Options, UINTN Count) : Options_(Options), Count_(Count) {}
  LoadOptionArray(const LoadOptionArray &) = delete;
  LoadOptionArray &operator=(const LoadOptionArray &) = delete;
  ~LoadOptionArray() { FreeLoadOptions(Options_, Count_); }

  LoadOption *get() const { return Options_; }
  UINTN size() const { return Count_; }
  LoadOption &operator[](UINTN Index) const { return Options_[Index]; }
  explicit operator bool() const { return Options_ != nullptr; }
  [[nodiscard]] LoadOption *release() {
    LoadOption *Options = Options_;
    Options_ = nullptr;
    Count_ = 0;
    return Options;
  }

private:
  LoadOption *Options_ = nullptr;
  UINTN Count_ = 0;
};
