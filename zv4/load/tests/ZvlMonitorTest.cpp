// Load runs into an nRF51's flash through the real monitor-driven area: the flash monitor
// image started on the virtual probe's Cortex-M model, whose monitor core programs a
// simulated NOR flash on the virtual clock.
#include <QProcess>

#include <fstream>

#include "FrameTestApp.h"
#include "MapsTestSupport.h"
#include "ObjcopyBinary.h"
#include "Sdb.h"
#include <QCheckBox>
#include <QPushButton>
#include <QTimer>

#include "ZvConfig.h"
#include "ZvLoadWindow.h"
#include "ZvPreferences.h"
#include "ZvlLoad.h"
#include "ui_ZvLoadDialog.h"

namespace {

constexpr uint32_t kWriteAll = kLoadSymbols | kLoadCode | kLoadWrite | kLoadVerify;

// Called by the pipeline when a phase starts: lets a test change the target in between.
std::function<void(uint32_t Phase)> OnPhase;

class MonitorLoadTest : public MapsTest {
 protected:
  void SetUp() override {
    FrameTestApp();
    MapsTest::SetUp();
    RestoreDefaultLoadSeams();
    LoadSeams.ZvrSendProgress = [](uint32_t Phase, uint32_t) {
      if (OnPhase) OnPhase(Phase);
    };
    ZvPreferences.Flags = 0xFFFF0273 | kPrefCompression;
    for (LoadSet& s : ZvConfig.Files) s = LoadSet{{}, 0xFF, 0, 0, 0};
    ConnectChip(pvsim::monitor::Nrf51Chip());
    Area = MapCreate(MapTypeNrf5x, {1, 0}, {1, 0x3FFFF});
  }
  void TearDown() override {
    OnPhase = nullptr;
    RestoreDefaultLoadSeams();
    ClearLoadFiles();
    SdbTerminate();
    MapsTest::TearDown();
  }
  void SetFile(const std::string& Path, uint32_t Flags) {
    LoadSet& s = ZvConfig.Files[0];
    std::snprintf(s.Name, sizeof s.Name, "%s", Path.c_str());
    s.Flags = Flags | kLoadEnabled;
  }
  std::string Elf(const char* Name) { return SourceDir() + "/firmware/sample/microbit/" + Name; }
  struct Counts {
    uint32_t Erases, Programs;
  };
  Counts NorCounts() {
    return WithMonitor([](pvsim::monitor::MonitorCore& m) {
      return Counts{uint32_t(m.Nor().erase_count), uint32_t(m.Nor().program_count)};
    });
  }
  ZvMap* Area = nullptr;
};

TEST_F(MonitorLoadTest, TheMonitorWritesTheSampleAndPatchesOnlyWhatChanged) {
  const std::vector<uint8_t> image = ObjcopyBinary(Elf("sample.elf"), Folder.Path());
  ASSERT_EQ(image.size(), 0x12ACu);
  SetFile(Elf("sample.elf"), kWriteAll | kLoadPatch);
  ASSERT_TRUE(RunLoadHeadless()) << Output.Text();
  EXPECT_EQ(FlashBytes(0, 0x12AC), image);
  EXPECT_NE(Area->Caps & MapCapCompressedWrite, 0u);
  const Counts first = NorCounts();
  EXPECT_EQ(first.Erases, 5u);

  // The same file again: five check values, nothing erased or programmed.
  Output.Clear();
  ASSERT_TRUE(RunLoadHeadless()) << Output.Text();
  EXPECT_EQ(NorCounts().Erases, first.Erases);
  EXPECT_EQ(NorCounts().Programs, first.Programs);
  EXPECT_NE(Output.Text().find("Patching "), std::string::npos);
  EXPECT_EQ(Output.Text().find("Writing "), std::string::npos);

  // One function changed: its 1 KB page alone is erased and written again.
  SetFile(Elf("sample-variant.elf"), kWriteAll | kLoadPatch);
  ASSERT_TRUE(RunLoadHeadless()) << Output.Text();
  EXPECT_EQ(NorCounts().Erases, first.Erases + 1);
  EXPECT_EQ(FlashBytes(0, 0x12AC), ObjcopyBinary(Elf("sample-variant.elf"), Folder.Path()));
}

TEST_F(MonitorLoadTest, VerificationCatchesWhatChangedBehindTheWrites) {
  const std::vector<uint8_t> image = ObjcopyBinary(Elf("sample.elf"), Folder.Path());
  SetFile(Elf("sample.elf"), kWriteAll);
  // Between writing and the CRC verification a bit of the second page drops.
  OnPhase = [this](uint32_t Phase) {
    if (Phase == 7) WithMonitor([](pvsim::monitor::MonitorCore& m) { m.Flash()[0x5A1] &= 0x7F; });
  };
  EXPECT_FALSE(RunLoadHeadless());
  EXPECT_NE(Output.Text().find("<br><font color=red>CRC verification error:</font> 00000400..00000800"),
            std::string::npos)
      << Output.Text();
  EXPECT_EQ(LoadState.LastEndCode, uint32_t(MapAborted));

  // Byte comparison without writing names the byte, as written and as read.
  OnPhase = nullptr;
  SetFile(Elf("sample.elf"), kLoadCode | kLoadVerify);
  Output.Clear();
  EXPECT_TRUE(RunLoadHeadless());
  char line[96];
  std::snprintf(line, sizeof line, "<br><font color=red>Verify error:</font> 000005A1: W:%02x R:%02x",
                image[0x5A1], image[0x5A1] & 0x7F);
  EXPECT_NE(image[0x5A1] & 0x80, 0);
  EXPECT_NE(Output.Text().find(line), std::string::npos) << Output.Text();
}

TEST_F(MonitorLoadTest, TheWindowOffersWhatTheMonitorCanAndLoadsThroughIt) {
  ZvPreferences.Flags |= kPrefErase64K;
  SetFile(Elf("sample.elf"), kWriteAll);
  LoadWindow = new ZvLoadWindow(nullptr);
  LoadWindow->PrepareLoadWindow();
  Ui::ZvLoadDialog* ui = LoadWindow->Form();
  // The nRF5x monitor takes compressed blocks but has no 64 KB block erase.
  EXPECT_TRUE(ui->CompressCheckBox->isEnabled());
  EXPECT_TRUE(ui->CompressCheckBox->isChecked());
  EXPECT_FALSE(ui->BlockEraseCheckBox->isEnabled());
  EXPECT_FALSE(ui->BlockEraseCheckBox->isChecked());
  QTimer::singleShot(0, [ui] { ui->LoadButton->click(); });
  EXPECT_EQ(LoadWindow->exec(), 1);
  EXPECT_EQ(LoadState.LastEndCode, uint32_t(MapDone)) << Output.Text();
  EXPECT_EQ(FlashBytes(0, 0x12AC), ObjcopyBinary(Elf("sample.elf"), Folder.Path()));
  delete LoadWindow;
  EXPECT_EQ(LoadWindow, nullptr);
}

}  // namespace
