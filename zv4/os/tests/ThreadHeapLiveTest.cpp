// The thread and heap views on the live OS fixture firmware: stopped in OsCheckpoint
// after some rounds, the Kz and Dax thread rows (names, states, stack use) and the heap
// blocks agree with what gdb prints of the same records on a second QEMU after the same
// rounds; a dump of the stop serves the same rows offline; records corrupted through the
// probe give a line that says so, and the walks end.
#include <QString>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "CallStack.h"
#include "CrashdumpWriter.h"
#include "DaxThreadView.h"
#include "HeapView.h"
#include "HeapWindows.h"
#include "ThreadWindows.h"
#include <QFontMetrics>
#include "ZvTreeForm.h"
#include <QCoreApplication>
#include <QTreeWidget>
#include <cstdlib>
#include "KzThreadView.h"
#include "ProcessView.h"
#include "ProcessWindow.h"
#include "TargetSeams.h"
#include "SdbSeams.h"
#include "ZvAddressExpr.h"
#include "OsLiveTarget.h"
#include "TargetMemory.h"
#include "TempDir.h"
#include "ZvHelpers.h"
#include "ZvPoll.h"
#include "ZvPreferences.h"
#include "ZvPrint.h"
#include "ZvRegistry.h"
#include "ZvSymbolLookup.h"

namespace {

constexpr int kRounds = 7;
constexpr uint32_t kRam = 0x20000000, kRamSize = 0x10000, kStackWords = 64;

std::string Hex(uint32_t V) {
  char t[16];
  std::snprintf(t, sizeof t, "0x%x", V);
  return t;
}
std::string Upper(uint32_t V) {
  char t[16];
  std::snprintf(t, sizeof t, "%08X", V);
  return t;
}

// The rows of the views at a stop, as text; the scans get enough refreshes to find
// every stack's boundary.
struct Views {
  std::vector<std::vector<std::string>> Kz, Dax, Heap;
  std::vector<HeapWalk> Walks;
};

template <class Row>
std::vector<std::vector<std::string>> Texts(const std::vector<Row>& Rows) {
  std::vector<std::vector<std::string>> out;
  for (const Row& r : Rows) out.push_back(std::vector<std::string>(std::begin(r.Text), std::end(r.Text)));
  return out;
}

std::vector<std::vector<std::string>> DockRows(QTreeWidget* Tree) {
  std::vector<std::vector<std::string>> rows;
  for (int i = 0; i < Tree->topLevelItemCount(); ++i) {
    rows.emplace_back();
    for (int c = 0; c < kThreadColumns; ++c) rows.back().push_back(Tree->topLevelItem(i)->text(c).toStdString());
  }
  return rows;
}

Views Read(KzThreadView& Kz, DaxThreadView& Dax) {
  Kz.LookupSymbols();
  Dax.LookupSymbols();
  OsAwarenessPoll(nullptr, kPollSymbolsLoaded);
  SetThreadWindowOpen(kThreadWindowDax, true);
  Kz.Refresh(true);
  Dax.Refresh(true);
  for (uint32_t i = 0; i < kStackWords + 2; ++i) {
    Kz.Refresh(false);
    Dax.Refresh(false);
  }
  Views v;
  v.Kz = Texts(Kz.Rows);
  v.Dax = Texts(Dax.Rows);
  const HeapLayout layout = LookupHeapLayout();
  for (uint32_t heap : HeapChain(layout)) {
    v.Walks.push_back(WalkHeap(layout, heap, false, 0));
    v.Heap.push_back(HeapRowTexts(layout, v.Walks.back()));
  }
  return v;
}

// gdb's lines "KEY rest..." by key, in order.
std::multimap<std::string, std::vector<std::string>> Lines(const std::string& Output) {
  std::multimap<std::string, std::vector<std::string>> out;
  std::istringstream in(Output);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string s; words >> s;) w.push_back(s);
    if (w.size() >= 2 && w[0].size() >= 2 && std::isupper(uint8_t(w[0][0])) && std::isupper(uint8_t(w[0][1])))
      out.emplace(w[0], std::vector<std::string>(w.begin() + 1, w.end()));
  }
  return out;
}
uint32_t Num(const std::string& Text) { return uint32_t(std::stoul(Text, nullptr, 0)); }

