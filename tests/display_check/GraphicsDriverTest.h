// The fixture of the tests around the graphics drivers: DisplayCheckDxe loaded from a firmware
// volume of its own (so it finds its VBT and GOP driver files there), the board-ID controller
// behind ports 0x9FF/0x98A, and the outside services of the VBIOS string, the Intel policy, the
// boot-phase hook and the setup warning as stand-ins. What the driver keeps by design for the rest
// of the boot (the loaded VBT images, the NVS pages) is handed back before the leak check.
#pragma once

#include "DisplayDriverTest.h"
#include "platform/host/FirmwareVolumeModel.h"
#include "platform/host/GraphicsDriverStandIns.h"
#include "platform/host/SetupBrowserServices.h"
#include "platform/services/GraphicsDriverServices.h"

// The controller that reports the board ID: a bank register and, in bank 12, the board ID.
struct BoardIdController {
  UINT8 Bank = 12;
  UINT8 BoardId = 0x00;
  std::vector<UINT8> BankWrites;
};

class GraphicsDriverTest : public DisplayDriverTest {
protected:
  static constexpr EFI_GUID VOLUME_NAME = {
      0x6e0d3a52, 0x21c4, 0x4f0b, {0x9d, 0x1a, 0x5a, 0x52, 0x7c, 0x31, 0x08, 0x44}};

  void SetUp() override;
  void TearDown() override;

  // Loads the driver from its file on the volume and starts it, as the DXE dispatcher does.
  EFI_STATUS StartDriverFromVolume();
  // A machine with an Intel host bridge and an Intel display at 00:02.0.
  sim::PciFunction &AddIntelIntegrated(std::vector<UINT8> Rom = {});
  // The VBT file of the given name on the volume.
  void PutVbt(const EFI_GUID &File, std::vector<UINT8> Image) { Volume.AddRawFile(File, std::move(Image)); }
  // The variables the driver publishes; nothing when absent.
  std::optional<UINT64> VbtAddressVariable() const;
  std::optional<UINT32> VbtSizeVariable() const;
  // The installed GOP policy, or null.
  GOP_PLATFORM_POLICY_PROTOCOL *GopPolicy();

  sim::FirmwareVolume Volume{Sim.Log};
  BoardIdController Board;
};

// Names each GUID the way the registry writes it, for tables of cases.
EFI_GUID GuidOf(const char *Text);
