// The plain target model: sparse memory with its region kinds, the JTAG TAP, the access
// log and the virtual clock.
#include <gtest/gtest.h>

#include <numeric>

#include "JtagTap.h"
#include "PvProtocol.h"
#include "SparseMemory.h"
#include "SparseTarget.h"

using namespace pvsim;

namespace {

std::vector<uint8_t> Bytes(std::initializer_list<int> List) {
  std::vector<uint8_t> Out;
  for (int B : List) Out.push_back(uint8_t(B));
  return Out;
}

TEST(SparseMemory, RegionKindsDecideWhatReadsAndWritesDo) {
  SparseMemory M;
  M.SetFill(0xA5);
  M.AddRegion({0x1000, 0x100, RegionKind::Rom, "boot"});
  M.AddRegion({0x2000, 0x10, RegionKind::Unmapped, "hole"});
  M.Load(0x1000, Bytes({1, 2, 3, 4}));

  uint8_t Buf[8];
  // RAM that was never written reads as the fill byte.
  ASSERT_EQ(M.Read(0x500, Buf, 2), 2u);
  EXPECT_EQ(Buf[0], 0xA5);
  // ROM reads its contents and ignores writes, which still complete.
  EXPECT_EQ(M.Write(0x1000, Bytes({9, 9}).data(), 2), 2u);
  EXPECT_EQ(M.Peek(0x1000, 4), Bytes({1, 2, 3, 4}));
  // An access into unmapped memory stops at its first byte, leaving the rest alone.
  std::fill(std::begin(Buf), std::end(Buf), 0x77);
  EXPECT_EQ(M.Read(0x1FFC, Buf, 8), 4u);
  EXPECT_EQ(Buf[4], 0x77);
  EXPECT_EQ(M.Write(0x1FFE, Bytes({1, 2, 3, 4}).data(), 4), 2u);
  EXPECT_EQ(M.Read(0x2000, Buf, 4), 0u);
  // The region after it is mapped again.
  EXPECT_EQ(M.Read(0x2010, Buf, 4), 4u);
}

TEST(SparseMemory, LaterRegionsWinAndTheDefaultKindCovers4GiB) {
  SparseMemory M;
  M.SetDefaultKind(RegionKind::Unmapped);
  M.AddRegion({0x20000000, 0x8000, RegionKind::Ram, "sram"});
  M.AddRegion({0x20004000, 0x100, RegionKind::Unmapped, "gap"});
  EXPECT_EQ(M.KindAt(0), RegionKind::Unmapped);
  EXPECT_EQ(M.KindAt(0x20003FFF), RegionKind::Ram);
  EXPECT_EQ(M.KindAt(0x20004000), RegionKind::Unmapped);
  EXPECT_EQ(M.KindAt(0x20004100), RegionKind::Ram);
  EXPECT_EQ(M.KindAt(0x20008000), RegionKind::Unmapped);
  // A region of the whole space, and one that wraps at the top.
  M.AddRegion({0, 1ull << 32, RegionKind::Rom, "all"});
  EXPECT_EQ(M.KindAt(0xFFFFFFFF), RegionKind::Rom);
  M.AddRegion({0xFFFFFFF0, 0x20, RegionKind::Register, "wrap"});
  EXPECT_EQ(M.KindAt(0x0000000F), RegionKind::Register);
  EXPECT_EQ(M.KindAt(0x00000010), RegionKind::Rom);
  ASSERT_NE(M.RegionAt(0x4), nullptr);
  EXPECT_EQ(M.RegionAt(0x4)->Name, "wrap");
}

TEST(SparseMemory, RegisterHooksSeeOneAccessPerBusWidth) {
  SparseMemory M;
  M.AddRegion({0x40000000, 0x100, RegionKind::Register, "periph"});
  std::vector<std::pair<uint32_t, uint32_t>> Reads, Writes;
  M.SetRegisterHooks(
      0x40000000,
      [&](uint32_t A, uint32_t W) {
        Reads.push_back({A, W});
        return 0x11223344u;
      },
      [&](uint32_t A, uint32_t W, uint32_t V) { Writes.push_back({A, V + W * 0}); });
  uint8_t Buf[8];
  ASSERT_EQ(M.Read(0x40000000, Buf, 8, 4), 8u);
  EXPECT_EQ(Reads, (std::vector<std::pair<uint32_t, uint32_t>>{{0x40000000, 4}, {0x40000004, 4}}));
  EXPECT_EQ(Buf[0], 0x44);
  EXPECT_EQ(Buf[7], 0x11);
  ASSERT_EQ(M.Write(0x40000010, Bytes({0x78, 0x56, 0x34, 0x12}).data(), 4, 2), 4u);
  EXPECT_EQ(Writes, (std::vector<std::pair<uint32_t, uint32_t>>{{0x40000010, 0x5678}, {0x40000012, 0x1234}}));
  // Without hooks a register region keeps what was written.
  M.AddRegion({0x50000000, 0x10, RegionKind::Register, "plain"});
  M.Write(0x50000000, Bytes({5, 6}).data(), 2);
  EXPECT_EQ(M.Peek(0x50000000, 2), Bytes({5, 6}));
}

// The fast path of an executing core: a page of plain memory reads as its bytes; a page
// with a register, an unmapped stretch or a region added later is not plain (any change
// of the layout shows in its generation).
TEST(SparseMemory, PlainPagesAreOnlyPagesWhoseEveryByteIsRamOrRom) {
  SparseMemory M;
  M.Load(0x1000, Bytes({1, 2, 3}));
  const uint8_t* Page = M.PlainPage(0x1FFF);
  ASSERT_NE(Page, nullptr);
  EXPECT_EQ(Page[0], 1);
  M.Write(0x1002, Bytes({9}).data(), 1);
  EXPECT_EQ(Page[2], 9) << "the page's own bytes, not a copy";
  const uint64_t Before = M.LayoutGeneration();
  M.AddRegion({0x1800, 2, RegionKind::Register, "reg"});
  EXPECT_NE(M.LayoutGeneration(), Before);
  EXPECT_EQ(M.PlainPage(0x1000), nullptr);
  M.AddRegion({0x3000, 0x1000, RegionKind::Rom, "rom"});
  EXPECT_NE(M.PlainPage(0x3004), nullptr);
  M.SetDefaultKind(RegionKind::Unmapped);
  EXPECT_NE(M.PlainPage(0x3004), nullptr) << "the ROM covers the whole page";
  EXPECT_EQ(M.PlainPage(0x5000), nullptr);
  M.AddRegion({0x6000, 0x800, RegionKind::Ram, "half"});
  EXPECT_EQ(M.PlainPage(0x6000), nullptr) << "its other half is unmapped";
}

// The IEEE 1149.1 state diagram, written out as TMS walks from Test-Logic-Reset.
TEST(JtagTap, TmsWalksFollowTheStandardDiagram) {
  struct Case {
    std::vector<int> Tms;
    uint8_t Expect;
  } Cases[] = {
      {{0}, JtagTap::RunTestIdle},
      {{0, 1, 0, 0}, JtagTap::ShiftDr},
      {{0, 1, 0, 1, 0}, JtagTap::PauseDr},
      {{0, 1, 0, 1, 0, 1, 0}, JtagTap::ShiftDr},
      {{0, 1, 0, 1, 1}, JtagTap::UpdateDr},
      {{0, 1, 1, 0, 0}, JtagTap::ShiftIr},
      {{0, 1, 1, 0, 1, 1}, JtagTap::UpdateIr},
      {{0, 1, 1, 1}, JtagTap::TestLogicReset},
      {{0, 1, 1, 0, 1, 0, 1, 1, 1}, JtagTap::SelectDrScan},
  };
  for (const auto& C : Cases) {
    JtagTap Tap;
    for (int T : C.Tms) Tap.Clock(T != 0, false);
    EXPECT_EQ(Tap.GetState(), C.Expect) << JtagTap::StateName(Tap.GetState());
  }
  // Five TMS-high clocks reset from every state.
  for (uint8_t S = 0; S < 16; ++S) {
    uint8_t X = S;
    for (int i = 0; i < 5; ++i) X = JtagTap::Next(X, true);
    EXPECT_EQ(X, JtagTap::TestLogicReset) << int(S);
  }
}

TEST(JtagTap, GotoStateTakesTheShortestPath) {
  JtagTap Tap;
  EXPECT_EQ(Tap.GotoState(JtagTap::ShiftDr), 4u);   // RTI, Select-DR, Capture-DR, Shift-DR
  EXPECT_EQ(Tap.GotoState(JtagTap::UpdateDr), 2u);  // Exit1-DR, Update-DR
  EXPECT_EQ(Tap.GotoState(JtagTap::ShiftIr), 4u);   // Select-DR, Select-IR, Capture-IR, Shift-IR
  EXPECT_EQ(Tap.GotoState(JtagTap::ShiftIr), 0u);
  EXPECT_EQ(Tap.GotoState(JtagTap::RunTestIdle), 3u);  // Exit1-IR, Update-IR, Run-Test/Idle
  EXPECT_EQ(Tap.GotoState(JtagTap::TestLogicReset), 5u);
}

TEST(JtagTap, IdcodeBypassAndUserRegistersShiftAsOnRealTaps) {
  JtagTap Tap;
  Tap.SetIdCode(0x1234567F);
  uint8_t Zero[8] = {}, Out[8];
  // After reset the IDCODE instruction is selected: 32 bits come out LSB first.
  Tap.GotoState(JtagTap::ShiftDr);
  Tap.Shift(32, Zero, Out);
  EXPECT_EQ(Out[0] | Out[1] << 8 | Out[2] << 16 | uint32_t(Out[3]) << 24, 0x1234567Fu);

  // Shift-IR captures ...01 and loads BYPASS (all ones) on Update-IR.
  Tap.GotoState(JtagTap::ShiftIr);
  uint8_t Ones = 0x0F;
  Tap.Shift(4, &Ones, Out);
  EXPECT_EQ(Out[0], 0x01);
  Tap.GotoState(JtagTap::UpdateIr);
  EXPECT_EQ(Tap.Instruction(), 0xFu);
  // BYPASS is one bit long: the pattern comes out one clock late behind a 0.
  Tap.GotoState(JtagTap::ShiftDr);
  uint8_t Pattern = 0xB5;
  Tap.Shift(8, &Pattern, Out);
  EXPECT_EQ(Out[0], uint8_t(0xB5 << 1));

  // Any other instruction selects a data register that keeps its update value.
  Tap.GotoState(JtagTap::ShiftIr);
  uint8_t Ir = 0x3;
  Tap.Shift(4, &Ir, Out);
  Tap.GotoState(JtagTap::UpdateIr);
  Tap.SetDataRegisterWidth(0x3, 12);
  Tap.GotoState(JtagTap::ShiftDr);
  uint8_t Value[2] = {0xBC, 0x0A};
  Tap.Shift(12, Value, Out);
  Tap.GotoState(JtagTap::UpdateDr);
  EXPECT_EQ(Tap.DataRegister(0x3), 0xABCu);
  Tap.GotoState(JtagTap::ShiftDr);
  Tap.Shift(12, Zero, Out);
  EXPECT_EQ(Out[0] | (Out[1] & 0x0F) << 8, 0xABC);

  // Outside the shift states nothing moves.
  Tap.GotoState(JtagTap::RunTestIdle);
  Out[0] = 0xFF;
  Tap.Shift(8, &Pattern, Out);
  EXPECT_EQ(Out[0], 0);
}

TEST(SparseTarget, PinsClockTheTapAndTrstResetsIt) {
  SparseTarget T;
  T.Tap().SetIdCode(0x80000001);
  EXPECT_EQ(T.JtagGetPin(5), 1);  // a target is attached
  // Bit-bang TMS 0,1,0,0 to Shift-DR with TCK rising edges.
  for (int Tms : {0, 1, 0, 0}) {
    T.JtagSetPin(2, uint8_t(Tms));
    T.JtagSetPin(4, 0);
    T.JtagSetPin(4, 1);
  }
  EXPECT_EQ(T.Tap().GetState(), JtagTap::ShiftDr);
  T.JtagSetPin(1, 0);  // TRST low
  EXPECT_EQ(T.Tap().GetState(), JtagTap::TestLogicReset);
  EXPECT_EQ(T.JtagReset(), 0x80000001u);
}

TEST(SparseTarget, LogsEveryAccessInOrderOnTheVirtualClock) {
  SparseTarget T;
  T.SetCosts(100, 1);
  T.Memory(MemSpace::Swd).AddRegion({0x1000, 0x10, RegionKind::Unmapped, ""});
  std::vector<uint8_t> Data(16);
  std::iota(Data.begin(), Data.end(), 1);
  EXPECT_EQ(T.WriteMemory(MemSpace::Swd, 0xFF8, Data.data(), 16, 4), 8u);
  uint8_t Back[16];
  EXPECT_EQ(T.ReadMemory(MemSpace::Sdi, 0xFF8, Back, 16, 0), 16u);  // another space: all RAM
  T.WriteRegister(RegFile::SwdAp, SwdApRegNumber(1, 0xF, 0xC), 0xCAFE);
  EXPECT_EQ(T.ReadRegister(RegFile::SwdAp, SwdApRegNumber(1, 0xF, 0xC)), 0xCAFEu);
  EXPECT_EQ(T.ReadRegister(RegFile::SwdAp, SwdApRegNumber(0, 0xF, 0xC)), 0u);

  ASSERT_EQ(T.Log().size(), 5u);
  const auto& W = T.Log()[0];
  EXPECT_EQ(W.Op, AccessOp::MemWrite);
  EXPECT_EQ(W.Address, 0xFF8u);
  EXPECT_EQ(W.Length, 16u);
  EXPECT_EQ(W.Done, 8u);
  EXPECT_EQ(W.Value, 0x04030201u);
  EXPECT_EQ(W.Width, 4u);
  // Time moves by the access cost plus the bytes moved.
  EXPECT_EQ(T.Log()[0].TimeNs, 0u);
  EXPECT_EQ(T.Log()[1].TimeNs, 108u);
  EXPECT_EQ(T.Log()[2].TimeNs, 224u);
  EXPECT_EQ(T.Log()[3].Op, AccessOp::RegRead);
  EXPECT_EQ(T.LogOf(AccessOp::MemRead).size(), 1u);
  EXPECT_NE(FormatAccess(W).find("write SWD 0x00000FF8 len 16 done 8"), std::string::npos);

  T.SetLogLimit(2);
  T.JtagGetPin(5);
  EXPECT_EQ(T.Log().size(), 2u);
  EXPECT_EQ(T.Log().back().Op, AccessOp::JtagGetPin);
}

TEST(SparseTarget, KeepsOciStateAndHandsOutPcSamplesInTurn) {
  SparseTarget T;
  T.Control(kPvCmdOciSetPC, 0x2ABCD, 0);  // bank 2, PC 0xABCD
  EXPECT_EQ(T.Query(kPvCmdOciGetPC, 0, 0), 0xABCDu);
  EXPECT_EQ(T.Query(kPvCmdOciStatus, 0, 0), 0u);
  T.Control(kPvCmdOciCpuHaltControl, 1, 0);
  EXPECT_EQ(T.Query(kPvCmdOciStatus, 0, 0), 1u);
  T.SetQueryResult(kPvCmdOciStatus, 0x80);
  EXPECT_EQ(T.Query(kPvCmdOciStatus, 0, 0), 0x80u);

  EXPECT_TRUE(T.PcSamples(0, 10).empty());
  T.SetPcSamples({10, 20, 30});
  EXPECT_EQ(T.PcSamples(0, 4), (std::vector<uint32_t>{10, 20, 30, 10}));
  EXPECT_EQ(T.PcSamples(0, 2), (std::vector<uint32_t>{20, 30}));
}

}  // namespace
