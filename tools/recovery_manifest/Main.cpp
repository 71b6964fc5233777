// recovery-manifest: prepares and checks the signed file list ("recovery.mft" with
// "recovery.sig") that the recovery driver fetches from recovery media and servers.
#include "FileIo.h"
#include "FolderVerifier.h"
#include "ManifestFormat.h"
#include "ManifestWriter.h"
#include "Signing.h"
#include "ToolError.h"

#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace RecoveryManifest {
namespace {

// Printed as it stands by "help" and by -h or --help. Its limits, defaults and exit codes are
// typed out rather than taken from the constants, so a change to one of those has to be repeated
// here.
constexpr const char *HelpText = R"(usage: recovery-manifest <command> [arguments]

Prepares and checks the manifest "recovery.mft" and its signature "recovery.sig"
that the recovery driver reads from a recovery folder (embedded device, local
volume or server).

commands:
  create <folder> [--agent-version N] [-o FILE]
      List every file below <folder> with its SHA-256 digest, its path (with '\'
      separators) and its size, one record per line, CR LF line ends, in a
      stable order. The header carries the agent version N (0-65535, default 0;
      the driver tries manifests with higher versions first). recovery.mft and
      recovery.sig in the folder's root are not listed. Refused, all named at
      once: names with blanks or characters other than letters, digits, '.',
      '_' and '-'; names longer than 99 characters; anything in or on the way to
      efi/kx/devfw (any letter case); names that differ only in letter case;
      empty files; links and other non-regular files; a second recovery.mft or
      recovery.sig in another letter case; files of 4 GiB or more (FAT32);
      a folder larger than the RAM disk's FAT32 volume. Writes FILE, by
      default <folder>/recovery.mft.

  sign <manifest> --key PRIVATE.pem [-o FILE]
      Check that <manifest> is one the driver reads as meant, then sign it with
      an RSA-2048 private key (public exponent 65537) in PEM: RSA PKCS#1 v1.5
      with SHA-256, 256 bytes, most significant byte first. The key is checked
      whole and the signature verified with its public half before FILE is
      written, by default recovery.sig beside the manifest.

  key --key PRIVATE.pem|PUBLIC.pem [-o FILE]
      The 256-byte public-key blob the platform settings hand the driver: the
      RSA-2048 modulus, most significant byte first. Printed as 512 hex digits,
      or written to FILE as 256 bytes. Only public key material is ever output.
      A blob given as the key must be an RSA-2048 modulus in either byte order.

  verify <folder> --key PUBLIC.pem|KEY.bin
      Check <folder>/recovery.mft and <folder>/recovery.sig: the manifest's size
      (16 to 999999 bytes), the signature under the key (a PEM key, a 256-byte
      blob or its 512 hex digits), the header and every record line, then every
      listed file's size and digest, and files present but not listed. Every file
      problem is reported; the exit code is that of the first.

  -o FILE replaces FILE whole (a link is followed, the file it names replaced;
  a device is written as it is); "-o -" writes to standard output. FILE may
  not be one of the command's inputs.

options:
  -h, --help    show this text (also after a command)
  --            ends the options; later words are files or folders

exit codes:
  0 success              5 bad signature         9 file refused by create
  1 internal failure     6 listed file missing  10 unusable key (type, size,
  2 usage error          7 wrong size or digest     exponent, public for sign)
  3 unreadable input     8 file not listed      11 output cannot be written
  4 bad manifest (the message names the line)
)";

// Ends every usage failure with the pointer to the help text. Since it never returns, Run can end
// with a call to it and needs no return value there.
[[noreturn]] void UsageError(const std::string &Message) {
  throw ToolError(ExitCode::Usage, Message + "\n(see 'recovery-manifest --help')");
}

// The arguments after the command: positionals, and options that each take one value.
struct Arguments {
  std::vector<std::string> Positionals;
  // Keyed by the option's name, not its spelling, so -o and --output share the entry "output".
  std::map<std::string, std::string> Options;
  bool Help = false;
};

