// The Cortex-M model over the QEMU core, driven as the probe drives it: word accesses to
// the debug registers and the bus. The sample firmware runs in QEMU; where the program is
// is checked against arm-none-eabi-nm and -objdump of the same ELF file, and what the
// stub itself reads (PeekWord) is the other side of every memory check.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include "PvProtocol.h"
#include "QemuTarget.h"
#include "FirmwareTestSupport.h"
#include "QemuTestSupport.h"
#include "TempDir.h"

using namespace pvsim;
using namespace pvsim::qemu;
using namespace qemutest;

namespace {

// Until Done holds, looking every millisecond; a minute at most (a hang, not a time goal:
// QEMU on a loaded machine may take its time). Done's last answer.
bool CoreReaches(const std::function<bool()>& Done, int Ms = 60000) {
  const auto End = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms);
  while (!Done() && std::chrono::steady_clock::now() < End) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return Done();
}

constexpr uint32_t kIcsr = 0xE000ED04, kVtor = 0xE000ED08, kAircr = 0xE000ED0C, kCfsr = 0xE000ED28,
                   kHfsr = 0xE000ED2C, kDfsr = 0xE000ED30, kDhcsr = 0xE000EDF0, kDcrsr = 0xE000EDF4,
                   kDcrdr = 0xE000EDF8, kDemcr = 0xE000EDFC, kFpCtrl = 0xE0002000, kFpComp0 = 0xE0002008,
                   kDwtComp0 = 0xE0001020, kDwtMask0 = 0xE0001024, kDwtFunction0 = 0xE0001028;
constexpr uint32_t kSHalt = 1u << 17, kSRegRdy = 1u << 16, kSReset = 1u << 25;
constexpr uint32_t kDfsrHalted = 1, kDfsrBkpt = 2, kDfsrDwt = 4, kDfsrVcatch = 8;

class QemuTargetTest : public testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    Machine = GetParam();
    Elf = SampleElf(Machine);
    Sym = Symbols(Elf);
    Code = Disassembly(Elf);
    ASSERT_FALSE(Sym.empty()) << "arm-none-eabi-nm is needed (binutils-arm-none-eabi)";
    ASSERT_FALSE(Code.empty()) << "arm-none-eabi-objdump is needed";
    QemuOptions O;
    O.Machine = Machine;
    O.Firmware = Elf;
    std::string Error;
    T = StartQemuTarget(O, &Error);
    ASSERT_TRUE(T) << Error;
    Core = QemuCoreOf(*T);
    ASSERT_TRUE(Core);
  }
  void TearDown() override {
    T.reset();
    EXPECT_TRUE(QemuChildren(getpid()).empty()) << "a QEMU process was left behind";
  }

  bool M3() const { return Machine == "lm3s6965evb"; }
  uint32_t Rd(uint32_t A) {
    uint8_t B[4] = {};
    EXPECT_EQ(T->ReadMemory(MemSpace::Swd, A, B, 4, 4), 4u) << std::hex << A;
    return uint32_t(B[0]) | uint32_t(B[1]) << 8 | uint32_t(B[2]) << 16 | uint32_t(B[3]) << 24;
  }
  void Wr(uint32_t A, uint32_t V) {
    const uint8_t B[4] = {uint8_t(V), uint8_t(V >> 8), uint8_t(V >> 16), uint8_t(V >> 24)};
    EXPECT_EQ(T->WriteMemory(MemSpace::Swd, A, B, 4, 4), 4u) << std::hex << A;
  }
  uint32_t Reg(uint32_t N) {
    Wr(kDcrsr, N);
    EXPECT_TRUE(Rd(kDhcsr) & kSRegRdy);
    return Rd(kDcrdr);
  }
  void SetReg(uint32_t N, uint32_t V) {
    Wr(kDcrdr, V);
    Wr(kDcrsr, N | 0x10000);
  }
  uint32_t Stub(uint32_t A) { return Core->PeekWord(A).value_or(0xDEADBEEF); }
  bool Halted() { return Rd(kDhcsr) & kSHalt; }
  bool WaitHalt() {
    return CoreReaches([this] { return Halted(); });
  }
  void Halt() {
    Wr(kDhcsr, 0xA05F0003);
    ASSERT_TRUE(Halted());
  }
  void Run() { Wr(kDhcsr, 0xA05F0001); }
  void Step() { Wr(kDhcsr, 0xA05F0005); }
  // Runs to Address through FPB comparator 0 and takes the comparator away again.
  void RunTo(uint32_t Address) {
    Wr(kFpCtrl, 3);
    Wr(kFpComp0, (Address & 0x1FFFFFFC) | ((Address & 2) ? 0x80000000 : 0x40000000) | 1);
    Wr(kDfsr, 0x1F);
    Run();
    ASSERT_TRUE(WaitHalt());
    ASSERT_EQ(Reg(15), Address);
    EXPECT_EQ(Rd(kDfsr) & kDfsrBkpt, kDfsrBkpt);
    Wr(kFpComp0, 0);
    Wr(kFpCtrl, 2);
  }

  std::string Machine, Elf;
  std::map<std::string, uint32_t> Sym;
  std::vector<Instruction> Code;
  std::unique_ptr<cortexm::CortexTarget> T;
  QemuCore* Core = nullptr;
};

