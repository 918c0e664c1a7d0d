// The CR16 CPU module on the SDI+ module, through the real MirkApi.so and the virtual
// probe's SDI+ model (sim/sdi), whose register accesses the tests read back: connect, the
// register panel and its help, registers by name, run, halt, step, a breakpoint, the
// stepping successors (against the branch targets of cr16-elf objdump in the committed
// corpus), variables in registers and stack slots, the crash-dump readers, and pvsim's
// option that selects the model.
#include <gtest/gtest.h>

#include "RunControl.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include "CpuPanel.h"
#include "Cr16Cpu.h"
#include "EventRecorder.h"
#include "Faults.h"
#include "PvProtocol.h"
#include "Process.h"
#include "Sdb.h"
#include "SdiFixture.h"
#include "SdiModule.h"
#include "TargetSeams.h"

namespace {

// A panel line without its colour bytes.
std::string Plain(int Line) {
  std::string Out;
  for (const char* p = CpuWindow.Lines[Line]; *p; ++p)
    if (uint8_t(*p) >= 0x20) Out += *p;
  return Out;
}

class Cr16ModuleTest : public SdiTargetTest {
 protected:
  // Connected through the probe's SDI+ operations, the module selected, the core halted.
  void ConnectCr16() {
    Connect();
    ASSERT_EQ(SdiAccess.SdiReadSdiReg, kProbeSdiAccess.SdiReadSdiReg);
    SelectCpuModule();
    Cr16Halt();
    ClearTrace();
  }
  void SetCpu(uint8_t SdiAddress, uint16_t Value) {
    Model([&](pvsim::SdiTarget& T) { T.SetCpuRegister(SdiAddress, Value); });
  }
  void Poke(uint32_t Address, const std::vector<uint8_t>& Bytes) {
    Model([&](pvsim::SdiTarget& T) { T.Memory(pvsim::MemSpace::Sdi).Load(Address, Bytes); });
  }
  ScopedPrintCapture Out;
};

TEST_F(Cr16ModuleTest, ConnectsAndShowsTheRegistersOfTheStop) {
  ConnectCr16();
  EXPECT_EQ(Out.Text().find("No target"), std::string::npos) << Out.Text();
  ASSERT_EQ(CpuHooks.CpuShowRegisters, &Cr16ShowRegisters);
  EXPECT_EQ(CpuHooks.CpuBreakOpcode, 0x00CAu);
  EXPECT_EQ(CpuHooks.CpuBreakSize, 2u);
  EXPECT_FALSE(Cr16IsRunning());
  ClearTrace();
  for (uint8_t i = 0; i < 12; ++i) SetCpu(i, uint16_t(0x100 + i));
  SetCpu(0x0C, 0x3412);  // R12 low, high at 0x2C
  SetCpu(0x2C, 0x0001);
  SetCpu(0x0E, 0x0800);  // RA (words)
  SetCpu(0x0F, 0x7F00);  // SP
  SetCpu(0x18, 0x0300);  // CFG: S (9), E (8)
  SetCpu(0x19, 0x0A81);  // PSR: I (11), E (9), N (7), C (0)
  SetCpu(0x1A, 0x2000);  // INTBASE
  SetCpu(0x22, 0x0123);  // PC in words
  SetCpu(0x23, 0x0001);
  Cr16ShowRegisters(1);
  EXPECT_EQ(CpuWindow.LineWidth, 14);
  EXPECT_EQ(CpuWindow.VisibleLines, 24);
  EXPECT_EQ(Plain(0), "PC : 020246");
  EXPECT_EQ(Plain(1), "PSR:    I E");
  EXPECT_EQ(Plain(2), "PSR:N     C");
  EXPECT_EQ(Plain(3), "CFG: SE    ");
  EXPECT_EQ(Plain(4), "R0 : 0100");
  EXPECT_EQ(Plain(15), "R11: 010B");
  EXPECT_EQ(Plain(16), "R12: 00013412");
  EXPECT_EQ(Plain(18), "RA : 00000800");
  EXPECT_EQ(Plain(19), "SP : 00007F00");
  EXPECT_EQ(Plain(20), "INTB:00002000");
  EXPECT_EQ(Plain(23), "DGSR:       D");
  EXPECT_EQ(Cr16ReadPc(), 0x20246u);
  EXPECT_EQ(Cr16ReturnAddress().Address, 0x1000u);
  EXPECT_EQ(Cr16StackPointer().Address, 0x7F00u);
  // Each CPU register goes through DCAR and DCDR; DGSR is read first.
  std::vector<Access> T = Trace();
  ASSERT_GE(T.size(), 3u);
  EXPECT_EQ(T[0], Access({false, 0, 1}));
  EXPECT_EQ(T[1], Access({true, 2, 0x00}));
  EXPECT_EQ(T[2], Access({false, 3, 0x100}));

  // A changed value is written again between the change and end marks; others stay.
  SetCpu(0x05, 0xBEEF);
  CpuWindow.Lines[4][0] = 'x';
  Cr16ShowRegisters(0);
  EXPECT_EQ(Plain(9), "R5 : BEEF");
  EXPECT_NE(std::string(CpuWindow.Lines[9]).find('\x15'), std::string::npos);
  EXPECT_EQ(CpuWindow.Lines[4][0], 'x');

  // Running: no register can be read. The values of the halt stay, marked stale (grey),
  // and the flag cells show a dash per bit: neither reads as zero, whose bits are blanks.
  Cr16Run();
  ASSERT_TRUE(Cr16IsRunning());
  Cr16ShowRegisters(0);
  EXPECT_EQ(std::string(CpuWindow.Lines[9]), "R5 : \x1A" "BEEF\x17");
  EXPECT_EQ(std::string(CpuWindow.Lines[18]), "RA : \x1A" "00000800\x17");
  EXPECT_EQ(std::string(CpuWindow.Lines[1]), "PSR:    \x1A---\x17");
  EXPECT_EQ(std::string(CpuWindow.Lines[2]), "PSR:\x1A-------\x17");
  EXPECT_EQ(std::string(CpuWindow.Lines[3]), "CFG: \x1A------\x17");
  EXPECT_EQ(Cr16Registers.R[5], 0xBEEF) << "the last values read stay known";
  // Halted again: every line read and drawn again, red only where a value changed.
  Cr16Halt();
  SetCpu(0x05, 0xBEF0);
  Cr16ShowRegisters(0);
  for (int Line = 0; Line < 24; ++Line)
    EXPECT_EQ(std::string(CpuWindow.Lines[Line]).find('\x1A'), std::string::npos) << Line;
  EXPECT_EQ(Plain(1), "PSR:    I E");
  EXPECT_EQ(std::string(CpuWindow.Lines[9]), "R5 : \x15" "BEF0\x17");
  EXPECT_EQ(std::string(CpuWindow.Lines[10]), "R6 : \x17" "0106\x17");
  SetCpu(0x05, 0xBEEF);
  Cr16ShowRegisters(0);

  // The tool tips: a bit table, a register pair with its value.
  char Html[4096];
  Cr16RegisterLineHelp(1, Html);
  EXPECT_EQ(std::string(Html).rfind("<TABLE border=\"1\"><TR> <TH align=left>Processor Status</TH> "
                                    "<TH align=center>&nbsp;0x0A81&nbsp;</TH> </TR><TR> <TD>Carry</TD> <TD align=center>1</TD> </TR>",
                                    0),
            0u)
      << Html;
  EXPECT_NE(std::string(Html).find("<TD>Global Maskable Interrupts</TD> <TD align=center>1</TD>"), std::string::npos);
  EXPECT_NE(std::string(Html).find("</TABLE>"), std::string::npos);
  Cr16RegisterLineHelp(9, Html);
  EXPECT_EQ(std::string(Html), "(R5,R4)\nBEEF0104: ");
  Cr16RegisterLineHelp(23, Html);
  EXPECT_NE(std::string(Html).find("<TD>Debug Mode</TD> <TD align=center>1</TD>"), std::string::npos) << Html;
  EXPECT_NE(std::string(Html).find("<TD>BPT/WPT Pending</TD> <TD align=center>0000</TD>"), std::string::npos);

  // Interrupts off: PSR without I and E.
  Cr16DisableInterrupts();
  EXPECT_EQ(Model([](pvsim::SdiTarget& M) { return M.CpuRegister(0x19); }), 0x0081);
  // The register block for a crash dump.
  uint32_t Size = 0;
  std::unique_ptr<uint32_t, decltype(&free)> Saved(static_cast<uint32_t*>(Cr16SaveRegisters(&Size)), &free);
  ASSERT_EQ(Size, 120u);
  EXPECT_EQ(Saved.get()[5], 0xBEEFu);
  EXPECT_EQ(Saved.get()[24], 0x0123u);

  // A step, too short to show the stale lines: red only what the step changed; R5, red
  // from the stop before, is plain again, and a poll of the halted core after it keeps the
  // step's marks.
  SetCpu(0x05, 0xBEE5);
  Cr16ShowRegisters(0);
  ASSERT_EQ(std::string(CpuWindow.Lines[9]), "R5 : \x15" "BEE5\x17");
  StepInstruction(false);  // the one-instruction step of run control
  ASSERT_FALSE(Cr16IsRunning());
  SetCpu(0x06, 0x0107);
  for (int Poll = 0; Poll < 2; ++Poll) {
    Cr16ShowRegisters(0);
    EXPECT_EQ(std::string(CpuWindow.Lines[9]), "R5 : \x17" "BEE5\x17") << Poll;
    EXPECT_EQ(std::string(CpuWindow.Lines[10]), "R6 : \x15" "0107\x17") << Poll;
  }
}

// A look at the halted core whose register read failed (the reply of the register list came
// empty) shows no register as a value: the value lines "????" grey, the flag cells a "?" per
// bit, their help says so, and the values last read stay known, never the failed read's
// words; the next look that reads draws every line again, red only where a value changed.
// An M8051EW (no SDI+: no register can be read at all) shows them the same way, and a
// register of it is answered as not read.
TEST_F(Cr16ModuleTest, ALookWhoseRegisterReadFailedShowsNoRegisterAsAValue) {
  ConnectCr16();
  for (uint8_t i = 0; i < 12; ++i) SetCpu(i, uint16_t(0x100 + i));
  SetCpu(0x0E, 0x0800);  // RA (words)
  Cr16ShowRegisters(1);
  ASSERT_EQ(Plain(9), "R5 : 0105");
  FailNextReply(kPvCmdSdiReadCpuReg);
  Cr16ShowRegisters(0);
  ASSERT_EQ(FaultHits(), 1u);
  EXPECT_EQ(std::string(CpuWindow.Lines[0]), "PC : \x1A??????\x17");
  EXPECT_EQ(std::string(CpuWindow.Lines[1]), "PSR:    \x1A???\x17");
  EXPECT_EQ(std::string(CpuWindow.Lines[9]), "R5 : \x1A????\x17");
  EXPECT_EQ(std::string(CpuWindow.Lines[18]), "RA : \x1A????????\x17");
  EXPECT_EQ(Cr16Registers.R[5], 0x0105) << "the last values read stay known";
  char Html[4096];
  Cr16RegisterLineHelp(9, Html);
  EXPECT_STREQ(Html, "Not read: the registers could not be read at the last look.\n");
  SetCpu(0x06, 0x0BAD);
  Cr16ShowRegisters(0);
  EXPECT_EQ(std::string(CpuWindow.Lines[9]), "R5 : \x17" "0105\x17");
  EXPECT_EQ(std::string(CpuWindow.Lines[10]), "R6 : \x15" "0BAD\x17");
  EXPECT_EQ(Plain(18), "RA : 00000800");
  Cr16RegisterLineHelp(9, Html);
  EXPECT_EQ(std::string(Html), "(R5,R4)\n01050104: ");

  ZvConfig.Cpu = kCpuM8051ew;
  ZvConfig.DebugModule = kModuleOci;
  SelectCpuModule();
  Cr16ShowRegisters(1);
  EXPECT_EQ(std::string(CpuWindow.Lines[9]), "R5 : \x1A????\x17");
  const ProbeCallWatch Calls;
  CpuHooks.CpuReadRegister(5);
  EXPECT_TRUE(Calls.ReadFailed());
}

// A register written by name holds what the line says, read back from the core: PC is the
// byte address whose half the pair holds; a value the register cannot hold is refused, and
// so is any write while the core runs. The model's registers are the oracle.
TEST_F(Cr16ModuleTest, RegistersByName) {
  ZvConfig.MaxAddress = 0xFFFFFF;  // a 24-bit core
  ConnectCr16();
  const auto pair = [this](uint8_t Lo, uint8_t Hi) {
    return Model([&](pvsim::SdiTarget& T) { return T.CpuRegister(Lo) | T.CpuRegister(Hi) << 16; });
  };
  Out.Clear();
  Cr16SetRegisterByName("pc", 0x10000);
  EXPECT_EQ(Out.Text(), "CR16C register PC set to 10000\n");
  EXPECT_EQ(pair(0x22, 0x23), 0x8000u) << "the pair holds PC/2";
  EXPECT_EQ(Cr16ReadPc(), 0x10000u);
  Cr16ShowRegisters(1);
  EXPECT_EQ(Plain(0), "PC : 010000");
  Out.Clear();
  Cr16SetRegisterByName("ISP", 0x123456);
  EXPECT_EQ(Out.Text(), "CR16C register ISP set to 123456\n");
  EXPECT_EQ(pair(0x1C, 0x1D), 0x123456u);
  const struct {
    const char* Name;
    uint32_t Value;
    const char* Line;
  } refused[] = {
      {"PC", 0x2000001, "Error: Value 0x2000001 does not fit register PC (at most 0xFFFFFF); nothing written.\n"},
      {"PC", 0x10001, "Error: Value 0x10001 is odd: PC holds even code addresses only; nothing written.\n"},
      {"R0", 0x12345, "Error: Value 0x12345 does not fit register R0 (at most 0xFFFF); nothing written.\n"},
      {"SP", 0xFFFFFFFF, "Error: Value 0xFFFFFFFF does not fit register SP (at most 0xFFFFFF); nothing written.\n"},
  };
  for (const auto& r : refused) {
    Out.Clear();
    Cr16SetRegisterByName(r.Name, r.Value);
    EXPECT_EQ(Out.Text(), r.Line);
  }
  EXPECT_EQ(pair(0x22, 0x23), 0x8000u);
  Out.Clear();
  Cr16SetRegisterByName("R12", 0xFFFFFFFF);  // a 32-bit register
  EXPECT_EQ(Out.Text(), "CR16C register R12 set to FFFFFFFF\n");
  // While the core runs nothing is written, and the line says so.
  Cr16Run();
  ASSERT_TRUE(Cr16IsRunning());
  Out.Clear();
  Cr16SetRegisterByName("R0", 0x1234);
  Cr16SetRegisterByName("PC", 0x10000);
  EXPECT_EQ(Out.Text(), "Cannot set register R0 while the CPU is running.\n"
                        "Cannot set register PC while the CPU is running.\n");
  Cr16Halt();
  EXPECT_NE(Model([](pvsim::SdiTarget& T) { return T.CpuRegister(0); }), 0x1234u);
  Out.Clear();
  Cr16SetRegisterByName("R99", 1);
  EXPECT_EQ(Out.Text(),
            "CR16C registers:\nR0, R1, R2, R3, R4, R5, R6, R7, R8, R9, R10, \n"
            "R11, R12, R13, RA, SP, CFG, PSR, INTB, ISP, USP, PC, \n");
}

// A register written whose read-back comes short (half of the probe's reply) says that no
// answer came, never that the register holds the rest of the reply or the library's marker.
TEST_F(Cr16ModuleTest, AReadBackThatComesShortIsNoAnswer) {
  ConnectCr16();
  pvsim::Fault shortReply;
  shortReply.Kind = pvsim::FaultKind::ShortReply;
  shortReply.Command = kPvCmdSdiReadCpuReg;
  Probes[0]->Faults().Add(shortReply);
  Out.Clear();
  Cr16SetRegisterByName("R0", 0x2222);
  EXPECT_EQ(Out.Text(), "Cannot set register R0 (no answer from the target).\n");
  EXPECT_EQ(Model([](pvsim::SdiTarget& T) { return T.CpuRegister(0); }), 0x2222u) << "the write landed";
  Out.Clear();
  Cr16SetRegisterByName("R0", 0x3333);
  EXPECT_EQ(Out.Text(), "CR16C register R0 set to 3333\n");
}

// Registers that could not be read (every register reply comes short) are not shown (the
// lines say they were not read), not kept to be written back after a code start, and not
// saved into a crash dump.
TEST_F(Cr16ModuleTest, RegistersThatCouldNotBeReadAreNeitherShownNorKept) {
  ConnectCr16();
  SetCpu(0x05, 0x1234);
  Cr16ShowRegisters(1);
  ASSERT_EQ(Plain(9), "R5 : 1234");
  FailEveryReply(kPvCmdSdiReadCpuReg, pvsim::FaultKind::ShortReply);
  Cr16ShowRegisters(0);
  EXPECT_EQ(Plain(9), "R5 : ????") << "not read, marked stale";
  EXPECT_NE(std::string(CpuWindow.Lines[9]).find(char(kCpuMarkStale)), std::string::npos);
  EXPECT_TRUE(Cr16SaveStartState().empty());
  uint32_t size = 1;
  EXPECT_EQ(Cr16SaveRegisters(&size), nullptr);
  EXPECT_EQ(size, 0u);
  Probes[0]->Faults().Clear();
  EXPECT_EQ(Cr16SaveStartState().at(5), 0x1234u);
}

// Step Out takes the return address only from RA as read: with the register reads answered
// short, no address is made of them (the failed read's zeros sent the core to run to 0),
// the line says the return address is not known, and the core is not started. A double
// click on the interrupt stack pointer's line focuses the word it points at only as read.
TEST_F(Cr16ModuleTest, StepOutAndTheStackWordTakeNoAddressFromAFailedRead) {
  ConnectCr16();
  SetCpu(0x0E, 0x0800);  // RA: 0x1000
  SetCpu(0x1C, 0x3000);  // ISP: 0x3000, which holds the halved address 0x0900
  SetCpu(0x1D, 0x0000);
  Poke(0x3000, {0x00, 0x09, 0x00, 0x00});
  Cr16WritePc(1, 0x400);
  ASSERT_EQ(Cr16ReturnAddress().Address, 0x1000u);
  Cr16ShowRegisters(1);
  static std::vector<uint32_t> Focused;
  Focused.clear();
  const auto SavedFocus = TargetSeams.NotifyFocusRange;
  TargetSeams.NotifyFocusRange = [](int, int, CpuLocation From, CpuLocation, bool) { Focused.push_back(From.Address); };
  Cr16RegisterLineActivate(21, true);
  EXPECT_EQ(Focused, std::vector<uint32_t>{0x1200});

  FailEveryReply(kPvCmdSdiReadCpuReg, pvsim::FaultKind::ShortReply);
  EXPECT_EQ(Cr16ReturnAddress().Space, 0);
  Out.Clear();
  StepOut();
  EXPECT_EQ(Out.Text(), "Step out: the return address is not known; the CPU was not started.\n");
  Probes[0]->Faults().Clear();
  EXPECT_FALSE(Cr16IsRunning());
  EXPECT_EQ(Cr16ReadPc(), 0x400u);

  FailEveryReply(kPvCmdSdiReadMem, pvsim::FaultKind::ShortReply);
  Focused.clear();
  Out.Clear();
  Cr16RegisterLineActivate(21, true);
  EXPECT_TRUE(Focused.empty());
  EXPECT_EQ(Out.Text(), "The word at the interrupt stack pointer 3000 could not be read.\n");
  Probes[0]->Faults().Clear();
  TargetSeams.NotifyFocusRange = SavedFocus;
}

TEST_F(Cr16ModuleTest, StepRunAndABreakpoint) {
  ConnectCr16();
  Cr16WritePc(1, 0x400);
  ClearTrace();
  // A step: step on, release, step off (DGCR bits 1 and 0); the model moves by one
  // instruction.
  Cr16Step();
  EXPECT_EQ(Trace(), std::vector<Access>({{false, 1, 1}, {true, 1, 3}, {false, 1, 3}, {true, 1, 2},
                                          {false, 1, 3}, {true, 1, 1}}));
  EXPECT_EQ(Cr16ReadPc(), 0x402u);
  EXPECT_FALSE(Cr16IsRunning());
  // Run control: a breakpoint ahead stops the run there.
  InitBreakpoints();
  ASSERT_TRUE(AddBreakpoint(kBptCode, 1, 0x480, 0));
  CpuRunControl(kRunGo);
  for (int i = 0; i < 100 && CpuHooks.CpuRunning; ++i) PollRunState(nullptr, 0);
  EXPECT_FALSE(Cr16IsRunning());
  EXPECT_EQ(Cr16ReadPc(), 0x480u);
  EXPECT_NE(Out.Text().find("Reached breakpoint"), std::string::npos) << Out.Text();
  // Without a breakpoint ahead the core runs until halted.
  UnloadSdiBreakpoints();
  Cr16Run();
  EXPECT_TRUE(Cr16IsRunning());
  Cr16ShowRegisters(1);
  EXPECT_EQ(std::string(CpuWindow.Lines[0]), "PC : \x1A" "000480\x17")
      << "no register can be read while the core runs: the PC of the stop, marked stale";
  Cr16Halt();
  EXPECT_FALSE(Cr16IsRunning());
}

// Step Over of an instruction that is no call is the core's own step, as Step Into is (no
// breakpoint of its own, no run that an instruction which traps would let run free); over a
// call it runs to the return address.
TEST_F(Cr16ModuleTest, StepOverStepsTheCoreExceptOverACall) {
  ConnectCr16();
  InitBreakpoints();
  Poke(0x400, {0x12, 0x61, 0x00, 0xC0, 0x22, 0x00});  // add; bal (ra) +0x22
  Cr16WritePc(1, 0x400);
  StepOver();
  EXPECT_EQ(CpuHooks.CpuRunning, 0) << "no run";
  EXPECT_EQ(BptTable.Count, 0u);
  EXPECT_EQ(Cr16ReadPc(), 0x402u);
  EXPECT_EQ(Out.Text().find("Debug break"), std::string::npos) << Out.Text();
  StepOver();
  EXPECT_EQ(CpuHooks.CpuRunning, 1) << "over the call: a run to its return";
  for (int i = 0; i < 100 && CpuHooks.CpuRunning; ++i) PollRunState(nullptr, 0);
  EXPECT_EQ(Cr16ReadPc(), 0x406u);
  EXPECT_EQ(BptTable.Count, 0u);
}

// A step whose step bit could not be set (DGCR not read on the direct path: its data scan
// came back empty) releases nothing: the core stays where it is, halted, and DGCR is not
// written.
TEST_F(Cr16ModuleTest, AStepWhoseStepBitWasNotSetLeavesTheCoreHalted) {
  ConnectCr16();
  Cr16WritePc(1, 0x400);
  UseDirectSdi();
  ClearTrace();
  pvsim::Fault emptyScan;
  emptyScan.Kind = pvsim::FaultKind::EmptyReply;
  emptyScan.Command = kPvCmdJtagShift;
  emptyScan.After = 1;  // DGCR's number goes through, its data does not
  Probes[0]->Faults().Add(emptyScan);
  Cr16Step();
  EXPECT_EQ(Probes[0]->Faults().Hits(pvsim::FaultKind::EmptyReply), 1u);
  for (const Access& A : Trace()) EXPECT_FALSE(A.Write && A.Reg == kSdiDgcr) << A;
  EXPECT_TRUE(Model([](pvsim::SdiTarget& T) { return T.Halted(); }));
  EXPECT_EQ(Model([](pvsim::SdiTarget& T) { return T.Pc(); }), 0x400u);
  // The next step goes.
  Cr16Step();
  EXPECT_EQ(Model([](pvsim::SdiTarget& T) { return T.Pc(); }), 0x402u);
  EXPECT_TRUE(Model([](pvsim::SdiTarget& T) { return T.Halted(); }));
}

// The stop cause clears DGSR's pending bits (ones written) only after it read them: a DGSR
// read whose reply came short or empty names no cause and clears nothing, so the next look
// still finds the breakpoint's bits.
TEST_F(Cr16ModuleTest, AStopCauseThatCouldNotReadDgsrClearsNothing) {
  for (const uint32_t Kept : {0u, 10u}) {  // the reply's list cut before its value, or in it
    SCOPED_TRACE(Kept);
    ConnectCr16();
    Model([](pvsim::SdiTarget& T) { T.SetDgsrBits(1u << 12 | 1u << 16, false); });
    pvsim::Fault shortReply;
    shortReply.Kind = pvsim::FaultKind::ShortReply;
    shortReply.Command = kPvCmdSdiReadSdiReg;
    shortReply.Param = Kept;
    Probes[0]->Faults().Add(shortReply);
    EXPECT_EQ(Cr16StopCause().Kind, StopKind::Unknown);
    for (const Access& A : Trace()) EXPECT_FALSE(A.Write && A.Reg == kSdiDgsr) << A;
    EXPECT_EQ(Model([](pvsim::SdiTarget& T) { return T.SdiRegister(kSdiDgsr); }) & (1u << 12 | 1u << 16),
              1u << 12 | 1u << 16);
    EXPECT_EQ(Cr16StopCause().Kind, StopKind::Breakpoint);
    EXPECT_EQ(Model([](pvsim::SdiTarget& T) { return T.SdiRegister(kSdiDgsr); }) & (1u << 12 | 1u << 16), 0u);
    DisconnectTarget();
    Probes.clear();
    StartProbe("pvsim0", std::make_unique<pvsim::SdiTarget>());
  }
}

// A unit holds two comparators: the kind of the stop is the kind of the comparator that
// matched, as the unit's status names it (bit 0 A, bit 1 B); a status that names neither
// leaves both, and a profiling comparator, which never stops the core, is no code breakpoint.
TEST_F(Cr16ModuleTest, TheStopCauseIsTheKindOfTheComparatorThatMatched) {
  const struct {
    uint32_t Control, Status;
    StopKind Kind;
  } Cases[] = {
      {0x90A1, 1, StopKind::Watchpoint},  // A: write of a halfword, B: code
      {0x90A1, 2, StopKind::Breakpoint},
      {0x98E0, 0, StopKind::Watchpoint},  // A: data, B: profiling; no status
      {0x90E0, 0, StopKind::Breakpoint},  // either could have: the code says breakpoint
      {0x00E4, 1, StopKind::Watchpoint},  // a range
      {0x0090, 1, StopKind::Breakpoint},
  };
  ConnectCr16();
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Control);
    SdiAccess.SdiWriteSdiReg(2 * 8 + 34, C.Control);
    SdiAccess.SdiWriteSdiReg(2 * 8 + 33, C.Status);
    Model([](pvsim::SdiTarget& T) { T.SetDgsrBits(1u << 12 | 1u << 18, false); });
    EXPECT_EQ(Cr16StopCause().Kind, C.Kind);
  }
}

