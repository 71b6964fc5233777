// The demo's recovery agent: the EFI application scripts/run signs into its recovery folder. When
// the driver boots it from the RAM disk it shows, on the console and so on the serial port, what
// it was handed: its load options, the seven configuration variables, BootCurrent and the
// Boot#### it names, and the files it can read on its volume with their sizes. Then it shuts the
// machine down, as an agent that has finished its work would; the recovery's own reset after a
// returning agent is never reached.
//
// It shows and does not judge, except for what every agent relies on (one CHECK line each, for the
// scenario's expectations): BootCurrent names a Boot#### that leads to this file on the RAM disk,
// the variables the run always writes have their sizes, and the staged manifest and signature lie
// beside it. A password variable is reported by its length only: the agent never shows a secret.
#include "platform/lib/DevicePathLib.h"
#include "platform/lib/Globals.h"
#include "platform/lib/Memory.h"
#include "platform/lib/Owners.h"
#include "platform/lib/Print.h"
#include "platform/lib/SafeString.h"
#include "platform/lib/Variables.h"
#include "platform/uefi/BootVariables.h"
#include "platform/uefi/DevicePath.h"
#include "platform/uefi/LoadedImage.h"
#include "platform/uefi/SimpleFileSystem.h"
#include "tests/firmware/runner/CheckReport.h"
#include "tests/firmware/runner/Timeline.h"

namespace {

constexpr EFI_GUID AGENT_CONFIGURATION_GUID = {
    0x43b9c282, 0xa6f5, 0x4c36, {0xb8, 0xde, 0xc8, 0x73, 0x8f, 0x97, 0x9c, 0x65}};

// What the agent found, for its one timeline summary.
struct Findings {
  CHAR16 BootOption[9];
  UINTN VariablesPresent;
  UINTN Files;
  UINT64 Bytes;
};

// ----- load options

VOID ShowLoadOptions(const EFI_LOADED_IMAGE_PROTOCOL *Loaded) {
  if (Loaded->LoadOptionsSize == 0 || Loaded->LoadOptions == nullptr) {
    PrintRunnerLine(u"AGENT load options: none (0 bytes)");
    return;
  }
  // The first bytes in hexadecimal: enough to tell an extension's marker and its request data.
  CHAR16 Hex[2 * 16 + 1] = {};
  const UINT8 *Bytes = static_cast<const UINT8 *>(Loaded->LoadOptions);
  UINTN Shown = Loaded->LoadOptionsSize < 16 ? Loaded->LoadOptionsSize : 16;
  for (UINTN Index = 0; Index < Shown; Index++) {
    UnicodeSPrint(Hex + 2 * Index, 3 * sizeof(CHAR16), u"%02x", Bytes[Index]);
  }
  PrintRunnerLine(u"AGENT load options: %u bytes %s%s", Loaded->LoadOptionsSize, Hex,
                  Loaded->LoadOptionsSize > Shown ? u"..." : u"");
}

// ----- BootCurrent and its Boot####

// The last file-path node of Path, and whether a RAM-disk node lies before it.
const CHAR16 *FileNodeOf(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN Size, BOOLEAN *OnRamDisk) {
  *OnRamDisk = FALSE;
  if (!IsDevicePathValid(Path, Size)) {
    return nullptr;
  }
  const CHAR16 *File = nullptr;
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Path; !IsDevicePathEnd(Node); Node = NextDevicePathNode(Node)) {
    if (IsDevicePathNodeOf(Node, MEDIA_DEVICE_PATH, MEDIA_RAM_DISK_DP)) {
      *OnRamDisk = TRUE;
    } else if (IsDevicePathNodeOf(Node, MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, sizeof(EFI_DEVICE_PATH_PROTOCOL) + 2)) {
      File = reinterpret_cast<const CHAR16 *>(reinterpret_cast<const UINT8 *>(Node) + sizeof(EFI_DEVICE_PATH_PROTOCOL));
    }
  }
  return File;
}

