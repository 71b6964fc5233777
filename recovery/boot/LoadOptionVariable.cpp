
#include "RecoveryBootInternal.h"
#include "platform/lib/DebugTrace.h"
#include "platform/lib/Variables.h"
#include "platform/lib/DevicePathLib.h"
#include "platform/lib/Globals.h"
#include "platform/lib/Memory.h"
#include "platform/lib/Owners.h"
#include "platform/lib/Print.h"
#include "platform/lib/SafeString.h"

namespace {

constexpr UINTN HEADER_SIZE = sizeof(EFI_LOAD_OPTION_HEADER);
constexpr UINTN FILE_PATH_LIST_LENGTH_MAX = 0xFFFF;
constexpr UINTN OPTION_NUMBER_DIGITS = 4;

// Bytes of the description at offset 6, its NUL included; 0 when no NUL ends it inside the data.
UINTN DescriptionSize(const UINT8 *Data, UINTN Size) {
  for (UINTN Offset = HEADER_SIZE; Size - Offset >= sizeof(CHAR16); Offset += sizeof(CHAR16)) {
    if (ReadUnaligned16(Data + Offset) == 0) {
      return Offset + sizeof(CHAR16) - HEADER_SIZE;
    }
  }
  return 0;
}

// Any character but 0-9 and A-F counts as 0: the boot manager never writes lower-case digits, so
// a name that has them does not stand for the number they would spell.
UINTN HexDigitValue(CHAR16 Character) {
  if (Character >= u'0' && Character <= u'9') {
    return Character - u'0';
  }
  if (Character >= u'A' && Character <= u'F') {
    return Character - u'A' + 10;
  }
  return 0;
}

// The four characters after "Boot" or "Driver"; a name that ends early is never read past its NUL.
UINTN OptionNumberOfName(const CHAR16 *Name, LOAD_OPTION_TYPE OptionType) {
  const UINTN PrefixLength = OptionType == LoadOptionTypeBoot ? 4 : 6;
  UINTN Index = 0;
  while (Index < PrefixLength && Name[Index] != 0) {
    Index++;
  }
  UINTN Number = 0;
  for (UINTN Digit = 0; Digit < OPTION_NUMBER_DIGITS; Digit++) {
    const CHAR16 Character = Name[Index];
    if (Character != 0) {
      Index++;
    }
    Number = Number * 16 + HexDigitValue(Character);
  }
  return Number;
}

// The parts of a well-formed variable, pointing into its buffer.
struct LoadOptionView {
  UINT32 Attributes;
  const CHAR16 *Description;
  const EFI_DEVICE_PATH_PROTOCOL *FilePath;
  const UINT8 *OptionalData; // null when there is none
  UINT32 OptionalDataSize;
  const UINT8 *Trailer; // the 8 vendor bytes, or null
};

// The trailer is taken only when the optional data can hold all 8 of its bytes: a tag that ends
// a shorter run would have the cut reach back into the device path.
LoadOptionView ViewOf(const UINT8 *Data, UINTN Size) {
  const UINTN DescriptionBytes = DescriptionSize(Data, Size);
  const UINTN PathOffset = HEADER_SIZE + DescriptionBytes;
  const UINTN DataOffset = PathOffset + ReadUnaligned16(Data + offsetof(EFI_LOAD_OPTION_HEADER, FilePathListLength));
  LoadOptionView View{};
  View.Attributes = ReadUnaligned32(Data);
  View.Description = reinterpret_cast<const CHAR16 *>(Data + HEADER_SIZE);
  View.FilePath = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Data + PathOffset);
  UINTN DataSize = Size - DataOffset;
  if (DataSize >= sizeof(KxVendorTrailer) && ReadUnaligned32(Data + Size - sizeof(UINT32)) == KX_VENDOR_TAG) {
    DataSize -= sizeof(KxVendorTrailer);
    View.Trailer = Data + DataOffset + DataSize;
  }
  View.OptionalDataSize = static_cast<UINT32>(DataSize);
  View.OptionalData = DataSize != 0 ? Data + DataOffset : nullptr;
  return View;
}

} // namespace

VOID LoadOptionVariableName(CHAR16 (&Name)[LOAD_OPTION_VARIABLE_NAME_LENGTH], LOAD_OPTION_TYPE OptionType,
                            UINT16 Number) {
  UnicodeSPrint(Name, sizeof(Name), u"%s%04X", OptionType == LoadOptionTypeBoot ? u"Boot" : u"Driver",
                static_cast<UINT32>(Number));
}

BOOLEAN IsValidLoadOptionVariable(const VOID *Data, UINTN Size) {
  if (Data == nullptr || Size <= HEADER_SIZE) {
    return FALSE;
  }
  const auto *Bytes = static_cast<const UINT8 *>(Data);
  const UINTN DescriptionBytes = DescriptionSize(Bytes, Size);
  if (DescriptionBytes == 0) {
    return FALSE;
  }
  const UINTN PathListLength = ReadUnaligned16(Bytes + offsetof(EFI_LOAD_OPTION_HEADER, FilePathListLength));
  if (PathListLength == 0 || PathListLength > Size - HEADER_SIZE - DescriptionBytes) {
    return FALSE;
  }
  // Nodes shorter than a header would make the walk read overlapping headers, and a path that is
  // not closed by a proper end node could never be measured or copied later.
  const auto *Path = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Bytes + HEADER_SIZE + DescriptionBytes);
  return IsDevicePathValid(Path, PathListLength);
}

