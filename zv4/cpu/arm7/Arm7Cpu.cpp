#include "Arm7Cpu.h"

#include <strings.h>
#include <string>

#include <cstdio>

#include "CpuHooks.h"
#include "CpuPanel.h"
#include "IceModule.h"
#include "TargetMemory.h"
#include "TargetSeams.h"
#include "TargetTypes.h"
#include "ThumbDisassembler.h"
#include "ZvConfig.h"
#include "ZvEvents.h"
#include "ZvPrint.h"

namespace {

constexpr uint32_t kNoValue = 0xEEEEEEEE;
constexpr uint8_t kMarkChanged = 21, kMarkGreen = 22, kMarkEnd = 23, kMarkRed = 25;
const char* const kRegisterNames[17] = {"R0", "R1", "R2",  "R3",  "R4",  "R5",  "R6",  "R7",  "R8",
                                        "R9", "R10", "R11", "R12", "R13", "R14", "R15", "CPSR"};

bool Ice() { return ZvConfig.DebugModule == kModuleIce; }

// What the panel shows, to mark what changed.
struct ArmDisplayCache {
  uint32_t R[17];
  uint32_t Status, DccControl, DccData, State;
} Display;
// Whether the panel has shown registers read from the core since the module was
// installed, and whether its register lines show them as stale (the core runs).
bool ValuesRead = false;
bool StaleShown = false;
// Whether the register lines show the registers as not read (the stop's read failed).
bool UnreadShown = false;

// The halted core's registers could not be read at its stop: the cache holds no value.
bool RegistersUnread() { return Ice() && ArmIce.IceState != 0 && !ArmIce.RegistersRead; }
// Thumb state as the CPSR of the stop says (ARM state where it could not be read).
bool ThumbState() { return Ice() && !RegistersUnread() && (ArmIce.Regs[16] & 0x20); }

const char* ModeName(uint32_t Mode) {
  switch (Mode) {
    case 16: return "USR";
    case 17: return "FIQ";
    case 18: return "IRQ";
    case 19: return "SVC";
    case 23: return "ABT";
    case 27: return "UND";
    case 31: return "SYS";
    default: return nullptr;
  }
}

// Letters of bits (highest first), "." for the clear ones.
void Flags(char* Out, uint32_t Value, const char* Letters, const int* Bits, int Count) {
  for (int i = 0; i < Count; ++i) Out[i] = (Value >> Bits[i]) & 1 ? Letters[i] : '.';
  Out[Count] = 0;
}

}  // namespace

void InstallArmHooks() {
  ValuesRead = false;
  StaleShown = false;
  UnreadShown = false;
  CpuHooks.CpuAnnounce = ArmAnnounce;
  CpuHooks.CpuShowRegisters = ArmShowRegisters;
  CpuHooks.CpuReadRegister = ArmReadRegister;
  CpuHooks.CpuWriteRegister = ArmWriteRegister;
  CpuHooks.CpuSetRegisterByName = ArmSetRegisterByName;
  CpuHooks.CpuDisableInterrupts = [] {};
  // No successor decoding (no ARM-state decoder): a software step finds no next address and
  // is not taken; the steps go through ArmStepInfo and the core's own step instead.
  CpuHooks.CpuNextPcs = [](int, uint32_t, uint16_t, uint8_t*, CpuLocation*, CpuLocation*) {};
  CpuHooks.CpuReadPc = ArmReadPc;
  CpuHooks.CpuWritePc = ArmWritePc;
  CpuHooks.CpuIsRunning = ArmIsRunning;
  CpuHooks.CpuRun = ArmRun;
  CpuHooks.CpuHalt = ArmHalt;
  // A run or step writes the registers back from the cache of the stop: refused while that
  // cache could not be read.
  CpuHooks.CpuStartRefusal = [] { return Ice() ? ArmIceStartRefusal() : nullptr; };
  // A step of its own, where the table's contract leaves ARM7/ARM9 without one (step into
  // then plants temporary breakpoints at the successors): this module has no ARM-state
  // decoder and CpuNextPcs finds no successor, so that way a step would run the program
  // free. The EmbeddedICE watchpoint units stop the core at the first fetch away from the
  // PC instead, which needs no decoding and also steps over a branch.
  CpuHooks.CpuStep = ArmStep;
  // Step over: a call runs to the instruction after it, every other instruction is one
  // step of the core (the successor needs no decoding).
  CpuHooks.CpuStepInfo = ArmStepInfo;
  CpuHooks.CpuDisassemble = ArmDisassemble;
  CpuHooks.CpuBreakSize = 4;
  CpuHooks.CpuBreakOpcode = 0;
}

