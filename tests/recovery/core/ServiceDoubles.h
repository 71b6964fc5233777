// Doubles of the outside services the recovery's start-up and triggers call: the policy switch,
// the platform-mode service, the two post-settings services, the protected-label registry, the
// local-recovery launcher, the cancel service, the embedded device and its path service. Their
// members take no interface pointer, so they answer from the one live ServiceDoubles object and
// record every call in it.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/uefi/Base.h"
#include "platform/uefi/SystemTable.h"

struct ServiceDoubles {
  ServiceDoubles();
  ~ServiceDoubles();
  ServiceDoubles(const ServiceDoubles &) = delete;
  ServiceDoubles &operator=(const ServiceDoubles &) = delete;

  // Installs the double of the service Guid names on a new handle.
  EFI_STATUS Install(const EFI_GUID &Guid);

  EFI_TPL LastCallTpl = 0; // the TPL of the latest call to any member

  BOOLEAN Vetoed = FALSE;
  int VetoQueries = 0;

  EFI_STATUS ModeStatus = EFI_SUCCESS;
  UINT32 ModeAnswer = 1;
  std::vector<UINT32> ModePresets; // what each query found in its argument

  std::vector<std::string> PostSettingsRuns; // "A" or "B", in call order

  EFI_STATUS LabelStatus = EFI_SUCCESS;
  std::vector<std::pair<std::u16string, UINTN>> Labels;

  EFI_STATUS LocalAnswer = EFI_SUCCESS;
  std::vector<std::pair<UINT32, std::vector<UINT8>>> LocalStarts; // request data empty when null

  EFI_STATUS CancelAnswer = EFI_SUCCESS;
  int Cancels = 0;

  BOOLEAN DeviceActive = TRUE;
  EFI_STATUS LocationStatus = EFI_SUCCESS;
  UINT8 Location[7] = {};
  std::vector<UINT8> ReferencePath; // empty: the path service answers null
};
