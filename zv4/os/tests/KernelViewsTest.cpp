// The kernel views on an offline target built from the OS fixture firmware's symbols and
// dumps doctored by the tests: Dax timers, the program traces, the interrupt profile, the
// Wex mails and mail timers, the clock manager. Corrupt and cyclic lists end with a line
// of their own; records never read beyond the bytes taken from the target.
#include <QMdiArea>
#include <QTreeWidget>
#include <functional>

#include "ClockManagerView.h"
#include "DaxTimerView.h"
#include "IsrProfileView.h"
#include "OsFormArea.h"
#include "OsTestSupport.h"
#include "OsViewSupport.h"
#include "TraceViews.h"
#include "ZvCommandTable.h"
#include "WexMailView.h"
#include "WexTimerView.h"
#include "ZvPoll.h"
#include "ZvRegistry.h"
#include "ZvSymbolLookup.h"
#include "ZvTreeForm.h"
#include "ZvViewForm.h"

namespace {

// Fixture for doctored memory. A test writes with Put() into the Ram image, then LoadDump() or
// Reload() turns the image into the target. Values put after a load stay invisible to the views
// until the next Reload().
class KernelViews : public OfflineTarget {
 protected:
  // Memory no variable of the fixture holds: above its data, below its stack.
  static constexpr uint32_t kScratch = kRam + 0x4000;

  void SetUp() override {
    OfflineTarget::SetUp();
    // 32 KB of zeros, so whatever a test leaves unset reads as 0: a link not written ends its
    // list. Scratch begins in the middle, which leaves 0x4000 bytes for test records.
    Ram.assign(0x8000, 0);
    ResetRegistries();
    InstallComponents();
    ResetCommandTable();
    BuildCommandTable();
    // The poll for loaded symbols is made once here; a test that swaps the firmware's symbols
    // looks its layout up again itself.
    OsAwarenessPoll(nullptr, kPollSymbolsLoaded);
    BindAutoPollWord(nullptr);
    AutoPollWord() = kAutoPollViews;
  }
  void TearDown() override {
    // Windows close before the poll list is cleared and the offline target goes away beneath them.
    Forms.Close();
    ClearPollList();
    OfflineTarget::TearDown();
  }
  void OpenArea() { Forms.Open(); }
  QList<ZvTreeForm*> Trees() { return Forms.Trees(); }
  ZvTreeForm* Tree(const QString& TitleStart) { return Forms.Tree(TitleStart); }
  // The text of one column of the top-level rows; children are not included.
  static std::vector<std::string> Column(QTreeWidget* T, int C) {
    std::vector<std::string> out;
    for (int i = 0; i < T->topLevelItemCount(); ++i) out.push_back(T->topLevelItem(i)->text(C).toStdString());
    return out;
  }
  // For an array symbol the offset counts from the start of one element, so callers add the index
  // times the element size themselves.
  uint32_t Off(const char* Symbol, const char* Member) { return MemberOffset(Symbol, Member); }
  // The dump in use is dropped before the changed image is loaded. Its result must be asserted, as
  // a failed load would leave nothing meaningful to compare.
  bool Reload() {
    DisconnectTarget();
    ResetCrashdump();
    return LoadDump(RamDump());
  }
  // Lets Qt handle the events a command has queued, so the windows can be inspected on return.
  void Run(const char* Command) {
    ExecuteCommandLine(Command);
    QCoreApplication::processEvents();
  }

