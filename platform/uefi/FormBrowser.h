// The form browser: shows the forms of registered package lists and lets the user change them.
#pragma once

#include "Hii.h"

inline constexpr EFI_GUID EFI_FORM_BROWSER2_PROTOCOL_GUID = {
    0xb9d4c360, 0xbcfb, 0x4f9b, {0x92, 0x98, 0x53, 0xc1, 0x36, 0x98, 0x22, 0x58}};

struct EFI_SCREEN_DESCRIPTOR {
  UINTN LeftColumn;
  UINTN RightColumn;
  UINTN TopRow;
  UINTN BottomRow;
};

typedef UINTN EFI_BROWSER_ACTION_REQUEST;

struct EFI_FORM_BROWSER2_PROTOCOL;

// Shows form FormId of the formset FormSetGuid among the lists Handles (0: the formset's first
// form) and returns when the user leaves it.
typedef EFI_STATUS(EFIAPI *EFI_SEND_FORM2)(IN const EFI_FORM_BROWSER2_PROTOCOL *This, IN EFI_HII_HANDLE *Handles,
                                           IN UINTN HandleCount, IN EFI_GUID *FormSetGuid OPTIONAL,
                                           IN UINT16 FormId OPTIONAL,
                                           IN const EFI_SCREEN_DESCRIPTOR *ScreenDimensions OPTIONAL,
                                           OUT EFI_BROWSER_ACTION_REQUEST *ActionRequest OPTIONAL);
// With RetrieveData TRUE the browser copies what it holds for the storage into ResultsData, as a
// configuration string without routing header. *ResultsDataSize is in bytes: the buffer's size on
// entry, the size needed or used on return (EFI_BUFFER_TOO_SMALL when the buffer is smaller).
typedef EFI_STATUS(EFIAPI *EFI_BROWSER_CALLBACK2)(IN const EFI_FORM_BROWSER2_PROTOCOL *This,
                                                  IN OUT UINTN *ResultsDataSize, IN OUT CHAR16 *ResultsData,
                                                  IN BOOLEAN RetrieveData, IN const EFI_GUID *VariableGuid OPTIONAL,
                                                  IN const CHAR16 *VariableName OPTIONAL);

struct EFI_FORM_BROWSER2_PROTOCOL {
  EFI_SEND_FORM2 SendForm;
  EFI_BROWSER_CALLBACK2 BrowserCallback;
};
static_assert(sizeof(EFI_FORM_BROWSER2_PROTOCOL) == 2 * sizeof(VOID *));
EFI_PROTOCOL_GUID_OF(EFI_FORM_BROWSER2_PROTOCOL, EFI_FORM_BROWSER2_PROTOCOL_GUID);
