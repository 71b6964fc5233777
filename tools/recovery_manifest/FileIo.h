// Whole-file reads with a size cap and outputs that never leave a half-written file behind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace RecoveryManifest {

// Reads the file whole. Refuses (UnreadableInput) a file that cannot be opened or is larger than
// Limit bytes, naming it as What ("manifest", "key", ...).
std::vector<uint8_t> ReadInputFile(const std::filesystem::path &Path, const std::string &What, uint64_t Limit);

// "-" names standard output.
bool IsStandardOutput(const std::filesystem::path &Path);

// Writes Bytes to Path. A regular file (or none yet) is replaced whole: the bytes go to a
// temporary file beside it that is renamed over it, so that a reader never sees a truncated
// manifest or signature. A symbolic link is followed and the file it names is replaced, the link
// kept; a device or FIFO is written as it is, never replaced; "-" is standard output. Failures are
// WriteFailed, with the system's reason.
void WriteOutputFile(const std::filesystem::path &Path, std::span<const uint8_t> Bytes);

// An input of the command and what it is ("key", "manifest", "listed file").
struct CommandInput {
  std::filesystem::path Path;
  std::string What;
};
// Refuses (Usage) an output that is one of the inputs, also when a link or another name reaches
// the same file: writing it would destroy what the command reads.
void RefuseOutputOverInputs(const std::filesystem::path &Output, const std::vector<CommandInput> &Inputs);

// True for the name of a temporary file this tool writes beside an output: a `create` of the same
// folder running meanwhile must not list a sibling's half-written manifest.
bool IsToolTemporaryFile(std::string_view Name);

// "'<path>'" for messages.
std::string Quoted(const std::filesystem::path &Path);

} // namespace RecoveryManifest
