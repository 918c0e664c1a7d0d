// The OS-awareness and crash-dump component: the crash dump of "-zvd=" at start-up and
// the target layer's readers of it, the shutdown report after a stop, the polls of the
// CPU load and of the core window, the OS names of the plug-in host, and the main
// window's "Save crashdump..." and "Load crashdump...".
#include "CoreWindow.h"
#include "CrashdumpLoader.h"
#include "OsAwareness.h"
#include "SaveDumpWindow.h"
#include "SwdModule.h"
#include "TargetSeams.h"
#include "ZvPlugHost.h"
#include "ZvPoll.h"
#include "ZvRegistry.h"

namespace {
void InstallOsSeams() {
  TargetSeams.CrashdumpLoaded = &CrashdumpLoaded;
  TargetSeams.ReadCrashdumpMemory = &ReadCrashdumpMemory;
  TargetSeams.DumpReadCpuRegister = &DumpReadCpuRegister;
  TargetSeams.DumpReadSdiRegister = &DumpReadSdiReg;
  TargetSeams.ReportOsShutdown = &ReportOsShutdown;
  SwdChips.SelectCurrentOsThread = &SelectCurrentOsThread;
  PlugOsNames = {&WexTaskIdName, &WexTimerIdName, &WexPrimitiveName,
                 &VtRunLevelName, &VtErrorIdName, &VtShutDownReasonName};
}
}  // namespace

ZV_COMPONENT(OsAwareness, kLayerViews) {
  InstallOsSeams();
  // The seams again once the lower layers' start-up has set up the target layer.
  AddStartupStep(kStartupProgram, 90, &InstallOsSeams);
  AddStartupStep(kStartupDocks, 20, &LoadCrashdump);
  AddStartupStep(kStartupPostInit, 61, [] {
    if (!FindPollEntry(nullptr, &OsAwarenessPoll)) AddPollEntry(nullptr, &OsAwarenessPoll);
  });
  AddStartupStep(kStartupPostInit, 65, [] {
    if (!FindPollEntry(nullptr, &CoreWindowPoll)) AddPollEntry(nullptr, &CoreWindowPoll);
  });
  AddActionHandler("actionSave_crashdump", &ShowSaveCrashdumpDialog);
  AddActionHandler("actionLoad_crashdump", &ChooseCrashdumpAndRestart);
}
