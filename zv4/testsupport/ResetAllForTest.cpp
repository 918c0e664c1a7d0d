// One reset for every registry and seam. Each table is reset only when its header is
// visible, that is when the program links its layer; when a table goes away, its lines
// here go with it.
//
// The reset functions are declared here rather than through their headers, which pull in
// much of Qt: this file is compiled once for every test program. A declaration that no
// longer matches its header's fails the link.
#include "ResetAllForTest.h"

#if __has_include("ZvRegistry.h")
void ResetRegistries();
#endif
#if __has_include("ZvConfigSeams.h")
void RestoreDefaultConfigHooks();
#endif
#if __has_include("TargetSeams.h")
void RestoreDefaultTargetSeams();
#endif
#if __has_include("TargetAreas.h")
void ClearTargetAreas();
#endif
#if __has_include("TargetAccess.h")
void RestoreDefaultAccessTables();
#endif
#if __has_include("SwdModule.h")
void RestoreDefaultSwdHooks();
#endif
#if __has_include("ZvFlashMonitor.h")
void RestoreDefaultMonitorSeams();
#endif
#if __has_include("ZvWatchItem.h")
void RestoreDefaultWatchOps();
#endif
#if __has_include("ZvlLoad.h")
void RestoreDefaultLoadSeams();
#endif
#if __has_include("ThumbDisassembler.h")
#include "ThumbDisassembler.h"
#endif

void ResetAllForTest() {
#if __has_include("ZvRegistry.h")
  ResetRegistries();
#endif
#if __has_include("ZvConfigSeams.h")
  RestoreDefaultConfigHooks();
#endif
#if __has_include("TargetSeams.h")
  RestoreDefaultTargetSeams();
#endif
#if __has_include("TargetAreas.h")
  ClearTargetAreas();
#endif
#if __has_include("TargetAccess.h")
  RestoreDefaultAccessTables();
#endif
#if __has_include("SwdModule.h")
  RestoreDefaultSwdHooks();
#endif
#if __has_include("ThumbDisassembler.h")
  SetThumbServices({});
#endif
#if __has_include("ZvFlashMonitor.h")
  RestoreDefaultMonitorSeams();
#endif
#if __has_include("ZvWatchItem.h")
  RestoreDefaultWatchOps();
#endif
#if __has_include("ZvlLoad.h")
  RestoreDefaultLoadSeams();
#endif
}
