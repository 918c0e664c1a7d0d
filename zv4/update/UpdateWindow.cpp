/*
 * Runs the program's update check: a child process fetches the server's version list, the list
 * fills the trees, and an installer is then fetched, verified and handed to the frame to be
 * started at exit. DownloadFile starts each transfer, ToolFinished posts an event when it
 * succeeds, and DownloadCompleted picks the next step from State: analyse the list, offer the
 * newest installer, or install one chosen from the history. State must therefore be set before a
 * download begins. CleanupDownload ends whatever transfer is running and can be called at any
 * point. A verified installer is held as an open descriptor, which moves from VerifiedCopy to
 * LaunchCopy and is checked once more by RecheckInstallerAtExit.
 */
#include "UpdateWindow.h"

#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QNetworkProxyFactory>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

#include "DebugTrace.h"
#include "InstallerCopy.h"
#include "SafeFile.h"
#include "SystemInfo.h"
#include "UpdateDownload.h"
#include "UpdateList.h"
#include "UpdateSignature.h"
#include "ZvEvents.h"
#include "ZvForms.h"
#include "ZvHelpers.h"
#include "OutsideText.h"
#include "OutsideTextView.h"
#include "ZvMain.h"
#include "ZvMainWindow.h"
#include "ZvOutputWindow.h"
#include "ZvPreferences.h"
#include "ZvWidgets.h"

// The one update window, or null. CreateUpdateWindow or ShowUpdateWindow makes it, and its
// destructor clears the pointer, so the frame's calls test it before use.
ZvUpdateWindow* UpdateWindow = nullptr;

namespace {
// Also shown when a downloaded installer is refused; the reason itself stands in the log.
const char kCheckFailed[] = "Check for updates failed. See log for details.";
// The public address whose proxy the system is asked for.
const char kProxyQueryUrl[] = "https://www.qel.example/";
// The installer handed to the frame to start at exit: its sealed copy, the version it was
// offered as and the download's path (for the lines written), for the check then.
int LaunchCopy = -1;
// Set together with LaunchCopy, so that the check at exit compares the copy with its own version
// even if CurrentVersion has moved on to another download.
QString InstallerVersion, InstallerShown;

// Resets the caller's variable as well. A second call then does nothing, where a stale number
// could close a descriptor that has since been reused for something else.
void CloseCopy(int& Copy) {
  if (Copy >= 0) ::close(Copy);
  Copy = -1;
}

QLabel* FieldLabel(const char* Text, QWidget* Parent) { return new QLabel(Text, Parent); }

// The object name is more than a label: connectSlotsByName finds the tree by it.
QTreeWidget* MakeTree(QWidget* Parent, const char* Name, const QStringList& Columns) {
  auto* tree = new QTreeWidget(Parent);
  tree->setObjectName(Name);
  tree->setColumnCount(Columns.size());
  tree->setHeaderLabels(Columns);
  return tree;
}

// A tab whose page holds one widget.
void AddPage(QTabWidget* Tabs, QWidget* Content, const char* Title) {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  // The layout gives Content to the page and the tab widget takes the page, so widgets created
  // without a parent are owned from here on.
  layout->addWidget(Content);
  Tabs->addTab(page, Title);
}

// The version travels as UTF-8, the encoding UpdateDownloadVersion decodes.
void PostVersionEvent(const QString& Version) {
  auto* event = new ZvCustomEvent(kZvUpdateDownloadVersion);
  event->Text = Version.toStdString();
  ZvPostEvent(event);
}
}  // namespace

