// The recovery demo's own steps (see RecoveryDemo.h). The runner watches the real driver from the
// platform's side only: what it asks the dialog service to show, what it writes into variables,
// which file systems appear, and how the boot ends. Nothing here is called by the driver except
// through the services a platform offers it.
#include "RecoveryDemo.h"

#include "RunnerVolume.h"
#include "Timeline.h"
#include "platform/lib/DevicePathLib.h"
#include "platform/lib/Globals.h"
#include "platform/lib/Guid.h"
#include "platform/lib/Memory.h"
#include "platform/lib/Owners.h"
#include "platform/lib/Print.h"
#include "platform/lib/SafeString.h"
#include "platform/lib/ServiceLookup.h"
#include "platform/services/DialogServices.h"
#include "platform/services/OsRecovery.h"
#include "platform/uefi/BlockIo.h"
#include "platform/uefi/ComponentName.h"
#include "platform/uefi/DevicePath.h"
#include "platform/uefi/SimpleFileSystem.h"
#include "recovery/common/RecoveryModes.h"
#include "recovery/core/RecoveryResults.h"
#include "recovery/core/RecoveryVariables.h"

namespace {

// ----- the information log

VOID CreateInfoLog(CheckOutcome *Outcome) {
  UINT8 Log[INFO_LOG_MINIMUM_SIZE] = {};
  EFI_STATUS Status = gRT->SetVariable(
      OS_RECOVERY_INFO_LOG_VARIABLE_NAME, &OS_RECOVERY_INFO_LOG_VARIABLE_GUID,
      EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, sizeof(Log), Log);
  if (EFI_ERROR(Status)) {
    FailStatus(Outcome, u"SetVariable OsRecoveryInfoLog", Status);
  }
}

// ----- the dialog script

constexpr UINTN AnswersMax = 8;
constexpr UINTN AnswerLengthMax = 80;

struct DialogScript {
  CHAR16 Answers[AnswersMax][AnswerLengthMax];
  UINTN Count;
  UINTN Next;
  CHAR16 LastProgressFile[AnswerLengthMax];
  BOOLEAN ProgressShown;
};
constinit DialogScript mScript = {};
constinit DIALOG_PROTOCOL mDialogs = {};

// One answer a line; carriage returns and blank lines are skipped, a line too long is refused.
EFI_STATUS ParseAnswers(const UINT8 *Text, UINTN Size) {
  UINTN Length = 0;
  for (UINTN Index = 0; Index <= Size; Index++) {
    const UINT8 Byte = Index < Size ? Text[Index] : '\n';
    if (Byte == '\r') {
      continue;
    }
    if (Byte == '\n') {
      if (Length > 0) {
        mScript.Answers[mScript.Count][Length] = u'\0';
        mScript.Count++;
        Length = 0;
      }
      continue;
    }
    if (mScript.Count == AnswersMax || Length + 1 == AnswerLengthMax || Byte < 0x20 || Byte >= 0x7F) {
      return EFI_INVALID_PARAMETER;
    }
    mScript.Answers[mScript.Count][Length++] = Byte;
  }
  return EFI_SUCCESS;
}

const CHAR16 *LineText(DialogLine **Lines, UINTN Index) {
  for (UINTN Walk = 0; Walk <= Index; Walk++) {
    if (Lines == nullptr || Lines[Walk] == nullptr) {
      return u"";
    }
  }
  return Lines[Index]->Text != nullptr ? Lines[Index]->Text : u"";
}

// "a / b / c" of the options, into Text.
VOID JoinOptions(DialogOption **Options, CHAR16 *Text, UINTN Size) {
  Text[0] = u'\0';
  for (UINTN Index = 0; Options != nullptr && Options[Index] != nullptr; Index++) {
    if ((Index > 0 && EFI_ERROR(StrCatS(Text, Size / sizeof(CHAR16), u" / "))) ||
        EFI_ERROR(StrCatS(Text, Size / sizeof(CHAR16), Options[Index]->Text != nullptr ? Options[Index]->Text : u""))) {
      return;
    }
  }
}

EFI_STATUS EFIAPI ScriptedChoiceBox(const CHAR16 *Title, const VOID *, DialogLine **Lines, DialogOption **Options,
                                    UINTN, BOOLEAN, BOOLEAN, UINT16 DefaultIndex, UINT64 *Selection,
                                    BOOLEAN TimerEnabled, UINT16 TimeoutSeconds, BOOLEAN FinalFlag) {
  if (Options == nullptr || Selection == nullptr || Options[0] == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Count = 0;
  while (Options[Count] != nullptr) {
    Count++;
  }
  // The script's next answer names the option by its text; without one the default is taken, as
  // a user who only presses Enter would.
  UINTN Chosen = DefaultIndex < Count ? DefaultIndex : 0;
  const CHAR16 *How = u"default";
  if (mScript.Next < mScript.Count) {
    const CHAR16 *Answer = mScript.Answers[mScript.Next++];
    How = u"script";
    UINTN Index = 0;
    while (Index < Count && (Options[Index]->Text == nullptr || StrCmp(Options[Index]->Text, Answer) != 0)) {
      Index++;
    }
    if (Index == Count) {
      PrintTimelineLine(u"screen", u"\"%s\": the script's answer \"%s\" is no option here; Escape", Title, Answer);
      PrintRunnerLine(u"SCREEN %s | %s -> Escape", Title, LineText(Lines, 0));
      return EFI_ABORTED;
    }
    Chosen = Index;
  }
  CHAR16 Joined[200];
  JoinOptions(Options, Joined, sizeof(Joined));
  const CHAR16 *Answer = Options[Chosen]->Text != nullptr ? Options[Chosen]->Text : u"";
  PrintRunnerLine(u"SCREEN %s | %s | %s -> %s", Title, LineText(Lines, 0), Joined, Answer);
  if (TimerEnabled) {
    PrintTimelineLine(u"screen", u"\"%s\" %s [%s] (%u s timer%s) -> %s \"%s\"", Title, LineText(Lines, 0), Joined,
                      TimeoutSeconds, FinalFlag ? u", final" : u"", How, Answer);
  } else {
    PrintTimelineLine(u"screen", u"\"%s\" %s [%s] -> %s \"%s\"", Title, LineText(Lines, 0), Joined, How, Answer);
  }
  *Selection = Options[Chosen]->Value;
  return EFI_SUCCESS;
}

// The failure screen is a button box; it is printed with the status the run recorded just before,
// so the log says which result the user was shown, and answered with its default button.
EFI_STATUS EFIAPI ScriptedButtonBox(const CHAR16 *Title, const VOID *, DialogLine **Lines, DialogOption **Options,
                                    UINTN, BOOLEAN, BOOLEAN, UINT16 DefaultIndex, UINT64 *Selection, BOOLEAN, UINT16) {
  UINT32 Status = 0;
  UINTN Size = sizeof(Status);
  if (EFI_ERROR(
          gRT->GetVariable(OS_RECOVERY_STATUS_VARIABLE_NAME, &OS_RECOVERY_VARIABLE_GUID, nullptr, &Size, &Status))) {
    Status = 0xFFFFFFFF;
  }
  const CHAR16 *Safe = Title != nullptr ? Title : u"(none)";
  PrintRunnerLine(u"SCREEN %s status=0x%08x | %s", Safe, Status, LineText(Lines, 0));
  PrintTimelineLine(u"screen-failure", u"\"%s\" %s (status 0x%08x)", Safe, LineText(Lines, 0), Status);
  if (Selection != nullptr && Options != nullptr && Options[DefaultIndex] != nullptr) {
    *Selection = Options[DefaultIndex]->Value;
  }
  return EFI_SUCCESS;
}

// The progress box is drawn often; the timeline gets its first showing and each new file.
EFI_STATUS EFIAPI ScriptedProgress(const CHAR16 *Title, const VOID *, DialogLine **Lines, ProgressItem **) {
  if (!mScript.ProgressShown) {
    mScript.ProgressShown = TRUE;
    PrintTimelineLine(u"screen-progress", u"\"%s\" %s", Title != nullptr ? Title : u"", LineText(Lines, 0));
  }
  // The file line reads: <verb> "<file>" (<percent>%); the part before the percentage names it.
  const CHAR16 *File = LineText(Lines, 2);
  CHAR16 Name[AnswerLengthMax] = {};
  UINTN Length = 0;
  while (File[Length] != u'\0' && !(File[Length] == u' ' && File[Length + 1] == u'(') && Length + 1 < AnswerLengthMax) {
    Name[Length] = File[Length];
    Length++;
  }
  if (StrCmp(Name, mScript.LastProgressFile) != 0) {
    (VOID) StrCpyS(mScript.LastProgressFile, AnswerLengthMax, Name);
    PrintTimelineLine(u"progress", u"%s", File);
  }
  return EFI_SUCCESS;
}

// ----- the watch

constinit EFI_SET_VARIABLE mOriginalSetVariable = nullptr;
constinit EFI_RESET_SYSTEM mOriginalResetSystem = nullptr;
constinit EFI_EVENT mVolumeEvent = nullptr;
constinit VOID *mVolumeRegistration = nullptr;
constinit EFI_EVENT mDiskEvent = nullptr;
constinit VOID *mDiskRegistration = nullptr;
constinit BOOLEAN mDiskSeen = FALSE;

const CHAR16 *SourceKindName(UINT32 Kind) {
  switch (Kind) {
  case 0:
    return u"network";
  case 1:
    return u"embedded device";
  case 3:
    return u"local drive";
  default:
    return u"unknown source";
  }
}

BOOLEAN IsBootOptionName(const CHAR16 *Name) {
  if (StrLen(Name) != 8 || Name[0] != u'B' || Name[1] != u'o' || Name[2] != u'o' || Name[3] != u't') {
    return FALSE;
  }
  for (UINTN Index = 4; Index < 8; Index++) {
    const CHAR16 Digit = Name[Index];
    if (!((Digit >= u'0' && Digit <= u'9') || (Digit >= u'A' && Digit <= u'F'))) {
      return FALSE;
    }
  }
  return TRUE;
}

// The run writes the log back at later moments too (a failure stage); the timeline gets the
// candidates once, when they are first there or have changed.
constexpr UINTN InfoLogCandidateBytes = INFO_LOG_ENTRIES + INFO_LOG_MAX_ENTRIES * INFO_LOG_ENTRY_SIZE;
constinit UINT8 mLoggedCandidates[InfoLogCandidateBytes] = {};

VOID NoteInfoLog(UINTN Size, const UINT8 *Log) {
  if (Size < INFO_LOG_MINIMUM_SIZE || Log[INFO_LOG_CANDIDATE_COUNT] == 0 ||
      CompareMem(mLoggedCandidates, Log, InfoLogCandidateBytes) == 0) {
    return;
  }
  CopyMem(mLoggedCandidates, Log, InfoLogCandidateBytes);
  const UINTN Count =
      Log[INFO_LOG_CANDIDATE_COUNT] < INFO_LOG_MAX_ENTRIES ? Log[INFO_LOG_CANDIDATE_COUNT] : INFO_LOG_MAX_ENTRIES;
  for (UINTN Index = 0; Index < Count; Index++) {
    UINT16 Version = 0;
    UINT32 Kind = 0;
    CopyMem(&Version, Log + INFO_LOG_ENTRIES + Index * INFO_LOG_ENTRY_SIZE, sizeof(Version));
    CopyMem(&Kind, Log + INFO_LOG_ENTRIES + Index * INFO_LOG_ENTRY_SIZE + sizeof(Version), sizeof(Kind));
    PrintTimelineLine(u"manifest", u"verified: agent version %u from the %s (candidate %u of %u)", Version,
                      SourceKindName(Kind), static_cast<UINT32>(Index + 1), static_cast<UINT32>(Count));
  }
}

EFI_STATUS EFIAPI WatchedSetVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 Attributes, UINTN Size,
                                     const VOID *Data) {
  EFI_STATUS Status = mOriginalSetVariable(Name, Guid, Attributes, Size, Data);
  if (EFI_ERROR(Status) || Name == nullptr || Guid == nullptr) {
    return Status;
  }
  const UINT8 *Bytes = static_cast<const UINT8 *>(Data);
  if (CompareGuid(Guid, &OS_RECOVERY_INFO_LOG_VARIABLE_GUID) && StrCmp(Name, OS_RECOVERY_INFO_LOG_VARIABLE_NAME) == 0) {
    NoteInfoLog(Size, Bytes);
  } else if (CompareGuid(Guid, &AGENT_CONFIGURATION_VARIABLE_GUID)) {
    PrintTimelineLine(u"configuration", u"%s, %u bytes", Name, static_cast<UINT32>(Size));
  } else if (CompareGuid(Guid, &EFI_GLOBAL_VARIABLE) && Size > 0 && IsBootOptionName(Name)) {
    PrintTimelineLine(u"boot-option", u"%s written", Name);
  } else if (CompareGuid(Guid, &EFI_GLOBAL_VARIABLE) && Size == sizeof(UINT16) && StrCmp(Name, u"BootCurrent") == 0) {
    UINT16 Current = 0;
    CopyMem(&Current, Bytes, sizeof(Current));
    PrintTimelineLine(u"boot-current", u"Boot%04X", Current);
  } else if (CompareGuid(Guid, &OS_RECOVERY_VARIABLE_GUID) && Size == sizeof(UINT32) &&
             StrCmp(Name, OS_RECOVERY_STATUS_VARIABLE_NAME) == 0) {
    UINT32 Value = 0;
    CopyMem(&Value, Bytes, sizeof(Value));
    PrintTimelineLine(u"status", u"OsRecoveryStatus = 0x%08x", Value);
  }
  return Status;
}

VOID EFIAPI WatchedResetSystem(EFI_RESET_TYPE Type, EFI_STATUS ResetStatus, UINTN DataSize, const VOID *ResetData) {
  static constexpr const CHAR16 *Names[] = {u"cold", u"warm", u"shutdown", u"platform-specific"};
  PrintTimelineLine(u"reset", u"%s", static_cast<UINTN>(Type) < 4 ? Names[Type] : u"unknown");
  mOriginalResetSystem(Type, ResetStatus, DataSize, ResetData);
}

// OVMF's RAM-disk driver gives a registered disk a block device whose path ends in the RAM-disk
// node; the partitions found on it later carry that node further up their paths.
BOOLEAN IsWholeRamDisk(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (Path == nullptr || !IsDevicePathValid(Path, DEVICE_PATH_SIZE_MAX)) {
    return FALSE;
  }
  const EFI_DEVICE_PATH_PROTOCOL *Last = LastDevicePathNode(Path);
  return Last != nullptr && IsDevicePathNodeOf(Last, MEDIA_DEVICE_PATH, MEDIA_RAM_DISK_DP) ? TRUE : FALSE;
}

VOID EFIAPI OnDiskInstalled(EFI_EVENT, VOID *) {
  for (;;) {
    EFI_HANDLE Handle = nullptr;
    UINTN Size = sizeof(Handle);
    if (EFI_ERROR(gBS->LocateHandle(ByRegisterNotify, nullptr, mDiskRegistration, &Size, &Handle))) {
      return;
    }
    EFI_BLOCK_IO_PROTOCOL *Disk = nullptr;
    if (!IsWholeRamDisk(DevicePathFromHandle(Handle)) ||
        EFI_ERROR(gBS->HandleProtocol(Handle, &EFI_BLOCK_IO_PROTOCOL_GUID, reinterpret_cast<VOID **>(&Disk))) ||
        Disk->Media == nullptr) {
      continue;
    }
    // The disk's protocols are installed again as its drivers bind; its first showing is the moment.
    if (mDiskSeen) {
      continue;
    }
    mDiskSeen = TRUE;
    const UINT64 Bytes = (Disk->Media->LastBlock + 1) * Disk->Media->BlockSize;
    PrintTimelineLine(u"ramdisk-created", u"%lu bytes in blocks of %u", Bytes, Disk->Media->BlockSize);
  }
}

BOOLEAN OnRamDisk(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (Path == nullptr || !IsDevicePathValid(Path, DEVICE_PATH_SIZE_MAX)) {
    return FALSE;
  }
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Path; !IsDevicePathEnd(Node); Node = NextDevicePathNode(Node)) {
    if (IsDevicePathNodeOf(Node, MEDIA_DEVICE_PATH, MEDIA_RAM_DISK_DP)) {
      return TRUE;
    }
  }
  return FALSE;
}

