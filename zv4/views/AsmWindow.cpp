/*
 * Keeps a dockable list of decoded instructions in step with the debugger. Focus broadcasts enter
 * at AsmNotifyFocus; NotifyFocus refills the list through Fill when a location lies outside
 * Top..Bottom, then selects rows or moves the PC mark. In the other direction, moving the cursor
 * or activating a row sends a broadcast as sender Disasm, which AsmNotifyFocus drops so that
 * nothing loops. Filling holds these notifications back while code changes the list. PcItem and
 * MarkedItems point at items the list owns, so whoever clears the list must reset them too.
 */
#include "AsmWindow.h"

#include <QAction>
#include <QActionGroup>
#include <QKeyEvent>
#include <QMenu>
#include <QSignalBlocker>

#include "Breakpoints.h"
#include "CpuHooks.h"
#include "DockPlacement.h"
#include "RunControl.h"
#include "TargetSeams.h"
#include "ZvAddressExpr.h"
#include "ZvConfig.h"
#include "ZvEvents.h"
#include "ZvMainWindow.h"
#include "ZvPreferences.h"
#include "ZvRegistry.h"
#include "ZvSymbolLookup.h"

ZvAsmWindow* AsmWindow = nullptr;

namespace {
// Colours the selected row while the list lacks the keyboard focus, which is the usual state when
// the window follows a selection made elsewhere.
const char* const kFollowStyle = "QListView::item:selected:!active { color: white; background: rgb(0, 100, 160); }";

// Icons are cached by resource name, so mark combinations that share a picture share one QIcon.
// The static hash has no lock and relies on the GUI thread rule.
QIcon MarkIcon(uint32_t Marks) {
  static QHash<QString, QIcon> icons;
  const QString name = QString::fromLatin1(AsmMarkIcon(Marks));
  auto it = icons.find(name);
  if (it == icons.end()) it = icons.insert(name, QIcon(name));
  return *it;
}

// One address serves as both ends of the range, so a row stands for its start address and not for
// its code bytes.
void SendRange(int Type, CpuLocation At) { ZvNotifyFocusRange(int(FocusSender::Disasm), Type, At, At, true); }
}  // namespace

// For refills that no focus broadcast caused: the run request is 0 and the rest is read live from
// CpuHooks.
AsmRunState CurrentAsmRunState() {
  return {0, CpuHooks.CpuRunning, CpuHooks.CpuPc};
}

// ---- items

void ZvAsmModuleItem::Refresh() {
  setText(AsmLineText(Line, ZvPreferences.Flags));
  setForeground(QColor(Qt::darkRed));
}
void ZvAsmModuleItem::NotifyActivated() { ZvNotifyFocusModule(FocusSender::Disasm, FocusType::Double, Line.Module); }

void ZvAsmSymbolItem::Refresh() {
  setText(AsmLineText(Line, ZvPreferences.Flags));
  setForeground(QColor(Qt::darkBlue));
}
void ZvAsmSymbolItem::NotifySelected() { ZvNotifyFocusSymbol(FocusSender::Disasm, FocusType::Selected, Line.Symbol); }
void ZvAsmSymbolItem::NotifyActivated() { ZvNotifyFocusSymbol(FocusSender::Disasm, FocusType::Double, Line.Symbol); }

// The icon is computed from Marks here, so a change to Marks shows after the next Refresh and not
// before.
void ZvAsmStatementItem::Refresh() {
  setFont(ZvPreferences.TextFont);
  setIcon(MarkIcon(Marks));
  setText(AsmLineText(Line, ZvPreferences.Flags));
}
void ZvAsmStatementItem::NotifySelected() { SendRange(int(FocusType::Selected), Line.Location); }
void ZvAsmStatementItem::NotifyActivated() { SendRange(int(FocusType::Double), Line.Location); }

// ---- the list

