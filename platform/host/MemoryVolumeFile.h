// One open file of a memory volume, as the code under test holds it: the File protocol table
// first, so the This pointer the code passes back leads to the rest.
#pragma once

#include <memory>

#include "MemoryVolume.h"
#include "VolumeTree.h"

namespace sim {

struct OpenFile {
  EFI_FILE_PROTOCOL Protocol{};
  MemoryVolume *Volume = nullptr;
  std::shared_ptr<VolumeNode> Node;
  UINT64 Mode = 0;
  UINT64 Position = 0; // a byte offset in a file; the next listing slot in a folder
};

// Fills the table with the members of revision 1 (the asynchronous members of revision 2 are not
// offered, as a revision-1 driver does not have them).
void FillFileProtocol(EFI_FILE_PROTOCOL &Protocol);

// Every handle of every live volume, so a handle that was closed (or never ours) is recognised
// as such instead of being taken for a good one.
void RegisterOpenFile(OpenFile *File);
void ForgetOpenFile(OpenFile *File);
OpenFile *FindOpenFile(EFI_FILE_PROTOCOL *This);

} // namespace sim
