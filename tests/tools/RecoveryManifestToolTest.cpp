// Runs the real recovery-manifest binary on folders made here and checks what it writes with
// OpenSSL - the library and the openssl command - and with a replay of the driver's record loop
// (search the record pattern from the current position, advance by the match length).
#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The exit codes the tool's help text promises.
constexpr int ExitOk = 0;
// Each kind of refusal has its own code, so a case can check why the tool stopped and not merely
// that it did. The value 1 is not used here, so a program that dies with a general failure status
// matches no expectation.
constexpr int ExitUsage = 2;
constexpr int ExitUnreadable = 3;
constexpr int ExitBadManifest = 4;
constexpr int ExitBadSignature = 5;
constexpr int ExitMissingFile = 6;
constexpr int ExitMismatch = 7;
constexpr int ExitUnlisted = 8;
constexpr int ExitRefused = 9;
constexpr int ExitUnusableKey = 10;
constexpr int ExitWriteFailed = 11;

// --- running programs -------------------------------------------------------------------------

struct RunResult {
  // Stays -1 when popen fails or the shell's status is not a normal exit. No exit code above has
  // that value, so such a run cannot pass for an expected result.
  int ExitCode = -1;
  std::string Output; // stdout and stderr together
};

// Inside single quotes the shell takes each character literally except the quote itself. An
// embedded quote therefore closes the string, adds an escaped quote and opens a new string: a'b
// becomes 'a'\''b'. An empty word becomes '' and still counts as an argument.
std::string ShellQuote(const std::string &Word) {
  std::string Quoted = "'";
  for (char Character : Word) {
    Quoted += Character == '\'' ? std::string("'\\''") : std::string(1, Character);
  }
  return Quoted + "'";
}

// The command goes through the shell that popen starts, so the program name and each argument are
// quoted first. Blanks, tabs and backslashes in a test's paths thus reach the program unchanged.
// If popen fails, the test gets a failure and the caller a result with exit code -1.
RunResult RunProgram(const std::string &Program, const std::vector<std::string> &Arguments) {
  std::string Command = ShellQuote(Program);
  for (const std::string &Argument : Arguments) {
    Command += " " + ShellQuote(Argument);
  }
  // Added unquoted, because the shell has to act on these redirections. With /dev/null as input, a
  // program that tries to read gets end of file instead of waiting on a terminal. Joining stderr
  // to stdout puts error messages into Output, where the cases search for their text.
  Command += " </dev/null 2>&1";
  RunResult Result;
  FILE *Pipe = ::popen(Command.c_str(), "r");
  if (Pipe == nullptr) {
    ADD_FAILURE() << "cannot run " << Command;
    return Result;
  }
  char Buffer[4096];
  size_t Count = 0;
  // Drains the pipe before pclose. Closing it earlier would cut off a program that still has
  // output to write and change its exit status.
  while ((Count = std::fread(Buffer, 1, sizeof(Buffer), Pipe)) > 0) {
    // The count is passed because the output can hold zero bytes, at which a plain C string append
    // would stop.
    Result.Output.append(Buffer, Count);
  }
  int Status = ::pclose(Pipe);
  // WEXITSTATUS has a meaning only after a normal exit, hence the check first. A program the shell
  // cannot find shows up as 127, which is again none of the tool's codes.
  Result.ExitCode = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  return Result;
}

// RECOVERY_MANIFEST_TOOL is a macro holding the path of the binary under test, and the build has
// to define it.
RunResult RunTool(const std::vector<std::string> &Arguments) { return RunProgram(RECOVERY_MANIFEST_TOOL, Arguments); }

// Standard output alone (standard error dropped), for outputs written to "-".
RunResult RunToolStandardOutput(const std::vector<std::string> &Arguments) {
  // Built here rather than through RunProgram, whose command joins stderr to stdout. A message
  // mixed into the bytes would spoil an exact comparison with a key blob.
  std::string Command = ShellQuote(RECOVERY_MANIFEST_TOOL);
  for (const std::string &Argument : Arguments) {
    Command += " " + ShellQuote(Argument);
  }
  RunResult Result;
  FILE *Pipe = ::popen((Command + " </dev/null 2>/dev/null").c_str(), "r");
  if (Pipe == nullptr) {
    ADD_FAILURE() << "cannot run " << Command;
    return Result;
  }
  char Buffer[4096];
  size_t Count = 0;
  while ((Count = std::fread(Buffer, 1, sizeof(Buffer), Pipe)) > 0) {
    Result.Output.append(Buffer, Count);
  }
  int Status = ::pclose(Pipe);
  Result.ExitCode = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  return Result;
}

// The tool as a user without privileges: root reads every folder whatever its mode, so a test of
// an unreadable folder drops to nobody first.
RunResult RunToolUnprivileged(const std::vector<std::string> &Arguments) {
  // Without root the permission bits already apply, so the tool can run directly and setpriv is
  // not needed.
  if (::geteuid() != 0) {
    return RunTool(Arguments);
  }
  // Clearing the supplementary groups matters as much as changing the user and group: a group kept
  // from root could still grant access. setpriv then executes the tool in its own place, so the
  // exit code read afterwards is the tool's.
  std::vector<std::string> Words = {"--reuid=65534", "--regid=65534", "--clear-groups", RECOVERY_MANIFEST_TOOL};
  Words.insert(Words.end(), Arguments.begin(), Arguments.end());
  return RunProgram("setpriv", Words);
}

// The exit code a case expects, and the text its output must hold.
void ExpectExitAndText(const RunResult &Result, int ExpectedExit, const char *ExpectedText) {
  // Both checks are EXPECT, so a wrong exit code does not hide a wrong message. The whole output
  // is printed with either failure, since the code alone seldom tells what the tool objected to.
  EXPECT_EQ(Result.ExitCode, ExpectedExit) << Result.Output;
  EXPECT_NE(Result.Output.find(ExpectedText), std::string::npos) << Result.Output;
}

// --- files ------------------------------------------------------------------------------------

std::string ReadFile(const fs::path &Path) {
  // A file that cannot be opened reads as an empty string without a failure being recorded.
  // Callers notice it only through their own checks on the bytes.
  std::ifstream File(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(File), std::istreambuf_iterator<char>());
}

// Creates the parent folders first, so a test can name a nested path directly, and replaces
// whatever the file held. It writes size() bytes, so zero bytes inside a manifest or key blob are
// kept.
void WriteFile(const fs::path &Path, const std::string &Bytes) {
  fs::create_directories(Path.parent_path());
  std::ofstream File(Path, std::ios::binary | std::ios::trunc);
  File << Bytes;
}

// Deterministic content that is not all one byte, so that a single changed byte matters.
std::string PatternBytes(size_t Size, uint32_t Seed) {
  std::string Bytes(Size, '\0');
  for (char &Byte : Bytes) {
    // One step of a linear congruential generator; the unsigned product wraps at 32 bits by
    // definition. The top byte is taken because the low bits of such a generator repeat after
    // short periods. Seed 1 gives 1103527590, whose top byte is 0x41. The same seed and size give
    // the same content on each run.
    Seed = Seed * 1103515245u + 12345u;
    Byte = static_cast<char>(Seed >> 24);
  }
  return Bytes;
}

std::string ToHex(const std::string &Bytes) {
  std::string Hex;
  char Pair[3];
  // The loop variable is unsigned on purpose. Where char is signed, byte 0xC3 would be passed as a
  // negative number, print as ffffffc3 and be cut to ff by the three-byte buffer.
  for (unsigned char Byte : Bytes) {
    std::snprintf(Pair, sizeof(Pair), "%02x", Byte);
    Hex += Pair;
  }
  return Hex;
}

// Takes the digest with OpenSSL, apart from the tool's own code, so that a hashing mistake in the
// tool shows as a difference. The 32 digest bytes become 64 lower-case hex digits, the form create
// is expected to write.
std::string Sha256Hex(const std::string &Bytes) {
  unsigned char Digest[EVP_MAX_MD_SIZE];
  unsigned int Length = 0;
  EXPECT_EQ(EVP_Digest(Bytes.data(), Bytes.size(), Digest, &Length, EVP_sha256(), nullptr), 1);
  return ToHex(std::string(reinterpret_cast<const char *>(Digest), Length));
}

// Works on its own copy, so the caller keeps the original bytes. Reversing a key or signature
// turns the big-endian number into its little-endian form.
std::string Reverse(std::string Bytes) {
  std::reverse(Bytes.begin(), Bytes.end());
  return Bytes;
}

// --- keys -------------------------------------------------------------------------------------

