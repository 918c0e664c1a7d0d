// Detection of the DA14xxx, DA1458x, DA1469x and CY4xxx families on their chip models,
// their default areas, RAM ranges and the hooks' register recipes against the model's
// access log.
#include "Da14xxxFixture.h"
#include "Da14xxxHooks.h"
#include "SaveDumpWindow.h"
#include "Da1458xCy4xxx.h"
#include "CortexViews.h"
#include "DeviceStatus.h"
#include "TargetSeams.h"
#include "ObjcopyBinary.h"
#include "TargetWiring.h"
#include "ZvAddressExpr.h"
#include "ZvConfigSeams.h"

namespace {
// One row drives the detection check from connection to default areas. A row with SocFamily 0 ends
// early, right after the empty status is checked, so its Status may be null and its Maps stay
// empty. Maps compares type and end, not the start of an area.
struct FamilyCase {
  const char* Name;
  const char* Family;
  uint32_t Chip;
  uint32_t SocFamily;  // 0: not detected
  const char* Status;
  std::vector<std::pair<uint32_t, TargetAddress>> Maps;  // default areas: type, end
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const FamilyCase& C, std::ostream* Out) { *Out << C.Name; }

// The rows sit on both sides of the accepted chip numbers: 194 is refused and 195 taken, 500 taken
// and 501 refused. Being detected and having areas are separate facts, as 590, 2523 and 2600 also
// show: they report a family and a status but get no default area. The order inside Maps counts,
// because it is compared with the registry element by element.
const FamilyCase kFamilies[] = {
    {"da14195", "da14xxx", 195, kSocDa14xxx, " DA14195 |",
     {{MapTypeAlign32, {1, 0x400FFFFF}},
      {MapTypeAlign16, {1, 0x4FFFFFFF}},
      {MapTypeDa14xxxSpi, {6, 0x3FFFFF}}}},
    {"da14495", "da14xxx", 495, kSocDa14xxx, " DA14495 |", {{MapTypeAlign32, {1, 0x400FFFFF}},
      {MapTypeAlign16, {1, 0x4FFFFFFF}}, {MapTypeDa14xxxSpi, {6, 0x3FFFFF}}}},
    // Detected and shown, but not served: no default areas.
    {"da14300", "da14xxx", 300, kSocDa14xxx, " DA14300 |", {}},
    {"da14500", "da14xxx", 500, kSocDa14xxx, " DA14500 |", {}},
    {"da14194", "da14xxx", 194, 0, nullptr, {}},
    {"da14501", "da14xxx", 501, 0, nullptr, {}},
    {"da14580", "da1458x", 580, kSocDa1458x, " DA14580 |",
     {{MapTypeDa1458xRam, {1, 0x2000A7FF}},
      {MapTypeAlign32, {1, 0x4000FFFF}},
      {MapTypeAlign16, {1, 0x5000FFFF}}}},
    {"da14590", "da1458x", 590, kSocDa1458x, " DA14590 |", {}},
    {"da14499", "da1458x", 499, 0, nullptr, {}},
    {"da1469x2522", "da1469x", 2522, kSocDa1469x, " DA1469x:2522 |",
     {{MapTypeAlign32, {1, 0x500FFFFF}}, {MapTypeDa1469xSpi, {6, 0x3FFFFF}}}},
    {"da1469x2600", "da1469x", 2600, kSocDa1469x, " DA1469x:2600 |", {}},
    {"da1469x2523", "da1469x", 2523, kSocDa1469x, " DA1469x:2523 |", {}},
    {"da1469x2499", "da1469x", 2499, 0, nullptr, {}},
    {"cy4xxx", "cy4xxx", 0, kSocCypress, " CY4xxx |",
     {{MapTypeCy4xxxInt, {1, 0xFFFF}},
      {MapTypeAlign32, {1, 0x8FFFFFFF}},
      {MapTypeCy4xxxMeta, {1, 0x9FFFFFFF}},
      {MapTypeAlign32, {1, 0xFFFFFFFF}}}},
};

// The fixture already brings in testing::Test, so the parameter is mixed in through
// WithParamInterface. TestWithParam would add a second Test base.
class Da14xxxFamilyTest : public Da14xxxTest, public testing::WithParamInterface<FamilyCase> {};
// The row's Name becomes the suffix of the test name, so it must be unique in the table and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Chips, Da14xxxFamilyTest, testing::ValuesIn(kFamilies),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// The chip number the family's own question gives.
uint32_t ChipOf(uint32_t Family) {
  switch (Family) {
    case kSocDa14xxx: return GetDa14xxxChip(false);
    case kSocDa1458x: return GetDa1458xChip(false);
    case kSocDa1469x: return GetDa1469xChip(false);
    case kSocCypress: return GetCy4xxxChip(false);
    default: return 0;
  }
}
}  // namespace

