#include "CallStack.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "CpuHooks.h"
#include "DebugTrace.h"
#include "RunControl.h"
#include "Sdb.h"
#include "TargetMemory.h"
#include "ZvConfig.h"
#include "ZvPreferences.h"
#include "ZvSymbolLookup.h"

ZvProvider<CpuLocation> SelectedThreadStack{[] { return CpuLocation{0, 0}; }};
ZvHookList<StackList*> BuildXtensaCallStack;

namespace {
constexpr uint32_t kNear = 4096;

bool ShowAnalyzed() { return ZvPreferences.Flags & kPrefStackShowAnalyzed; }

bool SameFrame(const StackEntry& A, const StackEntry& B) {
  return A.Space == B.Space && A.Address == B.Address && A.Flagged == B.Flagged && A.RaSpace == B.RaSpace &&
         A.Ra == B.Ra && A.FunctionStart.Space == B.FunctionStart.Space &&
         A.FunctionStart.Address == B.FunctionStart.Address && A.Target.Space == B.Target.Space &&
         A.Target.Address == B.Target.Address;
}

bool Fits(const StackEntry& Cur, const StackEntry& M, bool PrevFlagged) {
  if (!PrevFlagged) return M.FunctionStart.Space == Cur.Target.Space && M.FunctionStart.Address == Cur.Target.Address;
  if (Cur.FunctionStart.Space < M.FunctionStart.Space) return false;
  if (Cur.FunctionStart.Space == M.FunctionStart.Space && Cur.FunctionStart.Address < M.FunctionStart.Address)
    return false;
  if (Cur.FunctionStart.Space < 1) return true;
  if (Cur.FunctionStart.Space > 1) return false;
  return uint64_t(Cur.FunctionStart.Address) < uint64_t(M.FunctionStart.Address) + M.FunctionSize;
}
}  // namespace

CpuLocation CallSiteTarget(int32_t Space, uint32_t Address) {
  const uint16_t length = InstructionLength(Space, Address);
  CpuLocation n1, t1, n2, t2;
  GetNextPcs(Space, Address, &n1, &t1, &n2, &t2);
  return {n1.Space, n1.Address == Address + length ? kNoCallTarget : n1.Address};
}

void AddPcFrame(StackList& List, int32_t Space, uint32_t Pc, int32_t RaSpace, uint32_t Ra) {
  StackEntry e;
  e.IsPcFrame = true;
  e.Space = Space;
  e.Address = Pc;
  char name[kSymbolTextMax + 8] = {};
  FormatSymbolAt(name, Space, Pc, &e.Offset);
  // Code without a symbol is still where the core stopped: the row shows the address.
  if (!name[0]) e.Offset = 0;
  std::snprintf(e.Name, sizeof e.Name, "%s", name);
  e.Flagged = name[0] && GetFunctionInfoAt(Space, Pc - e.Offset, &e.FunctionSize);
  e.RaSpace = RaSpace;
  e.Ra = Ra;
  e.FunctionStart = {Space, Pc - e.Offset};
  e.Target = CallSiteTarget(Space, Pc);
  e.Score = 0;
  List.push_back(e);
}

uint32_t CreateStackEntry(StackList& List, int32_t RaSpace, uint32_t Ra, int32_t PcSpace, uint32_t Pc) {
  DebugPrint("CreateStackEntry RA=%08x PC=%08x\n", Ra, Pc);
  if (Pc != 0) {
    AddPcFrame(List, PcSpace, Pc, RaSpace, Ra);
    return 4;
  }
  char raName[kSymbolTextMax + 8] = {};
  uint32_t raOffset = 0;
  FormatSymbolAt(raName, RaSpace, Ra, &raOffset);
  if (!raName[0] || raOffset >= kNear) return 1;
  if (!IsFunctionAt(RaSpace, Ra - raOffset)) return 4;

  StackEntry e;
  e.Space = PcSpace;
  e.Address = Ra - PrevInstructionLength(RaSpace, Ra);
  char name[kSymbolTextMax + 8] = {};
  FormatSymbolAt(name, e.Space, e.Address, &e.Offset);
  if (!name[0]) return 1;
  std::snprintf(e.Name, sizeof e.Name, "%s", name);
  e.Flagged = GetFunctionInfoAt(e.Space, e.Address - e.Offset, &e.FunctionSize);
  e.RaSpace = RaSpace;
  e.Ra = Ra;
  e.FunctionStart = CpuLocation{RaSpace, Ra - raOffset};
  e.Target = CallSiteTarget(e.Space, e.Address);
  if (ShowAnalyzed() && e.Target.Address == kNoCallTarget) return 1;
  e.Score = 0;
  List.push_back(e);
  return 4;
}

