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
#include "ElfImage.h"
#include "FrameTestApp.h"
#include "RunControl.h"
#include "Sdb.h"
#include "SdiFixture.h"
#include "TargetAccess.h"
#include "TargetMemory.h"
#include "ZvPreferences.h"

namespace {

const std::string kElf = std::string(ZV_SOURCE_DIR) + "/sim/cr16core/tests/corpus/elf/asm-calls.elf";

class Cr16CallStack : public TargetTest {
 protected:
  void SetUp() override {
    FrameTestApp();
    TargetTest::SetUp();
    ResetRegistries();
    InstallComponents();
    ConfigureCr16OverSdi();
    ZvConfig.Cpu = kCpuCr16cPlus;
    SdbInit();
    ASSERT_EQ(SdbLoadFile(kElf.c_str(), kFmtElf, kSdbLoadSymbols, nullptr, 0, 0), 0);
    SdbEndLoad();
    auto Target = std::make_unique<pvsim::SdiTarget>();
    std::string Error;
    ASSERT_TRUE(pvsim::LoadElfImage(kElf, Target->Memory(pvsim::MemSpace::Sdi), &Error)) << Error;
    Target->EnableExecution(true);
    Target->SetRealTime(true);
    StartProbe("pvsim0", std::move(Target));
    ConnectTarget();
    SelectCpuModule();
    InitBreakpoints();
    Cr16Halt();
    ASSERT_FALSE(Cr16IsRunning());
    Cr16WritePc(1, 0x1000);  // the entry: corpus.ld puts the start of .text there
  }
  void TearDown() override {
    SdiAccess = kDefaultSdiAccess;
    TargetTest::TearDown();
    SdbTerminate();
  }
  uint32_t Symbol(const char* Name) {
    const SdbSymbol* S = SdbFindSymbolByName(Name, nullptr).Get<SdbSymbol>();
    EXPECT_NE(S, nullptr) << Name;
    return S ? S->Value : 0;
  }
  bool WaitStopped(int Ms = 10000) {
    const auto End = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms);
    while (std::chrono::steady_clock::now() < End) {
      PollRunState(nullptr, 0);
      if (!CpuHooks.CpuRunning) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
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
