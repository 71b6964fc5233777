// The File protocol members of a memory volume. Each one finds the open file behind This, checks
// what the UEFI File protocol checks, lets a scripted failure take the call, and then acts on the
// tree.
#include <algorithm>
#include <cstring>
#include <map>

#include "../lib/Guid.h"
#include "MemoryVolumeFile.h"
#include "Simulator.h"

namespace sim {

namespace {

constexpr UINT64 PositionEnd = 0xFFFFFFFFFFFFFFFFULL; // SetPosition's "end of file"
// Doubles as a mask: Open keeps Mode & ReadWrite for the new handle, so the create bit does not
// outlive the call.
constexpr UINT64 ReadWrite = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;

// The key is the address of the protocol table, so a stale or foreign This is only compared with
// the keys and not dereferenced. The function-local static is built on first use, whatever the
// order in which other static objects are set up.
std::map<EFI_FILE_PROTOCOL *, OpenFile *> &Registry() {
  static std::map<EFI_FILE_PROTOCOL *, OpenFile *> Files;
  return Files;
}

// These are the three combinations the UEFI specification allows. Write without read fails, and so
// does create without both of the others.
bool ModeValid(UINT64 Mode) {
  return Mode == EFI_FILE_MODE_READ || Mode == ReadWrite || Mode == (ReadWrite | EFI_FILE_MODE_CREATE);
}

// Looks at the mode the handle was opened with, not at the node's attributes. Setting the
// read-only attribute later therefore does not stop a handle that is already open for writing.
bool Writable(const OpenFile &File) { return (File.Mode & EFI_FILE_MODE_WRITE) != 0; }

// Rounds up to whole blocks. If a block were 512 bytes, 513 would give (513 + 511) / 512 * 512 =
// 1024, while 0 stays 0.
UINT64 PhysicalSizeOf(UINT64 Size) {
  return (Size + MemoryVolume::BlockSize - 1) / MemoryVolume::BlockSize * MemoryVolume::BlockSize;
}

// Builds the fixed header with the name right behind it. The name is a parameter because a listing
// shows a folder as "." or ".." rather than under its own name. For "A.TXT" the record is 80
// header bytes plus (5 + 1) * 2, so 92; the zero fill supplies the terminator. Only the 80 bytes
// before the FileName field are copied from Fixed.
std::vector<UINT8> FileInfoRecord(const VolumeNode &Node, std::u16string_view Name) {
  std::vector<UINT8> Record(SIZE_OF_EFI_FILE_INFO + (Name.size() + 1) * sizeof(CHAR16), 0);
  EFI_FILE_INFO Fixed{};
  Fixed.Size = Record.size();
  Fixed.FileSize = Node.IsDirectory() ? 0 : Node.Data.size();
  Fixed.PhysicalSize = PhysicalSizeOf(Fixed.FileSize);
  Fixed.CreateTime = Node.CreateTime;
  Fixed.LastAccessTime = Node.LastAccessTime;
  Fixed.ModificationTime = Node.ModificationTime;
  Fixed.Attribute = Node.Attribute;
  std::memcpy(Record.data(), &Fixed, SIZE_OF_EFI_FILE_INFO);
  std::memcpy(Record.data() + SIZE_OF_EFI_FILE_INFO, Name.data(), Name.size() * sizeof(CHAR16));
  return Record;
}

// Leaves Offset zero bytes in front of the label for a header that the caller fills in; with 0 the
// record is the bare label and its terminator.
std::vector<UINT8> LabelRecord(size_t Offset, const std::u16string &Label) {
  std::vector<UINT8> Record(Offset + (Label.size() + 1) * sizeof(CHAR16), 0);
  std::memcpy(Record.data() + Offset, Label.data(), Label.size() * sizeof(CHAR16));
  return Record;
}

// Hands a record over the way every variable-size GetInfo and directory Read does.
EFI_STATUS Deliver(const std::vector<UINT8> &Record, UINTN *BufferSize, VOID *Buffer) {
  // The size is tested before the pointer, so a caller may pass size 0 with a null buffer to learn
  // how much to allocate.
  if (*BufferSize < Record.size()) {
    *BufferSize = Record.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::memcpy(Buffer, Record.data(), Record.size());
  *BufferSize = Record.size();
  return EFI_SUCCESS;
}

// A UTF-16 string inside a caller's record, which must end within the bytes given.
std::optional<std::u16string> StringIn(const VOID *Buffer, UINTN BufferSize, UINTN Offset) {
  // Also guards the subtraction below: once this passes, BufferSize - Offset is at least one
  // character and cannot wrap.
  if (BufferSize < Offset + sizeof(CHAR16)) {
    return std::nullopt;
  }
  // Copying into a string of its own avoids reading CHAR16 values from a buffer that may be
  // unaligned. The division drops an odd last byte.
  std::u16string Text((BufferSize - Offset) / sizeof(CHAR16), u'\0');
  std::memcpy(Text.data(), static_cast<const UINT8 *>(Buffer) + Offset, Text.size() * sizeof(CHAR16));
  // Text without a terminator inside the buffer is refused, not cut short. An empty string is a
  // valid result and differs from nullopt.
  const size_t End = Text.find(u'\0');
  if (End == std::u16string::npos) {
    return std::nullopt;
  }
  return Text.substr(0, End);
}

} // namespace

// RegisterOpenFile and ForgetOpenFile must see the OpenFile at the same address, since that
// address is the key.
void RegisterOpenFile(OpenFile *File) { Registry()[&File->Protocol] = File; }
void ForgetOpenFile(OpenFile *File) { Registry().erase(&File->Protocol); }
OpenFile *FindOpenFile(EFI_FILE_PROTOCOL *This) {
  // Uses find and not operator[], which would add a null entry for every unknown pointer.
  auto Entry = Registry().find(This);
  return Entry == Registry().end() ? nullptr : Entry->second;
}

// The members, with access to the volume they belong to.
struct FileCalls {
  // A handle that is not open (closed, deleted, or never one of ours) is a fault of the caller.
  static OpenFile *Lookup(EFI_FILE_PROTOCOL *This, const char *Member) {
    // A null This takes the same way out as a closed handle: it is not in the registry, so the
    // fault is logged and the calling member returns EFI_INVALID_PARAMETER.
    OpenFile *File = FindOpenFile(This);
    if (File == nullptr) {
      Simulator::Current().Log.Record("Fault", std::string("EFI_FILE_PROTOCOL.") + Member +
                                                   " called on a handle that is not open");
    }
    return File;
  }

