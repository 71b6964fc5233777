// The progress box of a fetch. Sources call the callback as often as data arrives, so the box is
// redrawn only when a new second has begun (the wait line's dots move on once a second) or the
// percentage has changed; every other call costs a division and a counter read.
#include "ProgressDisplay.h"

#include "DialogRecords.h"
#include "DialogServiceLink.h"
#include "RecordList.h"
#include "RecoveryStrings.h"
#include "platform/lib/Memory.h"
#include "platform/lib/Owners.h"
#include "platform/lib/PerformanceCounter.h"
#include "platform/lib/Print.h"
#include "platform/lib/SafeString.h"

IMAGE_STATE(RecoveryProgress) constinit UINT32 DisplaySourceKind = 4;
IMAGE_STATE(RecoveryProgress) constinit CHAR16 *CurrentFileName = nullptr;

namespace {

struct CachedTexts {
  CHAR16 *Title;
  CHAR16 *Heading;
  CHAR16 *WaitLine;
  CHAR16 *Verb;
};

IMAGE_STATE(RecoveryProgress) constinit CachedTexts mTexts = {};
IMAGE_STATE(RecoveryProgress) constinit UINT64 mLastSecond = 0;
IMAGE_STATE(RecoveryProgress) constinit UINT8 mLastPercent = 0;
IMAGE_STATE(RecoveryProgress) constinit UINT8 mDotCount = 0;
IMAGE_STATE_REGISTER(RecoveryProgress);

constexpr UINT64 NanosecondsPerSecond = 1000000000ULL;
constexpr UINT8 MaximumDots = 3;

EFI_STRING_ID HeadingFor(UINT32 Kind) {
  switch (Kind) {
  case 0:
    return STR_DOWNLOADING_FROM_NETWORK;
  case 1:
    return STR_LOADING_FROM_EMBEDDED_DEVICE;
  default:
    return STR_LOADING_FROM_LOCAL_DRIVE;
  }
}

EFI_STRING_ID VerbFor(UINT32 Kind) { return Kind == 0 ? STR_DOWNLOADING : STR_COPYING; }

// The platform language's text, with no English retry: the box shows what the platform speaks.
VOID FetchIfMissing(CHAR16 *&Text, EFI_STRING_ID Id) {
  if (Text == nullptr) {
    Text = GetPackageString(&MAIN_PACKAGE_LIST_GUID, Id);
  }
}

VOID FreeCachedTexts() {
  FreeAndClear(mTexts.Title);
  FreeAndClear(mTexts.Heading);
  FreeAndClear(mTexts.WaitLine);
  FreeAndClear(mTexts.Verb);
}

// Done of Total as a whole percentage, never above 100: a source that delivers more than it
// announced (or a total of 0) must not wrap the bar back to a small number.
UINT8 PercentOf(UINT64 Total, UINT64 Done) {
  if (Total == 0) {
    return 0;
  }
  if (Done >= Total) {
    return 100;
  }
  if (Done <= ~UINT64(0) / 100) {
    return static_cast<UINT8>(Done * 100 / Total);
  }
  // Counts this large would overflow the product: the largest P with Total * P <= Done * 100,
  // worked out as the rounded-up P hundredths of Total, which stays in range.
  for (UINT8 Percent = 99; Percent > 0; Percent--) {
    const UINT64 Wide = Total % 100 * Percent;
    const UINT64 Needed = Total / 100 * Percent + Wide / 100 + (Wide % 100 != 0 ? 1 : 0);
    if (Needed <= Done) {
      return Percent;
    }
  }
  return 0;
}

PoolPtr<CHAR16> WaitLineWithDots(const CHAR16 *WaitLine, UINT8 Dots) {
  UINTN Length = StrLen(WaitLine);
  PoolPtr<CHAR16> Line(static_cast<CHAR16 *>(AllocatePool((Length + Dots + 1) * sizeof(CHAR16))));
  if (Line) {
    CopyMem(Line.get(), WaitLine, Length * sizeof(CHAR16));
    for (UINT8 Dot = 0; Dot < Dots; Dot++) {
      Line[Length + Dot] = u'.';
    }
    Line[Length + Dots] = u'\0';
  }
  return Line;
}

PoolPtr<CHAR16> FileLine(const CHAR16 *Verb, UINT8 Percent) {
  UINT32 Shown = Percent;
  return PoolPtr<CHAR16>(CurrentFileName != nullptr ? CatSPrint(u"%s \"%s\" (%d%%)", Verb, CurrentFileName, Shown)
                                                    : CatSPrint(u"%s (%d%%)", Verb, Shown));
}

VOID ShowBox(const CHAR16 *Heading, const CHAR16 *WaitLine, const CHAR16 *File, UINT8 Percent) {
  DIALOG_PROTOCOL *Dialog = nullptr;
  if (EFI_ERROR(LocateDialogService(&Dialog))) {
    return;
  }
  RecordList<DialogLine> Lines;
  RecordList<ProgressItem> Items;
  if (EFI_ERROR(Lines.Reserve(3)) || EFI_ERROR(Items.Reserve(1)) || EFI_ERROR(Lines.Append(NewDialogLine(Heading))) ||
      EFI_ERROR(Lines.Append(NewDialogLine(WaitLine))) || EFI_ERROR(Lines.Append(NewDialogLine(File)))) {
    return;
  }
  PoolPtr<ProgressItem> Item = AllocateZeroed<ProgressItem>();
  if (Item) {
    Item->Label = u"";
    Item->Percent = Percent;
  }
  if (EFI_ERROR(Items.Append(Move(Item)))) {
    return;
  }
  (VOID) Dialog->ShowProgress(mTexts.Title, nullptr, Lines.get(), Items.get());
}

} // namespace

