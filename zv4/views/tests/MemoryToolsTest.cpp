// The memory windows and tools without a target: the memory window's rows, texts, marks,
// typed values and copied text; the pattern parser and matcher; the RAM test's range and
// timing texts; and the windows headless (shortcuts, history, the Start buttons).
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <cstdlib>
#include <cstring>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QProcess>
#include <QTest>
#include <QTreeWidget>
#include <map>
#include <set>
#include <vector>

#include "FindPattern.h"
#include "FindPatternWindow.h"
#include "FrameTestApp.h"
#include "LoadMemory.h"
#include "WhenModal.h"
#include "JumpWindow.h"
#include "LoadMemory.h"
#include "MemoryView.h"
#include "HostileText.h"
#include "MemoryWindow.h"
#include "ShownText.h"
#include "PcSampling.h"
#include "PlantedNames.h"
#include "ProbeBinding.h"
#include "Profiling.h"
#include "Breakpoints.h"
#include <QMainWindow>
#include "RamTest.h"
#include "SaveMemory.h"
#include "TempDir.h"
#include "ZvPrint.h"
#include "TargetId.h"
#include "XtensaModule.h"
#include "XtensaViews.h"
#include "ZvSoc.h"
#include "ResetAllForTest.h"
#include "SaveMemory.h"
#include "Sdb.h"
#include "ZvConfig.h"
#include "ZvProjectWrite.h"
#include "ZvPreferences.h"
#include "ZvForms.h"
#include "ZvHelpers.h"
#include "ZvPoll.h"
#include "ZvRegistry.h"

