// Zv4, headless, on a MIPS SC14453 behind pvsim (--mips-qemu with --mips-chip): the part's
// flash monitor image runs on QEMU's M14Kc and drives the part's SPI controller and flash.
// "fi" identifies the flash through it; a HEX image goes into the SPI flash through the load
// window and is verified, and the same load again writes nothing; then "r" boots the program
// the image carries from the SPI flash and the core stops at a breakpoint in it. Every
// process the test starts is ended by its id, also when a check fails.
#include <gtest/gtest.h>

#include <cstdio>

#include "Zv4Session.h"

namespace {
using namespace zv4test;

// Intel HEX of Bytes at Address (16 bytes a record).
std::string Hex(uint32_t Address, const std::vector<uint8_t>& Bytes) {
  std::string out;
  for (size_t i = 0; i < Bytes.size(); i += 16) {
    const size_t n = std::min<size_t>(16, Bytes.size() - i);
    const uint32_t at = uint32_t(Address + i);
    uint8_t sum = uint8_t(n + (at >> 8) + at);
    char line[64];
    std::snprintf(line, sizeof line, ":%02X%04X00", unsigned(n), unsigned(at & 0xFFFF));
    out += line;
    for (size_t k = 0; k < n; ++k) {
      std::snprintf(line, sizeof line, "%02X", Bytes[i + k]);
      out += line;
      sum = uint8_t(sum + Bytes[i + k]);
    }
    std::snprintf(line, sizeof line, "%02X\n", uint8_t(-sum));
    out += line;
  }
  return out;
}

TEST(MipsSpiFlashSession, LoadsVerifiesOnceAndBootsToABreakpoint) {
  TempDir home, project, probes;
  chmod(probes.Path().c_str(), 0700);
  QDir().mkpath(QString::fromStdString(home.File("config/Qel A/S")));
  home.Write("config/Qel A/S/Qel Zorvan 4.ini", "[Preferences]\nFlags=4293853810\n");
  // At flash 0 the boot header (the program's address in SHRAM2 and its length) and the
  // program: nop; nop; here: b here; nop. At 0x1000 some data.
  std::vector<uint8_t> image = {0x00, 0x80, 0xCA, 0xBF, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                0xFF, 0xFF, 0x00, 0x10, 0, 0, 0, 0};
  std::vector<uint8_t> data(0x180);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 13 + 5);
  project.Write("spi.hex", Hex(0, image) + Hex(0x1000, data) + ":00000001FF\n");
  // The M14K over EJTAG; the part's default areas give the SPI flash area; the file goes
  // to the SPI flash (space 6): enabled, symbols, code, write, patch, verify.
  project.Write("Zv4.ini", "[Interface]\nBox=6\nJtagIf=0\nPluvoSerial=4294967295\n\n"
                           "[CPU]\nCpu=7\nMaxAddress=4294967295\n\n[Debug]\nDebugModule=6\nFlags=60\n\n"
                           "[Files]\nFiles\\1\\Flags=63\nFiles\\1\\Relocation=6\nFiles\\1\\Name=" +
                               project.File("spi.hex") + "\nFiles\\size=1\n");
  project.Write("load.zs", "g-\nfi\nctrl+D\nalt+L\nwait loaddone\nctrl+D\nalt+L\nwait loaddone\nq\n");
  // The boot is waited for by the stop it makes (the focus on the PC), not by the script.
  project.Write("boot.zs", "g-\nb 0xbfca8008\nr\nwait 600000\nq\n");

  PvsimRun pvsim;
  ASSERT_TRUE(StartPvsimWith(&pvsim, probes.Path(), home.File("pvsim.log"),
                             std::string("--mips-qemu '") + SAMPLE_ELF + "' --mips-chip 453"))
      << TempDir::Read(home.File("pvsim.log"));
  const std::string dump = home.File("output.txt");
  const std::vector<std::string> env = {"ZV_DEBUG=1", "ZV4_OUTPUT_DUMP=" + dump, "PV_VIRTUAL_DIR=" + probes.Path()};
  {
    HeadlessRun zv4(home, project.Path());
    ASSERT_EQ(zv4.Start(ZV4_PROGRAM, {"-zvs=load.zs"}, env), 0u);
    int code = -1;
    ASSERT_TRUE(zv4.WaitExit(240000, &code)) << "the script did not quit Zv4\n" << zv4.Stderr();
    EXPECT_EQ(code, 0);
  }
  const std::string shown = TempDir::Read(dump);
  EXPECT_NE(shown.find("  Manufacturer: EF"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Total size: 200000 (2 MB)"), std::string::npos) << shown;
  // The loads come after "fi" (the file was read once at the start too).
  const size_t first = shown.find("Processing ", shown.find(">fi\n"));
  const size_t second = shown.find("Processing ", first + 1);
  ASSERT_NE(second, std::string::npos) << shown;
  const std::string once = shown.substr(first, second - first), again = shown.substr(second);
  EXPECT_NE(once.find("Writing ("), std::string::npos) << once << TempDir::Read(home.File("pvsim.log"));
  EXPECT_NE(once.find("Verifying ("), std::string::npos) << once;
  EXPECT_EQ(once.find("*** "), std::string::npos) << once;
  // The second load finds the flash as the image wants it.
  EXPECT_EQ(again.find("Erasing"), std::string::npos) << again;
  EXPECT_EQ(again.find("Writing"), std::string::npos) << again;
  EXPECT_EQ(again.find("*** "), std::string::npos) << again;

  HeadlessRun zv4(home, project.Path());
  ASSERT_EQ(zv4.Start(ZV4_PROGRAM, {"-zvs=boot.zs"}, env), 0u);
  EXPECT_TRUE(zv4.WaitForStderr("ZvNotifyFocus(Debug:PC) BFCA8008-BFCA8008", 120000)) << zv4.Stderr();
  int code = -1;
  EXPECT_TRUE(zv4.Terminate(20000, &code));
  pvsim.End();
}

}  // namespace
