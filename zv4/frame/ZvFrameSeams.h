#pragma once
// What start-up, shut-down and the main window's event handling call in subsystems
// that are built elsewhere (symbol database, target connection, memory maps, debug
// windows, OS awareness, plug-ins, scripts, remote control, scope, update, help,
// status bar). Each slot starts with a default that does nothing (or reports "not
// there"); the owning module installs its own function at start-up or from a static
// initialiser. Callers never test the slots.
#include <cstdint>

#include "ZvPoll.h"

class QString;
class QWidget;

struct ZvFrameSeams {
  // ---- program entry and exit
  void (*SdbInit)();       // the empty symbol-database root
  void (*SdbTerminate)();  // frees all symbol databases

  // ---- main-window construction, in this order
  void (*BuildCommandTable)();       // before the output window is created
  void (*CreateDockWindows)();       // watch, breakpoint, stack, context, CPU, browse, disassembly
  void (*LoadCrashdump)(const char* Path);  // called with "" when no dump was named
  void (*LoadFlashTypes)();

  // ---- PostInit, in this order
  void (*SocDetectInit)();
  void (*ConnectTarget)();
  void (*ReadLoadSets)();
  void (*InitBreakpoints)();
  void (*SelectCpuModule)();
  // The nine poll callbacks registered with a null context; empty slots are skipped.
  PollCallback DebugMonitorNotify, OsAwarenessPoll, ProcessWindowPoll, WatchPoll,
      RunControlPoll, CoreWindowPoll, OsThreadWindowPoll, StackPoll, LocalsPoll;
  void (*CreateProfilingWindow)();
  void (*FinishLoad)();
  void (*CpuAnnounce)();
  void (*CreateSc144xxDefaultMaps)();
  void (*CreateSc144xxMipsDefaultMaps)();
  void (*SocCreateDefaultMaps)();
  void (*StartScript)(const char* Path);
  void (*LoadPlugins)();
  void (*CreateUpdateWindow)();
  void (*ShowWatchDock)();

  // ---- remote control
  bool (*ZvrCreatePipe)(const char* Name);
  void (*ZvrClosePipes)();
  void (*ZvrPipeEvent)(uint32_t State);

  // ---- scope
  uint32_t (*ScopeStart)();  // Win32 error; StartScope prints the failure
  void (*StopScope)();

  // ---- shut-down
  void (*DisconnectTarget)();
  void (*ClearFlashTypes)();

  // ---- the command interpreter: executes one line typed into the output window
  void (*ExecuteCommandLine)(const QString& Line);

  // ---- actions of the main window's events
  void (*PrepareSdbLoad)();                                  // 1005
  void (*FinishLoadMarshalled)();                            // 1006
  void (*UpdateBptViews)();                                  // 1008
  void (*ShowDebugLocation)(uint32_t Kind, uint32_t Value);  // 1014
  void (*ReconnectOnProbeArrival)();                         // 1015
  void (*RefreshDeviceList)();                               // 1015, 1033 (setup dialog open)
  void (*UpdateDownloadFinished)();                          // 1016
  void (*UpdateDownloadVersion)(const char* Text);           // 1017
  void (*DeleteAllBreakpoints)();                            // 1021
  void (*NotifyFocusRange)(int Sender, int Type, uint32_t FromKind, uint32_t FromValue,
                           uint32_t ToKind, uint32_t ToValue, bool RestoreFocus);  // 1022, links
  void (*UpdateSrcBptMarks)();                               // 1023
  void (*ShowDeviceStatus)(const char* Text, const char* ToolTip);  // 1026
  void (*ShowInterfaceLabel)(const char* Text);              // 1028
  void (*ShowRunState)(uint8_t Running);                     // 1029
  void (*CpuRunControl)(uint32_t Mode, uint32_t Kind, uint32_t Value);  // 1030
  void (*ShowBoxInfo)(const char* Text);                     // 1031
  void (*StoreEjtagAccessError)(uint32_t Method, uint32_t Address);     // 1032
  void (*ShowSdiError)(const char* Text);                    // 1020
  void (*ResyncDebugLink)();                                 // after "SDI..." lines

  // ---- output window
  bool (*BrowseFindText)(const QString& Word);  // false: no symbol browser exists
  void (*ShowCommandListHelp)();
  void (*ShowCommandHelp)(const QString& Topic);
  void (*FixCpuMismatch)();
};

extern ZvFrameSeams FrameSeams;
// Puts every slot back to its default (tests).
void RestoreDefaultFrameSeams();
