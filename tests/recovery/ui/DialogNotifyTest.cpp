// The notifications a caller sends around its dialogs: the main package-list GUID in the order
// sent, and nothing at all on a platform without the service.
#include "DialogTest.h"
#include "recovery/ui/DialogNotify.h"

namespace {

TEST_F(DialogTest, NotificationsCarryTheMainPackageListInOrder) {
  NotifyBeforeDialog();
  NotifyAfterDialog();
  ASSERT_EQ(Dialogs.Notifications().size(), 2u);
  EXPECT_EQ(Dialogs.Notifications()[0].Member, "BeforeDialog");
  EXPECT_EQ(Dialogs.Notifications()[1].Member, "AfterDialog");
  const long Before = Sim.Log.Find("Dialog", "BeforeDialog 09F004D3-38F7-4DFE-AFA2-EF2DEE284130");
  const long After = Sim.Log.Find("Dialog", "AfterDialog 09F004D3-38F7-4DFE-AFA2-EF2DEE284130");
  EXPECT_GE(Before, 0);
  EXPECT_GT(After, Before);
}

TEST_F(DialogWithoutServicesTest, NotificationsWithoutServiceDoNothingUntilItArrives) {
  NotifyBeforeDialog();
  NotifyAfterDialog();
  EXPECT_TRUE(Sim.Log.OfKind("Dialog").empty());
  ASSERT_EQ(Dialogs.InstallNotify(gBS), EFI_SUCCESS);
  NotifyBeforeDialog();
  EXPECT_EQ(Dialogs.Notifications().size(), 1u);
}

} // namespace