// Builds the widgets and connections without showing the stored update settings; InitFromSettings
// does that later. State stays uninitialised until then.
ZvUpdateWindow::ZvUpdateWindow(QWidget* Parent) : QWidget(Parent) {
  setObjectName("ZvUpdateForm");
  setWindowTitle("Zorvan Update");
  resize(484, 543);
  ListFile = UpdateListFileName(IsInHouseWorkstation());

  auto* top = new QVBoxLayout(this);
  Tabs = new QTabWidget(this);
  Tabs->setObjectName("TabWidget");
  Tabs->setTabPosition(QTabWidget::West);
  top->addWidget(Tabs);

  // "Update": the check and what is new.
  auto* updateTab = new QWidget;
  auto* updateLayout = new QVBoxLayout(updateTab);
  auto* check = new QGroupBox("Check", updateTab);
  auto* grid = new QGridLayout(check);
  // A dash stands for "not known yet"; CheckForUpdates puts it back until the new list has been
  // analysed.
  LatestVersionLabel = new QLabel("-", check);
  LatestVersionLabel->setObjectName("LatestVersionLabel");
  CurrentVersionLabel = new QLabel(check);
  CurrentVersionLabel->setObjectName("CurrentVersionLabel");
  LastCheckLabel = new QLabel(check);
  LastCheckLabel->setObjectName("LastCheckLabel");
  UpdateButton = new QPushButton("Install", check);
  UpdateButton->setObjectName("UpdateButton");
  CheckButton = new QPushButton("Check Now", check);
  CheckButton->setObjectName("CheckButton");
  StatusLabel = new QLabel(check);
  StatusLabel->setObjectName("StatusLabel");
  StatusLabel->setWordWrap(true);
  // The version text and the file names come from the server's list: shown as text.
  LatestVersionLabel->setTextFormat(Qt::PlainText);
  StatusLabel->setTextFormat(Qt::PlainText);
  // However long the list's version text, it takes only the room of its column: the
  // window's own labels beside it keep theirs (a longer text is cut at the column's end).
  LatestVersionLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  grid->addWidget(FieldLabel("Latest version:", check), 0, 0);
  grid->addWidget(LatestVersionLabel, 0, 1);
  grid->addWidget(UpdateButton, 0, 2);
  grid->addWidget(FieldLabel("Current version:", check), 1, 0);
  grid->addWidget(CurrentVersionLabel, 1, 1);
  grid->addWidget(CheckButton, 1, 2);
  grid->addWidget(FieldLabel("Last check for updates:", check), 2, 0);
  grid->addWidget(LastCheckLabel, 2, 1, 1, 2);
  grid->addWidget(StatusLabel, 3, 0, 1, 3);
  // Column 1 takes the spare width. The version label asks for none itself, so without this
  // stretch it could shrink to nothing.
  grid->setColumnStretch(1, 1);
  updateLayout->addWidget(check);
  auto* news = new QGroupBox("What's New", updateTab);
  auto* newsLayout = new QVBoxLayout(news);
  UpdateTree = MakeTree(news, "UpdateTree", {"", "Description"});
  UpdateTree->setRootIsDecorated(false);
  newsLayout->addWidget(UpdateTree);
  updateLayout->addWidget(news, 1);
  Tabs->addTab(updateTab, "Update");

  // "History": every version of the list; "Log".
  HistoryTree = MakeTree(nullptr, "HistoryTree", {"Version", "Type", "Description"});
  HistoryTree->setWordWrap(true);
  // Makes the tree emit customContextMenuRequested, which the slot bound by name answers.
  HistoryTree->setContextMenuPolicy(Qt::CustomContextMenu);
  AddPage(Tabs, HistoryTree, "History");
  LogText = new QPlainTextEdit;
  LogText->setObjectName("LogText");
  LogText->setReadOnly(true);
  LogText->setLineWrapMode(QPlainTextEdit::NoWrap);
  AddPage(Tabs, LogText, "Log");

  // "Settings": the interval and the proxy.
  auto* settingsTab = new QWidget;
  auto* settingsLayout = new QVBoxLayout(settingsTab);
  auto* prefs = new QGroupBox("Preferences", settingsTab);
  auto* prefsLayout = new QHBoxLayout(prefs);
  CheckIntervalCombo = new QComboBox(prefs);
  CheckIntervalCombo->setObjectName("CheckIntervalCombo");
  // The position in this list is the value stored as UpdateInterval, 0 to 4. New entries belong at
  // the end, with the range checks in InitFromSettings and the combo's slot widened, or stored
  // settings change their meaning.
  CheckIntervalCombo->addItems({"When launched", "Daily", "Weekly", "Monthly", "Disabled (not recommended)"});
  prefsLayout->addWidget(FieldLabel("Check for updates:", prefs));
  prefsLayout->addWidget(CheckIntervalCombo, 1);
  settingsLayout->addWidget(prefs);
  auto* proxy = new QGroupBox("Proxy", settingsTab);
  auto* proxyLayout = new QVBoxLayout(proxy);
  NoProxyButton = new QRadioButton("Do not use a proxy server", proxy);
  NoProxyButton->setObjectName("NoProxyButton");
  WinSysProxyButton = new QRadioButton("Use Windows system settings", proxy);
  WinSysProxyButton->setObjectName("WinSysProxyButton");
  ManualProxyButton = new QRadioButton("Use this proxy server:", proxy);
  ManualProxyButton->setObjectName("ManualProxyButton");
  proxyLayout->addWidget(NoProxyButton);
  proxyLayout->addWidget(WinSysProxyButton);
  proxyLayout->addWidget(ManualProxyButton);
  auto* form = new QFormLayout;
  // Adds one labelled field and records both label and field in ProxyFields, so that
  // SetProxyFieldsEnabled switches them together.
  auto edit = [&](const char* Label, const char* Name) {
    auto* e = new QLineEdit(proxy);
    e->setObjectName(Name);
    auto* label = FieldLabel(Label, proxy);
    form->addRow(label, e);
    ProxyFields << label << e;
    return e;
  };
  AddressEdit = edit("Address:", "AddressEdit");
  PortEdit = edit("Port:", "PortEdit");
  // Up to five digits, none of them required, so the field may stay empty. The mask lets 99999
  // through; the range is checked when editing ends.
  PortEdit->setInputMask("00000");
  NameEdit = edit("Login name:", "NameEdit");
  PasswordEdit = edit("Login password:", "PasswordEdit");
  PasswordEdit->setEchoMode(QLineEdit::Password);
  proxyLayout->addLayout(form);
  settingsLayout->addWidget(proxy);
  settingsLayout->addStretch(1);
  Tabs->addTab(settingsTab, "Settings");

  // Column widths are counted in text cells, with 8 pixels assumed while no cell size is known:
  // the version column is then 15 * 8 = 120 pixels wide.
  const int w = ZvPreferences.TextCell.width() > 0 ? ZvPreferences.TextCell.width() : 8;
  HistoryTree->setColumnWidth(0, 15 * w);
  HistoryTree->setColumnWidth(1, 8 * w);
  UpdateTree->setColumnWidth(0, 11 * w);
  CompactLayouts(this, 6, 3);

  HistoryMenu = new QMenu(this);
  // The text is a placeholder; the context menu's slot sets the real version before the menu
  // opens.
  HistoryInstallAction = HistoryMenu->addAction("Install v4.01.234");
  connect(HistoryInstallAction, &QAction::triggered, this, &ZvUpdateWindow::HistoryInstall);
  // Started by CreateUpdateWindow. It fires once and leads to InitFromSettings.
  StartTimer = new QTimer(this);
  StartTimer->setSingleShot(true);
  connect(StartTimer, &QTimer::timeout, this, &ZvUpdateWindow::Timeout);
  // Qt's timers run on the monotonic clock: a change of the wall clock moves no deadline.
  Deadline = new QTimer(this);
  Deadline->setSingleShot(true);
  Deadline->setTimerType(Qt::PreciseTimer);
  connect(Deadline, &QTimer::timeout, this, &ZvUpdateWindow::DownloadTimedOut);
  // Connects the slots named on_<object>_<signal> to the children of that object name. It has to
  // come after all widgets are created, named and placed under this window; a renamed object or
  // slot loses its connection without a build error.
  QMetaObject::connectSlotsByName(this);
}

