/*
 * Plays the boot services that load, start, exit and unload images, with a function of the host
 * program as each image's entry point. LoadImage picks an ImageDefinition through Match, builds an
 * ImageRecord and publishes protocols that point into it; StartImage calls the entry point, and
 * Exit gets back to it by throwing an ImageExit. Running_ is the stack of images now executing,
 * which decides who may exit. Remove withdraws the protocols and destroys the record, so pointers
 * to it end there. Initialize has to run before LoadAndStart, which uses the firmware's own image
 * as parent.
 */
#include "ImageModel.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "../lib/DevicePathLib.h"
#include "platform/pi/FirmwareVolume.h"
#include "FilePathNode.h"
#include "ImageState.h"
#include "MemoryTracker.h"
#include "ProtocolDatabase.h"

namespace sim {

namespace {

// Thrown by Exit and caught by the StartImage of the same image.
struct ImageExit {
  // Lets a StartImage tell its own image's exit from that of another one.
  EFI_HANDLE Image;
  EFI_STATUS Status;
  UINTN DataSize;
  // Travels with the exception to StartImage, which passes it to its caller or frees it.
  CHAR16 *Data;
};

// The whole path with its end node; empty for a path with a node shorter than its header.
std::vector<UINT8> PathBytes(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  std::vector<UINT8> Bytes;
  for (auto *Node = reinterpret_cast<const UINT8 *>(Path);;) {
    auto *Header = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Node);
    UINTN Length = DevicePathNodeLength(Header);
    // A length below the header is refused, since a zero length would never advance the walk.
    if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
      return {};
    }
    Bytes.insert(Bytes.end(), Node, Node + Length);
    // Only the end of the entire path stops the copy; an end node of another subtype is copied
    // like the rest. The node was appended just before, so the result includes its end node.
    if (Header->Type == END_DEVICE_PATH_TYPE && Header->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE) {
      return Bytes;
    }
    Node += Length;
  }
}

// The file-path nodes of a path joined into one name, as a file system would read them.
std::u16string FilePathText(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  std::u16string Text;
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Path; !IsDevicePathEndType(Node); Node = NextDevicePathNode(Node)) {
    // Checked before the loop steps on, because the step relies on this length.
    if (DevicePathNodeLength(Node) < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
      break;
    }
    if (Node->Type == MEDIA_DEVICE_PATH && Node->SubType == MEDIA_FILEPATH_DP) {
      Text += FilePathNodeName(Node);
    }
  }
  return Text;
}

// The file a firmware-file node names, read from the PE32 section of that file on the volume the
// path leads to, as the DXE core's loader reads a driver out of a firmware volume; nothing when
// the path names no such file.
std::optional<std::vector<UINT8>> FirmwareFileImage(ProtocolDatabase &Protocols, const EFI_DEVICE_PATH_PROTOCOL *Path) {
  const EFI_DEVICE_PATH_PROTOCOL *Last = LastDevicePathNode(Path);
  if (!IsDevicePathNodeOf(Last, MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH))) {
    return std::nullopt;
  }
  EFI_GUID File;
  // Copied out because a node in a packed path may lie at an address not aligned for a GUID.
  std::memcpy(&File, reinterpret_cast<const UINT8 *>(Last) + sizeof(EFI_DEVICE_PATH_PROTOCOL), sizeof(File));
  // FindDevicePath moves the pointer it is given, so it works on a separate one and Path keeps its
  // start.
  auto *Remaining = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path);
  EFI_HANDLE Volume = nullptr;
  VOID *Interface = nullptr;
  if (Protocols.FindDevicePath(&EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, &Remaining, &Volume) != EFI_SUCCESS ||
      (Interface = Protocols.Interface(Volume, EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID)) == nullptr) {
    return std::nullopt;
  }
  auto *Fv = static_cast<EFI_FIRMWARE_VOLUME2_PROTOCOL *>(Interface);
  // Asked with an empty buffer first, so the size is known without a pool allocation of the
  // firmware's that a test counting allocations would see.
  std::vector<UINT8> Image(1);
  VOID *Buffer = Image.data();
  UINTN Size = 0;
  UINT32 Authentication = 0;
  EFI_STATUS Status = Fv->ReadSection(Fv, &File, EFI_SECTION_PE32, 0, &Buffer, &Size, &Authentication);
  // The too-small warning is the expected answer to the first call, so only other results end the
  // attempt.
  if (Status != EFI_SUCCESS && Status != EFI_WARN_BUFFER_TOO_SMALL) {
    return std::nullopt;
  }
  // An empty section still keeps one byte, again for a non-null pointer. Buffer is fetched anew
  // because resizing may move the storage.
  Image.resize(Size == 0 ? 1 : Size);
  Buffer = Image.data();
  if (Fv->ReadSection(Fv, &File, EFI_SECTION_PE32, 0, &Buffer, &Size, &Authentication) != EFI_SUCCESS) {
    return std::nullopt;
  }
  // Drops the spare byte of an empty section and any excess over the size the second call
  // reported.
  Image.resize(Size);
  return Image;
}

