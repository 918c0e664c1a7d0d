#include "Cr16Cpu.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <strings.h>
#include <string>
#include <vector>

#include "Cr16Disassembler.h"
#include "CpuPanel.h"
#include "Sdb.h"
#include "SdiModule.h"
#include "TargetAccess.h"
#include "TargetMemory.h"
#include "CpuModule.h"
#include "TargetSeams.h"
#include "TargetSteps.h"
#include "ZvConfig.h"
#include "ZvEvents.h"
#include "ZvHtml.h"
#include "ZvPrint.h"

Cr16Shown Cr16Registers = {};
uint32_t LastIntBaseSeen = 0;

namespace {

constexpr uint8_t kShown = kCpuMarkEnd, kChanged = kCpuMarkChanged;
constexpr uint32_t kDgsrFaults = 0xF8 | 0xE000;

bool ShownValid = false;  // false after a refresh invalidated the block
// Whether the block holds registers read from the core, and whether the panel shows them
// as stale (the core runs and cannot be read).
bool ValuesRead = false;
bool StaleShown = false;
// Whether the register lines show the registers as not read (a halted core's read failed).
bool NotReadShown = false;
// Whether the DGSR line shows DGSR as not read.
bool DgsrNotReadShown = false;
// The PC of the halted core as last read, while nothing of the debugger's has moved it since
// (a run, a step, a halt, a reset, a PC write forget it): a halted core whose PC is at the
// reset address 0 at the next look was reset behind the debugger (a watchdog that ran out
// while it was halted, a reset line of another's), and is said so once.
bool HaltedPcKnown = false;
uint32_t HaltedPc = 0;
void ForgetHaltedPc() { HaltedPcKnown = false; }

bool WithSdi() { return CurrentDebugModule() == kModuleSdi; }
bool DumpMode() { return TargetSeams.CrashdumpLoaded && TargetSeams.CrashdumpLoaded(); }
bool Cr16c() { return ZvConfig.Cpu == kCpuCr16c || ZvConfig.Cpu == kCpuCr16cPlus; }

// Without SDI+ (the M8051EW's OCI) no register can be read: answered as not read.
uint32_t ReadSdiCpu(int Reg) {
  if (WithSdi()) return SdiAccess.SdiReadCpuReg(Reg) & 0xFFFF;
  NoteRegisterNotRead();
  return 0;
}
void WriteSdiCpu(int Reg, uint32_t Value) {
  if (WithSdi()) SdiAccess.SdiWriteCpuReg(Reg, Value & 0xFFFF);
}
uint32_t ReadDump(int Reg) { return TargetSeams.DumpReadCpuRegister(Reg) & 0xFFFF; }
void IgnoreWrite(int, uint32_t) {}

// Every CPU register: over SDI+ in one request, else one at a time. False when any could not
// be read (R then holds zeros for them): such values are never shown nor written back.
[[nodiscard]] bool ReadAllRegisters(uint32_t (&R)[kCr16Registers]) {
  if (CpuHooks.CpuReadRegister == Cr16ReadRegister && WithSdi()) {
    int32_t Regs[kCr16Registers];
    for (int i = 0; i < kCr16Registers; ++i) Regs[i] = i;
    const bool read = SdiAccess.SdiReadCpuRegs(Regs, R, kCr16Registers) == 0;
    for (uint32_t& V : R) V &= 0xFFFF;
    return read;
  }
  const ProbeCallWatch Watch;
  for (int i = 0; i < kCr16Registers; ++i) R[i] = CpuHooks.CpuReadRegister(i);
  return !Watch.Failed();
}

uint32_t Pair32(int Lo, int Hi) {
  if (CpuHooks.CpuReadRegister == Cr16ReadRegister && WithSdi()) {
    // Both halves in one request.
    const int32_t Regs[2] = {Lo, Hi};
    uint32_t V[2];
    // A value read: a failure leaves zeros, and is kept and counted for the caller's
    // ProbeCallWatch as every register read's is.
    (void)SdiAccess.SdiReadCpuRegs(Regs, V, 2);
    return (V[1] & 0xFFFF) << 16 | (V[0] & 0xFFFF);
  }
  return CpuHooks.CpuReadRegister(Hi) << 16 | CpuHooks.CpuReadRegister(Lo);
}

struct NameRow {
  const char* Name;
  int Lo, Hi;
};
constexpr NameRow kNames[22] = {
    {"R0", 0, 0},   {"R1", 1, 1},     {"R2", 2, 2},    {"R3", 3, 3},     {"R4", 4, 4},         {"R5", 5, 5},
    {"R6", 6, 6},   {"R7", 7, 7},     {"R8", 8, 8},    {"R9", 9, 9},     {"R10", 10, 10},      {"R11", 11, 11},
    {"R12", 12, 26}, {"R13", 13, 27}, {"RA", 14, 28},  {"SP", 15, 29},   {"CFG", 16, 16},      {"PSR", 17, 17},
    {"INTB", 18, 19}, {"ISP", 20, 21}, {"USP", 22, 23}, {"PC", 24, 25},
};

void Line(int Number, const char* Format, ...) __attribute__((format(printf, 2, 3)));
void Line(int Number, const char* Format, ...) {
  char Text[64];
  va_list Args;
  va_start(Args, Format);
  std::vsnprintf(Text, sizeof Text, Format, Args);
  va_end(Args);
  CpuPrintf(&CpuWindow, uint32_t(Number), 0, "%s", Text);
}

// Letters for set bits, spaces for clear ones.
void Flags(char* Out, uint32_t Value, const char* Letters, const int* Bits, int Count) {
  for (int i = 0; i < Count; ++i) Out[i] = (Value >> Bits[i]) & 1 ? Letters[i] : ' ';
  Out[Count] = 0;
}

Cr16Services DisasmServices() {
  Cr16Services S;
  S.SymbolAt = [](uint32_t Address, std::string* Name) {
    uint32_t Offset = 0;
    SdbSymbol* Symbol = SdbSymbolAt(1, Address, &Offset);
    if (!Symbol || Offset) return false;
    *Name = SdbSymbolName(Symbol, false);
    return true;
  };
  S.IntBase = [] { return Cr16Registers.IntBase; };
  S.ExtendedDispatch = [] { return (Cr16Registers.Cfg & 0x100) != 0; };
  S.Plus = ZvConfig.Cpu == kCpuCr16cPlus;
  return S;
}

uint16_t Decode(char* Text, int Space, uint32_t Address, const uint8_t* Bytes) {
  uint16_t Length = 0;
  Cr16Disassemble(Text, Space, Address, Bytes, &Length);
  return Length;
}

uint16_t Word(const uint8_t* B, int i) { return uint16_t(B[2 * i] | B[2 * i + 1] << 8); }

}  // namespace

