// The SDI+ target with execution on: a run executes code at the core's clock as the virtual
// time goes on, the code comparators and EXCP BPT stop it, a step executes one instruction,
// the data comparators stop it after the access they watch, the profiling counters count
// its cycles between two comparators, and on an SC144xx part the core's stores reach the
// watchdog and the software reset.
#include <gtest/gtest.h>

#include "PvProtocol.h"
#include "Sc144xxTarget.h"
#include "SdiTarget.h"

namespace {

using pvsim::MemSpace;
using pvsim::RegFile;

void Code(pvsim::SdiTarget& T, uint32_t At, std::initializer_list<uint16_t> Words) {
  std::vector<uint8_t> B;
  for (uint16_t W : Words) {
    B.push_back(uint8_t(W));
    B.push_back(uint8_t(W >> 8));
  }
  T.Memory(MemSpace::Sdi).Load(At, B);
}

uint32_t Dgsr(pvsim::SdiTarget& T) { return T.ReadRegister(RegFile::SdiReg, 0); }
void Go(pvsim::SdiTarget& T) { T.Control(kPvCmdSdiCpuHaltControl, 0, 0); }
void Step(pvsim::SdiTarget& T) {
  T.Control(kPvCmdSdiCpuStepControl, 1, 0);
  T.Control(kPvCmdSdiCpuHaltControl, 0, 0);
  T.Control(kPvCmdSdiCpuStepControl, 0, 0);
}

// addw $1, r1; br back to it.
constexpr uint16_t kAddw1R1 = 0x3211, kBrBack2 = 0x1FEF, kBrSelf = 0x10E0, kExcpBpt = 0x00C8;

TEST(SdiExecution, ARunExecutesAtTheCoresClockAsTheVirtualTimeGoesOn) {
  pvsim::SdiTarget T;
  T.EnableExecution(true);
  Code(T, 0x1000, {kAddw1R1, kBrBack2});
  T.SetPc(0x1000);
  T.Control(kPvCmdSdiCpuHaltControl, 1, 0);
  Go(T);
  const uint64_t Start = T.NowNs(), Cycles = T.CoreCycles();
  T.AdvanceNs(1'000'000);  // 1 ms: 10368 cycles at 10.368 MHz
  EXPECT_EQ(Dgsr(T) & 1, 0u) << "running";
  const uint64_t Spent = T.CoreCycles() - Cycles;
  const uint64_t Expected = (T.NowNs() - Start) * pvsim::SdiTarget::kDefaultCoreClockHz / 1'000'000'000;
  EXPECT_GE(Spent + 3, Expected);
  EXPECT_LE(Spent, Expected + 3);
  // The virtual probe lets a real-time target live through the host's time in slices of
  // its clock, with no access in between: catching up runs the core itself, to the clock.
  T.AdvanceNs(1'000'000);
  static_cast<pvsim::SparseTarget&>(T).CatchUp();  // as the probe calls it
  EXPECT_EQ(T.TimeNs(), T.NowNs());
  const uint64_t Total = T.CoreCycles() - Cycles;
  const uint64_t Owed = (T.NowNs() - Start) * pvsim::SdiTarget::kDefaultCoreClockHz / 1'000'000'000;
  EXPECT_GE(Total + 3, Owed);
  EXPECT_LE(Total, Owed + 3);
  // Four cycles a round (addw: one word; the taken branch: one word and two).
  T.Control(kPvCmdSdiCpuHaltControl, 1, 0);
  EXPECT_EQ(Dgsr(T) & 1, 1u);
  EXPECT_NEAR(double(T.CpuRegister(1)), double(Total) / 4, 1.0);
}

// Straight after the power-up (no halt from the debugger first) the debugger's run starts
// the core: it executes from where the debugger put the PC, and does not stand there.
TEST(SdiExecution, TheFirstRunAfterThePowerUpStartsTheCore) {
  pvsim::Sc144xxOptions Part;
  Part.Chip = 480;
  Part.Execute = true;
  pvsim::SdiTarget Bare;
  Bare.EnableExecution(true);
  pvsim::Sc144xxTarget Chip(Part);
  for (pvsim::SdiTarget* T : {&Bare, static_cast<pvsim::SdiTarget*>(&Chip)}) {
    Code(*T, 0x10000, {kAddw1R1, kBrBack2});
    ASSERT_EQ(Dgsr(*T) & 1, 1u) << "held in debug mode";
    EXPECT_EQ(T->ReadRegister(RegFile::SdiReg, 1) & 1, 1u) << "DGCR shows it";
    T->SetPc(0x10000);
    Go(*T);
    T->AdvanceNs(100'000);
    EXPECT_EQ(Dgsr(*T) & 1, 0u) << "running";
    T->Control(kPvCmdSdiCpuHaltControl, 1, 0);
    EXPECT_GT(T->CpuRegister(1), 100u);
    EXPECT_GE(T->Pc(), 0x10000u);
    EXPECT_LE(T->Pc(), 0x10002u);
  }
}

TEST(SdiExecution, CodeComparatorsStepsAndBreakInstructionsStopTheCore) {
  pvsim::SdiTarget T;
  T.EnableExecution(true);
  Code(T, 0x1000, {kAddw1R1, kBrBack2});
  T.SetPc(0x1000);
  T.Control(kPvCmdSdiCpuHaltControl, 1, 0);
  // Comparator A of unit 0 on the branch: each run stops before it, with the hit bits.
  T.WriteRegister(RegFile::SdiReg, 36, 0x1002);
  T.WriteRegister(RegFile::SdiReg, 37, 0);
  T.WriteRegister(RegFile::SdiReg, 34, 0x90);
  for (uint32_t Round = 1; Round <= 3; ++Round) {
    Go(T);
    T.AdvanceNs(100'000);
    EXPECT_EQ(Dgsr(T) & (1u | 1u << 12 | 1u << 16), 1u | 1u << 12 | 1u << 16) << Round;
    EXPECT_EQ(T.Pc(), 0x1002u);
    EXPECT_EQ(T.CpuRegister(1), Round) << "the run starts with the instruction it stopped before";
    EXPECT_EQ(T.LastStop(), pvsim::SdiTarget::StopCause::Breakpoint);
    T.WriteRegister(RegFile::SdiReg, 0, 0xFFFFFFFF);
  }
  T.WriteRegister(RegFile::SdiReg, 34, 0);
  // A step: one instruction.
  const uint64_t Before = T.CoreInstructions();
  Step(T);
  EXPECT_EQ(T.Pc(), 0x1000u);
  EXPECT_EQ(T.CoreInstructions(), Before + 1);
  EXPECT_EQ(Dgsr(T) & 1, 1u);
  // EXCP BPT enters debug mode with the PC on it; registers written while halted are the
  // core's when it runs on.
  Code(T, 0x1000, {kAddw1R1, kExcpBpt});
  T.WriteRegister(RegFile::SdiCpu, 1, 0x100);
  Go(T);
  T.AdvanceNs(100'000);
  EXPECT_EQ(Dgsr(T) & 1, 1u);
  EXPECT_EQ(T.Pc(), 0x1002u);
  EXPECT_EQ(T.CpuRegister(1), 0x101u);
  EXPECT_EQ(T.LastStop(), pvsim::SdiTarget::StopCause::BreakInstruction);
}

TEST(SdiExecution, UndefinedWordsAndUnmappedFetchesStopTheCore) {
  pvsim::SdiTarget T;
  T.EnableExecution(false);
  T.Memory(MemSpace::Sdi).AddRegion({0x2000, 0x1000, pvsim::RegionKind::Unmapped, "hole"});
  Code(T, 0x1FFE, {kAddw1R1});
  T.SetPc(0x1FFE);
  T.Control(kPvCmdSdiCpuHaltControl, 1, 0);
  Go(T);
  T.AdvanceNs(100'000);
  EXPECT_EQ(Dgsr(T) & 1, 1u);
  EXPECT_EQ(T.LastStop(), pvsim::SdiTarget::StopCause::BusFault);
  EXPECT_EQ(T.Pc(), 0x2000u);
  EXPECT_EQ(T.CpuRegister(1), 1u);
  T.SetPc(0x3000);  // zeroes: no instruction
  Go(T);
  T.AdvanceNs(100'000);
  EXPECT_EQ(Dgsr(T) & 1, 1u);
  EXPECT_EQ(T.LastStop(), pvsim::SdiTarget::StopCause::Undefined);
  EXPECT_EQ(T.Pc(), 0x3000u);
}

// An SC14441: movw $0xFF, r2; storw r2, 0xFF4C00 (the watchdog); br back.
TEST(SdiExecution, OnAnSc144xxPartTheCoresStoresFeedTheWatchdogAndResetTheChip) {
  for (const bool Feeds : {true, false}) {
    SCOPED_TRACE(Feeds ? "feeding" : "not feeding");
    pvsim::Sc144xxOptions O;
    O.Chip = 441;
    O.Execute = true;
    pvsim::Sc144xxTarget T(O);
    if (Feeds) Code(T, 0x1000, {0x5AB2, 0x00FF, 0xC92F, 0x4C00, 0x1FCE});
    else Code(T, 0x1000, {kBrSelf});
    T.SetPc(0x1000);
    T.Control(kPvCmdSdiCpuHaltControl, 1, 0);
    Go(T);
    // 3 s of virtual time: the watchdog (255 ticks of 10.24 ms) bites unless fed.
    T.AdvanceNs(3'000'000'000ull);
    for (int i = 0; i < 20 && T.TimeNs() < T.NowNs() && !T.Halted(); ++i) Dgsr(T);
    EXPECT_EQ(T.ChipResets(), Feeds ? 0u : 1u);
    if (Feeds) {
      EXPECT_FALSE(T.Halted());
      uint8_t Dog[2] = {};
      T.ReadMemory(MemSpace::Sdi, 0xFF4C00, Dog, 2, 2);
      EXPECT_GE(Dog[0], 0xFE);
    } else {
      // After the reset the core starts at 0, where nothing is: it stops there.
      EXPECT_EQ(T.LastStop(), pvsim::SdiTarget::StopCause::Undefined);
      EXPECT_EQ(T.Pc(), 0u);
    }
  }
  // A store of bit 7 into the debug register resets the chip from inside an instruction.
  pvsim::Sc144xxTarget T(pvsim::Sc144xxOptions{441, 0, 'A', 'A', true});
  Code(T, 0x1000, {0x5AB2, 0x0080, 0xC92F, 0x5004, kBrSelf});
  T.SetPc(0x1000);
  T.Control(kPvCmdSdiCpuHaltControl, 1, 0);
  Go(T);
  T.AdvanceNs(10'000);
  Dgsr(T);
  EXPECT_EQ(T.ChipResets(), 1u);
  EXPECT_EQ(T.Pc(), 0u);
}

// Comparator Which (0: A, 1: B) of Unit with control byte Byte at Address; a range sets
// both addresses of the unit.
void SetComparator(pvsim::SdiTarget& T, uint32_t Unit, uint32_t Which, uint8_t Byte, uint32_t Address,
                   uint32_t RangeEnd = 0) {
  const uint32_t Base = 33 + 8 * Unit;
  const uint32_t Control = T.SdiRegister(uint8_t(Base + 1));
  if (Byte & 0x04) {
    T.WriteRegister(RegFile::SdiReg, Base + 3, Address & 0xFFFF);
    T.WriteRegister(RegFile::SdiReg, Base + 4, Address >> 16);
    T.WriteRegister(RegFile::SdiReg, Base + 5, RangeEnd & 0xFFFF);
    T.WriteRegister(RegFile::SdiReg, Base + 6, RangeEnd >> 16);
  } else {
    T.WriteRegister(RegFile::SdiReg, Base + 3 + 2 * Which, Address & 0xFFFF);
    T.WriteRegister(RegFile::SdiReg, Base + 4 + 2 * Which, Address >> 16);
  }
  const uint32_t Shift = 8 * Which;
  T.WriteRegister(RegFile::SdiReg, Base + 1, (Control & ~(0xFFu << Shift)) | uint32_t(Byte) << Shift);
}

// The accesses of one round, at 0x1004 after movd $0x2000, (r1,r0):
//   0x1004 addw $1, r2
//   0x1006 storw r2, 0(r1,r0)        writes 0x2000..0x2001
//   0x1008 loadw 0(r1,r0), r4        reads 0x2000..0x2001
//   0x100A storb r2, 0x2003          writes 0x2003
//   0x100E stord (r3,r2), 8(r1,r0)   writes 0x2008..0x2009, then 0x200A..0x200B
//   0x1010 loadb 3(r1,r0), r4        reads 0x2003
//   0x1012 br 0x1004
void AccessProgram(pvsim::SdiTarget& T) {
  Code(T, 0x1000, {0x0500, 0x2000, 0x3212, 0xD020, 0x9040, 0xC820, 0x2003, 0xE420, 0xB340, 0x1FE9});
  T.SetPc(0x1000);
  T.Control(kPvCmdSdiCpuHaltControl, 1, 0);
}

struct WatchCase {
  const char* Name;
  uint32_t Unit, Which;
  uint8_t Byte;  // control byte: 0x80 enable, 0x40 read, 0x20 write, 0x10 execute, 0x04 range, size code
  uint32_t Address, RangeEnd;
  uint32_t FirstStop, SecondStop;  // the PC at the two stops (0: the core runs on)
  uint32_t SecondRound;            // r2 (the rounds begun) at the second stop
  bool Data;                       // a data breakpoint (else a code comparator)
};

// Each comparator stops the core where its bytes were accessed in the way it watches, the
// instruction done (the PC on the next one), and the next run goes on to its next access;
// code comparators, also as a range, stop it before the instruction.
TEST(SdiExecution, DataComparatorsStopTheCoreAfterTheAccessTheyWatch) {
  const WatchCase Cases[] = {
      {"write of a halfword", 0, 0, 0xA1, 0x2000, 0, 0x1008, 0x1008, 2, true},
      {"read of a halfword", 0, 0, 0xC1, 0x2000, 0, 0x100A, 0x100A, 2, true},
      {"read or write of a byte", 1, 0, 0xE0, 0x2003, 0, 0x100E, 0x1012, 1, true},
      {"byte after the halfword store", 0, 0, 0xA0, 0x2001, 0, 0x1008, 0x1008, 2, true},
      {"halfword that holds the byte store", 2, 0, 0xA1, 0x2002, 0, 0x100E, 0x100E, 2, true},
      {"high half of a double word", 0, 1, 0xA0, 0x200B, 0, 0x1010, 0x1010, 2, true},
      {"word by its size code", 3, 0, 0xA2, 0x2008, 0, 0x1010, 0x1010, 2, true},
      {"range over both halves", 1, 0, 0xA4, 0x2009, 0x200A, 0x1010, 0x1010, 2, true},
      {"range nothing writes", 0, 0, 0xA4, 0x2004, 0x2007, 0, 0, 0, true},
      {"read of a stored word", 2, 1, 0xC2, 0x2008, 0, 0, 0, 0, true},
      {"execution in a range", 3, 0, 0x94, 0x100A, 0x1FFF, 0x100A, 0x100E, 1, false},
  };
  for (const WatchCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    pvsim::SdiTarget T;
    T.EnableExecution(true);
    AccessProgram(T);
    SetComparator(T, C.Unit, C.Which, C.Byte, C.Address, C.RangeEnd);
    // The debugger's own reads and writes of the bytes are no access of the core.
    uint8_t Bytes[16] = {};
    T.WriteMemory(MemSpace::Sdi, 0x2000, Bytes, 16, 2);
    T.ReadMemory(MemSpace::Sdi, 0x2000, Bytes, 16, 2);
    T.WriteRegister(RegFile::SdiReg, 5, 0x2002);
    T.WriteRegister(RegFile::SdiReg, 4, 1 | 2 | 1 << 2);  // DMA write of a halfword
    T.WriteRegister(RegFile::SdiReg, 6, 0xBEEF);
    EXPECT_EQ(Dgsr(T) & (1u << 12 | 0xF0000), 0u);
    for (int Round = 1; Round <= 2; ++Round) {
      SCOPED_TRACE(Round);
      const uint32_t Want = Round == 1 ? C.FirstStop : C.SecondStop;
      Go(T);
      T.AdvanceNs(100'000);
      if (!Want) {
        EXPECT_EQ(Dgsr(T) & 1, 0u) << "running";
        EXPECT_GT(T.CpuRegister(2), 30u) << "rounds run past the bytes";
        break;
      }
      ASSERT_EQ(Dgsr(T) & 1, 1u) << "stopped";
      EXPECT_EQ(T.Pc(), Want);
      EXPECT_EQ(T.LastStop(), C.Data ? pvsim::SdiTarget::StopCause::DataBreakpoint
                                     : pvsim::SdiTarget::StopCause::Breakpoint);
      EXPECT_EQ(Dgsr(T) & (1u << 12 | 0xF0000), 1u << 12 | 1u << (16 + C.Unit));
      EXPECT_EQ(T.ReadRegister(RegFile::SdiReg, 33 + 8 * C.Unit) & 3, 1u << C.Which) << "the unit's status";
      EXPECT_EQ(T.CpuRegister(2), Round == 1 ? 1u : C.SecondRound);
      if (Want == 0x1008) {
        // Stopped after the store, which was made.
        uint8_t Kept[2] = {};
        T.ReadMemory(MemSpace::Sdi, 0x2000, Kept, 2, 2);
        EXPECT_EQ(Kept[0], Round);
      }
      T.WriteRegister(RegFile::SdiReg, 0, 0xFFFFFFFF);
      T.WriteRegister(RegFile::SdiReg, 33 + 8 * C.Unit, 0);
    }
  }
}

// The core's accesses while the debugger holds it in a step are watched as well; the
// debugger's DMA while the core runs is not.
TEST(SdiExecution, AStepThatAccessesTheBytesStopsWithTheDataCauseAndTheDmaNever) {
  pvsim::SdiTarget T;
  T.EnableExecution(true);
  AccessProgram(T);
  SetComparator(T, 0, 0, 0xA1, 0x2000);
  for (int i = 0; i < 3; ++i) Step(T);  // movd, addw, storw
  EXPECT_EQ(T.Pc(), 0x1008u);
  EXPECT_EQ(T.LastStop(), pvsim::SdiTarget::StopCause::DataBreakpoint);
  EXPECT_EQ(Dgsr(T) & (1u << 12 | 1u << 16), 1u << 12 | 1u << 16);
  T.WriteRegister(RegFile::SdiReg, 0, 0xFFFFFFFF);
  // A loop that touches nothing: the debugger writes and reads the bytes while it runs.
  Code(T, 0x1000, {kAddw1R1, kBrBack2});
  T.SetPc(0x1000);
  SetComparator(T, 0, 0, 0xE1, 0x2000);
  Go(T);
  for (int i = 0; i < 10; ++i) {
    T.AdvanceNs(10'000);
    uint8_t B[2] = {uint8_t(i), 0};
    EXPECT_EQ(T.WriteMemory(MemSpace::Sdi, 0x2000, B, 2, 2), 2u);
    EXPECT_EQ(T.ReadMemory(MemSpace::Sdi, 0x2000, B, 2, 2), 2u);
  }
  EXPECT_EQ(Dgsr(T) & (1u | 1u << 12), 0u) << "running, nothing pending";
}

// The profiling registers: 120 CPCR (bit 16 counts; bits 0..3 and 8..11 the start and end
// comparators by the numbers the debugger gives them: a unit's number for its comparator A,
// the unit's number plus one for its comparator B), 121 total, 122 minimum, 123 maximum,
// 124 other cycles, 125 hit count.
struct Counters {
  uint32_t Total, Minimum, Maximum, Other, Hits;
};
Counters ReadCounters(pvsim::SdiTarget& T) {
  uint32_t R[5];
  for (uint32_t i = 0; i < 5; ++i) R[i] = T.ReadRegister(RegFile::SdiReg, 121 + i);
  return {R[0], R[1], R[2], R[3], R[4]};
}

struct ProfilingCase {
  const char* Name;
  uint32_t StartUnit, StartWhich, EndUnit, EndWhich;
};

// The loop (A at 0x1000, B at 0x1004, a code comparator at 0x1006 that ends every run):
//   0x1000 addw $1, r1        1 cycle
//   0x1002 addw $1, r2        1 cycle (patched later: br 0x1004, 3 cycles)
//   0x1004 addw $1, r3        1 cycle
//   0x1006 br 0x1000          3 cycles
// One run is one round: the hit count grows by one a run while CPCR stays set, a pass costs
// the cycles of the instructions from A up to B, every other cycle counts as "other", and
// the profiling comparators never stop the core.
TEST(SdiExecution, TheProfilingCountersCountTheCyclesFromATillB) {
  const ProfilingCase Cases[] = {
      {"A comparators of units 0 and 1", 0, 0, 1, 0},
      {"end in comparator B beside a data comparator A", 3, 0, 1, 1},
      {"start and end named by one number", 3, 0, 2, 1},
      {"end before start in the units", 2, 0, 0, 0},
  };
  for (const ProfilingCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    pvsim::SdiTarget T;
    T.EnableExecution(true);
    Code(T, 0x1000, {kAddw1R1, 0x3212, 0x3213, 0x1FED});
    T.SetPc(0x1000);
    T.Control(kPvCmdSdiCpuHaltControl, 1, 0);
    // Every A comparator is in use: the others hold data comparators nothing touches.
    for (uint32_t U = 0; U < 4; ++U) SetComparator(T, U, 0, 0xE0, 0x3000 + U);
    SetComparator(T, C.StartUnit, C.StartWhich, 0x98, 0x1000);
    SetComparator(T, C.EndUnit, C.EndWhich, 0x98, 0x1004);
    // The code comparator in a B of its own.
    uint32_t Stop = 0;
    for (; Stop < 4; ++Stop)
      if (!((Stop == C.StartUnit && C.StartWhich == 1) || (Stop == C.EndUnit && C.EndWhich == 1))) break;
    SetComparator(T, Stop, 1, 0x90, 0x1006);
    T.WriteRegister(RegFile::SdiReg, 120, 0);
    T.WriteRegister(RegFile::SdiReg, 120, 0x10000 | (C.EndUnit + C.EndWhich) << 8 | (C.StartUnit + C.StartWhich));
    const Counters Cleared = ReadCounters(T);
    EXPECT_EQ(Cleared.Total | Cleared.Maximum | Cleared.Other | Cleared.Hits, 0u);
    EXPECT_EQ(Cleared.Minimum, 0xFFFFFFFFu);
    const uint64_t From = T.CoreCycles();
    auto Round = [&] {
      Go(T);
      T.AdvanceNs(100'000);
      ASSERT_EQ(Dgsr(T) & 1, 1u);
      ASSERT_EQ(T.Pc(), 0x1006u) << "stopped only by the code comparator";
      T.WriteRegister(RegFile::SdiReg, 0, 0xFFFFFFFF);
    };
    for (uint32_t N = 1; N <= 3; ++N) {
      Round();
      const Counters K = ReadCounters(T);
      EXPECT_EQ(K.Hits, N);
      EXPECT_EQ(K.Total, 2 * N);
      EXPECT_EQ(K.Minimum, 2u);
      EXPECT_EQ(K.Maximum, 2u);
      EXPECT_EQ(K.Other, 4 * N - 3) << "B and the branch, less the branch before the first A";
      EXPECT_EQ(K.Total + K.Other, T.CoreCycles() - From) << "every cycle counted once";
    }
    // A longer pass: min and max part.
    Code(T, 0x1002, {0x10E1});
    for (int N = 0; N < 2; ++N) Round();
    Counters K = ReadCounters(T);
    EXPECT_EQ(K.Hits, 5u);
    EXPECT_EQ(K.Minimum, 2u);
    EXPECT_EQ(K.Maximum, 4u);
    EXPECT_EQ(K.Total, 3 * 2 + 2 * 4u);
    EXPECT_EQ(K.Total + K.Other, T.CoreCycles() - From);
    // Stopped, the counters keep their values while the core runs on; started again, they
    // begin from nothing.
    T.WriteRegister(RegFile::SdiReg, 120, 0);
    Round();
    const Counters Held = ReadCounters(T);
    EXPECT_EQ(Held.Hits, 5u);
    EXPECT_EQ(Held.Total + Held.Other, K.Total + K.Other);
    T.WriteRegister(RegFile::SdiReg, 120, 0x10000 | (C.EndUnit + C.EndWhich) << 8 | (C.StartUnit + C.StartWhich));
    Round();
    K = ReadCounters(T);
    EXPECT_EQ(K.Hits, 1u);
    EXPECT_EQ(K.Total, 4u);
    EXPECT_EQ(K.Minimum, 4u);
  }
}

}  // namespace
