/*
 * Runs line-oriented text windows whose content is written through a current view. Print fills a
 * line buffer and NewLine finishes it: without a poll callback the text is appended to the list as
 * an item, with one the buffer stays and ZvViewDelegate paints the row from it, split into
 * coloured runs. Poll and key callbacks run with CurrentView set to their form, which is how the
 * HostView functions know their target. A refresh view normally calls Home and then rewrites its
 * lines in each poll. OpenViews serves lookup by Id and the count.
 */
#include "ZvViewForm.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <cstring>

#include "ZvConfig.h"
#include "ZvEvents.h"
#include "ZvHelpers.h"
#include "ZvOutputWindow.h"
#include "ZvPoll.h"
#include "ZvPreferences.h"

// Stays set after ViewCreate or a successful ViewFind, so the creator can go straight on to set
// title, size and Id. The end of a view's callback or the destruction of any view resets it.
ZvViewForm* CurrentView = nullptr;

namespace {
// Non-owning, in creation order; constructor and destructor keep it up to date.
std::vector<ZvViewForm*> OpenViews;

// Holds a counter that is never shown; NewLine changes it to make Qt repaint a row.
constexpr int kRepaintRole = Qt::UserRole + 1;
constexpr uint16_t kViewKeyEvent = 1009;

// An invalid colour means an ordinary character. The byte must be unsigned, or values from 0xFA up
// would not match on platforms with signed char.
QColor ColourOfByte(uint8_t Byte) {
  switch (Byte) {
    case 0x15: case 0x16: case 0xFD: return QColor(Qt::red);
    case 0xFA: return QColor(Qt::darkGreen);
    case 0xFB: return QColor(Qt::blue);
    case 0xFC: return QColor(Qt::yellow);
    case 0xFE: return QColor(Qt::darkMagenta);
    case 0xFF: return QColor(Qt::cyan);
    default: return QColor();
  }
}

bool IsColourByte(uint8_t Byte) { return ColourOfByte(Byte).isValid(); }

// Sets CurrentView for the length of one callback.
struct CurrentViewScope {
  explicit CurrentViewScope(ZvViewForm* Form) { CurrentView = Form; }
  // Sets null, not the earlier view, so these scopes do not nest.
  ~CurrentViewScope() { CurrentView = nullptr; }
};

}  // namespace

// Walks the text once, collecting characters in run and flushing at each change of colour. "A",
// 0xFB, "12 B" gives "A" plain, "12 " blue and "B" plain.
std::vector<ViewRun> SplitViewRuns(const char* Text, uint32_t Length) {
  std::vector<ViewRun> runs;
  std::string run;
  QColor colour;  // invalid: not inside a coloured word
  bool seenNonBlank = false;
  auto flush = [&] {
    if (!run.empty()) runs.push_back({run, colour});
    run.clear();
  };
  // Ends at Length or at a zero byte, whichever comes first.
  for (uint32_t i = 0; i < Length && Text[i]; ++i) {
    const uint8_t c = uint8_t(Text[i]);
    if (IsColourByte(c)) {
      // Inside a coloured word 0x16 only ends it and takes up no cell: 0xFB, "ab", 0x16, "cd"
      // gives "ab" blue and "cd" plain.
      if (c == 0x16 && colour.isValid()) {
        flush();
        colour = QColor();
        continue;
      }
      // Added before the flush, so the blank belongs to the plain run in front: "x", 0x16, "y"
      // gives "x " plain and "y" red.
      if (c == 0x16) run += ' ';
      flush();
      colour = ColourOfByte(c);
      // Blanks directly after the colour byte must not end the word, so a right-aligned number
      // such as "  12" keeps its colour.
      seenNonBlank = false;
      continue;
    }
    run += char(c);
    if (!colour.isValid()) continue;
    if (c != ' ') {
      seenNonBlank = true;
    } else if (seenNonBlank) {
      flush();
      colour = QColor();
    }
  }
  flush();
  return runs;
}

// ---- list and delegate --------------------------------------------------------------

ZvViewList::ZvViewList(ZvViewForm* Form, QWidget* Parent) : QListWidget(Parent), Form(Form) {}

// The base class is not called, so the list's own cursor keys and search do nothing; scrolling by
// key is up to OnKey.
void ZvViewList::keyPressEvent(QKeyEvent* Event) { Form->HandleKey(Event); }

