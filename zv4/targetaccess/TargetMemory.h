#pragma once
// Target connection and memory access: every part of the debugger that touches the
// target goes through here. Accesses are split at the address wrap (ZvConfig.MaxAddress)
// and at the boundaries of the memory areas (TargetAreas, in their order), whose parts go
// through the areas' own operations; the rest goes straight through the configured debug
// module.
// GUI thread; no lock (the probe library serialises the probe calls).
#include <cstdint>

#include "TargetRange.h"

struct SdbLocation;

// Space codes with a meaning of their own here.
constexpr int32_t kSpaceNone = 0;    // no space: reads give 0xEE, writes are refused
constexpr int32_t kSpaceImage = 14;  // the loaded program image (reads only)

// The fill of memory that cannot be read, and of memory the debug monitor cannot reach.
constexpr uint8_t kUnreadableFill = 0xEE;
constexpr uint8_t kMonitorUnreachableFill = 0xBB;

// With probe kind 6 or 255: open the probe (not while a crash dump is loaded) and run the
// connect routine of the debug module; "*** No target on Pluvo ***" when it fails.
void ConnectTarget();
// LED off, interface text cleared, probe closed and the library released.
void DisconnectTarget();
// While the open probe is lost (its connection ended, ProbeLost) until it is opened again:
// prints the one line that refuses a target command ("Cannot access ICE: Device
// connection lost.") and returns true. The target's entry points (run control, resets,
// steps, breakpoints) and the commands that would claim a success ask it first; memory
// accesses meanwhile fail without a word (reads give 0xEE). When only the link failed
// (ProbeLinkFailed), the probe is opened again first, and the command goes on when that
// worked.
bool RefuseWhileProbeLost();

// What a command asks of the target: to reach it (read, show), or to change it (write, run,
// stop, step, reset, erase, set breakpoints in it).
enum class TargetUse { Reach, Change };
// True while no probe can be asked: the probe is lost, or a probe library is the configured
// kind and no probe is open, and no crash dump stands in for it.
bool TargetUnreachable();
// The one line that refuses a command the target cannot carry out now, and true; false
// when it can. In order: a lost probe (RefuseWhileProbeLost); no probe open (the line of
// the failed open, "Cannot access ICE: Device not found." and the like); for a change, a
// crash dump ("Not possible on a crash dump: the target is offline."). Commands ask it
// before they print anything that says they started.
bool RefuseTargetCommand(TargetUse Use = TargetUse::Change);
// Whether the target answered the probe calls of a poll: the first time it did not, "The
// target does not answer." is printed (once, until it answers again). Returns true when it
// did not answer. TargetSilent is true meanwhile: what the windows show is what was read
// before.
bool NoteTargetAnswer(bool Answered);
extern bool TargetSilent;
// The line the connect prints when no target answers on the probe; the debug windows show it
// in place of what they read from the target while it cannot be reached.
constexpr const char* kNoTargetText = "*** No target on Pluvo ***";
// kNoTargetText while what the windows read from the target is no longer current: no probe
// can be asked (TargetUnreachable), the open probe reports its link to the target down, or
// the target did not answer the last poll (TargetSilent). Null while the target answers, and
// on a crash dump (its contents do not age).
const char* TargetStaleText();
// Compares TargetStaleText() with its answer at the last call and, when it changed, runs
// TargetStaleChanged (TargetSteps.h) with the new answer. Returns that answer. GUI thread;
// the windows call it before they read the target, and a timer between their refreshes.
const char* CheckTargetStale();
// A command made for another kind of part than the connected one: "This command is not
// available on %s.\n" with the configured CPU's name ("Cortex-M", "CR16C+" ...). The chip
// families whose commands name a chip number print theirs with that number instead.
void PrintNotAvailableOnThisPart();
// A chip family's command on a part it does not serve: "This command is not available on
// %u.\n" with the chip number found, or with the CPU's name where no chip of the family was
// found (0 names no part).
void PrintNotAvailableOnChip(uint32_t Chip);
// The line of a crash dump's refusal.
constexpr const char* kOfflineRefusal = "Not possible on a crash dump: the target is offline.\n";

// Watches a command's probe calls: Failed() is true when one failed since the watch began
// (the probe stayed, but the target did not answer).
class ProbeCallWatch {
 public:
  ProbeCallWatch();
  bool Failed() const;
  // The status of the last failed call (0 when none failed since the program started).
  static uint32_t LastFailure();

 private:
  uint32_t Start;
};

// ---- writes for outside requests: checked ranges only -------------------------------------
// What the commands, the dialogs and the remote requests write and read with: a range that
// the address layer's check made (TargetRange.h), so a new command cannot write where it
// was not asked. The plain writers below are the memory layer's and its internal users'.