TEST_P(Da14xxxFamilyTest, DetectedWithItsChipNumberAndDefaultAreas) {
  const FamilyCase& c = GetParam();
  ConnectSoc(c.Family, c.Chip);
  // The detection state is reset and the families installed again after the connection, so that
  // the SocDetect below has to find the family on this model.
  ResetSocDetection();
  InstallDa14xxxFamilies();
  DeviceStatus status;
  EXPECT_EQ(SocDetect(true), c.SocFamily);
  if (!c.SocFamily) {
    EXPECT_TRUE(status.Taken().empty());
    // Leaving here is required, not just shorter: Status is null in these rows, and building a
    // std::string from it below would be undefined behaviour.
    return;
  }
  // The CY4xxx row has 0 in the table, but its family's question answers with a marker value. A
  // plain 0 could not be told from "not this family", which is what 0 means in the loop below.
  const uint32_t chip = c.SocFamily == kSocCypress ? kCy4xxxChipMarker : c.Chip;
  EXPECT_EQ(ChipOf(c.SocFamily), chip);
  // The questions must exclude each other. With a DA14195 connected, for example, the DA1458x,
  // DA1469x and CY4xxx questions each have to answer 0.
  for (uint32_t other : {kSocDa14xxx, kSocDa1458x, kSocDa1469x, kSocCypress})
    if (other != c.SocFamily) EXPECT_EQ(ChipOf(other), 0u) << other;
  EXPECT_EQ(status.Taken(), std::vector<std::string>{c.Status});

  SocHooks.CreateDefaultMaps();
  std::vector<std::pair<uint32_t, TargetAddress>> areas;
  // Areas are taken in registry order, so a default area created earlier or later than the table
  // says fails the comparison even when the set of areas is right.
  for (const ZvMap* m : MapRegistry) areas.push_back({m->Type, m->End});
  EXPECT_EQ(areas, c.Maps);
  // Again: the areas exist, nothing is added.
  SocHooks.CreateDefaultMaps();
  EXPECT_EQ(MapRegistry.size(), c.Maps.size());
}

namespace {
// What each family's hooks do with their registers.
struct HookCase {
  const char* Name;
  const char* Family;
  uint32_t Chip;
  uint32_t ProjectAreaType;  // an area of this type keeps the default areas away
  TargetAddress RamEnd;
  uint32_t Watchdog;     // 0: no keeper
  bool KeepWhileRunning;
};
void PrintTo(const HookCase& C, std::ostream* Out) { *Out << C.Name; }
// The rows pair each family with an area type for the project and with the run state in which its
// watchdog is kept. The CY4xxx row has Watchdog 0, which makes the keeper test skip it; the other
// hook tests still run on it.
const HookCase kHookCases[] = {
    {"da14195", "da14xxx", 195, MapTypeAlign16, {1, 0x2000FFFF}, kDa14xxxWatchdog, false},
    {"da1469x", "da1469x", 2522, MapTypeAlign32, {1, 0x2007FFFF}, kDa1469xWatchdog, true},
    {"da14681", "da1458x", 681, MapTypeAlign16, {1, 0x2000A7FF}, 0x50003100, true},
    {"cy4xxx", "cy4xxx", 0, MapTypeAlign32, {1, 0x20000FFF}, 0, false},
};
class Da14xxxHookTest : public Da14xxxTest, public testing::WithParamInterface<HookCase> {};
INSTANTIATE_TEST_SUITE_P(Families, Da14xxxHookTest, testing::ValuesIn(kHookCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });
}  // namespace