// Interrupts go off by a write of PSR with its I and E bits clear and its other bits as the
// core holds them: not as the panel showed them (read while every register reply came
// short), and not at all while PSR cannot be read.
TEST_F(Cr16ModuleTest, InterruptsGoOffOnlyFromAPsrReadNow) {
  ConnectCr16();
  constexpr uint8_t kPsrAddress = 0x19;  // CR16C register 17
  SetCpu(kPsrAddress, 0x0A05);
  FailEveryReply(kPvCmdSdiReadCpuReg, pvsim::FaultKind::ShortReply);
  Cr16ShowRegisters(1);
  ClearTrace();
  Cr16DisableInterrupts();
  for (const Access& A : Trace()) EXPECT_FALSE(A.Write && A.Reg == kSdiDcdr) << A;
  EXPECT_EQ(Model([&](pvsim::SdiTarget& T) { return T.CpuRegister(kPsrAddress); }), 0x0A05u);
  Probes[0]->Faults().Clear();
  Cr16DisableInterrupts();
  EXPECT_EQ(Model([&](pvsim::SdiTarget& T) { return T.CpuRegister(kPsrAddress); }), 0x0005u);
}

TEST_F(Cr16ModuleTest, ResetSendsTheSdiSequences) {
  ConnectCr16();
  Cr16WritePc(1, 0x400);
  ClearTrace();
  ResetTarget(kResetDebug, true);
  // The halt before the reset (break sync), then the reset asserted and released.
  EXPECT_EQ(Instructions(),
            std::vector<uint8_t>({25, 9, 25, 9, 17, 9, 21, 9}));
  std::vector<Access> Control;  // the accesses of DGSR and DGCR
  for (const Access& A : Trace())
    if (A.Reg <= 1) Control.push_back(A);
  EXPECT_EQ(Control, std::vector<Access>({{false, 1, 1}, {true, 1, 1}, {true, 1, 0x11}, {true, 1, 1},
                                          {true, 0, 0xFFFFFFFF}}));
  EXPECT_TRUE(Model([](pvsim::SdiTarget& T) { return T.Halted() && !T.InReset() && T.Pc() == 0; }));
  EXPECT_EQ(Cr16ReadPc(), 0u);
}

