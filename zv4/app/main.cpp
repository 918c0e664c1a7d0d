// Zv4, the debugger.
#include "ProgramStart.h"
#include "ZvMain.h"
#include "ZvMap.h"
#include "ZvRegistry.h"

int main(int argc, char** argv) {
  PlatformProgramStart();
  // "--help", and a start without a display, end here, before the toolkit is touched.
  int early = ExitBeforeToolkit(std::vector<std::string>(argv, argv + argc));
  if (early >= 0) return early;
  // The memory areas; the load pipeline and its window build on them.
  InstallMapSeams();
  // Every component of the linked libraries, lower layers first: commands, main-window
  // actions, the plug-in host, the windows of the debug modules, start-up and shut-down steps.
  InstallComponents();
  return ZvMain(argc, argv);
}
