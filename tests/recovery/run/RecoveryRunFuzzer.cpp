// One whole recovery under whatever the settings service hands out and whatever earlier boots,
// setup or the operating system left in the variables the run reads. The settings service is
// outside this driver: its strings may hold any characters, be missing, or come with a failure
// status; its flags may hold any bits. Whatever they are, the run must end in a reset or on a
// screen without a crash, a read past a buffer, a leak or a misuse of the firmware, and an agent
// it starts must be exactly the one the signed manifest lists.
//
// The input is a flags byte and then fields in Field order, each a length byte and that many
// bytes (a length of 0xFF: the string or variable is absent; 0xFE: the field keeps the run's
// usual value). Flags: bits 0-1 the source the agent is published on,
// bit 2 the agent settings fail, bit 3 the image settings fail, bit 4 the flag members fail,
// bits 5-6 the trigger, bit 7 the firmware's SMM handler fails.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "RunPlatform.h"
#include "platform/lib/BootManager.h"
#include "platform/pi/MemoryTypeInformation.h"
#include "recovery/boot/RecoveryBoot.h"
#include "recovery/common/RecoveryModes.h"
#include "recovery/core/RecoveryResults.h"
#include "recovery/core/RecoveryVariables.h"
#include "support/FuzzedFirmware.h"

