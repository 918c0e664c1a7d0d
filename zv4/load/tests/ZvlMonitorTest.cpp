// Load runs into an nRF51's flash through the real monitor-driven area: the flash monitor
// image started on the virtual probe's Cortex-M model, whose monitor core programs a
// simulated NOR flash on the virtual clock.
#include <QProcess>

#include <fstream>

#include "FrameTestApp.h"
#include "MapsTestSupport.h"
#include "ObjcopyBinary.h"
#include "PvProtocol.h"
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

// The write phase's first block goes into the monitor's mailbox while the last erase run
// works, and the verification's first check while the last block programs: each is there
// when its phase begins, and goes out once (every block of the load is sent exactly once;
// the sample's blocks are checked in one run, whose arguments go out before the
// verification begins and never after).
TEST_F(MonitorLoadTest, TheFirstBlockAndCheckGoInWhileThePhaseBeforeEndsAndOnlyOnce) {
  const std::vector<uint8_t> image = ObjcopyBinary(Elf("sample.elf"), Folder.Path());
  SetFile(Elf("sample.elf"), kWriteAll);
  // Writes into the mailbox from its arguments on: with a block (more than 64 bytes), or the
  // two arguments alone (a prefix word and 8 bytes).
  const auto sent = [this](bool Blocks) {
    size_t n = 0;
    for (const pvsim::RequestRecord& r : Requests())
      n += r.Command == kPvCmdSwdWriteMem && r.Prefix == Monitor.Mailboxes[0].Address + kMbArg1 &&
           (Blocks ? r.PayloadLength > 64 : r.PayloadLength == 12);
    return n;
  };
  size_t blocksAtWrite = 0, blocksInWrite = 0, checksAtVerify = 0;
  OnPhase = [&](uint32_t Phase) {
    if (Phase == 3) Probes.at(0)->With([](pvsim::ProbeModel& m) { m.ClearRecords(); });
    if (Phase == 5) {
      blocksAtWrite = sent(true);
      Probes.at(0)->With([](pvsim::ProbeModel& m) { m.ClearRecords(); });
    }
    if (Phase == 7) {
      blocksInWrite = sent(true);
      checksAtVerify = sent(false);
      Probes.at(0)->With([](pvsim::ProbeModel& m) { m.ClearRecords(); });
    }
  };
  ASSERT_TRUE(RunLoadHeadless()) << Output.Text();
  EXPECT_EQ(FlashBytes(0, uint32_t(image.size())), image);
  const size_t chunk = ZvMonDataSize();  // a block fills the monitor's data area
  EXPECT_EQ(blocksAtWrite, 1u);
  EXPECT_EQ(blocksAtWrite + blocksInWrite, (image.size() + chunk - 1) / chunk);
  // The check goes in ahead only when the wait finds the last block still programming (a
  // slow host may first look when it has ended): either way its arguments go out once.
  EXPECT_EQ(checksAtVerify + sent(false), 1u);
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

// ---- failures: one verdict ---------------------------------------------------------------

// What the monitor does wrong, and when: the verdict names the step and the reason, no
// later step starts, and the flash is never the image of a run that failed.
struct MonitorFailureCase {
  const char* Name;
  uint32_t Phase;  // armed when this phase starts; 0: before the run
  std::function<void(pvsim::monitor::MonitorCore&)> Arm;
  const char* Verdict;
  std::vector<std::string> Absent;
  bool Untouched;
  bool LoseProbe = false;  // the probe drops off the bus for good when the phase starts
};

class MonitorLoadFailureTest : public MonitorLoadTest,
                               public testing::WithParamInterface<MonitorFailureCase> {};

const MonitorFailureCase kMonitorFailures[] = {
    {"monitor_start", 0, [](pvsim::monitor::MonitorCore& m) { m.Faults().NeverPublish = true; },
     "Open failed: 00000000..0003FFFF: the flash monitor did not start",
     {"Patching", "Erasing", "Writing", "Verifying"}, true},
    {"erase_timeout", 3, [](pvsim::monitor::MonitorCore& m) { m.Nor().stuck_busy = 1; },
     "Erase failed: time-out: the flash monitor stayed busy; the flash may be partly written", {"Erasing (", "Writing", "Verifying"},
     false},
    {"erase_error", 3, [](pvsim::monitor::MonitorCore& m) { m.Nor().fail_next = ZVMON_FAIL(3, 0x15); },
     "Erase failed: the flash monitor answered TIMEOUT to INT_SECTOR_ERASE at 00000000 (error 0x15); the flash may be partly written",
     {"Erasing (", "Writing", "Verifying"}, false},
    {"write_error", 5, [](pvsim::monitor::MonitorCore& m) { m.Nor().fail_next = ZVMON_FAIL(4, 0x13); },
     "Write failed: the flash monitor answered ERROR to INT_WRITE at 00000000 (error 0x13); the flash may be partly written",
     {"Writing (", "Verifying"}, false},
    {"crc_mismatch", 7, [](pvsim::monitor::MonitorCore& m) { m.Flash()[0x5A1] ^= 0x80; },
     "CRC check failed: CRC mismatch at 00000400..00000800", {"Verifying ("}, false},
    {"probe_lost", 5, nullptr, "Write failed: the ICE connection was lost (status 1167); the flash may be partly written",
     {"Writing (", "Verifying"}, false, true},
};

INSTANTIATE_TEST_SUITE_P(Steps, MonitorLoadFailureTest, testing::ValuesIn(kMonitorFailures),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_P(MonitorLoadFailureTest, AFailedRunEndsWithOneVerdictThatNamesTheStepAndTheReason) {
  const MonitorFailureCase& c = GetParam();
  const std::vector<uint8_t> image = ObjcopyBinary(Elf("sample.elf"), Folder.Path());
  const std::vector<uint8_t> before = FlashBytes(0, uint32_t(image.size()));
  SetFile(Elf("sample.elf"), kWriteAll);
  if (c.Phase == 0) WithMonitor(c.Arm);
  OnPhase = [this, &c](uint32_t Phase) {
    if (Phase != c.Phase) return;
    if (!c.LoseProbe) {
      WithMonitor(c.Arm);
      return;
    }
    // The virtual clock stands still without the probe: the waits run on the host's clock.
    ClockScope.reset();
    pvsim::Fault lost;
    lost.Kind = pvsim::FaultKind::Disconnect;
    lost.Param = 0;
    Probes.at(0)->Faults().Add(lost);
  };
  EXPECT_FALSE(RunLoadHeadless());
  const std::string out = Output.Text();
  EXPECT_EQ(LoadState.LastEndCode, uint32_t(MapAborted));
  size_t verdicts = 0;
  for (size_t at = out.find("*** "); at != std::string::npos; at = out.find("*** ", at + 1)) ++verdicts;
  EXPECT_EQ(verdicts, 1u) << out;
  const std::string line = std::string("<font color=red>*** ") + c.Verdict + " ***</font><br>\n";
  // The run's last line; only the run-state poll of a lost probe may speak after it.
  const size_t at = out.find(line);
  ASSERT_NE(at, std::string::npos) << out;
  if (!c.LoseProbe) EXPECT_EQ(at + line.size(), out.size()) << out;
  for (const std::string& absent : c.Absent)
    EXPECT_EQ(out.find(absent), std::string::npos) << absent << "\n" << out;
  const std::vector<uint8_t> after = FlashBytes(0, uint32_t(image.size()));
  if (c.Untouched)
    EXPECT_EQ(after, before);
  else
    EXPECT_NE(after, image);
  EXPECT_FALSE(Monitor.Running);
}

// The blocks go out while the one before is programmed. A block that fails while the next
// one waits in the mailbox stops the load with that block named; the one behind it is
// never taken, and nothing after it is sent.
TEST_F(MonitorLoadTest, ABlockThatFailsWhileTheNextWaitsStopsTheLoadNamingIt) {
  std::vector<uint8_t> image(32 * 1024);
  uint32_t x = 0x2545F491;
  for (uint8_t& b : image) {  // does not compress: every block goes out as a plain write
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = uint8_t(x);
  }
  const std::string path = Folder.Path() + "/image.bin";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()),
                                              std::streamsize(image.size()));
  SetFile(path, kLoadCode | kLoadWrite | kLoadVerify);
  ZvConfig.Files[0].Format = kFmtRaw;
  OnPhase = [this](uint32_t Phase) {
    if (Phase != 5) return;
    WithMonitor([](pvsim::monitor::MonitorCore& m) {
      // A slow part: a block takes 200 ms, so the next one is surely on its way when the
      // last word of the fourth fails.
      m.Nor().program_us = 200;
      m.Nor().fail_at = ZVMON_FAIL(4, 0x11);
      m.Nor().fail_address = 0x3FFC;
    });
  };
  EXPECT_FALSE(RunLoadHeadless());
  const std::string out = Output.Text();
  EXPECT_NE(out.find("<font color=red>*** Write failed: the flash monitor answered ERROR to "
                     "INT_WRITE at 00003000 (error 0x11); the flash may be partly written ***</font><br>\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("Verifying"), std::string::npos) << out;
  // The fifth block was posted behind the fourth and held there by its failure.
  const auto [command, argument] = WithMonitor([](pvsim::monitor::MonitorCore& m) {
    uint8_t header[16] = {};
    m.ReadBus(m.MailboxAddress(), header, sizeof header, 0);
    return std::pair<uint8_t, uint32_t>(header[4], uint32_t(header[8] | header[9] << 8 |
                                                             header[10] << 16 | header[11] << 24));
  });
  EXPECT_EQ(command, kFlashKindInt + kMonWrite);
  EXPECT_EQ(argument, 0x4000u);
  // The three blocks before it hold the image; the fourth stopped at the failed word;
  // nothing from the fifth block on was programmed.
  const std::vector<uint8_t> flash = FlashBytes(0, uint32_t(image.size()));
  EXPECT_TRUE(std::equal(image.begin(), image.begin() + 0x3FFC, flash.begin()));
  EXPECT_EQ(std::vector<uint8_t>(flash.begin() + 0x3FFC, flash.begin() + 0x4000),
            std::vector<uint8_t>(4, 0xFF));
  EXPECT_EQ(std::vector<uint8_t>(flash.begin() + 0x4000, flash.end()),
            std::vector<uint8_t>(image.size() - 0x4000, 0xFF));
  EXPECT_FALSE(Monitor.Running);
}

}  // namespace