void RemoveDuplicateFrames(StackList& List) {
  for (auto it = List.begin(); it != List.end();) {
    auto next = std::next(it);
    if (next != List.end() && SameFrame(*it, *next))
      it = List.erase(it);
    else
      ++it;
  }
}

void MergeFrames(StackList& Result, StackList& IspList, const StackList& MainList) {
  bool prevFlagged = false;
  auto main = MainList.begin();
  const StackEntry* cur = main != MainList.end() ? &*main : nullptr;
  StackEntry taken;  // a frame taken out of the interrupt list
  while (cur) {
    const StackEntry* match = nullptr;
    if (cur->Flagged) {
      if (!IspList.empty()) match = &IspList.front();
    } else {
      for (const StackEntry& m : MainList)
        if (Fits(*cur, m, prevFlagged)) {
          match = &m;
          break;
        }
    }
    StackEntry copy = *cur;
    if (match) copy.Score += 1;
    if (copy.IsPcFrame) copy.Score += 4096;
    Result.push_back(copy);
    prevFlagged = cur->Flagged;
    if (cur->Flagged && match) {
      taken = IspList.front();
      IspList.pop_front();
      cur = &taken;
    } else {
      if (main != MainList.end()) ++main;
      cur = main != MainList.end() ? &*main : nullptr;
    }
  }
}

namespace {
bool Cr16(uint32_t Cpu) { return Cpu == kCpuCr16c || Cpu == kCpuCr16cPlus; }

// Whether the frame lies in the program's main function: the outermost frame of the
// program's own code. Above it the stack holds the start-up code's words and, past the
// stack's top, whatever ran on the part before the program (a flash monitor's calls):
// return addresses that are no frames of this program.
bool InMain(const StackEntry& Frame) {
  int found = 0;
  const SdbSymbol* Main = FindGlobalSymbol(&found, "main");
  return Main && found == 2 && Frame.FunctionStart.Space == Main->Kind && Frame.FunctionStart.Address == Main->Value;
}

// Whether no frame lies above this one: its function is the one the reset starts (the
// image's entry point lies in it), or the call-frame table says its code has no caller.
bool Outermost(const StackEntry& Frame) {
  SdbCfaRule rule;
  if (SdbFindCfaRule(Frame.Space, Frame.Address, &rule) && rule.Return == kReturnUndefined) return true;
  return Frame.FunctionSize && SdbHoldsEntry(Frame.FunctionStart.Address, Frame.FunctionSize);
}
}  // namespace