TEST_P(Da14xxxHookTest, AnAreaOfTheProjectKeepsEveryDefaultAreaAway) {
  const HookCase& c = GetParam();
  ConnectSoc(c.Family, c.Chip);
  // The project's area must exist before the defaults are asked for. It need not overlap them: on
  // the DA14195 the defaults in the 32-bit space end at 4FFFFFFF, below this area at 60000000, and
  // still none is added, not even the SPI flash area in space 6.
  MapCreate(c.ProjectAreaType, {1, 0x60000000}, {1, 0x6000FFFF});
  SocCreateDefaultMaps();
  EXPECT_EQ(MapRegistry.size(), 1u);
}

TEST_P(Da14xxxHookTest, RamRange) {
  const HookCase& c = GetParam();
  ConnectSoc(c.Family, c.Chip);
  SocDetect(true);
  // Both ends start as {0, 0}, so a hook that leaves one of them unset fails. The end is
  // inclusive: 2000A7FF means 0xA800 bytes, or 42 KB, from 20000000.
  TargetAddress s{0, 0}, e{0, 0};
  SocHooks.GetRamRange(&s, &e);
  EXPECT_EQ(s, (TargetAddress{1, 0x20000000}));
  EXPECT_EQ(e, c.RamEnd);
}

// DA1469x and DA1458x keep the watchdog while the CPU runs, DA14xxx while it is stopped.
TEST_P(Da14xxxHookTest, WatchdogKeeperActsOnlyInItsRunState) {
  const HookCase& c = GetParam();
  if (!c.Watchdog) GTEST_SKIP() << "no watchdog keeper";
  ConnectSoc(c.Family, c.Chip);
  SocDetect(true);
  for (const bool running : {false, true}) {
    // These values straddle the threshold: 191 is low enough to be refreshed to FF, 192 is left
    // alone. For the DA1469x, running with 191 gives one write and FF, running with 192 gives no
    // write, and neither value is touched while it is stopped.
    for (const uint32_t value : {191u, 192u}) {
      Poke32(c.Watchdog, value);
      // Just the flag the hook looks at is changed; the core of the model is not started or
      // stopped. It goes back to 0 after each poll so that no run state leaks into the next round.
      CpuHooks.CpuRunning = running;
      ClearAccesses();
      SocHooks.Poll(3);
      CpuHooks.CpuRunning = 0;
      const bool act = running == c.KeepWhileRunning && value < 192;
      EXPECT_EQ(WritesIn(c.Watchdog, c.Watchdog + 4).size(), act ? 1u : 0u)
          << running << " " << value;
      // Only the low byte is compared, which is enough for the values used here: 191, 192 and FF
      // all fit in it.
      EXPECT_EQ(Peek32(c.Watchdog) & 0xFF, act ? 0xFFu : value);
    }
  }
  // The periodic poll acts only while watches are polled.
  Poke32(c.Watchdog, 10);
  // The run state is the one in which this family keeps its watchdog and the value 10 is well
  // under 192, so the debug flag is the one thing left that can hold the poll back.
  CpuHooks.CpuRunning = c.KeepWhileRunning;
  // Bit 4 (0x10) gates a Poll(0). With it clear the register stays at 10; with it set the same
  // call refreshes it to FF.
  ZvConfig.DebugFlags &= ~0x10u;
  SocHooks.Poll(0);
  EXPECT_EQ(Peek32(c.Watchdog) & 0xFF, 10u);
  ZvConfig.DebugFlags |= 0x10u;
  SocHooks.Poll(0);
  CpuHooks.CpuRunning = 0;
  EXPECT_EQ(Peek32(c.Watchdog) & 0xFF, 0xFFu);
}

// ---- DA1469x hooks ---------------------------------------------------------------------

