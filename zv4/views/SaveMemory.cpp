// Save memory to file (see SaveMemory.h).
#include "SaveMemory.h"
#include "OutsideTextView.h"
#include "TargetMemory.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <QFormLayout>
#include <cerrno>
#include <cstdlib>

#include "Sdb.h"
#include "ZvPreferences.h"
#include "Win32Error.h"
#include "ZvAddressExpr.h"
#include "ZvCommandLine.h"
#include "ZvConfig.h"
#include "ZvEvents.h"
#include "ZvHelpers.h"
#include "ZvMainWindow.h"
#include "ZvPoll.h"
#include "ZvPrint.h"
#include "ZvProjectWrite.h"
#include "ZvRegistry.h"
#include "ZvWidgets.h"

namespace {

// Saves a range of target memory to a file, as raw bytes or as Intel Hex. The dialog keeps its
// inputs in ZvConfig; Start opens the target file, hands it to SaveMemoryJob and posts the dialog
// an event, and customEvent runs one job step per event until the job is done or has failed.
// Binary data goes to the file chunk by chunk, while hex records are collected, sorted and written
// at the end. Only Commit puts the file in place; a failed step or a cancel drops it. View polls
// stay suspended while a save runs, with Suspended keeping both calls paired.
QString LocationText(int32_t Kind, uint32_t Address, bool Padded) {
  SdbLocation L(Kind, Address);
  return QString::fromLatin1(L.Text(Padded));
}

}  // namespace

// ---- the job

SaveMemoryJob::~SaveMemoryJob() { Cancel(); }

// Also serves as the reset at the start of both Open overloads and runs in the destructor, so it
// has to cope with a job that never opened a file.
void SaveMemoryJob::Cancel() {
  File.Abort();  // drops the private new file: Path stays as it was
  Opened = false;
  Records = HexFreeRecords(Records);
  HexText.clear();
  HexSorted = false;
}

bool SaveMemoryJob::Open(const QString& Path, uint32_t F, int32_t Kind, uint32_t Address, uint32_t Size,
                         QString* Error) {
  Cancel();
  safefile::WriteTarget Target;
  // An empty path is reported as a missing file without trying to open anything.
  const int Err = Path.isEmpty() ? ENOENT : Target.Open(Path.toLocal8Bit().toStdString());
  if (Err) {
    *Error = QString::asprintf("Cannot create %s: %s", Path.toLocal8Bit().constData(),
                               safefile::FailureText(Err).c_str());
    return false;
  }
  // Hands the opened target over; the other overload checks the range and creates the file.
  return Open(std::move(Target), F, Kind, Address, Size, Error);
}

bool SaveMemoryJob::Open(safefile::WriteTarget Target, uint32_t F, int32_t Kind, uint32_t Address, uint32_t Size,
                         QString* Error) {
  Cancel();
  const QString Path = QString::fromLocal8Bit(Target.Path().c_str());
  // The range is checked before a file is made: in a space the CPU has, not past its end.
  std::string Refusal;
  // Only the verdict is needed, so no place for the checked range is passed.
  if (!CheckTargetRange(Kind, Address, Size, RangeRules{}, nullptr, &Refusal)) {
    *Error = QString::fromStdString(Refusal) + "; nothing saved";
    return false;
  }
  FilePath = Path;
  // Through the one file helper, in the folder opened once: a link in Path's place is
  // refused, not followed.
  const int Err = File.Open(Target, safefile::FileWriter::Options{});
  if (Err) {
    *Error = QString::asprintf("Cannot create %s: %s", Path.toLocal8Bit().constData(),
                               safefile::FailureText(Err).c_str());
    return false;
  }
  // Set once nothing can fail any more; after a refused Open the flag is still false and Step
  // answers "No file open".
  Opened = true;
  // A format value other than hex is taken as binary.
  Format = F == kSaveFormatHex ? kSaveFormatHex : kSaveFormatBinary;
  LocKind = Kind;
  Next = Address;
  Left = Size;
  return true;
}

// Callers build Text before the call, so a message taken from File.Error() describes the failed
// write and not the abort that follows.
SaveMemoryJob::Status SaveMemoryJob::Fail(QString* Error, const QString& Text) {
  *Error = Text;
  Cancel();
  return kFailed;
}