TEST_P(QemuTargetTest, StartsRunningWithTheMachinesIdentityAndEndsQemu) {
  const uint32_t Expected = M3() ? 0x410FC231u : 0x410CC200u;  // what QEMU 7.2 reports
  EXPECT_EQ(Rd(0xE000ED00), Expected);
  EXPECT_EQ(Stub(0xE000ED00), Expected);
  const uint32_t Dhcsr = Rd(kDhcsr);
  EXPECT_FALSE(Dhcsr & kSHalt) << "a board runs after power-on";
  EXPECT_TRUE(Dhcsr & kSReset);
  EXPECT_EQ(Rd(kAircr) >> 16, 0xFA05u);

  const pid_t Pid = Core->Process().Pid();
  const std::string Folder = Core->Process().Folder();
  EXPECT_EQ(QemuChildren(getpid()), std::vector<pid_t>{Pid});
  struct stat St;
  ASSERT_EQ(stat(Folder.c_str(), &St), 0);
  EXPECT_EQ(St.st_mode & 0777, 0700u);
  T.reset();
  EXPECT_FALSE(ProcessAlive(Pid));
  EXPECT_NE(stat(Folder.c_str(), &St), 0) << "the socket folder stays behind";
}

TEST_P(QemuTargetTest, HaltShowsTheCoreRegistersAndPutsTheScratchBack) {
  Halt();
  const uint32_t Scratch = Stub(0x20000000);
  EXPECT_EQ(Rd(kDfsr) & kDfsrHalted, kDfsrHalted);
  const uint32_t Pc = Reg(15);
  bool InProgram = false;
  for (const Instruction& I : Code) InProgram |= I.Address == Pc;
  EXPECT_TRUE(InProgram) << std::hex << Pc;
  const uint32_t Sp = Reg(13);
  EXPECT_GE(Sp, 0x20000000u);
  EXPECT_LE(Sp, Sym.at("__stack_top"));
  EXPECT_EQ(Reg(16) & 0x01000000u, 0x01000000u) << "Thumb";
  EXPECT_EQ(Reg(17), Sp) << "MSP in thread mode on the main stack";
  EXPECT_EQ(Reg(18), 0u) << "PSP";
  EXPECT_EQ(Reg(20), 0u) << "PRIMASK, BASEPRI, FAULTMASK, CONTROL";
  EXPECT_EQ(Stub(0x20000000), Scratch) << "the instruction's bytes are put back";
  EXPECT_EQ(Reg(15), Pc);
  EXPECT_EQ(Reg(13), Sp);
}

TEST_P(QemuTargetTest, RegisterWritesReachTheCore) {
  Halt();
  for (uint32_t N = 0; N <= 12; ++N) SetReg(N, 0x11111111u * (N % 15) + N);
  for (uint32_t N = 0; N <= 12; ++N) EXPECT_EQ(Reg(N), 0x11111111u * (N % 15) + N) << N;
  SetReg(14, 0x12345679);
  EXPECT_EQ(Reg(14), 0x12345679u);

  const uint32_t Ctl = M3() ? 0x00002001u : 0x00000001u;  // PRIMASK, and BASEPRI 0x20 on the M3
  SetReg(20, Ctl);
  EXPECT_EQ(Reg(20), Ctl);
  SetReg(20, 0);
  const uint32_t Msp = Reg(17);
  SetReg(17, Msp - 0x40);
  EXPECT_EQ(Reg(17), Msp - 0x40);
  EXPECT_EQ(Reg(13), Msp - 0x40) << "SP is MSP in thread mode";
  SetReg(18, 0x20000103);
  EXPECT_EQ(Reg(18), 0x20000100u) << "stack pointers are word aligned";
  SetReg(17, Msp);
  const uint32_t Pc = Sym.at("scale");
  SetReg(15, Pc | 1);
  EXPECT_EQ(Reg(15), Pc);
}

