// The EJTAG and MIPS modules through MirkApi.so and the virtual probe's plain target, whose
// EJTAG register files and memory the tests set: connect, the register panel and its
// help, registers by name, the access error, stepping successors and the resets.
#include <gtest/gtest.h>

#include "RunControl.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "CpuPanel.h"
#include "EjtagModule.h"
#include "Faults.h"
#include "MipsCpu.h"
#include "MipsDisassembler.h"
#include "PvProtocol.h"
#include "Sdb.h"
#include "TargetEvents.h"
#include "TargetFixture.h"
#include "TargetMemory.h"
#include "TargetSeams.h"

using pvsim::Cp0RegNumber;
using pvsim::MemSpace;
using pvsim::RegFile;
using pvsim::SparseTarget;

namespace {

// A panel line without its colour bytes.
std::string Plain(int Line) {
  std::string out;
  for (const char* p = CpuWindow.Lines[Line]; *p; ++p)
    if (uint8_t(*p) >= 0x20) out += *p;
  return out;
}

class MipsModuleTest : public TargetTest {
 protected:
  void SetUp() override {
    TargetTest::SetUp();
    InstallComponents();
    ZvConfig.Cpu = kCpuM14k;
    ZvConfig.DebugModule = kModuleEjtag;
    ZvConfig.JtagIf = 0;
    StartProbe();
    Capture.Clear();
  }
  // The core halted in debug mode with registers r[i] = 0x1000 + i and the PC at Pc.
  void Halted(uint32_t Pc) {
    WithTarget([&](SparseTarget& t) {
      t.SetRegister(RegFile::EjtagJtag, kEjtagControlRegister, 0x0000C008);
      for (uint32_t i = 1; i < 32; ++i) t.SetRegister(RegFile::EjtagCpu, i, 0x1000 + i);
      t.SetRegister(RegFile::EjtagCpu, kMipsBlockStatus, 0x00400004);
      t.SetRegister(RegFile::EjtagCpu, kMipsBlockCause, 0x00800024);  // ExcCode 9 (Bp)
      t.SetRegister(RegFile::EjtagCpu, kMipsBlockPc, Pc);
      t.SetRegister(RegFile::EjtagCp0, Cp0RegNumber(14, 0), 0x80000200);
      t.SetRegister(RegFile::EjtagCp0, Cp0RegNumber(12, 2), 0);
    });
  }
  // Connects; what it printed.
  std::string ConnectMips() {
    ConnectTarget();
    SelectCpuModule();
    return Printed();
  }
  std::string Printed() {
    std::string s = Capture.Text();
    Capture.Clear();
    return s;
  }
  ScopedPrintCapture Capture;
};

TEST_F(MipsModuleTest, WithoutSuitableProbeTheDefaultsReadNothing) {
  ZvConfig.Box = kProbeExternal;
  EXPECT_FALSE(ConnectEjtag());
  uint8_t Buffer[4] = {};
  EXPECT_NE(EjtagAccess.EjtagReadMem(0x80000000, Buffer, 4), 0u);
  EXPECT_EQ(Buffer[0], 0xEE);
  EXPECT_EQ(Buffer[3], 0xEE);
  uint32_t Words[3] = {1, 2, 3};
  EXPECT_NE(EjtagAccess.EjtagReadCpuRegs(3, Words), 0u);
  EXPECT_EQ(Words[2], 0u);
  EXPECT_EQ(EjtagAccess.EjtagReadJtag(kEjtagControlRegister), 0u);
}

TEST_F(MipsModuleTest, ConnectsAndShowsTheRegistersOfTheStop) {
  Halted(0x80000100);
  EXPECT_EQ(ConnectMips().find("No target"), std::string::npos);
  ASSERT_TRUE(MipsInDebugMode);
  MipsShowRegisters(1);
  EXPECT_EQ(CpuWindow.LineWidth, 14);
  EXPECT_EQ(Plain(4), "A0 : 00001004");
  EXPECT_EQ(Plain(31), "RA : 0000101F");
  EXPECT_EQ(Plain(34), "ST : 00400004");
  EXPECT_EQ(Plain(35), "CSE: 00800024");
  EXPECT_EQ(Plain(36), "PC : 80000100");
  EXPECT_EQ(Plain(37), "EPC: 80000200");
  EXPECT_EQ(Plain(39), "PRE: 00000000");
  EXPECT_EQ(MipsRegisterSnapshot[kMipsSnapPc], 0x80000100u);
  EXPECT_EQ(MipsReadPc(), 0x80000100u);
  // A changed register is written again in the changed colour; the others stay.
  WithTarget([](SparseTarget& t) { t.SetRegister(RegFile::EjtagCpu, 5, 0xCAFE); });
  CpuWindow.Lines[4][0] = 'x';
  MipsShowRegisters(0);
  EXPECT_EQ(Plain(5), "A1 : 0000CAFE");
  EXPECT_NE(std::string(CpuWindow.Lines[5]).find('\x15'), std::string::npos);
  EXPECT_EQ(CpuWindow.Lines[4][0], 'x');
  // A step: red only what the step changed; A1, red from the stop before, is plain again,
  // and a poll of the halted core after it keeps the step's marks.
  StepInstruction(false);  // the one-instruction step of run control
  ASSERT_TRUE(MipsInDebugMode);
  WithTarget([](SparseTarget& t) { t.SetRegister(RegFile::EjtagCpu, 6, 0xBEEF); });
  for (int poll = 0; poll < 2; ++poll) {
    MipsShowRegisters(0);
    EXPECT_EQ(std::string(CpuWindow.Lines[5]), "\x17" "A1 \x17: \x17" "0000CAFE\x17") << poll;
    EXPECT_EQ(std::string(CpuWindow.Lines[6]), "\x17" "A2 \x17: \x15" "0000BEEF\x17") << poll;
  }
  // The return address of step out: RA, or EPC while Status has EXL or ERL.
  EXPECT_EQ(MipsReturnAddress().Address, 0x80000200u);
}

// A snapshot of the halted core whose register read failed (the block's reply came empty)
// gives no register as a value: the panel shows the registers as not read (and their help
// says so), a jump through a register has no successor found in them, the return address is
// not known; the next snapshot that reads draws every line again, red where the value
// changed.
TEST_F(MipsModuleTest, ASnapshotWhoseRegisterReadFailedGivesNoRegisterAsAValue) {
  Halted(0x80000100);
  ConnectMips();
  WithTarget([](SparseTarget& t) { t.Memory(MemSpace::Ejtag).Poke32(0x80000100, 0x03e00008); });  // jr ra
  MipsShowRegisters(1);
  ASSERT_EQ(Plain(31), "RA : 0000101F");
  FailNextReply(kPvCmdEjtagReadCpuRegs);
  MipsShowRegisters(0);
  ASSERT_EQ(FaultHits(), 1u);
  EXPECT_EQ(Plain(31), "RA : ????????");
  EXPECT_EQ(Plain(36), "PC : ????????");
  char Help[4096];
  MipsRegisterLineHelp(31, Help);
  EXPECT_NE(std::string(Help).find("Not read"), std::string::npos) << Help;
  {
    const ProbeCallWatch Calls;
    EXPECT_EQ(MipsReturnAddress(), (CpuLocation{0, 0})) << "not known";
    CpuLocation Next{}, Target{};
    uint8_t Over = 0;
    MipsNextPcs(1, 0x80000100, 4, &Over, &Next, &Target);
    EXPECT_EQ(Next.Space, 0) << "no successor";
    EXPECT_TRUE(Calls.ReadFailed());
    EXPECT_FALSE(Calls.Failed());
  }
  // The next snapshot reads: every line again, RA as the core holds it now.
  WithTarget([](SparseTarget& t) { t.SetRegister(RegFile::EjtagCpu, 31, 0x80000400); });
  MipsShowRegisters(0);
  EXPECT_EQ(std::string(CpuWindow.Lines[31]), "\x17" "RA \x17: \x15" "80000400\x17");
  EXPECT_EQ(std::string(CpuWindow.Lines[4]), "\x17" "A0 \x17: \x17" "00001004\x17");
  EXPECT_EQ(Plain(36), "PC : 80000100");
  CpuLocation Next{}, Target{};
  uint8_t Over = 0;
  MipsNextPcs(1, 0x80000100, 4, &Over, &Next, &Target);
  EXPECT_EQ(Next, (CpuLocation{1, 0x80000400}));
  EXPECT_EQ(MipsReturnAddress().Address, 0x80000200u) << "EPC: Status has ERL";
}

TEST_F(MipsModuleTest, WhileRunningOnlyThePcSampleShows) {
  Halted(0x80000100);
  ConnectMips();
  WithTarget([](SparseTarget& t) {
    t.SetRegister(RegFile::EjtagJtag, kEjtagControlRegister, 0x0000C000);
    t.SetRegister(RegFile::EjtagJtag, kEjtagPcSample, 0x80000444);
  });
  EXPECT_TRUE(MipsIsRunning());
  MipsShowRegisters(1);
  EXPECT_EQ(Plain(36), "PCS: 80000444");
  EXPECT_EQ(Plain(4), "A0 : 00000000");
  EXPECT_EQ(MipsReadRegister(4), 0u);
  char Html[4096];
  MipsRegisterLineHelp(36, Html);
  EXPECT_EQ(std::string(Html).rfind("Program counter sample\n80000444: ", 0), 0u) << Html;
}

TEST_F(MipsModuleTest, RegistersByName) {
  Halted(0x80000100);
  ConnectMips();
  MipsSetRegisterByName("a0", 0x1234);
  EXPECT_EQ(Printed(), "M14K register A0 set to 1234\n");
  EXPECT_EQ(WithTarget([](SparseTarget& t) { return t.Register(RegFile::EjtagCpu, 4); }), 0x1234u);
  MipsSetRegisterByName("cp0(15,1)", 0x12345678);
  EXPECT_EQ(Printed(), "CP0(15,1) set to 12345678\n");
  EXPECT_EQ(WithTarget([](SparseTarget& t) { return t.Register(RegFile::EjtagCp0, Cp0RegNumber(15, 1)); }),
            0x12345678u);
  // CP0 has registers 0 to 31 with selects 0 to 7: another number writes nothing.
  const auto Cp0Writes = [this] {
    size_t N = 0;
    for (const auto& a : Accesses(pvsim::AccessOp::RegWrite)) N += a.Unit == uint8_t(RegFile::EjtagCp0);
    return N;
  };
  ClearAccesses();
  for (const char* Name : {"cp0(32,0)", "cp0(15,8)", "cp0(4294967295,0)"}) {
    MipsSetRegisterByName(Name, 0x55);
    EXPECT_EQ(Printed(), "Error: No register " + std::string(Name).replace(0, 3, "CP0") +
                             " (registers 0 to 31, selects 0 to 7); nothing written.\n");
  }
  // The name is read whole: two decimal numbers that fit, the closing bracket last.
  for (const char* Name : {"cp0(10,0", "cp0(1,2)3", "cp0(-1,0)", "cp0(1,)", "cp0(,1)", "cp0(1 ,2)", "cp0(0x1,2)",
                           "cp0(4294967296,0)", "cp0(1,2,3)", "cp0()"}) {
    MipsSetRegisterByName(Name, 0x55);
    EXPECT_EQ(Printed(), "Error: '" + std::string(Name) +
                             "' is no register cp0(register,select) (both decimal numbers); nothing written.\n");
  }
  EXPECT_EQ(Cp0Writes(), 0u);
  // While the core runs (out of debug mode) nothing is written, and the line says so.
  WithTarget([](SparseTarget& t) { t.SetRegister(RegFile::EjtagJtag, kEjtagControlRegister, 0x0000C000); });
  ASSERT_TRUE(MipsIsRunning());
  ClearAccesses();
  MipsSetRegisterByName("a1", 0x77);
  MipsSetRegisterByName("cp0(15,1)", 0x77);
  EXPECT_EQ(Printed(), "Cannot set register A1 while the CPU is running.\n"
                       "Cannot set register CP0(15,1) while the CPU is running.\n");
  EXPECT_TRUE(Accesses(pvsim::AccessOp::RegWrite).empty());
  WithTarget([](SparseTarget& t) { t.SetRegister(RegFile::EjtagJtag, kEjtagControlRegister, 0x0000C008); });
  ASSERT_FALSE(MipsIsRunning());
  Printed();
  // The name matches without case, as every register name does.
  MipsSetRegisterByName("CP0(15,1)", 1);
  EXPECT_EQ(Printed(), "CP0(15,1) set to 1\n");
  MipsSetRegisterByName("cp1", 1);
  const std::string List = Printed();
  EXPECT_EQ(List.rfind("M14K registers:\n  AT, V0, ", 0), 0u) << List;
  EXPECT_NE(List.find("S0, \n  S1, "), std::string::npos) << List;
  EXPECT_NE(List.find("  er cp0(15,1) 12345678\n"), std::string::npos);
  // Block registers past 37 are never written.
  MipsWriteRegister(38, 5);
  EXPECT_EQ(WithTarget([](SparseTarget& t) { return t.Register(RegFile::EjtagCpu, 38); }), 0u);
}

// A double click on a register line focuses the address the line holds, as another
// sender's double click that gives the keyboard focus back: R1..R30 as shown, RA, the PC and
// EPC without bit 0 (the microMIPS mode), BadVAddr. The other lines, and a single click,
// focus nothing; nor does a value that lies outside kseg0 and kseg1, where these parts have
// their code and data (V0 = 1 is a number, not address 1).
TEST_F(MipsModuleTest, ADoubleClickedLineFocusesTheAddressItHolds) {
  Halted(0x80000101);
  // Odd registers hold small numbers, the even ones addresses of kseg0; V0 holds 1, R4 the
  // word just below kseg0, R28 an address of kseg2 and R30 one of kseg1.
  std::map<int, uint32_t> Want = {{31, 0x80000F00}, {36, 0x80000100}, {37, 0x80000200}, {38, 0x80001235}};
  const std::map<int, uint32_t> Special = {{2, 1}, {4, 0x7FFFFFFC}, {28, 0xC0000000}, {30, 0xBFC00000}};
  WithTarget([&](SparseTarget& t) {
    for (int i = 1; i <= 30; ++i) {
      const uint32_t v = Special.count(i) ? Special.at(i) : i % 2 ? uint32_t(i) : 0x80001000u + 4 * uint32_t(i);
      t.SetRegister(RegFile::EjtagCpu, uint32_t(i), v);
      if (v >= 0x80000000u && v <= 0xBFFFFFFFu) Want[i] = v;
    }
    t.SetRegister(RegFile::EjtagCpu, 31, 0x80000F01);
    t.SetRegister(RegFile::EjtagCpu, kMipsBlockBadVAddr, 0x80001235);
    t.SetRegister(RegFile::EjtagCp0, Cp0RegNumber(14, 0), 0x80000201);
  });
  ConnectMips();
  MipsShowRegisters(1);
  static std::vector<std::tuple<int, int, CpuLocation, bool>> Focused;
  Focused.clear();
  TargetSeams.NotifyFocusRange = [](int Sender, int Type, CpuLocation From, CpuLocation, bool Restore) {
    Focused.emplace_back(Sender, Type, From, Restore);
  };
  for (int Line = 0; Line < 40; ++Line) {
    SCOPED_TRACE(Plain(Line));
    Focused.clear();
    MipsRegisterLineActivate(Line, false);
    EXPECT_TRUE(Focused.empty()) << "a single click";
    MipsRegisterLineActivate(Line, true);
    decltype(Focused) Expected;
    if (Want.count(Line)) Expected.emplace_back(kFocusSenderOther, kFocusTypeDouble, CpuLocation{1, Want[Line]}, true);
    EXPECT_EQ(Focused, Expected);
  }
}

TEST_F(MipsModuleTest, AccessErrorOnThePreLineAndInItsHelp) {
  Halted(0x80000100);
  ConnectMips();
  MipsShowRegisters(1);
  char Html[4096];
  MipsRegisterLineHelp(39, Html);
  EXPECT_STREQ(Html, "EJTAG Processor Access error:\nNo error detected.");
  TargetEvents.EjtagAccessError(9, 0xFF200000);
  MipsShowRegisters(0);
  EXPECT_EQ(Plain(39), "PRE: FF200000");
  EXPECT_NE(std::string(CpuWindow.Lines[39]).find('\x15'), std::string::npos);
  MipsRegisterLineHelp(39, Html);
  EXPECT_EQ(std::string(Html), "EJTAG Processor Access error:\nMethod: ReadCP0\nFF200000: ");
  EXPECT_STREQ(EjtagAccessMethodName(18), "<unknown>");
  // A refresh clears it.
  MipsShowRegisters(1);
  EXPECT_EQ(EjtagAccessError.Method, 0u);
  // The Cause table names the exception code.
  MipsRegisterLineHelp(35, Html);
  EXPECT_NE(std::string(Html).find("Exception code (Bp, Breakpoint exception.)"), std::string::npos) << Html;
  EXPECT_EQ(std::string(Html).rfind("<TABLE width=600 border=\"1\"><TR> <TH align=left>CP0 Cause</TH>", 0), 0u);
}

// The undoing of a code start writes back only what differs from what the core holds now,
// EPC among it: when the registers or EPC could not be read now, nothing is written and the
// undoing says it failed; with them read it puts back each word the start changed.
TEST_F(MipsModuleTest, AStartIsUndoneOnlyFromWhatTheCoreHoldsNow) {
  Halted(0x80000100);
  ConnectMips();
  const std::vector<uint32_t> before = MipsSaveStartState();
  ASSERT_FALSE(before.empty());
  const auto started = [this] {
    WithTarget([](SparseTarget& t) {
      t.SetRegister(RegFile::EjtagCpu, 5, 0xCAFE);
      t.SetRegister(RegFile::EjtagCpu, kMipsBlockPc, 0x80001000);
      t.SetRegister(RegFile::EjtagCp0, Cp0RegNumber(14, 0), 0x80001234);
    });
  };
  const auto held = [this] {
    return WithTarget([](SparseTarget& t) {
      return std::vector<uint32_t>{t.Register(RegFile::EjtagCpu, 5), t.Register(RegFile::EjtagCpu, kMipsBlockPc),
                                   t.Register(RegFile::EjtagCp0, Cp0RegNumber(14, 0))};
    });
  };
  for (const int unread : {kPvCmdEjtagReadCpuRegs, kPvCmdEjtagReadCp0}) {
    SCOPED_TRACE(unread);
    started();
    pvsim::Fault empty;
    empty.Kind = pvsim::FaultKind::EmptyReply;
    empty.Command = unread;
    Probes[0]->Faults().Add(empty);
    ClearAccesses();
    EXPECT_FALSE(MipsRestoreStartState(before));
    EXPECT_TRUE(Accesses(pvsim::AccessOp::RegWrite).empty());
    EXPECT_EQ(held(), (std::vector<uint32_t>{0xCAFE, 0x80001000, 0x80001234}));
    Probes[0]->Faults().Clear();
  }
  EXPECT_TRUE(MipsRestoreStartState(before));
  EXPECT_EQ(held(), (std::vector<uint32_t>{0x1005, 0x80000100, 0x80000200}));
}

// Where the core's bus has nothing the probe's processor access fails: the probe reports
// the access error and the write fails (29, the library's write fault) instead of being
// said done; the bytes before the failed access are written and the next write lands.
TEST_F(MipsModuleTest, AWriteWhereTheBusHasNothingFails) {
  WithTarget([](SparseTarget& t) {
    auto& memory = t.Memory(MemSpace::Ejtag);
    memory.SetDefaultKind(pvsim::RegionKind::Unmapped);
    memory.AddRegion({0x80000000, 0x10000, pvsim::RegionKind::Ram, "ram"});
  });
  Halted(0x80000100);
  ConnectMips();
  const auto peek = [&](uint32_t Address, uint32_t Length) {
    return WithTarget([&](SparseTarget& t) { return t.Memory(MemSpace::Ejtag).Peek(Address, Length); });
  };
  EXPECT_FALSE(WriteTarget32(1, 0x90000000, 0x11223344));
  EXPECT_EQ(LastProbeError, 29u);
  const uint8_t bytes[4] = {1, 2, 3, 4};
  EXPECT_FALSE(WriteTargetMemory(1, 0x8000FFFE, bytes, 4));
  EXPECT_EQ(peek(0x8000FFFE, 2), (std::vector<uint8_t>{1, 2}));
  EXPECT_TRUE(WriteTarget32(1, 0x80000010, 0x11223344));
  EXPECT_EQ(LastProbeError, 0u);
  EXPECT_EQ(peek(0x80000010, 4), (std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11}));
}