SaveMemoryJob::Status SaveMemoryJob::SortHex(QString* Error) {
  if (!Opened) return Fail(Error, "No file open");
  // Nothing to do for binary, while bytes are left to read, or when the text is ready. This lets
  // the dialog call it ahead of Step without sorting twice.
  if (Format != kSaveFormatHex || Left > 0 || HexSorted) return kGoing;
  uint8_t* Text = nullptr;
  uint32_t Size = 0;
  uint32_t Rc = HexSortRecords(&Records);
  // Each stage runs only when the one before returned 0, so Rc keeps the first error.
  if (!Rc) Rc = HexBlockRecords(&Records, 16);
  if (!Rc) Rc = HexWriteRecords(&Text, &Size, Records);
  // Freed before Rc is checked, because success and failure both end the use of the list.
  Records = HexFreeRecords(Records);
  if (Rc) {
    // Text is still null when an early stage failed, and free accepts null.
    std::free(Text);
    return Fail(Error, QString::asprintf("Cannot write %s: %s", FilePath.toLocal8Bit().constData(), SysErrorText(Rc)));
  }
  // QByteArray makes its own copy, so the C buffer can be freed right after.
  HexText = QByteArray(reinterpret_cast<const char*>(Text), int(Size));
  std::free(Text);
  HexSorted = true;
  return kGoing;
}

// Each call moves one chunk while bytes are left. The call after the last chunk finishes the file
// and returns kDone, so even a save that fits one chunk takes two calls.
SaveMemoryJob::Status SaveMemoryJob::Step(QString* Error) {
  if (!Opened) return Fail(Error, "No file open");
  const QByteArray Name = FilePath.toLocal8Bit();
  if (Left > 0) {
    const uint32_t Chunk = Left < kTransferStep ? Left : kTransferStep;
    // Binary saves use a record too, simply as the chunk's buffer.
    HexRecord* Record = HexRecordNew(Next, Chunk);
    if (!Record) return Fail(Error, QString::asprintf("Cannot write %s: %s", Name.constData(), SysErrorText(8)));
    if (!ReadTargetMemoryChecked(LocKind, Next, Record->Data(), Chunk)) {
      // The record is not in Records yet, so the Cancel inside Fail would not free it.
      HexFreeRecords(Record);
      return Fail(Error, QString::asprintf("Cannot read %u bytes at %s", Chunk,
                                           LocationText(LocKind, Next, false).toLatin1().constData()));
    }
    if (Format == kSaveFormatBinary) {
      const bool Written = File.Write(Record->Data(), Chunk);
      // Freed before the result is checked, so the failure path does not leak it.
      HexFreeRecords(Record);
      if (!Written)
        return Fail(Error, QString::asprintf("Cannot write %s: %s", Name.constData(),
                                             safefile::FailureText(File.Error()).c_str()));
    } else {
      // Put at the front, so the list runs from the highest address down until SortHex orders it.
      // From here on the job owns the record.
      Record->Next = Records;
      Records = Record;
    }
    Next += Chunk;
    Left -= Chunk;
    return kGoing;
  }
  if (Format == kSaveFormatHex) {
    // Sorts here when the caller has not done so, which keeps the job usable without the dialog.
    if (!HexSorted && SortHex(Error) == kFailed) return kFailed;
    const bool Written = File.Write(HexText.constData(), size_t(HexText.size()));
    HexText.clear();
    if (!Written)
      return Fail(Error, QString::asprintf("Cannot write %s: %s", Name.constData(),
                                           safefile::FailureText(File.Error()).c_str()));
  }
  // The job is over whatever Commit returns: another Step would report that no file is open.
  Opened = false;
  if (const int Err = File.Commit())
    return Fail(Error, QString::asprintf("Cannot write %s: %s", Name.constData(), safefile::FailureText(Err).c_str()));
  // A notice does not make the save fail; it is printed and the result is still kDone.
  if (!File.Notice().empty()) ZvPrint("%s: %s.\n", Name.constData(), File.Notice().c_str());
  return kDone;
}

// ---- the dialog

