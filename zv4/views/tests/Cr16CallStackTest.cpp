// The call stack of a CR16C in the real program's layers: Zv4's run control, the CR16 and
// SDI+ modules through MirkApi.so to the virtual probe, whose SDI+ target executes a
// program on the CR16C core model (the corpus's asm/calls.S: three calls deep, each
// function saving RA on the stack). Stopped in the innermost function, the frames are the
// PC's, RA's and, from the scan of the stack above SP, the outermost caller's.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "Breakpoints.h"
#include "CallStack.h"
#include "Cr16Cpu.h"
#include "Cr16Program.h"
#include "Cr16SessionFixture.h"
#include "ElfImage.h"
#include "FrameTestApp.h"
#include "RunControl.h"
#include "Sdb.h"
#include "TargetAccess.h"
#include "TargetMemory.h"
#include "ZvPreferences.h"

namespace {

const std::string kElf = std::string(ZV_SOURCE_DIR) + "/sim/cr16core/tests/corpus/elf/asm-calls.elf";

class Cr16CallStack : public Cr16Session {
 protected:
  void SetUp() override { StartSession(kElf, 0x1000); }  // the entry: corpus.ld puts the start of .text there
};

TEST_F(Cr16CallStack, TheScanOfTheStackFindsTheCallersAboveRa) {
  const uint32_t Inner = Symbol("inner");
  ASSERT_TRUE(AddBreakpoint(kBptCode, 1, Inner, 0));
  CpuRunControl(kRunGo);
  ASSERT_TRUE(WaitStopped());
  DeleteAllBreakpoints();
  ASSERT_EQ(CpuHooks.CpuReadPc(), Inner);
  // The stack pointer the module gives is the core's: two pushes below the top.
  ASSERT_NE(CpuHooks.CpuStackPointer, nullptr);
  EXPECT_EQ(CpuHooks.CpuStackPointer().Address, 0x20000u - 8 - 6);

  ZvPreferences.Flags &= ~kPrefStackShowAnalyzed;
  QString Title;
  const StackList Frames = BuildCallStack({0, 0}, &Title);
  std::vector<std::string> Names;
  std::vector<uint32_t> Addresses;
  for (const StackEntry& F : Frames)
    if (Names.empty() || Names.back() != F.Name) {
      Names.push_back(F.Name);
      Addresses.push_back(F.Ra);
    }
  ASSERT_GE(Names.size(), 3u);
  EXPECT_EQ(Names[0], "inner");
  EXPECT_EQ(Names[1], "outer");
  EXPECT_EQ(Names[2], "main_fn") << "from the RA that outer saved on the stack";
  // Each caller's return address follows its call: a BAL of two words.
  for (size_t k = 1; k < 3; ++k) {
    uint8_t B[2] = {};
    ReadTargetMemory(1, Addresses[k] - 4, B, 2);
    EXPECT_EQ(B[1], 0xC0) << Names[k] << " returns to " << std::hex << Addresses[k];
  }
}

}  // namespace

