// The Cortex-M CPU module with run control and the breakpoint engine, through MirkApi.so
// and the virtual probe, on the sample firmware running as a trace in the Cortex-M model.
#include <regex>

#include "CortexSwdFixture.h"
#include "Faults.h"
#include "TempDir.h"

using pvsim::AccessOp;
using pvsim::MemSpace;

namespace {

constexpr uint32_t kDhcsr = 0xE000EDF0, kDcrsr = 0xE000EDF4, kDcrdr = 0xE000EDF8,
                   kDemcr = 0xE000EDFC, kAircr = 0xE000ED0C, kDfsr = 0xE000ED30,
                   kFpCtrl = 0xE0002000, kFpComp0 = 0xE0002008, kDwtComp0 = 0xE0001020;

CpuLocation Cursor{0, 0};
struct Focus {
  int Sender, Type;
  CpuLocation From;
  bool Restore;
};
std::vector<Focus> Focuses;

// Only the writes to the given registers, in order.
std::vector<std::pair<uint32_t, uint32_t>> WritesAmong(const std::vector<pvsim::AccessRecord>& Log,
                                                       std::initializer_list<uint32_t> Addresses) {
  std::vector<std::pair<uint32_t, uint32_t>> Out;
  for (const auto& R : Log)
    for (uint32_t A : Addresses)
      if (R.Op == AccessOp::MemWrite && R.Address == A) Out.push_back({A, R.Value});
  return Out;
}

class CortexModuleTest : public CortexSwdTest {
 protected:
  void SetUp() override {
    CortexSwdTest::SetUp();
    Cursor = {0, 0};
    Focuses.clear();
    TargetSeams.AsmCurrentLocation = [] { return Cursor; };
    TargetSeams.NotifyFocusRange = [](int Sender, int Type, CpuLocation From, CpuLocation,
                                      bool Restore) { Focuses.push_back({Sender, Type, From, Restore}); };
    BptLoadEnable = 1;
  }
  // The sample, connected, reset into debug mode: halted at the reset vector.
  void StartHaltedSample(bool FaultRequest = false) {
    StartSample(FaultRequest);
    ConnectCortex();
    ResetTarget(kResetDebug, false);
    PollRunState(nullptr, 1);
    ASSERT_EQ(CpuHooks.CpuPc.Address, sample::kResetHandler);
    Events.Clear();
  }
  void RunTo(uint32_t Address) {
    Cursor = {1, Address};
    RunToCursor();
    ASSERT_TRUE(PollUntilStopped());
    ASSERT_EQ(CpuHooks.CpuPc.Address, Address);
  }
  std::string Printed() { return Events.Printed(); }
};

TEST_F(CortexModuleTest, HookTableFollowsTheCpuType) {
  StartCortex();
  ConnectCortex();
  EXPECT_EQ(CpuHooks.CpuInstall, CpuInstallerFor(kCpuCortexM));
  for (const void* Slot :
       {(const void*)CpuHooks.CpuAnnounce, (const void*)CpuHooks.CpuShowRegisters,
        (const void*)CpuHooks.CpuRegisterLineActivate, (const void*)CpuHooks.CpuRegisterLineHelp,
        (const void*)CpuHooks.CpuRegisterLineValue, (const void*)CpuHooks.CpuReadRegister,
        (const void*)CpuHooks.CpuWriteRegister, (const void*)CpuHooks.CpuSetRegisterByName,
        (const void*)CpuHooks.CpuDisableInterrupts, (const void*)CpuHooks.CpuReadPc,
        (const void*)CpuHooks.CpuWritePc, (const void*)CpuHooks.CpuIsRunning, (const void*)CpuHooks.CpuRun,
        (const void*)CpuHooks.CpuHalt, (const void*)CpuHooks.CpuStep, (const void*)CpuHooks.CpuDisassemble,
        (const void*)CpuHooks.CpuNextPcs, (const void*)CpuHooks.CpuReturnAddress,
        (const void*)CpuHooks.CpuStepInfo, (const void*)CpuHooks.CpuCallTarget,
        (const void*)CpuHooks.CpuBreakLength, (const void*)CpuHooks.CpuSaveRegisters})
    EXPECT_NE(Slot, nullptr);
  EXPECT_EQ(CpuHooks.CpuMemoryAccessible, nullptr);
  EXPECT_EQ(CpuHooks.CpuBreakSize, 2u);
  EXPECT_EQ(CpuHooks.CpuBreakOpcode, 0xBE00u);
  EXPECT_EQ(CpuHooks.CpuRunRequest, kRunModuleSelected);
  CpuHooks.CpuAnnounce();
  EXPECT_EQ(Printed(), "Initialized for Cortex-M CPU\n");
  EXPECT_EQ(CpuWindow.Title, "Cortex-M");

  // Another CPU type: nothing of the Cortex-M module survives (every type has a module of
  // its own in this build, so the slots are that module's).
  const auto cortexStep = CpuHooks.CpuStep;
  const auto cortexStepInfo = CpuHooks.CpuStepInfo;
  const auto cortexReturn = CpuHooks.CpuReturnAddress;
  const auto cortexSave = CpuHooks.CpuSaveRegisters;
  ZvConfig.Cpu = kCpuM8051ew;
  SelectCpuModule();
  EXPECT_NE(CpuHooks.CpuStep, cortexStep);
  EXPECT_NE(CpuHooks.CpuStepInfo, cortexStepInfo);
  EXPECT_NE(CpuHooks.CpuReturnAddress, cortexReturn);
  EXPECT_NE(CpuHooks.CpuSaveRegisters, cortexSave);
  EXPECT_NE(CpuHooks.CpuBreakOpcode, 0xBE00u);

  // Crash-dump mode: the dump's register reader and a write that does nothing.
  TargetSeams.CrashdumpLoaded = [] { return true; };
  TargetSeams.DumpReadCpuRegister = [](int Reg) -> uint32_t { return 0x1000 + uint32_t(Reg); };
  ZvConfig.Cpu = kCpuCortexM;
  SelectCpuModule();
  EXPECT_EQ(CpuHooks.CpuReadRegister(15), 0x100Fu);
  EXPECT_NE(CpuHooks.CpuWriteRegister, &CortexWriteRegister);
  uint32_t Size = 0;
  auto* Block = static_cast<uint32_t*>(CpuHooks.CpuSaveRegisters(&Size));
  ASSERT_NE(Block, nullptr);
  EXPECT_EQ(Size, 84u);
  EXPECT_EQ(Block[0], 0x1000u);
  EXPECT_EQ(Block[20], 0x1014u);
  std::free(Block);
  // A dump shown without the SWD module: the registers and the PC come from the dump.
  ZvConfig.DebugModule = kModuleNone;
  CpuHooks.CpuShowRegisters(1);
  EXPECT_EQ(std::string(CpuWindow.Lines[0]), "PC : \x17" "0000100F\x17");
  EXPECT_EQ(std::string(CpuWindow.Lines[2]), "R0 : \x17" "00001000\x17");
  EXPECT_EQ(std::string(CpuWindow.Lines[18]), "CTL: \x17" "00001014\x17");
}

TEST_F(CortexModuleTest, RegistersGoThroughDcrsrAndDcrdr) {
  StartHaltedSample();
  EXPECT_EQ(CpuHooks.CpuReadRegister(kCortexRegMsp), 0x20010000u) << "from the vector table";
  EXPECT_EQ(CpuHooks.CpuReadRegister(kCortexRegXpsr), 0x01000000u);
  ClearAccesses();
  CpuHooks.CpuWriteRegister(0, 0x12345678);
  CpuHooks.CpuWriteRegister(kCortexRegPc, 0x249);  // an odd PC goes out even
  EXPECT_EQ(CoreRegister(0), 0x12345678u);
  EXPECT_EQ(CoreRegister(15), 0x248u);
  EXPECT_EQ(WritesTo(kDcrdr), (std::vector<uint32_t>{0x12345678, 0x248}));
  EXPECT_EQ(WritesTo(kDcrsr), (std::vector<uint32_t>{0x10000, 0x1000F}));
  // A read is two accesses: the select, then DHCSR to DCRDR in one read.
  ClearAccesses();
  EXPECT_EQ(CpuHooks.CpuReadRegister(0), 0x12345678u);
  EXPECT_EQ(WritesTo(kDcrsr), (std::vector<uint32_t>{0}));
  EXPECT_EQ(Accesses(AccessOp::MemWrite).size(), 1u);
  ASSERT_EQ(Accesses(AccessOp::MemRead).size(), 1u);
  EXPECT_EQ(Accesses(AccessOp::MemRead)[0].Address, kDhcsr);
  EXPECT_EQ(Accesses(AccessOp::MemRead)[0].Length, 12u);
  EXPECT_EQ(CpuHooks.CpuReadPc(), 0x248u);
  EXPECT_EQ(CpuHooks.CpuPc, (CpuLocation{1, 0x248}));

  // By name: a byte of CTL alone; an unknown name lists the table.
  CpuHooks.CpuWriteRegister(kCortexRegCtl, 0x02000001);
  CpuHooks.CpuSetRegisterByName("basepri", 0x20);
  EXPECT_EQ(CoreRegister(20), 0x02002001u);
  CpuHooks.CpuSetRegisterByName("R7", 0x77);
  EXPECT_EQ(CoreRegister(7), 0x77u);
  CpuHooks.CpuSetRegisterByName("foo", 1);
  EXPECT_EQ(Printed(),
            "Cortex-M register BASEPRI set to 20\n"
            "Cortex-M register R7 set to 77\n"
            "Unknown register 'foo'\n"
            "Cortex-M registers:\n"
            "R0, R1, R2, R3, R4, R5, R6, R7, R8, R9, R10, R11, R12, \n"
            "SP, LR, PC, xPSR, MSP, PSP, CTL, PRIMASK, BASEPRI, FAULTMASK, CONTROL, \n");
  CortexDisplay.Ctl = CoreRegister(20);
  CpuHooks.CpuDisableInterrupts();
  EXPECT_EQ(CoreRegister(20), 0x02002001u);
  // Masking the interrupts keeps the other bytes of CTL as the core holds them, whatever
  // the window showed last, and writes nothing when PRIMASK is set already.
  CpuHooks.CpuWriteRegister(kCortexRegCtl, 0x02000000);
  CortexDisplay.Ctl = 0;
  CpuHooks.CpuHalt();  // the module forgets what it read
  CpuHooks.CpuDisableInterrupts();
  EXPECT_EQ(CoreRegister(20), 0x02000001u);
  ClearAccesses();
  CpuHooks.CpuDisableInterrupts();
  EXPECT_EQ(CoreRegister(20), 0x02000001u);
  EXPECT_TRUE(WritesTo(kDcrdr).empty());

  // S_REGRDY that never comes: a read gives up after one DHCSR read and is answered as not
  // read (no failure of the target: it answered), a write gives up after ten.
  WithCortex([](cm::CortexTarget& T) { T.SetRegisterReadyDelay(0xFFFFFFFF); });
  ClearAccesses();
  {
    const ProbeCallWatch Calls;
    EXPECT_EQ(CpuHooks.CpuReadRegister(0), 0u);
    EXPECT_TRUE(Calls.ReadFailed());
    EXPECT_FALSE(Calls.Failed());
  }
  EXPECT_EQ(ReadsOf(kDhcsr), 1u);
  ClearAccesses();
  CpuHooks.CpuWriteRegister(1, 5);
  EXPECT_EQ(ReadsOf(kDhcsr), 10u);
  WithCortex([](cm::CortexTarget& T) { T.SetRegisterReadyDelay(0); });

  // While the core runs nothing is read or written.
  CpuRunControl(kRunGo);
  ClearAccesses();
  EXPECT_EQ(CpuHooks.CpuReadRegister(0), 0u);
  CpuHooks.CpuWriteRegister(0, 1);
  EXPECT_TRUE(Accesses(AccessOp::MemWrite).empty());
  EXPECT_TRUE(Accesses(AccessOp::MemRead).empty());
}

// The register window reads of a core that stayed halted only what it does not know:
// nothing on a second look, the register written since, and everything after a reset the
// CPU module did not make itself (seen in DHCSR's S_RESET_ST) or a step; SP, which has no
// line of its own (MSP and PSP have), never.
TEST_F(CortexModuleTest, TheRegisterWindowReadsOnlyWhatItDoesNotKnow) {
  StartHaltedSample();
  const auto Selects = [&] {
    ClearAccesses();
    CpuHooks.CpuShowRegisters(0);
    return WritesTo(kDcrsr);
  };
  const std::vector<uint32_t> All = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 15, 16, 17, 18, 20};
  EXPECT_EQ(Selects(), std::vector<uint32_t>{});
  CpuHooks.CpuWriteRegister(3, 0x33);
  EXPECT_EQ(Selects(), std::vector<uint32_t>{3});
  EXPECT_EQ(std::string(CpuWindow.Lines[5]), "R3 : \x15" "00000033\x17");