// ---- installation

void InstallCr16Hooks() {
  CpuHooks.CpuAnnounce = Cr16Announce;
  CpuHooks.CpuShowRegisters = Cr16ShowRegisters;
  CpuHooks.CpuRegisterLineActivate = Cr16RegisterLineActivate;
  CpuHooks.CpuRegisterLineHelp = Cr16RegisterLineHelp;
  if (DumpMode()) {
    CpuHooks.CpuReadRegister = ReadDump;
    CpuHooks.CpuWriteRegister = IgnoreWrite;
  } else {
    CpuHooks.CpuReadRegister = Cr16ReadRegister;
    CpuHooks.CpuWriteRegister = Cr16WriteRegister;
  }
  CpuHooks.CpuSetRegisterByName = Cr16SetRegisterByName;
  CpuHooks.CpuDisableInterrupts = Cr16DisableInterrupts;
  CpuHooks.CpuReadPc = Cr16ReadPc;
  CpuHooks.CpuWritePc = Cr16WritePc;
  CpuHooks.CpuIsRunning = Cr16IsRunning;
  CpuHooks.CpuRun = Cr16Run;
  CpuHooks.CpuHalt = Cr16Halt;
  CpuHooks.CpuStep = Cr16Step;
  CpuHooks.CpuDisassemble = [](char* Text, int Space, uint32_t Address, const uint8_t* Bytes, uint16_t* Length) {
    Cr16Disassemble(Text, Space, Address, Bytes, Length);
  };
  CpuHooks.CpuNextPcs = Cr16NextPcs;
  CpuHooks.CpuReturnAddress = Cr16ReturnAddress;
  CpuHooks.CpuStackPointer = Cr16StackPointer;
  CpuHooks.CpuInterruptStackPointer = Cr16InterruptStackPointer;
  CpuHooks.CpuCallTarget = Cr16CallTarget;
  CpuHooks.CpuBreakLength = Cr16BreakLength;
  CpuHooks.CpuSaveRegisters = Cr16SaveRegisters;
  CpuHooks.CpuMemoryAccessible = Cr16MemoryAccessible;
  CpuHooks.CpuBreakSize = 2;
  CpuHooks.CpuBreakOpcode = kCr16BreakOpcode;
  Cr16Registers = {};
  ShownValid = false;
  ValuesRead = StaleShown = NotReadShown = DgsrNotReadShown = false;
  ForgetHaltedPc();
  LastIntBaseSeen = 0;
  SetCr16Services(DisasmServices());
}

void Cr16Announce() {
  const char* Name = ZvConfig.Cpu == kCpuCr16c ? "CR16C" : ZvConfig.Cpu == kCpuCr16cPlus ? "CR16C+" : nullptr;
  if (!Name) return;
  CpuWindow.Title = Name;
  TargetSeams.CpuWindowTitle(Name);
  ZvPrint("Initialized for %s CPU\n", Name);
}

// ---- registers

uint32_t Cr16ReadRegister(int Reg) { return Reg >= 0 && Reg < kCr16Registers ? ReadSdiCpu(Reg) : 0; }

