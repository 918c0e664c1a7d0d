// The SPI flash of DA14195/DA14495 and the QSPI flash of DA1469x: "fi" and "fe" through the
// flash monitor (the built image started on the chip model: it executes on the DA14195's
// Cortex-M0 and drives the SPI controller, on the DA1469x's Cortex-M33 and drives the QSPI
// controller in manual mode, in front of the serial NOR), a fixture image loaded through the
// load pipeline and read back, a patch load that skips what is there, and the boot after a
// reset.
#include <QProcess>

#include <fstream>

#include "Da14xxxLoadFixture.h"
#include "Breakpoints.h"
#include "CpuHooks.h"
#include "Da14xxxFlash.h"
#include "Da14xxxHooks.h"
#include "Da1469xQspi.h"
#include "Da14xxxSpi.h"
#include "FrameTestApp.h"
#include "Sdb.h"
#include "ZvConfig.h"
#include "ZvFlashTypes.h"
#include "ZvAddressExpr.h"
#include "ZvPreferences.h"
#include "ZvlLoad.h"

namespace {
constexpr uint32_t kWriteAll = kLoadSymbols | kLoadCode | kLoadWrite | kLoadVerify;

struct FlashCase {
  const char* Name;
  const char* Family;
  uint32_t Chip;
  uint32_t Type;
};
void PrintTo(const FlashCase& C, std::ostream* Out) { *Out << C.Name; }
const FlashCase kFlashCases[] = {
    {"da14195", "da14xxx", 195, MapTypeDa14xxxSpi},
    {"da1469x", "da1469x", 2522, MapTypeDa1469xSpi},
};

class Da14xxxFlashTest : public Da14xxxLoadTest, public testing::WithParamInterface<FlashCase> {
 protected:
  // The chip with its default areas.
  ZvMap* ConnectWithFlash(const FlashCase& C) {
    ConnectSoc(C.Family, C.Chip);
    SocCreateDefaultMaps();
    return MapFindByType(C.Type);
  }
  // An image with a vector table (stack top, reset handler at 0x101) and Length bytes in
  // all, as an Intel HEX file written by objcopy.
  std::string ImageHex(const std::vector<uint8_t>& Bytes, const char* Name) {
    const std::string bin = Folder.Path() + "/" + Name + ".bin";
    const std::string hex = Folder.Path() + "/" + Name + ".hex";
    std::ofstream(bin, std::ios::binary)
        .write(reinterpret_cast<const char*>(Bytes.data()), std::streamsize(Bytes.size()));
    QProcess objcopy;
    objcopy.start("objcopy", {"-I", "binary", "-O", "ihex", QString::fromStdString(bin),
                              QString::fromStdString(hex)});
    EXPECT_TRUE(objcopy.waitForFinished(20000));
    EXPECT_EQ(objcopy.exitCode(), 0);
    return hex;
  }
  static std::vector<uint8_t> Image(uint32_t Length, uint32_t Seed) {
    std::vector<uint8_t> bytes = SampleBytes(Length, Seed);
    const uint32_t words[2] = {0x20004000, 0x00000101};
    for (int i = 0; i < 8; ++i) bytes[size_t(i)] = uint8_t(words[i / 4] >> (8 * (i % 4)));
    // The application at the reset vector: a branch to itself ("b ."), so that a core that
    // executes it stays where the reset started it.
    bytes[0x100] = 0xFE;
    bytes[0x101] = 0xE7;
    return bytes;
  }
  void SetFile(const std::string& Path, uint32_t Flags) {
    LoadSet& s = ZvConfig.Files[0];
    std::snprintf(s.Name, sizeof s.Name, "%s", Path.c_str());
    s.Flags = Flags | kLoadEnabled;
    s.Relocation = 6;  // the SPI space
  }
  // The part's NOR: behind the DA14xxx's SPI controller or the DA1469x's QSPI controller.
  static pvsim::SpiNorFlash& NorOf(pvsim::Da14xxxTarget& t) {
    if (auto* spi = pvsim::Da14xxxSpi::Of(t)) return spi->Nor();
    return pvsim::Da1469xQspi::Of(t)->Nor();
  }
  static std::vector<uint8_t>& FlashBytes(pvsim::Da14xxxTarget& t) { return NorOf(t).Contents(); }
  std::vector<uint8_t> Flash(uint32_t Length) {
    return WithSoc([&](pvsim::Da14xxxTarget& t) {
      auto& f = FlashBytes(t);
      return std::vector<uint8_t>(f.begin(), f.begin() + Length);
    });
  }
  // The monitor still serves its mailbox (the core still runs its image).
  bool MonitorRunning() {
    return WithSoc([](pvsim::Da14xxxTarget& t) { return !t.Core().Halted(); });
  }
  struct Counts {
    uint32_t Erases, Programs;
  };
  Counts NorCounts() {
    return WithSoc([](pvsim::Da14xxxTarget& t) {
      auto& nor = NorOf(t);
      return Counts{nor.Erases, nor.PagePrograms};
    });
  }
  uint32_t CorePc() {
    return WithSoc([](pvsim::Da14xxxTarget& t) {
      return t.Core().ReadCoreRegister(pvsim::cortexm::kRegPc);
    });
  }
};
INSTANTIATE_TEST_SUITE_P(Chips, Da14xxxFlashTest, testing::ValuesIn(kFlashCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });
}  // namespace