  // A reset through AIRCR behind the CPU module's back, held at the reset vector.
  CpuHooks.CpuWriteRegister(kCortexRegPc, 0x248);
  EXPECT_EQ(Selects(), std::vector<uint32_t>{15});
  SwdWriteWord(kDemcr, 0x01000001);
  SwdWriteWord(kAircr, 0x05FA0004);
  EXPECT_EQ(Selects(), All);
  EXPECT_EQ(CpuHooks.CpuReadPc(), sample::kResetHandler);
  EXPECT_EQ(Selects(), std::vector<uint32_t>{});

  CpuHooks.CpuStep();
  EXPECT_EQ(Selects(), All);

  // The PC asked for alone (the run state's look, the source view) is read only when it is
  // not known, and then known for the window.
  const auto PcSelects = [&] {
    ClearAccesses();
    CpuHooks.CpuPc = {};
    CpuHooks.CpuReadPc();
    return WritesTo(kDcrsr);
  };
  EXPECT_EQ(PcSelects(), std::vector<uint32_t>{});
  EXPECT_EQ(CpuHooks.CpuPc.Address, CoreRegister(15));
  CpuHooks.CpuStep();
  EXPECT_EQ(PcSelects(), std::vector<uint32_t>{15});
  EXPECT_EQ(CpuHooks.CpuPc.Address, CoreRegister(15));
  EXPECT_EQ(PcSelects(), std::vector<uint32_t>{});
  EXPECT_EQ(CpuHooks.CpuPc.Address, CoreRegister(15));
  EXPECT_EQ(Selects(), (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 16, 17, 18, 20}));
}

// A look at the halted core whose register reads fail (S_REGRDY never comes) shows no
// register as a value: the lines grey "????????", their help says so and they hold no
// address; nothing that writes a register back as read writes, and a write by name claims
// no value; the next look that reads draws every line again, red only where a value changed
// since the lines last showed one.
TEST_F(CortexModuleTest, ALookWhoseRegisterReadsFailedShowsNoRegisterAsAValue) {
  StartHaltedSample();
  CpuHooks.CpuShowRegisters(1);
  const std::string R4 = CpuWindow.Lines[6];
  ASSERT_EQ(R4.find('?'), std::string::npos);
  CpuHooks.CpuStep();  // what the module knew of the registers goes
  const uint32_t Pc = CoreRegister(15);
  WithCortex([](cm::CortexTarget& T) { T.SetRegisterReadyDelay(0xFFFFFFFF); });
  CpuHooks.CpuShowRegisters(0);
  EXPECT_EQ(std::string(CpuWindow.Lines[0]), "PC : \x1A????????\x17");
  EXPECT_EQ(std::string(CpuWindow.Lines[5]), "R3 : \x1A????????\x17");
  EXPECT_EQ(std::string(CpuWindow.Lines[17]), "LR : \x1A????????\x17");
  char Html[4096];
  CpuHooks.CpuRegisterLineHelp(0, Html);
  EXPECT_STREQ(Html, "Not read: the registers could not be read at the last look.\n");
  EXPECT_EQ(CpuHooks.CpuRegisterLineValue(0).Valid, 0u);
  // What writes a register back from its read writes nothing, and a write by name says
  // nothing was read back.
  Events.Clear();
  ClearAccesses();
  CpuHooks.CpuDisableInterrupts();
  CpuHooks.CpuSetRegisterByName("basepri", 0x20);
  EXPECT_TRUE(WritesTo(kDcrdr).empty()) << "CTL was not read: nothing written";
  CpuHooks.CpuSetRegisterByName("R7", 0x77);
  EXPECT_EQ(Printed(), "Cannot set register BASEPRI (no answer from the target).\n"
                       "Cannot set register R7 (no answer from the target).\n");
  WithCortex([](cm::CortexTarget& T) { T.SetRegisterReadyDelay(0); });
  CpuHooks.CpuShowRegisters(0);
  EXPECT_EQ(std::string(CpuWindow.Lines[6]), R4) << "R4, which the step left alone";
  char Line[32];
  std::snprintf(Line, sizeof Line, "PC : \x15%08X\x17", Pc);
  EXPECT_EQ(std::string(CpuWindow.Lines[0]), Line);
  EXPECT_EQ(CpuHooks.CpuRegisterLineValue(0).Value, Pc);
}