// The driver that opened Handle's disk access to serve the file system there, by its own name.
const CHAR16 *FileSystemDriverName(EFI_HANDLE Handle) {
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = nullptr;
  UINTN Count = 0;
  if (EFI_ERROR(gBS->OpenProtocolInformation(Handle, &EFI_DISK_IO_PROTOCOL_GUID, &Entries, &Count))) {
    return nullptr;
  }
  PoolPtr<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY> Owned(Entries);
  for (UINTN Index = 0; Index < Count; Index++) {
    if ((Entries[Index].Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) == 0) {
      continue;
    }
    EFI_COMPONENT_NAME2_PROTOCOL *Names = nullptr;
    CHAR16 *Name = nullptr;
    if (!EFI_ERROR(gBS->HandleProtocol(Entries[Index].AgentHandle, &EFI_COMPONENT_NAME2_PROTOCOL_GUID,
                                       reinterpret_cast<VOID **>(&Names))) &&
        !EFI_ERROR(Names->GetDriverName(Names, reinterpret_cast<const CHAR8 *>("en"), &Name)) && Name != nullptr) {
      return Name;
    }
  }
  return nullptr;
}

VOID EFIAPI OnVolumeInstalled(EFI_EVENT, VOID *) {
  for (;;) {
    EFI_HANDLE Handle = nullptr;
    UINTN Size = sizeof(Handle);
    if (EFI_ERROR(gBS->LocateHandle(ByRegisterNotify, nullptr, mVolumeRegistration, &Size, &Handle))) {
      return;
    }
    if (!OnRamDisk(DevicePathFromHandle(Handle))) {
      continue;
    }
    const CHAR16 *Driver = FileSystemDriverName(Handle);
    PrintTimelineLine(u"ramdisk", u"file system mounted on the RAM disk by \"%s\"",
                      Driver != nullptr ? Driver : u"(a driver without a name)");
  }
}

