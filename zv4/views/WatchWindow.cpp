/*
 * Shows the watch table as a dock with a three-column tree and keeps it in step with the target
 * and the project. RebuildWatchTree parses and sorts the table first, then makes one top-level row
 * per entry, so a row's index is also its table index and editing and deleting rely on that.
 * RefreshWatchTree rereads the values of existing rows, and WatchPollCallback chooses between the
 * two by its code. Expansion is carried across rebuilds as dotted name paths in ZvConfig, saved
 * while the old rows still exist and applied by the rebuild while ReExpandPending is set.
 */
#include "WatchWindow.h"

#include <QAction>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMenu>
#include <QScrollBar>

#include "OutsideTextView.h"
#include "StaleMarks.h"
#include "TargetMemory.h"
#include "WatchDelegate.h"
#include "WatchEdit.h"
#include "WatchFormat.h"
#include "WatchItems.h"
#include "WatchTable.h"
#include "ZvCommandTable.h"
#include "ZvConfig.h"
#include "ZvMainWindow.h"
#include "ZvPreferences.h"
#include "ZvRegistry.h"

ZvWatchWindow* WatchWindow = nullptr;

namespace {
constexpr int kMaxSavedDepth = 10;
constexpr int kMaxPathLevels = 5;
constexpr int kMaxPathText = 1023;
constexpr int kMaxComponentText = 255;

// Lists a parent before its children, as "a", "a.b", "a.b.c". A collapsed item ends its branch, so
// nothing open below it is saved.
void CollectExpanded(int Depth, QTreeWidgetItem* Item, const QString& Prefix, QStringList& List) {
  auto* w = dynamic_cast<ZvWatchItem*>(Item);
  if (!w || w->ExpandState != 2 || Depth >= kMaxSavedDepth) return;
  const QString path = Prefix.isEmpty() ? w->Name : Prefix + "." + w->Name;
  List << path;
  for (int i = 0; i < Item->childCount(); ++i) CollectExpanded(Depth + 1, Item->child(i), path, List);
}

QTreeWidgetItem* FindTopLevelWatch(const QString& Name) {
  for (int i = 0; i < WatchWindow->Tree->topLevelItemCount(); ++i)
    if (auto* w = dynamic_cast<ZvWatchItem*>(WatchWindow->Tree->topLevelItem(i)); w && w->Name == Name) return w;
  return nullptr;
}

void ExpandPath(QTreeWidgetItem* Item, QString Rest) {
  for (int level = 0; Item && level < kMaxPathLevels; ++level) {
    // Children are made by the itemExpanded handler, so the item has to be opened before the
    // search below can find them. With Rest "b.c" the loop opens the item, finds b, opens it,
    // finds c and opens that; a name that is missing leaves Item null and ends the walk.
    if (!Item->isExpanded()) Item->setExpanded(true);
    if (Rest.isEmpty()) return;
    const int dot = Rest.indexOf('.');
    const QString head = dot < 0 ? Rest : Rest.left(dot);
    Rest = dot < 0 ? QString() : Rest.mid(dot + 1);
    if (head.size() > kMaxComponentText) return;
    QTreeWidgetItem* next = nullptr;
    for (int i = 0; i < Item->childCount() && !next; ++i)
      if (auto* w = dynamic_cast<ZvWatchItem*>(Item->child(i)); w && w->Name == head) next = w;
    Item = next;
  }
}

// Raw watches only when resolved; the others by their type.
void ReadRow(ZvWatchItem* W, int Mode) {
  // A raw entry with Result 0 or 1 is not read and keeps the error text that RebuildWatchTree gave
  // it.
  if (W->Entry) {
    if (W->Entry->Result == 2) ReadRawWatch(W, Mode);
  } else {
    ReadWatchValue(W, Mode);
  }
  ShowWatchColumns(W);
}

// Reads Item and, unless it is Last or collapsed, its children until one gives Last.
QTreeWidgetItem* RefreshItemRange(QTreeWidgetItem* Item, QTreeWidgetItem* Last, int Mode) {
  if (auto* w = dynamic_cast<ZvWatchItem*>(Item)) ReadRow(w, Mode);
  // The return value is the last row handled, which need not be Last: RefreshWatchTree goes on
  // below it, so rows read by the recursion are not read twice.
  if (Item == Last || !Item->isExpanded()) return Item;
  QTreeWidgetItem* processed = Item;
  for (int i = 0; i < Item->childCount(); ++i) {
    processed = RefreshItemRange(Item->child(i), Last, Mode);
    if (processed == Last) return Last;
  }
  return processed;
}

// The target cannot be reached (its link is down, or it did not answer): nothing is read.
bool LinkDown() { return CheckTargetStale() != nullptr; }
}  // namespace

