#include "MipsCpu.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "CpuPanel.h"
#include "EjtagModule.h"
#include "MipsDisassembler.h"
#include "ProbeBinding.h"
#include "RunControl.h"
#include "Sdb.h"
#include "TargetAccess.h"
#include "TargetMemory.h"
#include "TargetSeams.h"
#include "ZvCommandLine.h"
#include "ZvConfig.h"
#include "ZvEvents.h"
#include "ZvPreferences.h"
#include "ZvPrint.h"

bool MipsInDebugMode = false;
uint32_t MipsRegisterSnapshot[kMipsSnapWords] = {};
uint32_t MipsShownRegisters[kMipsSnapWords] = {};

const char* const kMipsRegisterNames[32] = {
    "",   "AT", "V0", "V1", "A0", "A1", "A2", "A3", "T0", "T1", "T2", "T3", "T4", "T5", "T6", "T7",
    "S0", "S1", "S2", "S3", "S4", "S5", "S6", "S7", "T8", "T9", "K0", "K1", "GP", "SP", "FP", "RA"};

ZvProvider<uint32_t, bool> MipsChipNumber{[](bool) { return 0u; }};
ZvProvider<bool> MipsBootFromSpiFlash{[] { return false; }};
ZvHookList<> MipsBeforeDebugReset;
ZvProvider<bool, int, uint32_t> MipsMicroMipsCode{[](int Space, uint32_t Address) {
  uint32_t Offset = 0;
  SdbSymbol* Symbol = SdbSymbolAt(Space, Address, &Offset);
  if (!Symbol) return false;
  const SdbType* Type = SdbSymbolType(Symbol);
  return Type && Type->Kind == kTypeAttributed && (Type->W[2] & (1 << 23)) != 0;
}};

namespace {

constexpr uint8_t kValueShown = 0x17, kValueChanged = 0x15, kNameShadow = 0x18;
// Preferences bits the disassemblers follow.
constexpr uint32_t kShowRegNames = 1u << 24, kShowMacros = 1u << 14;

// A dead link: a Control register that could not be read (the read's verdict), or one read
// as 0 or all ones (no TAP drives the data line).
bool LinkDead(bool Read, uint32_t Control) { return !Read || Control == 0 || Control == 0xFFFFFFFF; }

uint32_t ReadControl() { return EjtagAccess.EjtagReadJtag(kEjtagControlRegister); }

void Print(int Line, const char* Format, ...) __attribute__((format(printf, 2, 3)));
void Print(int Line, const char* Format, ...) {
  char Text[64];
  va_list Args;
  va_start(Args, Format);
  std::vsnprintf(Text, sizeof Text, Format, Args);
  va_end(Args);
  CpuPrintf(&CpuWindow, uint32_t(Line), 0, "%s", Text);
}

void SymbolName(char* Name, uint32_t Address, uint32_t* Offset) {
  Name[0] = 0;
  *Offset = 0;
  SdbSymbol* Symbol = SdbSymbolAt(1, Address, Offset);
  if (Symbol) std::snprintf(Name, 61, "%s", SdbSymbolName(Symbol, false));
}

bool MicroMipsAt(int Space, uint32_t Address) { return IsMicroMipsAt(Space, Address); }

// What the listings know of the tracked values (words 0..31 of the snapshot): all of it
// when the snapshot is taken.
MipsTracking ListingTracking;
// The registers as the snapshot took them, which a listing's tracking does not change.
uint32_t StopRegisters[32] = {};
// Whether the last snapshot of the core in debug mode read its registers (every call
// answered): what a snapshot that failed holds is no register's value, until the next one.
bool SnapshotRead = true;
// Whether the panel's register lines show the registers as not read.
bool UnreadShown = false;
}  // namespace

bool MipsRegistersUnread() { return MipsInDebugMode && !SnapshotRead; }

