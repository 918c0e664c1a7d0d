// The Setup dialog's part of the main window: the Options action opens it, and a changed
// probe list (events 1015 and 1033) refreshes its Interface page while it is open.
#include "ZvMainWindow.h"
#include "ZvRegistry.h"
#include "ZvSetupWindow.h"

ZV_COMPONENT(SetupDialog, kLayerViews) {
  AddActionHandler("actionOptions", &ShowSetupDialog);
  MainWindowEvents.RefreshDeviceList.Add([] {
    if (ZvSetupWindow* dialog = ZvSetupWindow::Instance()) dialog->RefreshDeviceList();
  });
}
