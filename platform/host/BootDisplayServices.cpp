/*
 * Lets a driver call graphics output, boot logo and a platform value while the models keep a log a
 * test can read. Each Install fills in the protocol's function pointers and publishes it; a later
 * call arrives at a static member, which has to find its object again. Graphics output and the
 * logo do so through the Owner pointer behind the protocol, the platform value through one global
 * pointer. Refused calls leave the logs unchanged.
 */
#include "BootDisplayServices.h"

#include "platform/lib/Memory.h"

namespace sim {

namespace {

// Set by Install and cleared by the destructor; the last service to call Install is the one Read
// and Write reach.
PlatformValueService *gLiveValueService = nullptr;

// The installed protocols lead back to their model through the instance record they start.
template <typename Owner, typename Protocol> Owner *OwnerOf(Protocol *This) {
  // The cast holds only while Protocol is the first member of Interface, so that both share one
  // address.
  return This == nullptr ? nullptr : reinterpret_cast<typename Owner::Interface *>(This)->Owner;
}

} // namespace

GraphicsOutputModel::~GraphicsOutputModel() {
  // BootServices_ is set only once Install has succeeded, so a model that never got installed has
  // nothing to remove.
  if (BootServices_ != nullptr) {
    (void)BootServices_->UninstallProtocolInterface(Handle_, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &Service.Protocol);
  }
}

EFI_STATUS GraphicsOutputModel::Install(EFI_BOOT_SERVICES *BootServices, EFI_HANDLE Handle) {
  Service.Owner = this;
  EFI_GRAPHICS_OUTPUT_PROTOCOL &Protocol = Service.Protocol;
  Protocol.QueryMode = QueryMode;
  Protocol.SetMode = SetMode;
  // The protocol points at Mode_ and Mode_ at Info_, both inside this object, so SetMode changes
  // what callers see without touching these pointers.
  Protocol.Mode = &Mode_;
  Mode_.MaxMode = static_cast<UINT32>(Modes_.size());
  Mode_.Mode = 0;
  Mode_.Info = &Info_;
  Mode_.SizeOfInfo = sizeof(Info_);
  if (!Modes_.empty()) {
    Info_.HorizontalResolution = Modes_[0].Width;
    Info_.VerticalResolution = Modes_[0].Height;
  }
  EFI_STATUS Status = BootServices->InstallProtocolInterface(&Handle, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID,
                                                             EFI_NATIVE_INTERFACE, &Protocol);
  if (Status == EFI_SUCCESS) {
    BootServices_ = BootServices;
    // Handle is kept after the call because a null one is replaced by the handle the call creates.
    Handle_ = Handle;
  }
  return Status;
}

EFI_STATUS EFIAPI GraphicsOutputModel::QueryMode(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, UINT32 ModeNumber,
                                                 UINTN *SizeOfInfo, EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **Info) {
  GraphicsOutputModel *Self = OwnerOf<GraphicsOutputModel>(This);
  if (Self == nullptr || SizeOfInfo == nullptr || Info == nullptr || ModeNumber >= Self->Modes_.size()) {
    return EFI_INVALID_PARAMETER;
  }
  const GraphicsMode &Mode = Self->Modes_[ModeNumber];
  if (Mode.QueryFails) {
    return EFI_DEVICE_ERROR;
  }
  // The answer is a pool buffer that the caller must free, as UEFI has it; the outputs are written
  // only on success.
  auto *Answer = static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *>(AllocateZeroPool(sizeof(**Info)));
  if (Answer == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Answer->HorizontalResolution = Mode.Width;
  Answer->VerticalResolution = Mode.Height;
  Answer->PixelFormat = PixelBlueGreenRedReserved8BitPerColor;
  Answer->PixelsPerScanLine = Mode.Width;
  *SizeOfInfo = sizeof(*Answer);
  *Info = Answer;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GraphicsOutputModel::SetMode(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, UINT32 ModeNumber) {
  GraphicsOutputModel *Self = OwnerOf<GraphicsOutputModel>(This);
  if (Self == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // With three modes, 0 to 2 are accepted and 3 is refused before anything is recorded.
  if (ModeNumber >= Self->Modes_.size()) {
    return EFI_UNSUPPORTED;
  }
  Self->Set_.push_back(ModeNumber);
  Self->Mode_.Mode = ModeNumber;
  Self->Info_.HorizontalResolution = Self->Modes_[ModeNumber].Width;
  Self->Info_.VerticalResolution = Self->Modes_[ModeNumber].Height;
  return EFI_SUCCESS;
}

EFI_STATUS BootLogoService::Install(EFI_BOOT_SERVICES *BootServices) {
  Service.Protocol.SetBootLogo = SetBootLogo;
  Service.Owner = this;
  EFI_HANDLE Handle = nullptr;
  return BootServices->InstallProtocolInterface(&Handle, &EFI_BOOT_LOGO_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                                &Service.Protocol);
}

EFI_STATUS EFIAPI BootLogoService::SetBootLogo(EFI_BOOT_LOGO_PROTOCOL *This, EFI_GRAPHICS_OUTPUT_BLT_PIXEL *BltBuffer,
                                               UINTN DestinationX, UINTN DestinationY, UINTN Width, UINTN Height) {
  BootLogoService *Self = OwnerOf<BootLogoService>(This);
  if (Self == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Only the presence of an image is noted; the pixels are not read.
  Self->Calls_.push_back({BltBuffer != nullptr, DestinationX, DestinationY, Width, Height});
  return EFI_SUCCESS;
}

PlatformValueService::~PlatformValueService() {
  // If a newer service has taken over, destroying an older one must not detach it.
  if (gLiveValueService == this) {
    gLiveValueService = nullptr;
  }
}

EFI_STATUS PlatformValueService::Install(EFI_BOOT_SERVICES *BootServices) {
  Protocol.Read = Read;
  Protocol.Write = Write;
  // Set before the install, so code notified of the new protocol can already read and write the
  // value.
  gLiveValueService = this;
  EFI_HANDLE Handle = nullptr;
  return BootServices->InstallProtocolInterface(&Handle, &PLATFORM_VALUE_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                                &Protocol);
}

EFI_STATUS EFIAPI PlatformValueService::Read(UINT32 *Value) {
  if (gLiveValueService == nullptr || Value == nullptr) {
    return EFI_NOT_READY;
  }
  *Value = gLiveValueService->Value_;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PlatformValueService::Write(UINT32 Value) {
  if (gLiveValueService == nullptr) {
    return EFI_NOT_READY;
  }
  gLiveValueService->Value_ = Value;
  gLiveValueService->Writes_.push_back(Value);
  return EFI_SUCCESS;
}

} // namespace sim
