#include "CpuWindow.h"

#include <QAction>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <cstring>

#include "CpuPanel.h"
#include "CpuWindowLines.h"
#include "DockWindows.h"
#include "TargetMemory.h"
#include "TargetSeams.h"
#include "TargetSteps.h"
#include "ZvFlowLayout.h"
#include "ZvMainWindow.h"
#include "ZvPreferences.h"
#include "ZvRegistry.h"

ZvCpuWindow* CpuDock = nullptr;

namespace {

constexpr int kHelpSize = 4096;

QSize CellSize() {
  if (ZvPreferences.TextCell.width() > 0 && ZvPreferences.TextCell.height() > 0)
    return ZvPreferences.TextCell;
  const QFontMetrics M(ZvPreferences.TextFont);
  return {M.horizontalAdvance(QLatin1Char('W')), M.height()};
}

void PanelRepaint(int Line) {
  if (CpuDock && Line >= 0 && Line < kCpuPanelLines) CpuDock->Regs[Line]->Changed();
}
void PanelRelayout() {
  if (CpuDock) CpuDock->Relayout();
}

void Colours(QPainter& P, CpuLineColour Colour, const QColor& TextColour) {
  switch (Colour) {
    case CpuLineColour::Default: P.setPen(TextColour); P.setBackground(Qt::white); break;
    case CpuLineColour::Plain: P.setPen(Qt::black); P.setBackground(Qt::white); break;
    case CpuLineColour::Changed: P.setPen(Qt::red); P.setBackground(Qt::white); break;
    case CpuLineColour::Green: P.setPen(Qt::white); P.setBackground(Qt::darkGreen); break;
    case CpuLineColour::Blue: P.setPen(Qt::white); P.setBackground(Qt::darkBlue); break;
    case CpuLineColour::Red: P.setPen(Qt::white); P.setBackground(Qt::darkRed); break;
    case CpuLineColour::Stale: P.setPen(Qt::gray); P.setBackground(Qt::white); break;
  }
}

}  // namespace

// ---- one line

ZvCpuRegister::ZvCpuRegister(int Line, QWidget* Parent)
    : QFrame(Parent), Line(Line), Text(CpuWindow.Lines[Line]) {
  setFont(ZvPreferences.TextFont);
  setAutoFillBackground(true);
  QPalette Palette = palette();
  Palette.setBrush(QPalette::All, QPalette::Window, QBrush(Qt::white));
  setPalette(Palette);
  setFrameStyle(QFrame::StyledPanel);
  SetWidth(14);
  hide();
}

void ZvCpuRegister::SetWidth(int Chars) {
  setFont(ZvPreferences.TextFont);
  const QSize Cell = CellSize();
  setFixedSize(Chars * Cell.width(), Cell.height() + 2);
}

bool ZvCpuRegister::event(QEvent* Event) {
  if (Event->type() == QEvent::ToolTip && CpuHooks.CpuRegisterLineHelp) {
    char Html[kHelpSize] = "";
    CpuHooks.CpuRegisterLineHelp(Line, Html);
    Html[kHelpSize - 1] = 0;
    if (Html[0])
      QToolTip::showText(static_cast<QHelpEvent*>(Event)->globalPos(), CpuLineTip(Html), this);
  }
  return QFrame::event(Event);
}

// The CPU module's action for the line (it may focus the address the line holds), then the
// frame's own handling. A double click edits nothing.
void ZvCpuRegister::mouseDoubleClickEvent(QMouseEvent* Event) {
  if (CpuHooks.CpuRegisterLineActivate) CpuHooks.CpuRegisterLineActivate(Line, true);
  QFrame::mouseDoubleClickEvent(Event);
}

void ZvCpuRegister::paintEvent(QPaintEvent* Event) {
  QFrame::paintEvent(Event);
  QPainter P(this);
  P.setFont(font());
  // The line is laid out from the widget's own rectangle: a scroll exposes only part of it
  // (the painter clips to that part), and text placed from the exposed part would land
  // beside the copy the scroll kept.
  QRect R = rect();
  R.setTop(R.top() + 1);
  R.setLeft(R.left() + 2);
  P.setBackgroundMode(Qt::OpaqueMode);
  const int CellWidth = CellSize().width();
  // Lines read before the target went away are drawn in the disabled colour.
  const QColor TextColour = palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText);
  for (const CpuLineRun& Run : SplitCpuLine(Text)) {
    Colours(P, isEnabled() ? Run.Colour : CpuLineColour::Default, TextColour);
    const QString S = QString::fromLatin1(Run.Text.c_str());
    P.drawText(R, Qt::TextSingleLine, S);
    R.setLeft(R.left() + S.size() * CellWidth);
  }
}

// ---- the window

