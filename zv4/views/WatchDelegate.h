#pragma once
// The value cells of every tree of watch items: ZvWatchDelegate paints the Value column
// with the changed runs in red (0x15 begins a run, 0x17 ends it) and edits a scalar value in
// place (a hexadecimal spin box, an enumerator list for enumerations, a Write button).
// The watch, locals and call-stack windows and the frame's tree views install it.
#include <QDoubleSpinBox>
#include <QModelIndex>
#include <QPointer>
#include <QStyledItemDelegate>
#include <string>

class ZvWatchItem;

// The value as typed: its text is what is written, read by ReadTypedHex (one optional "0x"
// after the shown prefix, at most Maximum). Keys that no number has (not a hexadecimal digit
// nor an x) are not taken; a text that reads as no number in range stays as typed, is not
// replaced by a value of the spin box's own making, and TypedValue refuses it.
class ZvHexSpinBox : public QDoubleSpinBox {
  Q_OBJECT
 public:
  ZvHexSpinBox(int Digits, uint32_t Maximum, QWidget* Parent);
  QValidator::State validate(QString& Text, int& Position) const override;
  double valueFromText(const QString& Text) const override;
  QString textFromValue(double Value) const override;
  // The number the text shows, or false with the clause that says why it is none.
  bool TypedValue(uint32_t* Value, std::string* Refusal) const;

 protected:
  // Enter leaves the text as typed for the editor's write (the spin box would put its last
  // value back over a text it cannot read).
  void keyPressEvent(QKeyEvent* Event) override;

 private:
  int Digits;
};

class ZvWatchDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  explicit ZvWatchDelegate(QObject* Parent) : QStyledItemDelegate(Parent) {}
  ~ZvWatchDelegate() override;
  void paint(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const override;
  QWidget* createEditor(QWidget* Parent, const QStyleOptionViewItem& Option, const QModelIndex& Index) const override;
  void destroyEditor(QWidget* Editor, const QModelIndex& Index) const override;
  void setModelData(QWidget* Editor, QAbstractItemModel* Model, const QModelIndex& Index) const override;
  void updateEditorGeometry(QWidget* Editor, const QStyleOptionViewItem& Option,
                            const QModelIndex& Index) const override;

  // The watch item at Index of the tree this delegate paints; null when none.
  ZvWatchItem* ItemOfIndex(const QModelIndex& Index) const;
  // Writes the open editor's value into the target.
  void WriteWatchValue() const;
  QWidget* OpenEditor() const { return Editor; }

 public slots:
  void EnumCombo_currentIndexChanged(int Index);
  void WriteButton_clicked();
  void CloseButton_clicked();

 private:
  mutable QPersistentModelIndex Index;
  mutable QPointer<QWidget> Editor;
};

// Draws Text from X on the painter's line, the changed runs in red.
void PaintMarkedText(QPainter* Painter, const QRect& Rect, const QString& Text);