// A code start's undoing writes VTOR back where the start changed it, from the value saved
// before the start: a VTOR that could not be read then is no state to put back (the save
// is empty), and one that cannot be read at the undoing leaves the core as the start left
// it (nothing written, the undoing fails); with both read, VTOR and the registers go back.
TEST_F(CortexModuleTest, AStartIsUndoneOnlyFromVtorsThatWereRead) {
  constexpr uint32_t kVtor = 0xE000ED08;
  StartHaltedSample();
  // Which of the SWD memory reads that Call makes is VTOR's.
  const auto VtorReadOf = [&](const std::function<void()>& Call) {
    const auto SwdReads = [&] {
      std::vector<uint32_t> Addresses;
      for (const pvsim::RequestRecord& R : Requests())
        if (R.Command == kPvCmdSwdReadMem) Addresses.push_back(R.Prefix);
      return Addresses;
    };
    const size_t Before = SwdReads().size();
    Call();
    const std::vector<uint32_t> After = SwdReads();
    for (size_t i = Before; i < After.size(); ++i)
      if (After[i] == kVtor) return uint32_t(i - Before);
    ADD_FAILURE() << "no read of VTOR";
    return 0u;
  };
  const auto VtorUnreadIn = [&](uint32_t Read) {
    pvsim::Fault Empty;
    Empty.Kind = pvsim::FaultKind::EmptyReply;
    Empty.Command = kPvCmdSwdReadMem;
    Empty.After = Read;
    Probes[0]->Faults().Add(Empty);
  };
  std::vector<uint32_t> Before;
  const uint32_t SavesVtorRead = VtorReadOf([&] { Before = CortexSaveStartState(); });
  ASSERT_FALSE(Before.empty());
  VtorUnreadIn(SavesVtorRead);
  EXPECT_TRUE(CortexSaveStartState().empty());
  EXPECT_EQ(Probes[0]->Faults().Hits(pvsim::FaultKind::EmptyReply), 1u);
  Probes[0]->Faults().Clear();

  // The start: another vector table, another PC and R0.
  const uint32_t Pc = CoreRegister(15);
  const auto Start = [&] {
    SwdWriteWord(kVtor, 0x20000000);
    CpuHooks.CpuWriteRegister(0, 0x12345678);
    CpuHooks.CpuWriteRegister(kCortexRegPc, 0x20000100);
  };
  Start();
  const uint32_t UndoingsVtorRead = VtorReadOf([&] { EXPECT_TRUE(CortexRestoreStartState(Before)); });
  EXPECT_EQ(CoreRegister(15), Pc);
  EXPECT_EQ(SwdWordRead(kVtor), Before.back());
  Start();
  VtorUnreadIn(UndoingsVtorRead);
  ClearAccesses();
  EXPECT_FALSE(CortexRestoreStartState(Before));
  EXPECT_TRUE(WritesTo(kVtor).empty());
  EXPECT_TRUE(WritesTo(kDcrsr).empty()) << "no register written";
  EXPECT_EQ(CoreRegister(15), 0x20000100u);
  EXPECT_EQ(CoreRegister(0), 0x12345678u);
  EXPECT_EQ(SwdWordRead(kVtor), 0x20000000u);
}

TEST_F(CortexModuleTest, RunHaltStepStepOverStepOutAndRunTo) {
  StartHaltedSample();
  RunTo(sample::kCallAccumulate);
  EXPECT_EQ(Printed(), "Debug break at 00000262\n");
  EXPECT_EQ(BptTable.Count, 0u) << "the temporary breakpoint went";
  Events.Clear();

  // Step over the call: the core runs through accumulate, scale and sample_factor.
  const uint64_t Before = WithCortex([](cm::CortexTarget& T) { return T.Core().Retired(); });
  StepOver();
  ASSERT_TRUE(PollUntilStopped());
  EXPECT_EQ(CpuHooks.CpuPc.Address, 0x266u);
  EXPECT_GT(WithCortex([](cm::CortexTarget& T) { return T.Core().Retired(); }), Before + 20);
  EXPECT_EQ(Printed(), "Debug break at 00000266\n");

  // Step into a plain instruction and into a call.
  StepInto();
  EXPECT_EQ(CpuHooks.CpuPc.Address, 0x268u);
  RunTo(sample::kCallUpdatePoint);
  StepInto();
  EXPECT_EQ(CpuHooks.CpuPc.Address, sample::kUpdatePoint);
  EXPECT_EQ(CoreRegister(14), 0x279u);
  Events.Clear();

  // Step out: back at the return address, reported as the step's break.
  StepOut();
  ASSERT_TRUE(PollUntilStopped());
  EXPECT_EQ(CpuHooks.CpuPc.Address, 0x278u);
  EXPECT_EQ(Printed(), "Debug break at 00000278\n");
  EXPECT_EQ(BptTable.Count, 0u);

  // Run and halt: the core stops where it is, inside the program's loop.
  CpuRunControl(kRunGo);
  EXPECT_EQ(CpuHooks.CpuRunning, 1);
  PollRunState(nullptr, 0);
  EXPECT_TRUE(CpuHooks.CpuRunning);
  CpuRunControl(kRunHalt);
  EXPECT_EQ(CpuHooks.CpuRunning, 0);
  const uint32_t Pc = CpuHooks.CpuPc.Address;
  EXPECT_GE(Pc, sample::kSampleFactor);
  EXPECT_LT(Pc, 0x32Cu);  // g_square_table: the code ends there
  EXPECT_EQ(CoreRegister(15), Pc);
  // A halt while halted halts again and reads the PC.
  CpuRunControl(kRunHalt);
  EXPECT_EQ(CpuHooks.CpuPc.Address, Pc);
}