namespace {
bool SnapshotUnread() { return MipsRegistersUnread(); }

// The context of the listings: the snapshot's words 0..31 as tracked values.
MipsDisasmContext DisasmContext() {
  MipsDisasmContext Ctx;
  Ctx.Regs = MipsRegisterSnapshot;
  Ctx.Tracking = &ListingTracking;
  Ctx.Epc = MipsRegisterSnapshot[kMipsSnapEpc];
  Ctx.ShowRegNames = (ZvPreferences.Flags & kShowRegNames) != 0;
  Ctx.ShowMacros = (ZvPreferences.Flags & kShowMacros) != 0;
  Ctx.SymbolAt = SymbolName;
  Ctx.IsMicroMipsAt = MicroMipsAt;
  return Ctx;
}

// One instruction of the stopped core, decoded for stepping: the registers of the stop
// (Regs, a copy the decode may change), not what a listing tracked since.
uint16_t DecodeAtStop(char* Text, int Space, uint32_t Address, const uint8_t* Bytes) {
  uint32_t Regs[32];
  std::memcpy(Regs, StopRegisters, sizeof Regs);
  MipsDisasmContext Ctx = DisasmContext();
  Ctx.Regs = Regs;
  Ctx.Tracking = nullptr;
  uint16_t Length = 0;
  ::MipsDisassemble(Ctx, Text, Space, Address, Bytes, &Length);
  return Length;
}

}  // namespace

// ---- installation

void InstallMipsHooks() {
  SnapshotRead = true;
  UnreadShown = false;
  CpuHooks.CpuAnnounce = MipsAnnounce;
  CpuHooks.CpuShowRegisters = MipsShowRegisters;
  CpuHooks.CpuRegisterLineActivate = MipsRegisterLineActivate;
  CpuHooks.CpuRegisterLineHelp = MipsRegisterLineHelp;
  CpuHooks.CpuReadRegister = MipsReadRegister;
  CpuHooks.CpuWriteRegister = MipsWriteRegister;
  CpuHooks.CpuSetRegisterByName = MipsSetRegisterByName;
  CpuHooks.CpuDisableInterrupts = MipsDisableInterrupts;
  CpuHooks.CpuReadPc = MipsReadPc;
  CpuHooks.CpuWritePc = MipsWritePc;
  CpuHooks.CpuIsRunning = MipsIsRunning;
  CpuHooks.CpuRun = MipsRun;
  CpuHooks.CpuHalt = MipsHalt;
  CpuHooks.CpuStep = MipsStep;
  CpuHooks.CpuDisassemble = MipsDisassemble;
  CpuHooks.CpuNextPcs = MipsNextPcs;
  CpuHooks.CpuStepInfo = MipsStepInfo;
  CpuHooks.CpuReturnAddress = MipsReturnAddress;
  CpuHooks.CpuCallTarget = [](int, uint32_t, CpuLocation*, uint16_t*) { return false; };
  CpuHooks.CpuBreakLength = MipsBreakLength;
  CpuHooks.CpuCallBefore = MipsCallBefore;
  CpuHooks.CpuBreakSize = 4;
  CpuHooks.CpuBreakOpcode = kMipsSdbbp;
  MipsInDebugMode = (ReadControl() & kEjtagBrkSt) != 0;
}

void MipsAnnounce() {
  CpuWindow.Title = "MIPS";
  TargetSeams.CpuWindowTitle("MIPS");
  ZvPrint("Initialized for MIPS CPU\n");
}

// ---- the register panel

