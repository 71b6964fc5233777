// Whether the platform's boot configuration lets a load option boot: the boot kind must be
// enabled, the maker's order must not disable the option, its device class must be allowed, and
// its own vendor flags must not forbid it.
#pragma once

#include "LoadOption.h"

BOOLEAN BootOptionAllowed(const LoadOption *Option);

// True when the maker's list of the option's kind (legacy or UEFI) lists its number with the
// entry disabled. False when the configuration is not loaded or the option is not listed.
BOOLEAN OptionDisabledInKxOrder(const LoadOption *Option);

// The device-class part of the policy: USB options need USB boot enabled, options of vendor
// device class 1 need class-1 boot enabled; network options pass either way.
BOOLEAN DeviceClassAllowed(const LoadOption *Option);

// Legacy options: by the device kind at the start of their optional data. Others: a messaging USB
// or USB-class node in the path.
BOOLEAN IsUsbBootOption(const LoadOption *Option);

// True when the path's last node is a messaging IPv4 or IPv6 node.
BOOLEAN IsNetworkBootOption(const LoadOption *Option);
