/*
 * Shows the variables at the current PC, followed by the data symbols the current function refers
 * to, in a dockable tree. Poll codes drive it: Refresh compares the PC and the running state with
 * those of the last build, then either rereads values in place or rebuilds the rows. Other methods
 * request a rebuild by spoiling LastPc through ForceRebuild and leave the work to a later Refresh.
 * Active is false while symbols are being replaced, which keeps Refresh away from the database
 * until Invalidate sets it again. Expanded items are recorded in ZvConfig.ContextExp and reopened
 * after each rebuild.
 */
#include "ContextWindow.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QSignalBlocker>
#include <QTreeWidget>
#include <functional>

#include "ContextLocals.h"
#include "CpuHooks.h"
#include "DockWindows.h"
#include "StaleMarks.h"
#include "TargetMemory.h"
#include "TargetSteps.h"
#include "WatchItems.h"
#include "ZvAddressExpr.h"
#include "ZvConfig.h"
#include "TargetSeams.h"
#include "ZvFocus.h"
#include "ZvMainWindow.h"
#include "ZvPoll.h"
#include "ZvPreferences.h"
#include "ZvRegistry.h"
#include "ZvWatchItem.h"

// The one window, or null. CreateContextWindow sets it and the destroyed signal clears it, so
// callbacks that can outlive the window test it first.
ZvContextWindow* ContextDock = nullptr;

namespace {

constexpr uint32_t kShowMinimal = 1u << 21;  // ZvPreferences.Flags: Show Minimal

// Local items have the local variable set, referenced-global items the symbol.
bool IsLocal(QTreeWidgetItem* Item) {
  auto* W = dynamic_cast<ZvWatchItem*>(Item);
  return W && W->CtxSymbol;
}
bool IsGlobal(QTreeWidgetItem* Item) {
  auto* W = dynamic_cast<ZvWatchItem*>(Item);
  return W && !W->CtxSymbol && W->Symbol;
}

QTreeWidgetItem* TopLevelOf(QTreeWidgetItem* Item) {
  while (Item && Item->parent()) Item = Item->parent();
  return Item;
}

// Every item in display order: top level and the children of expanded items.
void ForEachShown(QTreeWidgetItem* Parent, const std::function<void(QTreeWidgetItem*)>& Visit) {
  for (int i = 0; i < Parent->childCount(); ++i) {
    QTreeWidgetItem* Child = Parent->child(i);
    Visit(Child);
    if (Child->isExpanded()) ForEachShown(Child, Visit);
  }
}

}  // namespace

ZvContextWindow::ZvContextWindow(QWidget* Parent) : QDockWidget(Parent) {
  setObjectName("ZvContext");
  setWindowTitle("Locals");
  Tree = new QTreeWidget(this);
  Tree->setSortingEnabled(false);
  Tree->setUniformRowHeights(true);
  Tree->setWordWrap(false);
  Tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
  Tree->setTabKeyNavigation(false);
  Tree->setSelectionMode(QAbstractItemView::SingleSelection);
  Tree->setSelectionBehavior(QAbstractItemView::SelectRows);
  SetUpWatchColumns(Tree);
  Tree->setContextMenuPolicy(Qt::CustomContextMenu);
  setWidget(Tree);

  Menu = new QMenu(this);
  auto* Group = new QActionGroup(this);
  ShowMinimalAction = Menu->addAction("Show Minimal");
  ShowAllAction = Menu->addAction("Show All");
  for (QAction* A : {ShowMinimalAction, ShowAllAction}) {
    A->setCheckable(true);
    Group->addAction(A);
  }
  Group->setExclusive(true);
  Menu->addSeparator();
  CollapseAllAction = Menu->addAction("Collapse All");
  Menu->addSeparator();
  CopyAction = Menu->addAction("Copy");
  CopyAction->setShortcut(QKeySequence::Copy);
  CopyAction->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  ViewMemoryAction = Menu->addAction("View Memory");
  // The shortcut works only while the focus is in a widget that holds the action, so the tree gets
  // the action as well as the menu.
  Tree->addAction(CopyAction);
  Tree->addAction(ViewMemoryAction);

  connect(Tree, &QTreeWidget::itemCollapsed, this, &ZvContextWindow::ItemCollapsed);
  connect(Tree, &QTreeWidget::itemExpanded, this, &ZvContextWindow::ItemExpanded);
  connect(Tree, &QTreeWidget::itemDoubleClicked, this, &ZvContextWindow::ItemDoubleClicked);
  connect(Tree, &QWidget::customContextMenuRequested, this, &ZvContextWindow::CustomContextMenuRequested);
  // Connected to triggered, not toggled: setting the check marks before the menu opens then does
  // not count as a choice by the user.
  connect(ShowMinimalAction, &QAction::triggered, this, &ZvContextWindow::ShowMinimal);
  connect(ShowAllAction, &QAction::triggered, this, &ZvContextWindow::ShowAll);
  connect(CollapseAllAction, &QAction::triggered, this, &ZvContextWindow::CollapseAll);
  connect(CopyAction, &QAction::triggered, this, &ZvContextWindow::Copy2Clipboard);
  connect(ViewMemoryAction, &QAction::triggered, this, &ZvContextWindow::ViewMemory);
  ForceRebuild();
}

