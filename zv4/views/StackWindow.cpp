/*
 * Fills a dock's tree with one row per stack frame and keeps the rows in step with the CPU. Poll
 * codes drive it: a periodic poll leads to Refresh, which rebuilds when the PC or the run state
 * differs from what the rows were made for, while symbol, process and thread changes go through
 * Reset. Reset empties the tree and spoils the remembered PC, so the frames themselves come with a
 * later Refresh. Refresh and ShowStale do nothing until a first Reset has set Active.
 */
#include "StackWindow.h"

#include <QAction>
#include <QActionGroup>
#include <QHeaderView>
#include <QMenu>
#include <QStyledItemDelegate>

#include "CpuHooks.h"
#include "DockPlacement.h"
#include "TargetMemory.h"
#include "TargetSteps.h"
#include "ZvConfig.h"
#include "ZvFocus.h"
#include "ZvPoll.h"
#include "ZvPreferences.h"
#include "ZvRegistry.h"
#include "ZvWatchItem.h"

ZvStackWindow* StackWindow = nullptr;

namespace {
bool HasStackSupport(uint32_t Cpu) {
  return Cpu == kCpuCr16c || Cpu == kCpuCr16cPlus || Cpu == kCpuCortexM || Cpu == kCpuM14k || Cpu == kCpuXtensa;
}
}  // namespace

ZvStackWindow::ZvStackWindow() : QDockWidget(nullptr) {
  setObjectName("ZvStack");
  setWindowTitle("Call Stack");
  Tree = new QTreeWidget(this);
  Tree->setSortingEnabled(false);
  Tree->setUniformRowHeights(true);
  Tree->setWordWrap(false);
  Tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
  Tree->setTabKeyNavigation(false);
  Tree->setSelectionBehavior(QAbstractItemView::SelectRows);
  Tree->setSelectionMode(QAbstractItemView::SingleSelection);
  // The hook and the delegate it returns may both be null; the tree then keeps Qt's default
  // delegate.
  if (WatchOps.NewWatchDelegate)
    if (QStyledItemDelegate* delegate = WatchOps.NewWatchDelegate(Tree)) Tree->setItemDelegate(delegate);
  Tree->setFont(ZvPreferences.TextFont);
  Tree->setColumnCount(2);
  Tree->setHeaderLabels({"Address", "Symbol"});
  // Room for 25 characters: a cell 8 pixels wide gives 200. The lower bound of 1 keeps the column
  // from collapsing when the cell width is 0.
  Tree->setColumnWidth(0, 25 * std::max(1, ZvPreferences.TextCell.width()));
  Tree->setContextMenuPolicy(Qt::CustomContextMenu);
  setWidget(Tree);

  Menu = new QMenu(this);
  GoToSourceAction = Menu->addAction(QIcon(":/A2_Text.ico"), "Go To Source Code");
  Menu->addSeparator();
  ShowAnalyzedAction = Menu->addAction("Show Analyzed");
  ShowAllAction = Menu->addAction("Show All");
  // An action group is exclusive by default, so checking one of the two modes unchecks the other.
  auto* group = new QActionGroup(this);
  for (QAction* a : {ShowAnalyzedAction, ShowAllAction}) {
    a->setCheckable(true);
    group->addAction(a);
  }
  // setChecked does not emit triggered, so setting the initial state runs neither ShowAnalyzed nor
  // ShowAll.
  const bool analyzed = ZvPreferences.Flags & kPrefStackShowAnalyzed;
  ShowAnalyzedAction->setChecked(analyzed);
  ShowAllAction->setChecked(!analyzed);

  connect(GoToSourceAction, &QAction::triggered, this, &ZvStackWindow::GotoSource);
  connect(ShowAnalyzedAction, &QAction::triggered, this, &ZvStackWindow::ShowAnalyzed);
  connect(ShowAllAction, &QAction::triggered, this, &ZvStackWindow::ShowAll);
  connect(Tree, &QTreeWidget::itemDoubleClicked, this, &ZvStackWindow::ItemDoubleClicked);
  connect(Tree, &QTreeWidget::itemCollapsed, this, &ZvStackWindow::ItemCollapsed);
  connect(Tree, &QTreeWidget::itemExpanded, this, &ZvStackWindow::ItemExpanded);
  connect(Tree, &QWidget::customContextMenuRequested, this, &ZvStackWindow::CustomContextMenuRequested);
  PlaceDebugDock(this, true);
}

