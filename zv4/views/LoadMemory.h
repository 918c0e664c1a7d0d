#pragma once
// "Load Memory From File": a raw binary file copied byte for byte into target memory from
// a chosen address on, in steps of 4096 bytes, one step per event 1301 that the dialog
// posts to itself. A file read that fails, or a target write that is refused, ends the
// load as a failure (never as a success). The job (LoadMemoryJob) is usable without the
// dialog. GUI thread only.
#include <QDialog>
#include <QFile>
#include <QString>
#include <cstdint>

#include "ZvTargetRange.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

class LoadMemoryJob {
 public:
  enum Status { kGoing, kDone, kFailed };
  // Opens Path for reading; false with Error ("Cannot create %s: %s", or why the file's
  // bytes do not fit from Address on: the range is checked, CheckTargetRange, before the
  // first byte is written).
  bool Open(const QString& Path, int32_t Kind, uint32_t Address, QString* Error);
  // One step: at most 4096 bytes read from the file and written at the next address;
  // kDone at the end of the file, kFailed with Error on a failed read or write.
  Status Step(QString* Error);
  void Close();
  int32_t Kind() const { return LocKind; }
  uint32_t Address() const { return Next; }
  uint32_t FileSize() const { return Size; }

 private:
  QFile File;
  QString Name;       // the file's name, as given
  TargetRange Range;  // the file's bytes in the target
  int32_t LocKind = 1;
  uint32_t Next = 0, Size = 0;
};

class ZvLoadTransferWindow : public QDialog {
  Q_OBJECT
 public:
  explicit ZvLoadTransferWindow(QWidget* Parent);
  ~ZvLoadTransferWindow() override;

  QGroupBox *FileGroup, *AreaGroup, *ProgressGroup;
  QLineEdit *FileEdit, *AdrEdit;
  QPushButton *BrowseButton, *StartButton, *CloseButton;
  QLabel *AdrLabel, *ProgressLabel;
  QProgressBar* ProgressBar;

 public slots:
  void on_FileEdit_textChanged(const QString& Text);
  void on_BrowseButton_clicked(bool);
  void on_AdrEdit_textChanged(const QString& Text);
  void on_StartButton_clicked(bool);
  void on_CloseButton_clicked(bool);
  void done(int Result) override;

 protected:
  void customEvent(QEvent* Event) override;

 private:
  void UpdateStart();
  void SetInputsEnabled(bool On);
  LoadMemoryJob Job;
  uint32_t Start = 0;
  bool AddressValid = false;
  bool Running = false;
  bool Suspended = false;
};

// Creates the dialog (deleted when closed) and runs it modally; its result.
int OpenLoadTransferWindow();