void Cr16WriteRegister(int Reg, uint32_t Value) {
  if (Reg == kCr16PcLo || Reg == kCr16PcHi) ForgetHaltedPc();
  if (Reg >= 0 && Reg < kCr16Registers) WriteSdiCpu(Reg, Value);
}

uint32_t Cr16RegisterPair(int N) {
  if (N < 0 || N > 15) return 0;
  if (N < 12) return Pair32(N, N + 1);
  return Pair32(N, N + 14);  // R12..SP: low 12..15, high 26..29
}

void Cr16SetRegisterByName(const char* Name, uint32_t Value) {
  const char* Cpu = CpuTypeName(ZvConfig.Cpu);
  for (const NameRow& R : kNames) {
    if (strcasecmp(Name, R.Name) != 0) continue;
    // What the register can hold: R0 to R11, CFG and PSR 16 bits; R12 and R13 32; the
    // address registers (RA, SP, INTB, ISP, USP, PC) the core's addresses. PC is the byte
    // address of the code, its pair holds half of it.
    const bool Pc = R.Lo == kCr16PcLo;
    const uint32_t Max = R.Hi == R.Lo ? 0xFFFF : R.Lo == 12 || R.Lo == 13 ? 0xFFFFFFFF : ZvConfig.MaxAddress;
    if (RegisterValueRefused(R.Name, Value, Max)) return;
    if (Pc && (Value & 1)) {
      ZvPrint("Error: Value 0x%X is odd: PC holds even code addresses only; nothing written.\n", Value);
      return;
    }
    // The core takes a register write only while it is halted, and only a target that
    // answers takes it at all: the line says what happened.
    const ProbeCallWatch Watch;
    const bool Running = Cr16IsRunning();
    if (Watch.Failed() || !WithSdi()) {
      ZvPrint("Cannot set register %s (no answer from the target).\n", R.Name);
      return;
    }
    if (Running) {
      ZvPrint("Cannot set register %s while the CPU is running.\n", R.Name);
      return;
    }
    if (Pc) {
      Cr16WritePc(int32_t(CodeSpace), Value);
    } else {
      CpuHooks.CpuWriteRegister(R.Lo, Value & 0xFFFF);
      if (R.Hi != R.Lo) CpuHooks.CpuWriteRegister(R.Hi, Value >> 16);
    }
    // What the register holds now, read back.
    uint32_t Held = R.Hi == R.Lo ? CpuHooks.CpuReadRegister(R.Lo) : Pair32(R.Lo, R.Hi);
    if (Pc) Held = Cr16ReadPc();
    if (Watch.Failed()) {
      ZvPrint("Cannot set register %s (no answer from the target).\n", R.Name);
      return;
    }
    PrintRegisterHeld((std::string(Cpu) + " register " + R.Name).c_str(), Held, Value);
    return;
  }
  ZvPrint("%s registers:\n", Cpu);
  for (const NameRow& R : kNames) {
    ZvPrint("%s, ", R.Name);
    if (std::strcmp(R.Name, "R10") == 0) ZvPrint("\n");
  }
  ZvPrint("\n");
}

void Cr16DisableInterrupts() {
  // PSR's other bits are written back as the core holds them now (not as the panel last
  // showed them): a PSR that could not be read is not written.
  const ProbeCallWatch Watch;
  const uint32_t Psr = CpuHooks.CpuReadRegister(kCr16Psr);
  if (Watch.ReadFailed()) return;
  if (Psr & (1u << 11 | 1u << 9)) CpuHooks.CpuWriteRegister(kCr16Psr, Psr & 0xF5FF);
}

uint32_t Cr16ReadPc() {
  CpuHooks.CpuPc = {int32_t(CodeSpace), Pair32(kCr16PcLo, kCr16PcHi) * 2};
  return CpuHooks.CpuPc.Address;
}

std::vector<uint32_t> Cr16SaveStartState() {
  if (!WithSdi() || Cr16IsRunning()) return {};
  uint32_t R[kCr16Registers];
  if (!ReadAllRegisters(R)) return {};  // nothing read that could be put back as it was
  return std::vector<uint32_t>(std::begin(R), std::end(R));
}

bool Cr16RestoreStartState(const std::vector<uint32_t>& State) {
  if (State.size() != size_t(kCr16Registers) || !WithSdi() || Cr16IsRunning()) return false;
  for (int i = 0; i < kCr16Registers; ++i) WriteSdiCpu(i, State[size_t(i)]);
  ShownValid = false;  // the window reads them again
  Cr16ReadPc();
  return true;
}

void Cr16WritePc(int Space, uint32_t Address) {
  BeforePcWrite();
  CpuHooks.CpuWriteRegister(kCr16PcLo, (Address >> 1) & 0xFFFF);
  CpuHooks.CpuWriteRegister(kCr16PcHi, Address >> 17);
  CpuHooks.CpuPc = {Space, Address};
}

