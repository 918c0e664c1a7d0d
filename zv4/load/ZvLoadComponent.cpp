// The load pipeline's part of the main window: at start-up the load sets are read (symbols
// only, the target is not touched) after the target was connected, and the load is
// finished once the poll callbacks are in place; the events that marshal the preparation
// and the finish to the GUI thread (1005, 1006) run them there. The target layer asks for
// the top of the loaded code, and the main window's "Load..." action opens the load window; remote control
// gets the load's progress and opens the window for its load request.
#include "TargetSeams.h"
#include "ZvLoadWindow.h"
#include "ZvMainWindow.h"
#include "ZvRegistry.h"
#include "ZvRemote.h"
#include "ZvlLoad.h"

ZV_COMPONENT(LoadPipeline, kLayerLoad) {
  AddStartupStep(kStartupPostInit, 30, [] { ReadLoadSets(); });
  AddStartupStep(kStartupPostInit, 80, [] { FinishLoad(); });
  MainWindowEvents.PrepareSdbLoad.Add([] { PrepareSdbLoad(); });
  MainWindowEvents.FinishLoad.Add([] { FinishLoad(); });
  TargetSeams.CodeTop = [] { return LoadState.CodeTop.Address; };
  AddActionHandler("actionLoad", &OpenLoadWindow);
  // Remote control: the load's progress goes to the client, and its load request opens
  // the window, which starts loading by itself.
  LoadSeams.ZvrSendProgress = &ZvrSendProgress;
  LoadSeams.ZvrUpdateProgress = &ZvrUpdateProgress;
  ZvrOpenLoadWindow.Set([] {
    LoadAutoStart = true;
    OpenLoadWindow();
    LoadAutoStart = false;  // also when a running load kept the window from opening
  });
}