VOID ShowBootCurrent(Findings *Found) {
  CheckOutcome Outcome = {};
  UINT16 Current = 0;
  UINTN Size = sizeof(Current);
  EFI_STATUS Status = gRT->GetVariable(EFI_BOOT_CURRENT_VARIABLE_NAME, &EFI_GLOBAL_VARIABLE, nullptr, &Size, &Current);
  if (EFI_ERROR(Status) || Size != sizeof(Current)) {
    PrintRunnerLine(u"AGENT BootCurrent: absent");
    FailStatus(&Outcome, u"BootCurrent", EFI_ERROR(Status) ? Status : EFI_BAD_BUFFER_SIZE);
    PrintCheckLine(u"demo_agent_boot_current", &Outcome);
    return;
  }
  UnicodeSPrint(Found->BootOption, sizeof(Found->BootOption), u"Boot%04X", Current);
  PoolPtr<UINT8> Option;
  UINTN OptionSize = 0;
  Status = ReadGlobalVariable(Found->BootOption, Option.outVoid(), &OptionSize);
  if (EFI_ERROR(Status)) {
    PrintRunnerLine(u"AGENT BootCurrent=%s, which is absent", Found->BootOption);
    Fail(&Outcome, u"%s is missing", Found->BootOption);
    PrintCheckLine(u"demo_agent_boot_current", &Outcome);
    return;
  }
  // Attributes, path length, a terminated description, then the path: each part within the bytes.
  const CHAR16 *Description = nullptr;
  const EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
  UINTN PathSize = 0;
  EFI_LOAD_OPTION_HEADER Header = {};
  if (OptionSize >= sizeof(Header) + sizeof(CHAR16)) {
    CopyMem(&Header, Option.get(), sizeof(Header));
    UINTN Characters = (OptionSize - sizeof(Header)) / sizeof(CHAR16);
    const CHAR16 *Text = reinterpret_cast<const CHAR16 *>(Option.get() + sizeof(Header));
    for (UINTN Index = 0; Index < Characters; Index++) {
      if (Text[Index] == u'\0') {
        Description = Text;
        UINTN PathOffset = sizeof(Header) + (Index + 1) * sizeof(CHAR16);
        if (PathOffset + Header.FilePathListLength <= OptionSize) {
          Path = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Option.get() + PathOffset);
          PathSize = Header.FilePathListLength;
        }
        break;
      }
    }
  }
  BOOLEAN OnRamDisk = FALSE;
  const CHAR16 *File = Path != nullptr ? FileNodeOf(Path, PathSize, &OnRamDisk) : nullptr;
  PrintRunnerLine(u"AGENT BootCurrent=%s \"%s\" attributes 0x%x, file %s%s", Found->BootOption,
                  Description != nullptr ? Description : u"?", Header.Attributes, File != nullptr ? File : u"?",
                  OnRamDisk ? u" on the RAM disk" : u"");
  if (File == nullptr || StriCmp(File, u"\\efi\\boot\\bootx64.efi") != 0) {
    Fail(&Outcome, u"%s does not lead to \\efi\\boot\\bootx64.efi", Found->BootOption);
  } else if (!OnRamDisk) {
    Fail(&Outcome, u"%s does not lead into the RAM disk", Found->BootOption);
  }
  PrintCheckLine(u"demo_agent_boot_current", &Outcome);
}

// ----- the configuration variables

enum class Shape { Text, Secret, Bytes, Number };

struct AgentVariable {
  const CHAR16 *Name;
  Shape Form;
  UINTN RequiredSize; // 0: optional, any size; else the variable must be there with this size
};

constexpr AgentVariable AGENT_VARIABLES[] = {
    {.Name = u"OsRecoveryOSImageSrc", .Form = Shape::Text, .RequiredSize = 0},
    {.Name = u"OsRecoveryUsername", .Form = Shape::Text, .RequiredSize = 0},
    {.Name = u"OsRecoveryPassword", .Form = Shape::Secret, .RequiredSize = 0},
    {.Name = u"OsRecoveryImageSign", .Form = Shape::Bytes, .RequiredSize = 256},
    {.Name = u"OsRecoveryManaged", .Form = Shape::Number, .RequiredSize = 1},
    {.Name = u"OsRecoveryTriggerFlags", .Form = Shape::Number, .RequiredSize = 0},
    {.Name = u"OsRecoveryConfigFlags", .Form = Shape::Number, .RequiredSize = 4},
};