namespace {

class MemoryTools : public testing::Test {
 protected:
  void SetUp() override {
    FrameTestApp();
    ResetAllForTest();
    SetConfigDefaults();
    SetTargetEndian(0);
    ZvConfig.MaxAddress = 0xFFFFFFFF;
  }
  void TearDown() override { SetTargetEndian(0); }
};

// ---- the memory window's texts

TEST_F(MemoryTools, RowsEndAtSixteenByteBoundariesAndSizesAreBounded) {
  const auto Rows = MemLayoutRows(1, 0x1003, 0x20, false);
  ASSERT_EQ(Rows.size(), 3u);
  EXPECT_EQ(Rows[0].Address, 0x1003u);
  EXPECT_EQ(Rows[0].Length, 13u);
  EXPECT_EQ(Rows[1].Address, 0x1010u);
  EXPECT_EQ(Rows[1].Length, 16u);
  EXPECT_EQ(Rows[2].Address, 0x1020u);
  EXPECT_EQ(Rows[2].Length, 3u);
  EXPECT_EQ(MemWindowSize(0), 256u);
  EXPECT_EQ(MemWindowSize(5000), 4096u);
  EXPECT_EQ(MemWindowSize(17), 17u);
  // The row of 0x1003 begins in the column of offset 03.
  MemRowData D;
  EXPECT_EQ(MemFormatRow(D, 0x1003, 13, false, kMemHex, 1, true).Column, 3);
  EXPECT_EQ(MemFormatRow(D, 0x1006, 10, false, kMemHex, 2, true).Column, 3);
  EXPECT_EQ(MemFormatRow(D, 0x1008, 8, false, kMemHex, 4, true).Column, 2);
  EXPECT_EQ(MemFormatRow(D, 0x1008, 8, true, kMemHex, 4, true).Column, 0) << "with symbols rows start left";
}


// With the symbol column, on the microbit sample's symbols (nm: g_state 0x1C bytes at
// 0x20000000, then g_counter ... g_table_ptr of 4 bytes, g_fault_kind of 1 byte at
// 0x20000038 and nothing named behind it): every symbol starts a row, and the rows after
// it start on the 16-byte grid again.
TEST_F(MemoryTools, RowsWithSymbolsStartAtSymbolsOrOnTheSixteenByteGrid) {
  SdbInit();
  const std::string Elf = std::string(ZV_SOURCE_DIR) + "/firmware/sample/microbit/sample.elf";
  ASSERT_EQ(SdbLoadFile(Elf.c_str(), kFmtElf, kSdbLoadSymbols, nullptr, 0, 0), 0);
  SdbEndLoad();
  struct Case {
    uint32_t Start, Size;
    std::vector<MemRow> Rows;
  };
  const Case Cases[] = {
      // After the 1-byte symbol: 7 bytes to the grid, then whole rows.
      {0x20000030, 0x40,
       {{0x20000030, 4, "g_state_ptr"}, {0x20000034, 4, "g_table_ptr"}, {0x20000038, 1, "g_fault_kind"},
        {0x20000039, 7, ""}, {0x20000040, 16, ""}, {0x20000050, 16, ""}, {0x20000060, 16, ""}}},
      // From inside g_state: its rest, cut at the grid, then the next symbol.
      {0x20000003, 0x1D,
       {{0x20000003, 13, "g_state+0x3"}, {0x20000010, 12, ""}, {0x2000001C, 4, "g_counter"}}},
      // Nothing named: rows on the grid from the first.
      {0x20000041, 0x20, {{0x20000041, 15, ""}, {0x20000050, 16, ""}, {0x20000060, 1, ""}}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "from 0x" << C.Start);
    const std::vector<MemRow> Rows = MemLayoutRows(1, C.Start, C.Size, true);
    ASSERT_EQ(Rows.size(), C.Rows.size());
    for (size_t i = 0; i < Rows.size(); ++i) {
      EXPECT_EQ(Rows[i].Address, C.Rows[i].Address) << i;
      EXPECT_EQ(Rows[i].Length, C.Rows[i].Length) << i;
      EXPECT_EQ(Rows[i].Symbol, C.Rows[i].Symbol) << i;
    }
  }
  SdbTerminate();
}

TEST_F(MemoryTools, ColumnsAndAsciiFollowFormatWidthAndSymbols) {
  struct Case {
    bool Symbols;
    MemFormat Format;
    uint32_t Width;
    int First, Last;
    bool Ascii;
    int Count;
  };
  const Case Cases[] = {
      {false, kMemHex, 1, 1, 16, true, 18},     {false, kMemBinary, 1, 1, 16, false, 17},
      {false, kMemHex, 2, 1, 8, false, 9},      {false, kMemUnsigned, 4, 1, 4, false, 5},
      {true, kMemHex, 1, 2, 17, false, 18},     {true, kMemSigned, 2, 2, 9, false, 10},
  };
  for (const Case& C : Cases) {
    const MemColumns M = MemLayoutColumns(C.Symbols, C.Format, C.Width);
    EXPECT_EQ(M.First, C.First);
    EXPECT_EQ(M.Last, C.Last);
    EXPECT_EQ(M.Ascii, C.Ascii);
    EXPECT_EQ(M.Count, C.Count);
  }
  EXPECT_EQ(MemValueCells(kMemHex, 1), 3);
  EXPECT_EQ(MemValueCells(kMemBinary, 4), 33);
  EXPECT_EQ(MemValueCells(kMemSigned, 4), 12);
}

TEST_F(MemoryTools, ValueTextsInEveryFormatAndWidth) {
  struct Case {
    uint32_t Value;
    MemFormat Format;
    uint32_t Bytes;
    const char* Text;
  };
  const Case Cases[] = {
      {0x0A, kMemHex, 1, "0A"},        {0xBEEF, kMemHex, 2, "BEEF"},
      {0x1234ABCD, kMemHex, 4, "1234ABCD"},
      {0xA5, kMemBinary, 1, "10100101"}, {0x8001, kMemBinary, 2, "1000000000000001"},
      {7, kMemUnsigned, 1, "  7"},     {65535, kMemUnsigned, 2, "65535"},
      {0xFFFFFFFF, kMemUnsigned, 4, "4294967295"},
      {0xFF, kMemSigned, 1, "  -1"},   {0x8000, kMemSigned, 2, "-32768"},
      {0x80000000, kMemSigned, 4, "-2147483648"}, {5, kMemSigned, 4, "          5"},
  };
  for (const Case& C : Cases) EXPECT_EQ(MemValueText(C.Value, C.Format, C.Bytes), C.Text) << C.Text;
}

TEST_F(MemoryTools, ElementsFollowTargetByteOrderAndShrinkAtTheRowTail) {
  MemRowData D;
  const uint8_t Bytes[7] = {0x78, 0x56, 0x34, 0x12, 0xCD, 0xAB, 0xEF};
  std::memcpy(D.Current, Bytes, 7);
  MemRowTexts T = MemFormatRow(D, 0x2000, 7, false, kMemHex, 4, true);
  EXPECT_EQ(T.Values, (std::vector<std::string>{"12345678", "ABCD", "EF"}));
  EXPECT_EQ(T.Elements[1], (std::pair<uint32_t, uint32_t>{4, 2}));
  SetTargetEndian(1);
  T = MemFormatRow(D, 0x2000, 7, false, kMemHex, 4, true);
  EXPECT_EQ(T.Values, (std::vector<std::string>{"78563412", "CDAB", "EF"}));
}

TEST_F(MemoryTools, ChangeMarksStayUntilANewSnapshot) {
  MemRowData D;
  D.Current[0] = 5;
  D.Current[1] = 0x0F;
  MemFormatRow(D, 0, 2, false, kMemHex, 1, true);
  D.Current[0] = 6;
  EXPECT_EQ(MemFormatRow(D, 0, 2, false, kMemHex, 1, false).Values[0], "\x15" "06");
  D.Current[0] = 5;  // back to the snapshot's value: still red
  MemRowTexts T = MemFormatRow(D, 0, 2, false, kMemHex, 1, false);
  EXPECT_EQ(T.Values[0], "\x15" "05");
  EXPECT_EQ(T.Values[1], "0F");
  EXPECT_EQ(MemFormatRow(D, 0, 2, false, kMemHex, 1, true).Values[0], "05") << "a snapshot clears the marks";

  // Binary: only the bits that differed are marked, and they stay marked.
  D.Current[1] = 0x0D;  // bit 1 cleared
  T = MemFormatRow(D, 0, 2, false, kMemBinary, 1, false);
  EXPECT_EQ(T.Values[1], "000011\x15" "0\x16" "1");
  D.Current[1] = 0x0F;
  T = MemFormatRow(D, 0, 2, false, kMemBinary, 1, false);
  EXPECT_EQ(T.Values[1], "000011\x15" "1\x16" "1");
}

TEST_F(MemoryTools, AsciiShowsPrintableBytesOnly) {
  MemRowData D;
  const uint8_t Bytes[4] = {0x41, 0x1F, 0xFA, 0x7A};
  std::memcpy(D.Current, Bytes, 4);
  EXPECT_EQ(MemFormatRow(D, 0, 4, false, kMemHex, 1, true).Ascii, "A  z");
}

TEST_F(MemoryTools, CopiedCellsLoseTheirMarkersAndKeepTheirRows) {
  EXPECT_EQ(MemCopyText({{0, 1, "\x15" "AB"}, {0, 2, "CD"}, {1, 1, "\x15" "0\x16" "1"}}), "AB CD \n01 ");
}

TEST_F(MemoryTools, StepsWrapThroughTheAddressMask) {
  ZvConfig.MaxAddress = 0xFFFFFF;
  EXPECT_EQ(MemStepAddress(0, -1), 0xFFFFFFu);
  EXPECT_EQ(MemStepAddress(0xFFFFF0, 0x100), 0xF0u);
}

// ---- the pattern

TEST_F(MemoryTools, PatternTokensAreBytesOrValuesInTargetOrder) {
  struct Case {
    const char* Text;
    uint32_t Endian;
    std::vector<uint8_t> Bytes;
  };
  const Case Cases[] = {
      {"12 34", 0, {0x12, 0x34}},
      {"1234", 0, {0x34, 0x12}},
      {"1234", 1, {0x12, 0x34}},
      {"1234 AB 5", 0, {0x34, 0x12, 0xAB, 0x05}},
      {"12345678", 0, {0x78, 0x56, 0x34, 0x12}},
      {"123456789", 0, {}},
      {"11 22  33", 0, {0x11, 0x22}},
      {"10000", 1, {0x00, 0x01, 0x00, 0x00}},
  };
  for (const Case& C : Cases) {
    SetTargetEndian(C.Endian);
    EXPECT_EQ(ParseFindPattern(C.Text), C.Bytes) << C.Text;
  }
  SetTargetEndian(0);
  // A text from an edited configuration file is cut to the field's 70 characters.
  std::string Long;
  for (int i = 0; i < 40; ++i) Long += "AA ";
  EXPECT_EQ(ParseFindPattern(Long).size(), 24u);
  EXPECT_EQ(FindPatternLabel({0x34, 0x12}), "Pattern[2]: 0x34 0x12 ");
  EXPECT_EQ(FindResultText(0), "Not found.");
  EXPECT_EQ(FindResultText(1), "1 match.");
  EXPECT_EQ(FindResultText(99), "99 matches.");
  EXPECT_EQ(FindResultText(100), ">100 matches.");
}

std::vector<uint32_t> Feed(PatternMatcher& M, const std::vector<uint8_t>& Data, uint32_t Address,
                           std::vector<uint32_t>* Into = nullptr) {
  std::vector<uint32_t> Found;
  M.Feed(Data.data(), uint32_t(Data.size()), Address, [&](uint32_t At) {
    Found.push_back(At);
    if (Into) Into->push_back(At);
    return true;
  });
  return Found;
}

TEST_F(MemoryTools, MatcherFindsOverlappingMatchesAcrossPiecesButNotAcrossAreas) {
  struct Case {
    std::vector<uint8_t> Pattern, Data;
    std::vector<uint32_t> Found;
  };
  const Case Cases[] = {
      {{0xAA, 0xAB}, {0xAA, 0xAA, 0xAB}, {0x101}},  // a failed partial match is retried
      {{0xAA, 0xAA}, {0xAA, 0xAA, 0xAA, 0xAA}, {0x100, 0x101, 0x102}},
      {{1, 2, 1, 2}, {1, 2, 1, 2, 1, 2, 1}, {0x100, 0x102}},
      {{1, 1, 2}, {1, 1, 1, 2, 1, 1, 2}, {0x101, 0x104}},
      {{7}, {7, 0, 7}, {0x100, 0x102}},
  };
  for (const Case& C : Cases) {
    PatternMatcher M(C.Pattern);
    EXPECT_EQ(Feed(M, C.Data, 0x100), C.Found);
    // The same bytes fed one at a time (a match over chunk borders).
    PatternMatcher Split(C.Pattern);
    std::vector<uint32_t> All;
    for (size_t i = 0; i < C.Data.size(); ++i) Feed(Split, {C.Data[i]}, 0x100 + uint32_t(i), &All);
    EXPECT_EQ(All, C.Found);
  }
  // A new area forgets the partial match.
  PatternMatcher M({1, 2});
  Feed(M, {1}, 0x10);
  M.Restart();
  EXPECT_TRUE(Feed(M, {2, 1, 2}, 0x20) == std::vector<uint32_t>{0x21});
  // Found may stop the walk.
  PatternMatcher Stop({0});
  int Calls = 0;
  const uint8_t Zeros[8] = {};
  EXPECT_FALSE(Stop.Feed(Zeros, 8, 0, [&](uint32_t) { return ++Calls < 3; }));
  EXPECT_EQ(Calls, 3);
}

TEST_F(MemoryTools, AnEmptyPatternSearchesNothing) {
  PatternSearch S({}, {{"", {1, 0}, 0x100}});
  EXPECT_TRUE(S.Done());
  EXPECT_FALSE(S.Step());
}

// ---- the RAM test

TEST_F(MemoryTools, RamTestRangesAndTimingTexts) {
  EXPECT_EQ(RamTestLength({1, 0x100}, {1, 0x1FF}), 0x100u);
  EXPECT_EQ(RamTestLength({1, 0x200}, {1, 0x1FF}), 0u) << "inverted";
  EXPECT_EQ(RamTestLength({1, 0}, {5, 0x10}), 0u) << "two spaces";
  EXPECT_EQ(RamTestLength({1, 0}, {1, 0xFFFFFFFF}), 0x100000000ull);
  EXPECT_EQ(RamTestTimingSizes(100), std::vector<uint32_t>{100});
  EXPECT_EQ(RamTestTimingSizes(3000), (std::vector<uint32_t>{1024, 2048, 2560}));
  EXPECT_EQ(RamTestTimingSizes(0x100000000ull), (std::vector<uint32_t>{1024, 2048, 2560, 4096}));
  EXPECT_EQ(RamTestTimingText(80), "80 ns (95.4 Mbps)");
  EXPECT_EQ(RamTestTimingText(2500), "2.5 us (3.1 Mbps)");
  EXPECT_EQ(RamTestTimingText(20000), "20 us (390.6 kbps)");
  RamTestJob Job;
  std::string Error;
  EXPECT_FALSE(Job.Begin({1, 0x2000}, {1, 0x1000}, 1, &Error));
  EXPECT_EQ(Error, "RAM test: the end address lies before the start address.");
  EXPECT_FALSE(Job.Step());
}

TEST_F(MemoryTools, RamTestRangeFromTheIdentificationThenRefinedInOrder) {
  ResetRegistries();
  InstallComponents();
  const SocHooksTable SavedSoc = SocHooks;
  const auto SavedKind = XtensaTargetKind;
  // An identified SC1443x: its RAM is the range the window opens with.
  char Text[512];
  DescribeJtagId(0xFC2Eu << 12 | 15u << 1 | 1, Text, sizeof Text);
  EXPECT_EQ(RamTestRange.Start, (TargetAddress{1, 0x8000}));
  EXPECT_EQ(RamTestRange.End, (TargetAddress{1, 0x9FFF}));
  // A detected family's RAM, then a QCA target's: the QCA range is the last word.
  SocHooks.GetRamRange = [](TargetAddress* S, TargetAddress* E) {
    *S = {1, 0x20000000};
    *E = {1, 0x20007FFF};
  };
  RefineRamTestRange();
  EXPECT_EQ(RamTestRange.Start, (TargetAddress{1, 0x20000000}));
  XtensaTargetKind.Kind = kXtensaQca401x;
  RefineRamTestRange();
  EXPECT_EQ(RamTestRange.Start, (TargetAddress{1, 0x420000}));
  EXPECT_EQ(RamTestRange.End, (TargetAddress{1, 0x4FFFFF}));
  SocHooks = SavedSoc;
  XtensaTargetKind = SavedKind;
  RamTestRange = {};
}

// ---- PC sampling

TEST_F(MemoryTools, PcSamplingTextsRatesAndSorting) {
  EXPECT_EQ(PcsSizeText(262144), "1024.0KB");
  EXPECT_EQ(PcsSizeText(262144 + 256), "1.00MB");
  EXPECT_EQ(PcsSizeText(0), "0.0KB");
  EXPECT_EQ(PcsTimeText(0), "0:00:00");
  EXPECT_EQ(PcsTimeText((2 * 3600 + 3 * 60 + 4) * 1000 + 999), "2:03:04");
  EXPECT_EQ(PcsSamplesText(0, 0), "0 (0/sec)");
  for (auto [Rate, Index] : {std::pair{0u, 0}, {2000u, 1}, {1000u, 2}, {500u, 3}, {100u, 4}, {777u, 2}}) {
    EXPECT_EQ(PcsRateIndex(Rate), Index) << Rate;
    if (Rate != 777) EXPECT_EQ(PcsRateOfIndex(Index), Rate);
  }
  std::map<uint32_t, uint32_t> Counts;
  const uint32_t Pcs[4] = {0x100, 0x102, 0x100, 0x2000};
  PcsAddSamples(Counts, Pcs, 4);
  EXPECT_EQ(Counts, (std::map<uint32_t, uint32_t>{{0x100, 2}, {0x102, 1}, {0x2000, 1}}));
  // Without symbols every PC is a row of its own, named by its address.
  const auto Rows = PcsBuildRows(Counts, 4);
  ASSERT_EQ(Rows.size(), 3u);
  EXPECT_EQ(Rows[0].Address, 0x100u);
  EXPECT_DOUBLE_EQ(Rows[0].Percent, 50.0);
  EXPECT_EQ(Rows[2].Pcs.size(), 1u);

  // A function of a long name: its PC rows carry the whole name.
  SdbTerminate();
  SdbInit();
  g_SdbBuild = SdbBuildState{};
  SdbNewDatabase()->Format = kFmtElf;
  SdbNewModule();
  const std::string Long = "a_function_whose_name_runs_well_past_sixty_characters_" + std::string(20, 'x');
  SdbAddSymbol(SdbAddName(0, -1, 0, Long.c_str(), -1), 1, 0x100, -1)->Size = 0x10;
  SdbEndModule();
  SdbEndLoad();
  const auto Named = PcsBuildRows(Counts, 4);
  ASSERT_EQ(Named.size(), 2u);
  EXPECT_EQ(Named[0].Function, Long);
  ASSERT_EQ(Named[0].Pcs.size(), 2u);
  EXPECT_EQ(Named[0].Pcs[0].Function, Long);
  EXPECT_EQ(Named[0].Pcs[1].Function, Long + "+0x2");
  SdbTerminate();

  QTreeWidget Tree;
  Tree.setColumnCount(4);
  for (auto [Count, Percent] : {std::pair{"9", "9.0000"}, {"10", "12.5000"}, {"2", "100.0000"}}) {
    auto* I = new PcsParentItem(&Tree);
    I->setText(0, Count);
    I->setText(1, Percent);
  }
  Tree.sortByColumn(0, Qt::DescendingOrder);
  EXPECT_EQ(Tree.topLevelItem(0)->text(0), "10");
  EXPECT_EQ(Tree.topLevelItem(1)->text(0), "9");
  Tree.sortByColumn(1, Qt::DescendingOrder);
  EXPECT_EQ(Tree.topLevelItem(0)->text(1), "100.0000");
  EXPECT_EQ(Tree.topLevelItem(1)->text(1), "12.5000");
}

// ---- profiling

TEST_F(MemoryTools, ProfilingTextsOfWatchpointsClockAndCounters) {
  EXPECT_EQ(ProfilingWatchpointText(nullptr), "Watchpoint not set.");
  BptEntry E{};
  std::strcpy(E.Symbol, "{fw.elf|main.c}clamp");
  E.Offset = 0x20;
  E.Loaded = 1;
  EXPECT_EQ(ProfilingWatchpointText(&E), "clamp+0x20");
  std::strcpy(E.Symbol, "main");
  E.Offset = 0;
  E.Loaded = 0;
  EXPECT_EQ(ProfilingWatchpointText(&E), "main (Use F9 to load watchpoints)");
  std::memset(E.Symbol, 'x', sizeof E.Symbol);  // no terminator: still bounded
  E.Loaded = 1;
  EXPECT_EQ(ProfilingWatchpointText(&E).size(), sizeof E.Symbol);
  EXPECT_EQ(ProfilingClockText(0), "0");
  EXPECT_EQ(ProfilingClockText(1e6), "1000000 (1.00 us)");
  EXPECT_EQ(ProfilingCounterText(100, 0, false), "100 (0.00 ns)");
  EXPECT_EQ(ProfilingCounterText(0, 1e6, false), "0");
  EXPECT_EQ(ProfilingCounterText(500, 1e6, true), "500 (500.00 us)");
  EXPECT_EQ(ProfilingCounterText(1000000, 1e6, true), "1000000") << "a second or more: the number only";
  EXPECT_EQ(ProfilingCounterText(1000000, 1e6, false), "1000000 (1000.00 ms)");
}

// ---- the windows, headless

class MemoryWindows : public MemoryTools {
 protected:
  void SetUp() override {
    MemoryTools::SetUp();
    ResetRegistries();
    InstallComponents();
    Area = std::make_unique<QMdiArea>();
    Area->resize(1000, 700);
    Area->show();
    SetFormArea(Area.get());
  }
  void TearDown() override {
    SetFormArea(nullptr);
    Area.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    MemoryTools::TearDown();
  }
  std::unique_ptr<QMdiArea> Area;
};

TEST_F(MemoryWindows, MemoryWindowRowsTitleAndShortcuts) {
  ZvConfig.Box = 0;  // no probe library to open: the target layer's own answers are current
  ZvMemWindow* W = OpenMemWindow(1, 0x1000, 0, false);
  ASSERT_NE(W, nullptr);
  EXPECT_EQ(W->Tree()->topLevelItemCount(), 16);
  EXPECT_EQ(W->windowTitle(), "View Memory 1000");
  EXPECT_EQ(OpenMemWindow(1, 0, 5000, false)->Tree()->topLevelItemCount(), 256);
  // No key belongs to two actions.
  std::set<QString> Keys;
  for (QAction* A : W->findChildren<QAction*>()) {
    if (A->shortcut().isEmpty()) continue;
    EXPECT_TRUE(Keys.insert(A->shortcut().toString()).second) << A->shortcut().toString().toStdString();
  }
  EXPECT_EQ(W->Action("+10")->shortcut(), QKeySequence(int(Qt::CTRL) | int(Qt::Key_Down)));
  W->Word();
  ASSERT_NE(W->Action("+2"), nullptr);
  EXPECT_EQ(W->Action("+2")->toolTip(), "Address +0x2 (Down)");
  W->Action("+2")->trigger();
  EXPECT_EQ(W->Start(), 0x1002u);
  W->Action("-100")->trigger();
  EXPECT_EQ(W->Start(), 0x0F02u);
  EXPECT_EQ(W->Tree()->headerItem()->text(W->Columns().First + 1), "02");
  EXPECT_FALSE(W->grab().isNull());
  // "v" opens one more window.
  const int Before = int(Area->subWindowList().size());
  (*FindCommandHandler("v"))({QVariant(qulonglong(1) | (qulonglong(0x2000) << 32))});
  EXPECT_EQ(int(Area->subWindowList().size()), Before + 1);
}

// "v" over the end of the space shows what its check lets it read and names what it leaves
// out by the addresses it has: bytes past 4 GiB, which have none, are counted from the
// space's last address (never named as 0..0).
TEST_F(MemoryWindows, WhatAViewLeavesOutIsNamedByItsAddresses) {
  ZvConfig.Box = 0;
  const struct {
    uint32_t MaxAddress, First, Size;
    const char* Printed;
    int Rows;
  } cases[] = {
      {0xFFFFFFFF, 0xFFFFFFFF, 2, "Error: 0x2 bytes at FFFFFFFF go past the highest address 0xFFFFFFFF; 0x1 bytes past FFFFFFFF not shown.\n", 1},
      {0xFFFFFFFF, 0xFFFFFFF8, 0x20, "Error: 0x20 bytes at FFFFFFF8 go past the highest address 0xFFFFFFFF; 0x18 bytes past FFFFFFFF not shown.\n", 1},
      {0xFFFFFF, 0xFFFFF8, 0x10, "Error: 0x8 bytes at 1000000 go past the highest address 0xFFFFFF; 1000000..1000007 not shown.\n", 1},
      {0xFFFFFFFF, 0xFFFFFF00, 0x100, "", 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Printed);
    ZvConfig.MaxAddress = c.MaxAddress;
    ScopedPrintCapture printed;
    const int before = int(Area->subWindowList().size());
    (*FindCommandHandler("v"))({QVariant(qulonglong(1) | (qulonglong(c.First) << 32)), QVariant(c.Size)});
    EXPECT_EQ(printed.Text(), c.Printed);
    ASSERT_EQ(int(Area->subWindowList().size()), before + 1);
    auto* window = qobject_cast<ZvMemWindow*>(Area->subWindowList().back()->widget());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->Tree()->topLevelItemCount(), c.Rows);
  }
}