// Sorts the words in one pass from left to right. Known maps each accepted spelling to an option
// name; an unknown option, a missing value or a repeated option throws. How many positionals a
// command takes, and which options it must have, is left to its Run function.
Arguments ParseArguments(const std::string &Command, const std::vector<std::string> &Words,
                         const std::map<std::string, std::string> &Known) {
  Arguments Parsed;
  bool OptionsEnded = false;
  for (size_t Index = 0; Index < Words.size(); Index++) {
    std::string Word = Words[Index];
    if (OptionsEnded) {
      Parsed.Positionals.push_back(Word);
      continue;
    }
    if (Word == "--") {
      OptionsEnded = true; // a folder named "-x" can still be given
      continue;
    }
    // Only noted here. Parsing goes on, so an unknown option later in the line is still refused
    // before any help is shown.
    if (Word == "-h" || Word == "--help") {
      Parsed.Help = true;
      continue;
    }
    // A lone "-" and an empty word are positionals, not options.
    if (Word.size() < 2 || Word[0] != '-') {
      Parsed.Positionals.push_back(Word);
      continue;
    }
    std::optional<std::string> Value;
    size_t Equals = Word.find('=');
    // Only long options carry a value after '=', split at the first one: "--key=a=b" gives "a=b".
    // A word like "-o=x" stays whole and is refused as unknown.
    if (Word.rfind("--", 0) == 0 && Equals != std::string::npos) {
      Value = Word.substr(Equals + 1);
      Word = Word.substr(0, Equals);
    }
    auto Option = Known.find(Word);
    if (Option == Known.end()) {
      UsageError("unknown option '" + Word + "' for '" + Command + "'");
    }
    if (!Value) {
      if (Index + 1 == Words.size()) {
        UsageError("option '" + Word + "' of '" + Command + "' needs a value");
      }
      // The next word is taken whatever it looks like, so "-o -" names standard output and "-o -h"
      // a file called "-h". Moving Index on keeps the value from being read again as a word of its
      // own.
      Value = Words[++Index];
    }
    // emplace does not overwrite, and the key is the option's name, so "-o a --output b" also
    // counts as given twice.
    if (!Parsed.Options.emplace(Option->second, *Value).second) {
      UsageError("option '" + Word + "' given twice");
    }
  }
  return Parsed;
}

// What is the noun for the message, as in "'create' takes exactly one folder". Both none and
// several are refused.
std::string RequireOne(const Arguments &Parsed, const std::string &Command, const std::string &What) {
  if (Parsed.Positionals.size() != 1) {
    UsageError("'" + Command + "' takes exactly one " + What);
  }
  return Parsed.Positionals.front();
}

// Name is the option's name as stored by ParseArguments. The message puts "--" before it, so it
// suits options whose long spelling equals their name.
std::string RequireOption(const Arguments &Parsed, const std::string &Command, const std::string &Name) {
  auto Found = Parsed.Options.find(Name);
  if (Found == Parsed.Options.end()) {
    UsageError("'" + Command + "' needs --" + Name);
  }
  return Found->second;
}

// The limit is tested after each digit, so Version cannot overflow: it is at most 65535 before a
// step, and 65535 * 10 + 9 = 655359 fits 32 bits. After the first bad character Valid stays false
// and adding stops. Empty text is refused, and leading zeros are accepted, so "007" is 7.
uint16_t ParseAgentVersion(const std::string &Text) {
  uint32_t Version = 0;
  bool Valid = !Text.empty();
  for (char Digit : Text) {
    Valid = Valid && Digit >= '0' && Digit <= '9';
    if (Valid) {
      Version = Version * 10 + static_cast<uint32_t>(Digit - '0');
      Valid = Version <= AgentVersionMaximum;
    }
  }
  if (!Valid) {
    UsageError("--agent-version '" + Text + "' is not a decimal number from 0 to 65535");
  }
  return static_cast<uint16_t>(Version);
}