  OsFormArea Forms;
};

// ---- shared pieces

TEST_F(KernelViews, RecordFieldsComeOnlyFromTheBytesRead) {
  Put(kScratch, 0x11223344, 4);
  ASSERT_TRUE(LoadDump(RamDump()));
  // Six bytes are asked for: the 32-bit field at 0 fits, the 16-bit field at 4 just fits and is 0
  // in memory, and a 32-bit field at 4 would need bytes 6 and 7 as well.
  const OsRecord r(1, kScratch, 6);
  EXPECT_EQ(r.U32(0), 0x11223344u);
  EXPECT_EQ(r.U16(4), 0u);
  EXPECT_EQ(r.U32(4), 0u) << "2 of its 4 bytes were not read";
  // The largest offset: adding the field's length wraps round to 0, so a bounds check that adds
  // first would let it through.
  EXPECT_EQ(r.U8(0xFFFFFFFF), 0u);
  EXPECT_EQ(r.Short, 2u);
  // The guard takes a limit and tells its two reasons to stop apart: a repeated address sets
  // Looped, a step beyond the limit sets Cut.
  OsWalkGuard walk(3);
  EXPECT_TRUE(walk.Next(1));
  EXPECT_TRUE(walk.Next(2));
  EXPECT_FALSE(walk.Next(1));
  EXPECT_TRUE(walk.Looped);
  OsWalkGuard cut(2);
  EXPECT_TRUE(cut.Next(1) && cut.Next(2));
  EXPECT_FALSE(cut.Next(3));
  EXPECT_TRUE(cut.Cut);
}

// ---- Dax timers

TEST_F(KernelViews, DaxTimersShowTheListWithDetails) {
  // The offsets come from the firmware's symbols alone, so they are known before a dump is loaded
  // and can be used to build one.
  const DaxTimerLayout L = DaxTimerLookup();
  // One timer is a variable with a symbol and one lies in scratch, to show a row with and without
  // a name.
  const uint32_t a = Address("WexTimer"), b = kScratch;
  // The finished list runs from the anchor to WexTimer, to scratch, to scratch + 0x40, and ends
  // there because that link is still 0.
  Put("daxTimerAnchor", a, 4);
  Put(a + L.Next, b, 4);
  Put(a + L.Config, 1, 2);
  Put(a + L.Count, 120, 4);
  Put(a + L.Reload, 150, 4);
  Put(a + L.Function, Address("DaxStatsTimeout"), 4);
  Put(b + L.Config, 0x0100, 2);  // low byte 0: one-shot
  Put(b + L.Next, kScratch + 0x40, 4);
  // The low byte 2 stands for no known mode, so the detail falls back to the whole number, 0x102.
  Put(kScratch + 0x40 + L.Config, 0x0102, 2);
  Put(b + L.Reload, 7, 4);
  ASSERT_TRUE(LoadDump(RamDump()));
  const DaxTimerList list = WalkDaxTimers(L);
  ASSERT_EQ(list.Timers.size(), 3u);
  EXPECT_FALSE(list.Looped);
  EXPECT_EQ(DaxTimerRowText(list.Timers[0]), "WexTimer, running 120, periodic");
  EXPECT_EQ(DaxTimerRowText(list.Timers[1]), ", expired/stopped, one-shot") << "no symbol holds scratch memory";
  std::vector<std::string> details;
  for (int kind : kDaxTimerDetails) details.push_back(DaxTimerDetailText(list.Timers[0], kind));
  EXPECT_EQ(details, (std::vector<std::string>{"Control block @ " + OsLocationText({1, a}), "Config DAX_TIMER_PERIODIC", "Running 120",
                                               "Reload 150", "Function DaxStatsTimeout"}));
  EXPECT_EQ(DaxTimerDetailText(list.Timers[1], kDaxConfig), "Config DAX_TIMER_ONE_SHOT");
  EXPECT_EQ(DaxTimerDetailText(list.Timers[2], kDaxConfig), "Config 0x102");
  // A count of 0 changes the wording of the detail: there is no "Running 0".
  EXPECT_EQ(DaxTimerDetailText(list.Timers[1], kDaxRunning), "Expired or stopped");
}

TEST_F(KernelViews, DaxTimerListsThatLoopOrRunLongAreBounded) {
  const DaxTimerLayout L = DaxTimerLookup();
  // 150 timers in a row, then a list whose third timer leads back to the first.
  Put("daxTimerAnchor", kScratch, 4);
  // Timers stand 20 bytes apart, each linked to the next, and the last one has a link of 0.
  for (uint32_t i = 0; i < 150; ++i) Put(kScratch + 20 * i + L.Next, i + 1 < 150 ? kScratch + 20 * (i + 1) : 0, 4);
  ASSERT_TRUE(LoadDump(RamDump()));
  DaxTimerList list = WalkDaxTimers(L);
  // The walk stops at 100 timers. Being too long is not a loop, so Looped stays false.
  EXPECT_EQ(list.Timers.size(), 100u);
  EXPECT_FALSE(list.Looped);
  // Offset 40 is the third timer, 2 times 20. Its link to the first leaves three timers before the
  // walk meets a known address.
  Put(kScratch + 40 + L.Next, kScratch, 4);
  ASSERT_TRUE(Reload());
  list = WalkDaxTimers(L);
  EXPECT_EQ(list.Timers.size(), 3u);
  ASSERT_TRUE(list.Looped);
  EXPECT_EQ(DaxTimerLoopText(list, 1), "Timer list loops back to " + OsLocationText({1, kScratch}));

  OpenArea();
  Run("of");
  ZvTreeForm* form = Tree("Display Marlo Timers");
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(Column(form->Tree, 0).back(), "Timer list loops back to " + OsLocationText({1, kScratch}));
  // Three timers and the loop line.
  EXPECT_EQ(form->Tree->topLevelItemCount(), 4);

  // The list shrinks to one timer: the next poll leaves one row, the loop line gone.
  form->Tree->expandItem(form->Tree->topLevelItem(0));
  Put(kScratch + L.Next, 0, 4);
  ASSERT_TRUE(Reload());
  ASSERT_EQ(form->Tree->topLevelItemCount(), 4) << "the reload alone rebuilds nothing";
  NotifyPollEntries(kPollPeriodic);
  ASSERT_EQ(form->Tree->topLevelItemCount(), 1) << Column(form->Tree, 0).back();
  EXPECT_EQ(form->Tree->topLevelItem(0)->childCount(), 5) << "the remaining timer keeps its details";
  // The surviving row must equal the text of a fresh walk and not merely be left over from before.
  EXPECT_EQ(Column(form->Tree, 0).front(), DaxTimerRowText(WalkDaxTimers(L).Timers.at(0)));
}

// ---- program traces

TEST_F(KernelViews, TraceRingsStartAfterTheLastWrittenEntry) {
  // The oldest entry is the one after the last written, wrapped at the end: 7 of 8 gives 0, 2 of 8
  // gives 3. The pair 255 and 256 shows that a full byte index wraps as well.
  EXPECT_EQ(TraceOldest(7, 8), 0u);
  EXPECT_EQ(TraceOldest(2, 8), 3u);
  EXPECT_EQ(TraceOldest(255, 256), 0u);
  // With bit 15 set the low 15 bits are milliseconds, so 0x8005 becomes 5000; 0x7FFF is the
  // largest time taken as microseconds.
  EXPECT_EQ(InitTimeMicroseconds(0x8005), 5000u);
  EXPECT_EQ(InitTimeMicroseconds(0x7FFF), 0x7FFFu);
}

TEST_F(KernelViews, WexAndDaxTracesAndInitTimes) {
  const uint32_t log = Address("WexLogEntries"), ctx = Address("daxLogContext");
  for (uint32_t i = 0; i < 8; ++i) {
    // Entry 3 gets the nameless source because the index is set to 2 below, which makes entry 3
    // the first row.
    Put(log + 4 * i + Off("WexLogEntries", "Src"), i == 3 ? 0x42 : 1, 1);  // 0x42 has no name
    Put(log + 4 * i + Off("WexLogEntries", "Dst"), 16, 1);
    // Entry 4 becomes the second row and has a primitive without a name; the others take 0x100 to
    // 0x102 in turn.
    Put(log + 4 * i + Off("WexLogEntries", "Primitive"), i == 4 ? 0x777 : 0x100 + i % 3, 2);
  }
  Put("WexLogIdx", 2, 1);
  const uint32_t e = ctx + 12 * 0;
  Put(e, 1, 1);
  // Two bytes into the function, so the row has to show a name with an offset and keep the exact
  // address.
  Put(e + Off("daxLogContext", "Values"), Address("DaxBlinkTimeout") + 2, 4);
  // Four characters in one word, taken from the highest byte down: the row shows them as MAIN.
  Put(e + Off("daxLogContext", "DaxTaskId"), 0x4D41494E, 4);
  Put(ctx + 12, 3, 1);
  Put(ctx + 12 + Off("daxLogContext", "Values"), 1, 4);  // vector 1: the reset handler
  Put(ctx + 24, 9, 1);
  // The index is at the last place, so here the rows start at entry 0 and match the order in which
  // the entries were written.
  Put("daxLogCtxIdx", 7, 1);
  Put("WexInitTimes", kScratch, 4);
  Put("WexInitTimeIdx", 3, 1);
  // Covers a plain time, a time with the millisecond bit, and a task id without a name.
  for (const auto& [i, id, time] : {std::tuple{0u, 1u, 120u}, {1u, 2u, 0x8005u}, {2u, 0x99u, 3u}}) {
    Put(kScratch + 4 * i, id, 2);
    Put(kScratch + 4 * i + 2, time, 2);
  }
  ASSERT_TRUE(LoadDump(RamDump()));

  TraceRingLookup ring = LookupTraceRing("WexLogEntries", "WexLogIdx");
  ASSERT_TRUE(ring.Found && ring.Problem.empty()) << ring.Problem;
  EXPECT_EQ(ring.Ring.Count, 8u);
  EXPECT_EQ(ring.Ring.EntrySize, 4u);
  // The index is passed by hand, equal to the 2 stored above.
  const auto wex = WexTraceRows(LookupWexTrace(ring.Ring), 2);
  ASSERT_EQ(wex.size(), 8u);
  EXPECT_EQ(wex[0], (std::array<std::string, 4>{"3", "0x42", "WEX_TASK_HOST", "WEX_PRIM_PING"}));
  EXPECT_EQ(wex[1], (std::array<std::string, 4>{"4", "WEX_TASK_MAIN", "WEX_TASK_HOST", "0x0777"}));
  // Rows 0 to 4 are entries 3 to 7, so row 5 is the first after the wrap.
  EXPECT_EQ(wex[4][0], "7");
  EXPECT_EQ(wex[5][0], "0") << "wraps after the last entry";

  ring = LookupTraceRing("daxLogContext", "daxLogCtxIdx");
  ASSERT_TRUE(ring.Found && ring.Problem.empty());
  const auto dax = DaxTraceRows(LookupDaxTrace(ring.Ring), 7);
  ASSERT_EQ(dax.size(), 8u);
  EXPECT_EQ(dax[0].Text[1], "Save");
  EXPECT_EQ(dax[0].Text[2], "MAIN");
  EXPECT_EQ(dax[0].Text[4], "DaxBlinkTimeout+0x2");
  EXPECT_EQ(dax[0].Code.Address, Address("DaxBlinkTimeout") + 2);
  EXPECT_EQ(dax[1].Text[1], "Interrupt");
  EXPECT_EQ(dax[1].Text[3], "1");
  // Addresses in the vector table have bit 0 set for Thumb code, while the symbol's address has it
  // clear.
  EXPECT_EQ(dax[1].Code.Address, Address("Reset_Handler") | 1) << "the handler from the vector table";
  EXPECT_EQ(dax[2].Text[1], "0x9");
  EXPECT_EQ(dax[2].Text[2], "") << "no tag for other kinds";

  const auto init = InitTimeRows(LookupInitTimes());
  EXPECT_EQ(init, (std::vector<std::array<std::string, 2>>{
                      {"WEX_TASK_MAIN", "120"}, {"WEX_TASK_RADIO", "5000"}, {"0x99", "3"}}));

  // The windows: opened once, brought to the front again without a refill; a periodic
  // poll repaints only when the index moved; loading symbols closes the traces.
  OpenArea();
  Run("op");
  ASSERT_EQ(Trees().size(), 3);
  ZvTreeForm* trace = Tree("Display WEX Trace");
  ASSERT_NE(trace, nullptr);
  ASSERT_NE(Tree("Display DAX Trace"), nullptr);
  ZvTreeForm* times = Tree("WEX Task Init Times");
  ASSERT_NE(times, nullptr);
  EXPECT_EQ(Column(trace->Tree, 0).front(), "3");
  // As text the order would be 120, 3, 5000.
  times->Tree->sortItems(1, Qt::AscendingOrder);
  EXPECT_EQ(Column(times->Tree, 1), (std::vector<std::string>{"3", "120", "5000"})) << "sorted as numbers";
  // A mark set by hand shows whether a row was painted again: any refill overwrites it.
  trace->Tree->topLevelItem(0)->setText(1, "marked");
  NotifyPollEntries(kPollPeriodic);
  EXPECT_EQ(trace->Tree->topLevelItem(0)->text(1), "marked") << "the index did not move";
  Run("op");
  EXPECT_EQ(Trees().size(), 3);
  EXPECT_EQ(trace->Tree->topLevelItem(0)->text(1), "marked") << "brought to the front, not refilled";
  // Clearing the change marks refills the trace although the index has not moved.
  NotifyPollEntries(kPollClearChangeMarks);
  EXPECT_EQ(trace->Tree->topLevelItem(0)->text(1), "0x42");
  NotifyPollEntries(kPollSymbolsLoaded);
  // Closed windows are deleted by a deferred event, which has to be delivered before the remaining
  // ones are counted.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(Trees().size(), 1) << "only the init times stay";
}

// ---- interrupt profile

TEST_F(KernelViews, InterruptTimesNeverDivideByAZeroClock) {
  struct Case {
    // Ticks counted, ticks per second, and the microseconds expected.
    uint32_t Ticks, SecondTicks, Us;
  };
  // Whole megahertz divide the ticks; slower clocks scale them (no divisor of 0).
  for (const Case& c : {Case{480, 48000000, 10}, Case{1200, 12000000, 100}, Case{1000, 1500000, 1000},
                        Case{10, 500000, 20}, Case{7, 1, 7000000}, Case{0, 48000000, 0}, Case{480, 0, 0},
                        Case{4000, 999999, 4000}})
    EXPECT_EQ(IsrMicroseconds(c.Ticks, c.SecondTicks), c.Us) << c.Ticks << "/" << c.SecondTicks;
}

TEST_F(KernelViews, InterruptProfileRowsErrorsAndAMovedProfile) {
  const uint32_t block = kScratch;
  // Writes the fields that are checked before any row is built. Tests vary one of them at a time
  // while the clock stays at 48 MHz.
  auto header = [&](uint32_t Version, uint32_t Updated, uint32_t First, uint32_t Count) {
    Put(block + Off("VtProfileData", "Version"), Version, 1);
    Put(block + Off("VtProfileData", "Updated"), Updated, 1);
    Put(block + Off("VtProfileData", "IsrOffset"), First, 1);
    Put(block + Off("VtProfileData", "IsrCount"), Count, 1);
    Put(block + Off("VtProfileData", "SecondTicks"), 48000000, 4);
  };
  // Entries are 8 bytes long. Only the first and the last of 48 get values, so both ends of the
  // array are checked.
  const uint32_t entries = block + Off("VtProfileData", "Isrs");
  Put(entries + 8 * 0 + Off("VtProfileData", "TCount"), 5, 4);
  Put(entries + 8 * 0 + Off("VtProfileData", "TTicks"), 480, 4);
  Put(entries + 8 * 47 + Off("VtProfileData", "TCount"), 9, 4);

  // Loaded before the pointer to the profile is set, which makes this the null pointer case.
  ASSERT_TRUE(LoadDump(RamDump()));
  IsrProfile p;
  std::string error;
  ASSERT_TRUE(p.Lookup(&error)) << error;
  // 16 vectors before the first interrupt plus 48 interrupts.
  EXPECT_EQ(p.Max, 64u);
  EXPECT_EQ(p.TCount, 0) << "a member at offset 0 exists";
  EXPECT_EQ(p.Fill(), (std::vector<IsrProfileRow>{{"VtProfileData pointer is null.", "", "", ""}}));

  Put("VtProfileData", block, 4);
  // Version 1 is the one accepted further down; for another version the whole table is replaced by
  // a single line.
  header(2, 0, 16, 48);
  ASSERT_TRUE(Reload());
  EXPECT_EQ(p.Fill()[0][0], "Unknown VtProfileData version 0x2.");
  // 16 + 16 is 32, not the 64 vectors known, so first and count do not describe the same table.
  header(1, 0, 16, 16);
  ASSERT_TRUE(Reload());
  EXPECT_EQ(p.Fill()[0][0], "VtProfileData mismatch: IsrOffset=0x10 IsrCount=0x10 Max=0x40.");

  header(1, 0, 16, 48);
  ASSERT_TRUE(Reload());
  std::vector<IsrProfileRow> rows = p.Fill();
  ASSERT_EQ(rows.size(), 48u);
  // The row number is IsrOffset plus the position, 16 + 0, and 480 ticks at 48 a microsecond make
  // 10 us. The last row is 16 + 47 = 63.
  EXPECT_EQ(rows[0], (IsrProfileRow{"16", "Default_Handler", "5", "10 us"}));
  EXPECT_EQ(rows[47], (IsrProfileRow{"63", "Default_Handler", "9", "0 us"}));
  // Starts as true to prove that the poll sets it to false itself.
  bool changed = true;
  EXPECT_TRUE(p.Poll(rows.size(), &changed).empty());
  EXPECT_FALSE(changed) << "Updated did not move";

  // The firmware moves its profile past the vector table: the poll must not index vectors
  // beyond the table (the rows say what is wrong instead).
  header(1, 1, 250, 48);
  ASSERT_TRUE(Reload());
  rows = p.Poll(48, &changed);
  EXPECT_TRUE(changed);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "VtProfileData mismatch: IsrOffset=0xFA IsrCount=0x30 Max=0x40.");
  // A single row is an error line and not a profile, so there is nothing to bring up to date.
  EXPECT_TRUE(p.Poll(1, &changed).empty()) << "a window with one row is not polled";
}