VOID PatchRuntimeServices() {
  mOriginalSetVariable = gRT->SetVariable;
  mOriginalResetSystem = gRT->ResetSystem;
  gRT->SetVariable = WatchedSetVariable;
  gRT->ResetSystem = WatchedResetSystem;
  gRT->Hdr.CRC32 = 0;
  UINT32 Crc = 0;
  if (!EFI_ERROR(gBS->CalculateCrc32(gRT, gRT->Hdr.HeaderSize, &Crc))) {
    gRT->Hdr.CRC32 = Crc;
  }
}

} // namespace

VOID CheckInfoLogCreated(const RunnerContext &, const VOID *, CheckOutcome *Outcome) { CreateInfoLog(Outcome); }

VOID CheckScriptedDialogsInstalled(const RunnerContext &Context, const VOID *, CheckOutcome *Outcome) {
  VolumeFile Answers;
  EFI_STATUS Status = ReadRunnerFile(Context, u"\\dialog-answers.txt", &Answers);
  if (EFI_ERROR(Status)) {
    FailStatus(Outcome, u"\\dialog-answers.txt", Status);
    return;
  }
  if (EFI_ERROR(ParseAnswers(Answers.Data.get(), Answers.Size))) {
    Fail(Outcome, u"\\dialog-answers.txt: at most %u printable lines of %u characters", static_cast<UINT32>(AnswersMax),
         static_cast<UINT32>(AnswerLengthMax - 1));
    return;
  }
  mDialogs.ShowProgress = ScriptedProgress;
  mDialogs.ShowButtonBox = ScriptedButtonBox;
  mDialogs.ShowChoiceBox = ScriptedChoiceBox;
  EFI_HANDLE Handle = nullptr;
  Status = gBS->InstallProtocolInterface(&Handle, &DIALOG_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &mDialogs);
  if (EFI_ERROR(Status)) {
    FailStatus(Outcome, u"InstallProtocolInterface", Status);
  }
}

