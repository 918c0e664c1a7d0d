#pragma once
// The script source viewer: while a keystroke script plays, its lines in a small list
// window of the multiple-document area with the line being played marked. It knows
// nothing about scripts: the script player fills it, moves its current row and hears the
// keys pressed in it through a callback (Escape stops the script).
#include <QListWidget>
#include <QStyledItemDelegate>

#include "ZvScript.h"

class QMdiSubWindow;
class ZvSrcSimple;

using ZvSrcSimpleCallback = void (*)(ZvSrcSimple* Viewer, int Key);

// Key codes given to the callback: virtual-key codes of special keys (27 Escape), the
// upper-cased character of a typed key, 36 for a click on a row.
constexpr int kSrcSimpleClick = 36;

class ZvSrcList : public QListWidget {
  Q_OBJECT
 public:
  explicit ZvSrcList(ZvSrcSimple* Viewer);
  ~ZvSrcList() override;

 protected:
  void keyPressEvent(QKeyEvent* Event) override;

 private:
  ZvSrcSimple* Viewer;
};

class ZvSrcDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  ~ZvSrcDelegate() override;
  void paint(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const override;
};

class ZvSrcSimple : public QWidget, public ScriptSourceViewer {
  Q_OBJECT
 public:
  // IconPath null or empty: no icon. X or Y -1 keeps the sub-window's own place.
  ZvSrcSimple(ZvSrcSimpleCallback Callback, const char* IconPath, int Y, int X);
  ~ZvSrcSimple() override;

  void Clear() override;
  void AddLine(const char* Text) override;
  void SetCurrentRow(int Row) override;
  void Close() override;
  int CurrentRow() const override { return List->currentRow(); }
  QWidget* ViewerWidget() override { return this; }

  ZvSrcList* List;
  QMdiSubWindow* SubWindow = nullptr;
  ZvSrcSimpleCallback Callback;
  int NextRow = 0;

 public slots:
  void ItemClicked(QListWidgetItem* item);
};
