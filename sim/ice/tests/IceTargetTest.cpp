// The ARM7TDMI/ARM9TDMI model driven scan by scan: the TAP's registers, chain 2's read
// latency, DBGRQ, and the fed instructions acting on the plain core.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "IceTarget.h"

using pvsim::IceTarget;

namespace {

constexpr uint32_t kRunTestIdle = 1, kShiftDr = 4, kUpdateDr = 8, kShiftIr = 11, kUpdateIr = 15;

uint64_t Scan(IceTarget& T, uint32_t Bits, uint64_t In) {
  uint8_t Out[9] = {}, Tdo[9] = {};
  for (int i = 0; i < 8; ++i) Out[i] = uint8_t(In >> (8 * i));
  T.JtagGotoState(kShiftDr);
  T.JtagShift(Bits, Out, Tdo);
  T.JtagGotoState(kUpdateDr);
  uint64_t V = 0;
  for (int i = 0; i < 8; ++i) V |= uint64_t(Tdo[i]) << (8 * i);
  return V;
}
void Ir(IceTarget& T, uint8_t V) {
  T.JtagGotoState(kShiftIr);
  uint8_t Captured = 0;
  T.JtagShift(4, &V, &Captured);
  T.JtagGotoState(kUpdateIr);
}
// Chain 2 of an ARM7TDMI: select, INTEST, one 38-bit scan.
uint32_t Ice(IceTarget& T, uint8_t Address, uint32_t Value, bool Write) {
  Ir(T, IceTarget::kScanN);
  Scan(T, 4, 2);
  Ir(T, IceTarget::kIntest);
  return uint32_t(Scan(T, 38, uint64_t(Value) | uint64_t(Address | (Write ? 32 : 0)) << 32));
}
// One ARM7TDMI debug-bus word (BREAKPT first, then bit 31 down), clocked; the data out.
uint32_t Feed(IceTarget& T, uint32_t Word, bool Breakpt = false) {
  uint64_t In = Breakpt ? 1 : 0;
  for (int k = 0; k < 32; ++k) In |= uint64_t((Word >> (31 - k)) & 1) << (1 + k);
  const uint64_t Out = Scan(T, 33, In);
  T.JtagGotoState(kRunTestIdle);
  uint32_t Data = 0;
  for (int k = 0; k < 32; ++k) Data |= uint32_t((Out >> (1 + k)) & 1) << (31 - k);
  return Data;
}

TEST(IceTargetTest, TapRegistersAndChainTwoLatency) {
  IceTarget T;
  EXPECT_EQ(T.JtagReset(), 0x10700F0Fu);
  EXPECT_EQ(uint32_t(Scan(T, 32, 0)), 0x10700F0Fu);  // IDCODE after reset
  Ir(T, IceTarget::kBypass);
  EXPECT_EQ(Scan(T, 8, 0xA5), 0x4Au);  // one bit of delay, captured 0
  // A read request shifts out the previous request's register.
  Ice(T, IceTarget::kDccControl, 0, false);
  EXPECT_EQ(Ice(T, IceTarget::kVectorCatch, 0, false), 0x10000000u);
  Ice(T, IceTarget::kVectorCatch, 0x12, true);
  EXPECT_EQ(T.IceRegister(IceTarget::kVectorCatch), 0x12u);
  // The comms control register keeps its version field.
  Ice(T, IceTarget::kDccControl, 0xFFFFFFFF, true);
  Ice(T, IceTarget::kDccControl, 0, false);
  EXPECT_EQ(Ice(T, 0, 0, false), 0x10000003u);
  // ARM9TDMI: a 4-bit select into the 5-bit register selects another chain, which reads 0.
  IceTarget T9(IceTarget::Variant::Arm9);
  Ice(T9, IceTarget::kDccControl, 0, false);
  EXPECT_EQ(Ice(T9, IceTarget::kDccControl, 0, false), 0u);
}

TEST(IceTargetTest, DbgRqHaltsAndFedInstructionsActOnTheCore) {
  IceTarget T;
  auto& C = *T.Plain();
  // B . at 0x100: the core runs in place.
  C.Store(0x100, 4, 0xEAFFFFFE);
  C.SetReg(15, 0x100);
  C.SetCpsr(0xD3);
  for (int i = 0; i < 5; ++i) T.JtagGotoState(kRunTestIdle);
  EXPECT_FALSE(T.InDebug());
  EXPECT_GE(T.Executed(), 5u);
  Ice(T, IceTarget::kDebugControl, 2, true);  // DBGRQ
  EXPECT_TRUE(T.InDebug());
  Ice(T, IceTarget::kDebugStatus, 0, false);
  EXPECT_EQ(Ice(T, IceTarget::kDebugStatus, 0, false) & 1, 1u);
  Ice(T, IceTarget::kDebugControl, 0, true);

  Ir(T, IceTarget::kScanN);
  Scan(T, 4, 1);
  Ir(T, IceTarget::kIntest);
  // MOV R3, #0x5A; then STR R3 fed: its word comes three scans later.
  Feed(T, 0xE3A0305A);
  Feed(T, 0xE1A00000);
  Feed(T, 0xE1A00000);
  EXPECT_EQ(C.Reg(3), 0x5Au);
  Feed(T, 0xE5803000);  // STR R3, [R0]
  Feed(T, 0xE1A00000);
  Feed(T, 0xE1A00000);
  EXPECT_EQ(Feed(T, 0xE1A00000), 0x5Au);
  // LDR R4, [PC] takes the word fed three scans after it.
  Feed(T, 0xE59F4000);
  Feed(T, 0xE1A00000);
  Feed(T, 0xE1A00000);
  Feed(T, 0x13572468);
  Feed(T, 0xE1A00000);
  EXPECT_EQ(C.Reg(4), 0x13572468u);
  // A store at system speed: R4 to the address in R5, then the core is back (bit 3 set).
  C.SetReg(5, 0x2000);
  Feed(T, 0xE1A00000, true);
  Feed(T, 0xE5854000);  // STR R4, [R5]
  Ir(T, IceTarget::kRestart);
  T.JtagGotoState(kRunTestIdle);
  EXPECT_TRUE(T.InDebug());
  uint32_t Word = 0;
  C.Load(0x2000, 4, &Word);
  EXPECT_EQ(Word, 0x13572468u);
  Ice(T, IceTarget::kDebugStatus, 0, false);
  EXPECT_EQ(Ice(T, IceTarget::kDebugStatus, 0, false) & 9, 9u);
}

TEST(IceTargetTest, VectorCatchStopsAtTheUndefinedInstructionVector) {
  IceTarget T;
  auto& C = *T.Plain();
  C.Store(0x200, 4, 0xE3A01007);  // MOV R1, #7
  C.Store(0x204, 4, 0xEE000000);  // a coprocessor instruction: undefined here
  Ice(T, IceTarget::kVectorCatch, 1u << 1, true);
  C.SetReg(15, 0x200);
  C.SetCpsr(0xD3);
  for (int i = 0; i < 10 && !T.InDebug(); ++i) T.JtagGotoState(kRunTestIdle);
  ASSERT_TRUE(T.InDebug());
  EXPECT_EQ(C.Reg(15), 4u);
  EXPECT_EQ(C.Cpsr() & 31, 27u);  // UND
  EXPECT_EQ(C.Reg(14), 0x208u);
  EXPECT_EQ(C.Banked(19, 1), 7u);
}

}  // namespace