TEST_F(Cr16ModuleTest, HealthChecksGoToTheSdiIndicator) {
  ConnectCr16();
  EventRecorder Events;
  // A status with a fault bit, cleared by the interface's enable: the link was lost.
  Model([](pvsim::SdiTarget& T) { T.SetDgsrBits(0x08, true); });
  Cr16ShowRegisters(1);
  EXPECT_EQ(Instructions(), std::vector<uint8_t>({9}));
  // The core bus master bit: a missing clock.
  Model([](pvsim::SdiTarget& T) { T.SetDgsrBits(0x02, false); });
  Cr16ShowRegisters(0);
  EXPECT_EQ(Events.TextsOf(kZvSdiError),
            std::vector<std::string>({"SDI+ link lost? (automatically reenabled)", "SDI+: DGSR.CBM detected (missing CPU clock?)"}));
  EXPECT_FALSE(Cr16MemoryAccessible());
}

// A DGSR whose read failed (its reply without the value: what the library answers then has
// every fault bit and the halt bit set) tells nothing: its line says it was not read, no
// register is read or shown behind it, no run state or lost link is made of it, and the run
// state known stays; read again, the line and the registers come back.
TEST_F(Cr16ModuleTest, ADgsrThatCouldNotBeReadTellsNothing) {
  ConnectCr16();
  EventRecorder Events;
  SetCpu(0x05, 0x0105);
  Cr16ShowRegisters(1);
  ASSERT_EQ(Plain(23), "DGSR:       D");
  ASSERT_EQ(Plain(9), "R5 : 0105");
  Events.Clear();
  FailNextReply(kPvCmdSdiReadSdiReg);
  Cr16ShowRegisters(0);
  ASSERT_EQ(FaultHits(), 1u);
  EXPECT_EQ(Plain(23), "DGSR: ???????");
  EXPECT_EQ(Plain(9), "R5 : ????");
  EXPECT_TRUE(Events.TextsOf(kZvSdiError).empty());
  EXPECT_TRUE(Events.TextsOf(kZvRunState).empty());
  Cr16ShowRegisters(0);
  EXPECT_EQ(Plain(23), "DGSR:       D");
  EXPECT_EQ(Plain(9), "R5 : 0105");

  // Running, and shown so: a look whose DGSR read failed does not make it halted.
  Cr16Run();
  CpuHooks.CpuRunning = 1;
  FailNextReply(kPvCmdSdiReadSdiReg);
  EXPECT_TRUE(Cr16IsRunning());
  CpuHooks.CpuRunning = 0;
  FailNextReply(kPvCmdSdiReadSdiReg);
  EXPECT_FALSE(Cr16IsRunning()) << "shown halted: stays so";
  EXPECT_TRUE(Cr16IsRunning()) << "read: the core runs";
}

