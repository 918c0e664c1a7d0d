// The memory window (see MemoryWindow.h).
#include "MemoryWindow.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QDebug>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPainter>
#include <QToolBar>

#include "OutsideTextView.h"
#include "Sdb.h"
#include "TargetMemory.h"
#include "TargetSteps.h"
#include "ZvAddressExpr.h"
#include "ZvCommandTable.h"
#include "ZvConfig.h"
#include "ZvForms.h"
#include "ZvMemCommands.h"
#include "ZvOutputWindow.h"
#include "ZvPoll.h"
#include "ZvPreferences.h"
#include "ZvPrint.h"
#include "ZvRegistry.h"
#include "ZvUtility.h"
#include "ZvWidgets.h"

// Shows target memory in a tree inside an MDI child window and keeps it current. The settings
// (start, byte count, format, element size, symbol column) live in the window; changing one of
// them rebuilds the columns and rows, while a poll normally only refreshes the existing rows. Each
// row item keeps its own bytes and marks, formats them, and stores texts with marker characters in
// its cells, which the delegate turns into colours when painting. The commands at the end check
// the range first, then open a window, which is filled and registered for polling once it sits in
// the area.
constexpr int kMemDumpItemType = 1000;

// ---- rows

ZvMemDumpItem::ZvMemDumpItem(ZvMemWindow* W, int32_t S, uint32_t A, uint32_t L)
    : QTreeWidgetItem(kMemDumpItemType), Space(S), Address(A), Length(L), Window(W) {}

// The bytes must be read before they are formatted, as the formatting works on Data alone. With
// the code for clearing marks, the bytes just read become the new reference, so the row shows no
// changes.
void ZvMemDumpItem::Refresh(int Code, TargetReader& Reader) {
  MemReadRow(Data, Reader, Space, Address, Length);
  const MemColumns& C = Window->Columns();
  Shown = MemFormatRow(Data, Address, Length, Window->ShowSymbols(), Window->Format(), Window->ElementSize(),
                       Code == kPollClearChangeMarks);
  // Cells that get no text this time, such as those before the first element of a row that starts
  // off the 16-byte grid, must not keep an old one.
  for (int Column = C.First; Column <= C.Last; ++Column) setText(Column, QString());
  for (size_t i = 0; i < Shown.Values.size(); ++i) {
    // Without symbols, a row of bytes starting at 0x1004 has Shown.Column 4, so its first value
    // goes to tree column 5, under the header 04.
    const int Column = C.First + Shown.Column + int(i);
    if (Column > C.Last) break;
    setText(Column, QString::fromLatin1(Shown.Values[i].data(), int(Shown.Values[i].size())));
  }
  if (C.Ascii) setText(C.Last + 1, QString::fromLatin1(Shown.Ascii.data(), int(Shown.Ascii.size())));
}

// ---- painting

ZvMemDelegate::ZvMemDelegate(ZvMemWindow* W) : QStyledItemDelegate(W), Window(W) {}

// Walks the text once, collecting characters of one colour and drawing them together. The position
// advances by CharWidth per character, so the pieces line up only in a font of fixed width.
void ZvMemDelegate::PaintMarkedText(QPainter* Painter, const QRect& Rect, const QByteArray& Text, bool Selected,
                                    int CharWidth) {
  const QColor Normal = Selected ? Qt::white : Qt::black;
  Painter->setPen(Normal);
  int X = Rect.left() + 2;
  QString Collected;
  bool InRun = false;
  // Draws with the pen that is set at the moment, so collected text has to be drawn before the pen
  // changes.
  auto Draw = [&] {
    if (Collected.isEmpty()) return;
    Painter->drawText(QRect(X, Rect.top(), Rect.right() - X, Rect.height()), Qt::AlignVCenter | Qt::AlignLeft,
                      Collected);
    X += Collected.size() * CharWidth;
    Collected.clear();
  };
  for (char Raw : Text) {
    const auto C = static_cast<unsigned char>(Raw);
    if (!InRun) {
      // A start code is not drawn itself; it only picks the colour of what follows. 0x15, the
      // change marker, keeps the red default.
      if (C == 0x15 || C == 0x16 || C >= 0xFA) {
        if (C == 0x16) Collected += ' ';
        Draw();
        QColor Pen = Qt::red;
        if (C == 0xFA) Pen = Qt::darkGreen;
        else if (C == 0xFB) Pen = Qt::blue;
        else if (C == 0xFC) Pen = Qt::yellow;
        else if (C == 0xFE) Pen = Qt::darkMagenta;
        else if (C == 0xFF) Pen = Qt::cyan;
        Painter->setPen(Pen);
        InRun = true;
      } else {
        Collected += QChar(C);
      }
    } else if (C == ' ' || C == 0x16) {
      if (C == ' ') Collected += ' ';
      if (!Collected.isEmpty()) {
        Draw();
        Painter->setPen(Normal);
        InRun = false;
      }
    } else {
      Collected += QChar(C);
    }
  }
  // Elements outside binary carry a start marker without an end marker, so their run is still open
  // here and this call draws it.
  Draw();
}