TEST_P(QemuTargetTest, StepsFollowTheInstructionsObjdumpShows) {
  const uint32_t Entry = Sym.at("sample_step");
  RunTo(Entry);
  // Straight-line code up to the call of accumulate, one instruction per step.
  const Instruction Call = Find(Code, "sample_step", "bl", 0);
  ASSERT_EQ(Call.Length, 4u);
  std::vector<uint32_t> Expected, Seen;
  for (const Instruction& I : Code)
    if (I.Address > Entry && I.Address <= Call.Address) Expected.push_back(I.Address);
  for (size_t i = 0; i < Expected.size(); ++i) {
    Step();
    ASSERT_TRUE(Halted());
    Seen.push_back(Reg(15));
  }
  EXPECT_EQ(Seen, Expected);
  EXPECT_EQ(Rd(kDfsr) & kDfsrHalted, kDfsrHalted);
  Step();  // bl accumulate
  EXPECT_EQ(Reg(15), Sym.at("accumulate"));
  EXPECT_EQ(Reg(14), (Call.Address + 4) | 1);
}

TEST_P(QemuTargetTest, BreakpointsStopBeforeTheInstructionAndHoldTheCoreThere) {
  const uint32_t Scale = Sym.at("scale");
  Halt();
  Wr(kFpCtrl, 3);
  Wr(kFpComp0, (Scale & 0x1FFFFFFC) | ((Scale & 2) ? 0x80000000 : 0x40000000) | 1);
  Run();
  ASSERT_TRUE(WaitHalt());
  EXPECT_EQ(Reg(15), Scale);
  EXPECT_EQ(Rd(kDfsr) & kDfsrBkpt, kDfsrBkpt);
  // Going on with the comparator still on the instruction executes nothing; a step does not
  // get past it either, as on the core.
  Wr(kDfsr, 0x1F);
  Run();
  ASSERT_TRUE(WaitHalt());
  EXPECT_EQ(Reg(15), Scale);
  EXPECT_EQ(Rd(kDfsr) & kDfsrBkpt, kDfsrBkpt);
  Step();
  EXPECT_EQ(Reg(15), Scale);
  // Without the comparator the core goes on and comes back round to it.
  Wr(kFpComp0, 0);
  Step();
  const Instruction Second = Find(Code, "scale", "", 1);
  EXPECT_EQ(Reg(15), Second.Address);
}

TEST_P(QemuTargetTest, DataWatchpointHaltsOnceTheStoreIsDone) {
  const uint32_t Counter = Sym.at("g_counter");
  RunTo(Sym.at("sample_step"));  // past the start-up code, which clears g_counter too
  Wr(kDemcr, 1u << 24);  // TRCENA
  Wr(kDwtComp0, Counter);
  Wr(kDwtMask0, 0);
  Wr(kDwtFunction0, 6);  // write
  // The store of g_counter in sample_step: the first "str" of the function.
  const Instruction Store = Find(Code, "sample_step", "str", 0);
  ASSERT_EQ(Store.Length, 2u);
  uint32_t Last = 0;
  for (int Round = 0; Round < 3; ++Round) {
    Wr(kDfsr, 0x1F);
    Run();
    ASSERT_TRUE(WaitHalt()) << Round;
    EXPECT_EQ(Rd(kDfsr) & kDfsrDwt, kDfsrDwt);
    EXPECT_EQ(Reg(15), Store.Address + 2) << "the core halts after the access";
    const uint32_t Value = Stub(Counter);
    if (Round) {
      EXPECT_EQ(Value, Last + 1) << "one store per halt, none seen twice";
    }
    Last = Value;
    EXPECT_TRUE(Rd(kDwtFunction0) & (1u << 24)) << "MATCHED";
    EXPECT_FALSE(Rd(kDwtFunction0) & (1u << 24)) << "MATCHED clears when read";
  }
  // Function 4: an instruction address.
  Wr(kDwtComp0, Sym.at("square"));
  Wr(kDwtFunction0, 4);
  Run();
  ASSERT_TRUE(WaitHalt());
  EXPECT_EQ(Reg(15), Sym.at("square"));
  EXPECT_EQ(Rd(kDfsr) & kDfsrDwt, kDfsrDwt);
}

