#include "Breakpoints.h"
#include "ZvHtml.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "CodePatches.h"
#include "CpuHooks.h"
#include "CpuModule.h"
#include "DataComparators.h"
#include "DebugModule.h"
#include "ProbeBinding.h"
#include "RunControl.h"
#include "Sdb.h"
#include "TargetAccess.h"
#include "TargetMemory.h"
#include "TargetSeams.h"
#include "TargetSteps.h"
#include "ZvConfig.h"
#include "ZvConfigSeams.h"
#include "ZvPoll.h"
#include "ZvPrint.h"

BptTableRecord BptTable{};
namespace {
std::vector<ConfigBreakpoint> KeptAsRead;
}  // namespace
uint8_t BptLoaded = 0;
uint8_t BptLoadEnable = 0;
int32_t ProfStartUnit = -1, ProfEndUnit = -1;

namespace {
constexpr uint32_t kDebugFlagAutoBpts = 0x02;

std::string LocText(int32_t Space, uint32_t Address) {
  char text[64];
  SdbLocation loc(Space, Address);
  SdbFormatLocation(text, &loc, false);
  return text;
}

// "20000300" for one byte, "20000300..20000307" for more.
std::string RangeText(int32_t Space, uint32_t Address, uint32_t Size) {
  if (Size <= 1) return LocText(Space, Address);
  return LocText(Space, Address) + ".." + LocText(Space, Address + (Size - 1));
}

void RefreshViews() {
  TargetSeams.UpdateBptViews();
  TargetSeams.UpdateProfilingWindow();
}

bool IsTemporary(uint32_t Type) { return Type >= kBptStep1 && Type <= kBptStepOff2; }

// The comparators and patches are loaded when the CPU starts and taken out when it stops: a
// change of the user's breakpoints made while it runs reaches the target at its next start,
// and the line says so (the table and the windows show the change at once).
void SayWhenChangeTakesEffect(const BptEntry& E, const char* Change) {
  if (!CpuHooks.CpuRunning || E.Origin != 0 || IsTemporary(E.Type)) return;
  ZvPrint("The breakpoint at %s is %s while the CPU runs: the target takes the change at its next start.\n",
          LocText(E.Space, E.Address).c_str(), Change);
}
bool IsCodeType(uint32_t Type) { return Type == kBptCode || IsTemporary(Type); }
bool IsDataType(uint32_t Type) { return Type == kBptData || Type == kBptRead || Type == kBptWrite; }
bool OnInstruction(uint32_t Type) { return !IsDataType(Type); }

uint32_t ReadSavedBytes(int32_t Space, uint32_t Address) {
  switch (CpuHooks.CpuBreakSize) {
    case 1: return ReadTarget8(Space, Address);
    case 2: return ReadTarget16(Space, Address);
    case 3: return ReadTarget16(Space, Address) | uint32_t(ReadTarget8(Space, Address + 2)) << 16;
    default: return 0;
  }
}

// Removes entry I, putting back the instruction a loaded software breakpoint covers so that
// the target's code is never left patched.
void EraseEntry(uint32_t I);

// ---- automatic breakpoints

// The automatic requests reach up to 4 GiB; a smaller address space (MaxAddress, 16 MiB on a
// CR16C+) ends them at its top, and a request that starts above it watches nothing there.
// Left as they are, the table would refuse them (they pass the highest address) and count
// itself full.
std::vector<AutoRequest> ClipToAddressSpace(const std::vector<AutoRequest>& Requests) {
  std::vector<AutoRequest> out;
  const uint64_t top = ZvConfig.MaxAddress;
  for (AutoRequest r : Requests) {
    if (r.Address > top) continue;
    if (r.Size && uint64_t(r.Address) + (r.Size - 1) > top) r.Size = uint32_t(top - r.Address + 1);
    out.push_back(r);
  }
  return out;
}

std::vector<AutoRequest> ComputeAutoRequests() {
  std::vector<AutoRequest> out;
  if (!(ZvConfig.DebugFlags & kDebugFlagAutoBpts)) return out;
  const uint32_t codeTop = TargetSeams.CodeTop();
  const int32_t dataSpace = int32_t(DataSpace);
  if (ZvConfig.Cpu == kCpuCr16c) {
    if (codeTop) out.push_back({kBptCode, dataSpace, codeTop, 0x1000000 - codeTop, 1});
  } else if (ZvConfig.Cpu == kCpuCr16cPlus) {
    if (ZvConfig.DebugFlags & 0x40) {
      out.push_back({kBptCode, dataSpace, 0xFEF000, 0x500, 2});
    } else {
      const uint32_t chip = AttachedChipNumber();
      if (chip == 488) {
        out.push_back({kBptData, 1, 0, 0x8000, 1});
        out.push_back({kBptWrite, 1, 0xF0000, 0x15000, 1});
      } else {
        const uint32_t s = codeTop ? codeTop : 0xFEF000;
        out.push_back({kBptCode, dataSpace, s, uint32_t(0x100000000ull - s), 1});
        if (chip == 480 || chip == 482)
          out.push_back({kBptData, 1, 0, 0x8000, 1});
        else if (chip == 481)
          out.push_back({kBptData, 1, 0, 0x6000, 1});
        else
          out.push_back({kBptData, dataSpace, 0x2000000, 0xFE000000, 1});
      }
    }
  }
  return ClipToAddressSpace(out);
}

void RemoveAutomaticEntries() {
  for (uint32_t i = BptTable.Count; i-- > 0;)
    if (BptTable.Entries[i].Origin != 0) EraseEntry(i);
}

void InsertAutomaticEntries(const std::vector<AutoRequest>& Requests) {
  for (const AutoRequest& r : Requests)
    InsertBreakpoint(r.Type, r.Space, r.Address, r.Size, r.Origin);
}

void SynchroniseAutomatic() {
  const std::vector<AutoRequest> requests = ComputeAutoRequests();
  std::vector<AutoRequest> present;
  for (uint32_t i = 0; i < BptTable.Count; ++i) {
    const BptEntry& e = BptTable.Entries[i];
    if (e.Origin) present.push_back({e.Type, e.Space, e.Address, e.Size, e.Origin});
  }
  bool same = requests.size() == present.size();
  for (size_t i = 0; same && i < requests.size(); ++i) {
    const AutoRequest &a = requests[i], &b = present[i];
    same = a.Type == b.Type && a.Space == b.Space && a.Address == b.Address &&
           a.Size == b.Size && a.Origin == b.Origin;
  }
  if (same) return;
  RemoveAutomaticEntries();
  InsertAutomaticEntries(requests);
}

void EraseEntry(uint32_t I) {
  BptEntry& e = BptTable.Entries[I];
  if (e.Loaded && e.Software) (void)TakeOutPatch(e.Address);  // a line says what it could not
  std::memmove(&BptTable.Entries[I], &BptTable.Entries[I + 1],
               (BptTable.Count - I - 1) * sizeof(BptEntry));
  --BptTable.Count;
  std::memset(&BptTable.Entries[BptTable.Count], 0, sizeof(BptEntry));
}

void DeleteAndSynchronise(uint32_t I) {
  SayWhenChangeTakesEffect(BptTable.Entries[I], "removed");
  EraseEntry(I);
  SynchroniseAutomatic();
  RefreshViews();
}

// ---- loaders

bool EntryAtStoppedPc(const BptEntry& E) {
  return !CpuHooks.CpuRunning && E.Space == CpuHooks.CpuPc.Space &&
         E.Address == CpuHooks.CpuPc.Address;
}
bool Considered(const BptEntry& E) { return E.Enabled && E.Resolved && E.Space == 1; }

// A word in the target's byte order; false when it could not be read (*Value untouched).
bool ReadWordTarget(AccessReadMem Read, uint32_t Address, uint32_t* Value) {
  uint8_t b[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  if (Read(Address, b, 4) != 0) return false;
  if (ZvConfig.Endian == 1)
    *Value = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
  else
    *Value = uint32_t(b[3]) << 24 | uint32_t(b[2]) << 16 | uint32_t(b[1]) << 8 | b[0];
  return true;
}

// A unit whose control words could not be read is not written at all (the comparator counts
// and the bits written back come from them): every entry it would have held is left out,
// each with its warning line; on a link known not to answer (said once, by the operation
// that loads) without one.
uint32_t LeaveOutEveryEntry(const char* Module, uint8_t Why = kBptNotSetUnitUnread) {
  const bool answers = ProbeLinkOk.load() != 0 && !ProbeLost.load();
  uint32_t count = 0;
  for (uint32_t i = 0; i < BptTable.Count; ++i) {
    BptEntry& e = BptTable.Entries[i];
    if (!Considered(e) || EntryAtStoppedPc(e)) continue;
    ++count;
    e.NotSet = Why;
    if (answers)
      ZvPrintHtml("<font color=red>WARNING</font>: Cannot load %s breakpoint at %s.<br>", Module,
                ZvHtmlEscape(LocText(e.Space, e.Address)).c_str());
  }
  return count;
}

// The EJTAG units the last load found (IBS and DBS), whose control words the unload clears.
uint32_t EjtagInstUnits = 0, EjtagDataUnits = 0;
void WriteWordTarget(uint32_t (*Write)(uint32_t, const void*, uint32_t), uint32_t Address,
                     uint32_t Value) {
  uint8_t b[4];
  for (int i = 0; i < 4; ++i) b[i] = uint8_t(Value >> (ZvConfig.Endian == 1 ? 24 - 8 * i : 8 * i));
  Write(Address, b, 4);
}

}  // namespace

// SDI+: four units with comparators A and B.
uint32_t LoadSdiBreakpoints() {
  ProfStartUnit = ProfEndUnit = -1;
  uint32_t control[4] = {};
  uint32_t addrA[4] = {}, addrB[4] = {};
  bool rangeUnit[4] = {};
  uint32_t count = 0;
  std::vector<BptEntry*> placed;
  for (uint32_t i = 0; i < BptTable.Count; ++i) {
    BptEntry& e = BptTable.Entries[i];
    if (!Considered(e) || EntryAtStoppedPc(e)) continue;
    ++count;
    uint32_t flags = 0;
    if (IsCodeType(e.Type)) flags = 0x10;
    else if (e.Type == kBptProfStart || e.Type == kBptProfEnd) flags = 0x10 | 0x08;
    else if (e.Type == kBptData) flags = 0x40 | 0x20;
    else if (e.Type == kBptRead) flags = 0x40;
    else if (e.Type == kBptWrite) flags = 0x20;
    int sizeCode = -1;
    if (e.Size == 1) sizeCode = 0;
    else if ((e.Size == 2 || e.Size == 4 || e.Size == 8) && e.Address % e.Size == 0)
      sizeCode = e.Size == 2 ? 1 : e.Size == 4 ? 2 : 3;
    int comparator = -1;  // the number recorded for profiling
    if (sizeCode < 0) {
      for (int u = 0; u < 4 && comparator < 0; ++u) {
        if ((control[u] & 0x8080) || rangeUnit[u]) continue;
        control[u] |= flags | 0x04 | 0x80;
        addrA[u] = e.Address;
        addrB[u] = e.Address + e.Size - 1;
        rangeUnit[u] = true;
        comparator = u;
      }
    } else {
      const uint32_t byte = flags | 0x80 | uint32_t(sizeCode);
      for (int u = 0; u < 4 && comparator < 0; ++u) {
        if (control[u] & 0x80) continue;
        control[u] |= byte;
        addrA[u] = e.Address;
        comparator = u;
      }
      // A unit that holds a range uses its B address as the range's end.
      for (int u = 0; u < 4 && comparator < 0; ++u) {
        if ((control[u] & 0x8000) || rangeUnit[u]) continue;
        control[u] |= byte << 8;
        addrB[u] = e.Address;
        comparator = u + 1;
      }
    }
    if (comparator < 0) {
      e.NotSet = kBptNotSetNoComparator;
      if (e.Origin == 0) {
        ZvPrint("Cannot load breakpoint: All SDI+ breakpoint registers are in use.\n");
        // Nothing is written: no entry is in the target.
        for (uint32_t k = 0; k < BptTable.Count; ++k) {
          BptEntry& other = BptTable.Entries[k];
          if (Considered(other) && !EntryAtStoppedPc(other)) other.NotSet = kBptNotSetNoComparator;
          other.Loaded = 0;
        }
        return 0;
      }
      continue;
    }
    if (e.Type == kBptProfStart) ProfStartUnit = comparator;
    if (e.Type == kBptProfEnd) ProfEndUnit = comparator;
    e.Loaded = 1;
    placed.push_back(&e);
  }
  if (CpuHooks.CpuRunning)
    for (int reg : {34, 35, 42, 50, 58}) SdiAccess.SdiWriteSdiReg(reg, 0);
  for (int reg : {33, 41, 49, 57}) SdiAccess.SdiWriteSdiReg(reg, 0);
  for (int u = 0; u < 4; ++u) {
    const int b = 33 + 8 * u;
    SdiAccess.SdiWriteSdiReg(b + 3, addrA[u] & 0xFFFF);
    SdiAccess.SdiWriteSdiReg(b + 4, addrA[u] >> 16);
    SdiAccess.SdiWriteSdiReg(b + 5, addrB[u] & 0xFFFF);
    SdiAccess.SdiWriteSdiReg(b + 6, addrB[u] >> 16);
  }
  for (int u = 0; u < 4; ++u) SdiAccess.SdiWriteSdiReg(34 + 8 * u, control[u]);
  SdiAccess.SdiWriteSdiReg(35, 0);
  SdiAccess.SdiWriteSdiReg(120, 0);
  if (ProfStartUnit != -1)
    SdiAccess.SdiWriteSdiReg(
        120, 0x10000 | uint32_t(ProfEndUnit & 0xF) << 8 | uint32_t(ProfStartUnit & 0xF));
  return count;
}

void UnloadSdiBreakpoints() {
  if (CpuHooks.CpuRunning)
    for (int reg : {34, 35, 42, 50, 58}) SdiAccess.SdiWriteSdiReg(reg, 0);
  for (int u = 0; u < 4; ++u) {
    const int b = 33 + 8 * u;
    for (int k = 3; k <= 6; ++k) SdiAccess.SdiWriteSdiReg(b + k, 0);
  }
  for (int u = 0; u < 4; ++u) SdiAccess.SdiWriteSdiReg(34 + 8 * u, 0);
  SdiAccess.SdiWriteSdiReg(35, 0);
}

// Cortex-M: FPB code comparators, DWT watchpoints, patched break instructions above the
// FPB's code region.
namespace {
constexpr uint32_t kFpCtrl = 0xE0002000, kFpComp0 = 0xE0002008;
constexpr uint32_t kDwtCtrl = 0xE0001000, kDwtComp0 = 0xE0001020;
}  // namespace

uint32_t LoadSwdBreakpoints() {
  // FP_CTRL is written back from what was read (its KEY set, the unit off while it is
  // loaded), and both control words give the comparator counts.
  uint32_t fpCtrl = 0, dwtCtrl = 0;
  if (!ReadRegister(SwdAccess.SwdReadMem, kFpCtrl, 4, &fpCtrl) || !ReadRegister(SwdAccess.SwdReadMem, kDwtCtrl, 4, &dwtCtrl))
    return LeaveOutEveryEntry("SWD");
  // The unit goes off while its comparators are written: a unit that did not take that is
  // in a state nothing here knows, and nothing is loaded into it.
  fpCtrl = (fpCtrl & ~1u) | 2u;
  if (SwdWriteWord(kFpCtrl, fpCtrl) != 0) return LeaveOutEveryEntry("SWD", kBptNotSetUnitUnwritten);
  const uint32_t numCode = ((fpCtrl >> 12) & 3) << 4 | ((fpCtrl >> 4) & 0xF);
  std::vector<uint32_t> comp(numCode, 0);
  std::vector<BptEntry*> compEntry(numCode, nullptr);
  const uint32_t numWatch = dwtCtrl >> 28;
  struct Watch {
    uint32_t Comp, Mask, Function;
    BptEntry* Entry;
  };
  std::vector<Watch> watch(numWatch, Watch{0, 0, 0, nullptr});
  uint32_t count = 0;
  for (uint32_t i = 0; i < BptTable.Count; ++i) {
    BptEntry& e = BptTable.Entries[i];
    if (!Considered(e) || EntryAtStoppedPc(e)) continue;
    ++count;
    const bool dataType = e.Type == kBptData || e.Type == kBptRead || e.Type == kBptWrite;
    bool placed = false;
    uint8_t softwareNotSet = kBptNotSetUnreadable;
    bool unwatchable = false;
    if (!dataType && (e.Address & 0xE0000000) && NoCodeRegionAt(e.Address, nullptr)) {
      // The last guard: a break instruction is never patched where no code runs (a
      // peripheral or system register), whichever way the entry came into the table.
      softwareNotSet = kBptNotSetNoCode;
    } else if (!dataType && (e.Address & 0xE0000000)) {
      // The memory layer keeps the program's bytes and puts them back when the breakpoint
      // is unloaded: one that could not be read is not patched, and a patch whose write
      // failed is not in (nothing to put back, no stop to wait for).
      uint8_t opcode[4];
      for (int k = 0; k < 4; ++k) opcode[k] = uint8_t(CpuHooks.CpuBreakOpcode >> (8 * k));
      const PatchResult patched = PatchBreakInstruction(e.Space, e.Address, opcode, CpuHooks.CpuBreakSize);
      placed = patched == PatchResult::Placed;
      e.Software = placed ? 1 : 0;
      if (patched != PatchResult::NotRead) softwareNotSet = kBptNotSetUnwritable;
      uint8_t saved[4] = {};
      if (placed && PatchedProgramBytes(e.Address, saved))
        e.Saved = uint32_t(saved[0]) | uint32_t(saved[1]) << 8 | uint32_t(saved[2]) << 16 |
                  uint32_t(saved[3]) << 24;
    } else if (dataType) {
      uint32_t mask = 0;
      unwatchable = !DwtWatch(e.Address, e.Size, &mask);
      if (!unwatchable)
        for (Watch& w : watch) {
          if (w.Function & 0xF) continue;
          w = {e.Address, mask, uint32_t(e.Type == kBptData ? 7 : e.Type == kBptRead ? 5 : 6), &e};
          placed = true;
          break;
        }
    } else if (e.Type != kBptProfStart && e.Type != kBptProfEnd && e.Address < 0x20000000) {
      for (uint32_t n = 0; n < numCode; ++n) {
        if (comp[n] & 1) continue;
        const uint32_t replace = e.Size > 2 ? 0xC0000000 : (e.Address & 2) ? 0x80000000 : 0x40000000;
        // COMP holds address bits 28..2; bits 29 and 1 are reserved.
        comp[n] = (e.Address & 0x1FFFFFFC) | 1 | replace;
        compEntry[n] = &e;
        placed = true;
        break;
      }
    }
    if (placed) {
      e.Loaded = 1;
    } else {
      e.NotSet = kBptNotSetNoComparator;
      if (e.Type == kBptProfStart || e.Type == kBptProfEnd) e.NotSet = kBptNotSetNoComparatorForType;
      else if (!dataType && (e.Address & 0xE0000000)) e.NotSet = softwareNotSet;
      else if (unwatchable) e.NotSet = kBptNotSetRange;
      ZvPrintHtml("<font color=red>WARNING</font>: Cannot load SWD breakpoint at %s.<br>",
                  ZvHtmlEscape(LocText(e.Space, e.Address)).c_str());
    }
  }
  // An entry whose comparator did not take its words is not loaded: it says so as one that
  // found no comparator does.
  auto notWritten = [](BptEntry* e) {
    if (!e || !e->Loaded) return;
    e->Loaded = 0;
    e->NotSet = kBptNotSetUnitUnwritten;
    if (ProbeLinkOk.load() != 0 && !ProbeLost.load())
      ZvPrintHtml("<font color=red>WARNING</font>: Cannot load SWD breakpoint at %s.<br>",
                  ZvHtmlEscape(LocText(e->Space, e->Address)).c_str());
  };
  for (uint32_t n = 0; n < numCode; ++n)
    if (SwdWriteWord(kFpComp0 + 4 * n, comp[n]) != 0) notWritten(compEntry[n]);
  for (uint32_t n = 0; n < numWatch; ++n) {
    // The function goes last: a watchpoint whose address or mask was not taken is left off.
    const bool held = SwdWriteWord(kDwtComp0 + 16 * n, watch[n].Comp) == 0 &&
                      SwdWriteWord(kDwtComp0 + 4 + 16 * n, watch[n].Mask) == 0;
    if (held && SwdWriteWord(kDwtComp0 + 8 + 16 * n, watch[n].Function) == 0) continue;
    if (!held) SwdWriteWord(kDwtComp0 + 8 + 16 * n, 0);
    notWritten(watch[n].Entry);
    watch[n].Mask = 0;  // nothing to read back
  }
  // How many address bits a comparator can ignore is the core's: MASK reads back at most
  // that. A comparator that did not take the block would watch fewer bytes than listed.
  // A MASK that could not be read back says nothing of the block: the comparator goes off.
  for (uint32_t n = 0; n < numWatch; ++n) {
    uint32_t held = 0;
    const bool read = !watch[n].Mask || ReadRegister(SwdAccess.SwdReadMem, kDwtComp0 + 4 + 16 * n, 4, &held);
    if (!watch[n].Mask || !watch[n].Entry->Loaded || (read && held == watch[n].Mask)) continue;
    SwdWriteWord(kDwtComp0 + 8 + 16 * n, 0);
    BptEntry& e = *watch[n].Entry;
    e.Loaded = 0;
    e.NotSet = read ? kBptNotSetRange : kBptNotSetUnitUnread;
    ZvPrintHtml("<font color=red>WARNING</font>: Cannot load SWD breakpoint at %s.<br>",
                ZvHtmlEscape(LocText(e.Space, e.Address)).c_str());
  }
  // The unit that did not take its enable holds no code comparator of this load.
  if (count && SwdWriteWord(kFpCtrl, fpCtrl | 1) != 0)
    for (BptEntry* e : compEntry) notWritten(e);
  return count;
}

void UnloadSwdBreakpoints() {
  SwdWriteWord(kFpCtrl, 2);
  for (uint32_t i = 0; i < BptTable.Count; ++i) BptTable.Entries[i].Software = 0;
  // Every patch comes out where its break instruction is still there (one whose take-out
  // failed before is tried again); a line says what the program wrote over or what could
  // not be taken out.
  (void)TakeOutEveryPatch();
}

// MIPS EJTAG instruction and data breakpoints.
namespace {
constexpr uint32_t kIbs = 0xFF301000, kDbs = 0xFF302000;
}  // namespace

uint32_t LoadEjtagBreakpoints() {
  uint32_t ibs = 0, dbs = 0;
  EjtagInstUnits = EjtagDataUnits = 0;
  if (!ReadWordTarget(EjtagAccess.EjtagReadMem, kIbs, &ibs) || !ReadWordTarget(EjtagAccess.EjtagReadMem, kDbs, &dbs))
    return LeaveOutEveryEntry("EJTAG");
  const uint32_t numInst = (ibs >> 24) & 0xF;
  const uint32_t numData = (dbs >> 24) & 0xF;
  EjtagInstUnits = numInst;
  EjtagDataUnits = numData;
  struct Rec {
    uint32_t Address, Control, Mask;
  };
  std::vector<Rec> inst(numInst, Rec{0, 0, 1}), data(numData, Rec{0, 0, 0});
  uint32_t count = 0;
  for (uint32_t i = 0; i < BptTable.Count; ++i) {
    BptEntry& e = BptTable.Entries[i];
    if (!Considered(e) || EntryAtStoppedPc(e)) continue;
    ++count;
    bool placed = false;
    const bool dataType = e.Type == kBptData || e.Type == kBptRead || e.Type == kBptWrite;
    EjtagDataWatch w{};
    const bool watchable = dataType && EjtagWatch(e.Address, e.Size, ZvConfig.Endian == 1, &w);
    if (!CpuHooks.CpuRunning) {
      if (IsCodeType(e.Type)) {
        for (Rec& r : inst) {
          if (r.Control) continue;
          r = {e.Address, 1, 1};
          placed = true;
          break;
        }
      } else if (watchable) {
        for (Rec& r : data) {
          if (r.Control) continue;
          // No value compare (every lane masked in BLM); the lanes outside the bytes ignored.
          uint32_t c = 0xF0 | w.IgnoredLanes << 14;
          if (e.Type == kBptRead) c |= 0x2000;
          if (e.Type == kBptWrite) c |= 0x1000;
          r = {w.Address, c | 1, w.Mask};
          placed = true;
          break;
        }
      }
    }
    if (placed) {
      e.Loaded = 1;
    } else {
      e.NotSet = CpuHooks.CpuRunning               ? kBptNotSetWhileRunning
                 : dataType && !watchable           ? kBptNotSetRange
                 : IsCodeType(e.Type) || dataType ? kBptNotSetNoComparator
                                                    : kBptNotSetNoComparatorForType;
      ZvPrintHtml("<font color=red>WARNING</font>: Cannot load EJTAG breakpoint at %s.<br>",
                  ZvHtmlEscape(LocText(e.Space, e.Address)).c_str());
    }
  }
  auto write = [](uint32_t A, uint32_t V) { WriteWordTarget(EjtagAccess.EjtagWriteMem, A, V); };
  write(kIbs, 0);
  write(kDbs, 0);
  for (uint32_t n = 0; n < numInst; ++n) {
    const uint32_t b = 0xFF301100 + 0x100 * n;
    if (inst[n].Control) {
      write(b, inst[n].Address);
      write(b + 8, inst[n].Mask);
      write(b + 0x10, 0);
    }
    write(b + 0x18, inst[n].Control);
  }
  for (uint32_t n = 0; n < numData; ++n) {
    const uint32_t b = 0xFF302100 + 0x100 * n;
    if (data[n].Control) {
      write(b, data[n].Address);
      write(b + 8, data[n].Mask);
      write(b + 0x10, 0);
      write(b + 0x20, 0);
    }
    write(b + 0x18, data[n].Control);
  }
  return count;
}

// The units the load found and wrote: a count is never taken from a read that failed.
void UnloadEjtagBreakpoints() {
  if (CpuHooks.CpuRunning) return;
  for (uint32_t n = 0; n < EjtagInstUnits; ++n)
    WriteWordTarget(EjtagAccess.EjtagWriteMem, 0xFF301100 + 0x100 * n + 0x18, 0);
  for (uint32_t n = 0; n < EjtagDataUnits; ++n)
    WriteWordTarget(EjtagAccess.EjtagWriteMem, 0xFF302100 + 0x100 * n + 0x18, 0);
}

// Xtensa IBREAK/DBREAK special registers.
namespace {
constexpr uint32_t kXocdRegs[7] = {128, 129, 96, 144, 160, 145, 161};
}  // namespace

uint32_t LoadXocdBreakpoints() {
  uint32_t ibreakEnable = 0, ibreakA[2] = {}, dbreakC[2] = {}, dbreakA[2] = {};
  uint32_t count = 0;
  for (uint32_t i = 0; i < BptTable.Count; ++i) {
    BptEntry& e = BptTable.Entries[i];
    if (!Considered(e) || EntryAtStoppedPc(e)) continue;
    ++count;
    bool placed = false;
    const bool dataType = e.Type == kBptData || e.Type == kBptRead || e.Type == kBptWrite;
    uint32_t mask = 0;
    const bool watchable = dataType && XtensaWatch(e.Address, e.Size, &mask);
    if (IsCodeType(e.Type)) {
      for (int k = 0; k < 2 && !placed; ++k) {
        if (ibreakEnable & (1u << k)) continue;
        ibreakEnable |= 1u << k;
        ibreakA[k] = e.Address;
        placed = true;
      }
    } else if (watchable) {
      for (int k = 0; k < 2 && !placed; ++k) {
        if (dbreakC[k]) continue;
        dbreakA[k] = e.Address;
        const uint32_t access = e.Type == kBptData ? 0xC0000000 : e.Type == kBptRead ? 0x40000000 : 0x80000000;
        dbreakC[k] = mask | access;
        placed = true;
      }
    }
    if (placed) {
      e.Loaded = 1;
    } else {
      e.NotSet = dataType && !watchable              ? kBptNotSetRange
                 : IsCodeType(e.Type) || dataType ? kBptNotSetNoComparator
                                                    : kBptNotSetNoComparatorForType;
      ZvPrintHtml("<font color=red>WARNING</font>: Cannot load XOCD breakpoint at %s.<br>",
                  ZvHtmlEscape(LocText(e.Space, e.Address)).c_str());
    }
  }
  const uint32_t values[7] = {ibreakA[0], ibreakA[1], ibreakEnable, dbreakA[0],
                              dbreakC[0], dbreakA[1], dbreakC[1]};
  for (int k = 0; k < 7; ++k) XocdAccess.XocdWriteSpecialReg(kXocdRegs[k], values[k]);
  return count;
}

void UnloadXocdBreakpoints() {
  if (CpuHooks.CpuRunning) return;
  for (uint32_t reg : kXocdRegs) XocdAccess.XocdWriteSpecialReg(reg, 0);
}

BptEntry* InsertBreakpoint(uint32_t Type, int32_t Space, uint32_t Address, uint32_t Size,
                           uint32_t Origin) {
  const bool manual = Origin == 0;
  // A range that runs past the top of the space would wrap to its bottom: the unit would
  // watch a range other than the one asked for, or none, and the stop would have no reason.
  if (Size && uint64_t(Address) + (Size - 1) > ZvConfig.MaxAddress) {
    if (manual)
      ZvPrint("Error: 0x%X bytes at %s go past the highest address 0x%X; no breakpoint set.\n", Size,
              LocText(Space, Address).c_str(), unsigned(ZvConfig.MaxAddress));
    return nullptr;
  }
  // A breakpoint on an instruction (set by hand, a step's or a run's own) where no code runs
  // stops nothing, and patched it would land in a register. The automatic ranges guard
  // whole regions with comparators and patch nothing.
  NoCodeRegion noCode{};
  if (manual && (IsCodeType(Type) || Type == kBptProfStart || Type == kBptProfEnd)) {
    const CpuLocation at = TargetSeams.RelToTargetAddress(CpuLocation{Space, Address});
    if (at.Space == int32_t(CodeSpace) && NoCodeRegionAt(at.Address, &noCode)) {
      ZvPrint("Error: Code address %s%s; no breakpoint set.\n", LocText(at.Space, at.Address).c_str(),
              NoCodeRegionText(noCode, CpuTypeName(ZvConfig.Cpu)).c_str());
      return nullptr;
    }
  }
  if (NoDebugModule() && Type >= kBptData && Type <= kBptProfEnd) {
    if (manual) ZvPrint("This breakpoint type is not supported for current debug module.\n");
    return nullptr;
  }
  // A data breakpoint watches every byte it lists, or is not set.
  if (Type >= kBptData && Type <= kBptWrite && DataRangeRefused(Space, Address, Size ? Size : 1, manual))
    return nullptr;
  const uint32_t size = Size ? Size : 1;
  for (uint32_t i = 0; i < BptTable.Count; ++i) {
    BptEntry& e = BptTable.Entries[i];
    if (e.Space == Space && e.Address == Address) {
      if (e.Type == Type && e.Size != size) {
        // The entry there covers other bytes than asked: it stays as it is, and the line
        // says which it covers.
        if (manual)
          ZvPrint("Breakpoint at %s already set for %s; no breakpoint set for %s.\n", LocText(Space, Address).c_str(),
                  RangeText(Space, Address, e.Size).c_str(), RangeText(Space, Address, size).c_str());
        return nullptr;
      }
      if (e.Type == Type) {
        if (manual) {
          ZvPrint("Breakpoint at %s already set.\n", LocText(Space, Address).c_str());
          e.Enabled = 1;
        }
        return nullptr;
      }
      if (Type > kBptRemoved && e.Type == kBptCode) {
        if (manual)
          ZvPrint("Breakpoint at %s already set (debug breakpoint ignored).\n",
                  LocText(Space, Address).c_str());
        return nullptr;
      }
    }
    // Two breakpoints on instructions cannot share one: the rule is the instructions', and a
    // data breakpoint (which watches bytes, not an instruction) is not bound by it.
    if (!OnInstruction(Type) || !OnInstruction(e.Type)) continue;
    e.InstrSize = TargetSeams.InstructionLength(e.Space, e.Address);
    const int32_t d = int32_t(Address - e.Address);
    const uint32_t span = e.InstrSize ? e.InstrSize : CpuHooks.CpuBreakSize;
    if (d > 0 && uint32_t(d) < span) {
      if (manual)
        ZvPrint("Breakpoint at %s is too close to breakpoint at %s\n",
                LocText(Space, Address).c_str(), LocText(e.Space, e.Address).c_str());
      return nullptr;
    }
  }
  if (BptTable.Count >= kBptTableSize) {
    if (manual) ZvPrint("Cannot add breakpoint (list full, max. %u)\n", kBptTableSize);
    return nullptr;
  }
  BptEntry& e = BptTable.Entries[BptTable.Count++];
  std::memset(&e, 0, sizeof e);
  e.Type = Type;
  e.Enabled = 1;
  e.Resolved = 1;
  e.Origin = Origin;
  const CpuLocation mapped = TargetSeams.RelToTargetAddress(CpuLocation{Space, Address});
  e.Space = mapped.Space;
  e.Address = mapped.Address;
  if (manual) {
    uint32_t offset = 0;
    if (TargetSeams.FindSymbolAt(e.Space, e.Address, e.Symbol, kBptSymbolSize, &offset, nullptr))
      e.Offset = offset;
    else
      e.Symbol[0] = 0;
    e.Symbol[kBptSymbolSize - 1] = 0;
  }
  e.Size = Size ? Size : 1;
  e.Saved = ReadSavedBytes(Space, Address);
  e.InstrSize = TargetSeams.InstructionLength(Space, Address);
  return &e;
}

namespace {
// AddBreakpoint without its word on when the target takes the entry: the callers that say
// the entry is set say that first.
BptEntry* AddEntry(uint32_t Type, int32_t Space, uint32_t Address, uint32_t Size) {
  RemoveAutomaticEntries();
  BptEntry* entry = InsertBreakpoint(Type, Space, Address, Size, 0);
  const std::vector<AutoRequest> requests = ComputeAutoRequests();
  InsertAutomaticEntries(requests);
  if (entry) {
    // The automatic entries count toward the table's size: when the new entry left no
    // room for all of them, the new entry goes again and the table counts as full.
    uint32_t automatic = 0;
    for (uint32_t i = 0; i < BptTable.Count; ++i) automatic += BptTable.Entries[i].Origin != 0;
    if (automatic < requests.size()) {
      const uint32_t index = uint32_t(entry - BptTable.Entries);
      RemoveAutomaticEntries();
      EraseEntry(index);
      InsertAutomaticEntries(requests);
      ZvPrint("Cannot add breakpoint (list full, max. %u)\n", kBptTableSize);
      entry = nullptr;
    }
  }
  RefreshViews();
  return entry;
}
}  // namespace

bool AddBreakpoint(uint32_t Type, int32_t Space, uint32_t Address, uint32_t Size) {
  BptEntry* entry = AddEntry(Type, Space, Address, Size);
  if (entry) SayWhenChangeTakesEffect(*entry, "set");
  return entry != nullptr;
}

void SetOrRemoveBreakpoint(bool Set, int32_t Space, uint32_t Address, uint32_t Size) {
  if (RefuseWhileProbeLost()) return;
  // The table is changed first, then said: when it refuses, its own line is the answer.
  if (Set) {
    const BptEntry* entry = AddEntry(kBptCode, Space, Address, Size);
    if (!entry) return;
    if (Size)
      ZvPrint("Set breakpoint at %s..%s\n", LocText(Space, Address).c_str(),
              LocText(Space, Address + Size - 1).c_str());
    else
      ZvPrint("Set breakpoint at %s\n", LocText(Space, Address).c_str());
    SayWhenChangeTakesEffect(*entry, "set");
    return;
  }
  for (uint32_t i = 0; i < BptTable.Count; ++i) {
    const BptEntry& e = BptTable.Entries[i];
    if (e.Origin != 0 || e.Space != Space || e.Address != Address) continue;
    ZvPrint("Remove breakpoint at %s\n", LocText(Space, Address).c_str());
    return DeleteAndSynchronise(i);
  }
  // No entry there: a small number is the entry's number in the table.
  if (Address < BptTable.Count) {
    const BptEntry& e = BptTable.Entries[Address];
    ZvPrint("Remove breakpoint at %s\n", LocText(e.Space, e.Address).c_str());
    return DeleteBreakpoint(Address);
  }
  ZvPrint("No breakpoint at %s\n", LocText(Space, Address).c_str());
}

void SetDataBreakpoint(uint32_t Type, int32_t Space, uint32_t Address, uint32_t Size) {
  if (RefuseWhileProbeLost()) return;
  if (TargetSeams.WatchRangeRefused(Space, Address, Size, "no breakpoint set")) return;
  const BptEntry* entry = AddEntry(Type, Space, Address, Size);
  if (!entry) return;
  if (Size)
    ZvPrint("Set data breakpoint at %s..%s\n", LocText(Space, Address).c_str(),
            LocText(Space, Address + Size - 1).c_str());
  else
    ZvPrint("Set data breakpoint at %s\n", LocText(Space, Address).c_str());
  SayWhenChangeTakesEffect(*entry, "set");
}

void DeleteBreakpoint(uint32_t N) {
  if (N >= BptTable.Count) return;
  if (BptTable.Entries[N].Origin != 0) {
    SetAutomaticBreakpoints(false);
    SynchroniseAutomatic();
    RefreshViews();
    return;
  }
  DeleteAndSynchronise(N);
}

void RemoveBreakpoint(uint32_t Type, int32_t Space, uint32_t Address) {
  const bool anyLocation = Type == kBptProfStart || Type == kBptProfEnd || IsTemporary(Type);
  for (uint32_t i = 0; i < BptTable.Count; ++i) {
    const BptEntry& e = BptTable.Entries[i];
    if (e.Origin != 0) continue;
    if (Type != kBptAny && e.Type != Type) continue;
    if (!anyLocation && (e.Space != Space || e.Address != Address)) continue;
    return DeleteAndSynchronise(i);
  }
  if (Type == kBptAny) DeleteBreakpoint(Address);
}

void DeleteAllBreakpoints() {
  if (RefuseWhileProbeLost()) return;
  const bool wasLoaded = BptLoaded;
  if (wasLoaded) UnloadBreakpoints();
  while (BptTable.Count) EraseEntry(BptTable.Count - 1);
  // Every breakpoint of the project goes, those of "Zv4.ini" the table could not take too.
  KeptAsRead.clear();
  SynchroniseAutomatic();
  RefreshViews();
  RefreshAfterStop(true);
  if ((ZvConfig.DebugFlags & kDebugFlagAutoBpts) &&
      (ZvConfig.Cpu == kCpuCr16c || ZvConfig.Cpu == kCpuCr16cPlus))
    ZvPrint("Breakpoints deleted (use \"ba\" command to control automatic breakpoints)\n");
  else
    ZvPrint("Breakpoints deleted\n");
  if (wasLoaded) LoadBreakpoints();
}

void EnableBreakpoint(uint32_t N, bool On) {
  if (N >= BptTable.Count || BptTable.Entries[N].Origin != 0) return;
  if (bool(BptTable.Entries[N].Enabled) != On) SayWhenChangeTakesEffect(BptTable.Entries[N], On ? "enabled" : "disabled");
  BptTable.Entries[N].Enabled = On ? 1 : 0;
  RefreshViews();
}

void ToggleBreakpointEnabled(uint32_t N) {
  if (N >= BptTable.Count) {
    ZvPrint("No breakpoint number %X\n", N);
    return;
  }
  if (BptTable.Entries[N].Origin != 0) {
    ZvPrint("Breakpoint number %X is automatic (see ba+, ba-)\n", N);
    return;
  }
  EnableBreakpoint(N, !BptTable.Entries[N].Enabled);
}

bool IsBreakpointAt(int32_t Space, uint32_t Address) {
  for (uint32_t i = 0; i < BptTable.Count; ++i)
    if (BptTable.Entries[i].Space == Space && BptTable.Entries[i].Address == Address) return true;
  return false;
}

BptEntry* FindBreakpointContaining(int32_t Space, uint32_t Address) {
  for (uint32_t i = 0; i < BptTable.Count; ++i) {
    BptEntry& e = BptTable.Entries[i];
    if (e.Space != Space || Address < e.Address) continue;
    const uint32_t span = e.Size > e.InstrSize ? e.Size : e.InstrSize;
    if (uint64_t(Address) - e.Address < span) return &e;
  }
  return nullptr;
}

BptEntry* FindBreakpointOfType(uint32_t Type) {
  for (uint32_t i = 0; i < BptTable.Count; ++i)
    if (Type == kBptAny || BptTable.Entries[i].Type == Type) return &BptTable.Entries[i];
  return nullptr;
}

void RemoveTemporaryBreakpoints() {
  BptLoadEnable = 0;
  RemoveBreakpoint(kBptRemoved, 1, 0);
  for (uint32_t t = kBptStep1; t <= kBptStepOff2; ++t) RemoveBreakpoint(t, 0, 0);
}

void ResolveBreakpoint(BptEntry& E) {
  if (!E.Symbol[0]) {
    E.Resolved = 1;
    E.InstrSize = TargetSeams.InstructionLength(E.Space, E.Address);
    return;
  }
  CpuLocation loc{0, 0};
  const int answer = TargetSeams.ResolveSymbolName(E.Symbol, 0, &loc);
  E.Resolved = 0;
  if (answer != 2) return;
  // The symbol with its offset is an address from outside (a project names both): a code
  // address the CPU cannot run from, bytes its data breakpoints cannot watch, or a sum past
  // the space, is not set; the entry stays in the table (and the project) unresolved.
  loc = TargetSeams.RelToTargetAddress(loc);
  const std::string refused = "the breakpoint at " + BreakpointName(E.Symbol, E.Offset, E.Space, E.Address) + " is not set";
  const uint64_t sum = uint64_t(loc.Address) + E.Offset;
  const bool watch = E.Type == kBptData || E.Type == kBptRead || E.Type == kBptWrite;
  if ((IsCodeBreakpointType(E.Type) && TargetSeams.CodeLocationRefused(loc.Space, sum, refused.c_str())) ||
      (watch && TargetSeams.WatchRangeRefused(loc.Space, sum, E.Size, refused.c_str())))
    return;
  E.Space = loc.Space;
  E.Address = loc.Address + E.Offset;
  E.Resolved = 1;
  E.InstrSize = TargetSeams.InstructionLength(E.Space, E.Address);
}

void ResolveBreakpoints() {
  for (uint32_t i = 0; i < BptTable.Count; ++i)
    if (BptTable.Entries[i].Origin == 0) ResolveBreakpoint(BptTable.Entries[i]);
  SynchroniseAutomatic();
  BptLoadEnable = 1;
  RefreshViews();
}

bool IsCodeBreakpointType(uint32_t Type) { return Type == kBptCode || Type == kBptProfStart || Type == kBptProfEnd; }

std::string BreakpointName(const char* Symbol, uint32_t Offset, int32_t Space, uint32_t Address) {
  if (!Symbol || !Symbol[0]) return LocText(Space, Address);
  char offset[16] = "";
  if (Offset) std::snprintf(offset, sizeof offset, "+0x%X", unsigned(Offset));
  return std::string(Symbol).substr(0, kBptSymbolSize) + offset;
}

void SetAutomaticBreakpoints(bool On) {
  if (On)
    ZvConfig.DebugFlags |= kDebugFlagAutoBpts;
  else
    ZvConfig.DebugFlags &= ~kDebugFlagAutoBpts;
}

void ReportAutomaticBreakpoints() {
  ZvPrint((ZvConfig.DebugFlags & kDebugFlagAutoBpts) ? "Automatic breakpoints: Enabled.\n"
                                                     : "Automatic breakpoints: Disabled.\n");
  ResolveBreakpoints();
}

const char* BreakpointTypeName(uint32_t Type) {
  switch (Type) {
    case kBptCode:
    case kBptStep1:
    case kBptStep2:
    case kBptStepOff1:
    case kBptStepOff2:
      return "code";
    case kBptData: return "data";
    case kBptRead: return "read";
    case kBptWrite: return "write";
    case kBptProfStart: return "profiling start";
    case kBptProfEnd: return "profiling end";
    default: return "<unknown>";
  }
}

const char* BreakpointNotSetText(uint8_t Reason) {
  switch (Reason) {
    case kBptNotSetNoComparator: return "all hardware comparators that could hold it are in use";
    case kBptNotSetUnreadable: return "the instruction to replace could not be read";
    case kBptNotSetNoComparatorForType: return "the debug module has no comparator for this type";
    case kBptNotSetWhileRunning: return "the comparators cannot be written while the CPU runs";
    case kBptNotSetUnwritable: return "the break instruction could not be written";
    case kBptNotSetRange: return "no comparator watches exactly its bytes";
    case kBptNotSetNoCode: return "no code runs at its address";
    case kBptNotSetUnitUnread: return "a register of the debug unit could not be read";
    case kBptNotSetUnitUnwritten: return "a register of its comparator could not be written";
    default: return "";
  }
}

void RefuseBreakpointsWhereNoCodeRuns() {
  bool changed = false;
  for (uint32_t i = BptTable.Count; i-- > 0;) {
    BptEntry& e = BptTable.Entries[i];
    NoCodeRegion region{};
    // (The entries the loaders place: those of the CPU's own space.)
    if (e.Origin != 0 || !e.Resolved || !IsCodeBreakpointType(e.Type) || e.Space != 1 ||
        !NoCodeRegionAt(e.Address, &region))
      continue;
    changed = true;
    // An entry on a symbol stays unresolved, with its line, until the symbol resolves where
    // code runs.
    if (e.Symbol[0]) {
      ResolveBreakpoint(e);
      continue;
    }
    ZvPrint("Error: Code address %s%s; Zv4.ini's breakpoint at %s is left out.\n", LocText(e.Space, e.Address).c_str(),
            NoCodeRegionText(region, CpuTypeName(ZvConfig.Cpu)).c_str(), LocText(e.Space, e.Address).c_str());
    ConfigBreakpoint kept{e.Type, e.Origin, "", {uint32_t(e.Space), e.Address}, e.Offset, e.Size, e.Enabled != 0};
    kept.AsRead = true;
    KeptAsRead.push_back(kept);
    EraseEntry(i);
  }
  if (!changed) return;
  SynchroniseAutomatic();
  RefreshViews();
}

uint32_t LoadBreakpoints() {
  if (!BptLoadEnable || BptLoaded) return 0;
  RefuseBreakpointsWhereNoCodeRuns();
  for (uint32_t i = 0; i < BptTable.Count; ++i) BptTable.Entries[i].NotSet = kBptNotSetNone;
  DebugModule* module = ConfiguredDebugModule();
  const uint32_t count = module ? module->LoadBreakpoints() : 0;
  BptLoaded = 1;
  if (BptTable.Count) RefreshViews();
  return count;
}

void UnloadBreakpoints() {
  if (!BptLoaded) return;
  if (DebugModule* module = ConfiguredDebugModule()) module->UnloadBreakpoints();
  for (uint32_t i = 0; i < BptTable.Count; ++i) BptTable.Entries[i].Loaded = 0;
  BptLoaded = 0;
  if (BptTable.Count) RefreshViews();
}

void InitBreakpoints() {
  RemovePollEntry(nullptr, BreakpointPoll);
  AddPollEntry(nullptr, BreakpointPoll);
  BptLoadEnable = 1;
}

void BreakpointPoll(void*, int Code) {
  if (Code == kPollSymbolsLoaded) {
    ResolveBreakpoints();
  } else if (Code == kPollProcessChanged) {
    UnloadBreakpoints();
    ResolveBreakpoints();
    LoadBreakpoints();
  }
}

std::vector<ConfigBreakpoint>& BreakpointsKeptAsRead() { return KeptAsRead; }

void ResetBreakpointTable() {
  std::memset(&BptTable, 0, sizeof BptTable);
  ForgetPatches();
  KeptAsRead.clear();
  BptLoaded = 0;
  BptLoadEnable = 0;
  ProfStartUnit = ProfEndUnit = -1;
  EjtagInstUnits = EjtagDataUnits = 0;
}
