/*
 * Serves files from memory through the two read members of the Firmware Volume 2 protocol. Install
 * publishes a protocol table followed by a pointer to its owner; the static members recover the
 * owner from This and forward to ReadFile or ReadSection. Both reads check parameters, consult
 * ReadFailure for an injected error, look the file up by GUID and pass the bytes to HandOut. They
 * differ in what they return: ReadFile builds an image with section headers, ReadSection gives one
 * section's bare data.
 */
#include "FirmwareVolumeModel.h"

#include <algorithm>
#include <cstring>

#include "platform/uefi/DevicePath.h"

namespace sim {

namespace {

bool SameGuid(const EFI_GUID &First, const EFI_GUID &Second) {
  return std::memcmp(&First, &Second, sizeof(EFI_GUID)) == 0;
}

// The cast works because Protocol is the first member of Interface, so both share one address.
// This must therefore be the table inside a FirmwareVolume, not a copy of the protocol alone.
FirmwareVolume *OwnerOf(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This) {
  return This == nullptr ? nullptr : reinterpret_cast<const FirmwareVolume::Interface *>(This)->Owner;
}

EFI_STATUS EFIAPI ReadFileMember(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *NameGuid, VOID **Buffer,
                                 UINTN *BufferSize, EFI_FV_FILETYPE *FoundType, EFI_FV_FILE_ATTRIBUTES *FileAttributes,
                                 UINT32 *AuthenticationStatus) {
  FirmwareVolume *Owner = OwnerOf(This);
  return Owner == nullptr
             ? EFI_INVALID_PARAMETER
             : Owner->ReadFile(NameGuid, Buffer, BufferSize, FoundType, FileAttributes, AuthenticationStatus);
}

EFI_STATUS EFIAPI ReadSectionMember(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *NameGuid,
                                    EFI_SECTION_TYPE SectionType, UINTN SectionInstance, VOID **Buffer,
                                    UINTN *BufferSize, UINT32 *AuthenticationStatus) {
  FirmwareVolume *Owner = OwnerOf(This);
  return Owner == nullptr
             ? EFI_INVALID_PARAMETER
             : Owner->ReadSection(NameGuid, SectionType, SectionInstance, Buffer, BufferSize, AuthenticationStatus);
}

// The node is 20 bytes long: a 4-byte header and a 16-byte GUID. The length is stored low byte
// first, hence 20, 0.
void AppendNode(std::vector<UINT8> &Path, UINT8 Type, UINT8 SubType, const EFI_GUID &Guid) {
  const UINT8 Header[4] = {Type, SubType, 20, 0};
  Path.insert(Path.end(), Header, Header + 4);
  const auto *Bytes = reinterpret_cast<const UINT8 *>(&Guid);
  Path.insert(Path.end(), Bytes, Bytes + sizeof(Guid));
}

void AppendEnd(std::vector<UINT8> &Path) {
  const UINT8 End[4] = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};
  Path.insert(Path.end(), End, End + 4);
}

// The file image as ReadFile returns it: every section with its 4-byte header (24-bit size that
// includes the header, then the type), each section starting 4-byte aligned.
std::vector<UINT8> FileImage(const std::vector<FvSection> &Sections) {
  std::vector<UINT8> Image;
  for (const FvSection &Section : Sections) {
    // Rounds the start up to a multiple of 4: an image of 10 bytes grows to 12. Padding goes
    // before a section, so the image's end is not padded.
    Image.resize((Image.size() + 3) & ~size_t(3), 0);
    // The size is stored low byte first: 300 data bytes give 304, or 0x130, written as 30 01 00.
    // Three bytes hold it, so a section with its header must stay below 16 MiB.
    const size_t Size = Section.Data.size() + 4;
    Image.push_back(static_cast<UINT8>(Size));
    Image.push_back(static_cast<UINT8>(Size >> 8));
    Image.push_back(static_cast<UINT8>(Size >> 16));
    Image.push_back(Section.Type);
    Image.insert(Image.end(), Section.Data.begin(), Section.Data.end());
  }
  return Image;
}

} // namespace

