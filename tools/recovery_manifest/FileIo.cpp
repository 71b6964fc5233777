/*
 * Reads inputs into memory under a size cap and writes outputs so that a regular file is swapped
 * in by a rename. WriteOutputFile picks the route: standard output, devices and FIFOs get the
 * bytes directly, while any other target has its links resolved and is replaced through a
 * temporary file in the same folder. The helpers take the path to show in messages apart from the
 * path they work on, so an error names what the user gave, not a resolved link. Failures leave as
 * ToolError: WriteFailed for outputs, UnreadableInput for inputs, Usage for an output that is also
 * an input.
 */
#include "FileIo.h"

#include "ToolError.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace RecoveryManifest {

namespace {

// ".<output name>.recovery-manifest-tmp-XXXXXX": hidden, and recognisable by IsToolTemporaryFile.
constexpr std::string_view TemporaryMarker = ".recovery-manifest-tmp-";
constexpr size_t TemporarySuffixLength = 6; // mkstemp's XXXXXX
// As the kernel bounds a chain of links.
constexpr int LinkHopMaximum = 40;

[[noreturn]] void WriteFailure(const std::filesystem::path &Path, const std::string &Reason) {
  throw ToolError(ExitCode::WriteFailed, "cannot write " + Quoted(Path) + ": " + Reason);
}

// A single write may take fewer bytes than offered, so the loop resumes at Done: of 10000 bytes
// with 4096 taken, the next call offers 5904. Empty Bytes make no call at all.
void WriteAll(int Descriptor, std::span<const uint8_t> Bytes, const std::filesystem::path &Shown) {
  size_t Done = 0;
  while (Done < Bytes.size()) {
    ssize_t Written = ::write(Descriptor, Bytes.data() + Done, Bytes.size() - Done);
    if (Written < 0) {
      // A signal came before any byte was taken, so the same range is offered again.
      if (errno == EINTR) {
        continue;
      }
      WriteFailure(Shown, std::strerror(errno));
    }
    Done += static_cast<size_t>(Written);
  }
}

// The file a chain of links ends at (Path itself when it is no link); the links are not touched.
std::filesystem::path FollowLinks(const std::filesystem::path &Path) {
  std::filesystem::path Current = Path;
  for (int Hop = 0; Hop < LinkHopMaximum; Hop++) {
    std::error_code Error;
    // When nothing exists at Current the status is not a link either, so a dangling link resolves
    // to the name it points at and the file is created there.
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(Current, Error))) {
      return Current;
    }
    std::filesystem::path Target = std::filesystem::read_symlink(Current, Error);
    if (Error) {
      WriteFailure(Path, Error.message());
    }
    // A relative target counts from the folder that holds the link: out/a pointing to ../b becomes
    // out/../b.
    Current = Target.is_absolute() ? Target : Current.parent_path() / Target;
  }
  WriteFailure(Path, std::strerror(ELOOP));
}

