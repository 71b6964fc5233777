// The recovery demo's own steps (see RecoveryDemo.h). The runner watches the real driver from the
// platform's side only: what it asks the dialog service to show, what it writes into variables,
// which file systems appear, and how the boot ends. Nothing here is called by the driver except
// through the services a platform offers it.
#include "RecoveryDemo.h"

#include "DialogStandIn.h"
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
  // The zero fill matters: a candidate count of zero is what NoteInfoLog takes as nothing to
  // report, so a log in this state puts no manifest line on the timeline.
  UINT8 Log[INFO_LOG_MINIMUM_SIZE] = {};
  EFI_STATUS Status = gRT->SetVariable(
      OS_RECOVERY_INFO_LOG_VARIABLE_NAME, &OS_RECOVERY_INFO_LOG_VARIABLE_GUID,
      EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, sizeof(Log), Log);
  if (EFI_ERROR(Status)) {
    FailStatus(Outcome, u"SetVariable OsRecoveryInfoLog", Status);
  }
}

// ----- the screens on the timeline

// The dialog stand-in draws each screen and answers from the scenario's script; the timeline's
// copy of the service notes each screen and forwards the call. A call that takes long was held
// for its picture (the stand-in waits for run-ovmf's key); the timeline says so, so that the time
// held is not read as the driver's.
constexpr UINT64 HeldForPictureMs = 250;
constexpr UINTN ProgressFileMax = 80;

constinit DIALOG_PROTOCOL mDrawing = {};
// The firmware keeps the pointer it is given on reinstalling, so this table must have static
// storage.
constinit DIALOG_PROTOCOL mTimelineDialogs = {};
constinit CHAR16 mLastProgressFile[ProgressFileMax] = {};
constinit BOOLEAN mProgressShown = FALSE;

// The array ends at its first null entry, so every slot up to Index is tested before the next is
// read. With lines {A, null} and Index 2 the walk stops at slot 1 and returns an empty text
// without touching slot 2.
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
  // Appending needs a terminated string to start from, and with null Options this empty text is
  // the result.
  Text[0] = u'\0';
  for (UINTN Index = 0; Options != nullptr && Options[Index] != nullptr; Index++) {
    // Size counts bytes while StrCatS takes characters: the 400 bytes of a CHAR16[200] become 200.
    // The first append that fails ends the list, so later options are left off.
    if ((Index > 0 && EFI_ERROR(StrCatS(Text, Size / sizeof(CHAR16), u" / "))) ||
        EFI_ERROR(StrCatS(Text, Size / sizeof(CHAR16), Options[Index]->Text != nullptr ? Options[Index]->Text : u""))) {
      return;
    }
  }
}

// The text of the option whose Value the box returned.
const CHAR16 *ChosenText(DialogOption **Options, EFI_STATUS Status, const UINT64 *Selection) {
  // The status is judged before Selection, so a box that ended without a choice is not reported
  // under whatever value Selection holds.
  if (Status == EFI_ABORTED) {
    return u"(Escape)";
  }
  if (Status == EFI_TIMEOUT) {
    return u"(timer ran out)";
  }
  for (UINTN Index = 0; Options != nullptr && Options[Index] != nullptr && Selection != nullptr; Index++) {
    if (Options[Index]->Value == *Selection) {
      return Options[Index]->Text != nullptr ? Options[Index]->Text : u"";
    }
  }
  return u"(no option)";
}

// Started is a TimelineMilliseconds reading taken before the box was drawn. A box entered at 1000
// and left at 1400 prints 400 ms; one left at 1200 prints nothing, as 200 is below the limit.
VOID NoteHeld(UINT64 Started) {
  const UINT64 Held = TimelineMilliseconds() - Started;
  if (Held >= HeldForPictureMs) {
    PrintTimelineLine(u"picture", u"the screen was held %lu ms for its picture", Held);
  }
}

