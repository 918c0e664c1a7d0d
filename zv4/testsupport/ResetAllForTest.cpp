// One reset for every registry and seam. Each table is reset only when its header is
// visible, that is when the program links its layer; when a table goes away, its lines
// here go with it.
#include "ResetAllForTest.h"

#if __has_include("ZvRegistry.h")
#include "ZvRegistry.h"
#endif
#if __has_include("ZvConfigSeams.h")
#include "ZvConfigSeams.h"
#endif
#if __has_include("TargetSeams.h")
#include "TargetSeams.h"
#endif
#if __has_include("TargetAreas.h")
#include "TargetAreas.h"
#endif
#if __has_include("TargetAccess.h")
#include "TargetAccess.h"
#endif
#if __has_include("SwdModule.h")
#include "SwdModule.h"
#endif
#if __has_include("ThumbDisassembler.h")
#include "ThumbDisassembler.h"
#endif
#if __has_include("ZvFlashMonitor.h")
#include "ZvFlashMonitor.h"
#endif
#if __has_include("ZvWatchItem.h")
#include "ZvWatchItem.h"
#endif
#if __has_include("ZvlLoad.h")
#include "ZvlLoad.h"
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