// Ends a running download and closes a copy that was offered but not installed. LaunchCopy stays
// open, because RecheckInstallerAtExit may still need it after the window is gone.
ZvUpdateWindow::~ZvUpdateWindow() {
  CleanupDownload();
  CloseCopy(VerifiedCopy);
  if (UpdateWindow == this) UpdateWindow = nullptr;
}

void ZvUpdateWindow::UpdateLog(const QString& Text, bool Status) {
  const QTime now = QTime::currentTime();
  // One line whatever the text holds: a version or a tool line with a line break in it
  // would otherwise start a line of its own, which the log could not tell from its own.
  const QString line =
      QString::asprintf("%02u:%02u:%02u: ", now.hour(), now.minute(), now.second()) + ZvOneLine(Text, 511);
  // The limit covers the whole line: the time prefix, as in "09:05:07: ", takes 10 characters,
  // which leaves 501 for the text. The status line gets the text without the time.
  LogText->appendPlainText(line.left(511));
  if (Status) SetStatus(Text);
}

void ZvUpdateWindow::SetStatus(const QString& Text) { StatusLabel->setText(ZvOneLine(Text, kZvShownLineMax)); }

void ZvUpdateWindow::SetProxyFieldsEnabled(bool On) {
  for (QWidget* w : ProxyFields) w->setEnabled(On);
}

// Changes a copy of each widget's own font, so family and size stay as they are. On the scale used
// here 50 is normal and 75 is bold.
void ZvUpdateWindow::SetEmphasis(bool Bold) {
  for (QWidget* w : {static_cast<QWidget*>(LatestVersionLabel), static_cast<QWidget*>(UpdateButton)}) {
    QFont font = w->font();
    font.setWeight(Bold ? 75 : 50);
    w->setFont(font);
  }
}

// Takes effect once: the start timer and ShowUpdateWindow both lead here, and whichever comes
// second finds State already set and returns. May start a check before it returns.
void ZvUpdateWindow::InitFromSettings() {
  if (State != kUpdateUninitialised) return;
  Tabs->setCurrentIndex(0);
  LatestVersionLabel->setText("-");
  CurrentVersionLabel->setText(QString::fromLatin1(kZvVersion));
  LastCheckLabel->setText(FormatAge(ZvPreferences.UpdateLast));
  StatusLabel->clear();
  UpdateButton->setEnabled(false);
  HistoryTree->clear();
  UpdateTree->clear();
  LogText->clear();
  const int interval = ZvPreferences.UpdateInterval;
  {
    // Without the blocker, setting the index would run the combo's slot and write the preference
    // back. A stored value outside 0 to 4, say 7, is shown as "Weekly" and left as stored.
    QSignalBlocker block(CheckIntervalCombo);
    CheckIntervalCombo->setCurrentIndex(interval >= 0 && interval < 5 ? interval : 2);
  }
  switch (ZvPreferences.UpdateProxy) {
    case 0: NoProxyButton->setChecked(true); break;
    case 2: ManualProxyButton->setChecked(true); break;
    // Values other than 0 and 2 count as the system proxy. The query must run before the fields
    // are filled below, because it replaces the preferences they are filled from. setChecked emits
    // no clicked signal, so the button's slot does not do this.
    default:
      WinSysProxyButton->setChecked(true);
      QuerySystemProxy();
      break;
  }
  SetProxyFieldsEnabled(ZvPreferences.UpdateProxy == 2);
  AddressEdit->setText(ZvPreferences.ProxyAddress);
  // Port 0 means that no port is set and shows as an empty field.
  PortEdit->setText(ZvPreferences.ProxyPort ? QString::number(ZvPreferences.ProxyPort) : QString());
  NameEdit->setText(ZvPreferences.ProxyName);
  PasswordEdit->setText(ZvPreferences.ProxyPassword);
  // Must come before the check: CheckForUpdates moves State on to kUpdateListDownload, and setting
  // it to idle afterwards would make DownloadCompleted ignore the finished list.
  State = kUpdateIdle;
  if (CheckDue(interval, ZvPreferences.UpdateLast, QDateTime::currentDateTime())) CheckForUpdates();
}

