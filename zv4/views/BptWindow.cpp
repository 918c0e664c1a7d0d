/*
 * Lists the breakpoint table in a dock and passes the user's changes back to run control. Fill
 * turns table entries into rows through DescribeBreakpoint, and row i stands for table entry i;
 * toggling, deleting and jumping rely on that index. User actions change the table and not the
 * rows, which are brought up to date by UpdateBptViews together with the marks in the disassembly
 * and source windows. Filling and a signal blocker keep a refill from being taken for the user's
 * clicks.
 */
#include "BptWindow.h"

#include <QAction>
#include <QKeyEvent>
#include <QMainWindow>
#include <QSignalBlocker>
#include <QToolBar>
#include <cstring>

#include "OutsideTextView.h"
#include "AsmWindow.h"
#include "Breakpoints.h"
#include "DockPlacement.h"
#include "RunControl.h"
#include "TargetSeams.h"
#include "ZvConfig.h"
#include "ZvEvents.h"
#include "ZvFocus.h"
#include "ZvMainWindow.h"
#include "ZvPreferences.h"
#include "ZvRegistry.h"

ZvBptWindow* BptWindow = nullptr;

namespace {
constexpr uint32_t kDebugFlagAutoBpts = 0x02;
// Longest piece of the symbol's brace text that goes into the Info column.
constexpr int kInfoMax = 255;

QString LocationText(int32_t Space, uint32_t Address) {
  char text[64];
  SdbLocation loc(Space, Address);
  SdbFormatLocation(text, &loc, true);
  return QString::fromLatin1(text);
}
}  // namespace

// Works out texts and states of one row without touching the window. A symbol may carry a prefix
// in braces: "{main.c, 12}Loop" with offset 4 gives the address "Loop+0x4", the info "main.c, 12"
// and the full symbol as tip.
BptRowView DescribeBreakpoint(const BptEntry& E) {
  BptRowView row;
  row.Toggleable = E.Origin == 0;
  // Entries of another origin than 0 show a fixed check mark, as they cannot be toggled.
  row.Checked = E.Origin != 0 || E.Enabled;
  row.Loaded = E.Loaded != 0;
  // Being loaded outweighs a reason left in NotSet.
  row.NotSet = E.NotSet != kBptNotSetNone && !row.Loaded;
  if (row.NotSet)
    row.NotSetToolTip = QString("Not set in the target when the CPU last started: %1.")
                            .arg(QString::fromLatin1(BreakpointNotSetText(E.NotSet)));
  // The symbol text is a fixed field: never read past it.
  const QString symbol = QString::fromLatin1(E.Symbol, int(strnlen(E.Symbol, sizeof E.Symbol)));
  if (!symbol.isEmpty()) {
    QString name = symbol;
    const int close = symbol.indexOf('}');
    if (close >= 0) {
      row.AddressToolTip = symbol;
      name = symbol.mid(close + 1);
    }
    // A symbol replaces the numeric address; the offset is added in hex if it is not 0.
    row.Address = E.Offset ? name + QString::asprintf("+0x%X", E.Offset) : name;
  } else if (E.Size == 1) {
    row.Address = LocationText(E.Space, E.Address);
  } else {
    // The end is inclusive: address 0x100 with size 4 reads as 0x100 to 0x103.
    row.Address = LocationText(E.Space, E.Address) + ".." + LocationText(E.Space, E.Address + E.Size - 1);
  }
  row.Type = QString::fromLatin1(BreakpointTypeName(E.Type));
  // The first match wins: origin, then a relocatable location, then the text in braces. For a
  // relocatable entry with a symbol this column is where the raw location still shows.
  if (E.Origin == 1) {
    row.Info = "Automatic breakpoint";
  } else if (E.Origin == 2) {
    row.Info = "Invoke boot ROM";
  } else if (E.Space == kLocRelocatable) {
    row.Info = LocationText(E.Space, E.Address);
  } else {
    const int open = symbol.indexOf('{'), close = symbol.indexOf('}');
    // Requires the closing brace after the opening one, or the length would be negative.
    if (open >= 0 && close > open) row.Info = symbol.mid(open + 1, std::min(close - open - 1, kInfoMax));
  }
  // Said in words too: a greyed row alone does not tell why.
  if (row.NotSet) row.Info = row.Info.isEmpty() ? "Not set in the target" : row.Info + " (not set in the target)";
  return row;
}

// Delete removes the entry of the current row. The item is not used after the call, because a
// refill of the tree can delete it.
void ZvBptTree::keyPressEvent(QKeyEvent* E) {
  if (E->key() == Qt::Key_Delete) {
    if (QTreeWidgetItem* item = currentItem()) {
      while (item->parent()) item = item->parent();
      DeleteBreakpoint(uint32_t(indexOfTopLevelItem(item)));
    }
  }
  QTreeWidget::keyPressEvent(E);
}

