// The runtime services of the simulated firmware: a variable store with attributes and size checks
// behaving as UEFI's GetVariable/SetVariable/GetNextVariableName do, and a ResetSystem that records
// the reset instead of resetting the host.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../SystemTable.h"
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

  // Test set-up and inspection, outside the firmware interface (nothing is recorded).
  void Put(const std::u16string &Name, const EFI_GUID &Guid, UINT32 Attributes, std::vector<UINT8> Data);
  std::optional<StoredVariable> Get(const std::u16string &Name, const EFI_GUID &Guid) const;
  bool Exists(const std::u16string &Name, const EFI_GUID &Guid) const;
  const std::vector<StoredVariable> &All() const { return Variables_; }
  // The next SetVariable of Name (any GUID when null) fails with Status; EFI_SUCCESS clears.
  void FailSetVariable(const std::u16string &Name, EFI_STATUS Status);
  void SetMaximumVariableSize(UINTN Size) { MaximumVariableSize_ = Size; }

  // The firmware interface.
  EFI_STATUS GetVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes, UINTN *DataSize, VOID *Data);
  EFI_STATUS GetNextVariableName(UINTN *NameSize, CHAR16 *Name, EFI_GUID *Guid);
  EFI_STATUS SetVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 Attributes, UINTN DataSize,
                         const VOID *Data);
  EFI_STATUS QueryVariableInfo(UINT32 Attributes, UINT64 *MaximumStorage, UINT64 *Remaining, UINT64 *MaximumSize);

  const std::vector<ResetRecord> &Resets() const { return Resets_; }
  [[noreturn]] void ResetSystem(EFI_RESET_TYPE Type, EFI_STATUS Status, UINTN DataSize, const VOID *Data);

private:
  Timeline &Log_;
  std::vector<StoredVariable> Variables_; // in creation order, as GetNextVariableName walks them
  std::map<std::u16string, EFI_STATUS> FailSet_;
  std::vector<ResetRecord> Resets_;
  UINTN MaximumVariableSize_ = 0x10000;
};

} // namespace sim
