// A stand-in for the recovery agent, signed into the recovery scenarios' folder: when the driver
// boots it from the RAM disk it reports, one CHECK line each, what a real agent relies on: that it
// runs, that BootCurrent names the Boot#### it was started through, that its configuration
// variables are there, that the volume it was loaded from holds the staged files, and, after a
// recovery from the network, that the interface's IPv4 settings are those the runner recorded
// before the recovery changed them. Then it returns, and the driver ends the recovery with a reset.
#include "platform/lib/Globals.h"
#include "platform/lib/Memory.h"
#include "platform/lib/Owners.h"
#include "platform/lib/Print.h"
#include "platform/uefi/LoadedImage.h"
#include "platform/uefi/SimpleFileSystem.h"
#include "tests/firmware/runner/CheckReport.h"
#include "tests/firmware/runner/Ip4Snapshot.h"

namespace {

constexpr EFI_GUID AGENT_CONFIGURATION_GUID = {
    0x43b9c282, 0xa6f5, 0x4c36, {0xb8, 0xde, 0xc8, 0x73, 0x8f, 0x97, 0x9c, 0x65}};

BOOLEAN VariableExists(const CHAR16 *Name, const EFI_GUID *Guid, UINTN *Size) {
  UINT8 Probe = 0;
  *Size = 0;
  EFI_STATUS Status = gRT->GetVariable(Name, Guid, nullptr, Size, &Probe);
  return Status == EFI_BUFFER_TOO_SMALL || Status == EFI_SUCCESS ? TRUE : FALSE;
}

VOID CheckBootCurrent() {
  CheckOutcome Outcome = {};
  UINT16 Current = 0;
  UINTN Size = sizeof(Current);
  EFI_STATUS Status = gRT->GetVariable(u"BootCurrent", &EFI_GLOBAL_VARIABLE, nullptr, &Size, &Current);
  if (EFI_ERROR(Status) || Size != sizeof(Current)) {
    FailStatus(&Outcome, u"BootCurrent", EFI_ERROR(Status) ? Status : EFI_BAD_BUFFER_SIZE);
  } else {
    CHAR16 Name[9];
    (VOID) UnicodeSPrint(Name, sizeof(Name), u"Boot%04X", Current);
    UINTN OptionSize = 0;
    if (!VariableExists(Name, &EFI_GLOBAL_VARIABLE, &OptionSize)) {
      Fail(&Outcome, u"%s is missing", Name);
    } else {
      PrintRunnerLine(u"AGENT BootCurrent=%s", Name);
    }
  }
  PrintCheckLine(u"agent_boot_current", &Outcome);
}

VOID CheckConfiguration() {
  CheckOutcome Outcome = {};
  const CHAR16 *const Names[] = {u"OsRecoveryOSImageSrc", u"OsRecoveryUsername",     u"OsRecoveryImageSign",
                                 u"OsRecoveryManaged",    u"OsRecoveryTriggerFlags", u"OsRecoveryConfigFlags"};
  for (const CHAR16 *Name : Names) {
    UINTN Size = 0;
    if (!VariableExists(Name, &AGENT_CONFIGURATION_GUID, &Size)) {
      Fail(&Outcome, u"%s is missing", Name);
    }
  }
  UINTN Size = 0;
  if (VariableExists(u"OsRecoveryPassword", &AGENT_CONFIGURATION_GUID, &Size)) {
    Fail(&Outcome, u"an empty password was written");
  }
  PrintCheckLine(u"agent_configuration", &Outcome);
}

VOID CheckStagedFiles(EFI_HANDLE Image) {
  CheckOutcome Outcome = {};
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Volume = nullptr;
  FileHandle Root;
  if (EFI_ERROR(gBS->HandleProtocol(Image, &EFI_LOADED_IMAGE_PROTOCOL_GUID, reinterpret_cast<VOID **>(&Loaded))) ||
      EFI_ERROR(gBS->HandleProtocol(Loaded->DeviceHandle, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID,
                                    reinterpret_cast<VOID **>(&Volume))) ||
      EFI_ERROR(Volume->OpenVolume(Volume, Root.out()))) {
    Fail(&Outcome, u"the volume it was loaded from does not open");
    PrintCheckLine(u"agent_files_on_ram_disk", &Outcome);
    return;
  }
  const CHAR16 *const Files[] = {u"recovery.mft", u"recovery.sig", u"agent\\payload.bin", u"agent\\conf\\settings.txt"};
  for (const CHAR16 *Name : Files) {
    FileHandle File;
    if (EFI_ERROR(Root->Open(Root.get(), File.out(), const_cast<CHAR16 *>(Name), EFI_FILE_MODE_READ, 0))) {
      Fail(&Outcome, u"%s is not on the volume", Name);
    }
  }
  PrintCheckLine(u"agent_files_on_ram_disk", &Outcome);
}

// A DHCP lease the restore asked for anew may still be on its way; it gets this long to arrive.
constexpr UINTN LEASE_WAIT_STEPS = 300; // of 100 ms

BOOLEAN SameAddress(const EFI_IPv4_ADDRESS &First, const EFI_IPv4_ADDRESS &Second) {
  return CompareMem(First.Addr, Second.Addr, sizeof(First.Addr)) == 0 ? TRUE : FALSE;
}

// Only after a network recovery: the runner leaves what the interface held before it.
VOID CheckIp4Restored() {
  Ip4Snapshot Before = {};
  UINTN Size = sizeof(Before);
  if (EFI_ERROR(gRT->GetVariable(IP4_SNAPSHOT_VARIABLE_NAME, &IP4_SNAPSHOT_VARIABLE_GUID, nullptr, &Size, &Before)) ||
      Size != sizeof(Before)) {
    return;
  }
  CheckOutcome Outcome = {};
  EFI_IP4_CONFIG2_PROTOCOL *Ip4 = FirstIp4Config();
  Ip4Snapshot Now = {};
  EFI_STATUS Status = Ip4 != nullptr ? TakeIp4Snapshot(Ip4, &Now) : EFI_NOT_FOUND;
  for (UINTN Step = 0; !EFI_ERROR(Status) && Before.Policy == Ip4Config2PolicyDhcp && Now.Policy == Before.Policy &&
                       !SameAddress(Now.Station, Before.Station) && Step < LEASE_WAIT_STEPS;
       Step++) {
    (VOID) gBS->Stall(100000);
    Status = TakeIp4Snapshot(Ip4, &Now);
  }
  CHAR16 NowText[IP4_SNAPSHOT_TEXT_MAX];
  CHAR16 BeforeText[IP4_SNAPSHOT_TEXT_MAX];
  DescribeIp4Snapshot(Now, NowText, sizeof(NowText));
  DescribeIp4Snapshot(Before, BeforeText, sizeof(BeforeText));
  if (EFI_ERROR(Status)) {
    FailStatus(&Outcome, u"the interface's IPv4 configuration", Status);
  } else {
    PrintRunnerLine(u"AGENT ip4 %s", NowText);
    if (Now.Policy != Before.Policy || !SameAddress(Now.Station, Before.Station) ||
        !SameAddress(Now.Mask, Before.Mask) || !SameAddress(Now.Gateway, Before.Gateway) ||
        !SameAddress(Now.Dns, Before.Dns)) {
      Fail(&Outcome, u"%s, before the recovery %s", NowText, BeforeText);
    }
  }
  PrintCheckLine(u"agent_ip4_restored", &Outcome);
}

} // namespace

extern "C" EFI_STATUS EFIAPI RecoveryAgentEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  InitializeDriverLib(ImageHandle, SystemTable);
  CheckOutcome Started = {};
  PrintCheckLine(u"agent_started", &Started);
  CheckBootCurrent();
  CheckConfiguration();
  CheckStagedFiles(ImageHandle);
  CheckIp4Restored();
  PrintRunnerLine(u"AGENT RETURNS");
  return EFI_SUCCESS;
}
