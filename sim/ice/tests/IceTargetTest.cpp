// The ARM7TDMI/ARM9TDMI model driven scan by scan: the TAP's registers, chain 2's read
// latency, DBGRQ, and the fed instructions acting on the plain core.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ElfImage.h"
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

// Single data transfers with a register offset, run by the core outside debug state (the
// words from arm-none-eabi-as -march=armv4t): R0 = 0x1000, R2 = 8, R3 = 2; memory from
// 0x0FF0 holds bytes 0xA0, 0xA1, ...
TEST(IceTargetTest, RegisterOffsetTransfersRunAsOnTheCore) {
  struct Case {
    const char* Text;
    uint32_t Word;
    int Rd;                 // the register loaded (-1: a store)
    uint32_t Loaded;        // its value, or the stored word read back at StoredAt
    uint32_t StoredAt;
    uint32_t R0After;       // the base after write-back
  };
  const Case Cases[] = {
      {"ldrb r2, [r0, r2]", 0xE7D02002, 2, 0xB8, 0, 0x1000},
      {"ldr r1, [r0, r2, lsl #2]", 0xE7901102, 1, 0xD3D2D1D0, 0, 0x1000},
      {"ldr r1, [r0, -r2]", 0xE7101002, 1, 0xABAAA9A8, 0, 0x1000},
      {"ldr r1, [r0, r2, lsr #1]!", 0xE7B010A2, 1, 0xB7B6B5B4, 0, 0x1004},
      {"str r1, [r0], r2", 0xE6801002, -1, 0x11223344, 0x1000, 0x1008},
      {"strb r1, [r0, r3, lsl #2]", 0xE7C01103, -1, 0xBBBAB944, 0x1008, 0x1000},
  };
  for (const Case& K : Cases) {
    SCOPED_TRACE(K.Text);
    IceTarget T;
    auto& C = *T.Plain();
    for (uint32_t i = 0; i < 64; ++i) C.Store(0x0FF0 + i, 1, 0xA0 + i);
    C.Store(0x100, 4, K.Word);
    C.SetCpsr(0xD3);
    C.SetReg(15, 0x100);
    C.SetReg(0, 0x1000);
    C.SetReg(1, 0x11223344);
    C.SetReg(2, 8);
    C.SetReg(3, 2);
    T.JtagGotoState(kRunTestIdle);
    ASSERT_EQ(T.Executed(), 1u);
    EXPECT_EQ(C.Reg(15), 0x104u) << "taken as undefined";
    EXPECT_EQ(C.Cpsr() & 31, 0x13u);
    if (K.Rd >= 0) {
      EXPECT_EQ(C.Reg(K.Rd), K.Loaded);
    } else {
      uint32_t Word = 0;
      C.Load(K.StoredAt, 4, &Word);
      EXPECT_EQ(Word, K.Loaded);
    }
    EXPECT_EQ(C.Reg(0), K.R0After);
  }
  // A register-specified shift in a transfer is an undefined instruction.
  IceTarget T;
  auto& C = *T.Plain();
  C.Store(0x100, 4, 0xE7901312);
  C.SetCpsr(0xD3);
  C.SetReg(15, 0x100);
  T.JtagGotoState(kRunTestIdle);
  EXPECT_EQ(C.Reg(15), 4u);
  EXPECT_EQ(C.Cpsr() & 31, 27u);
}

// The ARM sample (firmware/sample/arm9, the image of the ARM7 session) out of reset: the
// core runs through the zeroed memory below it into _start, then main calls sample_step
// for ever. After N steps g_counter = N, g_total = 3 N (N + 1) / 2 and g_bytes[i] ^= i for
// i = 1..N (N < 16). The addresses are the committed ELF's (arm-none-eabi-nm).
TEST(IceTargetTest, TheArmSampleRunsItsLoopOutOfReset) {
  constexpr uint32_t kBytes = 0x10120, kCounter = 0x10130, kTotal = 0x10134;
  constexpr uint32_t kMainLoop = 0x10118;  // main: bl sample_step; b (here) back to it
  const char* Root = std::getenv("ZV_TEST_SOURCE_DIR");
  const std::string Elf = std::string(Root ? Root : ZV_SOURCE_DIR) + "/firmware/sample/arm9/sample.elf";
  // Without boot code the core runs through the zeroed memory (ANDEQ R0, R0, R0) up to
  // the image; with it (as pvsim places it) it jumps to _start at once.
  for (const bool Boot : {false, true}) {
    SCOPED_TRACE(Boot ? "with the boot code" : "from the zeroed memory");
    IceTarget T;
    auto& C = *T.Plain();
    std::string Error;
    uint32_t Entry = 0;
    ASSERT_TRUE(pvsim::LoadElfImage(Elf, C.Memory(), &Error, &Entry)) << Error;
    EXPECT_EQ(Entry, 0x10000u);
    if (Boot) pvsim::PlaceBootBranch(C, Entry);
    auto Word = [&C](uint32_t At) {
      uint32_t V = 0;
      C.Load(At, 4, &V);
      return V;
    };
    // The third step done: back in main's loop (its "b" after the call) with g_counter 3.
    // Bounded only so that a core gone astray fails instead of hanging (the way through
    // the zeros to the third step is about 16600 instructions).
    auto ThirdStepDone = [&] { return Word(kCounter) == 3 && C.Reg(15) == kMainLoop; };
    for (int i = 0; i < 200000 && !ThirdStepDone(); ++i) T.JtagGotoState(kRunTestIdle);
    ASSERT_TRUE(ThirdStepDone()) << "g_counter " << Word(kCounter) << ", PC " << std::hex << C.Reg(15);
    if (Boot) EXPECT_LT(T.Executed(), 300u);
    EXPECT_EQ(Word(kTotal), 18u);
    EXPECT_EQ(Word(kBytes), 0x07010301u);  // {1, 2^1, 3^2, 4^3}
    EXPECT_EQ(C.Cpsr() & 31, 0x13u);       // still in SVC mode: no exception taken
    EXPECT_EQ(C.Banked(0x13, 13) & 0xFFFFF000u, 0x00011000u);  // the stack below __stack_top
  }
}

}  // namespace