ZvBptWindow::ZvBptWindow() : QDockWidget(nullptr) {
  setObjectName("ZvBpt");
  setWindowTitle("Breakpoints");
  // A main window inside the dock, so that the list can have a toolbar of its own. setWidget below
  // hands it to the dock.
  auto* inner = new QMainWindow(nullptr, Qt::WindowFlags());
  auto* bar = inner->addToolBar("Breakpoints");
  bar->setIconSize(QSize(16, 16));
  Tree = new ZvBptTree(inner);
  Tree->setUniformRowHeights(true);
  Tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
  Tree->setDragDropMode(QAbstractItemView::NoDragDrop);
  Tree->setSelectionMode(QAbstractItemView::SingleSelection);
  Tree->setRootIsDecorated(false);
  Tree->setColumnCount(3);
  Tree->setHeaderLabels({"Address", "Type", "Info"});
  Tree->setFont(ZvPreferences.TextFont);
  // At least 1, so a cell width of 0 does not collapse the columns.
  const int cell = std::max(1, ZvPreferences.TextCell.width());
  Tree->setColumnWidth(0, 30 * cell);
  Tree->setColumnWidth(1, 11 * cell);
  inner->setCentralWidget(Tree);

  GoToSourceAction = new QAction(QIcon(":/A2_Text.ico"), "Go To &Source Code", this);
  DeleteAction = new QAction(QIcon(":/C6_Exit.ico"), "&Delete", this);
  DeleteAllAction = new QAction(QIcon(":/Defaults.ico"), "Delete &All Breakpoints", this);
  AutoBreakpointsAction = new QAction(QIcon(":/Sync.ico"), "Automatic Breakpoints", this);
  AutoBreakpointsAction->setCheckable(true);
  bar->addAction(GoToSourceAction);
  bar->addSeparator();
  bar->addAction(DeleteAction);
  bar->addAction(DeleteAllAction);
  bar->addSeparator();
  bar->addAction(AutoBreakpointsAction);
  // The tree gets the same actions as the toolbar; with ActionsContextMenu they form its context
  // menu.
  Tree->addActions({GoToSourceAction, DeleteAction, DeleteAllAction, AutoBreakpointsAction});
  Tree->setContextMenuPolicy(Qt::ActionsContextMenu);
  setWidget(inner);

  connect(GoToSourceAction, &QAction::triggered, this, &ZvBptWindow::JumpToSource);
  connect(DeleteAction, &QAction::triggered, this, &ZvBptWindow::DeleteBpt);
  connect(DeleteAllAction, &QAction::triggered, this, &ZvBptWindow::DeleteAll);
  connect(AutoBreakpointsAction, &QAction::triggered, this, &ZvBptWindow::AutoBreakpoints);
  connect(Tree, &QTreeWidget::itemChanged, this, &ZvBptWindow::ItemChanged);
  connect(Tree, &QTreeWidget::itemDoubleClicked, this, &ZvBptWindow::ItemDoubleClicked);
  PlaceDebugDock(this, true);
  Fill();
}

ZvBptWindow::~ZvBptWindow() {
  if (BptWindow == this) BptWindow = nullptr;
}

