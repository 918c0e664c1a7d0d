// The OS awareness and the core window on an offline target built from the OS fixture
// firmware's symbols: names from the firmware's enumerations, the CPU load, the shutdown
// reports after a stop on a compiled-in break, the Dax profile cache with one flag per
// thread window, and the core window's rows, marks and edge cases.
#include <QTreeWidget>


#include "CoreWindow.h"
#include "OsTestSupport.h"
#include "ZvPoll.h"

namespace {

// Runs the OS awareness module and the core window on a made-up target, with no probe. Each test
// plants values in the Ram buffer by symbol name; LoadDump(RamDump()) then freezes that buffer
// into a dump file and connects to it, so a later Put is seen only after another LoadDump. Struct
// offsets come from the firmware's debug information, so the planted chains follow its layout. The
// planted areas must stay apart: heaps start at offset 0x800, groups at 0xA00, the Dax record at
// 0xC00.
class OsViews : public OfflineTarget {
 protected:
  void SetUp() override {
    OfflineTarget::SetUp();
    // The base class has only filled the symbol database; this poll announces it to the OS
    // awareness module. The name test relies on it, as it sends no such poll itself.
    OsAwarenessPoll(nullptr, kPollSymbolsLoaded);
  }
  // The heap and group layouts, by the firmware's debug information.
  uint32_t Heap(const char* Member) { return Offset("VcStdHeap", Member); }
  uint32_t Group(const char* Member) { return Offset("WexGroups", Member); }
  // A member's offset in its own struct (the firmware's layout, from its debug information).
  uint32_t Offset(const char* Symbol, const char* Member) {
    // Looks in the symbol's own struct first, then inside its Stats member. A hit in Stats is
    // relative to Stats, not to the whole struct, so callers add both parts, as in Heap("Stats") +
    // Heap("CurrentBytes").
    int found = 0;
    SdbSymbol* s = FindGlobalSymbol(&found, Symbol);
    SdbDatabase* db = SdbSymbolDatabase(s);
    for (const char* outer : {"", "Stats"}) {
      SdbMember* m = *outer ? SdbFindMember(db, s->Type, outer) : nullptr;
      if (*outer && !m) continue;
      const int32_t type = *outer ? m->Type : s->Type;
      if (SdbMember* hit = SdbFindMember(db, type, Member)) return uint32_t(hit->Offset);
    }
    // ADD_FAILURE does not end the test: the caller goes on with offset 0 and writes over the
    // start of the struct, so later mismatches may only follow from this one.
    ADD_FAILURE() << Member;
    return 0;
  }