// RA holds the return address of a function until it saves RA and calls another: from
// then on the saved word (a halved address, as RA holds it) does, where the call-frame
// table says. Not known (space 0) where a register it needs or the saved word could not be
// read: no address is made of a failed read's zeros (nor of RA once it was saved).
CpuLocation Cr16ReturnAddress() {
  const ProbeCallWatch Reads;
  uint32_t slot = 0;
  const ReturnPlace place =
      FindReturnPlace(CpuHooks.CpuPc, [](int Dwarf) { return Cr16RegisterPair(Dwarf); }, &slot);
  if (Reads.ReadFailed()) return {0, 0};
  if (place == ReturnPlace::Saved) {
    uint8_t b[4];
    if (!ReadTargetMemoryRaw(1, slot, b, 4)) return {0, 0};
    return {1, (uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24) * 2};
  }
  const uint32_t Ra = Pair32(kCr16Ra, kCr16RaHi);
  if (Reads.ReadFailed()) return {0, 0};
  return {1, Ra * 2};
}
CpuLocation Cr16StackPointer() { return {1, Pair32(kCr16Sp, kCr16SpHi)}; }
CpuLocation Cr16InterruptStackPointer() { return {1, Pair32(kCr16IspLo, kCr16IspHi)}; }

void* Cr16SaveRegisters(uint32_t* Size) {
  auto* Words = static_cast<uint32_t*>(std::malloc(kCr16Registers * 4));
  if (!Words) {
    if (Size) *Size = 0;
    return nullptr;
  }
  uint32_t R[kCr16Registers];
  if (!ReadAllRegisters(R)) {  // no registers are saved that were not read
    std::free(Words);
    if (Size) *Size = 0;
    return nullptr;
  }
  std::memcpy(Words, R, sizeof R);
  if (Size) *Size = kCr16Registers * 4;
  return Words;
}

bool Cr16MemoryAccessible() {
  const uint32_t Dgsr = Cr16Registers.Dgsr;
  return Dgsr != 0xFFFFFFFF && !(Dgsr & (0xFA | 0xE000));
}

// ---- the register panel