ZvSaveTransferWindow::ZvSaveTransferWindow(QWidget* Parent) : QDialog(Parent) {
  setObjectName("ZvSaveTransferForm");
  setWindowTitle("Save Memory to File");
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
  setAttribute(Qt::WA_DeleteOnClose);
  resize(518, 296);

  FileGroup = new QGroupBox("Destination File");
  FileGroup->setObjectName("FileGroup");
  FileEdit = new QLineEdit;
  FileEdit->setObjectName("FileEdit");
  BrowseButton = new QPushButton("...");
  BrowseButton->setObjectName("BrowseButton");
  BrowseButton->setMaximumSize(23, 23);
  BinButton = new QRadioButton("Binary");
  BinButton->setObjectName("BinButton");
  BinButton->setChecked(true);
  HexButton = new QRadioButton("Intel Hex");
  HexButton->setObjectName("HexButton");
  auto* FileLayout = new QVBoxLayout(FileGroup);
  auto* FileRow = new QHBoxLayout;
  FileRow->addWidget(FileEdit, 1);
  FileRow->addWidget(BrowseButton);
  FileLayout->addLayout(FileRow);
  auto* FormatRow = new QHBoxLayout;
  FormatRow->addWidget(BinButton);
  FormatRow->addWidget(HexButton);
  FormatRow->addStretch();
  FileLayout->addLayout(FormatRow);

  AreaGroup = new QGroupBox("Source Area");
  AreaGroup->setObjectName("AreaGroup");
  AdrLabel = new QLabel("Address:");
  AdrEdit = new QLineEdit;
  AdrEdit->setObjectName("AdrEdit");
  AdrEdit->setMaxLength(15);
  SizeLabel = new QLabel("Size:");
  SizeEdit = new QLineEdit;
  SizeEdit->setObjectName("SizeEdit");
  SizeEdit->setMaxLength(15);
  auto* AreaLayout = new QHBoxLayout(AreaGroup);
  auto* AreaForm = new QFormLayout;
  AreaForm->addRow(AdrLabel, AdrEdit);
  AreaForm->addRow(SizeLabel, SizeEdit);
  AreaLayout->addLayout(AreaForm);
  AreaLayout->addStretch();

  const TransferDialogParts Parts = BuildTransferDialog(this, FileGroup, AreaGroup);
  ProgressGroup = Parts.ProgressGroup;
  ProgressLabel = Parts.ProgressLabel;
  ProgressBar = Parts.ProgressBar;
  StartButton = Parts.StartButton;
  CloseButton = Parts.CloseButton;

  ZvConfigRecord& c = ZvConfig;
  // Cuts the setting itself, to the same limit that on_FileEdit_textChanged applies to typed text.
  if (c.TransferSaveFile.size() > size_t(kTransferPathMax)) c.TransferSaveFile.resize(size_t(kTransferPathMax));
  const SdbLocation Remembered(int32_t(c.SaveAddress.Kind), c.SaveAddress.Value);
  // Remembers the name the dialog opened with; Start compares against it to tell a project's file
  // name from one the user entered.
  StoredFile = QString::fromStdString(c.TransferSaveFile);
  FileEdit->setText(StoredFile);
  if (c.SaveFormat == kSaveFormatHex) HexButton->setChecked(true);
  AdrEdit->setText(LocationText(Remembered.Kind, Remembered.Value, false));
  SizeEdit->setText(QString::asprintf("0x%X", c.SaveSize));
  // Connected only after the fields are filled, so filling them does not write back into ZvConfig
  // through the textChanged slots.
  QMetaObject::connectSlotsByName(this);
  // Called by hand because the text was set before the slot was connected, and AddressValid has to
  // match it before UpdateStart.
  on_AdrEdit_textChanged(AdrEdit->text());
  UpdateStart();
}

ZvSaveTransferWindow::~ZvSaveTransferWindow() {
  if (Suspended) ResumeViewPolls();
}

void ZvSaveTransferWindow::UpdateStart() {
  // Start needs a file name, a nonzero size, a valid address and no save under way. Each slot that
  // changes one of these calls UpdateStart afterwards.
  StartButton->setEnabled(!Running && !ZvConfig.TransferSaveFile.empty() && ZvConfig.SaveSize != 0 && AddressValid);
}

void ZvSaveTransferWindow::on_FileEdit_textChanged(const QString& Text) {
  ZvConfig.TransferSaveFile = Text.left(kTransferPathMax).toStdString();
  UpdateStart();
}

void ZvSaveTransferWindow::on_SizeEdit_textChanged(const QString& Text) {
  // A size that is no number is none (0: Start stays off), never a part of the text read.
  uint64_t Size = 0;
  // The limit passed in keeps the value within 32 bits, so the cast loses nothing.
  ZvConfig.SaveSize = ReadTypedHex(Text, 0xFFFFFFFF, &Size) ? uint32_t(Size) : 0;
  UpdateStart();
}

void ZvSaveTransferWindow::on_AdrEdit_textChanged(const QString& Text) {
  // The whole text, an address in a space the CPU has (the size is checked at the start).
  TargetRange At;
  const QByteArray Expr = Text.trimmed().toLocal8Bit();
  // Runs on each change of the text, hence the silent resolving and no refusal text.
  AddressValid = ParseTargetRange(std::string_view(Expr.constData(), size_t(Expr.size())), RangeRules{},
                                  kResolveSilent, &At, nullptr);
  // Invalid text leaves the last good address in ZvConfig; AddressValid is what keeps that old
  // address from being saved.
  if (AddressValid) ZvConfig.SaveAddress = {uint32_t(At.Space()), At.First()};
  UpdateStart();
}