TEST_F(CortexModuleTest, TheThreeResetKinds) {
  StartSample();
  ConnectCortex();
  // Reset and run: the fault status cleared, then the reset request with the default
  // vector catches.
  ClearAccesses();
  ResetTarget(kResetRun, true);
  EXPECT_EQ(WritesAmong(Accesses(AccessOp::MemWrite), {kDfsr, kDemcr, kAircr}),
            (std::vector<std::pair<uint32_t, uint32_t>>{{kDfsr, 0xFFFFFFFF},
                                                        {kDemcr, 0x010007F0},
                                                        {kAircr, 0x05FA0002},
                                                        {kDemcr, 0x010007F0},
                                                        {kAircr, 0x05FA0004}}));
  EXPECT_EQ(Printed(), "CPU reset.\n");
  Events.Clear();
  EXPECT_EQ(CpuHooks.CpuRunning, 1);
  EXPECT_EQ(CpuHooks.CpuRunRequest, kResetRun);
  PollRunState(nullptr, 0);
  EXPECT_EQ(CpuHooks.CpuRunning, 1) << "the core runs the program";

  // Reset into debug mode: halted at the reset vector by the reset vector catch.
  ClearAccesses();
  ResetTarget(kResetDebug, true);
  EXPECT_EQ(WritesAmong(Accesses(AccessOp::MemWrite), {kDemcr}).back().second, 0x010007F1u);
  EXPECT_EQ(Printed(), "CPU reset in debug mode.\n");
  Events.Clear();
  EXPECT_EQ(CpuHooks.CpuRunning, 0);
  EXPECT_EQ(CoreRegister(15), sample::kResetHandler);
  EXPECT_EQ(WithCortex([](cm::CortexTarget& T) { return T.PeekRegister(kDfsr); }) & 8, 8u);

  // The reset pin, with a breakpoint loaded by the following run.
  ResetTarget(kResetHardware, true);
  EXPECT_EQ(Printed(), "JTAG HW reset pin toggled.\n");
  Events.Clear();
  std::vector<uint32_t> Levels;
  for (const auto& R : Accesses(AccessOp::JtagSetPin))
    if (R.Address == 7) Levels.push_back(R.Value);
  EXPECT_EQ(Levels, (std::vector<uint32_t>{0, 1}));
  EXPECT_EQ(CpuHooks.CpuRunning, 0);

  ASSERT_TRUE(AddBreakpoint(kBptCode, 1, sample::kSampleStep, 0));
  ResetTarget(kResetRun, true);
  EXPECT_EQ(Printed(), "CPU reset (1 breakpoints loaded).\n");
  Events.Clear();
  ASSERT_TRUE(PollUntilStopped());
  EXPECT_TRUE(std::regex_match(Printed(), std::regex("Reached breakpoint at 248 \\(\\d\\d:\\d\\d:\\d\\d runtime \\d+ ms\\)\n")))
      << Printed();
}

TEST_F(CortexModuleTest, StopsFoundByThePoll) {
  StartHaltedSample();
  // A code breakpoint in flash takes an FPB comparator (lower halfword of its word).
  ASSERT_TRUE(AddBreakpoint(kBptCode, 1, sample::kSquare, 0));
  ASSERT_TRUE(AddBreakpoint(kBptCode, 1, 0x00001002, 0));  // never reached: upper halfword
  ClearAccesses();
  CpuRunControl(kRunGo);
  const auto Comparators = WritesAmong(Accesses(AccessOp::MemWrite), {kFpComp0, kFpComp0 + 4, kFpCtrl});
  EXPECT_EQ(Comparators, (std::vector<std::pair<uint32_t, uint32_t>>{{kFpCtrl, 0x262},
                                                                     {kFpComp0, 0x400001D9},
                                                                     {kFpComp0 + 4, 0x80001001},
                                                                     {kFpCtrl, 0x263}}));
  ASSERT_TRUE(PollUntilStopped());
  EXPECT_EQ(CpuHooks.CpuPc.Address, sample::kSquare);
  EXPECT_TRUE(std::regex_match(Printed(), std::regex("Reached breakpoint at 1D8 \\(\\d\\d:\\d\\d:\\d\\d runtime \\d+ ms\\)\n")))
      << Printed();
  EXPECT_EQ(WithCortex([](cm::CortexTarget& T) { return T.PeekRegister(kFpCtrl); }) & 1, 0u)
      << "unloaded at the stop";
  DeleteAllBreakpoints();

  // A data breakpoint on g_counter: the DWT stops the core after the store, at no
  // breakpoint's address.
  SetDataBreakpoint(kBptWrite, 1, sample::kCounter, 4);
  Events.Clear();
  ClearAccesses();
  CpuRunControl(kRunGo);
  EXPECT_EQ(WritesTo(kDwtComp0), (std::vector<uint32_t>{sample::kCounter}));
  EXPECT_EQ(WritesTo(kDwtComp0 + 8), (std::vector<uint32_t>{6}));
  ASSERT_TRUE(PollUntilStopped());
  EXPECT_EQ(CpuHooks.CpuPc.Address, sample::kStoreCounter + 2);
  EXPECT_TRUE(std::regex_match(Printed(), std::regex("CPU stopped at 256: data breakpoint \\(\\d\\d:\\d\\d:\\d\\d runtime \\d+ ms\\)\n")))
      << Printed();
  EXPECT_EQ(WithCortex([](cm::CortexTarget& T) { return T.PeekRegister(kDfsr); }) & 4, 4u);
  bool StoppedState = false;
  for (const auto& E : Events.Take()) StoppedState |= E.Code == kZvRunState && E.Value == 0;
  EXPECT_TRUE(StoppedState) << "the register display posts the run state";
  DeleteAllBreakpoints();

  // A start that run control did not make.
  Events.Clear();
  WithCortex([](cm::CortexTarget& T) {
    const uint8_t Run[4] = {0x01, 0x00, 0x5F, 0xA0};
    T.WriteMemory(MemSpace::Swd, kDhcsr, Run, 4, 4);
  });
  PollRunState(nullptr, 0);
  EXPECT_EQ(CpuHooks.CpuRunning, 1);
  EXPECT_EQ(Printed(), "CPU is running.\n");
}

// A stop's cause comes only from DFSR and DHCSR as read: when they cannot be read (every
// memory read comes back empty) no cause is named, never the lockup or the exception that
// the fill's bits would say.
TEST_F(CortexModuleTest, AStopCauseComesOnlyFromRegistersRead) {
  StartHaltedSample();
  const StopCause Read = CortexStopCause();
  pvsim::Fault Empty;
  Empty.Kind = pvsim::FaultKind::EmptyReply;
  Empty.Command = kPvCmdSwdReadMem;
  Empty.Times = -1;
  Probes[0]->Faults().Add(Empty);
  EXPECT_EQ(CortexStopCause().Kind, StopKind::Unknown);
  Probes[0]->Faults().Clear();
  EXPECT_EQ(CortexStopCause().Kind, Read.Kind);
  EXPECT_NE(Read.Kind, StopKind::Lockup);
}

// DHCSR answered short (its upper half left as the reader's fill, whose S_HALT and S_LOCKUP
// bits are set): a running core is not taken for halted, and the register window shows
// DHCSR as ?? with the registers not read, its run state as it was. Answered in full again,
// the core is seen as it is. (Only the exact fill word was excluded: the mixed word said
// halted.)
TEST_F(CortexModuleTest, ADhcsrAnsweredShortSaysNothingOfTheCore) {
  StartHaltedSample();
  CpuHooks.CpuShowRegisters(1);
  CpuRunControl(kRunGo);
  ASSERT_TRUE(CpuHooks.CpuIsRunning());
  CpuHooks.CpuShowRegisters(0);
  const std::string Dhc = CpuWindow.Lines[19];
  ASSERT_EQ(Dhc.find('H', 5), std::string::npos) << Dhc;  // no S_HALT shown
  FailEveryReply(kPvCmdSwdReadMem, pvsim::FaultKind::ShortReply);
  Events.Clear();
  EXPECT_TRUE(CpuHooks.CpuIsRunning()) << "a mixed word is no S_HALT";
  EXPECT_EQ(CortexHalted, 0);
  CpuHooks.CpuShowRegisters(0);
  EXPECT_EQ(std::string(CpuWindow.Lines[19]), "DHC:  \x1A??\x17");
  EXPECT_EQ(std::string(CpuWindow.Lines[0]), "PC : \x1A????????\x17");
  EXPECT_EQ(Printed(), "");
  EXPECT_GT(FaultHits(pvsim::FaultKind::ShortReply), 0u);
  Probes[0]->Faults().Clear();
  CpuHooks.CpuShowRegisters(0);
  EXPECT_EQ(std::string(CpuWindow.Lines[19]).substr(0, 6), "DHC:  ");
  EXPECT_EQ(std::string(CpuWindow.Lines[19]).find('?'), std::string::npos) << CpuWindow.Lines[19];
  CpuRunControl(kRunHalt);
  EXPECT_FALSE(CpuHooks.CpuIsRunning());
}

