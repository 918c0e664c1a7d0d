// Stops of the CR16C cores over SDI+ say their cause: on the LMX5100 (executing its flash on
// the model) a breakpoint of the user's is reached; a run off the end of the flash ends in a
// bus fault at 40000 whatever breakpoint's range holds that address; an automatic
// breakpoint says it is one. On the SC14452 (executing its RAM) the program's own break
// instruction is one, also where a breakpoint of the user's is set but disabled.
#include <functional>
#include <regex>

#include "Sc144xxPartFixture.h"
#include "TargetSeams.h"

namespace {

class Sc144xxStopTest : public Sc144xxPartTest {
 protected:
  void TearDown() override {
    TargetSeams.CodeTop = nullptr;
    SetAutomaticBreakpoints(false);
    DeleteAllBreakpoints();
    Sc144xxPartTest::TearDown();
  }
};

TEST_F(Sc144xxStopTest, AStopSaysItsCause) {
  constexpr uint32_t kFrom = 0x3FFFA;  // LMX5100: three "br +2" up to the flash's end
  constexpr uint32_t kRam = 0x1000;    // SC14452: "br +2", then the program's "excp bpt"
  const struct {
    uint32_t Part;
    const char* Name;
    std::function<void()> Breakpoints;
    const char* Line;  // as a regular expression, the run time after it
  } cases[] = {
      {kLmx, "a breakpoint of the user's", [] { AddBreakpoint(kBptCode, 1, 0x3FFFE, 0); }, "Reached breakpoint at 3FFFE"},
      {kLmx, "a bus fault", [] {}, "CPU stopped at 40000: bus fault, no instruction can be fetched at the PC"},
      {kLmx, "a bus fault where a data breakpoint's range holds the PC",
       [] { SetDataBreakpoint(kBptWrite, 1, 0x40000, 4); },
       "CPU stopped at 40000: bus fault, no instruction can be fetched at the PC"},
      {kLmx, "the automatic breakpoint past the program",
       [] {
         TargetSeams.CodeTop = [] { return uint32_t(0x40000); };
         SetAutomaticBreakpoints(true);
         ResolveBreakpoints();
       },
       "CPU stopped at 40000: automatic breakpoint"},
      {452, "the program's break instruction", [] {}, "CPU stopped at 1002: break instruction"},
      {452, "the program's break instruction where a disabled breakpoint of the user's is",
       [] {
         AddBreakpoint(kBptCode, 1, 0x1002, 0);
         EnableBreakpoint(0, false);
       },
       "CPU stopped at 1002: break instruction"},
      {452, "a breakpoint of the user's", [] { AddBreakpoint(kBptCode, 1, 0x1002, 0); }, "Reached breakpoint at 1002"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    StartPart(c.Part);
    if (c.Part == kLmx) {
      WithTarget([](pvsim::SparseTarget& T) {
        std::vector<uint8_t>& flash = pvsim::Lmx510xFlash::Of(T)->Flash();
        for (uint32_t at = kFrom; at < flash.size(); at += 2) {
          flash[at] = 0xE1;  // br +2
          flash[at + 1] = 0x10;
        }
        return 0;
      });
    } else {
      const uint8_t code[4] = {0xE1, 0x10, 0xC8, 0x00};  // br +2; excp bpt
      SdiAccess.SdiWriteMem(kRam, code, sizeof code);
    }
    ZvConfig.DebugFlags |= 0x1;  // SDI+ automatic freeze: no line about it after a stop
    c.Breakpoints();
    Events.Clear();
    CpuRunControl(kRunFrom, 1, c.Part == kLmx ? kFrom : kRam);
    ASSERT_TRUE(WaitForRunStop());
    EXPECT_TRUE(std::regex_match(Events.Printed(), std::regex(std::string(c.Line) + " \\(.*runtime.*\\)\n")))
        << Events.Printed();
    TargetSeams.CodeTop = nullptr;
    SetAutomaticBreakpoints(false);
    DeleteAllBreakpoints();
    DisconnectTarget();
    Probes.clear();
  }
}

}  // namespace
