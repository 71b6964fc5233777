// PI services of the simulated platform: status codes, configuration tokens (both PCD protocols),
// the HOB list, and the SMM Communication protocol with its region table and a scriptable
// handler. Each installs itself through the simulator's own boot services, as a platform driver
// would, so the protocol database and timeline see it like any other installation.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "platform/pi/Hob.h"
#include "platform/pi/Pcd.h"
#include "platform/pi/SmmCommunication.h"
#include "platform/pi/StatusCode.h"
#include "Timeline.h"

namespace sim {

struct StatusCodeRecord {
  EFI_STATUS_CODE_TYPE Type;
  EFI_STATUS_CODE_VALUE Value;
  UINT32 Instance;
  EFI_GUID CallerId;       // zero when none was given
  std::vector<UINT8> Data; // the whole EFI_STATUS_CODE_DATA record with its payload, when given
};

class StatusCodeService {
public:
  explicit StatusCodeService(Timeline &Log) : Log_(Log) {}
  EFI_STATUS Install(EFI_BOOT_SERVICES *BootServices); // EFI_STATUS_CODE_RUNTIME_PROTOCOL
  const std::vector<StatusCodeRecord> &Reports() const { return Reports_; }
  EFI_STATUS Report(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32 Instance, const EFI_GUID *CallerId,
                    const EFI_STATUS_CODE_DATA *Data);
  EFI_STATUS_CODE_PROTOCOL Protocol{};
  // A platform component that listens to the reports (an error-screen component, say) sees each
  // one after it is recorded, in the reporter's call, as a firmware listener does.
  using Listener = std::function<void(const StatusCodeRecord &Record)>;
  void AddListener(Listener Listen) { Listeners_.push_back(std::move(Listen)); }

private:
  Timeline &Log_;
  std::vector<StatusCodeRecord> Reports_;
  std::vector<Listener> Listeners_;
};

// Tokens are kept by (token space, number); the by-number PCD_PROTOCOL uses the zero GUID. A
// value is stored as bytes with its size; an unknown token reads as 0 / FALSE / null, as
// firmware's database answers for a token the platform does not define.
class PcdService {
public:
  explicit PcdService(Timeline &Log) : Log_(Log) {}
  EFI_STATUS Install(EFI_BOOT_SERVICES *BootServices); // PCD_PROTOCOL and EFI_PCD_PROTOCOL

  void Define(const EFI_GUID *TokenSpace, UINTN Token, std::vector<UINT8> Value); // null: by number
  void DefineBool(const EFI_GUID *TokenSpace, UINTN Token, bool Value);
  void Define8(const EFI_GUID *TokenSpace, UINTN Token, UINT8 Value);
  void Define16(const EFI_GUID *TokenSpace, UINTN Token, UINT16 Value);
  void Define32(const EFI_GUID *TokenSpace, UINTN Token, UINT32 Value);
  bool IsDefined(const EFI_GUID *TokenSpace, UINTN Token) const;
  std::vector<UINT8> Value(const EFI_GUID *TokenSpace, UINTN Token) const;
  UINT64 Number(const EFI_GUID *TokenSpace, UINTN Token) const; // little-endian value, 0 when unknown
  // A set of a token that is not defined fails with EFI_NOT_FOUND and is recorded as a fault:
  // the platform must declare every token its drivers set (Define*), as firmware's database does.

  // The generic operations behind both protocols.
  UINT64 GetNumber(const EFI_GUID *TokenSpace, UINTN Token, UINTN Width);
  EFI_STATUS SetNumber(const EFI_GUID *TokenSpace, UINTN Token, UINTN Width, UINT64 Value);
  VOID *GetPointer(const EFI_GUID *TokenSpace, UINTN Token);
  UINTN GetSize(const EFI_GUID *TokenSpace, UINTN Token);
  EFI_STATUS SetPointer(const EFI_GUID *TokenSpace, UINTN Token, UINTN *Size, const VOID *Buffer);
  // Walks of the store: tokens of one space in number order (0 starts and ends the walk; a token
  // or a named space the store does not hold is EFI_NOT_FOUND), and the named spaces (null starts
  // and ends it; the default space is not one of them).
  EFI_STATUS NextToken(const EFI_GUID *TokenSpace, UINTN *TokenNumber) const;
  EFI_STATUS NextTokenSpace(const EFI_GUID **TokenSpace) const;

