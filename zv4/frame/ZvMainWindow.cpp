#include "ZvMainWindow.h"

#include <malloc.h>

#include <algorithm>
#include <climits>

#include <QApplication>
#include <QCloseEvent>
#include <QDate>
#include <QDir>
#include <unistd.h>
#include <QFile>
#include <QFileDialog>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QDockWidget>
#include <QScreen>
#include <QStatusBar>
#include <QWindow>
#include <QStyle>
#include <QStyleFactory>
#include <QTabBar>
#include <QThread>
#include <QTime>
#include <QWaitCondition>

#include "Breakpoints.h"
#include "Clock.h"
#include "OutsideText.h"
#include "OutsideTextView.h"
#include "SafeFile.h"
#include "DebugTrace.h"
#include "ProbeBinding.h"
#include "ProbeConfig.h"
#include "RunControl.h"
#include "TargetEvents.h"
#include "TargetId.h"
#include "TargetSeams.h"
#include "TargetId.h"
#include "ZvConfigSeams.h"
#include "ZvFocus.h"
#include "ui_ZvMainWindow.h"
#include "ZvConfig.h"
#include "ZvEvents.h"
#include "ZvHelpers.h"
#include "ZvCommandTable.h"
#include "ZvOutputWindow.h"
#include "ZvPoll.h"
#include "ZvPreferences.h"
#include "ZvPrint.h"
#include "ZvRegistry.h"
#include "ZvResources.h"
#include "ZvTrust.h"
#include "ZvMain.h"

ZvMainWindow* MainWindow = nullptr;
HeldOutputQueues HeldOutput;
ZvMainWindowEvents MainWindowEvents;

void ZvMainWindowEvents::DefaultShowSdiError(const char* Text) {
  if (MainWindow) MainWindow->ShowSdiError(Text);
}

void ZvMainWindowEvents::DefaultResyncDebugLink() { ::ResyncDebugLink(); }

namespace {

void PrintHeldLine(const std::string& Text) { ZvPrint("%s\n", Text.c_str()); }

bool StartsWithSdi(const std::string& Text) { return Text.compare(0, 3, "SDI") == 0; }

void OutputLineEvent(const std::string& Text) {
  if (!Text.empty()) {
    if (OutputHeld()) {
      HeldOutput.HeldLines.push_back(Text);
      return;
    }
    PrintHeldLine(Text);
    if (StartsWithSdi(Text)) MainWindowEvents.ResyncDebugLink();
    return;
  }
  while (!HeldOutput.HeldLines.empty()) {
    PrintHeldLine(HeldOutput.HeldLines.front());
    HeldOutput.HeldLines.pop_front();
  }
}

void SdiErrorEvent(const std::string& Text) {
  if (!Text.empty()) {
    if (OutputHeld()) {
      HeldOutput.HeldSdiLines.push_back(Text);
      return;
    }
    MainWindowEvents.ShowSdiError(Text.c_str());
    MainWindowEvents.ResyncDebugLink();
    return;
  }
  while (!HeldOutput.HeldSdiLines.empty()) {
    MainWindowEvents.ShowSdiError(HeldOutput.HeldSdiLines.front().c_str());
    HeldOutput.HeldSdiLines.pop_front();
  }
}

}  // namespace

bool DispatchZvEvent(ZvCustomEvent* E) {
  bool handled = true;
  const char* text = E->Text.c_str();
  switch (E->Code()) {
    case kZvPollTick:
      PollTickHandled();
      RunPollRound();
      break;
    case kZvOutputLine: OutputLineEvent(E->Text); break;
    case kZvCompleteCommand:
      if (OutputWindow) OutputWindow->CompleteCommand(text);
      break;
    case kZvScopeNotification: StopScope(); break;
    case kZvPrepareSdbLoad: MainWindowEvents.PrepareSdbLoad(); break;
    case kZvFinishLoad: MainWindowEvents.FinishLoad(); break;
    case kZvUpdateBptViews: MainWindowEvents.UpdateBptViews(); break;
    case kZvPrintText:
      if (OutputWindow) OutputWindow->AppendText(QString::fromUtf8(text), false);
      break;
    case kZvPrintHtml:
      if (OutputWindow) OutputWindow->AppendText(QString::fromUtf8(text), true);
      break;
    case kZvProcessChanged: NotifyPollEntries(kPollProcessChanged); break;
    case kZvShowDebugLocation: ShowDebugLocation(int(E->Value2), E->Value3); break;
    case kZvProbeArrived:
      ReconnectOnProbeArrival();
      MainWindowEvents.RefreshDeviceList();
      break;
    case kZvUpdateDownloadFinished: MainWindowEvents.UpdateDownloadFinished(); break;
    case kZvUpdateDownloadVersion: MainWindowEvents.UpdateDownloadVersion(text); break;
    case kZvRestart:
      if (MainWindow) MainWindow->RequestRestart();
      break;
    case kZvStopInOtherModule: NotifyPollEntries(kPollOtherModule); break;
    case kZvSdiError: SdiErrorEvent(E->Text); break;
    case kZvDeleteAllBreakpoints: DeleteAllBreakpoints(); break;
    case kZvSourceFocusRange:
      ZvNotifyFocusRange(1, 1, CpuLocation{int32_t(E->Value2), E->Value3}, CpuLocation{int32_t(E->Value4), E->Value5},
                         true);
      break;
    case kZvUpdateSrcBptMarks: MainWindowEvents.UpdateSrcBptMarks(); break;
    case kZvPressReturn:
      if (OutputWindow) OutputWindow->PressReturn();
      break;
    case kZvDeviceStatus:
      if (MainWindow) MainWindow->ShowDeviceStatus(text, E->Text2.c_str());
      break;
    case kZvInternalError: ZvInternalError(nullptr, 0, text); break;
    case kZvInterfaceStatus:
      if (MainWindow) MainWindow->ShowInterfaceLabel(text);
      break;
    case kZvRunState:
      if (MainWindow) MainWindow->ShowRunState(uint8_t(E->Value));
      break;
    case kZvCpuRunControl: CpuRunControl(int(E->Value), int(E->Value2), E->Value3); break;
    case kZvBoxInfo:
      if (MainWindow) MainWindow->ShowBoxInfo(text);
      break;
    case kZvEjtagAccessError: TargetEvents.EjtagAccessError(E->Value, E->Value2); break;
    case kZvDeviceListChanged: MainWindowEvents.RefreshDeviceList(); break;
    case kZvPipeState: MainWindowEvents.PipeState(E->Value); break;
    default: handled = false; break;  // 1007, 1009, 1010, 1025 and foreign codes
  }
  E->setAccepted(handled);
  if (E->WaitCondition) E->WaitCondition->wakeAll();
  return handled;
}