// With the data on standard output, what was done goes to standard error.
std::ostream &Report(const std::filesystem::path &Output) { return IsStandardOutput(Output) ? std::cerr : std::cout; }
// The name of the output for the report line, so that "-" is not printed as a file name.
std::string Shown(const std::filesystem::path &Output) {
  return IsStandardOutput(Output) ? std::string("standard output") : Output.string();
}

// A view without a copy: Text must outlive the span, as Created does in RunCreate.
std::span<const uint8_t> Bytes(const std::string &Text) {
  return {reinterpret_cast<const uint8_t *>(Text.data()), Text.size()};
}

// The whole manifest is built in memory before the output is touched, so a refused folder leaves
// an existing output as it was.
ExitCode RunCreate(const Arguments &Parsed) {
  std::filesystem::path Folder = RequireOne(Parsed, "create", "folder");
  uint16_t Version = 0;
  if (auto Found = Parsed.Options.find("agent-version"); Found != Parsed.Options.end()) {
    Version = ParseAgentVersion(Found->second);
  }
  std::filesystem::path Output = Folder / ManifestFileName;
  if (auto Found = Parsed.Options.find("output"); Found != Parsed.Options.end()) {
    Output = Found->second;
  }
  CreatedManifest Created = CreateManifest(Folder, Version);
  std::vector<CommandInput> Inputs;
  // Which files are inputs is known only once CreateManifest has run, so the overlap check comes
  // after it, yet still before the first byte is written.
  for (const std::filesystem::path &File : Created.Files) {
    Inputs.push_back({File, "listed file"});
  }
  RefuseOutputOverInputs(Output, Inputs);
  WriteOutputFile(Output, Bytes(Created.Text));
  Report(Output) << "wrote " << Shown(Output) << ": agent version " << Version << ", " << Created.FileCount
                 << " files, " << Created.Text.size() << " bytes\n";
  return ExitCode::Ok;
}

// Everything that can refuse comes before the write: the manifest's form, the overlap of output
// and inputs, then the key and the signing itself. A failure in these steps leaves an earlier
// signature file in place.
ExitCode RunSign(const Arguments &Parsed) {
  std::filesystem::path ManifestPath = RequireOne(Parsed, "sign", "manifest");
  std::filesystem::path KeyPath = RequireOption(Parsed, "sign", "key");
  // For a bare "recovery.mft" the parent path is empty, and the signature lands in the current
  // folder.
  std::filesystem::path Output = ManifestPath.parent_path() / SignatureFileName;
  if (auto Found = Parsed.Options.find("output"); Found != Parsed.Options.end()) {
    Output = Found->second;
  }
  std::vector<uint8_t> Manifest = ReadManifestFile(ManifestPath);
  try {
    // The parsed result is dropped; the call is there for its exceptions. The bytes checked here
    // are the very ones signed below, since the file is not read again.
    ParseManifest(Manifest);
  } catch (const ToolError &Failure) {
    throw ToolError(Failure.Code(), "not signing " + Quoted(ManifestPath) + ": " + Failure.what());
  }
  RefuseOutputOverInputs(Output, {{ManifestPath, "manifest"}, {KeyPath, "key"}});
  OwnedKey Key = LoadSigningKey(KeyPath);
  std::vector<uint8_t> Signature = SignManifest(Key.get(), KeyPath, Manifest);
  WriteOutputFile(Output, Signature);
  Report(Output) << "wrote " << Shown(Output) << ": " << Signature.size() << "-byte signature of "
                 << ManifestPath.string() << "\n";
  return ExitCode::Ok;
}

