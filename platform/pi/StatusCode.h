// PI status-code reporting: the protocol and the type and severity encodings.
#pragma once

#include "platform/uefi/Base.h"

// Interface for reporting progress, errors and debug events to the platform. A caller combines a
// code type with a severity into one 32-bit Type, adds a Value and Instance, and passes them to
// ReportStatusCode with an optional caller GUID and data record.
inline constexpr EFI_GUID EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID = {
    0xd2b2b828, 0x0826, 0x48a7, {0xb3, 0xdf, 0x98, 0x3c, 0x00, 0x60, 0x24, 0xf0}};

typedef UINT32 EFI_STATUS_CODE_TYPE;
typedef UINT32 EFI_STATUS_CODE_VALUE;

// The low byte holds the type and the top byte the severity: 0x90000002 splits into EFI_ERROR_CODE
// and EFI_ERROR_UNRECOVERED.
inline constexpr EFI_STATUS_CODE_TYPE EFI_STATUS_CODE_TYPE_MASK = 0x000000FF;
inline constexpr EFI_STATUS_CODE_TYPE EFI_STATUS_CODE_SEVERITY_MASK = 0xFF000000;
inline constexpr EFI_STATUS_CODE_TYPE EFI_PROGRESS_CODE = 0x00000001;
inline constexpr EFI_STATUS_CODE_TYPE EFI_ERROR_CODE = 0x00000002;
inline constexpr EFI_STATUS_CODE_TYPE EFI_DEBUG_CODE = 0x00000003;
inline constexpr EFI_STATUS_CODE_TYPE EFI_ERROR_MINOR = 0x40000000;
inline constexpr EFI_STATUS_CODE_TYPE EFI_ERROR_MAJOR = 0x80000000;
// Severities are values, not flags: this one contains the EFI_ERROR_MAJOR bit, so mask first and
// compare for equality.
inline constexpr EFI_STATUS_CODE_TYPE EFI_ERROR_UNRECOVERED = 0x90000000;
inline constexpr EFI_STATUS_CODE_TYPE EFI_ERROR_UNCONTAINED = 0xA0000000;

struct EFI_STATUS_CODE_DATA {
  UINT16 HeaderSize;
  // Counts the bytes after the header, excluding the header itself.
  UINT16 Size;
  EFI_GUID Type;
};
static_assert(sizeof(EFI_STATUS_CODE_DATA) == 20);

typedef EFI_STATUS(EFIAPI *EFI_REPORT_STATUS_CODE)(IN EFI_STATUS_CODE_TYPE Type, IN EFI_STATUS_CODE_VALUE Value,
                                                   IN UINT32 Instance, IN const EFI_GUID *CallerId OPTIONAL,
                                                   IN EFI_STATUS_CODE_DATA *Data OPTIONAL);

struct EFI_STATUS_CODE_PROTOCOL {
  EFI_REPORT_STATUS_CODE ReportStatusCode;
};
EFI_PROTOCOL_GUID_OF(EFI_STATUS_CODE_PROTOCOL, EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID);