void MipsShowRegisters(int Refresh) {
  uint32_t R[kMipsSnapWords] = {};
  bool ReadAll = true;
  if (ZvConfig.DebugModule == kModuleEjtag) {
    const ProbeCallWatch ControlRead;
    uint32_t Control = ReadControl();
    if (LinkDead(!ControlRead.Failed(), Control)) {
      Control = 0;
      ResyncDebugLink();
    }
    MipsInDebugMode = (Control & kEjtagBrkSt) != 0;
    R[kMipsSnapControl] = Control;
    // A PC sample that could not be read is no sample (the PC line shows the stop's PC).
    uint32_t Sample = 0;
    R[kMipsSnapPcSample] = EjtagReadJtagChecked(kEjtagPcSample, &Sample) ? Sample : 0;
    ReadAll = MipsInDebugMode;
  }
  if (ReadAll) {
    const ProbeCallWatch Reads;
    uint32_t Block[kMipsBlockCount] = {};
    const bool blockRead = EjtagAccess.EjtagReadCpuRegs(kMipsBlockCount, Block) == 0;
    for (int i = 0; i < 32; ++i) R[i] = Block[i];
    R[kMipsSnapLo] = Block[kMipsBlockLo];
    R[kMipsSnapHi] = Block[kMipsBlockHi];
    R[kMipsSnapStatus] = Block[kMipsBlockStatus];
    R[kMipsSnapCause] = Block[kMipsBlockCause];
    R[kMipsSnapPc] = Block[kMipsBlockPc];
    R[kMipsSnapEpc] = EjtagAccess.EjtagReadCp0(14, 0);
    R[kMipsSnapBadVAddr] = Block[kMipsBlockBadVAddr];
    R[kMipsSnapSrsCtl] = EjtagAccess.EjtagReadCp0(12, 2);
    std::memcpy(MipsRegisterSnapshot, R, sizeof R);
    std::memcpy(StopRegisters, R, sizeof StopRegisters);
    SnapshotRead = blockRead && !Reads.Failed();
    ListingTracking = MipsTracking{};
    // A listing tracks no register from a snapshot that was not read.
    if (!SnapshotRead) ListingTracking.Known = 0;
  }
  MipsChipNumber(false);

  uint8_t ValueColour = kValueChanged;
  if (Refresh) {
    UnreadShown = false;
    for (int i = 0; i < kMipsSnapWords; ++i) MipsShownRegisters[i] = ~R[i];
    EjtagAccessError = {0, 0};
    CpuPanelSetLineWidth(&CpuWindow, 14);
    CpuPanelSetVisibleLines(&CpuWindow, 16, 40);
    ValueColour = kValueShown;
  }
  const uint8_t NameColour = (R[kMipsSnapSrsCtl] & 0xF) ? kNameShadow : kValueShown;
  uint32_t* S = MipsShownRegisters;
  if (SnapshotUnread()) {
    // The snapshot's register read failed: no line shows what it brought as values, and the
    // shown values stay (the next snapshot that reads draws every line again).
    if (!UnreadShown) {
      Print(0, "SRS: %c????????%c", kCpuMarkStale, kValueShown);
      for (int i = 1; i < 32; ++i) Print(i, "%-3s: %c????????%c", kMipsRegisterNames[i], kCpuMarkStale, kValueShown);
      const char* const Names[] = {"LO ", "HI ", "ST ", "CSE", "PC ", "EPC", "BVA"};
      for (int i = 0; i < 7; ++i) Print(32 + i, "%s: %c????????%c", Names[i], kCpuMarkStale, kValueShown);
      UnreadShown = true;
    }
  } else {
    // After the lines of a snapshot that was not read, every line is drawn again, in the
    // changed colour where the value differs from the one shown before.
    const bool Again = UnreadShown;
    UnreadShown = false;
    const auto Colour = [&](int Word) { return S[Word] == R[Word] ? kValueShown : ValueColour; };
    auto Line = [&](int L, int Word, const char* Name) {
      if (S[Word] == R[Word] && !Again) return;
      Print(L, "%s: %c%08X%c", Name, Colour(Word), R[Word], kValueShown);
      S[Word] = R[Word];
    };
    if (S[kMipsSnapSrsCtl] != R[kMipsSnapSrsCtl] || Again) {
      Print(0, "%cSRS%c: %c%08X%c", NameColour, kValueShown, Colour(kMipsSnapSrsCtl), R[kMipsSnapSrsCtl],
            kValueShown);
      if (S[kMipsSnapSrsCtl] != R[kMipsSnapSrsCtl])
        for (int i = 1; i < 32; ++i) S[i] = ~R[i];
      S[kMipsSnapSrsCtl] = R[kMipsSnapSrsCtl];
    }
    for (int i = 1; i < 32; ++i) {
      if (S[i] == R[i] && !Again) continue;
      Print(i, "%c%-3s%c: %c%08X%c", NameColour, kMipsRegisterNames[i], kValueShown, Colour(i), R[i], kValueShown);
      S[i] = R[i];
    }
    Line(32, kMipsSnapLo, "LO ");
    Line(33, kMipsSnapHi, "HI ");
    Line(34, kMipsSnapStatus, "ST ");
    Line(35, kMipsSnapCause, "CSE");
    if (!MipsInDebugMode && R[kMipsSnapPcSample] != 0) {
      if (S[kMipsSnapPcSample] != R[kMipsSnapPcSample] || Again) {
        Print(36, "PCS: %c%08X%c", Colour(kMipsSnapPcSample), R[kMipsSnapPcSample], kValueShown);
        S[kMipsSnapPcSample] = R[kMipsSnapPcSample];
        S[kMipsSnapPc] = ~R[kMipsSnapPc];  // the PC line shows the PC again at the next stop
      }
    } else {
      if (S[kMipsSnapPc] != R[kMipsSnapPc] || Again) {
        Print(36, "PC : %c%08X%c", Colour(kMipsSnapPc), R[kMipsSnapPc], kValueShown);
        S[kMipsSnapPc] = R[kMipsSnapPc];
        S[kMipsSnapPcSample] = ~R[kMipsSnapPcSample];
      }
    }
    Line(37, kMipsSnapEpc, "EPC");
    Line(38, kMipsSnapBadVAddr, "BVA");
  }
  Print(39, "PRE: %c%08X%c", EjtagAccessError.Method ? kValueChanged : kValueShown,
        EjtagAccessError.Address, kValueShown);
  if (S[kMipsSnapControl] != R[kMipsSnapControl]) {
    if ((S[kMipsSnapControl] ^ R[kMipsSnapControl]) & kEjtagBrkSt)
      ZvPostRunState((R[kMipsSnapControl] & kEjtagBrkSt) ? 0 : 1);
    S[kMipsSnapControl] = R[kMipsSnapControl];
  }
}