// ---- status looks -------------------------------------------------------------------

StatusLook CpuLoadLook(uint32_t Percent) {
  StatusLook look;
  if (Percent > 100) return look;
  look.Text = QString::asprintf("%3u%%", Percent);
  if (Percent > 80)
    look.Background = QColor(Qt::red);
  else if (Percent > 50)
    look.Background = QColor(Qt::yellow);
  return look;
}

StatusLook RunStateLook(uint8_t Running) {
  return Running ? StatusLook{"Running", QColor(Qt::darkGreen), QColor()}
                 : StatusLook{"Stopped", QColor(Qt::darkRed), QColor()};
}

QString PollIndicatorHtml(uint32_t AutoPoll) {
  auto part = [&](uint32_t Bit, char Letter) {
    return QString("<font color=%1>%2</font>").arg(AutoPoll & Bit ? "green" : "red").arg(Letter);
  };
  return part(kAutoPollRegisters, 'R') + part(kAutoPollWatches, 'W') + part(kAutoPollViews, 'V');
}

void AppendSdiErrorLine(QStringList& Lines, const QTime& Time, const char* Text) {
  Lines.append(QString::asprintf("%02u:%02u:%02u: ", unsigned(Time.hour()), unsigned(Time.minute()),
                                 unsigned(Time.second())) +
               QString::fromLocal8Bit(Text) + '\n');
  while (Lines.size() > kSdiErrorLinesKept) Lines.removeFirst();
}

QString SdiErrorToolTip(const QStringList& Lines) {
  QString tip = Lines.join(QString());
  if (tip.endsWith('\n')) tip.chop(1);
  return tip;
}

// The document area's windows as the user sees them. A sub-window shows the icon its widget
// carries (not the program's); in the tabbed mode every tab shows its whole title (the part
// that tells two windows apart may stand at either end: "[mapped source location] main.c",
// "SC14452 Registers" beside "SDI+ Registers"), tabs too many for the bar scroll, and the
// tab's tool tip holds the title too; in the sub-window mode a window opens no larger than
// the area.
class DocumentAreaLook : public QObject {
 public:
  explicit DocumentAreaLook(QMdiArea* Area) : QObject(Area), Area(Area) {
    Area->viewport()->installEventFilter(this);
    for (QMdiSubWindow* Sub : Area->subWindowList()) Watch(Sub);
  }

  // The tabs' elision and tool tips, after the area changed its tabs.
  void RefreshTabs() {
    QTabBar* Tabs = Area->findChild<QTabBar*>(QString(), Qt::FindDirectChildrenOnly);
    if (!Tabs) return;
    Tabs->setElideMode(Qt::ElideNone);
    Tabs->setUsesScrollButtons(true);
    // The area keeps one tab per sub-window, in the order they were added.
    const QList<QMdiSubWindow*> Subs = Area->subWindowList(QMdiArea::CreationOrder);
    for (int Index = 0; Index < Tabs->count(); ++Index) {
      Tabs->setTabToolTip(Index, ZvTextTip(Tabs->tabText(Index)));  // a title may name any file
      if (Tabs->count() == Subs.size() && Tabs->tabIcon(Index).cacheKey() != Subs[Index]->windowIcon().cacheKey())
        Tabs->setTabIcon(Index, Subs[Index]->windowIcon());
    }
  }

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override {
    switch (Event->type()) {
      // A sub-window is polished, whole, before it first shows (when added, it is not yet made).
      case QEvent::ChildPolished:
        if (Watched == Area->viewport())
          if (auto* Sub = qobject_cast<QMdiSubWindow*>(static_cast<QChildEvent*>(Event)->child())) Watch(Sub);
        break;
      case QEvent::WindowIconChange:
        if (auto* Widget = qobject_cast<QWidget*>(Watched); Widget && !qobject_cast<QMdiSubWindow*>(Widget))
          if (auto* Sub = qobject_cast<QMdiSubWindow*>(Widget->parentWidget())) TakeIcon(Sub);
        break;
      case QEvent::WindowTitleChange: LaterRefreshTabs(); break;
      case QEvent::Show:
        if (auto* Sub = qobject_cast<QMdiSubWindow*>(Watched)) {
          TakeIcon(Sub);
          FitIntoArea(Sub);
          LaterRefreshTabs();
        }
        break;
      default: break;
    }
    return false;
  }

 private:
  void Watch(QMdiSubWindow* Sub) {
    Sub->installEventFilter(this);
    if (QWidget* Widget = Sub->widget()) Widget->installEventFilter(this);
    TakeIcon(Sub);
    LaterRefreshTabs();
  }

  // Only an icon set on the widget itself: without one the widget reports the sub-window's.
  static void TakeIcon(QMdiSubWindow* Sub) {
    QWidget* Widget = Sub->widget();
    if (Widget && Widget->testAttribute(Qt::WA_SetWindowIcon) && Sub->windowIcon().cacheKey() != Widget->windowIcon().cacheKey())
      Sub->setWindowIcon(Widget->windowIcon());
  }

  void FitIntoArea(QMdiSubWindow* Sub) const {
    if (Area->viewMode() != QMdiArea::SubWindowView || Sub->isMaximized()) return;
    const QRect Room = Area->viewport()->rect();
    if (Room.width() < 50 || Room.height() < 50) return;  // the area is not laid out yet
    const QSize Size = Sub->size().boundedTo(Room.size()).expandedTo(Sub->minimumSize());
    if (Size != Sub->size()) Sub->resize(Size);
    QPoint At = Sub->pos();
    At.setX(std::max(0, std::min(At.x(), Room.width() - Size.width())));
    At.setY(std::max(0, std::min(At.y(), Room.height() - Size.height())));
    if (At != Sub->pos()) Sub->move(At);
  }

  // The area updates its tabs after the event filters ran.
  void LaterRefreshTabs() { QMetaObject::invokeMethod(this, [this] { RefreshTabs(); }, Qt::QueuedConnection); }

  QMdiArea* Area;
};

namespace {

// The action's icon from the resources, or the style's picture of the same meaning when
// the resource is not built in.
QIcon ActionIcon(const char* Resource, QStyle::StandardPixmap Fallback) {
  if (QFile::exists(Resource)) return QIcon(Resource);
  return QApplication::style()->standardIcon(Fallback);
}

void ApplyLook(QLabel* Label, const QPalette& Default, const QColor& Background, const QColor& Foreground) {
  QPalette palette = Default;
  if (Background.isValid()) palette.setColor(QPalette::Window, Background);
  if (Foreground.isValid()) palette.setColor(QPalette::WindowText, Foreground);
  Label->setPalette(palette);
}

QLabel* NewStatusLabel(QWidget* Parent, const QString& ToolTip, Qt::Alignment Align) {
  auto* label = new QLabel(Parent);
  label->setAutoFillBackground(true);
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Align);
  if (!ToolTip.isEmpty()) label->setToolTip(ToolTip);
  return label;
}