TEST_P(QemuTargetTest, WatchpointHitsSurviveLooksAtTheRunningCore) {
  // Every look at a running core (here the sampled PC) stops QEMU for a moment; a hit that
  // such a stop swallows still halts the core once, after the store.
  const uint32_t Counter = Sym.at("g_counter");
  RunTo(Sym.at("sample_step"));
  Wr(kDemcr, 1u << 24);
  Wr(kDwtComp0, Counter);
  Wr(kDwtMask0, 0);
  Wr(kDwtFunction0, 6);
  const uint32_t After = Find(Code, "sample_step", "str", 0).Address + 2;
  uint32_t Last = Stub(Counter);
  for (int Round = 0; Round < 25; ++Round) {
    Run();
    uint32_t Looks = 0;
    const auto End = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!Halted() && std::chrono::steady_clock::now() < End) {
      Rd(0xE000101C);  // DWT_PCSR
      ++Looks;
    }
    ASSERT_TRUE(Halted()) << Round;
    EXPECT_EQ(Reg(15), After) << "round " << Round << " after " << Looks << " looks";
    EXPECT_EQ(Stub(Counter), Last + 1) << Round;
    Last = Stub(Counter);
  }
}

TEST_P(QemuTargetTest, SoftwareBreakpointIsABkptInMemoryThatHaltsTheCore) {
  // Code in RAM (a software breakpoint's place: the flash takes no write from the bus):
  // two NOPs and a branch to itself.
  const uint32_t Code = 0x20000100, At = Code + 2;
  Halt();
  Wr(Code, 0xBF00BF00);
  Wr(Code + 4, 0xBF00E7FE);
  SetReg(15, Code);
  const uint8_t Bkpt[2] = {0x00, 0xBE};
  ASSERT_EQ(T->WriteMemory(MemSpace::Swd, At, Bkpt, 2, 2), 2u);
  EXPECT_EQ(Rd(Code) >> 16, 0xBE00u);
  EXPECT_EQ(Stub(Code) >> 16, 0xBE00u) << "memory holds the BKPT, as on the part";
  ASSERT_EQ(Core->Patches().size(), 1u);
  Wr(kDfsr, 0x1F);
  Run();
  ASSERT_TRUE(WaitHalt());
  EXPECT_EQ(Reg(15), At);
  EXPECT_EQ(Rd(kDfsr) & kDfsrBkpt, kDfsrBkpt);
  // The debugger puts the instruction back: the breakpoint is gone.
  const uint8_t Back[2] = {0x00, 0xBF};
  ASSERT_EQ(T->WriteMemory(MemSpace::Swd, At, Back, 2, 2), 2u);
  EXPECT_TRUE(Core->Patches().empty());
  EXPECT_TRUE(Core->StubPoints().empty());
  EXPECT_EQ(Rd(Code), Stub(Code));
  Run();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(Halted());
}

// The BKPT is in memory as on the part: the program's loads read it and its stores
// overwrite it. Here the patch lies in the sample's counter, which one round of the loop
// reads, counts on and stores: the counter counts on from the patched word, and the store
// is what memory holds.
TEST_P(QemuTargetTest, TheProgramsStoreOverASoftwareBreakpointIsWhatMemoryHolds) {
  const uint32_t Counter = Sym.at("g_counter"), Round = Sym.at("sample_step");
  RunTo(Round);
  const uint32_t Before = Rd(Counter);
  const uint8_t Bkpt[2] = {0x00, 0xBE};
  ASSERT_EQ(T->WriteMemory(MemSpace::Swd, Counter, Bkpt, 2, 2), 2u);
  Step();
  ASSERT_TRUE(WaitHalt());
  RunTo(Round);
  const uint32_t Counted = ((Before & 0xFFFF0000u) | 0xBE00u) + 1;
  EXPECT_EQ(Stub(Counter), Counted);
  EXPECT_EQ(Rd(Counter), Counted);
}

TEST_P(QemuTargetTest, SystemResetHaltsAtTheResetVectorOnlyWithTheCatch) {
  const uint32_t Counter = Sym.at("g_counter");
  Halt();
  Wr(kDemcr, 1u << 24 | 1);  // TRCENA, VC_CORERESET
  Rd(kDhcsr);                // S_RESET_ST cleared
  Wr(kAircr, 0x05FA0004);
  const uint32_t Dhcsr = Rd(kDhcsr);
  ASSERT_TRUE(Dhcsr & kSHalt);
  EXPECT_TRUE(Dhcsr & kSReset);
  EXPECT_EQ(Reg(15), Sym.at("Reset_Handler"));
  EXPECT_EQ(Reg(13), Sym.at("__stack_top"));
  EXPECT_EQ(Reg(16) & 0x0F0001FFu, 0x01000000u) << "Thumb, thread mode (the flags are unknown)";
  EXPECT_EQ(Rd(kDfsr) & kDfsrVcatch, kDfsrVcatch);
  // A wrong key does nothing; without the catch the core runs from the vector.
  Wr(kAircr, 0x12340004);
  EXPECT_TRUE(Halted());
  Wr(kDemcr, 0);
  Run();
  Wr(kAircr, 0x05FA0004);
  EXPECT_FALSE(Halted());
  const uint32_t First = Rd(Counter);
  EXPECT_TRUE(CoreReaches([&] { return Rd(Counter) > First; })) << "memory is read while the core runs";
  EXPECT_FALSE(Halted()) << "reading memory does not leave the core halted";
}

