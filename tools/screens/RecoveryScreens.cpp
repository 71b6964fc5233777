// recovery-screens: drives the recovery driver through the simulator in every language of its
// string packages and writes each screen the platform's dialog services were asked to show, as
// JSON, for tools/screens/render_screens.py to draw. Translators and reviewers see every screen in
// every language without a board, and a line that does not fit shows before a user meets it.
//
// Usage: recovery-screens OUTPUT.json
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/host/DialogServices.h"
#include "platform/host/Faults.h"
#include "platform/host/Simulator.h"
#include "platform/lib/Globals.h"
#include "platform/services/KxVariables.h"
#include "platform/services/OsRecovery.h"
#include "recovery/core/FirmwareMessage.h"
#include "recovery/core/RecoveryVariables.h"

// The driver is linked into this program, so ScreensOf can hand its entry point to the simulator
// as that of a loaded image.
extern "C" EFI_STATUS EFIAPI VexOsRecoveryEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

namespace {

constexpr UINT32 NV_BS_RT = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// The languages of the driver's packages, as PlatformLang names them.
constexpr const char *LANGUAGES[] = {"en-US", "da-DA", "de-DE", "es-ES", "fi-FI", "fr-FR", "it-IT", "ja-JA",
                                     "nl-BE", "no-NO", "pt-PT", "sv-SV", "zh-CN", "zh-TW", "ru-RU"};

// One way to reach screens: what the platform leaves for the driver and what a component asks.
struct ScreenPath {
  // Written to every record of the path. With language and number it identifies a screen, so a new
  // path needs a name not yet used.
  const char *Name;
  std::vector<UINT8> KxVex;           // setup's policy
  std::vector<UINT8> SecurityOptions; // empty: absent
  std::vector<sim::DialogAnswer> Answers;
  std::function<void(OS_RECOVERY_PROTOCOL *)> Ask;
};

// The order here is the order of the records within each language. The two boot failure paths
// differ only in SecurityOptions, which shows what that variable changes on the screens. Each Ask
// drops the returned status because only the screens are collected.
const std::vector<ScreenPath> &Paths() {
  static const std::vector<ScreenPath> List = {
      {.Name = "user_recovery",
       .KxVex = {1, 1, 1, 1},
       .Answers = {{.Status = EFI_SUCCESS, .Selection = 1}},
       .Ask = [](OS_RECOVERY_PROTOCOL *Recovery) { (void)Recovery->StartRecovery(TriggerUser, nullptr); }},
      {.Name = "bulwark_recovery",
       .KxVex = {1, 1, 1, 1},
       .Answers = {{.Status = EFI_SUCCESS, .Selection = 0}},
       .Ask = [](OS_RECOVERY_PROTOCOL *Recovery) { (void)Recovery->StartRecovery(TriggerBulwark, nullptr); }},
      {.Name = "boot_failure_recovery",
       .KxVex = {1, 1, 1, 1},
       .Answers = {{.Status = EFI_ABORTED}},
       .Ask = [](OS_RECOVERY_PROTOCOL *Recovery) { (void)Recovery->StartRecovery(TriggerBootFailure, nullptr); }},
      {.Name = "boot_failure_recovery_legacy",
       .KxVex = {1, 1, 1, 1},
       .SecurityOptions = {0, 0, 0, 0, 0, 0, 0, 1},
       .Answers = {{.Status = EFI_ABORTED}},
       .Ask = [](OS_RECOVERY_PROTOCOL *Recovery) { (void)Recovery->StartRecovery(TriggerBootFailure, nullptr); }},
      {.Name = "no_boot_option",
       .KxVex = {1, 1, 1, 1},
       .Answers = {{.Status = EFI_SUCCESS, .Selection = 0}},
       .Ask = [](OS_RECOVERY_PROTOCOL *Recovery) { (void)Recovery->WarnNoBootOption(ModeAll); }},
  };
  return List;
}

// Turns UTF-16 into a quoted JSON string in UTF-8. Only what JSON requires is escaped: quotes,
// backslashes and control characters; other text stays readable in the output.
std::string Json(const std::u16string &Text) {
  std::string Out = "\"";
  for (size_t Index = 0; Index < Text.size(); ++Index) {
    char32_t Code = Text[Index];
    if (Code >= 0xD800 && Code < 0xDC00 && Index + 1 < Text.size()) {
      // Joins a surrogate pair and steps over its second half. D83D DE00 gives 0x10000 + (0x3D <<
      // 10) + 0x200 = 0x1F600.
      Code = 0x10000 + ((Code - 0xD800) << 10) + (Text[++Index] - 0xDC00);
    }
    if (Code == '"' || Code == '\\') {
      Out += '\\';
      Out += static_cast<char>(Code);
    } else if (Code < 0x20) {
      char Escape[8];
      std::snprintf(Escape, sizeof(Escape), "\\u%04x", static_cast<unsigned>(Code));
      Out += Escape;
    } else if (Code < 0x80) {
      Out += static_cast<char>(Code);
    } else if (Code < 0x800) {
      // Two bytes, as for most accented letters: U+00E9 becomes C3 A9.
      Out += static_cast<char>(0xC0 | (Code >> 6));
      Out += static_cast<char>(0x80 | (Code & 0x3F));
    } else if (Code < 0x10000) {
      // Three bytes, as for Japanese and Chinese text: U+65E5 becomes E6 97 A5.
      Out += static_cast<char>(0xE0 | (Code >> 12));
      Out += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
      Out += static_cast<char>(0x80 | (Code & 0x3F));
    } else {
      // Four bytes, reached only through a joined pair: U+1F600 becomes F0 9F 98 80.
      Out += static_cast<char>(0xF0 | (Code >> 18));
      Out += static_cast<char>(0x80 | ((Code >> 12) & 0x3F));
      Out += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
      Out += static_cast<char>(0x80 | (Code & 0x3F));
    }
  }
  return Out + "\"";
}

std::string JsonList(const std::vector<std::u16string> &Texts) {
  std::string Out = "[";
  for (size_t Index = 0; Index < Texts.size(); ++Index) {
    Out += (Index ? ", " : "") + Json(Texts[Index]);
  }
  return Out + "]";
}

// One screen as a JSON object on a single line. Language, Path and Member go in without escaping,
// so names added to the tables above must hold no quote, backslash or control character; text from
// the screen itself goes through Json.
std::string ScreenJson(const char *Language, const char *Path, size_t Number, const sim::DialogScreen &Screen) {
  std::vector<std::u16string> Options;
  for (const sim::ScreenOption &Option : Screen.Options) {
    Options.push_back(Option.Text);
  }
  std::vector<std::u16string> Items;
  for (const sim::ScreenItem &Item : Screen.Items) {
    Items.push_back(Item.Label + u" " +
                    std::u16string(std::to_string(Item.Percent).begin(), std::to_string(Item.Percent).end()) + u"%");
  }
  std::string Out = "{\"language\": \"" + std::string(Language) + "\", \"path\": \"" + Path +
                    "\", \"number\": " + std::to_string(Number) + ", \"member\": \"" + Screen.Member + "\"";
  // A screen without a title gives null, which stays distinct from an empty title; the prompt is
  // treated the same way.
  Out += ", \"title\": " + (Screen.Title ? Json(*Screen.Title) : std::string("null"));
  Out += ", \"lines\": " + JsonList(Screen.LineTexts());
  Out += ", \"options\": " + JsonList(Options);
  Out += ", \"items\": " + JsonList(Items);
  Out += ", \"default\": " + std::to_string(Screen.DefaultIndex);
  Out += ", \"prompt\": " + (Screen.Prompt ? Json(*Screen.Prompt) : std::string("null"));
  return Out + "}";
}

// One boot in Language along Path; the screens it showed.
std::vector<sim::DialogScreen> ScreensOf(const char *Language, const ScreenPath &Path) {
  // A fresh simulator for each run, so variables, protocols and screens of one path cannot show up
  // in the next.
  sim::Simulator Sim;
  // Done before the installs below, which are passed gBS. The call with null pointers near the end
  // is its counterpart.
  InitializeDriverLib(Sim.Boot().Images.FirmwareImage(), Sim.SystemTable());
  (void)Sim.Hii.Install(gBS);
  (void)Sim.Pcds.Install(gBS);
  Sim.Pcds.DefineBool(&RECOVERY_ENABLED_SETTING_TOKEN_SPACE_GUID, RECOVERY_ENABLED_SETTING_TOKEN, false);
  // Declared after Sim and so destroyed before it, while the log it was given still exists.
  sim::DialogServices Dialogs{Sim.Log};
  (void)Dialogs.InstallAll(gBS);
  for (const sim::DialogAnswer &Answer : Path.Answers) {
    Dialogs.Answer(Answer);
  }
  // Every other screen is closed the way a user takes its default option, so each path ends.
  Dialogs.SetDefaultAnswer({.Status = EFI_SUCCESS});
  (void)Sim.Smm.PublishRegionTable(gBS, 4, 1);
  (void)Sim.Smm.InstallProtocol(gBS);
  // Each message is answered with success and otherwise left as it was, so the driver goes on as
  // if the firmware had accepted the request.
  Sim.Smm.SetHandler([](VOID *Buffer, UINTN *) { static_cast<FirmwareMessage *>(Buffer)->ReturnStatus = EFI_SUCCESS; });
  const std::string Tag(Language);
  Sim.Variables.Put(u"PlatformLang", EFI_GLOBAL_VARIABLE, EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                    std::vector<UINT8>(Tag.begin(), Tag.end() + 1));
  // Stored before the driver is loaded, so that the policy is there whether the entry point or a
  // later request reads it.
  Sim.Variables.Put(u"KxVex", KX_VARIABLE_GUID, NV_BS_RT, Path.KxVex);
  // An empty list leaves the variable out altogether, which is a different case from a variable
  // full of zeros.
  if (!Path.SecurityOptions.empty()) {
    Sim.Variables.Put(u"KX_SecurityOptions", KX_VARIABLE_GUID, NV_BS_RT, Path.SecurityOptions);
  }
  sim::ImageDefinition Driver;
  Driver.Name = u"VexOsRecovery.efi";
  Driver.Entry = VexOsRecoveryEntryPoint;
  Driver.State = {"RecoveryCore", "SmmChannel", "RecoveryDialogs", "RecoveryAcquire"};
  Sim.RegisterImage(std::move(Driver));
  try {
    // If the driver does not start or publishes no protocol, nothing is asked, and the result is
    // whatever screens its start showed, possibly none.
    if (Sim.Boot().Images.LoadAndStart(u"VexOsRecovery.efi") == EFI_SUCCESS) {
      auto Handles = Sim.Boot().Protocols.HandlesWith(OS_RECOVERY_PROTOCOL_GUID);
      if (!Handles.empty()) {
        Path.Ask(
            static_cast<OS_RECOVERY_PROTOCOL *>(Sim.Boot().Protocols.Interface(Handles[0], OS_RECOVERY_PROTOCOL_GUID)));
      }
    }
  } catch (const sim::PlatformReset &) {
    // Every recovery ends in a reset; the screens before it are what is collected.
  } catch (const sim::FirmwareHang &) {
    // A hang is reported but does not stop the run or change the exit status; the screens shown up
    // to that point are still written.
    std::fprintf(stderr, "recovery-screens: %s waits forever in %s\n", Path.Name, Language);
  }
  // Reached after a reset or a hang as well, so the library's globals are cleared before Sim goes
  // away at the end of the function.
  InitializeDriverLib(nullptr, nullptr);
  return Dialogs.Screens();
}

} // namespace

