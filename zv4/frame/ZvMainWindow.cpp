#include "ZvMainWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QStatusBar>
#include <QStyle>
#include <QStyleFactory>
#include <QWaitCondition>

#include "Clock.h"
#include "DebugTrace.h"
#include "ZvConfig.h"
#include "ZvEvents.h"
#include "ZvFrameSeams.h"
#include "ZvHelpers.h"
#include "ZvOutputWindow.h"
#include "ZvPoll.h"
#include "ZvPreferences.h"
#include "ZvPrint.h"
#include "ZvMain.h"

ZvMainWindow* MainWindow = nullptr;
HeldOutputQueues HeldOutput;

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
    if (StartsWithSdi(Text)) FrameSeams.ResyncDebugLink();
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
    FrameSeams.ShowSdiError(Text.c_str());
    FrameSeams.ResyncDebugLink();
    return;
  }
  while (!HeldOutput.HeldSdiLines.empty()) {
    FrameSeams.ShowSdiError(HeldOutput.HeldSdiLines.front().c_str());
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
    case kZvPrepareSdbLoad: FrameSeams.PrepareSdbLoad(); break;
    case kZvFinishLoad: FrameSeams.FinishLoadMarshalled(); break;
    case kZvUpdateBptViews: FrameSeams.UpdateBptViews(); break;
    case kZvPrintText:
      if (OutputWindow) OutputWindow->AppendText(QString::fromUtf8(text), false);
      break;
    case kZvPrintHtml:
      if (OutputWindow) OutputWindow->AppendText(QString::fromUtf8(text), true);
      break;
    case kZvProcessChanged: NotifyPollEntries(kPollProcessChanged); break;
    case kZvShowDebugLocation: FrameSeams.ShowDebugLocation(E->Value2, E->Value3); break;
    case kZvProbeArrived:
      FrameSeams.ReconnectOnProbeArrival();
      FrameSeams.RefreshDeviceList();
      break;
    case kZvUpdateDownloadFinished: FrameSeams.UpdateDownloadFinished(); break;
    case kZvUpdateDownloadVersion: FrameSeams.UpdateDownloadVersion(text); break;
    case kZvRestart:
      if (MainWindow) MainWindow->RequestRestart();
      break;
    case kZvStopInOtherModule: NotifyPollEntries(kPollOtherModule); break;
    case kZvSdiError: SdiErrorEvent(E->Text); break;
    case kZvDeleteAllBreakpoints: FrameSeams.DeleteAllBreakpoints(); break;
    case kZvSourceFocusRange:
      FrameSeams.NotifyFocusRange(1, 1, E->Value2, E->Value3, E->Value4, E->Value5, true);
      break;
    case kZvUpdateSrcBptMarks: FrameSeams.UpdateSrcBptMarks(); break;
    case kZvPressReturn:
      if (OutputWindow) OutputWindow->PressReturn();
      break;
    case kZvDeviceStatus: FrameSeams.ShowDeviceStatus(text, E->Text2.c_str()); break;
    case kZvInternalError: ZvInternalError(nullptr, 0, text); break;
    case kZvInterfaceStatus: FrameSeams.ShowInterfaceLabel(text); break;
    case kZvRunState: FrameSeams.ShowRunState(uint8_t(E->Value)); break;
    case kZvCpuRunControl: FrameSeams.CpuRunControl(E->Value, E->Value2, E->Value3); break;
    case kZvBoxInfo: FrameSeams.ShowBoxInfo(text); break;
    case kZvEjtagAccessError: FrameSeams.StoreEjtagAccessError(E->Value, E->Value2); break;
    case kZvDeviceListChanged: FrameSeams.RefreshDeviceList(); break;
    case kZvPipeState: FrameSeams.ZvrPipeEvent(E->Value); break;
    default: handled = false; break;  // 1007, 1009, 1010, 1025 and foreign codes
  }
  E->setAccepted(handled);
  if (E->WaitCondition) E->WaitCondition->wakeAll();
  return handled;
}

// ---- construction -------------------------------------------------------------------

