#pragma once
// The value cells of every tree of watch items: ZvWatchDelegate paints the Value column
// with the changed runs in red (0x15 begins a run, 0x17 ends it) and edits a scalar value in
// place (a hexadecimal spin box, an enumerator list for enumerations, a Write button).
// The watch, locals and call-stack windows and the frame's tree views install it.
#include <QDoubleSpinBox>
#include <QModelIndex>
#include <QPointer>
#include <QStyledItemDelegate>

class ZvWatchItem;

class ZvHexSpinBox : public QDoubleSpinBox {
  Q_OBJECT
 public:
  ZvHexSpinBox(int Digits, uint32_t Maximum, QWidget* Parent);
  QValidator::State validate(QString& Text, int& Position) const override;
  double valueFromText(const QString& Text) const override;
  QString textFromValue(double Value) const override;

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
