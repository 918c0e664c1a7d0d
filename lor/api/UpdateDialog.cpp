/*
 * Builds the update window and joins it to an UpdateSession in both directions. Widgets are kept
 * in a map by item id, so the session can set texts and enable controls by number, and button
 * clicks, Esc and the close box go back to it as commands. Transport events enter through a static
 * callback that carries no window pointer; it finds the window in a global guarded by a mutex and
 * queues the call to the window's thread. The session starts on the first show event, and the
 * window really closes only after the session has called EndDialog.
 */
#include "UpdateDialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCompleter>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPointer>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <mutex>

#include "Clock.h"
#include "OutsideTextView.h"
#include "DebugTrace.h"
#include "Win32Error.h"
#include "ZvResources.h"

namespace lor {

namespace {
// Guards g_Active between the transport's callback and the constructor and destructor. The
// callback holds it while it posts, so the window it found cannot finish its destructor in the
// meantime.
std::mutex g_Lock;
QPointer<UpdateDialog> g_Active;  // the window the transport's events go to
}  // namespace

// Only the low byte of Event selects the call, so 0x102 is handled as 2, mails waiting. Other
// codes, and events that come while no window is registered, are dropped; the result is 0 in each
// case.
int32_t UpdateDialog::TransportEvent(int32_t Event, int32_t) {
  std::lock_guard<std::mutex> hold(g_Lock);
  UpdateDialog* d = g_Active.data();
  if (!d) return 0;
  switch (Event & 0xFF) {
    case 0:
      // Queued, so the session never runs on the transport's thread or inside one of its own calls
      // into the transport, and the lock is free again by the time the session acts.
      QMetaObject::invokeMethod(d, [d] { d->Logic->DeviceAbsent(); }, Qt::QueuedConnection);
      break;
    case 1:
      QMetaObject::invokeMethod(d, [d] { d->Logic->DevicePresent(); }, Qt::QueuedConnection);
      break;
    case 2:
      QMetaObject::invokeMethod(d, [d] { d->Logic->MailsWaiting(); }, Qt::QueuedConnection);
      break;
    default:
      break;
  }
  return 0;
}

UpdateDialog::UpdateDialog(QWidget* Parent, UpdateLog& Log, const std::string& Transport,
                           const std::string& DevicePath, const char* FileArg)
    : QDialog(Parent) {
  ZvInitResources();
  setWindowTitle(QString::fromStdString(LorText(110)));
  setWindowIcon(QIcon(":/lor_device_32x32.png"));
  setWindowFlags(Qt::Window | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  auto* top = new QVBoxLayout(this);
  top->setContentsMargins(6, 6, 6, 6);
  top->setSpacing(3);

  auto* device = new QGroupBox(this);
  auto* grid = new QGridLayout(device);
  grid->setContentsMargins(6, 6, 6, 6);
  grid->setSpacing(3);
  // Creates a label and registers it under Id, which is how SetText finds it later. The width of
  // 360 is a default that the percent and remaining time labels lower below.
  auto label = [&](int Id, QWidget* Owner) {
    auto* l = new QLabel(Owner);
    l->setMinimumWidth(360);
    Items[Id] = l;
    return l;
  };
  auto* chip = new QLabel(device);
  chip->setPixmap(QPixmap(":/lor_device_32x32.png"));
  grid->addWidget(chip, 0, 0, 2, 1, Qt::AlignTop);
  grid->addWidget(label(kDeviceName, device), 0, 1, 1, 2);
  grid->addWidget(label(kDeviceVersion, device), 1, 1, 1, 2);
  auto* fileIcon = new QLabel(device);
  fileIcon->setPixmap(QPixmap(":/lor_file_32x32.png"));
  grid->addWidget(fileIcon, 2, 0, 2, 1, Qt::AlignTop);
  File = new QLineEdit(device);
  File->setObjectName("file");
  auto* completer = new QCompleter(this);
  auto* files = new QFileSystemModel(completer);
  files->setRootPath(QDir::currentPath());
  completer->setModel(files);
  File->setCompleter(completer);
  Items[kFileField] = File;
  grid->addWidget(File, 2, 1);
  auto* browse = new QPushButton("...", device);
  browse->setFixedWidth(28);
  Items[kBrowse] = browse;
  grid->addWidget(browse, 2, 2);
  grid->addWidget(label(kFileVersion, device), 3, 1, 1, 2);
  top->addWidget(device);

  auto* progress = new QGroupBox(this);
  auto* pv = new QGridLayout(progress);
  pv->setContentsMargins(6, 6, 6, 6);
  pv->setSpacing(3);
  pv->addWidget(label(kStatus, progress), 0, 0, 1, 2);
  auto* percent = label(kPercent, progress);
  percent->setMinimumWidth(60);
  pv->addWidget(percent, 1, 0);
  auto* remaining = label(kRemaining, progress);
  remaining->setMinimumWidth(120);
  remaining->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  pv->addWidget(remaining, 1, 1);
  Bar = new QProgressBar(progress);
  Bar->setTextVisible(false);
  pv->addWidget(Bar, 2, 0, 1, 2);
  top->addWidget(progress);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  // Auto default is switched off because a dialog's push buttons would otherwise take Enter when
  // focused; Enter belongs to the close button, made the default below. The click handler reads
  // Logic when it runs, so the session may be created after the buttons.
  auto button = [&](int Id, int Text) {
    auto* b = new QPushButton(QString::fromStdString(LorText(Text)), this);
    b->setAutoDefault(false);
    Items[Id] = b;
    buttons->addWidget(b);
    connect(b, &QPushButton::clicked, this, [this, Id] { Logic->Command(Id); });
    return b;
  };
  button(kRevert, 160);
  button(kUpdate, 161);
  button(kClose, 162)->setDefault(true);
  top->addLayout(buttons);

  Logic = std::make_unique<UpdateSession>(*this, Log, Transport, DevicePath, FileArg);
  connect(browse, &QPushButton::clicked, this, [this] {
    const QString chosen = QFileDialog::getOpenFileName(
        this, QString(), File->text(),
        QString::fromStdString(LorText(170) + " (*.??x);;" + LorText(171) + " (*.*)"), nullptr,
        QFileDialog::ReadOnly);
    // A cancelled file dialog returns an empty string; the path already in the field is then
    // processed again, so a file edited by hand is also picked up this way.
    Logic->Browsed(chosen.isEmpty() ? File->text().toStdString() : chosen.toStdString());
  });
  {
    std::lock_guard<std::mutex> hold(g_Lock);
    // A window opened later takes the events over from an earlier one, since a single pointer is
    // kept.
    g_Active = this;
  }
}

// The window is taken out of g_Active before the session is destroyed, and only if no newer window
// has replaced it. The lock must be released before Logic.reset(): an event raised while the
// transport shuts down takes the same mutex, which is not recursive.
UpdateDialog::~UpdateDialog() {
  {
    std::lock_guard<std::mutex> hold(g_Lock);
    if (g_Active == this) g_Active = nullptr;
  }
  Logic.reset();  // unbinds the transport, whose last events find no window
}

QWidget* UpdateDialog::Item(int Id) const {
  auto it = Items.find(Id);
  return it == Items.end() ? nullptr : it->second;
}

// Show events can come more than once for a window; Started lets just the first one open the
// session, as another Opened would start the load of the transport again.
void UpdateDialog::showEvent(QShowEvent* Event) {
  QDialog::showEvent(Event);
  if (Started) return;
  Started = true;
  Logic->Opened();
}

// Esc does not close the window: it is passed on as command 2, which the session counts.
void UpdateDialog::reject() { Logic->Command(2); }

// The close box is refused at first and passed on as -1, so the session can send a pending revert
// and unload the transport. Its EndDialog call sets Closing, and from then on close events go
// through.
void UpdateDialog::closeEvent(QCloseEvent* Event) {
  if (Closing) return QDialog::closeEvent(Event);
  Event->ignore();
  Logic->Command(-1);
}

void UpdateDialog::SetText(int Id, const std::string& Text) {
  // The device's name and version come from the device, a file's from its file.
  if (auto* l = qobject_cast<QLabel*>(Item(Id))) ZvSetPlainText(l, QString::fromStdString(Text));
}

void UpdateDialog::Enable(int Id, bool On) {
  if (QWidget* w = Item(Id)) w->setEnabled(On);
}

std::string UpdateDialog::FileField() { return File->text().toStdString(); }

// The cursor goes to the end so that a long path shows its file name.
void UpdateDialog::SetFileField(const std::string& Text) {
  File->setText(QString::fromStdString(Text));
  File->setCursorPosition(File->text().size());
}

// Finds the smallest shift that makes Total fit an int: 3000000000 is above 2147483647, so Shift
// becomes 1 and the range 1500000000. Positions are shifted by the same amount, so the range has
// to be set before them.
void UpdateDialog::SetProgressRange(uint64_t Total) {
  Shift = 0;
  while ((Total >> Shift) > uint64_t(INT32_MAX)) ++Shift;
  Bar->setRange(0, int(Total >> Shift));
}

void UpdateDialog::SetProgressPosition(uint64_t Position) { Bar->setValue(int(Position >> Shift)); }

void UpdateDialog::StartTimer(int Id, int Ms) { Timers.Start(Id, Ms); }

void UpdateDialog::KillTimer(int Id) { Timers.Kill(Id); }

// Runs the command after the current session call has returned, so a state change that posts one
// is completed first.
void UpdateDialog::PostCommand(int Id) {
  QMetaObject::invokeMethod(this, [this, Id] { Logic->Command(Id); }, Qt::QueuedConnection);
}

void UpdateDialog::EndDialog() {
  Closing = true;
  done(Logic->Succeeded() ? QDialog::Accepted : QDialog::Rejected);
}

// The text is traced in any case, but without a user the modal box would block the run forever, so
// it is left out. While the box is open its own event loop keeps delivering timers and queued
// transport events.
void UpdateDialog::ErrorBox(uint32_t Code, const std::string& Caption) {
  const char* text = Win32ErrorText(Code);
  DebugPrint("ErrorBox: %s: %s\n", Caption.c_str(), text);
  if (Unattended()) return;
  QMessageBox box(QMessageBox::Critical, QString::fromStdString(Caption), QString::fromUtf8(text), QMessageBox::Ok, this);
  ZvPlainBox(&box);
  box.setWindowFlag(Qt::WindowStaysOnTopHint);
  box.exec();
}

// These two Qt platforms draw on no screen, so nobody can press a button; the session then ends by
// timer where it would otherwise wait for a user.
bool UpdateDialog::Unattended() const {
  const QString platform = QGuiApplication::platformName();
  return platform == "offscreen" || platform == "minimal";
}

uint64_t UpdateDialog::NowMs() const { return zvclock::NowNs() / 1000000; }

LorCallback UpdateDialog::Callback() { return &UpdateDialog::TransportEvent; }

}  // namespace lor
