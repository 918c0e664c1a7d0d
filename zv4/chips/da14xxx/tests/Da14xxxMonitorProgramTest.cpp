// The DA14195's, DA14495's and DA1469x's flash monitor program itself, the committed image
// of firmware/monitor, executing on the part's core (the DA14xxx's Cortex-M0 driving the SPI
// controller, the DA1469x's Cortex-M33 driving the QSPI controller in manual mode) in front
// of the serial NOR: HEX and ELF images go through the load pipeline; the flash, read
// back another way than through the monitor (the debugger's plain reads where the remap
// shows it at 0, on the DA1469x also at the QSPI auto mode's window), holds them; a second
// load erases and programs nothing; a failing erase (a protected flash, a worn cell), an
// image past the flash, a bad image and a lost probe each end the load with one verdict and
// leave what was there.
#include <QProcess>

#include <fstream>

#include "CpuHooks.h"
#include "CpuModule.h"
#include "CpuPanel.h"
#include "Da14xxxLoadFixture.h"
#include "Da1469xQspi.h"
#include "Da14xxxSpi.h"
#include "LoadFaults.h"
#include "MonitorChips.h"
#include "RunControl.h"
#include "TargetMemory.h"
#include "ZvFlashMonitor.h"
#include "ZvFlashTypes.h"
#include "ZvlTestSupport.h"