std::u16string Folded(std::u16string Text) {
  for (auto &Char : Text) {
    // Only the letters a to z are folded; other characters must match exactly.
    if (Char >= u'a' && Char <= u'z') {
      Char = static_cast<char16_t>(Char - u'a' + u'A');
    }
  }
  return Text;
}

std::u16string LastComponent(const std::u16string &Path) {
  // Either slash separates: "\EFI\BOOT\BOOTX64.EFI" gives "BOOTX64.EFI", and a name without a
  // slash comes back whole.
  size_t Slash = Path.find_last_of(u"\\/");
  return Slash == std::u16string::npos ? Path : Path.substr(Slash + 1);
}

std::string NameOf(const std::u16string &Name) {
  std::string Text;
  for (char16_t Char : Name) {
    // For log text only: each unit outside ASCII becomes one question mark, so different names may
    // look alike.
    Text.push_back(Char < 0x80 ? static_cast<char>(Char) : '?');
  }
  return Text;
}

} // namespace

// One loaded image. The protocol database is given the addresses of Loaded and of the DevicePath
// bytes, and Loaded points into FilePath, so the record must stay in place and both vectors
// unchanged until Remove.
struct ImageRecord {
  EFI_HANDLE Handle = nullptr;
  // Borrowed from Definitions_, so the definition must stay at its address while the record
  // exists.
  const ImageDefinition *Definition = nullptr;
  EFI_LOADED_IMAGE_PROTOCOL Loaded{};
  std::vector<UINT8> FilePath;   // what LoadedImage->FilePath points at
  std::vector<UINT8> DevicePath; // the Loaded Image device path: the whole path given
  // Tells Remove whether the second protocol was installed and has to be withdrawn too.
  bool HasDevicePath = false;
  // Set by StartImage and not cleared again, so an image can be started once per load.
  bool Started = false;
};

ImageModel::ImageModel(Timeline &Log, MemoryTracker &Memory, ProtocolDatabase &Protocols)
    : Log_(Log), Memory_(Memory), Protocols_(Protocols) {}
// Defined here, where ImageRecord is a complete type and the owned records can be destroyed.
ImageModel::~ImageModel() = default;

EFI_STATUS ImageModel::Initialize(EFI_SYSTEM_TABLE *SystemTable) {
  SystemTable_ = SystemTable;
  // The firmware gets a Loaded Image protocol of its own because LoadImage accepts only a parent
  // handle that carries one.
  FirmwareLoadedImage_ = std::make_unique<EFI_LOADED_IMAGE_PROTOCOL>();
  FirmwareLoadedImage_->Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  FirmwareLoadedImage_->SystemTable = SystemTable;
  FirmwareLoadedImage_->ImageCodeType = EfiBootServicesCode;
  FirmwareLoadedImage_->ImageDataType = EfiBootServicesData;
  return Protocols_.InstallProtocolInterface(&FirmwareImage_, &EFI_LOADED_IMAGE_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                             FirmwareLoadedImage_.get());
}

void ImageModel::Register(ImageDefinition Definition) { Definitions_.push_back(std::move(Definition)); }

ImageRecord *ImageModel::Find(EFI_HANDLE Handle) const {
  for (auto &Image : Images_) {
    if (Image->Handle == Handle) {
      return Image.get();
    }
  }
  // The firmware's own handle is not entered in Images_, so starting, exiting or unloading it ends
  // as an invalid parameter.
  return nullptr;
}