// Drops any running download, even that of an installer, and starts over with the list. The count
// tells ShowUpdateWindow that a check has already been made.
void ZvUpdateWindow::CheckForUpdates() {
  ++ChecksStarted;
  CleanupDownload();
  StatusLabel->clear();
  UpdateLog(QString("Check for updates initiated. Current version is %1").arg(kZvVersion), true);
  LatestVersionLabel->setText("-");
  HistoryTree->clear();
  UpdateTree->clear();
  State = kUpdateListDownload;
  DownloadFile(ListFile);
}

// Fills the history tree alone; AnalyzeUpdateList fills the tree of news. A version becomes a
// top-level row that carries its installer's file name, with its entries as children. The tree is
// expected to be empty, which CheckForUpdates sees to.
void ZvUpdateWindow::FillTrees(const UpdateList& List) {
  HistoryTree->setUpdatesEnabled(false);
  for (const UpdateVersion& v : List.Versions) {
    auto* item = new ZvUpdateItem(HistoryTree, v.File);
    // This text is also the key by which InstallerForVersion finds the row again, so it must stay
    // exactly the list's label.
    item->setText(0, v.Label());
    item->setToolTip(0, ZvTextTip(v.Date));
    for (const UpdateEntry& e : v.Entries) {
      auto* child = new QTreeWidgetItem(item);
      child->setText(1, e.Type);
      child->setText(2, e.Description);
      child->setToolTip(2, ZvTextTip(e.Description));
    }
    item->setExpanded(true);
  }
  HistoryTree->setUpdatesEnabled(true);
}

// Turns the downloaded list into the two trees and decides how the check goes on: with nothing
// newer it ends here and its time is recorded, otherwise the newest version is requested by an
// event. An unreadable or malformed list is reported before either tree is filled.
void ZvUpdateWindow::AnalyzeUpdateList() {
  UpdateLog("Analyzing " + ListFile, true);
  const QString path = DownloadPath(ListFile);
  // Through the bounded reader: the download folder's own file, so a link in its place is
  // refused, and a pipe or a device is never waited on. One byte more than a list may hold
  // is read, so an oversized one is refused whole.
  std::string text;
  safefile::ReadOptions how;
  how.CutAtLimit = true;
  const int err = safefile::ReadFile(QFile::encodeName(path).toStdString(), size_t(kMaxUpdateListSize) + 1, &text, how);
  if (err) {
    UpdateLog(QString("Cannot open %1: %2").arg(path, QString::fromStdString(safefile::ReadErrorText(err))), true);
    return;
  }
  const UpdateList list = ParseUpdateList(QByteArray(text.data(), int(text.size())));
  if (!list.Error.isEmpty()) {
    UpdateLog(list.Error, true);
    return;
  }
  FillTrees(list);

  UpdateTree->setUpdatesEnabled(false);
  const QList<ZvUpdateItem*> versions = VersionItems();
  // The list's order is relied on: its first version is taken as the latest.
  const QString latest = versions.isEmpty() ? QString() : versions.first()->text(0);
  if (!versions.isEmpty()) {
    LatestVersionLabel->setText(ZvOneLine(latest, kZvQuestionLineMax));
    UpdateLog("Latest version is " + latest, true);
  }
  QString refused;
  // The count runs from the front of the list: a result of 2 means that entries 0 and 1 are newer
  // than this program, and their descriptions go into the news tree.
  const int newer = NewerVersionCount(list.Versions, OwnVersionValue(), &refused);
  if (!refused.isEmpty()) UpdateLog(refused, false);
  for (int i = 0; i < newer; ++i)
    for (const UpdateEntry& e : list.Versions[i].Entries) {
      auto* item = new QTreeWidgetItem(UpdateTree);
      item->setText(0, e.Type);
      item->setText(1, e.Description);
      item->setToolTip(1, ZvTextTip(e.Description));
    }
  UpdateTree->setSortingEnabled(true);
  UpdateTree->setUpdatesEnabled(true);

  if (newer == 0) {
    // The time is recorded when a check finds nothing newer, or later when a verified installer is
    // offered. A failed check leaves it alone, so CheckDue still sees the earlier time.
    ZvPreferences.UpdateLast = QDateTime::currentDateTime();
    LastCheckLabel->setText(FormatAge(ZvPreferences.UpdateLast));
    State = kUpdateIdle;
    CleanupDownload();
    StatusLabel->clear();
    SetEmphasis(false);
    return;
  }
  State = kUpdateNewest;
  SetEmphasis(true);
  // The version as the list names it (the label shows it escaped): its row is found by it.
  PostVersionEvent(latest);
}

