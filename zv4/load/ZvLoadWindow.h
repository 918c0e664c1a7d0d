#pragma once
// The modal "Load" dialog: the 30 load settings (which files, what to do with each, format,
// relocation, offset, the two flash options), and the start, progress and stop of a run of
// the load pipeline. In remote-control mode it never shows itself: it starts the run on its
// own and closes when the run ends. The decisions it makes are plain functions below, so
// that tests reach them without widgets.
#include <QDialog>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QStyledItemDelegate>

#include <cstdint>
#include <string>
#include <vector>

class QMenu;
namespace Ui {
class ZvLoadDialog;
}

class ZvLoaderDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // The base editor; a line edit gets a completer over the file system.
  QWidget* createEditor(QWidget* Parent, const QStyleOptionViewItem& Option,
                        const QModelIndex& Index) const override;
};

class ZvLoadWindow : public QDialog {
  Q_OBJECT
 public:
  explicit ZvLoadWindow(QWidget* Parent);
  ~ZvLoadWindow() override;

  Ui::ZvLoadDialog* Form() const { return Ui; }
  void PrepareLoadWindow();
  void FillFileList();
  void ShowLoadSetRow(int Index);
  void UpdateVersionButtons();
  void SetLabelText(int Label, const QString& Text);
  // The start of a run from the window (Load button, orphan pass).
  void StartLoadFromWindow();

 public slots:
  void done(int Result) override;
  void setVisible(bool Visible) override;
  void on_LoadFileCheckBox_stateChanged(int State);
  void on_LoadSymbolsCheckBox_stateChanged(int State);
  void on_LoadCodeCheckBox_stateChanged(int State);
  void on_WriteCodeCheckBox_stateChanged(int State);
  void on_PatchCheckBox_stateChanged(int State);
  void on_VerifyCheckBox_stateChanged(int State);
  void on_FormatComboBox_currentIndexChanged(int Index);
  void on_RelocationComboBox_currentIndexChanged(int Index);
  void on_OffsetEdit_editingFinished();
  void on_BlockEraseCheckBox_clicked(bool Checked = false);
  void on_CompressCheckBox_clicked(bool Checked = false);
  void on_LoadButton_clicked();
  void on_AddButton_clicked();
  void on_RemoveButton_clicked();
  void on_BrowseButton_clicked();
  void on_IncVerButton_clicked();
  void on_DecVerButton_clicked();
  void on_CloseButton_clicked();
  void on_FileList_currentRowChanged(int CurrentRow);
  void on_FileList_itemChanged(class QListWidgetItem* Item);
  void commitData(QWidget* Editor);
  void on_FileList_customContextMenuRequested(const QPoint& Point);
  void ActionMoveUp();
  void ActionMoveDown();

 protected:
  void customEvent(QEvent* Event) override;

 private:
  void SetFlag(uint32_t Flag, int State);
  void EnableEditors(bool Enabled);

  Ui::ZvLoadDialog* Ui;
  QMenu* ContextMenu;
  class QAction* MoveUpAction;
  class QAction* MoveDownAction;
  bool Placed = false;  // a saved geometry was restored, or the dialog was placed once
};

// ---- globals of the window (GUI thread) -----------------------------------------------------

extern ZvLoadWindow* LoadWindow;  // null until first opened, and after a remote-control use
extern bool LoadAutoStart;        // set by the remote-control load request
extern int CurrentLoadSet;        // the LoadSet in the editors; -1 none
extern bool ListReady;            // false while the file list is rebuilt

// Opens the dialog and returns when it has closed ("Load File(s)", remote load request).
void OpenLoadWindow();

// The file chooser of Browse (a file dialog); tests install their own. True with Chosen set
// when a file was chosen.
using LoadFileChooser = bool (*)(QWidget* Parent, const QString& Preselect, QString* Chosen);
void SetLoadFileChooser(LoadFileChooser Chooser);  // null: the file dialog

// ---- plain logic ---------------------------------------------------------------------------

// Relocation combo index <-> LoadSet relocation value (0 None, 1 Physical, 7 Relocatable,
// 6 SPI); other stored values show as "None".
int RelocationIndex(uint32_t Value);
uint32_t RelocationValue(int Index);
// "+%X", or "-%X" with the magnitude for a negative offset.
QString OffsetText(int32_t Offset);
// A hexadecimal number with an optional sign; 0 when the text is not one. Low 32 bits.
int32_t ParseOffsetText(const QString& Text);
// Stores Path (relative to the working folder when that is not longer) as the path of
// LoadSet Index; a new path with "spi" and "hex" gets the SPI relocation. A path that does
// not fit a LoadSet (259 bytes) is refused with a message: false, nothing changed.
bool SetLoadSetPath(int Index, const QString& Path);
// Every occurrence of Old, ignoring case, replaced by New in the non-empty paths.
void ReplaceInLoadSetPaths(const QString& Old, const QString& New);
// Removes LoadSet Index: the later ones move down, the last becomes free (path empty,
// Flags 0xFF, Format 0; Relocation and Offset stay).
void RemoveLoadSet(int Index);
// Swaps two LoadSets whole.
void SwapLoadSets(int A, int B);
// The version number of the paths: "_v" (else "_V") and four decimal digits; the last path
// that has one counts. False when none has.
bool FindVersionNumber(const std::vector<std::string>& Paths, uint32_t* Number);
// Where the dialog goes: when it lies wholly beside, above or below the main window, at the
// main window's position plus (20, 20) (each test on the position after the last move).
QPoint PlaceLoadDialog(const QRect& Dialog, const QRect& Main);
// Where the dialog opens when no geometry was saved: centred on the main window.
QPoint CentreLoadDialog(const QSize& Dialog, const QRect& Main);