ZvAsmList::ZvAsmList(ZvAsmWindow* W) : QListWidget(W), Window(W) {
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setDragDropMode(QAbstractItemView::NoDragDrop);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setViewMode(QListView::ListMode);
  setContextMenuPolicy(Qt::CustomContextMenu);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
  setTextElideMode(Qt::ElideNone);
  // The mark pictures at their own size: left to the style, the size follows the screen's
  // resolution, and a picture drawn larger than the blank one makes its row taller and
  // its text start further right.
  setIconSize(QSize(16, 16));
}

// Width in text cells, height fixed. With addresses and code bytes both shown and a cell 8 pixels
// wide, this gives (39 + 13) * 8 = 416 by 270.
QSize ZvAsmList::sizeHint() const {
  const uint32_t flags = ZvPreferences.Flags;
  int cells = (flags & kPrefAsmShowAddresses) ? 39 : 32;
  if (flags & kPrefAsmShowCodeBytes) cells += 13;
  return QSize(ZvPreferences.TextCell.width() * cells, 270);
}

// At the first or last row the cursor keys move the listing itself instead of stopping. The keys
// are consumed there even if ExtendUp finds nothing to show.
void ZvAsmList::keyPressEvent(QKeyEvent* E) {
  const int key = E->key();
  if ((key == Qt::Key_Up || key == Qt::Key_PageUp) && currentRow() == 0) {
    Window->ExtendUp();
    return;
  }
  // The count test matters: an empty list has current row -1, which equals count() - 1.
  if ((key == Qt::Key_Down || key == Qt::Key_PageDown) && count() > 0 && currentRow() == count() - 1) {
    Window->ExtendDown();
    return;
  }
  QListWidget::keyPressEvent(E);
}

// ---- the window

ZvAsmWindow::ZvAsmWindow() : QDockWidget(nullptr) {
  setObjectName("ZvAsm");
  setWindowTitle("Disassembly");
  List = new ZvAsmList(this);
  setWidget(List);
  const uint32_t flags = ZvPreferences.Flags;
  if (flags & kPrefAsmFollowFocus) List->setStyleSheet(kFollowStyle);

  Menu = new QMenu(this);
  // The main window's own action is shared, not copied, so it must exist under this object name
  // before this constructor runs; otherwise the menu simply lacks the entry.
  if (MainWindow)
    if (auto* toggle = MainWindow->findChild<QAction*>("actionToggle_breakpoint")) Menu->addAction(toggle);
  // With another debug module both profile actions stay null, so code that uses them has to check.
  if (ZvConfig.DebugModule == 1) {
    ProfileStartAction = Menu->addAction(QIcon(":/ProfileStart_16x16.ico"), "Toggle Profiling Start Watchpoint");
    ProfileEndAction = Menu->addAction(QIcon(":/ProfileEnd_16x16.ico"), "Toggle Profiling End Watchpoint");
    connect(ProfileStartAction, &QAction::triggered, this, &ZvAsmWindow::ToggleProfileStart);
    connect(ProfileEndAction, &QAction::triggered, this, &ZvAsmWindow::ToggleProfileEnd);
  }
  DeleteAllAction = Menu->addAction(QIcon(":/Defaults.ico"), "Delete &All Breakpoints");
  connect(DeleteAllAction, &QAction::triggered, this, &ZvAsmWindow::DeleteAllBreakpoints);
  Menu->addSeparator();
  auto checkable = [&](const char* Text, uint32_t Bit) {
    QAction* a = Menu->addAction(Text);
    a->setCheckable(true);
    a->setChecked(flags & Bit);
    return a;
  };
  FollowFocusAction = checkable("Follow Focus", kPrefAsmFollowFocus);
  ShowAddressesAction = checkable("Show Addresses", kPrefAsmShowAddresses);
  ShowCodeBytesAction = checkable("Show Code Bytes", kPrefAsmShowCodeBytes);
  connect(FollowFocusAction, &QAction::triggered, this, &ZvAsmWindow::FollowFocus);
  connect(ShowAddressesAction, &QAction::triggered, this, &ZvAsmWindow::ShowAddresses);
  connect(ShowCodeBytesAction, &QAction::triggered, this, &ZvAsmWindow::ShowObjectCode);
  if (ZvConfig.Cpu == kCpuM14k) {
    ShowMacrosAction = checkable("Show Assembler Macros", kPrefAsmShowMacros);
    Menu->addSeparator();
    // Names and numbers are two faces of one flag bit. The action group is exclusive by default,
    // so checking one entry unchecks the other.
    ShowRegNamesAction = checkable("Show Register Names", kPrefAsmShowRegNames);
    ShowRegNumbersAction = Menu->addAction("Show Register Numbers");
    ShowRegNumbersAction->setCheckable(true);
    ShowRegNumbersAction->setChecked(!(flags & kPrefAsmShowRegNames));
    auto* group = new QActionGroup(this);
    group->addAction(ShowRegNamesAction);
    group->addAction(ShowRegNumbersAction);
    connect(ShowMacrosAction, &QAction::triggered, this, &ZvAsmWindow::ShowMacros);
    connect(ShowRegNamesAction, &QAction::triggered, this, &ZvAsmWindow::ShowRegNames);
    connect(ShowRegNumbersAction, &QAction::triggered, this, &ZvAsmWindow::ShowRegNumbers);
  }

  connect(List, &QWidget::customContextMenuRequested, this, &ZvAsmWindow::CustomContextMenuRequested);
  connect(List, &QListWidget::currentItemChanged, this, &ZvAsmWindow::List_currentItemChanged);
  connect(List, &QListWidget::itemActivated, this, &ZvAsmWindow::List_itemActivated);
  connect(List, &QListWidget::itemDoubleClicked, this, &ZvAsmWindow::List_itemDoubleClicked);
  PlaceDebugDock(this, false);
}

