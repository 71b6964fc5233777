/*
 * Decodes the form packages of a list into one flat run of opcodes with scope depths, then answers
 * questions about a single form from that run. ReadFormOpcodes is the step that walks raw package
 * bytes and refuses bad lengths; ReadLabels and ReadCheckBoxes each call it afresh and pick out
 * what they need through ForEachInForm. DescribeCheckBoxes joins the checkboxes with texts from
 * the string packages. Nothing is kept between calls, so an index is meaningful only within the
 * opcode list it came from.
 */
#include "HiiFormReader.h"

#include <cstring>

namespace sim {

namespace {

// Little-endian: bytes 26 95 give 0x9526. A field that does not fit in Bytes reads as 0 instead of
// failing.
UINT16 Read16(const std::vector<UINT8> &Bytes, size_t Offset) {
  return Offset + 2 <= Bytes.size() ? static_cast<UINT16>(Bytes[Offset] | (Bytes[Offset + 1] << 8)) : 0;
}

std::optional<UINT16> LabelNumber(const FormOpcode &Op) {
  // The size test comes first so that the GUID at bytes 2 to 17, the extended opcode at 18 and the
  // number at 19 can be read.
  if (Op.OpCode != EFI_IFR_GUID_OP || Op.Bytes.size() < sizeof(EFI_IFR_GUID_LABEL) ||
      std::memcmp(Op.Bytes.data() + 2, &EFI_IFR_TIANO_GUID, sizeof(EFI_GUID)) != 0 ||
      Op.Bytes[18] != EFI_IFR_EXTEND_OP_LABEL) {
    return std::nullopt;
  }
  return Read16(Op.Bytes, 19);
}

std::string Utf8(const std::u16string &Text) {
  std::string Out;
  for (char16_t C : Text) {
    if (C < 0x80) {
      // Each UTF-16 unit is encoded by its own size: 0x41 stays one byte, 0xE9 becomes C3 A9.
      Out += static_cast<char>(C);
    } else if (C < 0x800) {
      Out += static_cast<char>(0xC0 | (C >> 6));
      Out += static_cast<char>(0x80 | (C & 0x3F));
    } else {
      Out += static_cast<char>(0xE0 | (C >> 12));
      Out += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
      Out += static_cast<char>(0x80 | (C & 0x3F));
    }
  }
  return Out;
}

// Calls Visit(form id, index) for each opcode inside form FormId.
template <typename F> void ForEachInForm(const std::vector<FormOpcode> &Ops, UINT16 FormId, F Visit) {
  std::optional<size_t> FormDepth;
  for (size_t Index = 0; Index < Ops.size(); Index++) {
    const FormOpcode &Op = Ops[Index];
    if (!FormDepth && Op.OpCode == EFI_IFR_FORM_OP && Read16(Op.Bytes, 2) == FormId) {
      // Holds the depth of the form's contents. For a form at depth 1 this is 2, and the END
      // recorded at depth 1 closes it.
      FormDepth = Op.Depth + 1;
      continue;
    }
    if (FormDepth && Op.OpCode == EFI_IFR_END_OP && Op.Depth + 1 == *FormDepth) {
      return;
    }
    if (FormDepth) {
      // Passing the position lets a visitor look ahead in the same list, as ReadCheckBoxes does.
      Visit(Index);
    }
  }
}

} // namespace

std::optional<std::vector<FormOpcode>> ReadFormOpcodes(const HiiPackageList &List) {
  std::vector<FormOpcode> Ops;
  for (const HiiPackage &Package : List.Packages) {
    if (Package.Type != EFI_HII_PACKAGE_FORMS) {
      continue;
    }
    size_t Depth = 0;
    for (size_t Offset = sizeof(EFI_HII_PACKAGE_HEADER); Offset < Package.Bytes.size();) {
      if (Package.Bytes.size() - Offset < 2) {
        return std::nullopt;
      }
      // The low seven bits are the length and the top bit opens a scope: 0x8E is a 14-byte opcode
      // with a scope.
      size_t Length = Package.Bytes[Offset + 1] & EFI_IFR_LENGTH_MASK;
      // A length below the two header bytes is refused; zero would keep the loop on the same
      // opcode.
      if (Length < 2 || Length > Package.Bytes.size() - Offset) {
        return std::nullopt;
      }
      UINT8 OpCode = Package.Bytes[Offset];
      if (OpCode == EFI_IFR_END_OP) {
        if (Depth == 0) {
          return std::nullopt;
        }
        // Lowered before the END is stored, so an END carries the same depth as the opcode whose
        // scope it closes.
        Depth--;
      }
      Ops.push_back(
          {OpCode, Depth, std::vector<UINT8>(Package.Bytes.begin() + Offset, Package.Bytes.begin() + Offset + Length)});
      if (OpCode != EFI_IFR_END_OP && (Package.Bytes[Offset + 1] & EFI_IFR_SCOPE_BIT) != 0) {
        Depth++;
      }
      Offset += Length;
    }
  }
  return Ops;
}

std::vector<UINT16> ReadLabels(const HiiPackageList &List, UINT16 FormId) {
  std::vector<UINT16> Labels;
  auto Ops = ReadFormOpcodes(List);
  if (Ops) {
    ForEachInForm(*Ops, FormId, [&](size_t Index) {
      if (auto Number = LabelNumber((*Ops)[Index])) {
        Labels.push_back(*Number);
      }
    });
  }
  return Labels;
}

std::vector<FormCheckBox> ReadCheckBoxes(const HiiPackageList &List, UINT16 FormId) {
  std::vector<FormCheckBox> Boxes;
  auto Ops = ReadFormOpcodes(List);
  if (!Ops) {
    return Boxes;
  }
  // Kept across visits: each checkbox gets the latest label seen, or none before the first one.
  std::optional<UINT16> Label;
  ForEachInForm(*Ops, FormId, [&](size_t Index) {
    const FormOpcode &Op = (*Ops)[Index];
    if (auto Number = LabelNumber(Op)) {
      Label = Number;
    }
    if (Op.OpCode != EFI_IFR_CHECKBOX_OP || Op.Bytes.size() < sizeof(EFI_IFR_CHECKBOX)) {
      return;
    }
    FormCheckBox Box{FormId,
                     Label,
                     Read16(Op.Bytes, 2),
                     Read16(Op.Bytes, 4),
                     Read16(Op.Bytes, 6),
                     Read16(Op.Bytes, 8),
                     Read16(Op.Bytes, 10),
                     Op.Bytes[12],
                     Op.Bytes[13],
                     {},
                     false};
    if ((Op.Bytes[1] & EFI_IFR_SCOPE_BIT) != 0) {
      for (size_t Inner = Index + 1; Inner < Ops->size(); Inner++) {
        const FormOpcode &In = (*Ops)[Inner];
        // Only this END sets ScopeClosed. Another opcode, or a default under 6 bytes, stops the
        // scan with the defaults gathered so far.
        if (In.OpCode == EFI_IFR_END_OP && In.Depth == Op.Depth) {
          Box.ScopeClosed = true;
          break;
        }
        if (In.OpCode != EFI_IFR_DEFAULT_OP || In.Bytes.size() < 6) {
          break;
        }
        UINT64 Value = 0;
        // The value starts at byte 5, low byte first, and at most eight bytes are taken: 2C 01
        // gives 300.
        for (size_t Byte = 5; Byte < In.Bytes.size() && Byte < 13; Byte++) {
          Value |= UINT64(In.Bytes[Byte]) << (8 * (Byte - 5));
        }
        Box.Defaults.push_back({Read16(In.Bytes, 2), In.Bytes[4], Value});
      }
    }
    Boxes.push_back(Box);
  });
  return Boxes;
}

std::u16string ListString(const HiiPackageList &List, const std::string &Language, EFI_STRING_ID Id) {
  for (const HiiPackage &Package : List.Packages) {
    if (Package.Type == EFI_HII_PACKAGE_STRINGS && Package.Strings.PrimaryLanguage() == Language) {
      // The first package in the language decides; a missing id is not looked up in later ones.
      auto Found = Package.Strings.Strings.find(Id);
      return Found == Package.Strings.Strings.end() ? std::u16string() : Found->second;
    }
  }
  return {};
}

std::vector<std::string> DescribeCheckBoxes(const HiiPackageList &List, UINT16 FormId, const std::string &Language) {
  std::vector<std::string> Lines;
  for (const FormCheckBox &Box : ReadCheckBoxes(List, FormId)) {
    // The first default alone decides the mark, and a checkbox without defaults shows as off.
    bool On = !Box.Defaults.empty() && Box.Defaults.front().Value != 0;
    Lines.push_back(std::string(On ? "[x] " : "[ ] ") + Utf8(ListString(List, Language, Box.Prompt)) + " (question " +
                    HexText(Box.QuestionId) + ", byte " + std::to_string(Box.VarOffset) + ")");
  }
  return Lines;
}

} // namespace sim
