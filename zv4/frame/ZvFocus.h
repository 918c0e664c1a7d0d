#pragma once
// The focus broadcast: when a symbol, a source line or an address is selected anywhere,
// or the target stops, one request goes to the symbol browser, the source windows and
// the disassembly window, in this order; each decides by the sender and the kind whether
// it follows. GUI thread only (other threads post event 1022).
#include <climits>
#include <cstdint>

#include "Sdb.h"
#include "TargetTypes.h"
#include "ZvRegistry.h"

// Who sent the request.
enum class FocusSender : int { Browser = 0, Source = 1, Disasm = 2, Debug = 3, Other = 4 };
// What happened.
enum class FocusType : int { None = 0, Selected = 1, Double = 2, Pc = 3, Sdb = 4 };

// "Browser" ... "Other", "N/A" ... "SDB"; "<unknown>" for other values.
const char* FocusSenderName(int Sender);
const char* FocusTypeName(int Type);

struct ZvFocus {
  FocusSender Sender = FocusSender::Other;
  FocusType Type = FocusType::None;
  SdbLocation From;  // start of the focused range
  SdbLocation To;    // end of the range; equal to From for a single location
  SdbSymbol* Symbol = nullptr;  // looked up from From when neither Symbol nor Module is set
  SdbModule* Module = nullptr;
  uint32_t RunRequest = 0;  // the CPU module's current run request
  uint8_t Running = 0;      // the CPU module's running flag
  CpuLocation Pc{0, 0};     // the CPU module's last PC
  uint8_t RestoreFocus = 0; // give the keyboard focus back after the broadcast
};

// The broadcast. A receiver that starts another broadcast while one runs is ignored.
void ZvNotifyFocus(ZvFocus* Request);
// Requests built from their arguments, with the CPU module's run state and PC; all but
// the range form restore the keyboard focus.
void ZvNotifyFocusKind(FocusSender Sender, FocusType Type);
void ZvNotifyFocusModule(FocusSender Sender, FocusType Type, SdbModule* Module);
void ZvNotifyFocusSymbol(FocusSender Sender, FocusType Type, SdbSymbol* Symbol);
// Sender, Type, From, To and RestoreFocus of the record are used; a To of kind 0 becomes From.
void ZvNotifyFocusRange(const ZvFocus& Request);
void ZvNotifyFocusRange(int Sender, int Type, CpuLocation From, CpuLocation To, bool RestoreFocus);

// True while a broadcast runs.
bool FocusBroadcastActive();

// The receivers of the broadcast, called in order: the symbol browser's below
// kFocusSource, the source windows' from kFocusSource, the disassembly window's from
// kFocusDisasm (the trace line times the three parts).
enum FocusReceiverOrder : int { kFocusBrowser = 0, kFocusSource = 100, kFocusDisasm = 200 };
extern ZvHookList<ZvFocus*> FocusReceivers;
