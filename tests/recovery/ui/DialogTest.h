// The fixture of the dialog tests: the simulator with its HII database, the driver's main string
// package registered as the entry point registers it, and the three dialog stand-ins. The derived
// fixtures leave out the services a test needs to be missing.
#pragma once

#include <string>
#include <vector>

#include "platform/host/DialogServices.h"
#include "recovery/ui/StringPackages.h"
#include "platform/lib/Guid.h"
#include "support/AllocationFailures.h"
#include "support/SimulatorTest.h"

class DialogTest : public SimulatorTest {
protected:
  void SetUp() override {
    SimulatorTest::SetUp();
    if (InstallHii) {
      ASSERT_EQ(Sim.Hii.Install(gBS), EFI_SUCCESS);
      EFI_HII_HANDLE Main = nullptr;
      ASSERT_EQ(RegisterMainPackageList(&Main), EFI_SUCCESS);
    }
    if (InstallServices) {
      ASSERT_EQ(Dialogs.InstallAll(gBS), EFI_SUCCESS);
    }
  }

  // One run of a dialog under ForEachAllocationFailure: a failed call, with a status that names
  // the missing memory or text, shows nothing; a call that goes on shows one box.
  void ExpectOneScreenOnlyOnSuccess(EFI_STATUS Status, size_t ScreensBefore, unsigned long Nth) const {
    if (EFI_ERROR(Status)) {
      EXPECT_TRUE(Status == EFI_OUT_OF_RESOURCES || Status == EFI_NOT_FOUND) << Nth;
      EXPECT_EQ(Dialogs.Screens().size(), ScreensBefore) << Nth;
    } else {
      EXPECT_EQ(Dialogs.Screens().size(), ScreensBefore + 1) << Nth;
    }
  }

  bool InstallHii = true;
  bool InstallServices = true;
  sim::DialogServices Dialogs{Sim.Log};
};

// For tests that install the dialog services themselves, or leave them out.
class DialogWithoutServicesTest : public DialogTest {
protected:
  DialogWithoutServicesTest() { InstallServices = false; }
};

// A platform without HII: no string can be fetched and no package list registered.
class DialogWithoutHiiTest : public DialogTest {
protected:
  DialogWithoutHiiTest() { InstallHii = false; }
};
