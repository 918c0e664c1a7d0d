// Zv4, the debugger.
#include "SwdWindows.h"
#include "ZvCommandTable.h"
#include "ZvMain.h"
#include "ZvMainWindow.h"
#include "ZvMap.h"
#include "ZvPlugHost.h"
#include "ZvlLoad.h"

int main(int argc, char** argv) {
  // The command interpreter, the script player and the symbol lookups join start-up.
  InstallCommandSeams();
  // The status bar, the execution actions, the focus broadcast and the plug-in host join them.
  InstallWindowSeams();
  InstallPluginHost();
  // The memory areas (with flash types and SoC detection at start-up), then the load
  // pipeline and its window, which build on them.
  InstallMapSeams();
  InstallMapFrameSeams();
  InstallLoadSeams();
  // The SWD module's register survey and break-in windows.
  InstallSwdWindows();
  return ZvMain(argc, argv);
}