// ---- Wex mails

class WexMails : public KernelViews {
 protected:
  WexMailLayout L;
  uint32_t G = 0;
  void SetUp() override {
    KernelViews::SetUp();
    ASSERT_TRUE(LookupWexMails(&L));
    G = kScratch;
    Put("WexGroups", G, 4);
    Put(G + L.GroupId, 3, 1);
    // End lies 0x40 behind the start of the buffer, which gives the "64 total" in the row text.
    Put(G + L.End, G + L.Mails + 0x40, 4);
    Put(G + L.Current, 0x24, 4);
    Put(G + L.Peak, 0x30, 4);
  }
  // A mail of Size bytes at Offset into the buffer.
  void Mail(uint32_t Offset, uint32_t Size, uint8_t Flags, uint8_t Src, uint8_t Dst, uint16_t Primitive,
            uint32_t W1 = 0, uint32_t W2 = 0) {
    // The size takes the first two bytes, and the other header fields follow from Extra on. The
    // data begins 8 bytes into the mail.
    const uint32_t at = G + L.Mails + Offset;
    Put(at, Size, 2);
    Put(at + L.Extra, 0, 1);
    Put(at + L.Extra + 1, Flags, 1);
    Put(at + L.Extra + 2, Src, 1);
    Put(at + L.Extra + 3, Dst, 1);
    Put(at + L.Extra + 4, Primitive, 2);
    // Shorter mails have no room for two data words; writing them would run into the mail behind.
    if (Size >= 16) {
      Put(at + L.Extra + 6, W1, 4);
      Put(at + L.Extra + 10, W2, 4);
    }
  }
  // Takes offsets into the buffer and stores addresses. The walk goes from Head up to, but not
  // including, Tail.
  void Ring(uint32_t Head, uint32_t Tail) {
    Put(G + L.Head, G + L.Mails + Head, 4);
    Put(G + L.Tail, G + L.Mails + Tail, 4);
  }
  std::vector<std::string> Texts(const std::vector<WexMailRow>& Rows) {
    std::vector<std::string> out;
    for (const WexMailRow& r : Rows) out.push_back(r.Text);
    return out;
  }
  std::string At(uint32_t Offset) { return OsLocationText({1, G + L.Mails + Offset}, true); }
};

