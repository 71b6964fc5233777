// Failures of the recovery-manifest tool, each with its own exit code so that the scripts that
// prepare recovery media and servers can tell a tampered file from a typing mistake.
#pragma once

#include <stdexcept>
#include <string>

namespace RecoveryManifest {

enum class ExitCode : int {
  Ok = 0,
  Internal = 1,        // OpenSSL or the host failed in a way no input explains
  Usage = 2,           // the command line is wrong
  UnreadableInput = 3, // a named file or folder cannot be read, or is no key at all
  BadManifest = 4,     // the manifest is not one the driver reads as it was meant
  BadSignature = 5,    // recovery.sig does not verify recovery.mft under the key
  MissingFile = 6,     // a listed file is not in the folder
  ContentMismatch = 7, // a listed file has another size or digest
  UnlistedFile = 8,    // a file in the folder is not listed
  RefusedContent = 9,  // create: a file the manifest cannot carry
  UnusableKey = 10,    // a key of the wrong kind, size or exponent
  WriteFailed = 11,    // an output file cannot be written
};

class ToolError : public std::runtime_error {
public:
  ToolError(ExitCode Code, const std::string &Message) : std::runtime_error(Message), Code_(Code) {}
  ExitCode Code() const { return Code_; }

private:
  ExitCode Code_;
};

} // namespace RecoveryManifest
