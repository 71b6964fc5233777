// Everything a boot did that the platform can see, in order: variables written, protocols
// installed, events signalled, status codes, SMM messages, images started, resets. Tests assert on
// it; tools print it.
#pragma once

#include <string>
#include <vector>

#include "platform/uefi/Base.h"

namespace sim {

struct TimelineEntry {
  std::string Kind;   // "SetVariable", "InstallProtocol", "StatusCode", "SmmMessage", "Reset", ...
  std::string Detail; // a one-line description for people; tests match on it
};

class Timeline {
public:
  void Record(std::string Kind, std::string Detail);
  const std::vector<TimelineEntry> &Entries() const { return Entries_; }
  std::vector<TimelineEntry> OfKind(const std::string &Kind) const;
  // Index of the first entry of Kind whose Detail contains Text, at or after From; -1 when none.
  long Find(const std::string &Kind, const std::string &Text, size_t From = 0) const;
  std::string Dump() const; // one line an entry
  void Clear() { Entries_.clear(); }
  // Entries of kind "Fault" are also kept here, untouched by Clear, until a test takes them.
  const std::vector<std::string> &Faults() const { return Faults_; }
  void ClearFaults() { Faults_.clear(); }

private:
  std::vector<TimelineEntry> Entries_;
  std::vector<std::string> Faults_;
};

// The spellings every Detail uses, so a test can build the text it looks for the same way:
// GUIDs in the registry form (8BE4DF61-93CA-11D2-AA0D-00E098032B8C), numbers as 0x-prefixed
// upper-case hex without padding, UCS-2 names as UTF-8.
std::string GuidText(const EFI_GUID &Guid);
std::string HexText(UINT64 Value);
std::string NameText(const CHAR16 *Name);

} // namespace sim