TEST_F(WexMails, GroupsMailsWrapsAndDetails) {
  // The queue runs from 0x28 by 12 bytes to 0x34, wraps to 0x00, then goes by 16 to 0x10 and by 16
  // to 0x20, which is the tail. That makes three mails and a wrap row.
  Mail(0x28, 12, kWmfQueued, 1, 2, 0x101);  // data: 4 bytes
  Put(G + L.Mails + 0x30, 0xA1B2C3D4, 4);
  // A size of 0 is no mail but sends the walk back to the start of the buffer.
  Put(G + L.Mails + 0x34, 0, 2);  // wrap
  // A timeout mail packs the timer id into the upper half of its first word and the parameter into
  // the lower half, here 2 and 0x55.
  Mail(0x00, 16, kWmfQueued | kWmfTimeout, 2, 2, 0x100, 2u << 16 | 0x55);
  // The function's address is stored with bit 0 clear and must still be named. The second word, 7,
  // is its argument. Without the queued flag the row says "(not queued yet)".
  Mail(0x10, 16, kWmfDfc, 16, 16, 0, Address("WexDeferredFlush") & ~1u, 7);
  Ring(0x28, 0x20);
  ASSERT_TRUE(LoadDump(RamDump()));
  const WexGroupList list = WalkWexGroups(L);
  ASSERT_EQ(list.Groups.size(), 1u);
  EXPECT_EQ(list.Problem, "");
  // 0x24 bytes queued, 0x30 at the peak and 0x40 in the buffer, all shown in decimal.
  EXPECT_EQ(WexGroupRowText(list.Groups[0]), "WEX3 36 bytes in queue (48 peak, 64 total)");
  const std::vector<WexMailRow> mails = WexGroupMails(L, 1, list.Groups[0]);
  EXPECT_EQ(Texts(mails), (std::vector<std::string>{
                              At(0x28) + " WEX_TASK_MAIN > WEX_TASK_RADIO: WEX_PRIM_DATA ", At(0x34) + " Wrap",
                              At(0x00) + " WEX_TASK_RADIO > WEX_TASK_RADIO: WEX_PRIM_PING ",
                              At(0x10) + " (not queued yet) WexDeferredFlush(0x7)"}));
  // 12 bytes less the 8 of the header leave 4 bytes of data, at 0x28 + 8 = 0x30.
  EXPECT_EQ(Texts(WexMailDetails(1, list.Groups[0], mails[0])),
            (std::vector<std::string>{"Size: 12=0xC (extra 0)", "Flags: 0x1=WMF_QUEUED,", "Src: WEX_TASK_MAIN",
                                      "Dst: WEX_TASK_RADIO", "Primitive: WEX_PRIM_DATA ",
                                      "Data: 4 bytes @ " + At(0x30)}));
  // Bytes are listed in memory order, so the little-endian word 0xA1B2C3D4 reads D4, C3, B2, A1.
  EXPECT_EQ(WexMailDataLines(1, G + L.Mails + 0x30, 4), (std::vector<std::string>{At(0x30) + ": D4.C3.B2.A1."}));
  const auto timeout = Texts(WexMailDetails(1, list.Groups[0], mails[2]));
  EXPECT_EQ(std::vector<std::string>(timeout.end() - 2, timeout.end()),
            (std::vector<std::string>{"Parameter: 0x55", "TimerId: WEX_TIMER_WATCHDOG "}));
  const auto dfc = Texts(WexMailDetails(1, list.Groups[0], mails[3]));
  EXPECT_EQ(dfc[1], "Flags: 0x4=WMF_DFC,");
  EXPECT_EQ(dfc.back(), "Parameter: 0x00000007");
}