void ArmAnnounce() {
  CpuWindow.Title = "ARM";
  TargetSeams.CpuWindowTitle("ARM");
  ZvPrint(ZvConfig.Cpu == kCpuArm9 ? "Initialized for ARM9TDMI CPU\n" : "Initialized for ARM7TDMI CPU\n");
}

// A register of a stop whose read failed is answered as not read: the cache holds no value.
uint32_t ArmReadRegister(int Reg) {
  if (!Ice() || Reg < 0 || Reg > 16) return kNoValue;
  if (RegistersUnread()) {
    NoteRegisterNotRead();
    return kNoValue;
  }
  return ArmIce.Regs[Reg];
}

void ArmWriteRegister(int Reg, uint32_t Value) {
  if (!Ice() || Reg < 0 || Reg > 16) return;
  if (Reg == 16) {
    ArmIceWriteCpsr(Value);  // (not when the cache was not read: nothing written)
    return;
  }
  ArmIceWriteCoreRegister(Reg, Value);
  ArmIce.Regs[Reg] = Value;
}

void ArmSetRegisterByName(const char* Name, uint32_t Value) {
  for (int i = 0; i < 17; ++i) {
    if (strcasecmp(Name, kRegisterNames[i]) != 0) continue;
    // The core takes a register write only in debug state; the line says what the register
    // holds then, read back from the core (the PC lives in the cache until the next run). The
    // cache keeps what the core holds.
    if (!Ice()) {
      ZvPrint("Cannot set register %s (no answer from the target).\n", kRegisterNames[i]);
      return;
    }
    const ProbeCallWatch Watch;
    const bool Running = ArmIsRunning();
    if (RegisterWriteUnanswered(Watch, kRegisterNames[i])) return;
    if (Running) {
      ZvPrint("Cannot set register %s while the CPU is running.\n", kRegisterNames[i]);
      return;
    }
    // A CPSR write puts the registers of the cache back (R0, and the old mode's on a mode
    // change): not from a cache that could not be read.
    if (i == 16 && !ArmIce.RegistersRead) {
      ZvPrint("Cannot set register CPSR: the registers could not be read when the core stopped; nothing written.\n");
      return;
    }
    // The T bit is the program's state, which BX changes, not a CPSR write.
    if (i == 16 && ((Value ^ ArmIce.Regs[16]) & 0x20)) {
      ZvPrint("Error: Value 0x%X changes the T bit of CPSR (the ARM or Thumb state); nothing written.\n", Value);
      return;
    }
    ArmWriteRegister(i, Value);
    if (i < 15) ArmIce.Regs[i] = ArmIceReadCoreRegister(i);
    if (i == 16) ArmIce.Regs[16] = ArmIceReadCoreRegister(16) | (Value & 0x20);
    if (RegisterWriteUnanswered(Watch, kRegisterNames[i])) return;
    PrintRegisterHeld((std::string("ARM register ") + kRegisterNames[i]).c_str(), ArmIce.Regs[i], Value);
    return;
  }
  ZvPrint("ARM registers:\n");
  bool Broken = false;
  for (const char* N : kRegisterNames) {
    ZvPrint("%s, ", N);
    if (!Broken && N[2] && !N[3]) {
      ZvPrint("\n");
      Broken = true;
    }
  }
  ZvPrint("\n");
}