// Runs every path in every language, 15 x 5 = 75 simulated boots, and writes all screens into one
// array. Returns 2 for wrong usage and 3 when the output cannot be opened or written.
int main(int Argc, char **Argv) {
  if (Argc != 2) {
    std::fprintf(stderr, "usage: recovery-screens OUTPUT.json\n");
    return 2;
  }
  std::ofstream Out(Argv[1]);
  if (!Out) {
    std::fprintf(stderr, "recovery-screens: cannot write %s\n", Argv[1]);
    return 3;
  }
  Out << "[\n";
  bool First = true;
  size_t Total = 0;
  for (const char *Language : LANGUAGES) {
    for (const ScreenPath &Path : Paths()) {
      const std::vector<sim::DialogScreen> Screens = ScreensOf(Language, Path);
      for (size_t Index = 0; Index < Screens.size(); ++Index) {
        // The separator goes before each record but the first, so there is no trailing comma, and
        // a run without screens still gives a valid empty array. Numbers start again at 1 for each
        // language and path.
        Out << (First ? "" : ",\n") << ScreenJson(Language, Path.Name, Index + 1, Screens[Index]);
        First = false;
        ++Total;
      }
    }
  }
  Out << "\n]\n";
  // Flushing here brings out late write errors, such as a full disk, while they can still change
  // the exit status; the stream's destructor would not report them.
  if (!Out.flush()) {
    std::fprintf(stderr, "recovery-screens: writing %s failed\n", Argv[1]);
    return 3;
  }
  std::printf("recovery-screens: %zu screens in %zu languages written to %s\n", Total,
              sizeof(LANGUAGES) / sizeof(LANGUAGES[0]), Argv[1]);
  return 0;
}