// The global is cleared only if it names this instance; the entry points test it for null and then
// do nothing.
ZvAsmWindow::~ZvAsmWindow() {
  if (AsmWindow == this) AsmWindow = nullptr;
}

QStringList ZvAsmWindow::Texts() const {
  QStringList out;
  for (int i = 0; i < List->count(); ++i) out << List->item(i)->text();
  return out;
}

// Replaces the whole list with the listing around Around. The signal blocker keeps clear() from
// reporting a changed current row, and lives just for the inner block. Afterwards the requested
// row is scrolled into view and the marks are put on anew, as new items start with none.
void ZvAsmWindow::Fill(CpuLocation Around, const AsmRunState& Run) {
  AsmListing listing = BuildAsmListing(Around, ZvPreferences.Flags);
  {
    Filling = true;
    QSignalBlocker block(List);
    List->setUpdatesEnabled(false);
    List->clear();
    // clear() has deleted the items, so both of these would dangle.
    PcItem = nullptr;
    MarkedItems.clear();
    for (const AsmLine& line : listing.Lines) {
      ZvAsmItem* item = nullptr;
      switch (line.Kind) {
        case AsmLine::ModuleLine: item = new ZvAsmModuleItem(line); break;
        case AsmLine::SymbolLine: item = new ZvAsmSymbolItem(line); break;
        case AsmLine::StatementLine: item = new ZvAsmStatementItem(line); break;
      }
      item->Refresh();
      List->addItem(item);
    }
    // Must be set before the marks below: FindStatement gives up at once on a location outside
    // Top..Bottom.
    Top = listing.Top;
    Bottom = listing.Bottom;
    List->setUpdatesEnabled(true);
    Filling = false;
  }
  // Shown is -1 when no statement line starts at the requested address; the scroll position is
  // then left alone.
  if (listing.Shown >= 0) ScrollToItem(List->item(listing.Shown), false);
  UpdatePcMark(Run);
  UpdateBptMarks();
}

