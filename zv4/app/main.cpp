// Zv4, the debugger.
#include "ZvCommandTable.h"
#include "ZvMain.h"
#include "ZvMainWindow.h"
#include "ZvPlugHost.h"

int main(int argc, char** argv) {
  // The command interpreter, the script player and the symbol lookups join start-up.
  InstallCommandSeams();
  // The status bar, the execution actions, the focus broadcast and the plug-in host join them.
  InstallWindowSeams();
  InstallPluginHost();
  return ZvMain(argc, argv);
}
