// The profiling window (see Profiling.h).
#include "Profiling.h"

#include <QHeaderView>
#include <QMainWindow>
#include <QTreeWidget>
#include <cstdio>
#include <cstring>

#include "Breakpoints.h"
#include "Clock.h"
#include "TargetAccess.h"
#include "TargetSeams.h"
#include "ZvConfig.h"
#include "ZvHelpers.h"
#include "ZvMainWindow.h"
#include "ZvPoll.h"
#include "ZvPreferences.h"

// Shows a target's profiling measurement in an eight-row dock. Visibility drives it: while the
// dock is visible, ProfilingPoll is registered, drops calls that come too early and passes the
// rest to Refresh, which reads the module's registers and turns them into text with the plain
// functions below. UpdateProfilingWindow skips the poll and refreshes at once. Instance ties these
// free functions to the one window; the constructor sets it and the destructor clears it, so they
// do nothing without a dock.
ZvProvider<double> ProfilingBusClock{[] { return 0.0; }};

namespace {
ZvProfilingWindow* Instance = nullptr;
constexpr uint32_t kProfilingInterval = 567;
const char* const kItems[8] = {"From (A)", "To (B)", "HCLK", "Hit count", "Minimum", "Maximum", "Total", "Other"};
}  // namespace

ZvProfilingWindow* ProfilingWindow() { return Instance; }

std::string ProfilingWatchpointText(const BptEntry* Entry) {
  if (!Entry) return "Watchpoint not set.";
  // One byte longer than the field and zeroed, so strrchr finds an end even when the symbol fills
  // the whole field.
  char Symbol[sizeof Entry->Symbol + 1] = {};
  std::memcpy(Symbol, Entry->Symbol, sizeof Entry->Symbol);  // bounded, whatever the table holds
  const char* Name = std::strrchr(Symbol, '}');
  std::string Text = Name ? Name + 1 : Symbol;
  char Offset[16];
  if (Entry->Offset) {
    std::snprintf(Offset, sizeof Offset, "+0x%X", Entry->Offset);
    Text += Offset;
  }
  if (!Entry->Loaded) Text += " (Use F9 to load watchpoints)";
  return Text;
}

std::string ProfilingClockText(double Hz) {
  char Text[64];
  if (Hz == 0) {
    std::snprintf(Text, sizeof Text, "%.f", Hz);
  } else {
    // 1e9 / Hz is one clock in nanoseconds: 80 MHz gives 12.5. The branch above keeps a clock of 0
    // out of the division.
    std::snprintf(Text, sizeof Text, "%.f (%s)", Hz, FormatDuration(1e9 / Hz).c_str());
  }
  return Text;
}

std::string ProfilingCounterText(uint32_t Value, double Hz, bool Minimum) {
  char Text[64];
  // 8000 clocks at 80 MHz become 8000 x 12.5 = 100000 ns. With an unknown clock the period is 0,
  // and a minimum prints as a bare number because no Value is below 0.
  const double Period = Hz ? 1e9 / Hz : 0;
  if (Value != 0 && (!Minimum || Value < Hz))
    std::snprintf(Text, sizeof Text, "%u (%s)", Value, FormatDuration(Value * Period).c_str());
  else
    std::snprintf(Text, sizeof Text, "%u", Value);
  return Text;
}

ZvProfilingWindow::ZvProfilingWindow(QWidget* Parent) : QDockWidget("Profiling", Parent) {
  Instance = this;
  setObjectName("ZvProfiling");
  Tree = new QTreeWidget(this);
  Tree->setUniformRowHeights(true);
  Tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
  Tree->setDragDropMode(QAbstractItemView::NoDragDrop);
  Tree->setSelectionMode(QAbstractItemView::SingleSelection);
  Tree->setRootIsDecorated(false);
  Tree->setHeaderLabels({"Item", "Value"});
  Tree->setFont(ZvPreferences.TextFont);
  for (int Row = 0; Row < 8; ++Row) {
    auto* Item = new QTreeWidgetItem(Tree);
    Item->setText(0, kItems[Row]);
    Item->setText(1, Row == 0 ? "Profiling Start Watchpoint not set."
                     : Row == 1 ? "Profiling End Watchpoint not set." : "-");
  }
  Tree->resizeColumnToContents(0);
  setWidget(Tree);
  connect(this, &QDockWidget::visibilityChanged, this, &ZvProfilingWindow::VisibilityChanged);
}