namespace {

// The CR16C sample for the LMX510x (firmware/sample/cr16c): its stack is the 4 KB below
// __stack_top in RAM, with nothing named between the end of .bss and the stack's top, and
// main, the outermost function with a frame, calls sample_step for ever.
const std::string kSampleElf = std::string(ZV_SOURCE_DIR) + "/firmware/sample/cr16c/sample-lmx510x.elf";

// A symbol's address as binutils' nm reads it from the ELF (the linker's marks, such as
// the stack's top, are no symbols of the debugger's database); 0 when none.
uint32_t NmAddress(const std::string& Elf, const std::string& Name) {
  FILE* Pipe = popen(("nm " + Elf).c_str(), "r");
  if (!Pipe) return 0;
  char Line[512];
  uint32_t Address = 0;
  while (std::fgets(Line, sizeof Line, Pipe)) {
    unsigned Value = 0;
    char Type = 0, Symbol[400] = {};
    if (std::sscanf(Line, "%x %c %399s", &Value, &Type, Symbol) == 3 && Name == Symbol) Address = Value;
  }
  pclose(Pipe);
  return Address;
}

class Cr16SampleStackTop : public Cr16Session {
 protected:
  void SetUp() override { StartSession(kSampleElf, 0); }  // from the reset
  // The frames' names, a frame listed twice in a row (RA and its saved copy) once.
  std::vector<std::string> Frames() {
    QString Title;
    std::vector<std::string> Out;
    for (const StackEntry& F : BuildCallStack({0, 0}, &Title))
      if (Out.empty() || Out.back() != F.Name) Out.push_back(F.Name);
    return Out;
  }
};

TEST_F(Cr16SampleStackTop, TheWalkEndsWithMainsFrame) {
  const uint32_t Top = NmAddress(kSampleElf, "__stack_top");
  RunTo(Symbol("sample_factor"));
  const uint32_t Sp = CpuHooks.CpuStackPointer().Address;
  ASSERT_LT(Sp, Top);
  ASSERT_GT(Sp + 256, Top) << "four calls deep, the frames lie just below the top";
  // Above the top the RAM holds what ran before the program (on the part, the flash
  // monitor that wrote it into the flash): here the words a call of accumulate from
  // sample_step leaves, its return address halved, at the top itself and behind it.
  const uint32_t Stale = Symbol("sample_step") + 0x26;  // behind sample_step's BAL to accumulate
  for (uint32_t At : {Top, Top + 4, Top + 0x40, Top + 0x400}) WriteTarget32(1, At, Stale / 2);
  const std::vector<std::string> Chain = {"sample_factor", "scale", "accumulate", "sample_step", "main"};
  for (bool Analyzed : {false, true}) {
    SCOPED_TRACE(Analyzed ? "Show Analyzed" : "Show All");
    ZvPreferences.Flags = Analyzed ? ZvPreferences.Flags | kPrefStackShowAnalyzed
                                   : ZvPreferences.Flags & ~kPrefStackShowAnalyzed;
    EXPECT_EQ(Frames(), Chain) << "main (its call of sample_step, main+0x4) is the outermost frame";
  }
  ZvPreferences.Flags &= ~kPrefStackShowAnalyzed;
  // Stopped in main itself (at its call of sample_step, RA still left from its last call):
  // main's is the only frame.
  RunTo(Symbol("main") + 4);
  EXPECT_EQ(Frames(), std::vector<std::string>{"main"});
}

// Stopped where the program has no symbol (a PC in RAM above the stack's top), the call
// stack still begins with the PC's row, with its address and no name; RA's caller follows.
TEST_F(Cr16SampleStackTop, APcWithoutASymbolKeepsItsRow) {
  RunTo(Symbol("sample_factor"));
  const uint32_t Nowhere = NmAddress(kSampleElf, "__stack_top") + 0x100;
  CpuHooks.CpuWritePc(1, Nowhere);
  ASSERT_EQ(CpuHooks.CpuReadPc(), Nowhere);
  QString Title;
  const StackList Frames = BuildCallStack({0, 0}, &Title);
  ASSERT_GE(Frames.size(), 2u);
  EXPECT_TRUE(Frames.front().IsPcFrame);
  EXPECT_EQ(Frames.front().Address, Nowhere);
  EXPECT_EQ(DescribeFrame(Frames.front(), true).Address, QString::asprintf("%08X", Nowhere));
  EXPECT_EQ(DescribeFrame(Frames.front(), true).Symbol, "");
  EXPECT_STREQ(std::next(Frames.begin())->Name, "scale") << "RA returns into scale";
}

// The CR16C (not CR16C+) image: stopped in accumulate after its call of scale, RA left
// from that call, the frames are the callers' (accumulate saved its return address) and
// Step Out returns into sample_step behind its call of accumulate.
TEST_F(Cr16SampleStackTop, AfterACallRaIsNoFrameAndStepOutReturnsToTheCaller) {
  const SdbSymbol* Function = SdbFindSymbolByName("accumulate", nullptr).Get<SdbSymbol>();
  ASSERT_NE(Function, nullptr);
  const SdbXref* Last = SdbLineAt(1, Function->Value + Function->Size - 2);
  ASSERT_NE(Last, nullptr);
  const SdbXref* Sum = SdbLineAt(1, SdbLineAt(1, Last->Address - 1)->Address - 1);
  ASSERT_NE(Sum, nullptr);
  ASSERT_EQ(Sum->Line, 49u);
  RunTo(Sum->Address);
  const uint32_t Ra = Cr16ReadRegister(kCr16Ra) * 2;
  ASSERT_GT(Ra, Function->Value) << "RA returns into accumulate, from its call of scale";
  ASSERT_LT(Ra, Function->Value + Function->Size);
  QString Title;
  std::vector<std::string> Names;
  uint32_t Caller = 0;  // the call in sample_step
  for (const StackEntry& F : BuildCallStack({0, 0}, &Title)) {
    Names.push_back(F.Name);
    if (!Caller && std::string(F.Name) == "sample_step") Caller = F.Address;
  }
  EXPECT_EQ(std::count(Names.begin(), Names.end(), "accumulate"), 1) << "only the PC's frame";
  Names.erase(std::unique(Names.begin(), Names.end()), Names.end());
  EXPECT_EQ(Names, (std::vector<std::string>{"accumulate", "sample_step", "main"}));
  uint8_t B[2] = {};
  ReadTargetMemory(1, Caller, B, 2);
  EXPECT_EQ(B[1], 0xC0) << "the frame's address is sample_step's BAL";
  StepOut();
  ASSERT_TRUE(WaitStopped());
  EXPECT_EQ(CpuHooks.CpuReadPc(), Caller + 4);
}

}  // namespace