void MipsRegisterLineActivate(int Line, bool Double) {
  // A line that shows its register as not read holds no address.
  if (!Double || (SnapshotUnread() && Line <= 38)) return;
  const uint32_t* S = MipsShownRegisters;
  uint32_t Address;
  if (Line >= 1 && Line <= 30)
    Address = S[Line];
  else if (Line == 31)
    Address = S[31] & ~1u;
  else if (Line == 36)
    Address = (!MipsInDebugMode && S[kMipsSnapPcSample] ? S[kMipsSnapPcSample] : S[kMipsSnapPc]) & ~1u;
  else if (Line == 37)
    Address = S[kMipsSnapEpc] & ~1u;
  else if (Line == 38)
    Address = S[kMipsSnapBadVAddr];
  else
    return;
  FocusRegisterValue(Address);
}

// ---- registers

uint32_t MipsReadRegister(int Reg) {
  if (!MipsInDebugMode || Reg < 0 || Reg >= kMipsBlockCount) return 0;
  return EjtagAccess.EjtagReadCpuReg(uint32_t(Reg));
}

void MipsWriteRegister(int Reg, uint32_t Value) {
  if (MipsInDebugMode && Reg >= 0 && Reg < kMipsBlockCount) EjtagAccess.EjtagWriteCpuReg(uint32_t(Reg), Value);
}

void MipsSetRegisterByName(const char* Name, uint32_t Value) {
  // The core takes a register write only in debug mode, and only a target that answers
  // takes it at all; the line says what the register holds then, read back.
  const ProbeCallWatch Watch;
  const auto Halted = [&Watch](const char* Label) {
    const bool Running = MipsIsRunning();
    if (RegisterWriteUnanswered(Watch, Label)) return false;
    if (!Running) return true;
    ZvPrint("Cannot set register %s while the CPU is running.\n", Label);
    return false;
  };
  for (int i = 1; i < 32; ++i) {
    if (strcasecmp(Name, kMipsRegisterNames[i]) != 0) continue;
    if (!Halted(kMipsRegisterNames[i])) return;
    EjtagAccess.EjtagWriteCpuReg(uint32_t(i), Value);
    const uint32_t Held = EjtagAccess.EjtagReadCpuReg(uint32_t(i));
    if (RegisterWriteUnanswered(Watch, kMipsRegisterNames[i])) return;
    const std::string Label = std::string(kMipsCpuName) + " register " + kMipsRegisterNames[i];
    PrintRegisterHeld(Label.c_str(), Held, Value);
    return;
  }
  if (strncasecmp(Name, "cp0(", 4) == 0) {
    // "cp0(register,select)": two whole decimal numbers, the closing bracket last.
    const std::string_view Inside = std::string_view(Name + 4);
    const size_t Comma = Inside.find(',');
    uint64_t Reg = 0, Sel = 0;
    if (Inside.empty() || Inside.back() != ')' || Comma == std::string_view::npos ||
        !ReadNumberWord(Inside.substr(0, Comma), 10, 0xFFFFFFFFu, &Reg) ||
        !ReadNumberWord(Inside.substr(Comma + 1, Inside.size() - Comma - 2), 10, 0xFFFFFFFFu, &Sel)) {
      ZvPrint("Error: '%.64s' is no register cp0(register,select) (both decimal numbers); nothing written.\n", Name);
      return;
    }
    char Label[40];
    std::snprintf(Label, sizeof Label, "CP0(%u,%u)", unsigned(Reg), unsigned(Sel));
    // CP0 numbers registers 0 to 31, each with selects 0 to 7.
    if (Reg > 31 || Sel > 7) {
      ZvPrint("Error: No register %s (registers 0 to 31, selects 0 to 7); nothing written.\n", Label);
      return;
    }
    if (!Halted(Label)) return;
    EjtagAccess.EjtagWriteCp0(uint8_t(Reg), uint8_t(Sel), Value);
    const uint32_t Held = EjtagAccess.EjtagReadCp0(uint8_t(Reg), uint8_t(Sel));
    if (RegisterWriteUnanswered(Watch, Label)) return;
    PrintRegisterHeld(Label, Held, Value);
    return;
  }
  ZvPrint("%s registers:\n  ", kMipsCpuName);
  for (int i = 1; i < 32; ++i) {
    ZvPrint("%s, ", kMipsRegisterNames[i]);
    if (i == 16) ZvPrint("\n  ");
  }
  ZvPrint("\n");
  ZvPrint("CP0 registers can be edited using:\n");
  ZvPrint("  er cp0(reg,sel) value\n");
  ZvPrint("Example for Ebase:\n");
  ZvPrint("  er cp0(15,1) 12345678\n");
}