// Labels without a minimum size are shown only while they have a text (an empty one
// would be a sliver of frame).
void SetLabelText(QLabel* Label, const QString& Text) {
  ZvSetPlainText(Label, Text);
  Label->setVisible(!Text.isEmpty());
}

QSize TextSize(QLabel* Label, const QString& Text) {
  const QString kept = Label->text();
  Label->setText(Text);
  const QSize size = Label->sizeHint();
  Label->setText(kept);
  return size;
}

}  // namespace

// ---- construction -------------------------------------------------------------------

QStringList FrontDocksOfTabs(QMainWindow* Window) {
  QStringList names;
  if (!Window) return names;
  const QList<QDockWidget*> docks = Window->findChildren<QDockWidget*>();
  for (QTabBar* bar : Window->findChildren<QTabBar*>()) {
    // The layout keeps the tab bars a restored layout replaced, emptied.
    if (bar->parentWidget() != Window || bar->count() == 0 || bar->currentIndex() < 0) continue;
    const QString title = bar->tabText(bar->currentIndex());
    for (QDockWidget* dock : docks)
      if (dock->parentWidget() == Window && dock->windowTitle() == title && Window->dockWidgetArea(dock) != Qt::NoDockWidgetArea &&
          !Window->tabifiedDockWidgets(dock).isEmpty()) {
        if (!names.contains(dock->objectName())) names << dock->objectName();
        break;
      }
  }
  return names;
}

QList<QDockWidget*> DocksWithoutMenuEntry(QMainWindow* Window) {
  // The docks the menu's own entries show.
  static const QStringList kListed{"ZvOutput", "ZvBpt", "ZvWatches", "ZvCpu"};
  QList<QDockWidget*> docks;
  if (!Window) return docks;
  for (QDockWidget* dock : Window->findChildren<QDockWidget*>())
    if (dock->parentWidget() == Window && !kListed.contains(dock->objectName()) && !dock->windowTitle().isEmpty())
      docks << dock;
  std::sort(docks.begin(), docks.end(), [](QDockWidget* A, QDockWidget* B) {
    return QString::localeAwareCompare(A->windowTitle(), B->windowTitle()) < 0;
  });
  return docks;
}

void ListDocksInWindowMenu(QMenu* Menu, QMainWindow* Window) {
  constexpr const char* kDockEntry = "zvDockEntry";
  for (QAction* a : Menu->actions())
    if (a->property(kDockEntry).toBool()) {
      Menu->removeAction(a);
      a->deleteLater();
    }
  const QList<QDockWidget*> docks = DocksWithoutMenuEntry(Window);
  if (docks.isEmpty()) return;
  Menu->addSeparator()->setProperty(kDockEntry, true);
  for (QDockWidget* dock : docks) {
    QAction* entry = Menu->addAction(dock->windowTitle());
    entry->setObjectName("actionDock_" + dock->objectName());
    entry->setProperty(kDockEntry, true);
    QPointer<QDockWidget> target(dock);
    QObject::connect(entry, &QAction::triggered, entry, [target] {
      if (target) ZvRaiseWindow(target);
    });
  }
}

ZvMainWindow::ZvMainWindow() : Form(new Ui::ZvMainClass) {
  ZvInitResources();
  // Windows without an icon of their own (the script viewer) show the program's.
  QApplication::setWindowIcon(QIcon(":/Zv4.ico"));
  SdiErrorTimer = new QTimer(this);
  BoostTimer = new QTimer(this);
  MainWindow = this;
  ZvSetEventReceiver(this);

  QApplication::setFont(ZvPreferences.AppFont);
  PinGuiThread();

  Form->setupUi(this);
  MdiArea = Form->mdiArea;
  Form->actionStep_Instruction->setVisible(false);
  struct IconEntry {
    QAction* Action;
    const char* Resource;
    QStyle::StandardPixmap Fallback;
  };
  for (const IconEntry& e : std::initializer_list<IconEntry>{
           {Form->actionChange_folder, ":/Dir.ico", QStyle::SP_DirIcon},
           {Form->actionExit, ":/C6_Exit.ico", QStyle::SP_DialogCloseButton},
           {Form->actionFindSymbol, ":/find.png", QStyle::SP_FileDialogContentsView},
           {Form->actionOptions, ":/C3_Options.ico", QStyle::SP_FileDialogDetailedView},
           {Form->actionRestart, ":/B8_Loop.ico", QStyle::SP_BrowserReload},
           {Form->actionAbout_Zorvan, ":/C9_Info.ico", QStyle::SP_MessageBoxInformation},
           {Form->actionAbout_Qt, ":/qt.ico", QStyle::SP_TitleBarMenuButton},
           {Form->actionRun, ":/B0_Go.ico", QStyle::SP_MediaPlay},
           {Form->actionStop, ":/B1_StopDebugging.ico", QStyle::SP_MediaStop},
           {Form->actionStep_Into, ":/B3_StepInto.ico", QStyle::SP_ArrowDown},
           {Form->actionStep_Over, ":/B4_StepOver.ico", QStyle::SP_ArrowRight},
           {Form->actionStep_Out, ":/B5_StepOut.ico", QStyle::SP_ArrowUp},
           {Form->actionRun_to_Cursor, ":/B6_RunToCursor.ico", QStyle::SP_MediaSeekForward},
           {Form->actionSet_PC, ":/SetPC.ico", QStyle::SP_ArrowForward},
           {Form->actionToggle_breakpoint, ":/B7_BreakPoint.ico", QStyle::SP_DialogNoButton},
           {Form->actionStep_Instruction, ":/StepInstruction.ico", QStyle::SP_MediaSkipForward},
           {Form->actionZorvan_Help, ":/help.png", QStyle::SP_DialogHelpButton},
       })
    e.Action->setIcon(ActionIcon(e.Resource, e.Fallback));

  // The project folder as one line of what its name holds (a name may hold line breaks or
  // bytes that are no UTF-8 text).
  char* folder = getcwd(nullptr, 0);
  setWindowTitle(QString("%1 [%2]").arg("Qel Zorvan 4", folder ? ZvOneLine(std::string_view(folder), 300)
                                                               : QDir::currentPath()));
  std::free(folder);

  ClearPollList();
  InitStyles();

  // The configuration's words drive the target byte order and the poll gates.
  BindTargetEndian(&ZvConfig.Endian);
  BindAutoPollWord(&ZvConfig.DebugFlags);

  InitStatusBar();
  InitRecentDirs();
  StartPollTimer();
  // The window's steps: 0 the command table (before the output window exists).
  RunStartupPhase(kStartupWindow);
  if (!OutputWindow) {
    auto* output = new ZvOutputWindow(this);
    addDockWidget(Qt::BottomDockWidgetArea, output);
  }
  // The dock steps: 10 the dock windows (watch, breakpoint, stack, context, CPU, browse,
  // disassembly); then, with the execution actions off, 20 the crash dump of "-zvd="
  // (StartupArgs) and 30 the flash types.
  RunStartupSteps(kStartupDocks, INT_MIN, 19);
  ZvEnableExecutionActions(false);
  RunStartupSteps(kStartupDocks, 20, INT_MAX);
  LoadConfig();
  // The defaults enabled the crash dump for the SDI+ module; the project may name another.
  Form->actionSave_crashdump->setEnabled(ZvConfig.DebugModule == 1);

  restoreGeometry(ZvConfig.MainWindowState.Geometry);
  restoreState(ZvConfig.MainWindowState.State);
  FitIntoScreen();

  const bool tabbed = ZvConfig.ViewMode == 1;
  Form->actionTabbed_Documents->setChecked(tabbed);
  Form->actionMultiple_Documents->setChecked(!tabbed);
  MdiArea->setViewMode(tabbed ? QMdiArea::TabbedView : QMdiArea::SubWindowView);
  AreaLook = new DocumentAreaLook(MdiArea);
  AreaLook->RefreshTabs();

  connect(Form->menuWindow, &QMenu::aboutToShow, this, [this] { ListDocksInWindowMenu(Form->menuWindow, this); });
  connect(SdiErrorTimer, &QTimer::timeout, this, &ZvMainWindow::SdiErrorTimeout);
  BoostTimer->setSingleShot(true);
  connect(BoostTimer, &QTimer::timeout, this, &ZvMainWindow::BoostTimeout);

  QTimer::singleShot(60, this, &ZvMainWindow::PostInit);
}

