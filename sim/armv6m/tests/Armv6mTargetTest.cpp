// The ARMv6-M core behind the Cortex-M model's debug registers, as a probe drives it.
#include <gtest/gtest.h>

#include "Armv6mCore.h"
#include "CortexTarget.h"
#include "ElfImage.h"
#include "QemuTestSupport.h"
#include "SwdDriver.h"

using namespace pvsim;
using namespace pvsim::cortexm;
using pvsim::armv6m::Armv6mCore;

namespace {

constexpr uint32_t kDebugKey = 0xA05F0000, kCDebugEn = 1, kCHalt = 2;
constexpr uint32_t kSHalt = 1u << 17;
constexpr uint32_t kDfsrHalted = 1, kDfsrBkpt = 2, kDfsrDwt = 4;

class Armv6mTarget : public testing::Test, protected cortexm_tests::SwdDriver {
 protected:
  void SetUp() override {
    Elf = std::string(ARMV6M_CORPUS) + "/elf/arith.elf";
    Sym = qemutest::Symbols(Elf);
    ASSERT_TRUE(Sym.count("done") && Sym.count("conditions") && Sym.count("out"))
        << "arm-none-eabi-nm is needed (binutils-arm-none-eabi)";
    T = std::make_unique<CortexTarget>(CortexM0());
    Target = T.get();
    auto C = std::make_unique<Armv6mCore>(T->Memory(MemSpace::Swd), CortexM0().Core);
    Core = C.get();
    T->SetCore(std::move(C));
    std::string Error;
    ASSERT_TRUE(LoadElfImage(Elf, T->Memory(MemSpace::Swd), &Error)) << Error;
    T->PowerOnReset();
    Wr(kDhcsr, kDebugKey | kCDebugEn | kCHalt);
  }
  void Run() {
    Wr(kDfsr, 0x1F);
    Wr(kDhcsr, kDebugKey | kCDebugEn);
    for (int i = 0; i < 1000 && !(Rd(kDhcsr) & kSHalt); ++i) T->Elapse(1000000);
    ASSERT_TRUE(Rd(kDhcsr) & kSHalt) << "the core did not halt";
  }