const char* kGdbScript = R"(printf "KZSLOT %d\n", sizeof(KzProfileSlot)
set $t = 0
while $t < 4
  printf "KZ %d 0x%x %s\n", $t, (unsigned)&KzTcbs[$t], KzTcbs[$t].pcTaskName
  printf "KZSTATE %d ", $t
  output VtKzProfileData->Slots[$t].eCurrentState
  echo \n
  set $p = KzTcbs[$t].pxStack
  set $i = 0
  while $i < 64 && $p[$i] == 0xAAAAAAAA
    set $i = $i + 1
  end
  printf "KZSTACK %d %d 0x%x 0x%x\n", $t, $i, $p[0], (unsigned)KzTcbs[$t].pxTopOfStack
  set $t = $t + 1
end
set $d = daxTaskAnchor.firstP
while $d
  set $i = 1
  while $i < 64 && $d->topOfStackP[$i] == 0xAAAAAAAA
    set $i = $i + 1
  end
  printf "DAX 0x%x 0x%x %d 0x%x %d 0x%x\n", (unsigned)$d, $d->userId, $d->status, $d->suspendedWhereP, $i, $d->topOfStackP[0]
  set $d = $d->masterNextP
end
printf "DAXLOAD 0x%x 0x%x 0x%x 0x%x 0x%x 0x%x 0x%x 0x%x 0x%x\n", daxProfileData->TotalTicks, daxProfileData->Slots[0].Id, daxProfileData->Slots[0].Ticks, daxProfileData->Slots[1].Id, daxProfileData->Slots[1].Ticks, daxProfileData->Slots[2].Id, daxProfileData->Slots[2].Ticks, daxProfileData->Slots[3].Id, daxProfileData->Slots[3].Ticks
printf "HEAP 0x%x %u\n", (unsigned)VcStdHeap, VcStdHeap->Stats.CurrentBytes
printf "HEAP 0x%x %u\n", (unsigned)VcStdHeap->Next, VcStdHeap->Next->Stats.CurrentBytes
set $i = 0
while $i < g_liveCount
  printf "LIVE 0x%x\n", g_live[$i]
  set $i = $i + 1
end
printf "TICK %u\n", VtTimerTickCount
set $p = &init_task
set $n = 0
while $n < 8
  printf "PROC %d %s 0x%x ", $p->pid, $p->comm, (unsigned)$p->active_mm
  if $p->active_mm
    printf "0x%x 0x%x 0x%x 0x%x\n", $p->active_mm->start_code, $p->active_mm->end_code, $p->active_mm->start_data, $p->active_mm->start_brk
  else
    printf "0 0 0 0\n"
  end
  set $p = (struct task_struct *)((char *)$p->tasks.next - (unsigned)&((struct task_struct *)0)->tasks)
  if $p == &init_task
    set $n = 8
  end
  set $n = $n + 1
end
printf "BLINKYCOUNT 0x%x\n", *(unsigned *)g_dataArea
)";

using ThreadHeapLive = OsLiveTarget;

