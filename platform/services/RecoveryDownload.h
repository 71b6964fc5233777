// The recovery download service, an outside component that moves files from the network and
// keeps the recovery's network settings as numbered options. Slots not listed here are the
// service's own and are never called.
#pragma once

#include "platform/uefi/Base.h"

inline constexpr EFI_GUID RECOVERY_DOWNLOAD_PROTOCOL_GUID = {
    0x53cbab05, 0xdee2, 0x47ab, {0xaa, 0x57, 0xa8, 0xc8, 0x5a, 0xe8, 0x0d, 0x60}};

// Option numbers and the form of their values.
inline constexpr UINTN RECOVERY_DOWNLOAD_OPTION_EXPECTED_SIZE = 4;   // UINT64 byte count
inline constexpr UINTN RECOVERY_DOWNLOAD_OPTION_ADDRESS_LIST = 7;    // 8-bit text
inline constexpr UINTN RECOVERY_DOWNLOAD_OPTION_ADDRESS_LOCK = 19;   // UINT8
inline constexpr UINTN RECOVERY_DOWNLOAD_OPTION_STATIC_ADDRESS = 20; // 8-bit text
inline constexpr UINTN RECOVERY_DOWNLOAD_OPTION_STATIC_MASK = 21;    // 8-bit text
inline constexpr UINTN RECOVERY_DOWNLOAD_OPTION_STATIC_GATEWAY = 22; // 8-bit text
inline constexpr UINTN RECOVERY_DOWNLOAD_OPTION_STATIC_CONFIG = 23;  // UINT8, 1 = static

// A status with bits 63, 62 and 16 set that is not one of the recovery's own 0xC3... codes
// belongs to the download service.
inline constexpr EFI_STATUS RECOVERY_DOWNLOAD_STATUS_BITS = (1ULL << 63) | (1ULL << 62) | (1ULL << 16);

// How each option's value is passed: a pointer to a 64-bit or an 8-bit number, or the text itself.
enum class RecoveryDownloadOptionForm : UINT8 { Unknown, Number64, Number8, Text };

struct RecoveryDownloadOptionEntry {
  UINTN Number;
  RecoveryDownloadOptionForm Form;
};

inline constexpr RecoveryDownloadOptionEntry RECOVERY_DOWNLOAD_OPTION_FORMS[] = {
    {RECOVERY_DOWNLOAD_OPTION_EXPECTED_SIZE, RecoveryDownloadOptionForm::Number64},
    {RECOVERY_DOWNLOAD_OPTION_ADDRESS_LIST, RecoveryDownloadOptionForm::Text},
    {RECOVERY_DOWNLOAD_OPTION_ADDRESS_LOCK, RecoveryDownloadOptionForm::Number8},
    {RECOVERY_DOWNLOAD_OPTION_STATIC_ADDRESS, RecoveryDownloadOptionForm::Text},
    {RECOVERY_DOWNLOAD_OPTION_STATIC_MASK, RecoveryDownloadOptionForm::Text},
    {RECOVERY_DOWNLOAD_OPTION_STATIC_GATEWAY, RecoveryDownloadOptionForm::Text},
    {RECOVERY_DOWNLOAD_OPTION_STATIC_CONFIG, RecoveryDownloadOptionForm::Number8},
};

// The form of Option; Unknown for a number the table does not hold.
constexpr RecoveryDownloadOptionForm RecoveryDownloadOptionFormOf(UINTN Option) {
  for (const RecoveryDownloadOptionEntry &Entry : RECOVERY_DOWNLOAD_OPTION_FORMS) {
    if (Entry.Number == Option) {
      return Entry.Form;
    }
  }
  return RecoveryDownloadOptionForm::Unknown;
}

struct RECOVERY_DOWNLOAD_PROTOCOL;

// The caller's progress callback; the service does not act on its status.
typedef EFI_STATUS(EFIAPI *RECOVERY_DOWNLOAD_PROGRESS)(IN UINT64 Total, IN UINT64 Done);
// A new pool text the caller frees for one of the service's own statuses; null when it has none.
typedef EFI_STATUS(EFIAPI *RECOVERY_DOWNLOAD_DESCRIBE_STATUS)(IN EFI_STATUS Status, OUT CHAR16 **Text);
// The whole file in a new pool buffer the caller frees, and its length in *Size.
typedef EFI_STATUS(EFIAPI *RECOVERY_DOWNLOAD_DOWNLOAD)(IN RECOVERY_DOWNLOAD_PROTOCOL *This, IN const CHAR8 *Url,
                                                       OUT VOID **Buffer, IN OUT UINTN *Size,
                                                       IN RECOVERY_DOWNLOAD_PROGRESS Progress OPTIONAL);
// Numeric options pass a pointer to the number (UINT64 or UINT8 as tabled). Text options pass
// the text itself (a NUL-terminated CHAR8 string) to SetOption, and GetOption stores in *Value a
// pointer to the service's own copy, which stays valid until the option is set again.
typedef EFI_STATUS(EFIAPI *RECOVERY_DOWNLOAD_SET_OPTION)(IN RECOVERY_DOWNLOAD_PROTOCOL *This, IN UINTN Option,
                                                         IN const VOID *Value);
typedef EFI_STATUS(EFIAPI *RECOVERY_DOWNLOAD_GET_OPTION)(IN RECOVERY_DOWNLOAD_PROTOCOL *This, IN UINTN Option,
                                                         OUT VOID *Value);

struct RECOVERY_DOWNLOAD_PROTOCOL {
  RECOVERY_DOWNLOAD_DESCRIBE_STATUS DescribeStatus;
  VOID *Reserved2;
  RECOVERY_DOWNLOAD_DOWNLOAD Download;
  VOID *Reserved4;
  VOID *Reserved5;
  VOID *Reserved6;
  RECOVERY_DOWNLOAD_SET_OPTION SetOption;
  RECOVERY_DOWNLOAD_GET_OPTION GetOption;
};
static_assert(offsetof(RECOVERY_DOWNLOAD_PROTOCOL, Download) == 16);
static_assert(offsetof(RECOVERY_DOWNLOAD_PROTOCOL, SetOption) == 48);
static_assert(offsetof(RECOVERY_DOWNLOAD_PROTOCOL, GetOption) == 56);
EFI_PROTOCOL_GUID_OF(RECOVERY_DOWNLOAD_PROTOCOL, RECOVERY_DOWNLOAD_PROTOCOL_GUID);