TEST_F(CortexModuleTest, SoftwareBreakpointsArePatchedAndRestored) {
  const std::vector<uint8_t> Nops = {0x00, 0xBF, 0x00, 0xBF, 0x00, 0xBF, 0x00, 0xBF};
  StartCortex(cm::CortexM3(), [&](cm::CortexTarget& T) {
    auto& M = T.Memory(MemSpace::Swd);
    M.Load(0, {0x00, 0x80, 0x00, 0x20, 0x01, 0x01, 0x00, 0x20});  // SP, reset 0x20000100
    M.Load(0x20000100, Nops);
    T.Scripted()->SetTrace({{0x20000100}, {0x20000102}, {0x20000104}, {0x20000106}}, 0);
    T.PowerOnReset();
  });
  ConnectCortex();
  ResetTarget(kResetDebug, false);
  ASSERT_TRUE(AddBreakpoint(kBptCode, 1, 0x20000104, 0));
  Events.Clear();
  CpuRunControl(kRunGo);
  EXPECT_EQ(WithCortex([](cm::CortexTarget& T) { return T.Memory(MemSpace::Swd).Peek(0x20000104, 2); }),
            (std::vector<uint8_t>{0x00, 0xBE}));
  ASSERT_TRUE(PollUntilStopped());
  EXPECT_EQ(CpuHooks.CpuPc.Address, 0x20000104u);
  EXPECT_TRUE(std::regex_match(Printed(), std::regex("Reached breakpoint at 20000104 \\(.*\\)\n"))) << Printed();
  EXPECT_EQ(WithCortex([](cm::CortexTarget& T) { return T.Memory(MemSpace::Swd).Peek(0x20000100, 8); }), Nops);
  EXPECT_EQ(BptTable.Entries[0].Saved & 0xFFFF, 0xBF00u);

  // Continue steps off the breakpoint in hardware and stops there again one loop later.
  CpuRunControl(kRunContinue);
  EXPECT_EQ(CpuHooks.CpuRunning, 1);
  ASSERT_TRUE(PollUntilStopped());
  EXPECT_EQ(CpuHooks.CpuPc.Address, 0x20000104u);
  // A BKPT compiled into the program: continue steps over it.
  WithCortex([](cm::CortexTarget& T) { T.Memory(MemSpace::Swd).Load(0x20000106, {0x00, 0xBE}); });
  DeleteAllBreakpoints();
  StepInto();
  EXPECT_EQ(CpuHooks.CpuPc.Address, 0x20000106u);
  EXPECT_EQ(CortexBreakLength(), 2u);
  StepInto();  // a break instruction: the PC moves past it
  EXPECT_EQ(CpuHooks.CpuPc.Address, 0x20000108u);
  EXPECT_EQ(CoreRegister(15), 0x20000108u);
}

// A HardFault whose stacked frame cannot be read (nothing answers where the stack pointer
// points, as after a lockup out of a blank vector table) is said so: no address is made of
// the unread fill, and nothing is focused.
TEST_F(CortexModuleTest, HardFaultReportWithAnUnreadableFrame) {
  StartHaltedSample(true);
  CpuRunControl(kRunGo);
  ASSERT_TRUE(PollUntilStopped());
  ASSERT_EQ(CpuHooks.CpuPc.Address, sample::kHardFaultHandler);
  const uint32_t Msp = CoreRegister(17);
  WithCortex([&](cm::CortexTarget& T) {
    T.Memory(MemSpace::Swd).AddRegion({Msp & ~0xFFFu, 0x2000, pvsim::RegionKind::Unmapped, "gone"});
  });
  Events.Clear();
  Focuses.clear();
  CortexReportException();
  char Line[96];
  std::snprintf(Line, sizeof Line, "<p>Cortex HardFault exception; its stacked frame at %08X could not be read.</p>\n", Msp);
  EXPECT_EQ(Printed(), Line);
  EXPECT_TRUE(Focuses.empty());
}

TEST_F(CortexModuleTest, HardFaultReportFromTheMainStack) {
  StartHaltedSample(true);
  static int SelectedThreads = 0;
  SelectedThreads = 0;
  SwdChips.SelectCurrentOsThread = [] { ++SelectedThreads; };
  CpuRunControl(kRunGo);
  ASSERT_TRUE(PollUntilStopped());
  EXPECT_EQ(CpuHooks.CpuPc.Address, sample::kHardFaultHandler) << "the HardFault vector catch";
  const std::string Out = Printed();
  EXPECT_TRUE(std::regex_match(
      Out, std::regex("CPU stopped at 168: exception, HardFault caught as it was taken \\(.*\\)\n"
                      "<p>Cortex HardFault exception from <a href=\"Zv4:NotifyFocus:23A\">23A</a>"
                      "=trigger_fault\\+0x16</p>\n")))
      << Out;
  EXPECT_EQ(SelectedThreads, 0);
  ASSERT_FALSE(Focuses.empty());
  const Focus& F = Focuses.back();
  EXPECT_EQ(F.Sender, kFocusSenderOther);
  EXPECT_EQ(F.Type, kFocusTypeDouble);
  EXPECT_EQ(F.From, (CpuLocation{1, sample::kUdf}));
  EXPECT_TRUE(F.Restore);
  EXPECT_STREQ(CortexExceptionName(3), "HardFault");
}

// The function the fault came from is named by the firmware's ELF: a name planted with
// markup (its bytes replaced in the symbol and debug strings) shows as text in the report.
TEST_F(CortexModuleTest, HardFaultReportShowsPlantedSymbolNamesAsText) {
  std::string Image = TempDir::Read(SampleElf());
  int Planted = 0;
  for (size_t At = Image.find("trigger_fault"); At != std::string::npos; At = Image.find("trigger_fault", At), ++Planted)
    Image.replace(At, 13, "<img src=ab/>");
  ASSERT_GT(Planted, 0);
  TempDir Dir;
  StartSample(true, {}, Dir.Write("planted.elf", Image));
  ConnectCortex();
  ResetTarget(kResetDebug, false);
  PollRunState(nullptr, 1);
  Events.Clear();
  CpuRunControl(kRunGo);
  ASSERT_TRUE(PollUntilStopped());
  const std::string Out = Printed();
  EXPECT_NE(Out.find("<a href=\"Zv4:NotifyFocus:23A\">23A</a>=&lt;img src=ab/&gt;+0x16</p>"), std::string::npos) << Out;
  EXPECT_EQ(Out.find("<img"), std::string::npos) << Out;
}

TEST_F(CortexModuleTest, HardFaultReportFromTheProcessStack) {
  StartHaltedSample(true);
  static int SelectedThreads = 0;
  SelectedThreads = 0;
  SwdChips.SelectCurrentOsThread = [] { ++SelectedThreads; };
  CpuHooks.CpuWriteRegister(kCortexRegPsp, 0x20008000);
  CpuHooks.CpuWriteRegister(kCortexRegCtl, 0x02000000);  // thread mode on PSP
  CpuRunControl(kRunGo);
  ASSERT_TRUE(PollUntilStopped());
  EXPECT_EQ(CoreRegister(14), 0xFFFFFFFDu);
  EXPECT_EQ(SelectedThreads, 1);
  EXPECT_NE(Printed().find("NotifyFocus:23A\">23A</a>=trigger_fault+0x16</p>"), std::string::npos);

  // Not in the HardFault handler: nothing is reported.
  Events.Clear();
  CortexDisplay = CortexDisplayCache{};
  WithCortex([](cm::CortexTarget& T) { T.Core().ClearActiveExceptions(); });
  CortexReportException();
  EXPECT_EQ(Printed(), "");
}