TEST_F(WexMails, EmptyCorruptAndCyclicRingsEnd) {
  // Head equal to Tail means an empty queue, so no bytes of the buffer are taken for a mail.
  Ring(0x10, 0x10);
  ASSERT_TRUE(LoadDump(RamDump()));
  EXPECT_TRUE(WexGroupMails(L, 1, WalkWexGroups(L).Groups[0]).empty()) << "Head equals Tail";

  // A size that never reaches the tail: the walk leaves the buffer.
  Mail(0x00, 0x30, kWmfQueued, 1, 2, 0x100);
  Mail(0x30, 0x30, kWmfQueued, 1, 2, 0x100);
  Ring(0x00, 0x08);
  ASSERT_TRUE(Reload());
  EXPECT_EQ(WexGroupMails(L, 1, WalkWexGroups(L).Groups[0]).size(), 2u);

  // Two wraps that send the walk round and round: cut at 500 rows.
  Put(G + L.Mails, 0, 2);
  Ring(0x00, 0x08);
  ASSERT_TRUE(Reload());
  EXPECT_EQ(WexGroupMails(L, 1, WalkWexGroups(L).Groups[0]).size(), 500u);

  // A mail whose size leaves less than its header: no data, nothing read past the buffer.
  Mail(0x3C, 0xFFF0, kWmfQueued, 1, 2, 0x100);
  // Set after Mail(), which writes 0 to this byte.
  Put(G + L.Mails + 0x3C + L.Extra, 0xF0, 1);
  Ring(0x3C, 0x00);
  ASSERT_TRUE(Reload());
  const WexGroupInfo g = WalkWexGroups(L).Groups[0];
  const std::vector<WexMailRow> mails = WexGroupMails(L, 1, g);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(WexMailDetails(1, g, mails[0]).back().Size, 0u);

  // A group list that leads back to its first group.
  Put(G + L.Next, G, 4);
  ASSERT_TRUE(Reload());
  const WexGroupList list = WalkWexGroups(L);
  // The group is listed once, and the way back to it becomes the problem text instead of a second
  // row.
  EXPECT_EQ(list.Groups.size(), 1u);
  EXPECT_EQ(list.Problem, "Group list loops back to " + OsLocationText({1, G}));
}

