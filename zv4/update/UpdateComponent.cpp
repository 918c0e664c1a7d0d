// The update window joins the program: the update action, the start-up step that creates
// the window, the two download events and the installer's last check at exit.
#include "UpdateWindow.h"
#include "ZvMainWindow.h"
#include "ZvRegistry.h"

ZV_COMPONENT(UpdateWindow, kLayerViews) {
  AddActionHandler("actionUpdate", [] { ShowUpdateWindow(); });
  AddStartupStep(kStartupPostInit, 150, &CreateUpdateWindow);
  AddStartupStep(kShutdownProgram, 10, &RecheckInstallerAtExit);
  MainWindowEvents.UpdateDownloadFinished.Add([] { UpdateDownloadFinished(); });
  MainWindowEvents.UpdateDownloadVersion.Add([](const char* Version) { UpdateDownloadVersion(Version); });
}