TEST_F(MipsModuleTest, SteppingSuccessors) {
  Halted(0x80000100);
  ConnectMips();
  auto Put = [&](uint32_t Address, uint32_t Word) {
    WithTarget([&](SparseTarget& t) { t.Memory(MemSpace::Ejtag).Poke32(Address, Word); });
  };
  Put(0x80000100, 0x0c000080);  // jal 0x80000200
  Put(0x80000104, 0x00000000);
  Put(0x80000108, 0x42000018);  // eret
  Put(0x8000010C, 0x00852021);  // addu
  MipsShowRegisters(1);  // the snapshot of the stop (EPC)
  CpuLocation Next{}, Target{};
  uint8_t Over = 1;
  MipsNextPcs(1, 0x80000100, 4, &Over, &Next, &Target);
  EXPECT_EQ(Next.Address, 0x80000108u);  // over the call and its delay slot
  EXPECT_EQ(Target.Address, 0u);
  Over = 0;
  MipsNextPcs(1, 0x80000100, 4, &Over, &Next, &Target);
  EXPECT_EQ(Next.Address, 0x80000200u);
  Over = 1;
  MipsNextPcs(1, 0x80000108, 4, &Over, &Next, &Target);
  EXPECT_EQ(Next.Address, 0x80000200u);  // eret: the EPC of the stop
  MipsNextPcs(1, 0x8000010C, 4, &Over, &Next, &Target);
  EXPECT_EQ(Next.Address, 0x80000110u);
  // A jump through a register goes where the stop's register says, whatever a listing
  // decoded since (a lui into it, a load that ended what the listing knew of it).
  Put(0x80000110, 0x00400008);  // jr v0
  char Text[kMipsTextSize];
  uint16_t Length = 0;
  const uint8_t Lui[8] = {0x40, 0x80, 0x02, 0x3c};  // lui v0, 0x8040
  const uint8_t Load[8] = {0x00, 0x00, 0x82, 0x8c};  // lw v0, 0(a0)
  CpuHooks.CpuDisassemble(Text, 1, 0x80000300, Lui, &Length);
  CpuHooks.CpuDisassemble(Text, 1, 0x80000304, Load, &Length);
  Over = 0;
  MipsNextPcs(1, 0x80000110, 4, &Over, &Next, &Target);
  EXPECT_EQ(Next.Address, 0x1002u);
  // The break length: an SDBBP at the PC.
  Put(0x80000100, kMipsSdbbp);
  CpuHooks.CpuPc = {1, 0x80000100};
  EXPECT_EQ(MipsBreakLength(), 4);
  CpuHooks.CpuPc = {1, 0x8000010C};
  EXPECT_EQ(MipsBreakLength(), 0);
}