// With a probe library configured and no probe open, nothing read is current: the rows keep
// their addresses, lose their values, and the title says why; once the target can be
// asked again they are read.
// The window with the symbol column on the microbit sample's symbols: the rows it shows
// are the layout's, named where a symbol starts. With ZV_SCREENSHOT_DIR set its picture
// goes there as "memory-symbols.png".
TEST_F(MemoryWindows, TheSymbolColumnNamesRunsAndTheRowsFollowTheGrid) {
  ZvConfig.Box = 0;
  SdbInit();
  const std::string Elf = std::string(ZV_SOURCE_DIR) + "/firmware/sample/microbit/sample.elf";
  ASSERT_EQ(SdbLoadFile(Elf.c_str(), kFmtElf, kSdbLoadSymbols, nullptr, 0, 0), 0);
  SdbEndLoad();
  ZvMemWindow* W = OpenMemWindow(1, 0x20000030, 0x40, true);
  ASSERT_NE(W, nullptr);
  W->parentWidget()->resize(900, 300);
  QCoreApplication::processEvents();
  if (const char* Dir = std::getenv("ZV_SCREENSHOT_DIR")) W->grab().save(QString(Dir) + "/memory-symbols.png");
  const std::vector<std::pair<QString, QString>> Want = {
      {"g_state_ptr", "20000030"}, {"g_table_ptr", "20000034"}, {"g_fault_kind", "20000038"}, {"", "20000039"},
      {"", "20000040"}, {"", "20000050"}, {"", "20000060"}};
  ASSERT_EQ(W->Tree()->topLevelItemCount(), int(Want.size()));
  for (int i = 0; i < int(Want.size()); ++i) {
    EXPECT_EQ(W->Tree()->topLevelItem(i)->text(0), Want[size_t(i)].first) << i;
    EXPECT_EQ(W->Tree()->topLevelItem(i)->text(1).trimmed(), Want[size_t(i)].second) << i;
  }
  SdbTerminate();
}