TEST_F(Da14xxxTest, Da1469xDebugResetSwitchesToRc32mFirst) {
  ConnectSoc("da1469x", 2522);
  SocDetect(true);
  Poke32(kDa1469xClkCtrl, 0x1002);  // bit 12 set, bit 1 set
  Poke32(kDa1469xClkRc32m, 0x0);
  ClearAccesses();
  SocHooks.PrepareDebugReset(1);
  // The order matters: RC32M is turned on before the clock control selects it, since switching to
  // an oscillator that is off would leave the core without a clock. The clock value goes from
  // 0x1002 to 0x1001, so bit 1 is cleared, bit 0 is set and bit 12 is kept. The reset control
  // write comes last.
  EXPECT_EQ(WritesIn(0x10000000, 0x60000000),
            (std::vector<std::pair<uint32_t, uint32_t>>{
                {kDa1469xClkRc32m, 1}, {kDa1469xClkCtrl, 0x1001}, {kDa1469xResetControl, 1}}));

  // RC32M already on: only the clock switch; bit 12 clear: neither clock register.
  Poke32(kDa1469xClkRc32m, 0x7);
  ClearAccesses();
  SocHooks.PrepareDebugReset(1);
  EXPECT_EQ(WritesIn(0x10000000, 0x60000000),
            (std::vector<std::pair<uint32_t, uint32_t>>{{kDa1469xClkCtrl, 0x1001},
                                                         {kDa1469xResetControl, 1}}));
  // With bit 12 clear the clock is left as it is, even though bits 0 and 1 are both set here, and
  // the reset control write is all that remains.
  Poke32(kDa1469xClkCtrl, 0x0003);
  ClearAccesses();
  SocHooks.PrepareDebugReset(1);
  EXPECT_EQ(WritesIn(0x10000000, 0x60000000),
            (std::vector<std::pair<uint32_t, uint32_t>>{{kDa1469xResetControl, 1}}));
}

// The DA1469x chip number: its four id registers, each read alone as a 32-bit word.
TEST_F(Da14xxxTest, Da1469xChipIdIsReadOneWordAtATime) {
  ConnectSoc("da1469x", 2522);
  ResetSocDetection();
  InstallDa14xxxFamilies();
  ClearAccesses();
  ASSERT_EQ(SocDetect(true), kSocDa1469x);
  std::vector<std::pair<uint32_t, uint32_t>> reads;
  // This is an overlap test on 50040200..5004020F, not a match on the start address. A wider read
  // that begins below the block or runs past its end would be listed too and fail the comparison,
  // as would a repeated read.
  for (const pvsim::AccessRecord& r : Accesses(pvsim::AccessOp::MemRead))
    if (r.Address < 0x50040210 && r.Address + r.Length > 0x50040200) reads.push_back({r.Address, r.Length});
  EXPECT_EQ(reads, (std::vector<std::pair<uint32_t, uint32_t>>{
                       {0x50040200, 4}, {0x50040204, 4}, {0x50040208, 4}, {0x5004020C, 4}}));
}

// ---- DA14xxx facts ---------------------------------------------------------------------

TEST_F(Da14xxxTest, Da14xxxTraceClockAndBootAddress) {
  ConnectSoc("da14xxx", 495);
  SocDetect(true);
  // The aux register decides first: without 0x0400 the answer is 0 Hz, even with control value 3.
  // With it, control value 0 gives 8 MHz and the values 1, 2 and 3 all give 10.368 MHz.
  const struct {
    uint16_t Aux, Ctrl;
    uint32_t Hz;
  } kClocks[] = {{0x0000, 0x3, 0}, {0x0400, 0x0, 8000000}, {0x0400, 0x1, 10368000},
                 {0x0400, 0x2, 10368000}, {0x0400, 0x3, 10368000}};
  for (const auto& c : kClocks) {
    Poke16(kDa14xxxClkAux, c.Aux);
    Poke16(kDa14xxxClkCtrl, c.Ctrl);
    EXPECT_EQ(GetDa14xxxTraceClock(), c.Hz) << c.Aux << " " << c.Ctrl;
  }
  // The last row gives address 0 in space 1, which is a real boot address. It differs from the {0,
  // 0} that a chip without these facts returns.
  const struct {
    uint16_t Sys;
    TargetAddress Boot;
  } kBoots[] = {{0x000E, {1, 0x20000000}}, {0x0000, {1, 0x20100000}}, {0x0001, {1, 0x20000000}},
                {0x0006, {1, 0x20008000}}, {0x0002, {1, 0}}};
  for (const auto& c : kBoots) {
    Poke16(kDa14xxxSysCtrl, c.Sys);
    EXPECT_EQ(GetDa14xxxBootAddress(), c.Boot) << c.Sys;
  }
  // A program's register symbols do not move these registers.
  TargetSeams.GetSymbolAddress = [](const char* Name, int, CpuLocation* Out) {
    const std::string n = Name;
    // The comma expression fills Out and then returns 2, the answer for a symbol found exactly
    // once. The lookup would therefore be usable if the register reads asked for it.
    if (n == "_A_CLK_AUX_REG" || n == "_A_CLK_CTRL_REG" || n == "_A_SYS_CTRL_REG") return *Out = {1, 0x20000100}, 2;
    return 0;
  };
  // The word the symbols point at is made 0, so following them would show: the clock would read 0
  // Hz.
  Poke16(0x20000100, 0);
  Poke16(kDa14xxxClkAux, 0x0400);
  Poke16(kDa14xxxClkCtrl, 0x1);
  EXPECT_EQ(GetDa14xxxTraceClock(), 10368000u);
  // The system control register still holds 0x0002 from the last boot row, hence address 0. A read
  // redirected to the zeroed word would give 20100000 instead, as in the row for 0x0000.
  EXPECT_EQ(GetDa14xxxBootAddress(), (TargetAddress{1, 0}));
}