  static UINT64 FreeBytes(const MemoryVolume &Volume) {
    const UINT64 Used = Volume.UsedBytes();
    // Gives 0 when the volume holds more than its capacity. With capacity 100 and 120 used, a
    // plain subtraction would wrap to a huge number and let writes through.
    return Volume.Capacity_ > Used ? Volume.Capacity_ - Used : 0;
  }

  // Status has a meaning only when this returns true; callers leave it unread otherwise. Open does
  // not use this helper, because its target may not have a node yet.
  static bool Fails(OpenFile &File, FileOperation Operation, EFI_STATUS &Status) {
    return File.Volume->TakeFailure(Operation, *File.Node, Status);
  }

  static EFI_STATUS EFIAPI Open(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle, const CHAR16 *FileName,
                                UINT64 Mode, UINT64 Attributes) {
    OpenFile *File = Lookup(This, "Open");
    if (File == nullptr || NewHandle == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    // The checks sit in a function of their own so that every error return in it passes through
    // the one LeaveFailedOpenSlot call below. The two argument checks above leave the caller's
    // slot alone.
    const EFI_STATUS Status = OpenChecked(File, NewHandle, FileName, Mode, Attributes);
    if (EFI_ERROR(Status)) {
      File->Volume->LeaveFailedOpenSlot(NewHandle);
    }
    return Status;
  }

  // Open past the checks of This and NewHandle; a failure here leaves the slot as the volume says.
  static EFI_STATUS OpenChecked(OpenFile *File, EFI_FILE_PROTOCOL **NewHandle, const CHAR16 *FileName, UINT64 Mode,
                                UINT64 Attributes) {
    // Attributes matter only for creation, so stray bits in them are ignored when the create bit
    // is absent.
    if (FileName == nullptr || !ModeValid(Mode) ||
        ((Mode & EFI_FILE_MODE_CREATE) != 0 && (Attributes & ~EFI_FILE_VALID_ATTR) != 0)) {
      return EFI_INVALID_PARAMETER;
    }
    MemoryVolume &Volume = *File->Volume;
    if (File->Node->Deleted) {
      return EFI_DEVICE_ERROR;
    }
    // A relative name starts where the source file lies: in it for a folder, beside it for a file.
    std::shared_ptr<VolumeNode> Start = File->Node->IsDirectory() || File->Node->Parent == nullptr
                                            ? File->Node
                                            : File->Node->Parent->shared_from_this();
    // On success the result is either an existing Node, or a Folder and the Leaf that is missing
    // from it. The code below tells the two apart by Target.Node.
    PathTarget Target = ResolvePath(Volume.Root_, Start, FileName);
    if (EFI_ERROR(Target.Status)) {
      return Target.Status;
    }
    // A missing entry gets the key its path would have, so a failure can be scripted for a file
    // that is yet to be created.
    const std::u16string Key =
        Target.Node != nullptr ? KeyOf(PathOf(*Target.Node)) : KeyOf(PathOf(*Target.Folder) + u"/" + Target.Leaf);
    EFI_STATUS Status;
    // Comes after the argument and path errors but before the checks of protection and existence,
    // so a scripted status wins over EFI_WRITE_PROTECTED and EFI_NOT_FOUND.
    if (Volume.TakeFailure(FileOperation::Open, Key, Status)) {
      return Status;
    }
    if ((Mode & EFI_FILE_MODE_WRITE) != 0 && Volume.ReadOnly_) {
      return EFI_WRITE_PROTECTED;
    }
    // Create mode on an entry that exists simply opens it; Attributes then have no effect.
    if (Target.Node == nullptr) {
      if ((Mode & EFI_FILE_MODE_CREATE) == 0) {
        return EFI_NOT_FOUND;
      }
      // The name rules apply to creation alone, so an existing entry opens even if its name would
      // be refused here.
      if (!IsCreatableName(Target.Leaf, MemoryVolume::MaxCreatedNameLength)) {
        return EFI_INVALID_PARAMETER;
      }
      // A new file is marked for archiving, as FAT marks every file it writes.
      const UINT64 Attribute = (Attributes & EFI_FILE_DIRECTORY) != 0 ? Attributes : Attributes | EFI_FILE_ARCHIVE;
      Target.Node = Target.Folder->AddChild(Target.Leaf, Attribute);
    } else if ((Mode & EFI_FILE_MODE_WRITE) != 0 && (Target.Node->Attribute & EFI_FILE_READ_ONLY) != 0) {
      // Concerns existing entries only. A file created just above with the read-only attribute
      // still gets a writable handle, so its creator can fill it.
      return EFI_ACCESS_DENIED;
    }
    *NewHandle = Volume.NewHandle(Target.Node, Mode & ReadWrite);
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI Close(EFI_FILE_PROTOCOL *This) {
    OpenFile *File = Lookup(This, "Close");
    if (File == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    File->Volume->CloseHandle(File);
    return EFI_SUCCESS;
  }

  // The handle is closed whatever happens; only the file's fate varies.
  static EFI_STATUS EFIAPI Delete(EFI_FILE_PROTOCOL *This) {
    OpenFile *File = Lookup(This, "Delete");
    if (File == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    MemoryVolume &Volume = *File->Volume;
    // Node, volume and write permission are taken out of the handle before CloseHandle, because
    // File must not be touched after it. The shared pointer keeps the node alive for the checks
    // below.
    std::shared_ptr<VolumeNode> Node = File->Node;
    const bool Writes = Writable(*File);
    Volume.CloseHandle(File);
    EFI_STATUS Status;
    // A node that is already deleted skips the script and goes on to the warning below.
    if (!Node->Deleted && Volume.TakeFailure(FileOperation::Delete, *Node, Status)) {
      return Status;
    }
    // Refusals end in a warning, for which EFI_ERROR is false, so callers must compare the status
    // itself. The root has no parent and a folder must be empty before it can go.
    if (Node->Deleted || Node->Parent == nullptr || !Writes || Volume.ReadOnly_ ||
        (Node->IsDirectory() && Node->HasChildren())) {
      return EFI_WARN_DELETE_FAILURE;
    }
    Node->Unlink();
    return EFI_SUCCESS;
  }

  // Serves files and folders alike: bytes come from ReadBytes, directory records from ReadEntry.
  // Both advance File.Position on success, though in different units.
  static EFI_STATUS EFIAPI Read(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) {
    OpenFile *File = Lookup(This, "Read");
    if (File == nullptr || BufferSize == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    EFI_STATUS Status;
    if (Fails(*File, FileOperation::Read, Status)) {
      return Status;
    }
    if (File->Node->Deleted) {
      return EFI_DEVICE_ERROR;
    }
    if (File->Node->IsDirectory()) {
      return ReadEntry(*File, BufferSize, Buffer);
    }
    EFI_STATUS Unused;
    // Asked for on files only, and before the read. The call still succeeds; the damage is a first
    // byte with all its bits flipped, such as 0x41 turned into 0xBE. The status is unused for that
    // reason, and a read of zero bytes has nothing to flip.
    const bool Corrupt = Fails(*File, FileOperation::CorruptRead, Unused);
    Status = ReadBytes(*File, BufferSize, Buffer);
    if (Corrupt && !EFI_ERROR(Status) && *BufferSize != 0) {
      static_cast<UINT8 *>(Buffer)[0] ^= 0xFF;
    }
    return Status;
  }

  static EFI_STATUS ReadBytes(OpenFile &File, UINTN *BufferSize, VOID *Buffer) {
    const std::vector<UINT8> &Data = File.Node->Data;
    // Standing exactly at the end is fine and reads 0 bytes. In a 10-byte file, position 10
    // succeeds and position 11 is an error. The test also keeps the subtraction below from
    // wrapping.
    if (File.Position > Data.size()) {
      return EFI_DEVICE_ERROR;
    }
    // Cuts the request to what is left: at position 8 of a 10-byte file, a request for 5 gives 2.
    // A null buffer is refused only if there is something to copy.
    const UINTN Count = std::min<UINT64>(*BufferSize, Data.size() - File.Position);
    if (Count != 0 && Buffer == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    std::copy_n(Data.begin() + static_cast<std::ptrdiff_t>(File.Position), Count, static_cast<UINT8 *>(Buffer));
    File.Position += Count;
    *BufferSize = Count;
    return EFI_SUCCESS;
  }

  // Listing slots: a folder below the root shows "." and ".." first, then its children.
  static EFI_STATUS ReadEntry(OpenFile &File, UINTN *BufferSize, VOID *Buffer) {
    const VolumeNode &Folder = *File.Node;
    // The number of positions taken by the dot entries. Child slot n is read at position n + Dots,
    // so below the root slot 0 is position 2.
    const UINT64 Dots = Folder.Parent == nullptr ? 0 : 2;
    std::vector<UINT8> Record;
    UINT64 Next = File.Position;
    if (Next == 0 && Dots == 2) {
      Record = FileInfoRecord(Folder, u".");
    } else if (Next == 1 && Dots == 2) {
      Record = FileInfoRecord(*Folder.Parent, u"..");
    } else {
      // Rename empties a slot instead of removing it, so positions held by other handles keep
      // pointing at the same children. Here such gaps are skipped: below the root, position 3
      // means slot 1, and if that is empty Next moves to 4 and slot 2. Next is at least Dots in
      // this branch, so the subtraction cannot wrap.
      while (Next - Dots < Folder.Slots.size() && !Folder.Slots[Next - Dots]) {
        Next++;
      }
      // Size 0 with success marks the end of the listing. The position stays at the end of the
      // slots, so a child appended later is still found by the next read.
      if (Next - Dots >= Folder.Slots.size()) {
        File.Position = Next;
        *BufferSize = 0;
        return EFI_SUCCESS;
      }
      const VolumeNode &Child = *Folder.Slots[Next - Dots];
      Record = FileInfoRecord(Child, Child.Name);
    }
    EFI_STATUS Status = Deliver(Record, BufferSize, Buffer);
    // After EFI_BUFFER_TOO_SMALL the position stands still, so the retry with a larger buffer gets
    // the same entry and none is lost.
    if (!EFI_ERROR(Status)) {
      File.Position = Next + 1;
    }
    return Status;
  }

  static EFI_STATUS EFIAPI Write(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, const VOID *Buffer) {
    OpenFile *File = Lookup(This, "Write");
    // A null buffer is accepted for a write of zero bytes.
    if (File == nullptr || BufferSize == nullptr || (*BufferSize != 0 && Buffer == nullptr)) {
      return EFI_INVALID_PARAMETER;
    }
    EFI_STATUS Status;
    if (Fails(*File, FileOperation::Write, Status)) {
      *BufferSize = 0;
      return Status;
    }
    MemoryVolume &Volume = *File->Volume;
    // The first matching condition decides: a folder on a read-only volume reports
    // EFI_UNSUPPORTED, and a read-only volume outranks a read-only handle.
    Status = File->Node->Deleted         ? EFI_DEVICE_ERROR
             : File->Node->IsDirectory() ? EFI_UNSUPPORTED
             : Volume.ReadOnly_          ? EFI_WRITE_PROTECTED
             : !Writable(*File)          ? EFI_ACCESS_DENIED
                                         : EFI_SUCCESS;
    if (EFI_ERROR(Status)) {
      *BufferSize = 0;
      return Status;
    }
    std::vector<UINT8> &Data = File->Node->Data;
    // The file may grow by what the volume has left; what does not fit is not written.
    const UINT64 Limit = Data.size() + FreeBytes(Volume);
    // Limit is the largest size the file could reach. With 10 bytes of data and 5 free it is 15,
    // so writing 8 bytes at position 10 stores 5 and reports EFI_VOLUME_FULL. At position 12 only
    // 3 fit, because the gap uses up space too.
    const UINTN Count = File->Position >= Limit ? 0 : std::min<UINT64>(*BufferSize, Limit - File->Position);
    if (Count != 0) {
      // Fills a gap left by SetPosition with zeros: 3 bytes at position 12 of a 10-byte file grow
      // it to 15, and bytes 10 and 11 read as 0. Overwriting inside the file does not change its
      // size.
      if (File->Position + Count > Data.size()) {
        Data.resize(File->Position + Count, 0);
      }
      std::copy_n(static_cast<const UINT8 *>(Buffer), Count,
                  Data.begin() + static_cast<std::ptrdiff_t>(File->Position));
      File->Position += Count;
    }
    // Must be worked out before *BufferSize is replaced by the count written, or the two would
    // always be equal.
    const bool Full = Count < *BufferSize;
    *BufferSize = Count;
    return Full ? EFI_VOLUME_FULL : EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI GetPosition(EFI_FILE_PROTOCOL *This, UINT64 *Position) {
    OpenFile *File = Lookup(This, "GetPosition");
    if (File == nullptr || Position == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    if (File->Node->Deleted) {
      return EFI_DEVICE_ERROR;
    }
    if (File->Node->IsDirectory()) {
      return EFI_UNSUPPORTED;
    }
    *Position = File->Position;
    return EFI_SUCCESS;
  }

  // A folder can only be rewound to its first entry; a file's position may lie past its end.
  static EFI_STATUS EFIAPI SetPosition(EFI_FILE_PROTOCOL *This, UINT64 Position) {
    OpenFile *File = Lookup(This, "SetPosition");
    if (File == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    EFI_STATUS Status;
    if (Fails(*File, FileOperation::SetPosition, Status)) {
      return Status;
    }
    if (File->Node->Deleted) {
      return EFI_DEVICE_ERROR;
    }
    if (File->Node->IsDirectory()) {
      if (Position != 0) {
        return EFI_UNSUPPORTED;
      }
      File->Position = 0;
      return EFI_SUCCESS;
    }
    // The end is the size at this moment and does not follow later growth. Other values are stored
    // unchecked; past the end, Read fails and Write fills the gap.
    File->Position = Position == PositionEnd ? File->Node->Data.size() : Position;
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI GetInfo(EFI_FILE_PROTOCOL *This, const EFI_GUID *Type, UINTN *BufferSize, VOID *Buffer) {
    OpenFile *File = Lookup(This, "GetInfo");
    if (File == nullptr || Type == nullptr || BufferSize == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    EFI_STATUS Status;
    if (Fails(*File, FileOperation::GetInfo, Status)) {
      return Status;
    }
    const MemoryVolume &Volume = *File->Volume;
    if (CompareGuid(Type, &EFI_FILE_INFO_ID)) {
      // Only the file record depends on the node. The two volume records below are still given
      // through a handle whose file is deleted.
      if (File->Node->Deleted) {
        return EFI_DEVICE_ERROR;
      }
      return Deliver(FileInfoRecord(*File->Node, File->Node->Name), BufferSize, Buffer);
    }
    if (CompareGuid(Type, &EFI_FILE_SYSTEM_INFO_ID)) {
      // The label starts at byte 36, so "TEST" makes a record of 36 + 10 = 46 bytes.
      std::vector<UINT8> Record = LabelRecord(SIZE_OF_EFI_FILE_SYSTEM_INFO, Volume.Label_);
      EFI_FILE_SYSTEM_INFO Fixed{};
      Fixed.Size = Record.size();
      Fixed.ReadOnly = Volume.ReadOnly_ ? TRUE : FALSE;
      Fixed.VolumeSize = Volume.Capacity_;
      Fixed.FreeSpace = FreeBytes(Volume);
      Fixed.BlockSize = MemoryVolume::BlockSize;
      // The length must be the offset of the label, not sizeof: the structure is padded past that
      // offset, and copying all of it would overwrite the first characters of the label.
      std::memcpy(Record.data(), &Fixed, SIZE_OF_EFI_FILE_SYSTEM_INFO);
      return Deliver(Record, BufferSize, Buffer);
    }
    if (CompareGuid(Type, &EFI_FILE_SYSTEM_VOLUME_LABEL_ID)) {
      return Deliver(LabelRecord(0, Volume.Label_), BufferSize, Buffer);
    }
    return EFI_UNSUPPORTED;
  }

  static EFI_STATUS EFIAPI SetInfo(EFI_FILE_PROTOCOL *This, const EFI_GUID *Type, UINTN BufferSize,
                                   const VOID *Buffer) {
    OpenFile *File = Lookup(This, "SetInfo");
    if (File == nullptr || Type == nullptr || Buffer == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    EFI_STATUS Status;
    if (Fails(*File, FileOperation::SetInfo, Status)) {
      return Status;
    }
    MemoryVolume &Volume = *File->Volume;
    const bool FileInfo = CompareGuid(Type, &EFI_FILE_INFO_ID);
    const bool SystemInfo = CompareGuid(Type, &EFI_FILE_SYSTEM_INFO_ID);
    // The type is judged before write protection, so an unknown type gives EFI_UNSUPPORTED on a
    // read-only volume as well.
    if (!FileInfo && !SystemInfo && !CompareGuid(Type, &EFI_FILE_SYSTEM_VOLUME_LABEL_ID)) {
      return EFI_UNSUPPORTED;
    }
    if (Volume.ReadOnly_) {
      return EFI_WRITE_PROTECTED;
    }
    if (FileInfo) {
      return SetFileInfo(*File, BufferSize, Buffer);
    }
    // From a file system record only the label is taken; its size, space and read-only fields are
    // ignored. A bare label record starts with the text itself.
    std::optional<std::u16string> Label = StringIn(Buffer, BufferSize, SystemInfo ? SIZE_OF_EFI_FILE_SYSTEM_INFO : 0);
    if (!Label) {
      return EFI_BAD_BUFFER_SIZE;
    }
    Volume.Label_ = *Label;
    return EFI_SUCCESS;
  }

  static EFI_STATUS SetFileInfo(OpenFile &File, UINTN BufferSize, const VOID *Buffer) {
    EFI_FILE_INFO Fixed{};
    std::optional<std::u16string> Name = StringIn(Buffer, BufferSize, SIZE_OF_EFI_FILE_INFO);
    // A name was found, so the buffer is known to hold the whole header and the copy stays within
    // it.
    if (Name) {
      std::memcpy(&Fixed, Buffer, SIZE_OF_EFI_FILE_INFO);
    }
    // The record's own Size must fit the buffer and cover header, name and terminator. For "NEW"
    // that is at least 80 + 8 = 88; a larger Size is accepted as long as the buffer is that long.
    if (!Name || Fixed.Size > BufferSize || Fixed.Size < SIZE_OF_EFI_FILE_INFO + (Name->size() + 1) * sizeof(CHAR16)) {
      return EFI_BAD_BUFFER_SIZE;
    }
    VolumeNode &Node = *File.Node;
    if (Node.Deleted) {
      return EFI_DEVICE_ERROR;
    }
    if ((Fixed.Attribute & ~EFI_FILE_VALID_ATTR) != 0) {
      return EFI_INVALID_PARAMETER;
    }
    const bool Resized = !Node.IsDirectory() && Fixed.FileSize != Node.Data.size();
    // An exact comparison, so "readme" to "README" counts as a rename although both lead to the
    // same entry.
    const bool Renamed = *Name != Node.Name;
    // The directory bit is fixed for life, and a handle opened for reading may change no more
    // than the attributes (which is how a read-only file is made writable again).
    if (((Fixed.Attribute ^ Node.Attribute) & EFI_FILE_DIRECTORY) != 0 || (Node.IsDirectory() && Fixed.FileSize != 0) ||
        (!Writable(File) && (Resized || Renamed))) {
      return EFI_ACCESS_DENIED;
    }
    if (Renamed) {
      EFI_STATUS Status = Rename(File, *Name);
      if (EFI_ERROR(Status)) {
        return Status;
      }
    }
    if (Resized) {
      // Growth is compared with free space only if the file does grow, which keeps the subtraction
      // from wrapping. With 10 bytes and 5 free, 15 is accepted and 16 is not; shrinking needs no
      // space.
      if (Fixed.FileSize > Node.Data.size() && Fixed.FileSize - Node.Data.size() > FreeBytes(*File.Volume)) {
        return EFI_VOLUME_FULL;
      }
      Node.Data.resize(Fixed.FileSize, 0);
    }
    Node.Attribute = Fixed.Attribute;
    // A time whose year is 0 means "leave unchanged", so a caller can zero the times it does not
    // want to set.
    Node.CreateTime = Fixed.CreateTime.Year != 0 ? Fixed.CreateTime : Node.CreateTime;
    Node.LastAccessTime = Fixed.LastAccessTime.Year != 0 ? Fixed.LastAccessTime : Node.LastAccessTime;
    Node.ModificationTime = Fixed.ModificationTime.Year != 0 ? Fixed.ModificationTime : Node.ModificationTime;
    return EFI_SUCCESS;
  }

  // A new name is taken relative to the file's folder, or from the root when it starts with a
  // separator, so SetInfo can move a file as well as rename it.
  static EFI_STATUS Rename(OpenFile &File, const std::u16string &NewName) {
    MemoryVolume &Volume = *File.Volume;
    VolumeNode &Node = *File.Node;
    const std::vector<std::u16string> Components = SplitPath(NewName);
    // The root has no folder to be renamed in, and a name without components leaves nothing to
    // call the file.
    if (Node.Parent == nullptr || Components.empty()) {
      return EFI_ACCESS_DENIED;
    }
    PathTarget Target = ResolvePath(Volume.Root_, Node.Parent->shared_from_this(), NewName);
    if (EFI_ERROR(Target.Status)) {
      return Target.Status;
    }
    // Finding the node itself under the new name is allowed, as happens when only the case
    // changes; another entry there is not replaced. The Contains test stops a folder from moving
    // into its own subtree, such as /A to /A/B/A, which would cut it off from the root.
    if ((Target.Node != nullptr && Target.Node.get() != &Node) || Target.Folder == nullptr ||
        Node.Contains(*Target.Folder)) {
      return EFI_ACCESS_DENIED;
    }
    const std::u16string &Leaf = Components.back(); // as written: a rename may change only the case
    if (!IsCreatableName(Leaf, MemoryVolume::MaxCreatedNameLength)) {
      return EFI_INVALID_PARAMETER;
    }
    if (Target.Folder.get() != Node.Parent) {
      // The reference that is handed to the new folder; it must be taken before the old slot lets
      // go of the node.
      std::shared_ptr<VolumeNode> Keep = Node.shared_from_this();
      for (std::shared_ptr<VolumeNode> &Slot : Node.Parent->Slots) {
        if (Slot.get() == &Node) {
          // The slot is emptied but not erased, so listings in progress on the old folder keep
          // their place.
          Slot.reset();
          break;
        }
      }
      // Parent is a plain pointer and ownership runs downwards through Slots, so both must change
      // together.
      Node.Parent = Target.Folder.get();
      Target.Folder->Slots.push_back(Keep);
    }
    Node.Name = Leaf;
    return EFI_SUCCESS;
  }

  // Data already lives in the tree, so nothing is written out; the call only reports whether
  // flushing would be allowed. Unlike Write, it does not refuse a folder.
  static EFI_STATUS EFIAPI Flush(EFI_FILE_PROTOCOL *This) {
    OpenFile *File = Lookup(This, "Flush");
    if (File == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    EFI_STATUS Status;
    if (Fails(*File, FileOperation::Flush, Status)) {
      return Status;
    }
    return File->Node->Deleted       ? EFI_DEVICE_ERROR
           : File->Volume->ReadOnly_ ? EFI_WRITE_PROTECTED
           : !Writable(*File)        ? EFI_ACCESS_DENIED
                                     : EFI_SUCCESS;
  }
};

void FillFileProtocol(EFI_FILE_PROTOCOL &Protocol) {
  // Clearing the table first leaves the members not set below null.
  Protocol = EFI_FILE_PROTOCOL{};
  Protocol.Revision = EFI_FILE_PROTOCOL_REVISION;
  Protocol.Open = FileCalls::Open;
  Protocol.Close = FileCalls::Close;
  Protocol.Delete = FileCalls::Delete;
  Protocol.Read = FileCalls::Read;
  Protocol.Write = FileCalls::Write;
  Protocol.GetPosition = FileCalls::GetPosition;
  Protocol.SetPosition = FileCalls::SetPosition;
  Protocol.GetInfo = FileCalls::GetInfo;
  Protocol.SetInfo = FileCalls::SetInfo;
  Protocol.Flush = FileCalls::Flush;
}

} // namespace sim