// Takes the old breakpoint bits off first, leaving the PC bit, then walks the table. Entries that
// resolve to the same line combine their bits on it, for example a code breakpoint and a profiling
// start, and the line is remembered once.
void ZvAsmWindow::UpdateBptMarks() {
  for (ZvAsmItem* item : MarkedItems) {
    item->Marks &= ~uint32_t(kAsmMarkBpt | kAsmMarkBptDisabled | kAsmMarkProfileStart | kAsmMarkProfileEnd);
    item->Refresh();
  }
  MarkedItems.clear();
  for (uint32_t i = 0; i < BptTable.Count && i < kBptTableSize; ++i) {
    const BptEntry& e = BptTable.Entries[i];
    const uint32_t bit = AsmBreakpointMark(e);
    if (!bit) continue;
    ZvAsmStatementItem* item = FindStatement({e.Space, e.Address});
    if (!item) continue;
    item->Marks |= bit;
    item->Refresh();
    if (!MarkedItems.contains(item)) MarkedItems.append(item);
  }
}

// Matches the start of an instruction exactly; an address in the middle of one gives null, as does
// a location outside the listing. On the M14k bit 0 is dropped first, so 0x101 finds the row at
// 0x100.
ZvAsmStatementItem* ZvAsmWindow::FindStatement(CpuLocation At) const {
  if (ZvConfig.Cpu == kCpuM14k) At.Address &= ~1u;
  if (!InRange(At)) return nullptr;
  for (int i = 0; i < List->count(); ++i)
    if (auto* s = dynamic_cast<ZvAsmStatementItem*>(List->item(i)); s && AsmSame(s->Line.Location, At)) return s;
  return nullptr;
}

bool ZvAsmWindow::InRange(CpuLocation At) const {
  // All zeros is the mark of an empty listing. Without this test the location (0, 0) would count
  // as listed and no refill would follow.
  if (Top.Space == 0 && Bottom.Space == 0 && Top.Address == 0 && Bottom.Address == 0) return false;
  return !AsmBefore(At, Top) && !AsmBefore(Bottom, At);
}

// Moves the PC mark. The old row loses it first, so at most one row carries it; while the CPU runs
// none does. PcItem stays null if the PC is not on a listed instruction.
void ZvAsmWindow::UpdatePcMark(const AsmRunState& Run) {
  if (PcItem) {
    PcItem->Marks &= ~uint32_t(kAsmMarkPc);
    PcItem->Refresh();
    PcItem = nullptr;
  }
  if (Run.Running) return;
  PcItem = FindStatement(Run.Pc);
  if (PcItem) {
    PcItem->Marks |= kAsmMarkPc;
    PcItem->Refresh();
    ScrollToItem(PcItem, false);
  }
}

// Scrolls only when the item is near or beyond the edge of the view, so stepping through code does
// not shift the list each time. With a height of 270 and rows of 18 there are 15 rows and a margin
// of 12; if row 40 is on top, rows 41 to 51 stay where they are and others are centred.
void ZvAsmWindow::ScrollToItem(QListWidgetItem* Item, bool Select) {
  if (!Item) return;
  QListWidgetItem* atTop = List->itemAt(5, 5);
  const int topRow = atTop ? List->row(atTop) : 0;
  // The lower bound of 1 keeps the division below from dividing by zero.
  const int rowHeight = List->count() ? std::max(1, List->sizeHintForRow(0)) : 1;
  const int rows = List->height() / rowHeight;
  const int margin = rows > 2 ? rows - 3 : rows;
  const int row = List->row(Item);
  if (row <= topRow || row >= topRow + margin) List->scrollToItem(Item, QAbstractItemView::PositionAtCenter);
  if (Select) {
    Item->setSelected(true);
    List->setCurrentItem(Item);
  }
}