// The symbol column's names come from the program's file (renamed in a copy of the sample
// by arm-none-eabi-objcopy, as a file may name them): each name's tip shows it as written
// and opens nothing it names.
TEST_F(MemoryWindows, ASymbolsTipShowsItsNameAsWritten) {
  hostile::ResourceTrap trap;
  const QString before = QDir::currentPath();
  QDir::setCurrent(QString::fromStdString(trap.Path()));
  ZvConfig.Box = 0;
  const std::vector<hostile::Text> rows = hostile::ShortTexts();
  const char* renamed[] = {"g_state_ptr", "g_table_ptr", "g_fault_kind"};
  for (size_t first = 0; first < rows.size(); first += std::size(renamed)) {
    QStringList args{"--strip-debug"};  // the symbol table names them
    for (size_t i = first; i < std::min(rows.size(), first + std::size(renamed)); ++i)
      args << "--redefine-sym" << QString(renamed[i - first]) + "=" + rows[i].Written;
    const QString elf = QString::fromStdString(trap.File("fw.elf"));
    args << QString(ZV_SOURCE_DIR) + "/firmware/sample/microbit/sample.elf" << elf;
    QProcess objcopy;
    objcopy.start("arm-none-eabi-objcopy", args);
    ASSERT_TRUE(objcopy.waitForFinished(20000) && objcopy.exitCode() == 0) << objcopy.readAllStandardError().toStdString();
    SdbInit();
    ASSERT_EQ(SdbLoadFile(elf.toUtf8().constData(), kFmtElf, kSdbLoadSymbols, nullptr, 0, 0), 0);
    SdbEndLoad();
    ZvMemWindow* W = OpenMemWindow(1, 0x20000030, 0x10, true);
    ASSERT_NE(W, nullptr);
    for (size_t i = first; i < std::min(rows.size(), first + std::size(renamed)); ++i) {
      SCOPED_TRACE(rows[i].What);
      QTreeWidgetItem* item = W->Tree()->topLevelItem(int(i - first));
      ASSERT_NE(item, nullptr);
      EXPECT_EQ(hostile::TipReads(item->toolTip(0), W->Tree()), rows[i].Shown);
    }
    SdbTerminate();
  }
  EXPECT_EQ(trap.Opened(), "");
  QDir::setCurrent(before);
}