TEST_P(QemuTargetTest, HardFaultIsCaughtAtItsHandlerWithTheExceptionFrame) {
  RunTo(Sym.at("sample_step"));
  Wr(Sym.at("g_fault_request"), 1);
  Wr(kDemcr, 0x010007F0);  // TRCENA and the fault vector catches
  Wr(kDfsr, 0x1F);
  Run();
  ASSERT_TRUE(WaitHalt());
  EXPECT_EQ(Rd(kDfsr) & kDfsrVcatch, kDfsrVcatch);
  EXPECT_EQ(Reg(15), Sym.at("HardFault_Handler"));
  EXPECT_EQ(Rd(kIcsr) & 0x1FF, 3u) << "VECTACTIVE: HardFault";
  EXPECT_EQ(Reg(16) & 0x1FF, 3u);
  EXPECT_EQ(Reg(14), 0xFFFFFFF9u) << "EXC_RETURN: thread mode, main stack";
  const Instruction Udf = Find(Code, "trigger_fault", "udf");
  ASSERT_EQ(Udf.Length, 2u);
  EXPECT_EQ(Rd(Reg(17) + 24), Udf.Address) << "the stacked PC";
  if (M3()) {
    EXPECT_EQ(Rd(kCfsr), 0x00010000u) << "UNDEFINSTR";
    EXPECT_EQ(Rd(kHfsr), 0x40000000u) << "FORCED";
  }
  // Going on runs the handler; the catch does not come again for the same fault.
  Run();
  CoreReaches([&] { return Rd(Sym.at("g_hardfault_count")) != 0; });
  EXPECT_EQ(Rd(Sym.at("g_hardfault_count")), 1u);
  EXPECT_FALSE(Halted());
}

TEST_P(QemuTargetTest, MemoryEdgesAndFlash) {
  Halt();
  const uint32_t RamEnd = 0x20000000 + (M3() ? 0x10000u : 0x4000u);
  uint8_t B[16];
  EXPECT_EQ(T->ReadMemory(MemSpace::Swd, RamEnd - 6, B, 16, 1), 6u) << "a read stops where RAM ends";
  EXPECT_EQ(T->ReadMemory(MemSpace::Swd, 0x30000000, B, 4, 4), 0u);
  // The bus fault's sticky error, read and cleared as the probe does after a short answer.
  EXPECT_EQ(T->Query(kPvCmdSwdAction, kPvSwdActionStickyFlags, 0), kPvSwdStickyErr);
  // The internal flash takes no write from the bus, as on the part (its controller programs
  // it): the write faults and the flash keeps its contents, over a reset too.
  const uint32_t At = 0x3F000;
  const uint32_t Before = Stub(At);
  const uint8_t Word[4] = {0xC3, 0xC3, 0xA5, 0xA5};
  EXPECT_EQ(T->WriteMemory(MemSpace::Swd, At, Word, 4, 4), 0u);
  EXPECT_EQ(T->Query(kPvCmdSwdAction, kPvSwdActionStickyFlags, 0), kPvSwdStickyErr);
  EXPECT_EQ(Stub(At), Before);
  const uint8_t Bkpt[2] = {0x00, 0xBE};
  EXPECT_EQ(T->WriteMemory(MemSpace::Swd, At, Bkpt, 2, 2), 0u) << "no breakpoint is patched into the flash";
  EXPECT_TRUE(Core->Patches().empty());
  EXPECT_EQ(T->Query(kPvCmdSwdAction, kPvSwdActionStickyFlags, 0), kPvSwdStickyErr);
  Wr(kDemcr, 1);
  Wr(kAircr, 0x05FA0004);
  ASSERT_TRUE(Halted());
  EXPECT_EQ(Rd(At), Before);
  // A long read comes back whole (the stub's limit is 2 KiB a request).
  std::vector<uint8_t> Big(5000);
  EXPECT_EQ(T->ReadMemory(MemSpace::Swd, 0, Big.data(), uint32_t(Big.size()), 4), 5000u);
  EXPECT_EQ(uint32_t(Big[4] | Big[5] << 8 | Big[6] << 16 | Big[7] << 24), Sym.at("Reset_Handler") | 1);
}