void ZvSaveTransferWindow::on_BinButton_clicked(bool) { ZvConfig.SaveFormat = kSaveFormatBinary; }
void ZvSaveTransferWindow::on_HexButton_clicked(bool) { ZvConfig.SaveFormat = kSaveFormatHex; }

void ZvSaveTransferWindow::on_BrowseButton_clicked(bool) {
  const bool Hex = ZvConfig.SaveFormat == kSaveFormatHex;
  QFileDialog Dialog(this);
  Dialog.setAcceptMode(QFileDialog::AcceptSave);
  Dialog.setFileMode(QFileDialog::AnyFile);
  Dialog.setViewMode(QFileDialog::Detail);
  // The suffix and the first filter follow the chosen format, so a name typed without an extension
  // gets the fitting one.
  Dialog.setDefaultSuffix(Hex ? "hex" : "bin");
  Dialog.setNameFilters(Hex ? QStringList{"Intel Hex files (*.hex)", "BIN files (*.bin)", "All files (*)"}
                            : QStringList{"BIN files (*.bin)", "Intel Hex files (*.hex)", "All files (*)"});
  Dialog.setOptions(QFileDialog::DontResolveSymlinks | QFileDialog::DontUseNativeDialog |
                    QFileDialog::DontUseCustomDirectoryIcons);
  if (!FileEdit->text().isEmpty()) Dialog.selectFile(QFileInfo(FileEdit->text()).absoluteFilePath());
  const QString File = ExecWithFolderHistory(Dialog);
  // Setting the text fires on_FileEdit_textChanged, which stores the path; a cancelled dialog
  // changes nothing.
  if (!File.isEmpty()) FileEdit->setText(File);
}

void ZvSaveTransferWindow::SetInputsEnabled(bool On) {
  for (QWidget* W : {static_cast<QWidget*>(FileGroup), static_cast<QWidget*>(AreaGroup)}) W->setEnabled(On);
  // Running is the inverse of the inputs' state. With both groups disabled the user cannot edit
  // size or format during a save, and customEvent relies on that because it reads both from
  // ZvConfig at each step.
  Running = !On;
  UpdateStart();
}

void ZvSaveTransferWindow::on_StartButton_clicked(bool) {
  if (!AddressValid) return;
  const LocationPair& At = ZvConfig.SaveAddress;
  // Progress is shown in thousandths, so the range fits an int for any size.
  ProgressBar->setRange(0, 1000);
  ProgressBar->setValue(0);
  QString Error;
  // The project's file name writes outside the project only when the user says so (a new
  // file too); the file goes into the folder the question was about.
  const QString Path = QString::fromStdString(ZvConfig.TransferSaveFile);
  safefile::WriteTarget Target;
  // A name left as it was counts as the project's, and so does one typed back to the same text;
  // any other counts as the user's.
  const int Err = OpenWriteTarget(Path, Path == StoredFile ? PathFrom::Project : PathFrom::User, "Save Memory to File",
                                  &Target);
  // The user declined, which is not an error: the dialog stays open with its inputs enabled.
  if (Err == ECANCELED) {
    ZvSetPlainText(ProgressLabel, "Not saved: the file was left as it is.");
    return;
  }
  if (Err) {
    ZvSetPlainText(ProgressLabel, 
        QString::asprintf("Cannot create %s: %s", Path.toLocal8Bit().constData(), safefile::FailureText(Err).c_str()));
    return;
  }
  // From here the job owns the target. Nothing is suspended or disabled yet, so a refusal can
  // simply return.
  if (!Job.Open(std::move(Target), ZvConfig.SaveFormat, int32_t(At.Kind), At.Value, ZvConfig.SaveSize, &Error)) {
    ZvSetPlainText(ProgressLabel, Error);
    return;
  }
  SetInputsEnabled(false);
  if (!Suspended) SuspendViewPolls();
  Suspended = true;
  // Posted, not called, so this slot returns before the first chunk is read. Qt deletes the event
  // after delivery.
  QCoreApplication::postEvent(this, new ZvCustomEvent(kTransferStepEvent));
}