TEST_P(ThreadHeapLive, RowsAgreeWithGdbLiveAndOfflineAndCorruptRecordsGiveALine) {
  StopAfterRounds(kRounds);
  ASSERT_FALSE(HasFatalFailure());
  KzThreadView kz;
  DaxThreadView dax;
  const Views live = Read(kz, dax);

  std::string script = "break *" + Hex(Sym.at("OsCheckpoint")) + "\n";
  for (int i = 0; i < kRounds; ++i) script += "continue\n";
  const std::string gdbOut = RunGdbOnSecondQemu(script + kGdbScript);
  const auto gdb = Lines(gdbOut);
  ASSERT_EQ(gdb.count("KZ"), 4u) << gdbOut;

  // Kz: one row per task, then the interrupt row and the two rates.
  ASSERT_EQ(live.Kz.size(), 4u + 3u);
  auto kzState = gdb.equal_range("KZSTATE");
  auto kzStack = gdb.equal_range("KZSTACK");
  size_t t = 0;
  for (auto [it, st, sk] = std::tuple{gdb.equal_range("KZ").first, kzState.first, kzStack.first};
       t < 4; ++t, ++it, ++st, ++sk) {
    const std::vector<std::string>& row = live.Kz[t];
    SCOPED_TRACE(row[1]);
    EXPECT_NE(row[0].find(Upper(Num(it->second[1]))), std::string::npos) << row[0];
    EXPECT_EQ(row[1], it->second[2].substr(0, 7));
    EXPECT_EQ(row[5], st->second[1]);
    const uint32_t pattern = Num(sk->second[1]), lowest = Num(sk->second[2]);
    if (lowest != 0xAAAAAAAAu) {
      EXPECT_EQ(row[3], "Overflow");
      EXPECT_EQ(row[4], "Overflow");
    } else {
      const uint32_t left = (pattern - 1) * 4;
      EXPECT_EQ(row[4], std::to_string(left) + " bytes");
      EXPECT_EQ(row[3], std::to_string(100 - Percent(left, kStackWords * 4 - 4)) + "%");
    }
  }
  EXPECT_EQ(live.Kz[0][1], "IDLE");
  EXPECT_EQ(live.Kz[3][1], "LoggerT");  // a longer name shows its first seven characters
  EXPECT_EQ(live.Kz[3][3], "Overflow");
  EXPECT_EQ(live.Kz[4][1], "INTS");
  EXPECT_EQ(live.Kz[4][5], "") << "the state column belongs to the thread rows";
  EXPECT_EQ(live.Kz[5][1], "Int/sec");
  EXPECT_EQ(live.Kz[6][5], "Context switches/second");

  // Dax: the tasks in list order, their tags, states, stacks and loads.
  auto daxLines = gdb.equal_range("DAX");
  ASSERT_EQ(std::distance(daxLines.first, daxLines.second), 3);
  const std::vector<std::string>& load = gdb.find("DAXLOAD")->second;
  std::map<uint32_t, uint32_t> ticks;
  for (int s = 0; s < 4; ++s) ticks[Num(load[size_t(1 + 2 * s)])] = Num(load[size_t(2 + 2 * s)]);
  auto loadText = [&](uint32_t Id) {
    const uint16_t basis = LoadBasisPoints(Num(load[0]), ticks.at(Id));
    char text[32];
    std::snprintf(text, sizeof text, "%2u,%02u%% ", basis / 100u, basis % 100u);
    return std::string(text);
  };
  ASSERT_EQ(live.Dax.size(), 3u + 3u) << "tasks, interrupt stack, two rates";
  t = 0;
  for (auto it = daxLines.first; it != daxLines.second; ++it, ++t) {
    const std::vector<std::string>& g = it->second;
    const std::vector<std::string>& row = live.Dax[t];
    const uint32_t id = Num(g[1]), status = Num(g[2]), where = Num(g[3]), pattern = Num(g[4]);
    const std::string tag{char(id >> 24), char(id >> 16), char(id >> 8), char(id)};
    SCOPED_TRACE(tag);
    EXPECT_NE(row[0].find(Upper(Num(g[0]))), std::string::npos) << row[0];
    EXPECT_EQ(row[1], tag);
    EXPECT_EQ(row[5].rfind(DaxStateName(status), 0), 0u) << row[5];
    if (where)
      EXPECT_NE(row[5].find(" (DaxRound+0x"), std::string::npos) << row[5];
    else
      EXPECT_EQ(row[5], DaxStateName(status));
    EXPECT_EQ(Num(g[5]), 0xEFBEADDEu);
    const uint32_t left = (pattern - 1) * 4;
    EXPECT_EQ(row[4], std::to_string(left) + " bytes");
    EXPECT_EQ(row[2], loadText(id));
  }
  // The interrupt row shows the load of the profile's "INTS" slot.
  EXPECT_EQ(live.Dax[3][1], "INTS");
  EXPECT_EQ(live.Dax[3][2], loadText(0x494E5453));
  EXPECT_NE(live.Dax[3][2], " 0,00% ");
  EXPECT_EQ(live.Dax[3][3].find("Overflow"), std::string::npos);

  // Heaps: the blocks the firmware holds are listed as allocated, and the allocated
  // bytes add up to the heap's own count.
  auto heaps = gdb.equal_range("HEAP");
  ASSERT_EQ(live.Walks.size(), 2u);
  std::set<uint32_t> allocated;
  size_t h = 0;
  for (auto it = heaps.first; it != heaps.second; ++it, ++h) {
    const HeapWalk& walk = live.Walks[h];
    EXPECT_EQ(walk.Heap, Num(it->second[0]));
    EXPECT_TRUE(walk.Stopped.empty()) << walk.Stopped;
    uint32_t bytes = 0;
    for (const HeapBlock& b : walk.Blocks)
      if (b.Allocated) {
        bytes += b.Length;
        allocated.insert(b.Address + b.HeaderLength);
      }
    EXPECT_EQ(bytes, Num(it->second[1]));
    EXPECT_EQ(live.Heap[h].size(), walk.Blocks.size());
  }
  auto liveBlocks = gdb.equal_range("LIVE");
  ASSERT_NE(liveBlocks.first, liveBlocks.second);
  for (auto it = liveBlocks.first; it != liveBlocks.second; ++it) EXPECT_TRUE(allocated.count(Num(it->second[0])));
  std::string all;
  for (const std::string& row : live.Heap[0]) all += row + "\n";
  EXPECT_EQ(live.Heap[0][0].rfind("(OS internal use) 40 (", 0), 0u) << all;
  EXPECT_NE(all.find("\nSensorBuffer"), std::string::npos) << all;
  EXPECT_NE(all.find("\nHeapRound"), std::string::npos) << all;
  // The age filter: only allocated blocks with a time stamp at least 3 s old.
  const uint32_t tick = Num(gdb.find("TICK")->second[0]);
  const HeapWalk old = WalkHeap(LookupHeapLayout(), live.Walks[0].Heap, true, 3);
  EXPECT_EQ(old.Blocks.size() + old.Hidden, live.Walks[0].Blocks.size());
  for (const HeapBlock& b : old.Blocks) EXPECT_TRUE(b.Allocated && b.Stamp && tick - b.Stamp >= 3000);
  EXPECT_GT(old.Hidden, 0u);
  EXPECT_FALSE(old.Blocks.empty());

  // A thread row leads the call stack to the thread's saved context.
  const uint32_t savedSp = Num(std::next(kzStack.first, 1)->second[3]);
  kz.Select(kz.Rows[1]);
  EXPECT_EQ(SelectedThreadContext.Space, 1);
  EXPECT_EQ(SelectedThreadContext.Address, savedSp);
  QString title;
  std::string frames;
  for (const StackEntry& f : BuildCallStack(SelectedThreadContext, &title)) frames += std::string(f.Name) + " ";
  EXPECT_NE(frames.find("KzRound"), std::string::npos) << frames;
  kz.Select(kz.Rows[4]);  // the interrupt row: the CPU's own context
  EXPECT_EQ(SelectedThreadContext.Space, 0);
  EXPECT_EQ(SelectedThreadContext.Address, 0u);

  // A dump of this stop serves the same rows offline.
  TempDir out;
  const std::string dump = out.File("threads.zvd");
  WriteDump(dump, kRam, kRamSize);
  ASSERT_FALSE(HasFatalFailure());
  DisconnectTarget();
  ASSERT_TRUE(LoadCrashdumpFile(dump.c_str()));
  ConnectTarget();
  SelectCpuModule();
  {
    KzThreadView offKz;
    DaxThreadView offDax;
    const Views offline = Read(offKz, offDax);
    EXPECT_EQ(offline.Kz, live.Kz);
    EXPECT_EQ(offline.Dax, live.Dax);
    EXPECT_EQ(offline.Heap, live.Heap);

    // The windows on these rows: the two thread docks and a heap window.
    OsThreadWindowPoll(nullptr, kPollSymbolsLoaded);
    ASSERT_NE(KzThreadWindow, nullptr);
    ASSERT_NE(DaxThreadWindow, nullptr);
    for (uint32_t i = 0; i < kStackWords + 2; ++i) OsThreadWindowPoll(nullptr, kPollThreadChanged);
    EXPECT_EQ(DockRows(KzThreadWindow->Tree), live.Kz);
    EXPECT_EQ(DockRows(DaxThreadWindow->Tree), live.Dax);
    EXPECT_EQ(KzThreadWindow->objectName(), "ZvKzThread");
    EXPECT_EQ(DaxThreadWindow->windowTitle(), "Threads");
    // A click on a task row leads the call stack there.
    QTreeWidgetItem* radio = DaxThreadWindow->Tree->topLevelItem(1);
    DaxThreadWindow->ItemClicked(radio, 0);
    EXPECT_EQ(SelectedThreadStack().Address, ReadTarget32(1, offDax.Rows[1].Handle + MemberOffset("daxTaskActiveP", "stackP")));

    // Task names are shown whole where the dock has room, also in a larger text than the
    // one the dock was made with, and the column keeps 7 characters where it has none.
    for (ZvThreadDock* dock : std::initializer_list<ZvThreadDock*>{KzThreadWindow, DaxThreadWindow}) {
      SCOPED_TRACE(dock->objectName().toStdString());
      QFont larger = dock->Tree->font();
      larger.setPointSize(larger.pointSize() * 2);
      dock->Tree->setFont(larger);
      const int least = 7 * QFontMetrics(larger).horizontalAdvance('0');
      for (int width : {900, 300}) {
        dock->resize(width, 280);
        dock->show();
        QCoreApplication::processEvents();
        dock->Refresh(kPollClearChangeMarks);
        const int names = static_cast<QAbstractItemView*>(dock->Tree)->sizeHintForColumn(1);
        if (width == 900)
          EXPECT_GE(dock->Tree->columnWidth(1), names) << "the names are whole";
        else
          EXPECT_GE(dock->Tree->columnWidth(1), std::min(names, least));
      }
      dock->hide();
      dock->Tree->setFont(ZvPreferences.TextFont);
    }

    auto* form = new ZvTreeForm(nullptr, nullptr, nullptr);
    ShowHeapInForm(form, LookupHeapLayout(), live.Walks[0].Heap, false, 0);
    QTreeWidget* tree = form->Tree;
    ASSERT_EQ(size_t(tree->topLevelItemCount()), live.Heap[0].size());
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
      EXPECT_EQ(tree->topLevelItem(i)->text(0).toStdString(), live.Heap[0][size_t(i)]);
    QTreeWidgetItem* block = tree->topLevelItem(1);
    block->setExpanded(true);
    ASSERT_EQ(block->childCount(), 4);
    EXPECT_EQ(block->child(0)->text(0).left(13), "Heap block @ ");
    EXPECT_EQ(block->child(1)->text(0).left(12), "User data @ ");
    EXPECT_EQ(block->child(2)->text(0).left(13), "Allocated by ");
    EXPECT_TRUE(block->child(3)->text(0).contains("(age 0m ")) << block->child(3)->text(0).toStdString();
    block->child(1)->setExpanded(true);
    const HeapBlock& b = live.Walks[0].Blocks[1];
    ASSERT_EQ(uint32_t(block->child(1)->childCount()), (b.UserSize + 15) / 16);
    // The fixture fills user data with size + i.
    const QString bytes = QString::asprintf(": %02X.%02X.", uint8_t(b.UserSize), uint8_t(b.UserSize + 1));
    EXPECT_TRUE(block->child(1)->child(0)->text(0).contains(bytes)) << block->child(1)->child(0)->text(0).toStdString();
    if (const char* dir = std::getenv("ZV_SCREENSHOT_DIR")) {
      for (QWidget* w : std::initializer_list<QWidget*>{KzThreadWindow, DaxThreadWindow, form}) {
        w->resize(620, 280);
        w->show();
        QCoreApplication::processEvents();
        w->grab().save(QString(dir) + "/" + w->objectName() + (w == form ? "Heap" : "") + ".png");
      }
    }
    delete form;
    delete KzThreadWindow;
    delete DaxThreadWindow;
  }
  DisconnectTarget();
  ResetCrashdump();
  ConnectTarget();
  SelectCpuModule();

  // The flat-format program: its image loaded at 0 (REL), the process found in the task
  // list, and REL addresses of its symbols mapped to where the fixture loaded it.
  ASSERT_EQ(SdbLoadFile(BLINKY_ELF, kFmtElf, kSdbLoadSymbols, nullptr, 0, 0), 0);
  SdbEndLoad();
  ASSERT_TRUE(Processes.LookupSymbols());
  EXPECT_EQ(Processes.ImageNames, std::vector<std::string>{"blinky"});
  EXPECT_TRUE(Processes.Refresh(false));
  auto procs = gdb.equal_range("PROC");
  ASSERT_EQ(std::distance(procs.first, procs.second), 4) << gdbOut;
  ASSERT_EQ(Processes.Entries.size(), 4u);
  const ProcessEntry* blinky = nullptr;
  size_t p = 0;
  for (auto it = procs.first; it != procs.second; ++it, ++p) {
    const std::vector<std::string>& g = it->second;
    const ProcessEntry& e = Processes.Entries[p];
    SCOPED_TRACE(e.Name);
    EXPECT_EQ(e.Pid, std::stoi(g[0]));
    const bool kernel = Num(g[2]) == 0;
    EXPECT_EQ(e.Name, kernel ? "[" + g[1] + "]" : g[1]);
    EXPECT_EQ(e.CodeStart, Num(g[3]));
    EXPECT_EQ(e.CodeSize, Num(g[4]) - Num(g[3]));
    EXPECT_EQ(e.DataStart, Num(g[5]));
    EXPECT_EQ(e.DataSize, Num(g[6]) - Num(g[5]));
    EXPECT_EQ(Processes.Rows[p].Shown, !kernel && e.Pid > 1);
    if (e.Name == "blinky") blinky = &e;
  }
  ASSERT_NE(blinky, nullptr);
  EXPECT_TRUE(blinky->HasImage && blinky->Mapped);
  EXPECT_EQ(Processes.Rows[3].Text[2], "ram");
  EXPECT_FALSE(Processes.Refresh(false)) << "nothing changed";
  // Its symbols, linked at 0, resolve where the fixture loaded the program.
  const std::map<std::string, uint32_t> rel = qemutest::Symbols(BLINKY_ELF);
  SdbLocation count;
  ASSERT_EQ(GetSymbolAddress("blinky_count", &count, kResolveSilent), kAddrFound);
  EXPECT_EQ(count.Kind, 1);
  EXPECT_EQ(count.Value, blinky->DataStart + rel.at("blinky_count") - blinky->CodeSize);
  EXPECT_EQ(ReadTarget32(1, count.Value), Num(gdb.find("BLINKYCOUNT")->second[0]));
  const CpuLocation back = Processes.TargetToRel({1, count.Value});
  EXPECT_EQ(back.Space, kLocRelocatable);
  EXPECT_EQ(back.Address, rel.at("blinky_count"));
  // A load address of its code names the program's function.
  int32_t kind = 1;
  uint32_t value = blinky->CodeStart + (rel.at("_start") & ~1u) + 2;
  ASSERT_TRUE(g_SdbHooks.ToProcessRelative && g_SdbHooks.ToProcessRelative(&kind, &value));
  EXPECT_EQ(kind, kLocRelocatable);
  char name[kSymbolTextMax + 1] = {};
  FormatSymbolAt(name, 1, blinky->CodeStart + (rel.at("_start") & ~1u) + 2, nullptr);
  EXPECT_STREQ(name, "_start+0x2");
  EXPECT_EQ(FlatFlagsText(0x23), "gotpic,ram,0x20");
  // The window: only the user processes, the one with a loaded image selectable.
  ProcessWindowPoll(nullptr, kPollSymbolsLoaded);
  ASSERT_NE(ProcessWindow, nullptr);
  ProcessWindowPoll(nullptr, kPollThreadChanged);
  QTreeWidget* procTree = ProcessWindow->Tree;
  ASSERT_EQ(procTree->topLevelItemCount(), 4);
  std::vector<std::string> shown;
  for (int i = 0; i < 4; ++i)
    if (!procTree->topLevelItem(i)->isHidden()) shown.push_back(procTree->topLevelItem(i)->text(1).toStdString());
  EXPECT_EQ(shown, std::vector<std::string>{"blinky"});
  EXPECT_TRUE(procTree->topLevelItem(3)->flags() & Qt::ItemIsSelectable);
  EXPECT_FALSE(procTree->topLevelItem(1)->flags() & Qt::ItemIsSelectable);
  ProcessWindow->ShowAll(true);
  EXPECT_FALSE(procTree->topLevelItem(2)->isHidden());
  EXPECT_EQ(procTree->topLevelItem(2)->text(1), "[kthreadd]");
  EXPECT_FALSE(procTree->isColumnHidden(3));
  ProcessWindow->ShowAll(false);
  delete ProcessWindow;

  // Corrupt records, written through the probe: each view says what is wrong.
  auto put32 = [](uint32_t At, uint32_t V) {
    const uint8_t b[4] = {uint8_t(V), uint8_t(V >> 8), uint8_t(V >> 16), uint8_t(V >> 24)};
    ASSERT_TRUE(WriteTargetMemory(1, At, b, 4));
  };
  const uint32_t lastTask = Num(std::prev(daxLines.second)->second[0]);
  const uint32_t firstTask = Num(daxLines.first->second[0]);
  put32(lastTask + MemberOffset("daxTaskActiveP", "masterNextP"), firstTask);  // a cycle
  put32(Sym.at("daxTaskAnchor") + MemberOffset("daxTaskAnchor", "count"), 6);
  dax.Refresh(true);
  ASSERT_EQ(dax.Rows.size(), 1u);
  EXPECT_EQ(dax.Rows[0].Kind, kThreadRowMessage);
  EXPECT_NE(dax.Rows[0].Text[0].find("loops back"), std::string::npos) << dax.Rows[0].Text[0];

  const uint32_t record = ReadTarget32(1, Sym.at("VtKzProfileData"));
  const uint32_t slotCountAt = record + MemberOffset("VtKzProfileData", "SlotCount");
  put32(slotCountAt & ~3u, (ReadTarget32(1, slotCountAt & ~3u) & ~(0xFFu << 8 * (slotCountAt & 3))) |
                               50u << 8 * (slotCountAt & 3));
  kz.Refresh(true);
  size_t threads = 0;
  for (const KzThreadRow& r : kz.Rows) threads += r.Kind == kThreadRowTask;
  EXPECT_EQ(threads, size_t(512 / Num(gdb.find("KZSLOT")->second[0]))) << "at most 512 bytes of slots are read";
  put32(record & ~3u, (ReadTarget32(1, record & ~3u) & ~0xFFu) | 2u);  // version 2
  kz.Refresh(true);
  ASSERT_EQ(kz.Rows.size(), 1u);
  EXPECT_NE(kz.Rows[0].Text[0].find("version 2"), std::string::npos) << kz.Rows[0].Text[0];

  // A process name that is no name (a wrong structure) empties the list.
  put32(Sym.at("init_task") + MemberOffset("init_task", "comm"), 0x01020304);
  Processes.Entries.clear();  // the next walk reads every task again
  Processes.Refresh(false);
  EXPECT_TRUE(Processes.Entries.empty());
  EXPECT_TRUE(Processes.Rows.empty());

  const HeapBlock& second = live.Walks[0].Blocks[1];
  put32(second.Address, 0x00FFFFF0);
  const HeapWalk broken = WalkHeap(LookupHeapLayout(), live.Walks[0].Heap, false, 0);
  EXPECT_EQ(broken.Blocks.size(), 1u);
  EXPECT_NE(broken.Stopped.find("runs past the end"), std::string::npos) << broken.Stopped;
  const std::vector<std::string> rows = HeapRowTexts(LookupHeapLayout(), broken);
  EXPECT_EQ(rows.back(), broken.Stopped);
}