TEST_P(Da14xxxFlashTest, IdentifyReportsTheFlashAndAnInaccurateSetup) {
  const FlashCase& c = GetParam();
  ASSERT_TRUE(ConnectWithFlash(c));
  IdentifyFlash(false);
  const std::string maker = GetFlashMakerName(0xC2);
  // The monitor image learns what the JEDEC identity says, no clocks.
  EXPECT_EQ(Output.Text(), "Area SPI:0..SPI:3FFFFF:\n  Manufacturer: C2 (" + maker +
                               ")\n  Device ID...: 2016\nTotal size: 400000 (4 MB)\n");
  // The monitor does not stay running.
  EXPECT_FALSE(MonitorRunning());

  // An 8 MB area over the 4 MB device: the note with both ranges.
  MapDeleteAll();
  MapCreate(c.Type, {6, 0}, {6, 0x7FFFFF});
  Output.Clear();
  IdentifyFlash(false);
  EXPECT_EQ(Output.Text(), "Area SPI:0..SPI:7FFFFF:\n  Manufacturer: C2 (" + maker +
                               ")\n  Device ID...: 2016\nTotal size: 400000 (4 MB)\n"
                               "NOTE: Inaccurate setup:\n  Setup.: SPI:0..SPI:7FFFFF (800000)\n"
                               "  Actual: SPI:0..SPI:3FFFFF (400000)\n");
}

