// Memory volumes as drivers meet them through the File protocol: names and paths the FAT way,
// listings, positions, information records, the refusals a write-protected or full volume gives,
// deletion, scripted failures and the handles left open; plus host folders and the volume-policy
// stand-ins.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/services/VolumePolicy.h"
#include "platform/host/MemoryVolume.h"
#include "platform/host/VolumePolicyServices.h"
#include "platform/lib/DevicePathLib.h"
#include "platform/lib/Globals.h"
#include "platform/lib/Memory.h"
#include "support/SimulatorTest.h"

namespace {

using sim::FileOperation;
using sim::MemoryVolume;

// The modes are the bit sets that Open takes. ModeCreate carries read and write as well, because a
// create request without the write bit is refused as an invalid parameter.
constexpr UINT64 ModeRead = EFI_FILE_MODE_READ;
constexpr UINT64 ModeReadWrite = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;
constexpr UINT64 ModeCreate = EFI_FILE_MODE_CREATE | ModeReadWrite;

// The view made from a plain literal ends at its first NUL, so contents with zero bytes inside
// must be passed as a std::string with an explicit length, as the gap check in the positions test
// does.
std::vector<UINT8> Bytes(std::string_view Text) { return {Text.begin(), Text.end()}; }

// Each test gets its own volume and a list of the handles it still has open. Root and Open add to
// that list, Closed takes a handle off it, and TearDown closes what remains.
class VolumeTest : public SimulatorTest {
protected:
  // Handles are closed first, then counted, and the simulator goes down last because Close still
  // needs it. A handle that the test closed or deleted must have left Held by now, since a second
  // Close is recorded as a fault.
  void TearDown() override {
    for (EFI_FILE_PROTOCOL *File : Held) {
      File->Close(File);
    }
    // This catches a handle that a test opened directly through the protocol and never closed, as
    // well as one that a Delete failed to release.
    EXPECT_EQ(Volume.OpenHandleCount(), 0u);
    SimulatorTest::TearDown();
  }