// Selects the rows from From up to To without reporting it back as a user's choice. While the list
// has the keyboard focus the user's own cursor is left untouched.
void ZvAsmWindow::SelectRange(CpuLocation From, CpuLocation To) {
  if (List->hasFocus()) return;
  Filling = true;
  List->setUpdatesEnabled(false);
  ZvAsmStatementItem* first = FindStatement(From);
  if (!first) {
    List->setCurrentItem(nullptr);
  } else {
    ScrollToItem(first, true);
    // ScrollToItem has made the first row current and selected; the selection is rebuilt from
    // there, while the current row stays for the actions that work at the cursor.
    List->clearSelection();
    for (int row = List->row(first); row < List->count(); ++row) {
      // The static cast holds because FindStatement found a row: the plain row of ShowCpuRunning
      // comes with an empty range, in which it finds nothing.
      auto* item = static_cast<ZvAsmItem*>(List->item(row));
      // A row belongs to the range if it starts at or before To. For 0x100 to 0x105 and rows at
      // 0x100, 0x104 and 0x108, the first two are selected.
      if (AsmBefore(To, item->Line.Location)) break;
      item->setSelected(true);
    }
  }
  List->setUpdatesEnabled(true);
  Filling = false;
}

namespace {
// A single location at a function's start that has no line row of its own (an assembler's
// prologue, the Xtensa ENTRY) belongs to the function's first line, which the source
// window shows for it: the disassembly shows that line's first instruction too, where a
// breakpoint on the line goes, so that both windows show the same place.
CpuLocation AtItsLine(CpuLocation At) {
  uint32_t offset = 0;
  const auto* x = FindCodeLineAt(At.Space, At.Address, &offset).Get<SdbXref>();
  // Only a line record that starts after the address moves it: 0x4000 becomes 0x4003 if the record
  // found starts there. A record at or before the address already covers it, and one of another
  // space does not count.
  if (!x || x->Kind != At.Space || x->Address <= At.Address) return At;
  return {At.Space, x->Address};
}
}  // namespace

namespace {
// A location of a space the connected CPU has (its memory, the loaded image): a register, a
// stack slot or a frame offset that a sender passed on as it was is none, and the window
// lists nothing for it.
bool InCpuSpace(const SdbLocation& At) {
  TargetRange range;
  return CheckTargetRange(At.Kind, At.Value, 1, RangeRules{}, &range, nullptr);
}
}  // namespace

// Acts on a broadcast from another sender, using the run state carried in it rather than the live
// one. Selected and Double locations outside the CPU's spaces are dropped before anything changes;
// a space of 0 passes this test because a Selected broadcast uses it to clear the cursor row.
void ZvAsmWindow::NotifyFocus(ZvFocus* F) {
  const AsmRunState run{F->RunRequest, F->Running, F->Pc};
  if ((F->Type == FocusType::Double || F->Type == FocusType::Selected) && F->From.Kind != 0 &&
      (!InCpuSpace(F->From) || !InCpuSpace(F->To)))
    return;
  CpuLocation from{F->From.Kind, F->From.Value}, to{F->To.Kind, F->To.Value};
  if ((F->Type == FocusType::Double || F->Type == FocusType::Selected) && from == to) from = to = AtItsLine(from);
  switch (F->Type) {
    case FocusType::Selected:
      // Comes before both returns, so the old cursor row goes even when Follow Focus is off or
      // there is no location.
      ClearCurrentUnlessFocused();
      if (F->From.Kind == 0) return;
      if (!(ZvPreferences.Flags & kPrefAsmFollowFocus)) return;
      [[fallthrough]];
    case FocusType::Double:
      ShowDock();
      // Both ends have to be listed already, or the list is built again around the start. Moving
      // inside the listing thus costs no new decoding.
      if (!InRange(from) || !InRange(to)) Fill(from, run);
      SelectRange(from, to);
      return;
    case FocusType::Pc:
      if (F->Running) {
        // Lower requests keep the old listing on screen and merely lose the PC mark below.
        if (F->RunRequest >= 3) ShowCpuRunning();
      } else {
        ShowDock();
        if (!InRange(F->Pc)) Fill(F->Pc, run);
      }
      // Needed when Fill did not run; after a Fill it repeats the same result.
      UpdatePcMark(run);
      return;
    default:
      if (int(F->Type) == 5) RefreshItems();
      return;
  }
}