// ---- values and links that could not be read

// Memory past the dump's end cannot be read. In the windows a record that reaches past it
// shows its unread fields as "??" (never the fill), and a link that could not be read ends
// the list with a line saying where (no record is read at a fill's address).
TEST_F(KernelViews, FieldsNotReadShowQuestionMarksAndListsEndAtALinkNotRead) {
  const uint32_t end = kRam + 0x8000;  // the dump's end
  // 0x1000 bytes past the end of the dump, so not a single byte of a record there can be read.
  const uint32_t outside = kRam + 0x9000;
  const std::string lost = OsLocationText({1, outside}, true) + " could not be read";
  auto block = [](uint32_t At) { return " Control block @ " + OsLocationText({1, At}); };
  const DaxTimerLayout T = DaxTimerLookup();
  WexMailLayout M;
  ASSERT_TRUE(LookupWexMails(&M));
  // Each case builds its memory, opens its window by command and lists the rows expected. Build is
  // called after the image has been cleared, so the cases do not depend on each other.
  const struct {
    const char* Command;
    const char* Title;
    std::function<void()> Build;
    std::vector<std::string> Rows;  // each top-level row, then its children indented by one blank
  } kCases[] = {
      {"of", "Display Marlo Timers",
       [&] {
         Put("daxTimerAnchor", kScratch, 4);
         // The second timer starts 12 bytes before the end of the dump, which cuts its record in
         // two between count and reload value.
         Put(kScratch + T.Next, end - 12, 4);
         Put(kScratch + T.Config, 1, 2);
         Put(kScratch + T.Count, 120, 4);
         Put(kScratch + T.Reload, 150, 4);
         Put(kScratch + T.Function, Address("DaxStatsTimeout"), 4);
         // Its link, mode and count lie in the dump, its reload and function past its end.
         Put(end - 12 + T.Next, outside, 4);
         Put(end - 12 + T.Count, 7, 4);
       },
       {", running 120, periodic", block(kScratch), " Config DAX_TIMER_PERIODIC", " Running 120", " Reload 150",
        " Function DaxStatsTimeout",
        ", running 7, one-shot", block(end - 12), " Config DAX_TIMER_ONE_SHOT", " Running 7", " Reload ??", " Function ??",
        ", ??, ??", block(outside), " Config ??", " Timer ??", " Reload ??", " Function ??",
        "Timer list ends: " + lost}},
      {"om", "Display WEX Mails",
       [&] {
         const uint32_t g = kScratch, h = end - 14;  // h: its id, mail count and queue size in the dump
         Put("WexGroups", g, 4);
         Put(g + M.Next, h, 4);
         Put(g + M.GroupId, 3, 1);
         Put(g + M.Current, 0x24, 4);
         Put(g + M.Peak, 0x30, 4);
         Put(g + M.End, g + M.Mails + 0x40, 4);
         Put(h + M.Next, outside, 4);
         Put(h + M.GroupId, 5, 1);
         Put(h + M.Current, 0x10, 4);
       },
       {"WEX3 36 bytes in queue (48 peak, 64 total)", "WEX5 16 bytes in queue (?? peak, ?? total)",
        "WEX?? ?? bytes in queue (?? peak, ?? total)", "Group list ends: " + lost}},
  };
  OpenArea();
  for (const auto& c : kCases) {
    // Back to zeros, so no link or field of the previous case is left.
    Ram.assign(0x8000, 0);
    c.Build();
    ASSERT_TRUE(Reload()) << c.Command;
    Run(c.Command);
    ZvTreeForm* form = Tree(c.Title);
    ASSERT_NE(form, nullptr) << c.Command;
    std::vector<std::string> rows;
    for (int i = 0; i < form->Tree->topLevelItemCount(); ++i) {
      QTreeWidgetItem* item = form->Tree->topLevelItem(i);
      rows.push_back(item->text(0).toStdString());
      // Expanded before its children are counted, so that a row which fills its details on opening
      // has them.
      form->Tree->expandItem(item);
      for (int k = 0; k < item->childCount(); ++k) rows.push_back(" " + item->child(k)->text(0).toStdString());
    }
    EXPECT_EQ(rows, c.Rows) << c.Command;
  }
}

TEST_F(KernelViews, MailTimerTimesAndRowTexts) {
  // 3723004 ms are 1 hour, 2 minutes, 3 seconds and 4 ms. Leading units of zero are dropped, so
  // 59999 has no minutes, but the three digits of the milliseconds stay even for 0.
  EXPECT_EQ(WexTimerTimeText(3723004), "01:02:03:004");
  EXPECT_EQ(WexTimerTimeText(59999), "59:999");
  EXPECT_EQ(WexTimerTimeText(999), "999");
  EXPECT_EQ(WexTimerTimeText(60000), "01:00:000");
  EXPECT_EQ(WexTimerTimeText(0), "000");
  // Built by hand, as the row text needs nothing but id, flags and value. Flag 1 means running,
  // 0x80 expired, and neither means stopped.
  WexTimerRecord t;
  t.Id = 2;
  t.Flags = 1;
  t.Value = 1500;
  EXPECT_EQ(WexTimerRowText(t), "WEX_TIMER_WATCHDOG Running 01:500");
  t.Id = 0x33;
  t.Flags = 0x80;
  EXPECT_EQ(WexTimerRowText(t), "TimerId 0x33 Expired");
  t.Flags = 0;
  EXPECT_EQ(WexTimerRowText(t), "TimerId 0x33 Stopped");
}

