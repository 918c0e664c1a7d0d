// Load memory from file (see LoadMemory.h).
#include "LoadMemory.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <unistd.h>

#include <cerrno>

#include "OutsideTextView.h"
#include "SafeFile.h"
#include "SaveMemory.h"
#include "Sdb.h"
#include "ZvPreferences.h"
#include "TargetMemory.h"
#include "Win32Error.h"
#include "ZvAddressExpr.h"
#include "ZvConfig.h"
#include "ZvEvents.h"
#include "ZvHelpers.h"
#include "ZvMainWindow.h"
#include "ZvMemCommands.h"
#include "ZvPoll.h"
#include "ZvPrint.h"
#include "ZvRangeAccess.h"
#include "ZvRegistry.h"
#include "ZvWidgets.h"

namespace {

// Copies a file into target memory in steps, driven by a dialog. LoadMemoryJob opens the file,
// checks that it fits at the address and writes one block per Step. The dialog keeps path and
// address in ZvConfig and posts itself an event for each step, so the GUI stays responsive and
// Close works during a load. View polls are suspended from Start until the load ends, fails or the
// dialog closes, and Suspended keeps those two calls paired.
QString LocationText(int32_t Kind, uint32_t Address, bool Padded) {
  SdbLocation L(Kind, Address);
  return QString::fromLatin1(L.Text(Padded));
}

}  // namespace

// ---- the job