EFI_STATUS FirmwareVolume::Install(EFI_BOOT_SERVICES *BootServices, const EFI_GUID &Name) {
  // A handle that is already set means the volume was installed before; a second Install would
  // rewrite the published path.
  if (BootServices == nullptr || Handle_ != nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Kept because HandOut later allocates pool through it.
  BootServices_ = BootServices;
  DevicePath_.clear();
  AppendNode(DevicePath_, MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP, Name);
  AppendEnd(DevicePath_);
  Fv.Protocol.ReadFile = ReadFileMember;
  Fv.Protocol.ReadSection = ReadSectionMember;
  Fv.Owner = this;
  // Handle_ is null here, which makes the boot services create a handle; the device path below
  // then joins that same handle.
  EFI_STATUS Status =
      BootServices->InstallProtocolInterface(&Handle_, &EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &Fv);
  if (Status == EFI_SUCCESS) {
    // The published interface is the vector's own storage, so DevicePath_ must not change while it
    // is installed.
    Status = BootServices->InstallProtocolInterface(&Handle_, &EFI_DEVICE_PATH_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                                    DevicePath_.data());
  }
  return Status;
}

void FirmwareVolume::AddFile(const EFI_GUID &Name, EFI_FV_FILETYPE Type, std::vector<FvSection> Sections) {
  // Removing first keeps names unique, so Find has one candidate. A replaced file moves to the end
  // of the list.
  RemoveFile(Name);
  Files_.push_back(File{Name, Type, std::move(Sections)});
}

void FirmwareVolume::AddRawFile(const EFI_GUID &Name, std::vector<UINT8> Data) {
  AddFile(Name, EFI_FV_FILETYPE_FREEFORM, {FvSection{EFI_SECTION_RAW, std::move(Data)}});
}

void FirmwareVolume::AddDriverFile(const EFI_GUID &Name, std::vector<UINT8> Image) {
  AddFile(Name, EFI_FV_FILETYPE_DRIVER, {FvSection{EFI_SECTION_PE32, std::move(Image)}});
}

void FirmwareVolume::RemoveFile(const EFI_GUID &Name) {
  Files_.erase(std::remove_if(Files_.begin(), Files_.end(), [&](const File &F) { return SameGuid(F.Name, Name); }),
               Files_.end());
}

std::vector<UINT8> FirmwareVolume::FilePath(const EFI_GUID &File) const {
  // Install must have run, since the path is empty before it. The volume's 24 bytes lose their
  // 4-byte end node, then gain a 20-byte file node and a new end: 44 bytes.
  std::vector<UINT8> Path(DevicePath_.begin(), DevicePath_.end() - 4); // without the end node
  AppendNode(Path, MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, File);
  AppendEnd(Path);
  return Path;
}

// Includes reads that failed or named an absent file, because ReadSection records the request
// before either is known. Repeated requests appear repeatedly.
std::vector<EFI_GUID> FirmwareVolume::SectionReads(EFI_SECTION_TYPE Type) const {
  std::vector<EFI_GUID> Files;
  for (const auto &[File, Read] : SectionReads_) {
    if (Read == Type) {
      Files.push_back(File);
    }
  }
  return Files;
}

const FirmwareVolume::File *FirmwareVolume::Find(const EFI_GUID &Name) const {
  for (const File &F : Files_) {
    if (SameGuid(F.Name, Name)) {
      return &F;
    }
  }
  return nullptr;
}

// Buffer and BufferSize must not be null. When *Buffer is null, the incoming *BufferSize is
// ignored.
EFI_STATUS FirmwareVolume::HandOut(const std::vector<UINT8> &Data, VOID **Buffer, UINTN *BufferSize) {
  if (*Buffer == nullptr) {
    VOID *Allocated = nullptr;
    EFI_STATUS Status = BootServices_->AllocatePool(EfiBootServicesData, Data.size(), &Allocated);
    if (Status != EFI_SUCCESS) {
      return EFI_OUT_OF_RESOURCES;
    }
    if (!Data.empty()) {
      std::memcpy(Allocated, Data.data(), Data.size());
    }
    *Buffer = Allocated;
    *BufferSize = Data.size();
    // Only the pointer is noted. The caller may free the buffer, so entries here must not be
    // dereferenced later.
    HandedOut_.push_back(Allocated);
    return EFI_SUCCESS;
  }
  // A caller's buffer never receives more than it holds or more than the data has.
  const UINTN Copied = std::min<UINTN>(*BufferSize, Data.size());
  if (Copied != 0) {
    std::memcpy(*Buffer, Data.data(), Copied);
  }
  // A 10-byte buffer for 16 bytes of data receives 10, gets the size 16 back and returns the
  // warning, so the caller learns how much to ask for.
  const bool Cut = Copied < Data.size();
  *BufferSize = Data.size();
  return Cut ? EFI_WARN_BUFFER_TOO_SMALL : EFI_SUCCESS;
}

EFI_STATUS FirmwareVolume::ReadFailure() {
  // Counting comes before the comparison, which makes the N-th read match: after 5 reads,
  // FailReadAt(1) stores 6 and the next read reaches 6. The shot clears itself, and for that read
  // its status takes precedence over FailReads_. A stored 0 matches nothing, as the count is
  // already at least 1.
  if (++ReadCount_ == FailReadAt_) {
    FailReadAt_ = 0;
    return FailReadAtStatus_;
  }
  return FailReads_;
}

EFI_STATUS FirmwareVolume::ReadFile(const EFI_GUID *NameGuid, VOID **Buffer, UINTN *BufferSize,
                                    EFI_FV_FILETYPE *FoundType, EFI_FV_FILE_ATTRIBUTES *FileAttributes,
                                    UINT32 *AuthenticationStatus) {
  // Buffer is left out of this check because a null Buffer is a valid request for the size alone.
  if (NameGuid == nullptr || BufferSize == nullptr || FoundType == nullptr || FileAttributes == nullptr ||
      AuthenticationStatus == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Comes after the parameter checks, so malformed calls are not counted, but before the lookup,
  // so reads of absent files are.
  if (EFI_STATUS Failure = ReadFailure(); Failure != EFI_SUCCESS) {
    return Failure;
  }
  const File *F = Find(*NameGuid);
  if (F == nullptr) {
    return EFI_NOT_FOUND;
  }
  const std::vector<UINT8> Image = FileImage(F->Sections);
  *FoundType = F->Type;
  *FileAttributes = 0;
  *AuthenticationStatus = 0;
  // Null Buffer and null *Buffer differ: the first only reports the size, the second makes HandOut
  // allocate.
  if (Buffer == nullptr) {
    *BufferSize = Image.size();
    return EFI_SUCCESS;
  }
  return HandOut(Image, Buffer, BufferSize);
}

EFI_STATUS FirmwareVolume::ReadSection(const EFI_GUID *NameGuid, EFI_SECTION_TYPE SectionType, UINTN SectionInstance,
                                       VOID **Buffer, UINTN *BufferSize, UINT32 *AuthenticationStatus) {
  // Unlike ReadFile, a null Buffer is refused here; there is no size-only query.
  if (NameGuid == nullptr || Buffer == nullptr || BufferSize == nullptr || AuthenticationStatus == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  SectionReads_.emplace_back(*NameGuid, SectionType);
  Log_.Record("ReadSection", GuidText(*NameGuid) + " type " + HexText(SectionType));
  if (EFI_STATUS Failure = ReadFailure(); Failure != EFI_SUCCESS) {
    return Failure;
  }
  const File *F = Find(*NameGuid);
  if (F == nullptr) {
    return EFI_NOT_FOUND;
  }
  UINTN Seen = 0;
  for (const FvSection &Section : F->Sections) {
    // Seen advances only when the type matches, so instances count within one type. For sections
    // RAW, PE32, RAW, instance 1 of RAW is the third section: the first RAW raises Seen to 1, PE32
    // is skipped, and the second RAW matches.
    if (Section.Type == SectionType && Seen++ == SectionInstance) {
      *AuthenticationStatus = 0;
      return HandOut(Section.Data, Buffer, BufferSize);
    }
  }
  // An absent instance or type gives the same status as an absent file.
  return EFI_NOT_FOUND;
}

} // namespace sim