  PCD_PROTOCOL ByNumber{};
  EFI_PCD_PROTOCOL BySpace{};

private:
  using Key = std::pair<std::vector<UINT8>, UINTN>; // GUID bytes, token number
  static Key MakeKey(const EFI_GUID *TokenSpace, UINTN Token);
  EFI_STATUS UndeclaredSet(const EFI_GUID *TokenSpace, UINTN Token);
  Timeline &Log_;
  std::map<Key, std::vector<UINT8>> Tokens_;
};

// Builds a HOB list (handoff HOB first, end HOB last) and publishes it as the HOB-list
// configuration table.
class HobListBuilder {
public:
  HobListBuilder();
  void AddGuidHob(const EFI_GUID &Name, const std::vector<UINT8> &Data); // data padded to 8 bytes
  void AddHob(UINT16 Type, const std::vector<UINT8> &BodyAfterHeader);
  // The boot mode the hand-off HOB reports (full configuration unless set).
  void SetBootMode(UINT32 BootMode);
  VOID *List(); // valid until the next Add
  EFI_STATUS Publish(EFI_BOOT_SERVICES *BootServices);

private:
  std::vector<UINT64> Storage_; // 8-byte aligned
  void Rebuild();
  std::vector<std::vector<UINT8>> Hobs_;
  UINT32 BootMode_ = 0;
  // Once published, a list stays readable for the simulator's life: a driver may have kept its
  // address, and an Add after Publish installs the new list in its place.
  EFI_BOOT_SERVICES *PublishedTo_ = nullptr;
  std::vector<std::vector<UINT64>> Retired_;
};

// The SMM side of the channel. A region table with a chosen number of entries and pages is
// published as a configuration table; Communicate hands each buffer to the scripted handler,
// which sees the real memory the driver filled, as the SMM handler would.
struct SmmMessageRecord {
  EFI_GUID HeaderGuid;
  std::vector<UINT8> Buffer; // the whole communicate buffer as it arrived
  UINTN CommSizeIn;          // *CommSize on entry, or 0 when no size was given
  bool SizeGiven;
};

class SmmCommunicationService {
public:
  explicit SmmCommunicationService(Timeline &Log) : Log_(Log) {}
  ~SmmCommunicationService();
  using Handler = std::function<void(VOID *CommBuffer, UINTN *CommSize)>;

  EFI_STATUS InstallProtocol(EFI_BOOT_SERVICES *BootServices);
  // Entry 0 is given one page like the others but is reserved for the platform. Every entry
  // starts free (Type EfiConventionalMemory).
  EFI_STATUS PublishRegionTable(EFI_BOOT_SERVICES *BootServices, UINT32 NumberOfEntries, UINT64 PagesPerEntry);
  EDKII_PI_SMM_COMMUNICATION_REGION_TABLE *RegionTable() const { return Table_; }
  EFI_MEMORY_DESCRIPTOR *Entry(UINT32 Index) const;

  void SetHandler(Handler H) { Handler_ = std::move(H); }
  const std::vector<SmmMessageRecord> &Messages() const { return Messages_; }
  EFI_STATUS Communicate(VOID *CommBuffer, UINTN *CommSize);
  EFI_SMM_COMMUNICATION_PROTOCOL Protocol{};

private:
  Timeline &Log_;
  Handler Handler_;
  std::vector<SmmMessageRecord> Messages_;
  EDKII_PI_SMM_COMMUNICATION_REGION_TABLE *Table_ = nullptr;
  std::vector<void *> Blocks_;
};

// Device models behind IoRead/IoWrite and MmioRead/MmioWrite. A port or address range without a
// model reads as all ones and ignores writes, as an unclaimed bus cycle does; every access is
// recorded on the timeline when tracing is on.
class IoSpace {
public:
  explicit IoSpace(Timeline &Log) : Log_(Log) {}
  using PortRead = std::function<UINT32(UINT16 Port, UINTN Width)>;
  using PortWrite = std::function<void(UINT16 Port, UINTN Width, UINT32 Value)>;
  using MmioReadFn = std::function<UINT64(UINTN Address, UINTN Width)>;
  using MmioWriteFn = std::function<void(UINTN Address, UINTN Width, UINT64 Value)>;

  void MapPorts(UINT16 First, UINT16 Count, PortRead Read, PortWrite Write);
  void MapMmio(UINTN Base, UINTN Size, MmioReadFn Read, MmioWriteFn Write);
  // A CMOS-style index/data pair: writing Index selects a byte of a 256-byte bank, Data reads and
  // writes it.
  void AddIndexedBank(UINT16 IndexPort, UINT16 DataPort, std::vector<UINT8> *Bank);
  void SetTrace(bool On) { Trace_ = On; }

  UINT32 ReadPort(UINT16 Port, UINTN Width);
  void WritePort(UINT16 Port, UINTN Width, UINT32 Value);
  UINT64 ReadMmio(UINTN Address, UINTN Width);
  void WriteMmio(UINTN Address, UINTN Width, UINT64 Value);

private:
  struct PortRange {
    UINT16 First;
    UINT16 Count;
    PortRead Read;
    PortWrite Write;
  };
  struct MmioRange {
    UINTN Base;
    UINTN Size;
    MmioReadFn Read;
    MmioWriteFn Write;
  };
  Timeline &Log_;
  std::vector<PortRange> Ports_;
  std::vector<MmioRange> Mmio_;
  bool Trace_ = true;
};

} // namespace sim