ZvStackWindow::~ZvStackWindow() {
  // The poll callback and the stale callback test this pointer, so they do nothing once the window
  // is gone.
  if (StackWindow == this) StackWindow = nullptr;
}

// The complement differs from the current PC whatever its value, 0 included, so the comparison in
// Refresh cannot match while the PC stays where it is.
void ZvStackWindow::ForceRebuild() { LastPc.Address = ~CpuHooks.CpuPc.Address; }

void ZvStackWindow::Reset() {
  if (Active) Tree->clear();
  ForceRebuild();
  Active = true;
  // With a supported CPU the tree stays empty here until the next Refresh, unless the target is
  // stale: then its message row appears at once.
  if (HasStackSupport(ZvConfig.Cpu)) {
    if (const char* Text = TargetStaleText()) ShowStale(Text);
    return;
  }
  // This row stays, because Refresh and ShowStale return early for such a CPU.
  auto* item = new ZvWatchItem(Tree);
  item->AddressText = item->ValueText = "Stack information is not available for current CPU";
  item->setText(1, item->ValueText);
}

void ZvStackWindow::ShowStale(const char* Text) {
  if (!HasStackSupport(ZvConfig.Cpu) || !Active) return;
  ForceRebuild();
  Tree->clear();
  if (!Text) {
    Refresh();  // (a hidden window rebuilds once it shows)
    return;
  }
  // No frames of a target that does not answer: the one row that says so.
  auto* item = new ZvWatchItem(Tree);
  item->AddressText = item->ValueText = QString::fromLatin1(Text);
  item->setText(1, item->ValueText);
}

void ZvStackWindow::Refresh() {
  if (!HasStackSupport(ZvConfig.Cpu) || !Active) return;
  if (CheckTargetStale()) return;
  const CpuLocation pc = CpuHooks.CpuPc;
  const bool running = CpuHooks.CpuRunning != 0;
  // The run state counts as well as the PC: rows made while running are empty, and a stop at the
  // same address must still fill them.
  if (pc.Space == LastPc.Space && pc.Address == LastPc.Address && running == MadeRunning) return;
  // Tested before LastPc is stored: a hidden tree keeps the old value, so the first Refresh after
  // it shows still sees a difference and rebuilds.
  if (Tree->visibleRegion().isEmpty()) return;
  LastPc = pc;
  MadeRunning = running;
  Tree->setUpdatesEnabled(false);
  Tree->clear();
  // While the CPU runs the tree stays empty, and the title remains that of the last frames built.
  if (!CpuHooks.CpuRunning) {
    QString title;
    const StackList frames = BuildCallStack(ThreadStack, &title);
    setWindowTitle(title);
    FillTree(frames);
  }
  Tree->setUpdatesEnabled(true);
}

// Only appends, in the order of Frames, so the caller clears the tree first. The return address
// text goes into AddressText and is not put in a column here.
void ZvStackWindow::FillTree(const StackList& Frames) {
  const bool showAll = !(ZvPreferences.Flags & kPrefStackShowAnalyzed);
  for (const StackEntry& f : Frames) {
    const StackRowView row = DescribeFrame(f, showAll);
    auto* item = new ZvWatchItem(Tree);
    item->Location = {f.Space, f.Address};
    item->Name = row.Address;
    item->AddressText = row.RaText;
    item->ValueText = row.Symbol;
    item->setText(0, item->Name);
    item->setText(1, item->ValueText);
  }
}

