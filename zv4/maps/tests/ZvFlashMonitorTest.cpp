// The flash monitor's host side and the monitor-driven areas, against the monitor model
// behind the Cortex-M target of the virtual probe (the portable monitor core over a
// simulated NOR flash), with time on the target's virtual clock.
#include <chrono>
#include <functional>
#include <thread>

#include "MonitorChipTests.h"
#include "PvProtocol.h"
#include "TargetSteps.h"

namespace {
const ChipCase kChips[] = {
    {"nrf51", pvsim::monitor::Nrf51Chip, MapTypeNrf5x, 1024, 256 * 1024},
    {"efm32g", pvsim::monitor::Efm32gChip, MapTypeEfm32Int, 512, 128 * 1024},
    {"k2x", pvsim::monitor::K2xChip, MapTypeK2xFtfa, 2048, 128 * 1024},
};
}  // namespace

INSTANTIATE_TEST_SUITE_P(Chips, MonitorChipTest, testing::ValuesIn(kChips),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// ---- failures ------------------------------------------------------------------------

struct FailureCase {
  uint8_t Status;
  uint8_t Error;
  const char* Name;
};

class MonitorFaultTest : public MapsTest, public testing::WithParamInterface<FailureCase> {};

INSTANTIATE_TEST_SUITE_P(Statuses, MonitorFaultTest,
                         testing::Values(FailureCase{2, 0x01, "BAD_CMD"},
                                         FailureCase{3, 0x15, "TIMEOUT"},
                                         FailureCase{4, 0x13, "ERROR"},
                                         FailureCase{5, 0x20, "TRAP"},
                                         FailureCase{6, 0x3C, "UNKNOWN"}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// A failure of a command that was not waited for shows at the next command, which then
// fails: the monitor is stopped and the CPU halted.
TEST_P(MonitorFaultTest, AFailedEraseShowsAtTheNextCommandAndStopsTheMonitor) {
  ConnectChip(pvsim::monitor::Nrf51Chip());
  ZvMap* area = MapCreate(MapTypeNrf5x, {1, 0}, {1, 0x3FFFF});
  MapGeometry g{};
  ASSERT_TRUE(area->Control(MapOpen, &g, nullptr)) << Output.Text();
  const FailureCase c = GetParam();
  WithMonitor([&](MonitorCore& m) { m.Nor().fail_next = ZVMON_FAIL(c.Status, c.Error); });
  EXPECT_TRUE(area->Erase(1, 0x400, 0x400, 0));  // taken
  uint32_t crc = 0;
  EXPECT_FALSE(area->Check(1, 0x400, 16, &crc));
  EXPECT_EQ(crc, 0xEEEEEEEEu);
  char line[128];
  std::snprintf(line, sizeof line,
                "<br><font color=red>ERROR</font>: Monitor command failed: res=%s error=0x%X<br>",
                c.Name, c.Error);
  EXPECT_NE(Output.Text().find(line), std::string::npos) << Output.Text();
  EXPECT_FALSE(Monitor.Running);
  EXPECT_TRUE(Halted());
  // A stopped monitor refuses every command at once, without touching the target.
  ClearAccesses();
  EXPECT_FALSE(area->Write(1, 0, &line[0], 4, 0));
  EXPECT_FALSE(area->Erase(1, 0, 4, 0));
  EXPECT_TRUE(Accesses(pvsim::AccessOp::MemWrite).empty());
}

// A waited command that fails names the command.
TEST_P(MonitorFaultTest, AFailedWaitedCommandNamesIt) {
  ConnectChip(pvsim::monitor::Nrf51Chip());
  ZvMap* area = MapCreate(MapTypeNrf5x, {1, 0}, {1, 0x3FFFF});
  MapGeometry g{};
  ASSERT_TRUE(area->Control(MapOpen, &g, nullptr)) << Output.Text();
  const FailureCase c = GetParam();
  WithMonitor([&](MonitorCore& m) { m.Nor().fail_next = ZVMON_FAIL(c.Status, c.Error); });
  EXPECT_FALSE(ZvMonChipErase());
  char line[160];
  std::snprintf(line, sizeof line,
                "<br><font color=red>ERROR</font>: Monitor command failed: cmd=INT_CHIP_ERASE "
                "res=%s error=0x%X<br>",
                c.Name, c.Error);
  EXPECT_NE(Output.Text().find(line), std::string::npos) << Output.Text();
  EXPECT_FALSE(Monitor.Running);
}

class MonitorStartTest : public MapsTest {
 protected:
  ZvMap* NrfArea() {
    ConnectChip(pvsim::monitor::Nrf51Chip());
    return MapCreate(MapTypeNrf5x, {1, 0}, {1, 0x3FFFF});
  }
  // The nRF51's area opened on the virtual clock alone, for the tests of the looks'
  // timing: a busy machine's own delays between requests must not show as the part's pace.
  ZvMap* NrfAreaOnVirtualTime() {
    ZvMap* area = NrfArea();
    WithTarget([](pvsim::SparseTarget& t) { t.SetRealTime(false); });
    MapGeometry g{};
    EXPECT_TRUE(area->Control(MapOpen, &g, nullptr)) << Output.Text();
    return area;
  }
  // The monitor model's flash timing from now on (sector erase and unit program, in us).
  // R0 to R12, SP, LR, PC, xPSR, MSP, PSP and CTL as the model's core holds them.
  std::vector<uint32_t> CoreRegisters() {
    return WithMonitor([](MonitorCore& m) {
      std::vector<uint32_t> regs;
      for (uint32_t r = 0; r <= 20; ++r)
        if (r != 19) regs.push_back(m.ReadCoreRegister(r));
      return regs;
    });
  }
  // The RAM the area's monitor image goes over, filled with the user's bytes: those bytes.
  std::vector<uint8_t> UserBytesUnderTheImage(const ZvMap* Area) {
    const MonitorKey key = MonitorKeyOf(Area);
    const MonitorAlgorithm* row = FindMonitorAlgorithm(key.Chip, key.Kind);
    EXPECT_TRUE(row && row->ImageSize);
    if (!row) return {};
    std::vector<uint8_t> bytes = SampleBytes(row->ImageSize, 41);
    EXPECT_TRUE(WriteTargetMemoryRaw(1, row->LoadAddress, bytes.data(), uint32_t(bytes.size())));
    return bytes;
  }
  std::vector<uint8_t> RamUnderTheImage() {
    std::vector<uint8_t> bytes(Monitor.Row ? Monitor.Row->ImageSize : 0);
    if (Monitor.Row) EXPECT_TRUE(ReadTargetMemoryRaw(1, Monitor.Row->LoadAddress, bytes.data(), uint32_t(bytes.size())));
    return bytes;
  }
  void EraseUs(uint32_t Us) {
    WithMonitor([&](pvsim::monitor::MonitorCore& m) { m.Nor().sector_erase_us = Us; });
  }
  void ProgramUs(uint32_t Us) {
    WithMonitor([&](pvsim::monitor::MonitorCore& m) { m.Nor().program_us = Us; });
  }
  // Minutes of virtual time in a few thousand probe requests: 10 ms a request.
  void SlowProbe() {
    WithTarget([](pvsim::SparseTarget& t) { t.SetCosts(10'000'000, 0); });
  }
};

TEST_F(MonitorStartTest, AMailboxNeverPublishedFailsTheStartAndLeavesTheCpuAsItWas) {
  ZvMap* area = NrfArea();
  WithMonitor([](MonitorCore& m) { m.Faults().NeverPublish = true; });
  MapGeometry g{};
  const std::vector<uint8_t> ram = UserBytesUnderTheImage(area);
  const std::vector<uint32_t> registers = CoreRegisters();
  const uint64_t before = VirtualNs();
  EXPECT_FALSE(area->Control(MapOpen, &g, nullptr));
  // It looked for the mailbox for as long as the alive test waits, 2000 ms on the virtual clock.
  EXPECT_GE(VirtualNs() - before, 1999'000'000ull);
  EXPECT_LT(VirtualNs() - before, 3000'000'000ull);
  EXPECT_EQ(Output.Text(), "<font color=red>ERROR</font>: Monitor failed to start<br>"
                           "The CPU is halted with the registers it had before the monitor start.\n");
  EXPECT_FALSE(Monitor.Running);
  EXPECT_TRUE(Halted());
  // Not left in the monitor's code: the user's next run goes on from where the load found it,
  // with the RAM the image went over as it was.
  EXPECT_EQ(CoreRegisters(), registers);
  EXPECT_EQ(RamUnderTheImage(), ram);
}

// Registers the debugger knows of the halted core (the register window read them) are kept
// for the start's undoing without reading them again: no register is read before the start
// writes its first; the undoing still puts back every one the core had.
TEST_F(MonitorStartTest, KnownRegistersAreKeptForAFailedStartWithoutReadingThemAgain) {
  ZvMap* area = NrfArea();
  WithMonitor([](MonitorCore& m) { m.Faults().NeverPublish = true; });
  const std::vector<uint32_t> registers = CoreRegisters();
  for (int reg = 0; reg <= 20; ++reg) CpuHooks.CpuReadRegister(reg);  // as the window reads them
  ClearAccesses();
  MapGeometry g{};
  EXPECT_FALSE(area->Control(MapOpen, &g, nullptr));
  constexpr uint32_t kDcrsr = 0xE000EDF4;  // the core register select (bit 16: a write)
  size_t readsBeforeTheStart = 0;
  for (const pvsim::AccessRecord& r : Accesses(pvsim::AccessOp::MemWrite)) {
    if (r.Address != kDcrsr) continue;
    if (r.Value & 0x10000) break;  // the start's first register write
    ++readsBeforeTheStart;
  }
  EXPECT_EQ(readsBeforeTheStart, 0u);
  EXPECT_EQ(CoreRegisters(), registers);
}

// A monitor whose own start-up takes a while (a slow clock, a target the probe keeps
// stopping) publishes its mailbox after the first few looks: the start waits for it.
TEST_F(MonitorStartTest, AMailboxPublishedLateStillStartsTheMonitor) {
  ZvMap* area = NrfArea();
  WithTarget([](pvsim::SparseTarget& t) { t.SetRealTime(false); });
  for (const uint64_t ms : {20ull, 1500ull}) {
    SCOPED_TRACE(ms);
    WithMonitor([&](MonitorCore& m) { m.Faults().PublishAfterNs = ms * 1'000'000; });
    MapGeometry g{};
    const uint64_t before = VirtualNs();
    EXPECT_TRUE(area->Control(MapOpen, &g, nullptr));
    EXPECT_GE(VirtualNs() - before, ms * 1'000'000);
    EXPECT_EQ(Output.Text(), "");
    EXPECT_TRUE(Monitor.Running);
    area->Control(MapDone, &g, nullptr);
    Output.Clear();
  }
}

TEST_F(MonitorStartTest, ACounterThatStopsFailsTheStartInsteadOfReportingItRunning) {
  ZvMap* area = NrfArea();
  WithMonitor([](MonitorCore& m) { m.Faults().StopCounter = true; });
  MapGeometry g{};
  const std::vector<uint8_t> ram = UserBytesUnderTheImage(area);
  const std::vector<uint32_t> registers = CoreRegisters();
  const uint64_t before = VirtualNs();
  EXPECT_FALSE(area->Control(MapOpen, &g, nullptr));
  // The alive test gave up after its 2000 ms on the virtual clock.
  EXPECT_GE(VirtualNs() - before, 1999'000'000ull);
  EXPECT_LT(VirtualNs() - before, 3000'000'000ull);
  EXPECT_EQ(Output.Text(), "<font color=red>ERROR</font>: Monitor failed to start<br>"
                           "The CPU is halted with the registers it had before the monitor start.\n");
  EXPECT_FALSE(Monitor.Running);
  EXPECT_TRUE(Halted());
  // Not left in the monitor's code: the user's next run goes on from where the load found it,
  // with the RAM the image went over as it was.
  EXPECT_EQ(CoreRegisters(), registers);
  EXPECT_EQ(RamUnderTheImage(), ram);
  EXPECT_FALSE(ZvMonWaitIdle());
}

// A chip erase may take up to 200 s; one that takes longer times out there.
TEST_F(MonitorStartTest, AChipEraseIsWaitedForUpTo200Seconds) {
  ZvMap* area = NrfArea();
  SlowProbe();
  MapGeometry g{};
  for (const uint64_t seconds : {150ull, 250ull}) {
    WithMonitor([&](MonitorCore& m) {
      m.Nor().has_chip_erase = 1;
      m.Nor().chip_erase_us = seconds * 1000'000;
    });
    ASSERT_TRUE(area->Control(MapOpen, &g, nullptr)) << Output.Text();
    Output.Clear();
    const uint64_t before = VirtualNs();
    const bool done = ZvMonChipErase();
    const uint64_t waited = VirtualNs() - before;
    if (seconds < 200) {
      EXPECT_TRUE(done);
      EXPECT_TRUE(Monitor.Running);
      EXPECT_EQ(Output.Text(), "");
      EXPECT_GE(waited, seconds * 1000'000'000);
      area->Control(MapDone, &g, nullptr);
      continue;
    }
    EXPECT_FALSE(done);
    EXPECT_GE(waited, 199'999'000'000ull);
    EXPECT_LT(waited, 201'000'000'000ull);
    EXPECT_EQ(Output.Text(),
              "<br><font color=red>ERROR</font>: Monitor command timeout: cmd=INT_CHIP_ERASE<br>");
    EXPECT_FALSE(Monitor.Running);
    EXPECT_TRUE(Halted());
  }
}

TEST_F(MonitorStartTest, AnEraseThatNeverEndsShowsAsAnEntryTimeoutAtTheNextCommand) {
  ZvMap* area = NrfArea();
  MapGeometry g{};
  ASSERT_TRUE(area->Control(MapOpen, &g, nullptr)) << Output.Text();
  WithMonitor([](MonitorCore& m) { m.Nor().stuck_busy = 1; });
  EXPECT_TRUE(area->Erase(1, 0, 0x400, 0));
  const uint64_t before = VirtualNs();
  uint8_t data[4] = {1, 2, 3, 4};
  EXPECT_FALSE(area->Write(1, 0, data, 4, 0));
  EXPECT_GE(VirtualNs() - before, 1999'000'000ull);  // the tick clock counts whole ms
  EXPECT_EQ(Output.Text(), "Monitor entry timeout.\n");
  EXPECT_FALSE(Monitor.Running);
}

TEST_F(MonitorStartTest, WaitingForIdleAtTheEndOfThePhaseTimesOut) {
  ZvMap* area = NrfArea();
  MapGeometry g{};
  ASSERT_TRUE(area->Control(MapOpen, &g, nullptr)) << Output.Text();
  WithMonitor([](MonitorCore& m) { m.Nor().stuck_busy = 1; });
  EXPECT_TRUE(area->Erase(1, 0, 0x400, 0));
  area->Control(MapEraseEnd, &g, nullptr);
  EXPECT_EQ(Output.Text(), "ZvMonWaitIdle timeout.\n");
  EXPECT_FALSE(Monitor.Running);
}

TEST_F(MonitorStartTest, AWriteOverProgrammedBytesIsReportedByTheMonitor) {
  ZvMap* area = NrfArea();
  MapGeometry g{};
  ASSERT_TRUE(area->Control(MapOpen, &g, nullptr)) << Output.Text();
  const uint8_t zeros[4] = {0, 0, 0, 0}, ones[4] = {0x0F, 0, 0, 0};
  ASSERT_TRUE(area->Erase(1, 0x800, 4, 0));
  ASSERT_TRUE(area->Write(1, 0x800, zeros, 4, 0));
  ASSERT_TRUE(ZvMonWaitIdle());
  // A bit that would have to go from 0 to 1: the monitor refuses before programming.
  EXPECT_TRUE(area->Write(1, 0x800, ones, 4, 0));
  EXPECT_FALSE(ZvMonWaitIdle());
  EXPECT_NE(Output.Text().find("Monitor command failed: res=ERROR error=0x10"), std::string::npos)
      << Output.Text();
  EXPECT_EQ(FlashBytes(0x800, 4), std::vector<uint8_t>(4, 0));
}

TEST_F(MonitorStartTest, TheCpuRunningRefusesTheStartSilently) {
  ZvMap* area = NrfArea();
  CpuHooks.CpuRunning = 1;
  MapGeometry g{};
  ClearAccesses();
  EXPECT_FALSE(area->Control(MapOpen, &g, nullptr));
  EXPECT_EQ(Output.Text(), "");
  EXPECT_TRUE(Accesses(pvsim::AccessOp::MemWrite).empty());
}

// ---- the monitor table and the chip keys ------------------------------------------------

// A key without a row or without an image is refused before anything on the part changes:
// no code written, no interrupt masked, every register as it was.
TEST_F(MonitorStartTest, KeysWithoutARowOrWithoutAnImageFailWithTheirMessages) {
  ConnectChip(pvsim::monitor::Efm32gChip());
  const std::vector<uint32_t> registers = CoreRegisters();
  // An EFM32 whose device word ends in 0xFF gets the key 17746, which has no row.
  Probes[0]->With([](pvsim::ProbeModel& m) {
    m.Sparse()->Memory(pvsim::MemSpace::Swd).Poke32(0x0FE081FC, 0x104703FF);
  });
  ZvMap* efm = MapCreate(MapTypeEfm32Int, {1, 0}, {1, 0x1FFFF});
  uint32_t chunk = 0;
  EXPECT_FALSE(ZvMonStart(efm, &chunk));
  EXPECT_EQ(Output.Text(),
            "<font color=red>ERROR</font>: No algorithm found for chip=17746 and flash "
            "type=Internal<br>");
  EXPECT_EQ(Monitor.Row, nullptr);

  // An LMX510x external-flash area has no chip key at all.
  Output.Clear();
  ZvMap* lmx = MapCreate(MapTypeLmx510xExt, {1, 0x100000}, {1, 0x1FFFFF});
  EXPECT_FALSE(ZvMonStart(lmx, &chunk));
  EXPECT_EQ(Output.Text(),
            "<font color=red>ERROR</font>: No algorithm found for chip=0 and flash type=<br>");

  // The LMX510x's own flash has a monitor for its CR16C core over SDI+ only, not for this part.
  Output.Clear();
  ZvMap* lmxInt = MapCreate(MapTypeLmx510xInt, {1, 0x300000}, {1, 0x33FFFF});
  ASSERT_NE(lmxInt, nullptr);
  ClearAccesses();
  EXPECT_FALSE(ZvMonStart(lmxInt, &chunk));
  EXPECT_EQ(Output.Text(),
            "<font color=red>ERROR</font>: No algorithm found for chip=0 and flash type=Internal<br>");
  for (const auto& w : Accesses(pvsim::AccessOp::MemWrite)) EXPECT_GE(w.Address, 0xE0000000u);

  // A row without a monitor program (SC144xx external parallel flash) has no image.
  Output.Clear();
  AttachedChipNumber.Set([] { return uint32_t(428); });
  ZvMap* ext = MapCreate(MapTypeSc144xxExt, {1, 0x200000}, {1, 0x2FFFFF});
  ClearAccesses();
  EXPECT_FALSE(ZvMonStart(ext, &chunk));
  EXPECT_EQ(Output.Text(),
            "<font color=red>ERROR</font>: No monitor image for chip=428 and flash "
            "type=External<br>");
  // Nothing was downloaded (only the debug registers were touched).
  for (const auto& w : Accesses(pvsim::AccessOp::MemWrite)) EXPECT_GE(w.Address, 0xE0000000u);
  EXPECT_EQ(CoreRegisters(), registers);
}

TEST(MonitorTable, RowsImagesAndNames) {
  // Every image built for the table sits at its row's addresses; rows without one keep
  // no image.
  int withImage = 0;
  for (const MonitorAlgorithm* row = MonitorAlgorithms(); row->Chip; ++row) {
    if (!row->Image) continue;
    ++withImage;
    // Internal and SPI flash and the LMX510x flash; no external parallel flash.
    EXPECT_NE(row->Kind, kFlashKindExt) << row->Chip;
    EXPECT_LE(row->InfoAddress + 20, row->LoadAddress + row->ImageSize) << row->Chip;
  }
  // The Cortex-M rows, every SC144xx internal- and SPI-flash row, the LMX5100, the two
  // MIPS SC14xxx SPI-flash rows.
  EXPECT_EQ(withImage, 8 + 17 + 13 + 1 + 2);
  EXPECT_EQ(FindMonitorAlgorithm(428, kFlashKindExt)->Image, nullptr);
  for (const auto& [chip, kind] : {std::pair<uint32_t, uint8_t>{428, kFlashKindInt}, {480, kFlashKindInt},
                                   {441, kFlashKindSpi}, {452, kFlashKindSpi}, {5100, kFlashKindLmx},
                                   {453, kFlashKindSpi}, {463, kFlashKindSpi}})
    EXPECT_NE(FindMonitorAlgorithm(chip, kind)->Image, nullptr) << chip;
  // A stand-in image replaces a row's image for a while; null puts the built one back.
  const MonitorAlgorithm* spi = FindMonitorAlgorithm(441, kFlashKindSpi);
  const uint8_t* built = spi->Image;
  const uint32_t builtSize = spi->ImageSize;
  const uint8_t standIn[4] = {1, 2, 3, 4};
  SetMonitorImage(441, kFlashKindSpi, standIn, sizeof standIn);
  EXPECT_EQ(spi->Image, standIn);
  EXPECT_EQ(spi->ImageSize, 4u);
  SetMonitorImage(441, kFlashKindSpi, nullptr, 0);
  EXPECT_EQ(spi->Image, built);
  EXPECT_EQ(spi->ImageSize, builtSize);
  EXPECT_EQ(FindMonitorAlgorithm(428, kFlashKindInt)->LoadAddress, 0x8000u);
  EXPECT_EQ(FindMonitorAlgorithm(17746, kFlashKindInt), nullptr);
  EXPECT_EQ(FindMonitorAlgorithm(20051, kFlashKindInt)->InfoAddress, 0x20000040u);
  EXPECT_EQ(FindMonitorAlgorithm(241, kFlashKindSpi)->Caps, 3u);

  const struct {
    uint8_t Code;
    const char* Name;
  } kCommands[] = {{0, "IDLE"},           {1, "CONFIGURE"},        {2, "EXT_IDENTIFY"},
                   {3, "EXT_SECTOR_ERA"}, {4, "0x4"},              {5, "EXT_CHIP_ERASE"},
                   {7, "EXT_WRITE"},      {8, "EXT_CHECK"},        {11, "INT_IDENTIFY"},
                   {12, "INT_SECTOR_ERASE"}, {14, "INT_CHIP_ERASE"}, {16, "INT_WRITE"},
                   {17, "INT_CHECK"},     {19, "0x13"},            {21, "SPI_SECTOR_ERASE"},
                   {23, "SPI_CHIP_ERASE"}, {26, "SPI_CHECK"},      {29, "0x1D"}};
  for (const auto& c : kCommands) EXPECT_STREQ(MonitorCommandName(c.Code), c.Name);
  const char* kStatuses[] = {"IDLE", "PENDING", "BAD_CMD", "TIMEOUT", "ERROR",
                             "TRAP", "UNKNOWN", "DONE",    "PARTIAL", "0x9"};
  for (uint8_t s = 0; s < 10; ++s) EXPECT_STREQ(MonitorStatusName(s), kStatuses[s]);
}

TEST_F(MonitorStartTest, LoadCapabilitiesComeFromTheFirstAreaWithARow) {
  ConnectChip(pvsim::monitor::Nrf51Chip());
  bool erase64k = true, compression = true;
  GetLoadCapabilities(&erase64k, &compression);
  EXPECT_FALSE(erase64k);
  EXPECT_FALSE(compression);
  MapCreate(MapTypeAlign32, {1, 0x40000000}, {1, 0x4FFFFFFF});
  MapCreate(MapTypeNrf5x, {1, 0}, {1, 0x3FFFF});
  GetLoadCapabilities(&erase64k, &compression);
  EXPECT_FALSE(erase64k);
  EXPECT_TRUE(compression);  // the nRF5x image takes LZF streams
  // A QCA area offers 64 KB erases whatever else is there.
  MapCreate(MapTypeQcaSpi, {6, 0}, {6, 0xFFFFF});
  GetLoadCapabilities(&erase64k, &compression);
  EXPECT_TRUE(erase64k);
  EXPECT_TRUE(compression);
}

// Real time passes on the target between requests: an erase posted before a pause of the
// host's own (no request, no sleep on the tick clock) has finished when the host looks.
TEST_F(MonitorStartTest, TheFlashWorksOnWhileTheHostPauses) {
  ZvMap* area = NrfArea();
  MapGeometry g{};
  ASSERT_TRUE(area->Control(MapOpen, &g, nullptr)) << Output.Text();
  ASSERT_TRUE(area->Erase(1, 0x400, 0x400, 0));  // 22.3 ms on the nRF51
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  uint8_t status = 0;
  ASSERT_TRUE(ReadTargetMemoryRaw(1, Monitor.Mailboxes[0].Address + kMbStatus, &status, 1));
  EXPECT_EQ(status, kMonStatusDone);
}

// The host waits for a busy flash instead of reading the status back to back: once an
// erase of the same size has been timed, the next ones are found done at the first or
// second look.
TEST_F(MonitorStartTest, ErasesAreWaitedForWithAFewStatusReads) {
  ZvMap* area = NrfAreaOnVirtualTime();
  ASSERT_TRUE(area->Erase(1, 0, 0x400, 0));
  ASSERT_TRUE(ZvMonWaitIdle());
  const uint32_t status = Monitor.Mailboxes[0].Address + kMbStatus;
  ClearAccesses();
  const uint64_t before = VirtualNs();
  for (uint32_t page = 1; page <= 4; ++page) {
    ASSERT_TRUE(area->Erase(1, page * 0x400, 0x400, 0));
    ASSERT_TRUE(ZvMonWaitIdle());
  }
  size_t reads = 0;
  for (const pvsim::AccessRecord& r : Accesses(pvsim::AccessOp::MemRead))
    if (r.Address <= status && status < r.Address + r.Length) ++reads;
  EXPECT_LE(reads, 8u);
  EXPECT_GE(reads, 4u);
  // The pace stays the part's: four erases of 22.3 ms and little more.
  EXPECT_GE(VirtualNs() - before, 4 * 22'300'000ull);
  EXPECT_LT(VirtualNs() - before, 4 * 22'300'000ull + 4 * 2'000'000ull);
}

// The end of a long erase run is seen soon after the flash has ended it, even when the
// time per byte the host measured is longer than the run takes (a first page that took
// 30 ms to erase, then sixteen of 22.3 ms): the wait for the monitor to be idle does not
// sleep through to the time it expects.
TEST_F(MonitorStartTest, TheEndOfALongEraseRunIsSeenSoonAfterIt) {
  ZvMap* area = NrfAreaOnVirtualTime();
  EraseUs(30000);
  ASSERT_TRUE(area->Erase(1, 0, 0x400, 0));
  ASSERT_TRUE(ZvMonWaitIdle());
  EraseUs(22300);
  const uint64_t before = VirtualNs();
  for (uint32_t page = 1; page <= 16; ++page) ASSERT_TRUE(area->Erase(1, page * 0x400, 0x400, 0));
  ASSERT_TRUE(ZvMonWaitIdle());
  const uint64_t took = VirtualNs() - before;
  EXPECT_GE(took, 16 * 22'300'000ull);
  EXPECT_LT(took, 16 * 22'300'000ull + 10'000'000ull);
}

// Past its planned end a run is looked at no more than 1 ms apart too: the second of two
// runs (taken when the first was seen ended, so it counts its time from then) erases 16
// pages of 26 ms where 22.3 were learnt, and the wait sees its end within a look of it.
TEST_F(MonitorStartTest, ARunPastItsPlannedEndIsLookedAtEveryMillisecond) {
  ZvMap* area = NrfAreaOnVirtualTime();
  for (uint32_t page = 0; page < 16; ++page) ASSERT_TRUE(area->Erase(1, page * 0x400, 0x400, 0));
  ASSERT_TRUE(ZvMonWaitIdle());
  EraseUs(26000);
  const uint64_t before = VirtualNs();
  for (uint32_t page = 0; page < 32; ++page) ASSERT_TRUE(area->Erase(1, page * 0x400, 0x400, 0));
  ASSERT_TRUE(ZvMonWaitIdle());
  const uint64_t took = VirtualNs() - before;
  EXPECT_GE(took, 32 * 26'000'000ull);
  EXPECT_LT(took, 32 * 26'000'000ull + 1'200'000ull) << took;
}

// The end of a write phase is seen soon after its last block has ended, even when that
// block takes much less than the time per byte the host measured (blocks programmed at
// 60 us a word, then one at 35): the wait for the monitor to be idle looks a quarter of
// the way early instead of at the time it expects, 18 ms after the block's end here.
TEST_F(MonitorStartTest, TheEndOfAWritePhaseIsSeenSoonAfterItsLastBlock) {
  ZvMap* area = NrfAreaOnVirtualTime();
  for (uint32_t page = 0; page < 16; ++page) ASSERT_TRUE(area->Erase(1, page * 0x400, 0x400, 0));
  ASSERT_TRUE(ZvMonWaitIdle()) << Output.Text();
  std::vector<uint8_t> block(0x1000);
  for (size_t i = 0; i < block.size(); ++i) block[i] = uint8_t(i * 7 + 1);
  ProgramUs(60);
  for (uint32_t at = 0; at < 0x3000; at += 0x1000) ASSERT_TRUE(area->Write(1, at, block.data(), 0x1000, 0));
  ASSERT_TRUE(ZvMonWaitIdle()) << Output.Text();
  ProgramUs(35);
  const uint64_t before = VirtualNs();
  ASSERT_TRUE(area->Write(1, 0x3000, block.data(), 0x1000, 0));
  ASSERT_TRUE(ZvMonWaitIdle()) << Output.Text();
  // The block's programming, its packets (about 2 ms on this link) and the early look.
  const uint64_t took = VirtualNs() - before, flash = 1024 * 35'000ull;
  EXPECT_GE(took, flash);
  EXPECT_LT(took, flash + 8'000'000ull);
  EXPECT_EQ(FlashBytes(0x3000, 0x1000), block);
}

// The mailbox's writes are posted: over SWD a block and its command go out as writes alone,
// and the look that reads the mailbox after them answers for them (a refused write would
// have left it answered FAULT), so no look at the debug port's sticky error is added.
TEST_F(MonitorStartTest, BlockWritesGoOutAsWritesAloneAndTheLooksAnswerForThem) {
  ZvMap* area = NrfAreaOnVirtualTime();
  for (uint32_t page = 0; page < 16; ++page) ASSERT_TRUE(area->Erase(1, page * 0x400, 0x400, 0));
  ASSERT_TRUE(ZvMonWaitIdle()) << Output.Text();
  std::vector<uint8_t> block(0x1000);
  for (size_t i = 0; i < block.size(); ++i) block[i] = uint8_t(i * 5 + 3);
  Probes.at(0)->With([](pvsim::ProbeModel& m) { m.ClearRecords(); });
  for (uint32_t at = 0; at < 0x4000; at += 0x1000) ASSERT_TRUE(area->Write(1, at, block.data(), 0x1000, 0));
  ASSERT_TRUE(ZvMonWaitIdle()) << Output.Text();
  size_t writes = 0, actions = 0;
  for (const pvsim::RequestRecord& r : Requests()) {
    writes += r.Command == kPvCmdSwdWriteMem;
    actions += r.Command == kPvCmdSwdAction;
  }
  EXPECT_EQ(actions, 0u);
  // Per block: its arguments and 4 KB of data in five packets, and its command.
  EXPECT_EQ(writes, 4 * 6u);
  for (uint32_t at = 0; at < 0x4000; at += 0x1000) EXPECT_EQ(FlashBytes(at, 0x1000), block);
}

// The first block of a write phase, planned before the wait at the end of the erase phase,
// goes into the mailbox while the last erase run works (once the monitor has taken it) and
// then goes out as its command alone; the flash holds the block. A block other than the
// one planned goes out whole, and it is what the flash gets.
TEST_F(MonitorStartTest, ThePlannedBlockGoesInWhileTheLastEraseRunWorks) {
  ZvMap* area = NrfAreaOnVirtualTime();
  auto* monitorArea = dynamic_cast<ZvMonitorMap*>(area);
  ASSERT_NE(monitorArea, nullptr);
  std::vector<uint8_t> block(0x1000), other(0x1000);
  for (size_t i = 0; i < block.size(); ++i) {
    block[i] = uint8_t(i * 3 + 1);
    other[i] = uint8_t(i * 11 + 5);
  }
  const auto writesSince = [&](const std::function<void()>& Do) {
    Probes.at(0)->With([](pvsim::ProbeModel& m) { m.ClearRecords(); });
    Do();
    size_t n = 0;
    for (const pvsim::RequestRecord& r : Requests()) n += r.Command == kPvCmdSwdWriteMem;
    return n;
  };
  for (uint32_t page = 0; page < 16; ++page) ASSERT_TRUE(area->Erase(1, page * 0x400, 0x400, 0));
  monitorArea->PlanWrite(0, block.data(), 0x1000);
  // The erase run's arguments and command, then the block's arguments and data in five
  // packets while the run works.
  EXPECT_EQ(writesSince([&] { ASSERT_TRUE(ZvMonWaitIdle()) << Output.Text(); }), 2u + 5u);
  EXPECT_EQ(writesSince([&] {
              ASSERT_TRUE(area->Write(1, 0, block.data(), 0x1000, 0));
              ASSERT_TRUE(ZvMonWaitIdle()) << Output.Text();
            }),
            1u);
  EXPECT_EQ(FlashBytes(0, 0x1000), block);

  for (uint32_t page = 4; page < 8; ++page) ASSERT_TRUE(area->Erase(1, page * 0x400, 0x400, 0));
  monitorArea->PlanWrite(0x1000, block.data(), 0x1000);
  ASSERT_TRUE(ZvMonWaitIdle()) << Output.Text();
  EXPECT_EQ(writesSince([&] {
              ASSERT_TRUE(area->Write(1, 0x1000, other.data(), 0x1000, 0));
              ASSERT_TRUE(ZvMonWaitIdle()) << Output.Text();
            }),
            6u);
  EXPECT_EQ(FlashBytes(0x1000, 0x1000), other);
}

// A planned block in the mailbox is no command: when the erase run it went in behind fails
// (at its last page, after the block went in), the wait at the end of the erase phase says
// so, the monitor stops, and nothing of the block is programmed.
TEST_F(MonitorStartTest, APlannedBlockBehindAFailedEraseIsNeverProgrammed) {
  ZvMap* area = NrfAreaOnVirtualTime();
  std::vector<uint8_t> block(0x400, 0x5A);
  for (uint32_t page = 0; page < 16; ++page) ASSERT_TRUE(area->Erase(1, page * 0x400, 0x400, 0));
  WithMonitor([](MonitorCore& m) {
    m.Nor().fail_at = ZVMON_FAIL(4, 0x13);
    m.Nor().fail_address = 0x3C00;
  });
  dynamic_cast<ZvMonitorMap*>(area)->PlanWrite(0, block.data(), 0x400);
  const uint32_t data = Monitor.Mailboxes[0].Address + kMbData;
  EXPECT_FALSE(ZvMonWaitIdle());
  std::vector<uint8_t> mailbox(0x400);
  ASSERT_TRUE(ReadTargetMemoryRaw(1, data, mailbox.data(), 0x400));
  EXPECT_EQ(mailbox, block) << "the block went in while the run worked";
  EXPECT_NE(Output.Text().find("Monitor command failed"), std::string::npos) << Output.Text();
  EXPECT_NE(std::string(ZvMonFailure()).find("INT_SECTOR_ERASE"), std::string::npos) << ZvMonFailure();
  EXPECT_FALSE(Monitor.Running);
  EXPECT_FALSE(area->Write(1, 0, block.data(), 0x400, 0));
  EXPECT_EQ(FlashBytes(0, 0x400), std::vector<uint8_t>(0x400, 0xFF));
}

// A mailbox whose data area runs past the end of RAM: the block's write ends in a bus
// fault, its command behind it is answered FAULT and never reaches the monitor, and the
// next look (answered FAULT too) ends the monitor's work with the writes' addresses instead
// of waiting for a command that never came. Nothing of the block is programmed.
TEST_F(MonitorStartTest, MailboxWritesTheBusRefusedStopTheMonitorNamingThem) {
  ZvMap* area = NrfArea();
  constexpr uint32_t kMailbox = 0x20004000 - 0x100;  // the nRF51's 16 KiB of RAM end at 0x20004000
  WithMonitor([](MonitorCore& m) { m.Faults().MailboxAt = kMailbox; });
  MapGeometry g{};
  ASSERT_TRUE(area->Control(MapOpen, &g, nullptr)) << Output.Text();
  ASSERT_EQ(Monitor.Mailboxes[0].Address, kMailbox);
  std::vector<uint8_t> block(0x400, 0x5A);
  area->Write(1, 0, block.data(), 0x400, 0);
  EXPECT_FALSE(ZvMonWaitIdle());
  char line[160];
  std::snprintf(line, sizeof line,
                "<br><font color=red>ERROR</font>: Monitor writes at %08X..%08X refused by the target's bus<br>",
                kMailbox + kMbCommand, kMailbox + kMbData + 0x400 - 1);
  EXPECT_NE(Output.Text().find(line), std::string::npos) << Output.Text();
  EXPECT_EQ(std::string(ZvMonFailure()).find("the target's bus refused the monitor's writes"), 0u) << ZvMonFailure();
  EXPECT_FALSE(Monitor.Running);
  EXPECT_EQ(FlashBytes(0, 0x400), std::vector<uint8_t>(0x400, 0xFF));
  EXPECT_EQ(LastProbeError, uint32_t(kPvWriteFault));
}

// The mailbox's place comes from the target: one the information block names past the end
// of the space fails the start with the address check's line, before anything is written
// there.
TEST_F(MonitorStartTest, AMailboxPastTheEndOfTheSpaceFailsTheStartBeforeAnythingGoesThere) {
  ZvMap* area = NrfArea();
  WithMonitor([](MonitorCore& m) { m.Faults().MailboxAt = 0xFFFFFF00; });
  MapGeometry g{};
  ClearAccesses();
  EXPECT_FALSE(area->Control(MapOpen, &g, nullptr));
  EXPECT_NE(Output.Text().find("Error: the flash monitor's mailbox: "), std::string::npos) << Output.Text();
  EXPECT_NE(Output.Text().find("Monitor failed to start"), std::string::npos) << Output.Text();
  EXPECT_EQ(std::string(ZvMonFailure()), "the flash monitor's mailbox lies outside the target's memory");
  for (const pvsim::AccessRecord& r : Accesses(pvsim::AccessOp::MemRead)) EXPECT_LT(r.Address, 0xFFFFFF00u);
  for (const pvsim::AccessRecord& r : Accesses(pvsim::AccessOp::MemWrite)) EXPECT_LT(r.Address, 0xFFFFFF00u);
  EXPECT_FALSE(Monitor.Running);
}

// The identity comes with the look that finds the identify command ended: every read of
// the mailbox is a look from Command on, and none reads the data area after it.
TEST_F(MonitorStartTest, TheIdentityComesWithTheLookThatFindsItsCommandEnded) {
  ZvMap* area = NrfArea();
  MapGeometry g{};
  ASSERT_TRUE(area->Control(MapOpen, &g, nullptr)) << Output.Text();
  const uint32_t mailbox = Monitor.Mailboxes[0].Address;
  ClearAccesses();
  FlashIdentity identity{};
  ASSERT_TRUE(ZvMonIdentify(&identity, nullptr, nullptr)) << Output.Text();
  EXPECT_EQ(identity.TotalSize, 256u * 1024);
  EXPECT_EQ(identity.MinSector, 1024u);
  EXPECT_EQ(identity.MaxSector, 1024u);
  const auto reads = Accesses(pvsim::AccessOp::MemRead);
  ASSERT_FALSE(reads.empty());
  for (const pvsim::AccessRecord& r : reads) {
    EXPECT_EQ(r.Address, mailbox + kMbCommand);
    EXPECT_GE(r.Length, kMbData - kMbCommand + 22);
  }
}

// Adjacent sector erases go out as one erase command of up to 16 KB; the sectors are
// erased all the same.
TEST_F(MonitorStartTest, AdjacentSectorErasesGoOutAsOneCommandOfUpTo16KB) {
  ZvMap* area = NrfArea();
  MapGeometry g{};
  ASSERT_TRUE(area->Control(MapOpen, &g, nullptr)) << Output.Text();
  WithMonitor([](MonitorCore& m) { std::fill(m.Flash().begin(), m.Flash().begin() + 0x5400, 0); });
  const uint32_t command = Monitor.Mailboxes[0].Address + kMbCommand;
  ClearAccesses();
  for (uint32_t page = 0; page < 21; ++page) ASSERT_TRUE(area->Erase(1, page * 0x400, 0x400, 0));
  ASSERT_TRUE(ZvMonWaitIdle()) << Output.Text();
  size_t commands = 0;
  for (const pvsim::AccessRecord& r : Accesses(pvsim::AccessOp::MemWrite))
    if (r.Address == command && r.Length == 1) ++commands;
  EXPECT_EQ(commands, 2u);  // 16 KB, then the 5 KB left
  EXPECT_EQ(FlashBytes(0, 0x5400), std::vector<uint8_t>(0x5400, 0xFF));
}