// Tries the sources in a fixed order: the caller's buffer, a definition's firmware file GUID, the
// PE32 section from a volume, the file name, and last the file reader. Status is written only when
// nothing matches.
const ImageDefinition *ImageModel::Match(const EFI_DEVICE_PATH_PROTOCOL *Path, const VOID *Source, UINTN SourceSize,
                                         EFI_STATUS &Status) const {
  auto ByBytes = [&](const UINT8 *Bytes, size_t Size) -> const ImageDefinition * {
    for (auto &Definition : Definitions_) {
      // A definition without bytes is passed over, so it cannot match an empty file.
      if (!Definition.Bytes.empty() && Definition.Bytes.size() == Size &&
          std::memcmp(Definition.Bytes.data(), Bytes, Size) == 0) {
        return &Definition;
      }
    }
    Status = EFI_LOAD_ERROR; // a file we hold no code for is, to us, an image we cannot read
    return nullptr;
  };
  // A source buffer settles the match alone; the path is not searched then, even if the bytes are
  // unknown.
  if (Source != nullptr) {
    return ByBytes(static_cast<const UINT8 *>(Source), SourceSize);
  }
  const bool Walkable = Path != nullptr && IsDevicePathValid(Path, 0);
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Path; Walkable && !IsDevicePathEnd(Node);
       Node = NextDevicePathNode(Node)) {
    constexpr UINTN FirmwareFileNodeLength = sizeof(EFI_DEVICE_PATH_PROTOCOL) + sizeof(EFI_GUID);
    // The node needs its 4-byte header and a 16-byte GUID; a shorter one is passed over before the
    // GUID is read.
    if (!IsDevicePathNodeOf(Node, MEDIA_DEVICE_PATH, 6, FirmwareFileNodeLength) ||
        DevicePathNodeLength(Node) < FirmwareFileNodeLength) {
      continue;
    }
    EFI_GUID File;
    std::memcpy(&File, reinterpret_cast<const UINT8 *>(Node) + sizeof(EFI_DEVICE_PATH_PROTOCOL), sizeof(File));
    for (auto &Definition : Definitions_) {
      if (Definition.FirmwareFile && std::memcmp(&*Definition.FirmwareFile, &File, sizeof(File)) == 0) {
        return &Definition;
      }
    }
  }
  // A firmware-file path with no definition of its own: the PE32 section of that file in a firmware
  // volume, as the DXE loader reads it.
  if (std::optional<std::vector<UINT8>> File = FirmwareFileImage(Protocols_, Path)) {
    // Once a volume has supplied the file, its bytes decide. Unknown contents are a load error,
    // with no fallback to the name.
    return ByBytes(File->data(), File->size());
  }
  std::u16string Wanted = Folded(LastComponent(FilePathText(Path)));
  for (auto &Definition : Definitions_) {
    // A path without file-path nodes gives an empty name, which must not match a definition with
    // an empty name. Directories are ignored on both sides.
    if (!Wanted.empty() && Folded(LastComponent(Definition.Name)) == Wanted) {
      return &Definition;
    }
  }
  if (FileReader_) {
    if (std::optional<std::vector<UINT8>> File = FileReader_(Path)) {
      return ByBytes(File->data(), File->size());
    }
  }
  Status = EFI_NOT_FOUND;
  return nullptr;
}

