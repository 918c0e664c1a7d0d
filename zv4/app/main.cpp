// Zv4, the debugger.
#include "ZvCommandTable.h"
#include "ZvMain.h"
#include "ZvMainWindow.h"

int main(int argc, char** argv) {
  // The command interpreter, the script player and the symbol lookups join start-up.
  InstallCommandSeams();
  // The status bar, the execution actions and the focus broadcast join them.
  InstallWindowSeams();
  return ZvMain(argc, argv);
}
