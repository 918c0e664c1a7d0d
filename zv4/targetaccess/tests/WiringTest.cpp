// The target layer entered into the program: the breakpoints that "Zv4.ini" held before
// the table took over survive, and the poll list sees the target link.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "Breakpoints.h"
#include "CpuModule.h"
#include "DebugModule.h"
#include "Sdb.h"
#include "TargetMemory.h"
#include "TargetSeams.h"
#include "TempDir.h"
#include "ProbeBinding.h"
#include "TargetWiring.h"
#include "ZvConfig.h"
#include "ZvConfigSeams.h"
#include "ZvPoll.h"
#include "ZvPrint.h"
#include "ZvRegistry.h"

TEST(Wiring, BreakpointsReadBeforeTheTableTookOverAreKept) {
  RestoreDefaultConfigHooks();
  ResetBreakpointTable();
  ConfigBreakpoint saved;
  saved.Type = kBptWrite;
  saved.Symbol = "{main.c}counter";
  saved.Location = {1, 0x20000010};
  saved.Offset = 4;
  saved.Size = 4;
  saved.Enabled = false;
  ASSERT_TRUE(ConfigHooks.AddBreakpoint(saved));  // as the configuration loader does
  WireTargetModules();
  ASSERT_EQ(BptTable.Count, 1u);
  const BptEntry& e = BptTable.Entries[0];
  EXPECT_EQ(e.Type, uint32_t(kBptWrite));
  EXPECT_EQ(e.Address, 0x20000010u);
  EXPECT_EQ(e.Enabled, 0);
  EXPECT_STREQ(e.Symbol, "{main.c}counter");
  // Wiring again changes nothing; the list goes back to the configuration as it came.
  WireTargetModules();
  const auto listed = ConfigHooks.ListBreakpoints();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].Symbol, saved.Symbol);
  EXPECT_EQ(listed[0].Offset, 4u);
  EXPECT_EQ(listed[0].Size, 4u);
  EXPECT_FALSE(listed[0].Enabled);
  ConfigHooks.ClearBreakpoints();
  EXPECT_EQ(BptTable.Count, 0u);
  RestoreDefaultConfigHooks();
}

// A saved breakpoint on a symbol longer than the table's field: cut, it would name another
// symbol. It is said in one line and kept whole in the list the project saves.
TEST(Wiring, ASavedSymbolLongerThanTheTableHoldsIsKeptWhole) {
  RestoreDefaultConfigHooks();
  ResetBreakpointTable();
  std::string said;
  const ZvPrintSink old = SetZvPrintSink([&said](const std::string& Text, bool) { said += Text; });
  ConfigBreakpoint saved{kBptCode, 0, std::string(200, 's'), {1, 0x100}, 0, 1, true};
  ASSERT_TRUE(ConfigHooks.AddBreakpoint(saved));
  WireTargetModules();
  SetZvPrintSink(old);
  EXPECT_EQ(BptTable.Count, 0u);
  EXPECT_NE(said.find("names a symbol of 200 bytes, longer than the 181 the breakpoint table holds; it is left out.\n"),
            std::string::npos)
      << said;
  const auto listed = ConfigHooks.ListBreakpoints();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].Symbol, saved.Symbol);
  EXPECT_TRUE(listed[0].AsRead);
  ConfigHooks.ClearBreakpoints();
  RestoreDefaultConfigHooks();
}

TEST(Wiring, TheLinkIsUpOnlyWithoutAProbeFailure) {
  WireTargetModules();
  LastProbeError = 0;
  ProbeLinkOk = 1;
  EXPECT_TRUE(PollHooks().LinkUp());
  ProbeLinkOk = 0;
  EXPECT_FALSE(PollHooks().LinkUp());
  ProbeLinkOk = 1;
  LastProbeError = 2;
  EXPECT_FALSE(PollHooks().LinkUp());
  LastProbeError = 0;
  EXPECT_EQ(PollHooks().JtagGetPin(5), 0u);  // no probe: the default table answers 0
}

namespace {
std::string RunTool(const std::string& Command) {
  std::string out;
  FILE* f = popen(Command.c_str(), "r");
  if (!f) return out;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, f)) out += buffer;
  pclose(f);
  return out;
}
void Quiet(uint32_t, const void*) {}
}  // namespace