QList<ZvUpdateItem*> ZvUpdateWindow::VersionItems() const {
  QList<ZvUpdateItem*> items;
  // The type test makes the cast valid: File exists in ZvUpdateItem rows alone. The result keeps
  // the tree's order.
  for (int i = 0; i < HistoryTree->topLevelItemCount(); ++i)
    if (HistoryTree->topLevelItem(i)->type() == ZvUpdateItem::kType)
      items << static_cast<ZvUpdateItem*>(HistoryTree->topLevelItem(i));
  return items;
}

// Compares the exact text; of two rows with the same label the upper one wins. Returns an empty
// name when there is no match, and DownloadVersion then starts nothing.
QString ZvUpdateWindow::InstallerForVersion(const QString& Version) const {
  for (ZvUpdateItem* item : VersionItems())
    if (item->text(0) == Version) return item->File;
  return {};
}

void ZvUpdateWindow::DownloadVersion(const QString& Version) {
  const QString file = InstallerForVersion(Version);
  // Kept for VerifyAndOffer, which checks the downloaded installer against the version that was
  // asked for.
  CurrentVersion = Version;
  UpdateLog("Download " + file, true);
  if (!file.isEmpty()) DownloadFile(file);
}

// ---- the download tool --------------------------------------------------------------

void ZvUpdateWindow::FailDownload() {
  // Callers log the reason first; this puts the general message on the status line. The cleanup
  // also resets RedirectTarget and RedirectRefused, so they have to be used before this call.
  CleanupDownload();
  StatusLabel->setText(kCheckFailed);
}

// Starts the transfer and returns; the outcome arrives through ToolFinished, ToolError or
// DownloadTimedOut. An earlier transfer is ended first, so one tool at most runs for this window.
void ZvUpdateWindow::DownloadFile(const QString& File) {
  // Install hands over the current file: an installer offered earlier is no longer it.
  UpdateButton->setEnabled(false);
  CurrentFile = File;
  CleanupDownload();
  const QString output = DownloadPath(File);
  const QString folder = QString::fromStdString(UserRuntimeDir("zv4-update"));
  if (output.isEmpty() || folder.isEmpty()) {
    UpdateLog("No private folder for the download.", true);
    return FailDownload();
  }
  static unsigned serial = 0;
  // Process id and counter keep the names apart between program instances and between runs, for
  // example wgetrc-4711-1 and then wgetrc-4711-2.
  const QString config = QString("%1/wgetrc-%2-%3").arg(folder).arg(getpid()).arg(++serial);
  const WgetJob job =
      PlanWget(CurrentDownloadSettings(), File, output, config, QProcessEnvironment::systemEnvironment());
  if (!job.Error.isEmpty()) {
    UpdateLog(job.Error, true);
    // A setting that is missing (no server set) lets nothing be tried: the status line keeps
    // the reason, and no check is said to have failed.
    if (job.Unset) return CleanupDownload();
    return FailDownload();
  }
  UpdateLog("Executing \"" + job.CommandLine + "\"", false);
  if (!WritePrivateFile(config, job.Config.toUtf8())) {
    UpdateLog(QString("Cannot write the download settings %1: %2").arg(config, QString::fromLocal8Bit(std::strerror(errno))),
              false);
    return FailDownload();
  }
  // From here on CleanupDownload removes the settings file, whichever way the download ends.
  ToolConfig = config;
  UpdateLog("Proxy setting: \"" + job.ProxyLog + "\"", false);
  QFile::remove(output);  // nothing of an earlier run counts as this one's result

  // The tool as the system's program search finds it; its own error when there is none.
  uint32_t missing = 0;
  const QString program = FindProgram(job.Program, job.Env, &missing);
  if (program.isEmpty()) {
    UpdateLog("833: CreateProcess failed 0x" + QString::number(missing, 16).toUpper(), false);
    return FailDownload();
  }

  // The tool's file cannot grow past its limit while it is written.
  Limit = DownloadLimit(File, ListFile);
  Tool = new BoundedDownloadProcess(Limit, this);
  // wget writes its messages to the standard error; merged, they reach ToolOutput through the one
  // signal connected below.
  Tool->setProcessChannelMode(QProcess::MergedChannels);
  Tool->setProcessEnvironment(job.Env);
  // Connected before start, because a failure to start can be reported from within start itself.
  // ToolError then clears Tool, which is why it is tested right after the call.
  connect(Tool, &QProcess::readyReadStandardOutput, this, &ZvUpdateWindow::ToolOutput);
  connect(Tool, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this, &ZvUpdateWindow::ToolFinished);
  connect(Tool, &QProcess::errorOccurred, this, &ZvUpdateWindow::ToolError);
  Tool->start(program, job.Args);
  if (!Tool) return;  // it could not be started: said and cleaned up
  // The tool gets no input: a read from its standard input meets the end at once instead of
  // waiting.
  Tool->closeWriteChannel();
  // However the server answers (a byte now and then restarts the tool's own read time-out),
  // the download ends by its time limit.
  RunningTimeLimitMs = TimeLimitMs > 0 ? TimeLimitMs : DownloadTimeLimitMs(File, ListFile);
  // QTimer takes an int: a limit of 3000000000 ms would not fit and is cut to 2147483647 ms,
  // nearly 25 days.
  Deadline->start(int(std::min<qint64>(RunningTimeLimitMs, std::numeric_limits<int>::max())));
}