TEST_F(MemoryWindows, AMemoryWindowOfAnUnreachableTargetShowsNoValues) {
  ZvConfig.Box = 6;
  ProbeOpen = false;
  ZvMemWindow* W = OpenMemWindow(1, 0x1000, 0x20, false);
  ASSERT_NE(W, nullptr);
  EXPECT_EQ(W->windowTitle(), "View Memory 1000 - *** No target on Pluvo ***");
  const MemColumns& C = W->Columns();
  for (int Row = 0; Row < W->Tree()->topLevelItemCount(); ++Row) {
    QTreeWidgetItem* Item = W->Tree()->topLevelItem(Row);
    EXPECT_FALSE(Item->text(C.First - 1).isEmpty()) << "the address stays";
    for (int Column = C.First; Column <= C.Last; ++Column) EXPECT_TRUE(Item->text(Column).isEmpty()) << Row << " " << Column;
  }
  ZvConfig.Box = 0;
  W->RefreshRows(kPollClearChangeMarks);
  EXPECT_EQ(W->windowTitle(), "View Memory 1000");
  EXPECT_FALSE(W->Tree()->topLevelItem(0)->text(C.First).isEmpty());
}

TEST_F(MemoryWindows, FindPatternSplitterComesFromAndGoesToThePreferences) {
  // A saved state of sizes 200 and 300 (what the preferences file hands back).
  QSplitter Saved(Qt::Vertical);
  Saved.addWidget(new QWidget);
  Saved.addWidget(new QWidget);
  Saved.resize(100, 510);
  Saved.setSizes({200, 300});
  ZvPreferences.FindPatternState = Saved.saveState();
  ZvFindPatternWindow* W = OpenFindPatternWindow(0);
  ASSERT_NE(W, nullptr);
  QList<int> Sizes = W->Splitter->sizes();
  ASSERT_EQ(Sizes.size(), 2);
  EXPECT_LT(std::abs(Sizes[0] * 3 - Sizes[1] * 2), Sizes[1] / 4 + 3) << Sizes[0] << " " << Sizes[1];
  // The user moves the divider; closing stores the new state for the next run.
  W->Splitter->setSizes({Sizes[0] + Sizes[1] - 60, 60});
  const QByteArray Moved = W->Splitter->saveState();
  ZvPreferences.FindPatternState.clear();
  W->close();
  EXPECT_EQ(ZvPreferences.FindPatternState, Moved);
  ZvPreferences.FindPatternState.clear();
}

TEST_F(MemoryWindows, XtensaRegisterTreesShowTheirHeadersInTheTextFont) {
  ZvPreferences.TextFont = QFont("Monospace", 11);
  for (int Kind : {int(kXtensaSrWindow), int(kXtensaWrWindow)}) {
    SCOPED_TRACE(Kind);
    const int Before = int(Area->subWindowList().size());
    ASSERT_TRUE(XtensaWindows.CreateTree(Kind));
    ASSERT_EQ(int(Area->subWindowList().size()), Before + 1);
    auto* Tree = Area->subWindowList().back()->findChild<QTreeWidget*>();
    ASSERT_NE(Tree, nullptr);
    EXPECT_FALSE(Tree->isHeaderHidden());
    EXPECT_EQ(Tree->headerItem()->text(0), "#");
    EXPECT_EQ(Tree->font().family(), ZvPreferences.TextFont.family());
    EXPECT_EQ(Tree->font().pointSize(), 11);
    Area->subWindowList().back()->close();
  }
}

// The key columns have the widths of the window's column table where the values fit beside
// them; where they do not, the values come first: the symbol column gives way, then the
// address column, never below their floors.
TEST_F(MemoryTools, KeyColumnsGiveWayToTheValues) {
  const int Cell = 8, Values = 16 * 3 * Cell;  // sixteen hex bytes
  const struct {
    int Room;
    bool Symbols;
    int Symbol, Address;
  } Cases[] = {
      {1000, true, 24 * Cell, 13 * Cell},         // room for all: the table's widths
      {24 * Cell + 13 * Cell + Values, true, 24 * Cell, 13 * Cell},
      {24 * Cell + 13 * Cell + Values - 40, true, 24 * Cell - 40, 13 * Cell},
      {6 * Cell + 11 * Cell + Values, true, 6 * Cell, 11 * Cell},  // the symbol column to its floor, then the address
      {484, true, 28, 9 * Cell},                  // 1024x768: the address to its text, the rest for the names
      {300, true, 0, 9 * Cell},                   // the address whole, the names gone, before the bytes
      {484, false, 0, 100},                       // without symbols: the address column alone gives way
      {13 * Cell + Values, false, 0, 13 * Cell},
  };
  for (const auto& C : Cases) {
    const MemKeyWidths W = MemFitKeyColumns(C.Room, Cell, C.Symbols, Values, 9 * Cell, 6 * Cell);
    EXPECT_EQ(W.Symbol, C.Symbol) << C.Room << " " << C.Symbols;
    EXPECT_EQ(W.Address, C.Address) << C.Room << " " << C.Symbols;
  }
}

