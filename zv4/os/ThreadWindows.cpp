/*
 * Keeps the thread docks in step with the target. Each poll code reaches Refresh, which lets the
 * view object rebuild its row texts and then copies the rewritten cells into the tree; a click
 * goes the other way, from the item's index to the view's row. LastRefresh and Interval slow the
 * periodic polls down while the tree is hidden. The global window pointers are set in PollWindow
 * and cleared by the destructors, so a dock may vanish at any time between polls.
 */
#include "ThreadWindows.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QTreeWidget>
#include <algorithm>

#include "CallStack.h"
#include "Clock.h"
#include "DockPlacement.h"
#include "OsDocks.h"
#include "OsAwareness.h"
#include "ZvAddressExpr.h"
#include "ZvConfig.h"
#include "ZvPoll.h"
#include "ZvPreferences.h"
#include "ZvRegistry.h"

ZvKzThreadWindow* KzThreadWindow = nullptr;
ZvDaxThreadWindow* DaxThreadWindow = nullptr;

namespace {
constexpr int kItemType = 1000;
// Milliseconds between periodic refreshes while no part of the tree can be seen.
constexpr uint32_t kHiddenInterval = 1234;
}  // namespace

ZvThreadDock::ZvThreadDock(const char* ObjectName, uint32_t OpenBit) : QDockWidget(nullptr), OpenBit(OpenBit) {
  // Has to come before the header labels, which choose "State" or "Status" by this name.
  setObjectName(ObjectName);
  // Closing the dock deletes it; PollWindow builds a new one only at the next kPollSymbolsLoaded.
  setAttribute(Qt::WA_DeleteOnClose);
  PlaceDebugDock(this, true);
  setWindowTitle("Threads");
  Tree = new QTreeWidget(this);
  Tree->setColumnCount(kThreadColumns);
  Tree->setHeaderLabels({"Address", "Task", "CPU load", "Stack used", "Stack left", objectName() == "ZvKzThread" ? "State" : "Status"});
  for (int c : {0, 2, 3}) Tree->headerItem()->setTextAlignment(c, Qt::AlignCenter);
  Tree->headerItem()->setTextAlignment(4, Qt::AlignRight | Qt::AlignVCenter);
  Tree->setFont(ZvPreferences.TextFont);
  const int cell = std::max(ZvPreferences.TextCell.width(), QFontMetrics(Tree->font()).horizontalAdvance('0'));
  Tree->setColumnWidth(0, 9 * cell);
  Tree->setColumnWidth(1, 7 * cell);
  for (int c = 2; c <= 4; ++c) Tree->header()->setSectionResizeMode(c, QHeaderView::ResizeToContents);
  SetUpRowTree(Tree);
  setWidget(Tree);
  connect(this, &QDockWidget::topLevelChanged, this, &ZvThreadDock::TopLevelChanged);
  connect(this, &QDockWidget::visibilityChanged, this, &ZvThreadDock::VisibilityChanged);
  connect(Tree, &QTreeWidget::itemClicked, this, &ZvThreadDock::ItemClicked);
  SetThreadWindowOpen(OpenBit, true);
}

ZvThreadDock::~ZvThreadDock() { SetThreadWindowOpen(OpenBit, false); }

void ZvThreadDock::Refresh(int Code) {
  bool full = false;
  switch (Code) {
    case kPollSymbolsReplacing: return;
    case kPollSymbolsLoaded:
    case kPollProcessChanged:
    case kPollOtherModule:
      LookupSymbols();
      // With the old items gone, ShowRows creates each one anew and fills all its cells, whatever
      // their Written flags say.
      Tree->clear();
      LastRefresh = Interval = 0;
      [[fallthrough]];
    case kPollClearChangeMarks:
      SelectedThreadContext = {0, 0};
      Tree->setCurrentItem(nullptr);
      full = true;
      break;
    case kPollPeriodic:
      // An Interval of 0 lets each periodic poll through; the other codes do not wait at all.
      if (zvclock::TickCountMs() - LastRefresh < Interval) return;
      break;
    default: break;
  }
  LastRefresh = zvclock::TickCountMs();
  Interval = Tree->visibleRegion().isEmpty() ? kHiddenInterval : 0;
  Tree->setUpdatesEnabled(false);
  RefreshView(full);
  ShowRows();
  FitTaskColumn();
  Tree->setUpdatesEnabled(true);
}

void ZvThreadDock::FitTaskColumn() {
  // The Task column starts 7 characters wide; longer task names widen it as far as the
  // tree has room beside the other columns (the last one keeps what its texts need).
  const int cell = std::max(ZvPreferences.TextCell.width(), QFontMetrics(Tree->font()).horizontalAdvance('0'));
  const int least = 7 * cell;
  // The base class pointer is needed because QTreeView redeclares sizeHintForColumn as protected,
  // while it is public in QAbstractItemView.
  const QAbstractItemView* view = Tree;  // the texts' widths, as the view measures them
  int others = view->sizeHintForColumn(kThreadColumns - 1);
  for (int c = 0; c < kThreadColumns - 1; ++c)
    if (c != 1) others += Tree->columnWidth(c);
  const int room = Tree->viewport()->width() - others;
  // The minimum wins over a lack of room, even a negative one: with least 56 and a text width of
  // 120, room 90 gives 90 and room 40 gives 56.
  const int width = std::max(least, std::min(view->sizeHintForColumn(1), room));
  if (width != Tree->columnWidth(1)) Tree->setColumnWidth(1, width);
}

