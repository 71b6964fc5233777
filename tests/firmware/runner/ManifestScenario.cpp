// The manifest scenario: a recovery folder made and signed on the host by recovery-manifest (with
// OpenSSL) lies on the test volume, and the driver's own parser, signature check and digest check
// run on it inside real firmware, against the regular-expression and crypto services of the
// platform stand-in. The host tool and the driver code were written apart; this is where they
// must agree.
//
// run-ovmf puts on the volume:
//   \recovery\recovery.mft, \recovery\recovery.sig and every file the manifest lists, below
//   \recovery as the manifest names them;
//   \recovery-key.bin, the 256-byte public key the settings would hand the driver;
//   \recovery-expected.txt, what the script itself put there: the agent version on the first line,
//   then one listed path per line, written as the manifest writes paths.
#include "ImageLoader.h"
#include "RunnerVolume.h"
#include "platform/lib/Memory.h"
#include "platform/lib/SafeString.h"
#include "recovery/acquire/AgentSigningKey.h"
#include "recovery/acquire/AgentVersion.h"
#include "recovery/acquire/CryptoServiceLink.h"
#include "recovery/acquire/FileDigest.h"
#include "recovery/acquire/ManifestRecord.h"
#include "recovery/acquire/ManifestSignature.h"
#include "recovery/acquire/ManifestText.h"
#include "recovery/common/RecoveryResultCodes.h"
#include "recovery/files/RecoveryFiles.h"

namespace {

constexpr const CHAR16 *RECOVERY_FOLDER = u"\\recovery";
constexpr const CHAR16 *MANIFEST_FILE = u"\\recovery\\recovery.mft";
constexpr const CHAR16 *SIGNATURE_FILE = u"\\recovery\\recovery.sig";
constexpr const CHAR16 *KEY_FILE = u"\\recovery-key.bin";
constexpr const CHAR16 *EXPECTED_FILE = u"\\recovery-expected.txt";

// More than run-ovmf ever lists; a manifest with more records than this is a fault in itself.
constexpr UINTN MAX_LISTED_FILES = 16;
constexpr UINTN LISTED_PATH_MAX = 128; // characters, terminator included

// What the script says it put into the recovery folder.
struct ListedFiles {
  UINT16 AgentVersion;
  UINTN Count;
  CHAR16 Paths[MAX_LISTED_FILES][LISTED_PATH_MAX];
};

// The records of one manifest, each owning its path.
struct ParsedManifest {
  ManifestRecord Records[MAX_LISTED_FILES] = {};
  UINTN Count = 0;

