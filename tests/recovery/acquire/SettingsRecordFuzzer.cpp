// The recovery settings service's records and flags as the driver reads them. The service is an
// outside component: its strings may hold any characters, be missing, or be handed out along with
// a failure; its flags may hold any bits or fail. Whatever it does, reading the settings must
// free every string the service handed out, keep no string on failure, narrow each character to
// its low byte, and the agent's URL composed from them must split back into exactly those
// credentials and that base URL. The retry policy must stay within its fields.
//
// Input: a flags byte (bit 0 the image settings are read, bit 1 the record member fails, bit 2 the
// flag member fails, bits 3-5 which of user name, password and URL the service leaves out), the
// eight configuration-flag bytes, then the user name, password and URL as UTF-16, each a length
// byte and that many bytes, then the key's bytes.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/lib/Memory.h"
#include "platform/lib/SafeString.h"
#include "platform/lib/ServiceLookup.h"
#include "platform/services/RecoverySettings.h"
#include "platform/standin/RecoveryDownloadStandIn.h"
#include "recovery/acquire/RecoveryAcquire.h"
#include "recovery/acquire/RecoveryAcquireInternal.h"
#include "support/FuzzedFirmware.h"

namespace {

[[noreturn]] void Fail(const char *What) { FuzzFailure("settings record fuzzer", What); }

// What the service hands out in this run.
struct Script {
  UINT8 Flags = 0;
  UINT8 ConfigFlags[RECOVERY_FLAGS_SIZE] = {};
  std::u16string Strings[3]; // user name, password, URL
  UINT8 Key[RECOVERY_SETTINGS_KEY_SIZE] = {};
  bool Handed(size_t Index) const { return (Flags & (0x08 << Index)) == 0; }
};
Script gScript;

CHAR16 *HandOut(size_t Index) {
  if (!gScript.Handed(Index)) {
    return nullptr;
  }
  const std::u16string &Text = gScript.Strings[Index];
  auto *Copy = static_cast<CHAR16 *>(AllocatePool((Text.size() + 1) * sizeof(CHAR16)));
  if (Copy == nullptr) {
    Fail("no pool for a service string");
  }
  std::memcpy(Copy, Text.c_str(), (Text.size() + 1) * sizeof(CHAR16));
  return Copy;
}

// A failing service may still have handed out its strings: the caller frees them either way.
EFI_STATUS EFIAPI GetSettings(RecoverySettingsRecord *Record) {
  std::memcpy(Record->PublicKey, gScript.Key, sizeof(Record->PublicKey));
  Record->UserName = HandOut(0);
  Record->Password = HandOut(1);
  Record->Url = HandOut(2);
  return (gScript.Flags & 0x02) != 0 ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetFlags(UINT8 *Buffer, UINTN Size) {
  if ((gScript.Flags & 0x04) != 0) {
    return EFI_DEVICE_ERROR;
  }
  std::memcpy(Buffer, gScript.ConfigFlags, Size < sizeof(gScript.ConfigFlags) ? Size : sizeof(gScript.ConfigFlags));
  return EFI_SUCCESS;
}

RECOVERY_SETTINGS_PROTOCOL gService = {GetSettings, GetSettings, nullptr, GetFlags, GetFlags};

struct Input {
  const uint8_t *Data;
  size_t Size;
  size_t Offset = 0;
  UINT8 Byte() { return Offset < Size ? Data[Offset++] : 0; }
  std::u16string Wide() {
    const size_t Length = Byte();
    std::u16string Text;
    for (size_t Index = 0; Index + 1 < Length && Offset + 1 < Size; Index += 2, Offset += 2) {
      const char16_t Character = static_cast<char16_t>(Data[Offset] | Data[Offset + 1] << 8);
      if (Character != 0) {
        Text += Character;
      }
    }
    return Text;
  }
};

// The service's string as the driver keeps it: each character's low byte, up to the first that is 0.
std::string Narrowed(const std::u16string &Text) {
  std::string Out;
  for (char16_t Character : Text) {
    if ((Character & 0xFF) == 0) {
      break;
    }
    Out += static_cast<char>(Character & 0xFF);
  }
  return Out;
}

sim::Simulator &Firmware() {
  static sim::Simulator &Sim = []() -> sim::Simulator & {
    sim::Simulator &Created = FuzzedFirmware();
    EFI_HANDLE Handle = nullptr;
    if (gBS->InstallProtocolInterface(&Handle, &RECOVERY_SETTINGS_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &gService) !=
        EFI_SUCCESS) {
      Fail("the service could not be installed");
    }
    return Created;
  }();
  return Sim;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  sim::Simulator &Sim = Firmware();
  const size_t Before = Sim.Memory.Outstanding().size();
  Input In{Data, Size};
  gScript = Script{};
  gScript.Flags = In.Byte();
  for (UINT8 &Byte : gScript.ConfigFlags) {
    Byte = In.Byte();
  }
  for (std::u16string &Text : gScript.Strings) {
    Text = In.Wide();
  }
  for (UINT8 &Byte : gScript.Key) {
    Byte = In.Byte();
  }

  RecoverySettings Settings{};
  const UINT32 Kind = (gScript.Flags & 0x01) != 0 ? RecoverySettingsImage : RecoverySettingsAgent;
  const EFI_STATUS Status = ReadRecoverySettings(Kind, &Settings);
  const bool AllHanded = gScript.Handed(0) && gScript.Handed(1) && gScript.Handed(2);
  if (EFI_ERROR(Status)) {
    if (Settings.UserName != nullptr || Settings.Password != nullptr || Settings.Url != nullptr) {
      Fail("a failed read kept a string");
    }
    if ((gScript.Flags & 0x02) == 0 && AllHanded) {
      Fail("a complete record was refused");
    }
  } else {
    if ((gScript.Flags & 0x02) != 0 || !AllHanded) {
      Fail("a failed or incomplete record was taken");
    }
    const CHAR8 *Kept[3] = {Settings.UserName, Settings.Password, Settings.Url};
    for (size_t Index = 0; Index < 3; Index++) {
      if (Narrowed(gScript.Strings[Index]) != Kept[Index]) {
        Fail("a string was not narrowed to its low bytes");
      }
    }
    if (std::memcmp(Settings.Key, gScript.Key, sizeof(Settings.Key)) != 0) {
      Fail("the key changed on the way");
    }
    CHAR8 *Url = nullptr;
    if (ComposeAgentUrl(&Settings, &Url) != EFI_SUCCESS) {
      Fail("the agent URL could not be composed");
    }
    // The split only understands URLs with a scheme; the composition leaves others as they are.
    const std::string Base = Settings.Url;
    const bool Schemed = Base.rfind("http://", 0) == 0 || Base.rfind("ftp://", 0) == 0;
    if (Schemed && Base.find('@') == std::string::npos && Settings.UserName[0] != '\0') {
      std::vector<CHAR8> User(1024), Password(1024), Rest(4096);
      if (SplitDownloadUrl(Url, User.data(), Password.data(), User.size(), Rest.data(), Rest.size()) == EFI_SUCCESS &&
          (std::string(User.data()) != Settings.UserName || std::string(Password.data()) != Settings.Password ||
           std::string(Rest.data()) != Base)) {
        Fail("the composed URL splits into other credentials or another base");
      }
    }
    FreePool(Url);
    FreeRecoverySettings(&Settings);
    if (Settings.UserName != nullptr || Settings.Password != nullptr || Settings.Url != nullptr) {
      Fail("freeing the settings left a string behind");
    }
  }

  const RetryPolicy Policy = ReadRetryPolicy();
  if (Policy.DelaySeconds > 15 * 300 || Policy.Limit > 7) {
    Fail("the retry policy left its fields");
  }
  if (Sim.Memory.Outstanding().size() != Before || !Sim.Faults().empty()) {
    std::fprintf(stderr, "%s", Sim.Memory.DescribeOutstanding().c_str());
    Fail("the read leaked or misused the firmware");
  }
  return 0;
}
