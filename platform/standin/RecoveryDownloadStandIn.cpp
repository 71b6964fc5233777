/*
 * Answers the download protocol from a script that installation stores in mScript and the protocol
 * functions share. A download counts itself, runs the script's hook, notes the expected-size
 * option and splits the credentials off the URL. It then checks them if the script asks for any,
 * and looks for the file first in the table, then in the folder. Values given to SetOption land in
 * the same script, which is how a later download finds them. Installation has to come before any
 * protocol call, because the functions use mScript as it is.
 */
#include "RecoveryDownloadStandIn.h"

#include "../lib/Memory.h"
#include "../lib/SafeString.h"
#include "platform/uefi/SimpleFileSystem.h"

namespace {

IMAGE_STATE(RecoveryDownloadStandIn) constinit RecoveryDownloadScript *mScript = nullptr;
IMAGE_STATE_REGISTER(RecoveryDownloadStandIn);

EFI_STATUS EFIAPI DescribeStatus(EFI_STATUS Status, CHAR16 **Text) {
  if (Text == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Text = nullptr;
  for (UINTN Index = 0; Index < mScript->TextCount; Index++) {
    // The first entry with this status wins. The caller gets a copy of the text, not the table's
    // own string, and *Text stays null when the copy cannot be made.
    if (mScript->Texts[Index].Status == Status) {
      *Text = StrDuplicate(mScript->Texts[Index].Text);
      return *Text != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
    }
  }
  return EFI_NOT_FOUND;
}

constexpr UINTN CredentialCapacity = 128;
constexpr UINTN PathCapacity = 512;

// Gives 0 to 15 for a hex digit of either case, so 'b' and 'B' are both 11. The -1 for other
// characters lets Decode refuse a broken escape.
INTN HexValue(CHAR8 Character) {
  if (Character >= '0' && Character <= '9') {
    return Character - '0';
  }
  if (Character >= 'a' && Character <= 'f') {
    return Character - 'a' + 10;
  }
  if (Character >= 'A' && Character <= 'F') {
    return Character - 'A' + 10;
  }
  return -1;
}

// Decodes Length characters of Text into Out (Capacity bytes with the NUL).
EFI_STATUS Decode(const CHAR8 *Text, UINTN Length, CHAR8 *Out, UINTN Capacity) {
  UINTN Written = 0;
  for (UINTN Index = 0; Index < Length; Index++) {
    CHAR8 Character = Text[Index];
    if (Character == '%') {
      // Both digits must lie inside Length, because Text runs on into the rest of the URL. "%4"
      // with Length 2 fails here instead of taking the separator after it as a digit.
      if (Index + 2 >= Length) {
        return EFI_INVALID_PARAMETER;
      }
      INTN High = HexValue(Text[Index + 1]);
      INTN Low = HexValue(Text[Index + 2]);
      if (High < 0 || Low < 0) {
        return EFI_INVALID_PARAMETER;
      }
      // "%41" gives 4 * 16 + 1 = 65, the letter 'A'. The index then skips the two digits and the
      // loop itself steps past the '%'.
      Character = static_cast<CHAR8>(High * 16 + Low);
      Index += 2;
    }
    // Holds one byte back for the NUL, so a Capacity of 128 takes 127 decoded characters. An
    // escape counts as one.
    if (Written + 1 >= Capacity) {
      return EFI_BUFFER_TOO_SMALL;
    }
    Out[Written++] = Character;
  }
  Out[Written] = '\0';
  return EFI_SUCCESS;
}

// Reads Path (after the host, '/' separated) from the script's folder into a new pool buffer.
EFI_STATUS ReadFromFolder(EFI_FILE_PROTOCOL *Folder, const CHAR8 *Path, VOID **Buffer, UINTN *Size) {
  CHAR16 Name[PathCapacity];
  UINTN Length = AsciiStrnLenS(Path, PathCapacity);
  if (Length == 0 || Length >= PathCapacity) {
    return EFI_NOT_FOUND;
  }
  // The loop includes index Length, so the NUL is copied too. The cast through UINT8 keeps bytes
  // above 0x7F from being sign-extended into a different character.
  for (UINTN Index = 0; Index <= Length; Index++) {
    Name[Index] = Path[Index] == '/' ? u'\\' : static_cast<CHAR16>(static_cast<UINT8>(Path[Index]));
  }
  EFI_FILE_PROTOCOL *File = nullptr;
  EFI_STATUS Status = Folder->Open(Folder, &File, Name, EFI_FILE_MODE_READ, 0);
  if (EFI_ERROR(Status)) {
    return EFI_NOT_FOUND;
  }
  // The file's name follows the fixed part of EFI_FILE_INFO, so the buffer needs room for both.
  UINT8 InfoBuffer[SIZE_OF_EFI_FILE_INFO + PathCapacity * sizeof(CHAR16)];
  UINTN InfoSize = sizeof(InfoBuffer);
  Status = File->GetInfo(File, &EFI_FILE_INFO_ID, &InfoSize, InfoBuffer);
  auto *Info = reinterpret_cast<EFI_FILE_INFO *>(InfoBuffer);
  // A directory can be opened like a file, so its attribute has to be checked before its size is
  // used.
  if (EFI_ERROR(Status) || (Info->Attribute & EFI_FILE_DIRECTORY) != 0) {
    File->Close(File);
    return EFI_NOT_FOUND;
  }
  UINTN FileSize = static_cast<UINTN>(Info->FileSize);
  // An empty file still gets a one-byte buffer, so success comes with a pointer to free while the
  // size reported is 0.
  VOID *Data = AllocatePool(FileSize == 0 ? 1 : FileSize);
  if (Data == nullptr) {
    File->Close(File);
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN ReadSize = FileSize;
  Status = File->Read(File, &ReadSize, Data);
  File->Close(File);
  // A short read counts as a device error. The outputs are set only after the whole file has
  // arrived, so a failure leaves nothing for the caller to free.
  if (EFI_ERROR(Status) || ReadSize != FileSize) {
    FreePool(Data);
    return EFI_ERROR(Status) ? Status : EFI_DEVICE_ERROR;
  }
  *Buffer = Data;
  *Size = FileSize;
  return EFI_SUCCESS;
}

// Reports 0, then Steps values in between, then the full size: Size 100 with 3 steps gives 0, 25,
// 50, 75, 100. Dividing first rounds down, so Size 10 gives 2, 4, 6, and the separate last call
// still reaches 10.
VOID ReportProgress(RECOVERY_DOWNLOAD_PROGRESS Progress, UINTN Size, UINT32 Steps) {
  if (Progress == nullptr) {
    return;
  }
  (VOID) Progress(Size, 0);
  for (UINT32 Step = 1; Step <= Steps; Step++) {
    (VOID) Progress(Size, static_cast<UINT64>(Size) / (Steps + 1) * Step);
  }
  (VOID) Progress(Size, Size);
}

// The path after "scheme://host", or null when the URL has none.
const CHAR8 *PathAfterHost(const CHAR8 *Url) {
  for (const CHAR8 *Character = Url; Character[0] != '\0'; Character++) {
    if (Character[0] == ':' && Character[1] == '/' && Character[2] == '/') {
      for (const CHAR8 *Path = Character + 3; *Path != '\0'; Path++) {
        if (*Path == '/') {
          return Path + 1;
        }
      }
      return nullptr;
    }
  }
  return nullptr;
}

EFI_STATUS EFIAPI Download(RECOVERY_DOWNLOAD_PROTOCOL *This, const CHAR8 *Url, VOID **Buffer, UINTN *Size,
                           RECOVERY_DOWNLOAD_PROGRESS Progress) {
  if (This != RecoveryDownloadStandInInterface() || Url == nullptr || Buffer == nullptr || Size == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  mScript->DownloadCalls++;
  // Runs before the options and the file table are read, so what the hook changes already counts
  // for this download.
  if (mScript->BeforeDownload != nullptr) {
    mScript->BeforeDownload(mScript, Url);
  }
  const RecoveryDownloadOptionValue &Expected = mScript->Options[RECOVERY_DOWNLOAD_OPTION_EXPECTED_SIZE];
  // Noted before the URL is examined, so a download refused later still shows the size it was
  // called with.
  mScript->ExpectedSizeSet = Expected.Set;
  mScript->ExpectedSize = Expected.Number;
  CHAR8 User[CredentialCapacity];
  CHAR8 Password[CredentialCapacity];
  CHAR8 Rest[sizeof(mScript->LastUrl)];
  EFI_STATUS Status = SplitDownloadUrl(Url, User, Password, CredentialCapacity, Rest, sizeof(Rest));
  if (EFI_ERROR(Status)) {
    mScript->LastUrl[0] = '\0';
    return Status == EFI_BUFFER_TOO_SMALL ? EFI_ACCESS_DENIED : EFI_INVALID_PARAMETER;
  }
  (VOID) AsciiStrCpyS(mScript->LastUrl, sizeof(mScript->LastUrl), Rest);
  const CHAR8 *Key = Url;
  mScript->CredentialsMatched = FALSE;
  if (mScript->UserName != nullptr) {
    const CHAR8 *ExpectedPassword = mScript->Password != nullptr ? mScript->Password : "";
    if (AsciiStrCmp(User, mScript->UserName) != 0 || AsciiStrCmp(Password, ExpectedPassword) != 0) {
      return EFI_ACCESS_DENIED;
    }
    mScript->CredentialsMatched = TRUE;
    Key = Rest;
  }
  for (UINTN Index = 0; Index < mScript->FileCount; Index++) {
    const RecoveryDownloadFile &File = mScript->Files[Index];
    if (AsciiStrCmp(File.Url, Key) != 0) {
      continue;
    }
    // A scripted failure ends the download here; the folder is not tried and the outputs stay
    // untouched.
    if (EFI_ERROR(File.Status)) {
      return File.Status;
    }
    VOID *Copy = AllocateCopyPool(File.Size == 0 ? 1 : File.Size, File.Bytes);
    if (Copy == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    ReportProgress(Progress, File.Size, File.ProgressSteps);
    *Buffer = Copy;
    *Size = File.Size;
    return EFI_SUCCESS;
  }
  const CHAR8 *Path = PathAfterHost(Rest);
  if (mScript->Folder != nullptr && Path != nullptr) {
    Status = ReadFromFolder(mScript->Folder, Path, Buffer, Size);
    // The file has been read whole by now, so progress is just the first call with 0 and the last
    // with the full size.
    if (!EFI_ERROR(Status)) {
      ReportProgress(Progress, *Size, 0);
    }
    return Status;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI SetOption(RECOVERY_DOWNLOAD_PROTOCOL *This, UINTN Option, const VOID *Value) {
  if (This != RecoveryDownloadStandInInterface() || Value == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return StoreDownloadOption(mScript->Options, Option, Value);
}

EFI_STATUS EFIAPI GetOption(RECOVERY_DOWNLOAD_PROTOCOL *This, UINTN Option, VOID *Value) {
  if (This != RecoveryDownloadStandInInterface() || Value == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return LoadDownloadOption(mScript->Options, Option, Value);
}

constinit RECOVERY_DOWNLOAD_PROTOCOL mService = {DescribeStatus, nullptr, Download,  nullptr,
                                                 nullptr,        nullptr, SetOption, GetOption};

} // namespace

RECOVERY_DOWNLOAD_PROTOCOL *RecoveryDownloadStandInInterface() { return &mService; }

EFI_STATUS InstallRecoveryDownloadStandIn(EFI_BOOT_SERVICES *BootServices, RecoveryDownloadScript *Script,
                                          EFI_HANDLE *Handle) {
  if (BootServices == nullptr || Script == nullptr || Handle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Set before the interface is published, because installing a protocol can signal waiting
  // components that call it at once. A later installation replaces the script for every handle, as
  // they share mService.
  mScript = Script;
  return BootServices->InstallProtocolInterface(Handle, &RECOVERY_DOWNLOAD_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                                &mService);
}

EFI_STATUS SplitDownloadUrl(const CHAR8 *Url, CHAR8 *User, CHAR8 *Password, UINTN Capacity, CHAR8 *RestBuffer,
                            UINTN RestCapacity) {
  if (Url == nullptr || User == nullptr || Password == nullptr || Capacity == 0 || RestBuffer == nullptr ||
      RestCapacity == 0) {
    return EFI_INVALID_PARAMETER;
  }
  User[0] = '\0';
  Password[0] = '\0';
  // The user information runs from after "://" (or the start, without a scheme) to the first '@'
  // that comes before any '/', '?' or '#': the rules by which a server tells it from the host.
  const CHAR8 *Start = Url;
  // The search for "://" stops at the first '/', '?' or '#', so one inside a path or query is not
  // taken for the scheme's end.
  for (const CHAR8 *Character = Url; *Character != '\0'; Character++) {
    if (Character[0] == ':' && Character[1] == '/' && Character[2] == '/') {
      Start = Character + 3;
      break;
    }
    if (*Character == '/' || *Character == '?' || *Character == '#') {
      break;
    }
  }
  const CHAR8 *At = nullptr;
  for (const CHAR8 *Character = Start;
       *Character != '\0' && *Character != '/' && *Character != '?' && *Character != '#'; Character++) {
    if (*Character == '@') {
      At = Character;
      break;
    }
  }
  UINTN UrlLength = AsciiStrnLenS(Url, SAFE_STRING_MAX);
  if (At == nullptr) {
    if (UrlLength >= RestCapacity) {
      return EFI_BUFFER_TOO_SMALL;
    }
    CopyMem(RestBuffer, Url, UrlLength + 1);
    return EFI_SUCCESS;
  }
  const CHAR8 *Colon = nullptr;
  // The first colon divides the two: "u:a:b" gives user "u" and password "a:b". Separators are
  // found before decoding, so a colon or '@' within the user name must be written as %3A or %40.
  for (const CHAR8 *Character = Start; Character < At; Character++) {
    if (*Character == ':') {
      Colon = Character;
      break;
    }
  }
  const CHAR8 *UserEnd = Colon != nullptr ? Colon : At;
  EFI_STATUS Status = Decode(Start, static_cast<UINTN>(UserEnd - Start), User, Capacity);
  if (!EFI_ERROR(Status) && Colon != nullptr) {
    Status = Decode(Colon + 1, static_cast<UINTN>(At - Colon - 1), Password, Capacity);
  }
  // A bad password also clears the user name already decoded, so callers never see half of the
  // credentials.
  if (EFI_ERROR(Status)) {
    User[0] = '\0';
    Password[0] = '\0';
    return Status;
  }
  UINTN SchemeLength = static_cast<UINTN>(Start - Url);
  UINTN TailLength = UrlLength - static_cast<UINTN>(At + 1 - Url);
  if (SchemeLength + TailLength >= RestCapacity) {
    return EFI_BUFFER_TOO_SMALL;
  }
  CopyMem(RestBuffer, Url, SchemeLength);
  CopyMem(RestBuffer + SchemeLength, At + 1, TailLength + 1);
  return EFI_SUCCESS;
}