// After a halt, the handlers of the dispatch table whose first two instructions are
// PUSH ...,R0 are reported, once per interrupt table: 192 entries of 16 bits with CFG bit 8
// clear; 32-bit entries with it set, up to the first handler beyond 24 bits.
TEST_F(Cr16ModuleTest, InterruptHandlersWithTheDoublePushAreReported) {
  static SdbDatabase Elf;
  Elf.Format = kFmtElf;
  TargetSeams.CodeDatabases = [] { return std::vector<SdbDatabase*>{&Elf}; };
  ConnectCr16();
  Poke(0x0A00, {0x10, 0x01, 0x00, 0x00});  // PUSH $2,R0, then something else
  for (uint32_t At : {0x0C00, 0x0E00, 0x1000}) Poke(At, {0x10, 0x01, 0x10, 0x01});  // PUSH twice
  const std::regex Warning(
      "<p><font color=red>WARNING</font>: Compiler anomaly detected at <a href=\"Zv4:NotifyFocus:([^\"]+)\">\\1</a> </p>\n");
  auto Reported = [&] {
    std::vector<std::string> Where;
    const std::string Text = Out.Text();
    for (auto It = std::sregex_iterator(Text.begin(), Text.end(), Warning); It != std::sregex_iterator(); ++It)
      Where.push_back((*It)[1]);
    Out.Clear();
    return Where;
  };
  auto Contains = [](const std::string& Where, const char* Digits) { return Where.find(Digits) != std::string::npos; };

  Cr16SetRegisterByName("INTB", 0x4000);
  Poke(0x4000, {0x00, 0x05, 0x00, 0x06});  // the clean handler, a double push
  Poke(0x4000 + 2 * 191, {0x00, 0x07});    // the last entry read
  Poke(0x4000 + 2 * 192, {0x00, 0x08});    // past the table
  Out.Clear();
  Cr16ShowRegisters(1);
  std::vector<std::string> Where = Reported();
  ASSERT_EQ(Where.size(), 2u) << Out.Text();
  EXPECT_TRUE(Contains(Where[0], "C00")) << Where[0];
  EXPECT_TRUE(Contains(Where[1], "E00")) << Where[1];
  EXPECT_EQ(LastIntBaseSeen, 0x4000u);
  Cr16ShowRegisters(1);
  EXPECT_TRUE(Reported().empty()) << "the same table again";

  Cr16SetRegisterByName("CFG", 0x100);
  Cr16SetRegisterByName("INTB", 0x5000);
  Poke(0x5000, {0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x07, 0x00, 0x00});
  Cr16ShowRegisters(1);
  Where = Reported();
  ASSERT_EQ(Where.size(), 1u);
  EXPECT_TRUE(Contains(Where[0], "C00")) << Where[0];
  RestoreDefaultTargetSeams();
}

