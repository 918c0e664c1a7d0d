#pragma once
// The CR16C debugging sessions in the real program's layers: Zv4's run control, the CR16
// module and the SDI+ module through MirkApi.so to the virtual probe, whose SDI+ target
// executes a cr16-elf program on the CR16C core model. StartSession loads the program's
// symbols and image, connects, and leaves the core halted at the program's entry.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Breakpoints.h"
#include "Cr16Cpu.h"
#include "ElfImage.h"
#include "FrameTestApp.h"
#include "RunControl.h"
#include "Sdb.h"
#include "SdiFixture.h"
#include "TargetAccess.h"
#include "TargetFixture.h"

// How a session loads its program: the symbol database's load flags, relocation kind and
// offset, as a load set gives them (the symbols alone by default; with the code, the
// program image), and the core.
struct Cr16Load {
  uint32_t Flags = kSdbLoadSymbols;
  int32_t Relocation = 0, Offset = 0;
  int32_t Cpu = kCpuCr16cPlus;
};

class Cr16Session : public TargetTest {
 protected:
  void StartSession(const std::string& Elf, uint32_t Entry, Cr16Load How = Cr16Load()) {
    FrameTestApp();
    TargetTest::SetUp();
    ResetRegistries();
    InstallComponents();
    ConfigureCr16OverSdi();
    ZvConfig.Cpu = How.Cpu;
    SdbInit();
    ASSERT_EQ(SdbLoadFile(Elf.c_str(), kFmtElf, How.Flags, nullptr, How.Relocation, How.Offset), 0);
    SdbEndLoad();
    auto Target = std::make_unique<pvsim::SdiTarget>();
    std::string Error;
    ASSERT_TRUE(pvsim::LoadElfImage(Elf, Target->Memory(pvsim::MemSpace::Sdi), &Error)) << Error;
    Target->EnableExecution(true);
    Target->SetRealTime(true);
    StartProbe("pvsim0", std::move(Target));
    ConnectTarget();
    SelectCpuModule();
    InitBreakpoints();
    Cr16Halt();
    ASSERT_FALSE(Cr16IsRunning());
    Cr16WritePc(1, Entry);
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
  bool WaitStopped(int Ms = 10000) { return WaitForRunStop(Ms); }
  // Runs to a breakpoint at Address and removes it again.
  void RunTo(uint32_t Address) {
    ASSERT_TRUE(AddBreakpoint(kBptCode, 1, Address, 0));
    CpuRunControl(kRunGo);
    ASSERT_TRUE(WaitStopped());
    DeleteAllBreakpoints();
    ASSERT_EQ(CpuHooks.CpuReadPc(), Address);
  }
};
