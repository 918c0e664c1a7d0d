// Zv4, the debugger.
#include "ZvCommandTable.h"
#include "ZvMain.h"

int main(int argc, char** argv) {
  // The command interpreter, the script player and the symbol lookups join start-up.
  InstallCommandSeams();
  return ZvMain(argc, argv);
}
