#include "HiiForm.h"

#include "DebugTrace.h"
#include "Guid.h"
#include "HiiLib.h"
#include "Memory.h"
#include "Owners.h"

namespace {

// Room for a setup side's worth of questions before the first growth.
constexpr UINTN INITIAL_CAPACITY = 512;

constexpr EFI_IFR_OP_HEADER OpHeader(UINT8 OpCode, UINTN Length, BOOLEAN Scope) {
  return {OpCode, static_cast<UINT8>(Length | (Scope ? EFI_IFR_SCOPE_BIT : 0))};
}

const EFI_IFR_OP_HEADER *HeaderAt(const UINT8 *Bytes) { return reinterpret_cast<const EFI_IFR_OP_HEADER *>(Bytes); }

// A Tiano label opcode and its number, read from Length bytes at Bytes.
BOOLEAN ReadLabel(const UINT8 *Bytes, UINTN Length, UINT16 *Number) {
  if (Length < sizeof(EFI_IFR_GUID_LABEL) || Bytes[0] != EFI_IFR_GUID_OP ||
      IfrLength(*HeaderAt(Bytes)) < sizeof(EFI_IFR_GUID_LABEL)) {
    return FALSE;
  }
  EFI_GUID Guid;
  CopyMem(&Guid, Bytes + offsetof(EFI_IFR_GUID_LABEL, Guid), sizeof(Guid));
  if (!CompareGuid(&Guid, &EFI_IFR_TIANO_GUID) ||
      Bytes[offsetof(EFI_IFR_GUID_LABEL, ExtendOpCode)] != EFI_IFR_EXTEND_OP_LABEL) {
    return FALSE;
  }
  *Number = ReadUnaligned16(Bytes + offsetof(EFI_IFR_GUID_LABEL, Number));
  return TRUE;
}

// Where the two labels lie in one form package: offsets from the package start.
struct LabelPlaces {
  UINTN StartEnd; // just after the start label
  UINTN EndLabel; // the end label itself
};

// Walks every opcode of a form package (after its 4-byte header) and finds the labels inside the
// form. The whole package is walked and every length checked before anything is changed, so a
// package that does not hold together is refused instead of read past its end or passed on.
EFI_STATUS FindLabels(const UINT8 *Package, UINTN Length, const EFI_GUID *FormsetGuid, UINT16 FormId,
                      UINT16 StartNumber, UINT16 EndNumber, LabelPlaces *Places) {
  UINTN Depth = 0;
  UINTN FormsetDepth = 0; // depth inside the matching formset, 0 when outside it
  UINTN FormDepth = 0;    // the same for the matching form
  BOOLEAN StartFound = FALSE;
  BOOLEAN EndFound = FALSE;
  for (UINTN Offset = sizeof(EFI_HII_PACKAGE_HEADER); Offset < Length;) {
    if (Length - Offset < sizeof(EFI_IFR_OP_HEADER)) {
      return EFI_VOLUME_CORRUPTED;
    }
    const UINT8 *Op = Package + Offset;
    UINTN OpLength = IfrLength(*HeaderAt(Op));
    if (OpLength < sizeof(EFI_IFR_OP_HEADER) || OpLength > Length - Offset) {
      return EFI_VOLUME_CORRUPTED;
    }
    UINT16 Number = 0;
    // A label opens no scope; one that claims to cannot be updated around, as what lies between it
    // and the end label would include the END of its scope.
    if (FormDepth != 0 && Depth == FormDepth && !EndFound && !IfrScope(*HeaderAt(Op)) &&
        ReadLabel(Op, OpLength, &Number)) {
      if (!StartFound && Number == StartNumber) {
        StartFound = TRUE;
        Places->StartEnd = Offset + OpLength;
      } else if (StartFound && Number == EndNumber) {
        EndFound = TRUE;
        Places->EndLabel = Offset;
      }
    }
    if (Op[0] == EFI_IFR_END_OP) {
      if (Depth == 0) {
        return EFI_VOLUME_CORRUPTED;
      }
      if (Depth == FormDepth) {
        FormDepth = 0;
        if (StartFound && !EndFound) {
          StartFound = FALSE; // the form ended without its end label: no place in this form
        }
      }
      if (Depth == FormsetDepth) {
        FormsetDepth = 0;
      }
      Depth--;
    } else if (IfrScope(*HeaderAt(Op))) {
      Depth++;
      if (Op[0] == EFI_IFR_FORM_SET_OP && OpLength >= sizeof(EFI_IFR_FORM_SET)) {
        EFI_GUID Guid;
        CopyMem(&Guid, Op + offsetof(EFI_IFR_FORM_SET, Guid), sizeof(Guid));
        if (CompareGuid(&Guid, FormsetGuid)) {
          FormsetDepth = Depth;
        }
      } else if (Op[0] == EFI_IFR_FORM_OP && OpLength >= sizeof(EFI_IFR_FORM) && FormsetDepth != 0 &&
                 Depth == FormsetDepth + 1 && !EndFound &&
                 ReadUnaligned16(Op + offsetof(EFI_IFR_FORM, FormId)) == FormId) {
        FormDepth = Depth;
      }
    }
    Offset += OpLength;
  }
  // Every scope opened must be closed: a package cut short is not one to add to.
  if (Depth != 0) {
    return EFI_VOLUME_CORRUPTED;
  }
  return StartFound && EndFound ? EFI_SUCCESS : EFI_NOT_FOUND;
}

// A form package holds together when every opcode lies inside it, no END closes a scope that was
// never opened and every scope opened is closed by the package's end.
BOOLEAN FormPackageHoldsTogether(const UINT8 *Package, UINTN Length) {
  UINTN Depth = 0;
  for (UINTN Offset = sizeof(EFI_HII_PACKAGE_HEADER); Offset < Length;) {
    if (Length - Offset < sizeof(EFI_IFR_OP_HEADER)) {
      return FALSE;
    }
    const UINT8 *Op = Package + Offset;
    UINTN OpLength = IfrLength(*HeaderAt(Op));
    if (OpLength < sizeof(EFI_IFR_OP_HEADER) || OpLength > Length - Offset) {
      return FALSE;
    }
    if (Op[0] == EFI_IFR_END_OP) {
      if (Depth == 0) {
        return FALSE;
      }
      Depth--;
    } else if (IfrScope(*HeaderAt(Op))) {
      Depth++;
    }
    Offset += OpLength;
  }
  return Depth == 0 ? TRUE : FALSE;
}

// The exported list of Handle in a new pool buffer.
EFI_STATUS ExportList(EFI_HII_DATABASE_PROTOCOL *Database, EFI_HII_HANDLE Handle,
                      PoolPtr<EFI_HII_PACKAGE_LIST_HEADER> &List, UINTN *Size) {
  *Size = 0;
  EFI_STATUS Status = Database->ExportPackageLists(Database, Handle, Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  List.reset(static_cast<EFI_HII_PACKAGE_LIST_HEADER *>(AllocatePool(*Size)));
  if (!List) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status = Database->ExportPackageLists(Database, Handle, Size, List.get());
  if (!EFI_ERROR(Status) && (*Size < sizeof(EFI_HII_PACKAGE_LIST_HEADER) || List->PackageLength > *Size)) {
    return EFI_VOLUME_CORRUPTED;
  }
  return Status;
}

// A list that holds only the form package Before + Inserted + After, under the GUID of Original.
// Handing the database a list with one form package replaces the form packages of the registered
// list and leaves its strings alone.
EFI_STATUS BuildUpdate(const EFI_GUID &ListGuid, const UINT8 *Package, UINTN PackageLength, const LabelPlaces &Places,
                       const UINT8 *Inserted, UINTN InsertedLength, PoolPtr<UINT8> &Update) {
  UINTN NewPackage = PackageLength - (Places.EndLabel - Places.StartEnd) + InsertedLength;
  if (NewPackage > 0xFFFFFF) {
    return EFI_OUT_OF_RESOURCES; // a package length has 24 bits
  }
  UINTN Total = sizeof(EFI_HII_PACKAGE_LIST_HEADER) + NewPackage + sizeof(EFI_HII_PACKAGE_HEADER);
  Update.reset(static_cast<UINT8 *>(AllocatePool(Total)));
  if (!Update) {
    return EFI_OUT_OF_RESOURCES;
  }
  auto *Header = reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(Update.get());
  CopyMem(&Header->PackageListGuid, &ListGuid, sizeof(EFI_GUID));
  WriteUnaligned32(&Header->PackageLength, static_cast<UINT32>(Total));
  UINT8 *Cursor = Update.get() + sizeof(EFI_HII_PACKAGE_LIST_HEADER);
  CopyMem(Cursor, Package, Places.StartEnd);
  WriteUnaligned32(Cursor, static_cast<UINT32>(NewPackage) | (UINT32(EFI_HII_PACKAGE_FORMS) << 24));
  Cursor += Places.StartEnd;
  CopyMem(Cursor, Inserted, InsertedLength);
  Cursor += InsertedLength;
  CopyMem(Cursor, Package + Places.EndLabel, PackageLength - Places.EndLabel);
  Cursor += PackageLength - Places.EndLabel;
  WriteUnaligned32(Cursor, UINT32(sizeof(EFI_HII_PACKAGE_HEADER)) | (UINT32(EFI_HII_PACKAGE_END) << 24));
  return EFI_SUCCESS;
}

} // namespace

OpcodeBuffer::~OpcodeBuffer() {
  if (Data_ != nullptr) {
    FreePool(Data_);
  }
}

UINT8 *OpcodeBuffer::Append(const VOID *Bytes, UINTN Length) {
  if (Failed_) {
    return nullptr;
  }
  if (Capacity_ - Size_ < Length) {
    UINTN Wanted = Capacity_ == 0 ? INITIAL_CAPACITY : Capacity_ * 2;
    while (Wanted - Size_ < Length) {
      Wanted *= 2;
    }
    UINT8 *Grown = static_cast<UINT8 *>(AllocatePool(Wanted));
    if (Grown == nullptr) {
      Failed_ = TRUE;
      return nullptr;
    }
    if (Data_ != nullptr) {
      CopyMem(Grown, Data_, Size_);
      FreePool(Data_);
    }
    Data_ = Grown;
    Capacity_ = Wanted;
  }
  UINT8 *Place = Data_ + Size_;
  CopyMem(Place, Bytes, Length);
  Size_ += Length;
  return Place;
}

UINT8 *HiiCreateEndOpCode(OpcodeBuffer &Buffer) {
  EFI_IFR_END End = {OpHeader(EFI_IFR_END_OP, sizeof(EFI_IFR_END), FALSE)};
  return Buffer.Append(&End, sizeof(End));
}

UINT8 *HiiCreateGuidLabel(OpcodeBuffer &Buffer, UINT16 Number) {
  EFI_IFR_GUID_LABEL Label = {};
  Label.Header = OpHeader(EFI_IFR_GUID_OP, sizeof(Label), FALSE);
  Label.Guid = EFI_IFR_TIANO_GUID;
  Label.ExtendOpCode = EFI_IFR_EXTEND_OP_LABEL;
  Label.Number = Number;
  return Buffer.Append(&Label, sizeof(Label));
}

UINT8 *HiiCreateDefaultOpCode(OpcodeBuffer &Buffer, UINT16 DefaultId, UINT8 Value) {
  EFI_IFR_DEFAULT_8 Default = {OpHeader(EFI_IFR_DEFAULT_OP, sizeof(EFI_IFR_DEFAULT_8), FALSE), DefaultId,
                               EFI_IFR_TYPE_NUM_SIZE_8, Value};
  return Buffer.Append(&Default, sizeof(Default));
}

UINT8 *HiiCreateCheckBoxOpCode(OpcodeBuffer &Buffer, UINT16 QuestionId, UINT16 VarStoreId, UINT16 VarOffset,
                               EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 QuestionFlags, UINT8 CheckBoxFlags,
                               const OpcodeBuffer *Defaults) {
  if (Defaults != nullptr && Defaults->Failed()) {
    return nullptr;
  }
  EFI_IFR_CHECKBOX CheckBox = {};
  CheckBox.Header = OpHeader(EFI_IFR_CHECKBOX_OP, sizeof(CheckBox), Defaults != nullptr);
  CheckBox.Question = {{Prompt, Help}, QuestionId, VarStoreId, VarOffset, QuestionFlags};
  CheckBox.Flags = CheckBoxFlags;
  UINTN Before = Buffer.Size();
  UINT8 *Place = Buffer.Append(&CheckBox, sizeof(CheckBox));
  if (Place == nullptr || Defaults == nullptr) {
    return Place;
  }
  if ((Defaults->Size() != 0 && Buffer.Append(Defaults->Data(), Defaults->Size()) == nullptr) ||
      HiiCreateEndOpCode(Buffer) == nullptr) {
    return nullptr;
  }
  // The buffer may have moved while the scope was added.
  return const_cast<UINT8 *>(Buffer.Data()) + Before;
}

EFI_STATUS HiiUpdateForm(EFI_HII_HANDLE Handle, const EFI_GUID *FormsetGuid, UINT16 FormId, const OpcodeBuffer &Start,
                         const OpcodeBuffer &End) {
  UINT16 StartNumber = 0;
  UINT16 EndNumber = 0;
  if (Start.Failed() || End.Failed() || !ReadLabel(Start.Data(), Start.Size(), &StartNumber) ||
      !ReadLabel(End.Data(), End.Size(), &EndNumber)) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_HII_DATABASE_PROTOCOL *Database = LocateHiiDatabase();
  if (Database == nullptr || Handle == nullptr) {
    return EFI_NOT_FOUND;
  }
  PoolPtr<EFI_HII_PACKAGE_LIST_HEADER> List;
  UINTN Size = 0;
  EFI_STATUS Status = ExportList(Database, Handle, List, &Size);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(List.get());
  UINTN ListLength = List->PackageLength;
  for (UINTN Offset = sizeof(EFI_HII_PACKAGE_LIST_HEADER); Offset + sizeof(EFI_HII_PACKAGE_HEADER) <= ListLength;) {
    const auto *Header = reinterpret_cast<const EFI_HII_PACKAGE_HEADER *>(Bytes + Offset);
    UINTN Length = HiiPackageLength(*Header);
    if (Length < sizeof(EFI_HII_PACKAGE_HEADER) || Length > ListLength - Offset) {
      return EFI_VOLUME_CORRUPTED;
    }
    if (HiiPackageType(*Header) == EFI_HII_PACKAGE_END) {
      break;
    }
    LabelPlaces Places = {};
    if (HiiPackageType(*Header) == EFI_HII_PACKAGE_FORMS) {
      Status = FindLabels(Bytes + Offset, Length, FormsetGuid, FormId, StartNumber, EndNumber, &Places);
      if (Status == EFI_SUCCESS) {
        const UINTN LabelSize = sizeof(EFI_IFR_GUID_LABEL);
        PoolPtr<UINT8> Update;
        Status = BuildUpdate(List->PackageListGuid, Bytes + Offset, Length, Places, Start.Data() + LabelSize,
                             Start.Size() - LabelSize, Update);
        if (EFI_ERROR(Status)) {
          return Status;
        }
        // Never hand the database a form it could walk off: the update is checked as a whole.
        const UINT8 *Form = Update.get() + sizeof(EFI_HII_PACKAGE_LIST_HEADER);
        if (!FormPackageHoldsTogether(Form,
                                      HiiPackageLength(*reinterpret_cast<const EFI_HII_PACKAGE_HEADER *>(Form)))) {
          TRACE_FAILURE("HiiUpdateForm", EFI_VOLUME_CORRUPTED);
          return EFI_VOLUME_CORRUPTED;
        }
        return Database->UpdatePackageList(Database, Handle,
                                           reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(Update.get()));
      }
      if (Status != EFI_NOT_FOUND) {
        return Status;
      }
    }
    Offset += Length;
  }
  return EFI_NOT_FOUND;
}
