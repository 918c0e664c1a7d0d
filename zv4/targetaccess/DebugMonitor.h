#pragma once
// The target-resident debug monitor: a mailbox ("ZvDbgMonData") through which a running
// target program serves memory requests, with an optional kick descriptor
// ("ZvDbgMonKick"). A memory map of type 16 routes its range through here.
#include <cstdint>

#include "TargetTypes.h"

struct DebugMonitorState {
  CpuLocation Mailbox;   // space 0: no monitor
  CpuLocation Kick;      // space 0: no kick
  uint32_t KickSize;
  uint32_t KickValue;
  bool MonitorRunning;
  uint8_t LastTick;
  // The address check's refusal of the kick's place was said since the last look-up of the
  // symbols (it is said once, not at every look of a poll).
  bool KickRefusalSaid = false;
};
extern DebugMonitorState DebugMonitor;

[[nodiscard]] bool DebugMonitorMapRead(int32_t Space, uint32_t Address, void* Buffer, uint32_t Length);
bool DebugMonitorMapWrite(int32_t Space, uint32_t Address, const void* Data, uint32_t Length,
                          uint32_t Flags);
bool DebugMonitorRequest(uint8_t Command, int32_t Space, uint32_t Address, void* Buffer,
                         uint32_t Length);
void DebugMonitorNotify(void* Context, int Code);

// The "Debug Monitor" view ("!dm"). The view windows belong to the frame: it fills these
// slots; while they are empty no view can be made and the command says so.
struct DebugMonitorWindowHooks {
  // Brings the open view to the front; false when none is open.
  bool (*Activate)();
  // Creates the view (20 by 32 characters, title "Debug Monitor"), drawn in full at once
  // and then on its polls with DebugMonitorViewLines; false when none could be made.
  bool (*Create)();
};
extern DebugMonitorWindowHooks DebugMonitorWindows;
void ShowDebugMonitor();
// The lines of the view, as drawn.
void DebugMonitorViewLines(char Lines[7][64]);
// Whether a poll redraws the view: always in full, else at most every 100 ms (LastDraw
// keeps the tick count of the last drawing and is updated when the answer is true).
bool DebugMonitorRedrawDue(bool Full, uint32_t* LastDraw);