// Two register blocks of the DA14xxx lie in the Cortex-M's RAM region: once the part is
// detected, a code address there is refused as one in the architecture's Execute Never
// regions is, while the RAM region around them takes code.
TEST_F(Da14xxxTest, Da14xxxRegisterBlocksHoldNoCode) {
  ConnectSoc("da14xxx", 495);
  SocDetect(true);
  const std::string block = " is in a DA14xxx register block ", cpu = ", where the Cortex-M runs no code";
  // The addresses probe the edges of the blocks: 61FFFFFE is the last halfword before the first
  // block and 62001000 the first one after it, both taken, while 66000FFE is the last halfword
  // inside the second block and refused. A taken address must leave the error text empty.
  const struct {
    uint32_t Address;
    std::string Error;  // empty: taken
  } cases[] = {
      {0x62000010, "Code address 62000010" + block + "62000000..62000FFF" + cpu},
      {0x66000FFE, "Code address 66000FFE" + block + "66000000..66000FFF" + cpu},
      {0x50000000, "Code address 50000000 is in the peripheral region 40000000..5FFFFFFF" + cpu},
      {0x61FFFFFE, ""},
      {0x62001000, ""},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(CheckCodeAddress(1, c.Address, nullptr, &error), c.Error.empty()) << std::hex << c.Address;
    EXPECT_EQ(error, c.Error);
  }
}

// A code breakpoint starts an instruction: on the DA14xxx running the RAM sample (its bytes
// in the part's RAM as arm-none-eabi-objcopy makes them, its symbols loaded), the second
// half of the 32-bit "bl scale" at 20000100 in accumulate is refused in one line naming the
// instruction's start, and so it stays while a break instruction is patched over the "bl"
// (the decode reads the program's bytes, not the 16-bit break instruction).
TEST_F(Da14xxxTest, Da14xxxBreakpointInsideAnInstructionIsRefused) {
  ConnectSoc("da14xxx", 195);
  SocDetect(true);
  const std::string elf = SourceDir() + "/firmware/sample/m0ram/sample.elf";
  TempDir scratch;
  const std::vector<uint8_t> image = ObjcopyBinary(elf, scratch.Path());
  // The highest address checked below is 20000106, a halfword, so the image has to reach past
  // offset 0x108 for the decoding to work on program bytes.
  ASSERT_GT(image.size(), 0x108u) << "arm-none-eabi-objcopy is needed (binutils-arm-none-eabi)";
  // The bytes are put straight into the model's RAM because the load below is asked for symbols
  // alone.
  WithSoc([&](pvsim::Da14xxxTarget& t) { t.Memory(pvsim::MemSpace::Swd).Load(0x20000000, image); });
  SdbInit();
  ASSERT_EQ(SdbLoadFile(elf.c_str(), kFmtElf, kSdbLoadSymbols, nullptr, 0, 0), 0);
  SdbEndLoad();
  BptLoadEnable = 1;
  const struct {
    uint32_t Address;
    const char* Error;  // null: taken
  } cases[] = {
      {0x200000F2, nullptr},  // accumulate
      {0x20000100, nullptr},  // bl scale
      {0x20000102, "Code address 20000102 is inside the instruction that starts at 20000100"},
      {0x20000104, nullptr},  // movs r3, r0
      {0x20000106, nullptr},
  };
  // The unpatched round has to come first: the breakpoint set in the second round stays in place
  // until the unload at the end.
  for (const bool patched : {false, true}) {
    SCOPED_TRACE(patched ? "with the bl patched" : "as loaded");
    if (patched) {
      ASSERT_TRUE(AddBreakpoint(kBptCode, 1, 0x20000100, 0));
      LoadBreakpoints();
      // BE00 is the 16-bit Thumb BKPT. A decoder that took it from memory would see a one-halfword
      // instruction at 20000100 and accept 20000102 as the start of the next one.
      ASSERT_EQ(Peek16(0x20000100), 0xBE00);
    }
    for (const auto& c : cases) {
      std::string error;
      EXPECT_EQ(CheckCodeAddress(1, c.Address, nullptr, &error), c.Error == nullptr) << std::hex << c.Address;
      EXPECT_EQ(error, c.Error ? c.Error : "") << std::hex << c.Address;
    }
  }
  // As "b 20000102" says it.
  Output.Clear();
  // The caller supplies the consequence, and the refusal puts it after the reason with a
  // semicolon, all in one line.
  EXPECT_TRUE(CodeAddressRefused(1, 0x20000102, "no breakpoint set"));
  EXPECT_EQ(Output.Text(),
            "Error: Code address 20000102 is inside the instruction that starts at 20000100; no breakpoint set.\n");
  UnloadBreakpoints();
  // F7FF is the first half of the original BL, so unloading has put the program's bytes back. This
  // is checked before the breakpoint table is emptied.
  EXPECT_EQ(Peek16(0x20000100), 0xF7FF);
  ResetBreakpointTable();
  SdbTerminate();
}