// Successor rules of the text, in a table: words at the address, registers, whether calls
// are stepped over; the successor and the second target (0: none).
TEST_F(Cr16ModuleTest, SteppingSuccessors) {
  ConnectCr16();
  Cr16SetRegisterByName("RA", 0x1234);
  Cr16SetRegisterByName("SP", 0x8000);
  Cr16SetRegisterByName("ISP", 0x9000);
  Cr16SetRegisterByName("R3", 0x0100);
  Cr16SetRegisterByName("R4", 0x0002);
  Poke(0x8000, {0x11, 0x11, 0x22, 0x22, 0x40, 0x00, 0x01, 0x00});  // stack words
  Poke(0x9000, {0x00, 0x30, 0x01, 0x00});                          // interrupt stack
  struct Case {
    const char* What;
    std::vector<uint8_t> Bytes;
    uint16_t Length;
    uint8_t Over;
    uint32_t Next, Target;
    uint8_t OverAfter;
  };
  const uint32_t A = 0x2000;
  const std::vector<Case> Cases = {
      {"beq 8-bit forward", {0x01, 0x11}, 2, 0, A + 2, A + 0x22, 0},
      {"beq 8-bit backward", {0x01, 0x18}, 2, 0, A + 2, A + 0x102 - 0x200, 0},
      {"br 8-bit: the target only", {0xE1, 0x11}, 2, 1, A + 0x22, 0, 0},
      {"beq 16-bit displacement", {0x00, 0x18, 0xBC, 0x01}, 4, 0, A + 4, A + 0x1BC, 0},
      {"beq 16-bit negative displacement", {0x00, 0x18, 0x01, 0xFF}, 4, 0, A + 4, A - 0x100, 0},
      {"jump through RA: RA x 2 only", {0xEE, 0x0A}, 2, 0, 0x2468, 0, 0},
      {"jeq through (R4,R3)", {0x03, 0x0A}, 2, 0, A + 2, 0x40200, 0},
      {"bal (ra) disp24 stepped into", {0x00, 0xC0, 0x22, 0x00}, 4, 0, A + 0x22, 0, 0},
      {"bal (ra) disp24 stepped over", {0x00, 0xC0, 0x22, 0x00}, 4, 1, A + 4, 0, 1},
      {"bal (r1,r0) disp24 into", {0x10, 0x00, 0x00, 0x20, 0x22, 0x01}, 6, 0, A + 0x122, 0, 0},
      {"bal (r1,r0) disp24 over", {0x10, 0x00, 0x00, 0x20, 0x22, 0x01}, 6, 1, A + 6, 0, 0},
      {"jal (ra),(r4,r3) into", {0xD3, 0x00}, 2, 0, 0x40200, 0, 0},
      {"jal (ra),(r4,r3) over", {0xD3, 0x00}, 2, 1, A + 2, 0, 1},
      {"jal (r1,r0),(r4,r3)", {0x14, 0x00, 0x30, 0x80}, 4, 0, 0x40200, 0, 0},
      {"beq0b r1, +8", {0x31, 0x0C}, 2, 0, A + 2, A + 8, 0},
      {"popret $2,r0 (RA in its register)", {0x10, 0x03}, 2, 0, 0x2468, 0, 0},
      {"popret $2,r0,RA (RA on the stack)", {0x90, 0x03}, 2, 0, (1u << 17) | (0x0040 * 2), 0, 0},
      {"popret $2,r13 (RA popped last)", {0x1D, 0x03}, 2, 0, (0x2222u << 17) | (0x1111 * 2), 0, 0},
      {"retx: the interrupt stack", {0x03, 0x00}, 2, 0, (1u << 17) | ((0x3000 * 2) & 0x1FFFF), 0, 0},
      {"add: fall-through only", {0x12, 0x61}, 2, 1, A + 2, 0, 0},
      // Bits 8..11 of 12 or more outside the compare-with-zero opcodes: no branch.
      {"movxb: fall-through only", {0x12, 0x5C}, 2, 0, A + 2, 0, 0},
  };
  for (const Case& C : Cases) {
    std::vector<uint8_t> Bytes = C.Bytes;
    Bytes.resize(6, 0);
    Poke(A, Bytes);
    uint8_t Over = C.Over;
    CpuLocation Next{}, Target{};
    Cr16NextPcs(1, A, C.Length, &Over, &Next, &Target);
    EXPECT_EQ(Next.Address, C.Next & 0xFFFFFF) << C.What;
    EXPECT_EQ(Target.Address, C.Target) << C.What;
    EXPECT_EQ(Over, C.OverAfter) << C.What;
  }
}