void Cr16ShowRegisters(int Refresh) {
  const bool Sdi = WithSdi();
  // A DGSR that could not be read tells nothing of the core: neither its run state nor its
  // faults; nothing is read behind it, and its line says it was not read.
  uint32_t Dgsr = 0;
  const bool DgsrRead = !Sdi || SdiReadSdiRegChecked(kSdiDgsr, &Dgsr);
  uint32_t R[kCr16Registers] = {};
  // Halted, but the register read failed: no register was read (its lines show that, and
  // the values last read stay known).
  bool NotRead = !DgsrRead;
  if (DgsrRead && (!Sdi || (Dgsr & 1))) {
    const ProbeCallWatch Reads;
    const bool read = ReadAllRegisters(R);
    NotRead = !read || Reads.ReadFailed();
    for (uint32_t& V : R) V &= 0xFFFF;
  }
  Cr16Shown& S = Cr16Registers;
  // While the core runs its registers cannot be read: the value lines keep the values read
  // at the last halt, marked stale (the label alone before any was read), and the flag
  // lines show a dash for every bit, which no value has.
  const bool Unread = (Sdi && !(Dgsr & 1)) || NotRead;
  Cr16Shown V{};
  if (Unread) {
    V = S;
  } else {
    for (int i = 0; i < 12; ++i) V.R[i] = uint16_t(R[i]);
    V.R12 = R[26] << 16 | R[12];
    V.R13 = R[27] << 16 | R[13];
    V.Ra = R[28] << 16 | R[14];
    V.Sp = R[29] << 16 | R[15];
    V.Cfg = uint16_t(R[16]);
    V.Psr = uint16_t(R[17]);
    V.IntBase = R[19] << 16 | R[18];
    V.Isp = R[21] << 16 | R[20];
    V.Usp = R[23] << 16 | R[22];
    V.Pc = R[25] << 16 | R[24];
  }
  V.Dgsr = DgsrRead ? Dgsr : S.Dgsr;

  uint8_t Mark = kChanged;
  if (Refresh) {
    ShownValid = false;
    StaleShown = false;
    CpuPanelSetLineWidth(&CpuWindow, 14);
    CpuPanelSetVisibleLines(&CpuWindow, 0, 24);
    Mark = kShown;
  }
  const bool All = !ShownValid;
  const bool RunStateChanged = DgsrRead && (All || ((S.Dgsr ^ Dgsr) & 1));
  // Stale: the stale lines are drawn now; Again: back from them, every line is drawn.
  const bool Stale = Unread && (!StaleShown || All || NotRead != NotReadShown);
  const bool Again = !Unread && StaleShown;
  auto Draw = [&](bool Changed) { return All || Changed || Stale || Again; };
  auto MarkOf = [&](bool Changed) { return Unread ? uint8_t(kCpuMarkStale) : Changed ? Mark : kShown; };
  // A value line: the label, then the value between marks (the label alone while none
  // was read).
  auto Value = [&](int Number, const char* Label, int Digits, uint32_t Shown, uint32_t Now) {
    if (!Draw(Shown != Now)) return;
    if (NotRead) {
      CpuPrintf(&CpuWindow, uint32_t(Number), 0, "%s%c%.*s%c", Label, kCpuMarkStale, Digits, "????????", kShown);
      return;
    }
    if (Unread && !ValuesRead) {
      Line(Number, "%s", Label);
      return;
    }
    CpuPrintf(&CpuWindow, uint32_t(Number), 0, "%s%c%0*X%c", Label, MarkOf(Shown != Now || All), Digits, Now, kShown);
  };
  auto FlagLine = [&](int Number, const char* Label, uint32_t Value, const char* Letters, const int* Bits, int Count) {
    char F[16];
    if (Unread) {
      std::memset(F, NotRead ? '?' : '-', size_t(Count));
      F[Count] = 0;
      CpuPrintf(&CpuWindow, uint32_t(Number), 0, "%s%c%s%c", Label, kCpuMarkStale, F, kShown);
      return;
    }
    Flags(F, Value, Letters, Bits, Count);
    Line(Number, "%s%s", Label, F);
  };
  Value(0, "PC : ", 6, S.Pc * 2, V.Pc * 2);
  if (Draw(S.Psr != V.Psr)) {
    static const int kHigh[3] = {11, 10, 9}, kLow[7] = {7, 6, 5, 3, 2, 1, 0};
    FlagLine(1, "PSR:    ", V.Psr, "IPE", kHigh, 3);
    FlagLine(2, "PSR:", V.Psr, "NZFULTC", kLow, 7);
  }
  if (Draw(S.Cfg != V.Cfg)) {
    static const int kBits[6] = {9, 8, 5, 4, 3, 2};
    FlagLine(3, "CFG: ", V.Cfg, "SELILD", kBits, 6);
  }
  char Label[8];
  for (int i = 0; i < 12; ++i) {
    std::snprintf(Label, sizeof Label, "R%-2u: ", unsigned(i));
    Value(4 + i, Label, 4, S.R[i], V.R[i]);
  }
  const struct {
    const char* Label;
    uint32_t Shown, Now;
  } Wide[7] = {{"R12: ", S.R12, V.R12}, {"R13: ", S.R13, V.R13}, {"RA : ", S.Ra, V.Ra},
               {"SP : ", S.Sp, V.Sp},   {"INTB:", S.IntBase, V.IntBase},
               {"ISP: ", S.Isp, V.Isp}, {"USP: ", S.Usp, V.Usp}};
  for (int i = 0; i < 7; ++i) Value(16 + i, Wide[i].Label, 8, Wide[i].Shown, Wide[i].Now);
  if (Sdi && (All || S.Dgsr != V.Dgsr || DgsrRead == DgsrNotReadShown)) {
    char F[16];
    static const int kBits[7] = {11, 10, 9, 8, 2, 1, 0};
    if (DgsrRead)
      Flags(F, Dgsr, "HRSIFCD", kBits, 7);
    else
      std::snprintf(F, sizeof F, "???????");
    Line(23, "DGSR: %s", F);
  }
  DgsrNotReadShown = !DgsrRead;
  if (Unread) StaleShown = true;
  else {
    StaleShown = false;
    ValuesRead = true;
  }
  NotReadShown = NotRead;
  if (!Unread) {
    if (HaltedPcKnown && HaltedPc != 0 && V.Pc == 0)
      ZvPrint("The CPU was reset, not by the debugger: it stood halted at %06X, and its PC is 000000 now "
              "(its registers at their reset values).\n",
              HaltedPc * 2);  // (the registers hold it in words)
    HaltedPcKnown = true;
    HaltedPc = V.Pc;
  }
  S = V;
  ShownValid = true;
  if (!Sdi || !DgsrRead) return;

  if (RunStateChanged) ZvPostRunState((Dgsr & 1) ? 0 : 1);
  if (Dgsr & kDgsrFaults) {
    SdiAccess.SdiEnable();
    // Enabled again only when a DGSR read after it shows no fault.
    uint32_t Again = 0;
    if (SdiReadSdiRegChecked(kSdiDgsr, &Again) && !(Again & kDgsrFaults))
      ZvPostSdiError("SDI+ link lost? (automatically reenabled)");
  } else if (Dgsr & 2) {
    ZvPostSdiError("SDI+: DGSR.CBM detected (missing CPU clock?)");
  } else if (Dgsr & 1) {
    Cr16CheckInterruptHandlers();
  }
}

