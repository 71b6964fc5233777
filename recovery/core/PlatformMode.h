// Two questions the recovery asks of the platform before it arms or runs anything: is the
// platform in the mode in which a recovery may be armed, and has the platform vetoed recovery.
#pragma once

#include "platform/uefi/Base.h"

// False once the armed marker is installed, and while the CMOS mode bit is clear. With the bit set
// the platform-mode service decides (answer 1 to the query for mode 5); without the service, or
// when it fails, the bit alone counts.
BOOLEAN PlatformModeActive();
// The policy switch's answer; no switch (or one without an interface) vetoes nothing.
BOOLEAN RecoveryVetoed();
