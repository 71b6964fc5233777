// The HOB list the simulated PEI phase hands to DXE: the hand-off HOB, whatever HOBs a test adds,
// the end HOB. Every HOB is a multiple of 8 bytes long, so each one after the first starts on an
// 8-byte boundary as code walking the list expects.
#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "Simulator.h"

namespace sim {

namespace {

constexpr UINT32 EFI_HOB_HANDOFF_TABLE_VERSION = 0x0009;
constexpr size_t HOB_ALIGNMENT = 8;
// HobLength is 16 bits and must stay a multiple of 8.
constexpr size_t MAX_HOB_LENGTH = 0xFFFF & ~(HOB_ALIGNMENT - 1);

std::vector<UINT8> MakeHob(UINT16 Type, const std::vector<UINT8> &Body) {
  const size_t Length = (sizeof(EFI_HOB_GENERIC_HEADER) + Body.size() + HOB_ALIGNMENT - 1) & ~(HOB_ALIGNMENT - 1);
  if (Length > MAX_HOB_LENGTH) {
    throw std::length_error("a HOB holds at most 65528 bytes");
  }
  std::vector<UINT8> Hob(Length, 0);
  const EFI_HOB_GENERIC_HEADER Header{Type, static_cast<UINT16>(Length), 0};
  std::memcpy(Hob.data(), &Header, sizeof(Header));
  std::copy(Body.begin(), Body.end(), Hob.begin() + sizeof(Header));
  return Hob;
}

EFI_PHYSICAL_ADDRESS AddressOf(const void *Pointer) { return reinterpret_cast<UINTN>(Pointer); }

} // namespace

HobListBuilder::HobListBuilder() { Rebuild(); }

void HobListBuilder::AddGuidHob(const EFI_GUID &Name, const std::vector<UINT8> &Data) {
  std::vector<UINT8> Body(sizeof(EFI_GUID) + Data.size());
  std::memcpy(Body.data(), &Name, sizeof(EFI_GUID));
  std::copy(Data.begin(), Data.end(), Body.begin() + sizeof(EFI_GUID));
  AddHob(EFI_HOB_TYPE_GUID_EXTENSION, Body);
}

void HobListBuilder::AddHob(UINT16 Type, const std::vector<UINT8> &BodyAfterHeader) {
  Hobs_.push_back(MakeHob(Type, BodyAfterHeader));
  Rebuild();
  if (PublishedTo_ != nullptr) {
    // The table is replaced in place under its GUID; an error here would be the simulator's own.
    if (EFI_ERROR(PublishedTo_->InstallConfigurationTable(&EFI_HOB_LIST_GUID, List()))) {
      throw std::runtime_error("the HOB list could not be published again");
    }
  }
}

void HobListBuilder::SetBootMode(UINT32 BootMode) {
  BootMode_ = BootMode;
  Rebuild();
  if (PublishedTo_ != nullptr && EFI_ERROR(PublishedTo_->InstallConfigurationTable(&EFI_HOB_LIST_GUID, List()))) {
    throw std::runtime_error("the HOB list could not be published again");
  }
}

VOID *HobListBuilder::List() { return Storage_.data(); }

EFI_STATUS HobListBuilder::Publish(EFI_BOOT_SERVICES *BootServices) {
  if (BootServices == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = BootServices->InstallConfigurationTable(&EFI_HOB_LIST_GUID, List());
  if (!EFI_ERROR(Status)) {
    PublishedTo_ = BootServices;
  }
  return Status;
}

void HobListBuilder::Rebuild() {
  size_t Bytes = sizeof(EFI_HOB_HANDOFF_INFO_TABLE) + sizeof(EFI_HOB_GENERIC_HEADER);
  for (const std::vector<UINT8> &Hob : Hobs_) {
    Bytes += Hob.size();
  }
  if (PublishedTo_ != nullptr) {
    Retired_.push_back(std::move(Storage_));
  }
  Storage_.assign(Bytes / sizeof(UINT64), 0);

  auto *Start = reinterpret_cast<UINT8 *>(Storage_.data());
  UINT8 *Next = Start + sizeof(EFI_HOB_HANDOFF_INFO_TABLE);
  for (const std::vector<UINT8> &Hob : Hobs_) {
    std::memcpy(Next, Hob.data(), Hob.size());
    Next += Hob.size();
  }
  const EFI_HOB_GENERIC_HEADER End{EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER), 0};
  std::memcpy(Next, &End, sizeof(End));

  // The list owns no memory beyond itself: the simulator's allocator serves DXE, so the hand-off
  // HOB describes a memory range that ends with the list and leaves nothing free in it.
  EFI_HOB_HANDOFF_INFO_TABLE Handoff{};
  Handoff.Header = {EFI_HOB_TYPE_HANDOFF, sizeof(EFI_HOB_HANDOFF_INFO_TABLE), 0};
  Handoff.Version = EFI_HOB_HANDOFF_TABLE_VERSION;
  Handoff.BootMode = BootMode_;
  Handoff.EfiMemoryBottom = AddressOf(Start);
  Handoff.EfiMemoryTop = AddressOf(Start + Bytes);
  Handoff.EfiFreeMemoryBottom = AddressOf(Start + Bytes);
  Handoff.EfiFreeMemoryTop = AddressOf(Start + Bytes);
  Handoff.EfiEndOfHobList = AddressOf(Next);
  std::memcpy(Start, &Handoff, sizeof(Handoff));
}

} // namespace sim
