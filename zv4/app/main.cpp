// Zv4, the debugger.
#include "SwdWindows.h"
#include "ZvCommandTable.h"
#include "ZvMain.h"
#include "ZvMainWindow.h"
#include "ZvMap.h"
#include "ZvPlugHost.h"
#include "ZvRegistry.h"

int main(int argc, char** argv) {
  // The command interpreter, the script player and the symbol lookups join start-up.
  InstallCommandSeams();
  // The status bar, the execution actions, the focus broadcast and the plug-in host join them.
  InstallWindowSeams();
  InstallPluginHost();
  // The memory areas; the load pipeline and its window build on them.
  InstallMapSeams();
  // The SWD module's register survey and break-in windows.
  InstallSwdWindows();
  // The components add their start-up and shut-down steps (lower layers first).
  InstallComponents();
  return ZvMain(argc, argv);
}