// An empty range makes InRange fail for every location, which is what brings about the next Fill.
void ZvAsmWindow::Forget() {
  Filling = true;  // no focus notification for the current line going
  List->clear();
  Filling = false;
  PcItem = nullptr;
  MarkedItems.clear();
  Top = Bottom = CpuLocation{0, 0};
}

void ZvAsmWindow::ShowCpuRunning() {
  Filling = true;
  QSignalBlocker block(List);
  List->setUpdatesEnabled(false);
  List->clear();
  PcItem = nullptr;
  MarkedItems.clear();
  Top = Bottom = CpuLocation{0, 0};
  // A plain item, not a ZvAsmItem, so the dynamic casts elsewhere skip it: it sends no focus and
  // gives no cursor location.
  List->addItem("(CPU is running)");
  List->setUpdatesEnabled(true);
  Filling = false;
}

// A hidden window that still has a dock area is raised there. One without an area is placed again
// and takes its size from the current preferences.
void ZvAsmWindow::ShowDock() {
  if (isVisible()) return;
  if (MainWindow && MainWindow->dockWidgetArea(this) != Qt::NoDockWidgetArea) {
    RaiseDebugDock(this);
    return;
  }
  PlaceDebugDock(this, false);
  List->updateGeometry();
  resize(sizeHint());
}

// Formats the stored lines again without reading the target, which is enough for options that
// change how a line is shown but not what was decoded.
void ZvAsmWindow::RefreshItems() {
  List->updateGeometry();
  resize(sizeHint());
  for (int i = 0; i < List->count(); ++i)
    if (auto* item = dynamic_cast<ZvAsmItem*>(List->item(i))) item->Refresh();
}

// Lists the code after the last byte covered: with Bottom at 0x10FF the new listing is built
// around 0x1100. It replaces the old rows. Setting the current row happens outside Filling, so the
// move is broadcast like a cursor key.
void ZvAsmWindow::ExtendDown() {
  const CpuLocation at{Bottom.Space, Bottom.Address + 1};
  Fill(at, CurrentAsmRunState());
  if (auto* item = FindStatement(at)) List->setCurrentItem(item);
}

// Goes back to the start of the symbol that holds the byte before Top, if that is less than 256
// bytes away. With Top at 0x1100 a symbol at 0x1080 is listed from its start, while one at 0x1000
// is exactly 256 away and nothing happens. The former top row becomes current, so the cursor keeps
// its place in the code.
void ZvAsmWindow::ExtendUp() {
  uint32_t offset = 0;
  SdbIter it = FindSymbolAt(Top.Space, Top.Address - 1, &offset);
  const SdbSymbol* s = it.Get<SdbSymbol>();
  if (!s || Top.Address - s->Value >= 256) return;
  const CpuLocation old = Top;
  Fill({s->Kind, s->Value}, CurrentAsmRunState());
  if (auto* item = FindStatement(old)) List->setCurrentItem(item);
}

// Drops the cursor row without a signal unless the user is working in the list. AsmCurrentLocation
// then reports no location.
void ZvAsmWindow::ClearCurrentUnlessFocused() {
  if (List->hasFocus()) return;
  Filling = true;
  QSignalBlocker block(List);
  List->setCurrentItem(nullptr);
  Filling = false;
}

void ZvAsmWindow::CustomContextMenuRequested(const QPoint& Pos) { Menu->popup(List->viewport()->mapToGlobal(Pos)); }
void ZvAsmWindow::ToggleProfileStart(bool) { ToggleProfileStartAtCursor(); }
void ZvAsmWindow::ToggleProfileEnd(bool) { ToggleProfileEndAtCursor(); }
void ZvAsmWindow::DeleteAllBreakpoints(bool) { ZvPostEvent(new ZvCustomEvent(kZvDeleteAllBreakpoints)); }

void ZvAsmWindow::SetFlag(uint32_t Bit, bool On) {
  if (On)
    ZvPreferences.Flags |= Bit;
  else
    ZvPreferences.Flags &= ~Bit;
}