ZvMainWindow::ZvMainWindow() {
  SdiErrorTimer = new QTimer(this);
  BoostTimer = new QTimer(this);
  MainWindow = this;
  ZvSetEventReceiver(this);

  QApplication::setFont(ZvPreferences.AppFont);
  PinGuiThread();

  setObjectName("ZvMainClass");
  resize(1024, 768);
  setDockOptions(QMainWindow::AnimatedDocks | QMainWindow::AllowNestedDocks | QMainWindow::AllowTabbedDocks);
  auto* central = new QWidget(this);
  central->setObjectName("centralWidget");
  auto* layout = new QHBoxLayout(central);
  layout->setSpacing(0);
  layout->setContentsMargins(0, 0, 0, 0);
  MdiArea = new QMdiArea(central);
  MdiArea->setObjectName("mdiArea");
  MdiArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  MdiArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  MdiArea->setActivationOrder(QMdiArea::ActivationHistoryOrder);
  layout->addWidget(MdiArea);
  setCentralWidget(central);
  MessageLabel = new QLabel(this);
  MessageLabel->setIndent(3);
  MessageLabel->setAutoFillBackground(true);
  statusBar()->addWidget(MessageLabel, 1);

  setWindowTitle(QString("%1 [%2]").arg("Qel Zorvan 4", QDir::currentPath()));

  ClearPollList();

  QStyle* style = QStyleFactory::create(ZvPreferences.Style);
  if (!style) {
    ZvPreferences.Style = "Fusion";
    style = QStyleFactory::create("Fusion");
  }
  if (style) QApplication::setStyle(style);

  // The configuration's words drive the target byte order and the poll gates.
  BindTargetEndian(&ZvConfig.Endian);
  BindAutoPollWord(&ZvConfig.DebugFlags);

  StartPollTimer();
  FrameSeams.BuildCommandTable();
  auto* output = new ZvOutputWindow(this);
  addDockWidget(Qt::BottomDockWidgetArea, output);
  FrameSeams.CreateDockWindows();
  FrameSeams.LoadCrashdump(CrashDumpPath);
  FrameSeams.LoadFlashTypes();
  LoadConfig();

  restoreGeometry(ZvConfig.MainWindowState.Geometry);
  restoreState(ZvConfig.MainWindowState.State);

  MdiArea->setViewMode(ZvConfig.ViewMode == 1 ? QMdiArea::TabbedView : QMdiArea::SubWindowView);

  connect(SdiErrorTimer, &QTimer::timeout, this, &ZvMainWindow::SdiErrorTimeout);
  BoostTimer->setSingleShot(true);
  connect(BoostTimer, &QTimer::timeout, this, &ZvMainWindow::BoostTimeout);

  QTimer::singleShot(60, this, &ZvMainWindow::PostInit);
}

QString BannerHtml(int Year) {
  char notice[128];
  std::snprintf(notice, sizeof notice, "Copyright &copy; 2009-%04u Qel A/S. All rights reserved.", unsigned(Year));
  return QString(
             "<table><tr><td><img src=\":/Debug48x48.ico\"></td><td>"
             "<b>Qel Zorvan 4</b><br>Version %1<br>%2</td></tr></table>")
      .arg(kZvVersion, notice);
}

void ZvMainWindow::PostInit() {
  ZvPrintHtml("%s", BannerHtml(QDate::currentDate().year()).toUtf8().constData());
  FrameSeams.SocDetectInit();
  FrameSeams.ConnectTarget();
  FrameSeams.ReadLoadSets();
  FrameSeams.InitBreakpoints();
  FrameSeams.SelectCpuModule();
  for (PollCallback poll : {FrameSeams.DebugMonitorNotify, FrameSeams.OsAwarenessPoll,
                            FrameSeams.ProcessWindowPoll, FrameSeams.WatchPoll, FrameSeams.RunControlPoll,
                            FrameSeams.CoreWindowPoll, FrameSeams.OsThreadWindowPoll, FrameSeams.StackPoll,
                            FrameSeams.LocalsPoll})
    if (poll) AddPollEntry(nullptr, poll);
  FrameSeams.CreateProfilingWindow();
  FrameSeams.FinishLoad();
  FrameSeams.CpuAnnounce();
  FrameSeams.CreateSc144xxDefaultMaps();
  FrameSeams.CreateSc144xxMipsDefaultMaps();
  FrameSeams.SocCreateDefaultMaps();
  if (StartScriptPath[0]) FrameSeams.StartScript(StartScriptPath);
  FrameSeams.LoadPlugins();
  FrameSeams.CreateUpdateWindow();
  if (RemoteMode) {
    InitTrayIcon();
    QPalette palette = MessageLabel->palette();
    palette.setColor(QPalette::Window, Qt::darkBlue);
    palette.setColor(QPalette::WindowText, Qt::white);
    MessageLabel->setPalette(palette);
    MessageLabel->setAlignment(Qt::AlignCenter);
    MessageLabel->setText("Remote control mode enabled");
    FrameSeams.ZvrCreatePipe(PipeName);
  }
  double seconds = uint32_t(zvclock::TickCountMs() - StartTicks) / 1000.0;
  ZvPrint("Init complete (%s sec).\n", FormatFloatTrimmed(seconds, 1).c_str());
  if (ConfigImported) {
    ZvPrint("Configuration imported from Zorvan.ini\n");
    ZvPrint("New configuration file is Zv4.ini\n");
    ConfigImported = false;
  }
  FrameSeams.ShowWatchDock();
  ZvRaiseWindow(OutputWindow);
  if (RemoteMode) hide();
  if (!ZvConfig.StartupCmd.isEmpty()) QTimer::singleShot(100, this, &ZvMainWindow::StartupCmd);
  DebugPrint("Zv4: start-up complete\n");
}

