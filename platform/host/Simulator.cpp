/*
 * Builds a UEFI system table, with its boot and runtime services and a text console, that driver
 * code can run against inside a test process. Firmware functions carry no context of their own, so
 * those here reach their state through Simulator::Current(), which limits the process to one live
 * simulator. The constructor fills and links the tables in dependency order and clears the log at
 * the end. A test then runs code through RunUntilReset, which turns a platform reset into a return
 * value, and reads the faults gathered from memory tracking and the log.
 */
#include "Simulator.h"

#include <cstdio>
#include <cstdlib>

#include "ImageState.h"
#include "platform/lib/DebugTrace.h"

namespace sim {

namespace {

// The live simulator, or null. The constructor sets it and the destructor clears it.
Simulator *gCurrent = nullptr;

// The virtual clock starts at midnight on the first day of 2026; GetTime reads it.
EFI_TIME ClockTime(UINT64 Ticks) {
  // Ticks are 100 ns units, ten million to a second. 900,000,000,000 ticks are 90,000 seconds,
  // which reads as day 2, 01:00:00.
  UINT64 Seconds = Ticks / 10000000;
  EFI_TIME Time{};
  Time.Year = 2026;
  Time.Month = 1;
  // Year and month stay fixed and the day runs from 1 to 28, so the date goes back to day 1 after
  // 28 days. Code that needs increasing time over longer spans cannot take it from here.
  Time.Day = static_cast<UINT8>(1 + (Seconds / 86400) % 28);
  Time.Hour = static_cast<UINT8>((Seconds / 3600) % 24);
  Time.Minute = static_cast<UINT8>((Seconds / 60) % 60);
  Time.Second = static_cast<UINT8>(Seconds % 60);
  // What is left below a whole second, times 100 to turn ticks into nanoseconds.
  Time.Nanosecond = static_cast<UINT32>((Ticks % 10000000) * 100);
  Time.TimeZone = 0x07FF; // EFI_UNSPECIFIED_TIMEZONE
  return Time;
}

EFI_STATUS EFIAPI GetTime(EFI_TIME *Time, EFI_TIME_CAPABILITIES *Capabilities) {
  if (Time == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Time = ClockTime(Simulator::Current().Boot().Events.Now());
  if (Capabilities != nullptr) {
    *Capabilities = EFI_TIME_CAPABILITIES{1, 1000000000, FALSE};
  }
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI SetTime(EFI_TIME *Time) { return Time == nullptr ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI GetWakeupTime(BOOLEAN *, BOOLEAN *, EFI_TIME *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI SetWakeupTime(BOOLEAN, EFI_TIME *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI SetVirtualAddressMap(UINTN, UINTN, UINT32, EFI_MEMORY_DESCRIPTOR *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI ConvertPointer(UINTN, VOID **) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI GetVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes, UINTN *DataSize,
                              VOID *Data) {
  return Simulator::Current().Variables.GetVariable(Name, Guid, Attributes, DataSize, Data);
}
EFI_STATUS EFIAPI GetNextVariableName(UINTN *NameSize, CHAR16 *Name, EFI_GUID *Guid) {
  return Simulator::Current().Variables.GetNextVariableName(NameSize, Name, Guid);
}
EFI_STATUS EFIAPI SetVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 Attributes, UINTN DataSize,
                              const VOID *Data) {
  return Simulator::Current().Variables.SetVariable(Name, Guid, Attributes, DataSize, Data);
}
EFI_STATUS EFIAPI GetNextHighMonotonicCount(UINT32 *HighCount) {
  if (HighCount == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *HighCount = 0;
  return EFI_SUCCESS;
}
VOID EFIAPI ResetSystem(EFI_RESET_TYPE Type, EFI_STATUS Status, UINTN DataSize, const VOID *Data) {
  Simulator::Current().Variables.ResetSystem(Type, Status, DataSize, Data);
}
EFI_STATUS EFIAPI UpdateCapsule(EFI_CAPSULE_HEADER **, UINTN, EFI_PHYSICAL_ADDRESS) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI QueryCapsuleCapabilities(EFI_CAPSULE_HEADER **, UINTN, UINT64 *, EFI_RESET_TYPE *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI QueryVariableInfo(UINT32 Attributes, UINT64 *Maximum, UINT64 *Remaining, UINT64 *MaximumSize) {
  return Simulator::Current().Variables.QueryVariableInfo(Attributes, Maximum, Remaining, MaximumSize);
}

} // namespace

// The console the boot manager would have connected: text written is kept, keys come from what a
// test pressed.
struct ConsoleAccess {
  static EFI_STATUS EFIAPI OutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, const CHAR16 *String) {
    if (String == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    std::u16string Text;
    for (const CHAR16 *Char = String; *Char != 0; Char++) {
      Text.push_back(*Char);
    }
    Simulator &Sim = Simulator::Current();
    // Text piles up in one string across calls, while the timeline gets an entry per call, so
    // order against other events can be checked there.
    Sim.ConsoleText_ += Text;
    Sim.Log.Record("ConOut", NameText(String));
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI TestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, const CHAR16 *) { return EFI_SUCCESS; }
  static EFI_STATUS EFIAPI ResetOut(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, BOOLEAN) { return EFI_SUCCESS; }
  static EFI_STATUS EFIAPI QueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN Mode, UINTN *Columns, UINTN *Rows) {
    // Mode 0 is the only one, matching the mode count of 1 in OutMode. The 80 by 25 size is
    // repeated as the limit in SetCursorPosition, so change both together.
    if (Mode != 0 || Columns == nullptr || Rows == nullptr) {
      return EFI_UNSUPPORTED;
    }
    *Columns = 80;
    *Rows = 25;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI SetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN Mode) {
    return Mode == 0 ? EFI_SUCCESS : EFI_UNSUPPORTED;
  }
  static EFI_STATUS EFIAPI SetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Attribute) {
    This->Mode->Attribute = static_cast<INT32>(Attribute);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI ClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This) {
    This->Mode->CursorColumn = 0;
    This->Mode->CursorRow = 0;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI SetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Column, UINTN Row) {
    if (Column >= 80 || Row >= 25) {
      return EFI_UNSUPPORTED;
    }
    This->Mode->CursorColumn = static_cast<INT32>(Column);
    This->Mode->CursorRow = static_cast<INT32>(Row);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI EnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN Visible) {
    This->Mode->CursorVisible = Visible;
    return EFI_SUCCESS;
  }
  // Resetting the input drops the keys a test has pressed but the driver has not read.
  static EFI_STATUS EFIAPI ResetIn(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *, BOOLEAN) {
    Simulator::Current().Keys_.clear();
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI ReadKeyStroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *, EFI_INPUT_KEY *Key) {
    Simulator &Sim = Simulator::Current();
    if (Key == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    // An empty queue is the normal answer to polling, not a fault. Keys otherwise come out in the
    // order they are queued.
    if (Sim.Keys_.empty()) {
      return EFI_NOT_READY;
    }
    *Key = Sim.Keys_.front();
    Sim.Keys_.pop_front();
    return EFI_SUCCESS;
  }
  // WaitForKey is a wait-type event: checking it asks whether a key is there.
  static VOID EFIAPI CheckForKey(EFI_EVENT Event, VOID *) {
    // The key stays in the queue here; ReadKeyStroke takes it out. With no key the event is left
    // unsignalled, so a wait on it goes on.
    if (!Simulator::Current().Keys_.empty()) {
      (void)Simulator::Current().Boot().Events.SignalEvent(Event);
    }
  }
};

// Held in one heap object because the tables point at each other and drivers keep these addresses:
// they must not move while the simulator lives.
struct Simulator::Tables {
  EFI_SYSTEM_TABLE System{};
  EFI_BOOT_SERVICES Boot{};
  EFI_RUNTIME_SERVICES Runtime{};
  SIMPLE_TEXT_OUTPUT_MODE OutMode{1, 0, 0x07, 0, 0, TRUE};
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Out{};
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL In{};
  CHAR16 Vendor[16] = u"Simulated UEFI";
};

Simulator::Simulator() {
  // Checked before anything is changed. A second simulator would take over the calls meant for the
  // first, so the process stops instead.
  if (gCurrent != nullptr) {
    std::fprintf(stderr, "sim::Simulator: a second simulator while one is live\n");
    std::abort();
  }
  // Set ahead of the remaining setup, so a firmware function called during it already finds a
  // simulator.
  gCurrent = this;
  RestoreAllImageState();
  Tables_ = std::make_unique<Tables>();
  EFI_SYSTEM_TABLE &System = Tables_->System;
  // The model is given the system table by reference while that is still blank, so Tables_ must be
  // created before it; the fields are filled in further down.
  Boot_ = std::make_unique<BootServicesModel>(Log, Memory, System);
  Boot_->FillTable(Tables_->Boot);

  EFI_RUNTIME_SERVICES &Runtime = Tables_->Runtime;
  Runtime.Hdr.Signature = EFI_RUNTIME_SERVICES_SIGNATURE;
  Runtime.Hdr.Revision = EFI_2_70_SYSTEM_TABLE_REVISION;
  Runtime.Hdr.HeaderSize = sizeof(EFI_RUNTIME_SERVICES);
  Runtime.GetTime = GetTime;
  Runtime.SetTime = SetTime;
  Runtime.GetWakeupTime = GetWakeupTime;
  Runtime.SetWakeupTime = SetWakeupTime;
  Runtime.SetVirtualAddressMap = SetVirtualAddressMap;
  Runtime.ConvertPointer = ConvertPointer;
  Runtime.GetVariable = GetVariable;
  Runtime.GetNextVariableName = GetNextVariableName;
  Runtime.SetVariable = SetVariable;
  Runtime.GetNextHighMonotonicCount = GetNextHighMonotonicCount;
  Runtime.ResetSystem = ResetSystem;
  Runtime.UpdateCapsule = UpdateCapsule;
  Runtime.QueryCapsuleCapabilities = QueryCapsuleCapabilities;
  Runtime.QueryVariableInfo = QueryVariableInfo;
  // A UEFI table header carries a checksum over its table, so sealing comes after the last member
  // is set. A member changed later would need the header sealed again.
  BootServicesModel::SealTableHeader(Runtime.Hdr);

  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL &Out = Tables_->Out;
  Out.Reset = ConsoleAccess::ResetOut;
  Out.OutputString = ConsoleAccess::OutputString;
  Out.TestString = ConsoleAccess::TestString;
  Out.QueryMode = ConsoleAccess::QueryMode;
  Out.SetMode = ConsoleAccess::SetMode;
  Out.SetAttribute = ConsoleAccess::SetAttribute;
  Out.ClearScreen = ConsoleAccess::ClearScreen;
  Out.SetCursorPosition = ConsoleAccess::SetCursorPosition;
  Out.EnableCursor = ConsoleAccess::EnableCursor;
  // SetAttribute, the cursor functions and ClearScreen write through this pointer, so it has to be
  // set before the console is used.
  Out.Mode = &Tables_->OutMode;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL &In = Tables_->In;
  In.Reset = ConsoleAccess::ResetIn;
  In.ReadKeyStroke = ConsoleAccess::ReadKeyStroke;
  (void)Boot_->Events.CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, ConsoleAccess::CheckForKey, nullptr, nullptr,
                                  &In.WaitForKey);

  System.Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
  System.Hdr.Revision = EFI_2_70_SYSTEM_TABLE_REVISION;
  System.Hdr.HeaderSize = sizeof(EFI_SYSTEM_TABLE);
  System.FirmwareVendor = Tables_->Vendor;
  System.FirmwareRevision = 0x00010000;
  System.ConIn = &In;
  System.ConOut = &Out;
  // Standard error shares the console's output protocol, so text written to it ends up in the same
  // console text and cannot be told apart there.
  System.StdErr = &Out;
  System.BootServices = &Tables_->Boot;
  System.RuntimeServices = &Runtime;
  (void)Boot_->Protocols.InstallProtocolInterface(&System.ConsoleInHandle, &EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID,
                                                  EFI_NATIVE_INTERFACE, &In);
  (void)Boot_->Protocols.InstallProtocolInterface(&System.ConsoleOutHandle, &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID,
                                                  EFI_NATIVE_INTERFACE, &Out);
  // Copied after the installs above, which are what fill in the console handles.
  System.StandardErrorHandle = System.ConsoleOutHandle;
  // Sealed only now, because the console handles are fields of this table too.
  BootServicesModel::SealTableHeader(System.Hdr);

  (void)Boot_->Images.Initialize(&System);
  // An expired watchdog resets the platform, as the firmware's watchdog handler does.
  Boot_->Events.SetWatchdogExpiry([this](UINT64) { Variables.ResetSystem(EfiResetCold, EFI_TIMEOUT, 0, nullptr); });
  // Driver code's failure traces go to the timeline, where a test can see why a path ended.
  SetDebugTraceSink([](const CHAR8 *Line) { Current().Log.Record("Trace", Line); });
  Log.Clear(); // what the firmware did to set itself up is not part of the boot under test
}

Simulator::~Simulator() {
  // The sink goes first: it logs through Current(), which aborts once gCurrent is null. Members
  // are destroyed after this body, so their destructors must not rely on Current() either.
  SetDebugTraceSink(nullptr);
  gCurrent = nullptr;
}

// Aborts rather than returning null, so callers need no check, and a call made outside a
// simulator's lifetime stops at once with a message.
Simulator &Simulator::Current() {
  if (gCurrent == nullptr) {
    std::fprintf(stderr, "sim::Simulator: firmware called with no simulator live\n");
    std::abort();
  }
  return *gCurrent;
}

// These pointers lead into Tables_ and are valid only as long as the simulator is.
EFI_SYSTEM_TABLE *Simulator::SystemTable() { return &Tables_->System; }
EFI_BOOT_SERVICES *Simulator::BootServices() { return &Tables_->Boot; }
EFI_RUNTIME_SERVICES *Simulator::RuntimeServices() { return &Tables_->Runtime; }
BootServicesModel &Simulator::Boot() { return *Boot_; }

// A platform reset does not return to its caller, so it arrives here as an exception that unwinds
// Step. The result is the reset's record, or empty when Step ran to its end. Other exceptions pass
// through to the test.
std::optional<ResetRecord> Simulator::RunUntilReset(const std::function<void()> &Step) {
  try {
    Step();
  } catch (const PlatformReset &Reset) {
    return Reset.Reset;
  }
  return std::nullopt;
}

// Memory faults come first, then logged ones, so the list is not in order of time across the two.
// Nothing is cleared.
std::vector<std::string> Simulator::Faults() const {
  std::vector<std::string> All = Memory.Faults();
  All.insert(All.end(), Log.Faults().begin(), Log.Faults().end());
  return All;
}

std::vector<std::string> Simulator::TakeFaults() {
  // Collected before both sources are cleared, so a test that expects a fault can take it and
  // later checks start from none.
  std::vector<std::string> All = Faults();
  Memory.ClearFaults();
  Log.ClearFaults();
  return All;
}

} // namespace sim