uint32_t ArmReadPc() {
  const uint32_t Pc = Ice() ? ArmReadRegister(15) : kNoValue;
  CpuHooks.CpuPc = {1, Pc};
  return Pc;
}

void ArmWritePc(int Space, uint32_t Address) {
  if (!Ice()) return;
  ArmIce.Regs[15] = Address;
  CpuHooks.CpuPc = {Space, Address};
}

bool ArmIsRunning() {
  if (!Ice()) return false;
  const bool Running = ArmIceIsRunning();
  // A core that stopped by itself (a breakpoint, a step) is taken into debug state as a
  // halt would: its registers are read.
  if (!Running && ArmIce.IceState == 0) ArmIceEnterDebug();
  return Running;
}

StopCause ArmStopCause() {
  // Without the stop's PC nothing tells the cause.
  if (!Ice() || ArmIce.IceState == 0 || RegistersUnread()) return {};
  const uint32_t Pc = ArmIce.Regs[15];
  constexpr uint32_t kEnable = 0x100, kNotFetch = 0x8;
  for (int Base : {int(kIceWp0Address), int(kIceWp1Address)}) {
    const uint32_t Control = ArmIceRead(Base + 4), ControlMask = ArmIceRead(Base + 5);
    if (!(Control & kEnable) || ((Control | ControlMask) & kNotFetch)) continue;
    if (((Pc ^ ArmIceRead(Base)) & ~ArmIceRead(Base + 1)) == 0) return {StopKind::Breakpoint, ""};
  }
  if (Pc < 0x20 && !(Pc & 3) && (ArmIceRead(kIceVectorCatch) >> (Pc / 4) & 1)) {
    static const char* const kVectors[8] = {"reset", "undefined instruction", "software interrupt", "prefetch abort",
                                            "data abort", "reserved vector", "IRQ", "FIQ"};
    const bool Abort = Pc == 0x0C || Pc == 0x10;
    return {Abort ? StopKind::BusFault : StopKind::Exception, std::string(kVectors[Pc / 4]) + " caught"};
  }
  return {};
}

void ArmRun() {
  if (Ice()) ArmIceRestart();
}

// A core already in debug state stays as it is: the memory transfers since it stopped ran
// through R0-R14 of the core, so its registers read now would be those words, not the
// program's (they are in the cache and go back on the next run).
void ArmHalt() {
  if (Ice() && ArmIce.IceState == 0) ArmIceEnterDebug();
}

void ArmStep() {
  if (Ice()) ArmIceStep();
}

namespace {
// A call: ARM BL, BLX (immediate), BLX (register); Thumb BL/BLX as the pair of halfwords,
// BLX (register). Bytes are in target order; 0 when it is no call, else its length.
uint16_t CallLength(const uint8_t* Bytes, bool Thumb) {
  auto Half = [&](int At) {
    return uint16_t(ZvConfig.Endian == 1 ? Bytes[At] << 8 | Bytes[At + 1] : Bytes[At + 1] << 8 | Bytes[At]);
  };
  if (Thumb) {
    const uint16_t First = Half(0), Second = Half(2);
    if ((First & 0xF800) == 0xF000 && ((Second & 0xF800) == 0xF800 || (Second & 0xF800) == 0xE800)) return 4;
    return (First & 0xFF87) == 0x4780 ? 2 : 0;
  }
  const uint32_t Word = ZvConfig.Endian == 1 ? uint32_t(Half(0)) << 16 | Half(2) : uint32_t(Half(2)) << 16 | Half(0);
  const uint32_t Cond = Word >> 28;
  if (Cond != 0xF && (Word & 0x0F000000) == 0x0B000000) return 4;  // BL
  if (Cond == 0xF && (Word & 0x0E000000) == 0x0A000000) return 4;  // BLX (immediate)
  if (Cond != 0xF && (Word & 0x0FFFFFF0) == 0x012FFF30) return 4;  // BLX (register)
  return 0;
}
}  // namespace

