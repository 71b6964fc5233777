#include "AgentVersion.h"

#include "DecimalText.h"
#include "ManifestText.h"
#include "platform/lib/DebugTrace.h"
#include "platform/lib/Memory.h"

namespace {

constexpr CHAR8 AgentVersionKey[] = "agent_version=";
constexpr UINTN AGENT_VERSION_KEY_LENGTH = ArrayCount(AgentVersionKey) - 1;
static_assert(AGENT_VERSION_KEY_LENGTH == 14);

// The raw manifest has no terminator, so the search and the number after the key are both bounded
// by the manifest's size rather than by a NUL that may never come.
const UINT8 *FindAgentVersionKey(const UINT8 *Manifest, UINTN ManifestSize) {
  for (UINTN Offset = 0; Offset + AGENT_VERSION_KEY_LENGTH <= ManifestSize; Offset++) {
    if (CompareMem(Manifest + Offset, AgentVersionKey, AGENT_VERSION_KEY_LENGTH) == 0) {
      return Manifest + Offset;
    }
  }
  return nullptr;
}

} // namespace

EFI_STATUS ReadAgentVersion(const UINT8 *Manifest, UINTN ManifestSize, UINT16 *Version) {
  if (Manifest == nullptr || Version == nullptr || ManifestSize < MANIFEST_MINIMUM_SIZE) {
    TRACE_FAILURE("ReadAgentVersion", EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  const UINT8 *Key = FindAgentVersionKey(Manifest, ManifestSize);
  if (Key == nullptr) {
    *Version = 0;
    return EFI_SUCCESS;
  }
  const UINT8 *Number = Key + AGENT_VERSION_KEY_LENGTH;
  const UINTN Remaining = ManifestSize - static_cast<UINTN>(Number - Manifest);
  const UINT64 Value = AsciiDecimalTextToUint64(reinterpret_cast<const CHAR8 *>(Number), Remaining);
  *Version = static_cast<UINT16>(Value & 0xFFFF);
  return EFI_SUCCESS;
}