void ZvUpdateWindow::DownloadTimedOut() {
  if (!Tool) return;
  UpdateLog(TimeLimitLine(CurrentFile, RunningTimeLimitMs), false);
  // The tool is ended by its process id and reaped (CleanupDownload); nothing of what it
  // wrote counts.
  const QString path = DownloadPath(CurrentFile);
  FailDownload();
  // Removed after FailDownload has ended the tool, which could otherwise still be writing to it.
  if (!path.isEmpty()) QFile::remove(path);
}

void ZvUpdateWindow::ToolError(QProcess::ProcessError Error) {
  // Other errors, such as a crash, are followed by the finished signal and handled in
  // ToolFinished. A failed start sends no such signal, so it is cleaned up here.
  if (Error != QProcess::FailedToStart || !Tool) return;
  // The system's own error (0xC1 for a file that is no program ...).
  const uint32_t code = StartFailureCode(Tool->errorString());
  UpdateLog("833: CreateProcess failed 0x" + QString::number(code, 16).toUpper(), false);
  FailDownload();
}

void ZvUpdateWindow::ShowProgress() {
  const QString text = ProgressText(Collected, CurrentFile);
  if (!text.isEmpty()) SetStatus(text);
}

void ZvUpdateWindow::ToolOutput() {
  if (!Tool) return;
  // Output arrives in arbitrary pieces, so it is gathered in Collected and taken from there line
  // by line. A last line without a line break is logged by ToolFinished.
  Collected += QString::fromLocal8Bit(Tool->readAllStandardOutput());
  TakeToolLines(Collected, [this](const QString& Line) {
    UpdateLog("wget: " + Line, false);
    const QString line = Line.trimmed();
    // "Location: " is 10 characters long, so "Location: /new/list [following]" gives "/new/list".
    // After several redirects the last target is kept.
    if (line.startsWith("Location: ")) RedirectTarget = line.mid(10).remove(" [following]").trimmed();
    if (line.endsWith("redirections exceeded.")) RedirectRefused = true;
    ShowProgress();
  });
}

void ZvUpdateWindow::ToolFinished(int ExitCode, QProcess::ExitStatus Status) {
  if (!Tool) return;
  // Reads what is still in the pipe; the last lines may hold the redirect message tested further
  // down.
  ToolOutput();
  if (!Collected.isEmpty()) LogText->appendPlainText(ZvOneLine(Collected, 511));
  ShowProgress();
  Deadline->stop();
  // After a crash the exit code means nothing, so it is replaced by 1 and counts as a failure.
  const int code = Status == QProcess::NormalExit ? ExitCode : 1;
  const QString path = DownloadPath(CurrentFile), oversize = OversizeLine(path, CurrentFile, Limit);
  // Exit code 0 is not enough: a file over the limit is treated as a failed download too. The tool
  // is cleaned up before the event is posted, so the next step starts with none running.
  if (code == 0 && oversize.isEmpty()) {
    CleanupDownload();
    ZvPostEvent(new ZvCustomEvent(kZvUpdateDownloadFinished));
    return;
  }
  if (code != 0) UpdateLog("542: GetExitCodeProcess failed 0x" + QString::number(uint(code), 16).toUpper(), false);
  if (!oversize.isEmpty()) {
    UpdateLog(oversize, false);
    QFile::remove(path);  // nothing of it counts, nor should it hold the disk
  }
  if (RedirectRefused)
    UpdateLog(QString("Redirect to %1 not followed: the update account is sent to the configured server only.")
                  .arg(RedirectTarget),
              true);
  FailDownload();
}

// Ends the transfer and forgets its output, but leaves State, CurrentFile and the downloaded file,
// which the next step still needs. Does no harm when nothing is running.
void ZvUpdateWindow::CleanupDownload() {
  Deadline->stop();
  if (Tool) {
    QProcess* tool = Tool;
    // Tool is cleared and disconnected before the kill: waiting for the end would otherwise
    // deliver the finished signal and have ToolFinished report a failure for a download that was
    // stopped on purpose.
    Tool = nullptr;
    tool->disconnect(this);
    if (tool->state() != QProcess::NotRunning) {
      tool->kill();
      tool->waitForFinished(2000);
    }
    // Not deleted directly, since this can run inside one of the process's own signals or inside
    // its start call.
    tool->deleteLater();
  }
  if (!ToolConfig.isEmpty()) {
    // Comes after the tool has been stopped, as it may still be reading its settings.
    QFile::remove(ToolConfig);
    ToolConfig.clear();
  }
  Collected.clear();
  RedirectTarget.clear();
  RedirectRefused = false;
}

