#pragma once
// The main window: menus and tool bar with the debugger's actions, the multiple-document
// area, the output dock, the status bar with its ten labels (poll indicator, probe,
// target and load state), the poll and boost timers, the SDI error indicator, the tray
// icon of remote-control mode, and the dispatcher of the events that other threads post.
#include <QLabel>
#include <QMainWindow>
#include <QMdiArea>
#include <QPalette>
#include <QStringList>
#include <QSystemTrayIcon>
#include <QTimer>
#include <deque>
#include <string>

#include "ZvRegistry.h"

class QDockWidget;
class QMenu;
class QMessageBox;
class ZvCustomEvent;
namespace Ui {
class ZvMainClass;
}

// The output lines held while symbols are replaced, and the SDI error lines held with
// them. GUI-thread data.
struct HeldOutputQueues {
  std::deque<std::string> HeldLines;
  std::deque<std::string> HeldSdiLines;
};
extern HeldOutputQueues HeldOutput;

// Runs the action of one event code (1001..1033) in the GUI thread; returns whether the
// code has an action (the event is then accepted). A wait condition attached to the
// event is woken in every case.
bool DispatchZvEvent(ZvCustomEvent* Event);

// What the events do in parts above the frame or not built yet, by event code. An event
// whose list is empty is still accepted and does nothing.
struct ZvMainWindowEvents {
  ZvHookList<> PrepareSdbLoad;                     // 1005, the load pipeline
  ZvHookList<> FinishLoad;                         // 1006, the load pipeline
  ZvHookList<> UpdateBptViews;                     // 1008
  ZvHookList<> RefreshDeviceList;                  // 1015 after the reconnect, 1033
  ZvHookList<> UpdateDownloadFinished;             // 1016
  ZvHookList<const char*> UpdateDownloadVersion;   // 1017
  ZvHookList<> UpdateSrcBptMarks;                  // 1023
  ZvHookList<uint32_t> PipeState;                  // the pipe state (0x800D), remote control
  // An SDI error line (1020): the device label shows it, unless replaced.
  ZvProvider<void, const char*> ShowSdiError{[](const char* Text) { DefaultShowSdiError(Text); }};
  // After an SDI line or error: the target layer re-synchronises the debug link, unless
  // replaced.
  ZvProvider<void> ResyncDebugLink{[] { DefaultResyncDebugLink(); }};

  static void DefaultShowSdiError(const char* Text);
  static void DefaultResyncDebugLink();
};
extern ZvMainWindowEvents MainWindowEvents;

constexpr int kSdiErrorLinesKept = 10;

class ZvMainWindow : public QMainWindow {
  Q_OBJECT
 public:
  ZvMainWindow();
  ~ZvMainWindow() override;

  Ui::ZvMainClass* Form;
  QMdiArea* MdiArea;
  class DocumentAreaLook* AreaLook = nullptr;
  QSystemTrayIcon* TrayIcon = nullptr;
  QTimer* SdiErrorTimer;
  QTimer* BoostTimer;

  // Status bar, left to right.
  QLabel* UpdateStatus = nullptr;  // the poll indicator
  QLabel* VersionLabel = nullptr;
  QLabel* BoxInfoLabel = nullptr;
  QLabel* InterfaceLabel = nullptr;
  QLabel* DeviceLabel = nullptr;
  QLabel* CpuStatusLabel = nullptr;
  QLabel* CpuLoadLabel = nullptr;
  QLabel* HeapLabel = nullptr;
  QLabel* ImageLabel = nullptr;
  QLabel* MessageLabel = nullptr;
  // The poll indicator's menu.
  QMenu* PollMenu = nullptr;
  QAction* ActionAutoPolls = nullptr;
  QAction* ActionAutoPollRegisters = nullptr;
  QAction* ActionAutoPollWatches = nullptr;
  QAction* ActionAutoPollViews = nullptr;
  // The device label's initial palette: the labels' default colours.
  QPalette DefaultPalette;
  QString DeviceText;
  QStringList SdiErrorLines;  // stamped, each ending in a line break; the last 10

  // The step actions' one-second boost of the poll loop.
  void StartBoost();
  // Restart: the preferences' restart marker and RestartRequested are set and the
  // window closes (ResetLayout also drops the saved window layout).
  void RequestRestart(bool ResetLayout = false);
  // Restart in another folder: it becomes the first recent folder.
  void RequestFolderChange(const QString& Folder);

  // Status operations (GUI thread).
  void UpdatePollStatus();
  void UpdateStatusFrames();
  void ShowRunState(uint8_t Running);
  void ShowDeviceStatus(const char* Text, const char* ToolTip);
  void ShowInterfaceLabel(const char* Text);
  void ShowSdiError(const char* Text);
  void ShowBoxInfo(const char* Text);
  void SetCpuLoad(uint8_t Percent);
  void UpdateSdiErrorToolTip();

  // The about box, built but not shown (the slot runs it modally).
  QMessageBox* MakeAboutBox(int Year);

  // Slots in the order of the meta-object.
 public slots:
  void InitStyles();
  void InitStatusBar();
  void InitRecentDirs();
  void InitTrayIcon();
  void PostInit();
  void StartupCmd();

 protected slots:
  void closeEvent(QCloseEvent* Event) override;
  void changeEvent(QEvent* Event) override;
  void customEvent(QEvent* Event) override;

