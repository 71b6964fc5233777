// The runtime services of the simulated firmware: a variable store with attributes and size checks
// behaving as UEFI's GetVariable/SetVariable/GetNextVariableName do, and a ResetSystem that records
// the reset instead of resetting the host.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/uefi/SystemTable.h"
#include "Timeline.h"

namespace sim {

struct StoredVariable {
  std::u16string Name;
  EFI_GUID Guid;
  UINT32 Attributes;
  std::vector<UINT8> Data;
};

struct ResetRecord {
  EFI_RESET_TYPE Type;
  EFI_STATUS Status;
  std::vector<UINT8> Data;
};

// Thrown by ResetSystem on the host: firmware never returns from a reset, so the simulated one
// unwinds to the test, which catches it with Simulator::RunUntilReset or EXPECT_THROW.
struct PlatformReset {
  ResetRecord Reset;
};

class VariableStore {
public:
  explicit VariableStore(Timeline &Log);

  // Test set-up and inspection, outside the firmware interface (nothing is recorded, no check is
  // made: a test may plant a variable no SetVariable would accept).
  void Put(const std::u16string &Name, const EFI_GUID &Guid, UINT32 Attributes, std::vector<UINT8> Data);
  std::optional<StoredVariable> Get(const std::u16string &Name, const EFI_GUID &Guid) const;
  bool Exists(const std::u16string &Name, const EFI_GUID &Guid) const;
  const std::vector<StoredVariable> &All() const { return Variables_; }
  // The next SetVariable of Name (of Guid; any GUID when null) that passes the parameter checks
  // fails with Status and changes nothing; EFI_SUCCESS clears what was scripted for Name.
  void FailSetVariable(const std::u16string &Name, EFI_STATUS Status, const EFI_GUID *Guid = nullptr);
  // The N-th SetVariable from now (1: the next) that passes the parameter checks fails with Status
  // and changes nothing, whatever its name; 0 clears. Deletions count as writes.
  void FailSetVariableAt(unsigned long Nth, EFI_STATUS Status);
  unsigned long SetVariableCount() const { return SetCount_; } // checked writes so far
  // The N-th GetVariable from now (1: the next) that passes the parameter checks fails with Status
  // and hands back nothing, not even a size, as a store that cannot be read answers; 0 clears.
  // Size probes count as reads: they are calls a driver must cope with failing too.
  void FailGetVariableAt(unsigned long Nth, EFI_STATUS Status);
  unsigned long GetVariableCount() const { return GetCount_; } // checked reads so far
  // Largest variable, counting its name with the terminator and its data (default 64 KiB); a
  // larger SetVariable is EFI_INVALID_PARAMETER.
  void SetMaximumVariableSize(UINTN Size) { MaximumVariableSize_ = Size; }
  // Room of the non-volatile store and, separately, of the volatile one (default 256 KiB each);
  // a SetVariable that would overfill it is EFI_OUT_OF_RESOURCES.
  void SetStorageSize(UINT64 Size) { StorageSize_ = Size; }

  // The firmware interface.
  EFI_STATUS GetVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes, UINTN *DataSize, VOID *Data);
  EFI_STATUS GetNextVariableName(UINTN *NameSize, CHAR16 *Name, EFI_GUID *Guid);
  EFI_STATUS SetVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 Attributes, UINTN DataSize, const VOID *Data);
  EFI_STATUS QueryVariableInfo(UINT32 Attributes, UINT64 *MaximumStorage, UINT64 *Remaining, UINT64 *MaximumSize);

  const std::vector<ResetRecord> &Resets() const { return Resets_; }
  [[noreturn]] void ResetSystem(EFI_RESET_TYPE Type, EFI_STATUS Status, UINTN DataSize, const VOID *Data);

private:
  struct ScriptedFailure {
    std::u16string Name;
    std::optional<EFI_GUID> Guid;
    EFI_STATUS Status;
  };
  std::vector<StoredVariable>::iterator Find(const std::u16string &Name, const EFI_GUID &Guid);
  std::optional<EFI_STATUS> TakeScriptedFailure(const std::u16string &Name, const EFI_GUID &Guid);
  UINT64 StorageUsed(bool NonVolatile, const StoredVariable *Except) const;

  Timeline &Log_;
  std::vector<StoredVariable> Variables_; // in creation order, as GetNextVariableName walks them
  std::vector<ScriptedFailure> FailSet_;
  unsigned long SetCount_ = 0;
  unsigned long FailSetAt_ = 0;
  EFI_STATUS FailSetAtStatus_ = EFI_SUCCESS;
  unsigned long GetCount_ = 0;
  unsigned long FailGetAt_ = 0;
  EFI_STATUS FailGetAtStatus_ = EFI_SUCCESS;
  std::vector<ResetRecord> Resets_;
  UINTN MaximumVariableSize_ = 0x10000;
  UINT64 StorageSize_ = 0x40000;
};

} // namespace sim