void ZvMainWindow::InitStyles() {
  QStyle* style = QStyleFactory::create(ZvPreferences.Style);
  if (!style) {
    ZvPreferences.Style = "Fusion";
    style = QStyleFactory::create("Fusion");
  }
  if (style) QApplication::setStyle(style);
}

void ZvMainWindow::InitStatusBar() {
  QStatusBar* bar = statusBar();
  UpdateStatus = NewStatusLabel(this, QString(), Qt::AlignCenter);
  UpdateStatus->setObjectName("UpdateStatus");
  UpdateStatus->setText(" RTWV ");
  UpdateStatus->setMinimumSize(UpdateStatus->sizeHint());
  // The indicator's letters are coloured: it alone shows rich text.
  UpdateStatus->setTextFormat(Qt::RichText);
  UpdateStatus->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(UpdateStatus, &QWidget::customContextMenuRequested, this,
          &ZvMainWindow::UpdateStatus_customContextMenuRequested);

  VersionLabel = NewStatusLabel(this, QString(), Qt::AlignCenter);
  VersionLabel->setText(QString(" v%1 ").arg(kZvVersion));
  BoxInfoLabel = NewStatusLabel(this, "Box information", Qt::AlignCenter);
  InterfaceLabel = NewStatusLabel(this, QString(), Qt::AlignCenter);
  InterfaceLabel->setMinimumSize(TextSize(InterfaceLabel, "W1-wire/short, 82.944 MHzW"));
  DeviceLabel = NewStatusLabel(this, "Device Status", Qt::AlignCenter);
  CpuStatusLabel = NewStatusLabel(this, "Target CPU Status", Qt::AlignCenter);
  CpuStatusLabel->setMinimumSize(TextSize(CpuStatusLabel, "WWWWWW"));
  CpuLoadLabel = NewStatusLabel(this, "Target CPU Load", Qt::AlignRight | Qt::AlignVCenter);
  CpuLoadLabel->setMinimumSize(TextSize(CpuLoadLabel, "100%"));
  HeapLabel = NewStatusLabel(this, "Heap Usage", Qt::AlignCenter);
  ImageLabel = NewStatusLabel(this, "Current Image", Qt::AlignCenter);
  MessageLabel = NewStatusLabel(this, QString(), Qt::AlignLeft | Qt::AlignVCenter);
  MessageLabel->setIndent(3);

  DefaultPalette = DeviceLabel->palette();
  QPalette white = CpuStatusLabel->palette();
  white.setColor(QPalette::WindowText, Qt::white);
  CpuStatusLabel->setPalette(white);

  for (QLabel* label : {UpdateStatus, VersionLabel, BoxInfoLabel, InterfaceLabel, DeviceLabel, CpuStatusLabel,
                        CpuLoadLabel, HeapLabel, ImageLabel})
    bar->addWidget(label);
  bar->addWidget(MessageLabel, 1);
  for (QLabel* label : {BoxInfoLabel, DeviceLabel, HeapLabel, ImageLabel}) label->hide();

  PollMenu = new QMenu(this);
  ActionAutoPolls = PollMenu->addAction("Enable Polls");
  PollMenu->addSeparator();
  ActionAutoPollRegisters = PollMenu->addAction("Poll Registers");
  ActionAutoPollWatches = PollMenu->addAction("Poll Watches");
  ActionAutoPollViews = PollMenu->addAction("Poll Views");
  for (QAction* a : {ActionAutoPolls, ActionAutoPollRegisters, ActionAutoPollWatches, ActionAutoPollViews})
    a->setCheckable(true);
  connect(ActionAutoPolls, &QAction::triggered, this, &ZvMainWindow::Action_AutoPolls_triggered);
  connect(ActionAutoPollRegisters, &QAction::triggered, this, &ZvMainWindow::Action_AutoPollRegisters_triggered);
  connect(ActionAutoPollWatches, &QAction::triggered, this, &ZvMainWindow::Action_AutoPollWatches_triggered);
  connect(ActionAutoPollViews, &QAction::triggered, this, &ZvMainWindow::Action_AutoPollViews_triggered);

  UpdatePollStatus();
  UpdateStatusFrames();
}

void ZvMainWindow::InitRecentDirs() {
  Form->actionStartup_in_last_folder->setChecked(ZvPreferences.Flags & kPrefStartInLastFolder);
  Form->actionAsk_for_startup_folder->setChecked(ZvPreferences.Flags & kPrefAskStartupFolder);
  const QStringList& folders = ZvPreferences.RecentFolders;
  Form->actionRecent0->setVisible(!folders.isEmpty());
  if (folders.isEmpty()) return;
  Form->actionRecent0->setText(folders.first());
  for (int i = 1; i < folders.size(); ++i) {
    QAction* action = Form->menuRecent_folders->addAction(folders.at(i));
    connect(action, &QAction::triggered, this, &ZvMainWindow::on_actionRecent0_triggered);
  }
}

