// `verify`: checks a recovery folder the way the driver will see it - the manifest's size and
// form, its signature under the platform key, and every file against its record - and reports
// the files the manifest does not list.
#pragma once

#include "ToolError.h"

#include <filesystem>
#include <iosfwd>

namespace RecoveryManifest {

// Writes what it finds to Out (success) and Errors (problems). Manifest, signature and key
// failures are thrown as ToolError; file problems are all reported, and the exit code is that
// of the first one.
ExitCode VerifyFolder(const std::filesystem::path &Folder, const std::filesystem::path &KeyPath, std::ostream &Out,
                      std::ostream &Errors);

} // namespace RecoveryManifest