VOID CheckTimelineWatchStarts(const RunnerContext &, const VOID *, CheckOutcome *Outcome) {
  CalibrateTimelineClock();
  if (TimelineMilliseconds() == 0) {
    Fail(Outcome, u"the time-stamp counter's rate could not be measured");
    return;
  }
  EFI_STATUS Status = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnVolumeInstalled, nullptr, &mVolumeEvent);
  if (!EFI_ERROR(Status)) {
    Status = gBS->RegisterProtocolNotify(&EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, mVolumeEvent, &mVolumeRegistration);
  }
  if (!EFI_ERROR(Status)) {
    Status = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnDiskInstalled, nullptr, &mDiskEvent);
  }
  if (!EFI_ERROR(Status)) {
    Status = gBS->RegisterProtocolNotify(&EFI_BLOCK_IO_PROTOCOL_GUID, mDiskEvent, &mDiskRegistration);
  }
  if (EFI_ERROR(Status)) {
    FailStatus(Outcome, u"file-system and disk notifications", Status);
    return;
  }
  PatchRuntimeServices();
  PrintTimelineLine(u"runner", u"watching the recovery driver");
}

VOID CheckUserStartsRecovery(const RunnerContext &, const VOID *, CheckOutcome *Outcome) {
  OS_RECOVERY_PROTOCOL *Recovery = nullptr;
  EFI_STATUS Status = LocateService(&Recovery);
  if (EFI_ERROR(Status)) {
    FailStatus(Outcome, u"OS_RECOVERY_PROTOCOL", Status);
    return;
  }
  PrintRunnerLine(u"RECOVERY REQUESTED BY THE USER");
  PrintTimelineLine(u"trigger", u"the user asks for a recovery (StartRecovery, trigger %u: user)", TriggerUser);
  Status = Recovery->StartRecovery(TriggerUser, nullptr);
  FailStatus(Outcome, u"StartRecovery returned", Status);
}