// A project's breakpoint in a register block of the part is read before the part is
// identified, when nothing refuses it; once the part is known, the load refuses it in one
// line as a typed one is refused (no "Cannot load" at every run), keeps it as read for the
// project, and patches nothing there.
TEST_F(Da14xxxTest, Da14xxxSavedBreakpointInARegisterBlockIsRefusedOnceThePartIsKnown) {
  ConnectSoc("da14xxx", 495);
  ResetSocDetection();
  InstallDa14xxxFamilies();
  WireTargetModules();
  BptLoadEnable = 1;
  const ConfigBreakpoint saved{kBptCode, 0, "", {1, 0x62000010}, 0, 0, true};
  // The breakpoint goes in through the configuration hook, as one read from a project does. It is
  // accepted because the register block rule takes effect once the part is detected, which happens
  // further down.
  ASSERT_TRUE(ConfigHooks.AddBreakpoint(saved));
  ASSERT_EQ(BptTable.Count, 1u) << "the part is not known yet";
  SocDetect(true);
  Output.Clear();
  ClearAccesses();
  LoadBreakpoints();
  EXPECT_EQ(Output.Text(),
            "Error: Code address 62000010 is in a DA14xxx register block 62000000..62000FFF, where the Cortex-M runs no "
            "code; Zv4.ini's breakpoint at 62000010 is left out.\n");
  EXPECT_EQ(BptTable.Count, 0u);
  EXPECT_TRUE(WritesIn(0x62000000, 0x62001000).empty());
  // The table is empty now, yet the list handed back to the project must still hold the entry, or
  // saving the project would silently drop the user's breakpoint.
  const std::vector<ConfigBreakpoint> listed = ConfigHooks.ListBreakpoints();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_TRUE(listed[0].AsRead);
  EXPECT_EQ(listed[0].Location.Value, 0x62000010u);
  UnloadBreakpoints();
  Output.Clear();
  // A second load must print nothing: the refusal is reported once, not at each run.
  LoadBreakpoints();
  EXPECT_EQ(Output.Text(), "");
  // The configuration hooks and the breakpoint table are global, so they are put back here for the
  // tests that follow.
  RestoreDefaultConfigHooks();
  ResetBreakpointTable();
}

TEST_F(Da14xxxTest, Da14xxxFactsOfAnUnservedChipAreEmpty) {
  ConnectSoc("da14xxx", 300);
  SocDetect(true);
  // On a served chip this aux value gives a clock of at least 8 MHz, so the 0 below comes from the
  // chip number and not from the register.
  Poke16(kDa14xxxClkAux, 0x400);
  EXPECT_EQ(GetDa14xxxTraceClock(), 0u);
  EXPECT_EQ(GetDa14xxxBootAddress(), (TargetAddress{0, 0}));
}

