// The RAM-disk scenario: the recovery's own formatter builds its disk on memory the firmware's
// RAM-disk driver serves (through the platform stand-in's creation service), and everything after
// that is the firmware's: its partition driver reads our GPT, its FAT driver mounts our FAT32,
// its loader starts an image from it. The file helpers and the boot-image test of the recovery
// then run on that volume.
#include "ImageLoader.h"
#include "PartitionInfo.h"
#include "RunnerVolume.h"
#include "platform/uefi/BlockIo.h"
#include "platform/lib/DevicePathLib.h"
#include "platform/lib/Globals.h"
#include "platform/lib/Guid.h"
#include "platform/lib/Memory.h"
#include "platform/lib/SafeString.h"
#include "recovery/boot/RecoveryBoot.h"
#include "recovery/files/RecoveryFiles.h"
#include "recovery/disk/RecoveryDisk.h"

namespace {

// The partition PrepareRecoveryDisk handed back; every later step works on it.
constinit EFI_HANDLE mRecoveryPartition = nullptr;

constexpr const CHAR16 *ROUND_TRIP_FILE = u"\\roundtrip.bin";
// Several clusters and a partial one, so the FAT chain and the file's tail are both exercised.
constexpr UINTN ROUND_TRIP_SIZE = 256 * 1024 + 123;

constexpr const CHAR16 *DRIVER_IMAGE = u"\\PlatformStandIn.efi";         // a boot-service driver
constexpr const CHAR16 *APPLICATION_IMAGE = u"\\EFI\\BOOT\\BOOTX64.EFI"; // the runner itself

BOOLEAN HaveRecoveryPartition(CheckOutcome *Outcome) {
  if (mRecoveryPartition == nullptr) {
    Fail(Outcome, u"no recovery disk was prepared");
    return FALSE;
  }
  return TRUE;
}

// The handle whose device path is the partition's without its last (hard-drive) node.
EFI_STATUS FindDiskOfPartition(EFI_HANDLE Partition, EFI_HANDLE *Disk) {
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> DiskPath(DuplicateDevicePath(DevicePathFromHandle(Partition)));
  if (!DiskPath) {
    return EFI_NOT_FOUND;
  }
  EFI_DEVICE_PATH_PROTOCOL *Last = LastDevicePathNode(DiskPath.get());
  if (Last == nullptr || Last == DiskPath.get()) {
    return EFI_NOT_FOUND;
  }
  SetDevicePathEndNode(Last);
  EFI_DEVICE_PATH_PROTOCOL *Remaining = DiskPath.get();
  EFI_STATUS Status = gBS->LocateDevicePath(&EFI_BLOCK_IO_PROTOCOL_GUID, &Remaining, Disk);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return IsDevicePathEnd(Remaining) ? EFI_SUCCESS : EFI_NOT_FOUND;
}

// What the firmware's partition driver read from our table for this partition.
VOID CheckPartitionEntry(EFI_HANDLE Partition, CheckOutcome *Outcome) {
  VOID *Interface = nullptr;
  EFI_STATUS Status = gBS->HandleProtocol(Partition, &EFI_PARTITION_INFO_PROTOCOL_GUID, &Interface);
  if (EFI_ERROR(Status)) {
    FailStatus(Outcome, u"no partition information", Status);
    return;
  }
  const auto *Info = static_cast<const EFI_PARTITION_INFO_PROTOCOL *>(Interface);
  if (Info->Type != PARTITION_TYPE_GPT) {
    Fail(Outcome, u"partition of table type %u", Info->Type);
    return;
  }
  EFI_PARTITION_ENTRY Entry;
  CopyMem(&Entry, &Info->Info.Gpt, sizeof(Entry));
  if (!CompareGuid(&Entry.UniquePartitionGUID, &RecoveryPartitionGuid) ||
      !CompareGuid(&Entry.PartitionTypeGUID, &EFI_PART_TYPE_EFI_SYSTEM_PART_GUID)) {
    Fail(Outcome, u"partition GUIDs are not the recovery partition's");
    return;
  }
  Entry.PartitionName[EFI_PARTITION_NAME_LENGTH - 1] = u'\0';
  if (StrCmp(Entry.PartitionName, RecoveryPartitionName) != 0) {
    Fail(Outcome, u"partition named \"%s\"", Entry.PartitionName);
  }
}

// Bytes that differ from cluster to cluster and from one byte to the next, so a misplaced
// cluster or a shifted tail shows in the comparison.
VOID FillPattern(UINT8 *Bytes, UINTN Size) {
  UINT32 State = 0x2545F491;
  for (UINTN Index = 0; Index < Size; Index++) {
    State ^= State << 13;
    State ^= State >> 17;
    State ^= State << 5;
    Bytes[Index] = static_cast<UINT8>(State);
  }
}

// The FAT driver lets go of the volume and mounts it again, so what is read next comes from the
// disk's bytes rather than from anything the driver kept from the write.
EFI_STATUS RemountVolume(EFI_HANDLE Partition) {
  EFI_STATUS Status = gBS->DisconnectController(Partition, nullptr, nullptr);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return gBS->ConnectController(Partition, nullptr, nullptr, TRUE);
}

// Opens or creates the folder Name below Parent.
EFI_STATUS OpenFolder(EFI_FILE_PROTOCOL *Parent, const CHAR16 *Name, FileHandle *Folder) {
  EFI_STATUS Status = Parent->Open(Parent, Folder->out(), Name,
                                   EFI_FILE_MODE_CREATE | EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, EFI_FILE_DIRECTORY);
  if (EFI_ERROR(Status)) {
    (VOID) Folder->release();
  }
  return Status;
}

// Copies Source from the runner's volume to the removable-media default path of the recovery
// volume, replacing whatever was there.
EFI_STATUS PlaceRemovableMediaFile(const RunnerContext &Context, const CHAR16 *Source) {
  VolumeFile Image;
  EFI_STATUS Status = ReadRunnerFile(Context, Source, &Image);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  FileHandle Root(OpenVolumeRoot(mRecoveryPartition));
  if (!Root) {
    return EFI_NOT_FOUND;
  }
  FileHandle EfiFolder;
  FileHandle BootFolder;
  Status = OpenFolder(Root.get(), u"EFI", &EfiFolder);
  if (!EFI_ERROR(Status)) {
    Status = OpenFolder(EfiFolder.get(), u"BOOT", &BootFolder);
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return WriteWholeFile(BootFolder.get(), u"BOOTX64.EFI", Image.Data.get(), Image.Size);
}

VOID CheckRecoveryDiskPrepared(const RunnerContext &Context, const VOID *Argument, CheckOutcome *Outcome) {
  (VOID) Context;
  (VOID) Argument;
  EFI_HANDLE Partition = nullptr;
  EFI_STATUS Status = PrepareRecoveryDisk(&Partition);
  if (EFI_ERROR(Status)) {
    FailStatus(Outcome, u"PrepareRecoveryDisk", Status);
    return;
  }
  if (Partition == nullptr) {
    Fail(Outcome, u"PrepareRecoveryDisk succeeded without a partition handle");
    return;
  }
  mRecoveryPartition = Partition;
}

// The recovery run never connects anything itself: the re-probe at the end of the format is what
// must have made the firmware's FAT driver mount the new volume.
VOID CheckMountedByReprobe(const RunnerContext &Context, const VOID *Argument, CheckOutcome *Outcome) {
  (VOID) Context;
  (VOID) Argument;
  if (!HaveRecoveryPartition(Outcome)) {
    return;
  }
  VOID *FileSystem = nullptr;
  EFI_STATUS Status = gBS->HandleProtocol(mRecoveryPartition, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &FileSystem);
  if (EFI_ERROR(Status)) {
    FailStatus(Outcome, u"no file system on the partition after the format", Status);
  }
}

VOID CheckRecoveryPartitionMounted(const RunnerContext &Context, const VOID *Argument, CheckOutcome *Outcome) {
  (VOID) Context;
  (VOID) Argument;
  if (!HaveRecoveryPartition(Outcome)) {
    return;
  }
  EFI_HANDLE Disk = nullptr;
  EFI_STATUS Status = FindDiskOfPartition(mRecoveryPartition, &Disk);
  if (EFI_ERROR(Status)) {
    FailStatus(Outcome, u"no disk below the partition", Status);
    return;
  }
  (VOID) gBS->ConnectController(Disk, nullptr, nullptr, TRUE);
  VOID *FileSystem = nullptr;
  Status = gBS->HandleProtocol(mRecoveryPartition, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &FileSystem);
  if (EFI_ERROR(Status)) {
    FailStatus(Outcome, u"no file system on the partition", Status);
    return;
  }
  CheckPartitionEntry(mRecoveryPartition, Outcome);
}

VOID CheckFileReadsBack(const RunnerContext &Context, const VOID *Argument, CheckOutcome *Outcome) {
  (VOID) Context;
  (VOID) Argument;
  if (!HaveRecoveryPartition(Outcome)) {
    return;
  }
  PoolPtr<UINT8> Written(static_cast<UINT8 *>(AllocatePool(ROUND_TRIP_SIZE)));
  if (!Written) {
    Fail(Outcome, u"no pool for the test file");
    return;
  }
  FillPattern(Written.get(), ROUND_TRIP_SIZE);
  {
    FileHandle Root(OpenVolumeRoot(mRecoveryPartition));
    if (!Root) {
      Fail(Outcome, u"the recovery volume does not open");
      return;
    }
    EFI_STATUS Status = WriteWholeFile(Root.get(), ROUND_TRIP_FILE, Written.get(), ROUND_TRIP_SIZE);
    if (EFI_ERROR(Status)) {
      FailStatus(Outcome, u"WriteWholeFile", Status);
      return;
    }
  }
  EFI_STATUS Status = RemountVolume(mRecoveryPartition);
  if (EFI_ERROR(Status)) {
    FailStatus(Outcome, u"remounting the volume", Status);
    return;
  }
  FileHandle Root(OpenVolumeRoot(mRecoveryPartition));
  if (!Root) {
    Fail(Outcome, u"the remounted volume does not open");
    return;
  }
  VolumeFile Read;
  Status = ReadWholeFile(Root.get(), ROUND_TRIP_FILE, Read.Data.outVoid(), &Read.Size, 0);
  if (EFI_ERROR(Status)) {
    FailStatus(Outcome, u"ReadWholeFile", Status);
    return;
  }
  if (Read.Size != ROUND_TRIP_SIZE) {
    Fail(Outcome, u"read %lu bytes of %lu", static_cast<UINT64>(Read.Size), static_cast<UINT64>(ROUND_TRIP_SIZE));
    return;
  }
  for (UINTN Index = 0; Index < ROUND_TRIP_SIZE; Index++) {
    if (Read.Data[Index] != Written[Index]) {
      Fail(Outcome, u"byte %lu reads 0x%02x, 0x%02x was written", static_cast<UINT64>(Index), Read.Data[Index],
           Written[Index]);
      return;
    }
  }
}

// The file of the runner's volume placed at the removable-media default path before the verdict
// (null: the volume as it is), and the verdict IsBootableImage must give.
struct BootImageCase {
  const CHAR16 *Source;
  BOOLEAN Bootable;
};

VOID CheckBootImageVerdict(const RunnerContext &Context, const VOID *Argument, CheckOutcome *Outcome) {
  const auto *Case = static_cast<const BootImageCase *>(Argument);
  if (!HaveRecoveryPartition(Outcome)) {
    return;
  }
  if (Case->Source != nullptr) {
    EFI_STATUS Status = PlaceRemovableMediaFile(Context, Case->Source);
    if (EFI_ERROR(Status)) {
      Fail(Outcome, u"placing %s: status 0x%lx", Case->Source, Status);
      return;
    }
  }
  BOOLEAN Bootable = IsBootableImage(mRecoveryPartition);
  if (Bootable != Case->Bootable) {
    Fail(Outcome, u"IsBootableImage said %s", Bootable ? u"bootable" : u"not bootable");
  }
}

// The firmware's own loader takes the image from the recovery volume, as the boot of the agent
// will; it is unloaded again without being started.
VOID CheckBootImageLoads(const RunnerContext &Context, const VOID *Argument, CheckOutcome *Outcome) {
  (VOID) Argument;
  if (!HaveRecoveryPartition(Outcome)) {
    return;
  }
  EFI_HANDLE Image = nullptr;
  if (LoadImageFrom(Context, mRecoveryPartition, EFI_REMOVABLE_MEDIA_FILE_NAME, &Image, Outcome)) {
    (VOID) gBS->UnloadImage(Image);
  }
}

constexpr BootImageCase EMPTY_VOLUME = {nullptr, FALSE};
constexpr BootImageCase DRIVER_AT_DEFAULT_PATH = {DRIVER_IMAGE, FALSE};
constexpr BootImageCase APPLICATION_AT_DEFAULT_PATH = {APPLICATION_IMAGE, TRUE};

constexpr ScenarioStep RAM_DISK_SCENARIO[] = {
    {u"standin_image_starts", CheckImageStarts, u"\\PlatformStandIn.efi"},
    {u"recovery_disk_prepared", CheckRecoveryDiskPrepared, nullptr},
    {u"recovery_volume_mounted_by_reprobe", CheckMountedByReprobe, nullptr},
    {u"recovery_partition_mounted", CheckRecoveryPartitionMounted, nullptr},
    {u"recovery_file_reads_back", CheckFileReadsBack, nullptr},
    {u"empty_volume_not_bootable", CheckBootImageVerdict, &EMPTY_VOLUME},
    {u"driver_image_not_bootable", CheckBootImageVerdict, &DRIVER_AT_DEFAULT_PATH},
    {u"application_image_bootable", CheckBootImageVerdict, &APPLICATION_AT_DEFAULT_PATH},
    {u"boot_image_loads_from_recovery_disk", CheckBootImageLoads, nullptr},
};

} // namespace

Span<const ScenarioStep> RamDiskScenarioSteps() { return Span<const ScenarioStep>(RAM_DISK_SCENARIO); }