void ZvSaveTransferWindow::customEvent(QEvent* Event) {
  if (Event->type() != QEvent::Type(kTransferStepEvent)) {
    QDialog::customEvent(Event);
    return;
  }
  Event->accept();
  // A step event may still be queued when the save has ended; it must not touch the job then.
  if (!Running) return;
  ZvSetPlainText(ProgressLabel, "Address " + LocationText(Job.Kind(), Job.Address(), true));
  const uint32_t Size = ZvConfig.SaveSize;
  // Multiplied in 64 bits, since 32 would overflow from about 4.3 million bytes on. With 0x4000 of
  // 0x10000 bytes left this gives 49152 x 1000 / 65536 = 750.
  ProgressBar->setValue(Size ? int(uint64_t(Size - Job.Remaining()) * 1000 / Size) : 0);
  QString Error;
  SaveMemoryJob::Status Status = SaveMemoryJob::kGoing;
  // Sorting is done apart from Step only so that each label can show before the work it names
  // blocks the window.
  if (Job.Remaining() == 0 && ZvConfig.SaveFormat == kSaveFormatHex) {
    ZvSetPlainText(ProgressLabel, "Sorting...");
    ZvProcessEvents();
    Status = Job.SortHex(&Error);
    if (Status != SaveMemoryJob::kFailed) {
      ZvSetPlainText(ProgressLabel, "Writing...");
      ZvProcessEvents();
    }
  }
  // After a sort, Step finds the text ready and just writes and commits it.
  if (Status != SaveMemoryJob::kFailed) Status = Job.Step(&Error);
  switch (Status) {
    case SaveMemoryJob::kGoing:
      // One event per chunk instead of a loop, so that painting and a click on Close get their
      // turn in between.
      QCoreApplication::postEvent(this, new ZvCustomEvent(kTransferStepEvent));
      break;
    case SaveMemoryJob::kDone:
      // Cleared before accept, which calls done: with Running still set, done would cancel a job
      // that has already committed its file.
      Running = false;
      accept();
      break;
    case SaveMemoryJob::kFailed:
      ZvSetPlainText(ProgressLabel, Error);
      ZvPrint("Save memory: %s\n", Error.toLocal8Bit().constData());
      // The dialog stays open after a failure, so polls resume and the inputs come back for
      // another try. The job has already cancelled itself.
      if (Suspended) ResumeViewPolls();
      Suspended = false;
      SetInputsEnabled(true);
      break;
  }
}

void ZvSaveTransferWindow::on_CloseButton_clicked(bool) { reject(); }

// QDialog's accept and reject both end here, as does closing the window, so the clean-up has one
// place. A save still running is cancelled and its unfinished file dropped.
void ZvSaveTransferWindow::done(int Result) {
  if (Suspended) ResumeViewPolls();
  Suspended = false;
  if (Running) Job.Cancel();
  Running = false;
  QDialog::done(Result);
}

int OpenSaveTransferWindow() {
  auto* Dialog = new ZvSaveTransferWindow(MainWindow);
  // The dialog deletes itself on closing; only the result may be used afterwards.
  return Dialog->exec();
}

ZV_COMPONENT(SaveMemory, kLayerViews) {
  AddActionHandler("actionSave_memory_to_file", [] { OpenSaveTransferWindow(); });
}

// Builds the progress group and the buttons around the two groups passed in and installs the
// layout, which makes Dialog the parent of them all.
TransferDialogParts BuildTransferDialog(QDialog* Dialog, QGroupBox* FileGroup, QGroupBox* AreaGroup) {
  auto* ProgressGroup = new QGroupBox("Progress");
  auto* ProgressLabel = new QLabel("-");
  auto* ProgressBar = new QProgressBar;
  ProgressBar->setValue(0);
  ProgressBar->setTextVisible(false);
  auto* ProgressLayout = new QVBoxLayout(ProgressGroup);
  ProgressLayout->addWidget(ProgressLabel);
  ProgressLayout->addWidget(ProgressBar);

  auto* StartButton = new QPushButton("Start");
  // The caller's connectSlotsByName finds the buttons by these names, so it has to run after this
  // function.
  StartButton->setObjectName("StartButton");
  StartButton->setDefault(true);
  auto* CloseButton = new QPushButton("Close");
  CloseButton->setObjectName("CloseButton");
  auto* Left = new QVBoxLayout;
  Left->addWidget(FileGroup);
  Left->addWidget(AreaGroup);
  Left->addWidget(ProgressGroup);
  auto* Right = new QVBoxLayout;
  Right->addWidget(StartButton);
  Right->addWidget(CloseButton);
  Right->addStretch();
  auto* Layout = new QHBoxLayout(Dialog);
  Layout->addLayout(Left, 1);
  Layout->addLayout(Right);
  CompactLayouts(Dialog, 6, 3);
  // Filled by position, so the order must match the fields of TransferDialogParts.
  return {ProgressGroup, ProgressLabel, ProgressBar, StartButton, CloseButton};
}