ZvCpuWindow::ZvCpuWindow(QWidget* Parent) : QDockWidget(Parent) {
  setObjectName("ZvCpu");
  setWindowIcon(QIcon(":/A1_Registers.ico"));
  setWindowTitle(QString::fromStdString(CpuWindow.Title));
  Scroll = new QScrollArea(this);
  Scroll->setWidgetResizable(true);
  Scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  Contents = new ZvCpuContents(Scroll);
  Contents->setContextMenuPolicy(Qt::CustomContextMenu);
  auto* Flow = new FlowLayout(Contents, 2, 1, 1);
  for (int Line = 0; Line < kCpuPanelLines; ++Line) {
    Regs[Line] = new ZvCpuRegister(Line, Contents);
    Flow->addWidget(Regs[Line]);
  }
  Scroll->setWidget(Contents);
  auto* Box = new QWidget(this);
  auto* Column = new QVBoxLayout(Box);
  Column->setContentsMargins(0, 0, 0, 0);
  Column->setSpacing(0);
  StaleLine = new QLabel(Box);
  StaleLine->setFont(ZvPreferences.TextFont);
  StaleLine->setStyleSheet("QLabel { color: white; background: darkred; }");
  StaleLine->hide();
  Column->addWidget(StaleLine);
  Column->addWidget(Scroll);
  setWidget(Box);
  Menu = new QMenu(this);
  ViewMemoryAction = Menu->addAction("View Memory");
  ViewMemoryAction->setEnabled(false);
  connect(ViewMemoryAction, &QAction::triggered, this, &ZvCpuWindow::ViewMemory);
  connect(Contents, &QWidget::customContextMenuRequested, this, &ZvCpuWindow::CustomContextMenuRequested);
  connect(Scroll->verticalScrollBar(), &QScrollBar::sliderMoved, this, &ZvCpuWindow::SliderMoved);
  // The wheel, the keys and clicks on the bar's track move the lines without a slider move.
  connect(Scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, &ZvCpuWindow::SliderMoved);
  CpuWindow.Repaint = PanelRepaint;
  CpuWindow.Relayout = PanelRelayout;
  Relayout();
}

ZvCpuWindow::~ZvCpuWindow() {
  if (CpuDock == this) {
    CpuDock = nullptr;
    CpuWindow.Repaint = nullptr;
    CpuWindow.Relayout = nullptr;
  }
}

void ZvCpuWindow::Relayout() {
  const int Width = CpuWindow.LineWidth > 0 ? CpuWindow.LineWidth : 14;
  VisibleLines = uint32_t(CpuWindow.VisibleLines);
  for (int Line = 0; Line < kCpuPanelLines; ++Line) {
    Regs[Line]->SetWidth(Width);
    Regs[Line]->setVisible(uint32_t(Line) < VisibleLines);
    Regs[Line]->Changed();
  }
  if (!CpuWindow.Title.empty()) setWindowTitle(QString::fromStdString(CpuWindow.Title));
}

void ZvCpuRegister::Changed() {
  // The text without its colour codes is the line's accessible name, for screen readers
  // and for anything else that reads the window's contents.
  setAccessibleName(QString::fromStdString(CpuLinePlainText(Text)));
  update();
}

void ZvCpuWindow::ShowStale(const char* Text) {
  StaleLine->setText(Text ? QString::fromLatin1(Text) : QString());
  StaleLine->setAccessibleName(StaleLine->text());
  StaleLine->setVisible(Text != nullptr);
  Contents->setEnabled(Text == nullptr);
}

void ZvCpuWindow::SliderMoved(int) {
  for (ZvCpuRegister* R : Regs) R->update();
}

void ZvCpuWindow::CustomContextMenuRequested(const QPoint& Pos) {
  CpuLineValue Location{0, 0};
  if (CpuHooks.CpuRegisterLineValue)
    if (auto* Reg = qobject_cast<ZvCpuRegister*>(Contents->childAt(Pos)))
      Location = CpuHooks.CpuRegisterLineValue(Reg->Line);
  ViewMemoryLocation = Location;
  ViewMemoryAction->setText(CpuLineMenuText(Location));
  ViewMemoryAction->setEnabled(Location.Valid == 1);
  Menu->popup(Contents->mapToGlobal(Pos));
}

void ZvCpuWindow::ViewMemory() {
  if (ViewMemoryLocation.Valid == 1) ViewMemoryAt(1, ViewMemoryLocation.Value);
}

ZvCpuWindow* CreateCpuWindow() {
  if (CpuDock) return CpuDock;
  CpuDock = new ZvCpuWindow(MainWindow);
  PlaceDockWindow(CpuDock, Qt::RightDockWidgetArea);
  // The polls stop while the probe's link is down: the debug windows learn that the
  // target went away (or came back) from this look at its state.
  auto* Watch = new QTimer(CpuDock);
  QObject::connect(Watch, &QTimer::timeout, [] { CheckTargetStale(); });
  Watch->start(250);
  TargetSeams.CpuWindowTitle = [](const char* Title) {
    if (CpuDock) CpuDock->setWindowTitle(QString::fromLatin1(Title));
  };
  return CpuDock;
}

ZV_COMPONENT(CpuRegisterWindow, kLayerViews) {
  // 10: the dock windows of the main window.
  AddStartupStep(kStartupDocks, 10, [] { CreateCpuWindow(); });
  AddActionHandler("actionCPU_Registers", [] { ShowDockWindow(CreateCpuWindow()); });
  // A run starts: the values shown become the baseline of the next stop's change marks.
  RunStateChanged.Add([](int Running) {
    if (Running) CpuPanelSettleMarks(&CpuWindow);
  });
  TargetStaleChanged.Add([](const char* Text) {
    if (CpuDock) CpuDock->ShowStale(Text);
  });
}