// A memory window with symbols (what View Memory of a register or watch opens) in the room
// the main window's default layout leaves it at 1024x768 shows all sixteen bytes of a row;
// widened, its columns return to the table's widths.
TEST_F(MemoryWindows, AllSixteenBytesShowInTheDefaultLayoutsRoom) {
  ZvConfig.Box = 0;
  ZvPreferences.TextFont = QFont("DejaVu Sans Mono", 9);
  MeasureTextCell();
  const int Cell = ZvPreferences.TextCell.width();
  ASSERT_GT(Cell, 0);
  // At 1024x768 the area between the docks is about sixty text cells wide.
  Area->setViewMode(QMdiArea::TabbedView);
  Area->resize(61 * Cell, 360);
  ZvMemWindow* W = OpenMemWindow(1, 0x20000000, 0, true);
  ASSERT_NE(W, nullptr);
  QCoreApplication::processEvents();
  const MemColumns& C = W->Columns();
  auto Right = [&](int Column) { return W->Tree()->header()->sectionViewportPosition(Column) +
                                        W->Tree()->header()->sectionSize(Column); };
  EXPECT_LE(Right(C.Last), W->Tree()->viewport()->width()) << "the last byte column is cut";
  // The address still shows whole.
  EXPECT_GE(W->Tree()->columnWidth(C.First - 1),
            W->Tree()->fontMetrics().horizontalAdvance(W->Tree()->topLevelItem(0)->text(C.First - 1)));
  Area->resize(100 * Cell, 600);
  QCoreApplication::processEvents();
  EXPECT_EQ(W->Tree()->columnWidth(0), 24 * Cell);
  EXPECT_EQ(W->Tree()->columnWidth(C.First - 1), 13 * Cell);
}

// The register trees' polls leave the windows where they are: the window the user brought
// forward (a source file) stays in front with the keyboard, while the trees still refresh
// and a closed tree's entry goes.
TEST_F(MemoryWindows, XtensaRegisterTreesPollWithoutTakingTheFrontOrTheKeys) {
  ASSERT_TRUE(XtensaWindows.CreateTree(kXtensaSrWindow));
  ASSERT_TRUE(XtensaWindows.CreateTree(kXtensaWrWindow));
  ASSERT_EQ(PollEntryCount(), 2);
  auto* Source = new QPlainTextEdit("int main(void) { return 0; }\n");
  QMdiSubWindow* Front = AddFormToArea(Area.get(), Source);
  QApplication::setActiveWindow(Area.get());
  Area->setActiveSubWindow(Front);
  Source->setFocus();
  ASSERT_EQ(QApplication::focusWidget(), Source);
  for (int Code : {int(kPollClearChangeMarks), int(kPollSymbolsReplacing), int(kPollSymbolsLoaded),
                   int(kPollProcessChanged)}) {
    NotifyPollEntries(Code);
    EXPECT_EQ(Area->activeSubWindow(), Front) << Code;
    EXPECT_EQ(QApplication::focusWidget(), Source) << Code;
  }
  EXPECT_EQ(PollEntryCount(), 2);
  // Text typed now arrives where the user typed it.
  QTest::keyClicks(QApplication::focusWidget(), "q");
  EXPECT_TRUE(Source->toPlainText().contains('q'));
  // The command brings its tree forward, as asked.
  XtensaWindows.Activate(kXtensaWrWindow);
  EXPECT_NE(Area->activeSubWindow(), Front);
  for (QMdiSubWindow* Sub : Area->subWindowList())
    if (Sub != Front) Sub->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  NotifyPollEntries(kPollSymbolsReplacing);
  EXPECT_EQ(PollEntryCount(), 0);
}

// The areas of the pattern search are read whole, and a search does not start over an area
// in a space the CPU lacks or past the top.
TEST_F(MemoryWindows, FindPatternAreasAreReadWholeAndCheckedBeforeTheSearch) {
  ZvConfig.FindAreas.clear();
  ZvFindPatternWindow* W = OpenFindPatternWindow(0);
  ASSERT_NE(W, nullptr);
  auto Commit = [&](const char* Text) {
    QLineEdit Edit;
    Edit.setText(Text);
    W->commitData(&Edit);
  };
  for (const char* Text : {"20000020,8", "20000040 +8", "0x", "20000050+0x", "SDB:x"}) {
    W->on_AddButton_clicked();
    Commit(Text);
    EXPECT_TRUE(ZvConfig.FindAreas.empty()) << Text;
  }
  W->on_AddButton_clicked();
  Commit("20000020");
  ASSERT_EQ(ZvConfig.FindAreas.size(), 1u);
  EXPECT_EQ(ZvConfig.FindAreas.front().Start.Value, 0x20000020u);
  // An area from 0 is at most FFFFFFFF bytes: an end or a size past that is refused in one
  // line and leaves the area as it was, never a size of 0 that finds nothing.
  ZvConfig.FindAreas.clear();
  W->on_DefaultsButton_clicked();
  W->on_AddButton_clicked();
  Commit("0");
  ASSERT_EQ(ZvConfig.FindAreas.size(), 1u);
  struct {
    int Column;
    const char* Text;
    uint32_t Size;     // the area's size after the text
    const char* Said;  // the refusal, or nullptr
  } const Edits[] = {
      {1, "3FFFF", 0x40000, nullptr},
      {1, "FFFFFFFF", 0x40000, "the whole space is 100000000 bytes"},
      {2, "100000000", 0x40000, "Invalid hex number"},
      {1, "FFFFFFFE", 0xFFFFFFFF, nullptr},
      {2, "10", 0x10, nullptr},
      {2, "FFFFFFFF", 0xFFFFFFFF, nullptr},
  };
  for (const auto& E : Edits) {
    SCOPED_TRACE(E.Text);
    W->AdrTree->setCurrentItem(W->AdrTree->topLevelItem(0), E.Column);
    ScopedPrintCapture Printed;
    Commit(E.Text);
    EXPECT_EQ(ZvConfig.FindAreas.front().Size, E.Size);
    if (E.Said)
      EXPECT_NE(Printed.Text().find(E.Said), std::string::npos) << Printed.Text();
    else
      EXPECT_EQ(Printed.Text(), "");
    EXPECT_EQ(W->AdrTree->topLevelItem(0)->text(1).toStdString(),
              E.Size == 0x40000 ? "3FFFF" : E.Size == 0x10 ? "F" : "FFFFFFFE");
  }
  // Over areas the target cannot have, the search does not start.
  W->PatternEdit->setText("12 34");
  W->on_PatternEdit_editingFinished();
  for (const DumpArea& Bad : {DumpArea{"", {5, 0x01000140}, 4}, DumpArea{"", {1, 0xFFFFFFF0}, 0x20}}) {
    ZvConfig.FindAreas = {Bad};
    W->on_StartButton_clicked();
    EXPECT_TRUE(W->PatternEdit->isEnabled()) << Bad.Start.Value;
  }
  ZvConfig.FindAreas.clear();
  W->close();
}

