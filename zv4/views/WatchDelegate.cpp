/*
 * Draws value cells with their change marks in colour and edits one scalar value in place.
 * createEditor builds the editor from the watch item's range and keeps the cell and the editor
 * widget in mutable members, because Qt calls these overrides as const. The Write button and
 * setModelData both end in WriteWatchValue, which finds the item again from the stored cell, reads
 * the spin box's text and hands the number to WriteWatchItemValue. Once the stored editor is
 * cleared, a write does nothing.
 */
#include "WatchDelegate.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTreeWidget>

#include "WatchItems.h"
#include "ZvCommandLine.h"
#include "ZvPrint.h"
#include "ZvPreferences.h"
#include "ZvTreeForm.h"
#include "ZvWatchItem.h"

namespace {
// An enumeration with this many entries or more gets the spin box alone; 299 entries still get a
// list.
constexpr int kMaxEnumerators = 300;

// The tree's protected item lookup, through a member pointer taken in a subclass.
struct TreeAccess : QTreeWidget {
  static QTreeWidgetItem* ItemAt(const QTreeWidget* Tree, const QModelIndex& Index) {
    // The name is looked up through TreeAccess, which may reach it, but the pointer's type belongs
    // to QTreeWidget, so it can be applied to a tree that is no TreeAccess.
    return (Tree->*(&TreeAccess::itemFromIndex))(Index);
  }
};
}  // namespace

ZvHexSpinBox::ZvHexSpinBox(int Digits, uint32_t Maximum, QWidget* Parent) : QDoubleSpinBox(Parent), Digits(Digits) {
  setPrefix("0x");
  setDecimals(0);
  setAlignment(Qt::AlignRight);
  // A double holds every 32-bit value exactly, while the int of a QSpinBox would end at
  // 0x7FFFFFFF.
  setRange(0, double(Maximum));
}

namespace {
// The text after the prefix the spin box shows.
QString TypedBody(const QString& Text, const QString& Prefix) {
  // The prefix is removed once only, so "0x0x1F" leaves "0x1F" for ReadTypedHex.
  return Text.startsWith(Prefix) ? Text.mid(Prefix.size()) : Text;
}
}  // namespace

