#pragma once
// The CR16C parts with their cores executing, for the commands that must ask the core
// first (the erases) and for the stops the core makes itself: the LMX5100 (its flash
// controller), the SC14480 (its internal flash) and the SC14452 (its SPI flash), the CR16
// module selected, the core halted, the log empty; a core that runs a branch to itself in
// RAM, started by the debugger's run or behind its back; a command run by its handler.
#include <memory>
#include <string>

#include "Breakpoints.h"
#include "CpuHooks.h"
#include "Lmx510xFlashModel.h"
#include "RunControl.h"
#include "Sc144xxFixture.h"
#include "Sc144xxIntFlashModel.h"
#include "ZvMap.h"

inline constexpr uint32_t kLmx = 5100;

class Sc144xxPartTest : public Sc144xxTest {
 protected:
  void TearDown() override {
    MapDeleteAll();
    CpuHooks.CpuRunning = 0;
    Sc144xxTest::TearDown();
  }
  // The part with its core executing; its erases take a few polls only.
  void StartPart(uint32_t Part) {
    if (Part == kLmx) {
      auto target = std::make_unique<pvsim::Lmx510xTarget>(kLmx);
      target->EnableExecution(false);
      ZvConfig.Cpu = kCpuCr16c;
      StartProbe("pvsim0", std::move(target));
      Connect();
      WithTarget([](pvsim::SparseTarget& T) {
        pvsim::Lmx510xFlash& F = *pvsim::Lmx510xFlash::Of(T);
        F.PageEraseNs = F.InfoEraseNs = 4'000;
        F.WordNs = 1'000;
        for (size_t i = 0; i < F.Flash().size(); ++i) F.Flash()[i] = uint8_t(i);
        return 0;
      });
    } else {
      pvsim::Sc144xxOptions o;
      o.Chip = Part;
      o.Execute = true;
      StartChip(o);
      WithTarget([](pvsim::SparseTarget& T) {
        if (pvsim::Sc144xxIntFlash* F = pvsim::Sc144xxIntFlash::Of(T)) {
          F->PageEraseNs = 4'000;
          F->ProgramNs = 1'000;
          for (size_t i = 0; i < F->Program().size(); ++i) F->Program()[i] = uint8_t(i * 7);
          for (size_t b = 0; b < F->Layout().InfoBlocks.size(); ++b)
            for (size_t i = 0; i < F->Info(b).size(); ++i) F->Info(b)[i] = uint8_t(0x40 + b + i);
        }
        return 0;
      });
    }
    SelectCpuModule();
    InitBreakpoints();
    CpuRunControl(kRunHalt, 0, 0);
    ClearAccesses();
    Events.Clear();
  }
  // The part's RAM, where the core can run a branch to itself.
  static uint32_t RamOf(uint32_t Part) { return Part == kLmx ? 0xEC000 : Part == 480 ? 0x8000 : 0x1000; }
  // The core runs "br ." in RAM: started by the debugger's run (it knows), or behind its back
  // (it still believes the core halted).
  void RunCore(uint32_t Part, bool Known) {
    const uint32_t at = RamOf(Part);
    const uint8_t loop[2] = {0xE0, 0x10};
    SdiAccess.SdiWriteMem(at, loop, 2);
    if (Known) {
      CpuRunControl(kRunFrom, 1, at);
    } else {
      CpuHooks.CpuWritePc(1, at);
      SdiAccess.SdiCpuHaltControl(false);
    }
    ASSERT_FALSE(CoreHalted());
    ASSERT_EQ(CpuHooks.CpuRunning, Known ? 1 : 0);
    ClearAccesses();
    Events.Clear();
  }
  bool CoreHalted() {
    return WithTarget([](pvsim::SparseTarget& T) { return dynamic_cast<pvsim::SdiTarget&>(T).Halted(); });
  }
  void Run(const std::string& Line) {
    const std::string name = Line.substr(0, Line.find(' '));
    ZvCommandArgs args;
    for (size_t at = Line.find(' '); at != std::string::npos; at = Line.find(' ', at + 1))
      args.push_back(uint32_t(std::stoul(Line.substr(at + 1), nullptr, 16)));  // as "%N" gives them
    const ZvCommandHandler* handler = FindCommandHandler(name.c_str());
    ASSERT_TRUE(handler) << name;
    (*handler)(args);
  }
};
