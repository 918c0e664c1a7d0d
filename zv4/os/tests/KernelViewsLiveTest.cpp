// The kernel views on the OS fixture firmware running in QEMU behind pvsim, stopped after
// a number of rounds of its main loop: each view's rows agree with the records as gdb
// reads them on a second QEMU stopped at the same place; the same rows come from a crash
// dump of that stop loaded as an offline target; lists corrupted through the probe end
// with a line of their own; the windows follow the target on their polls.
#include <QKeyEvent>
#include <QMdiArea>
#include <QTreeWidget>
#include <regex>
#include <sstream>

#include "ClockManagerView.h"
#include "ZvConfig.h"
#include "CrashdumpWriter.h"
#include "DaxTimerView.h"
#include "IsrProfileView.h"
#include "OsFormArea.h"
#include "OsLiveTarget.h"
#include "OsViewSupport.h"
#include "TraceViews.h"
#include "WexMailView.h"
#include "WexTimerView.h"
#include "ZvCommandTable.h"
#include "ZvPoll.h"
#include "ZvPreferences.h"
#include "ZvRegistry.h"
#include "ZvSymbolLookup.h"
#include "ZvTreeForm.h"

namespace {

// Both QEMUs run this many rounds: the live stop and gdb's script each take it, and the same
// number is checked against g_rounds. It must stay at 4 or more, because a later check expects the
// mail timer that starts in round 4.
constexpr int kViewRounds = 9;

// Every view's rows at a stop, through Zv4's own services.
struct LiveViewRows {
  // One string per timer: the row text, then every detail appended after " | ", so a single
  // comparison covers the whole record.
  std::vector<std::string> DaxTimers;
  std::vector<std::array<std::string, 4>> WexTrace;
  // Holds just the text columns; the code location each trace row also carries is dropped here.
  std::vector<std::array<std::string, 5>> DaxTrace;
  std::vector<std::array<std::string, 2>> InitTimes;
  std::vector<IsrProfileRow> Profile;
  std::vector<std::string> Mails;  // group rows, then their mails and each mail's details
  std::vector<std::string> MailTimers;
  std::vector<std::string> Clock;
  bool operator==(const LiveViewRows&) const = default;
};

// Called once on the live target and once on the dump. Both passes must go through the same calls
// in the same way, or the two results could not be compared member by member.
LiveViewRows Read() {
  LiveViewRows v;
  OsAwarenessPoll(nullptr, kPollSymbolsLoaded);
  for (const DaxTimerRecord& t : WalkDaxTimers(DaxTimerLookup()).Timers) {
    std::string line = DaxTimerRowText(t);
    // The " | " in front of each detail lets the test search for "| Reload 150" without hitting
    // the row text by chance.
    for (int kind : kDaxTimerDetails) line += " | " + DaxTimerDetailText(t, kind);
    v.DaxTimers.push_back(line);
  }
  const TraceRing wex = LookupTraceRing("WexLogEntries", "WexLogIdx").Ring;
  // The index byte decides which entry comes first, so it is read at the same stop as the entries.
  // With index 2 in a ring of 8, the rows run 3 to 7, then 0 to 2.
  v.WexTrace = WexTraceRows(LookupWexTrace(wex), ReadTarget8(wex.Index.Space, wex.Index.Address));
  const TraceRing dax = LookupTraceRing("daxLogContext", "daxLogCtxIdx").Ring;
  for (const DaxTraceRow& r : DaxTraceRows(LookupDaxTrace(dax), ReadTarget8(dax.Index.Space, dax.Index.Address)))
    v.DaxTrace.push_back(r.Text);
  v.InitTimes = InitTimeRows(LookupInitTimes());
  IsrProfile profile;
  std::string error;
  // If the lookup fails the profile stays empty, and the row count check against gdb's list
  // reports it.
  if (profile.Lookup(&error)) v.Profile = profile.Fill();
  WexMailLayout mail;
  if (LookupWexMails(&mail))
    for (const WexGroupInfo& g : WalkWexGroups(mail).Groups) {
      // Indentation carries the depth: none for a group, two blanks for a mail, four for a detail.
      // The comparison with gdb filters on the four blanks, so these prefixes must stay distinct.
      v.Mails.push_back(WexGroupRowText(g));
      for (const WexMailRow& m : WexGroupMails(mail, 1, g)) {
        v.Mails.push_back("  " + m.Text);
        for (const WexMailRow& d : WexMailDetails(1, g, m)) v.Mails.push_back("    " + d.Text);
      }
    }
  const WexTimerLayout timers = LookupWexTimers();
  // The walk keys its timers by id, so rows come out in ascending id order, whatever the order of
  // entries in the blocks.
  for (const auto& [id, t] : WalkWexTimers(timers).Timers) {
    std::string line = WexTimerRowText(t);
    // Value must not be the last kind: the test looks for "| Value: 80 |" with its closing bar,
    // which comes from the detail that follows.
    for (int kind : {kWexTimerId, kWexTimerFlags, kWexTimerValue, kWexTimerConfig, kWexTimerOwner, kWexTimerPrimitive,
                     kWexTimerParameter})
      line += " | " + WexTimerDetailText(timers, t, kind);
    v.MailTimers.push_back(line);
  }
  ClockManager clock;
  // A fresh ClockManager has no earlier values to compare with, so its first poll gives lines
  // without change marks, and live and offline text can be equal.
  v.Clock = clock.Poll(kPollSymbolsLoaded, 0, 0);
  v.Clock.resize(v.Clock.size() - 2);  // the drift lines follow the PC's clock
  return v;
}

// gdb's "@tag value..." lines, in order.
std::vector<std::vector<std::string>> Tagged(const std::string& Output, const std::string& Tag) {
  std::vector<std::vector<std::string>> out;
  std::istringstream in(Output);
  std::string line;
  while (std::getline(in, line)) {
    // The blank after the tag is part of the prefix, so "dax" does not pick up the "@daxlog" or
    // "@daxidx" lines. A line without values, such as "@wrap", is not found this way.
    if (line.rfind("@" + Tag + " ", 0) != 0) continue;
    // Size plus 2 skips the "@", the tag and the blank: from "@init 1 120" with the tag "init", "1
    // 120" is left.
    std::istringstream words(line.substr(Tag.size() + 2));
    std::vector<std::string> fields;
    for (std::string w; words >> w;) fields.push_back(w);
    out.push_back(fields);
  }
  return out;
}
// Base 0 accepts both forms the script prints, decimal from %u and hexadecimal from 0x%x. Text
// that is no number makes std::stoul throw, which fails the test.
uint32_t U(const std::string& Text) { return uint32_t(std::stoul(Text, nullptr, 0)); }

// The records, as gdb prints them on a second QEMU after the same rounds.
const char* const kGdbRecords = R"(
set $t = daxTimerAnchor
while $t
  printf "@dax 0x%x %u %u %u\n", $t, $t->timerConfig, $t->timer, $t->reloadValue
  set $t = $t->masterNextP
end
printf "@wexidx %u\n", WexLogIdx
set $i = 0
while $i < 8
  printf "@wexlog %u %u %u\n", WexLogEntries[$i].Src, WexLogEntries[$i].Dst, WexLogEntries[$i].Primitive
  set $i = $i + 1
end
printf "@daxidx %u\n", daxLogCtxIdx
set $i = 0
while $i < 8
  printf "@daxlog %u %u 0x%x\n", daxLogContext[$i].Kind, daxLogContext[$i].Values, daxLogContext[$i].DaxTaskId
  set $i = $i + 1
end
set $i = 0
while $i < WexInitTimeIdx
  printf "@init %u %u\n", WexInitTimes[$i].TaskId, WexInitTimes[$i].Time
  set $i = $i + 1
end
set $i = 0
while $i < VtProfileData->IsrCount
  printf "@isr %u %u %u\n", VtProfileData->IsrOffset + $i, VtProfileData->Isrs[$i].TCount, VtProfileData->Isrs[$i].TTicks
  set $i = $i + 1
end
set $g = WexGroups
while $g
  printf "@group %u %u %u\n", $g->GroupId, $g->Stats.CurrentQueueSize, $g->Stats.PeakQueueSize
  set $p = $g->Head
  while $p != $g->Tail
    set $m = (WexMailEntryType *) $p
    if $m->Size == 0
      printf "@wrap\n"
      set $p = $g->Mails
    else
      printf "@mail 0x%x %u %u %u %u %u 0x%x\n", $p, $m->Size, $m->Flags, $m->Src, $m->Dst, $m->Primitive, $m->W1
      set $p = $p + $m->Size
    end
  end
  set $g = $g->Next
end
set $b = WexTimerBlocks
while $b
  set $i = 0
  while $i < 5
    if $b->Timers[$i].TimerId != 0xFFFF
      printf "@timer %u %u %u %u %u %u\n", $b->Timers[$i].TimerId, $b->Timers[$i].Flags, $b->Timers[$i].Value, $b->Timers[$i].Config->Owner, $b->Timers[$i].Config->Mail.Primitive, $b->Timers[$i].Config->Mail.Parameter
    end
    set $i = $i + 1
  end
  set $b = $b->Next
end
output ScCpuState
echo \n
output ScTickMode
echo \n
printf "@clock %u 0x%x 0x%x\n", ScTickMs, ScCpuUsers.App.All, ScXtalUsers.Boot.All
)";