QValidator::State ZvHexSpinBox::validate(QString& Text, int&) const {
  const QString body = TypedBody(Text, prefix());
  // A prefix, the digits of the widest value and a spare: longer is no number it can hold.
  if (body.size() > 2 + Digits + 8) return QValidator::Invalid;
  for (const QChar c : body) {
    const char16_t u = c.unicode();
    const bool hex = (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
    if (!hex && u != 'x' && u != 'X') return QValidator::Invalid;
  }
  uint64_t v = 0;
  // Intermediate lets the user go on typing: "1FF" in a box with maximum 0xFF stays visible, and
  // TypedValue refuses it later.
  return ReadTypedHex(body, uint64_t(maximum()), &v) ? QValidator::Acceptable : QValidator::Intermediate;
}

double ZvHexSpinBox::valueFromText(const QString& Text) const {
  uint64_t v = 0;
  // A text that cannot be read answers the present value, so the spin box's number does not move
  // because of it.
  return ReadTypedHex(TypedBody(Text, prefix()), uint64_t(maximum()), &v) ? double(v) : value();
}

bool ZvHexSpinBox::TypedValue(uint32_t* Value, std::string* Refusal) const {
  uint64_t v = 0;
  // Value is stored on failure too, so a caller has to test the result before using it.
  const bool read = ReadTypedHex(TypedBody(text(), prefix()), uint64_t(maximum()), &v, Refusal);
  *Value = uint32_t(v);
  return read;
}

void ZvHexSpinBox::keyPressEvent(QKeyEvent* Event) {
  if (Event->key() == Qt::Key_Return || Event->key() == Qt::Key_Enter) {
    // An ignored key goes on to the parent, the editor widget, where the delegate's event filter
    // turns it into a commit and so into setModelData.
    Event->ignore();
    return;
  }
  QDoubleSpinBox::keyPressEvent(Event);
}

QString ZvHexSpinBox::textFromValue(double Value) const {
  return QString::number(uint32_t(Value), 16).toUpper();
}

ZvWatchDelegate::~ZvWatchDelegate() = default;

// Collects characters of one colour and draws them as a run: 0x15 "0A" 0x17 " 0B" gives a red
// "0A", then " 0B" in the pen the caller had set. A run without an end mark stays red to the end
// of the text.
void PaintMarkedText(QPainter* Painter, const QRect& Rect, const QString& Text) {
  int x = Rect.left() + 2;
  const QPen before = Painter->pen();
  bool changed = false;
  QString run;
  // Must run before each pen change, or the characters collected so far would take the new colour.
  // It moves x on by the width of what it drew.
  auto draw = [&] {
    if (run.isEmpty()) return;
    const QRect r(x, Rect.top(), Rect.right() - x, Rect.height());
    Painter->drawText(r, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, run);
    x += Painter->fontMetrics().horizontalAdvance(run);
    run.clear();
  };
  for (QChar c : Text) {
    if (!changed && c.unicode() == 0x15) {
      draw();
      Painter->setPen(Qt::red);
      changed = true;
    } else if (c.unicode() == 0x17) {
      // An end mark outside a changed run is dropped; the binary format writes one before each
      // unchanged bit.
      if (!changed) continue;
      draw();
      Painter->setPen(before);
      changed = false;
    } else {
      run += c;
    }
  }
  draw();
  Painter->setPen(before);
}

void ZvWatchDelegate::paint(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const {
  const QString text = Index.data(Qt::DisplayRole).toString();
  if (Index.column() == 0 || (Option.state & QStyle::State_Editing) || text.isEmpty())
    return QStyledItemDelegate::paint(Painter, Option, Index);
  Painter->save();
  if ((Option.state & QStyle::State_Selected) && (Option.state & QStyle::State_Active)) {
    Painter->fillRect(Option.rect, Option.palette.brush(QPalette::Active, QPalette::Highlight));
    // Set before PaintMarkedText, which takes the current pen as its normal colour, so unchanged
    // text in a selected row returns to white after a red run.
    Painter->setPen(Qt::white);
  }
  Painter->setFont(Option.font);
  PaintMarkedText(Painter, Option.rect, text);
  Painter->restore();
}

ZvWatchItem* ZvWatchDelegate::ItemOfIndex(const QModelIndex& At) const {
  QObject* o = parent();
  // The delegate's parent may be the tree or something inside it, so up to six objects are tried
  // upwards and the first tree widget decides.
  for (int i = 0; o && i < 6; ++i, o = o->parent()) {
    auto* tree = qobject_cast<QTreeWidget*>(o);
    if (!tree) continue;
    // An index of another model, or an invalid one whose model is null, must not reach the tree's
    // lookup, which trusts the index's internal pointer.
    if (At.model() != tree->model()) return nullptr;
    return dynamic_cast<ZvWatchItem*>(TreeAccess::ItemAt(tree, At));
  }
  return nullptr;
}

QWidget* ZvWatchDelegate::createEditor(QWidget* Parent, const QStyleOptionViewItem&, const QModelIndex& At) const {
  if (At.column() != 2) return nullptr;
  ZvWatchItem* item = ItemOfIndex(At);
  WatchEditRange range{};
  // With a null editor the view opens none, so other columns and items without an edit range stay
  // read-only.
  if (!item || !WatchEditRangeOf(item, &range)) return nullptr;
  auto* editor = new QWidget(Parent);
  editor->setAutoFillBackground(true);
  editor->setFont(ZvPreferences.AppFont);
  editor->setMinimumHeight(19);
  editor->setToolTip("Esc to close.\nEnter to write.");
  auto* layout = new QHBoxLayout(editor);
  layout->setSpacing(0);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* spin = new ZvHexSpinBox(range.Digits, range.Maximum, editor);
  spin->setObjectName("ValueSpin");
  spin->setKeyboardTracking(false);
  spin->setMinimumWidth(item->Size == 1 ? 50 : item->Size == 2 ? 60 : item->Size == 4 ? 100 : 80);
  spin->setValue(double(range.Current));
  // The keys go to the spin box from the start, its digits selected: typed digits replace
  // the value at once, and Enter writes them.
  spin->selectAll();
  editor->setFocusProxy(spin);
  layout->addWidget(spin);
  // W[2] is the number of enumerators, followed by pairs of name and value: enumerator 1 has its
  // name in W[5] and its value in W[6].
  const SdbType* t = item->Type;
  SdbDatabase* db = WatchItemDatabase(item);
  if (t && t->Kind == kTypeEnum && t->W[2] < kMaxEnumerators && db) {
    auto* combo = new QComboBox(editor);
    combo->setObjectName("EnumCombo");
    for (int32_t i = 0; i < t->W[2]; ++i) {
      combo->addItem(QString::fromLocal8Bit(SdbNameText(&db->Names, t->W[3 + 2 * i], false)),
                     QVariant(uint32_t(t->W[4 + 2 * i])));
      if (uint32_t(t->W[4 + 2 * i]) == range.Current) combo->setCurrentIndex(i);
    }
    // Connected after the list is filled, since addItem and setCurrentIndex change the index and
    // would already call the slot.
    connect(combo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &ZvWatchDelegate::EnumCombo_currentIndexChanged);
    layout->addWidget(combo);
  }
  auto* write = new QPushButton("Write", editor);
  write->setObjectName("WriteButton");
  write->setMaximumWidth(60);
  // A click keeps the keys in the spin box: leaving it would put its last value over the text.
  write->setFocusPolicy(Qt::NoFocus);
  connect(write, &QPushButton::clicked, this, &ZvWatchDelegate::WriteButton_clicked);
  layout->addWidget(write);
  layout->addStretch();
  Index = At;
  Editor = editor;
  return editor;
}

void ZvWatchDelegate::EnumCombo_currentIndexChanged(int At) {
  // Index -1 means that no entry is selected. A choice only changes the number in the spin box;
  // the target is written by Write or Enter.
  if (At == -1 || !Editor || !ItemOfIndex(Index)) return;
  auto* spin = Editor->findChild<ZvHexSpinBox*>();
  auto* combo = Editor->findChild<QComboBox*>();
  if (spin && combo) spin->setValue(double(combo->itemData(At).toUInt()));
}

void ZvWatchDelegate::WriteWatchValue() const {
  if (!Editor) return;
  // The stored index is persistent: if the row was removed while the editor was open, it is
  // invalid, no item is found and nothing is written.
  ZvWatchItem* item = ItemOfIndex(Index);
  auto* spin = Editor->findChild<ZvHexSpinBox*>();
  if (!item || !spin) return;
  // What the text shows is written, or nothing: never the spin box's last value in place of a
  // text it could not read.
  uint32_t v = 0;
  std::string why;
  if (!spin->TypedValue(&v, &why)) {
    ZvPrint("Watch: %s; %s is not written.\n", why.c_str(), item->Name.toLocal8Bit().constData());
    return;
  }
  WriteWatchItemValue(item, v);
}

void ZvWatchDelegate::WriteButton_clicked() { WriteWatchValue(); }

// The arguments are not needed, because the stored cell and editor already name the value; the
// model itself gets no data.
void ZvWatchDelegate::setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const { WriteWatchValue(); }

void ZvWatchDelegate::CloseButton_clicked() {
  if (!Editor) return;
  QWidget* editor = Editor;
  // Cleared before the signal, so a write that comes while the view closes the editor finds none
  // and returns.
  Editor = nullptr;
  emit closeEditor(editor, QAbstractItemDelegate::RevertModelCache);
}

void ZvWatchDelegate::destroyEditor(QWidget* EditorWidget, const QModelIndex& At) const {
  Editor = nullptr;
  QStyledItemDelegate::destroyEditor(EditorWidget, At);
}

void ZvWatchDelegate::updateEditorGeometry(QWidget* EditorWidget, const QStyleOptionViewItem& Option,
                                           const QModelIndex&) const {
  EditorWidget->setGeometry(Option.rect);
}