// Writes the first proxy the system names into the same preferences that hold the manual entries,
// so those are replaced. With no proxy, all four values are emptied.
void ZvUpdateWindow::QuerySystemProxy() {
  const QList<QNetworkProxy> proxies =
      QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(QUrl(kProxyQueryUrl)));
  QNetworkProxy proxy = proxies.isEmpty() ? QNetworkProxy(QNetworkProxy::NoProxy) : proxies.first();
  // Both types mean that no particular server is named; a plain QNetworkProxy has an empty host
  // name, which the next line takes as "none".
  if (proxy.type() == QNetworkProxy::NoProxy || proxy.type() == QNetworkProxy::DefaultProxy) proxy = QNetworkProxy();
  const bool none = proxy.hostName().isEmpty();
  ZvPreferences.ProxyAddress = none ? QString() : proxy.hostName();
  ZvPreferences.ProxyPort = none ? 0 : proxy.port();
  ZvPreferences.ProxyName = none ? QString() : proxy.user();
  ZvPreferences.ProxyPassword = none ? QString() : proxy.password();
  AddressEdit->setText(ZvPreferences.ProxyAddress);
  PortEdit->setText(ZvPreferences.ProxyPort ? QString::number(ZvPreferences.ProxyPort) : QString());
  NameEdit->setText(ZvPreferences.ProxyName);
  PasswordEdit->setText(ZvPreferences.ProxyPassword);
}

// ---- signature and installation ----------------------------------------------------

void ZvUpdateWindow::ShowInArea() {
  // The MDI frame around the window is made at the first show and reused later. Without an MDI
  // area the window is shown on its own.
  if (!SubWindow)
    if (QMdiArea* area = FormArea()) {
      SubWindow = area->addSubWindow(this);
      SubWindow->resize(484, 543);
      // The window lives until the program ends: closing it only hides it.
      SubWindow->setAttribute(Qt::WA_DeleteOnClose, false);
    }
  if (SubWindow) {
    SubWindow->show();
    if (QMdiArea* area = SubWindow->mdiArea()) area->setActiveSubWindow(SubWindow);
  }
  show();
}

// Copies the downloaded installer, checks the copy and then either offers it or installs it at
// once. Any copy from an earlier offer is closed first, so after a refusal there is nothing left
// to install.
void ZvUpdateWindow::VerifyAndOffer(bool InstallAtOnce) {
  State = kUpdateIdle;
  CloseCopy(VerifiedCopy);
  const QString path = DownloadPath(CurrentFile);
  // What is checked, offered and started is one private copy, taken once.
  QString why;
  const int copy = CopyDownloadedInstaller(CurrentFile, &why);
  CleanupDownload();
  if (copy < 0) {
    UpdateLog(why, true);
    UpdateLog("Installer refused: " + path, true);
    StatusLabel->setText(kCheckFailed);
    return;
  }
  const SignatureCheck check = VerifyInstallerCopy(copy, path, CurrentVersion);
  // A copy that failed is closed here and not stored, so a VerifiedCopy of 0 or more means that
  // the check was passed.
  if (!check.Valid()) ::close(copy);
  // Here the signature is not the complaint: the installer is not tied to the offered version, and
  // the check's own line gives the reason. Other failures are logged as an invalid signature.
  if (check.Verdict == SignatureVerdict::NotBound) {
    UpdateLog(check.Line.trimmed(), true);
    UpdateLog("Installer refused: " + path, true);
    StatusLabel->setText(kCheckFailed);
    return;
  }
  if (!check.Valid()) {
    UpdateLog("Digital signature invalid: " + path, true);
    StatusLabel->setText(kCheckFailed);
    return;
  }
  VerifiedCopy = copy;
  UpdateLog("Digital signature verified.", true);
  StatusLabel->clear();
  // The way of a version chosen in the history: no second click is asked for, and the time of the
  // last check stays as it was.
  if (InstallAtOnce) return on_UpdateButton_clicked();
  ZvPreferences.UpdateLast = QDateTime::currentDateTime();
  LastCheckLabel->setText(FormatAge(ZvPreferences.UpdateLast));
  ShowInArea();
  UpdateButton->setEnabled(true);
  UpdateLog("Ready for update.", true);
}

// The finished event does not say what was downloaded; State does. In the idle state it is
// ignored.
void ZvUpdateWindow::DownloadCompleted() {
  UpdateLog("Download completed.", true);
  switch (State) {
    case kUpdateListDownload: AnalyzeUpdateList(); break;
    case kUpdateNewest: VerifyAndOffer(false); break;
    case kUpdateChosen: VerifyAndOffer(true); break;
    default: break;
  }
}

// Also called directly by VerifyAndOffer. Nothing is started here: the restart is requested, and
// the installer is checked again at exit.
void ZvUpdateWindow::on_UpdateButton_clicked() {
  UpdateButton->setEnabled(false);
  if (VerifiedCopy < 0) {
    UpdateLog("No verified installer to start.", true);
    return;
  }
  // The frame starts the verified copy itself, by its descriptor, not the download's path.
  CloseCopy(LaunchCopy);
  LaunchCopy = VerifiedCopy;
  // The descriptor has moved to LaunchCopy; left here too, it would be closed by the next check or
  // the destructor before the installer is started.
  VerifiedCopy = -1;
  const std::string launch = InstallerLaunchPath(LaunchCopy);
  // A path too long for the buffer is cut. It would then differ from InstallerLaunchPath at exit,
  // and the start would be refused.
  std::snprintf(InstallerPath, sizeof InstallerPath, "%s", launch.c_str());
  InstallerVersion = CurrentVersion;
  InstallerShown = DownloadPath(CurrentFile);
  ZvPreferences.Flags |= kPrefRestartPending;
  ZvPostEvent(new ZvCustomEvent(kZvRestart));
}

// ---- slots --------------------------------------------------------------------------