  // N heaps at 0x20000800 + 0x20 i, chained; sizes 0x1000 (the last one Size).
  void Heaps(int N, uint32_t LastSize = 0x1000) {
    // The symbol holds the address of the first heap, not the heap itself.
    Put("VcStdHeap", kRam + 0x800, 4);
    for (int i = 0; i < N; ++i) {
      const uint32_t h = kRam + 0x800 + 0x20 * uint32_t(i);
      // The size is the first word of a heap and is written without a member lookup.
      Put(h, i == N - 1 ? LastSize : 0x1000, 4);
      // A Next of 0 ends the chain. That also cuts off heaps left in Ram by an earlier, longer
      // call.
      Put(h + Heap("Next"), i == N - 1 ? 0 : h + 0x20, 4);
      // Heap i uses 0x100 * (i + 1) bytes, so each row has its own figures: the first shows 256
      // bytes, the fifth 1280.
      Put(h + Heap("Stats") + Heap("CurrentBytes"), 0x100 * uint32_t(i + 1), 4);
      Put(h + Heap("Stats") + Heap("PeakBytes"), 0x800, 4);
      Put(h + Heap("Operations"), 10 + i, 2);
    }
  }
  // Chains one group per id, 0x40 bytes apart, in the order given.
  void Groups(const std::vector<uint32_t>& Ids) {
    Put("WexGroups", kRam + 0xA00, 4);
    for (size_t i = 0; i < Ids.size(); ++i) {
      const uint32_t g = kRam + 0xA00 + 0x40 * uint32_t(i);
      Put(g + Group("Next"), i + 1 == Ids.size() ? 0 : g + 0x40, 4);
      Put(g + Group("GroupId"), Ids[i], 1);
      Put(g + Group("TotalMails"), 1000 + uint32_t(i), 2);
      Put(g + Group("Stats") + Group("CurrentQueueSize"), 0x10, 4);
      Put(g + Group("Stats") + Group("PeakQueueSize"), 0x20, 4);
      // End lies 0x40 bytes after Mails, which makes the queue size 0x40: the current 0x10 is 25%
      // of it and the peak 0x20 is 50%.
      Put(g + Group("End"), g + Group("Mails") + 0x40, 4);
    }
  }
  std::vector<std::vector<std::string>> Texts(const CoreView& V) {
    std::vector<std::vector<std::string>> out;
    for (const CoreRow& r : V.Rows) out.push_back({r.Text[0], r.Text[1], r.Text[2], r.Text[3]});
    return out;
  }
};

TEST_F(OsViews, NamesComeFromTheFirmwaresEnumerations) {
  EXPECT_STREQ(VtRunLevelName(11), "VKL_CRASH_DUMP");
  EXPECT_STREQ(VtErrorIdName(5), "VTE_ASSERT");
  EXPECT_STREQ(VtShutDownReasonName(128), "VTR_CUSTOM");
  EXPECT_STREQ(WexTaskIdName(1), "WEX_TASK_MAIN");
  EXPECT_STREQ(WexTaskIdName(16), "WEX_TASK_HOST") << "from the second map";
  EXPECT_STREQ(WexTaskIdName(255), "(WEX)");
  EXPECT_EQ(WexTaskIdName(200), nullptr);
  EXPECT_STREQ(WexTimerIdName(2), "WEX_TIMER_WATCHDOG");
  EXPECT_STREQ(WexPrimitiveName(0x101), "WEX_PRIM_DATA");
  EXPECT_EQ(WexPrimitiveName(0x200), nullptr);
  // Once the symbols are about to be replaced the load must be 255, the value for "not known".
  OsAwarenessPoll(nullptr, kPollSymbolsReplacing);
  EXPECT_EQ(TargetCpuLoad, 255);
}

TEST_F(OsViews, CpuLoadIsReadOnPollsWithTheWatchBit) {
  Put("VtCpuLoad", 42, 1);
  ASSERT_TRUE(LoadDump(RamDump()));
  OsAwarenessPoll(nullptr, kPollSymbolsLoaded);
  EXPECT_EQ(TargetCpuLoad, 255) << "not read on the symbol load itself";
  ZvConfig.DebugFlags = 0;
  OsAwarenessPoll(nullptr, kPollPeriodic);
  EXPECT_EQ(TargetCpuLoad, 255) << "no periodic reads without the watch bit";
  ZvConfig.DebugFlags = kDebugFlagWatches;
  OsAwarenessPoll(nullptr, kPollPeriodic);
  EXPECT_EQ(TargetCpuLoad, 42);
}

// The address of the compiled-in break instruction of VtError.
uint32_t BreakInVtError(uint32_t Start) {
  // Steps by halfwords, the smallest Thumb instruction size. BKPT is encoded as 0xBExx, and in
  // little-endian code the 0xBE is the second byte; the first is its operand and is ignored. The
  // bytes come from the loaded ELF, so no dump is needed yet. A result of 0 means none was found
  // within 64 bytes.
  for (uint32_t a = Start; a < Start + 64; a += 2) {
    uint8_t b[2];
    if (SdbReadCode(1, a, b, 2) && b[1] == 0xBE) return a;
  }
  return 0;
}

TEST_F(OsViews, ShutdownReportsFollowTheRunLevelAfterACompiledInBreak) {
  const uint32_t bkpt = BreakInVtError(Address("VtError"));
  ASSERT_NE(bkpt, 0u);
  struct Case {
    uint32_t RunLevel, Reason, Error, Pc;
    std::string Expected;
  };
  char link[16];
  // The expected link is built from the same address that goes into VtShutDownRa, so the test
  // holds when a rebuild moves OsTick.
  std::snprintf(link, sizeof link, "%X", Address("OsTick") + 4);
  const std::vector<Case> cases = {
      {11, 0, 5, bkpt, "OS detected VTE_ASSERT\n"},
      {14, 1, 0, bkpt,
       std::string("OS shutdown VTR_ERROR\n<p>Shutdown was initiated from <a href=\"Zv4:NotifyFocus:") + link + "\">" +
           link + "</a>=OsTick+0x4</p>\n"},
      {11, 0, 5, Address("OsCheckpoint"), ""},  // not stopped on a break instruction
      {23, 1, 5, bkpt, ""},                     // running: neither report
      {11, 0, 2000, bkpt, ""},                  // an error id without a name
  };
  for (const Case& c : cases) {
    Put("VtRunLevel", c.RunLevel, 1);
    Put("VtShutDownReason", c.Reason, 1);
    Put("VtErrorId", c.Error, 2);
    Put("VtShutDownRa", Address("OsTick") + 4, 4);
    // Each case needs a dump of its own, as the planted values and the PC reach the target only
    // through the file.
    ASSERT_TRUE(LoadDump(RamDump(c.Pc)));
    ASSERT_EQ(CpuHooks.CpuReadPc(), c.Pc) << "as the run-state poll reads it after a stop";
    // The capture gathers everything printed, so it is emptied here to let the exact comparison
    // cover the report alone.
    Output.Clear();
    ReportOsShutdown();
    EXPECT_EQ(Output.Text(), c.Expected) << c.RunLevel << " at " << c.Pc;
  }
}

// The firmware names the function the shutdown came from: a name planted with markup (the
// name's bytes replaced in the ELF's symbol and debug strings) shows as text, never as markup.
TEST_F(OsViews, ShutdownReportShowsTheFirmwaresSymbolNamesAsText) {
  const uint32_t bkpt = BreakInVtError(Address("VtError"));
  // Taken before the renaming below, after which the name OsTick can no longer be looked up.
  const uint32_t ra = Address("OsTick") + 4;
  ASSERT_NE(bkpt, 0u);
  std::string elf = TempDir::Read(OSFIXTURE_ELF);
  int planted = 0;
  // Both strings are six characters long, so the ELF's offsets and string tables stay valid. The
  // search goes on from the replaced spot, which no longer matches.
  for (size_t at = elf.find("OsTick"); at != std::string::npos; at = elf.find("OsTick", at), ++planted)
    elf.replace(at, 6, "<img/>");
  ASSERT_GT(planted, 0);
  const std::string path = Files.Write("planted.elf", elf);
  // The order is that of a symbol reload: announce the replacement while the old database still
  // exists, rebuild it, then announce the new symbols.
  OsAwarenessPoll(nullptr, kPollSymbolsReplacing);
  SdbTerminate();
  SdbInit();
  ASSERT_EQ(SdbLoadFile(path.c_str(), kFmtElf, kSdbLoadCode | kSdbLoadSymbols, nullptr, 0, 0), 0);
  SdbEndLoad();
  OsAwarenessPoll(nullptr, kPollSymbolsLoaded);
  Put("VtRunLevel", 14, 1);
  Put("VtShutDownReason", 1, 1);
  Put("VtErrorId", 0, 2);
  Put("VtShutDownRa", ra, 4);
  ASSERT_TRUE(LoadDump(RamDump(bkpt)));
  ASSERT_EQ(CpuHooks.CpuReadPc(), bkpt) << "as the run-state poll reads it after a stop";
  Output.Clear();
  ReportOsShutdown();
  char link[16];
  std::snprintf(link, sizeof link, "%X", ra);
  EXPECT_EQ(Output.Text(), std::string("OS shutdown VTR_ERROR\n<p>Shutdown was initiated from <a href=\"Zv4:NotifyFocus:") +
                               link + "\">" + link + "</a>=&lt;img/&gt;+0x4</p>\n");
}

TEST_F(OsViews, DaxProfileCacheLivesWhileAnyThreadWindowIsOpen) {
  const uint32_t record = kRam + 0xC00;
  Put("daxProfileData", record, 4);
  Put(record, 4 | 1 << 8 | 2 << 16, 4);  // version 4, sequence 1, two slots
  Put(record + 4, 1000000, 4);           // total ticks
  Put(record + 8, 300, 4);
  Put(record + 12, 400, 4);
  // From here each slot is a pair of words, a task id and its ticks, eight bytes per slot.
  Put(record + 16, 0x4D41494E, 4);
  Put(record + 20, 250000, 4);
  Put(record + 24, 0x49444C45, 4);
  Put(record + 28, 999, 4);
  ASSERT_TRUE(LoadDump(RamDump()));
  // A loaded dump alone is not enough: the profile is read only while a thread window is open.
  EXPECT_EQ(DaxProfile(), nullptr);
  SetThreadWindowOpen(kThreadWindowDax, true);
  ASSERT_NE(DaxProfile(), nullptr);
  // Loads are in hundredths of a percent: 250000 of 1000000 ticks gives 2500, and 999 ticks give
  // 9.99, cut to 9.
  EXPECT_EQ(DaxTaskLoad(0x4D41494E), 2500u) << "25.00 %";
  EXPECT_EQ(DaxTaskLoad(0x49444C45), 9u);
  uint32_t rate = 0;
  EXPECT_TRUE(DaxInterruptsPerSecond(&rate));
  EXPECT_EQ(rate, 300u);
  EXPECT_TRUE(DaxContextSwitchesPerSecond(&rate));
  EXPECT_EQ(rate, 400u);
  // Each window has its own flag: closing one keeps the cache of the other.
  SetThreadWindowOpen(kThreadWindowKz, true);
  SetThreadWindowOpen(kThreadWindowDax, false);
  ASSERT_NE(DaxProfile(), nullptr);
  EXPECT_EQ(DaxTaskLoad(0x4D41494E), 2500u);
  SetThreadWindowOpen(kThreadWindowKz, false);
  EXPECT_EQ(DaxProfile(), nullptr);
  EXPECT_EQ(DaxTaskLoad(0x4D41494E), 0u);
  EXPECT_FALSE(DaxInterruptsPerSecond(&rate));
  // The variable still held 400, so this shows that the failing call sets its output to 0.
  EXPECT_EQ(rate, 0u);

  EXPECT_EQ(LoadBasisPoints(9999, 5000), 0u) << "a total below 10000 ticks";
  EXPECT_EQ(LoadBasisPoints(1000000, 250000), 2500u);
}

TEST_F(OsViews, CoreViewShowsStatusHeapsAndGroupsWithTheirLimits) {
  // Run level 31 and error 15 have no names, so the status row must fall back to the variable's
  // name and a hex value.
  Put("VtRunLevel", 31, 1);
  Put("VtErrorId", 15, 2);
  Put("VtShutDownReason", 2, 1);
  Put("VtSecondCount", 0, 4);
  Heaps(6);
  Groups({1, 2, 129, 3});
  ASSERT_TRUE(LoadDump(RamDump()));
  // Set by hand, as no periodic poll runs here to read VtCpuLoad.
  TargetCpuLoad = 37;
  CoreView view;
  view.LookupSymbols();
  view.Refresh(true);
  const auto rows = Texts(view);
  ASSERT_EQ(rows.size(), 1u + 5 + 2) << "five of six heaps; the groups end at id 129";
  EXPECT_EQ(rows[0], (std::vector<std::string>{"VtRunLevel 0x1F", "37%", "37%",
                                               "19700101 00:00:00 VTR_USER_REQUESTED VtErrorId 0xF"}));
  // 0x100 of 0x1000 bytes is 6.25%, cut to 6; the brackets hold the byte count in hex.
  EXPECT_EQ(rows[1], (std::vector<std::string>{"Heap", " 6% (100)", "50% (800)", "256 bytes, 10 operations"}));
  EXPECT_EQ(rows[5][3], "1280 bytes, 14 operations");
  EXPECT_EQ(rows[6], (std::vector<std::string>{"WEX1", "25% (10)", "50% (20)", "1000 mails"}));
  EXPECT_EQ(rows[7][0], "WEX2");
  // This is the figure of the last heap shown, not a total, which would be 3840 for the five.
  EXPECT_EQ(view.HeapText, "1280 bytes");

  // A heap word above 0x1000000 ends the heap rows there; a load of 255 leaves the load
  // columns alone; changed values are marked until the next full refresh.
  Heaps(3, 0x2000000);
  Put("VtRunLevel", 23, 1);
  ASSERT_TRUE(LoadDump(RamDump()));
  TargetCpuLoad = 255;
  view.Refresh(false);
  const auto after = Texts(view);
  // The status row, two heaps before the oversized third, and the two groups still in Ram from the
  // first part.
  ASSERT_EQ(after.size(), 1u + 2 + 2);
  EXPECT_EQ(after[0][0], "VKL_RUNNING");
  EXPECT_TRUE(view.Rows[0].Red[0]);
  EXPECT_EQ(after[0][1], "37%");
  EXPECT_FALSE(view.Rows[0].Written[1]);
  // The first heap was planted with the same values again, so it stays unmarked.
  EXPECT_FALSE(view.Rows[1].Red[1]);
  TargetCpuLoad = 60;
  view.Refresh(false);
  EXPECT_EQ(view.Rows[0].Text[1], "60%");
  EXPECT_TRUE(view.Rows[0].Red[1] && view.Rows[0].Red[2]);
  EXPECT_EQ(view.Rows[0].Text[2], "60%");
  view.Refresh(true);
  EXPECT_FALSE(view.Rows[0].Red[0] || view.Rows[0].Red[1] || view.Rows[0].Red[2]);
}

TEST_F(OsViews, NameTablesOfTheStatusRow) {
  EXPECT_STREQ(BuiltInRunLevelName(0), "VKL_ENTRYPOINT");
  EXPECT_STREQ(BuiltInRunLevelName(30), "VKL_HOOK_EXIT");
  EXPECT_EQ(BuiltInRunLevelName(31), nullptr);
  EXPECT_STREQ(BuiltInShutDownReasonName(8), "VTR_SIGNAL");
  EXPECT_STREQ(BuiltInShutDownReasonName(128), "VTR_CUSTOM");
  EXPECT_EQ(BuiltInShutDownReasonName(9), nullptr);
  // The ids sit at the edges of the name ranges and their gaps. Some names carry a number counted
  // from the start of their range: 31 is 16 + 15, 137 is 128 + 9 and 175 is 144 + 31.
  const std::vector<std::pair<uint32_t, const char*>> errors = {
      {14, "VTE_STACK_OVERFLOW"},   {15, nullptr},          {16, "VTE_EXCEPTION_RES_00"}, {31, "VTE_EXCEPTION_ISE_15"},
      {35, "VTE_CM_HARDFAULT_03"},  {47, nullptr},          {75, "VTE_WEX_TOO_MANY_GROUPS"}, {89, "VTE_HEAP_FULL"},
      {112, "VTE_RTOS_TOO_SMALL_STACK"}, {137, "VTE_PROJECT_9"}, {144, "VTE_MIPS_INT"}, {175, "VTE_MIPS_RES31"},
      {176, nullptr}};
  for (const auto& [id, name] : errors) {
    if (name)
      EXPECT_STREQ(BuiltInErrorIdName(id), name) << id;
    else
      EXPECT_EQ(BuiltInErrorIdName(id), nullptr) << id;
  }
}

TEST_F(OsViews, CoreWindowComesWithVtRunLevelAndShowsItsRows) {
  Put("VtRunLevel", 23, 1);
  Heaps(2);
  ASSERT_TRUE(LoadDump(RamDump()));
  // Set before the poll, which both creates the window and fills its rows.
  TargetCpuLoad = 12;
  CoreWindowPoll(nullptr, kPollSymbolsLoaded);
  ASSERT_NE(CoreWindow, nullptr);
  EXPECT_EQ(CoreWindow->objectName(), "ZvCore");
  EXPECT_EQ(CoreWindow->windowTitle(), "OS");
  QTreeWidget* tree = CoreWindow->Tree;
  // The status row and two heaps; WexGroups is still 0 here, so no group rows follow.
  ASSERT_EQ(tree->topLevelItemCount(), 3);
  EXPECT_EQ(tree->topLevelItem(0)->text(0), "VKL_RUNNING");
  EXPECT_EQ(tree->topLevelItem(0)->text(1), "12%");
  EXPECT_EQ(tree->topLevelItem(1)->text(0), "Heap");
  EXPECT_EQ(tree->topLevelItem(1)->type(), 1000);
  CoreWindow->resize(500, 200);
  CoreWindow->show();
  EXPECT_FALSE(CoreWindow->grab().isNull());
  // An empty database stands for firmware without the OS. The tree pointer belongs to the window
  // and must not be used after the next poll.
  SdbTerminate();
  SdbInit();
  CoreWindowPoll(nullptr, kPollSymbolsLoaded);
  EXPECT_EQ(CoreWindow, nullptr) << "no VtRunLevel, no window";
}

}  // namespace
