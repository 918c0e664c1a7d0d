/*
 * Shows the target's CPU load, turns numeric OS codes into enumerator names, reports why the
 * framework stopped, and caches task loads for the thread windows. OsAwarenessPoll drives the
 * first two: a symbol load refills the name maps and looks up the load symbols again, and later
 * polls read the load. The shutdown report needs those maps, so it stays silent until symbols are
 * loaded. The Dax cache has its own poll, registered while a thread window is open and the profile
 * symbol resolves; the load and rate functions answer from that cache without reading the target.
 */
#include "OsAwareness.h"

#include <cstring>
#include <memory>

#include "CpuHooks.h"
#include "TargetMemory.h"
#include "TargetTypes.h"
#include "ZvAddressExpr.h"
#include "ZvConfig.h"
#include "ZvFocus.h"
#include "ZvHtml.h"
#include "ZvMainWindow.h"
#include "ZvPoll.h"
#include "ZvPrint.h"
#include "ZvUtility.h"

uint8_t TargetCpuLoad = 255;
OsThreadSelectors OsThreadSelect;

namespace {
// The name functions hand out pointers into these strings, so a caller must not keep one across a
// symbol load or a reset.
EnumNameMap WexTaskIds1, WexTaskIds2, WexTimerIds, WexPrimitives, RunLevels, ErrorIds, ShutDownReasons;

struct CpuLoadSymbolSet {
  CpuLocation VtCpuLoad{}, DaxCpuLoad{}, DaxProfileFlags{};
} CpuLoadSymbols;

uint32_t ThreadWindowsOpen = 0;
std::unique_ptr<DaxProfileCache> Cache;

const char* NameIn(const EnumNameMap& Map, uint16_t Value) {
  auto it = Map.find(Value);
  return it == Map.end() ? nullptr : it->second.c_str();
}

// A symbol's location when it resolves to exactly one; {0, 0} otherwise.
CpuLocation Lookup(const char* Name) {
  SdbLocation at;
  if (GetSymbolAddress(Name, &at, kResolveSilent) != kAddrFound) return {0, 0};
  return {at.Kind, at.Value};
}

void LookupCpuLoadSymbols() {
  CpuLoadSymbols.VtCpuLoad = Lookup("VtCpuLoad");
  CpuLoadSymbols.DaxCpuLoad = Lookup("daxCpuLoad");
  CpuLoadSymbols.DaxProfileFlags = Lookup("daxProfileFlags");
}

void ShowLoad(uint8_t Load) {
  TargetCpuLoad = Load;
  ZvSetCpuLoad(Load);
}

// Prefers the Dax pair and turns to VtCpuLoad only when one of the two Dax symbols is missing. Bit
// 0 of the Dax flags must be set for the load to count: with flags 0 the result is 255 even if the
// load byte is readable. With neither source the shown value stays as it is.
void ReadCpuLoad() {
  const CpuLoadSymbolSet& s = CpuLoadSymbols;
  // 255 (no value) where the flags or the load could not be read.
  uint8_t load = 255, flags = 0;
  if (s.DaxCpuLoad.Address && s.DaxProfileFlags.Address) {
    if (!ReadTarget8Checked(s.DaxProfileFlags.Space, s.DaxProfileFlags.Address, &flags) ||
        !(flags & 1) || !ReadTarget8Checked(s.DaxCpuLoad.Space, s.DaxCpuLoad.Address, &load))
      load = 255;
  } else if (s.VtCpuLoad.Address) {
    if (!ReadTarget8Checked(s.VtCpuLoad.Space, s.VtCpuLoad.Address, &load)) load = 255;
  } else {
    return;
  }
  if (load != TargetCpuLoad) ShowLoad(load);
}

void FillNameMaps() {
  LoadEnumNames(&WexTaskIds1, "DebuggerWexTaskIdType1");
  LoadEnumNames(&WexTaskIds2, "DebuggerWexTaskIdType2");
  LoadEnumNames(&WexTimerIds, "DebuggerWexTimerIdType1");
  LoadEnumNames(&WexPrimitives, "DebuggerWexPrimitiveType1");
  LoadEnumNames(&RunLevels, "VtRunLevel");
  LoadEnumNames(&ErrorIds, "VtErrorId");
  LoadEnumNames(&ShutDownReasons, "VtShutDownReason");
}

bool Before(const CpuLocation& A, const CpuLocation& B) {
  return A.Space != B.Space ? A.Space < B.Space : A.Address < B.Address;
}

// True when At lies in the function Name, both ends included; false also when the
// function is unknown. Stop (out) is set when the caller must not go on (size 0).
bool InsideFunction(const char* Name, const CpuLocation& At, bool* Stop) {
  SdbLocation start;
  char error[kAddrErrorSize] = {};
  if (ParseAddress(Name, &start, kResolveSilent, nullptr, nullptr, error) != kAddrFound) {
    *Stop = true;
    return false;
  }
  uint32_t size = 0;
  GetFunctionInfoAt(start.Kind, start.Value, &size);
  if (size == 0) {
    *Stop = true;
    return false;
  }
  // A return address can equal start + size when the call is the function's last instruction, so
  // the end counts as inside: a function at 0x100 of size 0x20 covers 0x100 to 0x120.
  const CpuLocation from{start.Kind, start.Value}, to{start.Kind, start.Value + size};
  return !Before(At, from) && !Before(to, At);
}

// ---- the Dax profile cache

void ResetSlots(DaxProfileCache& C) {
  for (DaxLoadSlot& s : C.Slots) s = DaxLoadSlot{};
}

// Used slots form an unbroken run from index 0, because slots are freed only all together, so the
// scan meets a known Id before the first free slot. Null means that all 100 slots belong to other
// ids.
DaxLoadSlot* FindDaxLoadSlot(DaxProfileCache& C, uint32_t Id) {
  for (DaxLoadSlot& s : C.Slots)
    if (s.Id == Id || (s.Id == 0xFFFFFFFF && s.LoadBasisPoints == 0xFFFF)) return &s;
  return nullptr;
}

uint32_t Le32(const uint8_t* P) { return P[0] | P[1] << 8 | P[2] << 16 | uint32_t(P[3]) << 24; }
uint16_t Le16(const uint8_t* P) { return uint16_t(P[0] | P[1] << 8); }

void InstallDaxProfilePoll() {
  RemovePollEntry(nullptr, &DaxProfilePoll);
  Cache.reset();
  if (!ThreadWindowsOpen) return;
  const CpuLocation at = Lookup("daxProfileData");
  if (!at.Address) return;
  Cache = std::make_unique<DaxProfileCache>();
  Cache->Location = at;
  // The inverted address is a start value that a real pointer should hardly match, so the first
  // poll treats the record as new. A symbol at 0x20000100 gives 0xDFFFFEFF.
  Cache->Pointer = ~at.Address;
  AddPollEntry(nullptr, &DaxProfilePoll);
}
}  // namespace