void ZvAsmWindow::FollowFocus(bool On) {
  SetFlag(kPrefAsmFollowFocus, On);
  if (On) {
    // Sends the cursor row at once, so the other windows catch up without waiting for the next
    // move.
    if (auto* item = dynamic_cast<ZvAsmItem*>(List->currentItem())) item->NotifySelected();
    List->setStyleSheet(kFollowStyle);
  } else {
    List->setStyleSheet(QString());
  }
}

void ZvAsmWindow::ShowAddresses(bool On) {
  SetFlag(kPrefAsmShowAddresses, On);
  RefreshItems();
}
void ZvAsmWindow::ShowObjectCode(bool On) {
  SetFlag(kPrefAsmShowCodeBytes, On);
  RefreshItems();
}

// For options that alter the decoded text itself: the lines hold finished text, so the target's
// code has to be decoded again from Top.
void ZvAsmWindow::Rebuild() {
  const AsmRunState run = CurrentAsmRunState();
  Fill(Top, run);
  UpdatePcMark(run);
}
void ZvAsmWindow::ShowMacros(bool On) {
  SetFlag(kPrefAsmShowMacros, On);
  Rebuild();
}
void ZvAsmWindow::ShowRegNames(bool On) {
  SetFlag(kPrefAsmShowRegNames, On);
  Rebuild();
}
void ZvAsmWindow::ShowRegNumbers(bool On) {
  // Inverted, because the flag stands for names: choosing numbers clears it.
  SetFlag(kPrefAsmShowRegNames, !On);
  Rebuild();
}

// Ignores changes made by code. Current may be null, and the cast then yields null and nothing is
// sent.
void ZvAsmWindow::List_currentItemChanged(QListWidgetItem* Current, QListWidgetItem*) {
  if (Filling) return;
  ClearCurrentUnlessFocused();
  if (auto* item = dynamic_cast<ZvAsmItem*>(Current)) item->NotifySelected();
}

// Also serves double clicks. Clearing the current row does not delete the item, so it can still be
// notified.
void ZvAsmWindow::List_itemActivated(QListWidgetItem* Item) {
  if (Filling) return;
  ClearCurrentUnlessFocused();
  if (auto* item = dynamic_cast<ZvAsmItem*>(Item)) item->NotifyActivated();
}

void ZvAsmWindow::List_itemDoubleClicked(QListWidgetItem* Item) { List_itemActivated(Item); }

// ---- entry points

void CreateAsmWindow() {
  if (!AsmWindow) AsmWindow = new ZvAsmWindow();
}

// Module and symbol rows count as well and give the location stored in their line.
CpuLocation AsmCurrentLocation() {
  if (!AsmWindow) return {0, 0};
  auto* item = dynamic_cast<ZvAsmItem*>(AsmWindow->List->currentItem());
  if (!item) return {0, 0};
  // The actions that take the cursor's line (Toggle breakpoint, Run to Cursor, Set PC) show
  // the line they act on, also when the user had closed the window.
  AsmWindow->ShowDock();
  return item->Line.Location;
}

// Broadcasts this window sent itself are dropped here; otherwise a cursor move would come back and
// change the selection again.
void AsmNotifyFocus(ZvFocus* Focus) {
  if (!AsmWindow || Focus->Sender == FocusSender::Disasm) return;
  AsmWindow->NotifyFocus(Focus);
}

void AsmUpdateBptMarks() {
  if (AsmWindow) AsmWindow->UpdateBptMarks();
}

void AsmReleaseSymbols() {
  if (AsmWindow) AsmWindow->Forget();
}

// The hooks are registered before the window exists, since it is made by the startup step. That is
// why the entry points cope with a null AsmWindow.
ZV_COMPONENT(AsmWindow, kLayerViews) {
  SdbOnTerminate(&AsmReleaseSymbols);
  AddStartupStep(kStartupDocks, 10, &CreateAsmWindow);
  FocusReceivers.Add(&AsmNotifyFocus, kFocusDisasm);
  TargetSeams.AsmCurrentLocation = &AsmCurrentLocation;
}
