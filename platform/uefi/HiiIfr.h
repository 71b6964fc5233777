// The internal forms representation (IFR): the opcodes of a form package that this code writes or
// looks for. Every opcode starts with a two-byte header: the opcode, then its length (7 bits, the
// header included) and a scope bit; an opcode with scope is closed by the next unmatched END.
#pragma once

#include "Hii.h"

inline constexpr UINT8 EFI_IFR_FORM_OP = 0x01;
inline constexpr UINT8 EFI_IFR_SUBTITLE_OP = 0x02;
inline constexpr UINT8 EFI_IFR_CHECKBOX_OP = 0x06;
inline constexpr UINT8 EFI_IFR_FORM_SET_OP = 0x0E;
inline constexpr UINT8 EFI_IFR_VARSTORE_EFI_OP = 0x26;
inline constexpr UINT8 EFI_IFR_END_OP = 0x29;
inline constexpr UINT8 EFI_IFR_DEFAULT_OP = 0x5B;
inline constexpr UINT8 EFI_IFR_GUID_OP = 0x5F;

inline constexpr UINT8 EFI_IFR_TYPE_NUM_SIZE_8 = 0x00;
inline constexpr UINT16 EFI_HII_DEFAULT_CLASS_STANDARD = 0x0000;
inline constexpr UINT8 EFI_IFR_SCOPE_BIT = 0x80;
inline constexpr UINT8 EFI_IFR_LENGTH_MASK = 0x7F;

// The GUID of the framework's extended opcodes; extended opcode 0 is a label.
inline constexpr EFI_GUID EFI_IFR_TIANO_GUID = {
    0x0f0b1735, 0x87a0, 0x4193, {0xb2, 0x66, 0x53, 0x8c, 0x38, 0xaf, 0x48, 0xce}};
inline constexpr UINT8 EFI_IFR_EXTEND_OP_LABEL = 0x00;

#pragma pack(push, 1)

struct EFI_IFR_OP_HEADER {
  UINT8 OpCode;
  UINT8 LengthAndScope; // bits 0-6 length, bit 7 scope
};
static_assert(sizeof(EFI_IFR_OP_HEADER) == 2);

constexpr UINT8 IfrLength(const EFI_IFR_OP_HEADER &Header) { return Header.LengthAndScope & EFI_IFR_LENGTH_MASK; }
constexpr BOOLEAN IfrScope(const EFI_IFR_OP_HEADER &Header) { return (Header.LengthAndScope & EFI_IFR_SCOPE_BIT) != 0; }

struct EFI_IFR_STATEMENT_HEADER {
  EFI_STRING_ID Prompt;
  EFI_STRING_ID Help;
};
static_assert(sizeof(EFI_IFR_STATEMENT_HEADER) == 4);

struct EFI_IFR_QUESTION_HEADER {
  EFI_IFR_STATEMENT_HEADER Header;
  UINT16 QuestionId;
  UINT16 VarStoreId;
  UINT16 VarOffset; // the offset in a buffer or EFI variable store (a name's string id otherwise)
  UINT8 Flags;
};
static_assert(sizeof(EFI_IFR_QUESTION_HEADER) == 11);
static_assert(offsetof(EFI_IFR_QUESTION_HEADER, QuestionId) == 4);
static_assert(offsetof(EFI_IFR_QUESTION_HEADER, VarStoreId) == 6);
static_assert(offsetof(EFI_IFR_QUESTION_HEADER, VarOffset) == 8);
static_assert(offsetof(EFI_IFR_QUESTION_HEADER, Flags) == 10);

struct EFI_IFR_CHECKBOX {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  UINT8 Flags;
};
static_assert(sizeof(EFI_IFR_CHECKBOX) == 14);
static_assert(offsetof(EFI_IFR_CHECKBOX, Question) == 2);
static_assert(offsetof(EFI_IFR_CHECKBOX, Flags) == 13);

// A default with a one-byte value; wider types carry a wider value in the same place.
struct EFI_IFR_DEFAULT_8 {
  EFI_IFR_OP_HEADER Header;
  UINT16 DefaultId;
  UINT8 Type;
  UINT8 Value;
};
static_assert(sizeof(EFI_IFR_DEFAULT_8) == 6);
static_assert(offsetof(EFI_IFR_DEFAULT_8, DefaultId) == 2);
static_assert(offsetof(EFI_IFR_DEFAULT_8, Type) == 4);
static_assert(offsetof(EFI_IFR_DEFAULT_8, Value) == 5);

struct EFI_IFR_END {
  EFI_IFR_OP_HEADER Header;
};
static_assert(sizeof(EFI_IFR_END) == 2);

struct EFI_IFR_GUID_LABEL {
  EFI_IFR_OP_HEADER Header;
  EFI_GUID Guid;
  UINT8 ExtendOpCode;
  UINT16 Number;
};
static_assert(sizeof(EFI_IFR_GUID_LABEL) == 21);
static_assert(offsetof(EFI_IFR_GUID_LABEL, Guid) == 2);
static_assert(offsetof(EFI_IFR_GUID_LABEL, ExtendOpCode) == 18);
static_assert(offsetof(EFI_IFR_GUID_LABEL, Number) == 19);

// Followed by (Flags AND 3) class GUIDs.
struct EFI_IFR_FORM_SET {
  EFI_IFR_OP_HEADER Header;
  EFI_GUID Guid;
  EFI_STRING_ID FormSetTitle;
  EFI_STRING_ID Help;
  UINT8 Flags;
};
static_assert(sizeof(EFI_IFR_FORM_SET) == 23);
static_assert(offsetof(EFI_IFR_FORM_SET, Guid) == 2);
static_assert(offsetof(EFI_IFR_FORM_SET, Flags) == 22);

struct EFI_IFR_FORM {
  EFI_IFR_OP_HEADER Header;
  UINT16 FormId;
  EFI_STRING_ID FormTitle;
};
static_assert(sizeof(EFI_IFR_FORM) == 6);

struct EFI_IFR_SUBTITLE {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_STATEMENT_HEADER Statement;
  UINT8 Flags;
};
static_assert(sizeof(EFI_IFR_SUBTITLE) == 7);

// Followed by the variable's ASCII name with its terminator.
struct EFI_IFR_VARSTORE_EFI {
  EFI_IFR_OP_HEADER Header;
  UINT16 VarStoreId;
  EFI_GUID Guid;
  UINT32 Attributes;
  UINT16 Size;
};
static_assert(sizeof(EFI_IFR_VARSTORE_EFI) == 26);
static_assert(offsetof(EFI_IFR_VARSTORE_EFI, Guid) == 4);
static_assert(offsetof(EFI_IFR_VARSTORE_EFI, Attributes) == 20);
static_assert(offsetof(EFI_IFR_VARSTORE_EFI, Size) == 24);

#pragma pack(pop)