void ZvMainWindow::StartupCmd() {
  QByteArray command = ZvConfig.StartupCmd.toUtf8();
  ZvPrint("Executing startup command \"%s\"\n", command.constData());
  if (OutputWindow) OutputWindow->TypeCommand(command.constData());
}

void ZvMainWindow::InitTrayIcon() {
  TrayIcon = new QSystemTrayIcon(QIcon(":/Zv4.ico"), this);
  TrayIcon->setToolTip(
      QString("%1 v%2\nRemote control pipe \"%3\" enabled").arg("Qel Zorvan 4", kZvVersion, PipeName));
  connect(TrayIcon, &QSystemTrayIcon::activated, this, &ZvMainWindow::TrayIconActivated);
  TrayIcon->show();
}

void ZvMainWindow::TrayIconActivated(QSystemTrayIcon::ActivationReason) { showNormal(); }

void ZvMainWindow::StartBoost() {
  BoostPolls();
  BoostTimer->start(1000);
}

void ZvMainWindow::BoostTimeout() { SetPollInterval(ZvConfig.PollInterval); }

void ZvMainWindow::SdiErrorTimeout() { SdiErrorTimer->stop(); }

void ZvMainWindow::RequestRestart(bool ResetLayout) {
  ZvPreferences.Flags |= kPrefRestartPending;
  RestartRequested = true;
  if (ResetLayout) ResetLayoutRequested = true;
  close();
}

void ZvMainWindow::customEvent(QEvent* Event) { DispatchZvEvent(static_cast<ZvCustomEvent*>(Event)); }

void ZvMainWindow::changeEvent(QEvent* Event) {
  if (Event->type() == QEvent::WindowStateChange && RemoteMode && isMinimized()) {
    Event->ignore();
    QTimer::singleShot(0, this, &QWidget::hide);
    return;
  }
  QMainWindow::changeEvent(Event);
}

void ZvMainWindow::closeEvent(QCloseEvent* Event) {
  FrameSeams.ZvrClosePipes();
  StopScope();
  ZvConfig.MainWindowState.Geometry = saveGeometry();
  ZvConfig.MainWindowState.State = saveState();
  // For tests that start the program: a copy of what the output window shows.
  if (const char* dump = std::getenv("ZV4_OUTPUT_DUMP"); dump && *dump && OutputWindow) {
    QFile file(QString::fromLocal8Bit(dump));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
      file.write(OutputWindow->OutputText->toPlainText().toUtf8());
  }
  Event->accept();
  // The event loop ends with the main window, also when it was hidden (remote control).
  QCoreApplication::quit();
}

ZvMainWindow::~ZvMainWindow() {
  if (PollsEnabled()) EnablePolls(false);
  ClearPollList();
  // From here on printed lines go to stdout: a window that is going away shows nothing.
  ZvSetEventReceiver(nullptr);
  SaveConfig();
  StopPollTimer();
  FrameSeams.DisconnectTarget();
  FrameSeams.ClearFlashTypes();
  StopScope();
  delete TrayIcon;
  TrayIcon = nullptr;
  PollStats stats = GetPollStats();
  DebugPrint("Zv4: %llu poll rounds, %llu callbacks, %llu pin reads\n", (unsigned long long)stats.Rounds,
             (unsigned long long)stats.Callbacks, (unsigned long long)stats.PinReads);
  BindAutoPollWord(nullptr);
  BindTargetEndian(nullptr);
  MainWindow = nullptr;
}
