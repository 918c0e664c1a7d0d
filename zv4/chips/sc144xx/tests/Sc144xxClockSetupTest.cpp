// The clock, bus and external-memory recipes against the virtual part's ordered access log,
// per chip group: "!8fe" and "!8fi", the interface bits, the sizing of the external bus to
// an external flash area, and the memory-interface set-up by the first flash area.
#include "Faults.h"
#include "PvProtocol.h"
#include "Sc144xxClockSetup.h"
#include "Sc144xxFixture.h"
#include "ZvFlashMonitor.h"
#include "ZvMap.h"

namespace {

using Lines = std::vector<std::string>;

Lines Join(std::initializer_list<Lines> Parts) {
  Lines out;
  for (const Lines& p : Parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

const Lines kCoreCleared = {"CPU 17=0000", "CPU 18=0000", "CPU 19=0000"};
const Lines kInterruptsCleared = {"W 16 FF5402=FFFF", "W 16 FF5404=0000", "W 16 FF5406=0000",
                                  "W 16 FF5408=0000", "W 16 FF540A=0000"};
const Lines kInterfaceP = {"R 16 FF4812", "W 16 FF4812=0001", "R 16 FF4814", "W 16 FF4814=0040"};
const Lines kDebugRegister = {"R 16 FF5004", "W 16 FF5004=0000"};

// The recipe of set P on a part whose clock control reads 0x0001 out of reset.
const Lines kRecipeP = Join({{"W 16 FF5000=FFFF", "W 16 FF4010=0000", "W 16 FF4010=0000",
                              "W 16 FF4012=0000", "W 16 FF400C=0009", "W 16 FF400E=0001",
                              "R 16 FF4000", "W 16 FF4000=01E1", "W 16 FF4000=01E9",
                              "W 16 FF4002=0009", "W 16 FF4004=0000", "W 16 FF4006=0000",
                              "W 16 FF6006=0080"},
                             kInterfaceP, kCoreCleared, kInterruptsCleared, kDebugRegister});

const Lines kChipSelectBasesCleared = {"W 32 FF0014=00000000", "W 32 FF0018=00000000",
                                       "W 32 FF001C=00000000", "W 32 FF0020=00000000",
                                       "W 32 FF0024=00000000", "W 32 FF5006=00000000"};

const Lines kRecipe450 = Join(
    {{"W 16 FF5000=FFFF", "W 16 FF4018=0062", "W 16 FF4010=0000", "W 16 FF4010=0000",
      "W 16 FF4014=0002", "W 16 FF4012=0000", "W 16 FF4016=0000", "W 16 FF400C=0009",
      "W 16 FF400E=0001", "W 16 FF4000=00F9", "W 16 FF401A=0020", "W 16 FF4002=0009",
      "W 16 FF4004=0000", "W 16 FF4006=0000", "W 16 FF6006=0080"},
     kInterfaceP,
     {"W 32 FF0054=00000000", "W 32 FF0058=00000000", "W 32 FF005C=00000000",
      "W 32 FF0060=00000000", "W 32 FF0064=00000000", "W 32 FF0094=00000000",
      "W 32 FF0098=00000000", "W 32 FF009C=00000000"},
     kChipSelectBasesCleared, kCoreCleared, kInterruptsCleared, kDebugRegister});

const Lines kRecipe452 = Join(
    {{"W 16 FF5000=FFFF", "W 16 FF4000=4821", "W 16 FF4002=0F91", "W 16 FF4004=0090",
      "W 16 FF4006=0090", "W 16 FF4008=0090", "W 16 FF400A=0108", "W 16 FF400C=9090",
      "W 16 FF400E=0020", "W 16 FF4010=0848", "W 16 FF401C=2024", "W 16 FF401E=2024",
      "W 16 FF4020=0090", "W 16 FF4022=0090", "W 16 FF4024=0041", "W 16 FF4026=0041",
      "W 16 FF4028=0001", "W 16 FF402A=0109", "W 16 FF402C=007B", "W 16 FF402E=0108",
      "W 16 FF4032=AFBB", "W 16 FF4034=0001", "W 16 FF4036=0001", "W 16 FF403A=0000",
      "W 16 FF403A=0000", "W 16 FF403C=0000", "W 16 FF403E=0000", "W 16 FF4040=0000",
      "W 16 FF4042=02FF", "W 16 FF4044=00C6", "W 16 FF4046=0000", "W 16 FF4048=0000",
      "W 16 FF404A=0004", "W 16 FF404C=0000", "R 16 FF4812", "W 16 FF4812=0001",
      "W 32 FF0054=00000040", "W 32 FF0058=00000120", "W 32 FF005C=00000240",
      "W 32 FF0060=00000120", "W 32 FF0064=00000200", "W 32 FF0094=00000D47",
      "W 32 FF0098=00001947", "W 32 FF009C=00001549"},
     kChipSelectBasesCleared, kCoreCleared, kInterruptsCleared, kDebugRegister,
     {"W 16 FF4840=030B", "W 16 FF4842=000C"}});

// The older parts' recipe with the interface bits of the chip.
Lines RecipeOlder(const Lines& InterfaceBits) {
  return Join({{"W 16 FFE104=FFFF", "W 16 FFE322=0012", "FREEZE 1", "W 16 FFE102=0001",
                "W 16 FFE306=0080"},
               InterfaceBits,
               {"W 16 FFE130=0000", "W 16 FFE110=0040", "W 16 FFE112=0040", "W 16 FFE114=0040",
                "W 16 FFE122=0060", "W 16 FFE116=0000", "W 16 FFE11A=0000", "W 16 FFE11E=0000",
                "W 16 FFE118=0000", "W 16 FFE11C=0000", "W 16 FFE120=0000"},
               kCoreCleared,
               {"W 16 FFE202=FFFF", "W 16 FFE204=0000", "W 16 FFE206=0000", "W 16 FFE208=0000",
                "W 16 FFE106=FFFF", "W 16 FFE108=0000"}});
}

class Sc144xxClockSetupTest : public Sc144xxTest {
 protected:
  void TearDown() override {
    ClearTargetAreas();
    Sc144xxTest::TearDown();
  }
  // Runs a command of the table by name, as the command line does.
  void Command(const char* Name) {
    const ZvCommandHandler* h = FindCommandHandler(Name);
    ASSERT_NE(h, nullptr) << Name;
    (*h)(ZvCommandArgs{});
  }
  // The lines of a step, the identification read of a fresh cache left out.
  template <typename F>
  Lines Run(F&& Step) {
    ResetSc144xxChipCache();
    ClearAccesses();
    Step();
    Lines l = BusLines();
    if (!l.empty() && l[0].rfind("R 24 ", 0) == 0) l.erase(l.begin());
    return l;
  }
  // "!8fe" or "!8fi" from the clock control's reset value.
  Lines Frequency(bool Internal) {
    Sc144xxWrite16(0xFF4000, 0x0001);
    return Run([&] { Command(Internal ? "!8fi" : "!8fe"); });
  }
};

TEST_F(Sc144xxClockSetupTest, SetPRecipeIsTheSameForExternalAndInternalFlash) {
  StartChip(441);
  EXPECT_EQ(Frequency(false), kRecipeP);
  EXPECT_EQ(Frequency(true), kRecipeP);
  // What the recipe leaves: PLL off, the clock control as written.
  EXPECT_EQ(Peek16(0xFF4000), 0x01E9);
  EXPECT_EQ(Peek16(0xFF4010), 0);
  // Run again as it is left, the recipe reads 0x01E9 back and writes it twice.
  Lines again = kRecipeP;
  again[7] = "W 16 FF4000=01E9";
  EXPECT_EQ(Run([] { SetSc144xxFlashFrequency(false); }), again);
}

TEST_F(Sc144xxClockSetupTest, Chip488AddsTheMemoryConfiguration) {
  StartChip(488);
  EXPECT_EQ(Frequency(false), Join({{"W 16 FFE124=0038"}, kRecipeP}));
  EXPECT_EQ(Frequency(true), Join({{"W 16 FFE124=0018"}, kRecipeP}));
}

TEST_F(Sc144xxClockSetupTest, OlderPartsDifferOnlyInTheMemoryConfiguration) {
  StartChip(428);
  const Lines recipe = RecipeOlder({"R 16 FFE07A", "W 16 FFE07A=0001"});
  EXPECT_EQ(Frequency(false), Join({{"W 16 FFE124=0038"}, recipe}));
  EXPECT_EQ(Frequency(true), Join({{"W 16 FFE124=0018"}, recipe}));
  EXPECT_EQ(Run([] { SetupSc144xxClocks(428, true, true); }), Join({{"W 16 FFE124=0600"}, recipe}));
}

TEST_F(Sc144xxClockSetupTest, Recipes450And452) {
  StartChip(450);
  EXPECT_EQ(Frequency(false), kRecipe450);
  EXPECT_EQ(Run([] { SetupSc144xxClocks(452, false, false); }), kRecipe452);
}

TEST_F(Sc144xxClockSetupTest, NoPartFallsIntoTheOlderRecipe) {
  StartChip(441);
  ZvConfig.Cpu = kCpuCr16c;  // nothing at 0xFFFFFA: no part answers
  EXPECT_EQ(Frequency(false),
            Join({{"W 16 FFE124=0038"}, RecipeOlder({"R 16 FFE07A", "W 16 FFE07A=0001"})}));
}

TEST_F(Sc144xxClockSetupTest, InterfaceBitsPerChipGroup) {
  StartChip(441);
  struct Case {
    uint32_t Chip;
    Lines Expected;
  };
  const Case cases[] = {
      {470, {"R 16 FFE012", "W 16 FFE012=0001"}},
      {479, {"R 16 FFE012", "W 16 FFE012=0001"}},
      {452, {"R 16 FF4812", "W 16 FF4812=0001"}},
      {441, kInterfaceP},
      {450, kInterfaceP},
      {110, kInterfaceP},
      {435, {"R 16 FFE012", "W 16 FFE012=1001", "R 16 FFE01E", "W 16 FFE01E=0004"}},
      {428, {"R 16 FFE07A", "W 16 FFE07A=0001"}},
      {440, {"R 16 FFE07A", "W 16 FFE07A=0001"}},
  };
  for (const Case& c : cases) {
    // Bits already set stay set, the others are untouched.
    Model([](pvsim::Sc144xxTarget& T) {
      for (uint32_t a : {0xFFE012u, 0xFFE01Eu, 0xFF4812u, 0xFF4814u}) T.Bus().Load(a, {0, 0});
      T.Bus().Load(0xFFE07A, {0, 0x80});
    });
    Lines expected = c.Expected;
    for (auto& l : expected)
      if (l == "W 16 FFE07A=0001") l = "W 16 FFE07A=8001";
    EXPECT_EQ(Run([&] { SetSc144xxInterfaceBits(c.Chip); }), expected) << c.Chip;
  }
}

TEST(Sc144xxChipSelect, SizeCodes) {
  struct Case {
    uint64_t Size;
    uint32_t Code;
  };
  const Case cases[] = {{0x10000, 0x42},  {0x10001, 0x42},    {0x1FFFF, 0x42},
                        {0x20000, 0x43},  {0x100000, 0x46},   {0x200000, 0x47},
                        {0x800000, 0x49}, {0x800001, 0x49}, {0xFFFFFF, 0x49}, {0x1000000, 0x4A}, {0x100000000, 0x52}};
  for (const Case& c : cases) EXPECT_EQ(Sc144xxChipSelectSizeCode(c.Size), c.Code) << c.Size;
}

TEST_F(Sc144xxClockSetupTest, ExternalFlashSizesTheBusOf450) {
  StartChip(450);
  EXPECT_EQ(MonitorSeams.GetSc144xxChip, MonitorSeams.GetSc144xxChip);
  ASSERT_EQ(MonitorSeams.SetupSc144xxExternalFlash, &SetupSc144xxExternalFlash);
  const Lines pins = {"W 16 FF4856=032C", "W 16 FF48AE=031C", "W 16 FF48B0=031C",
                      "W 16 FF48B2=031C"};
  struct Case {
    uint32_t Start, End;
    Lines More;
  };
  const Case cases[] = {
      // 64 KB: no further address pin, size code 0x42.
      {0x20000, 0x2FFFF, {"W 32 FF0014=00020000", "W 32 FF0054=00000042"}},
      // Smaller areas count as 64 KB.
      {0x20000, 0x20FFF, {"W 32 FF0014=00020000", "W 32 FF0054=00000042"}},
      // 2 MB: pins up to 0xFF4876, size code 0x47.
      {0x200000, 0x3FFFFF,
       {"W 16 FF48B4=031C", "W 16 FF4870=031C", "W 16 FF4872=031C", "W 16 FF4874=031C",
        "W 16 FF4876=031C", "W 32 FF0014=00200000", "W 32 FF0054=00000047"}},
      // 8 MB and a byte more: every pin, size code 0x49.
      {0x0, 0x800000,
       {"W 16 FF48B4=031C", "W 16 FF4870=031C", "W 16 FF4872=031C", "W 16 FF4874=031C",
        "W 16 FF4876=031C", "W 16 FF4878=031C", "W 16 FF487A=031C", "W 16 FF487C=031C",
        "W 32 FF0014=00000000", "W 32 FF0054=00000049"}},
  };
  for (const Case& c : cases) {
    ZvMap map(MapTypeSc144xxExt, {1, c.Start}, {1, c.End});
    EXPECT_EQ(Run([&] { MonitorSeams.SetupSc144xxExternalFlash(&map); }),
              Join({kRecipe450, pins, c.More}))
        << std::hex << c.Start << ".." << c.End;
  }
  // Other area types are left alone.
  ZvMap spi(MapTypeSc144xxSpi, {6, 0}, {6, 0xFFFF});
  EXPECT_TRUE(Run([&] { SetupSc144xxExternalFlash(&spi); }).empty());
}

TEST_F(Sc144xxClockSetupTest, ExternalFlashOfSetPAndOfOlderParts) {
  StartChip(441);
  ZvMap map(MapTypeSc144xxExt, {1, 0x100000}, {1, 0x1FFFFF});
  EXPECT_EQ(Run([&] { SetupSc144xxExternalFlash(&map); }), kRecipeP);
  ZvConfig.Cpu = kCpuCr16c;
  Model([](pvsim::Sc144xxTarget& T) { T.Bus().Load(0xFFFFFA, std::vector<uint8_t>{'4', '4', '0'}); });
  EXPECT_EQ(Run([&] { SetupSc144xxExternalFlash(&map); }),
            Join({{"W 16 FFE124=0038"},
                  RecipeOlder({"R 16 FFE07A", "W 16 FFE07A=0001"}),
                  {"W 16 FFE116=0100", "W 16 FFE118=0200"}}));
}

TEST_F(Sc144xxClockSetupTest, MemoryInterfaceFollowsTheFirstFlashArea) {
  StartChip(428);
  EXPECT_TRUE(Run([] { InitSc144xxMemoryInterface(); }).empty()) << "no area: nothing";
  // A ROM area before an internal flash area: only the ROM configuration.
  MapCreate(MapTypeSc144xxInt, {1, 0x10000}, {1, 0x1FFFF});
  MapCreate(MapTypeSc144xxRom, {1, 0x8000}, {1, 0xFFFF});
  MapCreate(MapTypeAlign16, {1, 0x0}, {1, 0x7FFF});
  EXPECT_EQ(Run([] { InitSc144xxMemoryInterface(); }), Lines{"W 16 FFE124=0600"});
  ClearTargetAreas();
  MapCreate(MapTypeSc144xxInt, {1, 0x10000}, {1, 0x1FFFF});
  EXPECT_EQ(Run([] { InitSc144xxMemoryInterface(); }),
            (Lines{"R 16 FFE07A", "W 16 FFE07A=0001", "W 16 FFE124=0018"}));
  ClearTargetAreas();
  MapCreate(MapTypeSc144xxSpi, {6, 0}, {6, 0xFFFFF});
  MapCreate(MapTypeSc144xxExt, {1, 0x100000}, {1, 0x1FFFFF});
  EXPECT_EQ(Run([] { InitSc144xxMemoryInterface(); }),
            Join({{"W 16 FFE124=0038"},
                  RecipeOlder({"R 16 FFE07A", "W 16 FFE07A=0001"}),
                  {"W 16 FFE116=0100", "W 16 FFE118=0200"}}));
}

TEST_F(Sc144xxClockSetupTest, MemoryInterfaceOfSetNParts) {
  StartChip(441);
  MapCreate(MapTypeSc144xxSpi, {6, 0}, {6, 0xFFFFF});
  EXPECT_EQ(Run([] { InitSc144xxMemoryInterface(); }), kInterfaceP);
  ClearTargetAreas();
  MapCreate(MapTypeSc144xxInt, {1, 0x10000}, {1, 0x1FFFF});
  EXPECT_EQ(Run([] { InitSc144xxMemoryInterface(); }), kInterfaceP) << "no 0xFFE124 on N parts";
}

// A recipe whose read of a register it writes back fails (the probe's reply cut short)
// stops at that read: nothing built on the unread register is written, nor anything after
// it; the register holds what it held, and the line says which one could not be read.
TEST_F(Sc144xxClockSetupTest, ARecipeStopsAtARegisterItCouldNotRead) {
  const struct {
    uint32_t Chip;
    uint32_t FirstRead;  // the register the recipe reads first
  } cases[] = {{441, 0xFF4000}, {452, 0xFF4812}, {428, 0xFFE07A}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Chip);
    StartChip(c.Chip);
    const uint16_t held = Peek16(c.FirstRead);
    pvsim::Fault f;
    f.Kind = pvsim::FaultKind::ShortReply;
    f.Command = kPvCmdSdiReadMem;
    f.Param = 0;
    Probes[0]->Faults().Add(f);
    Events.Clear();
    bool done = true;
    const Lines lines = Run([&] { done = SetupSc144xxClocks(c.Chip, true, false); });
    EXPECT_FALSE(done);
    char read[24];
    std::snprintf(read, sizeof read, "R 16 %06X", c.FirstRead);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), read) << "the recipe went on after the failed read";
    EXPECT_EQ(Peek16(c.FirstRead), held);
    char line[64];
    std::snprintf(line, sizeof line, "Error: Cannot read the register at %X (0x", c.FirstRead);
    EXPECT_NE(Events.Printed().find(line), std::string::npos) << Events.Printed();
    Probes[0]->Faults().Clear();
    DisconnectTarget();
    Probes.clear();
  }
}

}  // namespace