// cr16-elf objdump's branch targets in the committed corpus (tests/corpus): for every
// branch and call with a constant target, the successors name that target.
TEST_F(Cr16ModuleTest, SuccessorsAgreeWithObjdumpsBranchTargets) {
  ConnectCr16();
  int Checked = 0;
  for (const char* File : {"assembled.txt", "systematic.txt"}) {
    std::ifstream In(std::string(CR16_CORPUS) + "/" + File);
    ASSERT_TRUE(In) << File;
    static const std::regex Line(R"(^([0-9a-f]{8}) ([0-9a-f]{16}) (\d)\t(b[a-z0-9?]*)\t(.*)$)");
    static const std::regex TargetText(R"(\*[+-]0x([0-9a-f]+))");
    std::string Text;
    while (std::getline(In, Text)) {
      std::smatch M, T;
      if (!std::regex_match(Text, M, Line)) continue;
      const std::string Operands = M[5];
      if (!std::regex_search(Operands, T, TargetText)) continue;
      const std::string Name = M[4];
      const uint32_t W1 = uint32_t(std::stoul(M[2].str().substr(2, 2) + M[2].str().substr(0, 2), nullptr, 16));
      const uint32_t Top = uint32_t(std::stoul(M[2].str().substr(6, 1), nullptr, 16));
      // Where objdump reads what the processor does not (tests/README.md, as the
      // disassembler's test): the unused top nibbles 1 and 3 after the escape word 0x0010,
      // and bit 8 of BNE0B and BNE0W as a fifth displacement bit (0x20 more).
      if (W1 == 0x0010 && (Top == 1 || Top == 3)) continue;
      const uint32_t Skew = (Name == "bne0b" || Name == "bne0w") ? 0x20 : 0;
      // For the compare-with-zero branches objdump prints the displacement.
      const uint32_t Base = Name.rfind("beq0", 0) == 0 || Name.rfind("bne0", 0) == 0 ? uint32_t(std::stoul(M[1], nullptr, 16)) : 0;
      const uint32_t Address = uint32_t(std::stoul(M[1], nullptr, 16));
      const uint16_t Length = uint16_t(std::stoi(M[3]));
      const uint32_t Expected = (Base + uint32_t(std::stoul(T[1], nullptr, 16)) - Skew) & 0xFFFFFF;
      std::vector<uint8_t> Bytes(8);
      for (int i = 0; i < 8; ++i) Bytes[i] = uint8_t(std::stoul(M[2].str().substr(2 * i, 2), nullptr, 16));
      Poke(Address, Bytes);
      uint8_t Over = 0;
      CpuLocation Next{}, Target{};
      Cr16NextPcs(1, Address, Length, &Over, &Next, &Target);
      const bool Always = Name == "br" || Name == "bal";
      if (Always)
        EXPECT_EQ(Next.Address, Expected) << Text;
      else
        EXPECT_TRUE(Target.Address == Expected || (Target.Address == 0 && Next.Address == Expected)) << Text;
      ++Checked;
    }
  }
  EXPECT_GT(Checked, 300);
}