namespace {

constexpr uint32_t kLoadAll = kLoadSymbols | kLoadCode | kLoadWrite | kLoadVerify | kLoadPatch;

// What the part's NOR holds and has done.
struct NorState {
  uint32_t Erases = 0, Programs = 0;
  std::vector<uint8_t> Bytes;
};

class Da14xxxMonitorProgramTest : public Da14xxxLoadTest {
 protected:
  void TearDown() override {
    ClearLoadPhaseAction();
    Da14xxxLoadTest::TearDown();
  }
  // The part with an SPI flash area over [0, End] (chip 2522: the DA1469x's QSPI flash).
  void StartPart(uint32_t Chip, uint32_t End = 0x3FFFFF) {
    const bool qspi = Chip == 2522;
    ConnectSoc(qspi ? "da1469x" : "da14xxx", Chip);
    SocDetect(true);
    MapCreate(qspi ? MapTypeDa1469xSpi : MapTypeDa14xxxSpi, {6, 0}, {6, End});
  }
  // The part, its area and what the load printed gone, for the next part of a table.
  void EndPart() {
    MapDeleteAll();
    // The virtual clock reads the part's probe: it goes first, so that nothing reads the
    // time of a probe that is gone (the next part's connect does).
    ClockScope.reset();
    Clock.reset();
    Probes.clear();
    Output.Clear();
  }
  // The part's NOR, behind whichever controller the part has.
  template <typename F>
  auto WithSpi(F&& Fn) {
    return WithSoc([&](pvsim::Da14xxxTarget& t) {
      auto* spi = pvsim::Da14xxxSpi::Of(t);
      return Fn(spi ? spi->Nor() : pvsim::Da1469xQspi::Of(t)->Nor());
    });
  }
  // The controller's transfers so far.
  uint32_t ControllerTransfers() {
    return WithSoc([](pvsim::Da14xxxTarget& t) {
      auto* spi = pvsim::Da14xxxSpi::Of(t);
      return spi ? spi->Transfers : pvsim::Da1469xQspi::Of(t)->Transfers;
    });
  }
  NorState Nor() {
    return WithSpi([](pvsim::SpiNorFlash& n) { return NorState{n.Erases, n.PagePrograms, n.Contents()}; });
  }
  // Pieces of bytes at their SPI addresses as an Intel HEX file written by objcopy from
  // one binary (the gaps filled with 0xFF by no one: each piece its own binary).
  std::string Hex(const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& Pieces) {
    const std::string hex = Folder.Path() + "/fixture.hex";
    std::ofstream out(hex, std::ios::trunc);
    for (size_t i = 0; i < Pieces.size(); ++i) {
      const std::string bin = Folder.Path() + "/piece" + std::to_string(i) + ".bin";
      const std::string part = bin + ".hex";
      std::ofstream(bin, std::ios::binary)
          .write(reinterpret_cast<const char*>(Pieces[i].second.data()), std::streamsize(Pieces[i].second.size()));
      QProcess objcopy;
      objcopy.start("objcopy", {"-I", "binary", "-O", "ihex", "--change-addresses",
                                QString::number(Pieces[i].first), QString::fromStdString(bin),
                                QString::fromStdString(part)});
      EXPECT_TRUE(objcopy.waitForFinished(20000) && objcopy.exitCode() == 0);
      std::ifstream in(part);
      // Every file's records but its end record; one end record for the whole.
      for (std::string line; std::getline(in, line);)
        if (line.rfind(":00000001", 0) != 0) out << line << "\n";
    }
    out << ":00000001FF\n";
    return hex;
  }
  // The same bytes as an ELF executable for the ARM (objcopy's sections, type 2).
  std::string ElfOf(const std::string& HexPath) {
    const std::string elf = Folder.Path() + "/fixture.elf";
    QProcess p;
    p.start("arm-none-eabi-objcopy",
            {"-I", "ihex", "-O", "elf32-littlearm", QString::fromStdString(HexPath), QString::fromStdString(elf)});
    EXPECT_TRUE(p.waitForFinished(30000) && p.exitCode() == 0) << p.readAllStandardError().toStdString();
    std::fstream f(elf, std::ios::in | std::ios::out | std::ios::binary);
    const char type[2] = {2, 0};
    f.seekp(16);
    f.write(type, sizeof type);
    return elf;
  }
  void UseFile(const std::string& Path) {
    ClearLoadFiles();
    LoadSet& s = ZvConfig.Files[0];
    std::snprintf(s.Name, sizeof s.Name, "%s", Path.c_str());
    s.Flags = kLoadAll | kLoadEnabled;
    s.Relocation = 6;  // the SPI space
  }
  static size_t Verdicts(const std::string& Out) { return LoadVerdicts(Out); }
  // The probe drops off the bus when the load's pipeline enters that phase (5: writing).
  void LoseProbeInPhase(uint32_t Lost) {
    OnLoadPhase(Lost, [this] { Probes.at(0)->Faults().Add(ProbeLoss()); });
  }
  // The file's bytes at their offsets, and nothing programmed around them.
  static void ExpectHolds(const NorState& S, uint32_t Offset, const std::vector<uint8_t>& Data) {
    ASSERT_LE(Offset + Data.size() + 1, S.Bytes.size());
    EXPECT_EQ(std::vector<uint8_t>(S.Bytes.begin() + Offset, S.Bytes.begin() + Offset + Data.size()), Data);
    EXPECT_EQ(S.Bytes[Offset - 1], 0xFF);
    EXPECT_EQ(S.Bytes[Offset + Data.size()], 0xFF);
  }
};

TEST_F(Da14xxxMonitorProgramTest, HexAndElfLoadThroughTheMonitorProgramOnceAndReadBackEqual) {
  for (uint32_t chip : {195u, 495u, 2522u}) {
    SCOPED_TRACE(chip);
    StartPart(chip);
    const std::vector<uint8_t> code = SampleBytes(0x600, chip), table = SampleBytes(0x120, 7);
    const std::string hex = Hex({{0x100, code}, {0x9000, table}});
    UseFile(hex);
    ASSERT_TRUE(RunLoadHeadless()) << Output.Text() << ZvMonFailure();
    const NorState first = Nor();
    ExpectHolds(first, 0x100, code);
    ExpectHolds(first, 0x9000, table);
    EXPECT_GT(first.Erases, 0u);
    EXPECT_GT(first.Programs, 0u);
    // No host-side stand-in: the program drove the controller.
    WithSoc([&](pvsim::Da14xxxTarget& t) {
      EXPECT_EQ(pvsim::monitor::MonitorOf(t), nullptr);
      // Pages, read backs and blank checks go four bytes a transfer on the DA14xxx.
      if (auto* spi = pvsim::Da14xxxSpi::Of(t)) EXPECT_GT(spi->Transfers32, 0u);
      // On the DA1469x the pages and their read backs go four bytes a data-register access.
      if (auto* qspi = pvsim::Da1469xQspi::Of(t)) EXPECT_GE(qspi->Words, 2 * (code.size() + table.size()) / 4);
      return 0;
    });
    EXPECT_GT(ControllerTransfers(), 0u);

    // Read back another way than through the monitor: the debugger's plain reads at 0,
    // where the remap shows the flash.
    std::vector<uint8_t> back(code.size());
    ASSERT_TRUE(ReadTargetMemoryRaw(1, 0x100, back.data(), uint32_t(back.size())));
    EXPECT_EQ(back, code);
    if (chip == 2522) {  // and where the QSPI controller's auto mode maps it
      std::vector<uint8_t> mapped(table.size());
      ASSERT_TRUE(ReadTargetMemoryRaw(1, 0x16009000, mapped.data(), uint32_t(mapped.size())));
      EXPECT_EQ(mapped, table);
    }

    // The same bytes again, as an ELF file: nothing to erase or program.
    UseFile(ElfOf(hex));
    Output.Clear();
    ASSERT_TRUE(RunLoadHeadless()) << Output.Text() << ZvMonFailure();
    const NorState second = Nor();
    EXPECT_EQ(second.Erases, first.Erases);
    EXPECT_EQ(second.Programs, first.Programs);
    EXPECT_EQ(second.Bytes, first.Bytes);
    EndPart();
  }
}

// An image whose blocks compress: the monitor takes each block's stream at once and
// expands it while the block's pages program (the host's next block goes out meanwhile).
// The blocks crossed the probe compressed, the flash holds the image, and a second load
// finds every run's CRC right, so it erases and programs nothing.
TEST_F(Da14xxxMonitorProgramTest, ACompressedImageIsExpandedWhileItProgramsAndTakenOnce) {
  for (uint32_t chip : {195u, 2522u}) {
    SCOPED_TRACE(chip);
    StartPart(chip);
    const std::vector<uint8_t> code = CompressibleBytes(0x4E00, chip);
    UseFile(Hex({{0x100, code}}));
    ClearAccesses();
    ASSERT_TRUE(RunLoadHeadless()) << Output.Text() << ZvMonFailure();
    const uint32_t mailbox = Peek32(0x20009FE0), size = Peek32(0x20009FE8);
    uint64_t sent = 0;
    for (const pvsim::AccessRecord& r : Accesses(pvsim::AccessOp::MemWrite))
      if (r.Address >= mailbox && r.Address < mailbox + size) sent += r.Length;
    EXPECT_LT(sent, code.size() * 3 / 4);
    const NorState first = Nor();
    ExpectHolds(first, 0x100, code);
    Output.Clear();
    ASSERT_TRUE(RunLoadHeadless()) << Output.Text() << ZvMonFailure();
    EXPECT_EQ(Nor().Programs, first.Programs);
    EXPECT_EQ(Nor().Erases, first.Erases);
    EndPart();
  }
}

// The monitors keep 64 KB runs of what they wrote: the verify of a 64 KB image is answered
// out of them, with not one transfer on the flash's bus (a check longer than a run would
// read the flash back).
TEST_F(Da14xxxMonitorProgramTest, A64KbImageIsVerifiedWithoutReadingTheFlash) {
  for (uint32_t chip : {195u, 2522u}) {
    SCOPED_TRACE(chip);
    StartPart(chip);
    const std::vector<uint8_t> image = SampleBytes(0x10000, chip);
    UseFile(Hex({{0, image}}));
    ZvConfig.Files[0].Flags &= ~kLoadPatch;  // the checks of the verify alone
    uint32_t before = 0;
    OnLoadPhase(7, [&] { before = ControllerTransfers(); });
    ASSERT_TRUE(RunLoadHeadless()) << Output.Text() << ZvMonFailure();
    EXPECT_GT(before, 0u);
    EXPECT_EQ(ControllerTransfers(), before);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), Nor().Bytes.begin()));
    ClearLoadPhaseAction();
    EndPart();
  }
}

