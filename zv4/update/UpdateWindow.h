#pragma once
// "Zorvan Update": checks the update list, downloads installers through the download tool,
// verifies their signature and hands a verified installer to the frame, which closes Zv4
// and starts it at exit. One instance, created hidden at start-up; also the update and
// proxy settings page.
#include <QProcess>
#include <QTreeWidgetItem>
#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QMdiSubWindow;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTimer;
class QTreeWidget;
struct UpdateList;

// A History row of one version: it keeps the version's installer file.
class ZvUpdateItem : public QTreeWidgetItem {
 public:
  static constexpr int kType = QTreeWidgetItem::UserType;
  ZvUpdateItem(QTreeWidget* Tree, const QString& File) : QTreeWidgetItem(Tree, kType), File(File) {}
  QString File;
};

// 0 not initialised, 1 idle, 2 list download, 3 newest installer after a check,
// 4 installer chosen in the history.
enum UpdateState { kUpdateUninitialised = 0, kUpdateIdle, kUpdateListDownload, kUpdateNewest, kUpdateChosen };

class ZvUpdateWindow : public QWidget {
  Q_OBJECT
 public:
  explicit ZvUpdateWindow(QWidget* Parent);
  ~ZvUpdateWindow() override;

  void InitFromSettings();
  void CheckForUpdates();
  void AnalyzeUpdateList();
  void DownloadFile(const QString& File);
  void CleanupDownload();
  void DownloadVersion(const QString& Version);
  void DownloadCompleted();
  void QuerySystemProxy();
  // One line of the update log ("hh:mm:ss: " text, at most 511 characters); with Status
  // the text also goes to the status label. The text holds the server's words (the list's
  // versions and names, the tool's lines): it is shown as one line, every line break,
  // control or format character of it by its number (ZvOneLine).
  void UpdateLog(const QString& Text, bool Status);
  // The FILE of the first History version whose text is Version; empty when none.
  QString InstallerForVersion(const QString& Version) const;
  // The History version rows.
  QList<ZvUpdateItem*> VersionItems() const;
  // Adds the window to the MDI area when it is in none, shows and activates it.
  void ShowInArea();

  QString ListFile;
  int ChecksStarted = 0;
  int State = kUpdateUninitialised;
  QString CurrentFile;
  QString CurrentVersion;  // the version whose installer is fetched (its label in the list)
  QString RedirectTarget;  // where the server sent the running download, as the tool said
  bool RedirectRefused = false;  // the tool did not follow it
  QProcess* Tool = nullptr;
  qint64 Limit = 0;  // the most bytes the running download may bring (DownloadLimit)
  // The most time a download may take (DownloadTimeLimitMs when 0; tests set a short one),
  // and the running download's.
  qint64 TimeLimitMs = 0;
  qint64 RunningTimeLimitMs = 0;
  QTimer* Deadline;  // ends the running download at its time limit
  QString ToolConfig;  // the private configuration file of the running tool
  int VerifiedCopy = -1;  // the sealed copy of the offered installer (InstallerCopy.h)
  QString Collected;
  QTimer* StartTimer;
  QMenu* HistoryMenu;
  QAction* HistoryInstallAction;
  QMdiSubWindow* SubWindow = nullptr;

  QTabWidget* Tabs;
  QLabel *LatestVersionLabel, *CurrentVersionLabel, *LastCheckLabel, *StatusLabel;
  QPushButton *UpdateButton, *CheckButton;
  QTreeWidget *UpdateTree, *HistoryTree;
  QPlainTextEdit* LogText;
  QComboBox* CheckIntervalCombo;
  QRadioButton *NoProxyButton, *WinSysProxyButton, *ManualProxyButton;
  QLineEdit *AddressEdit, *PortEdit, *NameEdit, *PasswordEdit;
  QList<QWidget*> ProxyFields;  // the four labels and edits of the manual proxy

 public slots:
  void on_CheckButton_clicked();
  void on_UpdateButton_clicked();
  void on_CheckIntervalCombo_currentIndexChanged(int Index);
  void on_NoProxyButton_clicked();
  void on_WinSysProxyButton_clicked();
  void on_ManualProxyButton_clicked();
  void on_AddressEdit_editingFinished();
  void on_PortEdit_editingFinished();
  void on_NameEdit_editingFinished();
  void on_PasswordEdit_editingFinished();
  void on_HistoryTree_customContextMenuRequested(const QPoint& Position);
  void HistoryInstall();
  void Timeout();

 private:
  void ToolOutput();
  void ToolFinished(int ExitCode, QProcess::ExitStatus Status);
  void ToolError(QProcess::ProcessError Error);
  void ShowProgress();
  void SetStatus(const QString& Text);
  void DownloadTimedOut();
  void FailDownload();
  void SetProxyFieldsEnabled(bool On);
  void SetEmphasis(bool Bold);
  void VerifyAndOffer(bool InstallAtOnce);
  void FillTrees(const UpdateList& List);
};

// The one update window, or null.
extern ZvUpdateWindow* UpdateWindow;

// The frame's start-up step: the window, hidden, child of the main window; its 5-s timer
// runs InitFromSettings.
void CreateUpdateWindow();
// The update action: the window shown in the MDI area (a first opening starts a check).
void ShowUpdateWindow();
// Events 1017 (with a version text) and 1016.
void UpdateDownloadVersion(const char* Version);
void UpdateDownloadFinished();
// At program exit: the private copy of the installer is checked once more and made
// inheritable before the frame starts it by its descriptor; one that fails is not started
// (and nothing else is).
void RecheckInstallerAtExit();