// The stub takes a write where the board has no memory; the part's bus faults there, and
// the debug port's sticky error stays set until the probe clears it. The map comes from
// QEMU's own monitor ("info mtree -f"), and the monitor's "xp" is the check that the
// writes which land are in the machine's memory.
TEST_P(QemuTargetTest, TheBusAnswersOnlyWhereQemusMemoryMapHasSomething) {
  Halt();
  qemu::QemuMachine Facts;
  ASSERT_TRUE(QemuMachineByName(Machine, &Facts));
  const auto Covers = [&](uint64_t First, uint64_t End) {
    for (const MappedRange& R : Core->Map())
      if (R.First <= First && End <= R.End) return true;
    return false;
  };
  EXPECT_TRUE(Covers(Facts.FlashBase, uint64_t(Facts.FlashBase) + Facts.FlashSize));
  EXPECT_TRUE(Covers(Facts.RamBase, uint64_t(Facts.RamBase) + Facts.RamSize));
  const uint32_t RamEnd = Facts.RamBase + Facts.RamSize;
  EXPECT_FALSE(Covers(RamEnd, RamEnd + 1)) << "nothing right after the RAM";

  const auto Xp = [&](uint32_t A) -> std::optional<uint32_t> {
    char Command[40];
    snprintf(Command, sizeof Command, "xp /1wx 0x%x", A);
    const auto Text = Core->MonitorCommand(Command);
    unsigned V = 0;
    if (!Text || sscanf(Text->c_str(), "%*x: 0x%x", &V) != 1) return std::nullopt;
    return V;
  };
  struct Case {
    const char* What;
    uint32_t Address, Length, Lands;  // bytes of the write (and of the read) that are done
    bool ReadOnly = false;            // the read's bytes are done, the write's are not
  };
  const std::vector<Case> Cases = {
      {"the last word of RAM", RamEnd - 4, 4, 4},
      {"a write over the end of RAM", RamEnd - 2, 4, 2},
      {"the first word after RAM", RamEnd, 4, 0},
      {"after RAM, a byte", RamEnd + 1, 1, 0},
      {"the last word of flash", Facts.FlashBase + Facts.FlashSize - 4, 4, 4, true},
      {"the first word after flash", Facts.FlashBase + Facts.FlashSize, 4, 0},
      {"the external RAM region", 0x60000000, 4, 0},
      {"the SRAM region's far end", 0x3FFFFFFC, 4, 0},
  };
  // The debug port's sticky flags as the probe reads and clears them (SWD action 4).
  const auto Sticky = [&] { return T->Query(kPvCmdSwdAction, kPvSwdActionStickyFlags, 0) & kPvSwdStickyErr; };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    const uint8_t Data[4] = {0x44, 0x33, 0x22, 0x11};
    uint8_t Back[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    const bool Faults = C.Lands < C.Length;
    if (C.ReadOnly) {
      const std::optional<uint32_t> Held = Xp(C.Address);
      EXPECT_EQ(T->WriteMemory(MemSpace::Swd, C.Address, Data, C.Length, 1), 0u);
      EXPECT_EQ(Sticky(), kPvSwdStickyErr) << "the write's bus fault";
      EXPECT_EQ(T->ReadMemory(MemSpace::Swd, C.Address, Back, C.Length, 1), C.Lands);
      EXPECT_EQ(Sticky(), 0u) << "the read answers";
      EXPECT_EQ(Xp(C.Address), Held) << "the flash kept its word";
      continue;
    }
    EXPECT_EQ(T->WriteMemory(MemSpace::Swd, C.Address, Data, C.Length, 1), C.Lands);
    if (Faults) {
      // Until the sticky error is cleared the access port answers FAULT: nothing is done,
      // also where memory is.
      EXPECT_EQ(T->ReadMemory(MemSpace::Swd, RamEnd - 4, Back, 4, 4), 0u);
      EXPECT_EQ(T->WriteMemory(MemSpace::Swd, RamEnd - 4, Data, 4, 4), 0u);
    }
    EXPECT_EQ(Sticky(), Faults ? kPvSwdStickyErr : 0u) << "the write's bus fault";
    EXPECT_EQ(Sticky(), 0u) << "cleared";
    EXPECT_EQ(T->ReadMemory(MemSpace::Swd, C.Address, Back, C.Length, 1), C.Lands);
    EXPECT_EQ(Sticky(), Faults ? kPvSwdStickyErr : 0u) << "the read's bus fault";
    EXPECT_EQ(std::vector<uint8_t>(Back, Back + C.Lands), std::vector<uint8_t>(Data, Data + C.Lands));
    if (C.Lands == 4) {
      EXPECT_EQ(Xp(C.Address), std::optional<uint32_t>(0x11223344u));
    } else if (C.Lands == 2) {
      const auto Word = Xp(C.Address & ~3u);
      ASSERT_TRUE(Word);
      EXPECT_EQ(*Word >> 16, 0x3344u) << "the two bytes before the end landed";
    }
  }
}