// A load runs the monitor on the core, so the register window is read once, when the load
// has ended: before the monitor starts no core register is read but the PC (the run
// state's look) and CTL (its PRIMASK masks the interrupts), even with every register
// unknown (as after a connect); after the
// load every line shows what the core holds then, the monitor's registers. The monitor
// parks at the stop, so after it only the PC is selected (the halt's): the rest comes from
// what the parked monitor wrote, and the window is the one a read of every register shows.
TEST_F(Da14xxxMonitorProgramTest, TheRegisterWindowShowsTheCoreAfterALoadAndIsNotReadBefore) {
  constexpr uint32_t kDcrsr = 0xE000EDF4;
  // Window line -> core register (the PSR line is composed of flags).
  const std::pair<int, uint32_t> lines[] = {{0, 15},  {2, 0},   {3, 1},   {4, 2},   {5, 3},   {6, 4},
                                            {7, 5},   {8, 6},   {9, 7},   {10, 8},  {11, 9},  {12, 10},
                                            {13, 11}, {14, 12}, {15, 17}, {16, 18}, {17, 14}, {18, 20}};
  for (uint32_t chip : {195u, 2522u}) {
    SCOPED_TRACE(chip);
    StartPart(chip);
    PollRunState(nullptr, 1);
    const std::string pcBefore = CpuWindow.Lines[0];
    CpuHooks.CpuHalt();  // the module forgets the registers it read
    UseFile(Hex({{0x1000, SampleBytes(0x300, chip)}}));
    ClearAccesses();
    ASSERT_TRUE(RunLoadHeadless()) << Output.Text() << ZvMonFailure();
    // The register selects before the monitor's image went out (its first write of 1 KB):
    // the PC, then once each the registers the start keeps to put back should the monitor
    // not come up (R0 to R12, LR, xPSR, CTL, MSP, PSP; the PC is known from the run state's
    // look); masking the interrupts reads no CTL again.
    std::vector<uint32_t> selects, after;
    bool imageSent = false;
    for (const pvsim::AccessRecord& r : Accesses(pvsim::AccessOp::MemWrite)) {
      imageSent = imageSent || r.Length >= 1024;
      if (r.Address == kDcrsr && !(r.Value & 0x10000)) (imageSent ? after : selects).push_back(r.Value);
    }
    EXPECT_EQ(selects, (std::vector<uint32_t>{15, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 16, 20, 17, 18}));
    EXPECT_EQ(after, (std::vector<uint32_t>{15})) << "the parked monitor's registers were read again";
    EXPECT_NE(std::string(CpuWindow.Lines[0]), pcBefore) << "the monitor ran";
    WithSoc([&](pvsim::Da14xxxTarget& t) {
      for (const auto& [line, reg] : lines) {
        char value[9];
        std::snprintf(value, sizeof value, "%08X", t.Core().ReadCoreRegister(reg));
        EXPECT_EQ(std::string(CpuWindow.Lines[line]).substr(6, 8), value) << "line " << line;
      }
      return 0;
    });
    // Every line, the PSR's flags and mode too, as a read of every register shows it.
    const std::vector<std::string> parked(std::begin(CpuWindow.Lines), std::end(CpuWindow.Lines));
    CpuHooks.CpuHalt();  // forgets what it knew
    PollRunState(nullptr, 1);
    EXPECT_EQ(std::vector<std::string>(std::begin(CpuWindow.Lines), std::end(CpuWindow.Lines)), parked);
    EndPart();
  }
}

