#pragma once
// The breakpoint engine: one table of at most 20 breakpoints, the automatic breakpoints
// of CR16C targets, re-resolution after symbol loads, and the loaders that program the
// comparators of the active debug module while the target runs (SDI+ units, Cortex-M FPB
// and DWT with software breakpoints above the code region, EJTAG, XOCD).
// GUI thread only.
#include <cstdint>
#include <string>
#include <vector>

#include "TargetTypes.h"

constexpr uint32_t kBptTableSize = 20;
constexpr int kBptSymbolSize = 182;

// Why the last load left an entry that it considered out of the target (BptEntry NotSet).
enum BptNotSetReason : uint8_t {
  kBptNotSetNone = 0,
  kBptNotSetNoComparator = 1,         // every comparator that could take it was taken
  kBptNotSetUnreadable = 2,           // the instruction to patch could not be read
  kBptNotSetNoComparatorForType = 3,  // the debug module has no comparator for its type
  kBptNotSetWhileRunning = 4,         // the comparators cannot be written while the CPU runs
  kBptNotSetUnwritable = 5,           // the break instruction could not be written
  kBptNotSetRange = 6,                // no comparator watches exactly its bytes (DataComparators.h)
  kBptNotSetNoCode = 7,               // no code runs where it is (a break instruction is never patched there)
  kBptNotSetUnitUnread = 8,           // a register of its debug unit could not be read (nothing built on it written)
  kBptNotSetUnitUnwritten = 9,        // a register of its comparator could not be written
};
// The reason as words ("all hardware comparators that could hold it are in use", ...); "" for none.
const char* BreakpointNotSetText(uint8_t Reason);

struct BptEntry {
  uint32_t Type;  // BptType
  uint8_t Enabled;
  uint8_t Resolved;
  uint8_t Loaded;
  uint8_t Software;
  uint8_t NotSet;  // BptNotSetReason of the last load; kept after the unload, cleared by the next load
  uint32_t Origin;  // 0 manual, 1 automatic, 2 automatic boot-ROM invocation
  int32_t Space;
  uint32_t Address;
  uint32_t Size;
  uint32_t Saved;
  uint16_t InstrSize;
  char Symbol[kBptSymbolSize];
  uint32_t Offset;
};

struct BptTableRecord {
  uint32_t Count;
  BptEntry Entries[kBptTableSize];
};
extern BptTableRecord BptTable;
extern uint8_t BptLoaded;
extern uint8_t BptLoadEnable;
extern int32_t ProfStartUnit, ProfEndUnit;

struct AutoRequest {
  uint32_t Type;
  int32_t Space;
  uint32_t Address;
  uint32_t Size;
  uint32_t Origin;
};

BptEntry* InsertBreakpoint(uint32_t Type, int32_t Space, uint32_t Address, uint32_t Size,
                           uint32_t Origin);
bool AddBreakpoint(uint32_t Type, int32_t Space, uint32_t Address, uint32_t Size);
void SetOrRemoveBreakpoint(bool Set, int32_t Space, uint32_t Address, uint32_t Size);
void SetDataBreakpoint(uint32_t Type, int32_t Space, uint32_t Address, uint32_t Size);
void DeleteBreakpoint(uint32_t N);
void RemoveBreakpoint(uint32_t Type, int32_t Space, uint32_t Address);
void DeleteAllBreakpoints();
void EnableBreakpoint(uint32_t N, bool On);
void ToggleBreakpointEnabled(uint32_t N);
bool IsBreakpointAt(int32_t Space, uint32_t Address);
BptEntry* FindBreakpointContaining(int32_t Space, uint32_t Address);
BptEntry* FindBreakpointOfType(uint32_t Type);
void RemoveTemporaryBreakpoints();
// Each entry set on a symbol takes the symbol's address with its offset again (after a
// load): a code breakpoint whose sum the CPU cannot run from (an odd offset, a sum past
// MaxAddress or 4 GiB, a region where no code runs), or a data breakpoint whose bytes its
// comparators cannot watch, is refused in one line naming it and stays unresolved.
void ResolveBreakpoints();
// The same for one entry (one read from "Zv4.ini"): an entry without a symbol is resolved
// where it is.
void ResolveBreakpoint(BptEntry& E);
// The entries of the table on an instruction where, now that the part is known, no code
// runs (those of "Zv4.ini" are read before the part is identified): each is refused in one
// line, as a typed one is, and kept as read (so that the project keeps it); one on a symbol
// stays unresolved with its line. Run once the part is identified, and before each load.
void RefuseBreakpointsWhereNoCodeRuns();
// A breakpoint on an instruction: a stop or a profiling mark.
bool IsCodeBreakpointType(uint32_t Type);
// How a line names a breakpoint: the symbol with its offset ("{sample.c}accumulate+0x1"),
// or without a symbol its location ("20000400").
std::string BreakpointName(const char* Symbol, uint32_t Offset, int32_t Space, uint32_t Address);
void SetAutomaticBreakpoints(bool On);
void ReportAutomaticBreakpoints();
const char* BreakpointTypeName(uint32_t Type);
// Both tell the views (UpdateBptViews) when the table held entries: which entries are in
// the target changes with every load and unload.
uint32_t LoadBreakpoints();
void UnloadBreakpoints();
void InitBreakpoints();
void BreakpointPoll(void* Context, int Code);

// The loaders of the debug modules' comparators, for the modules' LoadBreakpoints and
// UnloadBreakpoints: they place the table's enabled, resolved entries of space 1 (but not
// one at the stopped PC) and return how many they considered. An entry considered and not
// placed gets its NotSet reason.
// SDI+: four units with comparators A and B.
uint32_t LoadSdiBreakpoints();
void UnloadSdiBreakpoints();
// SWD (Cortex-M): FPB code comparators, DWT watchpoints, break instructions patched above
// the FPB's code region.
uint32_t LoadSwdBreakpoints();
void UnloadSwdBreakpoints();
// EJTAG (MIPS) instruction and data breakpoints.
uint32_t LoadEjtagBreakpoints();
void UnloadEjtagBreakpoints();
// XOCD (Xtensa) IBREAK/DBREAK special registers.
uint32_t LoadXocdBreakpoints();
void UnloadXocdBreakpoints();

// Empties the table and the load state (tests, and a configuration reload), and the
// entries kept as read.
void ResetBreakpointTable();

// The entries of "Zv4.ini" that the table could not take (a type that is no breakpoint
// type, a location the checks refused): kept as they were read, so that the project writes
// them back so and loses none. Emptied with the table and when "Zv4.ini" is read again.
struct ConfigBreakpoint;
std::vector<ConfigBreakpoint>& BreakpointsKeptAsRead();
