#pragma once
// The Wex mail-timer view (command "ot"): every active timer of the blocks of
// WexTimerBlocks (or the older table WexMailTimers), one row per timer id with its state
// and remaining time; rows are matched by id, so a row stays in place while its timer
// runs, stops or expires. Expanding a row shows the timer's fields and the mail it will
// send. The rows follow the target on the periodic polls. GUI thread only.
#include <cstdint>
#include <map>
#include <string>

#include "TargetTypes.h"

struct WexTimerLayout {
  CpuLocation List{};
  bool Blocks = false;  // WexTimerBlocks (else WexMailTimers)
  uint32_t Timers = 8, Flags = 2, Value = 4, Config = 8, ConfigLength = 4, Padding = 0, Mail = 1, PerBlock = 5;
  uint32_t Stride() const;
  bool ConfigInline() const { return ConfigLength > 4; }
};
WexTimerLayout LookupWexTimers();

struct WexTimerRecord {
  uint16_t Id = 0;
  int32_t Space = 0;
  uint32_t Entry = 0, Flags = 0, Value = 0, Config = 0, Owner = 0, Primitive = 0, Parameter = 0;
  // Which were read (a configuration whose address was not read is not read): a value not
  // read shows "??".
  bool FlagsRead = true, ValueRead = true, ConfigRead = true, OwnerRead = true, PrimitiveRead = true,
       ParameterRead = true;
};
struct WexTimerWalk {
  std::map<uint16_t, WexTimerRecord> Timers;  // by id; a later entry replaces an earlier one
  uint32_t Blocks = 0;
  bool Looped = false;
  bool Unread = false;  // a block's link could not be read: the walk ended there
};
WexTimerWalk WalkWexTimers(const WexTimerLayout& L);

// "Running " and the time, "Expired" or "Stopped" behind the timer's name.
std::string WexTimerRowText(const WexTimerRecord& T);
std::string WexTimerTimeText(uint32_t Milliseconds);
enum WexTimerRowKind : int {
  kWexTimerRow = 1, kWexTimerId = 2, kWexTimerFlags = 3, kWexTimerValue = 4, kWexTimerConfig = 6,
  kWexTimerOwner = 7, kWexTimerPrimitive = 8, kWexTimerParameter = 9
};
std::string WexTimerDetailText(const WexTimerLayout& L, const WexTimerRecord& T, int Kind);

// Command "ot".
void DisplayWexTimers();