TEST_F(CortexModuleTest, RegisterWindowLines) {
  StartHaltedSample();
  CpuHooks.CpuShowRegisters(1);
  EXPECT_EQ(CpuWindow.LineWidth, 14);
  EXPECT_EQ(CpuWindow.VisibleLines, 20);
  EXPECT_EQ(CpuWindow.LayoutA, 14);
  EXPECT_EQ(CpuWindow.UsedLines, 20);
  const std::string R = "\x17";
  EXPECT_EQ(std::string(CpuWindow.Lines[0]), "PC : " + R + "00000100" + R);
  EXPECT_EQ(std::string(CpuWindow.Lines[1]), "PSR: " + R + "T       " + R);
  EXPECT_EQ(std::string(CpuWindow.Lines[2]), "R0 : " + R + "00000000" + R);
  EXPECT_EQ(std::string(CpuWindow.Lines[12]), "R10: " + R + "00000000" + R);
  EXPECT_EQ(std::string(CpuWindow.Lines[15]), "MSP: " + R + "20010000" + R);
  EXPECT_EQ(std::string(CpuWindow.Lines[16]), "PSP: " + R + "00000000" + R);
  EXPECT_EQ(std::string(CpuWindow.Lines[17]), "LR : " + R + "FFFFFFFF" + R);
  EXPECT_EQ(std::string(CpuWindow.Lines[18]), "CTL: " + R + "00000000" + R);
  EXPECT_EQ(std::string(CpuWindow.Lines[19]), "DHC:  " + R + "  H  hd" + R);
  for (int Line = 0; Line < 20; ++Line) EXPECT_EQ(CpuWindow.Repaints[Line], 1u) << Line;

  // A plain poll rewrites only what changed, with the change mark.
  CpuHooks.CpuWriteRegister(3, 0x33);
  CpuHooks.CpuShowRegisters(0);
  EXPECT_EQ(std::string(CpuWindow.Lines[5]), "R3 : \x15" "00000033" + R);
  EXPECT_EQ(CpuWindow.Repaints[5], 2u);
  EXPECT_EQ(CpuWindow.Repaints[0], 1u);
  EXPECT_EQ(CpuWindow.Repaints[2], 1u);

  // Running: the sampled PC; the registers, which cannot be read now, keep the values read
  // at the halt, marked stale (never zeros that look read), drawn once for the run.
  CpuRunControl(kRunGo);
  CpuHooks.CpuShowRegisters(0);
  EXPECT_EQ(std::string(CpuWindow.Lines[0]).substr(0, 6), "PCS: \x15");
  const std::string Stale = "\x1A";
  EXPECT_EQ(std::string(CpuWindow.Lines[5]), "R3 : " + Stale + "00000033" + R);
  EXPECT_EQ(std::string(CpuWindow.Lines[15]), "MSP: " + Stale + "20010000" + R);
  EXPECT_EQ(std::string(CpuWindow.Lines[17]), "LR : " + Stale + "FFFFFFFF" + R);
  EXPECT_EQ(std::string(CpuWindow.Lines[1]), "PSR: " + Stale + "T       " + R);
  const uint32_t RunRepaints = CpuWindow.Repaints[5];
  CpuHooks.CpuShowRegisters(0);
  EXPECT_EQ(CpuWindow.Repaints[5], RunRepaints);
  // Halted again: "PC : " even for the same value, every register drawn as read, red only
  // where the value changed since the last halt.
  CpuRunControl(kRunHalt);
  const uint32_t Pc = CpuHooks.CpuPc.Address;
  CpuHooks.CpuShowRegisters(0);
  char Want[32];
  std::snprintf(Want, sizeof Want, "PC : \x15%08X\x17", Pc);
  EXPECT_EQ(std::string(CpuWindow.Lines[0]), Want);
  for (int Line = 1; Line < 19; ++Line)
    EXPECT_EQ(std::string(CpuWindow.Lines[Line]).find(Stale), std::string::npos) << Line;
  EXPECT_EQ(std::string(CpuWindow.Lines[16]), "PSP: " + R + "00000000" + R) << "unchanged by the run";

  // One instruction stepped: red marks only what that step changed; a line red from the
  // stop before (R12, written now) is drawn plain again, as after a line step.
  CpuHooks.CpuWriteRegister(12, 0x12121212);
  CpuHooks.CpuShowRegisters(0);
  ASSERT_EQ(std::string(CpuWindow.Lines[14]), "R12: \x15" "12121212" + R);
  uint32_t Before[13];
  for (int i = 0; i < 13; ++i) Before[i] = CpuHooks.CpuReadRegister(i);
  StepInstruction(false);
  ASSERT_FALSE(CpuHooks.CpuRunning);
  CpuHooks.CpuShowRegisters(0);
  for (int i = 0; i < 13; ++i) {
    const bool Changed = CpuHooks.CpuReadRegister(i) != Before[i];
    EXPECT_EQ(std::string(CpuWindow.Lines[2 + i]).find('\x15') != std::string::npos, Changed)
        << "R" << i << (Changed ? " changed by the step" : " not changed by the step");
  }
  EXPECT_EQ(std::string(CpuWindow.Lines[14]), "R12: " + R + "12121212" + R);
  std::snprintf(Want, sizeof Want, "PC : \x15%08X\x17", CpuHooks.CpuPc.Address);
  EXPECT_EQ(std::string(CpuWindow.Lines[0]), Want);
}

// A register written through any of its names shows at the window's next refresh, and
// reads so through its other names: SP is MSP in thread mode with CONTROL.SPSEL clear.
TEST_F(CortexModuleTest, TheRegisterWindowShowsARegisterWrittenThroughAnyOfItsNames) {
  StartHaltedSample();
  CpuHooks.CpuShowRegisters(1);
  const struct {
    const char* Name;
    uint32_t Value;
    int Line;           // the window's line of the register
    const char* Label;  // its label
    int Other;          // a name of the same register
  } cases[] = {
      {"SP", 0x20000F00, 15, "MSP: ", kCortexRegMsp},
      {"MSP", 0x20000E00, 15, "MSP: ", kCortexRegSp},
      {"PSP", 0x20000D00, 16, "PSP: ", kCortexRegPsp},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    CpuHooks.CpuReadRegister(c.Other);  // known before the write
    CpuHooks.CpuSetRegisterByName(c.Name, c.Value);
    CpuHooks.CpuShowRegisters(0);
    char Want[32];
    std::snprintf(Want, sizeof Want, "%s\x15%08X\x17", c.Label, c.Value);
    EXPECT_EQ(std::string(CpuWindow.Lines[c.Line]), Want);
    EXPECT_EQ(CpuHooks.CpuReadRegister(c.Other), c.Value);
    EXPECT_EQ(CoreRegister(uint32_t(c.Other)), c.Value);
  }
}

TEST_F(CortexModuleTest, SampledPcNeedsTraceEnabled) {
  StartSample();
  ConnectCortex();
  ClearAccesses();
  CpuHooks.CpuShowRegisters(1);  // running since power-on, DEMCR 0
  EXPECT_EQ(WritesTo(kDemcr), (std::vector<uint32_t>{0x010007F0}));
  EXPECT_EQ(std::string(CpuWindow.Lines[0]).substr(0, 5), "PCS: ");
  EXPECT_EQ(CortexHalted, 0);
  // No register was read yet: the lines show their labels and no value.
  EXPECT_EQ(std::string(CpuWindow.Lines[2]), "R0 : ");
  EXPECT_EQ(std::string(CpuWindow.Lines[17]), "LR : ");
  EXPECT_EQ(std::string(CpuWindow.Lines[1]), "PSR: ");
}

