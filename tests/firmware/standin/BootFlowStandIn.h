// The platform's boot flow, as far as the display driver meets it, for a boot in which the
// firmware's boot manager loads the drivers from Driver#### options. On a platform the flow is
// there before the display driver and runs its display step later, in its console phase; here
// nothing of the platform runs between the options' images and ReadyToBoot. So the stand-in
// publishes the flow's service as soon as the display driver has started (its message-text
// service is its entry's last act) and runs the display step right after the driver has wrapped
// it. It records what it saw, each time the display driver announces its ReadyToBoot pass over the
// command registers, and each End-of-DXE and ReadyToBoot the firmware signals after the stand-in's
// entry, in a KX_BOOT_FLOW_RECORD_PROTOCOL.
#pragma once

#include "platform/uefi/Base.h"

[[nodiscard]] EFI_STATUS InstallBootFlowStandIn();
