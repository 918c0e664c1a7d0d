// The target layer's steps in the main window's start-up and shut-down. Connecting and
// choosing the CPU module first enter the modules of this build (WireTargetModules); the
// debug monitor's and run control's poll callbacks join the poll list in their places.
#include "Breakpoints.h"
#include "CpuHooks.h"
#include "DebugMonitor.h"
#include "RunControl.h"
#include "TargetMemory.h"
#include "TargetWiring.h"
#include "ZvPoll.h"
#include "ZvRegistry.h"

ZV_COMPONENT(TargetStartup, kLayerTargetAccess) {
  AddStartupStep(kStartupPostInit, 20, [] {
    WireTargetModules();
    ConnectTarget();
  });
  AddStartupStep(kStartupPostInit, 40, &InitBreakpoints);
  AddStartupStep(kStartupPostInit, 50, [] {
    WireTargetModules();
    SelectCpuModule();
  });
  AddStartupStep(kStartupPostInit, 60, [] { AddPollEntry(nullptr, &DebugMonitorNotify); });
  AddStartupStep(kStartupPostInit, 64, [] { AddPollEntry(nullptr, &RunControlPoll); });
  // The part is identified by now (its chip support's steps come before): a breakpoint of
  // the project where it runs no code is refused.
  AddStartupStep(kStartupPostInit, 125, &RefuseBreakpointsWhereNoCodeRuns);
  AddStartupStep(kStartupPostInit, 90, [] {
    if (CpuHooks.CpuAnnounce) CpuHooks.CpuAnnounce();
  });
  AddStartupStep(kShutdownWindow, 10, &DisconnectTarget);
}