ZvProfilingWindow::~ZvProfilingWindow() {
  // A registered poll entry must not outlive the window; Polling tells whether there is one.
  if (Polling) RemovePollEntry(nullptr, &ProfilingPoll);
  if (Instance == this) Instance = nullptr;
}

void ZvProfilingWindow::VisibilityChanged(bool Visible) {
  if (Visible && !Polling) {
    AddPollEntry(nullptr, &ProfilingPoll);
    Polling = true;
    // Zero means not refreshed yet, so the first periodic poll after showing the dock is not held
    // back.
    LastUpdate = 0;
    Interval = 0;
  } else if (!Visible && Polling) {
    RemovePollEntry(nullptr, &ProfilingPoll);
    Polling = false;
  }
}

void ZvProfilingWindow::Refresh(int Full) {
  Tree->setUpdatesEnabled(false);
  if (Full == 1) {
    Tree->topLevelItem(0)->setText(1, QString::fromStdString(ProfilingWatchpointText(FindBreakpointOfType(kBptProfStart))));
    Tree->topLevelItem(1)->setText(1, QString::fromStdString(ProfilingWatchpointText(FindBreakpointOfType(kBptProfEnd))));
  }
  const double Hz = ProfilingBusClock();
  Tree->topLevelItem(2)->setText(1, QString::fromStdString(ProfilingClockText(Hz)));
  // A counter whose read failed shows "??", never a value.
  uint32_t Reg[6] = {};
  bool Read[6];
  // Reg[i] holds register 120 + i.
  for (int i = 0; i < 6; ++i) Read[i] = SdiReadSdiRegChecked(120 + i, &Reg[i]);
  const QString NotRead = QStringLiteral("??");
  // Only the low 16 bits are the count shown: 0x00030005 shows 5.
  Tree->topLevelItem(3)->setText(1, Read[5] ? QString::number(Reg[5] & 0xFFFF) : NotRead);
  // Tree row and index into Reg: the Minimum row takes register 122, Total takes 121.
  const struct {
    int Row, Register;
  } Counters[4] = {{4, 2}, {5, 3}, {6, 1}, {7, 4}};
  for (const auto& C : Counters)
    Tree->topLevelItem(C.Row)->setText(
        1, Read[C.Register] ? QString::fromStdString(ProfilingCounterText(Reg[C.Register], Hz, C.Row == 4)) : NotRead);
  Tree->setUpdatesEnabled(true);
}

void ProfilingPoll(void*, int Code) {
  ZvProfilingWindow* W = Instance;
  if (!W || Code == kPollSymbolsReplacing) return;
  if (Code == kPollPeriodic && !(AutoPollWord() & kAutoPollWatches)) return;
  int Full = Code;
  const uint32_t Now = zvclock::TickCountMs();
  if (Code == kPollPeriodic) {
    // The unsigned difference survives a wrap of the tick count: from 0xFFFFFF00 to 0x100 is 512
    // ms, still under the interval of 567.
    if (W->LastUpdate && Now - W->LastUpdate < W->Interval) return;
    Full = 0;
  } else if (Code == 3 || Code == 4 || Code == 5) {
    Full = 1;
  }
  // A tick count of 0 is stored as 1, since 0 stands for no refresh yet.
  W->LastUpdate = Now ? Now : 1;
  W->Interval = kProfilingInterval;
  W->Refresh(Full);
}

void UpdateProfilingWindow() {
  if (Instance) Instance->Refresh(1);
}

ZvProfilingWindow* CreateProfilingWindow(QMainWindow* Host) {
  if (ZvConfig.DebugModule != 1 || !Host || Instance) return Instance;
  auto* W = new ZvProfilingWindow(Host);
  // False when the main window has no saved place for this dock; then it goes to the bottom,
  // tabbed with a watch dock if there is one.
  if (!Host->restoreDockWidget(W)) {
    QDockWidget* Watch = nullptr;
    for (QDockWidget* D : Host->findChildren<QDockWidget*>())
      if (D != W && D->objectName().startsWith("ZvWatch")) Watch = D;
    Host->addDockWidget(Qt::BottomDockWidgetArea, W);
    if (Watch) Host->tabifyDockWidget(Watch, W);
  }
  return W;
}

ZV_COMPONENT(ProfilingWindow, kLayerViews) {
  TargetSeams.UpdateProfilingWindow = &UpdateProfilingWindow;
  AddStartupStep(kStartupPostInit, 70, [] { CreateProfilingWindow(MainWindow); });
}
