// How the recovery boots what it staged, and how it reads the boot manager's state: load options
// and their Boot####/Driver#### variables, BootOrder and the maker's boot policy, which image a load
// option boots, and whether its disk is encrypted.
#pragma once

#include "platform/services/KxVariables.h"
#include "platform/uefi/Base.h"
#include "platform/uefi/BlockIo.h"
#include "platform/uefi/DevicePath.h"

// The load option record: one Boot#### or Driver#### option in memory, as the boot sequence uses
// it, with this system's vendor flags and the outcome of booting it.

enum LOAD_OPTION_TYPE : UINT32 {
  LoadOptionTypeBoot = 0,
  LoadOptionTypeDriver = 1,
};

// An option that has no Boot#### variable yet; every stored number is 16 bits.
inline constexpr UINTN LOAD_OPTION_NUMBER_UNASSIGNED = 0x10000;
inline constexpr UINTN LOAD_OPTION_NUMBER_MAX = 0xFFFF;

// The mark of the records this system builds and the variables it writes: the characters K, X,
// S, I from the most significant byte, so the bytes in a variable read "ISXK".
inline constexpr UINT32 KX_VENDOR_TAG = 0x4B585349;
inline constexpr UINT32 KX_VENDOR_FLAG_BOOT_DISABLED = 0x08000000;
inline constexpr UINT32 KX_VENDOR_DEVICE_CLASS_MASK = 0x000007F8; // bits 3-10
inline constexpr UINT32 KX_VENDOR_DEVICE_CLASS_1 = 1u << 3;

struct LoadOption {
  UINTN OptionNumber; // LOAD_OPTION_NUMBER_UNASSIGNED until stored
  LOAD_OPTION_TYPE OptionType;
  UINT32 Attributes;
  CHAR16 *Description;                // pool, owned
  EFI_DEVICE_PATH_PROTOCOL *FilePath; // pool, owned
  UINT8 *OptionalData;                // pool, owned; null when OptionalDataSize is 0
  UINT32 OptionalDataSize;
  UINT32 VendorFlags;
  UINT32 VendorTag;
  BOOLEAN BootNext; // the option was chosen through BootNext
  EFI_STATUS Status;
  CHAR16 *ExitData; // pool, owned: what the started image handed back
  UINTN ExitDataSize;
};

// Zeroes *Option and fills it with copies of what is given. VendorBytes, when given, are the 8
// trailer bytes: their first 4 become VendorFlags. VendorTag is set whether or not they are given.
// EFI_INVALID_PARAMETER for a missing description or path, a path that is not well formed, or
// optional data whose pointer and size disagree (one absent or zero, the other not).
[[nodiscard]] EFI_STATUS InitLoadOption(LoadOption *Option, UINTN OptionNumber, LOAD_OPTION_TYPE OptionType,
                                        UINT32 Attributes, const CHAR16 *Description,
                                        const EFI_DEVICE_PATH_PROTOCOL *FilePath, const UINT8 *OptionalData,
                                        UINT32 OptionalDataSize, const UINT8 *VendorBytes);

// Frees the record's buffers and clears their pointers and sizes; the rest of the record stays.
VOID FreeLoadOption(LoadOption *Option);
// Frees Count records and the array, and clears the caller's pointer.
VOID FreeLoadOptions(LoadOption *&Options, UINTN Count);

// A record that is freed when the scope holding it ends.
class ScopedLoadOption {
public:
  ScopedLoadOption() = default;
  ScopedLoadOption(const ScopedLoadOption &) = delete;
  ScopedLoadOption &operator=(const ScopedLoadOption &) = delete;
  ~ScopedLoadOption() { FreeLoadOption(&Option); }

  LoadOption Option{};
};

// An array of records from pool, freed with its records unless release() hands it on.
class LoadOptionArray {
public:
  LoadOptionArray() = default;
  LoadOptionArray(LoadOption *Options, UINTN Count) : Options_(Options), Count_(Count) {}
  LoadOptionArray(const LoadOptionArray &) = delete;
  LoadOptionArray &operator=(const LoadOptionArray &) = delete;
  ~LoadOptionArray() { FreeLoadOptions(Options_, Count_); }

  LoadOption *get() const { return Options_; }
  UINTN size() const { return Count_; }
  LoadOption &operator[](UINTN Index) const { return Options_[Index]; }
  explicit operator bool() const { return Options_ != nullptr; }
  [[nodiscard]] LoadOption *release() {
    LoadOption *Options = Options_;
    Options_ = nullptr;
    Count_ = 0;
    return Options;
  }

private:
  LoadOption *Options_ = nullptr;
  UINTN Count_ = 0;
};