void ZvContextWindow::ForceRebuild() {
  // The complement differs from the current PC in every bit, so the comparison in Refresh fails
  // and the rows are rebuilt. For PC 0x1000 the stored value is 0xFFFFEFFF. Nothing is read from
  // the target here.
  LastPc = SdbLocation(CpuHooks.CpuPc.Space, ~CpuHooks.CpuPc.Address);
}

void ZvContextWindow::ShowStale(const char* Text) {
  // Column 2 holds the values. A text marks them and leaves the rows alone; null means the target
  // answers again, so the rows are rebuilt at once instead of at the next poll.
  MarkValuesStale(Tree, 2, Text);
  if (Text) return;
  ForceRebuild();
  Refresh(1);
}

void ZvContextWindow::Refresh(int Mark) {
  // What the rows show stays marked until the target answers again.
  if (CheckTargetStale()) return;
  // One reader for the refresh: a link that fails fails it once.
  const WatchRefresh Reads;
  const CpuLocation Pc = CpuHooks.CpuPc;
  // Both this return and the visibility one below come before LastPc is updated. A PC change that
  // arrives while the window is inactive or hidden therefore stays pending, and the first Refresh
  // that gets through still sees it.
  if (!Active) return;
  // Hidden or covered: the rebuild waits until the tree shows.
  if (Tree->visibleRegion().isEmpty()) return;
  const bool Running = CpuHooks.CpuRunning != 0;
  if (Pc.Space == LastPc.Kind && Pc.Address == LastPc.Value && Running == MadeRunning) {
    // The same PC: the same variables, but not the same values (a stop at this PC once
    // more, a loop's breakpoint hit again, or a write to memory, a register or a variable
    // since). They are read again in place, so that expansions and the rows stay.
    if (!Running) RefreshValues(Mark);
    return;
  }
  // A PC read while the CPU ran may be where it then stops (a breakpoint): rows made then
  // hold none of its locals, and the stop there makes them.
  LastPc = SdbLocation(Pc.Space, Pc.Address);
  MadeRunning = Running;
  Tree->setUpdatesEnabled(false);
  if (!CpuHooks.CpuRunning) {
    const SdbIter Found = SdbFindCtxBlock(Pc.Space, Pc.Address, CurrentImageDatabase());
    const SdbCtxBlock* Block = Found.Get<SdbCtxBlock>();
    if (!Block) Block = Found.AtCursor<SdbCtxBlock>();
    // A variable that shows again after the rebuild (a step inside one function) keeps the
    // baseline of its change marks: what changed since the last stop is marked.
    struct Baseline {
      QString Name;
      SdbLocation Location;
      uint32_t Size;
      std::vector<uint8_t> Previous, Changed;
    };
    // These are copies because RemoveItems deletes the old items together with their buffers. Only
    // locals are collected, since the rows of referenced globals survive a step within the same
    // function.
    std::vector<Baseline> Kept;
    for (int i = 0; i < Tree->topLevelItemCount(); ++i) {
      auto* Old = dynamic_cast<ZvWatchItem*>(Tree->topLevelItem(i));
      if (!Old || !IsLocal(Old) || !Old->HasBuffers()) continue;
      Kept.push_back({Old->Name, SdbLocation(Old->Location.Kind, Old->Location.Value), Old->Size,
                      std::vector<uint8_t>(Old->Previous(), Old->Previous() + Old->Size),
                      std::vector<uint8_t>(Old->Changed(), Old->Changed() + Old->Size)});
    }
    RemoveItems(true);
    if (Block) AddBlockLocals(Block);
    for (int i = 0; i < Tree->topLevelItemCount(); ++i) {
      auto* New = dynamic_cast<ZvWatchItem*>(Tree->topLevelItem(i));
      if (!New || !IsLocal(New) || !New->HasBuffers()) continue;
      // A baseline carries over only to the same name at the same place with the same size. The
      // equal size also keeps both copies within the new item's buffers. This has to happen before
      // UpdateWatchTree runs, so that the update starts from the old baseline and not from the
      // value AddItem has just read.
      for (const Baseline& K : Kept)
        if (K.Name == New->Name && K.Location.Kind == New->Location.Kind &&
            K.Location.Value == New->Location.Value && K.Size == New->Size) {
          std::copy(K.Previous.begin(), K.Previous.end(), New->Previous());
          std::copy(K.Changed.begin(), K.Changed.end(), New->Changed());
          break;
        }
    }
    if (CpuHooks.CpuReturnAddress && CpuHooks.CpuCallTarget) AddReferencedGlobals();
    WatchOps.UpdateWatchTree(Tree->invisibleRootItem(), Mark);
  }
  // Reached while the CPU runs too; in that case the old rows were kept and only their expansion
  // is applied again.
  RestoreExpansions();
  Tree->setUpdatesEnabled(true);
}