TEST_F(CortexModuleTest, LineHelpValuesAndActivation) {
  StartHaltedSample();
  RunTo(sample::kSquare + 2);
  CpuHooks.CpuShowRegisters(1);
  char Html[4096] = "";
  CpuHooks.CpuRegisterLineHelp(0, Html);
  EXPECT_STREQ(Html, "Program Counter (R15)\n000001DA: square+0x2");
  CpuHooks.CpuRegisterLineHelp(17, Html);
  EXPECT_STREQ(Html, "Link Register (R14)\n00000282: sample_step+0x3A");
  CpuHooks.CpuRegisterLineHelp(15, Html);
  EXPECT_EQ(std::string(Html).rfind("Main stack pointer (R13)\n", 0), 0u);
  CpuHooks.CpuRegisterLineHelp(1, Html);
  EXPECT_EQ(std::string(Html),
            "<TABLE border=\"1\"><TR> <TH align=left>APSR, IPSR, EPSR </TH> <TH align=center>&nbsp;0x01000000&nbsp;</TH> </TR>"
            "<TR> <TD>Exception number</TD> <TD align=center>0</TD> </TR>"
            "<TR> <TD>Thumb</TD> <TD align=center>1</TD> </TR>"
            "<TR> <TD>Q, saturation</TD> <TD align=center>0</TD> </TR>"
            "<TR> <TD>V, overflow</TD> <TD align=center>0</TD> </TR>"
            "<TR> <TD>C, carry</TD> <TD align=center>0</TD> </TR>"
            "<TR> <TD>Z, zero</TD> <TD align=center>0</TD> </TR>"
            "<TR> <TD>N, negative</TD> <TD align=center>0</TD> </TR></TABLE>");
  CpuHooks.CpuRegisterLineHelp(19, Html);
  EXPECT_NE(std::string(Html).find("<TR> <TD>S_HALT</TD> <TD align=center>1</TD> </TR>"), std::string::npos);
  EXPECT_NE(std::string(Html).find("<TR> <TD>C_MASKINTS</TD> <TD align=center>0</TD> </TR>"), std::string::npos);
  CpuHooks.CpuRegisterLineHelp(18, Html);
  EXPECT_EQ(std::string(Html).rfind("<TABLE border=\"1\"><TR> <TH align=left></TH>", 0), 0u);
  char Untouched[8] = "";
  CpuHooks.CpuRegisterLineHelp(20, Untouched);
  EXPECT_STREQ(Untouched, "");

  EXPECT_EQ(CpuHooks.CpuRegisterLineValue(0).Value, 0x1DAu);
  EXPECT_EQ(CpuHooks.CpuRegisterLineValue(0).Valid, 1u);
  EXPECT_EQ(CpuHooks.CpuRegisterLineValue(17).Value, 0x282u);
  EXPECT_EQ(CpuHooks.CpuRegisterLineValue(1).Valid, 0u);
  EXPECT_EQ(CpuHooks.CpuRegisterLineValue(19).Valid, 0u);

  Focuses.clear();
  CpuHooks.CpuRegisterLineActivate(17, false);
  CpuHooks.CpuRegisterLineActivate(2, true);
  EXPECT_TRUE(Focuses.empty());
  CpuHooks.CpuRegisterLineActivate(17, true);
  ASSERT_EQ(Focuses.size(), 1u);
  EXPECT_EQ(Focuses[0].From, (CpuLocation{1, 0x282}));
  EXPECT_EQ(Focuses[0].Sender, kFocusSenderOther);
  EXPECT_TRUE(Focuses[0].Restore);
}

// The successors of an instruction from its decode record, the registers and memory.
TEST_F(CortexModuleTest, SuccessorsAndStepKinds) {
  StartHaltedSample();
  WithCortex([](cm::CortexTarget& T) {
    auto& M = T.Memory(MemSpace::Swd);
    // ldmia.w sp!, {r4, pc}; ldr.w pc, [sp], #4; ldr.w pc, [pc, #8]; mov pc, r3;
    // add pc, r2; ldmia.w r0, {r1, pc}; tbb [pc, r1]; cbz r0, +4; bkpt; bl 0x200002dc
    M.Load(0x20000200, {0xBD, 0xE8, 0x10, 0x80, 0x5D, 0xF8, 0x04, 0xFB, 0xDF, 0xF8, 0x08, 0xF0,
                        0x9F, 0x46, 0x97, 0x44, 0x90, 0xE8, 0x02, 0x80, 0xDF, 0xE8, 0x01, 0xF0,
                        0x10, 0xB1, 0x00, 0xBE, 0x00, 0xF0, 0x5E, 0xF8});
    M.Load(0x20008000, {0x11, 0x11, 0x11, 0x11, 0x01, 0x03, 0x00, 0x20});
  });
  // The compiler's switch helper, which stepping follows even when stepping over.
  SdbNewDatabase();
  SdbAddSymbol(SdbAddName(0, -1, 0, "__gnu_thumb1_case_uqi", -1), 1, 0x200002DC, 0);
  SdbEndLoad();
  const std::pair<int, uint32_t> Registers[] = {{0, 0x20008000}, {1, 1}, {2, 0x10}, {3, 0x12345679},
                                                {13, 0x20008000}, {14, 0x1A3}};
  for (const auto& [Reg, Value] : Registers) CpuHooks.CpuWriteRegister(Reg, Value);
  CpuHooks.CpuShowRegisters(1);  // the cached LR goes into StepInfo's Extra

  struct Case {
    uint32_t Address;
    uint8_t Over;
    uint32_t Next, Target;  // CpuNextPcs
    int32_t Kind;           // CpuStepInfo
    uint32_t InfoNext, InfoTarget;
  } Cases[] = {
      {0x29A, 1, 0x2A6, 0x29C, kStepConditional, 0x29C, 0x2A6},  // beq
      {0x262, 1, 0x266, 0, kStepCall, 0x266, 0x1B4},             // bl, over
      {0x262, 0, 0x1B4, 0x266, kStepCall, 0x266, 0x1B4},         // bl, into
      {0x2D8, 1, 0x2C4, 0, kStepJump, 0x2C4, 0},                 // b.n
      {0x194, 1, 0x1A2, 0, kStepJump, 0x1A2, 0},                 // bx lr
      {0x1B2, 1, 0x20000300, 0x1B4, kStepReturn, 0x20000300, 0},  // pop {r7, pc}
      {0x250, 1, 0x252, 0, kStepPlain, 0x252, 0},                // adds
      {0x20000200, 1, 0x20000300, 0, kStepReturn, 0x20000300, 0},  // pop.w with pc
      {0x20000204, 1, 0x11111110, 0, kStepJump, 0x11111110, 0},    // ldr pc, [sp], #4
      {0x20000208, 1, 0xF001E8DE, 0, kStepJump, 0xF001E8DE, 0},    // ldr pc, literal
      {0x2000020C, 1, 0x12345678, 0, kStepJump, 0x12345678, 0},    // mov pc, r3
      {0x2000020E, 1, 0x20000222, 0, kStepJump, 0x20000222, 0},    // add pc, r2
      {0x20000210, 1, 0x20000300, 0, kStepReturn, 0x20000300, 0},  // ldm r0, {r1, pc}
      {0x20000214, 1, 0x2000037A, 0, kStepPlain, 0x20000218, 0},   // tbb [pc, r1]
      {0x20000218, 1, 0x20000220, 0x2000021A, kStepPlain, 0x2000021A, 0},  // cbz
      {0x2000021A, 1, 0x2000021C, 0, kStepBreak, 0x2000021C, 0},   // bkpt
      {0x2000021C, 1, 0x200002DC, 0, kStepJump, 0x200002DC, 0},    // bl to the switch helper
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(testing::Message() << std::hex << C.Address << " over " << int(C.Over));
    DecodedInstruction D{};
    D.Location = {1, C.Address};
    DecodeInstructionAt(&D);
    uint8_t Over = C.Over;
    CpuLocation Next{}, Target{};
    CpuHooks.CpuNextPcs(1, C.Address, D.Length, &Over, &Next, &Target);
    EXPECT_EQ(Next, (CpuLocation{1, C.Next}));
    EXPECT_EQ(Target, (CpuLocation{1, C.Target}));
    StepInfo I{};
    CpuHooks.CpuStepInfo(&I, 1, C.Address);
    EXPECT_EQ(I.Kind, C.Kind);
    EXPECT_EQ(I.Location, (CpuLocation{1, C.Address}));
    EXPECT_EQ(I.Length, D.Length);
    EXPECT_EQ(I.Next.Address, C.InfoNext);
    EXPECT_EQ(I.Target.Address, C.InfoTarget);
  }
  StepInfo I{};
  CpuHooks.CpuStepInfo(&I, 1, 0x250);
  EXPECT_EQ(I.Extra, (CpuLocation{1, 0x1A3}));
  CpuHooks.CpuStepInfo(&I, 1, 0x1B2);
  EXPECT_EQ(I.Extra, (CpuLocation{0, 0}));
  EXPECT_EQ(CpuHooks.CpuReturnAddress(), (CpuLocation{1, 0x1A2}));
}

