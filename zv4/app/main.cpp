// Zv4, the debugger.
#include "ZvMain.h"
#include "ZvMap.h"
#include "ZvRegistry.h"
#include "ZvlLoad.h"

int main(int argc, char** argv) {
  // Every component of the linked libraries: commands, main-window actions, the plug-in
  // host, the windows of the debug modules.
  InstallComponents();
  // The memory areas (with flash types and SoC detection at start-up), then the load
  // pipeline, which builds on them.
  InstallMapSeams();
  InstallMapFrameSeams();
  InstallLoadSeams();
  return ZvMain(argc, argv);
}