void ZvThreadDock::ShowRows() {
  const std::vector<const ThreadRowText*> rows = ViewRows();
  for (size_t i = 0; i < rows.size(); ++i) {
    const ThreadRowText& row = *rows[i];
    QTreeWidgetItem* item = Tree->topLevelItem(int(i));
    // The row's kind is kept in the item's UserRole data; a row of another kind gets a new item,
    // since span and alignment are set only at creation.
    const bool created = !item || item->data(0, Qt::UserRole).toInt() != row.Kind;
    if (created) {
      delete item;
      item = new QTreeWidgetItem(kItemType);
      Tree->insertTopLevelItem(int(i), item);
      item->setData(0, Qt::UserRole, row.Kind);
      // Works only on an item that is already in a tree, so the insertion comes first.
      item->setFirstColumnSpanned(row.Kind == kThreadRowMessage);
      if (row.Kind != kThreadRowMessage) item->setTextAlignment(0, Qt::AlignRight | Qt::AlignVCenter);
      item->setTextAlignment(2, Qt::AlignCenter);
      item->setTextAlignment(3, Qt::AlignCenter);
      item->setTextAlignment(4, Qt::AlignRight | Qt::AlignVCenter);
    }
    for (int c = 0; c < kThreadColumns; ++c) {
      // A cell not rewritten by the last refresh keeps its text and colour; a new item has none
      // yet and takes them all.
      if (!row.Written[c] && !created) continue;
      SetCell(item, c, row.Text[c], row.Red[c]);
    }
  }
  TrimRows(Tree, int(rows.size()));
}

void ZvThreadDock::TopLevelChanged(bool TopLevel) {
  if (TopLevel) FitFloatingDock(this, Tree);
  // The next periodic poll refreshes at once instead of waiting out the hidden interval.
  Interval = 0;
}

void ZvThreadDock::VisibilityChanged(bool) { Interval = 0; }

void ZvThreadDock::ItemClicked(QTreeWidgetItem* Item, int) {
  const int index = Tree->indexOfTopLevelItem(Item);
  if (index >= 0 && size_t(index) < ViewRows().size()) SelectRow(size_t(index));
}

// ---- Kz
ZvKzThreadWindow::ZvKzThreadWindow() : ZvThreadWindowOf("ZvKzThread", kThreadWindowKz) {
  OsThreadSelect.SelectKzCurrentThread = [] {
    // The hook goes through the global, which is still null while this constructor runs:
    // PollWindow assigns it afterwards.
    if (KzThreadWindow) KzThreadWindow->View.SelectCurrent();
  };
}
ZvKzThreadWindow::~ZvKzThreadWindow() {
  OsThreadSelect.SelectKzCurrentThread = nullptr;
  if (KzThreadWindow == this) KzThreadWindow = nullptr;
}

// ---- Dax
ZvDaxThreadWindow::ZvDaxThreadWindow() : ZvThreadWindowOf("ZvDaxThread", kThreadWindowDax) {
  OsThreadSelect.SelectDaxActiveTask = [] {
    if (DaxThreadWindow) DaxThreadWindow->View.SelectActive();
  };
}
ZvDaxThreadWindow::~ZvDaxThreadWindow() {
  OsThreadSelect.SelectDaxActiveTask = nullptr;
  if (DaxThreadWindow == this) DaxThreadWindow = nullptr;
}

namespace {
bool Defined(const char* Name) {
  SdbLocation at;
  return GetSymbolAddress(Name, &at, kResolveSilent) == kAddrFound && at.Kind != kLocRelocatable;
}

template <class Window>
void PollWindow(Window*& W, const char* Symbol, int Code) {
  if (Code == kPollSymbolsLoaded) {
    if (!Defined(Symbol)) {
      // W refers to the global pointer, and the window's destructor sets that to null, so no reset
      // is needed here.
      delete W;
      return;
    }
    if (!W) W = new Window();
  }
  if (W) W->Refresh(Code);
}
}  // namespace

void OsThreadWindowPoll(void*, int Code) {
  // Only periodic polls depend on the flag; symbol loads still create and delete the docks.
  if (Code == kPollPeriodic && !(ZvConfig.DebugFlags & kDebugFlagWatches)) return;
  PollWindow(DaxThreadWindow, "daxTaskAnchor", Code);
  PollWindow(KzThreadWindow, "VtKzProfileData", Code);
}

ZV_COMPONENT(OsThreadWindows, kLayerViews) {
  SelectedThreadStack.Set([] { return SelectedThreadContext; });
  AddStartupStep(kStartupPostInit, 66, [] {
    // The search keeps a repeated run of this step from adding a second entry, which would refresh
    // the docks twice per poll.
    if (!FindPollEntry(nullptr, &OsThreadWindowPoll)) AddPollEntry(nullptr, &OsThreadWindowPoll);
  });
}