namespace {
// Writes lists everything the debug reset should write from 20000000 up to 50000000, in order.
// WithSymbol says whether the program defines the hardware configuration symbol.
struct HwConfigCase {
  const char* Name;
  uint32_t Chip;
  bool WithSymbol;
  std::vector<std::pair<uint32_t, uint32_t>> Writes;
};
void PrintTo(const HwConfigCase& C, std::ostream* Out) { *Out << C.Name; }
// The value depends on the chip: 0x0400 for the 195 and 0 for the 495. The 300 gets no such write
// although the symbol is there, and a 195 without the symbol gets none either. The reset control
// and watchdog writes are common to all rows.
const HwConfigCase kHwConfigCases[] = {
    {"da14195", 195, true, {{kDa14xxxResetControl, 1}, {kDa14xxxWatchdog, 0xFF}, {0x20001000, 0x0400}}},
    {"da14495", 495, true, {{kDa14xxxResetControl, 1}, {kDa14xxxWatchdog, 0xFF}, {0x20001000, 0}}},
    {"da14300", 300, true, {{kDa14xxxResetControl, 1}, {kDa14xxxWatchdog, 0xFF}}},
    {"nosymbol", 195, false, {{kDa14xxxResetControl, 1}, {kDa14xxxWatchdog, 0xFF}}},
};
class Da14xxxResetTest : public Da14xxxTest, public testing::WithParamInterface<HwConfigCase> {};
INSTANTIATE_TEST_SUITE_P(Chips, Da14xxxResetTest, testing::ValuesIn(kHwConfigCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });
// This sits at namespace scope so that the symbol lookup below can reach it without a capture.
// Address 0 stands for a program that lacks the symbol.
CpuLocation HwConfigSymbol{1, 0};
}  // namespace

TEST_P(Da14xxxResetTest, DebugResetWritesHwConfigByChip) {
  const HwConfigCase& c = GetParam();
  ConnectSoc("da14xxx", c.Chip);
  SocDetect(true);
  // Set anew for each case, because the variable outlives a single test and would otherwise keep
  // the previous row's address.
  HwConfigSymbol = {1, c.WithSymbol ? 0x20001000u : 0u};
  TargetSeams.GetSymbolAddress = [](const char* Name, int, CpuLocation* Out) {
    if (std::string(Name) != "_A_HW_CONFIG1_REG" || !HwConfigSymbol.Address) return 0;
    *Out = HwConfigSymbol;
    return 2;
  };
  ClearAccesses();
  SocHooks.PrepareDebugReset(1);
  // The range starts at RAM so that the write through the symbol at 20001000 is caught along with
  // the register writes.
  EXPECT_EQ(WritesIn(0x20000000, 0x50000000), c.Writes);
}

TEST_F(Da14xxxTest, DumpAreasStartWithEveryFlashArea) {
  ConnectSoc("da14xxx", 195);
  // The areas are created with the higher one first, while the dump list is expected to begin with
  // the one at 0. The flash entries must therefore be sorted by start address, not taken in
  // creation order.
  MapCreate(MapTypeDa14xxxSpi, {6, 0x100000}, {6, 0x1FFFFF});
  MapCreate(MapTypeDa14xxxSpi, {6, 0}, {6, 0xFFFFF});
  std::list<DumpArea> areas;
  AddDa14xxxDumpAreas(&areas);
  // Two of the entries are the flash areas made above, which leaves 14 for the part's fixed areas,
  // from SYSRAM to Cortex.
  ASSERT_EQ(areas.size(), 16u);
  auto it = areas.begin();
  EXPECT_EQ(it->Description, "Flash");
  EXPECT_EQ(it->Start.Value, 0u);
  EXPECT_EQ(it->Size, 0x100000u);
  ++it;
  EXPECT_EQ(it->Start.Value, 0x100000u);
  ++it;
  EXPECT_EQ(it->Description, "SYSRAM");
  EXPECT_EQ(areas.back().Description, "Cortex");
  EXPECT_EQ(areas.back().Start.Kind, 1u);
  EXPECT_EQ(areas.back().Start.Value, 0xE000E000u);
}