void ScanStack(StackList& List, CpuLocation ThreadStack, QString* Title) {
  const uint32_t cpu = ZvConfig.Cpu;
  int32_t kind = 1;
  uint32_t sp = 0;
  bool scan = true;
  if (ThreadStack.Space != 0) {
    kind = ThreadStack.Space;
    sp = ThreadStack.Address;
    char text[64];
    SdbLocation loc(ThreadStack.Space, ThreadStack.Address);
    SdbFormatLocation(text, &loc, false);
    if (Title) *Title = QString("Call Stack %1").arg(QString::fromLatin1(text));
  } else {
    if (Title) *Title = "Call Stack";
    const CpuLocation pc = CpuHooks.CpuPc;
    // The frames found from registers (the return address, the stack pointer) need them read.
    const ProbeCallWatch registers;
    if (Cr16(cpu) || cpu == kCpuM14k) {
      AddPcFrame(List, 1, pc.Address);
      if (CpuHooks.CpuReturnAddress) {
        const CpuLocation ra = CpuHooks.CpuReturnAddress();
        CreateStackEntry(List, ra.Space, ra.Address, 1, 0);
        if (cpu == kCpuM14k) kind = ra.Space;
      }
      if (cpu == kCpuM14k && CpuHooks.CpuReadRegister) sp = CpuHooks.CpuReadRegister(29);
      if (Cr16(cpu)) {
        // Without the module's stack pointer there are no stack words to scan.
        scan = CpuHooks.CpuStackPointer != nullptr;
        if (scan) sp = CpuHooks.CpuStackPointer().Address;
      }
    } else if (cpu == kCpuCortexM) {
      const uint32_t lrValue = CpuHooks.CpuReadRegister(14);
      const uint32_t lr = lrValue & ~1u;
      AddPcFrame(List, 1, pc.Address);
      const size_t frames = List.size();
      // The reset leaves LR all ones: the code at the PC has no caller.
      if (lrValue == 0xFFFFFFFFu) scan = false;
      else CreateStackEntry(List, 1, lr, 1, 0);
      // LR returns into a call of the function the PC is in, unless that function saved
      // it and called another since: a direct call of another function at LR's call site
      // means LR is left from that call, and its frame is not a caller. Of code without a
      // symbol nothing tells.
      if (ShowAnalyzed() && frames == 1 && List.size() == 2 && List.front().Name[0]) {
        const StackEntry& caller = List.back();
        if (caller.Target.Address != kNoCallTarget &&
            caller.Target.Address != List.front().FunctionStart.Address)
          List.pop_back();
      }
      sp = CpuHooks.CpuReadRegister(13);
    } else if (cpu == kCpuXtensa) {
      kind = 0;
      sp = 0;
    }
    // A register that could not be read (or that the CPU module answered as not read) leads to
    // no frame: the PC's row alone stays, and no stack is scanned.
    if (registers.ReadFailed()) {
      List.remove_if([](const StackEntry& Frame) { return !Frame.IsPcFrame; });
      scan = false;
    }
  }

  // How far to scan: to the end of the stack array that holds SP, else a fixed stretch.
  uint32_t length = 0;
  uint32_t offset = 0;
  SdbIter it = FindSymbolAt(kind, sp, &offset);
  const SdbSymbol* array = it.Get<SdbSymbol>();
  if (array && offset < kNear) {
    const uint32_t size = SdbSymbolSize(array);
    length = offset < size ? size - offset : offset - size;
  } else if (cpu != kCpuXtensa) {
    // The CR16C interrupt stack, when it lies above, bounds the main stack there.
    uint32_t top = 0;
    if (Cr16(cpu) && ThreadStack.Space == 0 && CpuHooks.CpuInterruptStackPointer)
      top = CpuHooks.CpuInterruptStackPointer().Address;
    length = top > sp ? top - sp : kNear;
  }
  length = std::min<uint32_t>(length, cpu == kCpuM14k ? 16384 : kNear);
  if (!scan) length = 0;
  // The walk ends with the outermost frame; on a CR16C the walk of the CPU's own stack
  // ends with main's.
  const bool endAtMain = Cr16(cpu) && ThreadStack.Space == 0;
  auto ends = [&](const StackEntry& Frame) { return (endAtMain && InMain(Frame)) || Outermost(Frame); };
  for (const StackEntry& frame : List)
    if (ends(frame)) length = 0;

  uint8_t buffer[256];
  uint32_t held = 0, used = 0;
  while (length >= 4) {
    if (held < used + 4) {
      held = std::min<uint32_t>(256, length);
      std::memset(buffer, 0xEE, sizeof buffer);
      ReadTargetMemory(kind, sp, buffer, held);
      used = 0;
    }
    uint32_t w = uint32_t(buffer[used]) | uint32_t(buffer[used + 1]) << 8 | uint32_t(buffer[used + 2]) << 16 |
                 uint32_t(buffer[used + 3]) << 24;
    uint32_t candidate = w;
    if (Cr16(cpu))
      candidate = w * 2;
    else if (cpu == kCpuCortexM || cpu == kCpuM14k)
      candidate = w & ~1u;
    else if (cpu == kCpuXtensa)
      candidate = w & 0x3FFFFFFFu;
    const size_t frames = List.size();
    uint32_t step = CreateStackEntry(List, 1, candidate, 1, 0);
    if (cpu == kCpuM14k) step = std::max<uint32_t>(step, 4);
    if (List.size() > frames && ends(List.back())) break;
    sp += step;
    used += step;
    length -= step;
  }
  if (cpu == kCpuXtensa) BuildXtensaCallStack(&List);
  // Nothing above the outermost frame is a frame (a PC frame and a return address's both
  // in it, the first ends the list).
  for (auto it = List.begin(); it != List.end(); ++it)
    if (ends(*it)) {
      auto next = std::next(it);
      while (next != List.end() && next->FunctionStart == it->FunctionStart) ++next;
      List.erase(next, List.end());
      break;
    }
  if (ShowAnalyzed()) RemoveDuplicateFrames(List);
}

StackList BuildCallStack(CpuLocation ThreadStack, QString* Title) {
  StackList isp, main, result;
  ScanStack(main, ThreadStack, Title);
  // A CR16C's interrupt stack holds the frames of the interrupted code: the flagged
  // frames of the main stack take them in turn.
  if (ThreadStack.Space == 0 && Cr16(ZvConfig.Cpu) && CpuHooks.CpuInterruptStackPointer) {
    const CpuLocation Isp = CpuHooks.CpuInterruptStackPointer();
    if (Isp.Address != 0) ScanStack(isp, Isp, nullptr);
  }
  MergeFrames(result, isp, main);
  return result;
}

StackRowView DescribeFrame(const StackEntry& F, bool ShowAll) {
  StackRowView row;
  row.Address = QString::asprintf("%08X", F.Address);
  row.RaText = QString::asprintf("%08X", F.Ra);
  QString text = QString::fromLatin1(F.Name);
  if (F.Offset) text += QString::asprintf("+0x%X", F.Offset);
  if (ShowAll && F.Score == 0) text = "(" + text + ")";
  row.Symbol = text;
  return row;
}