ZvViewDelegate::ZvViewDelegate(ZvViewForm* Form, QObject* Parent) : QStyledItemDelegate(Parent), Form(Form) {}

// Rows of a refresh view have empty items; their text comes from Lines at the moment of painting.
// List-mode rows, and rows without a buffer, get the standard painting.
void ZvViewDelegate::paint(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const {
  const int row = Index.row();
  if (!Form->RefreshMode() || row < 0 || uint32_t(row) >= Form->LineCount()) {
    QStyledItemDelegate::paint(Painter, Option, Index);
    return;
  }
  const ViewLine& line = Form->Lines[size_t(row)];
  Painter->save();
  Painter->setFont(Option.font);
  const QPen pen = Painter->pen();
  // Falls back to the width of a "W" while no cell width is known, since runs would otherwise be
  // drawn on top of each other.
  const int cell = ZvPreferences.TextCell.width() > 0 ? ZvPreferences.TextCell.width() : Option.fontMetrics.horizontalAdvance('W');
  QRect rect = Option.rect.adjusted(2, 0, 0, 0);
  for (const ViewRun& run : SplitViewRuns(line.Text, line.Length)) {
    Painter->setPen(run.Colour.isValid() ? QPen(run.Colour) : pen);
    Painter->drawText(rect, Qt::AlignLeft | Qt::AlignVCenter, QString::fromLatin1(run.Text.data(), int(run.Text.size())));
    // Advances by whole cells instead of measured text: a run of 3 characters at 8 pixels moves
    // the next one 24 to the right. Columns line up only with a fixed-pitch font.
    rect.setLeft(rect.left() + int(run.Text.size()) * cell);
  }
  Painter->restore();
}

// ---- the form -----------------------------------------------------------------------

ZvViewForm::ZvViewForm(uint32_t UserDataSize, ViewPollFn OnPoll, ViewKeyFn OnKey) : OnPoll(OnPoll), OnKey(OnKey) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowIcon(QIcon(":/A2_Text.ico"));
  auto* layout = new QHBoxLayout(this);
  layout->setSpacing(0);
  layout->setContentsMargins(0, 0, 0, 0);
  List = new ZvViewList(this, this);
  List->setEditTriggers(QAbstractItemView::NoEditTriggers);
  List->setDragDropMode(QAbstractItemView::NoDragDrop);
  List->setSelectionMode(QAbstractItemView::NoSelection);
  List->setUniformItemSizes(true);
  List->setViewMode(QListView::ListMode);
  List->setFont(ZvPreferences.TextFont);
  List->setItemDelegate(new ZvViewDelegate(this, List));
  layout->addWidget(List);
  ViewModeSeen = ZvConfig.ViewMode;
  // A block also for size 0, so that the address a creator gets tells success.
  UserData.assign(std::max<uint32_t>(UserDataSize, 1), 0);
  OpenViews.push_back(this);
  // The same test guards the removal in the destructor and selects the mode, so OnPoll must not
  // change between null and non-null while the form lives.
  if (OnPoll) AddPollEntry(this, &ZvViewForm::Refresh);
}

ZvViewForm::~ZvViewForm() {
  OpenViews.erase(std::remove(OpenViews.begin(), OpenViews.end(), this), OpenViews.end());
  // Tells the creator of the end while user data and lines still exist; the form has already left
  // OpenViews, so ViewFind cannot return it.
  CallKey(27);
  // Must happen before the form is gone, since the poll entry holds its bare address.
  if (OnPoll) RemovePollEntry(this, &ZvViewForm::Refresh);
  CurrentView = nullptr;
  if (OutputWindow) ZvRaiseWindow(OutputWindow);
}

void ZvViewForm::CallKey(int Key) {
  if (!OnKey) return;
  CurrentViewScope scope(this);
  OnKey(UserDataPtr(), Key);
}

// Replaces the buffers, so text is lost and pointers from Home become invalid. List mode needs
// just one line, as its scratch buffer; with NewLines 0, Print and NewLine do nothing.
void ZvViewForm::SetSize(uint32_t NewColumns, uint32_t NewRows, uint32_t NewLines) {
  NormaliseFormSize(&NewColumns, &NewRows);
  Columns = NewColumns;
  Rows = NewRows;
  Lines.assign(NewLines, ViewLine{});
  Clear();
  if (ZvConfig.ViewMode == 0) FitSubWindow();
}

