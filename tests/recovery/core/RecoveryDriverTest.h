// The fixture of the tests that drive VexOsRecovery as firmware does: the simulator with HII, the
// PCD protocols, the SMM channel with a handler that records every event record, the extended
// CMOS bank, the dialog stand-ins and the doubles of the other outside services. The driver is
// loaded through its real entry point. The trigger tests link the recovery run's double
// (RecoveryRunDouble.h), the run's own tests the real run.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "ServiceDoubles.h"
#include "platform/host/DialogServices.h"
#include "recovery/core/FirmwareMessage.h"
#include "recovery/core/RecoveryVariables.h"
#include "platform/services/OsRecovery.h"
#include "support/SimulatorTest.h"

extern "C" EFI_STATUS EFIAPI VexOsRecoveryEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Names each instantiated case of a table after its Name member.
inline constexpr auto CaseName = [](const auto &Info) { return std::string(Info.param.Name); };

struct SeenRecord {
  UINT8 FunctionCode;
  RecoveryEventRecord Record;
  EFI_TPL Tpl; // the level the sender ran at
};

class RecoveryDriverTest : public SimulatorTest {
protected:
  static constexpr UINT32 NV_BS_RT =
      EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

  void SetUp() override {
    SimulatorTest::SetUp();
    Sim.Io.AddIndexedBank(0x72, 0x73, &Cmos);
    ASSERT_EQ(Sim.Hii.Install(gBS), EFI_SUCCESS);
    ASSERT_EQ(Sim.Pcds.Install(gBS), EFI_SUCCESS);
    // The platform declares the setting the driver publishes; firmware faults on an undeclared one.
    if (DeclareRecoverySetting) {
      Sim.Pcds.DefineBool(&RECOVERY_ENABLED_SETTING_TOKEN_SPACE_GUID, RECOVERY_ENABLED_SETTING_TOKEN, false);
    }
    ASSERT_EQ(Dialogs.InstallAll(gBS), EFI_SUCCESS);
    ASSERT_EQ(Sim.Smm.PublishRegionTable(gBS, 4, 1), EFI_SUCCESS);
    ASSERT_EQ(Sim.Smm.InstallProtocol(gBS), EFI_SUCCESS);
    Sim.Smm.SetHandler([this](VOID *CommBuffer, UINTN *) { Answer(*static_cast<FirmwareMessage *>(CommBuffer)); });
    sim::ImageDefinition Driver;
    Driver.Name = u"VexOsRecovery.efi";
    Driver.Entry = VexOsRecoveryEntryPoint;
    Driver.State = DriverStateSections();
    Sim.RegisterImage(std::move(Driver));
  }

  // A fixture for a platform without the token clears this in its constructor.
  bool DeclareRecoverySetting = true;
  // The state sections the driver image restores on every load: those of the libraries linked.
  virtual std::vector<std::string> DriverStateSections() const {
    return {"RecoveryCore", "SmmChannel", "RecoveryDialogs", "RecoveryAcquire"};
  }

  EFI_STATUS StartDriver() { return Sim.Boot().Images.LoadAndStart(u"VexOsRecovery.efi"); }

  // Variables the platform's setup, the operating system and the firmware leave for the driver.
  void PutVariable(const std::u16string &Name, const EFI_GUID &Guid, std::vector<UINT8> Data) {
    Sim.Variables.Put(Name, Guid, NV_BS_RT, std::move(Data));
  }
  void PutKxVex(std::vector<UINT8> Bytes) { PutVariable(u"KxVex", KX_VARIABLE_GUID, std::move(Bytes)); }
  void PutRecoveryNeeded() { PutVariable(u"OsRecoveryNeeded", OS_RECOVERY_VARIABLE_GUID, {1}); }
  void PutPendingTrigger(std::vector<UINT8> Bytes) {
    PutVariable(u"OsRecoveryPendingTrigger", OS_RECOVERY_VARIABLE_GUID, std::move(Bytes));
  }
  void PutFactoryByte(UINT8 Value) {
    std::vector<UINT8> Flags(32, 0);
    Flags[FACTORY_CONFIG_FACTORY_BYTE] = Value;
    PutVariable(u"FactoryConfigFlags", FACTORY_CONFIG_VARIABLE_GUID, Flags);
  }
  void SetPlatformModeBit(bool On) { Cmos[0x6B] = On ? 0x01 : 0x00; }

  // What the SMM service was sent, per function code.
  std::vector<UINT8> CodesSent() const {
    std::vector<UINT8> Codes;
    for (const SeenRecord &Seen : Records) {
      Codes.push_back(Seen.FunctionCode);
    }
    return Codes;
  }
  const SeenRecord *LastRecordOf(UINT8 Code) const {
    for (auto It = Records.rbegin(); It != Records.rend(); ++It) {
      if (It->FunctionCode == Code) {
        return &*It;
      }
    }
    return nullptr;
  }
  std::vector<std::u16string> ScreenTitles() const {
    std::vector<std::u16string> Titles;
    for (const sim::DialogScreen &Screen : Dialogs.Screens()) {
      Titles.push_back(Screen.Title.value_or(u"(null)"));
    }
    return Titles;
  }
  size_t HandlesWith(const EFI_GUID &Guid) { return Sim.Boot().Protocols.HandlesWith(Guid).size(); }
  // The driver's OS_RECOVERY_PROTOCOL, as other components find it.
  OS_RECOVERY_PROTOCOL *RecoveryProtocol() {
    return static_cast<OS_RECOVERY_PROTOCOL *>(Sim.Boot().Protocols.Interface(
        Sim.Boot().Protocols.HandlesWith(OS_RECOVERY_PROTOCOL_GUID).at(0), OS_RECOVERY_PROTOCOL_GUID));
  }

  std::vector<UINT8> Cmos = std::vector<UINT8>(256, 0);
  sim::DialogServices Dialogs{Sim.Log};
  ServiceDoubles Services;
  std::vector<SeenRecord> Records;
  // How the SMM handler answers the request-data fetch: the size it reports and the bytes.
  UINT32 FetchAnswerSize = sizeof(RecoveryEventRecord);
  std::vector<UINT8> FetchAnswer = std::vector<UINT8>(32, 0);
  EFI_STATUS SmmAnswer = EFI_SUCCESS;

private:
  void Answer(FirmwareMessage &Message) {
    auto *Record = reinterpret_cast<RecoveryEventRecord *>(static_cast<UINTN>(Message.DataAddress));
    SeenRecord Seen{Message.FunctionCode, {}, Sim.Boot().Events.CurrentTpl()};
    std::memcpy(&Seen.Record, Record, sizeof(Seen.Record));
    Records.push_back(Seen);
    if (Message.FunctionCode == FIRMWARE_FETCH_REQUEST_DATA) {
      std::memcpy(Record->RecoveryRequestData, FetchAnswer.data(), 32);
      Message.DataSize = FetchAnswerSize;
    }
    Message.ReturnStatus = SmmAnswer;
  }
};
