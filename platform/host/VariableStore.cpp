// The variable services and ResetSystem of the simulated firmware. The checks follow what UEFI
// firmware answers, because driver code that works here must work on a real variable store; the
// store is stricter only where firmware would corrupt or reject silently.
#include "VariableStore.h"

#include <algorithm>
#include <cstring>

#include "../lib/Guid.h"

namespace sim {

namespace {

constexpr UINT32 EFI_VARIABLE_ENHANCED_AUTHENTICATED_ACCESS = 0x00000080;
constexpr UINT32 AccessAttributes = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINT32 KnownAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                   EFI_VARIABLE_RUNTIME_ACCESS | EFI_VARIABLE_HARDWARE_ERROR_RECORD |
                                   EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS |
                                   EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS | EFI_VARIABLE_APPEND_WRITE |
                                   EFI_VARIABLE_ENHANCED_AUTHENTICATED_ACCESS;
// This platform keeps neither authenticated variables (it checks no signatures) nor a store of
// hardware error records; UEFI lets a platform refuse both, and the old count-based
// authentication must be refused by every platform.
constexpr UINT32 UnsupportedAttributes = EFI_VARIABLE_HARDWARE_ERROR_RECORD | EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS |
                                         EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS |
                                         EFI_VARIABLE_ENHANCED_AUTHENTICATED_ACCESS;

// Attribute checks shared by SetVariable and QueryVariableInfo.
EFI_STATUS CheckAttributes(UINT32 Attributes) {
  if ((Attributes & ~KnownAttributes) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  if ((Attributes & UnsupportedAttributes) != 0) {
    return EFI_UNSUPPORTED;
  }
  // Runtime code may only see what boot code could see first.
  if ((Attributes & EFI_VARIABLE_RUNTIME_ACCESS) != 0 && (Attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS) == 0) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

// What a variable takes of its store: its name with the terminator, and its data.
UINT64 FootprintOf(size_t NameLength, size_t DataSize) { return (NameLength + 1) * sizeof(CHAR16) + DataSize; }

const char *ResetTypeName(EFI_RESET_TYPE Type) {
  switch (Type) {
  case EfiResetCold:
    return "EfiResetCold";
  case EfiResetWarm:
    return "EfiResetWarm";
  case EfiResetShutdown:
    return "EfiResetShutdown";
  case EfiResetPlatformSpecific:
    return "EfiResetPlatformSpecific";
  }
  return nullptr;
}

} // namespace

VariableStore::VariableStore(Timeline &Log) : Log_(Log) {}

std::vector<StoredVariable>::iterator VariableStore::Find(const std::u16string &Name, const EFI_GUID &Guid) {
  return std::find_if(Variables_.begin(), Variables_.end(), [&](const StoredVariable &Variable) {
    return Variable.Name == Name && CompareGuid(&Variable.Guid, &Guid);
  });
}

void VariableStore::Put(const std::u16string &Name, const EFI_GUID &Guid, UINT32 Attributes, std::vector<UINT8> Data) {
  auto Existing = Find(Name, Guid);
  if (Existing != Variables_.end()) {
    Existing->Attributes = Attributes;
    Existing->Data = std::move(Data);
    return;
  }
  Variables_.push_back(StoredVariable{Name, Guid, Attributes, std::move(Data)});
}

std::optional<StoredVariable> VariableStore::Get(const std::u16string &Name, const EFI_GUID &Guid) const {
  auto Existing = const_cast<VariableStore *>(this)->Find(Name, Guid);
  if (Existing == Variables_.end()) {
    return std::nullopt;
  }
  return *Existing;
}

bool VariableStore::Exists(const std::u16string &Name, const EFI_GUID &Guid) const {
  return Get(Name, Guid).has_value();
}

void VariableStore::FailSetVariable(const std::u16string &Name, EFI_STATUS Status, const EFI_GUID *Guid) {
  if (Status == EFI_SUCCESS) {
    std::erase_if(FailSet_, [&](const ScriptedFailure &Failure) {
      return Failure.Name == Name && (Guid == nullptr || (Failure.Guid && CompareGuid(&*Failure.Guid, Guid)));
    });
    return;
  }
  FailSet_.push_back(ScriptedFailure{Name, Guid ? std::optional<EFI_GUID>(*Guid) : std::nullopt, Status});
}

void VariableStore::FailSetVariableAt(unsigned long Nth, EFI_STATUS Status) {
  FailSetAt_ = Nth == 0 ? 0 : SetCount_ + Nth;
  FailSetAtStatus_ = Status;
}

void VariableStore::FailGetVariableAt(unsigned long Nth, EFI_STATUS Status) {
  FailGetAt_ = Nth == 0 ? 0 : GetCount_ + Nth;
  FailGetAtStatus_ = Status;
}

std::optional<EFI_STATUS> VariableStore::TakeScriptedFailure(const std::u16string &Name, const EFI_GUID &Guid) {
  if (++SetCount_ == FailSetAt_) {
    FailSetAt_ = 0;
    return FailSetAtStatus_;
  }
  auto Failure = std::find_if(FailSet_.begin(), FailSet_.end(), [&](const ScriptedFailure &Candidate) {
    return Candidate.Name == Name && (!Candidate.Guid || CompareGuid(&*Candidate.Guid, &Guid));
  });
  if (Failure == FailSet_.end()) {
    return std::nullopt;
  }
  const EFI_STATUS Status = Failure->Status;
  FailSet_.erase(Failure);
  return Status;
}

UINT64 VariableStore::StorageUsed(bool NonVolatile, const StoredVariable *Except) const {
  UINT64 Used = 0;
  for (const StoredVariable &Variable : Variables_) {
    const bool VariableNonVolatile = (Variable.Attributes & EFI_VARIABLE_NON_VOLATILE) != 0;
    if (&Variable != Except && VariableNonVolatile == NonVolatile) {
      Used += FootprintOf(Variable.Name.size(), Variable.Data.size());
    }
  }
  return Used;
}

EFI_STATUS VariableStore::GetVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes, UINTN *DataSize,
                                      VOID *Data) {
  if (Name == nullptr || Guid == nullptr || DataSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (++GetCount_ == FailGetAt_) {
    FailGetAt_ = 0;
    return FailGetAtStatus_;
  }
  auto Existing = Find(Name, *Guid);
  if (Existing == Variables_.end()) {
    return EFI_NOT_FOUND;
  }
  const UINTN Needed = Existing->Data.size();
  // A caller sizing its buffer gets the attributes with the size, so it can read and rewrite the
  // variable without a second query.
  if (*DataSize < Needed) {
    *DataSize = Needed;
    if (Attributes != nullptr) {
      *Attributes = Existing->Attributes;
    }
    return EFI_BUFFER_TOO_SMALL;
  }
  // A null buffer is only wrong when it was big enough to be used; a size probe with a null
  // buffer is answered above.
  if (Data == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Needed != 0) {
    std::memcpy(Data, Existing->Data.data(), Needed);
  }
  *DataSize = Needed;
  if (Attributes != nullptr) {
    *Attributes = Existing->Attributes;
  }
  return EFI_SUCCESS;
}

EFI_STATUS VariableStore::GetNextVariableName(UINTN *NameSize, CHAR16 *Name, EFI_GUID *Guid) {
  if (NameSize == nullptr || Name == nullptr || Guid == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The name given must end inside the buffer the caller says it has; anything else means the
  // caller lost track of its own buffer.
  const size_t Capacity = *NameSize / sizeof(CHAR16);
  const CHAR16 *End = std::find(Name, Name + Capacity, u'\0');
  if (End == Name + Capacity) {
    return EFI_INVALID_PARAMETER;
  }
  const std::u16string Current(static_cast<const CHAR16 *>(Name), End);
  size_t Next = 0;
  if (!Current.empty()) {
    auto Existing = Find(Current, *Guid);
    if (Existing == Variables_.end()) {
      return EFI_INVALID_PARAMETER;
    }
    Next = static_cast<size_t>(Existing - Variables_.begin()) + 1;
  }
  if (Next >= Variables_.size()) {
    return EFI_NOT_FOUND;
  }
  const StoredVariable &Variable = Variables_[Next];
  const UINTN Needed = (Variable.Name.size() + 1) * sizeof(CHAR16);
  if (*NameSize < Needed) {
    *NameSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Name, Variable.Name.c_str(), Needed);
  *Guid = Variable.Guid;
  *NameSize = Needed;
  return EFI_SUCCESS;
}

EFI_STATUS VariableStore::SetVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 Attributes, UINTN DataSize,
                                      const VOID *Data) {
  if (Name == nullptr || Guid == nullptr || Name[0] == 0 || (DataSize != 0 && Data == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  if (EFI_STATUS Status = CheckAttributes(Attributes); EFI_ERROR(Status)) {
    return Status;
  }
  const std::u16string Key(Name);
  const bool Append = (Attributes & EFI_VARIABLE_APPEND_WRITE) != 0;
  const UINT32 Stored = Attributes & ~EFI_VARIABLE_APPEND_WRITE;
  auto Existing = Find(Key, *Guid);

  // No access attributes, or no data unless appending, removes the variable whatever attributes
  // it had.
  if ((Attributes & AccessAttributes) == 0 || (DataSize == 0 && !Append)) {
    if (Existing == Variables_.end()) {
      return EFI_NOT_FOUND;
    }
    if (auto Failure = TakeScriptedFailure(Key, *Guid)) {
      return *Failure;
    }
    Variables_.erase(Existing);
    Log_.Record("DeleteVariable", NameText(Name) + " " + GuidText(*Guid));
    return EFI_SUCCESS;
  }

  // Rewriting with other attributes would silently change who may see the data; only the append
  // bit, which is a way of writing rather than a property, may differ.
  if (Existing != Variables_.end() && Existing->Attributes != Stored) {
    return EFI_INVALID_PARAMETER;
  }
  if (Append && DataSize == 0) {
    return EFI_SUCCESS; // nothing to add, and an empty append never deletes
  }

  std::vector<UINT8> NewData;
  if (Append && Existing != Variables_.end()) {
    NewData = Existing->Data;
  }
  const UINT8 *Bytes = static_cast<const UINT8 *>(Data);
  NewData.insert(NewData.end(), Bytes, Bytes + DataSize);

  const UINT64 Footprint = FootprintOf(Key.size(), NewData.size());
  if (Footprint > MaximumVariableSize_) {
    return EFI_INVALID_PARAMETER;
  }
  const StoredVariable *Replaced = Existing != Variables_.end() ? &*Existing : nullptr;
  if (StorageUsed((Stored & EFI_VARIABLE_NON_VOLATILE) != 0, Replaced) + Footprint > StorageSize_) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (auto Failure = TakeScriptedFailure(Key, *Guid)) {
    return *Failure;
  }

  if (Existing != Variables_.end()) {
    Existing->Data = std::move(NewData);
  } else {
    Variables_.push_back(StoredVariable{Key, *Guid, Stored, std::move(NewData)});
  }
  Log_.Record("SetVariable", NameText(Name) + " " + GuidText(*Guid) + " attributes=" + HexText(Attributes) +
                                 " size=" + std::to_string(DataSize));
  return EFI_SUCCESS;
}

EFI_STATUS VariableStore::QueryVariableInfo(UINT32 Attributes, UINT64 *MaximumStorage, UINT64 *Remaining,
                                            UINT64 *MaximumSize) {
  if (MaximumStorage == nullptr || Remaining == nullptr || MaximumSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if ((Attributes & AccessAttributes) == 0) {
    return EFI_INVALID_PARAMETER; // a variable nobody may read has no store to describe
  }
  if (EFI_STATUS Status = CheckAttributes(Attributes); EFI_ERROR(Status)) {
    return Status;
  }
  const UINT64 Used = StorageUsed((Attributes & EFI_VARIABLE_NON_VOLATILE) != 0, nullptr);
  *MaximumStorage = StorageSize_;
  *Remaining = Used < StorageSize_ ? StorageSize_ - Used : 0;
  *MaximumSize = MaximumVariableSize_;
  return EFI_SUCCESS;
}

void VariableStore::ResetSystem(EFI_RESET_TYPE Type, EFI_STATUS Status, UINTN DataSize, const VOID *Data) {
  ResetRecord Reset{Type, Status, {}};
  if (Data != nullptr) {
    const UINT8 *Bytes = static_cast<const UINT8 *>(Data);
    Reset.Data.assign(Bytes, Bytes + DataSize);
  }
  Resets_.push_back(Reset);
  const char *TypeName = ResetTypeName(Type);
  std::string Detail = TypeName ? TypeName : "reset type " + HexText(Type);
  Detail += " status=" + HexText(Status);
  if (!Reset.Data.empty()) {
    Detail += " data=" + std::to_string(Reset.Data.size()) + " bytes";
  }
  Log_.Record("Reset", Detail);
  throw PlatformReset{std::move(Reset)};
}

} // namespace sim