QString BannerHtml(int Year) {
  char notice[128];
  std::snprintf(notice, sizeof notice, "Copyright &copy; 2009-%04u Qel A/S. All rights reserved.", unsigned(Year));
  // The picture only when it is built in: a missing one shows as a broken image.
  const char* picture = QFile::exists(":/Debug48x48.ico") ? "<img src=\":/Debug48x48.ico\">" : "";
  return QString("<table><tr><td>%1</td><td><b>Qel Zorvan 4</b><br>Version %2<br>%3</td></tr></table>")
      .arg(picture, kZvVersion, notice);
}

void ZvMainWindow::PostInit() {
  ZvPrintHtml("%s", BannerHtml(QDate::currentDate().year()).toUtf8().constData());
  // The PostInit steps: 10 SoC detection; 20 connect; 30 the load sets read (symbols, no
  // target access); 40 the breakpoints; 50 the CPU module; 60-68 the poll callbacks, one
  // order each: 60 debug monitor, 61 OS awareness, 62 process window, 63 watch, 64 run
  // control, 65 core window, 66 OS thread window, 67 stack, 68 locals (69 the symbol
  // browser's, which follows them); 70 the profiling
  // window; 80 the load finished; 90 the CPU module's announcement; 100 the SC144xx
  // default maps, 110 the SC144xx MIPS ones, 120 the SoC's; 130 the script of "-zvs="
  // (StartupArgs); 140 the plug-ins; 150 the update window.
  RunStartupPhase(kStartupPostInit);
  if (RemoteMode) {
    InitTrayIcon();
    QPalette palette = MessageLabel->palette();
    palette.setColor(QPalette::Window, Qt::darkBlue);
    palette.setColor(QPalette::WindowText, Qt::white);
    MessageLabel->setPalette(palette);
    MessageLabel->setAlignment(Qt::AlignCenter);
    MessageLabel->setText("Remote control mode enabled");
    RunStartupPhase(kStartupRemote);  // 10 the pipe of "-zvr=" (StartupArgs)
  }
  double seconds = uint32_t(zvclock::TickCountMs() - StartTicks) / 1000.0;
  ZvPrint("Init complete (%s sec).\n", FormatFloatTrimmed(seconds, 1).c_str());
  if (ConfigImported) {
    ZvPrint("Configuration imported from Zorvan.ini\n");
    ZvPrint("New configuration file is Zv4.ini\n");
    ConfigImported = false;
  }
  // The docks the user left in front of their tab groups stay in front: the watch dock,
  // shown at every start, comes to the front only where it was, or where it was closed.
  const QStringList front = FrontDocksOfTabs(this);
  RunStartupPhase(kStartupComplete);  // 10 the watch dock shown
  for (const QString& name : front)
    if (auto* dock = findChild<QDockWidget*>(name); dock && !dock->isHidden()) dock->raise();
  ZvRaiseWindow(OutputWindow);
  if (RemoteMode) hide();
  if (!ZvConfig.StartupCmd.isEmpty() || !ProjectCommandRefusal().empty())
    QTimer::singleShot(100, this, &ZvMainWindow::StartupCmd);
  DebugPrint("Zv4: start-up complete\n");
}

void ZvMainWindow::StartupCmd() {
  // A project cannot type commands for its user: only a command of the user's own project
  // file that the user trusted is typed (asked here the first time and whenever it changes).
  std::string line;
  PlayedScripts scripts;
  const bool run = StartupCommandMayRun(&line, &scripts);
  if (!line.empty()) ZvPrintText(line + "\n");
  DebugPrint("Zv4: the startup command %s\n", run ? "runs" : "is not run");
  if (!run) return;
  TypeStartupCommand(ZvConfig.StartupCmd, scripts);
}

void ZvMainWindow::InitTrayIcon() {
  TrayIcon = new QSystemTrayIcon(QIcon(":/Zv4.ico"), this);
  TrayIcon->setToolTip(
      ZvTextTip(QString("%1 v%2\nRemote control pipe \"%3\" enabled").arg("Qel Zorvan 4", kZvVersion, PipeName)));
  connect(TrayIcon, &QSystemTrayIcon::activated, this, &ZvMainWindow::TrayIconActivated);
  TrayIcon->show();
}

void ZvMainWindow::TrayIconActivated(QSystemTrayIcon::ActivationReason) { showNormal(); }

void ZvMainWindow::StartBoost() {
  BoostPolls();
  BoostTimer->start(1000);
}

void ZvMainWindow::BoostTimeout() { SetPollInterval(ZvConfig.PollInterval); }

void ZvMainWindow::RequestRestart(bool ResetLayout) {
  ZvPreferences.Flags |= kPrefRestartPending;
  RestartRequested = true;
  if (ResetLayout) ResetLayoutRequested = true;
  close();
}

void ZvMainWindow::RequestFolderChange(const QString& Folder) {
  AddRecentFolder(Folder);
  ZvPreferences.Flags |= kPrefRestartPending;
  FolderChangeRequested = true;
  close();
}

// ---- status bar ---------------------------------------------------------------------

void ZvMainWindow::UpdatePollStatus() {
  if (!UpdateStatus) return;
  UpdateStatus->setUpdatesEnabled(false);
  const uint32_t word = AutoPollWord();
  const bool on = (word & kAutoPollOn) && PollsEnabled() && PollHooks().LinkUp();
  ApplyLook(UpdateStatus, DefaultPalette, on ? QColor() : QColor(Qt::darkRed), QColor());
  ActionAutoPolls->setChecked(on);
  UpdateStatus->setText(PollIndicatorHtml(word));
  ActionAutoPollRegisters->setChecked(word & kAutoPollRegisters);
  ActionAutoPollWatches->setChecked(word & kAutoPollWatches);
  ActionAutoPollViews->setChecked(word & kAutoPollViews);
  UpdateStatus->setUpdatesEnabled(true);
}

void ZvMainWindow::UpdateStatusFrames() {
  const QString style = ZvPreferences.Style;
  const bool plain = style.compare("Cleanlooks", Qt::CaseInsensitive) == 0 ||
                     style.compare("Windows", Qt::CaseInsensitive) == 0;
  for (QLabel* label : {UpdateStatus, VersionLabel, BoxInfoLabel, InterfaceLabel, DeviceLabel, CpuStatusLabel,
                        CpuLoadLabel, HeapLabel, ImageLabel, MessageLabel})
    if (label) label->setFrameStyle(plain ? int(QFrame::NoFrame) : int(QFrame::Panel) | int(QFrame::Sunken));
}

