// The SWD debug module through MirkApi.so and the virtual probe's Cortex-M model: the
// connect routine, the access-port and ROM-table survey, the break-in test, the
// crash-dump readers and the windows' refusals.
#include "CortexSwdFixture.h"

namespace {

using Items = std::vector<std::pair<int, std::string>>;  // {parent, text}

Items Survey() {
  SwdSurveyList List;
  ScanAccessPorts(List);
  Items Out;
  for (const auto& I : List.Items) Out.push_back({I.Parent, I.Text});
  return Out;
}

TEST_F(CortexSwdTest, ConnectResetsTheLineAndSurveysPortsAndRomTable) {
  StartCortex(cm::CortexM3(), [](cm::CortexTarget& T) {
    T.AddAccessPort({1, 0x00010010, 0x12345000});  // a JTAG-AP: class bit set, no base shown
    T.AddAccessPort({0x80, 0x14770002, 0x80000000});
  });
  Connect();
  bool LineReset = false;
  for (const auto& R : Requests()) LineReset |= R.Command == kPvCmdSwdReset;
  EXPECT_TRUE(LineReset);

  const Items Want = {
      {-1, "AP[00] IDR 0x24770011, MEM-AP AHB, Base 0xE00FF003 "},
      {-1, "AP[01] IDR 0x00010010, JTAG-AP, "},
      {-1, "AP[80] IDR 0x14770002, MEM-AP APB, Base 0x80000000 "},
      {-1, "Valid ROM table present, MEMTYPE system memory present on bus."},
      {-1, "ROMTABLE[0x0] 0xFFF0F003"},
      {4, "Base 0xE000E000, Class 0xe, Generic IP, Cortex-M3 NVIC (Interrupt Controller)"},
      {-1, "ROMTABLE[0x4] 0xFFF02003"},
      {6, "Base 0xE0001000, Class 0xe, Generic IP, Cortex-M3 DWT (Data Watchpoint and Trace)"},
      {-1, "ROMTABLE[0x8] 0xFFF03003"},
      {8, "Base 0xE0002000, Class 0xe, Generic IP, Cortex-M3 FBP (Flash Patch and Breakpoint)"},
      {-1, "ROMTABLE[0xc] 0xFFF01003"},
      {10, "Base 0xE0000000, Class 0xe, Generic IP, Cortex-M3 ITM (Instrumentation Trace Module)"},
      {-1, "ROMTABLE[0x10] 0xFFF41003"},
      {12, "Base 0xE0040000, Class 0x9, CoreSight, Type is 0x11, Trace Sink, Port, "
           "Cortex-M3 TPIU (Trace Port Interface Unit)"},
      {-1, "ROMTABLE[0x14] 0xFFF42002"},
      {14, "Component not present"},
      {-1, "CPUID 0x412FC230 ARM Cortex-M3 r2p0 "},
  };
  EXPECT_EQ(Survey(), Want);

  SwdSurveyList List;
  ScanAccessPorts(List);
  for (const auto& I : List.Items) EXPECT_EQ(I.Expanded, I.HasChildren) << I.Text;
  // Space appends a second copy; Escape closes; Enter and 33..40 go on to the tree.
  SwdSurveyKey(List, ' ');
  EXPECT_EQ(List.Items.size(), 2 * Want.size());
  EXPECT_EQ(List.Items[Want.size()].Text, Want[0].second);
  for (int Key : {13, 33, 40}) SwdSurveyKey(List, Key);
  SwdSurveyKey(List, 'x');
  EXPECT_EQ(List.PassedKeys, 3);
  EXPECT_FALSE(List.Closed);
  SwdSurveyKey(List, 27);
  EXPECT_TRUE(List.Closed);
}

TEST_F(CortexSwdTest, SurveyOfOtherCoresAndOfTablesThatEndEarly) {
  struct Case {
    const char* Name;
    std::function<void(cm::CortexVariant&)> Change;
    Items Want;
  } Cases[] = {
      {"cortex-m0: parts the table does not name",
       [](cm::CortexVariant& V) { V = cm::CortexM0(); },
       {{-1, "AP[00] IDR 0x04770021, MEM-AP AHB, Base 0xE00FF003 "},
        {-1, "Valid ROM table present, MEMTYPE system memory present on bus."},
        {-1, "ROMTABLE[0x0] 0xFFF0F003"},
        {2, "Base 0xE000E000, Class 0xe, Generic IP, Peripheral ID[4..0] = hex 04 00 0b b0 08, "
            "-*- unrecognized -*- "},
        {-1, "ROMTABLE[0x4] 0xFFF02003"},
        {4, "Base 0xE0001000, Class 0xe, Generic IP, Peripheral ID[4..0] = hex 04 00 0b b0 0a, "
            "-*- unrecognized -*- "},
        {-1, "ROMTABLE[0x8] 0xFFF03003"},
        {6, "Base 0xE0002000, Class 0xe, Generic IP, Peripheral ID[4..0] = hex 04 00 0b b0 0b, "
            "-*- unrecognized -*- "},
        {-1, "CPUID 0x410CC200 ARM Cortex-M0 r0p0 "}}},
      {"no ROM table behind a BASE of all ones",
       [](cm::CortexVariant& V) { V.ApBase = 0xFFFFFFFF; },
       {{-1, "AP[00] IDR 0x24770011, MEM-AP AHB, Base 0xFFFFFFFF "},
        {-1, "CPUID 0x412FC230 ARM Cortex-M3 r2p0 "}}},
      {"an APB-AP at 0 without the MEM-AP class",
       [](cm::CortexVariant& V) { V.ApIdr = 0x04760002; },
       {{-1, "AP[00] IDR 0x04760002, MEM-AP APB, "}, {-1, "CPUID 0x412FC230 ARM Cortex-M3 r2p0 "}}},
      {"a legacy table with a damaged preamble and foreign components",
       [](cm::CortexVariant& V) {
         V.ApBase = 0xE00FF001;
         V.Components[0].Cid[0] = 0x0C;  // the ROM table's own CID0
         V.Components[0].DevType = 0;    // MEMTYPE: dedicated debug bus
         V.RomEntries = {0xFFF43003, 0xFFF44003};
         V.Components.push_back({0xE0042000, {0x24, 0xB9, 0x0B, 0, 4}, {0x0D, 0x90, 0x05, 0xB1}, 0x13});
         V.Components.push_back({0xE0043000, {0x55, 0xB1, 0x0B, 0, 4}, {0x0D, 0x91, 0x05, 0xB1}, 0x76});
       },
       {{-1, "AP[00] IDR 0x24770011, MEM-AP AHB, Base 0xE00FF001 "},
        {-1, "ROM table in legacy format, CID3 0xb1, CID2 0x05, CID1 0x10, CID0 0x0c, "
             "MEMTYPE System memory not present. Dedicated debug bus."},
        {-1, "ROMTABLE[0x0] 0xFFF43003"},
        {2, "Base 0xE0042000, Class 0x9, CoreSight, Type is 0x13, Trace Source, Processor, "
            "Cortex-M3 ETM (Embedded Trace)"},
        {-1, "ROMTABLE[0x4] 0xFFF44003"},
        {4, "Base 0xE0043000, Class 0x9, CoreSight, Type is 0x76, Reserved, Reserved, "
            "CID3 0xb1, CID2 0x05, CID1 0x91, CID0 0x0d, "
            "Peripheral ID[4..0] = hex 04 00 0b b1 55, -*- unrecognized -*- "},
        {-1, "CPUID 0x412FC230 ARM Cortex-M3 r2p0 "}}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    cm::CortexVariant V = cm::CortexM3();
    C.Change(V);
    StartCortex(V);
    Connect();
    EXPECT_EQ(Survey(), C.Want);
    DisconnectTarget();
    Probes.clear();
  }
}

TEST_F(CortexSwdTest, RomTableWalkEndsWithoutAZeroEntry) {
  cm::CortexVariant V = cm::CortexM3();
  V.RomEntries.assign(2000, 0x00000002);  // never a zero entry
  StartCortex(V);
  Connect();
  SwdSurveyList List;
  ScanAccessPorts(List);
  size_t Entries = 0;
  for (const auto& I : List.Items) Entries += I.Text.rfind("ROMTABLE[", 0) == 0;
  EXPECT_EQ(Entries, 0xF00u / 4);
  EXPECT_EQ(List.Items.back().Text, "CPUID 0x412FC230 ARM Cortex-M3 r2p0 ");
}

TEST_F(CortexSwdTest, IdentificationTexts) {
  EXPECT_TRUE(IsStandardComponentId(0xB1, 0x05, 0x90, 0x0D));
  EXPECT_TRUE(IsStandardComponentId(0xB1, 0x05, 0xF0, 0x0D));
  EXPECT_FALSE(IsStandardComponentId(0xB1, 0x05, 0x91, 0x0D));
  EXPECT_FALSE(IsStandardComponentId(0xB0, 0x05, 0x10, 0x0D));
  EXPECT_FALSE(IsStandardComponentId(0xB1, 0x05, 0x10, 0x0C));
  const std::pair<uint32_t, const char*> Cpuids[] = {
      {0x412FC230, "ARM Cortex-M3 r2p0 "},
      {0x410CC200, "ARM Cortex-M0 r0p0 "},
      {0x410FC241, "ARM Cortex-M4 r0p1 "},
      {0x12345678, "Unknown Unknown 0x567 r3p8 "},
  };
  for (const auto& [Cpuid, Text] : Cpuids) {
    char Out[64];
    FormatCortexCpuid(Out, Cpuid);
    EXPECT_STREQ(Out, Text);
  }
}

TEST_F(CortexSwdTest, WindowsRefuseWithoutSwdAndWithoutAWindowLayer) {
  StartCortex();
  Connect();
  ZvConfig.DebugModule = kModuleSdi;
  Events.Clear();
  ShowSwdRegisters();
  ShowSwdBreakIn();
  EXPECT_EQ(Events.Printed(),
            "This command is only usable with SWD debug module.\n"
            "This command is only usable with SWD debug module.\n");
  ZvConfig.DebugModule = kModuleSwd;
  Events.Clear();
  ShowSwdRegisters();
  ShowSwdBreakIn();
  EXPECT_EQ(Events.Printed(), "TreeCreate failed.\nViewCreate failed.\n");

  // With a window layer: the survey fills its tree once, a second request finds it open;
  // the break-in view starts from {0, 10 ms, 200 loops, 0}.
  static SwdSurveyList Tree;
  static std::vector<std::string> Opened;
  static SwdBreakInBlock Block;
  Tree = SwdSurveyList{};
  Opened.clear();
  SwdWindows.Activate = [](const char* Title) {
    for (const auto& T : Opened)
      if (T == Title) return true;
    return false;
  };
  SwdWindows.CreateTree = [](const char* Title) -> SwdTreeForm* {
    Opened.push_back(Title);
    return &Tree;
  };
  SwdWindows.CreateBreakInView = [](const char* Title, uint32_t Columns, uint32_t Lines,
                                    const SwdBreakInBlock& B) {
    Opened.push_back(Title + std::string(" ") + std::to_string(Columns) + "x" + std::to_string(Lines));
    Block = B;
    return true;
  };
  ShowSwdRegisters();
  const size_t Count = Tree.Items.size();
  EXPECT_GT(Count, 10u);
  ShowSwdRegisters();
  EXPECT_EQ(Tree.Items.size(), Count);
  ShowSwdBreakIn();
  EXPECT_EQ(Opened, (std::vector<std::string>{"SWD Registers", "SWD Break In 25x5"}));
  EXPECT_EQ(Block.RunCount, 0u);
  EXPECT_EQ(Block.RunTime, 10u);
  EXPECT_EQ(Block.LoopCount, 200u);
  EXPECT_EQ(Block.StopCount, 0u);
}

TEST_F(CortexSwdTest, BreakInTestCountsStopsUpToOneHundred) {
  StartCortex();
  ConnectCortex();
  CpuRunControl(kRunHalt);
  // The test ends after 101 stops in a row; its time limit only has to allow them.
  SwdBreakInBlock Block{0, 5000, 200, 0};
  std::vector<std::string> Lines;
  RefreshSwdBreakIn(&Block, &Lines);
  EXPECT_EQ(Lines, (std::vector<std::string>{"Run time: 5000 ms.", "Loop count: 200", "Run count: 0",
                                             "Stop count: 100"}));
  EXPECT_EQ(Block.RunCount, 1u);
  bool Action = false;
  for (const auto& R : Requests()) Action |= R.Command == kPvCmdSwdAction && R.Prefix == 1;
  EXPECT_TRUE(Action);
  // A core that is not halted after the action (halting debug off) counts nothing.
  WithCortex([](cm::CortexTarget& T) {
    const uint8_t Off[4] = {0x00, 0x00, 0x5F, 0xA0};
    T.WriteMemory(pvsim::MemSpace::Swd, 0xE000EDF0, Off, 4, 4);
  });
  Block.RunTime = 10;
  RefreshSwdBreakIn(&Block, &Lines);
  EXPECT_EQ(Lines.at(2), "Run count: 1");
  EXPECT_EQ(Lines.at(3), "Stop count: 0");
}

// Writes posted through the target layer over SWD: their batch is answered once, by the
// read that follows (it would have been answered FAULT after a refused write) or by the
// verdict, one look at the debug port's sticky error. A write behind a refused one does not
// land. An access-port register, whose answer would not show a FAULT, and a write with its
// own verdict have the batch answered first; a refusal found so waits for the poster's verdict.
TEST_F(CortexSwdTest, PostedWritesAreAnsweredOnceForTheirBatch) {
  StartCortex();
  Connect();
  constexpr uint32_t kNothing = 0x60000000;  // no region of the model: a bus fault
  const auto peek = [&](uint32_t Address) {
    return WithCortex([&](cm::CortexTarget& T) { return T.Memory(pvsim::MemSpace::Swd).Peek32(Address); });
  };
  enum class Then { Verdict, Read, ApRegister, Write };
  const struct {
    const char* What;
    bool Refused;
    Then After;
    size_t Looks;  // looks at the sticky error
  } cases[] = {
      {"landed, then the verdict", false, Then::Verdict, 1},
      {"refused, then the verdict", true, Then::Verdict, 1},
      {"landed, then a read", false, Then::Read, 0},
      {"refused, then a read", true, Then::Read, 1},
      {"landed, then an access-port register", false, Then::ApRegister, 1},
      {"refused, then an access-port register", true, Then::ApRegister, 1},
      {"refused, then a write with its own verdict", true, Then::Write, 1},
  };
  uint32_t marker = 0x5A5A0000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    ++marker;
    Probes.at(0)->With([](pvsim::ProbeModel& M) { M.ClearRecords(); });
    EXPECT_TRUE(PostTargetMemoryRaw(1, 0x20000200, &marker, 4));
    EXPECT_TRUE(PostTargetMemoryRaw(1, c.Refused ? kNothing : 0x20000300, &marker, 4));
    EXPECT_TRUE(PostTargetMemoryRaw(1, 0x20000400, &marker, 4));
    uint32_t back = 0;
    switch (c.After) {
      case Then::Verdict:
        break;
      case Then::Read:
        EXPECT_EQ(ReadTargetMemoryRaw(1, 0x20000200, &back, 4), !c.Refused);
        if (!c.Refused) {
          EXPECT_EQ(back, marker);
        }
        break;
      case Then::ApRegister:
        EXPECT_EQ(SwdApRegRead(0, 15, 3), 0x24770011u) << "the IDR, not a FAULT's 0";
        break;
      case Then::Write:
        EXPECT_FALSE(WriteTargetMemoryRaw(1, 0x20000500, &marker, 4)) << "answered FAULT behind the refused one";
        EXPECT_NE(peek(0x20000500), marker);
        break;
    }
    uint32_t first = 1, last = 1;
    EXPECT_EQ(TargetWriteVerdict(&first, &last), !c.Refused);
    if (c.Refused) {
      EXPECT_EQ(first, 0x20000200u);
      EXPECT_EQ(last, kNothing + 3);
      EXPECT_EQ(LastProbeError, uint32_t(kPvWriteFault));
    }
    EXPECT_TRUE(TargetWriteVerdict()) << "answered once";
    EXPECT_EQ(peek(0x20000200), marker);
    EXPECT_EQ(peek(0x20000400) == marker, !c.Refused) << "the write behind the refused one";
    size_t looks = 0;
    for (const auto& R : Requests()) looks += R.Command == kPvCmdSwdAction;
    EXPECT_EQ(looks, c.Looks);
    // The next write lands, with its own verdict.
    EXPECT_TRUE(WriteTargetMemoryRaw(1, 0x20000600, &marker, 4));
    EXPECT_EQ(peek(0x20000600), marker);
  }
}

TEST_F(CortexSwdTest, WithoutAProbeTheSlotsAnswerNothing) {
  ZvConfig.Box = kProbeOld4;
  SwdAccess.SwdReadMem = kProbeSwdAccess.SwdReadMem;  // left from an earlier probe
  EXPECT_TRUE(ConnectSwd());
  uint32_t Idr = 0x5A5A5A5A;
  EXPECT_NE(SwdAccess.SwdReadApReg(0, 15, 3, &Idr), 0u) << "no register is read";
  EXPECT_EQ(Idr, 0x5A5A5A5Au);
  EXPECT_EQ(SwdAccess.SwdAction(1, 5), 0u);
  EXPECT_EQ(SwdAccess.SwdReadMem, kProbeSwdAccess.SwdReadMem) << "memory slots stay as they are";
  uint8_t B[4] = {1, 2, 3, 4};
  EXPECT_NE(SwdAccess.SwdReadMem(0x20000000, B, 4), 0u);
  EXPECT_EQ(B[0], 0xEE) << "the unbound wrapper fills with the no-answer byte";
  // Nothing was read: the scan ends at the first access port, and no CPUID is made of the
  // fill.
  SwdSurveyList List;
  ScanAccessPorts(List);
  ASSERT_EQ(List.Items.size(), 2u);
  EXPECT_EQ(List.Items[0].Text, "AP[00] IDR ??");
  EXPECT_EQ(List.Items[1].Text, "CPUID ??");

  // Crash-dump mode: memory from the dump, writes dropped, and the chips re-detected.
  static std::vector<uint32_t> Detected;
  Detected.clear();
  SwdChips.ChipOf = [](uint32_t Family, bool Force) -> uint32_t {
    if (Force) Detected.push_back(Family);
    return 0;
  };
  TargetSeams.CrashdumpLoaded = [] { return true; };
  TargetSeams.ReadCrashdumpMemory = [](int32_t Space, uint32_t Address, void* Buffer, uint32_t Length) {
    std::memset(Buffer, Space == 1 && Address == 0xE000ED00 ? 0x41 : 0x00, Length);
    return true;
  };
  ZvConfig.Box = kProbeMirk;
  EXPECT_TRUE(ConnectSwd());
  EXPECT_EQ(SwdAccess.SwdReadMem, &DumpReadMemory);
  EXPECT_EQ(SwdAccess.SwdWriteMem, &DumpWriteMemory);
  EXPECT_EQ(SwdWordRead(0xE000ED00), 0x41414141u);
  EXPECT_EQ(Detected, (std::vector<uint32_t>{kChipEfm32, kChipDa14xxx, kChipDa1458x, kChipDa1469x}));
}

}  // namespace