void MipsDisableInterrupts() { EjtagAccess.EjtagSetInts(0, 255); }

uint32_t MipsReadPc() {
  CpuHooks.CpuPc = {1, MipsInDebugMode ? EjtagAccess.EjtagReadCpuReg(kMipsBlockPc) : 0};
  return CpuHooks.CpuPc.Address;
}

namespace {
// The register block, then EPC: a start that takes an exception writes EPC as well.
constexpr size_t kStartStateWords = kMipsBlockCount + 1;
constexpr uint8_t kCp0Epc = 14;
}  // namespace

std::vector<uint32_t> MipsSaveStartState() {
  MipsCheckDebugMode();
  if (!MipsInDebugMode) return {};
  const ProbeCallWatch Watch;
  std::vector<uint32_t> State(kStartStateWords);
  const bool blockRead = EjtagAccess.EjtagReadCpuRegs(kMipsBlockCount, State.data()) == 0;
  State[kMipsBlockCount] = EjtagAccess.EjtagReadCp0(kCp0Epc, 0);
  if (!blockRead || Watch.Failed()) return {};  // nothing read that could be put back as it was
  return State;
}

bool MipsRestoreStartState(const std::vector<uint32_t>& State) {
  if (State.size() != kStartStateWords) return false;
  MipsCheckDebugMode();
  if (!MipsInDebugMode) return false;
  const ProbeCallWatch Watch;
  // Only what differs is written (the read-only fields, Cause's exception code and
  // BadVAddr, keep what the core gave them whatever is written), so what the core holds
  // now is read first, EPC with it: when any of it could not be read nothing is written.
  // r0 is wired to zero; the PC, where the core returns from debug mode, goes back last.
  uint32_t Now[kMipsBlockCount] = {};
  const bool nowRead = EjtagAccess.EjtagReadCpuRegs(kMipsBlockCount, Now) == 0;
  const uint32_t Epc = EjtagAccess.EjtagReadCp0(kCp0Epc, 0);
  if (!nowRead || Watch.Failed()) return false;
  for (int i = 1; i < kMipsBlockPc; ++i)
    if (Now[i] != State[size_t(i)]) EjtagAccess.EjtagWriteCpuReg(uint32_t(i), State[size_t(i)]);
  if (Epc != State[kMipsBlockCount]) EjtagAccess.EjtagWriteCp0(kCp0Epc, 0, State[kMipsBlockCount]);
  EjtagAccess.EjtagWriteCpuReg(kMipsBlockPc, State[kMipsBlockPc]);
  if (Watch.Failed()) return false;
  // The snapshot (the disassemblers' tracked values), the window's words and CpuPc were
  // the start's: read again.
  MipsShowRegisters(0);
  MipsReadPc();
  return true;
}

void MipsWritePc(int Space, uint32_t Address) {
  if (IsMicroMipsAt(Space, Address)) Address |= 1;
  CpuHooks.CpuPc = {Space, Address};
  if (MipsInDebugMode) EjtagAccess.EjtagWriteCpuReg(kMipsBlockPc, Address);
}

// ---- run control

