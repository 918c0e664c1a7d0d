#pragma once
// The load tests' fixture: an SC144xx part of the virtual probe behind the real MirkApi.so,
// the load pipeline run headless (its run-control requests run on the GUI thread, as the
// main window runs them), Intel HEX fixtures written to the test's folder, and the flash
// models' contents and counters.
#include <algorithm>
#include <fstream>
#include <memory>

#include "CpuHooks.h"
#include "RunControl.h"
#include "Sc144xxFixture.h"
#include "Sc144xxIntFlash.h"
#include "Sc144xxIntFlashModel.h"
#include "Sc144xxMonitorModel.h"
#include "Sc144xxSpiModel.h"
#include "ZvFlashMonitor.h"
#include "ZvPreferences.h"
#include "ZvlLoad.h"
#include "ZvlTestSupport.h"


// The main window's part in a load: run-control requests of the load's thread run on the
// GUI thread (the monitor is started through them); the rest is recorded.
class LoadEventRecorder : public EventRecorder {
 public:
  bool event(QEvent* E) override {
    if (E->type() != QEvent::Type(kZvCpuRunControl)) return EventRecorder::event(E);
    auto* e = static_cast<ZvCustomEvent*>(E);
    CpuRunControl(int(e->Value), int(e->Value2), e->Value3);
    return true;
  }
};

constexpr uint32_t kWriteAll = kLoadSymbols | kLoadCode | kLoadWrite | kLoadVerify | kLoadPatch;

class Sc144xxLoadTest : public Sc144xxTest {
 protected:
  void SetUp() override {
    LoadTestApp();
    Sc144xxTest::SetUp();
    ResetLoadPipeline();
    ZvPreferences.Flags = 0xFFFF0273;
    for (LoadSet& s : ZvConfig.Files) s = LoadSet{{}, 0xFF, 0, 0, 0};
  }
  void TearDown() override {
    ClearLoadFiles();
    MapDeleteAll();
    Sc144xxTest::TearDown();
  }
  // The row's own monitor program (firmware/monitor), started on the part's core by the
  // area's open: the core executes code, and the flash and the monitor work while the host
  // waits. The debugger's clock keeps step with the part's model as it does on any virtual
  // probe (the probe reports the host time its target did not live): a model that cannot
  // keep real time (a sanitized build on a busy machine) falls behind, and the load's
  // time-outs count the part's time, as they do on the hardware.
  void UseProgram() {
    SelectCpuModule();
    WithTarget([](pvsim::SparseTarget& T) {
      if (auto* part = dynamic_cast<pvsim::Sc144xxTarget*>(&T))
        part->EnableExecution();
      else if (auto* sdi = dynamic_cast<pvsim::SdiTarget*>(&T))
        sdi->EnableExecution(false);
      T.SetRealTime(true);
      return 0;
    });
    SdiAccess.SdiCpuHaltControl(1);
    // The peripherals hold while the debugger holds the core (the automatic freeze a
    // project sets for these parts): a host that a loaded machine keeps away for seconds
    // does not let the watchdog reset the part before the monitor runs.
    SdiAccess.SdiCpuFreezeControl(1);
  }
  void LoadHex(const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& Pieces, uint32_t Relocation) {
    const std::string path = Folder.Path() + "/fixture.hex";
    std::ofstream(path, std::ios::trunc) << IntelHex(Pieces);
    ClearLoadFiles();
    LoadSet& s = ZvConfig.Files[0];
    std::snprintf(s.Name, sizeof s.Name, "%s", path.c_str());
    s.Flags = kWriteAll | kLoadEnabled;
    s.Relocation = Relocation;
  }
  pvsim::Sc144xxMonitorCounts Counts() {
    return WithTarget([](pvsim::SparseTarget& T) { return pvsim::Sc144xxMonitorCountsOf(T); });
  }
  // The program flash holds the two pieces and nothing around them; information block 1
  // says "programmed".
  void ExpectFlash(uint32_t Chip, uint32_t Start, const std::vector<uint8_t>& Code, const std::vector<uint8_t>& Table) {
    WithTarget([&](pvsim::SparseTarget& T) {
      pvsim::Sc144xxIntFlash& f = *pvsim::Sc144xxIntFlash::Of(T);
      const auto& p = f.Program();
      EXPECT_EQ(std::vector<uint8_t>(p.begin() + 0x100, p.begin() + 0x100 + Code.size()), Code);
      EXPECT_EQ(std::vector<uint8_t>(p.begin() + 0x9000, p.begin() + 0x9000 + Table.size()), Table);
      EXPECT_EQ(p[0xFF], 0xFF);
      EXPECT_EQ(p[0x9000 + Table.size()], 0xFF);
      if (Chip >= 480 && Chip <= 482)
        EXPECT_EQ(std::vector<uint8_t>(f.Info(0).begin() + 4, f.Info(0).begin() + 8), (std::vector<uint8_t>{0x70, 0x50, 0, 0}));
      else
        EXPECT_EQ(std::string(f.Info(0).begin() + 2, f.Info(0).begin() + 4), "pP");
      (void)Start;
      return 0;
    });
  }
  LoadEventRecorder Loads;
};
