// The MIPS SC14xxx monitor image of firmware/monitor executing on QEMU's M14Kc behind the
// virtual probe, with the chip's register blocks, SPI controller and NOR flash in front of
// the core (pvsim's --mips-chip): HEX and ELF images go through the load pipeline into the
// SPI flash; the flash, read back through the SPI controller from the host, holds them; a
// second load erases and programs nothing; a hung erase, a full flash, a bad image and a
// lost probe each end the load with one verdict; `r` boots a program from the flash to a
// breakpoint in it.
#include "Sc144xxMipsMonitorFixture.h"

namespace {

using pvsim::qemu::MipsQemuTarget;

class Sc144xxMipsMonitor : public Sc144xxMipsMonitorLoadTest {
 protected:
  // The flash read by the host through the chip's SPI controller (EJTAG writes and reads
  // of its registers), not through the monitor.
  std::vector<uint8_t> ReadThroughController(uint32_t Address, uint32_t Length) {
    auto W16 = [](uint32_t A, uint16_t V) {
      const uint8_t b[2] = {uint8_t(V), uint8_t(V >> 8)};
      EjtagAccess.EjtagWriteMem(A, b, 2);
    };
    auto R16 = [](uint32_t A) {
      uint8_t b[2] = {};
      EXPECT_EQ(0u, EjtagAccess.EjtagReadMem(A, b, 2));
      return uint16_t(b[0] | b[1] << 8);
    };
    auto Shift = [&](uint8_t Out) {
      W16(pvsim::kSc14xxxMipsSpiData, Out);
      for (int n = 0; n < 1000 && !(R16(pvsim::kSc14xxxMipsSpiControl) & 0x2000); ++n) {
      }
      W16(pvsim::kSc14xxxMipsSpiClear, 1);
      return uint8_t(R16(pvsim::kSc14xxxMipsSpiData));
    };
    W16(pvsim::kSc14xxxMipsSpiControl, 1);
    const uint16_t pins = R16(pvsim::kSc14xxxMipsPort4Data);
    W16(pvsim::kSc14xxxMipsPort4Data, pins & ~0x1000);
    for (uint8_t b : {uint8_t(0x03), uint8_t(Address >> 16), uint8_t(Address >> 8), uint8_t(Address)}) Shift(b);
    std::vector<uint8_t> Out;
    while (Out.size() < Length) Out.push_back(Shift(0));
    W16(pvsim::kSc14xxxMipsPort4Data, pins | 0x1000);
    return Out;
  }
};

TEST_F(Sc144xxMipsMonitor, HexAndElfLoadThroughTheMonitorOnQemuOnceAndReadBackEqual) {
  MapCreate(MapTypeMipsSpi, {6, 0}, {6, 0x1FFFFF});
  const std::vector<uint8_t> code = PatternBytes(0x300, 453), table = PatternBytes(0x60, 7);
  LoadHex({{0x100, code}, {0x9000, table}}, 6);
  ASSERT_TRUE(RunLoadHeadless()) << Loads.Printed() << ZvMonFailure();
  const MipsFlashState first = Flash();
  EXPECT_EQ(std::vector<uint8_t>(first.Bytes.begin() + 0x100, first.Bytes.begin() + 0x400), code);
  EXPECT_EQ(std::vector<uint8_t>(first.Bytes.begin() + 0x9000, first.Bytes.begin() + 0x9060), table);
  EXPECT_EQ(first.Bytes[0xFF], 0xFF);
  EXPECT_EQ(first.Bytes[0x400], 0xFF);
  EXPECT_GT(first.Erases, 0u);
  EXPECT_GT(first.Programs, 0u);
  // The program in QEMU did the work: its accesses reached the chip through the overlay.
  EXPECT_GT(Part([](MipsQemuTarget& T) { return T.OverlayAccesses(); }), 100u);
  EXPECT_GT(Part([](MipsQemuTarget& T) { return pvsim::Sc14xxxMipsSpi::Of(T)->Bursts; }), 0u);
  EXPECT_EQ(Part([](MipsQemuTarget& T) { return T.OverlayRefusals(); }), 0u);
  EXPECT_EQ(ReadThroughController(0x100, uint32_t(code.size())), code);

  // The same bytes again, as an ELF file: nothing to erase or program.
  UseFile(ElfOf(Folder.Path() + "/fixture.hex", 8), 6);
  ASSERT_TRUE(RunLoadHeadless()) << Loads.Printed() << ZvMonFailure();
  const MipsFlashState second = Flash();
  EXPECT_EQ(second.Erases, first.Erases);
  EXPECT_EQ(second.Programs, first.Programs);
  EXPECT_EQ(second.Bytes, first.Bytes);
}

// A flash whose erase never ends (busy for an hour): the load stops at the command behind
// the erase, with one verdict, and the flash keeps what it held.
TEST_F(Sc144xxMipsMonitor, AHungEraseEndsTheLoadWithOneVerdictAndKeepsTheFlash) {
  Part([](MipsQemuTarget& T) {
    pvsim::SpiNorFlash& f = pvsim::Sc14xxxMipsSpi::Of(T)->Nor();
    f.SectorEraseNs = 3600ull * 1000 * 1000 * 1000;
    std::fill(f.Contents().begin() + 0x1000, f.Contents().begin() + 0x2000, 0x5A);
    return 0;
  });
  MapCreate(MapTypeMipsSpi, {6, 0}, {6, 0x1FFFFF});
  LoadHex({{0x100, PatternBytes(0x100, 3)}, {0x1100, PatternBytes(0x100, 4)}}, 6);
  EXPECT_FALSE(RunLoadHeadless());
  const std::string out = Loads.Printed();
  EXPECT_EQ(Verdicts(out), 1u) << out;
  EXPECT_EQ(Flash().Bytes[0x1100], 0x5A);
  EXPECT_FALSE(Monitor.Running);
}

// An image past the end of the 2 MB flash (inside the 4 MB area the project gives it): the
// load refuses the bytes past the size the monitor reports before anything is erased.
TEST_F(Sc144xxMipsMonitor, AnImageBeyondTheFlashEndsTheLoadWithOneVerdict) {
  MapCreate(MapTypeMipsSpi, {6, 0}, {6, 0x3FFFFF});
  LoadHex({{0x1FFF00, PatternBytes(0x200, 5)}}, 6);
  EXPECT_FALSE(RunLoadHeadless());
  const std::string out = Loads.Printed();
  EXPECT_EQ(Verdicts(out), 1u) << out;
  EXPECT_NE(out.find("bytes of the image run past the end of the flash"), std::string::npos) << out;
  EXPECT_EQ(Flash().Erases, 0u);
  EXPECT_FALSE(Monitor.Running);
}

// A HEX file with a damaged checksum is refused before the flash is touched.
TEST_F(Sc144xxMipsMonitor, ABadImageIsRefusedBeforeTheFlashIsTouched) {
  MapCreate(MapTypeMipsSpi, {6, 0}, {6, 0x1FFFFF});
  LoadHex({{0x20, PatternBytes(0x40, 9)}}, 6);
  DamageHexChecksum();
  EXPECT_FALSE(RunLoadHeadless());
  const std::string out = Loads.Printed();
  EXPECT_LE(Verdicts(out), 1u) << out;
  EXPECT_EQ(Flash().Erases, 0u);
  EXPECT_EQ(Flash().Programs, 0u);
}

// The probe is lost while the monitor writes: one verdict, and the flash outside the image
// keeps its bytes.
TEST_F(Sc144xxMipsMonitor, ALostProbeEndsTheLoadWithOneVerdict) {
  Part([](MipsQemuTarget& T) {
    pvsim::SpiNorFlash& f = pvsim::Sc14xxxMipsSpi::Of(T)->Nor();
    std::fill(f.Contents().begin() + 0x20000, f.Contents().begin() + 0x21000, 0x33);
    return 0;
  });
  MapCreate(MapTypeMipsSpi, {6, 0}, {6, 0x1FFFFF});
  LoadHex({{0, PatternBytes(0x800, 11)}, {0x8000, PatternBytes(0x100, 12)}}, 6);
  LoseProbeInPhase(5);
  EXPECT_FALSE(RunLoadHeadless());
  const std::string out = Loads.Printed();
  EXPECT_EQ(Verdicts(out), 1u) << out;
  EXPECT_FALSE(Monitor.Running);
  EXPECT_EQ(Flash().Bytes[0x20000], 0x33);
}

// `r` on a part with an SPI flash area: the run control starts the monitor, loads the
// breakpoints and sends the boot command; the monitor copies the program behind its header
// in the flash (its address and length) into SHRAM2 and starts it there, and the core
// stops at the breakpoint inside it.
TEST_F(Sc144xxMipsMonitor, ResetAndRunBootsTheProgramFromSpiFlashToItsBreakpoint) {
  InitBreakpoints();
  MapCreate(MapTypeMipsSpi, {6, 0}, {6, 0x1FFFFF});
  constexpr uint32_t kShram2 = 0xBFCA8000;
  // nop; nop; here: b here; nop -- little-endian MIPS32.
  const std::vector<uint8_t> application = {0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0x00, 0x10, 0, 0, 0, 0};
  std::vector<uint8_t> flash = {0x00, 0x80, 0xCA, 0xBF, uint8_t(application.size()), 0, 0, 0};
  flash.insert(flash.end(), application.begin(), application.end());
  LoadHex({{0, flash}}, 6);
  ASSERT_TRUE(RunLoadHeadless()) << Loads.Printed() << ZvMonFailure();
  ASSERT_TRUE(AddBreakpoint(kBptCode, 1, kShram2 + 8, 0));
  ResetTarget(kResetRun, true);
  EXPECT_STREQ(ZvMonFailure(), "");
  ASSERT_TRUE(WaitForRunStop(60000)) << Loads.Printed();
  EXPECT_EQ(Part([](MipsQemuTarget& T) { return T.ReadRegister(pvsim::RegFile::EjtagCpu, 37); }), kShram2 + 8);
  // The program is in SHRAM2 as the flash holds it (the breakpoint shows as SDBBP).
  std::vector<uint8_t> copied(8);
  EXPECT_EQ(0u, EjtagAccess.EjtagReadMem(kShram2, copied.data(), 8));
  EXPECT_EQ(copied, std::vector<uint8_t>(application.begin(), application.begin() + 8));
}

}  // namespace
