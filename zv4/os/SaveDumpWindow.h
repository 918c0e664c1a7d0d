#pragma once
#include <string>
// "Save Crashdump": the modal dialog with the destination file and the table of memory
// areas (ZvConfig.DumpAreas); Start writes the dump one step per event 1401 so that the
// GUI stays alive while large areas are read through the probe. GUI thread only.
#include <QDialog>
#include <QEvent>

#include "CrashdumpWriter.h"

class QAction;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QToolButton;
class QTreeWidget;
class QWidget;

constexpr int kSaveDumpStepEvent = 1401;

class ZvSaveDumpWindow : public QDialog {
  Q_OBJECT

 public:
  explicit ZvSaveDumpWindow(QWidget* Parent);
  ~ZvSaveDumpWindow() override;
  void done(int Result) override;

  // The form, by the object names of the form.
  QGroupBox *FileGroup, *AreaGroup, *ProgressGroup;
  QLineEdit* FileEdit;
  QToolButton* BrowseButton;
  QTreeWidget* Tree;
  QLabel* ProgressLabel;
  QProgressBar* ProgressBar;
  QPushButton *StartButton, *CloseButton;
  QAction *actionInsert, *actionDelete, *actionDefault;

  void RefreshDumpAreaTree();
  // An edited cell of a row: the area it belongs to changes (see the table's columns).
  void CommitCell(int Row, int Column, const QString& Text);

 public slots:
  void on_FileEdit_textChanged(const QString& Text);
  void on_BrowseButton_clicked();
  void on_actionInsert_triggered();
  void on_actionDelete_triggered();
  void on_actionDefault_triggered();
  void commitData(QWidget* Editor);
  void on_StartButton_clicked();
  void on_CloseButton_clicked();

 protected:
  void customEvent(QEvent* Event) override;

 private:
  void EnableStart();
  CrashdumpJob Job;
  bool Started = false;
  // The file the dialog opened with (the project's "[Dump] SaveFile"): a save to it outside
  // the project asks first; a file the user typed or chose is the user's.
  std::string StoredFile;
};

// The main window's "Save crashdump...".
void ShowSaveCrashdumpDialog();
// Fills ZvConfig.DumpAreas with the default areas of the detected chip families.
void LoadDefaultDumpAreas();
// The chip families add their default areas here; the list asks them by Order, lowest
// first: SC144xx (10), DA14xxx (20), MIPS SC14xxx (30).
using DumpAreaProvider = void (*)(std::list<DumpArea>* Areas);
void AddDumpAreaProvider(DumpAreaProvider Provider, int Order);
// Appends {Name, 1, Address, Size}.
void AddDumpArea(std::list<DumpArea>* Areas, const char* Name, uint32_t Address, uint32_t Size);