void ZvWatchTree::keyPressEvent(QKeyEvent* Event) {
  if (Event->key() == Qt::Key_Delete && WatchWindow) WatchWindow->DeleteWatch(true);
  QTreeWidget::keyPressEvent(Event);
}

ZvWatchWindow::ZvWatchWindow() {
  setObjectName("ZvWatches");
  setWindowTitle("Watch");
  setWindowIcon(QIcon(":/A3_Watch.ico"));
  Tree = new ZvWatchTree(this);
  Tree->setObjectName("ZvWatchTree");
  Tree->setColumnCount(3);
  Tree->setHeaderLabels({"Name", "Address", "Value"});
  const int cell = ZvPreferences.TextCell.width() > 0 ? ZvPreferences.TextCell.width() : 8;
  Tree->setColumnWidth(0, 25 * cell);
  Tree->setColumnWidth(1, 12 * cell);
  // The order of the rows must be that of the table, because WatchIndexOf uses the row as the
  // table index. The tree therefore does not sort; the header just shows the indicator, and its
  // signal makes SortIndicatorChanged sort the table.
  Tree->setSortingEnabled(false);
  Tree->header()->setSortIndicatorShown(true);
  Tree->header()->setSectionsClickable(true);
  Tree->setUniformRowHeights(true);
  Tree->setWordWrap(false);
  Tree->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
  Tree->setTabKeyNavigation(false);
  Tree->setSelectionMode(QAbstractItemView::SingleSelection);
  Tree->setSelectionBehavior(QAbstractItemView::SelectItems);
  Tree->setFont(ZvPreferences.TextFont);
  Tree->setItemDelegate(new ZvWatchDelegate(Tree));
  Tree->setContextMenuPolicy(Qt::CustomContextMenu);
  setWidget(Tree);

  EditAction = new QAction("&Edit Format...", this);
  DeleteAction = new QAction(QIcon(":/C6_Exit.ico"), "&Delete", this);
  UpdateAllAction = new QAction("Update All Items", this);
  UpdateVisibleAction = new QAction("Update Visible Items", this);
  ExpandAction = new QAction("Expand", this);
  ExpandAllAction = new QAction("Expand all", this);
  CollapseAction = new QAction("Collapse", this);
  CollapseAllAction = new QAction("Collapse all", this);
  CopyAction = new QAction("Copy", this);
  ViewMemoryAction = new QAction("View Memory", this);
  UpdateAllAction->setCheckable(true);
  UpdateVisibleAction->setCheckable(true);
  auto* group = new QActionGroup(this);
  group->addAction(UpdateAllAction);
  group->addAction(UpdateVisibleAction);
  CopyAction->setShortcut(QKeySequence::Copy);
  // A widget shortcut fires when the widget that holds the action has the focus, which is why the
  // action is added to the tree and not just to the menu.
  CopyAction->setShortcutContext(Qt::WidgetShortcut);
  Tree->addAction(CopyAction);
  Menu = new QMenu(this);
  Menu->addAction(EditAction);
  Menu->addAction(DeleteAction);
  Menu->addSeparator();
  Menu->addAction(UpdateAllAction);
  Menu->addAction(UpdateVisibleAction);
  Menu->addSeparator();
  Menu->addAction(ExpandAction);
  Menu->addAction(CollapseAction);
  Menu->addAction(ExpandAllAction);
  Menu->addAction(CollapseAllAction);
  Menu->addSeparator();
  Menu->addAction(CopyAction);
  Menu->addAction(ViewMemoryAction);
  connect(EditAction, &QAction::triggered, this, &ZvWatchWindow::EditWatch);
  connect(DeleteAction, &QAction::triggered, this, &ZvWatchWindow::DeleteWatch);
  connect(UpdateAllAction, &QAction::triggered, this, &ZvWatchWindow::UpdateAll);
  connect(UpdateVisibleAction, &QAction::triggered, this, &ZvWatchWindow::UpdateVisible);
  connect(ExpandAction, &QAction::triggered, this, &ZvWatchWindow::ExpandOne);
  connect(ExpandAllAction, &QAction::triggered, this, &ZvWatchWindow::ExpandAll);
  connect(CollapseAction, &QAction::triggered, this, &ZvWatchWindow::CollapseOne);
  connect(CollapseAllAction, &QAction::triggered, this, &ZvWatchWindow::CollapseAll);
  connect(CopyAction, &QAction::triggered, this, &ZvWatchWindow::Copy2Clipboard);
  connect(ViewMemoryAction, &QAction::triggered, this, &ZvWatchWindow::ViewMemory);
  connect(Tree, &QTreeWidget::customContextMenuRequested, this, &ZvWatchWindow::CustomContextMenuRequested);
  connect(Tree, &QTreeWidget::itemCollapsed, this, &ZvWatchWindow::ItemCollapsed);
  connect(Tree, &QTreeWidget::itemExpanded, this, &ZvWatchWindow::ItemExpanded);
  connect(Tree->header(), &QHeaderView::sortIndicatorChanged, this, &ZvWatchWindow::SortIndicatorChanged);
  // restoreDockWidget finds a saved place by object name, so the name must be set before this. It
  // answers false when no place is known, and the dock then goes to the bottom.
  if (MainWindow && !MainWindow->restoreDockWidget(this)) MainWindow->addDockWidget(Qt::BottomDockWidgetArea, this);
}

