// Reads the forms of a registered package list back from the simulated HII database, the way a
// form browser walks them: every opcode with its scope depth, and the checkboxes of one form with
// their defaults, the label they follow and their texts, so a test sees what a user would see.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "HiiDatabase.h"
#include "platform/uefi/HiiIfr.h"

namespace sim {

struct FormOpcode {
  UINT8 OpCode;
  size_t Depth; // scopes open around it
  std::vector<UINT8> Bytes;
};

struct CheckBoxDefault {
  UINT16 DefaultId;
  UINT8 Type;
  UINT64 Value;
};

struct FormCheckBox {
  UINT16 FormId;
  std::optional<UINT16> AfterLabel; // the last label before it in the form
  EFI_STRING_ID Prompt, Help;
  UINT16 QuestionId, VarStoreId, VarOffset;
  UINT8 QuestionFlags, Flags;
  std::vector<CheckBoxDefault> Defaults;
  bool ScopeClosed; // its scope holds only defaults and ends with an END
};

// Every opcode of the list's form packages, in order. Nothing when an opcode's length does not fit.
std::optional<std::vector<FormOpcode>> ReadFormOpcodes(const HiiPackageList &List);
// The checkboxes of form FormId.
std::vector<FormCheckBox> ReadCheckBoxes(const HiiPackageList &List, UINT16 FormId);
// The labels of form FormId in order.
std::vector<UINT16> ReadLabels(const HiiPackageList &List, UINT16 FormId);
// A string of the list in Language, empty when absent.
std::u16string ListString(const HiiPackageList &List, const std::string &Language, EFI_STRING_ID Id);
// One line a checkbox: "[x] Front USB Port 1 (question 0x9526, byte 2)", as setup would show it.
std::vector<std::string> DescribeCheckBoxes(const HiiPackageList &List, UINT16 FormId, const std::string &Language);

} // namespace sim