EFI_STATUS SetCurrentFileName(const CHAR16 *Path) {
  FreeAndClear(CurrentFileName);
  if (Path == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  CurrentFileName = StrDuplicate(Path);
  return CurrentFileName != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

EFI_STATUS EFIAPI DownloadProgress(UINT64 Total, UINT64 Done) {
  const UINT8 Percent = PercentOf(Total, Done);
  const UINT64 Now = GetTimeInNanoSecond(GetPerformanceCounter()) / NanosecondsPerSecond;
  if (Now == mLastSecond && Percent == mLastPercent) {
    return EFI_SUCCESS;
  }
  FetchIfMissing(mTexts.Title, STR_PROGRESS_TITLE);
  FetchIfMissing(mTexts.Heading, HeadingFor(DisplaySourceKind));
  FetchIfMissing(mTexts.WaitLine, STR_MAY_TAKE_MINUTES);
  FetchIfMissing(mTexts.Verb, VerbFor(DisplaySourceKind));

  EFI_STATUS Status = EFI_SUCCESS;
  PoolPtr<CHAR16> Heading(StrDuplicate(mTexts.Heading != nullptr ? mTexts.Heading : u""));
  PoolPtr<CHAR16> WaitLine;
  PoolPtr<CHAR16> File;
  if (mTexts.WaitLine == nullptr || mTexts.Verb == nullptr) {
    Status = EFI_NOT_FOUND;
  } else {
    WaitLine = WaitLineWithDots(mTexts.WaitLine, mDotCount);
    if (Now != mLastSecond) {
      mDotCount = static_cast<UINT8>((mDotCount + 1) % (MaximumDots + 1));
    }
    File = FileLine(mTexts.Verb, Percent);
    if (!Heading || !WaitLine || !File) {
      Status = EFI_OUT_OF_RESOURCES;
    }
  }
  if (!EFI_ERROR(Status)) {
    ShowBox(Heading.get(), WaitLine.get(), File.get(), Percent);
    mLastSecond = Now;
    mLastPercent = Percent;
  }
  if (Done == Total) {
    FreeCachedTexts();
  }
  return Status;
}