EFI_STATUS EFIAPI TimelineChoiceBox(const CHAR16 *Title, const VOID *Reserved, DialogLine **Lines,
                                    DialogOption **Options, UINTN Arg5, BOOLEAN Arg6, BOOLEAN Arg7, UINT16 DefaultIndex,
                                    UINT64 *Selection, BOOLEAN TimerEnabled, UINT16 TimeoutSeconds, BOOLEAN FinalFlag) {
  const UINT64 Started = TimelineMilliseconds();
  CHAR16 Joined[200];
  JoinOptions(Options, Joined, sizeof(Joined));
  PrintTimelineLine(u"screen", u"\"%s\" %s [%s]", Title != nullptr ? Title : u"", LineText(Lines, 0), Joined);
  EFI_STATUS Status = mDrawing.ShowChoiceBox(Title, Reserved, Lines, Options, Arg5, Arg6, Arg7, DefaultIndex, Selection,
                                             TimerEnabled, TimeoutSeconds, FinalFlag);
  NoteHeld(Started);
  PrintTimelineLine(u"answer", u"\"%s\"", ChosenText(Options, Status, Selection));
  return Status;
}

EFI_STATUS EFIAPI TimelineButtonBox(const CHAR16 *Title, const VOID *Reserved, DialogLine **Lines,
                                    DialogOption **Options, UINTN Arg5, BOOLEAN Arg6, BOOLEAN Arg7, UINT16 DefaultIndex,
                                    UINT64 *Selection, BOOLEAN TimerEnabled, UINT16 TimeoutSeconds) {
  const UINT64 Started = TimelineMilliseconds();
  // The failure screen is a button box; the status the run recorded just before says which
  // result the user was shown.
  UINT32 Recorded = 0;
  UINTN Size = sizeof(Recorded);
  // GetVariable also fails if the variable holds more than the four bytes offered in Size, not
  // only if it does not exist.
  if (EFI_ERROR(
          gRT->GetVariable(OS_RECOVERY_STATUS_VARIABLE_NAME, &OS_RECOVERY_VARIABLE_GUID, nullptr, &Size, &Recorded))) {
    // Marks a status that could not be read, so that it is not mistaken for a recorded 0.
    Recorded = 0xFFFFFFFF;
  }
  PrintTimelineLine(u"screen-failure", u"\"%s\" %s (status 0x%08x)", Title != nullptr ? Title : u"(none)",
                    LineText(Lines, 0), Recorded);
  EFI_STATUS Status = mDrawing.ShowButtonBox(Title, Reserved, Lines, Options, Arg5, Arg6, Arg7, DefaultIndex, Selection,
                                             TimerEnabled, TimeoutSeconds);
  NoteHeld(Started);
  PrintTimelineLine(u"answer", u"\"%s\"", ChosenText(Options, Status, Selection));
  return Status;
}

// The progress box is drawn often; the timeline gets its first showing and each new file.
EFI_STATUS EFIAPI TimelineProgress(const CHAR16 *Title, const VOID *Reserved, DialogLine **Lines,
                                   ProgressItem **Items) {
  const UINT64 Started = TimelineMilliseconds();
  // The flag is not cleared again, so the screen line appears once however many progress boxes
  // follow.
  if (!mProgressShown) {
    mProgressShown = TRUE;
    PrintTimelineLine(u"screen-progress", u"\"%s\" %s", Title != nullptr ? Title : u"", LineText(Lines, 0));
  }
  // The file line reads: <verb> "<file>" (<percent>%); the part before the percentage names it.
  const CHAR16 *File = LineText(Lines, 2);
  // The zero fill terminates the name: the loop below stops at 79 characters at the latest, which
  // leaves the last element untouched.
  CHAR16 Name[ProgressFileMax] = {};
  UINTN Length = 0;
  // Copying stops at a space followed by an opening parenthesis, so 'Copying "a.bin" (40%)' and
  // the same line at 41% both give 'Copying "a.bin"' and count as one file. Looking one character
  // ahead stays inside the string, because the current one is a space and not the terminator.
  while (File[Length] != u'\0' && !(File[Length] == u' ' && File[Length + 1] == u'(') && Length + 1 < ProgressFileMax) {
    Name[Length] = File[Length];
    Length++;
  }
  // Only the previous name is remembered. A box without a third line gives an empty name, which
  // equals the initial value and prints nothing at the start.
  if (StrCmp(Name, mLastProgressFile) != 0) {
    (VOID) StrCpyS(mLastProgressFile, ProgressFileMax, Name);
    PrintTimelineLine(u"progress", u"%s", Name);
  }
  EFI_STATUS Status = mDrawing.ShowProgress(Title, Reserved, Lines, Items);
  NoteHeld(Started);
  return Status;
}