EFI_STATUS LoadOptionFromVariable(const CHAR16 *Name, LoadOption *Option) {
  if (Name == nullptr || Option == nullptr) {
    TRACE_FAILURE("LoadOptionFromVariable", EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  PoolPtr<UINT8> Data;
  UINTN Size = 0;
  EFI_STATUS Status = ReadGlobalVariable(Name, Data.outVoid(), &Size);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("LoadOptionFromVariable", Status);
    return Status;
  }
  if (!IsValidLoadOptionVariable(Data.get(), Size)) {
    TRACE_FAILURE("LoadOptionFromVariable", EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  const LOAD_OPTION_TYPE OptionType = Name[0] == u'B' ? LoadOptionTypeBoot : LoadOptionTypeDriver;
  const LoadOptionView View = ViewOf(Data.get(), Size);
  return InitLoadOption(Option, OptionNumberOfName(Name, OptionType), OptionType, View.Attributes, View.Description,
                        View.FilePath, View.OptionalData, View.OptionalDataSize, View.Trailer);
}

EFI_STATUS LoadBootOptionByNumber(UINTN Number, LoadOption *Option) {
  if (Option == nullptr) {
    TRACE_FAILURE("LoadBootOptionByNumber", EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  ZeroMem(Option, sizeof(*Option));
  if (Number > LOAD_OPTION_NUMBER_MAX) {
    TRACE_FAILURE("LoadBootOptionByNumber", EFI_NOT_FOUND);
    return EFI_NOT_FOUND;
  }
  CHAR16 Name[LOAD_OPTION_VARIABLE_NAME_LENGTH];
  LoadOptionVariableName(Name, LoadOptionTypeBoot, static_cast<UINT16>(Number));
  return LoadOptionFromVariable(Name, Option);
}

EFI_STATUS WriteBootOptionVariable(LoadOption *Option) {
  if (Option == nullptr || Option->OptionNumber > LOAD_OPTION_NUMBER_MAX || Option->FilePath == nullptr ||
      Option->OptionType > LoadOptionTypeDriver || (Option->OptionalData == nullptr && Option->OptionalDataSize != 0)) {
    TRACE_FAILURE("WriteBootOptionVariable", EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  const UINTN PathSize = GetDevicePathSize(Option->FilePath);
  const CHAR16 *Description = Option->Description != nullptr ? Option->Description : u"";
  const UINTN DescriptionBytes = StrSize(Description);
  if (PathSize == 0 || PathSize > FILE_PATH_LIST_LENGTH_MAX || DescriptionBytes == 0) {
    TRACE_FAILURE("WriteBootOptionVariable", EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  Option->VendorTag = KX_VENDOR_TAG;

  const UINTN Size = HEADER_SIZE + DescriptionBytes + PathSize + Option->OptionalDataSize + sizeof(KxVendorTrailer);
  PoolPtr<UINT8> Buffer(static_cast<UINT8 *>(AllocatePool(Size)));
  if (!Buffer) {
    TRACE_FAILURE("WriteBootOptionVariable", EFI_OUT_OF_RESOURCES);
    return EFI_OUT_OF_RESOURCES;
  }
  UINT8 *Cursor = Buffer.get();
  WriteUnaligned32(Cursor, Option->Attributes);
  WriteUnaligned16(Cursor + offsetof(EFI_LOAD_OPTION_HEADER, FilePathListLength), static_cast<UINT16>(PathSize));
  Cursor += HEADER_SIZE;
  CopyMem(Cursor, Description, DescriptionBytes);
  Cursor += DescriptionBytes;
  CopyMem(Cursor, Option->FilePath, PathSize);
  Cursor += PathSize;
  CopyMem(Cursor, Option->OptionalData, Option->OptionalDataSize);
  Cursor += Option->OptionalDataSize;
  WriteUnaligned32(Cursor + offsetof(KxVendorTrailer, VendorFlags), Option->VendorFlags);
  WriteUnaligned32(Cursor + offsetof(KxVendorTrailer, VendorTag), Option->VendorTag);

  CHAR16 Name[LOAD_OPTION_VARIABLE_NAME_LENGTH];
  LoadOptionVariableName(Name, Option->OptionType, static_cast<UINT16>(Option->OptionNumber));
  EFI_STATUS Status = gRT->SetVariable(Name, &EFI_GLOBAL_VARIABLE, BOOT_OPTION_VARIABLE_ATTRIBUTES, Size, Buffer.get());
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("WriteBootOptionVariable", Status);
  }
  return Status;
}