void Cr16CheckInterruptHandlers() {
  if (!Cr16c()) return;
  const std::vector<SdbDatabase*> Code = TargetSeams.CodeDatabases();
  if (Code.size() != 1 || Code.back()->Format != kFmtElf) return;
  const uint32_t IntBase = Cr16Registers.IntBase;
  if (IntBase == LastIntBaseSeen) return;
  LastIntBaseSeen = IntBase;
  if (IntBase == 0 || IntBase >= 0xFF000000) return;
  uint8_t Table[384];
  ReadTargetMemory(1, IntBase, Table, sizeof Table);
  const bool Wide = Cr16Registers.Cfg & 0x100;
  const int Entries = Wide ? 96 : 192;
  for (int i = 0; i < Entries; ++i) {
    const uint32_t Entry = Wide ? uint32_t(Word(Table, 2 * i)) | uint32_t(Word(Table, 2 * i + 1)) << 16 : Word(Table, i);
    const uint32_t Handler = Entry * 2;
    if (Handler > 0xFFFFFF) break;
    uint8_t Bytes[18] = {};
    ReadTargetMemory(1, Handler, Bytes, 10);
    char Text[kCr16TextSize];
    auto PushR0 = [&Text] { return strcasestr(Text, "PUSH") && strcasestr(Text, ",R0"); };
    const uint16_t Length = Decode(Text, 1, Handler, Bytes);
    if (!PushR0() || Length == 0 || Length > 8) continue;
    Decode(Text, 1, Handler + Length, Bytes + Length);
    if (!PushR0()) continue;
    char Where[64];
    SdbLocation At(1, Handler);
    SdbFormatLocation(Where, &At, false);
    uint32_t Offset = 0;
    SdbSymbol* Symbol = SdbSymbolAt(1, Handler, &Offset);
    const std::string Link = ZvHtmlEscape(Where);
    ZvPrintHtml("<p><font color=red>WARNING</font>: Compiler anomaly detected at <a href=\"Zv4:NotifyFocus:%s\">%s</a> %s</p>",
                Link.c_str(), Link.c_str(), Symbol ? ZvHtmlEscape(SdbSymbolName(Symbol, false)).c_str() : "");
    ZvPrint("\n");
  }
}

bool Cr16RegistersUnread() { return NotReadShown; }

void Cr16RegisterLineActivate(int Line, bool Double) {
  if (!Double || (NotReadShown && Line <= 22)) return;
  const Cr16Shown& S = Cr16Registers;
  uint32_t Address;
  switch (Line) {
    case 0: Address = S.Pc * 2; break;
    case 18: Address = S.Ra * 2; break;
    case 20: Address = S.IntBase; break;
    case 21: {
      // The address the interrupt stack holds, only as read: a word that could not be read
      // is no address to show.
      uint8_t B[4] = {};
      if (!ReadTargetMemoryChecked(1, S.Isp, B, 4)) {
        ZvPrint("The word at the interrupt stack pointer %X could not be read.\n", S.Isp);
        return;
      }
      Address = (uint32_t(B[0]) | uint32_t(B[1]) << 8 | uint32_t(B[2]) << 16 | uint32_t(B[3]) << 24) * 2;
      break;
    }
    default: return;
  }
  FocusRegisterValue(Address);
}

// ---- run control

StopCause Cr16StopCause() {
  if (!WithSdi()) return {};
  constexpr uint32_t kBreakPending = 1u << 12, kUnitsPending = 0xFFFF0000u;
  const ProbeCallWatch Watch;
  const uint32_t Dgsr = SdiAccess.SdiReadSdiReg(kSdiDgsr);
  // A DGSR that could not be read says no cause, and its pending bits stay for the next look.
  if (Watch.Failed()) return {};
  // The pending bits go (ones clear them): the next stop shows its own.
  if (Dgsr & (kBreakPending | kUnitsPending)) SdiAccess.SdiWriteSdiReg(kSdiDgsr, kBreakPending | kUnitsPending);
  if (Dgsr != 0xFFFFFFFF && (Dgsr & kBreakPending)) {
    // The comparators that matched (the unit's status: bit 0 A, bit 1 B; a status that names
    // neither: both) made a data breakpoint of it when they watch data only. A profiling
    // comparator stops nothing.
    bool Code = false, Data = false;
    for (int Unit = 0; Unit < 4; ++Unit) {
      if (!(Dgsr >> (16 + Unit) & 1)) continue;
      const uint32_t Status = SdiAccess.SdiReadSdiReg(33 + 8 * Unit) & 3;
      const uint32_t Control = SdiAccess.SdiReadSdiReg(34 + 8 * Unit);
      for (uint32_t Which = 0; Which < 2; ++Which) {
        const uint32_t Byte = Control >> (8 * Which) & 0xFF;
        if ((Status && !(Status >> Which & 1)) || !(Byte & 0x80) || (Byte & 0x08)) continue;
        Code = Code || (Byte & 0x10);
        Data = Data || (Byte & 0x60);
      }
    }
    // Units not read tell no kind.
    if (Watch.Failed()) return {};
    return {Data && !Code ? StopKind::Watchpoint : StopKind::Breakpoint, ""};
  }
  uint8_t Code[2] = {};
  if (!ReadTargetMemoryChecked(int32_t(CodeSpace), Cr16ReadPc(), Code, 2))
    return {StopKind::BusFault, "no instruction can be fetched at the PC"};
  const uint16_t Word = uint16_t(Code[0] | Code[1] << 8);
  if (Word == 0x00C8 || Word == kCr16BreakOpcode) return {StopKind::BreakInstruction, ""};  // EXCP BPT, EXCP UND
  return {};
}