ZvWatchWindow::~ZvWatchWindow() {
  if (WatchWindow == this) WatchWindow = nullptr;
}

void ZvWatchWindow::PrepareMenu() {
  auto* w = dynamic_cast<ZvWatchItem*>(Tree->currentItem());
  if (w) {
    // The address the view opens: a member's or an element's own, as its Address column.
    SdbLocation at(w->Location.Kind, w->Location.Value + w->Offset);
    char text[128];
    SdbFormatLocation(text, &at, true);
    text[sizeof text - 1] = 0;
    ViewMemoryAction->setText(QString("View Memory @ %1").arg(QString::fromLocal8Bit(text)));
  } else {
    ViewMemoryAction->setText("View Memory");
  }
  ViewMemoryAction->setEnabled(w != nullptr);
  const bool all = ZvPreferences.Flags & kPrefWatchWindow;
  UpdateAllAction->setChecked(all);
  UpdateVisibleAction->setChecked(!all);
}

void ZvWatchWindow::CustomContextMenuRequested(const QPoint& At) {
  PrepareMenu();
  Menu->popup(Tree->viewport()->mapToGlobal(At));
}

// Climbs from a child to its watch, so a row at any depth gives the table index; -1 without an
// item or a window.
int WatchIndexOf(QTreeWidgetItem* Item) {
  if (!Item || !WatchWindow) return -1;
  while (Item->parent()) Item = Item->parent();
  return WatchWindow->Tree->indexOfTopLevelItem(Item);
}

