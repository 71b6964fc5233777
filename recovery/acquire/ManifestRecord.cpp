#include "ManifestRecord.h"

#include "DecimalText.h"
#include "HexText.h"
#include "platform/lib/DebugTrace.h"
#include "platform/uefi/RegularExpression.h"
#include "platform/lib/Owners.h"
#include "platform/lib/SafeString.h"
#include "platform/lib/ServiceLookup.h"

namespace {

enum ManifestCapture : UINTN {
  CaptureMatch = 0,
  CaptureDigest = 1,
  CapturePath = 2,
  CaptureSize = 3,
  ManifestCaptureCount = 4,
};

// Located on first use and kept for the boot; a failed look-up is tried again next time.
IMAGE_STATE(RecoveryAcquire) constinit EFI_REGULAR_EXPRESSION_PROTOCOL *mRegularExpression = nullptr;
IMAGE_STATE_REGISTER(RecoveryAcquire);

EFI_STATUS LocateRegularExpression() {
  if (mRegularExpression != nullptr) {
    return EFI_SUCCESS;
  }
  return LocateService(&mRegularExpression);
}

// Positions as character indexes from Base, compared as integers: the captures point into the
// text we handed over only if the service kept its word, which is what is being checked.
bool IndexOf(const CHAR16 *Base, const CHAR16 *Position, UINTN *Index) {
  const UINTN BaseAddress = reinterpret_cast<UINTN>(Base);
  const UINTN Address = reinterpret_cast<UINTN>(Position);
  if (Position == nullptr || Address < BaseAddress || (Address - BaseAddress) % sizeof(CHAR16) != 0) {
    return false;
  }
  *Index = (Address - BaseAddress) / sizeof(CHAR16);
  return true;
}

bool Contains(const EFI_REGEX_CAPTURE &Outer, const EFI_REGEX_CAPTURE &Inner) {
  UINTN Offset = 0;
  return IndexOf(Outer.CapturePtr, Inner.CapturePtr, &Offset) && Inner.Length <= Outer.Length &&
         Offset <= Outer.Length - Inner.Length;
}

// The captures come from another component and decide how far the caller advances, so they are
// checked before use: four of them, a non-empty match that starts at or after Text and ends before
// its terminator, and each group inside the match. MatchEnd receives the match's end as an index
// into Text. The walk to the end costs no more than the text the caller is about to step over.
bool CapturesFitText(const CHAR16 *Text, const EFI_REGEX_CAPTURE *Captures, UINTN CapturesCount, UINTN *MatchEnd) {
  if (Captures == nullptr || CapturesCount < ManifestCaptureCount) {
    return false;
  }
  const EFI_REGEX_CAPTURE &Match = Captures[CaptureMatch];
  UINTN Start = 0;
  if (!IndexOf(Text, Match.CapturePtr, &Start) || Match.Length == 0 || Match.Length >= SAFE_STRING_MAX) {
    return false;
  }
  const UINTN End = Start + Match.Length;
  for (UINTN Index = 0; Index < End; Index++) {
    if (Text[Index] == 0) {
      return false;
    }
  }
  for (UINTN Group = CaptureDigest; Group < ManifestCaptureCount; Group++) {
    if (!Contains(Match, Captures[Group])) {
      return false;
    }
  }
  *MatchEnd = End;
  return true;
}

CHAR16 *CopyCaptureText(const EFI_REGEX_CAPTURE &Capture) {
  auto *Copy = static_cast<CHAR16 *>(AllocatePool((Capture.Length + 1) * sizeof(CHAR16)));
  if (Copy != nullptr) {
    CopyMem(Copy, Capture.CapturePtr, Capture.Length * sizeof(CHAR16));
    Copy[Capture.Length] = 0;
  }
  return Copy;
}

EFI_STATUS DecodeDigest(const EFI_REGEX_CAPTURE &Capture, UINT8 (&Digest)[MANIFEST_DIGEST_SIZE]) {
  PoolPtr<CHAR16> DigestText(CopyCaptureText(Capture));
  if (!DigestText) {
    TRACE_FAILURE("DecodeDigest", EFI_OUT_OF_RESOURCES);
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN ByteCount = MANIFEST_DIGEST_SIZE;
  return HexTextToBytes(Digest, &ByteCount, DigestText.get());
}

EFI_STATUS DecodeSize(const EFI_REGEX_CAPTURE &Capture, UINT64 *Size) {
  PoolPtr<CHAR16> SizeText(CopyCaptureText(Capture));
  if (!SizeText) {
    TRACE_FAILURE("DecodeSize", EFI_OUT_OF_RESOURCES);
    return EFI_OUT_OF_RESOURCES;
  }
  *Size = DecimalTextToUint64(SizeText.get());
  return EFI_SUCCESS;
}

// The path is handed to the record only when every field has been read, so a failing record
// holds nothing the caller would have to free.
EFI_STATUS FillRecord(const EFI_REGEX_CAPTURE *Captures, ManifestRecord *Record) {
  EFI_STATUS Status = DecodeDigest(Captures[CaptureDigest], Record->Digest);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("FillRecord", Status);
    return Status;
  }
  PoolPtr<CHAR16> Path(CopyCaptureText(Captures[CapturePath]));
  if (!Path) {
    TRACE_FAILURE("FillRecord", EFI_OUT_OF_RESOURCES);
    return EFI_OUT_OF_RESOURCES;
  }
  Status = DecodeSize(Captures[CaptureSize], &Record->Size);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("FillRecord", Status);
    return Status;
  }
  Record->Path = Path.release();
  return EFI_SUCCESS;
}

} // namespace

EFI_STATUS ReadManifestRecord(const CHAR16 *Text, ManifestRecord *Record, UINTN *Consumed) {
  if (Text == nullptr || Record == nullptr || Consumed == nullptr) {
    TRACE_FAILURE("ReadManifestRecord", EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  ZeroMem(Record, sizeof(*Record));
  EFI_STATUS Status = LocateRegularExpression();
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("ReadManifestRecord", Status);
    return Status;
  }
  PoolPtr<EFI_REGEX_CAPTURE> Captures;
  UINTN CapturesCount = 0;
  BOOLEAN Matched = FALSE;
  Status = mRegularExpression->MatchString(mRegularExpression, Text, ManifestRecordPattern,
                                           &EFI_REGEX_SYNTAX_TYPE_PERL_GUID, &Matched, Captures.out(), &CapturesCount);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("ReadManifestRecord", Status);
    return Status;
  }
  if (!Matched) {
    TRACE_FAILURE("ReadManifestRecord", EFI_NOT_FOUND);
    return EFI_NOT_FOUND;
  }
  UINTN MatchEnd = 0;
  if (!CapturesFitText(Text, Captures.get(), CapturesCount, &MatchEnd)) {
    TRACE_FAILURE("ReadManifestRecord", EFI_PROTOCOL_ERROR);
    return EFI_PROTOCOL_ERROR;
  }
  Status = FillRecord(Captures.get(), Record);
  if (EFI_ERROR(Status)) {
    TRACE_FAILURE("ReadManifestRecord", Status);
    return Status;
  }
  *Consumed = MatchEnd;
  return EFI_SUCCESS;
}