// ----- the watch

constinit EFI_SET_VARIABLE mOriginalSetVariable = nullptr;
// The watching functions call the firmware through these two saved pointers, so both must be set
// before the table entries are replaced.
constinit EFI_RESET_SYSTEM mOriginalResetSystem = nullptr;
constinit EFI_EVENT mVolumeEvent = nullptr;
// The key RegisterProtocolNotify hands out; OnVolumeInstalled passes it to LocateHandle to get the
// handles that are new for this registration.
constinit VOID *mVolumeRegistration = nullptr;
constinit EFI_EVENT mDiskEvent = nullptr;
constinit VOID *mDiskRegistration = nullptr;
constinit BOOLEAN mDiskSeen = FALSE;

// A kind without a case of its own, 2 included, is named as unknown.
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

// Accepts "Boot" and four uppercase hexadecimal digits, such as Boot00AF. The length test comes
// first so that the indexing stays in range; it also drops BootOrder, while BootNext has eight
// characters and fails at its 'N'.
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
// The front part of the log as last reported, up to the end of the entry table. Bytes behind the
// table take no part in the comparison, so a change there alone prints nothing.
constinit UINT8 mLoggedCandidates[InfoLogCandidateBytes] = {};

VOID NoteInfoLog(UINTN Size, const UINT8 *Log) {
  // The size is tested first because the other two conditions read from Log. A deletion, with Size
  // 0, ends here before the pointer is used.
  if (Size < INFO_LOG_MINIMUM_SIZE || Log[INFO_LOG_CANDIDATE_COUNT] == 0 ||
      CompareMem(mLoggedCandidates, Log, InfoLogCandidateBytes) == 0) {
    return;
  }
  CopyMem(mLoggedCandidates, Log, InfoLogCandidateBytes);
  // The count comes from the variable's data, so it is capped to keep the loop within the entry
  // table.
  const UINTN Count =
      Log[INFO_LOG_CANDIDATE_COUNT] < INFO_LOG_MAX_ENTRIES ? Log[INFO_LOG_CANDIDATE_COUNT] : INFO_LOG_MAX_ENTRIES;
  for (UINTN Index = 0; Index < Count; Index++) {
    UINT16 Version = 0;
    UINT32 Kind = 0;
    // Fields are copied out bytewise because their offsets in the byte buffer need not suit the
    // alignment of the types. The kind follows directly after the two bytes of the version.
    CopyMem(&Version, Log + INFO_LOG_ENTRIES + Index * INFO_LOG_ENTRY_SIZE, sizeof(Version));
    CopyMem(&Kind, Log + INFO_LOG_ENTRIES + Index * INFO_LOG_ENTRY_SIZE + sizeof(Version), sizeof(Kind));
    PrintTimelineLine(u"manifest", u"verified: agent version %u from the %s (candidate %u of %u)", Version,
                      SourceKindName(Kind), static_cast<UINT32>(Index + 1), static_cast<UINT32>(Count));
  }
}