void ZvWatchWindow::EditWatch(bool) {
  const int index = WatchIndexOf(Tree->currentItem());
  if (index < 0 || index >= kWatchTableSize || index >= WatchTable.Count) return;
  if (EditWatchFormat(&WatchTable.Entries[index]) == 1) RebuildWatchTree();
}

void ZvWatchWindow::DeleteWatch(bool) {
  const int index = WatchIndexOf(Tree->currentItem());
  if (index < 0 || index >= kWatchTableSize || !RemoveWatch(index)) return;
  RebuildWatchTree();
  // The rebuild replaced the rows, so the selection is set anew on the row now at this index. When
  // the bottom watch was deleted there is no such row, and nothing is selected here.
  if (QTreeWidgetItem* next = Tree->topLevelItem(index)) Tree->setCurrentItem(next);
}

void ZvWatchWindow::UpdateAll(bool) { ZvPreferences.Flags |= kPrefWatchWindow; }
void ZvWatchWindow::UpdateVisible(bool) { ZvPreferences.Flags &= ~kPrefWatchWindow; }
void ZvWatchWindow::ExpandOne() { ExpandTreeItem(Tree->currentItem(), 10, 0); }
void ZvWatchWindow::ExpandAll() {
  for (int i = 0; i < Tree->topLevelItemCount(); ++i) ExpandTreeItem(Tree->topLevelItem(i), 10, 0);
}
void ZvWatchWindow::CollapseOne() { CollapseTreeItem(Tree->currentItem()); }
void ZvWatchWindow::CollapseAll() {
  for (int i = 0; i < Tree->topLevelItemCount(); ++i) CollapseTreeItem(Tree->topLevelItem(i));
}
void ZvWatchWindow::Copy2Clipboard() { CopyTreeItem(Tree->currentItem(), Tree->currentColumn()); }

void ZvWatchWindow::ViewMemory() {
  auto* w = dynamic_cast<ZvWatchItem*>(Tree->currentItem());
  if (!w) return;
  // The memory window of this build, through its command (256 bytes with symbols).
  if (const ZvCommandHandler* view = FindCommandHandler("d"))
    (*view)(ZvCommandArgs{QVariant::fromValue(PackLocation(w->Location.Kind, w->Location.Value + w->Offset))});
  else
    PrintCommandNotAvailable("d");
}

void ZvWatchWindow::ItemCollapsed(QTreeWidgetItem* Item) { WatchItemCollapsed(Item); }
void ZvWatchWindow::ItemExpanded(QTreeWidgetItem* Item) { WatchItemExpanded(Item); }

void ZvWatchWindow::SortIndicatorChanged(int Column, Qt::SortOrder Order) {
  // Column 2 has no sort mode: Sorting stays as it is, though a populated tree is still rebuilt.
  // Before the first build just the mode is noted.
  if (Column == 0) ZvConfig.WatchLayout.Sorting = Order == Qt::AscendingOrder ? 1 : 3;
  if (Column == 1) ZvConfig.WatchLayout.Sorting = Order == Qt::AscendingOrder ? 2 : 4;
  if (Populated) RebuildWatchTree();
}

ZvWatchWindow* CreateWatchWindow() {
  if (!WatchWindow) WatchWindow = new ZvWatchWindow;
  return WatchWindow;
}

void SaveExpansions() {
  if (!WatchWindow) return;
  QStringList list;
  for (int i = 0; i < WatchWindow->Tree->topLevelItemCount(); ++i)
    CollectExpanded(1, WatchWindow->Tree->topLevelItem(i), QString(), list);
  ZvConfig.Expansions = list;
}