TEST_F(Cr16ModuleTest, VariablesInRegistersAndStackSlots) {
  ConnectCr16();
  for (uint8_t i = 0; i < 12; ++i) SetCpu(i, uint16_t(0x1100 * (i + 1)));
  SetCpu(0x0C, 0xC0C0);
  SetCpu(0x2C, 0xC1C1);
  SetCpu(0x0E, 0xAAAA);
  SetCpu(0x2E, 0xBBBB);
  SetCpu(0x0F, 0x0100);  // SP
  Poke(0x0108, {1, 2, 3, 4});
  struct Case {
    uint32_t Number, Length;
    std::vector<uint8_t> Bytes;
  };
  const std::vector<Case> Cases = {
      {0, 2, {0x00, 0x11}},
      {12, 4, {0xC0, 0xC0, 0x55, 0x55}},  // a low half only; the rest stays
      {14, 4, {0xAA, 0xAA, 0xBB, 0xBB}},
      {46, 4, {0xAA, 0xAA, 0xBB, 0xBB}},
      {17, 2, {0x00, 0x22}},
      {33, 4, {0x00, 0x22, 0x00, 0x33}},
      {44, 4, {0xC0, 0xC0, 0xC1, 0xC1}},
      {49, 12, {0x00, 0x55, 0x00, 0x66, 0x00, 0x77, 0x00, 0x88, 0x55, 0x55, 0x55, 0x55}},  // at most 8
      {47, 4, {0x55, 0x55, 0x55, 0x55}},  // no register of this CPU: untouched
      {0xFFFFFFFF, 4, {0x55, 0x55, 0x55, 0x55}},
  };
  for (const Case& C : Cases) {
    std::vector<uint8_t> Buffer(C.Length, 0x55);
    const SdbLocation Loc(4, C.Number);
    Cr16ReadLocation(&Loc, 0, Buffer.data(), C.Length);
    EXPECT_EQ(Buffer, C.Bytes) << C.Number;
  }
  uint8_t Stack[3] = {};
  const SdbLocation Slot(2, 6);
  Cr16ReadLocation(&Slot, 2, Stack, 3);
  EXPECT_EQ(std::vector<uint8_t>(Stack, Stack + 3), std::vector<uint8_t>({1, 2, 3}));
  // A slot at the frame pointer R13 (cr16-elf-gcc's DW_OP_breg13), the offset signed.
  SetCpu(0x0D, 0x0110);
  SetCpu(0x2D, 0x0000);
  uint8_t Frame[4] = {};
  const SdbLocation Below(13, uint32_t(-8));
  Cr16ReadLocation(&Below, 0, Frame, 4);
  EXPECT_EQ(std::vector<uint8_t>(Frame, Frame + 4), std::vector<uint8_t>({1, 2, 3, 4}));
}

// cr16-elf-gcc -O1 keeps parameters and locals in registers and register pairs
// (locals/locals.c and its committed locals-O1.elf, built as the README says): each is a
// location of its function's block in the numbering the module reads (32 + n: the pair
// (Rn+1,Rn)), whether the expression stands alone or in a location list.
TEST(Cr16Locals, RegistersAndPairsOfAnO1Program) {
  SdbInit();
  ASSERT_EQ(SdbLoadFile((std::string(CR16_CORPUS) + "/../locals/locals-O1.elf").c_str(), kFmtElf, kSdbLoadSymbols,
                        nullptr, 0, 0),
            0);
  SdbEndLoad();
  std::multimap<std::string, std::pair<int32_t, uint32_t>> Found;
  for (uint32_t At : {0x1000u, 0x101Cu}) {  // mix and bump
    const SdbIter It = SdbFindCtxBlock(1, At, nullptr);
    const SdbCtxBlock* Block = It.Get<SdbCtxBlock>();
    if (!Block) Block = It.AtCursor<SdbCtxBlock>();
    ASSERT_NE(Block, nullptr) << At;
    for (SdbCtxSym* S = Block->FirstSym; S; S = S->Next)
      Found.insert({SdbNameText(&Block->Parent->Names, S->Name, false), {S->LocKind, S->LocValue}});
  }
  const auto At = [&](const char* Name) {
    const auto R = Found.equal_range(Name);
    std::vector<std::pair<int32_t, uint32_t>> V;
    for (auto I = R.first; I != R.second; ++I) V.push_back(I->second);
    return V;
  };
  using L = std::vector<std::pair<int32_t, uint32_t>>;
  EXPECT_EQ(At("a"), (L{{kLocCr16Reg, 34}}));  // (R3,R2)
  EXPECT_EQ(At("s"), (L{{kLocCr16Reg, 36}}));  // (R5,R4)
  EXPECT_EQ(At("x"), (L{{kLocCr16Reg, 2}}));   // R2
  EXPECT_FALSE(At("b").empty()) << "from its location list";
  SdbTerminate();
}