namespace {

using run_test::RunPlatform;

constexpr UINT32 NV_BS_RT = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINT8 ABSENT = 0xFF;
constexpr UINT8 KEPT = 0xFE;
constexpr EFI_GUID FACTORY_CONFIG_FLAGS_GUID = {
    0x20ab3eb1, 0x3c8f, 0x4a4c, {0xb8, 0x7e, 0x37, 0x24, 0x26, 0x06, 0x6d, 0x97}};
constexpr UINT8 kRequest[32] = {0x11, 0x22};

[[noreturn]] void Fail(const char *What) { FuzzFailure("recovery run fuzzer", What); }

enum class Field {
  AgentUrl,
  AgentUser,
  AgentPassword,
  ImageUrl,
  ImageUser,
  ImagePassword,
  ConfigFlags,
  TriggerFlags,
  Variable, // one of VARIABLES, in order, after the settings fields
};

struct FuzzedVariable {
  const CHAR16 *Name;
  const EFI_GUID *Guid;
};

const FuzzedVariable VARIABLES[] = {
    {OS_RECOVERY_INFO_LOG_VARIABLE_NAME, &OS_RECOVERY_INFO_LOG_VARIABLE_GUID},
    {u"FactoryConfigFlags", &FACTORY_CONFIG_FLAGS_GUID},
    {KX_UEFI_BOOT_ORDER_VARIABLE_NAME, &KX_VARIABLE_GUID},
    {KX_LEGACY_BOOT_ORDER_VARIABLE_NAME, &KX_VARIABLE_GUID},
    {u"KX_BootOptions", &KX_VARIABLE_GUID},
    {KX_VEX_VARIABLE_NAME, &KX_VARIABLE_GUID},
    {OS_RECOVERY_NEEDED_VARIABLE_NAME, &OS_RECOVERY_VARIABLE_GUID},
    {EFI_MEMORY_TYPE_INFORMATION_VARIABLE_NAME, &EFI_MEMORY_TYPE_INFORMATION_GUID},
    {HD_BOOT_DEVICE_PATH_VARIABLE_NAME, &HD_BOOT_DEVICE_PATH_VARIABLE_GUID},
    {u"BootOrder", &EFI_GLOBAL_VARIABLE},
    {u"BootNext", &EFI_GLOBAL_VARIABLE},
    {u"Boot0001", &EFI_GLOBAL_VARIABLE},
};

constexpr size_t SETTINGS_FIELDS = static_cast<size_t>(Field::Variable);

struct Reader {
  const uint8_t *Data;
  size_t Size;
  size_t Offset = 0;
  enum Kind { Kept, Absent, Present };
  // The next field: its bytes when present.
  Kind Next(std::vector<UINT8> &Bytes) {
    Bytes.clear();
    if (Offset >= Size) {
      return Kept;
    }
    const UINT8 Length = Data[Offset++];
    if (Length == ABSENT || Length == KEPT) {
      return Length == ABSENT ? Absent : Kept;
    }
    const size_t Taken = Length < Size - Offset ? Length : Size - Offset;
    Bytes.assign(Data + Offset, Data + Offset + Taken);
    Offset += Taken;
    return Present;
  }
};

// UTF-16 from byte pairs, cut at the first NUL (the service's strings end there).
std::u16string Wide(const std::vector<UINT8> &Bytes) {
  std::u16string Text;
  for (size_t Index = 0; Index + 1 < Bytes.size(); Index += 2) {
    const char16_t Character = static_cast<char16_t>(Bytes[Index] | Bytes[Index + 1] << 8);
    if (Character == 0) {
      break;
    }
    Text += Character;
  }
  return Text;
}

UINT64 Flags64(const std::vector<UINT8> &Bytes) {
  UINT64 Value = 0;
  for (size_t Index = 0; Index < Bytes.size() && Index < 8; Index++) {
    Value |= static_cast<UINT64>(Bytes[Index]) << (8 * Index);
  }
  return Value;
}

constexpr RecoverySourceKind SOURCES[] = {SourceLocalDrive, SourceEmbeddedDevice, SourceNetwork, SourceLocalDrive};
constexpr UINT32 TRIGGERS[] = {TriggerApplication, TriggerUser, TriggerBootFailure, TriggerBulwark};

void Recover(const uint8_t *Data, size_t Size) {
  const UINT8 Flags = Size > 0 ? Data[0] : 0;
  Reader Input{Data, Size, Size > 0 ? 1u : 0u};
  RunPlatform P;
  P.Sim.Memory.SetPageFillLimit(16u << 20);
  const RecoverySourceKind Source = SOURCES[Flags & 0x03];
  P.PublishStandardAgent(Source, 7);
  P.PutInfoLog(std::vector<UINT8>(48, 0));
  P.Settings.Agent.Status = (Flags & 0x04) != 0 ? EFI_DEVICE_ERROR : EFI_SUCCESS;
  P.Settings.Image.Status = (Flags & 0x08) != 0 ? EFI_NOT_READY : EFI_SUCCESS;
  if ((Flags & 0x10) != 0) {
    P.Settings.ConfigFlagsStatus = EFI_DEVICE_ERROR;
    P.Settings.TriggerFlagsStatus = EFI_DEVICE_ERROR;
  }
  P.SmmAnswer = (Flags & 0x80) != 0 ? EFI_DEVICE_ERROR : EFI_SUCCESS;

  // Strings the script points at; they must outlive the run.
  std::u16string Strings[6];
  const CHAR16 **Targets[6] = {&P.Settings.Agent.Url, &P.Settings.Agent.UserName, &P.Settings.Agent.Password,
                               &P.Settings.Image.Url, &P.Settings.Image.UserName, &P.Settings.Image.Password};
  std::vector<UINT8> Bytes;
  for (size_t Index = 0; Index < SETTINGS_FIELDS; Index++) {
    const Reader::Kind Got = Input.Next(Bytes);
    if (Index < 6) {
      if (Got == Reader::Present) {
        Strings[Index] = Wide(Bytes);
        *Targets[Index] = Strings[Index].c_str();
      } else if (Got == Reader::Absent) {
        *Targets[Index] = nullptr; // the service hands out no string at all
      }
    } else if (Got == Reader::Present && static_cast<Field>(Index) == Field::ConfigFlags) {
      P.Settings.ConfigFlags = Flags64(Bytes);
    } else if (Got == Reader::Present) {
      P.Settings.TriggerFlags = Flags64(Bytes);
    }
  }
  for (const FuzzedVariable &Variable : VARIABLES) {
    const Reader::Kind Got = Input.Next(Bytes);
    if (Got == Reader::Absent || (Got == Reader::Present && Bytes.empty())) {
      // No variable holds zero bytes: an empty one is not there.
      static_cast<void>(P.Sim.Variables.SetVariable(Variable.Name, Variable.Guid, 0, 0, nullptr));
    } else if (Got == Reader::Present) {
      P.Sim.Variables.Put(Variable.Name, *Variable.Guid, NV_BS_RT, Bytes);
    }
  }

  if (P.StartDriver() != EFI_SUCCESS) {
    Fail("the driver did not start");
  }
  try {
    std::optional<sim::ResetRecord> Reset = P.Recover(TRIGGERS[(Flags >> 5) & 0x03], kRequest);
    static_cast<void>(Reset);
  } catch (const sim::FirmwareHang &) {
    Fail("the run waited for an event nothing will signal");
  }
  if (!P.AgentStarts.empty()) {
    const std::string Tag = std::to_string(Source) + "-7";
    const std::string Payload = std::string(3000, static_cast<char>('a' + Source)) + Tag;
    const std::string Loader = run_test::AgentLoaderBytes();
    size_t Matching = 0;
    for (const auto &[Path, File] : P.AgentStarts[0].Contents) {
      const std::string Text(File.begin(), File.end());
      const std::u16string PayloadPath = u"agent/payload-" + std::u16string(Tag.begin(), Tag.end()) + u".bin";
      Matching += (Path == u"efi/boot/bootx64.efi" && Text == Loader) || (Path == PayloadPath && Text == Payload);
    }
    if (Matching != 2) {
      Fail("an agent was started from files that are not the manifest's");
    }
  }
  P.ReleaseBootState();
  P.Storage.Stop();
  FailOnMisuse(P.Sim, Fail, "the run");
  if (!P.Sim.Memory.Outstanding().empty()) {
    std::fprintf(stderr, "%s", P.Leaks().c_str());
    Fail("the run leaked");
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  Recover(Data, Size);
  return 0;
}