// Registers handed over as a parked monitor's are taken only where the halted core sits in
// the loop they name: anywhere else the window reads the core's own.
TEST_F(Da14xxxMonitorProgramTest, ParkedRegistersElsewhereThanTheCoresPcAreNotTaken) {
  StartPart(195);
  CpuHooks.CpuHalt();
  const uint32_t pc = WithSoc([](pvsim::Da14xxxTarget& t) { return t.Core().ReadCoreRegister(15); });
  uint32_t words[kParkedWords];
  for (uint32_t i = 0; i < kParkedWords; ++i) words[i] = 0xA5A50000 + i;
  words[21] = pc + 2;
  ConfiguredCpuModule()->TakeParkedRegisters(words);
  PollRunState(nullptr, 1);
  WithSoc([&](pvsim::Da14xxxTarget& t) {
    for (int reg = 0; reg <= 12; ++reg) {
      char value[9];
      std::snprintf(value, sizeof value, "%08X", t.Core().ReadCoreRegister(uint32_t(reg)));
      EXPECT_EQ(std::string(CpuWindow.Lines[2 + reg]).substr(6, 8), value) << "R" << reg;
    }
    return 0;
  });
}

// The monitors run their flash's bus from the system PLL while they have commands: the
// DA14xxx's SPI_CLK from the PLL on the crystal (the crystal and the PLL given their settle
// times on the core's own time), the DA1469x's QSPI clock from SYS_CLK on its 96 MHz PLL;
// and they put back the clock registers they found (system clock, PLL selection, SPI_CLK's
// source and gate, the bus and core dividers).
TEST_F(Da14xxxMonitorProgramTest, TheBusRunsFromThePllAndTheClocksComeBackAsFound) {
  struct Case {
    uint32_t Chip;
    std::vector<uint32_t> Registers;
    double BusHz;
  };
  // DA14xxx: CTRL, PLL_CTRL, PER80, AMBA; 20.736 MHz * 16 / 1 / 2, DIV2_CLK half of it, the
  // controller's divider 2. DA1469x: CLK_CTRL_REG, CLK_AMBA_REG; the PLL's 96 MHz undivided.
  const Case cases[] = {{195, {0x40100030, 0x40100010, 0x4010000E, 0x40100000}, 20736000.0 * 8 / 4},
                        {495, {0x40100030, 0x40100010, 0x4010000E, 0x40100000}, 20736000.0 * 8 / 4},
                        {2522, {0x50000014, 0x50000000}, 96e6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Chip);
    StartPart(c.Chip);
    auto clocks = [this, &c] {
      return WithSoc([&c](pvsim::Da14xxxTarget& t) {
        std::vector<uint32_t> v;
        for (uint32_t a : c.Registers) v.push_back(t.Memory(pvsim::MemSpace::Swd).Peek32(a) & (a >= 0x50000000 ? ~0u : 0xFFFFu));
        return v;
      });
    };
    const std::vector<uint32_t> before = clocks();
    UseFile(Hex({{0x2000, SampleBytes(0x900, c.Chip)}}));
    ASSERT_TRUE(RunLoadHeadless()) << Output.Text() << ZvMonFailure();
    EXPECT_EQ(clocks(), before);
    WithSoc([&c](pvsim::Da14xxxTarget& t) {
      auto* spi = pvsim::Da14xxxSpi::Of(t);
      EXPECT_DOUBLE_EQ(spi ? spi->FastestHz : pvsim::Da1469xQspi::Of(t)->FastestHz, c.BusHz);
      return 0;
    });
    EndPart();
  }
}