 public slots:
  void on_actionLoad_triggered(bool Checked);
  void on_actionSave_memory_to_file_triggered(bool Checked);
  void on_actionLoad_memory_from_file_triggered(bool Checked);
  void on_actionSave_crashdump_triggered(bool Checked);
  void on_actionLoad_crashdump_triggered(bool Checked);
  void on_actionRecent0_triggered(bool Checked);
  void on_actionChange_folder_triggered(bool Checked);
  void on_actionStartup_in_last_folder_triggered(bool Checked);
  void on_actionAsk_for_startup_folder_triggered(bool Checked);
  void on_actionExit_triggered(bool Checked);
  void on_actionFindSymbol_triggered(bool Checked);
  void on_actionFindPattern_triggered(bool Checked);
  void on_actionRAM_test_triggered(bool Checked);
  void on_actionKandris_triggered(bool Checked);
  void on_actionMemory_map_triggered(bool Checked);
  void on_actionOptions_triggered(bool Checked);
  void on_actionRestart_triggered(bool Checked);
  void on_actionSourceLocations_triggered(bool Checked);
  void on_actionClear_Change_Marks_triggered(bool Checked);
  void on_actionMultiple_Documents_triggered(bool Checked);
  void on_actionTabbed_Documents_triggered(bool Checked);
  void on_actionReset_Window_Layout_triggered(bool Checked);
  void on_actionOutput_command_triggered(bool Checked);
  void on_actionBreakpoints_triggered(bool Checked);
  void on_actionWatch_triggered(bool Checked);
  void on_actionCPU_Registers_triggered(bool Checked);
  void on_actionZorvan_Help_triggered(bool Checked);
  void on_actionUpdate_triggered(bool Checked);
  void on_actionAbout_Zorvan_triggered(bool Checked);
  void on_actionAbout_Qt_triggered(bool Checked);
  void on_actionRun_triggered(bool Checked);
  void on_actionStop_triggered(bool Checked);
  void on_actionStep_Instruction_triggered(bool Checked);
  void on_actionStep_Into_triggered(bool Checked);
  void on_actionStep_Over_triggered(bool Checked);
  void on_actionStep_Out_triggered(bool Checked);
  void on_actionRun_to_Cursor_triggered(bool Checked);
  void on_actionSet_PC_triggered(bool Checked);
  void on_actionToggle_breakpoint_triggered(bool Checked);
  void on_actionJump_to_Location_triggered(bool Checked);
  void UpdateStatus_customContextMenuRequested(const QPoint& Pos);
  void Action_AutoPolls_triggered(bool Checked);
  void Action_AutoPollRegisters_triggered(bool Checked);
  void Action_AutoPollWatches_triggered(bool Checked);
  void Action_AutoPollViews_triggered(bool Checked);
  void SdiErrorTimeout();
  void TrayIconActivated(QSystemTrayIcon::ActivationReason Reason);
  void BoostTimeout();

 protected:
  bool event(QEvent* Event) override;

 private:
  // The window and its frame inside the screen's free area (the text keeps its size).
  void FitIntoScreen();
  bool FittedToFrame = false;
  // A fit on the stand-in frame that moved the window: where the window (without its frame)
  // was, and where the frame went. The fit on the real frame starts again from the former.
  bool MovedOnGuess = false;
  QPoint GuessWindowAt, GuessTo;
  void SetViewMode(uint32_t Mode);
  void SetAutoPollBit(uint32_t Bit, bool On);
};

// The one main window, or null.
extern ZvMainWindow* MainWindow;

// Status operations for other parts (GUI thread; nothing happens without a main window).
void ZvSetCpuLoad(uint8_t Percent);
void ZvSetHeapUsageText(const char* Text);
void ZvSetCurrentImageText(const char* Text);
void ZvSetInterfaceToolTip(const char* Text);
// Step Instruction, Run to Cursor and Set PC take Enable; Step Into, Step Over and Step
// Out too, except that they stay disabled with the XOCD debug module.
void ZvEnableExecutionActions(bool Enable);

// The colours and text of a status label as the status operations compute them; an
// invalid colour keeps the label's default.
struct StatusLook {
  QString Text;
  QColor Background;
  QColor Foreground;
};
StatusLook CpuLoadLook(uint32_t Percent);
StatusLook RunStateLook(uint8_t Running);
// The poll indicator's three coloured letters for an auto-poll word.
QString PollIndicatorHtml(uint32_t AutoPoll);
// Appends a stamped SDI error line ("hh:mm:ss: text\n") and keeps the last 10.
void AppendSdiErrorLine(QStringList& Lines, const QTime& Time, const char* Text);
// The error indicator's tool tip: the lines joined, the last line break removed.
QString SdiErrorToolTip(const QStringList& Lines);

// The object names of the docks in front of their tab groups, as Window's tab bars show
// them (after a saved layout was restored, the docks' own visibility may not follow yet).
QStringList FrontDocksOfTabs(QMainWindow* Window);
// The dock windows of Window that the Window menu's own entries (Output/command,
// Breakpoints, Watch, CPU Registers) do not bring back: the disassembly, locals, call-stack
// and symbol-browser docks and whatever other docks the build has, by title.
QList<QDockWidget*> DocksWithoutMenuEntry(QMainWindow* Window);
// Lists those docks at the end of Menu, after a separator, in place of the last listing:
// a dock the user closed is opened again by its entry, without a restart.
void ListDocksInWindowMenu(QMenu* Menu, QMainWindow* Window);

// The component MainWindow puts the main window's operations into the poll list, the
// target layer and the configuration (status bar, execution actions, focus broadcast).
