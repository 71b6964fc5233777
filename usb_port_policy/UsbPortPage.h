// The port checkboxes on the platform's setup page, with their texts in the user's language.
#pragma once

#include "platform/uefi/SystemTable.h"

// Form 7 of the setup formset gets one checkbox a port between the side's two labels.
inline constexpr UINT16 USB_SETUP_FORM_ID = 7;
inline constexpr UINT16 USB_SIDE_START_LABEL = 0x9519; // + side (0 front ... 5 bottom)
inline constexpr UINT16 USB_SIDE_END_LABEL = 0x951F;
inline constexpr UINT16 USB_PORT_QUESTION_BASE = 0x9525; // + entry index
inline constexpr UINT16 USB_PORT_CONFIG_VARSTORE_ID = 0x8505;

// The progress codes around a refresh of the page's texts; their caller id is the string
// package's GUID, USB_PORT_PACKAGE_LIST_GUID.
inline constexpr UINT32 USB_PAGE_REFRESH_STARTED = 0xF0F08529;
inline constexpr UINT32 USB_PAGE_REFRESH_ENDED = 0xF0F09529;

// Registers the driver's strings, adds the checkboxes, records the port name table and sends it
// to the SMM side. The result tells what stopped the build; the caller goes on either way.
EFI_STATUS BuildUsbPortPage();

// Takes the page's texts again in the current platform language.
VOID EFIAPI RefreshUsbPortStrings(EFI_EVENT Event, VOID *Context);