void ReExpandSaved() {
  if (!WatchWindow) return;
  for (const QString& path : ZvConfig.Expansions) {
    if (path.size() > kMaxPathText) continue;
    int from = 0;
    // The qualifier may contain dots, so the search for the separator starts at the closing brace:
    // "{app.out|main}buf.next" gives head "{app.out|main}buf" and rest "next". Without a closing
    // brace it starts at 0.
    if (path.startsWith('{')) from = std::max(0, int(path.indexOf('}')));
    const int dot = path.indexOf('.', from);
    const QString head = dot < 0 ? path : path.left(dot);
    const QString rest = dot < 0 ? QString() : path.mid(dot + 1);
    if (rest.size() > kMaxComponentText) continue;
    if (QTreeWidgetItem* top = FindTopLevelWatch(head)) ExpandPath(top, rest);
  }
}

void RebuildWatchTree() {
  if (!WatchWindow) return;
  ZvWatchTree* tree = WatchWindow->Tree;
  // The paths are saved before clear() deletes the rows. The Populated test matters after code 2
  // has emptied the tree: saving then would replace the kept paths with an empty list.
  if (WatchWindow->Populated) {
    SaveExpansions();
    tree->clear();
    WatchWindow->Populated = false;
  }
  tree->setUpdatesEnabled(false);
  // Must come before the rows are made: it may rewrite names and reorder entries, while the items
  // below take the name and keep pointers to entries.
  ReparseAllWatches();
  for (int i = 0; i < WatchTable.Count; ++i) {
    ZvWatchEntry& e = WatchTable.Entries[i];
    auto* item = new ZvWatchItem();
    item->Name = QString::fromLocal8Bit(e.Text).left(int(kWatchTextMax));
    item->Format = e.Format;
    item->Channel = e.Channel;
    item->PointerCount = e.RepeatAsked;
    if (e.Result == 2) {
      // A symbol is shown by its type and needs no entry; a null Entry is what sends ReadRow to
      // the typed read. A plain address keeps its entry for the raw read.
      if (ResolveWatchItem(item)) {
        item->Entry = nullptr;
        WatchSetType(item, item->TypeIndex);
      } else {
        item->Entry = &e;
      }
      // Channels 1 to 4 map to scope indexes 0 to 3; a higher channel, which the parser accepts up
      // to 255, names no scope source here.
      if (e.Channel >= 1 && e.Channel <= 4) WatchScope.SetChSourceName(e.Channel - 1, e.Text);
    } else {
      item->Entry = &e;
      item->AddressText = "??????";
      item->ValueText = e.ErrorText[0] ? QString::fromLocal8Bit(e.ErrorText)
                        : e.Result == 1 ? QString("Ambiguous symbol")
                                        : QString("Unknown symbol");
    }
    const int brace = item->Name.indexOf('}');
    item->setToolTip(0, brace >= 0 ? ZvTextTip(item->Name) : QString());
    item->setText(0, brace >= 0 ? item->Name.mid(brace + 1) : item->Name);
    ShowWatchColumns(item);
    tree->addTopLevelItem(item);
  }
  // Rows made while the target cannot be reached say so until it answers.
  if (const char* Text = TargetStaleText()) MarkValuesStale(tree, 2, Text);
  tree->setUpdatesEnabled(true);
  WatchWindow->Populated = true;
  if (WatchWindow->ReExpandPending) ReExpandSaved();
}

void RefreshWatchTree(int Mode) {
  if (!WatchWindow) return;
  ZvWatchTree* tree = WatchWindow->Tree;
  QTreeWidgetItem* item = tree->topLevelItemCount() ? tree->topLevelItem(0) : nullptr;
  // One reader for the refresh: a link that fails ends it (the rows read show "??").
  const WatchRefresh refresh;
  if (Mode == 1 || (ZvPreferences.Flags & kPrefWatchWindow)) {
    // itemBelow steps into the children of expanded rows, so this flat loop reaches what is open
    // without recursion.
    for (; item; item = tree->itemBelow(item)) {
      if (LinkDown() || refresh.Reader.LinkFailed()) return;
      if (auto* w = dynamic_cast<ZvWatchItem*>(item)) ReadRow(w, Mode);
    }
    return;
  }
  // Samples the first and last row in view. When the rows end above the lower point, last is null
  // and reading runs on to the end of the tree.
  QTreeWidgetItem* first = tree->itemAt(5, 5);
  QTreeWidgetItem* last = tree->itemAt(5, tree->viewport()->height() - 8);
  bool inRange = false;
  while (item) {
    if (LinkDown() || refresh.Reader.LinkFailed()) return;
    if (item == first) inRange = true;
    auto* w = dynamic_cast<ZvWatchItem*>(item);
    QTreeWidgetItem* processed = item;
    // A watch with a channel is read even when scrolled out of view, since its values go to the
    // scope. Other rows above first are stepped over unread.
    if (inRange || (w && w->Channel)) processed = RefreshItemRange(item, last, Mode);
    if (processed == last) inRange = false;
    item = tree->itemBelow(processed);
  }
}