void ZvContextWindow::RefreshValues(int Mark) {
  Tree->setUpdatesEnabled(false);
  WatchOps.UpdateWatchTree(Tree->invisibleRootItem(), Mark);
  Tree->setUpdatesEnabled(true);
}

void ZvContextWindow::RemoveItems(bool Locals) {
  // Runs from the end because taking an item out shifts the later ones down; going upwards would
  // skip the row after each removed one. takeTopLevelItem hands ownership back, hence the delete.
  for (int i = Tree->topLevelItemCount() - 1; i >= 0; --i) {
    QTreeWidgetItem* Item = Tree->topLevelItem(i);
    if (Locals ? IsLocal(Item) : IsGlobal(Item)) delete Tree->takeTopLevelItem(i);
  }
}

void ZvContextWindow::AddBlockLocals(const SdbCtxBlock* Block) {
  const SdbDatabase* Image = CurrentImageDatabase();
  // Show Minimal has no effect for an image in the kFmtUbrof format: its records are chosen by
  // runs of equal names, child blocks included.
  const bool Minimal = (ZvPreferences.Flags & kShowMinimal) && !(Image && Image->Format == kFmtUbrof);
  const CpuLocation Pc = CpuHooks.CpuPc;
  for (SdbCtxSym* Record : ContextBlockLocals(Block, Pc.Space, Pc.Address, Minimal)) AddLocalItem(Record, Block->Parent);
}