struct PkeyFree {
  void operator()(EVP_PKEY *Key) const { EVP_PKEY_free(Key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Returns an empty pointer, with a test failure recorded, when any step fails. The bit count and
// exponent are parameters because some cases need keys the tool has to refuse.
Pkey GenerateRsaKey(unsigned Bits, unsigned long Exponent) {
  EVP_PKEY_CTX *Context = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  BIGNUM *E = BN_new();
  EVP_PKEY *Key = nullptr;
  // The chain stops at the first step that fails, so no call gets a null context or exponent.
  // keygen_init has to come before the two setters, which act on an initialised key generation.
  bool Made = Context != nullptr && E != nullptr && BN_set_word(E, Exponent) == 1 &&
              EVP_PKEY_keygen_init(Context) == 1 && EVP_PKEY_CTX_set_rsa_keygen_bits(Context, Bits) == 1 &&
              EVP_PKEY_CTX_set1_rsa_keygen_pubexp(Context, E) == 1 && EVP_PKEY_generate(Context, &Key) == 1;
  // The set1 call above stores its own copy of the exponent, so E still belongs to this function.
  // Both free functions accept null, which covers a chain that stopped early.
  BN_free(E);
  EVP_PKEY_CTX_free(Context);
  EXPECT_TRUE(Made) << "OpenSSL could not make an RSA-" << Bits << " key";
  return Pkey(Key);
}

// Keys are made once per test process; RSA key generation is the slow part of these tests.
EVP_PKEY *CachedKey(const std::string &Name) {
  // The map owns the keys until the process ends and callers borrow the pointer, so they must not
  // free it. There is no lock: the lookups come from the test's own thread, not from the threads
  // of the concurrency test.
  static std::map<std::string, Pkey> Keys;
  auto Found = Keys.find(Name);
  if (Found == Keys.end()) {
    // A name without a rule of its own gets a 2048-bit key with exponent 65537. So "signing" and
    // "other" are two different keys of the shape the tool accepts, while "rsa1024", "rsa3072" and
    // "exponent3" each differ from it in one property. A misspelt name yields a new valid key, not
    // an error.
    unsigned Bits = Name == "rsa1024" ? 1024 : Name == "rsa3072" ? 3072 : 2048;
    unsigned long Exponent = Name == "exponent3" ? 3 : 65537;
    Found = Keys.emplace(Name, GenerateRsaKey(Bits, Exponent)).first;
  }
  return Found->second.get();
}

// The assertions leave only this helper, and the calling test carries on with a failure recorded.
// The private form is written without a passphrase, so the tool can read it with no prompt.
void WritePem(const fs::path &Path, EVP_PKEY *Key, bool Private) {
  FILE *File = std::fopen(Path.c_str(), "w");
  ASSERT_NE(File, nullptr);
  int Written =
      Private ? PEM_write_PrivateKey(File, Key, nullptr, nullptr, 0, nullptr, nullptr) : PEM_write_PUBKEY(File, Key);
  // Closed before the result is checked, so the file is flushed and released even when writing
  // failed.
  std::fclose(File);
  ASSERT_EQ(Written, 1);
}

// Gives the modulus as 256 big-endian bytes, the layout of the raw key blob. BN_bn2binpad fills up
// with leading zeros and fails if the number needs more room, so this fits RSA-2048 keys and not
// the 3072-bit one. OpenSSL allocates N here, hence the BN_free.
std::string ModulusBytes(EVP_PKEY *Key) {
  BIGNUM *N = nullptr;
  EXPECT_EQ(EVP_PKEY_get_bn_param(Key, OSSL_PKEY_PARAM_RSA_N, &N), 1);
  std::string Bytes(256, '\0');
  EXPECT_EQ(BN_bn2binpad(N, reinterpret_cast<unsigned char *>(Bytes.data()), 256), 256);
  BN_free(N);
  return Bytes;
}

// A signature made here rather than by the tool, for manifests the tool itself refuses to sign.
std::string SignWithOpenSsl(EVP_PKEY *Key, const std::string &Data) {
  EVP_MD_CTX *Context = EVP_MD_CTX_new();
  // Room for a signature of up to 4096 bits. Length goes in as the space available and comes back
  // as the size really written, 256 for the signing key, and the resize below cuts the string to
  // it. Without that cut the signature file would end in zero bytes.
  std::string Signature(512, '\0');
  size_t Length = Signature.size();
  bool Signed = EVP_DigestSignInit(Context, nullptr, EVP_sha256(), nullptr, Key) == 1 &&
                EVP_DigestSign(Context, reinterpret_cast<unsigned char *>(Signature.data()), &Length,
                               reinterpret_cast<const unsigned char *>(Data.data()), Data.size()) == 1;
  EVP_MD_CTX_free(Context);
  EXPECT_TRUE(Signed);
  Signature.resize(Length);
  return Signature;
}

// --- the driver's record loop -----------------------------------------------------------------

struct Record {
  // The three fields are kept as the text found in the manifest. Comparing records therefore also
  // catches a digest in the wrong letter case or a size with leading zeros, which comparing
  // numbers would let through.
  std::string Digest;
  std::string Path;
  std::string Size;
  bool operator==(const Record &) const = default;
};

// Skips the header up to its line feed, then searches the record pattern from the current
// position and advances by the length of the match, until no match is left.
std::vector<Record> DriverRecordLoop(const std::string &Manifest) {
  // Digest, path and size, separated by blanks or tabs. The path class has no blank and no '+', so
  // a name holding one cannot be read as a whole. The last class also swallows line ends and blank
  // lines, so after a normal record the next search starts right at the next digest. The pattern
  // does not fix the digest at 64 digits.
  static const std::regex Pattern(R"(([0-9A-Fa-f]+)[ \t]+([A-Za-z0-9_./\\-]+)[ \t]+([0-9]+)[ \t\n\r]*)");
  std::vector<Record> Records;
  // The header ends at the first line feed, whatever it says. A manifest without a line feed
  // yields no records at all.
  size_t Position = Manifest.find('\n');
  if (Position == std::string::npos) {
    return Records;
  }
  Position++;
  std::smatch Match;
  while (Position < Manifest.size()) {
    std::string Rest = Manifest.substr(Position);
    if (!std::regex_search(Rest, Match, Pattern)) {
      break;
    }
    Records.push_back({Match[1].str(), Match[2].str(), Match[3].str()});
    // Only the match's length is added, not the text skipped before it. Two stray characters in
    // front of a 90-character record would leave Position two short of that record's end, and the
    // next search would start inside it. This is why the form cases below care so much about what
    // stands at the start of a line.
    Position += static_cast<size_t>(Match.length(0));
  }
  return Records;
}

// --- the sample recovery folder ---------------------------------------------------------------

// Relative path ('/' separated) -> content of the sample recovery folder, nested three deep.
const std::map<std::string, std::string> &SampleFiles() {
  // Other tests rely on these contents. readme.txt has 15 bytes and bootx64.efi 4096, sizes that
  // hand-written records repeat, and one case flips byte 150000 of image.wim. The folder
  // efi/kx/devfw2 differs from the refused efi/kx/devfw by one character. Being a map, the
  // collection is walked in byte order, so Z-last_file.bin comes first.
  static const std::map<std::string, std::string> Files = {
      {"efi/boot/bootx64.efi", PatternBytes(4096, 1)},
      {"agent/os/image.wim", PatternBytes(300000, 2)},
      {"agent/os/drivers/net.inf", "[Version]\r\nSignature=\"$Windows NT$\"\r\n"},
      {"efi/kx/devfw2/a", "next to the protected folder, not in it"},
      {"readme.txt", "recovery agent\n"},
      {"Z-last_file.bin", PatternBytes(17, 3)},
  };
  return Files;
}

// Turns a sample path into the spelling create writes: agent/os/image.wim becomes
// agent\os\image.wim.
std::string Backslashed(std::string Path) {
  std::replace(Path.begin(), Path.end(), '/', '\\');
  return Path;
}

class RecoveryManifestToolTest : public ::testing::Test {
protected:
  void SetUp() override {
    const auto *Info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The test's name and the process id keep tests that run at the same time in separate
    // processes out of each other's folders.
    Root = fs::temp_directory_path() /
           ("recovery-manifest-" + std::string(Info->name()) + "-" + std::to_string(::getpid()));
    // Clears what a killed run may have left under the same name; a stale file in the media folder
    // would otherwise be listed in the manifest.
    fs::remove_all(Root);
    fs::create_directories(Root);
    Media = Root / "media";
    for (const auto &[Path, Content] : SampleFiles()) {
      WriteFile(Media / Path, Content);
    }
    // The keys lie beside the media folder and not in it, so create does not list them and verify
    // does not report them as unlisted.
    PrivatePem = Root / "private.pem";
    PublicPem = Root / "public.pem";
    WritePem(PrivatePem, CachedKey("signing"), true);
    WritePem(PublicPem, CachedKey("signing"), false);
  }

  void TearDown() override { fs::remove_all(Root); }

  // create, then sign: the state every tamper case starts from.
  void MakeSignedMedia(const fs::path &Folder) {
    // Version 42 is what the round trip expects in the header and what the tamper case raises to
    // 43. The assertions end only this helper, so a caller continues after a failure here. sign is
    // given no output path and leaves recovery.sig next to the manifest.
    RunResult Created = RunTool({"create", Folder.string(), "--agent-version", "42"});
    ASSERT_EQ(Created.ExitCode, ExitOk) << Created.Output;
    RunResult Signed = RunTool({"sign", (Folder / "recovery.mft").string(), "--key", PrivatePem.string()});
    ASSERT_EQ(Signed.ExitCode, ExitOk) << Signed.Output;
  }

  RunResult Verify(const fs::path &Folder, const fs::path &Key) {
    // Key may be a PEM file, the raw 256-byte modulus or its hex text; the tests use this helper
    // with each of them.
    return RunTool({"verify", Folder.string(), "--key", Key.string()});
  }

  // The sample's records as create is meant to write them, for manifests built by hand.
  std::string SampleRecordLine(const std::string &Path, const std::string &LineEnd = "\r\n") {
    // at() throws for a path that is not in the sample, so a misspelt name fails the test instead
    // of producing a record for nothing. The line is digest, path and size with single blanks
    // between them, then the line end.
    const std::string &Content = SampleFiles().at(Path);
    return Sha256Hex(Content) + " " + Backslashed(Path) + " " + std::to_string(Content.size()) + LineEnd;
  }

  // Writes Manifest and a valid signature of it made with OpenSSL into the sample folder.
  void PlaceSignedManifest(const std::string &Manifest) {
    // With a matching signature in place, a refusal by verify comes from the manifest's form or
    // size and not from the signature check.
    WriteFile(Media / "recovery.mft", Manifest);
    WriteFile(Media / "recovery.sig", SignWithOpenSsl(CachedKey("signing"), Manifest));
  }

  // A manifest of the whole sample folder with the given line end and header.
  std::string WholeSampleManifest(const std::string &LineEnd = "\r\n") {
    std::string Manifest = "agent_version=3" + LineEnd;
    for (const auto &Entry : SampleFiles()) {
      Manifest += SampleRecordLine(Entry.first, LineEnd);
    }
    return Manifest;
  }

  // Holds whatever the test makes. Media is the folder handed to the tool, while keys, extra
  // outputs and copies sit beside it, so they do not change what create and verify see.
  fs::path Root;
  fs::path Media;
  fs::path PrivatePem;
  fs::path PublicPem;
};

// --- the round trip ---------------------------------------------------------------------------

TEST_F(RecoveryManifestToolTest, CreateSignVerifyRoundTripOnANestedFolder) {
  MakeSignedMedia(Media);
  RunResult Verified = Verify(Media, PublicPem);
  EXPECT_EQ(Verified.ExitCode, ExitOk) << Verified.Output;
  EXPECT_NE(Verified.Output.find("OK"), std::string::npos) << Verified.Output;

  std::string Manifest = ReadFile(Media / "recovery.mft");
  // rfind with start position 0 can match only at the very beginning, so this is a test for a
  // prefix. The same idiom is used for headers further down.
  EXPECT_EQ(Manifest.rfind("agent_version=42\r\n", 0), 0u) << Manifest;
  // Every line ends in CR LF; no bare line feed, no stray carriage return.
  for (size_t Index = 0; Index < Manifest.size(); Index++) {
    if (Manifest[Index] == '\n') {
      ASSERT_TRUE(Index > 0 && Manifest[Index - 1] == '\r') << "bare LF at byte " << Index;
    }
    if (Manifest[Index] == '\r') {
      ASSERT_TRUE(Index + 1 < Manifest.size() && Manifest[Index + 1] == '\n') << "stray CR at byte " << Index;
    }
  }
  ASSERT_EQ(Manifest.substr(Manifest.size() - 2), "\r\n");

  // The driver's loop reads exactly the sample files, with OpenSSL's digests and their sizes,
  // with '\' separators, 64 lower-case hex digits, and nothing else (not the manifest itself).
  std::vector<Record> Read = DriverRecordLoop(Manifest);
  // Built from the sample table and not from the folder, so a file the tool overlooked is missed
  // here as a difference.
  std::vector<Record> Expected;
  for (const auto &[Path, Content] : SampleFiles()) {
    Expected.push_back({Sha256Hex(Content), Backslashed(Path), std::to_string(Content.size())});
  }
  auto ByPath = [](const Record &Left, const Record &Right) { return Left.Path < Right.Path; };
  // Both lists are put in one order first, because this test is about which records exist and not
  // about their sequence. The sample table is ordered by '/' paths, and '\' sorts differently
  // against other characters.
  std::vector<Record> ReadSorted = Read;
  std::sort(ReadSorted.begin(), ReadSorted.end(), ByPath);
  std::sort(Expected.begin(), Expected.end(), ByPath);
  EXPECT_EQ(ReadSorted, Expected);
  // Six sample files and the header make seven lines. The record loop skips blank lines without a
  // trace, so an extra one would show only in this count.
  EXPECT_EQ(std::count(Manifest.begin(), Manifest.end(), '\n'), static_cast<long>(SampleFiles().size()) + 1);

  // The signature is OpenSSL's own PKCS#1 v1.5 SHA-256 signature of the manifest bytes.
  EXPECT_EQ(ReadFile(Media / "recovery.sig").size(), 256u);
  // A check by a program that shares nothing with the tool: openssl recomputes the digest of the
  // manifest file and tests the signature with the public key. It exits with 0 only when they
  // match.
  RunResult Checked =
      RunProgram(OPENSSL_EXECUTABLE, {"dgst", "-sha256", "-verify", PublicPem.string(), "-signature",
                                      (Media / "recovery.sig").string(), (Media / "recovery.mft").string()});
  EXPECT_EQ(Checked.ExitCode, 0) << Checked.Output;
  EXPECT_NE(Checked.Output.find("Verified OK"), std::string::npos) << Checked.Output;
}

TEST_F(RecoveryManifestToolTest, CreateIsStableAndLeavesOutTheManifestAndSignature) {
  MakeSignedMedia(Media);
  std::string First = ReadFile(Media / "recovery.mft");
  // Same files written again in another order, plus the signature now in the root.
  fs::remove_all(Media / "agent");
  // Walks the sample backwards after the agent folder was deleted, so the file system may return
  // the entries in another order than before. A create that wrote them as they came could then
  // give a different manifest.
  for (auto Entry = SampleFiles().rbegin(); Entry != SampleFiles().rend(); ++Entry) {
    WriteFile(Media / Entry->first, Entry->second);
  }
  // The second manifest goes beside the folder, so the first one and its signature are still in
  // the root while create walks it. If either were listed, the output would differ from the first
  // run.
  RunResult Again = RunTool({"create", Media.string(), "--agent-version", "42", "-o", (Root / "again.mft").string()});
  ASSERT_EQ(Again.ExitCode, ExitOk) << Again.Output;
  EXPECT_EQ(ReadFile(Root / "again.mft"), First);
  EXPECT_EQ(First.find("recovery."), std::string::npos) << First;
}

TEST_F(RecoveryManifestToolTest, AgentVersionDefaultsToZeroAndReaches65535) {
  ASSERT_EQ(RunTool({"create", Media.string(), "-o", (Root / "default.mft").string()}).ExitCode, ExitOk);
  EXPECT_EQ(ReadFile(Root / "default.mft").rfind("agent_version=0\r\n", 0), 0u);
  // 65535 is the largest 16-bit value. This call also covers the option written with an equals
  // sign, where the other calls give the value as a separate word.
  ASSERT_EQ(RunTool({"create", Media.string(), "--agent-version=65535", "-o", (Root / "max.mft").string()}).ExitCode,
            ExitOk);
  EXPECT_EQ(ReadFile(Root / "max.mft").rfind("agent_version=65535\r\n", 0), 0u);
  // Leading zeros are dropped and the number is read as decimal. Read as octal, 0042 would come
  // out as 34.
  RunResult Zeros = RunTool({"create", Media.string(), "--agent-version", "0042", "-o", (Root / "zeros.mft").string()});
  ASSERT_EQ(Zeros.ExitCode, ExitOk) << Zeros.Output;
  EXPECT_EQ(ReadFile(Root / "zeros.mft").rfind("agent_version=42\r\n", 0), 0u);
}

// --- what verify catches ----------------------------------------------------------------------

struct TamperCase {
  const char *Name;
  // Applies one change to a freshly copied, signed folder. It gets the copy's path, so the
  // original that later cases are copied from stays as it was.
  std::function<void(const fs::path &Folder)> Change;
  int ExpectedExit;
  const char *ExpectedText;
};

// Flips the bits in Mask and leaves the file's length alone, so a listed file changed this way has
// the right size and a wrong digest. An offset past the end stops the helper before it writes
// anything.
void FlipByte(const fs::path &Path, size_t Offset, unsigned char Mask = 0x01) {
  std::string Bytes = ReadFile(Path);
  ASSERT_LT(Offset, Bytes.size());
  Bytes[Offset] = static_cast<char>(Bytes[Offset] ^ Mask);
  WriteFile(Path, Bytes);
}

TEST_F(RecoveryManifestToolTest, VerifyCatchesEveryKindOfChange) {
  MakeSignedMedia(Media);
  // The cases cover three layers, each with its own exit code: the listed files, the signature
  // over the manifest, and the presence of the two files themselves. In the case about a digest,
  // the position found plus 5 is the fifth character of the first record, which lies inside its
  // digest.
  const std::vector<TamperCase> Cases = {
      {"one byte of a listed file", [](const fs::path &F) { FlipByte(F / "agent/os/image.wim", 150000); }, ExitMismatch,
       "wrong digest of 'agent\\os\\image.wim'"},
      {"a listed file one byte longer",
       [](const fs::path &F) { WriteFile(F / "readme.txt", SampleFiles().at("readme.txt") + "!"); }, ExitMismatch,
       "wrong size of 'readme.txt'"},
      {"a listed file removed", [](const fs::path &F) { fs::remove(F / "efi/boot/bootx64.efi"); }, ExitMissingFile,
       "missing file 'efi\\boot\\bootx64.efi'"},
      {"a listed file renamed in letter case",
       [](const fs::path &F) { fs::rename(F / "readme.txt", F / "README.txt"); }, ExitMissingFile,
       "missing file 'readme.txt'"},
      {"a listed file replaced by a link to the same content outside the folder",
       [](const fs::path &F) {
         // The folder is a direct child of Root, so this path leads to Root, outside the copy. The
         // content equals the listed file, so size and digest would match through the link, and
         // the refusal has to come from its being a link.
         WriteFile(F / "../outside.txt", SampleFiles().at("readme.txt"));
         fs::remove(F / "readme.txt");
         fs::create_symlink(fs::absolute(F / "../outside.txt"), F / "readme.txt");
       },
       ExitMissingFile, "symbolic link"},
      {"a file that is not listed", [](const fs::path &F) { WriteFile(F / "agent/os/extra.dll", "x"); }, ExitUnlisted,
       "not listed in the manifest: 'agent\\os\\extra.dll'"},
      {"one hex digit of a manifest digest",
       [](const fs::path &F) { FlipByte(F / "recovery.mft", ReadFile(F / "recovery.mft").find('\n') + 5, 0x02); },
       ExitBadSignature, "does not sign"},
      {"one byte appended to the manifest",
       [](const fs::path &F) { WriteFile(F / "recovery.mft", ReadFile(F / "recovery.mft") + "\n"); }, ExitBadSignature,
       "does not sign"},
      {"the agent version raised",
       [](const fs::path &F) {
         // Exchanges everything before the first CR, so the header stays well formed and keeps its
         // length: 42 becomes 43 and the records are untouched. What is left to catch the change
         // is the signature.
         std::string Manifest = ReadFile(F / "recovery.mft");
         WriteFile(F / "recovery.mft", "agent_version=43" + Manifest.substr(Manifest.find('\r')));
       },
       ExitBadSignature, "does not sign"},
      {"one bit of the signature", [](const fs::path &F) { FlipByte(F / "recovery.sig", 100); }, ExitBadSignature,
       "does not sign"},
      {"the signature cut short",
       [](const fs::path &F) { WriteFile(F / "recovery.sig", ReadFile(F / "recovery.sig").substr(0, 255)); },
       ExitBadSignature, "255 bytes"},
      {"the signature missing", [](const fs::path &F) { fs::remove(F / "recovery.sig"); }, ExitUnreadable,
       "recovery.sig"},
      {"the manifest missing", [](const fs::path &F) { fs::remove(F / "recovery.mft"); }, ExitUnreadable,
       "recovery.mft"},
  };
  int Index = 0;
  for (const TamperCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // Each case works on its own copy, since the changes would otherwise add up and an earlier one
    // could decide the exit code.
    fs::path Copy = Root / ("case" + std::to_string(Index++));
    fs::copy(Media, Copy, fs::copy_options::recursive);
    // The untouched copy has to verify first. That ties the failure after Change to the change
    // itself and not to the copying.
    ASSERT_EQ(Verify(Copy, PublicPem).ExitCode, ExitOk);
    Case.Change(Copy);
    RunResult Result = Verify(Copy, PublicPem);
    ExpectExitAndText(Result, Case.ExpectedExit, Case.ExpectedText);
  }
}

TEST_F(RecoveryManifestToolTest, VerifyReportsEveryFileProblemAndExitsWithTheFirst) {
  MakeSignedMedia(Media);
  fs::remove(Media / "readme.txt");
  FlipByte(Media / "efi/boot/bootx64.efi", 0);
  WriteFile(Media / "stray.log", "x");
  // The folder now has a missing file (code 6), a wrong digest (7) and an unlisted file (8).
  // Expecting 7 shows that the order of the records decides, not the lowest code and not the order
  // in which the changes were made.
  RunResult Result = Verify(Media, PublicPem);
  // Records are checked in manifest order: efi\boot\bootx64.efi comes before readme.txt.
  EXPECT_EQ(Result.ExitCode, ExitMismatch) << Result.Output;
  EXPECT_NE(Result.Output.find("wrong digest of 'efi\\boot\\bootx64.efi'"), std::string::npos) << Result.Output;
  EXPECT_NE(Result.Output.find("missing file 'readme.txt'"), std::string::npos) << Result.Output;
  EXPECT_NE(Result.Output.find("'stray.log'"), std::string::npos) << Result.Output;
}

TEST_F(RecoveryManifestToolTest, VerifyWithAnotherKeyFails) {
  MakeSignedMedia(Media);
  fs::path OtherPublic = Root / "other-public.pem";
  // This key has the same size and exponent as the signing key. The tool must therefore accept the
  // key itself and fail on the signature, which is a different exit code from an unusable key.
  WritePem(OtherPublic, CachedKey("other"), false);
  RunResult ByPem = Verify(Media, OtherPublic);
  EXPECT_EQ(ByPem.ExitCode, ExitBadSignature) << ByPem.Output;
  // The same foreign key once more as a raw modulus, so the blob form is shown to reject a wrong
  // key just as the PEM form does.
  WriteFile(Root / "other.bin", ModulusBytes(CachedKey("other")));
  RunResult ByBlob = Verify(Media, Root / "other.bin");
  EXPECT_EQ(ByBlob.ExitCode, ExitBadSignature) << ByBlob.Output;
}

// The driver retries with key and signature both byte-reversed, never with only one of them.
TEST_F(RecoveryManifestToolTest, VerifyAcceptsWhatTheDriversSecondTryAccepts) {
  MakeSignedMedia(Media);
  std::string Modulus = ModulusBytes(CachedKey("signing"));
  std::string Signature = ReadFile(Media / "recovery.sig");
  WriteFile(Root / "key.bin", Modulus);
  WriteFile(Root / "reversed-key.bin", Reverse(Modulus));

  // With both reversed, the second try turns both back and the pair matches again. The message
  // must mention the reversal, so the user learns that the files are in the unusual byte order.
  WriteFile(Media / "recovery.sig", Reverse(Signature));
  RunResult BothReversed = Verify(Media, Root / "reversed-key.bin");
  EXPECT_EQ(BothReversed.ExitCode, ExitOk) << BothReversed.Output;
  EXPECT_NE(BothReversed.Output.find("byte-reversed"), std::string::npos) << BothReversed.Output;
  // The reversed signature with the key in normal order. Turning both leaves one of them wrong in
  // either try, so this must fail.
  RunResult SignatureReversed = Verify(Media, Root / "key.bin");
  EXPECT_EQ(SignatureReversed.ExitCode, ExitBadSignature) << SignatureReversed.Output;

  // Puts the normal signature back and pairs it with the reversed key, the other mixed
  // combination. A tool that reversed key and signature independently of each other would accept
  // both mixed pairs.
  WriteFile(Media / "recovery.sig", Signature);
  RunResult KeyReversed = Verify(Media, Root / "reversed-key.bin");
  EXPECT_EQ(KeyReversed.ExitCode, ExitBadSignature) << KeyReversed.Output;
}

// --- what create refuses ----------------------------------------------------------------------

struct RefusedCase {
  // Path is relative to a new folder and may contain characters a shell or the driver's pattern
  // treats specially.
  std::string Path;
  const char *ExpectedReason;
};

TEST_F(RecoveryManifestToolTest, CreateRefusesPathsTheDriverCannotCarry) {
  // The first five paths hold a character outside the driver's path pattern. The next four touch
  // the protected folder: below it, below it in another letter case, and as plain files standing
  // where one of its parent folders has to be. The last has a name of 100 characters, one over the
  // limit.
  const std::vector<RefusedCase> All = {
      {"docs/my file.txt", "blank"},
      {"docs/tab\tname.txt", "blank"},
      {"caf\xC3\xA9.txt", "byte 0xC3"},
      {"a+b.txt", "'+'"},
      {"back\\slash.txt", "'\\'"},
      {"efi/kx/devfw/fw.bin", "efi/kx/devfw"},
      {"EFI/Kx/DevFW/sub/fw.bin", "efi/kx/devfw"},
      {"efi/kx", "efi/kx/devfw"},
      {"efi", "efi/kx/devfw"},
      {"long/" + std::string(100, 'n'), "at most 99"},
  };
  int Index = 0;
  for (const RefusedCase &Case : All) {
    SCOPED_TRACE(Case.Path);
    // A new folder for each case, because the paths exclude one another: "efi" as a file cannot
    // exist beside a folder of that name.
    fs::path Folder = Root / ("refused" + std::to_string(Index++));
    // An acceptable file beside the bad one. The refusal must name the bad path, and the good file
    // must not lead to a manifest that leaves the other out.
    WriteFile(Folder / "good.txt", "fine");
    WriteFile(Folder / Case.Path, "content");
    RunResult Result = RunTool({"create", Folder.string()});
    ExpectExitAndText(Result, ExitRefused, Case.ExpectedReason);
    // A refusal has to leave no manifest behind, since a partial one could later be signed by
    // mistake.
    EXPECT_FALSE(fs::exists(Folder / "recovery.mft"));
  }
}

TEST_F(RecoveryManifestToolTest, CreateRefusesEmptyFilesLinksAndCaseTwins) {
  WriteFile(Media / "empty.bin", "");
  // Creating the link does not need its target to exist. The tool has to refuse the entry for
  // being a link, whatever it points to.
  fs::create_symlink("/etc/hostname", Media / "agent/link.txt");
  // These two names differ only in the case of one letter. The temporary folder has to be on a
  // case-sensitive file system, or the second write would replace the first file and there would
  // be no twins.
  WriteFile(Media / "agent/Twin.txt", "one");
  WriteFile(Media / "agent/twin.txt", "two");
  RunResult Result = RunTool({"create", Media.string()});
  EXPECT_EQ(Result.ExitCode, ExitRefused) << Result.Output;
  // Every refusal is named at once.
  EXPECT_NE(Result.Output.find("empty.bin: is empty"), std::string::npos) << Result.Output;
  EXPECT_NE(Result.Output.find("agent/link.txt: not a regular file"), std::string::npos) << Result.Output;
  EXPECT_NE(Result.Output.find("letter case"), std::string::npos) << Result.Output;
  EXPECT_FALSE(fs::exists(Media / "recovery.mft"));
}

TEST_F(RecoveryManifestToolTest, CreateListsNamesNextToTheRefusedOnes) {
  // One character less than the refused name in the test above. The limit applies to a single
  // name: with the folder "long" and the separator, the whole path has 104 characters and is still
  // listed.
  const std::string LongestName = std::string(99, 'n');
  // A comparison of leading characters would take this for efi/kx. Whole path components have to
  // be compared, and the sample's efi/kx/devfw2 tests the same thing one level deeper.
  WriteFile(Media / "efi/kxx", "not the kx folder");
  WriteFile(Media / "long" / LongestName, "a name the driver's buffer still holds");
  WriteFile(Media / "RECOVERY.MFT.bak", "only the exact root names are left out");
  WriteFile(Media / "sub/recovery.sig", "a signature name below the root is an ordinary file");
  RunResult Result = RunTool({"create", Media.string()});
  ASSERT_EQ(Result.ExitCode, ExitOk) << Result.Output;
  std::vector<Record> Read = DriverRecordLoop(ReadFile(Media / "recovery.mft"));
  std::vector<std::string> Paths;
  for (const Record &Each : Read) {
    Paths.push_back(Each.Path);
  }
  // Each of these must appear exactly as spelt here, in its original letter case and with
  // backslashes. The search runs on the paths the driver's loop reads, so a record that is written
  // but unreadable does not count.
  for (const std::string &Expected : {std::string("efi\\kxx"), "long\\" + LongestName, std::string("RECOVERY.MFT.bak"),
                                      std::string("sub\\recovery.sig"), std::string("efi\\kx\\devfw2\\a")}) {
    EXPECT_NE(std::find(Paths.begin(), Paths.end(), Expected), Paths.end()) << Expected;
  }
}

TEST_F(RecoveryManifestToolTest, CreateRefusesAFolderWhoseManifestWouldBeTooLarge) {
  // Records of 168 bytes (64 digits, a 99-character name, size 1, separators, CR LF): 5953 of
  // them and the header pass 999,999 bytes.
  fs::path Folder = Root / "many";
  fs::create_directories(Folder);
  // 5953 records of 168 bytes are 1,000,104 bytes, and the 17-byte header brings the manifest to
  // 1,000,121. One record fewer gives 999,936 + 17 = 999,953, which fits. The count therefore sits
  // right at the limit, and changing the header or a name's length means working it out again.
  for (int Index = 0; Index < 5953; Index++) {
    // The number in front keeps the names distinct, and the filling brings each to 99 characters,
    // so the records have equal length.
    std::string Name = std::to_string(Index);
    Name += std::string(99 - Name.size(), 'f');
    std::ofstream(Folder / Name) << "x";
  }
  RunResult Result = RunTool({"create", Folder.string()});
  // The output is cut in the failure text, because a message about thousands of files could bury
  // the reason.
  EXPECT_EQ(Result.ExitCode, ExitRefused) << Result.Output.substr(0, 2000);
  EXPECT_NE(Result.Output.find("999999"), std::string::npos) << Result.Output.substr(0, 2000);
  EXPECT_FALSE(fs::exists(Folder / "recovery.mft"));

  // Removes the last file made. Its number has four digits, hence 95 filling characters. With 5952
  // files left, the same folder has to be accepted.
  fs::remove(Folder / (std::to_string(5952) + std::string(99 - 4, 'f')));
  Result = RunTool({"create", Folder.string()});
  EXPECT_EQ(Result.ExitCode, ExitOk) << Result.Output.substr(0, 2000);
  EXPECT_LE(fs::file_size(Folder / "recovery.mft"), 999999u);
}

// --- the key blob -----------------------------------------------------------------------------

TEST_F(RecoveryManifestToolTest, KeyBlobIsTheModulusOpenSslReports) {
  RunResult Reported = RunProgram(OPENSSL_EXECUTABLE, {"rsa", "-in", PrivatePem.string(), "-noout", "-modulus"});
  ASSERT_EQ(Reported.ExitCode, 0) << Reported.Output;
  ASSERT_EQ(Reported.Output.rfind("Modulus=", 0), 0u) << Reported.Output;
  // Skips the eight characters of "Modulus=" and takes 512 hex digits, the 256 bytes of a 2048-bit
  // modulus, which leaves out the line end. openssl prints upper case, so the text is lowered
  // before it is compared.
  std::string ModulusHex = Reported.Output.substr(8, 512);
  std::transform(ModulusHex.begin(), ModulusHex.end(), ModulusHex.begin(), ::tolower);
  // Checks the ModulusBytes helper against the openssl command first, since other tests use that
  // helper as their reference.
  ASSERT_EQ(ModulusHex, ToHex(ModulusBytes(CachedKey("signing"))));

  // The modulus is part of both halves of the key, so the private and the public file must give
  // the same blob.
  for (const fs::path &Key : {PrivatePem, PublicPem}) {
    SCOPED_TRACE(Key.string());
    // The names become private.bin and public.bin; public.bin is used again below as a key for
    // verify.
    fs::path Blob = Root / (Key.stem().string() + ".bin");
    RunResult Written = RunTool({"key", "--key", Key.string(), "-o", Blob.string()});
    ASSERT_EQ(Written.ExitCode, ExitOk) << Written.Output;
    EXPECT_EQ(ToHex(ReadFile(Blob)), ModulusHex);
    // Printed: the blob as hex and nothing else - no private key material.
    RunResult Printed = RunTool({"key", "--key", Key.string()});
    ASSERT_EQ(Printed.ExitCode, ExitOk) << Printed.Output;
    // An exact comparison and not a search. RunTool also collects stderr, so any additional line,
    // on either stream, fails here.
    EXPECT_EQ(Printed.Output, ModulusHex + "\n");
  }

  // verify takes the blob, and its hex text, in place of the PEM key.
  MakeSignedMedia(Media);
  EXPECT_EQ(Verify(Media, Root / "public.bin").ExitCode, ExitOk);
  // The line feed at the end is deliberate: the tool must accept its own printed form when that
  // was saved to a file.
  WriteFile(Root / "key.hex", ModulusHex + "\n");
  EXPECT_EQ(Verify(Media, Root / "key.hex").ExitCode, ExitOk);
}

struct KeyCase {
  const char *Name;
  // Writes the key file under Root and returns its path. It runs when its case is reached, and a
  // case may return a path where nothing exists.
  std::function<fs::path(const fs::path &Root)> Make;
  int ExpectedExit;
  const char *ExpectedText;
};

TEST_F(RecoveryManifestToolTest, SignRefusesKeysThePlatformCannotUse) {
  ASSERT_EQ(RunTool({"create", Media.string()}).ExitCode, ExitOk);
  // Returns a function and does not write the file at once, so a key is generated only when its
  // case runs. Name is captured as a pointer, which works because the callers pass string
  // literals.
  auto Pem = [](const char *Name, bool Private) {
    return [Name, Private](const fs::path &R) {
      fs::path Path = R / (std::string(Name) + (Private ? "-private.pem" : "-public.pem"));
      WritePem(Path, CachedKey(Name), Private);
      return Path;
    };
  };
  // The first three are valid RSA keys with one unsuitable property each, and the public key
  // cannot sign. These are unusable keys, while a file that holds no key or does not exist counts
  // as unreadable.
  const std::vector<KeyCase> Cases = {
      {"RSA-1024", Pem("rsa1024", true), ExitUnusableKey, "RSA-1024"},
      {"RSA-3072", Pem("rsa3072", true), ExitUnusableKey, "RSA-3072"},
      {"exponent 3", Pem("exponent3", true), ExitUnusableKey, "exponent 3"},
      {"public key", Pem("signing", false), ExitUnusableKey, "public key"},
      {"not a key",
       [](const fs::path &R) {
         WriteFile(R / "junk.pem", "hello");
         return R / "junk.pem";
       },
       ExitUnreadable, "not a PEM"},
      {"no such file", [](const fs::path &R) { return R / "absent.pem"; }, ExitUnreadable, "absent.pem"},
  };
  for (const KeyCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    fs::path Key = Case.Make(Root);
    RunResult Result = RunTool({"sign", (Media / "recovery.mft").string(), "--key", Key.string()});
    ExpectExitAndText(Result, Case.ExpectedExit, Case.ExpectedText);
    // The folder was created but not signed in this test, so a signature found here could only
    // come from a refused run.
    EXPECT_FALSE(fs::exists(Media / "recovery.sig"));
  }
  // The key command refuses the same keys: a blob for them would verify nothing.
  RunResult Blob = RunTool({"key", "--key", Pem("exponent3", false)(Root).string()});
  EXPECT_EQ(Blob.ExitCode, ExitUnusableKey) << Blob.Output;
}

// --- the manifest's form, as the driver reads it ----------------------------------------------

struct FormCase {
  const char *Name;
  // The complete bytes of the manifest, header included. They are signed exactly as they stand.
  std::string Manifest;
  int ExpectedExit;
  const char *ExpectedText; // for refusals: the line and what is wrong
};

TEST_F(RecoveryManifestToolTest, VerifyReadsTheManifestFormLikeTheDriver) {
  const std::string Boot = SampleRecordLine("efi/boot/bootx64.efi");
  const std::string Readme = SampleRecordLine("readme.txt");
  const std::string ReadmeDigest = Sha256Hex(SampleFiles().at("readme.txt"));
  // The rest of the sample, so that nothing is reported as unlisted.
  std::string Rest;
  for (const auto &Entry : SampleFiles()) {
    if (Entry.first != "efi/boot/bootx64.efi" && Entry.first != "readme.txt") {
      Rest += SampleRecordLine(Entry.first);
    }
  }
  std::string UpperCaseBoot = Boot;
  // Only the 64 digits of the digest are raised. The path behind them keeps its case, because
  // verify looks for the exact file name.
  std::transform(UpperCaseBoot.begin(), UpperCaseBoot.begin() + 64, UpperCaseBoot.begin(), ::toupper);
  const std::string Header = "agent_version=3\r\n";
  // Several refusals sit just past a limit or far beyond one: digests of 63 and 65 digits around
  // the right 64, version 70000 above 65535, and a size ten times 2 to the 64th. The records for
  // protected or repeated paths reuse the readme's digest and size, so the path is what the tool
  // must object to.
  const std::vector<FormCase> Cases = {
      // Forms the driver reads as meant.
      {"CR LF line ends", Header + Boot + Readme + Rest, ExitOk, "OK"},
      {"LF line ends", WholeSampleManifest("\n"), ExitOk, "OK"},
      {"blank lines and trailing blanks between records", Header + Boot + "\r\n  \r\n" + Readme + Rest + "\r\n\r\n",
       ExitOk, "OK"},
      {"upper-case digest", Header + UpperCaseBoot + Readme + Rest, ExitOk, "OK"},
      {"'/' separators and tabs",
       Header + Rest + Readme + Sha256Hex(SampleFiles().at("efi/boot/bootx64.efi")) +
           "\tefi/boot/bootx64.efi\t\t4096\r\n",
       ExitOk, "OK"},
      {"last record without line end", Header + Rest + Boot + Readme.substr(0, Readme.size() - 2), ExitOk, "OK"},
      {"size with leading zeros", Header + Boot + Rest + ReadmeDigest + " readme.txt 00015\r\n", ExitOk, "OK"},
      // Forms the driver would misread, skip or refuse.
      {"no header", Boot + Readme + Rest, ExitBadManifest, "line 1: the header"},
      {"version above 16 bits", "agent_version=70000\r\n" + Boot + Readme + Rest, ExitBadManifest,
       "line 1: agent version 70000"},
      {"version not decimal", "agent_version=0x10\r\n" + Boot + Readme + Rest, ExitBadManifest, "line 1:"},
      {"no line feed at all", "agent_version=3 " + Readme.substr(0, Readme.size() - 2), ExitBadManifest,
       "line 1: no line feed"},
      {"header only", Header, ExitBadManifest, "line 2: no records"},
      {"empty line before the first record", Header + "\r\n" + Boot + Readme + Rest, ExitBadManifest,
       "line 2: empty line before the first record"},
      {"record indented", Header + Boot + " " + Readme + Rest, ExitBadManifest, "line 3: starts with a blank"},
      {"63-digit digest", Header + Boot + Readme.substr(1) + Rest, ExitBadManifest, "line 3: the digest has 63"},
      {"65-digit digest", Header + Boot + "0" + Readme + Rest, ExitBadManifest, "line 3: the digest has 65"},
      {"blank in a path", Header + Boot + ReadmeDigest + " read me.txt 15\r\n" + Rest, ExitBadManifest, "line 3:"},
      {"path leaves the folder", Header + Boot + ReadmeDigest + " agent\\..\\..\\readme.txt 15\r\n" + Rest,
       ExitBadManifest, "line 3: path 'agent\\..\\..\\readme.txt' has a '..' component"},
      {"leading separator", Header + Boot + ReadmeDigest + " \\readme.txt 15\r\n" + Rest, ExitBadManifest,
       "line 3: path '\\readme.txt' has an empty component"},
      {"protected folder", Header + Boot + Readme + ReadmeDigest + " EFI\\KX\\DEVFW\\fw.bin 15\r\n" + Rest,
       ExitBadManifest, "line 4: path 'EFI\\KX\\DEVFW\\fw.bin' lies in or on the way"},
      {"folder on the way to the protected one", Header + Boot + Readme + ReadmeDigest + " efi/kx 15\r\n" + Rest,
       ExitBadManifest, "line 4: path 'efi/kx' lies in or on the way"},
      {"size 0", Header + Boot + ReadmeDigest + " readme.txt 0\r\n" + Rest, ExitBadManifest, "line 3: size 0"},
      {"size beyond 64 bits", Header + Boot + ReadmeDigest + " readme.txt 184467440737095516160\r\n" + Rest,
       ExitBadManifest, "line 3: the size does not fit 64 bits"},
      {"text after the size", Header + Boot + ReadmeDigest + " readme.txt 15 extra\r\n" + Rest, ExitBadManifest,
       "line 3: unexpected text after the size"},
      {"same file twice in another letter case", Header + Boot + Readme + ReadmeDigest + " README.TXT 15\r\n" + Rest,
       ExitBadManifest, "line 4: 'README.TXT' names the same file as line 3"},
      {"record over the signature", Header + Boot + Readme + ReadmeDigest + " recovery.sig 15\r\n" + Rest,
       ExitBadManifest, "line 4: path 'recovery.sig' would overwrite"},
      {"NUL byte", Header + Boot + std::string(1, '\0') + Readme + Rest, ExitBadManifest, "line 3: holds a NUL"},
      {"too short", "agent_version=\n", ExitBadManifest, "15 bytes"},
  };
  for (const FormCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // Replaces the manifest and signature of the case before. OpenSSL signs here because the
    // tool's own sign command refuses the bad forms, as checked below.
    PlaceSignedManifest(Case.Manifest);
    RunResult Result = Verify(Media, PublicPem);
    ExpectExitAndText(Result, Case.ExpectedExit, Case.ExpectedText);
    if (Case.ExpectedExit == ExitOk) {
      // What verify accepts, the driver's loop reads in full.
      EXPECT_EQ(DriverRecordLoop(Case.Manifest).size(), SampleFiles().size());
    } else {
      // sign refuses what verify refuses: a signed manifest the driver misreads is worse than none.
      fs::path Signature = Root / "refused.sig";
      // The output goes beside the folder, since Media already holds the signature made by OpenSSL
      // and finding a file there would prove nothing.
      RunResult Signed =
          RunTool({"sign", (Media / "recovery.mft").string(), "--key", PrivatePem.string(), "-o", Signature.string()});
      EXPECT_EQ(Signed.ExitCode, ExitBadManifest) << Signed.Output;
      EXPECT_FALSE(fs::exists(Signature));
    }
  }
}

TEST_F(RecoveryManifestToolTest, VerifyHoldsTheManifestToTheDriversSizeLimit) {
  // Blank lines after the last record belong to its line end, so padding keeps every record.
  std::string Manifest = WholeSampleManifest();
  // The padding is made of blanks and a final CR LF. Taking the manifest's size and those 2 bytes
  // off 999,999 gives the number of blanks, so the total comes out exactly at the limit.
  const std::string Padding = std::string(999999 - Manifest.size() - 2, ' ') + "\r\n";
  const std::string AtLimit = Manifest + Padding;
  ASSERT_EQ(AtLimit.size(), 999999u);
  PlaceSignedManifest(AtLimit);
  RunResult Accepted = Verify(Media, PublicPem);
  EXPECT_EQ(Accepted.ExitCode, ExitOk) << Accepted.Output;

  // One blank more makes 1,000,000 bytes. It is signed anew, so the signature is valid and the
  // size is the reason left for refusing it.
  PlaceSignedManifest(AtLimit + " ");
  RunResult Refused = Verify(Media, PublicPem);
  EXPECT_EQ(Refused.ExitCode, ExitBadManifest) << Refused.Output;
  EXPECT_NE(Refused.Output.find("1000000 bytes"), std::string::npos) << Refused.Output;
  RunResult Signed = RunTool(
      {"sign", (Media / "recovery.mft").string(), "--key", PrivatePem.string(), "-o", (Root / "big.sig").string()});
  EXPECT_EQ(Signed.ExitCode, ExitBadManifest) << Signed.Output;
}

// --- the command line -------------------------------------------------------------------------

struct CommandCase {
  // The words after the program's name, so the first is the command. An empty list runs the tool
  // without arguments.
  std::vector<std::string> Arguments;
  int ExpectedExit;
  const char *ExpectedText;
};

TEST_F(RecoveryManifestToolTest, CommandLineErrorsAreUsageErrors) {
  const std::string Folder = Media.string();
  const std::string Manifest = (Media / "recovery.mft").string();
  // "-1" after --agent-version must be taken as a value and fail the range check, not be read as
  // an option. After "--" options end, so "--agent-version" is then the name of a folder that does
  // not exist, and the result is an unreadable input instead of a usage error.
  const std::vector<CommandCase> Cases = {
      {{}, ExitUsage, "no command"},
      {{"frob"}, ExitUsage, "unknown command 'frob'"},
      {{"create"}, ExitUsage, "exactly one folder"},
      {{"create", Folder, Folder}, ExitUsage, "exactly one folder"},
      {{"create", Folder, "--agent-version", "65536"}, ExitUsage, "0 to 65535"},
      {{"create", Folder, "--agent-version", "-1"}, ExitUsage, "0 to 65535"},
      {{"create", Folder, "--agent-version", "12a"}, ExitUsage, "0 to 65535"},
      {{"create", Folder, "--agent-version"}, ExitUsage, "needs a value"},
      {{"create", Folder, "--frob"}, ExitUsage, "unknown option '--frob'"},
      {{"sign", Manifest}, ExitUsage, "needs --key"},
      {{"sign", Manifest, "--key", "a", "--key", "b"}, ExitUsage, "given twice"},
      {{"key"}, ExitUsage, "needs --key"},
      {{"verify", Folder}, ExitUsage, "needs --key"},
      {{"verify", Folder, "-o", "x"}, ExitUsage, "unknown option '-o'"},
      {{"--help"}, ExitOk, "usage: recovery-manifest"},
      {{"verify", "--help"}, ExitOk, "exit codes"},
      {{"create", "--", "--agent-version"}, ExitUnreadable, "'--agent-version'"},
  };
  for (const CommandCase &Case : Cases) {
    std::string Shown;
    for (const std::string &Word : Case.Arguments) {
      Shown += Word + " ";
    }
    SCOPED_TRACE(Shown);
    RunResult Result = RunTool(Case.Arguments);
    ExpectExitAndText(Result, Case.ExpectedExit, Case.ExpectedText);
  }
  // The create cases used the real media folder, so a manifest there would mean a faulty command
  // line was partly carried out.
  EXPECT_FALSE(fs::exists(Media / "recovery.mft"));
}

TEST_F(RecoveryManifestToolTest, UnreadableInputsAndUnwritableOutputsSayWhere) {
  // The expected text contains the path or the kind of problem, since the exit code alone does not
  // say which of several files is meant. In the last two cases the output cannot be written: its
  // folder is missing, or the output path is itself a folder.
  const std::vector<CommandCase> Cases = {
      {{"create", (Root / "absent").string()}, ExitUnreadable, "absent"},
      {{"create", (Media / "readme.txt").string()}, ExitUnreadable, "not a folder"},
      {{"sign", (Root / "absent.mft").string(), "--key", PrivatePem.string()}, ExitUnreadable, "absent.mft"},
      {{"verify", (Root / "absent").string(), "--key", PublicPem.string()}, ExitUnreadable, "absent"},
      {{"key", "--key", (Root / "absent.pem").string()}, ExitUnreadable, "absent.pem"},
      {{"create", Media.string(), "-o", (Root / "no-such-folder" / "recovery.mft").string()},
       ExitWriteFailed,
       "cannot write"},
      {{"key", "--key", PublicPem.string(), "-o", Media.string()}, ExitWriteFailed, "cannot write"},
  };
  for (const CommandCase &Case : Cases) {
    // Reading the second word relies on each case here having at least two. The command-line cases
    // above include an empty list, which is why that test joins the words in a loop.
    SCOPED_TRACE(Case.Arguments.front() + " " + Case.Arguments[1]);
    RunResult Result = RunTool(Case.Arguments);
    ExpectExitAndText(Result, Case.ExpectedExit, Case.ExpectedText);
  }
}

// --- hostile use: outputs ----------------------------------------------------------------------

struct OverInputCase {
  const char *Name;
  // A std::function, because these lambdas capture the key and manifest paths of the test. Input
  // below is a plain function pointer, so its lambdas can capture nothing and work from the two
  // folders alone.
  std::function<std::vector<std::string>(const fs::path &Root, const fs::path &Media)> Arguments;
  fs::path (*Input)(const fs::path &Root, const fs::path &Media); // the input that must survive
};

TEST_F(RecoveryManifestToolTest, AnOutputThatIsAnInputIsRefusedAndTheInputKept) {
  MakeSignedMedia(Media);
  const fs::path Key = PrivatePem;
  // Two more names for the key file. Comparing path strings would not recognise them as the input;
  // the tool has to find out that both names lead to the same file.
  fs::create_hard_link(Key, Root / "key-hard-link.pem");
  fs::create_symlink(Key, Root / "key-link.pem");
  const fs::path Manifest = Media / "recovery.mft";
  const OverInputCase Cases[] = {
      {.Name = "key over its key",
       .Arguments =
           [&](auto &, auto &) {
             // Paths turn into strings implicitly in these lists, which std::filesystem offers
             // where its native string is std::string.
             return std::vector<std::string>{"key", "--key", Key, "-o", Key};
           },
       .Input = [](auto &R, auto &) { return R / "private.pem"; }},
      {.Name = "key over a hard link to its key",
       .Arguments =
           [&](auto &R, auto &) {
             return std::vector<std::string>{"key", "--key", Key, "-o", R / "key-hard-link.pem"};
           },
       .Input = [](auto &R, auto &) { return R / "private.pem"; }},
      {.Name = "key over a symbolic link to its key",
       .Arguments =
           [&](auto &R, auto &) {
             return std::vector<std::string>{"key", "--key", Key, "-o", R / "key-link.pem"};
           },
       .Input = [](auto &R, auto &) { return R / "private.pem"; }},
      {.Name = "sign over its manifest",
       .Arguments = [&](auto &,
                        auto &) { return std::vector<std::string>{"sign", Manifest, "--key", Key, "-o", Manifest}; },
       .Input = [](auto &, auto &M) { return M / "recovery.mft"; }},
      {.Name = "sign over its key",
       .Arguments = [&](auto &, auto &) { return std::vector<std::string>{"sign", Manifest, "--key", Key, "-o", Key}; },
       .Input = [](auto &R, auto &) { return R / "private.pem"; }},
      {.Name = "create over a listed file",
       .Arguments =
           [&](auto &, auto &M) {
             return std::vector<std::string>{"create", M, "-o", M / "readme.txt"};
           },
       .Input = [](auto &, auto &M) { return M / "readme.txt"; }},
  };
  for (const OverInputCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const fs::path Input = Case.Input(Root, Media);
    // Read before the run, because a tool that opened its output first would already have emptied
    // the file by the time it refused.
    const std::string Before = ReadFile(Input);
    RunResult Result = RunTool(Case.Arguments(Root, Media));
    ExpectExitAndText(Result, ExitUsage, "this command reads");
    EXPECT_EQ(ReadFile(Input), Before);
  }
  // The link has to survive as well: replacing it by a regular file would leave the key intact and
  // still change the folder.
  EXPECT_TRUE(fs::is_symlink(Root / "key-link.pem"));
}

TEST_F(RecoveryManifestToolTest, OutputsGoThroughLinksIntoDevicesAndToStandardOutput) {
  const std::string Blob = ModulusBytes(CachedKey("signing"));
  // A link: the file it names gets the blob, the link stays a link.
  WriteFile(Root / "target.bin", "old");
  // A tool that writes a temporary file and renames it over the output would replace the link
  // itself. The checks below need both: the link still there, and the new bytes in the file behind
  // it.
  fs::create_symlink(Root / "target.bin", Root / "link.bin");
  RunResult ThroughLink = RunTool({"key", "--key", PublicPem.string(), "-o", (Root / "link.bin").string()});
  EXPECT_EQ(ThroughLink.ExitCode, ExitOk) << ThroughLink.Output;
  EXPECT_TRUE(fs::is_symlink(Root / "link.bin"));
  EXPECT_EQ(ReadFile(Root / "target.bin"), Blob);

  // A device is written, never replaced by a file.
  RunResult IntoNull = RunTool({"key", "--key", PublicPem.string(), "-o", "/dev/null"});
  EXPECT_EQ(IntoNull.ExitCode, ExitOk) << IntoNull.Output;
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  RunResult IntoFull = RunTool({"key", "--key", PublicPem.string(), "-o", "/dev/full"});
  // On Linux, /dev/full can be opened but fails writes with the error for a full disk. That tests
  // a failure after a successful open, which a missing folder or a denied permission does not
  // reach.
  ExpectExitAndText(IntoFull, ExitWriteFailed, "cannot write '/dev/full': No space left on device");
  EXPECT_TRUE(fs::is_character_file("/dev/full"));

  // "-" is standard output: the bytes alone there, and no file named "-".
  const fs::path Here = fs::current_path();
  // The working folder is changed so that a file wrongly named "-" would land in Root, where it is
  // looked for below. It is set back right after the two runs because the whole process shares it.
  // The tool's path must therefore also be valid from Root.
  fs::current_path(Root);
  RunResult Blobbed = RunToolStandardOutput({"key", "--key", PublicPem.string(), "-o", "-"});
  RunResult Manifest = RunToolStandardOutput({"create", Media.string(), "-o", "-"});
  fs::current_path(Here);
  EXPECT_EQ(Blobbed.ExitCode, ExitOk);
  // Compares the whole output, so a status message printed among the bytes on standard output
  // would fail here.
  EXPECT_EQ(Blobbed.Output, Blob);
  EXPECT_EQ(Manifest.ExitCode, ExitOk);
  EXPECT_EQ(Manifest.Output.rfind("agent_version=0\r\n", 0), 0u) << Manifest.Output;
  EXPECT_EQ(DriverRecordLoop(Manifest.Output).size(), SampleFiles().size());
  EXPECT_FALSE(fs::exists(Root / "-"));
  EXPECT_FALSE(fs::exists(Media / "recovery.mft"));
}

// A create running beside another on the same folder never lists the other's temporary manifest:
// one is planted as if a sibling were halfway through writing it, and four run at once.
TEST_F(RecoveryManifestToolTest, ConcurrentCreatesOfOneFolderEachListTheFolder) {
  // The name has to follow the pattern the tool gives its own temporary files. If create took it
  // for an ordinary file, the manifest would have seven records instead of six.
  const fs::path InFlight = Media / ".recovery.mft.recovery-manifest-tmp-Ab12Cd";
  WriteFile(InFlight, "agent_version=1\r\n0123");
  // Whether the runs get in each other's way depends on timing, so the four are started together
  // again and again to give an overlap many chances.
  for (int Round = 0; Round < 25; Round++) {
    // Sized before the threads start, so each thread writes to its own element and the vector does
    // not move while they run.
    std::vector<RunResult> Results(4);
    std::vector<std::thread> Runs;
    for (RunResult &Result : Results) {
      Runs.emplace_back([&] { Result = RunTool({"create", Media.string()}); });
    }
    // All four are joined before any result is read or asserted. An assertion that left the
    // function with a thread still joinable would end the whole process.
    for (std::thread &Run : Runs) {
      Run.join();
    }
    for (const RunResult &Result : Results) {
      ASSERT_EQ(Result.ExitCode, ExitOk) << "round " << Round << ": " << Result.Output;
    }
    // The four runs write to the same path. Whichever finishes last, the manifest must be complete
    // and list the six sample files, not a mixture or a part.
    ASSERT_EQ(DriverRecordLoop(ReadFile(Media / "recovery.mft")).size(), SampleFiles().size()) << "round " << Round;
  }
  // The planted file is removed first, so a dot file found in the root afterwards was left by the
  // tool. The sample itself has no such name there.
  fs::remove(InFlight);
  for (const auto &Entry : fs::directory_iterator(Media)) {
    EXPECT_NE(Entry.path().filename().string().front(), '.') << "left behind: " << Entry.path();
  }
}

// --- hostile use: keys -------------------------------------------------------------------------

// The signing key with its modulus changed: p x q is no longer n. It decodes, and it signs.
Pkey DamagedKey(EVP_PKEY *Key) {
  // The parts of a two-prime RSA private key. They are all copied, so the rebuilt key is complete
  // and differs from the original in the modulus alone.
  const char *Names[] = {OSSL_PKEY_PARAM_RSA_N,         OSSL_PKEY_PARAM_RSA_E,           OSSL_PKEY_PARAM_RSA_D,
                         OSSL_PKEY_PARAM_RSA_FACTOR1,   OSSL_PKEY_PARAM_RSA_FACTOR2,     OSSL_PKEY_PARAM_RSA_EXPONENT1,
                         OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1};
  OSSL_PARAM_BLD *Builder = OSSL_PARAM_BLD_new();
  std::vector<BIGNUM *> Numbers;
  for (const char *Name : Names) {
    BIGNUM *Number = nullptr;
    EXPECT_EQ(EVP_PKEY_get_bn_param(Key, Name, &Number), 1) << Name;
    // Compared as text, since Name is a pointer and comparing pointers would not compare the
    // words.
    if (Name == std::string(OSSL_PKEY_PARAM_RSA_N)) {
      // A modulus is a product of two odd primes and thus odd. Adding 2 keeps it odd, so the
      // number still looks plausible and the mismatch shows when it is compared with the factors.
      BN_add_word(Number, 2);
    }
    OSSL_PARAM_BLD_push_BN(Builder, Name, Number);
    // The builder keeps pointers to these numbers until OSSL_PARAM_BLD_to_param copies their
    // values, so they must stay alive until then. They are released at the end of the function.
    Numbers.push_back(Number);
  }
  OSSL_PARAM *Parameters = OSSL_PARAM_BLD_to_param(Builder);
  EVP_PKEY_CTX *Context = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  EVP_PKEY *Damaged = nullptr;
  EXPECT_EQ(EVP_PKEY_fromdata_init(Context), 1);
  EXPECT_EQ(EVP_PKEY_fromdata(Context, &Damaged, EVP_PKEY_KEYPAIR, Parameters), 1);
  EVP_PKEY_CTX_free(Context);
  OSSL_PARAM_free(Parameters);
  OSSL_PARAM_BLD_free(Builder);
  for (BIGNUM *Number : Numbers) {
    // Wipes the memory before releasing it, because most of these numbers are private parts of the
    // key.
    BN_clear_free(Number);
  }
  return Pkey(Damaged);
}

TEST_F(RecoveryManifestToolTest, SignRefusesADamagedKeyAndWritesNothing) {
  // Creates the manifest and does not sign it, so the missing signature at the end shows that the
  // refused run wrote nothing.
  ASSERT_EQ(RunTool({"create", Media.string()}).ExitCode, ExitOk);
  Pkey Damaged = DamagedKey(CachedKey("signing"));
  // Stops here if the key could not be built; otherwise a null key would go on to WritePem.
  ASSERT_NE(Damaged, nullptr);
  WritePem(Root / "damaged.pem", Damaged.get(), true);
  RunResult Result = RunTool({"sign", (Media / "recovery.mft").string(), "--key", (Root / "damaged.pem").string()});
  ExpectExitAndText(Result, ExitUnusableKey, "damaged");
  EXPECT_FALSE(fs::exists(Media / "recovery.sig"));
}

struct KeyMessageCase {
  const char *Name;
  // Also receives the media folder, because one case uses the signature found there as its key.
  std::function<fs::path(const fs::path &Root, const fs::path &Media)> Make;
  std::vector<std::string> Command; // "KEY" stands for the key made
  int ExpectedExit;
  const char *ExpectedText;
  const char *UnexpectedText; // null: none
};

TEST_F(RecoveryManifestToolTest, KeyMistakesAreNamedForWhatTheyAre) {
  MakeSignedMedia(Media);
  auto Generated = [](const char *Name, const char *Type, const char *Curve) {
    return [=](const fs::path &R, const fs::path &) {
      // The variable argument depends on the type: EC takes the name of a curve, Ed25519 takes
      // none, and a null Curve picks the shorter call. The returned key belongs to this lambda,
      // which frees it once the file is written.
      EVP_PKEY *Key = Curve != nullptr ? EVP_PKEY_Q_keygen(nullptr, nullptr, Type, Curve)
                                       : EVP_PKEY_Q_keygen(nullptr, nullptr, Type);
      EXPECT_NE(Key, nullptr) << Type;
      fs::path Path = R / Name;
      WritePem(Path, Key, true);
      EVP_PKEY_free(Key);
      return Path;
    };
  };
  auto Bytes = [](const char *Name, std::string Content) {
    // Content is captured by value. The strings passed in are often temporaries that no longer
    // exist when the case runs.
    return [=](const fs::path &R, const fs::path &) {
      WriteFile(R / Name, Content);
      return R / Name;
    };
  };
  const std::string Modulus = ModulusBytes(CachedKey("signing"));
  // The signature goes to a file of its own, so recovery.sig stays intact for the case that passes
  // it as a key, and out.sig can appear only if sign accepted a bad key.
  const std::vector<std::string> Sign = {"sign", (Media / "recovery.mft").string(), "--key", "KEY",
                                         "-o",   (Root / "out.sig").string()};
  const std::vector<std::string> Key = {"key", "--key", "KEY"};
  // The zeros and the signature are 256 bytes long like a real blob, so the length alone cannot
  // tell them apart. The EC and Ed25519 files hold private keys, and the message must not call
  // them public ones. The last two cases show that the modulus is accepted in either byte order.
  const KeyMessageCase Cases[] = {
      {"EC private key", Generated("ec.pem", "EC", "P-256"), Sign, ExitUnusableKey, "is an EC key", "public key"},
      {"Ed25519 private key", Generated("ed.pem", "ED25519", nullptr), Sign, ExitUnusableKey, "is an ED25519 key",
       "public key"},
      {"a blob to sign with", Bytes("blob.bin", Modulus), Sign, ExitUnusableKey, "is a public-key blob",
       "256-byte key blob"},
      {"a hex blob to sign with", Bytes("blob.txt", ToHex(Modulus)), Sign, ExitUnusableKey, "is a public-key blob",
       nullptr},
      {"all zeros as the key", Bytes("zeros.bin", std::string(256, '\0')), Key, ExitUnusableKey, "all zeros", nullptr},
      {"the signature as the key", [](const fs::path &, const fs::path &M) { return M / "recovery.sig"; }, Key,
       ExitUnusableKey, "no RSA-2048 modulus", nullptr},
      {"the blob itself", Bytes("good.bin", Modulus), Key, ExitOk, "", nullptr},
      {"the blob byte-reversed", Bytes("reversed.bin", Reverse(Modulus)), Key, ExitOk, "", nullptr},
  };
  for (const KeyMessageCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const fs::path Made = Case.Make(Root, Media);
    std::vector<std::string> Arguments = Case.Command;
    // Replaces each word that equals the placeholder in this copy of the command; the shared Sign
    // and Key lists keep it for the next case.
    std::replace(Arguments.begin(), Arguments.end(), std::string("KEY"), Made.string());
    RunResult Result = RunTool(Arguments);
    ExpectExitAndText(Result, Case.ExpectedExit, Case.ExpectedText);
    if (Case.UnexpectedText != nullptr) {
      EXPECT_EQ(Result.Output.find(Case.UnexpectedText), std::string::npos) << Result.Output;
    }
    EXPECT_FALSE(fs::exists(Root / "out.sig"));
  }
}

// --- hostile use: folders ----------------------------------------------------------------------

TEST_F(RecoveryManifestToolTest, AnUnreadableSubfolderIsNamedItself) {
  fs::permissions(Media / "agent" / "os", fs::perms::none);
  RunResult Result = RunToolUnprivileged({"create", Media.string(), "-o", (Root / "out.mft").string()});
  // Restored before anything is checked. Without root, TearDown could not enter the folder to
  // delete it.
  fs::permissions(Media / "agent" / "os", fs::perms::owner_all);
  ExpectExitAndText(Result, ExitUnreadable, ("cannot read folder '" + (Media / "agent" / "os").string() + "'").c_str());
}

TEST_F(RecoveryManifestToolTest, WriteFailuresGiveTheReason) {
  fs::create_directories(Root / "locked");
  // Write permission is missing for the owner as well as for others. So the write is denied both
  // when the tests run as an ordinary user, who owns the folder, and when the tool was switched to
  // nobody.
  fs::permissions(Root / "locked",
                  fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read | fs::perms::others_exec);
  RunResult Result =
      RunToolUnprivileged({"key", "--key", PublicPem.string(), "-o", (Root / "locked" / "k.bin").string()});
  ExpectExitAndText(Result, ExitWriteFailed, "Permission denied");
}

// The RAM disk the driver stages on: FAT32 on 1 GiB, in 4 KiB clusters. The smaller of the volumes
// it formats (on 4096-byte blocks) has 258035 free clusters; a folder of one file takes the file's
// clusters, one for the manifest and one for the signature (the root's first cluster holds the
// entries). Sparse files: only sizes matter until the digests are taken.
TEST_F(RecoveryManifestToolTest, CreateRefusesWhatTheRamDiskCannotHold) {
  constexpr uint64_t Cluster = 4096;
  // 258,035 free clusters less two for the manifest and signature leave 258,033, which is
  // 1,056,903,168 bytes.
  constexpr uint64_t LargestSingleFile = (258035 - 2) * Cluster;
  const fs::path Big = Root / "big";
  fs::create_directories(Big);
  WriteFile(Big / "big.bin", "");
  fs::resize_file(Big / "big.bin", LargestSingleFile);
  RunResult Fits = RunTool({"create", Big.string()});
  EXPECT_EQ(Fits.ExitCode, ExitOk) << Fits.Output;

  // The extra byte starts another cluster: 258,034 for the file and two more make 258,036, one
  // above what is free. The message gives the volume's room as 258,035 times 4096, or
  // 1,056,911,360 bytes.
  fs::resize_file(Big / "big.bin", LargestSingleFile + 1);
  RunResult OneByteMore = RunTool({"create", Big.string(), "-o", (Root / "big.mft").string()});
  ExpectExitAndText(OneByteMore, ExitRefused, "holds 1056911360 bytes");
  EXPECT_NE(OneByteMore.Output.find("big.bin: " + std::to_string(LargestSingleFile + 1) + " bytes"), std::string::npos)
      << OneByteMore.Output;

  // Two files each under the volume, together over it: both named.
  fs::resize_file(Big / "big.bin", LargestSingleFile / 2 + Cluster);
  // Each file has half the largest size and one cluster more, 528,455,680 bytes or 129,017.5
  // clusters, and takes up 129,018. Together that is 258,036, already one over the free clusters
  // before the manifest, signature and subfolder are counted.
  WriteFile(Big / "agent" / "second.bin", "");
  fs::resize_file(Big / "agent" / "second.bin", LargestSingleFile / 2 + Cluster);
  RunResult Together = RunTool({"create", Big.string(), "-o", (Root / "big.mft").string()});
  ExpectExitAndText(Together, ExitRefused, "agent/second.bin");
  EXPECT_NE(Together.Output.find("big.bin"), std::string::npos) << Together.Output;

  // FAT32 holds no file of 4 GiB or more, whatever room there is.
  fs::remove(Big / "agent" / "second.bin");
  // 2 to the 32nd is 4,294,967,296, one more than the 32-bit size field of a FAT32 entry can hold.
  // The second file is gone, and the message must name this limit and not merely the lack of room.
  fs::resize_file(Big / "big.bin", uint64_t{1} << 32);
  RunResult FourGibibytes = RunTool({"create", Big.string(), "-o", (Root / "big.mft").string()});
  ExpectExitAndText(FourGibibytes, ExitRefused, "big.bin: is 4294967296 bytes; FAT32");
  // The three refused runs shared this output path, so one check covers them all.
  EXPECT_FALSE(fs::exists(Root / "big.mft"));
}

// On FAT, "RECOVERY.MFT" and "recovery.mft" are one file: a folder holding both cannot be staged
// or copied to recovery media as it is.
TEST_F(RecoveryManifestToolTest, ARootManifestOrSignatureInAnotherCaseIsRefused) {
  for (const char *Twin : {"RECOVERY.MFT", "Recovery.Sig"}) {
    SCOPED_TRACE(Twin);
    // Starts again from a clean folder, since the twin from the round before would still be there
    // and be reported too.
    fs::remove_all(Media);
    for (const auto &[Path, Content] : SampleFiles()) {
      WriteFile(Media / Path, Content);
    }
    MakeSignedMedia(Media);
    // Added after signing, so manifest and signature are still valid and verify gets as far as
    // comparing the folder with the list. This too needs a case-sensitive file system; elsewhere
    // the write would overwrite the real file.
    WriteFile(Media / Twin, "agent_version=9\r\n");
    RunResult Verified = Verify(Media, PublicPem);
    ExpectExitAndText(Verified, ExitUnlisted, Twin);
    EXPECT_NE(Verified.Output.find("letter case"), std::string::npos) << Verified.Output;
    RunResult Created = RunTool({"create", Media.string(), "-o", (Root / "again.mft").string()});
    // create has to refuse the same folder although it skips the exact root names. Otherwise the
    // twin would become an ordinary record that lands on the manifest or signature once copied to
    // FAT.
    ExpectExitAndText(Created, ExitRefused, Twin);
  }
}

} // namespace