// ---- names

const char* WexTaskIdName(uint8_t Id) {
  if (const char* n = NameIn(WexTaskIds1, Id)) return n;
  if (const char* n = NameIn(WexTaskIds2, Id)) return n;
  return Id == 255 ? "(WEX)" : nullptr;
}
const char* WexTimerIdName(uint16_t Id) { return NameIn(WexTimerIds, Id); }
const char* WexPrimitiveName(uint16_t Id) { return NameIn(WexPrimitives, Id); }
const char* VtRunLevelName(uint8_t Level) { return NameIn(RunLevels, Level); }
const char* VtErrorIdName(uint16_t Id) { return NameIn(ErrorIds, Id); }
const char* VtShutDownReasonName(uint8_t Reason) { return NameIn(ShutDownReasons, Reason); }

// ---- the poll

void OsAwarenessPoll(void*, int Code) {
  switch (Code) {
    case kPollPeriodic:
      if (!(ZvConfig.DebugFlags & kDebugFlagWatches)) return;
      break;
    case kPollSymbolsReplacing:
      ShowLoad(255);
      return;
    case kPollSymbolsLoaded:
      ShowLoad(255);
      FillNameMaps();
      LookupCpuLoadSymbols();
      return;
    case kPollProcessChanged:
    case kPollOtherModule:
      LookupCpuLoadSymbols();
      break;
    default: break;
  }
  ReadCpuLoad();
}

// ---- the shutdown report