// The form of the output depends on -o: with it the blob is written as raw bytes, even for "-o -",
// and without it as a line of hex digits on standard output.
ExitCode RunKey(const Arguments &Parsed) {
  if (!Parsed.Positionals.empty()) {
    UsageError("'key' takes no positional argument; name the key with --key");
  }
  std::filesystem::path KeyPath = RequireOption(Parsed, "key", "key");
  KeyBlob Blob = LoadKeyBlob(KeyPath);
  if (auto Found = Parsed.Options.find("output"); Found != Parsed.Options.end()) {
    std::filesystem::path Output = Found->second;
    // Without this check, "-o" naming the key file would replace the key with its public blob.
    RefuseOutputOverInputs(Output, {{KeyPath, "key"}});
    WriteOutputFile(Output, Blob);
    Report(Output) << "wrote " << Shown(Output) << ": " << Blob.size() << "-byte public-key blob\n";
  } else {
    std::cout << BytesToHex(Blob) << "\n";
  }
  return ExitCode::Ok;
}

// Writes no file, so there is no output to compare with the inputs.
ExitCode RunVerify(const Arguments &Parsed) {
  std::filesystem::path Folder = RequireOne(Parsed, "verify", "folder");
  std::filesystem::path KeyPath = RequireOption(Parsed, "verify", "key");
  return VerifyFolder(Folder, KeyPath, std::cout, std::cerr);
}

// Ties a command word to the options it accepts and the function that runs it. The option names on
// the right of the map are what the Run functions look up, so the two must stay equal.
struct Command {
  const char *Name;
  std::map<std::string, std::string> Options; // spelling -> option name
  ExitCode (*Run)(const Arguments &);
};

// Built on the first call and kept for the life of the program. A new command needs a row here and
// its text in HelpText.
const std::vector<Command> &Commands() {
  static const std::vector<Command> Table = {
      {"create", {{"--agent-version", "agent-version"}, {"-o", "output"}, {"--output", "output"}}, RunCreate},
      {"sign", {{"--key", "key"}, {"-o", "output"}, {"--output", "output"}}, RunSign},
      {"key", {{"--key", "key"}, {"-o", "output"}, {"--output", "output"}}, RunKey},
      {"verify", {{"--key", "key"}}, RunVerify},
  };
  return Table;
}

// Finds the command by its first word, parses the rest against that command's own options and runs
// it. An option of another command is therefore unknown: "verify" refuses -o.
ExitCode Run(const std::vector<std::string> &Words) {
  if (Words.empty()) {
    UsageError("no command given");
  }
  // The plain word "help" works only in first place; after a command it would be a positional.
  if (Words.front() == "-h" || Words.front() == "--help" || Words.front() == "help") {
    std::cout << HelpText;
    return ExitCode::Ok;
  }
  for (const Command &Each : Commands()) {
    if (Words.front() != Each.Name) {
      continue;
    }
    Arguments Parsed = ParseArguments(Each.Name, {Words.begin() + 1, Words.end()}, Each.Options);
    // Asked before Run, so "sign --help" works without the manifest and key that RunSign demands.
    if (Parsed.Help) {
      std::cout << HelpText;
      return ExitCode::Ok;
    }
    return Each.Run(Parsed);
  }
  UsageError("unknown command '" + Words.front() + "'");
}

} // namespace
} // namespace RecoveryManifest

// The one place where failures become exit codes: a ToolError brings its own, and any other
// standard exception becomes Internal. Messages go to standard error, which keeps standard output
// free for data.
int main(int argc, char **argv) {
  using namespace RecoveryManifest;
  try {
    return static_cast<int>(Run(std::vector<std::string>(argv + 1, argv + argc)));
  } catch (const ToolError &Failure) {
    std::cerr << "recovery-manifest: " << Failure.what() << "\n";
    return static_cast<int>(Failure.Code());
  } catch (const std::exception &Failure) {
    std::cerr << "recovery-manifest: " << Failure.what() << "\n";
    return static_cast<int>(ExitCode::Internal);
  }
}