// An 8 MB area over the 4 MB flash: once the flash is identified the area ends where the
// flash does. A range past it is refused in one line, and the memory layer writes nothing
// there (the flash, read out of the model, is unchanged).
TEST_P(Da14xxxFlashTest, AnAreaLargerThanTheFlashEndsWhereTheIdentifiedFlashEnds) {
  const FlashCase& c = GetParam();
  ConnectSoc(c.Family, c.Chip);
  ASSERT_NE(MapCreate(c.Type, {6, 0}, {6, 0x7FFFFF}), nullptr);
  RangeRules write;
  write.Write = true;
  std::string error;
  ASSERT_TRUE(CheckTargetRange(6, 0x400000, 4, write, nullptr, &error)) << "not identified yet: " << error;
  IdentifyFlash(false);
  ASSERT_NE(Output.Text().find("Total size: 400000"), std::string::npos) << Output.Text();
  const std::vector<uint8_t> flash = Flash(0x400000);
  for (const uint64_t first : {0x400000ull, 0x3FFFFEull, 0x7FFFFCull}) {
    SCOPED_TRACE(first);
    error.clear();
    EXPECT_FALSE(CheckTargetRange(6, first, 4, write, nullptr, &error));
    EXPECT_NE(error.find("past the end of the flash (SPI:0..SPI:3FFFFF)"), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
  const uint8_t bytes[4] = {0x44, 0x33, 0x22, 0x11};
  EXPECT_FALSE(WriteTargetMemory(6, 0x400000, bytes, 4));
  EXPECT_EQ(Flash(0x400000), flash);
  EXPECT_TRUE(CheckTargetRange(6, 0x3FFFFC, 4, write, nullptr, &error)) << error;
}

TEST_P(Da14xxxFlashTest, EraseClearsTheWholeFlash) {
  const FlashCase& c = GetParam();
  ASSERT_TRUE(ConnectWithFlash(c));
  WithSoc([](pvsim::Da14xxxTarget& t) {
    auto& f = FlashBytes(t);
    std::fill(f.begin(), f.begin() + 0x100, 0x00);
    f[0x3FFFFF] = 0x12;
  });
  EraseFlash(false);
  const std::string out = Output.Text();
  EXPECT_EQ(out.rfind("SPI chip erase (this can take up to 2 minutes).\n", 0), 0u) << out;
  EXPECT_NE(out.find("Done ("), std::string::npos) << out;
  EXPECT_EQ(Flash(0x100), std::vector<uint8_t>(0x100, 0xFF));
  EXPECT_EQ(WithSoc([](pvsim::Da14xxxTarget& t) { return FlashBytes(t)[0x3FFFFF]; }),
            0xFF);
}

TEST_P(Da14xxxFlashTest, AFixtureImageLoadsReadsBackPatchesAndBoots) {
  const FlashCase& c = GetParam();
  ASSERT_TRUE(ConnectWithFlash(c));
  const std::vector<uint8_t> image = Image(0x3000, 1);
  SetFile(ImageHex(image, "first"), kWriteAll | kLoadPatch);
  ASSERT_TRUE(RunLoadHeadless()) << Output.Text();
  EXPECT_EQ(Flash(0x3000), image);
  const Counts first = NorCounts();

  // The same image again: checked block by block, nothing erased or programmed.
  Output.Clear();
  ASSERT_TRUE(RunLoadHeadless()) << Output.Text();
  EXPECT_EQ(NorCounts().Erases, first.Erases);
  EXPECT_EQ(NorCounts().Programs, first.Programs);

  // One byte changed: its erase unit is written again.
  std::vector<uint8_t> changed = image;
  changed[0x2800] ^= 0x5A;
  SetFile(ImageHex(changed, "second"), kWriteAll | kLoadPatch);
  Output.Clear();
  ASSERT_TRUE(RunLoadHeadless()) << Output.Text();
  EXPECT_EQ(Flash(0x3000), changed);
  EXPECT_GT(NorCounts().Erases, first.Erases);

  // The reset: the application starts at the image's reset vector.
  ResetTarget(6, false);
  EXPECT_EQ(CorePc() & ~1u, 0x100u);
}

TEST_F(Da14xxxTest, BootRomResetsRewriteSysCtrlOnly) {
  ConnectSoc("da14xxx", 195);
  const struct {
    uint16_t Before, Written;
  } kCases[] = {{0x1234, 0x9220}, {0x00FF, 0x80E0}};
  ZvConfig.DebugFlags |= kBootControlInvokeBootRom;
  ZvMap* area = MapCreate(MapTypeDa14xxxSpi, {6, 0}, {6, 0x3FFFFF});
  for (const auto& c : kCases) {
    Poke16(kDa14xxxSysCtrl, c.Before);
    ClearAccesses();
    BootDa14xxxFromSpiFlash(area);
    EXPECT_EQ(WritesIn(0x40000000, 0x50000000),
              (std::vector<std::pair<uint32_t, uint32_t>>{{kDa14xxxSysCtrl, c.Written}}));
  }
  ZvConfig.DebugFlags &= ~kBootControlInvokeBootRom;
}

TEST_F(Da14xxxTest, Da1469xResetIntoTheBootRomWritesSysCtrl) {
  ConnectSoc("da1469x", 2522);
  Poke32(kDa1469xSysCtrl, 0x000000A5);
  ClearAccesses();
  ResetDa1469xToBootRom();
  EXPECT_EQ(WritesIn(0x50000000, 0x60000000),
            (std::vector<std::pair<uint32_t, uint32_t>>{{kDa1469xSysCtrl, 0x000080B0}}));
}

TEST_F(Da14xxxTest, FlashCommandsRefuseUnservedChips) {
  ConnectSoc("da14xxx", 300);
  SocDetect(true);
  MapCreate(MapTypeDa14xxxSpi, {6, 0}, {6, 0x3FFFFF});
  EraseFlash(false);
  const std::string out = Output.Text();
  EXPECT_EQ(out.rfind("This command is not available on 300.\nErase failed (", 0), 0u) << out;
  Output.Clear();
  IdentifyFlash(false);
  EXPECT_EQ(Output.Text(), "This command is not available on 300.\n");
  Output.Clear();
  RejectDa14xxxCacheCommand();
  EXPECT_EQ(Output.Text(), "This command is not available on 300.\n");
}

// ---- loads that need no monitor, and a monitor that does not start ---------------------

namespace {
constexpr uint32_t kUserCode = 0x20001000;  // RAM of both parts, far below the monitor
// The user's program: two NOPs and a branch back to the first ("nop; nop; b 1b").
const std::vector<uint8_t> kUserLoop = {0x00, 0xBF, 0x00, 0xBF, 0xFC, 0xE7};
// The core registers the tests compare (R0 to R12, SP, LR, PC, xPSR, MSP, PSP, CTL).
const uint32_t kComparedRegs[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 20};

class Da14xxxMonitorStartTest : public Da14xxxFlashTest {
 protected:
  void TearDown() override {
    SetMonitorImage(GetParam().Chip, kFlashKindSpi, nullptr, 0);
    Da14xxxFlashTest::TearDown();
  }
  std::vector<uint32_t> CoreRegisters() {
    return WithSoc([](pvsim::Da14xxxTarget& t) {
      std::vector<uint32_t> regs;
      for (const uint32_t r : kComparedRegs) regs.push_back(t.Core().ReadCoreRegister(r));
      return regs;
    });
  }
  // The user's program in RAM, the halted core at its start with registers of its own.
  void PlaceUserProgram() {
    WithSoc([](pvsim::Da14xxxTarget& t) { t.Memory(pvsim::MemSpace::Swd).Load(kUserCode, kUserLoop); });
    for (int r = 0; r <= 12; ++r) CpuHooks.CpuWriteRegister(r, 0x1000u * uint32_t(r + 1) + 0x5A);
    CpuHooks.CpuWriteRegister(14, 0xFFFFFFF9);
    CpuHooks.CpuWriteRegister(17, 0x20004000);
    CpuHooks.CpuWriteRegister(18, 0x20003000);
    CpuHooks.CpuWriteRegister(16, 0x21000000);  // T and C
    CpuHooks.CpuWritePc(1, kUserCode);
  }
  // A RAM image (space 1) at Address as an Intel HEX file.
  void SetRamFile(const std::vector<uint8_t>& Bytes, uint32_t Address) {
    SetFile(ImageHex(Bytes, "ram"), kWriteAll);
    ZvConfig.Files[0].Relocation = 1;
    ZvConfig.Files[0].Offset = int32_t(Address);
  }
};
INSTANTIATE_TEST_SUITE_P(Chips, Da14xxxMonitorStartTest, testing::ValuesIn(kFlashCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });
}  // namespace

// A load whose records all lie in RAM, with the SPI flash area configured: the area is not
// opened, so the monitor is never written nor started; the core keeps its registers and the
// RAM holds the image.
TEST_P(Da14xxxMonitorStartTest, ARamOnlyLoadStartsNoMonitor) {
  const FlashCase& c = GetParam();
  ASSERT_TRUE(ConnectWithFlash(c));
  const MonitorAlgorithm* row = FindMonitorAlgorithm(c.Chip, kFlashKindSpi);
  ASSERT_TRUE(row && row->Image);
  PlaceUserProgram();
  const std::vector<uint32_t> before = CoreRegisters();
  const std::vector<uint8_t> image = SampleBytes(0x600, 7);
  SetRamFile(image, 0x20002000);
  ClearAccesses();
  ASSERT_TRUE(RunLoadHeadless()) << Output.Text();
  EXPECT_EQ(WritesIn(row->LoadAddress, row->InfoAddress + sizeof(MonitorInfo)),
            (std::vector<std::pair<uint32_t, uint32_t>>{}));
  EXPECT_EQ(Output.Text().find("Monitor"), std::string::npos) << Output.Text();
  EXPECT_EQ(WithSoc([&](pvsim::Da14xxxTarget& t) {
              std::vector<uint8_t> out(image.size());
              for (size_t i = 0; i < out.size(); ++i)
                out[i] = uint8_t(t.Memory(pvsim::MemSpace::Swd).Peek32(uint32_t(0x20002000 + i) & ~3u) >>
                                 (8 * (i & 3)));
              return out;
            }),
            image);
  EXPECT_TRUE(WithSoc([](pvsim::Da14xxxTarget& t) { return t.Core().Halted(); }));
  EXPECT_EQ(CoreRegisters(), before);
}

// The reset and run after a load into RAM alone starts the loaded program from its vector
// table, as the load left it: the part does not boot its SPI flash over it (no monitor is
// written or started, no boot ROM takes over).
TEST_P(Da14xxxMonitorStartTest, AResetStartsARamOnlyImageFromItsVectorTable) {
  const FlashCase& c = GetParam();
  ASSERT_TRUE(ConnectWithFlash(c));
  const MonitorAlgorithm* row = FindMonitorAlgorithm(c.Chip, kFlashKindSpi);
  ASSERT_TRUE(row && row->Image);
  // Vector table (stack top, reset handler) and the user's loop behind it at 0x40.
  const uint32_t table = 0x20002000, loop = table + 0x40;
  std::vector<uint8_t> image(0x40, 0);
  const uint32_t vectors[2] = {0x20003000, loop | 1};
  for (int i = 0; i < 8; ++i) image[size_t(i)] = uint8_t(vectors[i / 4] >> (8 * (i % 4)));
  image.insert(image.end(), kUserLoop.begin(), kUserLoop.end());
  SetRamFile(image, table);
  ASSERT_TRUE(RunLoadHeadless()) << Output.Text();
  Output.Clear();
  ClearAccesses();
  BptLoadEnable = 1;  // as after the connect of a session
  ASSERT_TRUE(AddBreakpoint(kBptCode, 1, loop + 2, 0));
  ResetTarget(kResetRun, false);
  const bool stopped = WaitForRunStop();
  if (!stopped) CpuRunControl(kRunHalt);
  EXPECT_TRUE(stopped) << Output.Text();
  EXPECT_EQ(CorePc(), loop + 2);
  EXPECT_EQ(WritesIn(row->LoadAddress, row->InfoAddress + sizeof(MonitorInfo)),
            (std::vector<std::pair<uint32_t, uint32_t>>{}));
  EXPECT_EQ(Output.Text().find("Monitor"), std::string::npos) << Output.Text();
}

// A monitor image that never publishes its mailbox (it spins at its reset vector): the
// flash load fails at the area's opening, the core is left halted with the registers it had
// before the start (not in the monitor's loop), one line says so, and a run to a breakpoint
// in the user's program stops there.
TEST_P(Da14xxxMonitorStartTest, AFailedMonitorStartLeavesTheCoreHaltedAsItWas) {
  const FlashCase& c = GetParam();
  ASSERT_TRUE(ConnectWithFlash(c));
  const MonitorAlgorithm* row = FindMonitorAlgorithm(c.Chip, kFlashKindSpi);
  ASSERT_TRUE(row);
  // Vector table (stack below the information block, reset at 0x40), "b ." at 0x40, the
  // information block as unpublished.
  std::vector<uint8_t> silent(row->InfoAddress - row->LoadAddress + sizeof(MonitorInfo), 0);
  const uint32_t vectors[2] = {row->InfoAddress & ~0xFFu, row->LoadAddress + 0x41};
  for (int i = 0; i < 8; ++i) silent[size_t(i)] = uint8_t(vectors[i / 4] >> (8 * (i % 4)));
  silent[0x40] = 0xFE;
  silent[0x41] = 0xE7;
  std::fill(silent.end() - sizeof(MonitorInfo), silent.end(), 0xEE);
  SetMonitorImage(c.Chip, kFlashKindSpi, silent.data(), uint32_t(silent.size()));

  PlaceUserProgram();
  const std::vector<uint32_t> before = CoreRegisters();
  const std::vector<uint8_t> flash = Flash(0x1000);
  SetFile(ImageHex(Image(0x1000, 3), "flash"), kWriteAll);
  EXPECT_FALSE(RunLoadHeadless());
  const std::string out = Output.Text();
  EXPECT_NE(out.find("Monitor failed to start"), std::string::npos) << out;
  EXPECT_NE(out.find("the flash monitor did not start"), std::string::npos) << out;
  EXPECT_NE(out.find("The CPU is halted with the registers it had before the monitor start.\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(Flash(0x1000), flash);
  EXPECT_TRUE(WithSoc([](pvsim::Da14xxxTarget& t) { return t.Core().Halted(); }));
  EXPECT_EQ(CoreRegisters(), before);
  EXPECT_EQ(CpuHooks.CpuRunning, 0);

  BptLoadEnable = 1;  // as after the connect of a session
  ASSERT_TRUE(AddBreakpoint(kBptCode, 1, kUserCode + 4, 0));
  ASSERT_TRUE(CpuRunControl(kRunGo));
  const bool stopped = WaitForRunStop();
  if (!stopped) CpuRunControl(kRunHalt);
  EXPECT_TRUE(stopped) << Output.Text();
  EXPECT_EQ(WithSoc([](pvsim::Da14xxxTarget& t) {
              return t.Core().ReadCoreRegister(pvsim::cortexm::kRegPc);
            }),
            kUserCode + 4);
}