VOID ShowText(const CHAR16 *Name, const UINT8 *Data, UINTN Size) {
  // ASCII with its NUL; anything unprintable is shown as '?', and a long value is cut.
  CHAR16 Text[96] = {};
  UINTN Length = 0;
  while (Length < Size && Data[Length] != 0 && Length + 1 < sizeof(Text) / sizeof(Text[0])) {
    Text[Length] = Data[Length] >= 0x20 && Data[Length] < 0x7F ? Data[Length] : u'?';
    Length++;
  }
  BOOLEAN Terminated = Size > 0 && Data[Size - 1] == 0;
  PrintRunnerLine(u"AGENT %s = \"%s\"%s", Name, Text, Terminated ? u"" : u" (no terminating NUL)");
}

VOID ShowVariables(Findings *Found) {
  CheckOutcome Outcome = {};
  for (const AgentVariable &Variable : AGENT_VARIABLES) {
    PoolPtr<UINT8> Data;
    UINTN Size = 0;
    EFI_STATUS Status = ReadVariable(Variable.Name, &AGENT_CONFIGURATION_GUID, Data.outVoid(), &Size);
    if (EFI_ERROR(Status)) {
      PrintRunnerLine(u"AGENT %s absent", Variable.Name);
      if (Variable.RequiredSize != 0) {
        Fail(&Outcome, u"%s is missing", Variable.Name);
      }
      continue;
    }
    Found->VariablesPresent++;
    if (Variable.RequiredSize != 0 && Size != Variable.RequiredSize) {
      Fail(&Outcome, u"%s holds %u bytes", Variable.Name, static_cast<UINT32>(Size));
    }
    switch (Variable.Form) {
    case Shape::Text:
      ShowText(Variable.Name, Data.get(), Size);
      break;
    case Shape::Secret:
      PrintRunnerLine(u"AGENT %s present, %u bytes (not shown)", Variable.Name, static_cast<UINT32>(Size));
      break;
    case Shape::Bytes:
      PrintRunnerLine(u"AGENT %s %u bytes %02x%02x%02x%02x...", Variable.Name, static_cast<UINT32>(Size), Data[0],
                      Size > 1 ? Data[1] : 0, Size > 2 ? Data[2] : 0, Size > 3 ? Data[3] : 0);
      break;
    case Shape::Number: {
      UINT32 Value = 0;
      CopyMem(&Value, Data.get(), Size < sizeof(Value) ? Size : sizeof(Value));
      PrintRunnerLine(Size == 1 ? u"AGENT %s = 0x%02x" : u"AGENT %s = 0x%08x", Variable.Name, Value);
      break;
    }
    }
  }
  PrintCheckLine(u"demo_agent_variables", &Outcome);
}

// ----- the staged files

constexpr UINTN ListingDepthMax = 8;
constexpr UINTN ListingFilesMax = 512;
constexpr UINTN ListingPathMax = 260;

struct Listing {
  CHAR16 Path[ListingPathMax];
  UINTN Files;
  UINT64 Bytes;
  BOOLEAN Manifest;
  BOOLEAN Signature;
  BOOLEAN Loader;
};

VOID NoteKnownFile(Listing *List) {
  if (StriCmp(List->Path, u"recovery.mft") == 0) {
    List->Manifest = TRUE;
  } else if (StriCmp(List->Path, u"recovery.sig") == 0) {
    List->Signature = TRUE;
  } else if (StriCmp(List->Path, u"efi\\boot\\bootx64.efi") == 0) {
    List->Loader = TRUE;
  }
}