TEST_F(Cr16ModuleTest, CrashDumpRegistersAreReadByCheckedIndex) {
  // The dump's words by index, each index checked by the reader.
  static const uint32_t kWords[4] = {0x11111, 0x2222, 0x3333, 0x4444};
  TargetSeams.CrashdumpLoaded = [] { return true; };
  TargetSeams.DumpReadCpuRegister = [](int Reg) -> uint32_t { return Reg >= 0 && Reg < 4 ? kWords[Reg] : 0; };
  TargetSeams.DumpReadSdiRegister = [](uint32_t Reg) -> uint32_t { return Reg == 0 ? 1 : Reg == 121 ? 0xCAFE : 0; };
  ZvConfig.Box = kProbeMirk;
  ASSERT_TRUE(ConnectSdi() || true);
  SelectCpuModule();
  EXPECT_EQ(CpuHooks.CpuReadRegister(0), 0x1111u) << "16-bit registers";
  EXPECT_EQ(CpuHooks.CpuReadRegister(3), 0x4444u);
  EXPECT_EQ(CpuHooks.CpuReadRegister(29), 0u);
  CpuHooks.CpuWriteRegister(0, 7);
  EXPECT_EQ(CpuHooks.CpuReadRegister(0), 0x1111u);
  // The SDI+ registers of the dump: the loaded dump's section, or one set by the module's
  // user; numbers outside 0..127 are in none.
  EXPECT_EQ(SdiAccess.SdiReadSdiReg(121), 0xCAFEu);
  EXPECT_EQ(DumpReadSdiReg(-1), 0u);
  EXPECT_EQ(DumpReadSdiReg(128 + 121), 0u);
  const uint32_t Odd[3] = {121, 0x77, 122};  // a last pair cut short
  SetSdiDumpSection(Odd, sizeof Odd);
  EXPECT_EQ(DumpReadSdiReg(121), 0x77u);
  EXPECT_EQ(DumpReadSdiReg(122), 0u);
  SetSdiDumpSection(nullptr, 0);
  RestoreDefaultTargetSeams();
}

// pvsim's option --sdi puts the SDI+ model behind the probe, its CR16C core executing: the
// debugger connects to the program, halts the core, writes and reads its registers and
// memory, and steps the core over an instruction it wrote.
TEST(Cr16Pvsim, TheSdiOptionServesTheModel) {
  TempDir Probes, Home;
  chmod(Probes.Path().c_str(), 0700);
  const std::string Log = Home.File("pvsim.log");
  const int LogFd = open(Log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(LogFd, 0);
  ProcessOptions Options;
  Options.StdoutFd = Options.StderrFd = LogFd;
  pid_t Pid = -1;
  ASSERT_EQ(StartProcess(PVSIM_PROGRAM, {"--dir", Probes.Path(), "--no-serial-port", "--sdi"}, &Pid, Options), 0u);
  close(LogFd);
  struct End {
    pid_t Pid;
    ~End() { EndProcess(Pid, 2000); }
  } Ender{Pid};
  bool Up = false;
  for (int i = 0; i < 2400 && !Up; ++i) {  // a minute at most
    Up = TempDir::Read(Log).find("serial") != std::string::npos;
    if (!Up) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ASSERT_TRUE(Up) << TempDir::Read(Log);

  ScopedHome Scoped;
  ScopedEnv ProbeDir("PV_VIRTUAL_DIR", Probes.Path().c_str());
  ScopedEnv NoMirkDir("MIRKDIR", nullptr);
  ResetForCortexSwd();
  ResetRegistries();
  InstallComponents();
  ConfigureCr16OverSdi();
  ZvConfig.JtagIf = 0;
  ScopedPrintCapture Printed;
  ConnectTarget();
  EXPECT_EQ(Printed.Text().find("No target"), std::string::npos) << Printed.Text();
  SelectCpuModule();
  // Straight after the connect, with no halt first: a run from the program's start
  // executes it (the core once stood still there, taken as stopped at once).
  const uint8_t Loop[4] = {0x11, 0x32, 0xEF, 0x1F};  // addw $1, r1; br back to it
  WriteTargetMemory(1, 0x10000, Loop, sizeof Loop);
  InitBreakpoints();
  CpuRunControl(kRunFrom, 1, 0x10000);
  PollRunState(nullptr, 0);
  EXPECT_EQ(CpuHooks.CpuRunning, 1u) << Printed.Text();
  EXPECT_TRUE(Cr16IsRunning());
  Cr16Halt();
  EXPECT_GT(Cr16ReadRegister(1), 0u);
  EXPECT_GE(Cr16ReadPc(), 0x10000u);
  EXPECT_LE(Cr16ReadPc(), 0x10002u);
  Cr16Halt();
  EXPECT_FALSE(Cr16IsRunning());
  Cr16SetRegisterByName("R7", 0xABCD);
  EXPECT_EQ(Cr16ReadRegister(7), 0xABCDu);
  // movw $0x1234, r7 (as cr16-elf-as makes it: 4 bytes), then nop: the step executes the move.
  const uint8_t Code[6] = {0xB7, 0x5A, 0x34, 0x12, 0x00, 0x2C};
  WriteTargetMemory(1, 0x1000, Code, sizeof Code);
  Cr16WritePc(1, 0x1000);
  Cr16Step();
  EXPECT_EQ(Cr16ReadPc(), 0x1004u);
  EXPECT_EQ(Cr16ReadRegister(7), 0x1234u);
  const uint8_t Data[5] = {1, 2, 3, 4, 5};
  WriteTargetMemory(1, 0x3001, Data, 5);
  uint8_t Back[5] = {};
  ReadTargetMemory(1, 0x3001, Back, 5);
  EXPECT_EQ(std::vector<uint8_t>(Back, Back + 5), std::vector<uint8_t>(Data, Data + 5));
  DisconnectTarget();
  SdiAccess = kDefaultSdiAccess;
  ResetTargetLayer();
}

}  // namespace