void ZvMainWindow::ShowRunState(uint8_t Running) {
  const StatusLook look = RunStateLook(Running);
  ApplyLook(CpuStatusLabel, DefaultPalette, look.Background, QColor(Qt::white));
  CpuStatusLabel->setText(look.Text);
}

void ZvMainWindow::SetCpuLoad(uint8_t Percent) {
  const StatusLook look = CpuLoadLook(Percent);
  ApplyLook(CpuLoadLabel, DefaultPalette, look.Background, QColor());
  CpuLoadLabel->setText(look.Text);
}

void ZvMainWindow::ShowInterfaceLabel(const char* Text) {
  if (LastProbeError != 0 || !PollHooks().LinkUp())
    ApplyLook(InterfaceLabel, DefaultPalette, QColor(Qt::darkBlue), QColor(Qt::white));
  else if (ProbeInterfaceFitsCpu())
    ApplyLook(InterfaceLabel, DefaultPalette, QColor(), QColor());
  else
    ApplyLook(InterfaceLabel, DefaultPalette, QColor(Qt::darkRed), QColor(Qt::white));
  ZvSetPlainText(InterfaceLabel, QString::fromLocal8Bit(Text ? Text : ""));
  UpdatePollStatus();
}

void ZvMainWindow::ShowDeviceStatus(const char* Text, const char* ToolTip) {
  DeviceText = QString::fromLocal8Bit(Text ? Text : "");
  ApplyLook(DeviceLabel, DefaultPalette, QColor(), QColor());
  SetLabelText(DeviceLabel, DeviceText);
  DeviceLabel->setToolTip(ToolTip && *ToolTip ? ZvTextTip(QString::fromLocal8Bit(ToolTip)) : QString("Device Status"));
}

void ZvMainWindow::ShowSdiError(const char* Text) {
  AppendSdiErrorLine(SdiErrorLines, QTime::currentTime(), Text ? Text : "");
  AttachedChip();  // refreshes the chip status
  ApplyLook(DeviceLabel, DefaultPalette, QColor(Qt::darkRed), QColor(Qt::white));
  SetLabelText(DeviceLabel, " No JTAG link? ");
  UpdateSdiErrorToolTip();
}

void ZvMainWindow::UpdateSdiErrorToolTip() {
  if (SdiErrorLines.isEmpty()) return;
  DeviceLabel->setToolTip(ZvTextTip(SdiErrorToolTip(SdiErrorLines)));
  SdiErrorTimer->start(1000);
}

void ZvMainWindow::SdiErrorTimeout() {
  SdiErrorTimer->stop();
  SdiErrorLines.clear();
  // The indicator goes back to the device text (a chip refresh may post a newer one).
  ShowDeviceStatus(DeviceText.toLocal8Bit().constData(), nullptr);
  AttachedChip();
  UpdateSdiErrorToolTip();
}

void ZvMainWindow::ShowBoxInfo(const char* Text) { SetLabelText(BoxInfoLabel, QString::fromLocal8Bit(Text ? Text : "")); }

void ZvMainWindow::UpdateStatus_customContextMenuRequested(const QPoint& Pos) {
  PollMenu->popup(UpdateStatus->mapToGlobal(Pos));
}

void ZvMainWindow::SetAutoPollBit(uint32_t Bit, bool On) {
  uint32_t& word = AutoPollWord();
  word = On ? (word | Bit) : (word & ~Bit);
  UpdatePollStatus();
}

void ZvMainWindow::Action_AutoPolls_triggered(bool Checked) { SetAutoPollBit(kAutoPollOn, Checked); }
void ZvMainWindow::Action_AutoPollRegisters_triggered(bool Checked) { SetAutoPollBit(kAutoPollRegisters, Checked); }
void ZvMainWindow::Action_AutoPollWatches_triggered(bool Checked) { SetAutoPollBit(kAutoPollWatches, Checked); }
void ZvMainWindow::Action_AutoPollViews_triggered(bool Checked) { SetAutoPollBit(kAutoPollViews, Checked); }

void ZvSetCpuLoad(uint8_t Percent) {
  if (MainWindow) MainWindow->SetCpuLoad(Percent);
}

void ZvSetHeapUsageText(const char* Text) {
  if (MainWindow) SetLabelText(MainWindow->HeapLabel, QString(" %1 ").arg(QString::fromLocal8Bit(Text ? Text : "")));
}

void ZvSetCurrentImageText(const char* Text) {
  if (MainWindow) SetLabelText(MainWindow->ImageLabel, QString(" %1 ").arg(QString::fromLocal8Bit(Text ? Text : "")));
}

void ZvSetInterfaceToolTip(const char* Text) {
  if (MainWindow) MainWindow->InterfaceLabel->setToolTip(ZvTextTip(QString::fromLocal8Bit(Text ? Text : "")));
}

void ZvEnableExecutionActions(bool Enable) {
  if (!MainWindow) return;
  Ui::ZvMainClass* f = MainWindow->Form;
  f->actionStep_Instruction->setEnabled(Enable);
  f->actionRun_to_Cursor->setEnabled(Enable);
  f->actionSet_PC->setEnabled(Enable);
  const bool steps = Enable && ZvConfig.DebugModule != kModuleXocd;
  f->actionStep_Into->setEnabled(steps);
  f->actionStep_Over->setEnabled(steps);
  f->actionStep_Out->setEnabled(steps);
}

// ---- actions ------------------------------------------------------------------------

namespace {
// An action of a subsystem built elsewhere: its component's handler, else one line that
// names the action (What) and says that it is not available in this build.
void RunAction(const char* Name, const char* What) {
  if (const ZvActionHandler* handler = FindActionHandler(Name))
    (*handler)();
  else
    ZvPrint("%s: not available in this build.\n", What);
}
}  // namespace

void ZvMainWindow::on_actionLoad_triggered(bool) { RunAction("actionLoad", "Load"); }
void ZvMainWindow::on_actionSave_memory_to_file_triggered(bool) {
  RunAction("actionSave_memory_to_file", "Save memory to file");
}
void ZvMainWindow::on_actionLoad_memory_from_file_triggered(bool) {
  RunAction("actionLoad_memory_from_file", "Load memory from file");
}
void ZvMainWindow::on_actionSave_crashdump_triggered(bool) { RunAction("actionSave_crashdump", "Save crashdump"); }
void ZvMainWindow::on_actionLoad_crashdump_triggered(bool) { RunAction("actionLoad_crashdump", "Load crashdump"); }

