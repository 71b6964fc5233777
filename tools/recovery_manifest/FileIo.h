// Whole-file reads with a size cap and outputs that never leave a half-written file behind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace RecoveryManifest {

// Reads the file whole. Refuses (UnreadableInput) a file that cannot be opened or is larger than
// Limit bytes, naming it as What ("manifest", "key", ...).
std::vector<uint8_t> ReadInputFile(const std::filesystem::path &Path, const std::string &What, uint64_t Limit);

// Writes Bytes to a temporary file beside Path and renames it over Path, so that a reader never
// sees a truncated manifest or signature. Failures are WriteFailed.
void WriteOutputFile(const std::filesystem::path &Path, std::span<const uint8_t> Bytes);

// "'<path>'" for messages.
std::string Quoted(const std::filesystem::path &Path);

} // namespace RecoveryManifest