void ZvUpdateWindow::on_CheckButton_clicked() { CheckForUpdates(); }

void ZvUpdateWindow::on_CheckIntervalCombo_currentIndexChanged(int Index) {
  // The combo reports -1 when nothing is selected; that is not stored.
  if (Index >= 0 && Index < 5) ZvPreferences.UpdateInterval = Index;
}

void ZvUpdateWindow::on_NoProxyButton_clicked() {
  // The values 0, 1 and 2 set by these three slots are those InitFromSettings reads back.
  ZvPreferences.UpdateProxy = 0;
  SetProxyFieldsEnabled(false);
}

void ZvUpdateWindow::on_WinSysProxyButton_clicked() {
  ZvPreferences.UpdateProxy = 1;
  SetProxyFieldsEnabled(false);
  QuerySystemProxy();
}

void ZvUpdateWindow::on_ManualProxyButton_clicked() {
  ZvPreferences.UpdateProxy = 2;
  SetProxyFieldsEnabled(true);
}

void ZvUpdateWindow::on_AddressEdit_editingFinished() { ZvPreferences.ProxyAddress = AddressEdit->text(); }
void ZvUpdateWindow::on_PortEdit_editingFinished() {
  bool ok = false;
  const uint port = PortEdit->text().trimmed().toUInt(&ok);
  // Empty text and numbers above 65535, such as 70000, are stored as 0, which stands for no port.
  ZvPreferences.ProxyPort = ok && port <= 0xFFFF ? uint16_t(port) : 0;
}
void ZvUpdateWindow::on_NameEdit_editingFinished() { ZvPreferences.ProxyName = NameEdit->text(); }
void ZvUpdateWindow::on_PasswordEdit_editingFinished() { ZvPreferences.ProxyPassword = PasswordEdit->text(); }

void ZvUpdateWindow::on_HistoryTree_customContextMenuRequested(const QPoint& Position) {
  QTreeWidgetItem* item = HistoryTree->itemAt(Position);
  // The menu opens on the current version row alone, because HistoryInstall acts on the current
  // row: the version named in the menu is then the one installed.
  if (!item || item != HistoryTree->currentItem() || item->type() != ZvUpdateItem::kType) return;
  HistoryInstallAction->setText("Install v" + item->text(0));
  HistoryMenu->popup(HistoryTree->viewport()->mapToGlobal(Position));
}

void ZvUpdateWindow::HistoryInstall() {
  QTreeWidgetItem* item = HistoryTree->currentItem();
  if (!item || item->type() != ZvUpdateItem::kType) return;
  // Set before the event is posted, so that the finished installer goes to VerifyAndOffer with
  // InstallAtOnce.
  State = kUpdateChosen;
  Tabs->setCurrentIndex(0);
  PostVersionEvent(item->text(0));
}

void ZvUpdateWindow::Timeout() {
  if (State == kUpdateUninitialised) InitFromSettings();
}

// ---- the frame's calls --------------------------------------------------------------

void CreateUpdateWindow() {
  if (UpdateWindow) return;
  UpdateWindow = new ZvUpdateWindow(MainWindow);
  UpdateWindow->hide();
  // Settings are read and a due check is made five seconds after creation, unless ShowUpdateWindow
  // does so earlier.
  UpdateWindow->StartTimer->start(5000);
}

void ShowUpdateWindow() {
  if (!UpdateWindow) UpdateWindow = new ZvUpdateWindow(MainWindow);
  UpdateWindow->InitFromSettings();
  UpdateWindow->ShowInArea();
  if (UpdateWindow->SubWindow) UpdateWindow->SubWindow->raise();
  // The first opening checks for updates even when the interval does not call for it. If
  // InitFromSettings has just started a check, the count is no longer 0 and no second one begins.
  if (UpdateWindow->State == kUpdateIdle && UpdateWindow->ChecksStarted == 0) UpdateWindow->CheckForUpdates();
}

void UpdateDownloadVersion(const char* Version) {
  if (UpdateWindow) UpdateWindow->DownloadVersion(QString::fromUtf8(Version));
}

void UpdateDownloadFinished() {
  if (UpdateWindow) UpdateWindow->DownloadCompleted();
}

// Last check before the frame starts the installer. Returns at once when no installer was handed
// over or no restart is wanted.
void RecheckInstallerAtExit() {
  if (!InstallerPath[0] || !RestartRequested) return;
  // The order matters: the path must still be that of the held copy, the copy must pass the full
  // check again, and then it is made launchable. On success the descriptor stays open, since the
  // launch path refers to it.
  if (LaunchCopy >= 0 && InstallerPath == InstallerLaunchPath(LaunchCopy) &&
      VerifyInstallerCopy(LaunchCopy, InstallerShown, InstallerVersion).Valid() && MakeInstallerLaunchable(LaunchCopy))
    return;
  const QByteArray shown = QFile::encodeName(InstallerShown);
  std::fprintf(stderr, "Digital signature invalid: %s\n", shown.constData());
  DebugPrint("Zv4: the installer %s is not started: its signature does not hold\n", shown.constData());
  CloseCopy(LaunchCopy);
  // Clearing both the path and the request cancels the start and the restart with it.
  InstallerPath[0] = 0;
  RestartRequested = false;
}