// Lists Directory (whose path from the root is List->Path) and its folders below, each file with its
// size. Bounded in depth, in files and in path length; what lies beyond is left out and said so.
VOID ListFolder(EFI_FILE_PROTOCOL *Directory, UINTN Depth, Listing *List) {
  PoolPtr<UINT8> Buffer(static_cast<UINT8 *>(AllocatePool(SIZE_OF_EFI_FILE_INFO + ListingPathMax * sizeof(CHAR16))));
  if (!Buffer) {
    return;
  }
  const UINTN Base = StrLen(List->Path);
  for (;;) {
    UINTN Size = SIZE_OF_EFI_FILE_INFO + ListingPathMax * sizeof(CHAR16);
    if (EFI_ERROR(Directory->Read(Directory, &Size, Buffer.get())) || Size == 0) {
      return;
    }
    const EFI_FILE_INFO *Info = reinterpret_cast<const EFI_FILE_INFO *>(Buffer.get());
    if (StrCmp(Info->FileName, u".") == 0 || StrCmp(Info->FileName, u"..") == 0) {
      continue;
    }
    List->Path[Base] = u'\0';
    if ((Base > 0 && EFI_ERROR(StrCatS(List->Path, ListingPathMax, u"\\"))) ||
        EFI_ERROR(StrCatS(List->Path, ListingPathMax, Info->FileName))) {
      PrintRunnerLine(u"AGENT file (a path longer than %u characters, left out)", static_cast<UINT32>(ListingPathMax));
      continue;
    }
    if ((Info->Attribute & EFI_FILE_DIRECTORY) != 0) {
      FileHandle Child;
      if (Depth + 1 < ListingDepthMax &&
          !EFI_ERROR(Directory->Open(Directory, Child.out(), Info->FileName, EFI_FILE_MODE_READ, 0))) {
        ListFolder(Child.get(), Depth + 1, List);
      } else {
        PrintRunnerLine(u"AGENT folder %s not listed", List->Path);
      }
      continue;
    }
    if (List->Files == ListingFilesMax) {
      PrintRunnerLine(u"AGENT more than %u files, the rest not listed", static_cast<UINT32>(ListingFilesMax));
      return;
    }
    List->Files++;
    List->Bytes += Info->FileSize;
    NoteKnownFile(List);
    PrintRunnerLine(u"AGENT file %s %lu bytes", List->Path, Info->FileSize);
  }
}

VOID ShowStagedFiles(const EFI_LOADED_IMAGE_PROTOCOL *Loaded, Findings *Found) {
  CheckOutcome Outcome = {};
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Volume = nullptr;
  FileHandle Root;
  if (EFI_ERROR(gBS->HandleProtocol(Loaded->DeviceHandle, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID,
                                    reinterpret_cast<VOID **>(&Volume))) ||
      EFI_ERROR(Volume->OpenVolume(Volume, Root.out()))) {
    Fail(&Outcome, u"the volume it was loaded from does not open");
    PrintCheckLine(u"demo_agent_files", &Outcome);
    return;
  }
  PoolPtr<Listing> List = AllocateZeroed<Listing>();
  if (!List) {
    Fail(&Outcome, u"no memory for the listing");
    PrintCheckLine(u"demo_agent_files", &Outcome);
    return;
  }
  ListFolder(Root.get(), 0, List.get());
  Found->Files = List->Files;
  Found->Bytes = List->Bytes;
  PrintRunnerLine(u"AGENT files: %u, %lu bytes", static_cast<UINT32>(List->Files), List->Bytes);
  if (!List->Manifest || !List->Signature || !List->Loader) {
    Fail(&Outcome, u"missing beside the agent:%s%s%s", List->Manifest ? u"" : u" recovery.mft",
         List->Signature ? u"" : u" recovery.sig", List->Loader ? u"" : u" efi\\boot\\bootx64.efi");
  }
  PrintCheckLine(u"demo_agent_files", &Outcome);
}

} // namespace

extern "C" EFI_STATUS EFIAPI DemoAgentEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  InitializeDriverLib(ImageHandle, SystemTable);
  CalibrateTimelineClock();
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  CheckOutcome Started = {};
  if (EFI_ERROR(
          gBS->HandleProtocol(ImageHandle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, reinterpret_cast<VOID **>(&Loaded)))) {
    Fail(&Started, u"no loaded-image protocol on its own handle");
  }
  PrintTimelineLine(u"agent", u"started");
  PrintCheckLine(u"demo_agent_started", &Started);
  Findings Found = {};
  if (Loaded != nullptr) {
    ShowLoadOptions(Loaded);
    ShowBootCurrent(&Found);
    ShowVariables(&Found);
    ShowStagedFiles(Loaded, &Found);
    PrintTimelineLine(u"agent-report", u"load options %u bytes; BootCurrent=%s; %u of 7 variables; %u files, %lu bytes",
                      Loaded->LoadOptionsSize, Found.BootOption[0] != 0 ? Found.BootOption : u"none",
                      static_cast<UINT32>(Found.VariablesPresent), static_cast<UINT32>(Found.Files), Found.Bytes);
  }
  // Its work done, an agent powers the machine off.
  PrintRunnerLine(u"AGENT SHUTS DOWN");
  gRT->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, nullptr);
  return EFI_SUCCESS;
}