void ZvContextWindow::AddLocalItem(SdbCtxSym* Record, SdbDatabase* Database) {
  const QString Name = Database ? QString::fromLocal8Bit(SdbNameText(&Database->Names, Record->Name, false)) : QString();
  const SdbLocation Location(Record->LocKind, Record->LocValue);
  // Name and location must both match, so a variable that shadows another of the same name at a
  // different place still gets its own row. Without a database all names are empty and the
  // location alone decides.
  for (int i = 0; i < Tree->topLevelItemCount(); ++i) {
    auto* Other = dynamic_cast<ZvWatchItem*>(Tree->topLevelItem(i));
    if (Other && Other->Name == Name && Other->Location.Kind == Location.Kind &&
        Other->Location.Value == Location.Value)
      return;  // the same variable already shows
  }
  auto* Item = new ZvWatchItem();
  Item->CtxSymbol = Record;
  Item->TypeIndex = uint32_t(Record->Type);
  Item->Location = Location;
  Item->Name = Name;
  AddItem(Item);
}

void ZvContextWindow::AddItem(ZvWatchItem* Item) {
  Item->setText(0, Item->Name);
  // The tree owns the item from here on. The caller must have filled in TypeIndex, Location and
  // the symbol fields already, because the type is set and the value read right away; the address
  // and value columns are filled only after that read.
  Tree->addTopLevelItem(Item);
  WatchOps.WatchSetType(Item, int32_t(Item->TypeIndex));
  WatchOps.ReadWatchValue(Item, 1);
  Item->setText(1, Item->AddressText);
  Item->setText(2, Item->ValueText);
}

void ZvContextWindow::AddReferencedGlobals() {
  const CpuLocation Pc = CpuHooks.CpuPc;
  uint32_t Offset = 0;
  SdbSymbol* Function = SdbSymbolAt(Pc.Space, Pc.Address, &Offset);
  // Start and End stay zero when the PC is in no function of known extent. End is exclusive: a
  // function at 0x8000 with size 0x40 gives 0x8040.
  SdbLocation Start(0, 0), End(0, 0);
  if (Function && Offset < 4096 && SdbSymbolClass(Function) == 32) {
    Start = SdbLocation(Function->Kind, Function->Value);
    End = SdbLocation(Function->Kind, Function->Value + SdbSymbolSize(Function));
  }
  // While the PC stays within one function, its instructions need no second scan and the global
  // rows keep their expansions. Zero bounds match as well, so repeated stops outside any function
  // return here.
  if (Start.Kind == FunctionStart.Kind && Start.Value == FunctionStart.Value && End.Kind == FunctionEnd.Kind &&
      End.Value == FunctionEnd.Value)
    return;
  // The previous function's rows go before the new names are checked; otherwise a symbol used by
  // both functions would count as shown and then vanish.
  RemoveItems(false);
  FunctionStart = Start;
  FunctionEnd = End;
  if (Start.Kind == 0) return;
  for (SdbSymbol* Symbol : ContextReferencedData({Start.Kind, Start.Value}, {End.Kind, End.Value})) {
    const QString Name = QString::fromLocal8Bit(SdbSymbolName(Symbol, false));
    bool Shown = false;
    ForEachShown(Tree->invisibleRootItem(), [&](QTreeWidgetItem* Item) {
      if (auto* W = dynamic_cast<ZvWatchItem*>(Item); W && W->Name.startsWith(Name)) Shown = true;
    });
    if (Shown) continue;
    auto* Item = new ZvWatchItem();
    // The item keeps its own copy of the symbol and points to that copy, so the pointer holds
    // exactly as long as the item does. Such an item must not be copied bytewise or moved, as
    // Symbol would still point into the old one.
    Item->SymbolRecord = *Symbol;
    Item->Symbol = &Item->SymbolRecord;
    Item->TypeIndex = uint32_t(Symbol->Type);
    Item->Location = SdbLocation(Symbol->Kind, Symbol->Value);
    Item->Name = Name;
    AddItem(Item);
  }
}

void ZvContextWindow::ExpansionChanged(QTreeWidgetItem* Item, bool Expanded) {
  QTreeWidgetItem* Top = TopLevelOf(Item);
  QString Before;
  {
    // The path as it was before the change.
    const QSignalBlocker Blocker(Tree);
    Item->setExpanded(!Expanded);
    Before = ContextExpandPath(Top);
    Item->setExpanded(Expanded);
  }
  if (auto* Watch = dynamic_cast<ZvWatchItem*>(Item)) {
    if (Expanded)
      WatchOps.WatchItemExpanded(Watch);
    else
      WatchOps.WatchItemCollapsed(Watch);
  }
  // RestoreExpansions opens items through the same signals; recording those steps would rewrite
  // the list it is restoring from.
  if (!Restoring) RecordContextExpansion(ZvConfig.ContextExp, ContextExpandPath(Top), Before);
}