TEST_F(Da14xxxTest, TheSaveDumpWindowsDefaultsAreTheFamilysAreas) {
  ConnectSoc("da14xxx", 195);
  MapCreate(MapTypeDa14xxxSpi, {6, 0}, {6, 0xFFFFF});
  std::list<DumpArea> expected;
  AddDa14xxxDumpAreas(&expected);
  // Two empty lists would compare as equal, so the reference has to hold something first.
  ASSERT_FALSE(expected.empty());
  LoadDefaultDumpAreas();
  // The sizes must be asserted before the loop, which advances the second iterator in step with
  // the first and would run past its end if the lists differed in length.
  ASSERT_EQ(ZvConfig.DumpAreas.size(), expected.size());
  auto it = expected.begin();
  for (const DumpArea& a : ZvConfig.DumpAreas) {
    EXPECT_EQ(a.Description, it->Description);
    EXPECT_EQ(a.Start.Value, it->Start.Value);
    EXPECT_EQ(a.Size, it->Size);
    ++it;
  }
  // The configuration is shared between tests, so the areas loaded here are removed again.
  ZvConfig.DumpAreas.clear();
}

TEST_F(Da14xxxTest, RegisterAddressOverrideTakesOnlyAUniqueSymbol) {
  TargetSeams.GetSymbolAddress = [](const char* Name, int, CpuLocation* Out) {
    const std::string n = Name;
    if (n == "_A_CLK_AUX_REG") return *Out = {1, 0x1234}, 2;
    if (n == "_A_CLK_CTRL_REG") return 1;  // ambiguous
    return 0;
  };
  // The lookup puts "_A_" before the register name. One match (2) replaces the given address, so
  // 0x1234 wins over 4010001A; an ambiguous name (1) or an unknown one (0) falls back to the
  // address passed in.
  EXPECT_EQ(Da14xxxRegisterAddress("CLK_AUX_REG", 0x4010001A), 0x1234u);
  EXPECT_EQ(Da14xxxRegisterAddress("CLK_CTRL_REG", 0x40100030), 0x40100030u);
  EXPECT_EQ(Da14xxxRegisterAddress("SYS_CTRL_REG", 0x40100034), 0x40100034u);
}

TEST(Da14xxxModelOption, SpecsAreCheckedBeforeAProbeStarts) {
  // The number may be decimal or hexadecimal: 0x244 is 580. It is refused when absent, when
  // followed by other characters as in "19x", or when out of range as 99999 is, and an unknown
  // family is refused whatever its number.
  const struct {
    const char* Option;
    bool Ok;
    const char* Family;
    uint32_t Chip;
  } kCases[] = {{"da14xxx:195", true, "da14xxx", 195},  {"da1469x:2522", true, "da1469x", 2522},
                {"cy4xxx:0", true, "cy4xxx", 0},        {"da1458x:0x244", true, "da1458x", 580},
                {"da14xxx", false, "", 0},              {"da14xxx:", false, "", 0},
                {"da14xxx:19x", false, "", 0},          {"da1469x:99999", false, "", 0},
                {"sc14450:450", false, "", 0}};
  for (const auto& c : kCases) {
    std::string family, error;
    uint32_t chip = 0;
    EXPECT_EQ(pvsim::ParseDa14xxxOption(c.Option, &family, &chip, &error), c.Ok) << c.Option;
    if (c.Ok) {
      EXPECT_EQ(family, c.Family);
      EXPECT_EQ(chip, c.Chip);
    } else {
      // A refusal must explain itself in the error text; the family and chip outputs are not
      // looked at in that case.
      EXPECT_FALSE(error.empty()) << c.Option;
    }
  }
}

TEST_F(Da14xxxTest, TheVectorTableViewAsksTheBootAddress) {
  ConnectSoc("da14xxx", 195);
  SocDetect(true);
  // Asserted rather than expected, because the service is called below and an unset one cannot be
  // called.
  ASSERT_TRUE(CortexViewServices.Da14xxxBootAddress);
  // System control value 0x0006 maps to 20008000, as in the boot address table above. The view
  // gets it split into a space and an address, both preset to 0 so that an output left unset
  // shows.
  Poke16(kDa14xxxSysCtrl, 0x0006);
  int32_t space = 0;
  uint32_t address = 0;
  EXPECT_TRUE(CortexViewServices.Da14xxxBootAddress(&space, &address));
  EXPECT_EQ(space, 1);
  EXPECT_EQ(address, 0x20008000u);
}
