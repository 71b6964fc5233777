// Memory volumes from and to host folders, so a test or a tool can start from a tree prepared
// with ordinary tools and leave the result where fsck.fat, mtools or a person can look at it.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

#include "MemoryVolume.h"

namespace sim {

namespace {

namespace fs = std::filesystem;

bool ReadHostFile(const fs::path &Path, std::vector<UINT8> &Bytes) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) {
    return false;
  }
  Bytes.assign(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
  return !In.bad();
}

// Entries in name order, so a volume read from a folder lists the same on every host.
bool Load(MemoryVolume &Volume, const fs::path &Folder, const std::u16string &Prefix) {
  std::error_code Error;
  std::vector<fs::directory_entry> Entries;
  for (const fs::directory_entry &Entry : fs::directory_iterator(Folder, Error)) {
    Entries.push_back(Entry);
  }
  if (Error) {
    return false;
  }
  std::sort(Entries.begin(), Entries.end());
  for (const fs::directory_entry &Entry : Entries) {
    const std::u16string Path = Prefix + Entry.path().filename().u16string();
    if (Volume.Exists(Path)) {
      continue; // a name that differs from an earlier one only in case: FAT cannot hold both
    }
    if (Entry.is_directory(Error)) {
      Volume.AddDirectory(Path);
      if (!Load(Volume, Entry.path(), Path + u"/")) {
        return false;
      }
    } else {
      std::vector<UINT8> Bytes;
      if (!ReadHostFile(Entry.path(), Bytes)) {
        return false;
      }
      Volume.AddFile(Path, std::move(Bytes));
    }
  }
  return true;
}

} // namespace

std::unique_ptr<MemoryVolume> MemoryVolume::FromHostFolder(const std::filesystem::path &Folder) {
  std::error_code Error;
  if (!fs::is_directory(Folder, Error)) {
    return nullptr;
  }
  auto Volume = std::make_unique<MemoryVolume>();
  if (!Load(*Volume, Folder, u"")) {
    return nullptr;
  }
  return Volume;
}

bool MemoryVolume::SaveToHostFolder(const std::filesystem::path &Folder) const {
  std::error_code Error;
  fs::create_directories(Folder, Error);
  if (Error) {
    return false;
  }
  for (const std::u16string &Path : Walk()) {
    const fs::path Target = Folder / fs::path(Path);
    if (Path.back() == u'/') {
      fs::create_directories(Target, Error);
      if (Error) {
        return false;
      }
      continue;
    }
    const std::optional<std::vector<UINT8>> Bytes = ReadFile(Path);
    std::ofstream Out(Target, std::ios::binary | std::ios::trunc);
    Out.write(reinterpret_cast<const char *>(Bytes->data()), static_cast<std::streamsize>(Bytes->size()));
    if (!Out) {
      return false;
    }
  }
  return true;
}

} // namespace sim