// Fixture for a running target, parameterised by machine name. On top of the live connection it
// sets up Zv4's registries, command table and poll word, as the windows are opened by command and
// refreshed by polls.
class KernelViewsLive : public OsLiveTarget {
 protected:
  void SetUp() override {
    OsLiveTarget::SetUp();
    // A fatal assertion in the base only leaves the base's function, so the failure has to be
    // checked here before going on without a target.
    if (HasFatalFailure()) return;
    // These registries are shared by the whole process. They are emptied before the components are
    // installed, so that a test does not start with entries of the one before it.
    ResetRegistries();
    InstallComponents();
    ResetCommandTable();
    BuildCommandTable();
    // Bound first, then written through the reference AutoPollWord() returns.
    BindAutoPollWord(nullptr);
    AutoPollWord() = kAutoPollViews;
  }
  void TearDown() override {
    // The windows go first, while the poll list and the target they work with still exist; the
    // base then takes the target down.
    Forms.Close();
    ClearPollList();
    OsLiveTarget::TearDown();
  }
  OsFormArea Forms;
};

// Runs in three stages: the rows are read at the live stop, gdb's printout of the same stop is
// compared view by view, then the stop is dumped and the rows are read again from the file. The
// dump has to be written before the live target is disconnected.
TEST_P(KernelViewsLive, RowsAgreeWithGdbAndWithADumpOfTheSameStop) {
  StopAfterRounds(kViewRounds);
  ASSERT_EQ(Pc(), Sym.at("OsCheckpoint"));
  const LiveViewRows live = Read();
  char brk[64];
  // "break *address" stops at the very first instruction. A plain "break OsCheckpoint" would let
  // gdb skip the function's prologue, and the two machines would stop at different places.
  std::snprintf(brk, sizeof brk, "break *0x%x\n", Sym.at("OsCheckpoint"));
  std::string script = brk;
  // The checkpoint is reached once a round, so one continue brings gdb one round further.
  for (int i = 0; i < kViewRounds; ++i) script += "continue\n";
  script += "printf \"@rounds %u\\n\", g_rounds\n";
  script += kGdbRecords;
  const std::string gdb = RunGdbOnSecondQemu(script);
  // Nothing below means anything if gdb stopped in another round, hence the fatal check. If gdb
  // printed no such line at all, at(0) throws.
  ASSERT_EQ(Tagged(gdb, "rounds").at(0).at(0), std::to_string(kViewRounds)) << gdb;

  // Dax timers: one row per timer, in list order, with its count, mode and reload value.
  const auto dax = Tagged(gdb, "dax");
  ASSERT_EQ(live.DaxTimers.size(), dax.size()) << gdb;
  // Keeps the loop below from passing on an empty or nearly empty list.
  ASSERT_GE(dax.size(), 4u);
  for (size_t i = 0; i < dax.size(); ++i) {
    // The fields follow the printf in the script: address, timerConfig, timer, reloadValue. A
    // count of 0 is shown as "expired/stopped" with no number.
    const uint32_t count = U(dax[i][2]);
    const std::string state = count ? "running " + dax[i][2] + ", " : "expired/stopped, ";
    // State and mode are searched as one piece: timerConfig 1 with a count of 120 must give
    // "running 120, periodic".
    EXPECT_NE(live.DaxTimers[i].find(state + (U(dax[i][1]) == 1 ? "periodic" : "one-shot")), std::string::npos)
        << live.DaxTimers[i];
    EXPECT_NE(live.DaxTimers[i].find("Control block @ " + OsLocationText({1, U(dax[i][0])})), std::string::npos);
    EXPECT_NE(live.DaxTimers[i].find("| Reload " + dax[i][3]), std::string::npos) << live.DaxTimers[i];
  }

  // Traces: the rows start after the index written last.
  const uint32_t wexIdx = U(Tagged(gdb, "wexidx").at(0).at(0)), daxIdx = U(Tagged(gdb, "daxidx").at(0).at(0));
  const auto wexlog = Tagged(gdb, "wexlog"), daxlog = Tagged(gdb, "daxlog");
  ASSERT_EQ(live.WexTrace.size(), 8u);
  ASSERT_EQ(live.DaxTrace.size(), 8u);
  // Indexed by the record's kind, with a filler at 0 so that kinds 1 to 3 need no shift. A fixture
  // that logged a kind above 3 would need more names here.
  const char* kinds[] = {"", "Save", "Restore", "Interrupt"};
  for (uint32_t i = 0; i < 8; ++i) {
    // Masking with 7 works because the rings have 8 entries. With an index of 5 the rows show
    // entries 6, 7, 0, 1 and so on up to 5, the newest last.
    const uint32_t w = (wexIdx + 1 + i) & 7, d = (daxIdx + 1 + i) & 7;
    EXPECT_EQ(live.WexTrace[i][0], std::to_string(w));
    EXPECT_EQ(live.WexTrace[i][1], WexTaskIdName(uint8_t(U(wexlog[w][0]))));
    EXPECT_EQ(live.WexTrace[i][2], WexTaskIdName(uint8_t(U(wexlog[w][1]))));
    // A primitive without a name gives null here, and the row then shows its number as four
    // hexadecimal digits.
    const char* primitive = WexPrimitiveName(uint16_t(U(wexlog[w][2])));
    char number[16];
    std::snprintf(number, sizeof number, "0x%04X", U(wexlog[w][2]));
    EXPECT_EQ(live.WexTrace[i][3], primitive ? primitive : number);
    EXPECT_EQ(live.DaxTrace[i][0], std::to_string(d));
    EXPECT_EQ(live.DaxTrace[i][1], kinds[U(daxlog[d][0])]);
    char value[16];
    // For an interrupt, kind 3, the value is a vector number and shown in decimal; for the other
    // kinds it is shown as eight hexadecimal digits.
    std::snprintf(value, sizeof value, U(daxlog[d][0]) == 3 ? "%u" : "%08X", U(daxlog[d][1]));
    EXPECT_EQ(live.DaxTrace[i][3], value);
  }
  // Init times, in microseconds.
  const auto init = Tagged(gdb, "init");
  ASSERT_EQ(live.InitTimes.size(), init.size());
  ASSERT_EQ(init.size(), 4u);
  for (size_t i = 0; i < init.size(); ++i) {
    const uint32_t t = U(init[i][1]);
    // Bit 15 marks a time in milliseconds: 0x8005 is 5 ms and shown as 5000, while 120 has the bit
    // clear and stays 120.
    EXPECT_EQ(live.InitTimes[i][1], std::to_string(t & 0x8000 ? (t & 0x7FFF) * 1000 : t));
  }
  // Interrupt profile: 12 MHz profiling clock.
  const auto isr = Tagged(gdb, "isr");
  ASSERT_EQ(live.Profile.size(), isr.size());
  ASSERT_EQ(isr.size(), 48u);
  for (size_t i = 0; i < isr.size(); ++i) {
    EXPECT_EQ(live.Profile[i][0], isr[i][0]);
    EXPECT_EQ(live.Profile[i][1], "Default_Handler");
    EXPECT_EQ(live.Profile[i][2], isr[i][1]);
    // Twelve ticks make a microsecond and the division drops the remainder: 480 ticks give "40
    // us", and so do 491.
    EXPECT_EQ(live.Profile[i][3], std::to_string(U(isr[i][2]) / 12) + " us");
  }
  EXPECT_NE(live.Profile[0][2], "0") << "the counts grow";

  // Mails in flight: each group's queue and its mails from Head to Tail.
  std::vector<std::string> expected;
  // The output is gone through once more instead of using Tagged(), since groups, mails and wraps
  // must keep their order relative to each other.
  std::istringstream in(gdb);
  std::vector<std::string> mailLines;
  for (std::string line; std::getline(in, line);)
    if (line.rfind("@group ", 0) == 0 || line.rfind("@mail ", 0) == 0 || line == "@wrap") mailLines.push_back(line);
  // Detail rows are left out because gdb prints one line per mail; what remains pairs up one to
  // one with mailLines.
  std::vector<std::string> shown;
  for (const std::string& m : live.Mails)
    if (m.rfind("    ", 0) != 0) shown.push_back(m);
  ASSERT_EQ(shown.size(), mailLines.size()) << gdb;
  for (size_t i = 0; i < shown.size(); ++i) {
    // A "@wrap" line leaves f empty. Its row is counted and must sit at the right place, but its
    // text is not compared.
    std::istringstream w(mailLines[i]);
    std::string tag;
    std::vector<uint32_t> f;
    w >> tag;
    for (std::string x; w >> x;) f.push_back(U(x));
    if (tag == "@group") {
      // The row is cut at " (", so "WEX3 36 bytes in queue (48 peak, 64 total)" is compared up to
      // "queue"; the peak and the total are not checked here.
      EXPECT_EQ(shown[i].substr(0, shown[i].find(" (")),
                "WEX" + std::to_string(f[0]) + " " + std::to_string(f[1]) + " bytes in queue");
    } else if (tag == "@mail") {
      EXPECT_EQ(shown[i].rfind("  " + OsLocationText({1, f[0]}, true) + " ", 0), 0u) << shown[i];
      // A mail with this flag stands for a deferred call, so its row names the function to be
      // called instead of the source and destination tasks.
      if (f[2] & kWmfDfc)
        EXPECT_NE(shown[i].find("WexDeferredFlush("), std::string::npos) << shown[i];
      else
        EXPECT_NE(shown[i].find(std::string(WexTaskIdName(uint8_t(f[3]))) + " > " + WexTaskIdName(uint8_t(f[4]))),
                  std::string::npos)
            << shown[i];
    }
  }
  // Guards against an idle stop, where the comparison above would have next to nothing to compare.
  EXPECT_GE(mailLines.size(), 6u) << "mails are in flight";

  // Mail timers: one row per active id.
  const auto timers = Tagged(gdb, "timer");
  ASSERT_EQ(live.MailTimers.size(), timers.size());
  // Sorted by id to match the order of the rows. As the count of gdb's lines already equals the
  // count of rows, an id active twice would have failed above.
  std::map<uint32_t, std::vector<std::string>> byId;
  for (const auto& t : timers) byId[U(t[0])] = t;
  size_t row = 0;
  for (const auto& [id, t] : byId) {
    const std::string& shownRow = live.MailTimers[row++];
    char idText[32];
    std::snprintf(idText, sizeof idText, "TimerId: 0x%04X", id);
    EXPECT_NE(shownRow.find(idText), std::string::npos) << shownRow;
    // The closing bar matters: without it a value of 80 would also be found in 800.
    EXPECT_NE(shownRow.find("| Value: " + t[2] + " |"), std::string::npos) << shownRow;
    const uint32_t flags = U(t[1]);
    // Bit 0 wins over bit 7: a running timer shows its remaining time, whether or not the expired
    // bit is set too.
    EXPECT_NE(shownRow.find(flags & 1 ? " Running " + WexTimerTimeText(U(t[2])) : flags & 0x80 ? " Expired" : " Stopped"),
              std::string::npos)
        << shownRow;
    std::snprintf(idText, sizeof idText, "Parameter: 0x%04X", U(t[5]));
    EXPECT_NE(shownRow.find(idText), std::string::npos) << shownRow;
    EXPECT_NE(shownRow.find(std::string("Owner: ") + WexTaskIdName(uint8_t(U(t[3])))), std::string::npos) << shownRow;
  }
  EXPECT_NE(byId.count(5), 0u) << "the timer started in round 4";

  // Clock manager: gdb names the enumeration values itself.
  std::istringstream gl(gdb);
  // The "output" commands in the script print bare enumerator names without a tag, so they are
  // recognised by their prefix. ScCpuState comes first and ScTickMode second, in the order of the
  // script.
  std::vector<std::string> enums;
  for (std::string line; std::getline(gl, line);)
    if (line.rfind("SC_", 0) == 0) enums.push_back(line);
  ASSERT_EQ(enums.size(), 2u) << gdb;
  const auto clock = Tagged(gdb, "clock").at(0);
  ASSERT_GE(live.Clock.size(), 13u);
  EXPECT_EQ(live.Clock[0], "ScCpuState: " + enums[0] + "       ");
  char app[64];
  // Just the start of the line is compared, since the names of the users whose bits are set follow
  // the number.
  std::snprintf(app, sizeof app, "ScCpuUsers.App: 0x%08X ", U(clock[1]));
  EXPECT_EQ(live.Clock[2].substr(0, std::strlen(app)), app);
  EXPECT_EQ(live.Clock[11], "ScTickMode: " + enums[1] + "             ");
  EXPECT_EQ(live.Clock[12], "ScTickMs: " + clock[0] + " ms     ");

  // The same stop as a crash dump, loaded as an offline target: the same rows.
  TempDir out;
  const std::string dump = out.File("views.zvd");
  // Saves 64 KB of RAM, 0x20000000 to 0x2000FFFF. Every record the views follow must lie in this
  // range, or the offline rows would differ.
  WriteDump(dump, 0x20000000, 0x10000);
  ASSERT_FALSE(HasFatalFailure());
  DisconnectTarget();
  ASSERT_TRUE(LoadCrashdumpFile(dump.c_str()));
  ConnectTarget();
  SelectCpuModule();
  const LiveViewRows offline = Read();
  // Compared one view at a time, so that a failure tells which view differs.
  EXPECT_EQ(offline.DaxTimers, live.DaxTimers);
  EXPECT_EQ(offline.WexTrace, live.WexTrace);
  EXPECT_EQ(offline.DaxTrace, live.DaxTrace);
  EXPECT_EQ(offline.InitTimes, live.InitTimes);
  EXPECT_EQ(offline.Profile, live.Profile);
  EXPECT_EQ(offline.Mails, live.Mails);
  EXPECT_EQ(offline.MailTimers, live.MailTimers);
  EXPECT_EQ(offline.Clock, live.Clock);
}