// Through the maps (memory areas take their own parts). False when any piece failed (or
// the range is none).
bool WriteRange(const TargetRange& Range, const void* Data);
// Straight through the debug module, as WriteTargetMemoryRaw: the remote write request.
bool WriteRangeRaw(const TargetRange& Range, const void* Data);
// Value into a range of 1, 2 or 4 bytes, in target byte order. False when the write failed
// or the range has another length.
bool WriteRangeValue(const TargetRange& Range, uint32_t Value);
// Range.Length() bytes into Buffer; unreadable bytes read as 0xEE (or an area's fill). True
// when every byte was read: a copy writes what it read only then.
bool ReadRange(const TargetRange& Range, void* Buffer);

// One access straight through the debug module. True when the module reported success. The
// module reaches the CPU's own space only (plain addresses; the code space's kind on an
// 8051): an access in any other space fails (a read gives 0xEE) instead of landing in CPU
// memory at its address.
bool ReadTargetMemoryRaw(int32_t Space, uint32_t Address, void* Buffer, uint32_t Length);
bool WriteTargetMemoryRaw(int32_t Space, uint32_t Address, const void* Data, uint32_t Length);
// A write straight through the debug module whose answer comes with its batch's (a port that
// posts its writes, SWD; elsewhere the write with its own answer): false only when it could
// not be sent. A read through the module answered after it says it landed; where the writer
// needs the answer without a read, TargetWriteVerdict asks once for the whole batch.
bool PostTargetMemoryRaw(int32_t Space, uint32_t Address, const void* Data, uint32_t Length);
// Whether every write posted since the last verdict landed. When the target refused one,
// *First and *Last (when given) are the lowest and highest address of its batch.
bool TargetWriteVerdict(uint32_t* First = nullptr, uint32_t* Last = nullptr);

// Through the wrap and the maps. Unreadable parts read as 0xEE (or the map's own fill).
void ReadTargetMemory(int32_t Space, uint32_t Address, void* Buffer, uint32_t Length);
// The same, true when every byte was read (the debug module's or the area's own answer for
// each piece): bytes it could not read are never taken for data.
bool ReadTargetMemoryChecked(int32_t Space, uint32_t Address, void* Buffer, uint32_t Length);
// Flags bit 0: the data is LZF-compressed (flash maps). False when any piece failed.
bool WriteTargetMemoryEx(int32_t Space, uint32_t Address, const void* Data, uint32_t Length,
                         uint32_t Flags);
bool WriteTargetMemory(int32_t Space, uint32_t Address, const void* Data, uint32_t Length);

// For callers that move blocks: how many bytes from Address up (at most Limit) one access
// handles as it would handle them one byte per call. No area holds any of them (with the
// areas switched off none does) and no address wrap (MaxAddress, 2^32) lies among them,
// so the mapped access sends them straight to the debug module. 0 when an area holds the
// byte at Address.
uint32_t PlainBytesUp(int32_t Space, uint32_t Address, uint32_t Limit);
// The same for the bytes from Last down: Last - n + 1 .. Last.
uint32_t PlainBytesDown(int32_t Space, uint32_t Last, uint32_t Limit);

// In target byte order (ZvConfig.Endian 1: big-endian). Unreadable bytes read as 0xEE.
uint8_t ReadTarget8(int32_t Space, uint32_t Address);
uint16_t ReadTarget16(int32_t Space, uint32_t Address);
uint32_t ReadTarget32(int32_t Space, uint32_t Address);
bool WriteTarget8(int32_t Space, uint32_t Address, uint8_t Value);
bool WriteTarget16(int32_t Space, uint32_t Address, uint16_t Value);
bool WriteTarget32(int32_t Space, uint32_t Address, uint32_t Value);

// The bytes of a variable wherever its location puts them (memory, stack, register).
void ReadLocationValue(const SdbLocation* Location, int32_t Offset, uint8_t* Buffer,
                       uint32_t Length);
// The Thumb disassembler's default code reader: raw, space 1.
void ReadCodeForDisassembly(uint32_t Address, uint8_t* Buffer, uint32_t Length);

// Run by every connect routine: fills JtagAccess, sends the probe configuration, reads
// the JTAG id and puts its description into the interface label's tool tip.
bool IdentifyTarget();

// The CPU's current debug-module code (ZvConfig.DebugModule).
uint32_t CurrentDebugModule();
// True when the configured code names no debug module: 0, and 3 (the second ARM path, which
// has no access operations).
bool NoDebugModule();