StepInfo* ArmStepInfo(StepInfo* Out, int Space, uint32_t Address) {
  const bool Thumb = ThumbState();
  *Out = StepInfo{{Space, Address}, Thumb ? 2u : 4u, kStepPlain, {Space, Address + (Thumb ? 2 : 4)}, {0, 0}, {0, 0}};
  // Code that cannot be read is stepped by the core all the same.
  uint8_t Bytes[4] = {};
  if (!ReadTargetMemoryChecked(Space, Address, Bytes, 4)) return Out;
  if (const uint16_t Length = CallLength(Bytes, Thumb)) {
    Out->Kind = kStepCall;
    Out->Length = Length;
    Out->Next = {Space, Address + Length};
  }
  return Out;
}

void ArmDisassemble(char* Text, int Space, uint32_t Address, const uint8_t* Bytes, uint16_t* Length) {
  if (ThumbState()) {
    ThumbDecode Record{};
    DisassembleThumb(&Record, Text, Space, Address, Bytes, Length);
    return;
  }
  std::snprintf(Text, 4, "???");
  if (Length) *Length = 4;
}

void ArmResetTarget(uint8_t HaltAfterReset) {
  if (!Ice()) return;
  if (ArmIce.IceState == 0 && !ArmIceEnterDebug()) return;
  // The reset keeps nothing of the program's registers but writes the cache back (the CPSR's
  // mode change, the run): where the stop's read failed the cache is read from the core first,
  // and where that fails too nothing is written (the reset's failed calls say so).
  if (!ArmIceReadRegistersForReset()) return;
  ArmIceWriteCpsr(0xD3);
  ArmIce.Regs[15] = 0;
  CpuHooks.CpuPc = {1, 0};
  if (!HaltAfterReset) ArmIceRestart();
}

// ---- the register window