// Boot#### and Driver#### variables: the EFI_LOAD_OPTION layout with this system's vendor trailer,
// read into and written from LoadOption records. The variables are outside input: whatever setup,
// an operating system or another boot manager stored there is checked before it is used.

// True when Data (Size bytes) is a well-formed EFI_LOAD_OPTION: more than the 6 header bytes, a
// description ending in a NUL inside the variable, a non-zero file-path list that fits behind it,
// and a device path in that list whose every node is at least a header long, stays inside the
// list and ends with an end-of-entire-path node.
BOOLEAN IsValidLoadOptionVariable(const VOID *Data, UINTN Size);

// Fills *Option from the global variable Name ("Boot####" or "Driver####"). EFI_NOT_FOUND when the
// variable is missing, EFI_INVALID_PARAMETER when it is malformed; a failure to read or to copy it
// (EFI_OUT_OF_RESOURCES, a device error) is returned unchanged and says nothing about the option.
[[nodiscard]] EFI_STATUS LoadOptionFromVariable(const CHAR16 *Name, LoadOption *Option);

// LoadOptionFromVariable of Boot#### for Number into a zeroed *Option; EFI_NOT_FOUND for a number
// no Boot#### variable can carry.
[[nodiscard]] EFI_STATUS LoadBootOptionByNumber(UINTN Number, LoadOption *Option);

// Writes the record as Boot#### (boot type) or Driver#### (driver type) with the vendor trailer,
// setting its VendorTag. EFI_INVALID_PARAMETER for an unassigned number, a missing or malformed
// path, or another type; EFI_OUT_OF_RESOURCES when the variable cannot be laid out. BootOrder is
// left as it is.
[[nodiscard]] EFI_STATUS WriteBootOptionVariable(LoadOption *Option);

// The options BootOrder lists: listing them, finding one that matches a record, choosing a free
// number for a new one, and taking a number out of BootOrder and the maker's UEFI list.

// The lowest number that neither BootOrder lists nor BootNext names. Boot#### variables that
// BootOrder does not list do not block a number. EFI_OUT_OF_RESOURCES when every number is
// taken; a failure to read either variable (other than its absence) is returned, since guessing
// then could hand out the number of a listed option.
[[nodiscard]] EFI_STATUS GetFreeBootOptionNumber(UINTN *Number);

// The valid options of BootOrder in its order (caller frees with FreeLoadOptions); null with a
// count of 0 when there are none. An option that is missing or malformed is taken out of
// BootOrder and KX_UefiBootOrder; one that merely could not be read or copied now is left out of
// the answer and kept in both lists.
LoadOption *LoadBootOptions(UINTN *Count);

// The number of the Boot#### variable that holds the same option as *Option (same description,
// device path, optional data), or LOAD_OPTION_NUMBER_UNASSIGNED.
UINTN FindBootOptionNumber(const LoadOption *Option);

// Removes the first occurrence of Number from BootOrder and returns the status of that write
// (EFI_NOT_FOUND when BootOrder does not list it; nothing else is touched then). Then removes
// its entry from KX_UefiBootOrder, whose own failure is not reported.
[[nodiscard]] EFI_STATUS RemoveFromBootOrder(UINTN Number);

// Whether the platform's boot configuration lets a load option boot: the boot kind must be
// enabled, the maker's order must not disable the option, its device class must be allowed, and
// its own vendor flags must not forbid it.

BOOLEAN BootOptionAllowed(const LoadOption *Option);

// True when the maker's list of the option's kind (legacy or UEFI) lists its number with the
// entry disabled. False when the configuration is not loaded or the option is not listed.
BOOLEAN OptionDisabledInKxOrder(const LoadOption *Option);

// The device-class part of the policy: USB options need USB boot enabled, options of vendor
// device class 1 need class-1 boot enabled; network options pass either way.
BOOLEAN DeviceClassAllowed(const LoadOption *Option);

// Legacy options: by the device kind at the start of their optional data. Others: a messaging USB
// or USB-class node in the path.
BOOLEAN IsUsbBootOption(const LoadOption *Option);

// True when the path's last node is a messaging IPv4 or IPv6 node.
BOOLEAN IsNetworkBootOption(const LoadOption *Option);

// The maker's boot-order lists, KX_UefiBootOrder and KX_LegacyBootOrder: 104-byte records that
// the platform's setup writes under KX_VARIABLE_GUID. Only the UEFI list is ever written back.

