#include "FileIo.h"

#include "ToolError.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>
#include <unistd.h>

namespace RecoveryManifest {

std::string Quoted(const std::filesystem::path &Path) { return "'" + Path.string() + "'"; }

std::vector<uint8_t> ReadInputFile(const std::filesystem::path &Path, const std::string &What, uint64_t Limit) {
  std::error_code Error;
  if (std::filesystem::is_directory(Path, Error)) {
    throw ToolError(ExitCode::UnreadableInput, "cannot read " + What + " " + Quoted(Path) + ": it is a folder");
  }
  std::ifstream File(Path, std::ios::binary);
  if (!File) {
    throw ToolError(ExitCode::UnreadableInput,
                    "cannot read " + What + " " + Quoted(Path) + ": " + std::strerror(errno));
  }
  std::vector<uint8_t> Bytes;
  char Chunk[65536];
  while (File.read(Chunk, sizeof(Chunk)) || File.gcount() > 0) {
    Bytes.insert(Bytes.end(), Chunk, Chunk + File.gcount());
    if (Bytes.size() > Limit) {
      throw ToolError(ExitCode::UnreadableInput, "cannot read " + What + " " + Quoted(Path) + ": larger than " +
                                                     std::to_string(Limit) + " bytes");
    }
  }
  if (File.bad()) {
    throw ToolError(ExitCode::UnreadableInput, "cannot read " + What + " " + Quoted(Path) + ": read error");
  }
  return Bytes;
}

void WriteOutputFile(const std::filesystem::path &Path, std::span<const uint8_t> Bytes) {
  std::filesystem::path Temporary = Path;
  Temporary += ".tmp." + std::to_string(::getpid());
  {
    std::ofstream File(Temporary, std::ios::binary | std::ios::trunc);
    if (!File) {
      throw ToolError(ExitCode::WriteFailed, "cannot write " + Quoted(Path) + ": " + std::strerror(errno));
    }
    File.write(reinterpret_cast<const char *>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
    File.close();
    if (!File) {
      std::error_code Ignored;
      std::filesystem::remove(Temporary, Ignored);
      throw ToolError(ExitCode::WriteFailed, "cannot write " + Quoted(Path) + ": write error");
    }
  }
  std::error_code Error;
  std::filesystem::rename(Temporary, Path, Error);
  if (Error) {
    std::error_code Ignored;
    std::filesystem::remove(Temporary, Ignored);
    throw ToolError(ExitCode::WriteFailed, "cannot write " + Quoted(Path) + ": " + Error.message());
  }
}

} // namespace RecoveryManifest
