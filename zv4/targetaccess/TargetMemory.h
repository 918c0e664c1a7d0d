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
// when it can. In order: a lost probe (RefuseWhileProbeLost); no probe open: one whose open
// failed in an exchange is opened again (OpenFailedProbeAgain), and the command goes on when
// that worked, else the new open's own lines are the refusal; otherwise the line of the
// failed open ("Cannot access ICE: Device not found." and the like), or "Cannot access ICE:
// No probe is open."; for a change, a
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
// found (0 names no part). Where none was found because the target cannot be asked (a lost
// probe, no probe open), the line of RefuseTargetCommand instead.
void PrintNotAvailableOnChip(uint32_t Chip);
// The line of a crash dump's refusal.
constexpr const char* kOfflineRefusal = "Not possible on a crash dump: the target is offline.\n";

// While one lives on a thread, a read of that thread that ends in a bus fault of the target
// is no failure of the operation in progress (no ProbeCallWatch counts it, and it leaves no
// last failure): for reads that look for what a part may not have, such as another family's
// identification words. A failure of the probe or its link still counts.
class ProbeFaultsExpected {
 public:
  ProbeFaultsExpected();
  ~ProbeFaultsExpected();
  ProbeFaultsExpected(const ProbeFaultsExpected&) = delete;
  ProbeFaultsExpected& operator=(const ProbeFaultsExpected&) = delete;
};

// A CPU module whose register answers come from what it read when the core stopped answers a
// register that read did not bring as not read: it calls this, and answers no value.
void NoteRegisterNotRead();

// Watches a command's probe calls: Failed() is true when one failed since the watch began
// (the probe stayed, but the target did not answer).
class ProbeCallWatch {
 public:
  ProbeCallWatch();
  bool Failed() const;
  // True when a probe call failed, or a CPU module answered a register as not read
  // (NoteRegisterNotRead), since the watch began: what was read meanwhile is no value of the
  // target. (Not read is no failure of the target: Failed() stays false for it.)
  bool ReadFailed() const;
  // True when a call failed since the watch began because the probe or its link did not
  // answer (a time-out, a reply that could not be read, a closed or lost probe), or while the
  // probe reports its link to the target down, or the probe is lost now: not a bus fault the
  // target reported, nor an answer without the bytes asked.
  bool LinkFailed() const;
  // The status of the last failed call (0 when none failed since the program started).
  static uint32_t LastFailure();

 private:
  uint32_t Start;
  uint32_t LinkStart;
  uint32_t NotReadStart;
};

// ---- the one reader of target bytes ---------------------------------------------------------
// What an operation (a window's refresh, a dump, a disassembly, a write's read-back) reads
// with: each byte that could not be read is marked, never taken for data, and once the link
// failed the operation asks the target nothing more.
//
// Why bytes were not read: the target refused them (nothing answers there, a bus fault, a
// space or area that does not hold them: "could not be read"), or the probe or its link did
// not answer ("did not answer").
enum class ReadFailure : uint8_t { None, Target, Link };

class TargetReader {
 public:
  // Reads Range (through the maps; Raw: straight through the debug module) into Buffer and
  // sets Unread[i] to 1 for each byte that could not be read (it holds kUnreadableFill), 0
  // for each byte read. The range goes in one access; when the target refuses part of it,
  // rows of 16 bytes, and the bytes of a refused row one by one, find what can be read. After
  // a link failure (in this call or an earlier one) no more is asked: every byte left is
  // unread. True when every byte was read.
  [[nodiscard]] bool Read(const TargetRange& Range, uint8_t* Buffer, uint8_t* Unread, bool Raw = false);
  // Marks Length bytes as unread without an access (what lies outside a range's space).
  void MarkUnread(uint8_t* Buffer, uint8_t* Unread, uint64_t Length);
  // The worst failure so far: Link once the link failed, else Target once a byte could not
  // be read, else None.
  ReadFailure Failure() const { return LinkDown ? ReadFailure::Link : Refused ? ReadFailure::Target : ReadFailure::None; }
  bool LinkFailed() const { return LinkDown; }
  // Bytes marked unread so far.
  uint64_t UnreadBytes() const { return Unreadable; }

 private:
  // One access of Length bytes; false when it did not read them all (LinkDown set when the
  // link failed).
  bool Access(int32_t Space, uint32_t Address, uint8_t* Buffer, uint32_t Length, bool Raw);
  bool LinkDown = false;
  bool Refused = false;
  uint64_t Unreadable = 0;
};

