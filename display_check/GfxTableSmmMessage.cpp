// The graphics inventory's address for the platform's SMM handler, in a buffer of the SMM
// communication region. The handler works on the table during the call; its answer is not used.
#include "DisplayCheckInternal.h"

#include "platform/lib/DebugTrace.h"
#include "platform/lib/HobLib.h"
#include "platform/lib/Memory.h"
#include "platform/lib/SmmChannel.h"

namespace {

// A word of the HOB's data, 0 when the HOB is absent or too short to hold it.
UINT16 HobWord(const VOID *Hob, UINTN Offset) {
  if (Hob == nullptr || GetGuidHobDataSize(Hob) < Offset + sizeof(UINT16)) {
    return 0;
  }
  return ReadUnaligned16(static_cast<const UINT8 *>(GetGuidHobData(Hob)) + Offset);
}

} // namespace

VOID SendGfxTableToSmm(const GfxDeviceTable &Table) {
  ReportProgress(DisplayProgressStart(STEP_GFX_TABLE_SMM_MESSAGE));
  VOID *Buffer = nullptr;
  EFI_STATUS Status = ClaimRegionBuffer(sizeof(GfxTableSmmMessage), &Buffer);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("GfxTableSmmMessage.Claim", Status);
  } else {
    const VOID *Hob = GetFirstGuidHob(&GFX_SMM_PARAM_HOB_GUID);
    auto *Message = static_cast<GfxTableSmmMessage *>(Buffer);
    Message->HeaderGuid = GFX_TABLE_SMM_HANDLER_GUID;
    Message->MessageLength = GFX_TABLE_SMM_MESSAGE_LENGTH;
    Message->TableAddress = reinterpret_cast<UINTN>(&Table);
    Message->FirstHobWord = HobWord(Hob, GFX_SMM_PARAM_FIRST_WORD);
    Message->SecondHobWord = HobWord(Hob, GFX_SMM_PARAM_SECOND_WORD);
    Status = CommunicateRegionMessage(Message, sizeof(GfxTableSmmMessage));
    if (EFI_ERROR(Status)) {
      TRACE_FAILURE("GfxTableSmmMessage.Communicate", Status);
    }
  }
  ReleaseRegionBuffers();
  ReportProgress(DisplayProgressEnd(STEP_GFX_TABLE_SMM_MESSAGE));
}