  std::string Elf;
  std::map<std::string, uint32_t> Sym;
  std::unique_ptr<CortexTarget> T;
  Armv6mCore* Core = nullptr;
};

TEST_F(Armv6mTarget, RunsFromTheResetVectorToTheBreakpointInstruction) {
  ASSERT_TRUE(Rd(kDhcsr) & kSHalt);
  EXPECT_EQ(Core->ReadCoreRegister(kRegPc), Rd(4) & ~1u);
  Run();
  EXPECT_EQ(Core->ReadCoreRegister(kRegPc), Sym["done"]);
  EXPECT_EQ(Rd(kDfsr) & (kDfsrBkpt | kDfsrDwt), kDfsrBkpt);
  EXPECT_EQ(Core->ReadCoreRegister(0), 0u) << "main returns 0";
}

// The virtual probe lets a real-time target live through the host's time in slices of its
// clock, with no access in between: catching up runs the core itself.
TEST_F(Armv6mTarget, CatchingUpRunsTheCoreWithoutAnAccess) {
  Wr(kDhcsr, kDebugKey | kCDebugEn);
  ASSERT_FALSE(Core->Halted());
  const uint64_t Retired = Core->Retired();
  T->AdvanceNs(1'000'000'000);
  static_cast<SparseTarget&>(*T).CatchUp();  // as the probe calls it
  EXPECT_GT(Core->Retired(), Retired);
  EXPECT_TRUE(Core->Halted());
  EXPECT_EQ(Core->ReadCoreRegister(kRegPc), Sym["done"]);
}

TEST_F(Armv6mTarget, FpbBreakpointHaltsBeforeAndDwtWatchpointAfterTheAccess) {
  const uint32_t At = Sym["conditions"];
  Wr(kFpCtrl, 3);  // KEY, ENABLE
  Wr(kFpComp0, (At & 0x1FFFFFFCu) | ((At & 2) ? 2u << 30 : 1u << 30) | 1);
  Run();
  EXPECT_EQ(Core->ReadCoreRegister(kRegPc), At);
  EXPECT_EQ(Rd(kDfsr) & kDfsrBkpt, kDfsrBkpt);
  const uint64_t Retired = Core->Retired();

  Wr(kFpComp0, 0);
  Wr(kDemcr, 1u << 24);  // DWTENA
  const uint32_t Out3 = Sym["out"] + 12;
  Wr(kDwtComp0, Out3);
  Wr(kDwtComp0 + 4, 0);
  Wr(kDwtComp0 + 8, 6);  // write
  Run();
  EXPECT_EQ(Rd(kDfsr) & kDfsrDwt, kDfsrDwt);
  EXPECT_GT(Core->Retired(), Retired);
  // The store to out[3] is done, and the PC is past it.
  const uint32_t Pc = Core->ReadCoreRegister(kRegPc);
  uint8_t Op[2] = {};
  T->Memory(MemSpace::Swd).Read(Pc - 2, Op, 2, 2);
  EXPECT_EQ(Op[1] >> 3, 0x0C) << "a STR with an immediate offset just executed at " << std::hex << Pc - 2;
  EXPECT_NE(T->Memory(MemSpace::Swd).Peek32(Out3), 0u);
}

// Time: each core's cycles of each instruction on the target's virtual clock. The loop
// "adds; cmp; bne" takes 1 + 1 + Branch cycles a pass (1 + 1 + 1 in the last, not taken);
// a store takes 2, a BL Call cycles.
struct TimingCase {
  const char* Core;
  pvsim::armv6m::Armv6mTiming Timing;
  uint64_t Branch, Call;  // from the core's reference manual
};
void PrintTo(const TimingCase& C, std::ostream* Os) { *Os << C.Core; }

class Armv6mTiming : public testing::TestWithParam<TimingCase> {};

TEST_P(Armv6mTiming, InstructionsTakeTheirCyclesOfTheCoreClock) {
  const TimingCase C = GetParam();
  SparseMemory Mem;
  const uint16_t Code[] = {0x2000,          // movs r0, #0
                           0x3001,          // adds r0, #1
                           0x280A,          // cmp r0, #10
                           0xD1FC,          // bne .-4
                           0xF000, 0xF801,  // bl .+6
                           0xBE00,          // bkpt
                           0x6008,          // str r0, [r1]
                           0xBE00};         // bkpt
  Mem.Poke32(0, 0x20001000);
  Mem.Poke32(4, 0x41);
  for (uint32_t i = 0; i < 9; ++i) {
    const std::vector<uint8_t> B = {uint8_t(Code[i]), uint8_t(Code[i] >> 8)};
    Mem.Load(0x40 + 2 * i, B);
  }
  cortexm::CoreProfile P;
  P.ArmV7M = false;
  P.HasVtor = false;
  Armv6mCore Core(Mem, P, C.Timing);
  Core.WriteCoreRegister(1, 0x20000000);
  DebugControl D;
  D.DebugEnabled = true;
  Core.Configure(D);
  Core.SetNsPerCycle(1000);  // a 1 MHz clock
  const uint64_t Loop = 1 + 9 * (2 + C.Branch) + 3;  // movs and the loop
  EXPECT_FALSE(Core.Advance(1000 * (Loop + C.Call)));
  EXPECT_EQ(Mem.Peek32(0x20000000), 0u) << "the store has not started yet";
  EXPECT_FALSE(Core.Advance(1999));
  EXPECT_EQ(Mem.Peek32(0x20000000), 10u) << "the store starts with its first cycle";
  EXPECT_FALSE(Core.Advance(1000)) << "the store takes two cycles";
  const auto Event = Core.Advance(1);
  ASSERT_TRUE(Event);
  EXPECT_EQ(Event->Cause, HaltCause::Breakpoint);
  EXPECT_EQ(Core.ReadCoreRegister(kRegPc), 0x50u);
  EXPECT_EQ(Core.Cycles(), Loop + C.Call + 2);
  EXPECT_EQ(Core.Retired(), 1u + 30 + 1 + 1);
}

INSTANTIATE_TEST_SUITE_P(Cores, Armv6mTiming,
                         testing::Values(TimingCase{"CortexM0", pvsim::armv6m::kCortexM0Timing, 3, 4},
                                         TimingCase{"CortexM0Plus", pvsim::armv6m::kCortexM0PlusTiming, 2, 3}),
                         [](const testing::TestParamInfo<TimingCase>& I) { return std::string(I.param.Core); });

}  // namespace
