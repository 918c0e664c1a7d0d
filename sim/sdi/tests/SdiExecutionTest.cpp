// The SDI+ target with execution on: a run executes code at the core's clock as the virtual
// time goes on, the code comparators and EXCP BPT stop it, a step executes one instruction,
// and on an SC144xx part the core's stores reach the watchdog and the software reset.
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

}  // namespace
