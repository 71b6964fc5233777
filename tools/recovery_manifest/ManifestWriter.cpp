#include "ManifestWriter.h"

#include "FileIo.h"
#include "ManifestFormat.h"
#include "RamDiskCapacity.h"
#include "Signing.h"
#include "ToolError.h"

#include <algorithm>
#include <map>
#include <set>

namespace RecoveryManifest {

namespace {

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

namespace {

// One folder's entries, then its subfolders', so that a folder that cannot be read is named itself
// rather than as the folder the walk started from.
void ListInto(const std::filesystem::path &Folder, const std::vector<std::string> &Prefix, FolderListing &Listing) {
  std::filesystem::path Here = Prefix.empty() ? Folder : Folder / JoinPath(Prefix, '/');
  std::error_code Error;
  std::filesystem::directory_iterator Walk(Here, Error);
  std::vector<std::vector<std::string>> Subfolders;
  for (; !Error && Walk != std::filesystem::directory_iterator(); Walk.increment(Error)) {
    std::string Name = Walk->path().filename().string();
    // A `create` beside this one writes its manifest through such a file, and renames it away
    // at any moment; it is never media, so it is passed over unlooked-at.
    if (IsToolTemporaryFile(Name)) {
      continue;
    }
    std::filesystem::file_status Status = Walk->symlink_status(Error);
    if (Error) {
      break;
    }
    std::vector<std::string> Components = Prefix;
    Components.push_back(Name);
    if (std::filesystem::is_directory(Status)) {
      Subfolders.push_back(std::move(Components));
    } else if (std::filesystem::is_regular_file(Status)) {
      Listing.Files.push_back(std::move(Components));
    } else {
      Listing.Others.push_back(std::move(Components));
    }
  }
  if (Error) {
    throw ToolError(ExitCode::UnreadableInput, "cannot read folder " + Quoted(Here) + ": " + Error.message());
  }
  for (const auto &Subfolder : Subfolders) {
    ListInto(Folder, Subfolder, Listing);
  }
}

// The clusters the staged folder takes on the RAM disk: every listed file, every folder's
// directory, and the manifest and signature the driver writes into the root first.
uint64_t StagedClusters(const std::vector<std::vector<std::string>> &Files, const std::vector<uint64_t> &Sizes,
                        uint64_t ManifestBytes, const RamDiskVolume &Volume) {
  std::map<std::vector<std::string>, std::set<std::string>> Entries; // folder -> names in it
  Entries[{}] = {std::string(ManifestFileName), std::string(SignatureFileName)};
  uint64_t Clusters = FileClusters(ManifestBytes, Volume) + FileClusters(SignatureSize, Volume);
  for (size_t Index = 0; Index < Files.size(); Index++) {
    Clusters += FileClusters(Sizes[Index], Volume);
    std::vector<std::string> Path = Files[Index];
    // Each folder on the way holds the next name once.
    while (!Path.empty()) {
      std::string Name = Path.back();
      Path.pop_back();
      if (!Entries[Path].insert(Name).second) {
        break;
      }
    }
  }
  for (const auto &[Folder, Names] : Entries) {
    Clusters += DirectoryClusters(Names, Folder.empty(), Volume);
  }
  return Clusters;
}

// Files FAT32 cannot hold, and a folder larger than the formatted RAM disk, named at once.
void RefuseWhatTheRamDiskCannotHold(const std::filesystem::path &Folder,
                                    const std::vector<std::vector<std::string>> &Files,
                                    const std::vector<uint64_t> &Sizes, uint64_t ManifestBytes) {
  std::vector<std::string> Refused;
  for (size_t Index = 0; Index < Files.size(); Index++) {
    if (Sizes[Index] > FatFileSizeMaximum) {
      Refused.push_back(RefusedLine(Files[Index], "is " + std::to_string(Sizes[Index]) +
                                                      " bytes; FAT32, the RAM disk's file system, holds files of "
                                                      "at most 4294967295 bytes"));
    }
  }
  ThrowIfRefused(Folder, Refused);
  const RamDiskVolume Volume = RecoveryRamDiskVolume();
  const uint64_t Needed = StagedClusters(Files, Sizes, ManifestBytes, Volume);
  if (Needed <= Volume.FreeClusters) {
    return;
  }
  std::vector<size_t> Largest(Files.size());
  for (size_t Index = 0; Index < Largest.size(); Index++) {
    Largest[Index] = Index;
  }
  std::stable_sort(Largest.begin(), Largest.end(), [&](size_t A, size_t B) { return Sizes[A] > Sizes[B]; });
  constexpr size_t Named = 10;
  std::string Message = "the files of " + Quoted(Folder) + " need " + std::to_string(Needed * Volume.ClusterBytes) +
                        " bytes on the recovery RAM disk with its folders, manifest and signature; its FAT32 volume " +
                        "holds " + std::to_string(Volume.FreeClusters * Volume.ClusterBytes) + " bytes (" +
                        std::to_string(Volume.FreeClusters) + " clusters of " + std::to_string(Volume.ClusterBytes) +
                        " bytes). The largest files:";
  for (size_t Rank = 0; Rank < Largest.size() && Rank < Named; Rank++) {
    Message += "\n  " + JoinPath(Files[Largest[Rank]], '/') + ": " + std::to_string(Sizes[Largest[Rank]]) + " bytes";
  }
  if (Largest.size() > Named) {
    Message += "\n  and " + std::to_string(Largest.size() - Named) + " more";
  }
  throw ToolError(ExitCode::RefusedContent, Message);
}

} // namespace

FolderListing ListFolder(const std::filesystem::path &Folder) {
  std::error_code Error;
  if (!std::filesystem::is_directory(Folder, Error)) {
    throw ToolError(ExitCode::UnreadableInput,
                    "cannot read folder " + Quoted(Folder) + ": " + (Error ? Error.message() : "not a folder"));
  }
  FolderListing Listing;
  ListInto(Folder, {}, Listing);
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
  std::vector<uint64_t> Sizes; // as listed; the digest's read gives the size recorded
  std::map<std::string, std::string> FirstOfCanonical;
  for (const auto &Components : Listing.Files) {
    if (IsManifestOrSignature(Components)) {
      std::string Twin = RootNameTwinProblem(Components);
      if (!Twin.empty()) {
        Refused.push_back(RefusedLine(Components, Twin));
      }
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
    uint64_t Size = std::filesystem::file_size(Folder / JoinPath(Components, '/'), Error);
    if (Size == 0 && !Error) {
      Refused.push_back(RefusedLine(Components, EmptyFileReason));
      continue;
    }
    Accepted.push_back(Components);
    Sizes.push_back(Error ? 0 : Size);
  }
  ThrowIfRefused(Folder, Refused);
  if (Accepted.empty()) {
    throw ToolError(ExitCode::RefusedContent,
                    "folder " + Quoted(Folder) + " holds no file to list; the driver needs at least one record");
  }
  // Before any file is read: a folder the disk cannot hold is refused at once, however large.
  uint64_t ManifestBytes = FormatHeader(AgentVersion).size();
  for (size_t Index = 0; Index < Accepted.size(); Index++) {
    ManifestBytes += FormatRecord(Digest{}, JoinPath(Accepted[Index], '\\'), Sizes[Index]).size();
  }
  RefuseWhatTheRamDiskCannotHold(Folder, Accepted, Sizes, ManifestBytes);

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
    Created.Files.push_back(Folder / JoinPath(Components, '/'));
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