// Stands in for gRT->SetVariable for every caller. The write goes to the firmware first and its
// status is returned as it came, so the timeline shows only writes that succeeded.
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
    // Matches by GUID alone, so any variable in this namespace is listed by name; a deletion shows
    // as 0 bytes.
    PrintTimelineLine(u"configuration", u"%s, %u bytes", Name, static_cast<UINT32>(Size));
  } else if (CompareGuid(Guid, &EFI_GLOBAL_VARIABLE) && Size > 0 && IsBootOptionName(Name)) {
    // The size test keeps the deletion of a boot option from being reported as written.
    PrintTimelineLine(u"boot-option", u"%s written", Name);
  } else if (CompareGuid(Guid, &EFI_GLOBAL_VARIABLE) && Size == sizeof(UINT16) && StrCmp(Name, u"BootCurrent") == 0) {
    // The exact size test above guarantees the two bytes copied here; a value of 1 prints as
    // Boot0001.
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
  // The line must come before the forwarded call, since a reset does not return. The bound keeps
  // an unexpected type from indexing past the four names.
  PrintTimelineLine(u"reset", u"%s", static_cast<UINTN>(Type) < 4 ? Names[Type] : u"unknown");
  mOriginalResetSystem(Type, ResetStatus, DataSize, ResetData);
}

// OVMF's RAM-disk driver gives a registered disk a block device whose path ends in the RAM-disk
// node; the partitions found on it later carry that node further up their paths.
BOOLEAN IsWholeRamDisk(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  // Finding the last node means stepping by the lengths stored in the nodes, so the path is
  // validated before it is walked.
  if (Path == nullptr || !IsDevicePathValid(Path, DEVICE_PATH_SIZE_MAX)) {
    return FALSE;
  }
  const EFI_DEVICE_PATH_PROTOCOL *Last = LastDevicePathNode(Path);
  return Last != nullptr && IsDevicePathNodeOf(Last, MEDIA_DEVICE_PATH, MEDIA_RAM_DISK_DP) ? TRUE : FALSE;
}

// One signal can stand for several installations, so the loop asks for handles until LocateHandle
// has none left. Handles that do not matter are skipped with continue; returning early would leave
// later ones waiting.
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
    // LastBlock is the index of the last block, hence the added one: 131071 with 512-byte blocks
    // gives 131072 * 512 = 67108864 bytes.
    const UINT64 Bytes = (Disk->Media->LastBlock + 1) * Disk->Media->BlockSize;
    PrintTimelineLine(u"ramdisk-created", u"%lu bytes in blocks of %u", Bytes, Disk->Media->BlockSize);
  }
}

// Unlike IsWholeRamDisk, this accepts the RAM-disk node at any position, so a partition whose path
// continues with a hard-drive node matches too.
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
  // The firmware allocates the entry list from pool and leaves freeing it to the caller; the owner
  // does so on each return below.
  PoolPtr<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY> Owned(Entries);
  for (UINTN Index = 0; Index < Count; Index++) {
    // Disk access can be opened for other purposes as well; only an opening marked BY_DRIVER
    // belongs to a driver managing the handle.
    if ((Entries[Index].Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) == 0) {
      continue;
    }
    EFI_COMPONENT_NAME2_PROTOCOL *Names = nullptr;
    CHAR16 *Name = nullptr;
    // A driver without a name protocol, or without an English name, does not end the search; the
    // next entry is tried. The returned text belongs to the driver and not to Entries, so it stays
    // usable after the list is freed.
    if (!EFI_ERROR(gBS->HandleProtocol(Entries[Index].AgentHandle, &EFI_COMPONENT_NAME2_PROTOCOL_GUID,
                                       reinterpret_cast<VOID **>(&Names))) &&
        !EFI_ERROR(Names->GetDriverName(Names, reinterpret_cast<const CHAR8 *>("en"), &Name)) && Name != nullptr) {
      return Name;
    }
  }
  return nullptr;
}

// Drains its registration as OnDiskInstalled does, but keeps no flag for the first showing, so a
// file system installed again on the RAM disk gets another line.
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