TEST_F(KernelViews, MailTimerBlocksDuplicatesLoopsAndLongLists) {
  const WexTimerLayout L = LookupWexTimers();
  ASSERT_TRUE(L.Blocks);
  // 2 + 2 + 4 + 4 bytes.
  EXPECT_EQ(L.Stride(), 12u) << "id, flags, value and the config pointer";
  const uint32_t config = Address("WexFreeTimer");  // any readable bytes
  // Writes one block of five entries. Places without a pair get the id 0xFFFF, which the walk
  // skips; every entry is flagged as running.
  auto block = [&](uint32_t At, uint32_t Next, std::vector<std::pair<uint32_t, uint32_t>> IdValue) {
    Put(At, Next, 4);
    for (uint32_t i = 0; i < 5; ++i) {
      const uint32_t e = At + L.Timers + i * L.Stride();
      Put(e, i < IdValue.size() ? IdValue[i].first : 0xFFFF, 2);
      Put(e + L.Flags, 1, 2);
      Put(e + L.Value, i < IdValue.size() ? IdValue[i].second : 0, 4);
      Put(e + L.Config, config, 4);
    }
  };
  const uint32_t list = Address("WexTimerBlocks");
  Put(list, kScratch, 4);
  block(kScratch, kScratch + 0x40, {{1, 100}, {2, 200}});
  // A circular list may close at the list head instead of at a block. The walk must end there and
  // not read the head variable as a third block.
  block(kScratch + 0x40, list, {{2, 250}, {7, 5}});  // leads back to the symbol's own location
  ASSERT_TRUE(LoadDump(RamDump()));
  WexTimerWalk walk = WalkWexTimers(L);
  EXPECT_EQ(walk.Blocks, 2u);
  // Ids 1, 2 and 7. Id 2 stands in both blocks, and the later one replaces the earlier.
  ASSERT_EQ(walk.Timers.size(), 3u);
  EXPECT_EQ(walk.Timers.at(2).Value, 250u) << "the entry found last";
  EXPECT_EQ(walk.Timers.at(2).Entry, kScratch + 0x40 + L.Timers);

  // 120 blocks in a row, then two that point at each other.
  for (uint32_t i = 0; i < 120; ++i) block(kScratch + 0x40 * i, i + 1 < 120 ? kScratch + 0x40 * (i + 1) : 0, {{i, i}});
  ASSERT_TRUE(Reload());
  walk = WalkWexTimers(L);
  // The walk stops at 100 of the 120 blocks.
  EXPECT_EQ(walk.Blocks, 100u);
  EXPECT_EQ(walk.Timers.size(), 100u);
  // The second block leads back to the first, so two blocks are walked before a known address
  // turns up.
  block(kScratch + 0x40, kScratch, {{9, 9}});
  ASSERT_TRUE(Reload());
  walk = WalkWexTimers(L);
  EXPECT_EQ(walk.Blocks, 2u);
  EXPECT_TRUE(walk.Looped);
}

// The older table: firmware with `WexMailTimers` and its types. The config lies inline,
// as long as the offset of the type's `Config`, the mail at the type's `Mail`; the entry
// keeps the config at its default place, and the block's array gives the timers a block.
TEST_F(KernelViews, MailTimerTableLayoutFromItsTypes) {
  // The symbols of the usual firmware are thrown away first, so that this lookup cannot find its
  // WexTimerBlocks and pick the newer layout.
  SdbTerminate();
  SdbInit();
  ASSERT_EQ(SdbLoadFile(OSFIXTURE_DIR "/lm3s6965evb/mailtimers.elf", kFmtElf, kSdbLoadSymbols, nullptr, 0, 0), 0);
  SdbEndLoad();
  const WexTimerLayout L = LookupWexTimers();
  // False selects the older table, in which Config is the place of the data itself and not of a
  // pointer.
  ASSERT_FALSE(L.Blocks);
  EXPECT_EQ(L.List.Address, Address("WexMailTimers"));
  EXPECT_EQ(L.Timers, 8u);
  EXPECT_EQ(L.Config, 8u);
  EXPECT_EQ(L.ConfigLength, 8u);
  EXPECT_EQ(L.Mail, 2u);
  EXPECT_EQ(L.Padding, 0u);
  EXPECT_EQ(L.PerBlock, 3u);
  // 8 bytes of id, flags and value, then 8 of config.
  ASSERT_EQ(L.Stride(), 16u) << "id, flags, value and the mail inline";

  // One block of three entries (the second unused) whose list ends at 0.
  Put("WexMailTimers", kScratch, 4);
  Put(kScratch, 0, 4);
  // The first entry follows 8 bytes into the block, the others 16 bytes apart each.
  const uint32_t e0 = kScratch + 8, e1 = e0 + 16, e2 = e1 + 16;
  Put(e0, 0x21, 2);
  Put(e0 + 2, 1, 2);
  Put(e0 + 4, 1500, 4);
  // The owner is the first byte of the inline config at 8. The mail starts 2 bytes later, so the
  // primitive lies at 10 and the parameter at 12.
  Put(e0 + 8, 0x07, 1);
  Put(e0 + 10, 0x1234, 2);
  Put(e0 + 12, 0xBEEF, 2);
  // Unused, yet the walk has to go on past it to the third entry.
  Put(e1, 0xFFFF, 2);
  Put(e2, 0x22, 2);
  Put(e2 + 2, 0x80, 2);
  Put(e2 + 8, 0x03, 1);
  Put(e2 + 10, 0x0042, 2);
  ASSERT_TRUE(LoadDump(RamDump()));
  const WexTimerWalk walk = WalkWexTimers(L);
  EXPECT_EQ(walk.Blocks, 1u);
  ASSERT_EQ(walk.Timers.size(), 2u);
  const WexTimerRecord& t = walk.Timers.at(0x21);
  EXPECT_EQ(t.Entry, e0);
  // Read as a pointer, these bytes would give an address made of owner and primitive.
  EXPECT_EQ(t.Config, e0 + 8) << "inline, not a pointer read there";
  EXPECT_EQ(t.Owner, 0x07u);
  EXPECT_EQ(t.Primitive, 0x1234u);
  EXPECT_EQ(t.Parameter, 0xBEEFu);
  EXPECT_EQ(t.Value, 1500u);
  EXPECT_EQ(walk.Timers.at(0x22).Owner, 0x03u);
  EXPECT_EQ(walk.Timers.at(0x22).Primitive, 0x42u);
  EXPECT_EQ(WexTimerRowText(walk.Timers.at(0x22)), "TimerId 0x22 Expired");
}