void MipsCheckDebugMode() {
  // A control register that could not be read tells nothing of the core: the mode known
  // stays.
  uint32_t Control = 0;
  if (!EjtagReadJtagChecked(kEjtagControlRegister, &Control)) return;
  const bool Brk = (Control & kEjtagBrkSt) != 0;
  if (Brk && !MipsInDebugMode) {
    MipsInDebugMode = true;
    MipsShowRegisters(0);
  } else if (!Brk) {
    MipsInDebugMode = false;
  }
}

StopCause MipsStopCause() {
  if (!EjtagAccess.EjtagReadMem) return {};
  constexpr uint32_t kIbs = 0xFF301000, kDbs = 0xFF302000, kBreakStatus = 0x7FFF;
  uint32_t Words[2] = {};
  for (int i = 0; i < 2; ++i) {
    uint8_t B[4] = {};
    if (EjtagAccess.EjtagReadMem(i ? kDbs : kIbs, B, 4) != 0) return {};
    Words[i] = ZvConfig.Endian == 1 ? uint32_t(B[0]) << 24 | B[1] << 16 | B[2] << 8 | B[3]
                                    : uint32_t(B[3]) << 24 | B[2] << 16 | B[1] << 8 | B[0];
  }
  const uint32_t Ibs = Words[0], Dbs = Words[1];
  if (Ibs & kBreakStatus) return {StopKind::Breakpoint, ""};
  if (Dbs & kBreakStatus) return {StopKind::Watchpoint, ""};
  return {};
}

bool MipsIsRunning() {
  MipsCheckDebugMode();
  return !MipsInDebugMode;
}

void MipsRun() {
  EjtagAccess.EjtagCpuHaltControl(0);
  MipsCheckDebugMode();
}

void MipsHalt() {
  EjtagAccess.EjtagCpuHaltControl(1);
  MipsCheckDebugMode();
}

void MipsStep() {
  EjtagAccess.EjtagCpuStepControl(1);
  EjtagAccess.EjtagCpuHaltControl(0);
  MipsCheckDebugMode();
}

// ---- instructions and stepping

void MipsDisassemble(char* Text, int Space, uint32_t Address, const uint8_t* Bytes, uint16_t* Length) {
  ::MipsDisassemble(DisasmContext(), Text, Space, Address, Bytes, Length);
}

void MipsNextPcs(int Space, uint32_t Address, uint16_t Length, uint8_t* Over, CpuLocation* Next,
                 CpuLocation* Target) {
  // A successor taken from registers that were not read would be no place: none is found.
  if (SnapshotUnread()) {
    NoteRegisterNotRead();
    return;
  }
  uint8_t Bytes[8];
  ReadTargetMemory(Space, Address & ~1u, Bytes, sizeof Bytes);
  char Text[kMipsTextSize];
  const uint16_t L = DecodeAtStop(Text, Space, Address, Bytes);
  const uint32_t T = MipsBranchTarget;
  uint32_t N;
  if (T == 0)
    N = Address + Length;
  else if (std::strcmp(Text, "eret") != 0 && Over && *Over)
    N = Address + Length + L;  // past the delay slot
  else
    N = T;
  *Next = {1, N};
  *Target = {1, 0};
}

// In an exception, EPC; else $31 until the function saves it and calls another: from then
// on the saved word does, where the call-frame table says.
CpuLocation MipsReturnAddress() {
  // Not known (space 0) where the registers could not be read.
  if (SnapshotUnread()) {
    NoteRegisterNotRead();
    return {0, 0};
  }
  const uint32_t* S = MipsShownRegisters;
  if (S[kMipsSnapStatus] & 0x6) return {1, S[kMipsSnapEpc] & ~1u};
  uint32_t slot = 0;
  uint8_t b[4];
  if (FindReturnPlace(CpuHooks.CpuPc, [](int Dwarf) { return Dwarf >= 0 && Dwarf < 32 ? MipsShownRegisters[Dwarf] : 0u; },
                      &slot) == ReturnPlace::Saved &&
      ReadTargetMemoryRaw(1, slot, b, 4)) {
    const bool big = g_SdbRoot && g_SdbRoot->BigEndian;
    const uint32_t w = big ? uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]
                           : uint32_t(b[3]) << 24 | uint32_t(b[2]) << 16 | uint32_t(b[1]) << 8 | b[0];
    return {1, w & ~1u};
  }
  return {1, S[31] & ~1u};
}