// ---- writes for outside requests: checked ranges only -------------------------------------
// What the commands, the dialogs and the remote requests write and read with: a range that
// the address layer's check made (TargetRange.h), so a new command cannot write where it
// was not asked. The plain writers below are the memory layer's and its internal users'.
//
// Every one of these writes is read back (as a register write reads what the core kept):
// the verdict says whether the memory holds what was written, and where it does not (ROM,
// flash a plain write cannot change, a port that drops writes, a place where nothing
// answers). Where the CPU says its registers do not read back what was written
// (CpuWriteNotReadBack), the bus's own word is the verdict.
struct WriteVerdict {
  uint64_t Length = 0;       // the bytes asked
  bool Refused = false;      // the debug module or an area reported the write failed
  bool NoAnswer = false;     // the probe or its link did not answer: what landed is not known
  uint64_t NotHeld = 0;      // bytes that do not read back as written, or could not be read
                             // back (nothing there that holds them)
  uint64_t FirstNotHeld = 0; // the offset of the first byte not held (Length when none)
  uint8_t Back[4] = {};      // the first four bytes as read back
  uint8_t BackUnread[4] = {1, 1, 1, 1};  // those of them that could not be read back
  // The memory holds what was written.
  bool Held() const { return !NoAnswer && NotHeld == 0; }
  // The first Bytes (1, 2 or 4) read back as a value in target byte order; false when one
  // of them could not be read back.
  bool BackValue(uint32_t Bytes, uint32_t* Value) const;
};

// Through the maps (memory areas take their own parts). True when the memory holds what was
// written (WriteVerdict::Held; false for the range none); Verdict, when given, says more.
bool WriteRange(const TargetRange& Range, const void* Data, WriteVerdict* Verdict = nullptr);
// Straight through the debug module, as WriteTargetMemoryRaw (and read back so): the remote
// write request.
bool WriteRangeRaw(const TargetRange& Range, const void* Data, WriteVerdict* Verdict = nullptr);
// Value into a range of 1, 2 or 4 bytes, in target byte order. False when the memory does
// not hold it or the range has another length.
bool WriteRangeValue(const TargetRange& Range, uint32_t Value, WriteVerdict* Verdict = nullptr);
// Through the maps without the read-back, for a caller that reads back and compares every
// byte itself (the RAM test, which also times its writes). False when any piece failed.
bool WriteRangeUnverified(const TargetRange& Range, const void* Data);
// Range.Length() bytes into Buffer; unreadable bytes read as 0xEE (or an area's fill). True
// when every byte was read: a copy writes what it read only then.
[[nodiscard]] bool ReadRange(const TargetRange& Range, void* Buffer);

// One access straight through the debug module. True when the module reported success. The
// module reaches the CPU's own space only (plain addresses; the code space's kind on an
// 8051): an access in any other space fails (a read gives 0xEE) instead of landing in CPU
// memory at its address.
[[nodiscard]] bool ReadTargetMemoryRaw(int32_t Space, uint32_t Address, void* Buffer, uint32_t Length);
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
[[nodiscard]] bool ReadTargetMemoryChecked(int32_t Space, uint32_t Address, void* Buffer, uint32_t Length);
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
// The same with the read's verdict: true with *Value when every byte was read; false (and
// *Value untouched) when any was not, so that no fill is taken for data.
[[nodiscard]] bool ReadTarget8Checked(int32_t Space, uint32_t Address, uint8_t* Value);
[[nodiscard]] bool ReadTarget16Checked(int32_t Space, uint32_t Address, uint16_t* Value);
[[nodiscard]] bool ReadTarget32Checked(int32_t Space, uint32_t Address, uint32_t* Value);
bool WriteTarget8(int32_t Space, uint32_t Address, uint8_t Value);
bool WriteTarget16(int32_t Space, uint32_t Address, uint16_t Value);
bool WriteTarget32(int32_t Space, uint32_t Address, uint32_t Value);

// The bytes of a variable wherever its location puts them (memory, stack, register). True when
// they are the variable's: no probe call of the read failed and no register it took (the
// register itself, or the stack pointer of a slot) was answered as not read; else the bytes
// are kUnreadableFill.
bool ReadLocationValue(const SdbLocation* Location, int32_t Offset, uint8_t* Buffer,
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
