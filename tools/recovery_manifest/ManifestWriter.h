// `create`: lists every file of a recovery folder in a manifest the driver can stage.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace RecoveryManifest {

struct CreatedManifest {
  std::string Text;
  size_t FileCount = 0;
  std::vector<std::filesystem::path> Files; // the listed files, as read
};

// One record per regular file below Folder, in a stable order (folders and names compared byte
// by byte), except recovery.mft and recovery.sig in the root. Every file the driver could not
// stage as it stands is named in one RefusedContent error, so the folder can be fixed in one go;
// so are files too large for FAT32 and, by its largest files, a folder too large for the RAM disk.
CreatedManifest CreateManifest(const std::filesystem::path &Folder, uint16_t AgentVersion);

// The regular files below Folder as relative component lists, without following symbolic
// links; anything else (links, devices) is returned in Others. This tool's own temporary files
// are left out. Errors are UnreadableInput, naming the folder that failed.
struct FolderListing {
  std::vector<std::vector<std::string>> Files;
  std::vector<std::vector<std::string>> Others;
};
FolderListing ListFolder(const std::filesystem::path &Folder);

std::string JoinPath(const std::vector<std::string> &Components, char Separator);

} // namespace RecoveryManifest