void ArmShowRegisters(int Refresh) {
  ArmDisplayCache S{};
  const bool Running = CpuHooks.CpuIsRunning && CpuHooks.CpuIsRunning();
  if (!Running) {
    for (int i = 0; i < 17; ++i) S.R[i] = ArmReadRegister(i);
    S.State = 3;
  }
  if (Ice()) {
    S.State = ArmIce.IceState;
    S.Status = ArmIceRead(kIceDebugStatus);
    S.DccControl = ArmIceRead(kIceDccControl);
    S.DccData = ArmIceRead(kIceDccData);
  }
  ArmDisplayCache& C = Display;
  // The status bar's run state follows the core's, as with the other families.
  const bool PostState = Ice() && (Refresh || (S.State == 0) != (C.State == 0));
  uint8_t Mark = kMarkChanged;
  if (Refresh) {
    C.Status = ~S.Status;
    C.DccControl = ~S.DccControl;
    C.DccData = ~S.DccData;
    C.State = ~S.State;
    if (!Running)
      for (int i = 0; i < 17; ++i) C.R[i] = ~S.R[i];
    CpuPanelSetLineWidth(&CpuWindow, 14);
    CpuPanelSetVisibleLines(&CpuWindow, 16, 23);
    Mark = kMarkEnd;
  }
  if (Refresh) StaleShown = UnreadShown = false;
  auto Cpsr = [&](uint32_t P, uint8_t M) {
    char Nzcv[5], Ift[4];
    const int HighBits[] = {31, 30, 29, 28}, LowBits[] = {7, 6, 5};
    Flags(Nzcv, P, "NZCV", HighBits, 4);
    Flags(Ift, P, "IFT", LowBits, 3);
    CpuPrintf(&CpuWindow, 16, 0, "CPSR: %c%s %s%c", M, Nzcv, Ift, kMarkEnd);
    const char* Name = (P & 0x10) ? ModeName(P & 31) : nullptr;
    if (Name) CpuPrintf(&CpuWindow, 17, 0, "Mode: %c%s%c", M, Name, kMarkEnd);
    else CpuPrintf(&CpuWindow, 17, 0, "Mode: %c0x%X%c", M, P & 31, kMarkEnd);
  };
  if (Running) {
    // The registers cannot be read while the core runs: their lines keep the values read
    // at the last stop, marked stale, or show no value before any was read.
    if (!StaleShown) {
      for (int i = 0; i < 16; ++i)
        if (ValuesRead)
          CpuPrintf(&CpuWindow, uint32_t(i), 0, "R%-2u : %c%08X%c", unsigned(i), kCpuMarkStale, C.R[i], kMarkEnd);
        else
          CpuPrintf(&CpuWindow, uint32_t(i), 0, "R%-2u : ", unsigned(i));
      if (ValuesRead) {
        Cpsr(C.R[16], kCpuMarkStale);
      } else {
        CpuPrintf(&CpuWindow, 16, 0, "CPSR: ");
        CpuPrintf(&CpuWindow, 17, 0, "Mode: ");
      }
      StaleShown = true;
    }
  } else if (RegistersUnread()) {
    // The stop's register read failed: no line shows the cache's words as values.
    StaleShown = false;
    if (!UnreadShown) {
      for (int i = 0; i < 16; ++i)
        CpuPrintf(&CpuWindow, uint32_t(i), 0, "R%-2u : %c????????%c", unsigned(i), kCpuMarkStale, kMarkEnd);
      CpuPrintf(&CpuWindow, 16, 0, "CPSR: %c???? ???%c", kCpuMarkStale, kMarkEnd);
      CpuPrintf(&CpuWindow, 17, 0, "Mode: %c???%c", kCpuMarkStale, kMarkEnd);
      UnreadShown = true;
    }
  } else {
    // After the stale lines of a run, or the unread ones of a stop, every register line is
    // drawn again.
    const bool Again = StaleShown || UnreadShown;
    StaleShown = UnreadShown = false;
    ValuesRead = true;
    for (int i = 0; i < 16; ++i) {
      if (S.R[i] == C.R[i] && !Again) continue;
      CpuPrintf(&CpuWindow, uint32_t(i), 0, "R%-2u : %c%08X%c", unsigned(i), S.R[i] == C.R[i] ? kMarkEnd : Mark,
                S.R[i], kMarkEnd);
      C.R[i] = S.R[i];
    }
    if (S.R[16] != C.R[16] || Again) {
      Cpsr(S.R[16], S.R[16] == C.R[16] ? kMarkEnd : Mark);
      C.R[16] = S.R[16];
    }
  }
  CpuPrintf(&CpuWindow, 18, 0, "--------------");
  if (S.Status != C.Status) {
    char Bits[6];
    const int StatusBits[] = {4, 3, 2, 1, 0};
    Flags(Bits, S.Status, "TSIRA", StatusBits, 5);
    CpuPrintf(&CpuWindow, 19, 0, "EICE:    %c%s%c", Mark, Bits, kMarkEnd);
    C.Status = S.Status;
  }
  if (S.DccControl != C.DccControl) {
    CpuPrintf(&CpuWindow, 20, 0, "DCCc: %c%X     %c%c%c", Mark, S.DccControl >> 28, S.DccControl & 2 ? 'W' : '.',
              S.DccControl & 1 ? 'R' : '.', kMarkEnd);
    C.DccControl = S.DccControl;
  }
  if (S.DccData != C.DccData) {
    CpuPrintf(&CpuWindow, 21, 0, "DCCd: %c%08X%c", Mark, S.DccData, kMarkEnd);
    C.DccData = S.DccData;
  }
  if (PostState) ZvPostRunState(S.State == 0 ? 1 : 0);
  if (S.State != C.State) {
    static const char* const kStates[] = {"Breakpoint", "Watchpoint", "Stopped", "Step"};
    if (S.State == 0) CpuPrintf(&CpuWindow, 22, 0, "%cRunning%c", kMarkGreen, kMarkEnd);
    else if (S.State <= 4) CpuPrintf(&CpuWindow, 22, 0, "%c%s%c", kMarkRed, kStates[S.State - 1], kMarkEnd);
    else CpuPrintf(&CpuWindow, 22, 0, "%c0x%X%c", kMarkRed, S.State, kMarkEnd);
    C.State = S.State;
  }
}
