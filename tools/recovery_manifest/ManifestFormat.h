// The text form of recovery.mft as the recovery driver reads it: the header line, one record per
// file ("<64 hex digits> <path> <size>" and CR LF), the size limits, and the paths a record can
// carry. Both the writer and the verifier use these rules, so that whatever `create` writes,
// `verify` accepts, and whatever `verify` accepts, the driver stages as listed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace RecoveryManifest {

// The driver refuses shorter manifests before reading the version, and longer ones because its
// bounded string copy stops at 1,000,000 characters including the terminator.
inline constexpr uint64_t ManifestMinimumSize = 16;
inline constexpr uint64_t ManifestMaximumSize = 999'999;

inline constexpr std::string_view AgentVersionKey = "agent_version=";
inline constexpr uint32_t AgentVersionMaximum = 65535; // the driver keeps a 16-bit version

inline constexpr std::string_view ManifestFileName = "recovery.mft";
inline constexpr std::string_view SignatureFileName = "recovery.sig";

// The embedded recovery device keeps this folder when the RAM disk is copied onto it, so the
// driver refuses a record that names it, a folder on the way to it, or anything inside it.
inline constexpr std::string_view ProtectedFirmwareFolder = "efi/kx/devfw";

// The driver creates each folder of a path through a name buffer of 99 characters.
inline constexpr size_t PathComponentMaximum = 99;

inline constexpr size_t DigestSize = 32;
using Digest = std::array<uint8_t, DigestSize>;

struct ManifestEntry {
  Digest FileDigest{};
  std::string Path; // as written in the record
  uint64_t Size = 0;
  size_t Line = 0; // 1-based line of the record
};

struct ParsedManifest {
  uint16_t AgentVersion = 0;
  std::vector<ManifestEntry> Entries;
};

// True for the characters a path component may hold: the record's path class without its
// separators. Only ASCII, because the driver widens each manifest byte on its own and the firmware
// regular-expression engine decides alone which bytes above 0x7F count as letters.
bool IsPathComponentCharacter(char Character);

// Splits a record path at '\' and '/'.
std::vector<std::string> SplitPath(std::string_view Path);

// Lower-case, '/'-separated form: the driver's view of which paths name the same file.
std::string CanonicalPath(const std::vector<std::string> &Components);

// True when Components (of a record) is the manifest or signature file in the root, which the
// driver writes there itself before staging the listed files.
bool IsManifestOrSignature(const std::vector<std::string> &Components);

// For a root file IsManifestOrSignature names in another letter case ("RECOVERY.MFT"): why the
// folder cannot hold it beside the real one. Empty for the real names and for any other path.
std::string RootNameTwinProblem(const std::vector<std::string> &Components);

// Empty when a record can carry this path, else why not.
std::string CheckPathComponents(const std::vector<std::string> &Components);

std::string FormatHeader(uint16_t AgentVersion);
std::string FormatRecord(const Digest &FileDigest, std::string_view BackslashPath, uint64_t Size);
// Lower-case hex, two digits a byte, most significant digit first.
std::string BytesToHex(std::span<const uint8_t> Bytes);

// Parses a whole manifest under the driver's rules, stricter where the driver would silently
// drop or misread records. Throws ToolError(BadManifest) naming the line.
ParsedManifest ParseManifest(std::span<const uint8_t> Manifest);

// Reads a manifest file; one outside the size limits is refused (BadManifest) unread.
std::vector<uint8_t> ReadManifestFile(const std::filesystem::path &Path);

// Empty when the size is within the driver's limits, else why not.
std::string CheckManifestSize(uint64_t Size);

// A byte in messages: "'x'" when printable, else "byte 0xNN".
std::string DescribeByte(uint8_t Byte);

} // namespace RecoveryManifest