// "ohc" sets the clear bits of every heap's flags from the flags it read; a chain whose next
// link cannot be read (RAM ends at 0x20010000), or whose next heap's fields would lie past
// 4 GiB, writes nothing at all (not even the first heap's flags) and says why.
TEST_P(ThreadHeapLive, ClearingTimestampsWritesOnlyFlagsItReadAtCheckedAddresses) {
  StopAfterRounds(2);
  const HeapLayout layout = LookupHeapLayout();
  ASSERT_TRUE(layout.Timestamps);
  const std::vector<uint32_t> chain = HeapChain(layout);
  ASSERT_EQ(chain.size(), 2u);
  const uint32_t width = uint32_t(layout.FlagsWidth), mark = width == 1 ? 0xC0 : 0xC000;
  auto flags = [&](uint32_t Heap) {
    return width == 1 ? uint32_t(ReadTarget8(1, Heap + layout.Flags)) : uint32_t(ReadTarget16(1, Heap + layout.Flags));
  };
  auto put32 = [](uint32_t At, uint32_t V) {
    const uint8_t b[4] = {uint8_t(V), uint8_t(V >> 8), uint8_t(V >> 16), uint8_t(V >> 24)};
    ASSERT_TRUE(WriteTargetMemory(1, At, b, 4));
  };
  const uint32_t before[2] = {flags(chain[0]), flags(chain[1])};
  ASSERT_EQ(before[0] & mark, 0u);
  const ZvCommandHandler* ohc = FindCommandHandler("ohc");
  ASSERT_NE(ohc, nullptr);
  ScopedPrintCapture output;
  for (const uint32_t next : {kRam + kRamSize, 0xFFFFFFFEu}) {
    SCOPED_TRACE(Upper(next));
    output.Clear();
    put32(chain[0] + layout.Next, next);
    (*ohc)({});
    EXPECT_NE(output.Text().find("; no timestamps cleared.\n"), std::string::npos) << output.Text();
    EXPECT_EQ(output.Text().find("Timestamps clearing."), std::string::npos) << output.Text();
    EXPECT_EQ(flags(chain[0]), before[0]) << "nothing written";
  }
  // The views over what cannot be read: a heap whose size cannot be read lists no block,
  // and user data past the end of RAM shows as ??.
  const HeapWalk lost = WalkHeap(layout, kRam + kRamSize, false, 0);
  EXPECT_TRUE(lost.Blocks.empty());
  EXPECT_EQ(lost.Stopped, "Heap size: 20010000 could not be read.");
  const std::vector<std::string> edge = HeapUserDataLines(kRam + kRamSize - 2, 4, 4);
  ASSERT_EQ(edge.size(), 1u);
  EXPECT_EQ(edge[0].find("??"), edge[0].size() - 6) << edge[0];  // two bytes read, two not
  put32(chain[0] + layout.Next, chain[1]);
  output.Clear();
  (*ohc)({});
  EXPECT_EQ(output.Text(), "Timestamps clearing.\n");
  EXPECT_EQ(flags(chain[0]), before[0] | mark);
  EXPECT_EQ(flags(chain[1]), before[1] | mark);
}

INSTANTIATE_TEST_SUITE_P(Machines, ThreadHeapLive, ::testing::Values(std::string("lm3s6965evb")));

}  // namespace
