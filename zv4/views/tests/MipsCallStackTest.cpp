// The call stack of an M14Kc in QEMU behind the virtual probe, running the MIPS sample
// (firmware/sample/mips, MIPS32 code): Zv4's run control, the EJTAG and MIPS modules and the
// call stack above them. Each row below the PC's stands on the call of the function of the
// row above it, where mips-linux-gnu-objdump lists that jal (the return address less the
// call and its delay slot), not between two instructions.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "CallStack.h"
#include "MipsQemuFixture.h"
#include "RunControl.h"
#include "ZvPreferences.h"

namespace {

// Every jal of the image as objdump lists it: its address and its target.
std::map<uint32_t, uint32_t> ObjdumpCalls() {
  std::map<uint32_t, uint32_t> Calls;
  FILE* Pipe = popen(("mips-linux-gnu-objdump -d " + MipsSamplePath() + " 2>/dev/null").c_str(), "r");
  if (!Pipe) return Calls;
  char Line[512];
  while (std::fgets(Line, sizeof Line, Pipe)) {
    unsigned Address = 0, Word = 0, Target = 0;
    if (std::sscanf(Line, " %x: %x jal %x", &Address, &Word, &Target) == 3) Calls[Address] = Target;
  }
  pclose(Pipe);
  return Calls;
}

class MipsCallStack : public MipsQemuFixture {
 protected:
  void SetUp() override {
    MipsQemuFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    UseRunControl();
  }
  void RunTo(const char* Function) {
    ASSERT_TRUE(AddBreakpoint(kBptCode, 1, Symbol(Function), 0));
    CpuRunControl(kRunGo);
    ASSERT_TRUE(WaitForRunStop(60000));
    DeleteAllBreakpoints();
    ASSERT_EQ(CpuHooks.CpuReadPc(), Symbol(Function));
  }
  // The frames, a frame listed twice in a row (RA and its saved copy) once.
  static std::vector<StackEntry> Frames() {
    QString Title;
    std::vector<StackEntry> Out;
    for (const StackEntry& F : BuildCallStack({0, 0}, &Title))
      if (Out.empty() || Out.back().Address != F.Address) Out.push_back(F);
    return Out;
  }
};

TEST_F(MipsCallStack, RowsStandOnTheCallsObjdumpLists) {
  const std::map<uint32_t, uint32_t> Calls = ObjdumpCalls();
  ASSERT_FALSE(Calls.empty()) << "mips-linux-gnu-objdump is needed (binutils-mips-linux-gnu)";
  RunTo("sample_factor");
  const std::vector<std::string> Chain = {"sample_factor", "scale", "accumulate", "sample_step", "main", "_start"};
  for (bool Analyzed : {false, true}) {
    SCOPED_TRACE(Analyzed ? "Show Analyzed" : "Show All");
    ZvPreferences.Flags = Analyzed ? ZvPreferences.Flags | kPrefStackShowAnalyzed
                                   : ZvPreferences.Flags & ~kPrefStackShowAnalyzed;
    const std::vector<StackEntry> Rows = Frames();
    std::vector<std::string> Names;
    for (const StackEntry& F : Rows) Names.push_back(F.Name);
    EXPECT_EQ(Names, Chain);
    for (size_t k = 1; k < Rows.size(); ++k) {
      const StackEntry& F = Rows[k];
      SCOPED_TRACE(F.Name);
      const auto Call = Calls.find(F.Address);
      ASSERT_NE(Call, Calls.end()) << std::hex << F.Address << " is no jal of objdump's";
      EXPECT_EQ(Call->second, Rows[k - 1].FunctionStart.Address) << "the call of the row above";
      EXPECT_EQ(F.Ra, F.Address + 8) << "behind the jal and its delay slot";
      EXPECT_EQ(DescribeFrame(F, !Analyzed).Address, QString::asprintf("%08X", F.Address));
      EXPECT_EQ(F.Target.Address, Call->second) << "the row's call has its fixed target";
    }
  }
}

// Reset into debug mode, the core waits at the reset vector, where the program has no
// symbol: the call stack still begins with the PC's row, with its address.
TEST_F(MipsCallStack, APcWithoutASymbolKeepsItsRow) {
  RunTo("sample_factor");
  ResetTarget(kResetDebug, false);
  ASSERT_EQ(CpuHooks.CpuReadPc(), 0xBFC00000u);
  QString Title;
  const StackList Rows = BuildCallStack({0, 0}, &Title);
  ASSERT_FALSE(Rows.empty());
  EXPECT_TRUE(Rows.front().IsPcFrame);
  EXPECT_EQ(Rows.front().Address, 0xBFC00000u);
  EXPECT_EQ(DescribeFrame(Rows.front(), true).Address, "BFC00000");
  EXPECT_EQ(DescribeFrame(Rows.front(), true).Symbol, "");
}

}  // namespace
