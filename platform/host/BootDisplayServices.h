// What the boot of a recovery agent meets on the platform besides storage: graphics output on the
// console handle with a list of modes, the boot-logo service, and the platform-value service.
// Each records what the driver asked of it, so a test can check the mode chosen, the logo cleared
// and the value changed and put back.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "platform/services/PlatformValue.h"
#include "platform/uefi/BootLogo.h"
#include "platform/uefi/GraphicsOutput.h"
#include "platform/uefi/SystemTable.h"

namespace sim {

struct GraphicsMode {
  UINT32 Width;
  UINT32 Height;
  bool QueryFails = false;
};

class GraphicsOutputModel {
public:
  explicit GraphicsOutputModel(std::vector<GraphicsMode> Modes) : Modes_(std::move(Modes)) {}
  ~GraphicsOutputModel();
  GraphicsOutputModel(const GraphicsOutputModel &) = delete;
  GraphicsOutputModel &operator=(const GraphicsOutputModel &) = delete;

  // Installs the protocol on Handle (the console-out handle, as the console splitter has it).
  EFI_STATUS Install(EFI_BOOT_SERVICES *BootServices, EFI_HANDLE Handle);
  const std::vector<UINT32> &ModesSet() const { return Set_; }
  UINT32 CurrentMode() const { return Mode_.Mode; }

  // What is installed: the protocol first, so the members find their model from This.
  struct Interface {
    EFI_GRAPHICS_OUTPUT_PROTOCOL Protocol;
    GraphicsOutputModel *Owner;
  };
  Interface Service{};

private:
  static EFI_STATUS EFIAPI QueryMode(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, UINT32 ModeNumber, UINTN *SizeOfInfo,
                                     EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **Info);
  static EFI_STATUS EFIAPI SetMode(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, UINT32 ModeNumber);

  std::vector<GraphicsMode> Modes_;
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE Mode_{};
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION Info_{};
  std::vector<UINT32> Set_;
  EFI_BOOT_SERVICES *BootServices_ = nullptr;
  EFI_HANDLE Handle_ = nullptr;
};

struct BootLogoCall {
  bool ImageGiven;
  UINTN X, Y, Width, Height;
};

class BootLogoService {
public:
  EFI_STATUS Install(EFI_BOOT_SERVICES *BootServices);
  const std::vector<BootLogoCall> &Calls() const { return Calls_; }
  struct Interface {
    EFI_BOOT_LOGO_PROTOCOL Protocol;
    BootLogoService *Owner;
  };
  Interface Service{};

private:
  static EFI_STATUS EFIAPI SetBootLogo(EFI_BOOT_LOGO_PROTOCOL *This, EFI_GRAPHICS_OUTPUT_BLT_PIXEL *BltBuffer,
                                       UINTN DestinationX, UINTN DestinationY, UINTN Width, UINTN Height);
  std::vector<BootLogoCall> Calls_;
};

// The members take no This: the one live service is the one they reach.
class PlatformValueService {
public:
  explicit PlatformValueService(UINT32 Value) : Value_(Value) {}
  ~PlatformValueService();
  PlatformValueService(const PlatformValueService &) = delete;
  PlatformValueService &operator=(const PlatformValueService &) = delete;

  EFI_STATUS Install(EFI_BOOT_SERVICES *BootServices);
  UINT32 Value() const { return Value_; }
  const std::vector<UINT32> &Writes() const { return Writes_; }
  PLATFORM_VALUE_PROTOCOL Protocol{};

private:
  static EFI_STATUS EFIAPI Read(UINT32 *Value);
  static EFI_STATUS EFIAPI Write(UINT32 Value);
  UINT32 Value_;
  std::vector<UINT32> Writes_;
};

} // namespace sim