// A failing erase, on each part: a flash whose owner protected it (the status register's
// protect bits: the device ignores the erase, the program finds the sector not blank and
// the load stops at the erase with the monitor's answer, the flash keeping what it held),
// and a worn cell that no erase sets again (the erase goes through, the sector is not blank
// after it and the verify finds the cell). Either ends the load with one verdict.
TEST_F(Da14xxxMonitorProgramTest, AFailingEraseEndsTheLoadWithOneVerdict) {
  struct Case {
    const char* Name;
    bool Protected;
  };
  for (uint32_t chip : {195u, 2522u}) {
    for (const Case c : {Case{"protected", true}, Case{"worn cell", false}}) {
      SCOPED_TRACE(std::to_string(chip) + " " + c.Name);
      StartPart(chip);
      WithSpi([&](pvsim::SpiNorFlash& n) {
        if (c.Protected) {
          n.Protect = 0x3C;
        } else {
          n.WornAt = 0x180;
          n.StuckLow = 0x10;
        }
        std::fill(n.Contents().begin(), n.Contents().begin() + 0x1000, 0x5A);
        return 0;
      });
      // All ones where the worn cell sits: nothing there to program, only to erase.
      UseFile(Hex({{0x100, c.Protected ? SampleBytes(0x200, 3) : std::vector<uint8_t>(0x200, 0xFF)}}));
      EXPECT_FALSE(RunLoadHeadless());
      const std::string out = Output.Text();
      EXPECT_EQ(Verdicts(out), 1u) << out;
      const NorState after = Nor();
      if (c.Protected) {
        EXPECT_NE(out.find("SPI_SECTOR_ERASE"), std::string::npos) << out;
        EXPECT_EQ(after.Bytes[0x100], 0x5A);
        EXPECT_EQ(after.Erases, 0u);
        EXPECT_EQ(after.Programs, 0u);
      } else {
        EXPECT_GT(after.Erases, 0u);
        EXPECT_EQ(after.Bytes[0x180], 0xEF);
      }
      EXPECT_FALSE(Monitor.Running);
      EndPart();
    }
  }
}

// A worn cell of the flash, in each byte of a 32-bit transfer: a bit that no erase sets
// again, in a part of the erased sector the image does not write, is found by the blank
// check after the erase; a bit that no page program clears, in a byte the image writes, by
// the read back of its page. Either ends the load with one verdict naming the command and
// the error; after the failing erase the sector behind it keeps its bytes.
TEST_F(Da14xxxMonitorProgramTest, AWornCellEndsTheLoadWithOneVerdict) {
  const std::vector<uint8_t> data = SampleBytes(0x300, 21);
  const uint32_t dataAt = 0x1100;
  const WornNorCell cases[] = {
      {195, 0x1F00, false, "ERROR to SPI_SECTOR_ERASE at 00001000 (error 0x12)"},
      {495, 0x1FFB, false, "ERROR to SPI_SECTOR_ERASE at 00001000 (error 0x12)"},
      {195, dataAt + 0x121, true, "(error 0x11)"},
      {495, dataAt + 0x2FE, true, "(error 0x11)"},
  };
  for (const WornNorCell& c : cases) {
    SCOPED_TRACE(c.Chip);
    SCOPED_TRACE(c.At);
    StartPart(c.Chip);
    const uint8_t bit = c.Bit(data, dataAt);
    ASSERT_NE(bit, 0);
    WithSpi([&](pvsim::SpiNorFlash& n) {
      n.WornAt = c.At;
      (c.StuckHigh ? n.StuckHigh : n.StuckLow) = bit;
      std::fill(n.Contents().begin() + 0x3000, n.Contents().begin() + 0x4000, 0x5A);
      return 0;
    });
    UseFile(Hex({{dataAt, data}, {0x3100, SampleBytes(0x100, 22)}}));
    EXPECT_FALSE(RunLoadHeadless());
    const std::string out = Output.Text();
    EXPECT_EQ(Verdicts(out), 1u) << out;
    EXPECT_NE(out.find(c.Says), std::string::npos) << out;
    EXPECT_FALSE(Monitor.Running);
    if (!c.StuckHigh) EXPECT_EQ(Nor().Bytes[0x3000], 0x5A);
    EndPart();
  }
}

