// The SMM Communication protocol where the firmware has no SMM world: a Communicate that records
// each message for the runner and answers it like an SMM side with no handler for its GUID would,
// leaving the buffer as it was. The drivers then see what they see on a platform whose SMM service
// is missing: every message keeps the status they preset in it.
#pragma once

#include "platform/uefi/SystemTable.h"

// Entries of the communication region the stand-in publishes when the firmware has no table, and
// the pages of each. Entry 0 is never handed out, so the drivers get the others: enough for a
// message with its data from each driver at once, each a page, which holds any message they send.
inline constexpr UINT32 STANDIN_REGION_ENTRIES = 8;
inline constexpr UINT64 STANDIN_REGION_PAGES_PER_ENTRY = 1;

// Publishes the region table unless the firmware has one, then installs the protocol and the
// message record on a new handle. A firmware that has the protocol keeps it, and no record is
// installed: a real SMM service is never shadowed, and the runner sees that nothing is recorded.
[[nodiscard]] EFI_STATUS InstallSmmCommunicationStandIn();
