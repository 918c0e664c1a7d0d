// The call stack of a CR16C in the real program's layers: Zv4's run control, the CR16 and
// SDI+ modules through MirkApi.so to the virtual probe, whose SDI+ target executes a
// program on the CR16C core model (the corpus's asm/calls.S: three calls deep, each
// function saving RA on the stack). Stopped in the innermost function, the frames are the
// PC's, RA's and, from the scan of the stack above SP, the outermost caller's.
#include <gtest/gtest.h>

#include <chrono>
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