  // Handles the test itself opens are closed at the end unless the test closes them first.
  EFI_FILE_PROTOCOL *Root() {
    // Every call opens another root handle with its own listing position. The check is an EXPECT
    // because an ASSERT can't be used in a function that returns a value.
    EFI_FILE_PROTOCOL *Root = nullptr;
    EXPECT_EQ(Volume.Protocol()->OpenVolume(Volume.Protocol(), &Root), EFI_SUCCESS);
    Held.push_back(Root);
    return Root;
  }
  // The output is cleared before the call, so after a refusal the caller finds nullptr and can
  // test the pointer instead of the status. Only a successful open goes into Held, which leaves
  // TearDown nothing to close for a failed one.
  EFI_STATUS Open(EFI_FILE_PROTOCOL *From, const char16_t *Name, UINT64 Mode, EFI_FILE_PROTOCOL **File,
                  UINT64 Attributes = 0) {
    *File = nullptr;
    EFI_STATUS Status = From->Open(From, File, Name, Mode, Attributes);
    if (Status == EFI_SUCCESS) {
      Held.push_back(*File);
    }
    return Status;
  }
  // This only forgets the handle and closes nothing. Call it whenever the test ends the handle
  // itself; Delete counts as that even when it returns a warning.
  void Closed(EFI_FILE_PROTOCOL *File) { std::erase(Held, File); }
  // Reading starts at the handle's current position and is done in one call, so the result is the
  // rest of the file up to 4096 bytes. Size goes in as the room available and comes back as the
  // bytes delivered.
  std::string ReadAll(EFI_FILE_PROTOCOL *File) {
    std::string Text(4096, '\0');
    UINTN Size = Text.size();
    EXPECT_EQ(File->Read(File, &Size, Text.data()), EFI_SUCCESS);
    Text.resize(Size);
    return Text;
  }
  // The names a folder lists, in order, read one entry at a time.
  std::vector<std::u16string> Listing(EFI_FILE_PROTOCOL *Folder) {
    // The folder handle is left at its end, so a second listing through the same handle needs
    // SetPosition(0) first.
    std::vector<std::u16string> Names;
    for (;;) {
      // The buffer is read as an EFI_FILE_INFO, whose 64-bit fields need eight-byte alignment that
      // a plain byte array doesn't promise.
      alignas(8) UINT8 Buffer[1024];
      // Size must be set again on each pass, because Read replaces it with the length of the entry
      // just returned.
      UINTN Size = sizeof(Buffer);
      EXPECT_EQ(Folder->Read(Folder, &Size, Buffer), EFI_SUCCESS);
      // A successful read of zero bytes is how a folder reports that no entries are left.
      if (Size == 0) {
        return Names;
      }
      Names.emplace_back(reinterpret_cast<EFI_FILE_INFO *>(Buffer)->FileName);
    }
  }
  // The first call offers no room and must answer with the size needed; the second fills a buffer
  // of exactly that size. The record is returned as raw bytes, so a pointer cast from it lasts
  // only as long as the vector keeps its storage.
  std::vector<UINT8> Info(EFI_FILE_PROTOCOL *File, const EFI_GUID &Type) {
    UINTN Size = 0;
    EXPECT_EQ(File->GetInfo(File, &Type, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
    std::vector<UINT8> Record(Size);
    EXPECT_EQ(File->GetInfo(File, &Type, &Size, Record.data()), EFI_SUCCESS);
    EXPECT_EQ(Size, Record.size());
    return Record;
  }

  MemoryVolume Volume;
  // Closing runs in the order of opening, so a root handle is usually closed before the files
  // opened from it. The volume has to allow that.
  std::vector<EFI_FILE_PROTOCOL *> Held;
};

TEST_F(VolumeTest, NamesMatchInAnyCaseWithEitherSeparatorAndDotComponents) {
  Volume.AddTextFile(u"EFI/Boot/BOOTX64.efi", "image");
  struct Case {
    const char16_t *Name;
    EFI_STATUS Status;
  };
  // Repeated separators collapse and dot components are resolved on the way: efi, boot, back to
  // efi, boot again, then the file. The refused names step above the root, leave out a folder, or
  // go on past a file as if it were a folder.
  const Case Cases[] = {
      {u"\\EFI\\BOOT\\BOOTX64.EFI", EFI_SUCCESS},       {u"efi/boot/bootx64.efi", EFI_SUCCESS},
      {u"efi\\\\boot\\bootx64.efi", EFI_SUCCESS},       {u"efi\\.\\boot\\..\\boot\\bootx64.efi", EFI_SUCCESS},
      {u"\\..\\efi\\boot\\bootx64.efi", EFI_NOT_FOUND}, {u"efi\\bootx64.efi", EFI_NOT_FOUND},
      {u"efi\\boot\\bootx64.efi\\more", EFI_NOT_FOUND},
  };
  EFI_FILE_PROTOCOL *RootDir = Root();
  for (const Case &Entry : Cases) {
    EFI_FILE_PROTOCOL *File;
    ASSERT_EQ(Open(RootDir, Entry.Name, ModeRead, &File), Entry.Status) << sim::NameText(Entry.Name);
    // Open left nullptr for the refused names, so only the successful ones are read. The
    // successful handles stay open side by side, and each reads the whole text because each has
    // its own position.
    if (File != nullptr) {
      EXPECT_EQ(ReadAll(File), "image");
    }
  }
}

TEST_F(VolumeTest, RelativeNamesStartInAFolderOrBesideAFile) {
  Volume.AddTextFile(u"efi/boot/a.txt", "A");
  Volume.AddTextFile(u"efi/boot/b.txt", "B");
  Volume.AddTextFile(u"top.txt", "T");
  EFI_FILE_PROTOCOL *Boot, *A, *B, *Top;
  ASSERT_EQ(Open(Root(), u"efi\\boot", ModeRead, &Boot), EFI_SUCCESS);
  ASSERT_EQ(Open(Boot, u"a.txt", ModeRead, &A), EFI_SUCCESS);
  // A is a file, so the name is looked up in the folder that holds it and finds efi/boot/b.txt.
  ASSERT_EQ(Open(A, u"b.txt", ModeRead, &B), EFI_SUCCESS);
  EXPECT_EQ(ReadAll(B), "B");
  // Boot lies two levels down, so two steps up reach the root. The third step in the next attempt
  // has nowhere to go and fails instead of staying at the root.
  ASSERT_EQ(Open(Boot, u"..\\..\\top.txt", ModeRead, &Top), EFI_SUCCESS);
  EXPECT_EQ(ReadAll(Top), "T");
  EXPECT_EQ(Open(Boot, u"..\\..\\..\\top.txt", ModeRead, &Top), EFI_NOT_FOUND) << "nothing lies above the root";
}

TEST_F(VolumeTest, CreateMakesFilesAndFoldersAndChecksModesAndNames) {
  EFI_FILE_PROTOCOL *RootDir = Root();
  EFI_FILE_PROTOCOL *Folder, *File;
  // The directory attribute is what makes a folder; the same mode with attributes 0 makes a file,
  // as the next line shows.
  ASSERT_EQ(Open(RootDir, u"New", ModeCreate, &Folder, EFI_FILE_DIRECTORY), EFI_SUCCESS);
  ASSERT_EQ(Open(Folder, u"Data.bin", ModeCreate, &File), EFI_SUCCESS);
  EXPECT_TRUE(Volume.IsDirectory(u"new"));
  EXPECT_EQ(Volume.List(u"NEW"), std::vector<std::u16string>{u"Data.bin"}) << "the case it was created with";
  // A file created through the protocol with attributes 0 still gets the archive bit, while one
  // placed with AddFile reports 0, as the file information test expects.
  EXPECT_EQ(Volume.Attributes(u"new/data.bin"), EFI_FILE_ARCHIVE);

  struct Case {
    const char16_t *Name;
    UINT64 Mode;
    UINT64 Attributes;
    EFI_STATUS Status;
  };
  // Create makes only the last component, so a missing parent or a file used as a parent gives not
  // found. Write without read, and create without write, are not valid modes. 0x40 lies outside
  // the attribute bits UEFI accepts, and FAT names may not contain a colon or a question mark.
  const Case Cases[] = {
      {u"missing.txt", ModeReadWrite, 0, EFI_NOT_FOUND},
      {u"nofolder\\x.txt", ModeCreate, 0, EFI_NOT_FOUND},
      {u"new\\data.bin\\x.txt", ModeCreate, 0, EFI_NOT_FOUND},
      {u"x.txt", EFI_FILE_MODE_WRITE, 0, EFI_INVALID_PARAMETER},
      {u"x.txt", EFI_FILE_MODE_CREATE | EFI_FILE_MODE_READ, 0, EFI_INVALID_PARAMETER},
      {u"x.txt", ModeCreate, 0x40, EFI_INVALID_PARAMETER},
      {u"a:b.txt", ModeCreate, 0, EFI_INVALID_PARAMETER},
      {u"what?.txt", ModeCreate, 0, EFI_INVALID_PARAMETER},
  };
  for (const Case &Entry : Cases) {
    EXPECT_EQ(Open(RootDir, Entry.Name, Entry.Mode, &File, Entry.Attributes), Entry.Status)
        << sim::NameText(Entry.Name);
  }
  // One character over the limit is the shortest name that must be refused for its length.
  const std::u16string LongName(MemoryVolume::MaxCreatedNameLength + 1, u'n');
  EXPECT_EQ(Open(RootDir, LongName.c_str(), ModeCreate, &File), EFI_INVALID_PARAMETER);
  // The walk comes after all the refusals, so it also proves that none of them left an entry
  // behind. Folders show with a trailing slash.
  EXPECT_EQ(Volume.Walk(), (std::vector<std::u16string>{u"New/", u"New/Data.bin"}));
}

TEST_F(VolumeTest, CreateOpensAnExistingFileWithItsContents) {
  Volume.AddTextFile(u"keep.txt", "contents");
  EFI_FILE_PROTOCOL *File;
  // Create on an existing name neither truncates the file nor renames it to the case asked for;
  // the listing below still shows the first spelling.
  ASSERT_EQ(Open(Root(), u"KEEP.TXT", ModeCreate, &File), EFI_SUCCESS);
  EXPECT_EQ(ReadAll(File), "contents");
  EXPECT_EQ(Volume.List(), std::vector<std::u16string>{u"keep.txt"});
}

TEST_F(VolumeTest, WriteProtectionAndReadOnlyFiles) {
  Volume.AddTextFile(u"locked.txt", "L", EFI_FILE_READ_ONLY);
  Volume.AddTextFile(u"plain.txt", "P");
  EFI_FILE_PROTOCOL *RootDir = Root();
  EFI_FILE_PROTOCOL *File;
  // The file's own attribute stops a writable handle at Open, before any write is tried.
  EXPECT_EQ(Open(RootDir, u"locked.txt", ModeReadWrite, &File), EFI_ACCESS_DENIED);
  // Here the file is writable but the handle is not. Both Write and Flush check the mode the
  // handle was opened with.
  ASSERT_EQ(Open(RootDir, u"plain.txt", ModeRead, &File), EFI_SUCCESS);
  UINTN Size = 1;
  EXPECT_EQ(File->Write(File, &Size, "x"), EFI_ACCESS_DENIED);
  EXPECT_EQ(File->Flush(File), EFI_ACCESS_DENIED);

  // Protection of the whole volume gives a different status from the two cases above. plain.txt
  // has no read-only attribute, so the refusal can come only from the volume.
  Volume.SetReadOnly(true);
  EXPECT_EQ(Open(RootDir, u"plain.txt", ModeReadWrite, &File), EFI_WRITE_PROTECTED);
  EXPECT_EQ(Open(RootDir, u"new.txt", ModeCreate, &File), EFI_WRITE_PROTECTED);
  // An array rather than a pointer, so that sizeof gives the bytes of the label including its NUL.
  const CHAR16 Label[] = u"NEW";
  EXPECT_EQ(RootDir->SetInfo(RootDir, &EFI_FILE_SYSTEM_VOLUME_LABEL_ID, sizeof(Label), Label), EFI_WRITE_PROTECTED);
  // One comparison covers the whole test: neither the refused write nor the refused opens changed
  // the contents.
  EXPECT_EQ(Volume.ReadFile(u"plain.txt"), Bytes("P"));
}

TEST_F(VolumeTest, FoldersListDotEntriesThenChildrenInCreationOrder) {
  Volume.AddTextFile(u"b.txt", "");
  Volume.AddDirectory(u"sub");
  Volume.AddTextFile(u"a.txt", "");
  Volume.AddTextFile(u"sub/inner.txt", "");
  EFI_FILE_PROTOCOL *RootDir = Root();
  // The root has no dot entries, unlike the subfolder below, and the children come in the order
  // they were added, not by name.
  EXPECT_EQ(Listing(RootDir), (std::vector<std::u16string>{u"b.txt", u"sub", u"a.txt"}));
  EFI_FILE_PROTOCOL *Sub;
  ASSERT_EQ(Open(RootDir, u"sub", ModeRead, &Sub), EFI_SUCCESS);
  EXPECT_EQ(Listing(Sub), (std::vector<std::u16string>{u".", u"..", u"inner.txt"}));
  // Position 0 restarts a folder listing and is the one position the test finds accepted. The full
  // three entries afterwards show that the dot entries are repeated too.
  EXPECT_EQ(Sub->SetPosition(Sub, 0), EFI_SUCCESS);
  EXPECT_EQ(Listing(Sub).size(), 3u) << "rewound";
  EXPECT_EQ(Sub->SetPosition(Sub, 1), EFI_UNSUPPORTED);
  UINT64 Position;
  EXPECT_EQ(Sub->GetPosition(Sub, &Position), EFI_UNSUPPORTED);
}

TEST_F(VolumeTest, AnEntryTooBigForTheBufferGivesTheSizeAndStaysNext) {
  Volume.AddTextFile(u"long-name.txt", "");
  EFI_FILE_PROTOCOL *RootDir = Root();
  alignas(8) UINT8 Buffer[256];
  // This is room for the fixed part of the record but for none of the name, so the first read has
  // to fail.
  UINTN Size = SIZE_OF_EFI_FILE_INFO;
  EXPECT_EQ(RootDir->Read(RootDir, &Size, Buffer), EFI_BUFFER_TOO_SMALL);
  // The name takes 13 characters and a NUL, 28 bytes, on top of the fixed part. The NUL is part of
  // the size.
  EXPECT_EQ(Size, SIZE_OF_EFI_FILE_INFO + sizeof(u"long-name.txt"));
  // Size still holds the answer of the failed read, so this call offers exactly enough room.
  // Getting the same entry shows that the failure did not move the listing on.
  EXPECT_EQ(RootDir->Read(RootDir, &Size, Buffer), EFI_SUCCESS);
  const auto *Entry = reinterpret_cast<EFI_FILE_INFO *>(Buffer);
  EXPECT_EQ(Entry->Size, Size);
  EXPECT_EQ(std::u16string(Entry->FileName), u"long-name.txt");
}

TEST_F(VolumeTest, DeletingWhileListingSkipsNothing) {
  for (const char16_t *Name : {u"1", u"2", u"3", u"4"}) {
    Volume.AddTextFile(Name, "x");
  }
  EFI_FILE_PROTOCOL *RootDir = Root();
  std::vector<std::u16string> Seen;
  // If the listing kept a plain index, deleting "1" would move "2" into its slot and the next read
  // would return "3". Seeing all four names rules that out.
  for (;;) {
    alignas(8) UINT8 Buffer[256];
    UINTN Size = sizeof(Buffer);
    // The ASSERT also ends the loop when a read fails; with an EXPECT, a read that kept failing
    // would never reach the zero size that breaks out.
    ASSERT_EQ(RootDir->Read(RootDir, &Size, Buffer), EFI_SUCCESS);
    if (Size == 0) {
      break;
    }
    Seen.emplace_back(reinterpret_cast<EFI_FILE_INFO *>(Buffer)->FileName);
    EFI_FILE_PROTOCOL *File;
    ASSERT_EQ(Open(RootDir, Seen.back().c_str(), ModeReadWrite, &File), EFI_SUCCESS);
    // Delete closes the handle, so it has to leave Held or TearDown would close it a second time.
    Closed(File);
    EXPECT_EQ(File->Delete(File), EFI_SUCCESS);
  }
  EXPECT_EQ(Seen, (std::vector<std::u16string>{u"1", u"2", u"3", u"4"}));
  EXPECT_TRUE(Volume.List().empty());
}

TEST_F(VolumeTest, PositionsReadsAndWritesFollowTheFileProtocol) {
  Volume.AddTextFile(u"f.txt", "hello");
  EFI_FILE_PROTOCOL *File;
  ASSERT_EQ(Open(Root(), u"f.txt", ModeReadWrite, &File), EFI_SUCCESS);
  // All bits set is the protocol's way of asking for the end of the file, so the position reads
  // back as 5, the length of "hello".
  EXPECT_EQ(File->SetPosition(File, 0xFFFFFFFFFFFFFFFFULL), EFI_SUCCESS);
  UINT64 Position = 0;
  EXPECT_EQ(File->GetPosition(File, &Position), EFI_SUCCESS);
  EXPECT_EQ(Position, 5u);
  UINTN Size = 6;
  // Six bytes written at position 5 extend the file to 11.
  EXPECT_EQ(File->Write(File, &Size, " world"), EFI_SUCCESS);
  EXPECT_EQ(Volume.ReadFile(u"f.txt"), Bytes("hello world"));

  // Moving past the end is allowed and changes nothing in the file by itself; position 13 is two
  // bytes beyond its end at 11.
  ASSERT_EQ(File->SetPosition(File, 13), EFI_SUCCESS);
  Size = 1;
  // The null buffer is never reached, because the position is refused first. Size must stay 1
  // through the failure, since the write on the next line uses it again.
  EXPECT_EQ(File->Read(File, &Size, nullptr), EFI_DEVICE_ERROR) << "reading from past the end";
  EXPECT_EQ(File->Write(File, &Size, "!"), EFI_SUCCESS);
  // 11 bytes, 2 bytes of gap and the new one make 14. The length is given explicitly because the
  // literal has NULs in the middle.
  EXPECT_EQ(Volume.ReadFile(u"f.txt"), Bytes(std::string("hello world\0\0!", 14))) << "the gap reads as zeros";

  ASSERT_EQ(File->SetPosition(File, 6), EFI_SUCCESS);
  char Part[3];
  Size = sizeof(Part);
  EXPECT_EQ(File->Read(File, &Size, Part), EFI_SUCCESS);
  // Part has no terminator, so the string is built from the count that Read returned.
  EXPECT_EQ(std::string(Part, Size), "wor");
  // Position 14 is exactly the end, where a read succeeds with zero bytes; beyond the end, as at
  // 13 of 11 above, it is an error.
  ASSERT_EQ(File->SetPosition(File, 14), EFI_SUCCESS);
  Size = sizeof(Part);
  EXPECT_EQ(File->Read(File, &Size, Part), EFI_SUCCESS);
  EXPECT_EQ(Size, 0u) << "at the end a read gives nothing";
}

TEST_F(VolumeTest, WritesStopWhereTheVolumeIsFull) {
  Volume.AddTextFile(u"other.bin", "12345");
  // The capacity counts bytes of content: other.bin uses 5 of the 8, which leaves 3. Creating the
  // empty file still succeeds.
  Volume.SetCapacity(8);
  EFI_FILE_PROTOCOL *File;
  ASSERT_EQ(Open(Root(), u"new.bin", ModeCreate, &File), EFI_SUCCESS);
  UINTN Size = 5;
  // The write stores what fits and then reports the full volume. Size comes back as the 3 bytes
  // written, so a caller can't take the error to mean that nothing changed.
  EXPECT_EQ(File->Write(File, &Size, "abcde"), EFI_VOLUME_FULL);
  EXPECT_EQ(Size, 3u);
  EXPECT_EQ(Volume.ReadFile(u"new.bin"), Bytes("abc"));
}

TEST_F(VolumeTest, FileInformationDescribesTheFile) {
  Volume.AddFile(u"dir/file.bin", std::vector<UINT8>(700, 1));
  EFI_FILE_PROTOCOL *File, *Folder;
  ASSERT_EQ(Open(Root(), u"dir\\FILE.BIN", ModeRead, &File), EFI_SUCCESS);
  ASSERT_EQ(Open(Root(), u"dir", ModeRead, &Folder), EFI_SUCCESS);
  std::vector<UINT8> Record = Info(File, EFI_FILE_INFO_ID);
  const auto *Entry = reinterpret_cast<const EFI_FILE_INFO *>(Record.data());
  // The size and the name come from the stored spelling, although the file was opened as FILE.BIN.
  EXPECT_EQ(Entry->Size, SIZE_OF_EFI_FILE_INFO + sizeof(u"file.bin"));
  EXPECT_EQ(Entry->FileSize, 700u);
  // The physical size is rounded up to whole units of allocation, so 700 bytes occupy 1024.
  EXPECT_EQ(Entry->PhysicalSize, 1024u);
  EXPECT_EQ(Entry->Attribute, 0u);
  EXPECT_EQ(std::u16string(Entry->FileName), u"file.bin");
  // Assigning to Record releases the storage Entry points into, so Entry must not be used after
  // this line.
  Record = Info(Folder, EFI_FILE_INFO_ID);
  EXPECT_EQ(reinterpret_cast<const EFI_FILE_INFO *>(Record.data())->Attribute, EFI_FILE_DIRECTORY);
  const EFI_GUID Unknown = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  UINTN Size = 0;
  // An unknown record type is refused as unsupported even when the size is 0, so the type is
  // checked before the buffer.
  EXPECT_EQ(File->GetInfo(File, &Unknown, &Size, nullptr), EFI_UNSUPPORTED);
}

TEST_F(VolumeTest, TheLabelReadsAndChangesThroughBothRecords) {
  Volume.SetLabel(u"TM_AED");
  Volume.SetCapacity(4096);
  Volume.AddFile(u"x", std::vector<UINT8>(96, 0));
  EFI_FILE_PROTOCOL *RootDir = Root();
  std::vector<UINT8> Record = Info(RootDir, EFI_FILE_SYSTEM_INFO_ID);
  const auto *System = reinterpret_cast<const EFI_FILE_SYSTEM_INFO *>(Record.data());
  // The label is 6 characters and a NUL, so it adds 14 bytes to the fixed part.
  EXPECT_EQ(System->Size, SIZE_OF_EFI_FILE_SYSTEM_INFO + sizeof(u"TM_AED"));
  EXPECT_EQ(System->ReadOnly, FALSE);
  EXPECT_EQ(System->VolumeSize, 4096u);
  // 4096 bytes of capacity less the 96 in x.
  EXPECT_EQ(System->FreeSpace, 4000u);
  EXPECT_EQ(std::u16string(System->VolumeLabel), u"TM_AED");
  Record = Info(RootDir, EFI_FILE_SYSTEM_VOLUME_LABEL_ID);
  // This record has no header; it is the label text alone.
  EXPECT_EQ(std::u16string(reinterpret_cast<const CHAR16 *>(Record.data())), u"TM_AED");

  const CHAR16 NewLabel[] = u"KX_AED";
  ASSERT_EQ(RootDir->SetInfo(RootDir, &EFI_FILE_SYSTEM_VOLUME_LABEL_ID, sizeof(NewLabel), NewLabel), EFI_SUCCESS);
  EXPECT_EQ(Volume.Label(), u"KX_AED");
  // Four bytes cover only "AB", so there is no NUL inside the size given. The label must end
  // within the buffer even though the memory behind it goes on.
  EXPECT_EQ(RootDir->SetInfo(RootDir, &EFI_FILE_SYSTEM_VOLUME_LABEL_ID, 4, u"ABC"), EFI_BAD_BUFFER_SIZE)
      << "a label that does not end within the buffer";
}

TEST_F(VolumeTest, SetInfoResizesRenamesAndGuardsTheDirectoryBit) {
  Volume.AddTextFile(u"dir/old.txt", "0123456789");
  EFI_FILE_PROTOCOL *File;
  ASSERT_EQ(Open(Root(), u"dir\\old.txt", ModeReadWrite, &File), EFI_SUCCESS);
  std::vector<UINT8> Record = Info(File, EFI_FILE_INFO_ID);
  auto *Entry = reinterpret_cast<EFI_FILE_INFO *>(Record.data());
  // The record just read is edited and handed back, so every other field keeps its present value
  // and only the size changes. The file is cut from 10 bytes to 4.
  Entry->FileSize = 4;
  ASSERT_EQ(File->SetInfo(File, &EFI_FILE_INFO_ID, Record.size(), Record.data()), EFI_SUCCESS);
  EXPECT_EQ(Volume.ReadFile(u"dir/old.txt"), Bytes("0123"));

  // A file can't be turned into a folder this way. The bit is cleared again afterwards because the
  // rename below copies this header, and leaving it set would get the rename refused too.
  Entry->Attribute |= EFI_FILE_DIRECTORY;
  EXPECT_EQ(File->SetInfo(File, &EFI_FILE_INFO_ID, Record.size(), Record.data()), EFI_ACCESS_DENIED);
  Entry->Attribute &= ~EFI_FILE_DIRECTORY;

  // A longer name needs a bigger record, so a new one is built from the old fixed part and the new
  // name with its NUL. The leading backslash makes the name start at the root, which turns the
  // rename into a move out of dir.
  std::vector<UINT8> Renamed(SIZE_OF_EFI_FILE_INFO + sizeof(u"\\moved.txt"));
  std::memcpy(Renamed.data(), Record.data(), SIZE_OF_EFI_FILE_INFO);
  std::memcpy(Renamed.data() + SIZE_OF_EFI_FILE_INFO, u"\\moved.txt", sizeof(u"\\moved.txt"));
  // The copied header still carries the length of the old record, so Size has to be set to match
  // the new one. FileSize stays at 4, and the contents survive the move.
  reinterpret_cast<EFI_FILE_INFO *>(Renamed.data())->Size = Renamed.size();
  ASSERT_EQ(File->SetInfo(File, &EFI_FILE_INFO_ID, Renamed.size(), Renamed.data()), EFI_SUCCESS);
  EXPECT_EQ(Volume.ReadFile(u"moved.txt"), Bytes("0123"));
  EXPECT_FALSE(Volume.Exists(u"dir/old.txt"));
}

TEST_F(VolumeTest, DeleteAlwaysClosesAndRemovesOnlyWhatItMay) {
  Volume.AddTextFile(u"gone.txt", "g");
  Volume.AddTextFile(u"full/inner.txt", "i");
  Volume.AddTextFile(u"readonly-open.txt", "r");
  EFI_FILE_PROTOCOL *RootDir = Root();
  EFI_FILE_PROTOCOL *File, *Other, *Folder, *Reader;
  ASSERT_EQ(Open(RootDir, u"gone.txt", ModeReadWrite, &File), EFI_SUCCESS);
  ASSERT_EQ(Open(RootDir, u"gone.txt", ModeRead, &Other), EFI_SUCCESS);
  ASSERT_EQ(Open(RootDir, u"full", ModeReadWrite, &Folder), EFI_SUCCESS);
  ASSERT_EQ(Open(RootDir, u"readonly-open.txt", ModeRead, &Reader), EFI_SUCCESS);
  // Five handles are open here: the root and the four opened above. The three deletes must release
  // three, the two refused ones included.
  const size_t Before = Volume.OpenHandleCount();
  // All three leave Held before any Delete, because a refused deletion closes its handle as well.
  for (EFI_FILE_PROTOCOL *Handle : {File, Folder, Reader}) {
    Closed(Handle);
  }
  EXPECT_EQ(File->Delete(File), EFI_SUCCESS);
  EXPECT_EQ(Folder->Delete(Folder), EFI_WARN_DELETE_FAILURE) << "a folder that is not empty";
  EXPECT_EQ(Reader->Delete(Reader), EFI_WARN_DELETE_FAILURE) << "a handle opened for reading";
  EXPECT_EQ(Volume.OpenHandleCount(), Before - 3);
  EXPECT_EQ(Volume.Walk(), (std::vector<std::u16string>{u"full/", u"full/inner.txt", u"readonly-open.txt"}));
  UINTN Size = 1;
  char Byte;
  // Other still exists as a handle after its file was deleted through another one. It can't read
  // any more, but TearDown must still close it.
  EXPECT_EQ(Other->Read(Other, &Size, &Byte), EFI_DEVICE_ERROR) << "the other handle's file is gone";
  EXPECT_EQ(RootDir->Delete(RootDir), EFI_WARN_DELETE_FAILURE) << "the root stays";
  Closed(RootDir);
}

TEST_F(VolumeTest, ScriptedFailuresFireOnceForTheirPath) {
  Volume.AddTextFile(u"efi/a.txt", "a");
  // Failures are queued by operation and path, and the path matches in any case and with either
  // separator. A failure may be scripted for a file that doesn't exist yet, as with new.txt below.
  Volume.FailNext(FileOperation::Open, u"\\EFI\\A.TXT", EFI_DEVICE_ERROR);
  Volume.FailNext(FileOperation::Read, u"efi/a.txt", EFI_VOLUME_CORRUPTED);
  Volume.FailNext(FileOperation::Write, u"efi/new.txt", EFI_VOLUME_FULL);
  Volume.FailNext(FileOperation::OpenVolume, u"", EFI_MEDIA_CHANGED);
  EFI_FILE_PROTOCOL *RootDir = nullptr;
  // Called directly because Root expects success. The failure is used up here, which lets the Root
  // call that follows go through.
  EXPECT_EQ(Volume.Protocol()->OpenVolume(Volume.Protocol(), &RootDir), EFI_MEDIA_CHANGED);
  RootDir = Root();
  EFI_FILE_PROTOCOL *File;
  EXPECT_EQ(Open(RootDir, u"efi/a.txt", ModeRead, &File), EFI_DEVICE_ERROR);
  ASSERT_EQ(Open(RootDir, u"efi/a.txt", ModeRead, &File), EFI_SUCCESS);
  char Byte;
  UINTN Size = 1;
  EXPECT_EQ(File->Read(File, &Size, &Byte), EFI_VOLUME_CORRUPTED);
  EXPECT_EQ(File->Read(File, &Size, &Byte), EFI_SUCCESS);
  ASSERT_EQ(Open(RootDir, u"efi/new.txt", ModeCreate, &File), EFI_SUCCESS);
  Size = 1;
  EXPECT_EQ(File->Write(File, &Size, "n"), EFI_VOLUME_FULL);
  // A scripted full volume reports zero bytes written, unlike a real one, which reports the part
  // that fitted.
  EXPECT_EQ(Size, 0u);
  // Every scripted failure was met, so none was left behind by a path or operation that failed to
  // match.
  EXPECT_EQ(Volume.PendingFailures(), 0u);
}

TEST_F(VolumeTest, HandlesAreCountedAndAClosedOneIsAFault) {
  EFI_FILE_PROTOCOL *RootDir = nullptr;
  // Opened without Root so that the handle never enters Held, since this test closes it itself,
  // twice.
  ASSERT_EQ(Volume.Protocol()->OpenVolume(Volume.Protocol(), &RootDir), EFI_SUCCESS);
  EXPECT_EQ(Volume.OpenHandleCount(), 1u);
  EXPECT_EQ(Volume.OpenHandlePaths(), std::vector<std::u16string>{u"/"});
  EXPECT_EQ(RootDir->Close(RootDir), EFI_SUCCESS);
  EXPECT_EQ(Volume.OpenHandleCount(), 0u);
  // The second Close is answered with an error and recorded instead of touching freed memory.
  // Taking the faults below gives the test the record to check.
  EXPECT_EQ(RootDir->Close(RootDir), EFI_INVALID_PARAMETER);
  const std::vector<std::string> Faults = Sim.TakeFaults();
  ASSERT_EQ(Faults.size(), 1u);
  EXPECT_NE(Faults[0].find("Close"), std::string::npos);
}

// A vendor hardware node stands for the device; the file-path nodes after it name the file.
std::vector<UINT8> VendorPath() {
  // Each node starts with type, subtype and a two-byte little-endian length. The vendor node is 20
  // bytes, the 4 of its header and a 16-byte GUID, which the resize fills. The end node adds 4, so
  // the path is 24 bytes long.
  std::vector<UINT8> Path = {HARDWARE_DEVICE_PATH, HW_VENDOR_DP, 20, 0};
  Path.resize(20, 0x5A);
  Path.insert(Path.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  return Path;
}

TEST_F(VolumeTest, InstallPutsTheFileSystemAndThePathOnTheHandle) {
  const std::vector<UINT8> Path = VendorPath();
  // A null handle asks for a new one to be created.
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(Volume.Install(gBS, &Handle, reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Path.data())), EFI_SUCCESS);
  ASSERT_NE(Handle, nullptr);
  VOID *Interface = nullptr;
  EXPECT_EQ(gBS->HandleProtocol(Handle, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Interface, Volume.Protocol());
  EFI_DEVICE_PATH_PROTOCOL *Installed = DevicePathFromHandle(Handle);
  ASSERT_NE(Installed, nullptr);
  EXPECT_EQ(std::memcmp(Installed, Path.data(), Path.size()), 0);

  // The file is added after the installation and must still be found, so the installed protocol
  // serves the live volume and not a snapshot.
  Volume.AddTextFile(u"EFI/BOOT/BOOTX64.EFI", "MZ");
  // FileDevicePath returns pool memory that the caller owns, so each path is freed before the
  // pointer is reused.
  EFI_DEVICE_PATH_PROTOCOL *File = FileDevicePath(Handle, u"\\efi\\boot\\bootx64.efi");
  EXPECT_EQ(MemoryVolume::ReadByDevicePath(File), Bytes("MZ"));
  FreePool(File);
  File = FileDevicePath(Handle, u"\\efi\\boot\\missing.efi");
  EXPECT_EQ(MemoryVolume::ReadByDevicePath(File), std::nullopt);
  FreePool(File);

  ASSERT_EQ(Volume.Uninstall(gBS), EFI_SUCCESS);
  // A handle ceases to exist once its last protocol is removed, so this shows that both the file
  // system and the path were taken off.
  EXPECT_FALSE(Sim.Boot().Protocols.IsHandle(Handle));
}

TEST(MemoryVolumeHostFolder, ATreeMakesTheRoundTrip) {
  // The process id keeps test processes that run at the same time out of each other's folders.
  const std::filesystem::path Folder =
      std::filesystem::temp_directory_path() / ("memory-volume-" + std::to_string(getpid()));
  MemoryVolume Original;
  Original.AddFile(u"efi/boot/bootx64.efi", {0x4D, 0x5A, 0x00, 0xFF});
  Original.AddDirectory(u"empty");
  Original.AddTextFile(u"readme.txt", "text");
  ASSERT_TRUE(Original.SaveToHostFolder(Folder));
  std::unique_ptr<MemoryVolume> Loaded = MemoryVolume::FromHostFolder(Folder);
  // The folder is removed before the checks, so a failed ASSERT leaves nothing on the host. It
  // also shows that the loaded volume holds the contents itself.
  std::filesystem::remove_all(Folder);
  ASSERT_NE(Loaded, nullptr);
  // The empty folder has to survive as well, although no file path mentions it.
  EXPECT_EQ(Loaded->Walk(),
            (std::vector<std::u16string>{u"efi/", u"efi/boot/", u"efi/boot/bootx64.efi", u"empty/", u"readme.txt"}));
  EXPECT_EQ(Loaded->ReadFile(u"efi/boot/bootx64.efi"), (std::vector<UINT8>{0x4D, 0x5A, 0x00, 0xFF}));
  EXPECT_EQ(MemoryVolume::FromHostFolder(Folder / "missing"), nullptr);
}

class VolumePolicyTest : public SimulatorTest {};

TEST_F(VolumePolicyTest, LabelsRegisterWithTheirLengthAndCompareInAnyCase) {
  sim::ProtectedLabelService Labels(Sim.Log);
  ASSERT_EQ(Labels.Install(gBS), EFI_SUCCESS);
  PROTECTED_LABEL_PROTOCOL *Service = nullptr;
  ASSERT_EQ(gBS->LocateProtocol(&PROTECTED_LABEL_PROTOCOL_GUID, nullptr, reinterpret_cast<VOID **>(&Service)),
            EFI_SUCCESS);
  // The length counts characters with the NUL: 6 for the text and 1 more. The same kind of label
  // with 6 is refused below.
  EXPECT_EQ(Service->RegisterLabel(u"KX_AED", 7), EFI_SUCCESS);
  EXPECT_EQ(Service->RegisterLabel(u"TM_AED", 6), EFI_INVALID_PARAMETER) << "the NUL must be counted";
  Labels.FailRegistrations(EFI_OUT_OF_RESOURCES);
  // The length is right for "OTHER", 5 characters and a NUL, so only the scripted status can be
  // the cause of the refusal.
  EXPECT_EQ(Service->RegisterLabel(u"OTHER", 6), EFI_OUT_OF_RESOURCES);
  // Refused registrations are not recorded, and the label they named is not protected either.
  ASSERT_EQ(Labels.Registrations().size(), 1u);
  EXPECT_EQ(Labels.Registrations()[0].LabelLength, 7u);
  EXPECT_TRUE(Service->IsProtected(u"kx_aed"));
  EXPECT_FALSE(Service->IsProtected(u"TM_AED"));
  // This protects a label from the test's side, without a registration through the protocol.
  Labels.Protect(u"VENDOR");
  EXPECT_TRUE(Service->IsProtected(u"Vendor"));
  EXPECT_GE(Sim.Log.Find("ProtectedLabel", "register KX_AED length=0x7"), 0);
}

TEST_F(VolumePolicyTest, TheExclusionMarkerSitsOnTheVolumeHandle) {
  MemoryVolume Volume;
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(Volume.Install(gBS, &Handle, nullptr), EFI_SUCCESS);
  ASSERT_EQ(sim::InstallExcludedVolumeMarker(gBS, Handle), EFI_SUCCESS);
  VOID *Marker = nullptr;
  EXPECT_EQ(gBS->HandleProtocol(Handle, &EXCLUDED_VOLUME_PROTOCOL_GUID, &Marker), EFI_SUCCESS);
  // Exactly one handle has the file system, so installing the marker added to the volume's handle
  // and did not create another.
  EXPECT_EQ(Sim.Boot().Protocols.HandlesWith(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID), std::vector<EFI_HANDLE>{Handle});
}

} // namespace
