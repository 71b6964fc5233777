// Outside services that say which volumes the drivers must leave alone: the platform's registry of
// protected volume labels, and the marker protocol some file-system handles carry.
#pragma once

#include "platform/uefi/Base.h"

inline constexpr EFI_GUID PROTECTED_LABEL_PROTOCOL_GUID = {
    0x7d3edd82, 0x80e4, 0x49b8, {0xb5, 0x6c, 0xa5, 0x81, 0x3f, 0xe4, 0xe3, 0x24}};

// Adds Label to the registry. LabelLength counts its characters and the terminating NUL.
typedef EFI_STATUS(EFIAPI *PROTECTED_LABEL_REGISTER)(IN const CHAR16 *Label, IN UINTN LabelLength);
// TRUE when a volume carrying Label must not be used as a boot volume.
typedef BOOLEAN(EFIAPI *PROTECTED_LABEL_IS_PROTECTED)(IN const CHAR16 *Label);

struct PROTECTED_LABEL_PROTOCOL {
  PROTECTED_LABEL_REGISTER RegisterLabel;
  PROTECTED_LABEL_IS_PROTECTED IsProtected;
};
static_assert(offsetof(PROTECTED_LABEL_PROTOCOL, IsProtected) == 8);
EFI_PROTOCOL_GUID_OF(PROTECTED_LABEL_PROTOCOL, PROTECTED_LABEL_PROTOCOL_GUID);

// Only the presence of this protocol on a file-system handle means anything; its interface is
// never read.
inline constexpr EFI_GUID EXCLUDED_VOLUME_PROTOCOL_GUID = {
    0xe03fcec9, 0xf871, 0x4cae, {0xbb, 0xc3, 0x34, 0x6e, 0xe3, 0x20, 0x79, 0xf0}};