inline constexpr const CHAR16 *KX_UEFI_BOOT_ORDER_VARIABLE_NAME = u"KX_UefiBootOrder";
inline constexpr const CHAR16 *KX_LEGACY_BOOT_ORDER_VARIABLE_NAME = u"KX_LegacyBootOrder";
inline constexpr UINTN KX_BOOT_ORDER_ENTRIES = 25;

#pragma pack(push, 1)
struct KxBootOrderRecord {
  UINT8 Count[2];                                // entries in use, little-endian
  UINT8 Order[KX_BOOT_ORDER_ENTRIES];            // 1-based entry indexes; unused bytes 0
  UINT8 OptionNumbers[KX_BOOT_ORDER_ENTRIES][2]; // little-endian option numbers
  UINT8 KindEnabled;                             // booting of this kind is enabled
  UINT8 OrderLocked;                             // the order must be left as it is
  UINT8 EntryEnabled[KX_BOOT_ORDER_ENTRIES];     // per entry: that option may boot
};
static_assert(sizeof(KxBootOrderRecord) == 104);
static_assert(offsetof(KxBootOrderRecord, Count) == 0);
static_assert(offsetof(KxBootOrderRecord, Order) == 2);
static_assert(offsetof(KxBootOrderRecord, OptionNumbers) == 27);
static_assert(offsetof(KxBootOrderRecord, KindEnabled) == 77);
static_assert(offsetof(KxBootOrderRecord, OrderLocked) == 78);
static_assert(offsetof(KxBootOrderRecord, EntryEnabled) == 79);
#pragma pack(pop)

UINT16 KxOrderCount(const KxBootOrderRecord &Record);
VOID SetKxOrderCount(KxBootOrderRecord &Record, UINT16 Count);
UINT16 KxOrderOptionNumber(const KxBootOrderRecord &Record, UINTN Entry);
VOID SetKxOrderOptionNumber(KxBootOrderRecord &Record, UINTN Entry, UINT16 Number);
// Count as far as the entry arrays reach: setup is outside input, and a Count above 25 must not
// carry a walk past the record.
UINTN KxOrderEntriesInUse(const KxBootOrderRecord &Record);

// The first entry in use that lists Number, or KX_BOOT_ORDER_ENTRIES when none does.
UINTN FindKxOrderEntry(const KxBootOrderRecord &Record, UINTN Number);

// Takes entry Entry (below Count) out of the list: later entries move forward, its 1-based index
// leaves Order and the indexes above it are lowered, Count drops by one.
VOID RemoveKxOrderEntry(KxBootOrderRecord &Record, UINTN Entry);

// Reads a list variable of exactly 104 bytes; any other size is refused (EFI_BAD_BUFFER_SIZE or
// EFI_BUFFER_TOO_SMALL) and *Record is zeroed, so a record of another layout is never read at
// the offsets of this one.
[[nodiscard]] EFI_STATUS ReadKxBootOrder(const CHAR16 *Name, KxBootOrderRecord *Record);
// Writes KX_UefiBootOrder back, non-volatile with boot-service and runtime access.
[[nodiscard]] EFI_STATUS WriteKxUefiBootOrder(const KxBootOrderRecord &Record);

// Which image a load option boots. Options may hold full paths, the short forms UEFI allows (a
// hard-drive partition, a USB class or WWID, a firmware-volume file) or only a device, which
// boots the removable-media default file of a volume on it. Only volumes this system may boot
// from are chosen for that default: not those with a protected label, not those carrying the
// exclusion marker (unless on USB), and only when the file is an x64 UEFI application.

inline constexpr CHAR16 EFI_REMOVABLE_MEDIA_FILE_NAME[] = u"\\EFI\\BOOT\\BOOTX64.EFI";

// *Path is the option's path, owned by the caller. On success it is replaced by the full path the
// image was read from and the image bytes (pool, the caller frees them) are returned with their
// size; on failure *Path is freed and cleared and null is returned.
VOID *ResolveLoadOptionImage(EFI_DEVICE_PATH_PROTOCOL **Path, UINTN *ImageSize);

// The first file system, in handle order, that lies on DevicePath's device and may give the
// removable-media default; null when none qualifies. An empty path matches every volume.
EFI_HANDLE FindBootableVolume(const EFI_DEVICE_PATH_PROTOCOL *DevicePath);

// TRUE when the removable-media default file on the file system on FileSystem is an x64 UEFI
// application.
BOOLEAN IsBootableImage(EFI_HANDLE FileSystem);

// Whether a load option boots from a fixed disk that holds a BitLocker volume: the boot sequence
// treats such a target differently, so the answer comes from the disk's own sectors.