TEST_F(MemoryWindows, JumpHistoryKeepsEveryTextOnReturnAndOnOk) {
  ZvJumpWindow Jump(nullptr);
  auto Type = [&](const QString& Text, bool Ok) {
    Jump.show();
    Jump.Combo->setEditText(Text);
    if (Ok)
      Jump.Buttons->button(QDialogButtonBox::Ok)->click();
    else
      QTest::keyClick(Jump.Combo->lineEdit(), Qt::Key_Return);
  };
  Type("1000", false);
  Type("2000", true);
  Type("1000", false);
  EXPECT_EQ(Jump.History(), (QStringList{"1000", "2000", "1000"}));
  EXPECT_EQ(Jump.Combo->itemText(0), "");
  EXPECT_EQ(Jump.Combo->currentText(), "");
  for (int i = 0; i < 20; ++i) Type(QString::number(0x100 + i, 16), i % 2);
  EXPECT_EQ(Jump.History().size(), 15);
  EXPECT_EQ(Jump.History().first(), "113");
  // An empty field keeps the dialog open.
  Jump.show();
  Jump.Combo->setEditText("");
  QTest::keyClick(Jump.Combo->lineEdit(), Qt::Key_Return);
  EXPECT_TRUE(Jump.isVisible());
  EXPECT_EQ(Jump.History().size(), 15);
}

TEST_F(MemoryWindows, SaveStartWaitsForFileSizeAndAnAddressThatParses) {
  ZvConfig.TransferSaveFile = "out.bin";
  ZvConfig.SaveSize = 0x100;
  auto* Save = new ZvSaveTransferWindow(nullptr);
  EXPECT_TRUE(Save->StartButton->isEnabled());
  Save->AdrEdit->setText("no_such_symbol");
  EXPECT_FALSE(Save->StartButton->isEnabled());
  Save->AdrEdit->setText("2000");
  EXPECT_TRUE(Save->StartButton->isEnabled());
  EXPECT_EQ(ZvConfig.SaveAddress.Value, 0x2000u);
  Save->SizeEdit->setText("0");
  EXPECT_FALSE(Save->StartButton->isEnabled());
  Save->SizeEdit->setText("0x2800");
  EXPECT_EQ(ZvConfig.SaveSize, 0x2800u);
  EXPECT_TRUE(Save->StartButton->isEnabled());
  Save->FileEdit->setText("");
  EXPECT_FALSE(Save->StartButton->isEnabled());
  delete Save;
}

// The file name of Save Memory can come from a project somebody else made: a file outside
// the project folder, new or existing, is written only after the user says so.
TEST_F(MemoryWindows, SaveAsksBeforeItReplacesAFileOutsideTheProject) {
  TempDir project, elsewhere;
  struct Restore {
    QString Folder = QDir::currentPath();
    bool (*Ask)(const char*, const ZvQuestion&) = AskReplaceOutsideProject;
    ~Restore() {
      QDir::setCurrent(Folder);
      AskReplaceOutsideProject = Ask;
    }
  } restore;
  ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(project.Path())));
  project.Write("old.bin", "mine");
  ASSERT_EQ(mkdir(project.File("sub").c_str(), 0700), 0);
  project.Write("sub/old.bin", "mine");
  const std::string victim = elsewhere.Write("victim", "precious");
  ASSERT_EQ(symlink(elsewhere.Path().c_str(), project.File("away").c_str()), 0);
  struct Case {
    std::string Path;
    bool Asks;
  } cases[] = {
      {"new.bin", false},                             // nothing there yet
      {"old.bin", false},                             // in the project folder
      {project.File("sub/old.bin"), false},           // below it
      {victim, true},                                 // elsewhere, and there
      {elsewhere.File("new.bin"), true},              // elsewhere: a new file too
      {"../" + QFileInfo(QString::fromStdString(elsewhere.Path())).fileName().toStdString() + "/victim", true},
      {"away/victim", true},                          // through a folder link of the project
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Path);
    safefile::WriteTarget target;
    ASSERT_EQ(target.Open(c.Path), 0);
    const QString question = WriteOutsideProjectQuestion(target).Line();
    EXPECT_EQ(!question.isEmpty(), c.Asks) << question.toStdString();
    const bool there = c.Path.find("victim") != std::string::npos;
    if (c.Asks) EXPECT_TRUE(question.contains(there ? "victim" : "new.bin") &&
                            question.endsWith(there ? "Replace it?" : "Create it?"))
        << question.toStdString();
  }

  // A planted project names the file; the dialog opens filled in from it, and Start
  // writes nothing while the answer is No.
  project.Write("Zv4.ini", "[Transfer]\nSaveFile=" + victim + "\nSaveSize=16\nSaveAdrId=1\nSaveAddress=4096\n");
  ASSERT_EQ(chmod(project.File("Zv4.ini").c_str(), 0644), 0);
  LoadConfig();
  static std::vector<QString> asked;
  asked.clear();
  AskReplaceOutsideProject = [](const char*, const ZvQuestion& Question) {
    asked.push_back(Question.Line());
    return false;
  };
  auto* Save = new ZvSaveTransferWindow(nullptr);
  EXPECT_EQ(Save->FileEdit->text().toStdString(), victim);
  ASSERT_TRUE(Save->StartButton->isEnabled());
  Save->StartButton->click();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_TRUE(asked[0].contains(QString::fromStdString(victim)));
  EXPECT_EQ(Save->ProgressLabel->text(), "Not saved: the file was left as it is.");
  EXPECT_TRUE(Save->StartButton->isEnabled()) << "the dialog stays usable";
  QCoreApplication::processEvents();
  EXPECT_EQ(TempDir::Read(victim), "precious");
  struct stat st {};
  EXPECT_EQ(lstat(victim.c_str(), &st), 0);
  EXPECT_EQ(st.st_nlink, 1u);
  // The same project naming a new file outside: asked too, and nothing made.
  Save->FileEdit->setText(QString::fromStdString(elsewhere.File("profile")));
  delete Save;
  project.Write("Zv4.ini", "[Transfer]\nSaveFile=" + elsewhere.File("profile") + "\nSaveSize=16\nSaveAdrId=1\n"
                                                                                 "SaveAddress=4096\n");
  LoadConfig();
  asked.clear();
  Save = new ZvSaveTransferWindow(nullptr);
  Save->StartButton->click();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_TRUE(asked[0].endsWith("Create it?")) << asked[0].toStdString();
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(elsewhere.File("profile"))));
  // A file the user typed into the dialog is the user's choice: no question.
  Save->FileEdit->setText(QString::fromStdString(elsewhere.File("mine.bin")));
  asked.clear();
  Save->StartButton->click();
  EXPECT_TRUE(asked.empty());
  EXPECT_FALSE(Save->StartButton->isEnabled()) << "the save runs";
  delete Save;
}