TEST_F(CortexModuleTest, CallTargetsComeFromTheProgramImage) {
  StartHaltedSample();
  struct Case {
    uint32_t Address;
    bool Found;
    uint32_t Target;
    uint16_t Length;
  } Cases[] = {
      {0x262, true, 0x1B4, 4},   // bl accumulate
      {0x2D8, true, 0x2C4, 2},   // b.n
      {0x29A, true, 0x2A6, 2},   // beq
      // ldr r3, [pc, #92] and ldr r0, [pc, #64]: the literal words (arm-none-eabi-objdump),
      // g_counter's address and g_state.point's
      {0x24C, true, 0x2000001C, 2},
      {0x272, true, 0x20000004, 2},
      {0x250, false, 0, 2},      // adds
      {0x1B2, false, 0, 2},      // pop {r7, pc}
  };
  for (const Case& C : Cases) {
    CpuLocation Out{0, 0};
    uint16_t Length = 0;
    EXPECT_EQ(CpuHooks.CpuCallTarget(1, C.Address, &Out, &Length), C.Found) << std::hex << C.Address;
    if (C.Found) {
      EXPECT_EQ(Out.Address, C.Target);
    }
    EXPECT_EQ(Length, C.Length);
  }
  // The disassembler names branch targets and reads literals through the wiring.
  char Text[kThumbTextSize];
  uint8_t Bytes[8];
  ReadTargetMemory(1, 0x262, Bytes, 8);
  uint16_t Length = 0;
  CpuHooks.CpuDisassemble(Text, 1, 0x262, Bytes, &Length);
  EXPECT_NE(std::string(Text).find("<accumulate>"), std::string::npos) << Text;
  EXPECT_EQ(Length, 4);
}

TEST_F(CortexModuleTest, VariablesInRegistersAndOnTheStack) {
  StartHaltedSample();
  CpuHooks.CpuWriteRegister(5, 0xA1B2C3D4);
  CpuHooks.CpuWriteRegister(kCortexRegSp, 0x20008000);
  WithCortex([](cm::CortexTarget& T) {
    T.Memory(MemSpace::Swd).Load(0x20008004, {1, 2, 3, 4, 5, 6, 7, 8});
  });
  uint8_t B[8] = {0, 0, 0, 0, 0x99, 0x99, 0x99, 0x99};
  SdbLocation Reg(8, 5);
  CortexReadLocation(&Reg, 0, B, 8);
  EXPECT_EQ(std::vector<uint8_t>(B, B + 8), (std::vector<uint8_t>{0xD4, 0xC3, 0xB2, 0xA1, 0x99, 0x99, 0x99, 0x99}));
  SdbLocation Stack(2, 4);
  CortexReadLocation(&Stack, 2, B, 3);
  EXPECT_EQ(std::vector<uint8_t>(B, B + 3), (std::vector<uint8_t>{3, 4, 5}));
  SdbLocation Other(3, 0);
  B[0] = 0x55;
  CortexReadLocation(&Other, 0, B, 1);
  EXPECT_EQ(B[0], 0x55);
  // A stack slot whose bytes could not be read (an area over the stack whose device does
  // not answer) is no value: the one reader of variables says so and gives the fill, as for
  // a register not read; the slot read again from the target is the value.
  struct SilentArea : TargetMap {
    ReadVerdict Read(int32_t, uint32_t, void* Buffer, uint32_t Length) override {
      std::memset(Buffer, 0xEE, Length);
      return false;
    }
    bool Write(int32_t, uint32_t, const void*, uint32_t, uint32_t) override { return false; }
  };
  auto* Silent = new SilentArea;
  Silent->Start = {1, 0x20008000};
  Silent->End = {1, 0x2000800F};
  Silent->Type = 25;
  AddTargetArea(Silent);
  std::memset(B, 0x99, sizeof B);
  EXPECT_FALSE(ReadLocationValue(&Stack, 2, B, 3));
  EXPECT_EQ(std::vector<uint8_t>(B, B + 3), (std::vector<uint8_t>{0xEE, 0xEE, 0xEE}));
  ClearTargetAreas();
  EXPECT_TRUE(ReadLocationValue(&Stack, 2, B, 3));
  EXPECT_EQ(std::vector<uint8_t>(B, B + 3), (std::vector<uint8_t>{3, 4, 5}));

  const std::pair<uint32_t, const char*> Names[] = {
      {0, "None"}, {1, "<unknown>"}, {2, "NMI"}, {4, "MMU"}, {5, "BusFault"}, {6, "UsageFault"},
      {7, "<unknown>"}, {11, "SVC"}, {12, "DebugMon"}, {13, "<unknown>"}, {14, "PendSv"},
      {15, "SysTick"}, {16, "Interrupt 16"}, {240, "Interrupt 240"}};
  for (const auto& [N, Name] : Names) EXPECT_STREQ(CortexExceptionName(N), Name);
}

TEST_F(CortexModuleTest, ResetStartsRamImagesOnChipsThatBootFromThem) {
  StartCortex();
  ConnectCortex();
  static uint32_t Family = 0;
  static std::vector<std::pair<uint32_t, bool>> Asked;
  Asked.clear();
  SwdChips.ChipOf = [](uint32_t F, bool Force) -> uint32_t {
    Asked.push_back({F, Force});
    return F == Family ? 1 : 0;
  };
  // A program image of 64 bytes at 0x20000000: SP 0x20004000, reset 0x20000041.
  std::vector<uint8_t> Image(64, 0);
  Image[0] = 0x00, Image[1] = 0x40, Image[2] = 0x00, Image[3] = 0x20;
  Image[4] = 0x41, Image[5] = 0x00, Image[6] = 0x00, Image[7] = 0x20;
  SdbNewDatabase();
  SdbNewModule();
  SdbAddCode(1, 0x20000000, 64, Image.data());
  SdbEndModule();
  SdbEndLoad();

  // nRF5x without a flash area: the program starts from its vector table in RAM.
  Family = kChipNrf5x;
  ClearAccesses();
  ResetTarget(kResetRun, false);
  EXPECT_TRUE(WritesAmong(Accesses(AccessOp::MemWrite), {kAircr}).empty()) << "no reset request";
  EXPECT_EQ(WritesTo(0xE000ED08), (std::vector<uint32_t>{0x20000000}));
  CpuRunControl(kRunHalt);
  EXPECT_EQ(CoreRegister(kCortexRegMsp), 0x20004000u);
  EXPECT_EQ(CoreRegister(15), 0x20000040u) << "off the trace: the core stays at the entry";
  EXPECT_EQ(CoreRegister(16), 0x01000000u);

  // With its flash area the reset is the system reset.
  struct FlashArea : TargetMap {
    ReadVerdict Read(int32_t, uint32_t, void*, uint32_t) override { return false; }
    bool Write(int32_t, uint32_t, const void*, uint32_t, uint32_t) override { return true; }
  };
  auto* Area = new FlashArea;
  Area->Type = 25;
  AddTargetArea(Area);
  ClearAccesses();
  ResetTarget(kResetRun, false);
  EXPECT_EQ(WritesAmong(Accesses(AccessOp::MemWrite), {kAircr}).size(), 2u);

  // DA1458x: the first code record in RAM is started without a VTOR write, then the chip
  // is detected again.
  Family = kChipDa1458x;
  Asked.clear();
  ClearAccesses();
  ResetTarget(kResetRun, false);
  EXPECT_TRUE(WritesTo(0xE000ED08).empty());
  EXPECT_TRUE(WritesAmong(Accesses(AccessOp::MemWrite), {kAircr}).empty());
  EXPECT_EQ(Asked.back(), (std::pair<uint32_t, bool>{kChipDa1458x, true}));
  CpuRunControl(kRunHalt);
  EXPECT_EQ(CoreRegister(kCortexRegMsp), 0x20004000u);
}

TEST_F(CortexModuleTest, WithoutAProbeTheCoreCountsAsRunning) {
  ZvConfig.Box = kProbeOld4;
  SelectCpuModule();
  EXPECT_EQ(CortexHalted, 0);
  EXPECT_TRUE(CpuHooks.CpuIsRunning());
  EXPECT_EQ(CortexHalted, 0);
  EXPECT_EQ(CpuHooks.CpuReadRegister(0), 0u);
  EXPECT_EQ(CpuHooks.CpuReadPc(), 0u);
  SwdAccess = kDefaultSwdAccess;  // every read 0xEE
  InstallCortexHooks();
  EXPECT_EQ(CortexHalted, 0) << "0xEEEEEEEE is no DHCSR";
  EXPECT_TRUE(CpuHooks.CpuIsRunning());
}

}  // namespace