// Must run once only: a second run would save the watching functions as the originals, and each
// would then call itself without end.
VOID PatchRuntimeServices() {
  mOriginalSetVariable = gRT->SetVariable;
  mOriginalResetSystem = gRT->ResetSystem;
  gRT->SetVariable = WatchedSetVariable;
  gRT->ResetSystem = WatchedResetSystem;
  // The table's checksum covers the replaced pointers and is defined with its own field taken as
  // zero, so the field is cleared before the calculation.
  gRT->Hdr.CRC32 = 0;
  UINT32 Crc = 0;
  if (!EFI_ERROR(gBS->CalculateCrc32(gRT, gRT->Hdr.HeaderSize, &Crc))) {
    gRT->Hdr.CRC32 = Crc;
  }
}

} // namespace

VOID CheckInfoLogCreated(const RunnerContext &, const VOID *, CheckOutcome *Outcome) { CreateInfoLog(Outcome); }

VOID CheckDemoScreensDrawn(const RunnerContext &, const VOID *Script, CheckOutcome *Outcome) {
  EFI_STATUS Status = InstallDialogStandIn(static_cast<const DialogScript *>(Script));
  if (EFI_ERROR(Status)) {
    FailStatus(Outcome, u"InstallDialogStandIn", Status);
    return;
  }
  // The stand-in's interface is the only one; the timeline's copy takes its place on its handle.
  DIALOG_PROTOCOL *Drawing = nullptr;
  Status = LocateService(&Drawing);
  EFI_HANDLE Handle = nullptr;
  UINTN Size = sizeof(Handle);
  if (!EFI_ERROR(Status)) {
    // There is room for one handle only. If a second one carried the protocol, LocateHandle would
    // report a buffer too small and the step would fail.
    Status = gBS->LocateHandle(ByProtocol, &DIALOG_PROTOCOL_GUID, nullptr, &Size, &Handle);
  }
  if (EFI_ERROR(Status)) {
    FailStatus(Outcome, u"the dialog stand-in's handle", Status);
    return;
  }
  mDrawing = *Drawing;
  mTimelineDialogs = mDrawing;
  mTimelineDialogs.ShowProgress = TimelineProgress;
  mTimelineDialogs.ShowButtonBox = TimelineButtonBox;
  mTimelineDialogs.ShowChoiceBox = TimelineChoiceBox;
  // The firmware finds the entry to replace by its old interface pointer, so Drawing has to be the
  // very pointer that was located, not the copy in mDrawing.
  Status = gBS->ReinstallProtocolInterface(Handle, &DIALOG_PROTOCOL_GUID, Drawing, &mTimelineDialogs);
  if (EFI_ERROR(Status)) {
    FailStatus(Outcome, u"ReinstallProtocolInterface", Status);
  }
}

VOID CheckTimelineWatchStarts(const RunnerContext &, const VOID *, CheckOutcome *Outcome) {
  CalibrateTimelineClock();
  // A reading of zero right after calibration is taken as a clock that does not run; without it
  // the times and the held durations would mean nothing.
  if (TimelineMilliseconds() == 0) {
    Fail(Outcome, u"the time-stamp counter's rate could not be measured");
    return;
  }
  // Each event has to exist before it can be registered for its protocol. The first failure skips
  // the remaining calls and is the one status reported.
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
  // Comes last, so that a failure in setting up the notifications leaves the runtime services
  // table as it was.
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
  // Printed ahead of the call, because a recovery that resets the machine never gets back here.
  PrintTimelineLine(u"trigger", u"the user asks for a recovery (StartRecovery, trigger %u: user)", TriggerUser);
  Status = Recovery->StartRecovery(TriggerUser, nullptr);
  // Runs whatever the status is: even EFI_SUCCESS fails the step, since returning at all means
  // that no reset took place.
  FailStatus(Outcome, u"StartRecovery returned", Status);
}