uint16_t MipsCallBefore(int Space, uint32_t ReturnAddress) {
  const uint32_t Ra = ReturnAddress & ~1u;
  if (Ra < 8) return 0;
  uint8_t Bytes[8];
  ReadTargetMemory(Space, Ra - 8, Bytes, sizeof Bytes);
  const bool Micro = (ReturnAddress & 1) || IsMicroMipsAt(Space, Ra);
  return MipsCallDistance(DisasmContext(), Micro, Bytes);
}

StepInfo* MipsStepInfo(StepInfo* Out, int Space, uint32_t Address) {
  *Out = StepInfo{{Space, Address}, 4, kStepPlain, {Space, Address}, {0, 0}, {0, 0}};
  // Code that cannot be read is stepped by the core all the same.
  uint8_t Bytes[8] = {};
  if (!ReadTargetMemoryChecked(Space, Address & ~1u, Bytes, sizeof Bytes)) return Out;
  char Text[kMipsTextSize];
  const uint16_t Length = DecodeAtStop(Text, Space, Address, Bytes);
  Out->Length = Length;
  Out->Next = {Space, Address + Length};
  if (std::strstr(Text, "sdbbp")) {
    Out->Kind = kStepBreak;
    return Out;
  }
  const bool Micro = (Address & 1) || IsMicroMipsAt(Space, Address & ~1u);
  if (const uint16_t Return = MipsCallLength(DisasmContext(), Micro, Bytes)) {
    Out->Kind = kStepCall;
    Out->Next = {Space, Address + Return};
  }
  return Out;
}

uint16_t MipsBreakLength() {
  uint8_t Bytes[8];
  const CpuLocation Pc = CpuHooks.CpuPc;
  ReadTargetMemory(Pc.Space, Pc.Address & ~1u, Bytes, sizeof Bytes);
  char Text[kMipsTextSize];
  const uint16_t L = DecodeAtStop(Text, Pc.Space, Pc.Address, Bytes);
  return std::strstr(Text, "sdbbp") ? L : 0;
}

bool IsMicroMipsAt(int Space, uint32_t Address) { return MipsMicroMipsCode(Space, Address); }

// ---- reset and variables

void MipsResetTarget(int InDebugMode) {
  if (InDebugMode) MipsBeforeDebugReset();
  if (!MipsInDebugMode) {
    EjtagAccess.EjtagCpuHaltControl(1);
    MipsCheckDebugMode();
  }
  EjtagAccess.EjtagWriteCp0(13, 0, 0);
  if (!InDebugMode && MipsChipNumber(false) != 0 && MipsBootFromSpiFlash()) {
    MipsChipNumber(true);
    return;
  }
  auto Write16 = [](uint32_t Address, uint16_t Value) {
    const uint8_t Bytes[2] = {uint8_t(Value), uint8_t(Value >> 8)};
    EjtagAccess.EjtagWriteMem(Address, Bytes, 2);
  };
  switch (ZvConfig.EjtagSwReset) {
    case 0: EjtagAccess.EjtagCpuReset(InDebugMode ? 1 : 0); break;
    case 1:
      if (InDebugMode) {
        EjtagAccess.EjtagCpuReset(1);
        MipsIsRunning();
      }
      Write16(0xBFE02404, 0x1080);
      break;
    case 2:
      if (InDebugMode) {
        EjtagAccess.EjtagCpuReset(1);
        MipsIsRunning();
      }
      Write16(0xBFE05170, 0x0010);
      Write16(0xBFE02C00, 0x0000);
      ConnectEjtag();
      break;
    default: break;
  }
  MipsCheckDebugMode();
  CpuHooks.CpuPc = {1, MipsInDebugMode ? EjtagAccess.EjtagReadCpuReg(kMipsBlockPc) : 0};
}

void ReadMipsLocation(const SdbLocation* Location, uint32_t Offset, uint8_t* Buffer, int Length) {
  if (Length <= 0) return;
  if (Location->Kind == 9) {
    const uint32_t V = CpuHooks.CpuReadRegister ? CpuHooks.CpuReadRegister(int(Location->Value)) : 0;
    for (int i = 0; i < Length && i < 4; ++i) Buffer[i] = uint8_t(V >> (8 * i));
  } else if (Location->Kind == 2) {
    const uint32_t Sp = CpuHooks.CpuReadRegister ? CpuHooks.CpuReadRegister(29) : 0;
    (void)ReadVariableBytes(1, Sp + Location->Value + Offset, Buffer, uint32_t(Length));
  }
}
