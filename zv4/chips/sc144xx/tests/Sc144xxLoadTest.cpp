// Loads of a fixture image through the load pipeline into the internal flash (an older
// CR16C part and an SC14480) and into the SPI flash (SC14441) of the virtual parts, with the
// flash monitor served on the host (no CR16C monitor program can be built here; the rows
// get the stand-in image that the part model recognises). The flash reads back equal, a
// second load of the unchanged image erases and programs nothing, and after the load
// information block 1 says "programmed".
#include <fstream>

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

namespace {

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
    InstallMapSeams();
    MapDeleteAll();
    RestoreDefaultLoadSeams();
    ClearLoadQueue();
    ClearLoadFiles();
    ResetLoadState();
    ZvPreferences.Flags = 0xFFFF0273;
    for (LoadSet& s : ZvConfig.Files) s = LoadSet{{}, 0xFF, 0, 0, 0};
    pvsim::Sc144xxMonitorTimes() = {200, 2};
  }
  void TearDown() override {
    for (auto [chip, kind] : Images) SetMonitorImage(chip, kind, nullptr, 0);
    ClearLoadFiles();
    MapDeleteAll();
    pvsim::Sc144xxMonitorTimes() = {};
    Sc144xxTest::TearDown();
  }
  // The stand-in monitor for the chip's row of that kind.
  void UseMonitor(uint32_t Chip, uint8_t Kind) {
    Image = pvsim::Sc144xxMonitorImage(Kind);
    SetMonitorImage(Chip, Kind, Image.data(), uint32_t(Image.size()));
    Images.push_back({Chip, Kind});
    SelectCpuModule();               // the CR16C module starts the monitor
    // The flash works while the host waits between its looks at the mailbox.
    WithTarget([](pvsim::SparseTarget& T) {
      T.SetRealTime(true);
      return 0;
    });
    SdiAccess.SdiCpuHaltControl(1);  // the debugger holds the core, as after a stop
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
  std::vector<uint8_t> Image;
  std::vector<std::pair<uint32_t, uint8_t>> Images;
  LoadEventRecorder Loads;
};

// Every part with an internal-flash row of the monitor table.
TEST_F(Sc144xxLoadTest, InternalFlashTakesTheImageOnceAndIsMarkedProgrammed) {
  for (uint32_t chip : {428u, 429u, 430u, 431u, 432u, 433u, 434u, 435u, 436u, 437u, 438u, 451u, 470u, 471u, 480u,
                        481u, 482u}) {
    SCOPED_TRACE(chip);
    const bool f = chip >= 480;
    const uint32_t start = f ? 0xF0000 : 0x80000, end = f ? 0x18FFFF : 0x17FFFF;
    StartChip(chip);
    UseMonitor(chip, kFlashKindInt);
    const std::vector<uint8_t> code = PatternBytes(0x1A40, chip), table = PatternBytes(0x120, 7);
    LoadHex({{start + 0x100, code}, {start + 0x9000, table}}, 0);
    MapCreate(MapTypeSc144xxInt, {1, start}, {1, end});
    ASSERT_TRUE(RunLoadHeadless()) << Loads.Printed();
    ExpectFlash(chip, start, code, table);
    const pvsim::Sc144xxMonitorCounts first = Counts();
    EXPECT_EQ(first.Starts, 1u);
    EXPECT_GT(first.Programs, 0u);

    ASSERT_TRUE(RunLoadHeadless()) << Loads.Printed();
    EXPECT_EQ(Counts().Erases, first.Erases);
    EXPECT_EQ(Counts().Programs, first.Programs);
    ExpectFlash(chip, start, code, table);
    MapDeleteAll();
    Probes.clear();
    Loads.Clear();
  }
}

// Every part with an SPI-flash row.
TEST_F(Sc144xxLoadTest, SpiFlashTakesTheImageOnce) {
  for (uint32_t chip : {111u, 241u, 242u, 441u, 442u, 443u, 444u, 446u, 447u, 448u, 450u, 452u, 491u}) {
    SCOPED_TRACE(chip);
    StartChip(chip);
    UseMonitor(chip, kFlashKindSpi);
    const std::vector<uint8_t> code = PatternBytes(0x2300, chip);
    LoadHex({{0x20, code}}, 6);
    MapCreate(MapTypeSc144xxSpi, {6, 0}, {6, 0x1FFFFF});
    ASSERT_TRUE(RunLoadHeadless()) << Loads.Printed();
    const auto contents =
        WithTarget([](pvsim::SparseTarget& T) { return pvsim::Sc144xxSpi::Of(T)->Nor().Contents(); });
    EXPECT_EQ(std::vector<uint8_t>(contents.begin() + 0x20, contents.begin() + 0x20 + code.size()), code);
    EXPECT_EQ(contents[0x1F], 0xFF);
    const pvsim::Sc144xxMonitorCounts first = Counts();
    EXPECT_GT(first.Erases, 0u);
    ASSERT_TRUE(RunLoadHeadless()) << Loads.Printed();
    EXPECT_EQ(Counts().Erases, first.Erases);
    EXPECT_EQ(Counts().Programs, first.Programs);
    MapDeleteAll();
    Probes.clear();
    Loads.Clear();
  }
}

}  // namespace