void ZvViewForm::FitSubWindow() {
  if (!SubWindow) return;
  const QSize frame = SubWindow->size() - size();
  // An empty list has no row to measure, so 16 pixels stand in; 25 rows then take 400 plus frame
  // and margin.
  const int rowHeight = List->count() > 0 ? List->sizeHintForRow(0) : 16;
  SubWindow->resize(ZvPreferences.TextCell.width() * int(Columns) + frame.width() + 8,
                    int(Rows) * rowHeight + frame.height() + 4);
}

void ZvViewForm::Clear() {
  List->clear();
  for (ViewLine& line : Lines) {
    line.Length = 0;
    line.Text[0] = 0;
  }
  // Refresh mode needs one item per buffer, because the delegate and NewLine use the row number as
  // the index into Lines.
  if (RefreshMode())
    for (size_t i = 0; i < Lines.size(); ++i) List->addItem(QString());
  CurrentLine = 0;
}

// Rewinds without emptying the other lines: they keep their old text until NewLine reaches them,
// so a rewrite does not blank the window.
ViewLine* ZvViewForm::Home() {
  CurrentLine = 0;
  if (!Lines.empty()) {
    Lines[0].Length = 0;
    Lines[0].Text[0] = 0;
  }
  return Lines.data();
}

// Appends to the current line and cuts what does not fit: at Length 190, 20 more characters leave
// room for 9, and the terminator lands in the last byte, Text[199]. Once CurrentLine is past the
// end, text is dropped until Home or Clear.
void ZvViewForm::Print(const char* Text) {
  if (CurrentLine >= LineCount() || !Text) return;
  ViewLine& line = Lines[CurrentLine];
  const size_t room = kViewLineChars - std::min(line.Length, kViewLineChars);
  const size_t n = std::min(std::strlen(Text), room);
  std::memcpy(line.Text + line.Length, Text, n);
  line.Length += uint32_t(n);
  line.Text[line.Length] = 0;
}

void ZvViewForm::NewLine() {
  if (!RefreshMode()) {
    if (Lines.empty()) return;
    ViewLine& line = Lines[0];
    line.Text[std::min(line.Length, kViewLineChars)] = 0;
    List->addItem(QString::fromLatin1(line.Text));
    line.Length = 0;
    line.Text[0] = 0;
    return;
  }
  if (CurrentLine >= LineCount()) return;
  // Print changes only the buffer, which Qt does not notice. The counter goes up because setting
  // an equal value would not trigger a repaint.
  if (QListWidgetItem* item = List->item(int(CurrentLine)))
    item->setData(kRepaintRole, item->data(kRepaintRole).toInt() + 1);  // repaints the row
  ++CurrentLine;
  if (CurrentLine < LineCount()) {
    Lines[CurrentLine].Length = 0;
    Lines[CurrentLine].Text[0] = 0;
  }
}

// Takes the row near the top edge as the start. With 10 rows and row 3 on top, +7 gives 10, which
// has no item and does nothing, and +8 goes to the bottom.
void ZvViewForm::ScrollBy(int Delta) {
  const QModelIndex topIndex = List->indexAt(QPoint(5, 5));
  const int row = (topIndex.isValid() ? topIndex.row() : 0) + Delta;
  if (row < 0) {
    List->scrollToTop();
  } else if (row > List->count()) {
    List->scrollToBottom();
  } else if (QListWidgetItem* item = List->item(row)) {
    List->scrollToItem(item, QAbstractItemView::PositionAtTop);
  }
}

void ZvViewForm::Move(int X, int Y) {
  if (SubWindow) SubWindow->move(X, Y);
}

void ZvViewForm::Refresh(void* Context, int Code) {
  auto* form = static_cast<ZvViewForm*>(Context);
  // The auto-poll switch holds back only periodic rounds; other codes get through while it is off.
  if (Code == kPollPeriodic && !(AutoPollWord() & kAutoPollViews)) return;
  CurrentViewScope scope(form);
  // A new font is dealt with here and not passed on to OnPoll.
  if (Code == kPollFontChanged) {
    form->List->setFont(ZvPreferences.TextFont);
    return;
  }
  if (form->OnPoll) form->OnPoll(form->UserDataPtr(), Code);
}