TEST_F(MipsModuleTest, ResetBySoftwareResetRegister) {
  Halted(0x80000100);
  ConnectMips();
  ZvConfig.EjtagSwReset = 1;
  ClearAccesses();
  MipsResetTarget(0);
  const auto Writes = Accesses(pvsim::AccessOp::MemWrite);
  bool Found = false;
  for (const auto& w : Writes)
    if (w.Address == 0xBFE02404 && w.Length == 2) Found = true;
  EXPECT_TRUE(Found);
  EXPECT_EQ(WithTarget([](SparseTarget& t) {
              uint8_t b[2];
              t.Memory(MemSpace::Ejtag).Read(0xBFE02404, b, 2);
              return uint32_t(b[0] | b[1] << 8);
            }),
            0x1080u);
  // Cause is cleared first.
  EXPECT_EQ(WithTarget([](SparseTarget& t) { return t.Register(RegFile::EjtagCp0, Cp0RegNumber(13, 0)); }), 0u);
}

// The output of a shell command line (nothing when it failed).
std::string Shell(const std::string& Command) {
  std::string Out;
  FILE* P = popen(Command.c_str(), "r");
  char B[512];
  while (P && std::fgets(B, sizeof B, P)) Out += B;
  if (P && pclose(P) != 0) Out.clear();
  return Out;
}