// A device or FIFO takes the bytes as they are: replacing it would turn /dev/null into a file.
void WriteInPlace(const std::filesystem::path &Target, std::span<const uint8_t> Bytes,
                  const std::filesystem::path &Shown) {
  int Descriptor = ::open(Target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (Descriptor < 0) {
    WriteFailure(Shown, std::strerror(errno));
  }
  try {
    WriteAll(Descriptor, Bytes, Shown);
  } catch (...) {
    ::close(Descriptor);
    throw;
  }
  // Some write errors surface only at close, so its result counts as part of the write.
  if (::close(Descriptor) != 0) {
    WriteFailure(Shown, std::strerror(errno));
  }
}

// The mask can be read only by setting it, hence the set to 0 and the immediate restore. A mask of
// 022 gives 0644.
mode_t CreationMode() {
  mode_t Mask = ::umask(0);
  ::umask(Mask);
  return 0666 & ~Mask;
}

void ReplaceRegularFile(const std::filesystem::path &Target, std::span<const uint8_t> Bytes, mode_t Mode,
                        const std::filesystem::path &Shown) {
  std::string Temporary =
      (Target.parent_path() / ("." + Target.filename().string() + std::string(TemporaryMarker) + "XXXXXX")).string();
  // mkstemp fills in the X's inside Temporary itself, so the later unlink and rename use the real
  // name. Being in the target's folder keeps the rename within one file system.
  int Descriptor = ::mkstemp(Temporary.data());
  if (Descriptor < 0) {
    WriteFailure(Shown, std::strerror(errno));
  }
  auto Discard = [&] { ::unlink(Temporary.c_str()); };
  try {
    // mkstemp creates the file for its owner alone. The final mode is set before the rename, so
    // Target never appears with the narrower one.
    if (::fchmod(Descriptor, Mode) != 0) {
      WriteFailure(Shown, std::strerror(errno));
    }
    WriteAll(Descriptor, Bytes, Shown);
  } catch (...) {
    ::close(Descriptor);
    Discard();
    throw;
  }
  if (::close(Descriptor) != 0) {
    // Discard calls unlink, which may change errno, so the reason is saved first.
    int Reason = errno;
    Discard();
    WriteFailure(Shown, std::strerror(Reason));
  }
  if (::rename(Temporary.c_str(), Target.c_str()) != 0) {
    int Reason = errno;
    Discard();
    WriteFailure(Shown, std::strerror(Reason));
  }
}

} // namespace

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
  // The last, short chunk makes read fail but still leaves a count: 70000 bytes arrive as 65536
  // and then 4464.
  while (File.read(Chunk, sizeof(Chunk)) || File.gcount() > 0) {
    Bytes.insert(Bytes.end(), Chunk, Chunk + File.gcount());
    if (Bytes.size() > Limit) {
      throw ToolError(ExitCode::UnreadableInput,
                      "cannot read " + What + " " + Quoted(Path) + ": larger than " + std::to_string(Limit) + " bytes");
    }
  }
  // Reaching the end sets only the eof and fail bits; the bad bit marks a real read error.
  if (File.bad()) {
    throw ToolError(ExitCode::UnreadableInput, "cannot read " + What + " " + Quoted(Path) + ": read error");
  }
  return Bytes;
}

bool IsStandardOutput(const std::filesystem::path &Path) { return Path == "-"; }

void WriteOutputFile(const std::filesystem::path &Path, std::span<const uint8_t> Bytes) {
  if (IsStandardOutput(Path)) {
    WriteAll(STDOUT_FILENO, Bytes, "standard output");
    return;
  }
  // The kernel follows the links (/dev/stdout's too) to tell a device from a file.
  struct stat Existing {};
  mode_t Mode = CreationMode();
  if (::stat(Path.c_str(), &Existing) == 0) {
    if (S_ISDIR(Existing.st_mode)) {
      WriteFailure(Path, "it is a folder");
    }
    if (!S_ISREG(Existing.st_mode)) {
      WriteInPlace(Path, Bytes, Path);
      return;
    }
    // A replaced file keeps who may read it: a signature served by a web server stays readable.
    Mode = Existing.st_mode & 07777;
  } else if (errno != ENOENT) {
    WriteFailure(Path, std::strerror(errno));
  }
  ReplaceRegularFile(FollowLinks(Path), Bytes, Mode, Path);
}

void RefuseOutputOverInputs(const std::filesystem::path &Output, const std::vector<CommandInput> &Inputs) {
  if (IsStandardOutput(Output)) {
    return;
  }
  for (const CommandInput &Input : Inputs) {
    std::error_code Error;
    // Compares the files themselves, not the spelling of the paths. An output that does not exist
    // yet is no match.
    if (std::filesystem::equivalent(Output, Input.Path, Error) && !Error) {
      throw ToolError(ExitCode::Usage, "the output " + Quoted(Output) + " is the " + Input.What + " " +
                                           Quoted(Input.Path) +
                                           " this command reads; writing it would destroy it. Name another "
                                           "output\n(see 'recovery-manifest --help')");
    }
  }
}

// ".recovery.mft.recovery-manifest-tmp-a1B2c3" has the marker at 13 and 13 + 23 + 6 = 42
// characters. Marker > 1 demands at least one character of output name after the leading dot.
bool IsToolTemporaryFile(std::string_view Name) {
  size_t Marker = Name.rfind(TemporaryMarker);
  return !Name.empty() && Name.front() == '.' && Marker != std::string_view::npos && Marker > 1 &&
         Name.size() == Marker + TemporaryMarker.size() + TemporarySuffixLength;
}

} // namespace RecoveryManifest