// The program image and its symbols, as the target layer reads them, against the cross
// binutils' view of the same ELF file.
TEST(Wiring, ImageAndSymbolsComeFromTheSymbolDatabase) {
  const std::string elf = SourceDir() + "/zv4/sdb/fixtures/arm-gcc-c-dw4-O0.elf";
  // "08000338 T main"
  std::istringstream symbols(RunTool("arm-none-eabi-nm " + elf));
  std::string value, kind, symbol;
  uint32_t main = 0;
  while (symbols >> value >> kind >> symbol)
    if (symbol == "main") main = uint32_t(std::stoul(value, nullptr, 16));
  if (!main) GTEST_SKIP() << "arm-none-eabi-nm not available";
  char range[128];
  std::snprintf(range, sizeof range, " --start-address=0x%x --stop-address=0x%x ", main, main + 8);
  const std::string dump = RunTool("arm-none-eabi-objdump -s" + std::string(range) + elf);
  // " 8000338 90b583b0 00af4ff6   ..." : the eight bytes at main.
  char head[16];
  std::snprintf(head, sizeof head, " %x ", main);
  const size_t at = dump.find(head);
  ASSERT_NE(at, std::string::npos) << dump;
  std::vector<uint8_t> want;
  std::istringstream fields(dump.substr(at));
  std::string address, word;
  fields >> address;
  for (int w = 0; w < 2 && fields >> word; ++w)
    for (size_t i = 0; i + 1 < word.size(); i += 2) want.push_back(uint8_t(std::stoul(word.substr(i, 2), nullptr, 16)));
  ASSERT_EQ(want.size(), 8u) << dump;

  SdbInit();
  ASSERT_EQ(SdbLoadFile(elf.c_str(), 0, kSdbLoadCode | kSdbLoadSymbols, Quiet, 0, 0), 0);
  SdbEndLoad();
  WireTargetModules();
  CpuLocation where{0, 0};
  EXPECT_EQ(TargetSeams.GetSymbolAddress("main", 2, &where), 2);
  EXPECT_EQ(where, (CpuLocation{1, main}));
  uint8_t bytes[8] = {};
  EXPECT_TRUE(ReadTargetMemoryRaw(kSpaceImage, main, bytes, 8));
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 8), want);
  char name[64];
  uint32_t offset = 99;
  SdbDatabase* database = nullptr;
  ASSERT_TRUE(TargetSeams.FindSymbolAt(1, main + 4, name, sizeof name, &offset, &database));
  EXPECT_NE(std::string(name).find("main"), std::string::npos) << name;
  EXPECT_EQ(offset, 4u);
  EXPECT_EQ(TargetSeams.CodeDatabases(), std::vector<SdbDatabase*>{database});
  char text[64];
  TargetSeams.SymbolNameAt(1, main + 4, text, sizeof text);
  EXPECT_NE(std::string(text).find("+0x4"), std::string::npos) << text;
  SdbTerminate();
  RestoreDefaultTargetSeams();
}

TEST(Wiring, SymbolServicesInstalledElsewhereStay) {
  RestoreDefaultTargetSeams();
  auto own = [](const char*, int, CpuLocation* Out) {
    *Out = {1, 0x1234};
    return 2;
  };
  TargetSeams.GetSymbolAddress = own;
  WireTargetModules();
  EXPECT_EQ(TargetSeams.GetSymbolAddress, +own);
  EXPECT_NE(TargetSeams.FindSymbolAt, DefaultTargetServices().FindSymbolAt);
  RestoreDefaultTargetSeams();
}

// The modules of this build (SWD, SDI+, EJTAG, XOCD; Cortex-M, CR16, MIPS, Xtensa) register themselves when the target layer is
// wired; the numbers and types of modules not built stay empty, and a reset of the
// registries takes the modules out until the next installation.
TEST(Wiring, TheModulesOfThisBuildRegisterThemselves) {
  ResetRegistries();
  EXPECT_EQ(DebugModuleFor(kModuleSwd), nullptr);
  EXPECT_EQ(CpuModuleFor(kCpuCortexM), nullptr);
  WireTargetModules();
  ASSERT_NE(DebugModuleFor(kModuleSwd), nullptr);
  ASSERT_NE(CpuModuleFor(kCpuCortexM), nullptr);
  EXPECT_EQ(CpuModuleFor(kCpuCortexM)->BreakWords().Opcode, 0xBE00u);
  ASSERT_NE(DebugModuleFor(kModuleSdi), nullptr);
  ASSERT_NE(DebugModuleFor(kModuleEjtag), nullptr);
  ASSERT_NE(CpuModuleFor(kCpuM14k), nullptr);
  EXPECT_EQ(CpuModuleFor(kCpuM14k)->BreakWords().Opcode, 0x7000003Fu);
  ASSERT_NE(DebugModuleFor(kModuleXocd), nullptr);
  ASSERT_NE(CpuModuleFor(kCpuXtensa), nullptr);
  EXPECT_EQ(CpuModuleFor(kCpuXtensa)->BreakWords().Opcode, 0x004000u);
  ASSERT_NE(DebugModuleFor(kModuleIce), nullptr);
  ASSERT_NE(CpuModuleFor(kCpuArm7), nullptr);
  ASSERT_NE(CpuModuleFor(kCpuArm9), nullptr);
  EXPECT_EQ(CpuModuleFor(kCpuArm9)->BreakWords().Size, 4u);
  for (uint32_t number : {kModuleArm2, kModuleOci})
    EXPECT_EQ(DebugModuleFor(number), nullptr) << number;
  for (uint32_t cpu : {kCpuCr16b, kCpuCr16c, kCpuCr16cPlus, kCpuM8051ew}) {
    ASSERT_NE(CpuModuleFor(cpu), nullptr) << cpu;
    EXPECT_EQ(CpuModuleFor(cpu)->BreakWords().Opcode, 0x00CAu);
  }
  ResetRegistries();
  EXPECT_EQ(DebugModuleFor(kModuleSwd), nullptr);
  EXPECT_EQ(CpuModuleFor(kCpuCortexM), nullptr);
  InstallComponents();
  EXPECT_NE(DebugModuleFor(kModuleSwd), nullptr);
  ResetRegistries();
}
