/*
 * Builds the window, passes its show, close and timer events to the StatusSession in Logic, and
 * carries the session's output back into the table. The transport reports through a plain function
 * without a context argument, so the window is found through g_ActiveStatus, guarded by
 * g_StatusLock. Events from there are queued to the window's own thread, where the session does
 * its work.
 */
#include "StatusDialog.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "DebugTrace.h"
#include "DynLib.h"
#include "Process.h"
#include "UpdateSession.h"
#include "ZvResources.h"

namespace lor {

namespace {
std::mutex g_StatusLock;
QPointer<StatusDialog> g_ActiveStatus;
}  // namespace

// The low byte of Event selects the call, so 0x0102 counts as 2, mails waiting; values above 2 are
// ignored. Holding the lock while posting keeps the destructor from finishing in between, and Qt
// drops queued calls whose target object is gone.
int32_t StatusDialog::TransportEvent(int32_t Event, int32_t) {
  std::lock_guard<std::mutex> hold(g_StatusLock);
  StatusDialog* d = g_ActiveStatus.data();
  if (!d) return 0;
  const int kind = Event & 0xFF;
  if (kind > 2) return 0;
  QMetaObject::invokeMethod(d, [d, kind] {
    if (kind == 0) d->Logic->DeviceAbsent();
    else if (kind == 1) d->Logic->DevicePresent();
    else d->Logic->MailsWaiting();
  }, Qt::QueuedConnection);
  return 0;
}

StatusDialog::StatusDialog(const std::string& Transport) {
  ZvInitResources();
  setWindowTitle(QString::fromStdString(LorText(200)));
  setWindowIcon(QIcon(":/lor_device_32x32.png"));
  auto* top = new QVBoxLayout(this);
  top->setContentsMargins(6, 6, 6, 6);
  top->setSpacing(3);
  auto* frame = new QGroupBox(this);
  auto* inner = new QVBoxLayout(frame);
  inner->setContentsMargins(6, 6, 6, 6);
  Rows = new QTreeWidget(frame);
  Rows->setRootIsDecorated(false);
  Rows->setSelectionMode(QAbstractItemView::SingleSelection);
  Rows->setSelectionBehavior(QAbstractItemView::SelectRows);
  Rows->setHeaderLabels({QString::fromStdString(LorText(201)), QString::fromStdString(LorText(202)),
                         QString::fromStdString(LorText(203))});
  Rows->header()->resizeSection(0, 300);
  Rows->header()->resizeSection(1, 150);
  Rows->setMinimumSize(560, 160);
  inner->addWidget(Rows);
  top->addWidget(frame);
  auto* bottom = new QHBoxLayout;
  auto* language = new QComboBox(this);
  language->addItem(QString::fromStdString(LorText(101)));
  bottom->addWidget(language);
  bottom->addStretch(1);
  auto* close = new QPushButton(QString::fromStdString(LorText(162)), this);
  // The button goes through done, so that the session is closed before the dialog ends.
  connect(close, &QPushButton::clicked, this, [this] { done(0); });
  bottom->addWidget(close);
  top->addLayout(bottom);
  Logic = std::make_unique<StatusSession>(*this, Transport);
  // The pointer is set last, so an event that finds the window also finds Logic and Rows in place.
  std::lock_guard<std::mutex> hold(g_StatusLock);
  g_ActiveStatus = this;
}

// The pointer is cleared first so that no new events are posted, and only if no later window has
// replaced it. Logic is then dropped by hand: members are destroyed in reverse order, and Timers
// would otherwise go before the session that uses them through this view.
StatusDialog::~StatusDialog() {
  {
    std::lock_guard<std::mutex> hold(g_StatusLock);
    if (g_ActiveStatus == this) g_ActiveStatus = nullptr;
  }
  Logic.reset();
}

// Qt can show a window more than once, for instance after hiding it; Started lets the session open
// only the first time.
void StatusDialog::showEvent(QShowEvent* Event) {
  QDialog::showEvent(Event);
  if (!Started) {
    Started = true;
    Logic->Opened();
  }
}

// Escape and the window's close button also arrive here through QDialog::reject, so each of these
// ways out gives up the transport and its lock.
void StatusDialog::done(int Result) {
  Logic->Close();
  QDialog::done(Result);
}

// Missing rows are added up to the one asked for: row 2 in an empty list creates three. The
// session can thus write a row without creating it first.
void StatusDialog::SetCell(int Row, int Column, const std::string& Text) {
  while (Rows->topLevelItemCount() <= Row) new QTreeWidgetItem(Rows);
  Rows->topLevelItem(Row)->setText(Column, QString::fromStdString(Text));
}

void StatusDialog::DeleteRows() { Rows->clear(); }

void StatusDialog::StartTimer(int Id, int Ms) { Timers.Start(Id, Ms); }

void StatusDialog::KillTimer(int Id) { Timers.Kill(Id); }

// The address of a function in this library leads to the library's own folder, whatever program
// has loaded it. The working directory is read for the log line alone.
void StatusDialog::StartUpdater(const std::string& Transport) {
  // The updater program beside this library, by absolute path and argument vector.
  const std::string program = ModuleDirOf(reinterpret_cast<const void*>(&StatusDialog::TransportEvent)) + "/LorUpdate";
  char cwd[4096];
  DebugPrint("Lor: Running: %s\\%s %s autoselect\n", getcwd(cwd, sizeof cwd) ? cwd : ".", program.c_str(),
             Transport.c_str());
  pid_t pid = 0;
  if (StartProcess(program, {Transport, "autoselect"}, &pid) == 0) {
    // Reaped by a thread of its own, so that no zombie stays behind.
    std::thread([pid] { WaitProcess(pid, -1, nullptr); }).detach();
  }
}

LorCallback StatusDialog::Callback() { return &StatusDialog::TransportEvent; }

}  // namespace lor