// Updates rows in place and creates or deletes just the difference, so the current row and scroll
// position can outlast a refill. Surplus rows are removed at the end; takeTopLevelItem gives up
// ownership, hence the delete.
void ZvBptWindow::Fill() {
  Filling = true;
  // setCheckState and setText would emit itemChanged, and ItemChanged would treat a new check mark
  // as the user's and call EnableBreakpoint.
  QSignalBlocker block(Tree);
  Tree->setUpdatesEnabled(false);
  // Limited to the table's capacity, whatever Count says.
  const int count = int(std::min(BptTable.Count, kBptTableSize));
  for (int i = 0; i < count; ++i) {
    const BptRowView row = DescribeBreakpoint(BptTable.Entries[i]);
    QTreeWidgetItem* item = Tree->topLevelItem(i);
    if (!item) {
      item = new QTreeWidgetItem();
      Tree->addTopLevelItem(item);
    }
    // The other flags are kept; the enabled bit is set both ways because a reused row may have
    // shown an entry of another origin.
    Qt::ItemFlags flags = item->flags() | Qt::ItemIsUserCheckable;
    flags.setFlag(Qt::ItemIsEnabled, row.Toggleable);
    item->setFlags(flags);
    item->setCheckState(0, row.Checked ? Qt::Checked : Qt::Unchecked);
    item->setText(0, row.Address);
    item->setText(1, row.Type);
    item->setText(2, row.Info);
    // A breakpoint the target did not take is greyed like an entry that cannot be used,
    // and every column says why.
    const QColor notSet = Tree->palette().color(QPalette::Disabled, QPalette::Text);
    // Green means loaded in the target, black not loaded, grey refused by it.
    item->setForeground(0, row.NotSet ? notSet : QColor(row.Loaded ? Qt::darkGreen : Qt::black));
    item->setForeground(1, row.NotSet ? notSet : Tree->palette().color(QPalette::Text));
    item->setForeground(2, row.NotSet ? notSet : Tree->palette().color(QPalette::Text));
    QString addressTip = row.AddressToolTip;
    if (row.NotSet) addressTip = addressTip.isEmpty() ? row.NotSetToolTip : addressTip + "\n" + row.NotSetToolTip;
    // The symbol comes from a project or a program's file: its tip shows it as it is.
    item->setToolTip(0, ZvTextTip(addressTip));
    item->setToolTip(1, row.NotSetToolTip);
    item->setToolTip(2, row.NotSetToolTip);
  }
  while (Tree->topLevelItemCount() > count) delete Tree->takeTopLevelItem(count);
  {
    QSignalBlocker blockAction(AutoBreakpointsAction);
    AutoBreakpointsAction->setChecked(ZvConfig.DebugFlags & kDebugFlagAutoBpts);
  }
  Tree->setUpdatesEnabled(true);
  Filling = false;
}

// Gives the table index of the current row, or -1 without one.
int ZvBptWindow::CurrentRow() const {
  QTreeWidgetItem* item = Tree->currentItem();
  if (!item) return -1;
  while (item->parent()) item = item->parent();
  return Tree->indexOfTopLevelItem(item);
}

void ZvBptWindow::JumpToSource(bool) {
  const int row = CurrentRow();
  // The row is checked against the table as it is now, which may have become shorter than the
  // list.
  if (row < 0 || uint32_t(row) >= BptTable.Count) return;
  const BptEntry& e = BptTable.Entries[row];
  ZvNotifyFocusRange(int(FocusSender::Other), int(FocusType::Double), CpuLocation{e.Space, e.Address},
                     CpuLocation{0, 0}, true);
}

void ZvBptWindow::DeleteBpt(bool) {
  const int row = CurrentRow();
  if (row >= 0) DeleteBreakpoint(uint32_t(row));
}

void ZvBptWindow::DeleteAll(bool) { DeleteAllBreakpoints(); }

// The setting has to change first, so that resolving the breakpoints works with the new value.
void ZvBptWindow::AutoBreakpoints(bool On) {
  SetAutomaticBreakpoints(On);
  ResolveBreakpoints();
}

// The check box sits in column 0, so changes to other columns are ignored. The new state is read
// from the item, which has already changed when the signal arrives.
void ZvBptWindow::ItemChanged(QTreeWidgetItem* Item, int Column) {
  if (Filling || Column != 0) return;
  while (Item->parent()) Item = Item->parent();
  const int row = Tree->indexOfTopLevelItem(Item);
  if (row >= 0) EnableBreakpoint(uint32_t(row), Item->checkState(0) == Qt::Checked);
}

void ZvBptWindow::ItemDoubleClicked(QTreeWidgetItem* Item, int) {
  // JumpToSource works on the current row, so the clicked one has to become current first.
  if (Item) Tree->setCurrentItem(Item);
  JumpToSource(false);
}

void CreateBptWindow() {
  if (!BptWindow) BptWindow = new ZvBptWindow();
}

void ShowBptWindow() {
  if (BptWindow) RaiseDebugDock(BptWindow);
}

// Refreshes the three views that show breakpoints: this list, the disassembly marks and the source
// marks. The result 85 means that the caller is to do the work itself; otherwise the GUI thread
// has already done it.
void UpdateBptViews() {
  // Another thread: the GUI thread runs this again on event 1008 and we wait for it.
  if (ZvMarshalToGuiThread(kZvUpdateBptViews) != 85) return;
  if (BptWindow) BptWindow->Fill();
  AsmUpdateBptMarks();
  MainWindowEvents.UpdateSrcBptMarks();
}

// The refresh is reachable both as a main window event and through TargetSeams. It may be called
// before the startup step has made the window: the list is then skipped and the marks are still
// updated.
ZV_COMPONENT(BptWindow, kLayerViews) {
  AddStartupStep(kStartupDocks, 10, &CreateBptWindow);
  AddActionHandler("actionBreakpoints", &ShowBptWindow);
  MainWindowEvents.UpdateBptViews.Add(&UpdateBptViews);
  TargetSeams.UpdateBptViews = &UpdateBptViews;
}
