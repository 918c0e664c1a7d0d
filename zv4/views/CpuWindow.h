#pragma once
// The register window (dock "ZvCpu"): the CPU module's panel (CpuPanel.h) shown as 80 line
// widgets in a flow layout, each painted in the colours its control codes ask for, with
// the module's tool tips, double-click action and "View Memory" at a line's address. The
// window shows registers only: they are set by the command "er", never here. The window's
// logic is in CpuWindowLines.h.
#include <QDockWidget>
#include <QFrame>

#include "CpuHooks.h"

class QAction;
class QLabel;
class QMenu;
class QScrollArea;

// The widget that holds the line widgets.
class ZvCpuContents : public QWidget {
  Q_OBJECT
 public:
  using QWidget::QWidget;
  QSize sizeHint() const override { return {225, 210}; }
};

// One line of the panel.
class ZvCpuRegister : public QFrame {
  Q_OBJECT
 public:
  ZvCpuRegister(int Line, QWidget* Parent);
  int Line;
  const char* Text;
  void SetWidth(int Chars);
  // The line's text changed: repaint it.
  void Changed();

 protected:
  bool event(QEvent* Event) override;
  void mouseDoubleClickEvent(QMouseEvent* Event) override;
  void paintEvent(QPaintEvent* Event) override;
};

class ZvCpuWindow : public QDockWidget {
  Q_OBJECT
 public:
  explicit ZvCpuWindow(QWidget* Parent = nullptr);
  ~ZvCpuWindow() override;

  ZvCpuRegister* Regs[80] = {};
  ZvCpuContents* Contents = nullptr;
  QScrollArea* Scroll = nullptr;
  // Above the lines while the target cannot be reached (TargetStaleText): the lines then
  // show what was read before, greyed.
  QLabel* StaleLine = nullptr;
  QMenu* Menu = nullptr;
  QAction* ViewMemoryAction = nullptr;
  CpuLineValue ViewMemoryLocation{0, 0};
  uint32_t VisibleLines = 10;

  // The panel's width and visible lines and title taken over (the panel's Relayout).
  void Relayout();
  // Shows Text above the lines and greys them, or (null) shows them as current again.
  void ShowStale(const char* Text);

 public slots:
  void SliderMoved(int);
  void CustomContextMenuRequested(const QPoint& Pos);
  void ViewMemory();
};

// The one register window, or null.
extern ZvCpuWindow* CpuDock;
// Builds the window (while the main window is built) and connects it to the panel.
ZvCpuWindow* CreateCpuWindow();
