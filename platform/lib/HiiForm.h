// Building setup questions and putting them into a form another driver owns. Opcodes are
// collected in an OpcodeBuffer that grows from pool as they are added; HiiUpdateForm then
// replaces what lies between two labels of a registered form with the buffer's opcodes.
#pragma once

#include "platform/uefi/HiiIfr.h"

// A growing run of IFR opcodes in pool memory, freed with the buffer. Once an allocation fails
// the buffer stays failed: every later append is refused, so a half-built run is never used.
class OpcodeBuffer {
public:
  OpcodeBuffer() = default;
  OpcodeBuffer(const OpcodeBuffer &) = delete;
  OpcodeBuffer &operator=(const OpcodeBuffer &) = delete;
  ~OpcodeBuffer();

  const UINT8 *Data() const { return Data_; }
  UINTN Size() const { return Size_; }
  BOOLEAN Failed() const { return Failed_; }

  // Appends Length bytes; null (and the buffer failed) when the pool has no room.
  UINT8 *Append(const VOID *Bytes, UINTN Length);

private:
  UINT8 *Data_ = nullptr;
  UINTN Size_ = 0;
  UINTN Capacity_ = 0;
  BOOLEAN Failed_ = FALSE;
};

// Each returns the opcode's place in the buffer, or null when it could not be added.
UINT8 *HiiCreateEndOpCode(OpcodeBuffer &Buffer);
// A Tiano GUID label: the mark HiiUpdateForm finds a place in a form by.
UINT8 *HiiCreateGuidLabel(OpcodeBuffer &Buffer, UINT16 Number);
// A default of a one-byte value (type EFI_IFR_TYPE_NUM_SIZE_8).
UINT8 *HiiCreateDefaultOpCode(OpcodeBuffer &Buffer, UINT16 DefaultId, UINT8 Value);
// A checkbox of a variable store byte. With Defaults the checkbox opens a scope that holds the
// default opcodes of Defaults and is closed by an END; without, it has no scope.
UINT8 *HiiCreateCheckBoxOpCode(OpcodeBuffer &Buffer, UINT16 QuestionId, UINT16 VarStoreId, UINT16 VarOffset,
                               EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 QuestionFlags, UINT8 CheckBoxFlags,
                               const OpcodeBuffer *Defaults);

// Replaces the opcodes between the start label (the first opcode of Start) and the end label (the
// first opcode of End) in form FormId of the formset FormsetGuid of the list Handle with the rest
// of Start; both labels stay. EFI_NOT_FOUND when the list, formset, form or either label is not
// there, EFI_INVALID_PARAMETER for a Start or End that does not begin with a label or has failed,
// EFI_VOLUME_CORRUPTED for a form package whose opcodes do not hold together.
[[nodiscard]] EFI_STATUS HiiUpdateForm(EFI_HII_HANDLE Handle, const EFI_GUID *FormsetGuid, UINT16 FormId,
                                       const OpcodeBuffer &Start, const OpcodeBuffer &End);
