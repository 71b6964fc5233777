// Stand-ins for the platform's protected-label registry and the excluded-volume marker. A test
// installs the registry, lets the code register labels, and asserts on what arrived; it can also
// protect labels itself, or make registrations fail.
#pragma once

#include <string>
#include <vector>

#include "platform/uefi/SystemTable.h"
#include "platform/services/VolumePolicy.h"
#include "Timeline.h"

namespace sim {

struct LabelRegistration {
  std::u16string Label;
  UINTN LabelLength; // as the caller gave it
};

class ProtectedLabelService {
public:
  explicit ProtectedLabelService(Timeline &Log) : Log_(Log) {}
  ~ProtectedLabelService();
  ProtectedLabelService(const ProtectedLabelService &) = delete;
  ProtectedLabelService &operator=(const ProtectedLabelService &) = delete;

  // The members take no This, so the one installed service is the one they reach.
  EFI_STATUS Install(EFI_BOOT_SERVICES *BootServices);
  PROTECTED_LABEL_PROTOCOL Protocol{};

  // Registrations as the code made them, accepted ones only.
  const std::vector<LabelRegistration> &Registrations() const { return Registrations_; }
  void Protect(std::u16string Label) { Protected_.push_back(std::move(Label)); }
  // Labels compare without regard to ASCII letter case, as FAT volume labels do.
  bool IsProtected(const std::u16string &Label) const;
  void FailRegistrations(EFI_STATUS Status) { FailWith_ = Status; } // EFI_SUCCESS accepts again

  // The behaviour behind the members. A length that does not match the label (characters plus
  // the NUL) is refused, so a caller's miscount shows.
  EFI_STATUS Register(const CHAR16 *Label, UINTN LabelLength);

private:
  Timeline &Log_;
  std::vector<LabelRegistration> Registrations_;
  std::vector<std::u16string> Protected_;
  EFI_STATUS FailWith_ = EFI_SUCCESS;
};

// Puts the exclusion marker on a handle (a file-system handle, normally).
EFI_STATUS InstallExcludedVolumeMarker(EFI_BOOT_SERVICES *BootServices, EFI_HANDLE Handle);

} // namespace sim