void ZvContextWindow::ItemExpanded(QTreeWidgetItem* Item) { ExpansionChanged(Item, true); }
void ZvContextWindow::ItemCollapsed(QTreeWidgetItem* Item) { ExpansionChanged(Item, false); }

void ZvContextWindow::RestoreExpansions() {
  Restoring = true;
  // A copy of the list, so the loop does not depend on ZvConfig.ContextExp staying unchanged.
  const QStringList Paths = ZvConfig.ContextExp.mid(0, kContextExpansions);
  for (const QString& Path : Paths) {
    const QStringList Names = ContextRestoreNames(Path);
    if (Names.isEmpty()) continue;
    QTreeWidgetItem* At = nullptr;
    for (int i = 0; i < Tree->topLevelItemCount() && !At; ++i)
      if (auto* W = dynamic_cast<ZvWatchItem*>(Tree->topLevelItem(i)); W && W->Name == Names[0]) At = W;
    // Signals stay on here, so WatchItemExpanded runs for an item before its children are searched
    // for the next name. If a name is missing the path ends there, with the levels above it left
    // open: for cfg.mode.x without a mode, only cfg opens.
    for (int Part = 1; At; ++Part) {
      At->setExpanded(true);
      if (Part >= Names.size()) break;
      QTreeWidgetItem* Next = nullptr;
      for (int i = 0; i < At->childCount() && !Next; ++i)
        if (auto* W = dynamic_cast<ZvWatchItem*>(At->child(i)); W && W->Name == Names[Part]) Next = W;
      At = Next;
    }
  }
  Restoring = false;
}

void ZvContextWindow::Invalidate() {
  if (Active) Tree->clear();
  // Zero bounds make AddReferencedGlobals scan again even if the PC is still in the same function,
  // since the cleared tree has lost those rows.
  FunctionStart = FunctionEnd = SdbLocation(0, 0);
  Active = true;
  ForceRebuild();
}

QStringList ZvContextWindow::Rows() const {
  QStringList Out;
  std::function<void(QTreeWidgetItem*, int)> Walk = [&](QTreeWidgetItem* Parent, int Depth) {
    for (int i = 0; i < Parent->childCount(); ++i) {
      QTreeWidgetItem* Item = Parent->child(i);
      // One line per visible row, indented by two spaces for each level, with the three columns
      // separated by two spaces.
      Out << QString(Depth * 2, ' ') + Item->text(0) + "  " + Item->text(1) + "  " + Item->text(2);
      if (Item->isExpanded()) Walk(Item, Depth + 1);
    }
  };
  Walk(Tree->invisibleRootItem(), 0);
  return Out;
}

void ZvContextWindow::ItemDoubleClicked(QTreeWidgetItem* Item, int) {
  // A local in a register or a slot whose address is not known names no place: nothing moves.
  CpuLocation At{0, 0};
  if (WatchOps.WatchItemAddress(dynamic_cast<ZvWatchItem*>(Item), &At))
    ZvNotifyFocusRange(kFocusSenderOther, kFocusTypeDouble, At, CpuLocation{0, 0}, true);
}