void ZvViewForm::HandleKey(QKeyEvent* Event) {
  const FormKey key = ClassifyFormKey(Event);
  switch (key.What) {
    case FormKey::Virtual:
      CallKey(key.Code);
      // Closing comes after the callback, so OnKey sees Escape while the window is open and gets
      // 27 again from the destructor.
      if (Event->key() == Qt::Key_Escape) ZvCloseForm(this);
      return;
    case FormKey::Character:
      if (key.Code) CallKey(key.Code);
      return;
    case FormKey::Other:
      Event->ignore();  // the plain widget handling: on to the parent
      return;
  }
}

void ZvViewForm::resizeEvent(QResizeEvent* Event) {
  QWidget::resizeEvent(Event);
  NoticeViewMode(this, &ViewModeSeen);
}

void ZvViewForm::customEvent(QEvent* Event) {
  if (Event->type() == QEvent::Type(kZvDeferredRefresh)) {
    FitSubWindow();
  } else if (Event->type() == QEvent::Type(kViewKeyEvent)) {
    auto* e = static_cast<ZvCustomEvent*>(Event);
    // The event carries a Qt key code, turned into the virtual-key code that OnKey expects.
    CallKey(QtKeyToVirtualKey(int(e->Value)));
  }
}

// ---- creation and the view API ------------------------------------------------------

void* ViewCreate(uint32_t UserDataSize, ViewPollFn OnPoll, ViewKeyFn OnKey) {
  QMdiArea* area = FormArea();
  if (!area) return nullptr;
  auto* form = new ZvViewForm(UserDataSize, OnPoll, OnKey);
  // Stored only after construction, so FitSubWindow and Move must cope with a null SubWindow.
  form->SubWindow = AddFormToArea(area, form);
  CurrentView = form;
  return form->UserDataPtr();
}

// A miss leaves CurrentView as it was, so test the result before writing to the view.
void* ViewFind(uint32_t A, uint32_t B, uint32_t C, uint32_t D) {
  const FormId id{A, B, C, D};
  if (id.IsZero()) return nullptr;  // a view without identifier is found by nobody
  for (ZvViewForm* form : OpenViews)
    if (form->Id == id) {
      BringFormToFront(form);
      CurrentView = form;
      return form->UserDataPtr();
    }
  return nullptr;
}

// Has the same effects as ViewFind: the view comes to the front and becomes current.
bool ViewActivate(uint32_t A, uint32_t B, uint32_t C, uint32_t D) { return ViewFind(A, B, C, D) != nullptr; }

int ViewFormCount() { return int(OpenViews.size()); }

void HostViewSetTitle(const char* Text) {
  if (!CurrentView) return;
  ZvSetWindowTitle(CurrentView, Text);
  if (CurrentView->SubWindow) ZvSetWindowTitle(CurrentView->SubWindow, Text);
}
void HostViewSetSize(uint32_t Columns, uint32_t Rows, uint32_t Lines) {
  if (CurrentView) CurrentView->SetSize(Columns, Rows, Lines);
}
void HostViewMove(int X, int Y) {
  if (CurrentView) CurrentView->Move(X, Y);
}
void HostViewClear() {
  if (CurrentView) CurrentView->Clear();
}
void HostViewHome() {
  if (CurrentView) CurrentView->Home();
}
// Gives 0 without a view and also past the last line, so 0 does not prove that there is room to
// print.
int HostViewLineLength() {
  if (!CurrentView || CurrentView->CurrentLine >= CurrentView->LineCount()) return 0;
  return int(CurrentView->Lines[CurrentView->CurrentLine].Length);
}
void HostViewScroll(int Rows) {
  if (CurrentView) CurrentView->ScrollBy(Rows);
}
void HostViewPrint(const char* Text) {
  if (CurrentView) CurrentView->Print(Text);
}
void HostViewNewLine() {
  if (CurrentView) CurrentView->NewLine();
}
// Duplicates are not checked; ViewFind then returns the oldest view with that Id.
void HostViewSetId(uint32_t A, uint32_t B, uint32_t C, uint32_t D) {
  if (CurrentView) CurrentView->Id = FormId{A, B, C, D};
}
