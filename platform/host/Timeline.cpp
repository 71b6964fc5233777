// The simulator's record of observable effects. Kept deliberately plain: an ordered list of
// (kind, text) pairs is enough to assert order and content, and prints as a readable boot log.
#include "Timeline.h"

#include <cstdio>
#include <utility>

namespace sim {

void Timeline::Record(std::string Kind, std::string Detail) {
  if (Kind == "Fault") {
    Faults_.push_back(Detail);
  }
  Entries_.push_back(TimelineEntry{std::move(Kind), std::move(Detail)});
}

std::vector<TimelineEntry> Timeline::OfKind(const std::string &Kind) const {
  std::vector<TimelineEntry> Matching;
  for (const TimelineEntry &Entry : Entries_) {
    if (Entry.Kind == Kind) {
      Matching.push_back(Entry);
    }
  }
  return Matching;
}

long Timeline::Find(const std::string &Kind, const std::string &Text, size_t From) const {
  for (size_t Index = From; Index < Entries_.size(); ++Index) {
    const TimelineEntry &Entry = Entries_[Index];
    if (Entry.Kind == Kind && Entry.Detail.find(Text) != std::string::npos) {
      return static_cast<long>(Index);
    }
  }
  return -1;
}

std::string Timeline::Dump() const {
  std::string Text;
  for (const TimelineEntry &Entry : Entries_) {
    Text += Entry.Kind;
    Text += ": ";
    Text += Entry.Detail;
    Text += '\n';
  }
  return Text;
}

std::string GuidText(const EFI_GUID &Guid) {
  char Text[37];
  std::snprintf(Text, sizeof(Text), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", Guid.Data1, Guid.Data2,
                Guid.Data3, Guid.Data4[0], Guid.Data4[1], Guid.Data4[2], Guid.Data4[3], Guid.Data4[4], Guid.Data4[5],
                Guid.Data4[6], Guid.Data4[7]);
  return Text;
}

std::string HexText(UINT64 Value) {
  char Text[19];
  std::snprintf(Text, sizeof(Text), "0x%llX", static_cast<unsigned long long>(Value));
  return Text;
}

std::string NameText(const CHAR16 *Name) {
  std::string Text;
  if (Name == nullptr) {
    return "(null)";
  }
  // Variable names are UCS-2, so every character is a single code unit of the basic plane.
  for (; *Name != 0; ++Name) {
    const UINT32 Code = *Name;
    if (Code < 0x80) {
      Text += static_cast<char>(Code);
    } else if (Code < 0x800) {
      Text += static_cast<char>(0xC0 | (Code >> 6));
      Text += static_cast<char>(0x80 | (Code & 0x3F));
    } else {
      Text += static_cast<char>(0xE0 | (Code >> 12));
      Text += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
      Text += static_cast<char>(0x80 | (Code & 0x3F));
    }
  }
  return Text;
}

} // namespace sim