// Starts after round 3, when timer 6 still runs and timer 5 does not exist yet, so that two more
// rounds change both an old row and the number of rows.
TEST_P(KernelViewsLive, WindowsFollowTheTargetAndCorruptListsEnd) {
  StopAfterRounds(3);
  Forms.Open();
  OsAwarenessPoll(nullptr, kPollSymbolsLoaded);
  // One command can open several windows: "op" brings up the init times and both traces.
  for (const char* command : {"ot", "of", "om", "oi", "op", "oc"}) ExecuteCommandLine(command);
  QCoreApplication::processEvents();
  // Gives null when no window has that title, so each caller asserts before it uses the tree.
  auto tree = [this](const char* Title) -> QTreeWidget* {
    ZvTreeForm* form = Forms.Tree(Title);
    return form ? form->Tree : nullptr;
  };
  QTreeWidget* timers = tree("WEX Timers");
  ASSERT_NE(timers, nullptr);
  auto rows = [](QTreeWidget* T) {
    std::vector<std::string> out;
    for (int i = 0; i < T->topLevelItemCount(); ++i) out.push_back(T->topLevelItem(i)->text(0).toStdString());
    return out;
  };
  const std::vector<std::string> before = rows(timers);
  ASSERT_EQ(before.size(), 5u) << "ids 1, 2, 3, 4, 6";
  EXPECT_EQ(before[0], "WEX_TIMER_TICK Running 080");
  EXPECT_EQ(before[4], "TimerId 0x6 Running 010");
  for (ZvTreeForm* f : Forms.Trees()) EXPECT_EQ(f->Tree->topLevelItemCount() > 0, true)
      << f->windowTitle().toStdString();

  // Two more rounds: timer 6 expires, timer 5 starts (a new row at the end), the trace moves.
  QTreeWidget* trace = tree("Display DAX Trace");
  ASSERT_NE(trace, nullptr);
  // Copied as text, because a poll may replace the items of the tree.
  const std::string firstTrace = trace->topLevelItem(0)->text(0).toStdString();
  for (int i = 0; i < 2; ++i)
    for (const char* function : {"OsTick", "OsCheckpoint"}) {
      // The target stands at the checkpoint, so it runs to OsTick first and from there to the next
      // checkpoint. Each breakpoint is removed once hit, and the two passes end at a checkpoint
      // two rounds later.
      BreakOn(function);
      Go();
      DeleteAllBreakpoints();
    }
  // Polls are issued by hand here; the rows are read after this one.
  NotifyPollEntries(kPollPeriodic);
  const std::vector<std::string> after = rows(timers);
  ASSERT_EQ(after.size(), 6u);
  EXPECT_EQ(after[4], "TimerId 0x6 Expired");
  EXPECT_EQ(after[5], "TimerId 0x5 Running 59:999");
  // The first row starts with the entry's position, which moves with the index. It would look
  // unchanged only if a multiple of 8 entries had been logged in between.
  EXPECT_NE(trace->topLevelItem(0)->text(0).toStdString(), firstTrace);

  // Through the probe: the tick timer's entry freed (its row stays, "Stopped"); the Dax
  // timer list made cyclic; a mail group leading back to itself.
  const uint32_t blocks = ReadTarget32(1, Sym.at("WexTimerBlocks"));
  // An id of 0xFFFF marks an unused entry. The write hits the first entry of the first block,
  // which holds the tick timer.
  ASSERT_TRUE(WriteTarget16(1, blocks + MemberOffset("WexTimerBlocks", "Timers"), 0xFFFF));
  const uint32_t first = ReadTarget32(1, Sym.at("daxTimerAnchor"));
  // WexTimer is third in the list, so linking it back to the first timer leaves three timer rows
  // and puts the loop line at row 3.
  ASSERT_TRUE(WriteTarget32(1, Sym.at("WexTimer") + MemberOffset("WexTimer", "masterNextP"), first));
  const uint32_t group = ReadTarget32(1, Sym.at("WexGroups"));
  // The link to the next group is the group's first word, so this makes the group its own
  // successor.
  ASSERT_TRUE(WriteTarget32(1, group, group));
  NotifyPollEntries(kPollPeriodic);
  EXPECT_EQ(rows(timers)[0], "WEX_TIMER_TICK Stopped");
  QTreeWidget* dax = tree("Display Marlo Timers");
  ASSERT_NE(dax, nullptr);
  EXPECT_EQ(rows(dax).at(3), "Timer list loops back to " + OsLocationText({1, first}));
  ExecuteCommandLine("om");  // brought to the front: rebuilt on the space bar
  QTreeWidget* mails = tree("Display WEX Mails");
  ASSERT_NE(mails, nullptr);
  mails->setFocus();
  QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
  // sendEvent delivers the key before it returns, so the rebuilt rows can be read right after it.
  QCoreApplication::sendEvent(mails, &space);
  // The group row is computed from a fresh walk, as its byte counts depend on where the firmware
  // stopped; the loop line must follow directly after that one group.
  EXPECT_EQ(rows(mails), (std::vector<std::string>{WexGroupRowText(WalkWexGroups([] {
                                                     WexMailLayout L;
                                                     LookupWexMails(&L);
                                                     return L;
                                                   }()).Groups[0]),
                                                   "Group list loops back to " + OsLocationText({1, group})}));

  // The key S of the clock view writes the PC's local seconds in the target's byte order
  // (a big-endian setting on this little-endian part shows the order in the raw bytes).
  struct EndianBack {
    ~EndianBack() { ZvConfig.Endian = 0; }
  } back;
  for (uint32_t endian : {0u, 1u}) {
    ZvConfig.Endian = endian;
    // The clock may reach the next second while the key is handled, so the value written is
    // checked against the times before and after it, not against one exact time.
    const uint32_t before = uint32_t(LocalSecondsSince1970());
    SetTargetTimeKey('S');
    const uint32_t after = uint32_t(LocalSecondsSince1970());
    uint8_t b[4] = {};
    ReadTargetMemory(1, Sym.at("VtSecondCount"), b, 4);
    // The four bytes are put together by hand in the order being tested. The cast on the top byte
    // keeps its shift by 24 out of the sign bit of an int.
    const uint32_t written = endian ? uint32_t(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3]
                                    : uint32_t(b[3]) << 24 | b[2] << 16 | b[1] << 8 | b[0];
    EXPECT_GE(written, before) << endian;
    EXPECT_LE(written, after) << endian;
  }

  // Saves a picture of the tiled windows to the path in ZV_KERNEL_VIEWS_SHOT. It checks nothing
  // and is skipped when the variable is not set.
  if (const char* shot = std::getenv("ZV_KERNEL_VIEWS_SHOT")) {
    Forms.Area->tileSubWindows();
    timers->topLevelItem(1)->setExpanded(true);
    timers->topLevelItem(1)->child(3)->setExpanded(true);
    QCoreApplication::processEvents();
    Forms.Area->grab().save(shot);
  }
}

INSTANTIATE_TEST_SUITE_P(Machines, KernelViewsLive, ::testing::Values(std::string("lm3s6965evb")));

}  // namespace
