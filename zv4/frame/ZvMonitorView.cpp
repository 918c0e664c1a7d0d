// The target layer's "Debug Monitor" view ("!dm") on the frame's generic view form.
#include <cstring>

#include "ZvRegistry.h"

#include "DebugMonitor.h"
#include "ZvListView.h"
#include "ZvViewForm.h"

namespace {
constexpr FormId kMonitorId{0x4D676244, 0x74696E6F, 0x00000056, 0};  // "DbgM" "onit"
constexpr uint32_t kLines = 7;

// The view's 8-byte user block.
struct MonitorBlock {
  uint32_t LastDraw;  // tick count of the last drawing
  uint32_t Spare;
};

void Draw(void* UserData, bool Full) {
  auto* block = static_cast<MonitorBlock*>(UserData);
  if (!DebugMonitorRedrawDue(Full, &block->LastDraw)) return;
  if (Full) {
    // 20 rows of 32 characters.
    HostViewSetSize(32, 20, kLines);
    HostViewSetTitle("Debug Monitor");
    HostViewClear();
  }
  char lines[kLines][64];
  DebugMonitorViewLines(lines);
  HostViewHome();
  for (const char* line : lines) {
    HostViewPrint(line);
    HostViewNewLine();
  }
}

void MonitorPoll(void* UserData, int) { Draw(UserData, false); }
void MonitorEvent(void* UserData, int Code) {
  if (Code == 32) Draw(UserData, true);
}
}  // namespace

void InstallDebugMonitorView() {
  DebugMonitorWindows.Activate = +[] { return ViewActivate(kMonitorId.A, kMonitorId.B, kMonitorId.C, kMonitorId.D); };
  DebugMonitorWindows.Create = +[] {
    void* block = ViewCreate(sizeof(MonitorBlock), &MonitorPoll, &MonitorEvent);
    if (!block) return false;
    HostViewSetId(kMonitorId.A, kMonitorId.B, kMonitorId.C, kMonitorId.D);
    Draw(block, true);
    return true;
  };
}

ZV_COMPONENT(DebugMonitorView, kLayerFrame) {
  InstallDebugMonitorView();
  AddCommandHandler("!dm", [](const ZvCommandArgs&) { ShowDebugMonitor(); });
}