// The signature a BitLocker volume's boot sector carries at offset 3.
inline constexpr CHAR8 BITLOCKER_SIGNATURE[] = "-FVE-FS-";
inline constexpr UINTN BITLOCKER_SIGNATURE_OFFSET = 3;
inline constexpr UINTN BITLOCKER_SECTOR_SIZE = 512;

// TRUE when a non-removable Block I/O device that Option's path points to holds a BitLocker
// volume.
BOOLEAN IsEncryptedBootTarget(const LoadOption *Option);

// TRUE when every PCI node of DiskPath matches, in order, the next PCI node of OptionPath by
// device and function, and DiskPath's nodes appear as one contiguous run in OptionPath.
BOOLEAN PathsShareDevice(const EFI_DEVICE_PATH_PROTOCOL *DiskPath, const EFI_DEVICE_PATH_PROTOCOL *OptionPath);

// TRUE when sector 0 or the first sector of one of the four primary partitions of the disk
// carries the BitLocker boot-sector signature. A sector that cannot be read carries none.
BOOLEAN HasBitLockerVolume(EFI_BLOCK_IO_PROTOCOL *BlockIo);

// Sector holds BITLOCKER_SECTOR_SIZE bytes.
BOOLEAN IsBitLockerBootSector(const UINT8 *Sector);

// The boot sequence: one load option booted the way the firmware's boot manager boots it, with the
// outcome left in the record's Status, ExitData and ExitDataSize.

// What the boot sequence needs from the driver around it: the driver's own questions and screens
// live above this library, so they come in as callbacks.
struct BootSequenceContext {
  // The 32 bytes a two-byte load-options request is extended with; null extends with zeros.
  const UINT8 *RequestData;
  // Whether the platform is in the mode in which USB host controllers are connected for an
  // encrypted boot disk; null counts as not.
  BOOLEAN (*PlatformModeActive)();
  // Shown when the firmware refused the image for failing the secure-boot check; may be null.
  VOID (*ImageRejected)();
};

// Load-options extension: an image whose load options are exactly these two bytes gets the
// request data behind them.
inline constexpr UINT16 LOAD_OPTIONS_EXTENSION_MARK_A = 0x00F0;
inline constexpr UINT16 LOAD_OPTIONS_EXTENSION_MARK_B = 0x0F11;
inline constexpr UINTN LOAD_OPTIONS_EXTENSION_MARK_SIZE = 2;
inline constexpr UINTN LOAD_OPTIONS_EXTENSION_SIZE = 34;

// Platform booleans of the by-number PCD service the boot sequence reads and sets.
inline constexpr UINTN PCD_MEMORY_TYPE_INFO_UPDATE = 419;
inline constexpr UINTN PCD_USB_HOST_CONTROLLERS_CONNECTED = 371;
inline constexpr UINTN PCD_USB_CONNECT_MODE_CHECK = 507;
inline constexpr UINTN PCD_ENCRYPTED_BOOT_VALUE_ENABLED = 532;

// Status codes of the boot sequence, reported with BOOT_STATUS_CODE_CALLER_ID and instance 0.
inline constexpr UINT32 BOOT_CODE_READY_TO_BOOT = 0x03051001;
inline constexpr UINT32 BOOT_CODE_IMAGE_LOAD = 0x03058000;
inline constexpr UINT32 BOOT_CODE_IMAGE_START = 0x03058001;
inline constexpr UINT32 BOOT_CODE_IMAGE_LOAD_FAILED = 0x03051002;
inline constexpr UINT32 BOOT_CODE_IMAGE_FAILED = 0x03051003;
inline constexpr UINT32 BOOT_CODE_VARIABLE_ERROR = 0x03058002;
inline constexpr EFI_GUID BOOT_STATUS_CODE_CALLER_ID = {
    0x09f004d3, 0x38f7, 0x4dfe, {0xaf, 0xa2, 0xef, 0x2d, 0xee, 0x28, 0x41, 0x30}};

// Starts the network first for a network option, then BootLoadOption; the console is cleared
// around it.
VOID LaunchBootOption(LoadOption *Option, const BootSequenceContext &Context);
// The boot sequence proper. Every way it ends leaves its status in Option->Status.
VOID BootLoadOption(LoadOption *Option, const BootSequenceContext &Context);
// Connects, recursively, every PCI function of class serial bus / USB. The status of the last step
// performed; the handle search's status when it fails.
[[nodiscard]] EFI_STATUS ConnectUsbHostControllers(const BootSequenceContext &Context);
// Adjusts the memory-type bins of the next boot from this boot's usage (and may reset the platform
// when the platform asks for the new bins at once).
VOID UpdateMemoryTypeInformation();