bool LoadMemoryJob::Open(const QString& Path, int32_t Kind, uint32_t Address, QString* Error) {
  // A job can be opened again after a failure, so a file still open from before is released first.
  Close();
  // Through the one bounded reader's opening: a pipe or a device is refused, never waited
  // on; the file's size (checked against the range below) bounds what is read.
  Name = Path;
  // An empty path never reaches OpenPlainFile, so this preset makes it reported like a missing
  // file.
  int Err = ENOENT;
  const int Fd = Path.isEmpty() ? -1 : safefile::OpenPlainFile(QFile::encodeName(Path).toStdString(), true, nullptr, &Err);
  if (Fd < 0 || !File.open(Fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    // AutoCloseHandle passes the descriptor to File only when open succeeds; after a failed open
    // it has to be closed here.
    if (Fd >= 0) close(Fd);
    // The bounded reader's one line: a folder, a pipe or a missing file is named as such.
    *Error = QString::fromStdString(safefile::CannotReadLine(Path.toLocal8Bit().toStdString(), Err));
    return false;
  }
  // The whole file's bytes must fit the space from Address on: checked before the first
  // byte is written.
  RangeRules Rules;
  Rules.Write = true;
  // An empty file is accepted: the first Step reads 0 bytes and reports kDone without writing.
  Rules.EmptyAllowed = true;
  std::string Refusal;
  if (!CheckTargetRange(Kind, Address, uint64_t(File.size()), Rules, &Range, &Refusal)) {
    *Error = QString::fromStdString(Refusal) + "; nothing written";
    File.close();
    return false;
  }
  LocKind = Kind;
  Next = Address;
  Size = uint32_t(File.size());
  return true;
}

void LoadMemoryJob::Close() {
  if (File.isOpen()) File.close();
}

// Writes at most kTransferStep bytes per call. The end is noticed only by the read that returns 0,
// so a file that fits one block takes two calls: kGoing, then kDone. Each failure closes the file,
// so a further call fails as well.
LoadMemoryJob::Status LoadMemoryJob::Step(QString* Error) {
  if (!File.isOpen()) {
    *Error = "No file open";
    return kFailed;
  }
  char Buffer[kTransferStep];
  const qint64 Read = File.read(Buffer, kTransferStep);
  if (Read < 0) {
    *Error = QString::asprintf("Cannot read %s: %s", Name.toLocal8Bit().constData(),
                               File.errorString().toLocal8Bit().constData());
    Close();
    return kFailed;
  }
  if (Read == 0) {
    Close();
    return kDone;
  }
  // Bytes written so far, which is also the offset of this block in Range: First 0x1000 and Next
  // 0x1400 give 0x400.
  const uint64_t Done = uint64_t(Next - Range.First());
  if (Done + uint64_t(Read) > Range.Length()) {  // the file grew since it was opened
    *Error = QString::asprintf("%s grew while it was read", Name.toLocal8Bit().constData());
    Close();
    return kFailed;
  }
  WriteVerdict Verdict;
  if (!WriteRange(Range.Part(Done, uint64_t(Read)), Buffer, &Verdict)) {
    // Counted as every write, fill and move counts: loaded only what the memory holds; a
    // step the link did not finish may have landed in part.
    WriteTally Tally;
    // Without an answer the block counts as not reached; otherwise it was attempted in full and
    // the verdict tells what was stored. With 0x800 bytes done and a block of 0x400, Reached is
    // 0x800 or 0xC00, and Rest starts there.
    Tally.Reached = Verdict.NoAnswer ? Done : Done + uint64_t(Read);
    if (!Verdict.NoAnswer) Tally.Add(Verdict, Done);
    const TargetRange Rest = Range.Part(Tally.Reached, Range.Length() - Tally.Reached);
    const std::string Counted = Tally.Text("loaded", Range.Length(), Range.Space(), Range.First());
    const std::string RestText = LocationText(LocKind, Rest.First(), false).toStdString() + ".." +
                                 LocationText(LocKind, Range.Last(), false).toStdString();
    *Error = QString::fromStdString(
        Verdict.NoAnswer ? "the target did not answer; " + Counted + "; " + RestText + " may not be written"
                         : Rest.Empty() ? Counted : Counted + "; " + RestText + " not written");
    Close();
    return kFailed;
  }
  Next += uint32_t(Read);
  return kGoing;
}

// ---- the dialog

ZvLoadTransferWindow::ZvLoadTransferWindow(QWidget* Parent) : QDialog(Parent) {
  setObjectName("ZvLoadTransferForm");
  setWindowTitle("Load Memory From File");
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
  setAttribute(Qt::WA_DeleteOnClose);
  resize(518, 214);

  FileGroup = new QGroupBox("Source File");
  FileGroup->setObjectName("FileGroup");
  FileEdit = new QLineEdit;
  FileEdit->setObjectName("FileEdit");
  BrowseButton = new QPushButton("...");
  BrowseButton->setObjectName("BrowseButton");
  BrowseButton->setMaximumSize(23, 23);
  auto* FileLayout = new QHBoxLayout(FileGroup);
  FileLayout->addWidget(FileEdit, 1);
  FileLayout->addWidget(BrowseButton);

  AreaGroup = new QGroupBox("Destination");
  AreaGroup->setObjectName("AreaGroup");
  AdrLabel = new QLabel("Address:");
  AdrEdit = new QLineEdit;
  AdrEdit->setObjectName("AdrEdit");
  AdrEdit->setMaxLength(15);
  auto* AreaLayout = new QHBoxLayout(AreaGroup);
  AreaLayout->addWidget(AdrLabel);
  AreaLayout->addWidget(AdrEdit);
  AreaLayout->addStretch();

  const TransferDialogParts Parts = BuildTransferDialog(this, FileGroup, AreaGroup);
  ProgressGroup = Parts.ProgressGroup;
  ProgressLabel = Parts.ProgressLabel;
  ProgressBar = Parts.ProgressBar;
  StartButton = Parts.StartButton;
  CloseButton = Parts.CloseButton;

  ZvConfigRecord& c = ZvConfig;
  // Cut to the limit that on_FileEdit_textChanged applies, so edit and configuration agree from
  // the start.
  if (c.TransferLoadFile.size() > size_t(kTransferPathMax)) c.TransferLoadFile.resize(size_t(kTransferPathMax));
  FileEdit->setText(QString::fromStdString(c.TransferLoadFile));
  AdrEdit->setText(LocationText(int32_t(c.LoadAddress.Kind), c.LoadAddress.Value, false));
  // The texts were set before the slots are connected, so no handler has run for them. The address
  // handler is therefore called by hand below to set AddressValid.
  QMetaObject::connectSlotsByName(this);
  on_AdrEdit_textChanged(AdrEdit->text());
  UpdateStart();
}

ZvLoadTransferWindow::~ZvLoadTransferWindow() {
  // Covers a dialog destroyed without passing through done(); otherwise the polls would stay
  // suspended.
  if (Suspended) ResumeViewPolls();
}

void ZvLoadTransferWindow::UpdateStart() {
  StartButton->setEnabled(!Running && !ZvConfig.TransferLoadFile.empty() && AddressValid);
}

void ZvLoadTransferWindow::on_FileEdit_textChanged(const QString& Text) {
  ZvConfig.TransferLoadFile = Text.left(kTransferPathMax).toStdString();
  UpdateStart();
}

void ZvLoadTransferWindow::on_AdrEdit_textChanged(const QString& Text) {
  // The whole text, an address in a space that can be written (the file's length is
  // checked when the load starts).
  RangeRules Rules;
  Rules.Write = true;
  TargetRange At;
  const QByteArray Expr = Text.trimmed().toLocal8Bit();
  AddressValid = ParseTargetRange(std::string_view(Expr.constData(), size_t(Expr.size())), Rules, kResolveSilent, &At,
                                  nullptr);
  // Only a valid address is stored, so the configuration keeps the last good one while the user is
  // typing.
  if (AddressValid) ZvConfig.LoadAddress = {uint32_t(At.Space()), At.First()};
  UpdateStart();
}

void ZvLoadTransferWindow::on_BrowseButton_clicked(bool) {
  QFileDialog Dialog(this);
  Dialog.setFileMode(QFileDialog::ExistingFile);
  Dialog.setViewMode(QFileDialog::Detail);
  Dialog.setNameFilters({"BIN files (*.bin)", "All files (*)"});
  Dialog.setOptions(QFileDialog::DontResolveSymlinks | QFileDialog::DontUseNativeDialog |
                    QFileDialog::DontUseCustomDirectoryIcons);
  if (!FileEdit->text().isEmpty()) Dialog.selectFile(QFileInfo(FileEdit->text()).absoluteFilePath());
  const QString File = ExecWithFolderHistory(Dialog);
  // Setting the text triggers on_FileEdit_textChanged, which stores the path. An empty result
  // leaves the old path in place.
  if (!File.isEmpty()) FileEdit->setText(File);
}

void ZvLoadTransferWindow::SetInputsEnabled(bool On) {
  FileGroup->setEnabled(On);
  AreaGroup->setEnabled(On);
  // Must be set before UpdateStart, which reads it.
  Running = !On;
  UpdateStart();
}

void ZvLoadTransferWindow::on_StartButton_clicked(bool) {
  if (!AddressValid) return;
  const LocationPair& At = ZvConfig.LoadAddress;
  QString Error;
  if (!Job.Open(QString::fromStdString(ZvConfig.TransferLoadFile), int32_t(At.Kind), At.Value, &Error)) {
    ZvSetPlainText(ProgressLabel, Error);
    return;
  }
  // Kept for the progress calculation in customEvent, which needs the distance from the first
  // address.
  Start = At.Value;
  ProgressBar->setRange(0, 1000);
  ProgressBar->setValue(0);
  SetInputsEnabled(false);
  // The flag prevents a second suspend without a resume in between.
  if (!Suspended) SuspendViewPolls();
  Suspended = true;
  QCoreApplication::postEvent(this, new ZvCustomEvent(kTransferStepEvent));
}

void ZvLoadTransferWindow::customEvent(QEvent* Event) {
  if (Event->type() != QEvent::Type(kTransferStepEvent)) {
    QDialog::customEvent(Event);
    return;
  }
  Event->accept();
  // A step event can still be queued when the dialog has finished; it is dropped here.
  if (!Running) return;
  ZvSetPlainText(ProgressLabel, "Address " + LocationText(Job.Kind(), Job.Address(), true));
  const uint32_t Size = Job.FileSize();
  // Progress in thousandths: 0x200 of 0x800 bytes give 512 * 1000 / 2048 = 250. The product is
  // taken in 64 bits, since it would overflow 32 bits after about 4 MB, and an empty file must not
  // divide by 0.
  ProgressBar->setValue(Size ? int(uint64_t(Job.Address() - Start) * 1000 / Size) : 0);
  QString Error;
  switch (Job.Step(&Error)) {
    case LoadMemoryJob::kGoing:
      QCoreApplication::postEvent(this, new ZvCustomEvent(kTransferStepEvent));
      break;
    case LoadMemoryJob::kDone:
      Running = false;
      // accept() leads to done(), which resumes the polls.
      accept();
      break;
    case LoadMemoryJob::kFailed:
      ZvSetPlainText(ProgressLabel, Error);
      ZvPrint("Load memory: %s\n", Error.toLocal8Bit().constData());
      if (Suspended) ResumeViewPolls();
      Suspended = false;
      // The dialog stays open with the message, so the user can change file or address and start
      // again.
      SetInputsEnabled(true);
      break;
  }
}

void ZvLoadTransferWindow::on_CloseButton_clicked(bool) { reject(); }

// accept() and reject() both pass through here, so closing during a load also resumes the polls
// and closes the file. Blocks already written stay in target memory.
void ZvLoadTransferWindow::done(int Result) {
  if (Suspended) ResumeViewPolls();
  Suspended = false;
  Running = false;
  Job.Close();
  QDialog::done(Result);
}

int OpenLoadTransferWindow() {
  auto* Dialog = new ZvLoadTransferWindow(MainWindow);
  // With WA_DeleteOnClose set, Qt deletes the dialog when exec() ends, so the pointer must not be
  // used or deleted afterwards.
  return Dialog->exec();
}

ZV_COMPONENT(LoadMemory, kLayerViews) {
  AddActionHandler("actionLoad_memory_from_file", [] { OpenLoadTransferWindow(); });
}
