// Listening for Block I/O as it is installed or reinstalled, which both storage layers of the
// simulated platform do: one notification on the protocol that, each time it runs, hands over
// every handle registered since it last ran.
#pragma once

#include <functional>
#include <utility>

#include "platform/uefi/BlockIo.h"

namespace sim {

class BlockIoWatch {
public:
  using Arrival = std::function<void(EFI_HANDLE Device)>;

  BlockIoWatch(EFI_BOOT_SERVICES *BootServices, Arrival OnArrival)
      : BootServices_(BootServices), OnArrival_(std::move(OnArrival)) {}
  BlockIoWatch(const BlockIoWatch &) = delete;
  BlockIoWatch &operator=(const BlockIoWatch &) = delete;

  EFI_STATUS Start() {
    EFI_STATUS Status = BootServices_->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnBlockIo, this, &Event_);
    if (Status == EFI_SUCCESS) {
      Status = BootServices_->RegisterProtocolNotify(&EFI_BLOCK_IO_PROTOCOL_GUID, Event_, &Registration_);
    }
    return Status;
  }

  void Stop() {
    if (Event_ != nullptr) {
      (void)BootServices_->CloseEvent(Event_);
      Event_ = nullptr;
    }
  }

private:
  static VOID EFIAPI OnBlockIo(EFI_EVENT, VOID *Context) {
    auto *Watch = static_cast<BlockIoWatch *>(Context);
    for (;;) {
      EFI_HANDLE Handle = nullptr;
      UINTN Size = sizeof(Handle);
      if (Watch->BootServices_->LocateHandle(ByRegisterNotify, nullptr, Watch->Registration_, &Size, &Handle) !=
          EFI_SUCCESS) {
        return;
      }
      Watch->OnArrival_(Handle);
    }
  }

  EFI_BOOT_SERVICES *BootServices_;
  Arrival OnArrival_;
  EFI_EVENT Event_ = nullptr;
  VOID *Registration_ = nullptr;
};

} // namespace sim
