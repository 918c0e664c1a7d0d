/*
 * Builds the scope's Qt window and keeps its widgets in step with the engine. A click or an edit
 * calls a ScopeEngine operation; the engine answers through the Show methods, which read its
 * settings back, set the widgets and ask the chart to redraw. Showing a value must not count as a
 * user's action, so the controls listen to the clicked and edited signals, which setting a widget
 * from code does not raise. Draining and disconnecting arrive as posted events and run in
 * customEvent on the window's own thread. The window closes only once the server, if there is one,
 * has no clients left.
 */
#include "ScopeWindow.h"

#include <QApplication>
#include <algorithm>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPainter>
#include <QRadioButton>
#include <QStatusBar>
#include <QTabBar>
#include <QVBoxLayout>

#include "KandrisServer.h"
#include "OutsideTextView.h"
#include "ZvResources.h"

namespace scope {

namespace {
// Goes on the steppers whose handler multiplies by Factor(); Time/div and Val/div move without a
// factor and do not show it.
const char kStepHint[] = "Hold key for larger steps:\nCtrl: Step * 10\nShift: Step * 100\nBoth: Step * 1000";

// Giving the layout its page as parent installs it there, so this is called once for each page.
QHBoxLayout* Row(QWidget* Page) {
  auto* L = new QHBoxLayout(Page);
  L->setContentsMargins(6, 6, 6, 6);
  L->setSpacing(3);
  return L;
}

// A titled column of controls inside a page.
QVBoxLayout* Column(QHBoxLayout* Page) {
  // Made without a parent: addLayout hands it to the page's layout, which then owns it.
  auto* L = new QVBoxLayout;
  L->setSpacing(3);
  Page->addLayout(L);
  return L;
}

// setChecked does not raise idClicked, so showing a setting does not send it back to the engine.
// An Id without a button leaves the selection as it was.
void Check(QButtonGroup* Group, int Id) {
  if (QAbstractButton* B = Group->button(Id)) B->setChecked(true);
}
}  // namespace

QColor ChannelColour(unsigned Ch) {
  static const QColor kColours[kChannels] = {QColor(0, 255, 0), QColor(255, 0, 0), QColor(255, 255, 0),
                                             QColor(255, 0, 255)};
  return kColours[Ch % kChannels];
}

// ---- up-down

UpDown::UpDown(Qt::Orientation Orientation, QWidget* Parent) : QWidget(Parent) {
  Up = new QToolButton(this);
  Down = new QToolButton(this);
  // With auto-repeat a held button keeps raising clicked, so Stepped is emitted again and again
  // until it is let go.
  for (QToolButton* B : {Up, Down}) {
    B->setAutoRepeat(true);
    B->setFixedSize(21, 13);
  }
  connect(Up, &QToolButton::clicked, this, [this] { emit Stepped(true); });
  connect(Down, &QToolButton::clicked, this, [this] { emit Stepped(false); });
  SetOrientation(Orientation);
}

// Can be called at any time, and ShowCursors does so on every refresh. The two buttons are
// children of the widget, not of the layout, so they and their connections outlive the change;
// only arrangement, arrows and sizes are set anew.
void UpDown::SetOrientation(Qt::Orientation Orientation) {
  // A widget holds one layout at a time, so the old one must go before the new one is made. On the
  // constructor's call there is none, and deleting null does nothing.
  delete layout();
  QBoxLayout* L;
  if (Orientation == Qt::Vertical) {
    L = new QVBoxLayout(this);
    L->addWidget(Up);
    L->addWidget(Down);
    Up->setArrowType(Qt::UpArrow);
    Down->setArrowType(Qt::DownArrow);
    for (QToolButton* B : {Up, Down}) B->setFixedSize(21, 13);
  } else {
    L = new QHBoxLayout(this);
    // Down comes first here so that the smaller direction is on the left, whereas the vertical
    // form has Up on top.
    L->addWidget(Down);
    L->addWidget(Up);
    Up->setArrowType(Qt::RightArrow);
    Down->setArrowType(Qt::LeftArrow);
    for (QToolButton* B : {Up, Down}) B->setFixedSize(13, 26);
  }
  L->setContentsMargins(0, 0, 0, 0);
  L->setSpacing(0);
}

// ---- chart

ScopeChart::ScopeChart(ScopeEngine* Engine, QWidget* Parent) : QWidget(Parent), Engine(Engine) {
  // Qt no longer clears the background before painting, so paintEvent has to cover the whole
  // widget itself, as its fillRect does.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMinimumSize(200, 120);
}

// Chart units to pixels, with row 0 at the bottom. One is taken off width and height so that the
// last column and row fall on the last pixel. In a widget of 1001 x 801 the point (500, 2000)
// gives x = 500 * 1000 / 1000 = 500 and y = 800 - 2000 * 800 / 8000 = 600.
QPointF ScopeChart::Map(ChartPoint P) const {
  const double W = width() - 1, H = height() - 1;
  return QPointF(P.X * W / kChartColumns, H - P.Y * H / kChartRows);
}

// Later drawing covers earlier: grid, trigger and position markers, cursors, then channel by
// channel its marker and trace, and the progress marker on top.
void ScopeChart::paintEvent(QPaintEvent*) {
  QPainter Painter(this);
  Painter.fillRect(rect(), Qt::black);
  const ScopeSettings& S = Engine->Settings();
  auto DrawLine = [&](const ChartLine& L, const QPen& Pen) {
    if (!L.Shown) return;
    Painter.setPen(Pen);
    Painter.drawLine(Map(L.A), Map(L.B));
  };
  if (S.Grid) {
    // Ten divisions across, ten up; the axes through the middle drawn brighter.
    QPen Grid(QColor(90, 90, 90), 0, Qt::DotLine);
    // Eleven lines each way, both borders included; i = 5 is the axis, at column 500 and row 4000.
    for (int i = 0; i <= 10; ++i) {
      Grid.setColor(i == 5 ? QColor(150, 150, 150) : QColor(90, 90, 90));
      Painter.setPen(Grid);
      Painter.drawLine(Map({i * kChartColumns / 10, 0}), Map({i * kChartColumns / 10, kChartRows}));
      Painter.drawLine(Map({0, i * kChartRows / 10}), Map({kChartColumns, i * kChartRows / 10}));
    }
  }
  QPen Marker(Qt::white, 3);
  DrawLine(Engine->LevelMarker(), Marker);
  DrawLine(Engine->HorPosMarker(), Marker);
  QPen Cursor(QColor(0, 255, 255), 1, Qt::DotLine);
  DrawLine(Engine->CursorLine(0), Cursor);
  DrawLine(Engine->CursorLine(1), Cursor);
  Painter.setRenderHint(QPainter::Antialiasing, false);
  for (unsigned Ch = 0; Ch < kChannels; ++Ch) {
    // Drawn before the test for an empty trace, so a channel without points can still show its
    // marker.
    DrawLine(Engine->ChannelMarker(Ch), QPen(ChannelColour(Ch), 3));
    const std::vector<ChartPoint>& Trace = Engine->Trace(Ch);
    if (Trace.empty()) continue;
    QVector<QPointF> Points;
    Points.reserve(int(Trace.size()));
    for (ChartPoint P : Trace) Points.append(Map(P));
    Painter.setPen(QPen(ChannelColour(Ch), S.Dots ? 1 : 1));
    // A polyline of one point has no segment and would draw nothing, so a lone point is drawn as a
    // dot in vector mode too.
    if (S.Dots || Points.size() == 1)
      Painter.drawPoints(Points.constData(), Points.size());
    else
      Painter.drawPolyline(Points.constData(), Points.size());
  }
  DrawLine(Engine->ProgressMarker(), Cursor);
  // Comes last, when the traces and markers of this frame have been read and drawn.
  Engine->Painted();
}

// ---- window

ScopeWindow::ScopeWindow(ScopeEngine* Engine, QWidget* Parent) : QMainWindow(Parent), Engine(Engine) {
  setWindowTitle("Qel Kandris 1.03");
  ZvInitResources();
  setWindowIcon(QIcon(":/scope_32x32.png"));
  auto* Central = new QWidget(this);
  auto* L = new QVBoxLayout(Central);
  L->setContentsMargins(0, 0, 0, 0);
  L->setSpacing(0);
  ChartView = new ScopeChart(Engine, Central);
  L->addWidget(ChartView, 1);
  PageControl = new QTabWidget(Central);
  PageControl->addTab(BuildTriggerPage(), "Trigger");
  PageControl->addTab(BuildHorizontalPage(), "Horizontal");
  PageControl->addTab(BuildOptionsPage(), "Options");
  PageControl->addTab(BuildCursorPage(), "Cursors");
  for (unsigned Ch = 0; Ch < kChannels; ++Ch) PageControl->addTab(BuildChannelPage(Ch), QString("CH%1").arg(Ch + 1));
  Run = new QPushButton("Run", PageControl);
  // At the right end of the tab row: at least 57 x 20, as tall as the row less a small
  // margin and as wide as its caption (either) needs in the font in use.
  const int RowHeight = PageControl->tabBar()->sizeHint().height();
  const QFontMetrics Metrics(Run->font());
  // Both captions are measured because the size is fixed while ShowRunning swaps the text. A
  // caption of 30 pixels with characters 6 wide asks for 30 + 12 + 8 = 50, so the minimum of 57
  // holds; one of 50 pixels gets 70.
  const int Caption = std::max(Metrics.horizontalAdvance("Run"), Metrics.horizontalAdvance("Stop"));
  Run->setFixedSize(std::max(57, Caption + 2 * Metrics.averageCharWidth() + 8), std::max(20, RowHeight - 4));
  PageControl->setCornerWidget(Run, Qt::TopRightCorner);
  // Every tab shows beside the button: the window is never narrower than the tab row
  // (its design width is 454 pixels; with a larger font the row needs more).
  PageControl->tabBar()->setUsesScrollButtons(false);
  PageControl->setMinimumWidth(PageControl->tabBar()->sizeHint().width() + Run->width() + 24);
  // 121 pixels high, or what the pages' controls need in a larger font.
  PageControl->setFixedHeight(std::max(121, PageControl->minimumSizeHint().height()));
  // The constructor's parameter hides the member of the same name; this->Engine uses the member,
  // so the lambda needs to capture nothing but the window.
  connect(Run, &QPushButton::clicked, this, [this] { this->Engine->RunButton(); });
  L->addWidget(PageControl);
  setCentralWidget(Central);

  static const char* const kHints[4] = {"Trigger state", "Number of samples received/second",
                                        "Input buffer fill percentage", "Client application name"};
  // The first three panels keep to their own width; the fourth, for the client's name, stretches
  // over the rest of the bar.
  for (int i = 0; i < 4; ++i) {
    Panels[i] = new QLabel(this);
    Panels[i]->setMinimumWidth(50);
    Panels[i]->setToolTip(kHints[i]);
    if (i < 3) Panels[i]->setAlignment(Qt::AlignCenter);
    statusBar()->addWidget(Panels[i], i == 3 ? 1 : 0);
  }
  // The chart keeps its 252 pixels of the 454 x 373 design above a taller page control.
  resize(std::max(454, PageControl->minimumWidth()), 373 + (PageControl->maximumHeight() - 121) + statusBar()->sizeHint().height());

  connect(&StatusTimer, &QTimer::timeout, this, &ScopeWindow::UpdateStatus);
  StatusTimer.start(1000);
  // Kept to the end: from here on the engine can call the Show methods, which use the pages,
  // labels and chart built above.
  Engine->SetView(this);
}

// With a free area 1000 pixels wide from x = 0 the centre is 499: a window 454 wide goes to 499 -
// 227 = 272, while one 1200 wide would go to -101 and is held at 0.
void ScopeWindow::PlaceOnScreen(const QRect& Available) {
  const QSize Size = frameGeometry().size().expandedTo(size());
  QPoint At = Available.center() - QPoint(Size.width() / 2, Size.height() / 2);
  At.setX(std::max(At.x(), Available.left()));
  At.setY(std::max(At.y(), Available.top()));
  move(At);
}

// Detaches the view so that the engine does not call a window that is gone. The engine must
// therefore outlive the window.
ScopeWindow::~ScopeWindow() { Engine->SetView(nullptr); }

// Read when a step happens, not when the button went down: during auto-repeat, pressing or
// releasing a key changes the steps that follow.
uint64_t ScopeWindow::Factor() const {
  Qt::KeyboardModifiers M = QGuiApplication::keyboardModifiers();
  return KeyStepFactor(M & Qt::ControlModifier, M & Qt::ShiftModifier);
}

// A button's id is its index in Texts, and the handlers pass that id to the engine as the
// setting's value. The order of the texts must therefore match the enums: for the coupling, DC 0,
// Ground 1, Square 2, Sine 3.
QButtonGroup* ScopeWindow::Buttons(QWidget* Parent, QLayout* Layout, const QStringList& Texts,
                                   std::function<void(int)> Clicked) {
  auto* Group = new QButtonGroup(Parent);
  for (int i = 0; i < Texts.size(); ++i) {
    auto* B = new QRadioButton(Texts[i], Parent);
    Group->addButton(B, i);
    Layout->addWidget(B);
  }
  connect(Group, &QButtonGroup::idClicked, this, std::move(Clicked));
  return Group;
}

// Value and Step hand the new widgets back to the caller, who keeps those that a Show method
// changes later. The column is returned so that a button or a stretch can go below the value.
QVBoxLayout* ScopeWindow::Stepper(QWidget* Page, QHBoxLayout* Row, const QString& Title, QLabel** Value,
                                  UpDown** Step, bool Hint, std::function<void(bool)> Stepped) {
  auto* Col = Column(Row);
  Col->addWidget(new QLabel(Title, Page));
  auto* Line = new QHBoxLayout;
  *Value = new QLabel(Page);
  (*Value)->setMinimumWidth(60);
  *Step = new UpDown(Qt::Vertical, Page);
  if (Hint) (*Step)->setToolTip(kStepHint);
  connect(*Step, &UpDown::Stepped, this, std::move(Stepped));
  Line->addWidget(*Value);
  Line->addWidget(*Step);
  Col->addLayout(Line);
  return Col;
}

QWidget* ScopeWindow::BuildTriggerPage() {
  auto* Page = new QWidget;
  auto* L = Row(Page);
  Slope = Buttons(Page, Column(L), {"Rising", "Falling"}, [this](int i) { Engine->SetSlope(uint8_t(i)); });
  Mode = Buttons(Page, Column(L), {"Normal", "Single", "Auto", "Roll"}, [this](int i) { Engine->SetMode(uint8_t(i)); });
  Source = Buttons(Page, Column(L), {"CH1", "CH2", "CH3", "CH4"}, [this](int i) { Engine->SetSource(uint8_t(i)); });
  auto* Level = Column(L);
  Level->addWidget(new QLabel("Level", Page));
  auto* Edit = new QHBoxLayout;
  LevelEdit = new QLineEdit(Page);
  LevelEdit->setMaximumWidth(90);
  // textEdited is raised by the user's typing but not by setText, so ShowTrigger can fill the
  // field without setting the level again. Each keystroke counts: typing 120 sets 1, then 12, then
  // 120. An empty field, a lone minus sign or a number beyond 32 bits fails the conversion and
  // leaves the level as it was.
  connect(LevelEdit, &QLineEdit::textEdited, this, [this](const QString& Text) {
    bool Ok = false;
    int V = Text.trimmed().toInt(&Ok);
    if (Ok) Engine->SetLevel(V);  // text that is no integer is ignored
  });
  auto* LevelStep = new UpDown(Qt::Vertical, Page);
  LevelStep->setToolTip(kStepHint);
  connect(LevelStep, &UpDown::Stepped, this, [this](bool Up) { Engine->LevelStep(Up, Factor()); });
  Edit->addWidget(LevelEdit);
  Edit->addWidget(LevelStep);
  Level->addLayout(Edit);
  auto* Half = new QPushButton("50%", Page);
  connect(Half, &QPushButton::clicked, this, [this] { Engine->RequestHalfLevel(); });
  auto* Force = new QPushButton("Force trig", Page);
  connect(Force, &QPushButton::clicked, this, [this] { Engine->RequestForce(); });
  Level->addWidget(Half);
  Level->addWidget(Force);
  L->addStretch(1);
  return Page;
}

QWidget* ScopeWindow::BuildHorizontalPage() {
  auto* Page = new QWidget;
  auto* L = Row(Page);
  // These two up-downs are not changed after they are built, so one local variable serves both;
  // the page owns the widgets.
  UpDown* Step;
  Stepper(Page, L, "Time/div", &SecDivLabel, &Step, false, [this](bool Up) { Engine->SecDivStep(Up); })->addStretch(1);
  auto* Pos = Stepper(Page, L, "Position", &HorPosLabel, &Step, true,
                      [this](bool Up) { Engine->HorPosStep(Up, Factor()); });
  auto* Center = new QPushButton("Center", Page);
  connect(Center, &QPushButton::clicked, this, [this] { Engine->SetHorPos(0); });
  Pos->addWidget(Center);
  Pos->addStretch(1);
  L->addStretch(1);
  return Page;
}

QWidget* ScopeWindow::BuildOptionsPage() {
  auto* Page = new QWidget;
  auto* L = Row(Page);
  // The setting is a flag, so id 1 (Dots) becomes true here and ShowDisplay turns it back into an
  // id.
  DisplayMode = Buttons(Page, Column(L), {"Vectors", "Dots"}, [this](int i) { Engine->SetDots(i == 1); });
  auto* Flags = Column(L);
  GridBox = new QCheckBox("Grid", Page);
  // Uses clicked rather than toggled, which setChecked in ShowDisplay would raise as well.
  connect(GridBox, &QCheckBox::clicked, this, [this](bool On) { Engine->SetGrid(On); });
  ProgressBox = new QCheckBox("Progress", Page);
  connect(ProgressBox, &QCheckBox::clicked, this, [this](bool On) { Engine->SetProgressShown(On); });
  Flags->addWidget(GridBox);
  Flags->addWidget(ProgressBox);
  Flags->addStretch(1);
  L->addStretch(1);
  return Page;
}

QWidget* ScopeWindow::BuildCursorPage() {
  auto* Page = new QWidget;
  auto* L = Row(Page);
  CursorModeButtons = Buttons(Page, Column(L), {"Off", "Value", "Time"}, [this](int i) { Engine->SetCursorMode(uint8_t(i)); });
  CursorSource = Buttons(Page, Column(L), {"CH1", "CH2", "CH3", "CH4"}, [this](int i) { Engine->SetCursorChannel(uint8_t(i)); });
  // The up-downs are kept in CursorSteps because ShowCursors turns them when the cursor mode
  // changes.
  for (unsigned C = 0; C < 2; ++C)
    Stepper(Page, L, QString("Cursor %1").arg(C + 1), &CursorLabels[C], &CursorSteps[C], true,
            [this, C](bool Up) { Engine->CursorStep(C, Up, Factor()); })
        ->addStretch(1);
  auto* Delta = Column(L);
  Delta->addWidget(new QLabel("Delta", Page));
  DeltaLabel = new QLabel(Page);
  FrequencyLabel = new QLabel(Page);
  Delta->addWidget(DeltaLabel);
  Delta->addWidget(FrequencyLabel);
  Delta->addStretch(1);
  L->addStretch(1);
  return Page;
}

// Fills Channels[Ch], which ShowChannel and ShowSourceName use later. The handlers capture Ch by
// value, so each page goes on acting on its own channel.
QWidget* ScopeWindow::BuildChannelPage(unsigned Ch) {
  ChannelPage& P = Channels[Ch];
  auto* Page = new QWidget;
  P.Page = Page;
  auto* L = Row(Page);
  P.Coupling = Buttons(Page, Column(L), {"DC", "Ground", "Square", "Sine"},
                       [this, Ch](int i) { Engine->SetCoupling(Ch, uint8_t(i)); });
  auto* Scale = Stepper(Page, L, "Val/div", &P.ValDiv, &P.ValDivStep, false,
                        [this, Ch](bool Up) { Engine->ValDivStep(Ch, Up); });
  P.Fit = new QPushButton("Fit", Page);
  P.Fit->hide();
  Scale->addWidget(P.Fit);
  Scale->addStretch(1);
  auto* Pos = Stepper(Page, L, "Position", &P.Position, &P.PositionStep, true,
                      [this, Ch](bool Up) { Engine->PositionStep(Ch, Up, Factor()); });
  P.Center = new QPushButton("Center", Page);
  connect(P.Center, &QPushButton::clicked, this, [this, Ch] { Engine->RequestCentre(Ch); });
  Pos->addWidget(P.Center);
  Pos->addStretch(1);
  auto* Src = Column(L);
  Src->addWidget(new QLabel("Source", Page));
  P.Source = new QLabel("N/A", Page);
  P.Source->setObjectName(QString("Source%1").arg(Ch + 1));
  Src->addWidget(P.Source);
  P.Off = new QPushButton("On", Page);
  // Decides from the engine's current setting, not from the caption, so a press turns the channel
  // to the opposite of its real state.
  connect(P.Off, &QPushButton::clicked, this,
          [this, Ch] { Engine->SetChannelOn(Ch, !Engine->Settings().Channels[Ch].On); });
  Src->addWidget(P.Off);
  Src->addStretch(1);
  L->addStretch(1);
  return Page;
}

// ---- what the engine shows

void ScopeWindow::SetServer(KandrisServer* S) {
  // The former server gives up its callback first, so it can no longer raise this window; passing
  // null does just that.
  if (Server) Server->ClientWantsWindow = nullptr;
  Server = S;
  if (Server) Server->ClientWantsWindow = [this] { BringToFront(); };
}

void ScopeWindow::BringToFront() {
  // Clears the minimised bit alone, so a window that was maximised before comes back maximised.
  if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
  show();
  raise();
  activateWindow();
}

// The caption names what the next press will do, not the present state.
void ScopeWindow::ShowRunning(bool Running) { Run->setText(Running ? "Stop" : "Run"); }

void ScopeWindow::ShowTriggerState() { Panels[0]->setText(QString::fromStdString(Engine->StateText())); }

void ScopeWindow::ShowTrigger() {
  const ScopeSettings& S = Engine->Settings();
  Check(Slope, S.Slope);
  Check(Mode, S.Mode);
  Check(Source, S.SourceCh);
  QString Level = QString::number(S.Level);
  // While the user is in the field its text is left alone; otherwise a refresh in mid-typing could
  // turn "05" into "5" and move the caret.
  if (LevelEdit->text() != Level && !LevelEdit->hasFocus()) LevelEdit->setText(Level);
  ChartView->update();
}

void ScopeWindow::ShowTimeBase() {
  const ScopeSettings& S = Engine->Settings();
  // SecDivRow indexes the table unchecked, so it has to stay below kSecDivRows.
  SecDivLabel->setText(QString::fromStdString(FormatTime(int64_t(kSecDivTable[S.SecDivRow].PerDivision))));
  // Shown with its sign reversed: a PositionNs of 5000 reads as minus 5000 ns. The bound
  // kMaxPositionNs keeps the negation from overflowing.
  HorPosLabel->setText(QString::fromStdString(FormatTime(-S.PositionNs)));
  ChartView->update();
}

void ScopeWindow::ShowChannel(unsigned Ch) {
  const ChannelSettings& C = Engine->Settings().Channels[Ch];
  ChannelPage& P = Channels[Ch];
  Check(P.Coupling, C.Coupling);
  P.ValDiv->setText(QString::number(kValDivTable[C.ValDivRow].PerDivision));
  P.Position->setText(QString::number(C.Position));
  // With the channel off everything on its page is disabled except the On/Off button, which has to
  // stay usable to turn it on again.
  for (QAbstractButton* B : P.Coupling->buttons()) B->setEnabled(C.On);
  for (QWidget* W : std::initializer_list<QWidget*>{P.ValDiv, P.ValDivStep, P.Fit, P.Position, P.PositionStep,
                                                     P.Center, P.Source})
    W->setEnabled(C.On);
  P.Off->setText(C.On ? "Off" : "On");
  ChartView->update();
}

void ScopeWindow::ShowCursors() {
  const ScopeSettings& S = Engine->Settings();
  Check(CursorModeButtons, S.CursorOrientation);
  Check(CursorSource, S.CursorSourceCh);
  for (unsigned C = 0; C < 2; ++C) {
    // Time cursors move across the chart, so their arrows point left and right; in the Value and
    // Off modes they point up and down.
    CursorSteps[C]->SetOrientation(S.CursorOrientation == kCursorTime ? Qt::Horizontal : Qt::Vertical);
    CursorLabels[C]->setText(QString::fromStdString(Engine->CursorLabel(C)));
  }
  DeltaLabel->setText(QString::fromStdString(Engine->DeltaLabel()));
  FrequencyLabel->setText(QString::fromStdString(Engine->FrequencyLabel()));
  ChartView->update();
}

void ScopeWindow::ShowDisplay() {
  const ScopeSettings& S = Engine->Settings();
  Check(DisplayMode, S.Dots ? 1 : 0);
  GridBox->setChecked(S.Grid);
  ProgressBox->setChecked(S.Progress);
  ChartView->update();
}

void ScopeWindow::ShowProgress() {
  // Without the progress marker nothing on the chart depends on this call, so the redraw is
  // spared.
  if (Engine->Settings().Progress) ChartView->update();
}

void ScopeWindow::ShowSourceName(unsigned Ch) {
  const std::string& Name = Engine->SourceName(Ch);
  // Names given by the client over the bus: plain text, whatever they hold.
  ZvSetPlainText(Channels[Ch].Source, Name.empty() ? QString("N/A") : QString::fromLocal8Bit(Name.c_str()));
}

void ScopeWindow::ShowClientName() {
  // During an overflow the panel keeps the text UpdateStatus put there; the first update after it
  // ends brings the current one.
  if (!Overflowing) ZvSetPlainText(Panels[3], QString::fromLocal8Bit(Engine->ClientName().c_str()));
}

// Paints before it returns, unlike the update() of the Show methods, which only schedules a redraw
// that Qt may merge with others.
void ScopeWindow::Repaint() { ChartView->repaint(); }

void ScopeWindow::UpdateStatus() {
  ScopeEngine::StatusTexts T = Engine->Status();
  Panels[0]->setText(QString::fromStdString(T.State));
  Panels[1]->setText(QString::fromStdString(T.Rate));
  Panels[2]->setText(QString::fromStdString(T.Fill));
  // Remembered for ShowClientName, which can be called between two timer updates.
  Overflowing = T.Overflow;
  ZvSetPlainText(Panels[3], QString::fromLocal8Bit(T.Client.c_str()));
  statusBar()->setStyleSheet(T.Overflow ? "QStatusBar { background: red; }" : QString());
}

// postEvent may be called from any thread and takes ownership of the event; customEvent then
// receives it on the window's thread.
void ScopeWindow::PostDrain() { QCoreApplication::postEvent(this, new QEvent(QEvent::Type(kDrainEvent))); }

// Server is tested again because SetServer may have detached it between the posting of the
// disconnect event and its arrival.
void ScopeWindow::customEvent(QEvent* Event) {
  if (Event->type() == kDrainEvent)
    Engine->DrainRing();
  else if (Event->type() == kDisconnectEvent && Server)
    Server->FireDisconnectAll();
}

void ScopeWindow::closeEvent(QCloseEvent* Event) {
  if (Server && Server->InstanceCount() > 0) {
    // Clients first: they are asked to let go, and a later close succeeds.
    Event->ignore();
    // Posted rather than called, so the clients are told after this handler has returned. The
    // window does not close by itself afterwards; it takes another close.
    QCoreApplication::postEvent(this, new QEvent(QEvent::Type(kDisconnectEvent)));
    return;
  }
  // Reached only without clients: acquisition and tick are both stopped before the window is
  // allowed to go.
  Engine->StopAcquisition();
  Engine->StopTick();
  Event->accept();
}

}  // namespace scope