// ---- clock manager

TEST_F(KernelViews, ClockManagerLinesUsersAndDrift) {
  ClockUserList users;
  SetupClockUserList(&users, "ScCpuUsers");
  ASSERT_EQ(users.Members.size(), 6u);
  // Five of the six members of 4 bytes each, which is why each list takes five lines below.
  EXPECT_EQ(users.Bytes, 20u) << "the first 20 of its 24 bytes";
  EXPECT_EQ(users.MemberSize, 4u);
  ASSERT_EQ(users.Bits.size(), 6u);
  EXPECT_EQ(users.Bits[0].Name, "Radio");
  EXPECT_EQ(users.Bits[0].Mask, 1u);
  EXPECT_EQ(users.Bits[5].Name, "Host");
  EXPECT_EQ(users.Bits[5].Mask, 0x20u);
  // 0x23 has bits 0, 1 and 5 set. Each name is followed by a comma, the last one too.
  EXPECT_EQ(ClockUserBitNames(users, 0x23), "Radio,Audio,Host,");

  Put("ScCpuState", 2, 1);
  Put("ScTickMode", 1, 1);
  Put("ScTickMs", 10, 2);
  Put("VtTimerTickCount", 1000, 4);
  Put("VtSecondCount", 5000, 4);
  // App is the second member, 4 bytes in. 0x9 sets bit 0, Radio, and bit 3.
  Put(Address("ScCpuUsers") + 4, 0x9, 4);
  ASSERT_TRUE(LoadDump(RamDump()));
  ClockManager clock;
  // The PC's milliseconds and seconds are passed in, so the test controls both clocks.
  std::vector<std::string> lines = clock.Poll(kPollSymbolsLoaded, 100000, 5000);
  // The CPU state, five lines for each of the two user lists, the tick mode, the tick length and
  // two drift lines.
  ASSERT_EQ(lines.size(), 15u);
  EXPECT_EQ(lines[0], "ScCpuState: SC_CPU_PLL       ");
  EXPECT_EQ(lines[1].substr(0, 33), "ScCpuUsers.Boot: 0x00000000      ");
  EXPECT_EQ(lines[2].substr(0, 34), "ScCpuUsers.App: 0x00000009 Radio,D");
  // Filled up with blanks to a fixed length, whatever the number of names.
  EXPECT_EQ(lines[2].size(), 114u);
  EXPECT_EQ(lines[6].substr(0, 17), "ScXtalUsers.Boot:") << "five members of each list";
  EXPECT_EQ(lines[11], "ScTickMode: SC_TICK_PERIODIC             ");
  EXPECT_EQ(lines[12], "ScTickMs: 10 ms     ");

  // The tick runs 3 ms behind the PC's clock, the seconds counter 2 s ahead.
  Put("ScCpuState", 3, 1);
  Put("VtTimerTickCount", 1097, 4);
  ASSERT_TRUE(Reload());
  lines = clock.Poll(kPollPeriodic, 100100, 5000);
  // The change mark takes the place of the blank after the colon, so the length of the line stays
  // the same.
  EXPECT_EQ(lines[0], std::string("ScCpuState:") + ClockManager::kChangeMark + "SC_CPU_TURBO       ");
  Put("VtSecondCount", 5002, 4);
  ASSERT_TRUE(Reload());
  lines = clock.Poll(kPollPeriodic, 100100, 5000);
  // The state is the same as at the poll before, but its mark lasts until a poll that clears
  // marks.
  EXPECT_EQ(lines[0].substr(0, 12), std::string("ScCpuState:") + ClockManager::kChangeMark) << "the mark stays";
  lines = clock.Poll(kPollClearChangeMarks, 100100, 5000);
  EXPECT_EQ(lines[0], "ScCpuState: SC_CPU_TURBO       ") << "marks cleared";
}

TEST_F(KernelViews, ClockManagerDriftAndSetTime) {
  Put("ScTickMs", 10, 2);
  Put("VtTimerTickCount", 1000, 4);
  Put("VtSecondCount", 5000, 4);
  ASSERT_TRUE(LoadDump(RamDump()));
  ClockManager clock;
  // The drift lines are the last two, whatever comes before them.
  auto last2 = [](const std::vector<std::string>& L) { return std::vector<std::string>(L.end() - 2, L.end()); };
  // Sets the starting point for the drift: tick 1000 when the PC shows 100000 ms.
  clock.Poll(kPollSymbolsLoaded, 100000, 5000);
  // The tick has gone on by 9700 ms while the PC's clock goes on by 10000.
  Put("VtTimerTickCount", 10700, 4);
  ASSERT_TRUE(Reload());
  std::vector<std::string> lines = clock.Poll(kPollPeriodic, 110000, 5000);
  EXPECT_EQ(last2(lines), (std::vector<std::string>{"Tickoffset: +0 ms     ", "Secoffset: +0 s     "}))
      << "0 until the seconds counter moves";
  Put("VtSecondCount", 5002, 4);
  ASSERT_TRUE(Reload());
  // The seconds counter has moved, so a sample is taken: 300 ms spread over 100 places shows as +3
  // ms. The seconds are compared directly, 5002 - 4999 = 3.
  lines = clock.Poll(kPollPeriodic, 110000, 4999);
  // One sample of 1000 + 10000 - 10700 = 300 ms among 100 places.
  EXPECT_EQ(last2(lines), (std::vector<std::string>{std::string("Tickoffset:") + ClockManager::kChangeMark + "+3 ms     ",
                                                    std::string("Secoffset:") + ClockManager::kChangeMark + "+3 s     "}));
  // Emptied first, so that text printed earlier cannot hide what the key does; a key other than S
  // must print nothing.
  Output.Clear();
  SetTargetTimeKey('X');
  EXPECT_EQ(Output.Text(), "");
}

}  // namespace