// The Browse buttons of Load Memory and Save Memory run a file dialog with the shared folder
// history, and an accepted file leaves the dialog's history as the shared one.
TEST_F(MemoryWindows, TransferBrowseButtonsShareTheFolderHistory) {
  TempDir Dir;
  const QString File = QString::fromStdString(Dir.Write("image.bin", "abc"));
  LoadFolderHistory();
  const QStringList Old = ZvPreferences.FolderHistory;
  ZvPreferences.FolderHistory = QStringList{"/h/earlier"};
  SaveFolderHistory();
  auto* Load = new ZvLoadTransferWindow(nullptr);
  auto* Save = new ZvSaveTransferWindow(nullptr);
  // Load takes an existing file, Save names a new one (no question about replacing).
  const QString NewFile = QFileInfo(File).absolutePath() + "/saved.bin";
  const struct {
    QPushButton* Browse;
    QLineEdit* Edit;
    QString File;
  } Cases[] = {{Load->BrowseButton, Load->FileEdit, File}, {Save->BrowseButton, Save->FileEdit, NewFile}};
  for (const auto& [Browse, Edit, Chosen] : Cases) {
    ZvPreferences.FolderHistory.clear();  // the dialog reads the shared history itself
    QStringList Shown, Left;
    const QString Picked = Chosen;  // a lambda takes no structured binding (clang)
    WhenModal([&](QWidget* W) {
      auto* D = qobject_cast<QFileDialog*>(W);
      ASSERT_TRUE(D);
      Shown = D->history();
      D->setDirectory(QFileInfo(File).absolutePath());
      D->selectFile(Picked);
      Left = D->history();
      QMetaObject::invokeMethod(D, "accept");
    });
    Browse->click();
    EXPECT_TRUE(Shown.contains("/h/earlier")) << Shown.join(",").toStdString();
    EXPECT_EQ(Edit->text(), Chosen);
    LoadFolderHistory();
    EXPECT_EQ(ZvPreferences.FolderHistory, Left);
  }
  delete Load;
  delete Save;
  ZvPreferences.FolderHistory = Old;
  SaveFolderHistory();
}

TEST_F(MemoryWindows, PcSamplingRefusesOtherCpusAndProbesAndStopsOnce) {
  ZvConfig.DebugModule = 1;
  EXPECT_EQ(OpenPcSamplingWindow(), nullptr);
  ZvConfig.DebugModule = 5;
  ZvConfig.Box = 5;
  EXPECT_EQ(OpenPcSamplingWindow(), nullptr);
  ZvConfig.Box = 6;
  ZvConfig.PcSamplingStopMinutes = 0;  // the time limit is reached at once
  ZvPcSamplingWindow* W = OpenPcSamplingWindow();
  ASSERT_NE(W, nullptr);
  EXPECT_EQ(OpenPcSamplingWindow(), W) << "one window";
  W->on_RunButton_clicked();  // the first progress update queues the stop, and returns
  EXPECT_TRUE(W->StopButton->isEnabled());
  EXPECT_EQ(W->SamplesLabel->text(), "0 (0/sec)");
  QCoreApplication::processEvents();
  EXPECT_FALSE(W->StopButton->isEnabled()) << "the queued stop ran";
  EXPECT_TRUE(W->RunButton->isEnabled());
  EXPECT_EQ(W->SizeLabel->text(), "0.0KB");
}

TEST_F(MemoryWindows, ProfilingDockOnlyOnSdiTargetsAndPollsWhileVisible) {
  QMainWindow Host;
  ZvConfig.DebugModule = 5;
  EXPECT_EQ(CreateProfilingWindow(&Host), nullptr);
  ZvConfig.DebugModule = 1;
  ZvProfilingWindow* W = CreateProfilingWindow(&Host);
  ASSERT_NE(W, nullptr);
  EXPECT_EQ(W->objectName(), "ZvProfiling");
  EXPECT_EQ(W->Tree->topLevelItem(0)->text(1), "Profiling Start Watchpoint not set.");
  const int Before = PollEntryCount();
  Host.show();
  ASSERT_TRUE(RunEventsUntil([&] { return W->Polling; }));
  EXPECT_EQ(PollEntryCount(), Before + 1);
  ProfilingPoll(nullptr, kPollClearChangeMarks);
  EXPECT_EQ(W->Tree->topLevelItem(0)->text(1), "Watchpoint not set.");
  EXPECT_EQ(W->Tree->topLevelItem(2)->text(1), "0");
  W->hide();
  ASSERT_TRUE(RunEventsUntil([&] { return !W->Polling; }));
  EXPECT_EQ(PollEntryCount(), Before);
  delete W;
  EXPECT_EQ(ProfilingWindow(), nullptr);
}

// The file Load Memory reads is named from outside (a project's "[Transfer] LoadFile", the
// dialog): a pipe, a device or a folder is refused when the job opens, in one line with
// the reason, and never waited on; nothing is written to the target.
TEST(LoadMemoryFile, NoPlainFileIsWaitedOnOrRead) {
  TempDir work;
  const uint32_t maxAddress = ZvConfig.MaxAddress;
  ZvConfig.MaxAddress = 0xFFFFFFFF;
  for (const planted::HostileInput& in : planted::HostileInputs(work.Path())) {
    SCOPED_TRACE(in.What);
    LoadMemoryJob job;
    QString error;
    EXPECT_FALSE(job.Open(QString::fromStdString(in.Path), 1, 0x1000, &error));
    const std::string said = error.toStdString();
    EXPECT_EQ(said.rfind("Cannot read " + in.Path + ": ", 0), 0u) << said;
    EXPECT_NE(said.find(in.Said), std::string::npos) << said;
    EXPECT_EQ(said.find('\n'), std::string::npos);
    EXPECT_EQ(job.Step(&error), LoadMemoryJob::kFailed) << "nothing open, nothing to write";
  }
  ZvConfig.MaxAddress = maxAddress;
}

// The file Save Memory writes, in a folder others can write: a link planted under its
// name (dangling or not) or a pipe is refused when the job opens, with the reason; over a
// hard link the file is written as a new one. The file the name pointed at stays as it was.
TEST(SaveMemoryFile, APlantedNameIsNotWrittenThrough) {
  struct Case {
    const char* What;
    int Kind;  // 0 dangling link, 1 link, 2 hard link, 3 pipe
    bool Opens;
    const char* Said;
  } cases[] = {
      {"a dangling link", 0, false, "symbolic link"},
      {"a link to a file", 1, false, "symbolic link"},
      // Opened as a new file; no target answers here, so the job ends before the file is
      // renamed into place (the remark the rename makes is the file helper's own test).
      {"a hard link", 2, true, nullptr},
      {"a pipe", 3, false, "not a plain file"},
  };
  TempDir work;
  const uint32_t maxAddress = ZvConfig.MaxAddress;
  ZvConfig.MaxAddress = 0xFFFFFFFF;  // a 32-bit target, so that the range itself is fine
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    TempDir own;
    const std::string victim = own.File("victim");
    if (c.Kind != 0) own.Write("victim", "precious");
    const std::string path = work.File("save" + std::to_string(++n) + ".bin");
    const int planted = c.Kind <= 1 ? symlink(victim.c_str(), path.c_str())
                        : c.Kind == 2 ? link(victim.c_str(), path.c_str())
                                       : mkfifo(path.c_str(), 0600);
    ASSERT_EQ(planted, 0);
    ScopedPrintCapture printed;
    SaveMemoryJob job;
    QString error;
    EXPECT_EQ(job.Open(QString::fromStdString(path), kSaveFormatBinary, 1, 0x1000, 4, &error), c.Opens);
    if (c.Opens) job.Step(&error);
    const std::string said = error.toStdString() + printed.Text();
    if (c.Said) EXPECT_NE(said.find(c.Said), std::string::npos) << said;
    struct stat st {};
    if (c.Kind == 0) {
      EXPECT_NE(lstat(victim.c_str(), &st), 0);
    } else {
      EXPECT_EQ(TempDir::Read(victim), "precious");
    }
  }
  ZvConfig.MaxAddress = maxAddress;
}

}  // namespace