// A little-endian image with a microMIPS and a MIPS32 function, built by
// mips-linux-gnu-gcc here: the ELF reader marks the microMIPS one, so the decoder choice
// (no chip support installed) decodes it as microMIPS, instruction by instruction where
// mips-linux-gnu-objdump finds them, and a PC written in it is odd.
TEST_F(MipsModuleTest, FunctionsOfMicroMipsCodeDecodeAsMicroMips) {
  if (Shell("command -v mips-linux-gnu-gcc").empty()) GTEST_SKIP() << "mips-linux-gnu-gcc missing";
  const std::string Dir = Folder.Path() + "/";
  std::ofstream(Dir + "mm.c") << "__attribute__((micromips, noinline)) unsigned mm_add(unsigned a, unsigned b)\n"
                                 "{ return a * 3 + (b << 4) + (a ^ b); }\n"
                                 "__attribute__((nomicromips, noinline)) unsigned m32_add(unsigned a, unsigned b)\n"
                                 "{ return a * 5 + (b >> 2); }\n"
                                 "void _start(void) { for (;;) m32_add(mm_add(1, 2), 3); }\n";
  ASSERT_FALSE(Shell("mips-linux-gnu-gcc -EL -march=mips32r2 -mno-abicalls -fno-pic -G0 -O1 -ffreestanding "
                   "-nostdlib -static -minterlink-compressed -Wl,-Ttext=0x80001000 -Wl,-e,_start -Wl,--build-id=none "
                   "-o " + Dir + "mm.elf " + Dir + "mm.c && mips-linux-gnu-objcopy -O binary -j .text " + Dir +
                   "mm.elf " + Dir + "mm.bin && echo ok")
                   .empty());
  // objdump's instruction addresses per function.
  std::map<std::string, std::vector<uint32_t>> Insns;
  std::istringstream Dump(Shell("mips-linux-gnu-objdump -d " + Dir + "mm.elf"));
  std::string Line, Function;
  while (std::getline(Dump, Line)) {
    unsigned A = 0;
    char Name[64];
    if (std::sscanf(Line.c_str(), "%x <%63[^>]>:", &A, Name) == 2)
      Function = Name;
    else if (std::sscanf(Line.c_str(), " %x:\t", &A) == 1 && Line.find(":\t") != std::string::npos)
      Insns[Function].push_back(A);
  }
  // nm's function sizes: the padding after a function is no part of it.
  std::map<std::string, uint32_t> Size;
  std::istringstream Nm(Shell("mips-linux-gnu-nm -S " + Dir + "mm.elf"));
  while (std::getline(Nm, Line)) {
    unsigned A = 0, S = 0;
    char Name[64];
    if (std::sscanf(Line.c_str(), "%x %x %*c %63s", &A, &S, Name) == 3) Size[Name] = S;
  }
  for (auto& [Name, List] : Insns)
    while (!List.empty() && List.back() >= List.front() + Size[Name]) List.pop_back();
  ASSERT_FALSE(Insns["mm_add"].empty());
  ASSERT_FALSE(Insns["m32_add"].empty());
  std::ifstream In(Dir + "mm.bin", std::ios::binary);
  std::vector<uint8_t> Text((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  Text.resize(Text.size() + 8);

  SdbInit();
  ASSERT_EQ(SdbLoadFile((Dir + "mm.elf").c_str(), kFmtElf, kSdbLoadSymbols, nullptr, 0, 0), 0);
  SdbEndLoad();
  Halted(0x80001000);
  ConnectMips();
  for (const auto& [Name, Micro] : {std::pair<std::string, bool>{"mm_add", true}, {"m32_add", false}}) {
    const std::vector<uint32_t>& Want = Insns[Name];
    for (uint32_t A : Want) EXPECT_EQ(IsMicroMipsAt(1, A), Micro) << Name << std::hex << " " << A;
    // Walk the function with the module's decoder: the same boundaries as objdump's.
    std::vector<uint32_t> Ours;
    for (uint32_t A = Want.front(); A <= Want.back();) {
      Ours.push_back(A);
      char T[kMipsTextSize];
      uint16_t L = 0;
      MipsDisassemble(T, 1, A, &Text[A - 0x80001000], &L);
      A += (L == 8) ? 4 : L;  // a macro pair is two instructions
    }
    EXPECT_EQ(Ours, Want) << Name;
    MipsWritePc(1, Want[1]);
    EXPECT_EQ(CpuHooks.CpuPc.Address, Micro ? (Want[1] | 1) : Want[1]) << Name;
  }
  SdbTerminate();
}

}  // namespace