// A DGSR that could not be read tells no run state: the one shown stays.
bool Cr16IsRunning() {
  if (!WithSdi()) return false;
  uint32_t Dgsr = 0;
  if (!SdiReadSdiRegChecked(kSdiDgsr, &Dgsr)) return CpuHooks.CpuRunning != 0;
  return !(Dgsr & 1);
}

void Cr16Run() {
  ForgetHaltedPc();
  if (WithSdi()) SdiAccess.SdiCpuHaltControl(0);
}

// (Every reset of the debugger's halts the core first: the PC it finds then is no surprise.)
void Cr16Halt() {
  ForgetHaltedPc();
  if (WithSdi()) SdiAccess.SdiCpuHaltControl(1);
}

void Cr16Step() {
  ForgetHaltedPc();
  if (!WithSdi()) return;
  // Released without its step bit the core would run on: a step bit that was not set (its
  // DGCR not read, or the request failed) releases nothing.
  if (SdiAccess.SdiCpuStepControl(1) != 0) return;
  SdiAccess.SdiCpuHaltControl(0);
  SdiAccess.SdiCpuStepControl(0);
}

void Cr16ResetTarget(int Halt) {
  ForgetHaltedPc();
  if (!WithSdi()) return;
  SdiAccess.SdiCpuResetControl(1, uint8_t(Halt));
  SdiAccess.SdiCpuResetControl(0, uint8_t(Halt));
}

// ---- instructions and stepping

bool Cr16CallTarget(int Space, uint32_t Address, CpuLocation* Out, uint16_t* Length) {
  // The program where it runs, at its symbols' addresses (an SPI boot image is written
  // elsewhere).
  uint8_t Bytes[8];
  if (!SdbReadProgramCode(Space, Address, Bytes, sizeof Bytes)) return false;
  char Text[kCr16TextSize];
  const uint16_t L = Decode(Text, Space, Address, Bytes);
  if (Length) *Length = L;
  const uint32_t Target = Cr16LastCallTarget();
  if (!Target) return false;
  Out->Address = Target;
  return true;
}

uint16_t Cr16BreakLength() {
  uint8_t Bytes[8];
  const CpuLocation Pc = CpuHooks.CpuPc;
  ReadTargetMemory(Pc.Space, Pc.Address, Bytes, sizeof Bytes);
  char Text[kCr16TextSize];
  const uint16_t L = Decode(Text, Pc.Space, Pc.Address, Bytes);
  return strcasestr(Text, "EXCP") ? L : 0;
}