void ShowWatchesStale(const char* Text) {
  if (!WatchWindow) return;
  MarkValuesStale(WatchWindow->Tree, 2, Text);
  // With a null Text the rows are read again with Mode 1, so what changed in between becomes the
  // baseline and carries no change marks.
  if (!Text) RefreshWatchTree(1);
}

void WatchPollCallback(void*, int Code) {
  if (!WatchWindow) return;
  CheckTargetStale();
  switch (Code) {
    case 0:
      if (ZvConfig.DebugFlags & kDebugFlagWatches) RefreshWatchTree(0);
      break;
    case 1: RefreshWatchTree(1); break;
    case 2:
      // Saves the open paths before emptying the tree. ReExpandPending then stays false until code
      // 3 sets it, so rebuilds in between do not apply the saved paths.
      if (WatchWindow->Populated) {
        SaveExpansions();
        WatchWindow->Tree->clear();
        WatchWindow->Populated = false;
      }
      WatchWindow->ReExpandPending = false;
      break;
    case 3:
      // Set first, because RebuildWatchTree looks at it at its end.
      WatchWindow->ReExpandPending = true;
      RebuildWatchTree();
      break;
    case 4:
    case 5: RebuildWatchTree(); break;
    case 7: WatchWindow->Tree->setFont(ZvPreferences.TextFont); break;
    default: break;
  }
}

void SaveWatchLayout() {
  if (!WatchWindow) return;
  ZvConfig.WatchLayout.Col0Width = uint32_t(WatchWindow->Tree->columnWidth(0));
  ZvConfig.WatchLayout.Col1Width = uint32_t(WatchWindow->Tree->columnWidth(1));
  SaveExpansions();
}

void RestoreWatchLayout() {
  if (!WatchWindow) return;
  ZvWatchTree* tree = WatchWindow->Tree;
  // Widths read from the project are bounded (a damaged file must not make a column huge).
  auto width = [](uint32_t W, int Default) { return W > 0 && W < 4000 ? int(W) : Default; };
  tree->setColumnWidth(0, width(ZvConfig.WatchLayout.Col0Width, tree->columnWidth(0)));
  tree->setColumnWidth(1, width(ZvConfig.WatchLayout.Col1Width, tree->columnWidth(1)));
  // Setting the indicator would otherwise emit sortIndicatorChanged, and SortIndicatorChanged
  // would rebuild a populated tree while the layout is being restored.
  const QSignalBlocker block(tree->header());
  switch (ZvConfig.WatchLayout.Sorting) {
    case 1: tree->header()->setSortIndicator(0, Qt::AscendingOrder); break;
    case 2: tree->header()->setSortIndicator(1, Qt::AscendingOrder); break;
    case 3: tree->header()->setSortIndicator(0, Qt::DescendingOrder); break;
    case 4: tree->header()->setSortIndicator(1, Qt::DescendingOrder); break;
    default: break;
  }
}

void ShowWatchDock() {
  if (!WatchWindow || RemoteMode) return;
  WatchWindow->show();
  // A dock tabbed behind others can stay covered after show(), so it is also raised.
  WatchWindow->raise();
}