void ReportOsShutdown() {
  if (!CpuHooks.CpuBreakLength || CpuHooks.CpuBreakLength() == 0) return;
  const CpuLocation level = Lookup("VtRunLevel");
  if (!level.Address) return;
  // Nothing is reported from a value that could not be read.
  uint8_t levelValue = 0, reasonValue = 0;
  uint16_t errorValue = 0;
  uint32_t at = 0;
  if (!ReadTarget8Checked(level.Space, level.Address, &levelValue)) return;
  // The level is judged by its enumerator name and not by its number, so the report follows the
  // numbering of the loaded firmware. A value without a name ends it here.
  const char* name = VtRunLevelName(levelValue);
  if (!name) return;
  if (std::strstr(name, "HOOK_DEAD")) {
    const CpuLocation reason = Lookup("VtShutDownReason");
    if (reason.Address && ReadTarget8Checked(reason.Space, reason.Address, &reasonValue))
      if (const char* text = VtShutDownReasonName(reasonValue)) ZvPrint("OS shutdown %s\n", text);
    const CpuLocation ra = Lookup("VtShutDownRa");
    if (ra.Address && ReadTarget32Checked(ra.Space, ra.Address, &at)) {
      char symbol[kSymbolTextMax + 1] = {};
      uint32_t offset = 0;
      FormatSymbolAt(symbol, ra.Space, at, &offset);
      if (symbol[0]) {
        SdbLocation where(ra.Space, at);
        // The symbol name comes from the firmware's file: it is text, never markup.
        const std::string link = ZvHtmlEscape(where.Text(false));
        ZvPrintHtml("<p>Shutdown was initiated from <a href=\"Zv4:NotifyFocus:%s\">%s</a>=%s+0x%X</p>", link.c_str(),
                    link.c_str(), ZvHtmlEscape(symbol).c_str(), offset);
        ZvPrint("\n");
      }
    }
  }
  if (std::strstr(name, "CRASH_DUMP")) {
    const CpuLocation error = Lookup("VtErrorId");
    if (error.Address && ReadTarget16Checked(error.Space, error.Address, &errorValue))
      if (const char* text = VtErrorIdName(errorValue)) {
        ZvPrint("OS detected %s\n", text);
        FocusCrashCaller();
      }
  }
}

void FocusCrashCaller() {
  if (!CpuHooks.CpuReturnAddress) return;
  CpuLocation at = CpuHooks.CpuReturnAddress();
  // On Cortex-M bit 0 of a return address marks Thumb state and is not part of the address:
  // 0x08001235 means code at 0x08001234. It has to go before the range tests and the step back.
  if (ZvConfig.Cpu == kCpuCortexM) at.Address &= ~1u;
  // A return address still inside one of these functions does not name their caller, so the focus
  // stays where it is. The same holds when either function cannot be resolved or has no known
  // size, because the test then proves nothing.
  for (const char* function : {"VtError", "VtAssert"}) {
    bool stop = false;
    if (InsideFunction(function, at, &stop) || stop) return;
  }
  // The return address is that of the instruction after the call, so one step back puts the focus
  // on the call itself: with a 4-byte call 0x08001234 becomes 0x08001230. On the M14k the address
  // is used unchanged.
  if (ZvConfig.Cpu != kCpuM14k) at.Address -= PrevInstructionLength(at.Space, at.Address);
  ZvNotifyFocusRange(int(FocusSender::Other), int(FocusType::Double), at, CpuLocation{0, 0}, true);
}

void SelectCurrentOsThread() {
  if (OsThreadSelect.SelectDaxActiveTask) OsThreadSelect.SelectDaxActiveTask();
  if (OsThreadSelect.SelectKzCurrentThread) OsThreadSelect.SelectKzCurrentThread();
}

// ---- thread windows and the Dax profile cache

uint32_t ThreadWindowsOpenMask() { return ThreadWindowsOpen; }

void SetThreadWindowOpen(uint32_t Window, bool Open) {
  if (Open)
    ThreadWindowsOpen |= Window;
  else
    ThreadWindowsOpen &= ~Window;
  // The mask has to be updated first, because InstallDaxProfilePoll decides by it. Each call
  // starts a new, empty cache, even if the other window stays open. The direct poll then tries to
  // fill it at once; its code is not the periodic one, so the watches flag does not hold it back.
  InstallDaxProfilePoll();
  DaxProfilePoll(nullptr, kPollClearChangeMarks);
}

const DaxProfileCache* DaxProfile() { return Cache.get(); }

