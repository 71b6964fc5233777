// The platform's dialog services: the outside components that draw every screen the recovery
// shows. The driver builds the records below, passes them with the arguments each member takes,
// and reads back the status and the selection; rendering, keys and timers are the services'.
// Slots not named here are the services' own and are never called.
//
// Arguments that this driver only ever passes as fixed values are declared by their position
// (ServiceArgN): what they select is the service's business, and the comments say which values
// the driver passes so that a stand-in or a reader can check them.
#pragma once

#include "platform/uefi/Base.h"
#include "platform/uefi/ConsoleText.h"

#pragma pack(push, 1)

// One text line of a dialog. The two leading fields are always zero from this driver.
struct DialogLine {
  UINT8 Reserved8;
  UINT32 Reserved32;
  const CHAR16 *Text;
};
static_assert(sizeof(DialogLine) == 13);
static_assert(offsetof(DialogLine, Reserved8) == 0);
static_assert(offsetof(DialogLine, Reserved32) == 1);
static_assert(offsetof(DialogLine, Text) == 5);

// One selectable option: the service stores Value in the caller's selection when it is chosen.
struct DialogOption {
  const CHAR16 *Text;
  UINT64 Value;
};
static_assert(sizeof(DialogOption) == 16);
static_assert(offsetof(DialogOption, Text) == 0);
static_assert(offsetof(DialogOption, Value) == 8);

// One bar of a progress box.
struct ProgressItem {
  UINT8 Reserved8; // always zero from this driver
  const CHAR16 *Label;
  UINT8 Percent;
};
static_assert(sizeof(ProgressItem) == 10);
static_assert(offsetof(ProgressItem, Reserved8) == 0);
static_assert(offsetof(ProgressItem, Label) == 1);
static_assert(offsetof(ProgressItem, Percent) == 9);

#pragma pack(pop)

// Lines, options and progress items travel as arrays of record pointers ended by a null pointer.

inline constexpr EFI_GUID DIALOG_PROTOCOL_GUID = {
    0xb8c7206a, 0x9adc, 0x4d4b, {0x9b, 0x53, 0xcc, 0xaf, 0x64, 0x1a, 0x56, 0x5d}};

// Draws a progress box and returns at once. Reserved is always null from this driver.
typedef EFI_STATUS(EFIAPI *DIALOG_SHOW_PROGRESS)(IN const CHAR16 *Title, IN const VOID *Reserved OPTIONAL,
                                                 IN DialogLine **Lines, IN ProgressItem **Items);

// A modal box of lines and options; it returns when the user chooses (EFI_SUCCESS, *Selection =
// the chosen option's Value), cancels (EFI_ABORTED) or the timer runs out (EFI_TIMEOUT,
// *Selection as the caller preset it). Reserved is always null from this driver.
// ServiceArg5-7 are (0, TRUE, FALSE) for a choice box and (0, FALSE, TRUE) for a button box.
// The button box is always shown with TimerEnabled TRUE and TimeoutSeconds 30; how the service
// uses those two there is its own.
typedef EFI_STATUS(EFIAPI *DIALOG_SHOW_BUTTON_BOX)(IN const CHAR16 *Title, IN const VOID *Reserved OPTIONAL,
                                                   IN DialogLine **Lines, IN DialogOption **Options,
                                                   IN UINTN ServiceArg5, IN BOOLEAN ServiceArg6, IN BOOLEAN ServiceArg7,
                                                   IN UINT16 DefaultIndex, IN OUT UINT64 *Selection,
                                                   IN BOOLEAN TimerEnabled, IN UINT16 TimeoutSeconds);
// The same box with one more argument. The driver sets FinalFlag only on the recovery-failed
// screen; what it changes in the box is the service's.
typedef EFI_STATUS(EFIAPI *DIALOG_SHOW_CHOICE_BOX)(IN const CHAR16 *Title, IN const VOID *Reserved OPTIONAL,
                                                   IN DialogLine **Lines, IN DialogOption **Options,
                                                   IN UINTN ServiceArg5, IN BOOLEAN ServiceArg6, IN BOOLEAN ServiceArg7,
                                                   IN UINT16 DefaultIndex, IN OUT UINT64 *Selection,
                                                   IN BOOLEAN TimerEnabled, IN UINT16 TimeoutSeconds,
                                                   IN BOOLEAN FinalFlag);