void ZvMainWindow::on_actionRecent0_triggered(bool) {
  auto* action = qobject_cast<QAction*>(sender());
  if (action) RequestFolderChange(action->text());
}

void ZvMainWindow::on_actionChange_folder_triggered(bool) {
  QFileDialog dialog(this, "Select Folder");
  dialog.setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::ReadOnly | QFileDialog::DontResolveSymlinks |
                    QFileDialog::DontUseCustomDirectoryIcons | QFileDialog::ShowDirsOnly);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setViewMode(QFileDialog::Detail);
  const QString folder = ExecWithFolderHistory(dialog);
  if (folder.isEmpty()) return;
  RequestFolderChange(QDir::toNativeSeparators(folder));
}

void ZvMainWindow::on_actionStartup_in_last_folder_triggered(bool Checked) {
  ZvPreferences.Flags = Checked ? (ZvPreferences.Flags | kPrefStartInLastFolder)
                                : (ZvPreferences.Flags & ~kPrefStartInLastFolder);
}

void ZvMainWindow::on_actionAsk_for_startup_folder_triggered(bool Checked) {
  ZvPreferences.Flags = Checked ? (ZvPreferences.Flags | kPrefAskStartupFolder)
                                : (ZvPreferences.Flags & ~kPrefAskStartupFolder);
}

void ZvMainWindow::on_actionExit_triggered(bool) { close(); }
void ZvMainWindow::on_actionFindSymbol_triggered(bool) { RunAction("actionFindSymbol", "Find symbol"); }
void ZvMainWindow::on_actionFindPattern_triggered(bool) { RunAction("actionFindPattern", "Find pattern"); }
void ZvMainWindow::on_actionRAM_test_triggered(bool) { RunAction("actionRAM_test", "RAM test"); }
void ZvMainWindow::on_actionKandris_triggered(bool) { StartScope(); }
void ZvMainWindow::on_actionMemory_map_triggered(bool) { RunAction("actionMemory_map", "Memory map"); }
void ZvMainWindow::on_actionOptions_triggered(bool) { RunAction("actionOptions", "Options"); }
void ZvMainWindow::on_actionRestart_triggered(bool) { RequestRestart(); }
void ZvMainWindow::on_actionSourceLocations_triggered(bool) { RunAction("actionSourceLocations", "Source locations"); }

void ZvMainWindow::on_actionClear_Change_Marks_triggered(bool) {
  NotifyPollEntries(kPollClearChangeMarks);
  malloc_trim(0);
}

void ZvMainWindow::SetViewMode(uint32_t Mode) {
  Form->actionMultiple_Documents->setChecked(Mode == 0);
  Form->actionTabbed_Documents->setChecked(Mode == 1);
  ZvConfig.ViewMode = Mode;
  MdiArea->setViewMode(Mode == 1 ? QMdiArea::TabbedView : QMdiArea::SubWindowView);
  AreaLook->RefreshTabs();
}

void ZvMainWindow::on_actionMultiple_Documents_triggered(bool) { SetViewMode(0); }
void ZvMainWindow::on_actionTabbed_Documents_triggered(bool) { SetViewMode(1); }
void ZvMainWindow::on_actionReset_Window_Layout_triggered(bool) { RequestRestart(true); }

// F6 raises the output window through "Output/command" alone: "CommandFocus" is left
// without it, as two actions sharing a shortcut make it ambiguous and neither would fire.
void ZvMainWindow::on_actionOutput_command_triggered(bool) {
  if (OutputWindow) ZvRaiseWindow(OutputWindow);
}

void ZvMainWindow::on_actionBreakpoints_triggered(bool) { RunAction("actionBreakpoints", "Breakpoints"); }
void ZvMainWindow::on_actionWatch_triggered(bool) { RunAction("actionWatch", "Watch"); }
void ZvMainWindow::on_actionCPU_Registers_triggered(bool) { RunAction("actionCPU_Registers", "CPU Registers"); }
void ZvMainWindow::on_actionZorvan_Help_triggered(bool) { RunAction("actionZorvan_Help", "Zorvan Help"); }
void ZvMainWindow::on_actionUpdate_triggered(bool) { RunAction("actionUpdate", "Update Zorvan"); }

QMessageBox* ZvMainWindow::MakeAboutBox(int Year) {
  auto* box = new QMessageBox(this);
  box->setWindowTitle("Qel Zorvan 4");
  box->setIconPixmap(QPixmap(":/Debug48x48.ico"));
  box->setStandardButtons(QMessageBox::Ok);
  QPalette palette = box->palette();
  palette.setColor(QPalette::Window, Qt::white);
  box->setPalette(palette);
  box->setTextFormat(Qt::RichText);
  box->setText(QString("<a href=\"http://www.qel.example/\"><img src=\":/QelLogo.png\"></a>"
                       "<h2>Qel Zorvan 4</h2><p>Version %1</p>"
                       "<p>Copyright &copy; 2009-%2 Qel A/S. All rights reserved.</p>")
                   .arg(kZvVersion)
                   .arg(QString::asprintf("%04u", unsigned(Year))));
  return box;
}

void ZvMainWindow::on_actionAbout_Zorvan_triggered(bool) {
  QMessageBox* box = MakeAboutBox(QDate::currentDate().year());
  box->exec();
  delete box;
}

void ZvMainWindow::on_actionAbout_Qt_triggered(bool) { QMessageBox::aboutQt(this); }

void ZvMainWindow::on_actionRun_triggered(bool) {
  if (RefuseCpuStart()) return;  // before the line that says it starts
  ZvPrint("Starting CPU.\n");
  CpuRunControl(4, int(CodeSpace), 0);
}

void ZvMainWindow::on_actionStop_triggered(bool) {
  ZvPrint("Stopping CPU.\n");
  CpuRunControl(0, int(CodeSpace), 0);
}

void ZvMainWindow::on_actionStep_Instruction_triggered(bool) {}

void ZvMainWindow::on_actionStep_Into_triggered(bool) {
  StepInto();
  StartBoost();
}

void ZvMainWindow::on_actionStep_Over_triggered(bool) {
  StepOver();
  StartBoost();
}

void ZvMainWindow::on_actionStep_Out_triggered(bool) {
  StepOut();
  StartBoost();
}

void ZvMainWindow::on_actionRun_to_Cursor_triggered(bool) {
  RunToCursor();
  StartBoost();
}

void ZvMainWindow::on_actionSet_PC_triggered(bool) {
  SetPcToCursor();
  StartBoost();
}

void ZvMainWindow::on_actionToggle_breakpoint_triggered(bool) { ToggleBreakpointAt(nullptr); }
void ZvMainWindow::on_actionJump_to_Location_triggered(bool) { RunAction("actionJump_to_Location", "Jump to"); }

