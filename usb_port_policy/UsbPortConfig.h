// The user's port choices ("ExUsbPortConfig") handed to the platform's USB port control service.
#pragma once

#include "UsbPortRecords.h"

// Reads the configuration into Config. A variable shorter than the record counts as absent: its
// missing bytes would otherwise be read past its end or guessed. EFI_NOT_FOUND then.
[[nodiscard]] EFI_STATUS ReadUsbPortConfig(UsbPortConfig *Config);

// Writes the group values of Config for Mode: the sides and group 18 in per-port mode, the global
// switch in global mode, nothing otherwise.
VOID ApplyUsbPortConfig(UINT8 Mode, const UsbPortConfig &Config);

// TRUE when the platform, as it now applies the groups, has every port off.
BOOLEAN AllUsbPortsOff(UINT8 Mode);

// Switches every group off: the sides, then groups 7, 18 and the global switch.
VOID SwitchAllGroupsOff();