void Cr16NextPcs(int Space, uint32_t Address, uint16_t Length, uint8_t* Over, CpuLocation* Next,
                 CpuLocation* Target) {
  uint8_t Bytes[6] = {};
  ReadTargetMemory(Space, Address, Bytes, sizeof Bytes);
  const uint32_t W1 = Word(Bytes, 0), W2 = Word(Bytes, 1), W3 = Word(Bytes, 2);
  const uint32_t F = Address + Length;
  const bool StepOver = Over && *Over;
  bool KeepOver = false;
  uint32_t Succ = F;
  bool HasT = false;
  uint32_t T = 0;
  // A conditional transfer: fall-through and target; an unconditional one: the target only.
  auto Branch = [&](uint32_t To, bool Always) {
    if (Always) {
      Succ = To;
    } else {
      HasT = true;
      T = To;
    }
  };
  auto Word16 = [Space](uint32_t At) {
    uint8_t B[2] = {};
    ReadTargetMemory(Space, At, B, 2);
    return uint32_t(B[0] | B[1] << 8);
  };
  auto FromStack = [&](uint32_t LowAt, uint32_t HighAt) { return Word16(HighAt) << 17 | ((Word16(LowAt) * 2) & 0x1FFFF); };
  const uint32_t Op8 = W1 >> 8;
  if ((W1 & 0xF000) == 0x1000) {
    // Conditional branch, 8-bit displacement (0x80: 16-bit displacement in W2).
    const uint32_t D = (W1 & 0xF) | ((W1 >> 4) & 0xF0);
    uint32_t To;
    if (D == 0x80)
      To = Address + ((W2 & 1) ? ((W2 - 1) | 0xFFFF0000) : W2);
    else
      To = D > 0x80 ? Address + 2 * D - 512 : Address + 2 * D;
    Branch(To, ((W1 >> 4) & 0xF) == 0xE);
  } else if (W1 == 0x0010 && ((W2 >> 12) == 0 || (W2 >> 12) == 2)) {
    const uint32_t High = ((W2 << 4) & 0xFF) | ((W2 >> 8) & 0xF) | ((W3 & 1) ? 0xFFFFFF00 : 0);
    const uint32_t To = Address + (High << 16 | (W3 & 0xFFFE));
    if ((W2 >> 12) == 2) {
      if (!StepOver) Succ = To;
    } else {
      Branch(To, ((W2 >> 4) & 0xF) == 0xE);
    }
  } else if ((W1 & 0xF000) == 0 && ((W1 >> 8) & 0xF) >= 12) {
    // Compare with zero and branch (beq0b, bne0b, beq0w, bne0w).
    Branch(Address + ((W1 >> 4) & 0xF) * 2 + 2, false);
  } else if (Op8 == 0x0A) {
    Branch(Cr16RegisterPair(int(W1 & 0xF)) * 2, ((W1 >> 4) & 0xF) == 0xE);
  } else if (Op8 == 0xC0) {
    KeepOver = true;
    if (!StepOver) Succ = Address + ((((W1 & 0xFF) | ((W2 & 1) ? 0xFFFFFF00 : 0)) << 16) | (W2 & 0xFFFE));
  } else if ((W1 & 0xFFF0) == 0x00D0) {
    KeepOver = true;
    if (!StepOver) Succ = Cr16RegisterPair(int(W1 & 0xF)) * 2;
  } else if (W1 == 0x0014 && (W2 & 0xF000) == 0x8000) {
    KeepOver = true;
    if (!StepOver) Succ = Cr16RegisterPair(int((W2 >> 4) & 0xF)) * 2;
  } else if (Op8 == 3) {
    // Pop and return.
    const uint32_t Count = ((W1 >> 4) & 7) + 1;
    const uint32_t Sp = Cr16RegisterPair(kCr16Sp);
    const uint32_t First = W1 & 0xF;
    if (W1 & 0x80)
      Succ = FromStack(Sp + 2 * Count, Sp + 2 * Count + 2);
    else if (First + Count - 1 < uint32_t(kCr16Ra))
      Succ = Cr16RegisterPair(kCr16Ra) * 2;
    else
      Succ = FromStack(Sp + 2 * Count - 4, Sp + 2 * Count - 2);
  } else if (W1 == 0x0003) {
    // Return from exception: the address saved on the interrupt stack.
    const uint32_t Isp = Pair32(kCr16IspLo, kCr16IspHi);
    Succ = FromStack(Isp, Isp + 2);
  }
  const uint32_t Max = ZvConfig.MaxAddress;
  *Next = {1, Succ & Max};
  *Target = {1, HasT && (T & Max) != (Succ & Max) ? T & Max : 0};
  if (Over && !KeepOver) *Over = 0;
}

// ---- variables

void Cr16ReadLocation(const SdbLocation* Loc, int Offset, uint8_t* Dst, uint32_t Len) {
  if (!Loc || !Dst || Len == 0) return;
  if (Loc->Kind == 2 || Loc->Kind == 13) {
    // A slot at the stack pointer, or at the frame pointer R13, plus the slot's offset.
    const uint32_t Base = Loc->Kind == 2 ? Pair32(kCr16Sp, kCr16SpHi) : Pair32(kCr16R13, kCr16R13Hi);
    (void)ReadVariableBytes(1, Base + Loc->Value + uint32_t(Offset), Dst, Len);
    return;
  }
  if (Loc->Kind != 4) return;
  // The module's registers holding the variable, low half first.
  int Regs[4];
  int Count = 0;
  const uint32_t N = Loc->Value;
  auto Add = [&](int A, int B) {
    Regs[Count++] = A;
    if (B >= 0) Regs[Count++] = B;
  };
  if (N <= 13) Add(int(N), -1);  // R0..R11, the low halves of R12 and R13
  else if (N == 14 || N == 46) Add(kCr16Ra, kCr16RaHi);
  else if (N == 15) Add(kCr16Sp, kCr16SpHi);
  else if (N >= 16 && N <= 27) Add(int(N - 16), -1);
  else if (N >= 32 && N <= 43) Add(int(N - 32), int(N - 31));
  else if (N == 44) Add(kCr16R12, kCr16R12Hi);
  else if (N == 45) Add(kCr16R13, kCr16R13Hi);
  else if (N >= 48 && N <= 50) {
    const int Base = int(N - 48) * 4;
    Add(Base, Base + 1);
    Add(Base + 2, Base + 3);
  } else {
    return;  // not a register of this CPU
  }
  Len = Len > 8 ? 8 : Len;
  for (uint32_t i = 0; i < Len && int(i / 2) < Count; ++i) {
    const uint32_t V = CpuHooks.CpuReadRegister(Regs[i / 2]);
    Dst[i] = uint8_t(V >> (8 * (i % 2)));
  }
}