// ---- events and shut-down -----------------------------------------------------------

void ZvMainWindow::customEvent(QEvent* Event) { DispatchZvEvent(static_cast<ZvCustomEvent*>(Event)); }

void ZvMainWindow::FitIntoScreen() {
  QScreen* Screen = screen();
  if (!Screen || isMaximized() || isFullScreen()) return;
  const QRect Free = Screen->availableGeometry();
  // Until the window manager framed the window, a title bar of the style's height stands in.
  QMargins Frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
  const bool Guessed = Frame.isNull();
  if (Guessed) {
    const int Border = style()->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth);
    Frame = QMargins(Border, style()->pixelMetric(QStyle::PM_TitleBarHeight) + Border, Border, Border);
  }
  const QSize Room(Free.width() - Frame.left() - Frame.right(), Free.height() - Frame.top() - Frame.bottom());
  const QSize Size = size().boundedTo(Room).expandedTo(minimumSize());
  if (Size != size()) resize(Size);
  // A window no geometry was restored for is placed by the window manager.
  if (!isVisible() && !testAttribute(Qt::WA_Moved)) return;
  // The frame's top left corner: inside the free area, as far as the size lets it. Before
  // the window is shown its position is the restored one of the window without its frame,
  // and a move places the frame.
  const QPoint Now =
      isVisible() ? frameGeometry().topLeft() : geometry().topLeft() - QPoint(Frame.left(), Frame.top());
  // The stand-in frame may be larger than the real one: once the real one is known, the
  // window the guess moved (and nobody since) is placed again from where it was restored.
  QPoint At = !Guessed && MovedOnGuess && Now == GuessTo ? GuessWindowAt - QPoint(Frame.left(), Frame.top()) : Now;
  if (!Guessed) MovedOnGuess = false;
  const int Width = Size.width() + Frame.left() + Frame.right();
  const int Height = Size.height() + Frame.top() + Frame.bottom();
  At.setX(std::max(Free.left(), std::min(At.x(), Free.right() + 1 - Width)));
  At.setY(std::max(Free.top(), std::min(At.y(), Free.bottom() + 1 - Height)));
  if (Guessed && At != Now) {
    MovedOnGuess = true;
    GuessWindowAt = geometry().topLeft();
    GuessTo = At;
  }
  if (At != Now) move(At);
}

bool ZvMainWindow::event(QEvent* Event) {
  // Once the window manager has framed the window, the frame's real size decides the fit.
  const QEvent::Type Type = Event->type();
  if (!FittedToFrame && isVisible() && windowHandle() && !windowHandle()->frameMargins().isNull() &&
      (Type == QEvent::Move || Type == QEvent::Resize || Type == QEvent::Show || Type == QEvent::WindowActivate ||
       Type == QEvent::Expose)) {
    FittedToFrame = true;
    FitIntoScreen();
  }
  return QMainWindow::event(Event);
}

void ZvMainWindow::changeEvent(QEvent* Event) {
  if (Event->type() == QEvent::WindowStateChange && RemoteMode && isMinimized()) {
    Event->ignore();
    QTimer::singleShot(0, this, &QWidget::hide);
    return;
  }
  QMainWindow::changeEvent(Event);
}

void ZvMainWindow::closeEvent(QCloseEvent* Event) {
  RunStartupPhase(kShutdownClose);  // 10 the remote-control pipes closed
  StopScope();
  ZvConfig.MainWindowState.Geometry = saveGeometry();
  ZvConfig.MainWindowState.State = saveState();
  // For tests and headless runs: a copy of the text the output window shows (its pictures,
  // the logo at the top, are no text: they leave no character).
  if (const char* dump = std::getenv("ZV4_OUTPUT_DUMP"); dump && *dump && OutputWindow) {
    const QByteArray text = OutputWindow->OutputText->toPlainText().remove(QChar::ObjectReplacementCharacter).toUtf8();
    std::string notice;
    if (const int err = safefile::ReplaceFile(dump, std::string_view(text.constData(), size_t(text.size())), {}, &notice))
      std::fprintf(stderr, "Cannot write %s: %s\n", dump, safefile::FailureText(err).c_str());
    else if (!notice.empty())
      std::fprintf(stderr, "%s: %s.\n", dump, notice.c_str());
  }
  Event->accept();
  // The event loop ends with the main window, also when it was hidden (remote control). With
  // no loop running there is nothing to end, and a quit asked then would stay pending: every
  // dialog run afterwards in this process would return at once.
  if (QThread::currentThread()->loopLevel() > 0) QCoreApplication::quit();
}

ZvMainWindow::~ZvMainWindow() {
  if (PollsEnabled()) EnablePolls(false);
  ClearPollList();
  // From here on printed lines go to stdout: a window that is going away shows nothing.
  ZvSetEventReceiver(nullptr);
  SaveConfig();
  StopPollTimer();
  RunStartupPhase(kShutdownWindow);  // 10 disconnect (after the project was saved); 20 the flash types cleared
  StopScope();
  delete TrayIcon;
  TrayIcon = nullptr;
  PollStats stats = GetPollStats();
  DebugPrint("Zv4: %llu poll rounds, %llu callbacks, %llu pin reads\n", (unsigned long long)stats.Rounds,
             (unsigned long long)stats.Callbacks, (unsigned long long)stats.PinReads);
  BindAutoPollWord(nullptr);
  BindTargetEndian(nullptr);
  MainWindow = nullptr;
  delete Form;
}

// ---- the main window in the seams (component MainWindow) ----------------------------

ZV_COMPONENT(MainWindow, kLayerFrame) {
  PollHooks().UpdatePollStatus = +[] {
    if (MainWindow) MainWindow->UpdatePollStatus();
  };
  TargetSeams.NotifyFocusRange = +[](int Sender, int Type, CpuLocation From, CpuLocation To, bool RestoreFocus) {
    ZvNotifyFocusRange(Sender, Type, From, To, RestoreFocus);
  };
  TargetSeams.NotifyFocusKind = +[](int Sender, int Type) { ZvNotifyFocusKind(FocusSender(Sender), FocusType(Type)); };
  TargetSeams.EnableExecutionActions = &ZvEnableExecutionActions;
  TargetSeams.SetCurrentImageText = &ZvSetCurrentImageText;
  TargetSeams.SetInterfaceToolTip = &ZvSetInterfaceToolTip;
  TargetSeams.RequestRestart = +[] {
    if (MainWindow) MainWindow->RequestRestart();
  };
  ConfigHooks.EnableSaveCrashdump = +[](bool Enable) {
    if (MainWindow) MainWindow->Form->actionSave_crashdump->setEnabled(Enable);
  };
}