// Symbol, address and ASCII cells take the standard painting. Value cells bypass it, because it
// would not interpret the markers, and therefore the selection background has to be filled here
// too.
void ZvMemDelegate::paint(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const {
  const MemColumns& C = Window->Columns();
  const QVariant Display = Index.data(Qt::DisplayRole);
  if (Index.column() < C.First || Index.column() > C.Last || !Display.isValid()) {
    QStyledItemDelegate::paint(Painter, Option, Index);
    return;
  }
  Painter->save();
  const bool Selected = Option.state & QStyle::State_Selected;
  if (Selected) {
    const QPalette::ColorGroup Group = Option.state & QStyle::State_Active ? QPalette::Active : QPalette::Inactive;
    Painter->fillRect(Option.rect, Option.palette.brush(Group, QPalette::Highlight));
  }
  Painter->setFont(Option.font);
  // Latin-1 gives back one byte per character, the same coding Refresh used to store the text, so
  // the marker values arrive unchanged.
  PaintMarkedText(Painter, Option.rect, Display.toString().toLatin1(), Selected,
                  QFontMetrics(Option.font).horizontalAdvance(QLatin1Char('W')));
  Painter->restore();
}

// ---- the window

namespace {

// One step button of the toolbar. The order of the table counts: the constructor keeps entries 0
// and 1 as the element steps, whose texts follow the element size, and puts separators between the
// pairs.
struct StepAction {
  const char* Text;
  void (ZvMemWindow::*Slot)();
  int Key;
  const char* Tip;
};
// The element steps keep Up and Down; the row steps take Ctrl+Up and Ctrl+Down, not Up and
// Down as well: a key that belongs to two actions of one window is ambiguous to the
// toolkit, which then fires neither, so both steps would be lost.
const StepAction kSteps[6] = {
    {"-1", &ZvMemWindow::AdrDown, Qt::Key_Up, "Address -0x1 (Up)"},
    {"+1", &ZvMemWindow::AdrUp, Qt::Key_Down, "Address +0x1 (Down)"},
    {"-10", &ZvMemWindow::RowDown, int(Qt::CTRL) | int(Qt::Key_Up), "Address -0x10 (Ctrl+Up)"},
    {"+10", &ZvMemWindow::RowUp, int(Qt::CTRL) | int(Qt::Key_Down), "Address +0x10 (Ctrl+Down)"},
    {"-100", &ZvMemWindow::PageDown, Qt::Key_PageUp, "Address -0x100 (Page Up)"},
    {"+100", &ZvMemWindow::PageUp, Qt::Key_PageDown, "Address +0x100 (Page Down)"},
};

// The text cell in which the columns are sized.
int MemTextCell(const QWidget* Tree) {
  return ZvPreferences.TextCell.width() > 0 ? ZvPreferences.TextCell.width()
                                            : QFontMetrics(Tree->font()).horizontalAdvance('W');
}

}  // namespace

// Builds the toolbar, tree and menu but reads no memory. The window has no rows until Rebuild
// runs, which OpenMemWindow does after construction.
ZvMemWindow::ZvMemWindow(int32_t K, uint32_t Address, uint32_t Size, bool WithSymbols)
    : QMainWindow(nullptr), LocationKind(K), StartAddress(Address), ByteCount(MemWindowSize(Size)),
      SymbolColumn(WithSymbols) {
  setObjectName("ZvMemWindow");
  setWindowTitle(QString::fromStdString(MemWindowTitle(LocationKind, StartAddress)));
  setWindowIcon(QIcon(":/C0_Memory.ico"));
  setAttribute(Qt::WA_DeleteOnClose);

  QToolBar* Bar = addToolBar("Memory");
  QAction* Sym = Bar->addAction("Symbols");
  Sym->setCheckable(true);
  // Set before the signal is connected: otherwise an initial check would call Symbols, and through
  // it Rebuild, while the tree does not exist yet.
  Sym->setChecked(SymbolColumn);
  connect(Sym, &QAction::toggled, this, &ZvMemWindow::Symbols);
  Bar->addSeparator();
  auto Group = [&](std::initializer_list<std::pair<const char*, void (ZvMemWindow::*)()>> Items) {
    auto* G = new QActionGroup(this);
    G->setExclusive(true);
    bool First = true;
    for (auto& [Text, Slot] : Items) {
      QAction* A = Bar->addAction(Text);
      A->setCheckable(true);
      // The first item of each group starts checked without a look at ValueFormat or Element, so
      // their initial values must agree with it.
      A->setChecked(First);
      First = false;
      G->addAction(A);
      // The triggered signal comes from the user's choice only; toggled would also fire for the
      // item that the exclusive group unchecks, and run that item's slot.
      connect(A, &QAction::triggered, this, Slot);
    }
    Bar->addSeparator();
  };
  Group({{"Hex", &ZvMemWindow::Hex}, {"Binary", &ZvMemWindow::Bin}, {"Unsigned", &ZvMemWindow::Unsigned},
         {"Signed", &ZvMemWindow::Signed}});
  Group({{"8-bit", &ZvMemWindow::Byte}, {"16-bit", &ZvMemWindow::Word}, {"32-bit", &ZvMemWindow::Long}});
  for (int i = 0; i < 6; ++i) {
    QAction* A = Bar->addAction(kSteps[i].Text);
    A->setShortcut(QKeySequence(kSteps[i].Key));
    A->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    A->setToolTip(kSteps[i].Tip);
    // The shortcut context counts from the widgets that hold the action. Held by the toolbar
    // alone, the keys would not work while the tree has the focus.
    addAction(A);
    connect(A, &QAction::triggered, this, kSteps[i].Slot);
    if (i == 0) ElementDown = A;
    if (i == 1) ElementUp = A;
    if (i % 2 == 1 && i < 5) Bar->addSeparator();
  }

  TreeWidget = new ZvMemTree(this);
  TreeWidget->setUniformRowHeights(true);
  // Read-only: values are changed by the commands and windows that edit, never here.
  TreeWidget->setEditTriggers(QAbstractItemView::NoEditTriggers);
  TreeWidget->setDragDropMode(QAbstractItemView::NoDragDrop);
  TreeWidget->setSelectionMode(QAbstractItemView::ContiguousSelection);
  TreeWidget->setSelectionBehavior(QAbstractItemView::SelectItems);
  TreeWidget->setRootIsDecorated(false);
  TreeWidget->header()->setStretchLastSection(false);
  TreeWidget->setFont(ZvPreferences.TextFont);
  TreeWidget->setItemDelegate(new ZvMemDelegate(this));
  auto* Copy = new QAction("Copy", this);
  Copy->setShortcut(QKeySequence::Copy);
  // Copy answers only while the tree itself has the focus.
  Copy->setShortcutContext(Qt::WidgetShortcut);
  TreeWidget->addAction(Copy);
  connect(Copy, &QAction::triggered, this, &ZvMemWindow::Copy2Clipboard);
  ContextMenu = new QMenu(this);
  ContextMenu->addAction(Copy);
  TreeWidget->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(TreeWidget, &QWidget::customContextMenuRequested, this, &ZvMemWindow::CustomContextMenuRequested);
  setCentralWidget(TreeWidget);
  CompactLayouts(this, 6, 3);
  TreeWidget->viewport()->installEventFilter(this);
}

// The poll list holds a bare pointer to this window, so the entry must go before the window does,
// or the next poll would use a destroyed object. Function and context must be the pair given to
// AddPollEntry.
ZvMemWindow::~ZvMemWindow() {
  RemovePollEntry(this, &MemWindowPoll);
  if (OutputWindow) ZvRaiseWindow(OutputWindow);
}

// Finds an action by its present text, or gives null. The element steps change their text: after a
// switch to 16-bit, "-2" finds the action that "-1" found before.
QAction* ZvMemWindow::Action(const char* Text) const {
  for (QAction* A : findChildren<QAction*>())
    if (A->text() == QLatin1String(Text)) return A;
  return nullptr;
}

// Starts over from the settings. Cols comes first because the headers, the items and the refresh
// all take their column numbers from it. The old items go with their bytes, marks and selection,
// so a rebuild also forgets which values had changed.
void ZvMemWindow::Rebuild() {
  TreeWidget->clear();
  Cols = MemLayoutColumns(SymbolColumn, ValueFormat, Element);
  TreeWidget->setColumnCount(Cols.Count);
  TreeWidget->header()->setStretchLastSection(Cols.Ascii);
  const int Cell = MemTextCell(TreeWidget);
  QStringList Headers;
  if (SymbolColumn) Headers << "Symbol";
  Headers << "Address";
  for (int Column = Cols.First; Column <= Cols.Last; ++Column) {
    // The header is the byte offset in the row: 4-byte elements give 00, 04, 08 and 0C.
    Headers << QString::asprintf("%02X", unsigned(Column - Cols.First) * Element);
    TreeWidget->setColumnWidth(Column, MemValueCells(ValueFormat, Element) * Cell);
  }
  if (Cols.Ascii) Headers << "ASCII";
  TreeWidget->setHeaderLabels(Headers);
  // The address column is the one before the first value column, whether or not there is a symbol
  // column.
  TreeWidget->headerItem()->setTextAlignment(Cols.First - 1, Qt::AlignRight | Qt::AlignVCenter);
  setWindowTitle(QString::fromStdString(MemWindowTitle(LocationKind, StartAddress)));

  for (const MemRow& Row : MemLayoutRows(LocationKind, StartAddress, ByteCount, SymbolColumn)) {
    auto* Item = new ZvMemDumpItem(this, LocationKind, Row.Address, Row.Length);
    if (SymbolColumn) {
      Item->setText(0, QString::fromStdString(Row.Symbol));
      Item->setToolTip(0, ZvTextTip(Item->text(0)));  // the whole name where the column is narrow
    }
    SdbLocation Location(LocationKind, Row.Address);
    char Text[64] = {};
    SdbFormatLocation(Text, &Location, true);
    Item->setText(Cols.First - 1, QString::fromLatin1(Text));
    Item->setTextAlignment(Cols.First - 1, Qt::AlignRight | Qt::AlignVCenter);
    for (int Column = Cols.First; Column <= Cols.Last; ++Column) Item->setTextAlignment(Column, Qt::AlignCenter);
    TreeWidget->addTopLevelItem(Item);
  }
  // Needs the rows in place, since it measures their address texts.
  FitKeyColumns();
  // New items hold zeros as their previous bytes. Without the snapshot that this code asks for,
  // every nonzero value would show as changed.
  RefreshRows(kPollClearChangeMarks);
}

// Changes widths only, so it can run on each resize without reading the target. The symbol
// column's first lower limit is six text cells.
void ZvMemWindow::FitKeyColumns() {
  const int Cell = MemTextCell(TreeWidget);
  const int ValueWidth = (Cols.Last - Cols.First + 1) * MemValueCells(ValueFormat, Element) * Cell;
  // The address text and the cell's margins (one text cell).
  const QFontMetrics Metrics(TreeWidget->font());
  int AddressText = 0;
  for (int i = 0; i < TreeWidget->topLevelItemCount(); ++i)
    AddressText = std::max(AddressText, Metrics.horizontalAdvance(TreeWidget->topLevelItem(i)->text(Cols.First - 1)));
  const MemKeyWidths Widths = MemFitKeyColumns(TreeWidget->viewport()->width(), Cell, SymbolColumn, ValueWidth,
                                               AddressText + Cell, 6 * Cell);
  if (SymbolColumn) TreeWidget->setColumnWidth(0, Widths.Symbol);
  TreeWidget->setColumnWidth(Cols.First - 1, Widths.Address);
}

// Watches the viewport rather than the window because its width is the room the columns really
// have. The event is passed on, so the tree still handles its own resize.
bool ZvMemWindow::eventFilter(QObject* Watched, QEvent* Event) {
  if (Watched == TreeWidget->viewport() && Event->type() == QEvent::Resize) FitKeyColumns();
  return QMainWindow::eventFilter(Watched, Event);
}

void ZvMemWindow::RefreshRows(int Code) {
  // A target that cannot be reached is not read: the rows keep their addresses and lose
  // their values, and the title says why, until it answers again.
  const char* Stale = CheckTargetStale();
  QString Title = QString::fromStdString(MemWindowTitle(LocationKind, StartAddress));
  if (Stale) Title += QString(" - ") + QString::fromLatin1(Stale);
  // Polls come here again and again; the title is set only when the stale text or the location
  // changed it.
  if (windowTitle() != Title) setWindowTitle(Title);
  // One reader for the whole refresh: a link that fails fails the refresh once (its rows
  // show "??"), and no row after it asks the target again.
  TargetReader Reader;
  for (int i = 0; i < TreeWidget->topLevelItemCount(); ++i) {
    auto* Item = dynamic_cast<ZvMemDumpItem*>(TreeWidget->topLevelItem(i));
    if (!Item) continue;
    // A stale row skips Refresh, so its Data stays as it was. When the target answers again,
    // values that changed in between are still marked.
    if (!Stale) {
      Item->Refresh(Code, Reader);
      continue;
    }
    for (int Column = Cols.First; Column <= Cols.Last + (Cols.Ascii ? 1 : 0); ++Column) Item->setText(Column, QString());
  }
  // One line for a link that stopped answering, not one per refresh: it is said again once
  // a refresh has read the window whole.
  if (Reader.LinkFailed() && !SaidNoAnswer)
    ZvPrint("%s: the target did not answer; what it did not give shows ??.\n", windowTitle().toLocal8Bit().constData());
  // A stale pass reads nothing and so proves nothing about the link; the flag keeps its value
  // then.
  if (!Stale) SaidNoAnswer = Reader.LinkFailed();
}

void ZvMemWindow::Symbols(bool Checked) {
  SymbolColumn = Checked;
  Rebuild();
}
// A format affects the column widths and whether there is an ASCII column, so the format slots
// rebuild rather than refresh.
void ZvMemWindow::Hex() { ValueFormat = kMemHex, Rebuild(); }
void ZvMemWindow::Bin() { ValueFormat = kMemBinary, Rebuild(); }
void ZvMemWindow::Unsigned() { ValueFormat = kMemUnsigned, Rebuild(); }
void ZvMemWindow::Signed() { ValueFormat = kMemSigned, Rebuild(); }

// Size is 1, 2 or 4, as MemLayoutColumns divides by it. The Up and Down actions move by one
// element, so their texts and tips follow: 4 gives "-4" and "+4".
void ZvMemWindow::SetElementSize(uint32_t Size) {
  Element = Size;
  ElementDown->setText(QString::asprintf("-%u", Size));
  ElementUp->setText(QString::asprintf("+%u", Size));
  ElementDown->setToolTip(QString::asprintf("Address -0x%X (Up)", Size));
  ElementUp->setToolTip(QString::asprintf("Address +0x%X (Down)", Size));
  Rebuild();
}
void ZvMemWindow::Byte() { SetElementSize(1); }
void ZvMemWindow::Word() { SetElementSize(2); }
void ZvMemWindow::Long() { SetElementSize(4); }

// The rows are made anew at the new address, so marks from before the step are gone.
void ZvMemWindow::Step(int64_t Delta) {
  StartAddress = MemStepAddress(StartAddress, Delta);
  Rebuild();
}
// Widened before the sign change: negating an unsigned 32-bit 4 would give 4294967292, a step
// forward.
void ZvMemWindow::AdrDown() { Step(-int64_t(Element)); }
void ZvMemWindow::AdrUp() { Step(Element); }
void ZvMemWindow::RowDown() { Step(-16); }
void ZvMemWindow::RowUp() { Step(16); }
// A page is the byte count of this window, so consecutive pages join without gap or overlap.
void ZvMemWindow::PageDown() { Step(-int64_t(ByteCount)); }
void ZvMemWindow::PageUp() { Step(ByteCount); }

// The position is relative to the viewport, not the tree with its header, so it is mapped from
// there. Without a selection there is nothing to copy and no menu.
void ZvMemWindow::CustomContextMenuRequested(const QPoint& At) {
  if (!TreeWidget->selectedItems().isEmpty()) ContextMenu->popup(TreeWidget->viewport()->mapToGlobal(At));
}

// The cell texts still contain the change markers; MemCopyText removes them and sets the line
// breaks by row number. Selected symbol and address cells are copied like values.
void ZvMemWindow::Copy2Clipboard() {
  std::vector<MemCell> Cells;
  for (const QModelIndex& Index : TreeWidget->selectedIndexes()) {
    qDebug("r=%u c=%u\n", unsigned(Index.row()), unsigned(Index.column()));
    Cells.push_back({Index.row(), Index.column(), Index.data().toString().toStdString()});
  }
  QApplication::clipboard()->setText(QString::fromStdString(MemCopyText(Cells)));
}

void ZvMemWindow::keyPressEvent(QKeyEvent* Event) {
  // SubWindow is null until OpenMemWindow has put the window into the area.
  if (Event->key() == Qt::Key_Escape && SubWindow) SubWindow->close();
  QMainWindow::keyPressEvent(Event);
}

// Periodic polls count only while automatic polling of views is on. Newly loaded symbols can move
// the row boundaries, so they need a rebuild. Other codes go through to the rows, among them the
// one that clears the marks.
void MemWindowPoll(void* Context, int Code) {
  auto* Window = static_cast<ZvMemWindow*>(Context);
  if (Code == kPollPeriodic) {
    if (AutoPollWord() & kAutoPollViews) Window->RefreshRows(kPollPeriodic);
  } else if (Code == kPollSymbolsLoaded) {
    Window->Rebuild();
  } else {
    Window->RefreshRows(Code);
  }
}

// Gives null when there is no MDI area. The poll entry comes last, so that a poll finds a window
// that already has its rows and its SubWindow.
ZvMemWindow* OpenMemWindow(int32_t Kind, uint32_t Value, uint32_t Size, bool Symbols) {
  QMdiArea* Area = FormArea();
  if (!Area) return nullptr;
  auto* Window = new ZvMemWindow(Kind, Value, Size, Symbols);
  Window->SubWindow = AddFormToArea(Area, Window);
  Window->Rebuild();
  AddPollEntry(Window, &MemWindowPoll);
  return Window;
}

ZV_COMPONENT(MemoryWindows, kLayerViews) {
  auto View = [](bool Symbols) {
    return [Symbols](const ZvCommandArgs& A) {
      // The window shows what the range check lets it read, never memory outside a space
      // (CPU memory behind the end of an SPI flash); one line says what is left out.
      const int32_t space = ArgSpace(A[0]);
      // The size is brought to 1 to 4096 before the range check, so the check covers just the
      // bytes a window would show.
      const uint32_t first = ArgAddress(A[0]), size = MemWindowSize(ArgNumber(A, 1));
      std::string refusal;
      const auto shown = uint32_t(ViewableTargetBytes(space, first, size, &refusal));
      if (shown < size) {
        // What is left out, by the addresses it has; bytes past the end of the 32-bit space
        // have none, and are counted from its last address instead (never named as 0..).
        const uint64_t rest = uint64_t(first) + shown, last = uint64_t(first) + (size - 1), top = 0xFFFFFFFFull;
        // For first 0xFFFFFFF0, size 0x20 and 0x10 bytes shown, rest is 0x100000000 and last
        // 0x10000000F: no address range is named, only 0x10 bytes past 0xFFFFFFFF. With nothing
        // shown, the range from 0xFFFFFFF0 to 0xFFFFFFFF is named as well.
        std::string left;
        if (rest <= top)
          left = TargetAddressText(space, uint32_t(rest)) + ".." + TargetAddressText(space, uint32_t(std::min(last, top)));
        if (last > top) {
          // The refusal of the whole range says why (the rest's own start has no address).
          if (rest > top) CheckTargetRange(space, first, size, RangeRules{}, nullptr, &refusal);
          left += FormatText("%s0x%llX bytes past %s", left.empty() ? "" : " and ",
                             static_cast<unsigned long long>(last - std::max(rest, top + 1) + 1),
                             TargetAddressText(space, uint32_t(top)).c_str());
        }
        ZvPrint("Error: %s; %s not shown.\n", refusal.c_str(), left.c_str());
      }
      // With 0 no window may be opened: MemWindowSize would turn that size into 256 bytes.
      if (shown) OpenMemWindow(space, first, shown, Symbols);
    };
  };
  AddCommandHandler("d", View(true));
  AddCommandHandler("v", View(false));
  // The target went away or came back: the open memory windows say so or read again.
  TargetStaleChanged.Add([](const char*) {
    // Calls RefreshRows directly and not through MemWindowPoll, so the windows react even when
    // automatic polling of views is off.
    if (QMdiArea* Area = FormArea())
      for (ZvMemWindow* Window : Area->findChildren<ZvMemWindow*>()) Window->RefreshRows(kPollPeriodic);
  });
  OpenMemoryView.Set([](int32_t Kind, uint32_t Address, uint32_t Size, bool Symbols) {
    return static_cast<QWidget*>(OpenMemWindow(Kind, Address, Size, Symbols));
  });
}
