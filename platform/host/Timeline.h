// Everything a boot did that the platform can see, in order: variables written, protocols
// installed, events signalled, status codes, SMM messages, images started, resets. Tests assert on
// it; tools print it.
#pragma once

#include <string>
#include <vector>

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

private:
  std::vector<TimelineEntry> Entries_;
};

} // namespace sim
