#include "ManifestWriter.h"

#include "FileIo.h"
#include "ManifestFormat.h"
#include "Signing.h"
#include "ToolError.h"

#include <algorithm>
#include <map>

namespace RecoveryManifest {

namespace {

std::vector<std::string> RelativeComponents(const std::filesystem::path &Folder, const std::filesystem::path &Path) {
  std::vector<std::string> Components;
  for (const std::filesystem::path &Part : Path.lexically_relative(Folder)) {
    Components.push_back(Part.string());
  }
  return Components;
}

std::string RefusedLine(const std::vector<std::string> &Components, const std::string &Reason) {
  return "  " + JoinPath(Components, '/') + ": " + Reason;
}

constexpr const char *EmptyFileReason = "is empty; the driver's digest check refuses empty files";

void ThrowIfRefused(const std::filesystem::path &Folder, const std::vector<std::string> &Refused) {
  if (Refused.empty()) {
    return;
  }
  std::string Message = "cannot list these files of " + Quoted(Folder) + " in a manifest:";
  for (const std::string &Line : Refused) {
    Message += "\n" + Line;
  }
  throw ToolError(ExitCode::RefusedContent, Message);
}

} // namespace

std::string JoinPath(const std::vector<std::string> &Components, char Separator) {
  std::string Joined;
  for (const std::string &Component : Components) {
    if (!Joined.empty()) {
      Joined += Separator;
    }
    Joined += Component;
  }
  return Joined;
}

FolderListing ListFolder(const std::filesystem::path &Folder) {
  std::error_code Error;
  if (!std::filesystem::is_directory(Folder, Error)) {
    throw ToolError(ExitCode::UnreadableInput, "cannot read folder " + Quoted(Folder) + ": " +
                                                   (Error ? Error.message() : "not a folder"));
  }
  FolderListing Listing;
  std::filesystem::recursive_directory_iterator Walk(Folder, Error);
  for (; !Error && Walk != std::filesystem::recursive_directory_iterator(); Walk.increment(Error)) {
    std::filesystem::file_status Status = Walk->symlink_status(Error);
    if (Error) {
      break;
    }
    if (std::filesystem::is_directory(Status)) {
      continue;
    }
    auto &Into = std::filesystem::is_regular_file(Status) ? Listing.Files : Listing.Others;
    Into.push_back(RelativeComponents(Folder, Walk->path()));
  }
  if (Error) {
    throw ToolError(ExitCode::UnreadableInput, "cannot read folder " + Quoted(Folder) + ": " + Error.message());
  }
  std::sort(Listing.Files.begin(), Listing.Files.end());
  std::sort(Listing.Others.begin(), Listing.Others.end());
  return Listing;
}

CreatedManifest CreateManifest(const std::filesystem::path &Folder, uint16_t AgentVersion) {
  FolderListing Listing = ListFolder(Folder);
  std::vector<std::string> Refused;
  for (const auto &Other : Listing.Others) {
    Refused.push_back(RefusedLine(Other, "not a regular file (links are not followed)"));
  }

  std::vector<std::vector<std::string>> Accepted;
  std::map<std::string, std::string> FirstOfCanonical;
  for (const auto &Components : Listing.Files) {
    if (IsManifestOrSignature(Components)) {
      continue;
    }
    std::string Problem = CheckPathComponents(Components);
    if (!Problem.empty()) {
      Refused.push_back(RefusedLine(Components, Problem));
      continue;
    }
    // The RAM disk is FAT: names that differ only in letter case would be one file there.
    auto [First, Inserted] = FirstOfCanonical.emplace(CanonicalPath(Components), JoinPath(Components, '/'));
    if (!Inserted) {
      Refused.push_back(RefusedLine(Components, "differs from " + First->second +
                                                    " only in letter case; both would be one file on the RAM disk"));
      continue;
    }
    std::error_code Error;
    if (std::filesystem::file_size(Folder / JoinPath(Components, '/'), Error) == 0 && !Error) {
      Refused.push_back(RefusedLine(Components, EmptyFileReason));
      continue;
    }
    Accepted.push_back(Components);
  }
  ThrowIfRefused(Folder, Refused);
  if (Accepted.empty()) {
    throw ToolError(ExitCode::RefusedContent,
                    "folder " + Quoted(Folder) + " holds no file to list; the driver needs at least one record");
  }

  CreatedManifest Created;
  Created.Text = FormatHeader(AgentVersion);
  for (const auto &Components : Accepted) {
    // The digest and the size come from the same read, so a file that changes meanwhile still
    // gets a record that matches one state of it.
    FileDigest Content = DigestFile(Folder / JoinPath(Components, '/'));
    if (Content.Size == 0) {
      ThrowIfRefused(Folder, {RefusedLine(Components, EmptyFileReason)});
    }
    Created.Text += FormatRecord(Content.Value, JoinPath(Components, '\\'), Content.Size);
  }
  Created.FileCount = Accepted.size();
  if (Created.Text.size() > ManifestMaximumSize) {
    throw ToolError(ExitCode::RefusedContent, "the manifest for " + Quoted(Folder) + " would be " +
                                                  std::to_string(Created.Text.size()) +
                                                  " bytes; the driver reads at most 999999");
  }
  return Created;
}

} // namespace RecoveryManifest
