#include "RecoveryDownloadStandIn.h"

#include "../lib/Memory.h"
#include "../lib/SafeString.h"

namespace {

IMAGE_STATE(RecoveryDownloadStandIn) constinit RecoveryDownloadScript *mScript = nullptr;
IMAGE_STATE_REGISTER(RecoveryDownloadStandIn);

enum class OptionForm { Unknown, Number64, Number8, Text };

struct OptionEntry {
  UINTN Number;
  OptionForm Form;
};

constexpr OptionEntry OPTION_FORMS[] = {
    {RECOVERY_DOWNLOAD_OPTION_EXPECTED_SIZE, OptionForm::Number64},
    {RECOVERY_DOWNLOAD_OPTION_ADDRESS_LIST, OptionForm::Text},
    {RECOVERY_DOWNLOAD_OPTION_ADDRESS_LOCK, OptionForm::Number8},
    {RECOVERY_DOWNLOAD_OPTION_STATIC_ADDRESS, OptionForm::Text},
    {RECOVERY_DOWNLOAD_OPTION_STATIC_MASK, OptionForm::Text},
    {RECOVERY_DOWNLOAD_OPTION_STATIC_GATEWAY, OptionForm::Text},
    {RECOVERY_DOWNLOAD_OPTION_STATIC_CONFIG, OptionForm::Number8},
};

OptionForm FormOf(UINTN Option) {
  for (const OptionEntry &Entry : OPTION_FORMS) {
    if (Entry.Number == Option) {
      return Entry.Form;
    }
  }
  return OptionForm::Unknown;
}

EFI_STATUS EFIAPI DescribeStatus(EFI_STATUS Status, CHAR16 **Text) {
  if (Text == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Text = nullptr;
  for (UINTN Index = 0; Index < mScript->TextCount; Index++) {
    if (mScript->Texts[Index].Status == Status) {
      *Text = StrDuplicate(mScript->Texts[Index].Text);
      return *Text != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI Download(RECOVERY_DOWNLOAD_PROTOCOL *This, const CHAR8 *Url, VOID **Buffer, UINTN *Size,
                           RECOVERY_DOWNLOAD_PROGRESS Progress) {
  if (This != RecoveryDownloadStandInInterface() || Url == nullptr || Buffer == nullptr || Size == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  mScript->DownloadCalls++;
  (VOID) AsciiStrnCpyS(mScript->LastUrl, sizeof(mScript->LastUrl), Url, sizeof(mScript->LastUrl) - 1);
  for (UINTN Index = 0; Index < mScript->FileCount; Index++) {
    const RecoveryDownloadFile &File = mScript->Files[Index];
    if (AsciiStrCmp(File.Url, Url) != 0) {
      continue;
    }
    if (EFI_ERROR(File.Status)) {
      return File.Status;
    }
    VOID *Copy = AllocateCopyPool(File.Size == 0 ? 1 : File.Size, File.Bytes);
    if (Copy == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    if (Progress != nullptr) {
      (VOID) Progress(File.Size, 0);
      (VOID) Progress(File.Size, File.Size);
    }
    *Buffer = Copy;
    *Size = File.Size;
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI SetOption(RECOVERY_DOWNLOAD_PROTOCOL *This, UINTN Option, const VOID *Value) {
  OptionForm Form = FormOf(Option);
  if (This != RecoveryDownloadStandInInterface() || Value == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Form == OptionForm::Unknown) {
    return EFI_UNSUPPORTED;
  }
  RecoveryDownloadOptionValue &Slot = mScript->Options[Option];
  if (Form == OptionForm::Text) {
    const auto *Text = static_cast<const CHAR8 *>(Value);
    if (AsciiStrnLenS(Text, RECOVERY_DOWNLOAD_TEXT_OPTION_MAX) >= RECOVERY_DOWNLOAD_TEXT_OPTION_MAX) {
      return EFI_BAD_BUFFER_SIZE;
    }
    (VOID) AsciiStrCpyS(Slot.Text, RECOVERY_DOWNLOAD_TEXT_OPTION_MAX, Text);
  } else {
    Slot.Number = Form == OptionForm::Number64 ? ReadUnaligned64(Value) : *static_cast<const UINT8 *>(Value);
  }
  Slot.Set = TRUE;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetOption(RECOVERY_DOWNLOAD_PROTOCOL *This, UINTN Option, VOID *Value) {
  OptionForm Form = FormOf(Option);
  if (This != RecoveryDownloadStandInInterface() || Value == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Form == OptionForm::Unknown) {
    return EFI_UNSUPPORTED;
  }
  const RecoveryDownloadOptionValue &Slot = mScript->Options[Option];
  if (!Slot.Set) {
    return EFI_NOT_FOUND;
  }
  switch (Form) {
  case OptionForm::Text:
    *static_cast<const CHAR8 **>(Value) = Slot.Text;
    break;
  case OptionForm::Number64:
    WriteUnaligned64(Value, Slot.Number);
    break;
  default:
    *static_cast<UINT8 *>(Value) = static_cast<UINT8>(Slot.Number);
    break;
  }
  return EFI_SUCCESS;
}

constinit RECOVERY_DOWNLOAD_PROTOCOL mService = {DescribeStatus, nullptr, Download, nullptr,
                                                 nullptr,        nullptr, SetOption, GetOption};

} // namespace

RECOVERY_DOWNLOAD_PROTOCOL *RecoveryDownloadStandInInterface() { return &mService; }

EFI_STATUS InstallRecoveryDownloadStandIn(EFI_BOOT_SERVICES *BootServices, RecoveryDownloadScript *Script,
                                          EFI_HANDLE *Handle) {
  if (BootServices == nullptr || Script == nullptr || Handle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  mScript = Script;
  return BootServices->InstallProtocolInterface(Handle, &RECOVERY_DOWNLOAD_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                                &mService);
}