void ZvStackWindow::GotoSource(bool) { ItemDoubleClicked(Tree->currentItem(), 0); }

void ZvStackWindow::ItemDoubleClicked(QTreeWidgetItem* Item, int) {
  // A frame's code address, or a local's memory: a register or an unknown slot moves nothing.
  CpuLocation at{0, 0};
  if (!WatchOps.WatchItemAddress(dynamic_cast<ZvWatchItem*>(Item), &at)) return;
  ZvNotifyFocusRange(int(FocusSender::Other), int(FocusType::Double), at, CpuLocation{0, 0}, true);
}

// Changing the mode does not move the PC, so without ForceRebuild the Refresh would return early
// and leave the old rows.
void ZvStackWindow::ShowAnalyzed(bool) {
  ZvPreferences.Flags |= kPrefStackShowAnalyzed;
  ForceRebuild();
  Refresh();
}

void ZvStackWindow::ShowAll(bool) {
  ZvPreferences.Flags &= ~kPrefStackShowAnalyzed;
  ForceRebuild();
  Refresh();
}

void ZvStackWindow::ItemCollapsed(QTreeWidgetItem* Item) {
  if (auto* item = dynamic_cast<ZvWatchItem*>(Item); item && WatchOps.WatchItemCollapsed)
    WatchOps.WatchItemCollapsed(item);
}

void ZvStackWindow::ItemExpanded(QTreeWidgetItem* Item) {
  if (auto* item = dynamic_cast<ZvWatchItem*>(Item); item && WatchOps.WatchItemExpanded)
    WatchOps.WatchItemExpanded(item);
}

void ZvStackWindow::CustomContextMenuRequested(const QPoint& Pos) {
  Menu->popup(Tree->viewport()->mapToGlobal(Pos));
}

void CreateStackWindow() {
  if (!StackWindow) StackWindow = new ZvStackWindow();
}

void StackPoll(void*, int Code) {
  ZvStackWindow* w = StackWindow;
  if (!w) return;
  CheckTargetStale();
  switch (Code) {
    case kPollPeriodic:
      if (ZvConfig.DebugFlags & kDebugFlagWatches) w->Refresh();
      break;
    case kPollClearChangeMarks:
      // A ThreadStack other than 0:0 comes from a thread change. It is dropped here, and Reset is
      // needed because the PC may be unchanged although the frames now belong to another stack.
      if (w->ThreadStack.Space == 0 && w->ThreadStack.Address == 0) {
        w->Refresh();
      } else {
        w->ThreadStack = {0, 0};
        w->Reset();
      }
      break;
    // Clearing Active keeps Refresh from building frames while the symbols are being replaced; the
    // Reset after the load turns it on again.
    case kPollSymbolsReplacing:
      if (w->Active) w->Tree->clear();
      w->Active = false;
      break;
    case kPollSymbolsLoaded:
    case kPollProcessChanged:
    case kPollOtherModule:
      w->ThreadStack = {0, 0};
      w->Reset();
      break;
    // The stack is stored before Reset, since the next Refresh passes it to BuildCallStack.
    case kPollThreadChanged:
      w->ThreadStack = SelectedThreadStack();
      w->Reset();
      break;
    case kPollFontChanged: w->Tree->setFont(ZvPreferences.TextFont); break;
    default: break;
  }
}

ZV_COMPONENT(StackWindow, kLayerViews) {
  // The callback is registered apart from the window's lifetime, hence the test for null.
  TargetStaleChanged.Add([](const char* Text) {
    if (StackWindow) StackWindow->ShowStale(Text);
  });
  AddStartupStep(kStartupDocks, 10, &CreateStackWindow);
  AddStartupStep(kStartupPostInit, 67, [] {
    // The lookup keeps the poll entry from being added twice.
    if (!FindPollEntry(nullptr, &StackPoll)) AddPollEntry(nullptr, &StackPoll);
  });
}
