#pragma once
// "Save Memory to File": a range of target memory into a raw binary or Intel HEX file, read
// in steps of 4096 bytes, one step per event 1301 that the dialog posts to itself. A read
// that fails, or a file that cannot be written, ends the save as a failure; the file is
// replaced only when the whole save succeeded (it is written to a temporary file that is
// renamed at the end). The job (SaveMemoryJob) is usable without the dialog.
// GUI thread only.
#include "SafeFile.h"
#include <QDialog>
#include <QString>
#include <QString>
#include <cstdint>

#include "ZvUtility.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;

constexpr uint32_t kSaveFormatHex = 1;      // Intel HEX
constexpr uint32_t kSaveFormatBinary = 11;  // raw binary (also any other remembered value)
constexpr uint32_t kTransferStep = 4096;
constexpr uint16_t kTransferStepEvent = 1301;
// The longest file name taken from the configuration.
constexpr int kTransferPathMax = 4095;

class SaveMemoryJob {
 public:
  enum Status { kGoing, kDone, kFailed };
  ~SaveMemoryJob();
  // Opens the temporary file beside Path; false with Error ("Cannot create %s: %s").
  bool Open(const QString& Path, uint32_t Format, int32_t Kind, uint32_t Address, uint32_t Size, QString* Error);
  // The same in the folder Target opened (ZvProjectWrite.h): the file goes where the
  // question, if any, was asked about.
  bool Open(safefile::WriteTarget Target, uint32_t Format, int32_t Kind, uint32_t Address, uint32_t Size,
            QString* Error);
  // One step: at most 4096 bytes read (and written for binary); after the last step the
  // HEX text is written and the file replaces Path. kFailed with Error; nothing replaced.
  Status Step(QString* Error);
  // For Intel HEX, once every chunk is read: sorts the records, cuts them into records of
  // 16 bytes and formats the text the last Step writes (Step does it itself when this was
  // not called). kFailed with Error.
  Status SortHex(QString* Error);
  // Ends an unfinished save: the temporary file goes, Path stays as it was.
  void Cancel();
  int32_t Kind() const { return LocKind; }
  uint32_t Address() const { return Next; }
  uint32_t Remaining() const { return Left; }

 private:
  Status Fail(QString* Error, const QString& Text);
  safefile::FileWriter File;  // a private new file beside Path, renamed over it at the end
  QString FilePath;
  uint32_t Format = kSaveFormatBinary;
  int32_t LocKind = 1;
  uint32_t Next = 0, Left = 0;
  HexRecord* Records = nullptr;
  QByteArray HexText;
  bool HexSorted = false;
  bool Opened = false;
};

// What the save and load dialogs share below their file and area groups: the progress
// group, the Start and Close buttons, laid out beside the groups.
struct TransferDialogParts {
  QGroupBox* ProgressGroup;
  QLabel* ProgressLabel;
  QProgressBar* ProgressBar;
  QPushButton* StartButton;
  QPushButton* CloseButton;
};
TransferDialogParts BuildTransferDialog(QDialog* Dialog, QGroupBox* FileGroup, QGroupBox* AreaGroup);

class ZvSaveTransferWindow : public QDialog {
  Q_OBJECT
 public:
  explicit ZvSaveTransferWindow(QWidget* Parent);
  ~ZvSaveTransferWindow() override;

  QGroupBox *FileGroup, *AreaGroup, *ProgressGroup;
  QLineEdit *FileEdit, *AdrEdit, *SizeEdit;
  QPushButton *BrowseButton, *StartButton, *CloseButton;
  QRadioButton *BinButton, *HexButton;
  QLabel *AdrLabel, *SizeLabel, *ProgressLabel;
  QProgressBar* ProgressBar;

 public slots:
  void on_FileEdit_textChanged(const QString& Text);
  void on_BrowseButton_clicked(bool);
  void on_BinButton_clicked(bool);
  void on_HexButton_clicked(bool);
  void on_AdrEdit_textChanged(const QString& Text);
  void on_SizeEdit_textChanged(const QString& Text);
  void on_StartButton_clicked(bool);
  void on_CloseButton_clicked(bool);
  void done(int Result) override;

 protected:
  void customEvent(QEvent* Event) override;

 private:
  void UpdateStart();
  void SetInputsEnabled(bool On);
  SaveMemoryJob Job;
  // The file the dialog opened with (the project's "[Transfer] SaveFile"): a save to it
  // outside the project asks first; a file the user typed or chose is the user's.
  QString StoredFile;
  bool AddressValid = false;
  bool Running = false;
  bool Suspended = false;
};

// Creates the dialog (deleted when closed) and runs it modally; its result.
int OpenSaveTransferWindow();