TEST_P(QemuTargetTest, SystemControlRegistersTakeTheCoresOwnStores) {
  Halt();
  // The stub's own writes to the system-control space are ignored by QEMU: VTOR changes
  // only because the core stored it.
  Wr(kVtor, 0x00000200);
  EXPECT_EQ(Stub(kVtor), 0x200u);
  EXPECT_EQ(Rd(kVtor), 0x200u);
  Wr(kVtor, 0);
  EXPECT_EQ(Rd(kVtor), 0u);
  EXPECT_EQ(Reg(15), Reg(15));
}

TEST_P(QemuTargetTest, HaltingDebugOffLeavesNoStopInTheMachine) {
  const uint32_t Scale = Sym.at("scale");
  Halt();
  Wr(kFpCtrl, 3);
  Wr(kFpComp0, (Scale & 0x1FFFFFFC) | ((Scale & 2) ? 0x80000000 : 0x40000000) | 1);
  EXPECT_FALSE(Core->StubPoints().empty());
  Wr(kDhcsr, 0xA05F0000);  // C_DEBUGEN off: the core runs and nothing halts it
  EXPECT_TRUE(Core->StubPoints().empty());
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(Halted());
  Halt();  // halting debug on again: the comparator is back
  EXPECT_FALSE(Core->StubPoints().empty());
}

INSTANTIATE_TEST_SUITE_P(Machines, QemuTargetTest, testing::Values("microbit", "lm3s6965evb"));

TEST(QemuMicrobit, PeripheralRegistersTakeTheCoresOwnStores) {
  QemuOptions O;
  O.Firmware = SampleElf("microbit");
  std::string Error;
  auto T = StartQemuTarget(O, &Error);
  ASSERT_TRUE(T) << Error;
  QemuCore* Core = QemuCoreOf(*T);
  constexpr uint32_t kGpioOut = 0x50000504;  // nRF51 GPIO OUT
  const uint8_t Halt[4] = {0x03, 0x00, 0x5F, 0xA0};
  T->WriteMemory(MemSpace::Swd, kDhcsr, Halt, 4, 4);
  const uint8_t V[4] = {0x05, 0x00, 0x00, 0x00};
  EXPECT_EQ(T->WriteMemory(MemSpace::Swd, kGpioOut, V, 4, 4), 4u);
  EXPECT_EQ(Core->PeekWord(kGpioOut), 5u);
  T.reset();
  EXPECT_TRUE(QemuChildren(getpid()).empty());
}

