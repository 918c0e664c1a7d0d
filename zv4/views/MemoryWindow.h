#pragma once
// The memory window: a range of target memory as rows of at most 16 bytes in hexadecimal,
// binary, unsigned or signed decimal as 8-, 16- or 32-bit elements, refreshed on the poll
// round, every changed value (every changed bit in binary) painted red until the change
// marks are cleared. Any number of them, each a sub-window of the main window's MDI area
// with its own poll entry. The window is read-only: it offers no editor and writes nothing.
// The texts come from MemoryView.h.
// The component MemoryWindows adds the commands "d" and "v" and the frame's view-memory
// seam (OpenMemoryView). GUI thread only.
#include <QMainWindow>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <cstdint>

#include "MemoryView.h"

class QAction;
class QMdiSubWindow;
class ZvMemWindow;

// One row of the window (item type 1000).
class TargetReader;

class ZvMemDumpItem : public QTreeWidgetItem {
 public:
  ZvMemDumpItem(ZvMemWindow* Window, int32_t Space, uint32_t Address, uint32_t Length);
  // Reads the row through the refresh's reader and sets its cells; code 1 takes a new
  // snapshot (no marks).
  void Refresh(int Code, TargetReader& Reader);

  int32_t Space;
  uint32_t Address;
  uint32_t Length;
  ZvMemWindow* Window;
  MemRowData Data;

 private:
  MemRowTexts Shown;
};

class ZvMemTree : public QTreeWidget {
 public:
  using QTreeWidget::QTreeWidget;
  QModelIndexList selectedIndexes() const override { return QTreeWidget::selectedIndexes(); }
};

class ZvMemDelegate : public QStyledItemDelegate {
 public:
  explicit ZvMemDelegate(ZvMemWindow* Window);
  void paint(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const override;
  // Draws a cell text with its change runs in red (and the generic views' colour bytes).
  static void PaintMarkedText(QPainter* Painter, const QRect& Rect, const QByteArray& Text, bool Selected,
                              int CharWidth);

 private:
  ZvMemWindow* Window;
};

class ZvMemWindow : public QMainWindow {
  Q_OBJECT
 public:
  ZvMemWindow(int32_t Kind, uint32_t Address, uint32_t Size, bool Symbols);
  ~ZvMemWindow() override;

  void Rebuild();
  void RefreshRows(int Code);
  // Sets the symbol and address columns' widths for the tree's width (MemFitKeyColumns):
  // where the window is too narrow for all, the values keep their room.
  void FitKeyColumns();

  int32_t Kind() const { return LocationKind; }
  uint32_t Start() const { return StartAddress; }
  uint32_t Size() const { return ByteCount; }
  bool ShowSymbols() const { return SymbolColumn; }
  MemFormat Format() const { return ValueFormat; }
  uint32_t ElementSize() const { return Element; }
  const MemColumns& Columns() const { return Cols; }
  ZvMemTree* Tree() const { return TreeWidget; }
  QAction* Action(const char* Text) const;
  QMdiSubWindow* SubWindow = nullptr;

 public slots:
  void Symbols(bool Checked);
  void Hex();
  void Bin();
  void Unsigned();
  void Signed();
  void Byte();
  void Word();
  void Long();
  void AdrUp();
  void AdrDown();
  void RowUp();
  void RowDown();
  void PageUp();
  void PageDown();
  void CustomContextMenuRequested(const QPoint& At);
  void Copy2Clipboard();

 protected:
  void keyPressEvent(QKeyEvent* Event) override;
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  void SetElementSize(uint32_t Size);
  void Step(int64_t Delta);

  int32_t LocationKind;
  uint32_t StartAddress;
  uint32_t ByteCount;
  bool SymbolColumn;
  MemFormat ValueFormat = kMemHex;
  uint32_t Element = 1;
  bool SaidNoAnswer = false;  // the line of a refresh the link failed was printed
  MemColumns Cols{};
  ZvMemTree* TreeWidget = nullptr;
  QAction* ElementDown = nullptr;
  QAction* ElementUp = nullptr;
  QMenu* ContextMenu = nullptr;
};

// Opens a new memory window at (Kind, Value) of Size bytes (0: 256; at most 4096), with
// the symbol column when Symbols; null when there is no MDI area.
ZvMemWindow* OpenMemWindow(int32_t Kind, uint32_t Value, uint32_t Size, bool Symbols);
void MemWindowPoll(void* Window, int Code);