void DaxProfilePoll(void*, int Code) {
  if (!Cache) return;
  if (Code == kPollPeriodic && !(ZvConfig.DebugFlags & kDebugFlagWatches)) return;
  DaxProfileCache& c = *Cache;
  if (Code == kPollSymbolsLoaded || Code == kPollProcessChanged || Code == kPollOtherModule)
    c.Location = Lookup("daxProfileData");
  // A pointer that could not be read is no profile (no record is read at a fill's address).
  uint32_t record = 0;
  if (!ReadTarget32Checked(c.Location.Space, c.Location.Address, &record)) record = 0;
  if (record != c.Pointer) {
    ResetSlots(c);
    c.Version = 0;
    c.Pointer = record;
    if (record == 0) return;
  }
  const int32_t space = int32_t(ZvAddressSpace.CodeSpace);
  // A header or entries that could not be read give no rates and no loads.
  uint8_t header[16];
  if (!ReadTargetMemoryChecked(space, record, header, sizeof header)) {
    ResetSlots(c);
    c.Version = 0;
    return;
  }
  c.Version = header[0];
  // An unchanged sequence byte ends the poll here and leaves the slots as they are.
  if (c.Version < 1 || c.Version > 4 || header[1] == c.Sequence) return;
  c.Sequence = header[1];
  // Version 2 has the rates at bytes 4 and 8, versions 3 and 4 at 8 and 12. In version 4 the word
  // at 4 is the tick total that scales the loads below; version 1 carries no rates.
  if (c.Version == 2) {
    c.IntPerSecond = Le32(header + 4);
    c.CtxPerSecond = Le32(header + 8);
  } else if (c.Version >= 3) {
    c.IntPerSecond = Le32(header + 8);
    c.CtxPerSecond = Le32(header + 12);
  }
  if (header[2] != c.SlotCount) {
    ResetSlots(c);
    c.SlotCount = header[2];
  }
  // 100 is the capacity of both the entry buffer and the slot table, so a header count of 200
  // still reads only 800 bytes.
  const uint32_t n = header[2] < 100 ? header[2] : 100;
  const uint32_t first = c.Version == 1 ? 4 : c.Version == 2 ? 12 : 16;
  uint8_t entries[100 * 8];
  if (!ReadTargetMemoryChecked(space, record + first, entries, n * 8)) {
    ResetSlots(c);
    return;
  }
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t* s = entries + 8 * i;
    const uint32_t id = Le32(s);
    if (c.Version == 4 ? (id == 0xFFFFFFFF && Le32(s + 4) == 0xFFFFFFFF)
                       : (id == 0xFFFFFFFF && Le16(s + 4) == 0xFFFF && Le16(s + 6) == 0xFFFF))
      break;
    DaxLoadSlot* slot = FindDaxLoadSlot(c, id);
    if (!slot) break;
    slot->Id = id;
    slot->LoadBasisPoints = c.Version == 4 ? LoadBasisPoints(Le32(header + 4), Le32(s + 4)) : Le16(s + 6);
  }
}

uint16_t DaxTaskLoad(uint32_t Id) {
  if (!Cache) return 0;
  // A free slot also carries Id 0xFFFFFFFF, so that Id paired with load 0xFFFF is passed over and
  // the caller gets 0 instead of 65535.
  for (const DaxLoadSlot& s : Cache->Slots)
    if (s.Id == Id && !(Id == 0xFFFFFFFF && s.LoadBasisPoints == 0xFFFF)) return s.LoadBasisPoints;
  return 0;
}

std::string DaxTaskTag(uint32_t Tag) {
  auto byte = [Tag](int I) { return uint8_t(Tag >> (8 * I)); };
  // The check runs from the low byte up, the text from the high byte down: 0x41424344 gives
  // "ABCD", while 0x41422D43 contains a hyphen and is printed as hex.
  for (int i = 0; i < 4 && byte(i); ++i) {
    const uint8_t c = byte(i);
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return FormatText("0x%X", Tag);
  }
  std::string text;
  for (int i = 3; i >= 0 && byte(i); --i) text += char(byte(i));
  return text;
}

bool DaxInterruptsPerSecond(uint32_t* Out) {
  const bool ok = Cache && Cache->Pointer && Cache->Version > 1;
  *Out = ok ? Cache->IntPerSecond : 0;
  return ok;
}

bool DaxContextSwitchesPerSecond(uint32_t* Out) {
  const bool ok = Cache && Cache->Pointer && Cache->Version > 1;
  *Out = ok ? Cache->CtxPerSecond : 0;
  return ok;
}

// Dividing the total first keeps the arithmetic within 32 bits, where Ticks * 10000 would overflow
// from 429497 ticks on. A total of 2000000 gives divisor 200, and 500000 ticks then give 2500,
// which is 25 percent.
uint16_t LoadBasisPoints(uint32_t Total, uint32_t Ticks) {
  const uint32_t divisor = Total / 10000;
  return divisor ? uint16_t(Ticks / divisor) : 0;
}

void ResetOsAwareness() {
  for (EnumNameMap* m : {&WexTaskIds1, &WexTaskIds2, &WexTimerIds, &WexPrimitives, &RunLevels, &ErrorIds, &ShutDownReasons})
    m->clear();
  CpuLoadSymbols = {};
  // Set directly and not through ShowLoad, so the status bar is not told.
  TargetCpuLoad = 255;
  ThreadWindowsOpen = 0;
  OsThreadSelect = {};
  RemovePollEntry(nullptr, &DaxProfilePoll);
  Cache.reset();
}