void ZvContextWindow::CustomContextMenuRequested(const QPoint& Pos) {
  const bool Minimal = ZvPreferences.Flags & kShowMinimal;
  ShowMinimalAction->setChecked(Minimal);
  ShowAllAction->setChecked(!Minimal);
  // The menu entry follows the current row, not the item under Pos. Only a location of kind
  // kLocAddress enables it; others have no memory address to open.
  auto* Watch = dynamic_cast<ZvWatchItem*>(Tree->currentItem());
  if (Watch && Watch->Location.Kind == kLocAddress) {
    const SdbLocation L(Watch->Location.Kind, Watch->Location.Value);
    char Text[64] = "";
    SdbFormatLocation(Text, &L, true);
    ViewMemoryAction->setText(QString("View Memory @ %1").arg(QString::fromLatin1(Text)));
    ViewMemoryAction->setEnabled(true);
  } else {
    ViewMemoryAction->setText("View Memory");
    ViewMemoryAction->setEnabled(false);
  }
  Menu->popup(Tree->viewport()->mapToGlobal(Pos));
}

void ZvContextWindow::ShowMinimal(bool) {
  ZvPreferences.Flags |= kShowMinimal;
  // Only the flag changes here; the rows follow at the next Refresh. ShowAll works the same way.
  ForceRebuild();
}
void ZvContextWindow::ShowAll(bool) {
  ZvPreferences.Flags &= ~kShowMinimal;
  ForceRebuild();
}
void ZvContextWindow::CollapseAll(bool) {
  // The saved paths go first, because the rebuild that Invalidate requests would otherwise open
  // the same items again.
  ZvConfig.ContextExp.clear();
  Invalidate();
}
void ZvContextWindow::Copy2Clipboard() { WatchOps.CopyTreeItem(Tree->currentItem(), Tree->currentColumn()); }
void ZvContextWindow::ViewMemory() {
  if (auto* Watch = dynamic_cast<ZvWatchItem*>(Tree->currentItem()))
    ViewMemoryAt(Watch->Location.Kind, Watch->Location.Value);
}

ZvContextWindow* CreateContextWindow() {
  if (ContextDock) return ContextDock;
  ContextDock = new ZvContextWindow(MainWindow);
  QObject::connect(ContextDock, &QObject::destroyed, [] { ContextDock = nullptr; });
  // restoreDockWidget finds the window's saved place by its object name, so renaming "ZvContext"
  // would lose it. Without a saved place the window shares a tab with the watches, or goes to the
  // right side if there are none.
  if (MainWindow && !MainWindow->restoreDockWidget(ContextDock)) {
    if (auto* Watch = MainWindow->findChild<QDockWidget*>("ZvWatches"))
      MainWindow->tabifyDockWidget(Watch, ContextDock);
    else
      MainWindow->addDockWidget(Qt::RightDockWidgetArea, ContextDock);
  }
  return ContextDock;
}

void ContextPoll(void*, int Code) {
  ZvContextWindow* W = ContextDock;
  if (!W) return;
  CheckTargetStale();
  switch (Code) {
    case kPollPeriodic:
      if (ZvConfig.DebugFlags & kAutoPollWatches) W->Refresh(0);
      break;
    case kPollClearChangeMarks:
      W->Refresh(1);
      break;
    case kPollSymbolsReplacing:
      // The rows of locals point to records of the outgoing database, so they are dropped before
      // it is replaced. Clearing Active then blocks Refresh until kPollSymbolsLoaded or another
      // code that calls Invalidate arrives.
      if (W->Active) W->Tree->clear();
      W->FunctionStart = W->FunctionEnd = SdbLocation(0, 0);
      W->Active = false;
      break;
    case kPollSymbolsLoaded:
    case kPollProcessChanged:
    case kPollOtherModule:
      W->Invalidate();
      break;
    case kPollFontChanged:
      W->Tree->setFont(ZvPreferences.TextFont);
      break;
    default:
      break;
  }
}

ZV_COMPONENT(ContextWindow, kLayerViews) {
  // Registered once for the whole program, not per window, hence the test for a window that is not
  // there.
  TargetStaleChanged.Add([](const char* Text) {
    if (ContextDock) ContextDock->ShowStale(Text);
  });
  // 10: the dock windows of the main window.
  AddStartupStep(kStartupDocks, 10, [] { CreateContextWindow(); });
  // After the CPU module is selected (50) and run control's poll (64).
  AddStartupStep(kStartupPostInit, 68, [] { AddPollEntry(nullptr, &ContextPoll); });
}
