// The status-code protocol of the simulated platform. Reports are kept whole, extended data
// included, because a test usually asserts on what a driver attached to an error, not only on the
// code itself.
#include "InstallOn.h"
#include "Simulator.h"

namespace sim {

namespace {

// The protocol member has no This, as on real firmware, so it finds the live simulator.
EFI_STATUS EFIAPI ReportStatusCode(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                   const EFI_GUID *CallerId, EFI_STATUS_CODE_DATA *Data) {
  return Simulator::Current().StatusCodes.Report(Type, Value, Instance, CallerId, Data);
}

std::string DescribeReport(const StatusCodeRecord &Record, bool CallerGiven, const EFI_STATUS_CODE_DATA *Data) {
  std::string Detail =
      "type=" + HexText(Record.Type) + " value=" + HexText(Record.Value) + " instance=" + HexText(Record.Instance);
  if (CallerGiven) {
    Detail += " caller=" + GuidText(Record.CallerId);
  }
  if (Data != nullptr) {
    Detail += " data=" + GuidText(Data->Type) + " size=" + HexText(Data->Size);
  }
  return Detail;
}

} // namespace

EFI_STATUS StatusCodeService::Install(EFI_BOOT_SERVICES *BootServices) {
  Protocol.ReportStatusCode = ReportStatusCode;
  return InstallOn(BootServices, EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID, &Protocol);
}

EFI_STATUS StatusCodeService::Report(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                     const EFI_GUID *CallerId, const EFI_STATUS_CODE_DATA *Data) {
  StatusCodeRecord Record{Type, Value, Instance, EFI_GUID{}, {}};
  if (CallerId != nullptr) {
    Record.CallerId = *CallerId;
  }
  // The record is as long as its own header says, payload included: that is what a status-code
  // listener downstream would copy, so a wrong HeaderSize or Size shows here as it would there.
  if (Data != nullptr) {
    const auto *Bytes = reinterpret_cast<const UINT8 *>(Data);
    Record.Data.assign(Bytes, Bytes + Data->HeaderSize + Data->Size);
  }
  Log_.Record("StatusCode", DescribeReport(Record, CallerId != nullptr, Data));
  Reports_.push_back(Record);
  // A listener may report codes itself, which would move Reports_; it gets its own copy.
  for (const Listener &Listen : std::vector<Listener>(Listeners_)) {
    Listen(Record);
  }
  return EFI_SUCCESS;
}

} // namespace sim
