/*
 * Keeps one snapshot per section name in a process-wide map, taken when the name is first
 * registered, and copies it back over the live bytes on request; registration therefore has to
 * come before the section is written to.
 */
#include "ImageState.h"

#include <cstring>
#include <map>

namespace sim {

namespace {

struct Section {
  unsigned char *Start;
  unsigned char *Stop;
  std::vector<unsigned char> First;
};

// A function-local registry: registrations run from other translation units' initialisers, in an
// order nobody controls.
std::map<std::string, Section> &Registry() {
  static std::map<std::string, Section> Sections;
  return Sections;
}

} // namespace

int RegisterImageState(const char *Name, unsigned char *Start, unsigned char *Stop) {
  auto &Sections = Registry();
  // Later registrations of a name are ignored: taking the bytes again could capture state that has
  // already changed.
  if (Sections.find(Name) == Sections.end()) {
    Sections.emplace(Name, Section{Start, Stop, std::vector<unsigned char>(Start, Stop)});
  }
  return 0;
}

bool RestoreImageState(const std::string &Name) {
  auto It = Registry().find(Name);
  if (It == Registry().end()) {
    return false;
  }
  Section &State = It->second;
  // An empty section leaves nothing to copy, and data() of an empty vector may be null.
  if (!State.First.empty()) {
    std::memcpy(State.Start, State.First.data(), State.First.size());
  }
  return true;
}

void RestoreAllImageState() {
  for (auto &[Name, State] : Registry()) {
    RestoreImageState(Name);
  }
}

std::vector<std::string> RegisteredImageStates() {
  std::vector<std::string> Names;
  for (auto &[Name, State] : Registry()) {
    Names.push_back(Name);
  }
  return Names;
}

} // namespace sim
