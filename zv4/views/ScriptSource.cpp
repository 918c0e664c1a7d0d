/*
 * Shows the lines of a playing script in a list and passes keys and clicks on to one callback. The
 * factory at the end stores the player's function and creates the viewer, which places itself in a
 * sub-window of the multiple-document area; AddLine then fills the list and SetCurrentRow moves
 * the mark. Closing deletes the viewer, and its destructor reports 27, so after an Escape the
 * callback can hear that code a second time.
 */
#include "ScriptSource.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPainter>

#include "ZvForms.h"
#include "ZvHelpers.h"
#include "ZvOutputWindow.h"
#include "ZvPreferences.h"
#include "ZvRegistry.h"

// ---- the list ------------------------------------------------------------------------

ZvSrcList::ZvSrcList(ZvSrcSimple* V) : QListWidget(V), Viewer(V) {}
ZvSrcList::~ZvSrcList() = default;

// Keys of the first group go to the callback alone; the list itself does not act on them.
void ZvSrcList::keyPressEvent(QKeyEvent* Event) {
  const int key = Event->key();
  switch (key) {
    case Qt::Key_Escape:
    case Qt::Key_Tab:
    case Qt::Key_Backspace:
    case Qt::Key_Return:
    case Qt::Key_Delete:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_F5:
    case Qt::Key_F10:
      if (Viewer->Callback) Viewer->Callback(Viewer, QtKeyToVirtualKey(key));
      // The callback hears Escape before the sub-window closes, while the viewer is still open.
      if (key == Qt::Key_Escape) {
        if (Viewer->SubWindow) Viewer->SubWindow->close();
        if (OutputWindow) ZvRaiseWindow(OutputWindow);
      }
      return;
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
      // The list moves first, so CurrentRow() already gives the new row when the callback runs.
      QListWidget::keyPressEvent(Event);
      if (Viewer->Callback) Viewer->Callback(Viewer, QtKeyToVirtualKey(key));
      return;
    default: break;
  }
  // Keys outside 1 to 255, or without text, stay with the list; the text must not be empty for
  // at(0) below. Other typed keys skip the list's own search by typing: "a" arrives at the
  // callback as 65.
  if (key == 0 || key >= 256 || Event->text().isEmpty()) {
    QListWidget::keyPressEvent(Event);
    return;
  }
  if (Viewer->Callback) Viewer->Callback(Viewer, int(Event->text().at(0).toUpper().unicode()));
}

// ---- the rows ------------------------------------------------------------------------

ZvSrcDelegate::~ZvSrcDelegate() = default;

void ZvSrcDelegate::paint(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const {
  const QVariant text = Index.data(Qt::DisplayRole);
  if (!text.isValid()) {
    QStyledItemDelegate::paint(Painter, Option, Index);
    return;
  }
  Painter->save();
  Painter->setBackgroundMode(Qt::OpaqueMode);
  QRect rect = Option.rect;
  rect.setLeft(rect.left() + 2);
  // The active state of the window is not looked at, so the marked row keeps its white on dark
  // blue while another window has the focus.
  const bool marked = (Option.state & QStyle::State_Selected) || (Option.state & QStyle::State_HasFocus);
  const QColor fore = marked ? QColor::fromRgb(QRgb(0xFFFFFF)) : QColor::fromRgb(QRgb(0x000000));
  const QColor back = marked ? QColor::fromRgb(QRgb(0x000080)) : QColor::fromRgb(QRgb(0xFFFFFF));
  Painter->fillRect(Option.rect, back);
  Painter->setPen(fore);
  Painter->setBackground(back);
  Painter->drawText(rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text.toString());
  Painter->restore();
}

// ---- the viewer ----------------------------------------------------------------------

ZvSrcSimple::ZvSrcSimple(ZvSrcSimpleCallback Cb, const char* IconPath, int Y, int X) : Callback(Cb) {
  setAttribute(Qt::WA_DeleteOnClose);
  setObjectName("ZvSrcSimple");
  if (IconPath && *IconPath) setWindowIcon(QIcon(QString::fromLocal8Bit(IconPath)));
  auto* layout = new QHBoxLayout(this);
  layout->setSpacing(0);
  layout->setContentsMargins(0, 0, 0, 0);
  List = new ZvSrcList(this);
  List->setObjectName("List");
  List->setEditTriggers(QAbstractItemView::NoEditTriggers);
  List->setDragDropMode(QAbstractItemView::NoDragDrop);
  List->setSelectionMode(QAbstractItemView::SingleSelection);
  List->setFont(ZvPreferences.TextFont);
  List->setUniformItemSizes(true);
  List->setViewMode(QListView::ListMode);
  List->setItemDelegate(new ZvSrcDelegate(List));
  layout->addWidget(List);
  QMetaObject::connectSlotsByName(this);
  connect(List, &QListWidget::itemClicked, this, &ZvSrcSimple::ItemClicked);
  if (QMdiArea* area = FormArea()) {
    SubWindow = area->addSubWindow(this);
    SubWindow->resize(600, 250);
    const QPoint at = SubWindow->pos();
    SubWindow->move(X == -1 ? at.x() : X, Y == -1 ? at.y() : Y);
    // The keys of the script go where the focus was, not to the viewer.
    SubWindow->setAttribute(Qt::WA_ShowWithoutActivating);
    if (!RemoteMode) SubWindow->show();
  }
}

// Runs the callback while List still exists, since Qt deletes child widgets only in the QWidget
// destructor. The callback must not keep the pointer afterwards.
ZvSrcSimple::~ZvSrcSimple() {
  // However the viewer closes, the script stops; not at program end.
  if (Callback && OutputWindow) Callback(this, 27);
}

void ZvSrcSimple::Clear() {
  List->clear();
  NextRow = 0;
}

// Writes at NextRow, reusing a row that is already there and appending otherwise. Text is read as
// Latin-1, one character per byte. The first line added becomes the current row, so there is a
// mark before SetCurrentRow is called.
void ZvSrcSimple::AddLine(const char* Text) {
  List->setUpdatesEnabled(false);
  const QString text = QString::fromLatin1(Text);
  if (QListWidgetItem* item = List->item(NextRow))
    item->setText(text);
  else
    List->addItem(text);
  ++NextRow;
  if (List->currentRow() < 0) List->setCurrentRow(0);
  List->setUpdatesEnabled(true);
}

void ZvSrcSimple::SetCurrentRow(int Row) { List->setCurrentRow(Row); }

void ZvSrcSimple::Close() {
  if (SubWindow) SubWindow->close();
  if (OutputWindow) ZvRaiseWindow(OutputWindow);
}

void ZvSrcSimple::ItemClicked(QListWidgetItem*) {
  if (Callback) Callback(this, kSrcSimpleClick);
}

namespace {
// The script player's key function, kept for the viewer's callback.
ScriptViewerKeyFn PlayerKey = nullptr;
}  // namespace

// The viewer takes a plain function pointer, so its lambda cannot capture Key and reads PlayerKey
// instead. That variable is shared: a later call redirects the keys of an older viewer too.
// Callers must expect null when there is no multiple-document area.
ZV_COMPONENT(ScriptSourceViewer, kLayerViews) {
  MakeScriptSourceViewer.Set([](ScriptViewerKeyFn Key) -> ScriptSourceViewer* {
    if (!FormArea()) return nullptr;
    PlayerKey = Key;
    return new ZvSrcSimple([](ZvSrcSimple* Viewer, int Code) {
      if (PlayerKey) PlayerKey(Viewer, Code);
    }, nullptr, -1, -1);
  });
}
