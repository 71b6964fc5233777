// Whole files in and out of a volume: the bytes, the sizes, and the statuses callers act on.
#include <gtest/gtest.h>

#include <vector>

#include "FileHelpersFixture.h"
#include "recovery/files/RecoveryFiles.h"

namespace {

using sim::FileOperation;

// Moves whole files through ReadWholeFile and WriteWholeFile on an in-memory volume and checks
// bytes, statuses and open handles. The contents come from a fixed-seed generator, whose top byte
// is taken at each step, so they are the same in every run. The fixture's Read and Write wrap the
// two helpers with the volume's root, and the failure tables arm one file-system fault before each
// call and compare the status that comes out.
std::vector<UINT8> Pattern(size_t Size) {
  std::vector<UINT8> Bytes(Size);
  UINT32 State = 0x12345678;
  for (UINT8 &Byte : Bytes) {
    State = State * 1103515245 + 12345;
    Byte = static_cast<UINT8>(State >> 24);
  }
  return Bytes;
}

// A file-system call made to fail with Scripted, and the status the helper must return for it.
struct ScriptedFailure {
  FileOperation Operation;
  EFI_STATUS Scripted;
  // Differs from Scripted where the helper translates: a write that meets EFI_VOLUME_FULL must
  // come back as EFI_OUT_OF_RESOURCES.
  EFI_STATUS Status;
};

class WholeFileTest : public FileHelpersTest {
protected:
  // Reads Name from the root; the bytes when it worked.
  EFI_STATUS Read(const char16_t *Name, std::vector<UINT8> &Bytes, UINTN Maximum = 0) {
    // Must be empty when handed over, since ReadWholeFile refuses a pointer that is already set.
    // It owns the buffer, so the bytes are copied out before it goes out of scope.
    PoolPtr<UINT8> Buffer;
    UINTN Size = 0;
    EFI_STATUS Status = ReadWholeFile(Root(), Name, Buffer.outVoid(), &Size, Maximum);
    if (!EFI_ERROR(Status)) {
      Bytes.assign(Buffer.get(), Buffer.get() + Size);
    } else {
      EXPECT_FALSE(Buffer) << "a failed read leaves the pointer empty";
    }
    return Status;
  }
  EFI_STATUS Write(const char16_t *Name, const std::vector<UINT8> &Bytes) {
    return WriteWholeFile(Root(), Name, Bytes.data(), Bytes.size());
  }
};

TEST_F(WholeFileTest, ReadsSmallAndLargeFilesWhole) {
  for (size_t Size : {size_t{1}, size_t{4096}, size_t{3} << 20}) {
    const std::vector<UINT8> Contents = Pattern(Size);
    Volume.AddFile(u"efi/data.bin", Contents);
    std::vector<UINT8> Bytes;
    // Stored in lower case with slashes and asked for in upper case with backslashes: the lookup
    // must not depend on case.
    ASSERT_EQ(Read(u"EFI\\DATA.BIN", Bytes), EFI_SUCCESS) << Size;
    EXPECT_EQ(Bytes, Contents);
  }
}

TEST_F(WholeFileTest, ReadFailuresAndLimits) {
  Volume.AddFile(u"ten.bin", Pattern(10));
  Volume.AddFile(u"empty.bin", {});
  Volume.AddDirectory(u"folder");
  struct Case {
    const char16_t *Name;
    // Zero sets no limit, as the 3 MiB read above relies on. Otherwise the limit is inclusive: ten
    // bytes pass with 10 and are refused with 9.
    UINTN Maximum;
    EFI_STATUS Status;
  };
  const Case Cases[] = {
      {u"missing.bin", 0, EFI_NOT_FOUND},
      {u"ten.bin", 9, EFI_LOAD_ERROR},
      {u"ten.bin", 10, EFI_SUCCESS},
      {u"empty.bin", 0, EFI_INVALID_PARAMETER}, // nothing can be allocated for an empty file
  };
  for (const Case &Entry : Cases) {
    std::vector<UINT8> Bytes;
    EXPECT_EQ(Read(Entry.Name, Bytes, Entry.Maximum), Entry.Status) << sim::NameText(Entry.Name);
  }
}

TEST_F(WholeFileTest, ReadArgumentsAreChecked) {
  Volume.AddFile(u"a.bin", Pattern(4));
  UINTN Size = 0;
  VOID *Buffer = nullptr;
  EXPECT_EQ(ReadWholeFile(nullptr, u"a.bin", &Buffer, &Size, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ReadWholeFile(Root(), nullptr, &Buffer, &Size, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ReadWholeFile(Root(), u"a.bin", nullptr, &Size, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ReadWholeFile(Root(), u"a.bin", &Buffer, nullptr, 0), EFI_INVALID_PARAMETER);
  UINT8 Held = 0;
  // A pointer that is already set is refused and left alone, so a caller's earlier buffer is not
  // overwritten and lost.
  Buffer = &Held;
  EXPECT_EQ(ReadWholeFile(Root(), u"a.bin", &Buffer, &Size, 0), EFI_BAD_BUFFER_SIZE);
  EXPECT_EQ(Buffer, &Held);
}

TEST_F(WholeFileTest, FileSystemFailuresComeBackAsTheyAreExceptAnUnreadableSize) {
  Volume.AddFile(u"a.bin", Pattern(64));
  // The last two rows belong together: EFI_MEDIA_CHANGED from GetInfo also becomes
  // EFI_DEVICE_ERROR, which the row before it could not show by itself.
  const ScriptedFailure Cases[] = {
      {FileOperation::Open, EFI_NO_MEDIA, EFI_NO_MEDIA},
      {FileOperation::Read, EFI_VOLUME_CORRUPTED, EFI_VOLUME_CORRUPTED},
      {FileOperation::GetInfo, EFI_DEVICE_ERROR, EFI_DEVICE_ERROR},
      {FileOperation::GetInfo, EFI_MEDIA_CHANGED, EFI_DEVICE_ERROR},
  };
  for (const ScriptedFailure &Entry : Cases) {
    Volume.FailNext(Entry.Operation, u"a.bin", Entry.Scripted);
    std::vector<UINT8> Bytes;
    EXPECT_EQ(Read(u"a.bin", Bytes), Entry.Status);
    EXPECT_EQ(Volume.OpenHandleCount(), 1u) << "only the root stays open";
  }
}

TEST_F(WholeFileTest, ReadWithoutMemoryFailsCleanly) {
  Volume.AddFile(u"a.bin", Pattern(64));
  (void)Root();
  const EFI_STATUS Expected[] = {EFI_DEVICE_ERROR /* the information record */, EFI_OUT_OF_RESOURCES /* the data */};
  // A read allocates twice, in the order of the table, so Nth picks the allocation that fails. The
  // root is opened beforehand to keep its own allocations out of the count.
  for (unsigned long Nth = 1; Nth <= ArrayCount(Expected); Nth++) {
    Sim.Memory.FailAllocation(Nth);
    std::vector<UINT8> Bytes;
    EXPECT_EQ(Read(u"a.bin", Bytes), Expected[Nth - 1]) << Nth;
  }
  Sim.Memory.FailAllocation(0);
}

TEST_F(WholeFileTest, WritesNewFilesByteForByte) {
  Volume.AddDirectory(u"efi/boot");
  // The second pass writes 3 MiB over the one-byte file of the first, so growing an existing file
  // is covered too.
  for (size_t Size : {size_t{1}, size_t{3} << 20}) {
    const std::vector<UINT8> Contents = Pattern(Size);
    ASSERT_EQ(Write(u"efi\\boot\\bootx64.efi", Contents), EFI_SUCCESS);
    EXPECT_EQ(Volume.ReadFile(u"efi/boot/bootx64.efi"), Contents);
  }
  EXPECT_EQ(Volume.Attributes(u"efi/boot/bootx64.efi"), EFI_FILE_ARCHIVE) << "created as a plain file";
}

// An old, longer file must not leave its tail behind the new contents: the file would no longer
// be what was written, and a digest of it would fail.
TEST_F(WholeFileTest, WritingOverALongerFileLeavesExactlyTheNewData) {
  Volume.AddFile(u"fw.bin", Pattern(100));
  const std::vector<UINT8> Contents = {1, 2, 3};
  ASSERT_EQ(Write(u"fw.bin", Contents), EFI_SUCCESS);
  EXPECT_EQ(Volume.ReadFile(u"fw.bin"), Contents);
}

TEST_F(WholeFileTest, WriteFailuresAndTheVolumeFullMapping) {
  const std::vector<UINT8> Contents = Pattern(16);
  EXPECT_EQ(WriteWholeFile(nullptr, u"a", Contents.data(), 16), EFI_INVALID_PARAMETER);
  EXPECT_EQ(WriteWholeFile(Root(), nullptr, Contents.data(), 16), EFI_INVALID_PARAMETER);
  EXPECT_EQ(WriteWholeFile(Root(), u"a", nullptr, 16), EFI_INVALID_PARAMETER);
  EXPECT_EQ(WriteWholeFile(Root(), u"a", Contents.data(), 0), EFI_INVALID_PARAMETER);
  // Bad arguments must be caught before the file is opened for writing, which would have created
  // it.
  EXPECT_FALSE(Volume.Exists(u"a"));

  const ScriptedFailure Cases[] = {
      {FileOperation::Open, EFI_VOLUME_FULL, EFI_OUT_OF_RESOURCES},
      {FileOperation::Open, EFI_ACCESS_DENIED, EFI_ACCESS_DENIED},
      {FileOperation::Write, EFI_VOLUME_FULL, EFI_OUT_OF_RESOURCES},
      {FileOperation::Write, EFI_DEVICE_ERROR, EFI_DEVICE_ERROR},
      {FileOperation::SetPosition, EFI_DEVICE_ERROR, EFI_DEVICE_ERROR},
      {FileOperation::Flush, EFI_VOLUME_FULL, EFI_VOLUME_FULL}, // only Open and Write are mapped
  };
  for (const ScriptedFailure &Entry : Cases) {
    Volume.FailNext(Entry.Operation, u"b.bin", Entry.Scripted);
    EXPECT_EQ(Write(u"b.bin", Contents), Entry.Status);
    EXPECT_EQ(Volume.OpenHandleCount(), 1u) << "only the root stays open";
  }
}

TEST_F(WholeFileTest, AFullOrWriteProtectedVolumeRefusesTheWrite) {
  Volume.SetCapacity(10);
  EXPECT_EQ(Write(u"big.bin", Pattern(11)), EFI_OUT_OF_RESOURCES);
  // Room is given back first, so that the write protection is the only reason left for the next
  // write to fail.
  Volume.SetCapacity(1 << 20);
  Volume.SetReadOnly(true);
  EXPECT_EQ(Write(u"ro.bin", Pattern(11)), EFI_WRITE_PROTECTED);
  EXPECT_FALSE(Volume.Exists(u"ro.bin"));
}

TEST_F(WholeFileTest, AnOverwriteThatCannotBeCutToSizeIsAFailure) {
  Volume.AddFile(u"fw.bin", Pattern(100));
  (void)Root();
  // The root is already open, so the first allocation is the write's own. Reporting success here
  // would leave 97 old bytes behind the three new ones.
  Sim.Memory.FailAllocation(1); // the information record needed to cut the old tail
  EXPECT_EQ(Write(u"fw.bin", {1, 2, 3}), EFI_DEVICE_ERROR);
}

} // namespace