  ParsedManifest() = default;
  ParsedManifest(const ParsedManifest &) = delete;
  ParsedManifest &operator=(const ParsedManifest &) = delete;
  ~ParsedManifest() {
    for (UINTN Index = 0; Index < Count; Index++) {
      FreeAndClear(Records[Index].Path);
    }
  }
};

BOOLEAN IsLineEnd(UINT8 Byte) { return Byte == '\n' || Byte == '\r' ? TRUE : FALSE; }

// One line of the expected-files text, Length bytes without the line end: the agent version when
// it is the first line, a listed path after that.
EFI_STATUS TakeListedLine(const UINT8 *Line, UINTN Length, ListedFiles *Listed, BOOLEAN First) {
  if (First) {
    UINT32 Version = 0;
    for (UINTN Index = 0; Index < Length; Index++) {
      if (Line[Index] < '0' || Line[Index] > '9' || Version > 0xFFFF) {
        return EFI_INVALID_PARAMETER;
      }
      Version = Version * 10 + (Line[Index] - '0');
    }
    if (Version > 0xFFFF) {
      return EFI_INVALID_PARAMETER;
    }
    Listed->AgentVersion = static_cast<UINT16>(Version);
    return EFI_SUCCESS;
  }
  if (Listed->Count == MAX_LISTED_FILES || Length >= LISTED_PATH_MAX) {
    return EFI_BUFFER_TOO_SMALL;
  }
  CHAR16 *Path = Listed->Paths[Listed->Count++];
  for (UINTN Index = 0; Index < Length; Index++) {
    Path[Index] = Line[Index];
  }
  Path[Length] = u'\0';
  return EFI_SUCCESS;
}

EFI_STATUS ReadListedFiles(const RunnerContext &Context, ListedFiles *Listed) {
  VolumeFile Text;
  EFI_STATUS Status = ReadRunnerFile(Context, EXPECTED_FILE, &Text);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Listed->AgentVersion = 0;
  Listed->Count = 0;
  BOOLEAN First = TRUE;
  UINTN Start = 0;
  while (Start < Text.Size) {
    UINTN End = Start;
    while (End < Text.Size && !IsLineEnd(Text.Data[End])) {
      End++;
    }
    if (End > Start) {
      Status = TakeListedLine(Text.Data.get() + Start, End - Start, Listed, First);
      if (EFI_ERROR(Status)) {
        return Status;
      }
      First = FALSE;
    }
    Start = End + 1;
  }
  return First ? EFI_END_OF_FILE : EFI_SUCCESS;
}

// Runs the driver's parser over the whole manifest, in the order the recovery run calls it. The
// end of the records is the parser's EFI_NOT_FOUND; any other failure is reported, since the
// manifest was made by our own tool and every line of it is a record.
EFI_STATUS ParseManifest(const VolumeFile &Manifest, ParsedManifest *Parsed) {
  const UINTN TextSize = Manifest.Size * sizeof(CHAR16) + sizeof(CHAR16);
  PoolPtr<CHAR16> Text(static_cast<CHAR16 *>(AllocatePool(TextSize)));
  if (!Text) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = ConvertManifestToText(Manifest.Data.get(), Manifest.Size, Text.get(), TextSize);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINTN Position = 0;
  Status = SkipManifestHeader(Text.get(), Manifest.Size, &Position);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  for (;;) {
    ManifestRecord Record;
    UINTN Consumed = 0;
    Status = ReadManifestRecord(Text.get() + Position, &Record, &Consumed);
    if (Status == EFI_NOT_FOUND) {
      return Parsed->Count > 0 ? EFI_SUCCESS : EFI_NOT_FOUND;
    }
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (Parsed->Count == MAX_LISTED_FILES) {
      FreePool(Record.Path);
      return EFI_BUFFER_TOO_SMALL;
    }
    Parsed->Records[Parsed->Count++] = Record;
    Position += Consumed;
  }
}

// The manifest read and parsed; fails the outcome and answers FALSE on the first step that fails.
BOOLEAN LoadParsedManifest(const RunnerContext &Context, ParsedManifest *Parsed, CheckOutcome *Outcome) {
  VolumeFile Manifest;
  EFI_STATUS Status = ReadRunnerFile(Context, MANIFEST_FILE, &Manifest);
  if (EFI_ERROR(Status)) {
    FailStatus(Outcome, u"reading recovery.mft", Status);
    return FALSE;
  }
  Status = ParseManifest(Manifest, Parsed);
  if (EFI_ERROR(Status)) {
    FailStatus(Outcome, u"parsing recovery.mft", Status);
    return FALSE;
  }
  return TRUE;
}

// The driver looks the crypto service up once at start; here every check that needs it does.
BOOLEAN FindCryptoService(CheckOutcome *Outcome) {
  EFI_STATUS Status = LocateCryptoService();
  if (EFI_ERROR(Status)) {
    FailStatus(Outcome, u"no crypto service", Status);
    return FALSE;
  }
  return TRUE;
}

// The signing key loaded as the recovery run loads it from the settings.
BOOLEAN LoadSigningKey(const RunnerContext &Context, CheckOutcome *Outcome) {
  VolumeFile Key;
  EFI_STATUS Status = ReadRunnerFile(Context, KEY_FILE, &Key);
  if (EFI_ERROR(Status)) {
    FailStatus(Outcome, u"reading the key blob", Status);
    return FALSE;
  }
  if (Key.Size != AGENT_SIGNING_KEY_SIZE) {
    Fail(Outcome, u"key blob of %lu bytes", static_cast<UINT64>(Key.Size));
    return FALSE;
  }
  Status = LoadAgentSigningKey(Key.Data.get());
  if (EFI_ERROR(Status)) {
    FailStatus(Outcome, u"LoadAgentSigningKey", Status);
    return FALSE;
  }
  return TRUE;
}

// A listed file as the record names it, read from the recovery folder the way a source folder is
// read: the record's path, separators as written, relative to the folder.
EFI_STATUS ReadListedFile(const RunnerContext &Context, const ManifestRecord &Record, VolumeFile *File) {
  FileHandle Root(OpenVolumeRoot(Context.DeviceHandle));
  if (!Root) {
    return EFI_NOT_FOUND;
  }
  FileHandle Folder;
  EFI_STATUS Status = Root->Open(Root.get(), Folder.out(), RECOVERY_FOLDER, EFI_FILE_MODE_READ, 0);
  if (EFI_ERROR(Status)) {
    (VOID) Folder.release();
    return Status;
  }
  return ReadWholeFile(Folder.get(), Record.Path, File->Data.outVoid(), &File->Size, 0);
}

VOID CheckRecordsMatchListedFiles(const RunnerContext &Context, const VOID *Argument, CheckOutcome *Outcome) {
  (VOID) Argument;
  ListedFiles Listed;
  EFI_STATUS Status = ReadListedFiles(Context, &Listed);
  if (EFI_ERROR(Status)) {
    FailStatus(Outcome, u"reading the expected file list", Status);
    return;
  }
  ParsedManifest Parsed;
  if (!LoadParsedManifest(Context, &Parsed, Outcome)) {
    return;
  }
  if (Parsed.Count != Listed.Count) {
    Fail(Outcome, u"%lu records parsed, %lu files listed", static_cast<UINT64>(Parsed.Count),
         static_cast<UINT64>(Listed.Count));
    return;
  }
  // Each listed path once: equal counts and no path matched twice make the two sets equal.
  BOOLEAN Matched[MAX_LISTED_FILES] = {};
  for (UINTN Record = 0; Record < Parsed.Count; Record++) {
    UINTN Index = 0;
    while (Index < Listed.Count && (Matched[Index] || StrCmp(Parsed.Records[Record].Path, Listed.Paths[Index]) != 0)) {
      Index++;
    }
    if (Index == Listed.Count) {
      Fail(Outcome, u"record %lu names %s, which is not listed once", static_cast<UINT64>(Record),
           Parsed.Records[Record].Path);
      return;
    }
    Matched[Index] = TRUE;
  }
}

VOID CheckAgentVersionRead(const RunnerContext &Context, const VOID *Argument, CheckOutcome *Outcome) {
  (VOID) Argument;
  ListedFiles Listed;
  EFI_STATUS Status = ReadListedFiles(Context, &Listed);
  if (EFI_ERROR(Status)) {
    FailStatus(Outcome, u"reading the expected file list", Status);
    return;
  }
  VolumeFile Manifest;
  Status = ReadRunnerFile(Context, MANIFEST_FILE, &Manifest);
  if (EFI_ERROR(Status)) {
    FailStatus(Outcome, u"reading recovery.mft", Status);
    return;
  }
  UINT16 Version = 0;
  Status = ReadAgentVersion(Manifest.Data.get(), Manifest.Size, &Version);
  if (EFI_ERROR(Status)) {
    FailStatus(Outcome, u"ReadAgentVersion", Status);
  } else if (Version != Listed.AgentVersion) {
    Fail(Outcome, u"agent version %u, the manifest was made with %u", Version, Listed.AgentVersion);
  }
}

// Argument: a BOOLEAN, whether one byte of the manifest is changed first. The signature must hold
// for the manifest as made and fail for the changed one.
VOID CheckSignature(const RunnerContext &Context, const VOID *Argument, CheckOutcome *Outcome) {
  const BOOLEAN Changed = *static_cast<const BOOLEAN *>(Argument);
  if (!FindCryptoService(Outcome) || !LoadSigningKey(Context, Outcome)) {
    return;
  }
  VolumeFile Manifest;
  VolumeFile Signature;
  EFI_STATUS Status = ReadRunnerFile(Context, MANIFEST_FILE, &Manifest);
  if (!EFI_ERROR(Status)) {
    Status = ReadRunnerFile(Context, SIGNATURE_FILE, &Signature);
  }
  if (EFI_ERROR(Status)) {
    FailStatus(Outcome, u"reading the manifest and signature", Status);
    return;
  }
  if (Changed) {
    // A byte inside the records, where a forger would change a digest or a size.
    Manifest.Data[Manifest.Size / 2] ^= 0x01;
  }
  Status = VerifyManifestSignature(Manifest.Data.get(), Manifest.Size, Signature.Data.get(), Signature.Size,
                                   AgentSigningKey);
  if (!Changed && Status != EFI_SUCCESS) {
    FailStatus(Outcome, u"signature refused", Status);
  } else if (Changed && Status != RECOVERY_MANIFEST_SIGNATURE_BAD) {
    FailStatus(Outcome, u"changed manifest gave", Status);
  }
}

// Argument: a BOOLEAN, whether the last byte of every listed file is changed first. Each file as
// made must have its record's size and digest; each changed one must fail its digest.
VOID CheckListedFileDigests(const RunnerContext &Context, const VOID *Argument, CheckOutcome *Outcome) {
  const BOOLEAN Changed = *static_cast<const BOOLEAN *>(Argument);
  ParsedManifest Parsed;
  if (!FindCryptoService(Outcome) || !LoadParsedManifest(Context, &Parsed, Outcome)) {
    return;
  }
  for (UINTN Index = 0; Index < Parsed.Count; Index++) {
    const ManifestRecord &Record = Parsed.Records[Index];
    VolumeFile File;
    EFI_STATUS Status = ReadListedFile(Context, Record, &File);
    if (EFI_ERROR(Status)) {
      Fail(Outcome, u"reading %s: status 0x%lx", Record.Path, Status);
      return;
    }
    if (Changed) {
      File.Data[File.Size - 1] ^= 0x80;
    } else if (File.Size != Record.Size) {
      Fail(Outcome, u"%s has %lu bytes, its record says %lu", Record.Path, static_cast<UINT64>(File.Size), Record.Size);
      return;
    }
    Status = VerifyFileDigest(File.Data.get(), File.Size, Record.Digest);
    if (!Changed && Status != EFI_SUCCESS) {
      Fail(Outcome, u"digest of %s: status 0x%lx", Record.Path, Status);
      return;
    }
    if (Changed && Status != EFI_SECURITY_VIOLATION) {
      Fail(Outcome, u"changed %s gave status 0x%lx", Record.Path, Status);
      return;
    }
  }
}

constexpr BOOLEAN AS_MADE = FALSE;
constexpr BOOLEAN CHANGE_ONE_BYTE = TRUE;

constexpr ScenarioStep MANIFEST_SCENARIO[] = {
    {u"standin_image_starts", CheckImageStarts, u"\\PlatformStandIn.efi"},
    {u"manifest_records_match_listed_files", CheckRecordsMatchListedFiles, nullptr},
    {u"manifest_agent_version_read", CheckAgentVersionRead, nullptr},
    {u"manifest_signature_verifies", CheckSignature, &AS_MADE},
    {u"manifest_file_digests_match", CheckListedFileDigests, &AS_MADE},
    {u"changed_manifest_refused", CheckSignature, &CHANGE_ONE_BYTE},
    {u"changed_files_refused", CheckListedFileDigests, &CHANGE_ONE_BYTE},
};

} // namespace

Span<const ScenarioStep> ManifestScenarioSteps() { return Span<const ScenarioStep>(MANIFEST_SCENARIO); }