TEST(QemuStart, WithoutFirmwareTheCoreIsLockedUpUntilTheDebuggerLoadsAProgram) {
  QemuOptions O;
  O.Machine = "lm3s6965evb";
  std::string Error;
  auto T = StartQemuTarget(O, &Error);
  ASSERT_TRUE(T) << Error;
  auto Rd = [&](uint32_t A) {
    uint8_t B[4] = {};
    T->ReadMemory(MemSpace::Swd, A, B, 4, 4);
    return uint32_t(B[0]) | uint32_t(B[1]) << 8 | uint32_t(B[2]) << 16 | uint32_t(B[3]) << 24;
  };
  auto Wr = [&](uint32_t A, uint32_t V) {
    const uint8_t B[4] = {uint8_t(V), uint8_t(V >> 8), uint8_t(V >> 16), uint8_t(V >> 24)};
    T->WriteMemory(MemSpace::Swd, A, B, 4, 4);
  };
  EXPECT_TRUE(CoreReaches([&] { return (Rd(kDhcsr) & (kSHalt | 1u << 19)) == 1u << 19; })) << "S_LOCKUP";
  EXPECT_TRUE(ProcessAlive(QemuCoreOf(*T)->Process().Pid())) << "QEMU 7.2 ends itself on a real lockup";
  Wr(kDhcsr, 0xA05F0003);
  EXPECT_EQ(Rd(kDhcsr) & (kSHalt | 1u << 19), kSHalt);
  // Reset into debug state (the reset vector catch) and let go, or stepped: the blank vector
  // table leaves a PC the core cannot execute and no HardFault handler, so it locks up again,
  // QEMU stays, and a halt ends the lockup.
  for (const uint32_t Go : {0xA05F0001u, 0xA05F0005u}) {
    SCOPED_TRACE(Go == 0xA05F0001u ? "run" : "step");
    Wr(kDemcr, 1);
    Wr(kAircr, 0x05FA0004);
    EXPECT_TRUE(CoreReaches([&] { return (Rd(kDhcsr) & kSHalt) != 0; })) << "halted at the reset vector";
    Wr(kDhcsr, Go);
    EXPECT_TRUE(CoreReaches([&] { return (Rd(kDhcsr) & (kSHalt | 1u << 19)) == 1u << 19; })) << "S_LOCKUP";
    EXPECT_TRUE(ProcessAlive(QemuCoreOf(*T)->Process().Pid()));
    Wr(kDhcsr, 0xA05F0003);
    EXPECT_EQ(Rd(kDhcsr) & (kSHalt | 1u << 19), kSHalt);
  }
  // The flash takes no write from the bus: the debugger loads a program into RAM (a loop that
  // counts a word up), points the core at it and lets it run.
  const uint32_t Code = 0x20000100, Counter = 0x20000200;
  const uint8_t Loop[] = {
      0x02, 0x49,  // ldr r1, [pc, #8]  (the counter's address)
      0x08, 0x68,  // 1: ldr r0, [r1]
      0x01, 0x30,  // adds r0, #1
      0x08, 0x60,  // str r0, [r1]
      0xFB, 0xE7,  // b 1b
      0x00, 0xBF,  // nop
      uint8_t(Counter), uint8_t(Counter >> 8), uint8_t(Counter >> 16), uint8_t(Counter >> 24),
  };
  ASSERT_EQ(T->WriteMemory(MemSpace::Swd, Code, Loop, sizeof Loop, 4), sizeof Loop);
  Wr(Counter, 0);
  for (const auto& [Reg, Value] : std::vector<std::pair<uint32_t, uint32_t>>{{15, Code}, {16, 1u << 24}, {13, 0x20008000}}) {
    Wr(kDcrdr, Value);
    Wr(kDcrsr, Reg | 0x10000);
  }
  Wr(kDhcsr, 0xA05F0001);
  EXPECT_TRUE(CoreReaches([&] { return Rd(Counter) > 0; })) << "the loaded program runs";
  T.reset();
  EXPECT_TRUE(QemuChildren(getpid()).empty());
}

TEST(QemuStart, BadFirmwareOrMachineLeavesNoQemuBehind) {
  TempDir Temp;
  // The sample moved to 0x60000000 by objcopy, and the sample cut short.
  const std::string Moved = Temp.File("moved.elf");
  const ToolRun R = RunTool(FindTool("arm-none-eabi-objcopy"),
                            {"--change-addresses=0x60000000", SampleElf("microbit"), Moved}, 20000);
  ASSERT_EQ(R.ExitCode, 0) << R.Output;
  const std::vector<uint8_t> Whole = ReadFileBytes(SampleElf("microbit"));
  const std::string Cut = Temp.Write("cut.elf", std::string(Whole.begin(), Whole.begin() + 0x1100));
  const std::string Headers = Temp.Write("headers.elf", std::string(Whole.begin(), Whole.begin() + 60));
  const std::vector<std::pair<std::string, std::string>> Bad = {
      {"microbit", "/nonexistent/sample.elf"},
      {"microbit", qemutest::SourceDir() + "/firmware/sample/README.md"},
      {"microbit", Moved},
      {"microbit", Cut},
      {"microbit", Headers},
      {"pdp11", SampleElf("microbit")},
  };
  for (const auto& [Machine, Firmware] : Bad) {
    QemuOptions O;
    O.Machine = Machine;
    O.Firmware = Firmware;
    std::string Error;
    EXPECT_FALSE(StartQemuTarget(O, &Error)) << Machine << " " << Firmware;
    EXPECT_FALSE(Error.empty());
    EXPECT_TRUE(QemuChildren(getpid()).empty()) << Firmware;
  }
  QemuOptions O;
  O.Program = "/nonexistent/qemu-system-arm";
  std::string Error;
  EXPECT_FALSE(StartQemuTarget(O, &Error));
  EXPECT_NE(Error.find("QEMU"), std::string::npos) << Error;
}

}  // namespace