EFI_STATUS ImageModel::LoadImage(BOOLEAN BootPolicy, EFI_HANDLE Parent, EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                 VOID *SourceBuffer, UINTN SourceSize, EFI_HANDLE *ImageHandle) {
  (void)BootPolicy;
  if (ImageHandle == nullptr || Protocols_.Interface(Parent, EFI_LOADED_IMAGE_PROTOCOL_GUID) == nullptr ||
      (SourceBuffer == nullptr && DevicePath == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  // The exchange clears the scripted status as it reads it, so just one load fails. Calls with bad
  // parameters returned earlier and do not use it up.
  if (EFI_STATUS Scripted = std::exchange(FailNextLoad_, EFI_SUCCESS); Scripted != EFI_SUCCESS) {
    return Scripted;
  }
  EFI_STATUS Status = EFI_SUCCESS;
  const ImageDefinition *Definition = Match(DevicePath, SourceBuffer, SourceSize, Status);
  if (Definition == nullptr) {
    Log_.Record("LoadImage", "failed " + HexText(Status));
    return Status;
  }

  auto Image = std::make_unique<ImageRecord>();
  Image->Definition = Definition;
  EFI_HANDLE Device = nullptr;
  if (DevicePath != nullptr) {
    Image->DevicePath = PathBytes(DevicePath);
    Image->HasDevicePath = !Image->DevicePath.empty();
    EFI_DEVICE_PATH_PROTOCOL *Remaining = DevicePath;
    // On success Remaining points past the part that leads to Device, so FilePath holds only the
    // rest. Without a device, FilePath is the whole path.
    if (Protocols_.FindDevicePath(&EFI_DEVICE_PATH_PROTOCOL_GUID, &Remaining, &Device) != EFI_SUCCESS) {
      Remaining = DevicePath;
      Device = nullptr;
    }
    Image->FilePath = PathBytes(Remaining);
  }
  const bool Application = Definition->Subsystem == EFI_IMAGE_SUBSYSTEM_EFI_APPLICATION;
  const bool Runtime = Definition->Subsystem == EFI_IMAGE_SUBSYSTEM_EFI_RUNTIME_DRIVER;
  EFI_LOADED_IMAGE_PROTOCOL &Loaded = Image->Loaded;
  Loaded.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  Loaded.ParentHandle = Parent;
  Loaded.SystemTable = SystemTable_;
  Loaded.DeviceHandle = Device;
  Loaded.FilePath =
      Image->FilePath.empty() ? nullptr : reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Image->FilePath.data());
  // No code is copied into memory, so the entry function's address serves as the base, and the
  // size is that of the definition's bytes.
  Loaded.ImageBase = reinterpret_cast<VOID *>(Definition->Entry);
  Loaded.ImageSize = Definition->Bytes.size();
  Loaded.ImageCodeType = Application ? EfiLoaderCode : Runtime ? EfiRuntimeServicesCode : EfiBootServicesCode;
  Loaded.ImageDataType = Application ? EfiLoaderData : Runtime ? EfiRuntimeServicesData : EfiBootServicesData;

  // Handle is still null here, so the database creates a new one; the device path then joins it on
  // the same handle.
  Status = Protocols_.InstallProtocolInterface(&Image->Handle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                               &Image->Loaded);
  if (Status == EFI_SUCCESS && Image->HasDevicePath) {
    Status = Protocols_.InstallProtocolInterface(&Image->Handle, &EFI_LOADED_IMAGE_DEVICE_PATH_PROTOCOL_GUID,
                                                 EFI_NATIVE_INTERFACE, Image->DevicePath.data());
  }
  if (Status != EFI_SUCCESS) {
    // A handle exists when the first install worked and the second failed. Its protocol must go
    // before the record is destroyed on return, or the database would keep a dangling pointer.
    if (Image->Handle != nullptr) {
      (void)Protocols_.UninstallProtocolInterface(Image->Handle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, &Image->Loaded);
    }
    return Status;
  }
  for (const std::string &State : Definition->State) {
    // An unknown state name is logged as a fault but does not fail the load.
    if (!RestoreImageState(State)) {
      Log_.Record("Fault", "image " + NameOf(Definition->Name) + " names state " + State + " that is not linked");
    }
  }
  Log_.Record("LoadImage", NameOf(Definition->Name));
  *ImageHandle = Image->Handle;
  // Moves only the owning pointer; the record keeps its address, so the published protocols stay
  // valid.
  Images_.push_back(std::move(Image));
  return EFI_SUCCESS;
}

void ImageModel::Remove(ImageRecord *Image) {
  // The protocols are withdrawn first because they point into the record that the erase destroys.
  // Image is dangling afterwards.
  if (Image->HasDevicePath) {
    (void)Protocols_.UninstallProtocolInterface(Image->Handle, &EFI_LOADED_IMAGE_DEVICE_PATH_PROTOCOL_GUID,
                                                Image->DevicePath.data());
  }
  (void)Protocols_.UninstallProtocolInterface(Image->Handle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, &Image->Loaded);
  Images_.erase(std::remove_if(Images_.begin(), Images_.end(), [&](auto &Held) { return Held.get() == Image; }),
                Images_.end());
}

EFI_STATUS ImageModel::StartImage(EFI_HANDLE ImageHandle, UINTN *ExitDataSize, CHAR16 **ExitData) {
  ImageRecord *Image = Find(ImageHandle);
  if (Image == nullptr || Image->Started) {
    return EFI_INVALID_PARAMETER;
  }
  // Set before the entry point runs, so a nested StartImage on the same handle is refused.
  Image->Started = true;
  // The definition belongs to Definitions_ and not to the record, so its name and subsystem can be
  // used after the entry point.
  const ImageDefinition &Definition = *Image->Definition;
  Log_.Record("StartImage", NameOf(Definition.Name));
  // Pushed once and popped on each way out, normal or thrown. If A starts B the stack is A, B, and
  // only B may exit until it returns.
  Running_.push_back(ImageHandle);
  EFI_STATUS Status;
  UINTN DataSize = 0;
  CHAR16 *Data = nullptr;
  try {
    Status = Definition.Entry(ImageHandle, SystemTable_);
  } catch (const ImageExit &Exited) {
    if (Exited.Image != ImageHandle) {
      Running_.pop_back();
      throw; // an inner image's Exit belongs to its own StartImage
    }
    Status = Exited.Status;
    DataSize = Exited.DataSize;
    Data = Exited.Data;
  } catch (...) {
    Running_.pop_back();
    throw; // a reset or a hang ends the whole boot, not only this image
  }
  Running_.pop_back();
  Log_.Record("ImageReturned", NameOf(Definition.Name) + " " + HexText(Status));
  if (ExitDataSize != nullptr) {
    *ExitDataSize = DataSize;
  }
  // The exit data goes to the caller if it asked for it, otherwise it is freed here.
  if (ExitData != nullptr) {
    *ExitData = Data;
  } else if (Data != nullptr) {
    (void)Memory_.FreePool(Data);
  }
  // An application always goes; a driver stays resident only when its entry point succeeded.
  if (Definition.Subsystem == EFI_IMAGE_SUBSYSTEM_EFI_APPLICATION || EFI_ERROR(Status)) {
    Remove(Find(ImageHandle));
  }
  return Status;
}

EFI_STATUS ImageModel::Exit(EFI_HANDLE ImageHandle, EFI_STATUS ExitStatus, UINTN ExitDataSize, CHAR16 *ExitData) {
  ImageRecord *Image = Find(ImageHandle);
  if (Image == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // For an image that was loaded but not started, Exit simply unloads it and returns to the
  // caller.
  if (!Image->Started) {
    Remove(Image);
    return EFI_SUCCESS;
  }
  if (Running_.empty() || Running_.back() != ImageHandle) {
    return EFI_INVALID_PARAMETER; // only the image that is running may exit
  }
  // From here Exit does not return; control continues in the StartImage that launched this image.
  throw ImageExit{ImageHandle, ExitStatus, ExitDataSize, ExitData};
}

EFI_STATUS ImageModel::UnloadImage(EFI_HANDLE ImageHandle) {
  ImageRecord *Image = Find(ImageHandle);
  if (Image == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Image->Started) {
    // A started image can be unloaded only if it has set its own Unload function.
    if (Image->Loaded.Unload == nullptr) {
      return EFI_UNSUPPORTED;
    }
    EFI_STATUS Status = Image->Loaded.Unload(ImageHandle);
    // When the image refuses, it stays loaded with its protocols in place.
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  // Logged before Remove, which destroys the record that Image points to.
  Log_.Record("UnloadImage", NameOf(Image->Definition->Name));
  Remove(Image);
  return EFI_SUCCESS;
}

EFI_STATUS ImageModel::LoadAndStart(const std::u16string &Name, EFI_HANDLE *ImageHandle) {
  // A file-path node naming the image, as the firmware volume's loader would be handed.
  std::vector<UINT8> Path(sizeof(EFI_DEVICE_PATH_PROTOCOL) + (Name.size() + 1) * sizeof(CHAR16) +
                          sizeof(EFI_DEVICE_PATH_PROTOCOL));
  // Covers the node header, the name and its terminator, but not the end node: "A.efi" gives 4 +
  // 12 = 16, stored as bytes 10 00.
  UINTN NodeSize = Path.size() - sizeof(EFI_DEVICE_PATH_PROTOCOL);
  Path[0] = MEDIA_DEVICE_PATH;
  Path[1] = MEDIA_FILEPATH_DP;
  Path[2] = static_cast<UINT8>(NodeSize);
  Path[3] = static_cast<UINT8>(NodeSize >> 8);
  // The terminator is not copied; the vector starts out zeroed and already holds it.
  std::memcpy(Path.data() + sizeof(EFI_DEVICE_PATH_PROTOCOL), Name.data(), Name.size() * sizeof(CHAR16));
  UINT8 *End = Path.data() + NodeSize;
  End[0] = END_DEVICE_PATH_TYPE;
  End[1] = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  End[2] = sizeof(EFI_DEVICE_PATH_PROTOCOL);
  End[3] = 0;

  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status =
      LoadImage(FALSE, FirmwareImage_, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path.data()), nullptr, 0, &Handle);
  // On failure the caller's ImageHandle is left untouched.
  if (Status != EFI_SUCCESS) {
    return Status;
  }
  if (ImageHandle != nullptr) {
    *ImageHandle = Handle;
  }
  // The handle was handed out before this call, and may no longer be valid after it: an
  // application or a failing driver is removed when it returns. Exit data is not requested, so
  // StartImage frees it.
  return StartImage(Handle, nullptr, nullptr);
}

} // namespace sim