// An image past the end of the 4 MB flash (inside the 8 MB area the project gives it): the
// load refuses the bytes past the size the monitor reports before anything is erased.
TEST_F(Da14xxxMonitorProgramTest, AnImageBeyondTheFlashEndsTheLoadWithOneVerdict) {
  StartPart(195, 0x7FFFFF);
  UseFile(Hex({{0x3FFF00, SampleBytes(0x200, 5)}}));
  EXPECT_FALSE(RunLoadHeadless());
  const std::string out = Output.Text();
  EXPECT_EQ(Verdicts(out), 1u) << out;
  EXPECT_NE(out.find("bytes of the image run past the end of the flash"), std::string::npos) << out;
  EXPECT_EQ(Nor().Erases, 0u);
  EXPECT_FALSE(Monitor.Running);
}

// A HEX file with a damaged checksum is refused before the flash is touched.
TEST_F(Da14xxxMonitorProgramTest, ABadImageIsRefusedBeforeTheFlashIsTouched) {
  StartPart(495);
  const std::string path = Hex({{0x20, SampleBytes(0x40, 9)}});
  std::string text = TempDir::Read(path);
  text[text.find('\n') - 1] ^= 1;
  std::ofstream(path, std::ios::trunc) << text;
  UseFile(path);
  EXPECT_FALSE(RunLoadHeadless());
  const std::string out = Output.Text();
  EXPECT_LE(Verdicts(out), 1u) << out;
  const NorState after = Nor();
  EXPECT_EQ(after.Erases, 0u);
  EXPECT_EQ(after.Programs, 0u);
}

// The probe is lost while the monitor program writes: one verdict, and the flash past what
// the load reached keeps its bytes.
TEST_F(Da14xxxMonitorProgramTest, ALostProbeEndsTheLoadWithOneVerdict) {
  StartPart(195);
  WithSpi([](pvsim::SpiNorFlash& n) {
    std::fill(n.Contents().begin() + 0x20000, n.Contents().begin() + 0x20400, 0x33);
    return 0;
  });
  UseFile(Hex({{0, SampleBytes(0x4000, 11)}}));
  LoseProbeInPhase(5);
  EXPECT_FALSE(RunLoadHeadless());
  const std::string out = Output.Text();
  EXPECT_EQ(Verdicts(out), 1u) << out;
  EXPECT_FALSE(Monitor.Running);
  const NorState after = Nor();
  EXPECT_EQ(std::vector<uint8_t>(after.Bytes.begin() + 0x20000, after.Bytes.begin() + 0x20400),
            std::vector<uint8_t>(0x400, 0x33));
}

// The probe is lost once the image is written and verified, so the stop's park and halt
// go to a probe that no longer answers: the stop ends, the loss is reported, the monitor
// counts as stopped, the flash holds the verified image and no more than one verdict is
// printed.
TEST_F(Da14xxxMonitorProgramTest, AProbeLostAtTheStopEndsItWithoutParking) {
  StartPart(195);
  const std::vector<uint8_t> image = SampleBytes(0x2000, 12);
  UseFile(Hex({{0x1000, image}}));
  LoseProbeInPhase(9);
  RunLoadHeadless();
  const std::string out = Output.Text();
  EXPECT_LE(Verdicts(out), 1u) << out;
  EXPECT_FALSE(Monitor.Running);
  ExpectHolds(Nor(), 0x1000, image);
  EXPECT_NE(out.find("Device connection lost"), std::string::npos) << out;
}

}  // namespace
