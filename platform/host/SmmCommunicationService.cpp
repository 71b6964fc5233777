// The SMM side of the simulated platform: the SMM Communication protocol and the region table of
// communication buffers. The region is memory the platform set aside before DXE, not something a
// driver allocated, so it comes from the host and stays out of the allocation tracker; the
// service frees it when it goes.
#include <cstdlib>
#include <cstring>

#include "InstallOn.h"
#include "Simulator.h"
#include "platform/standin/SmmCommunicateRequest.h"
#include "platform/standin/SmmRegionTable.h"

namespace sim {

namespace {

// The member gets This, but only one simulator is live, and it owns the one protocol instance.
EFI_STATUS EFIAPI SmmCommunicate(const EFI_SMM_COMMUNICATION_PROTOCOL *This, VOID *CommBuffer, UINTN *CommSize) {
  SmmCommunicationService &Smm = Simulator::Current().Smm;
  if (This != &Smm.Protocol) {
    return EFI_INVALID_PARAMETER;
  }
  return Smm.Communicate(CommBuffer, CommSize);
}

} // namespace

SmmCommunicationService::~SmmCommunicationService() {
  for (void *Block : Blocks_) {
    std::free(Block);
  }
}

EFI_STATUS SmmCommunicationService::InstallProtocol(EFI_BOOT_SERVICES *BootServices) {
  Protocol.Communicate = SmmCommunicate;
  return InstallOn(BootServices, EFI_SMM_COMMUNICATION_PROTOCOL_GUID, &Protocol);
}

EFI_STATUS SmmCommunicationService::PublishRegionTable(EFI_BOOT_SERVICES *BootServices, UINT32 NumberOfEntries,
                                                       UINT64 PagesPerEntry) {
  if (BootServices == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Pages = 0;
  EFI_STATUS Status = SmmRegionTablePages(NumberOfEntries, PagesPerEntry, &Pages);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  void *Block = std::aligned_alloc(EFI_PAGE_SIZE, EfiPagesToSize(Pages));
  if (Block == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  EDKII_PI_SMM_COMMUNICATION_REGION_TABLE *Table = nullptr;
  Status = LayOutSmmRegionTable(Block, EfiPagesToSize(Pages), NumberOfEntries, PagesPerEntry, &Table);
  if (!EFI_ERROR(Status)) {
    Status = BootServices->InstallConfigurationTable(&EDKII_PI_SMM_COMMUNICATION_REGION_TABLE_GUID, Table);
  }
  if (EFI_ERROR(Status)) {
    std::free(Block);
    return Status;
  }
  // A table published earlier stays allocated: a driver may still hold its entries' addresses.
  Blocks_.push_back(Block);
  Table_ = Table;
  return EFI_SUCCESS;
}

EFI_MEMORY_DESCRIPTOR *SmmCommunicationService::Entry(UINT32 Index) const { return SmmRegionTableEntry(Table_, Index); }

EFI_STATUS SmmCommunicationService::Communicate(VOID *CommBuffer, UINTN *CommSize) {
  UINTN Size = 0;
  EFI_STATUS Status = CheckSmmCommunicateRequest(CommBuffer, CommSize, &Size);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  const auto *Header = static_cast<const EFI_SMM_COMMUNICATE_HEADER *>(CommBuffer);

  const auto *Bytes = static_cast<const UINT8 *>(CommBuffer);
  SmmMessageRecord Record{Header->HeaderGuid, std::vector<UINT8>(Bytes, Bytes + Size),
                          CommSize != nullptr ? *CommSize : 0, CommSize != nullptr};
  Log_.Record("SmmMessage", GuidText(Record.HeaderGuid) + " size=" + HexText(Size) +
                                (CommSize != nullptr ? "" : " (size from header)"));
  Messages_.push_back(std::move(Record));

  if (Handler_) {
    UINTN HandlerSize = Size;
    Handler_(CommBuffer, CommSize != nullptr ? CommSize : &HandlerSize);
  }
  return EFI_SUCCESS;
}

} // namespace sim