struct DIALOG_PROTOCOL {
  DIALOG_SHOW_PROGRESS ShowProgress;
  VOID *Reserved2;
  VOID *Reserved3;
  VOID *Reserved4;
  VOID *Reserved5;
  VOID *Reserved6;
  VOID *Reserved7;
  VOID *Reserved8;
  VOID *Reserved9;
  DIALOG_SHOW_BUTTON_BOX ShowButtonBox;
  VOID *Reserved11;
  VOID *Reserved12;
  VOID *Reserved13;
  VOID *Reserved14;
  VOID *Reserved15;
  DIALOG_SHOW_CHOICE_BOX ShowChoiceBox;
};
static_assert(offsetof(DIALOG_PROTOCOL, ShowProgress) == 0);
static_assert(offsetof(DIALOG_PROTOCOL, ShowButtonBox) == 9 * sizeof(VOID *));
static_assert(offsetof(DIALOG_PROTOCOL, ShowChoiceBox) == 15 * sizeof(VOID *));
EFI_PROTOCOL_GUID_OF(DIALOG_PROTOCOL, DIALOG_PROTOCOL_GUID);

inline constexpr EFI_GUID MESSAGE_BOX_PROTOCOL_GUID = {
    0x3846cf22, 0xbdb7, 0x4416, {0x8b, 0xa2, 0x36, 0x89, 0x2f, 0xc8, 0xa9, 0x27}};

// Shows LineCount texts and returns once one of the KeyCount accepted keys is pressed, stored in
// *KeyPressed. The driver passes ServiceArg6 0, ServiceArg7 null and ServiceArg9 1.
typedef EFI_STATUS(EFIAPI *MESSAGE_BOX_SHOW_KEY_MESSAGE)(IN const CHAR16 *Title, IN CHAR16 **Lines, IN UINTN LineCount,
                                                         IN const EFI_INPUT_KEY *AcceptedKeys, IN UINTN KeyCount,
                                                         IN UINT8 ServiceArg6, IN VOID *ServiceArg7 OPTIONAL,
                                                         OUT EFI_INPUT_KEY *KeyPressed, IN UINT8 ServiceArg9);
// Shows the lines and a code of CodeDigits digits under Prompt, reads what the user types and
// returns EFI_SUCCESS only when it matches; choosing the code and counting tries are the
// service's. The driver passes 4 digits and ServiceArg6-10 as (TRUE, 0, 0, TRUE, TRUE).
typedef EFI_STATUS(EFIAPI *MESSAGE_BOX_CONFIRM_WITH_CODE)(IN const CHAR16 *Title, IN CHAR16 **Lines, IN UINTN LineCount,
                                                          IN const CHAR16 *Prompt, IN UINTN CodeDigits,
                                                          IN BOOLEAN ServiceArg6, IN UINTN ServiceArg7,
                                                          IN UINTN ServiceArg8, IN BOOLEAN ServiceArg9,
                                                          IN BOOLEAN ServiceArg10);

struct MESSAGE_BOX_PROTOCOL {
  MESSAGE_BOX_SHOW_KEY_MESSAGE ShowKeyMessage;
  MESSAGE_BOX_CONFIRM_WITH_CODE ConfirmWithCode;
};
static_assert(offsetof(MESSAGE_BOX_PROTOCOL, ConfirmWithCode) == 8);
EFI_PROTOCOL_GUID_OF(MESSAGE_BOX_PROTOCOL, MESSAGE_BOX_PROTOCOL_GUID);

inline constexpr EFI_GUID DIALOG_NOTIFY_PROTOCOL_GUID = {
    0x73c12846, 0x1516, 0x4ef7, {0xb0, 0x03, 0xe0, 0x69, 0x33, 0x24, 0x90, 0x2e}};

// Told before and after the dialogs of one screen, with the package-list GUID that names the
// caller; what the platform does then is its own. The driver ignores the status.
typedef EFI_STATUS(EFIAPI *DIALOG_NOTIFY)(IN const EFI_GUID *PackageListGuid);

struct DIALOG_NOTIFY_PROTOCOL {
  DIALOG_NOTIFY BeforeDialog;
  DIALOG_NOTIFY AfterDialog;
};
static_assert(offsetof(DIALOG_NOTIFY_PROTOCOL, AfterDialog) == 8);
EFI_PROTOCOL_GUID_OF(DIALOG_NOTIFY_PROTOCOL, DIALOG_NOTIFY_PROTOCOL_GUID);
