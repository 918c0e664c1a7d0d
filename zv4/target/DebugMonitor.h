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
};
extern DebugMonitorState DebugMonitor;

void DebugMonitorMapRead(int32_t Space, uint32_t Address, void* Buffer, uint32_t Length);
bool DebugMonitorMapWrite(int32_t Space, uint32_t Address, const void* Data, uint32_t Length,
                          uint32_t Flags);
bool DebugMonitorRequest(uint8_t Command, int32_t Space, uint32_t Address, void* Buffer,
                         uint32_t Length);
void DebugMonitorNotify(void* Context, int Code);
void ShowDebugMonitor();
// The lines of the "Debug Monitor" view, as drawn.
void DebugMonitorViewLines(char Lines[7][64]);
