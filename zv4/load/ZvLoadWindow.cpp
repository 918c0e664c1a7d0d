// The load dialog.
#include "ZvLoadWindow.h"

#include <QAction>
#include <QCompleter>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QRegularExpression>
#include <QTimer>

#include <cstring>

#include "CpuHooks.h"
#include "OutsideTextView.h"
#include "ZvConfig.h"
#include "ZvEvents.h"
#include "ZvFlashMonitor.h"
#include "ZvPreferences.h"
#include "ZvPrint.h"
#include "ZvHelpers.h"
#include "ZvWidgets.h"
#include "ZvlLoad.h"
#include "ui_ZvLoadDialog.h"

ZvLoadWindow* LoadWindow = nullptr;
bool LoadAutoStart = false;
int CurrentLoadSet = -1;
// The two list slots for row and item changes return at once while this is false, so code that
// changes the list itself clears it first and sets it again afterwards.
bool ListReady = false;

namespace {

constexpr int kMaxPathBytes = int(sizeof(LoadSet::Name)) - 1;  // 259 and the terminator

// The folder history is read before the dialog opens and stored only after a file was accepted. On
// cancel the function returns false and leaves Chosen as it was.
bool DialogChooser(QWidget* Parent, const QString& Preselect, QString* Chosen) {
  QFileDialog dialog(Parent);
  dialog.setNameFilters({"ABS files (*.abs)", "BIN files (*.bin)", "DBG files (*.dbg)",
                         "GDB files (*.gdb)", "HEX files (*.??x)", "All files (*)"});
  dialog.selectNameFilter("All files (*)");
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setViewMode(QFileDialog::Detail);
  dialog.setOptions(QFileDialog::DontResolveSymlinks | QFileDialog::DontUseNativeDialog |
                    QFileDialog::DontUseCustomDirectoryIcons);
  LoadFolderHistory();
  dialog.setHistory(ZvPreferences.FolderHistory);
  if (!Preselect.isEmpty()) dialog.selectFile(Preselect);
  if (!dialog.exec() || dialog.selectedFiles().isEmpty()) return false;
  ZvPreferences.FolderHistory = dialog.history();
  SaveFolderHistory();
  *Chosen = dialog.selectedFiles().first();
  return true;
}

LoadFileChooser Chooser = DialogChooser;

// The constructor registers this function with the load pipeline and the destructor does not take
// it back, so a label can arrive when no window exists; the null test drops it.
void SetWindowLabel(int Label, const char* Text) {
  if (LoadWindow) LoadWindow->SetLabelText(Label, QString::fromUtf8(Text));
}

// Has no range check: callers test the index with ValidIndex or stay within kLoadSetCount by their
// loop bounds.
LoadSet& SetAt(int Index) { return ZvConfig.Files[Index]; }
bool ValidIndex(int Index) { return Index >= 0 && Index < kLoadSetCount; }

}  // namespace

void SetLoadFileChooser(LoadFileChooser NewChooser) {
  Chooser = NewChooser ? NewChooser : DialogChooser;
}

// ---- plain logic -------------------------------------------------------------------------------

int RelocationIndex(uint32_t Value) {
  // The combo lists 7 before 6, so the stored values do not rise with the index. An unknown value
  // only displays as entry 0; ShowLoadSetRow blocks the write-back, so the stored value survives
  // until the user picks an entry.
  switch (Value) {
    case 1: return 1;
    case 7: return 2;
    case 6: return 3;
    default: return 0;
  }
}

uint32_t RelocationValue(int Index) {
  // Inverse of the switch in RelocationIndex, so both must change together with the order of the
  // combo entries. Index 2 gives 7, for example, and 7 gives index 2 again.
  static const uint32_t kValues[] = {0, 1, 7, 6};
  return Index >= 0 && Index < 4 ? kValues[Index] : 0;
}

QString OffsetText(int32_t Offset) {
  // The magnitude is computed in unsigned arithmetic because the most negative offset has no
  // positive int32_t counterpart: it becomes "-80000000" without overflow. An offset of -16 gives
  // "-10", and 0 gives "+0".
  if (Offset < 0)
    return QString("-%1").arg(0u - uint32_t(Offset), 0, 16).toUpper();
  return QString("+%1").arg(uint32_t(Offset), 0, 16).toUpper();
}

int32_t ParseOffsetText(const QString& Text) {
  bool ok = false;
  // Parsing in 64 bits lets both notations of a negative offset through: "FFFFFFFF" and "-1" both
  // end as -1 once cut to 32 bits. With a 32-bit signed parse the first would fail and turn into
  // 0.
  const qlonglong value = Text.trimmed().toLongLong(&ok, 16);
  return ok ? int32_t(uint32_t(uint64_t(value))) : 0;
}

bool SetLoadSetPath(int Index, const QString& Path) {
  if (!ValidIndex(Index)) return false;
  QString rel = QDir(QDir::currentPath()).relativeFilePath(Path);
  // A file far from the working folder can get a long chain of "../"; from /a/b the file /c.hex
  // would become "../../c.hex", 11 characters against 7, so the path is kept as given.
  if (rel.size() > Path.size()) rel = Path;
  const QByteArray bytes = rel.toUtf8();
  // The limit counts UTF-8 bytes, not characters, so a path with accented letters reaches it
  // sooner. The test comes before any write, which is why a refused path leaves the LoadSet as it
  // was.
  if (bytes.size() > kMaxPathBytes) {
    ZvPrint("ERROR: Path too long for a load set (%d bytes, at most %d): %s\n",
            int(bytes.size()), kMaxPathBytes, bytes.constData());
    return false;
  }
  LoadSet& set = SetAt(Index);
  // Must run before Name is overwritten, because an empty Name is what marks the set as new. The
  // test is case-sensitive and looks at the whole path as given, folders included. Replacing the
  // file of a used set keeps the relocation already chosen.
  if (!set.Name[0] && Path.contains("spi") && Path.contains("hex")) set.Relocation = 6;
  // Clearing the whole array first supplies the terminator, since at most 259 bytes are copied
  // into it, and leaves no remains of a longer earlier path.
  std::memset(set.Name, 0, sizeof set.Name);
  std::memcpy(set.Name, bytes.constData(), size_t(bytes.size()));
  return true;
}

void ReplaceInLoadSetPaths(const QString& Old, const QString& New) {
  for (int i = 0; i < kLoadSetCount; ++i) {
    LoadSet& set = SetAt(i);
    if (!set.Name[0]) continue;
    QString path = QString::fromUtf8(set.Name);
    const QString before = path;
    // Ignoring case matters for the version buttons: they search for "V0012", while the path may
    // hold "_v0012". The match then takes the case of New, so "fw_v0012.hex" becomes
    // "fw_V0013.hex".
    path.replace(Old, New, Qt::CaseInsensitive);
    if (path == before) continue;
    const QByteArray bytes = path.toUtf8();
    if (bytes.size() > kMaxPathBytes) {
      ZvPrint("ERROR: Path too long for a load set (%d bytes, at most %d): %s\n",
              int(bytes.size()), kMaxPathBytes, bytes.constData());
      // Only this set keeps its old path; the sets before and after it are still changed.
      continue;
    }
    std::memset(set.Name, 0, sizeof set.Name);
    std::memcpy(set.Name, bytes.constData(), size_t(bytes.size()));
  }
}

void RemoveLoadSet(int Index) {
  if (!ValidIndex(Index)) return;
  // Closes the gap, so that sets with a path stay together at the front and list rows keep
  // matching LoadSet indexes. Removing index 28 of 30 copies 29 to 28 and then frees 29; removing
  // 29 copies nothing.
  for (int i = Index; i + 1 < kLoadSetCount; ++i) SetAt(i) = SetAt(i + 1);
  LoadSet& last = SetAt(kLoadSetCount - 1);
  std::memset(last.Name, 0, sizeof last.Name);
  last.Flags = 0xFF;
  last.Format = 0;
}

void SwapLoadSets(int A, int B) {
  if (!ValidIndex(A) || !ValidIndex(B)) return;
  std::swap(SetAt(A), SetAt(B));
}

bool FindVersionNumber(const std::vector<std::string>& Paths, uint32_t* Number) {
  bool found = false;
  for (const std::string& p : Paths) {
    if (p.empty()) continue;
    // Only the first "_v" of a path is looked at, and "_V" only when there is no "_v" at all. In
    // "fw_v0123.hex" it is found at 2, the digits at 4 to 7 are checked, and the number is 123.
    // "fw_v012" is too short and is skipped.
    size_t at = p.find("_v");
    if (at == std::string::npos) at = p.find("_V");
    if (at == std::string::npos || at + 6 > p.size()) continue;
    bool digits = true;
    for (size_t k = at + 2; k < at + 6; ++k) digits = digits && p[k] >= '0' && p[k] <= '9';
    if (!digits) continue;
    uint32_t n = 0;
    // Digits after the fourth count as well. The bound is tested before the multiplication, so n
    // is at most 99999999 there and the result at most 999999999, which fits 32 bits.
    for (size_t k = at + 2; k < p.size() && p[k] >= '0' && p[k] <= '9' && n < 100000000u; ++k)
      n = n * 10 + uint32_t(p[k] - '0');
    *Number = n;
    found = true;
  }
  return found;
}

QPoint PlaceLoadDialog(const QRect& Dialog, const QRect& Main) {
  // A dialog that overlaps the main window even partly stays where it is. With the main window at
  // (100, 100) and 800 by 600 in size, a dialog at (2000, 50) lies wholly to the right and moves
  // to (120, 120).
  QRect d = Dialog;
  const QPoint target = Main.topLeft() + QPoint(20, 20);
  if (d.right() < Main.left()) d.moveTopLeft(target);
  if (d.left() > Main.right()) d.moveTopLeft(target);
  if (d.bottom() < Main.top()) d.moveTopLeft(target);
  if (d.top() > Main.bottom()) d.moveTopLeft(target);
  return d.topLeft();
}

QPoint CentreLoadDialog(const QSize& Dialog, const QRect& Main) {
  // QRect::center rounds down: a main window at (100, 100) of 800 by 600 has its centre at (499,
  // 399), so a dialog of 400 by 300 goes to (299, 249).
  return Main.center() - QPoint(Dialog.width() / 2, Dialog.height() / 2);
}

// ---- the delegate ------------------------------------------------------------------------------

QWidget* ZvLoaderDelegate::createEditor(QWidget* Parent, const QStyleOptionViewItem& Option,
                                        const QModelIndex& Index) const {
  QWidget* editor = QStyledItemDelegate::createEditor(Parent, Option, Index);
  if (auto* line = qobject_cast<QLineEdit*>(editor)) {
    // The completer belongs to the line edit and the model to the completer, so both go away with
    // the editor when the in-place edit ends.
    auto* completer = new QCompleter(line);
    auto* model = new QFileSystemModel(completer);
    // QFileSystemModel fetches no files until a root path has been set, so without this call the
    // completer would have nothing to offer.
    model->setRootPath(QString());
    completer->setModel(model);
    line->setCompleter(completer);
  }
  return editor;
}

// ---- the window --------------------------------------------------------------------------------

ZvLoadWindow::ZvLoadWindow(QWidget* Parent) : QDialog(Parent), Ui(new Ui::ZvLoadDialog) {
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
  // setupUi also connects the slots named on_<object>_<signal> by their names. Renaming a widget
  // in the form or such a slot here breaks the connection without a compile error.
  Ui->setupUi(this);
  for (int i = 1; i <= 5; ++i) SetLabelText(i, QString());
  Ui->ProgressBar->setValue(0);
  CompactLayouts(this, 6, 3);
  ContextMenu = new QMenu(this);
  MoveUpAction = ContextMenu->addAction("Move up", this, &ZvLoadWindow::ActionMoveUp);
  MoveDownAction = ContextMenu->addAction("Move down", this, &ZvLoadWindow::ActionMoveDown);
  auto* delegate = new ZvLoaderDelegate(Ui->FileList);
  // An edit made in the list reaches the LoadSet through this connection; on_FileList_itemChanged
  // copies only the check state, not the text.
  connect(delegate, &QAbstractItemDelegate::commitData, this, &ZvLoadWindow::commitData);
  Ui->FileList->setItemDelegate(delegate);
  Placed = restoreGeometry(ZvConfig.LoaderWindowState.Geometry);
  SetLoadLabelSetter(SetWindowLabel);
}

ZvLoadWindow::~ZvLoadWindow() {
  // The parent widget can delete the dialog too. Clearing the global here lets SetWindowLabel and
  // OpenLoadWindow see that it is gone.
  if (LoadWindow == this) LoadWindow = nullptr;
  delete Ui;
}

void ZvLoadWindow::SetLabelText(int Label, const QString& Text) {
  QLabel* labels[] = {Ui->Label1, Ui->Label2, Ui->Label3, Ui->Label4, Ui->Label5};
  // The labels name load sets and their files: plain text, whatever a name holds.
  if (Label >= 1 && Label <= 5) ZvSetPlainText(labels[Label - 1], Text);
}

void ZvLoadWindow::PrepareLoadWindow() {
  // Without a saved geometry a dialog that was never shown stands at the screen's origin,
  // where the rule below leaves it: the first time it opens centred on the main window.
  if (auto* main = qobject_cast<QWidget*>(ZvEventReceiver()); main && main != this) {
    move(Placed ? PlaceLoadDialog(frameGeometry(), main->frameGeometry())
                : CentreLoadDialog(frameGeometry().size(), main->frameGeometry()));
    Placed = true;
  }
  setWindowTitle("Load");
  // A new opening shows no progress: what the last run left belongs to that run.
  for (int i = 1; i <= 5; ++i) SetLabelText(i, QString());
  Ui->ProgressBar->setValue(0);
  // The dialog object is reused between openings, and StartLoadFromWindow left the group and the
  // buttons disabled at the last run, so they are enabled again here.
  Ui->FileGroup->setEnabled(true);
  for (QPushButton* b : {Ui->LoadButton, Ui->AddButton, Ui->RemoveButton, Ui->BrowseButton,
                         Ui->DecVerButton, Ui->IncVerButton, Ui->CloseButton})
    b->setEnabled(true);
  if (!RemoteMode) Ui->FileList->setFocus();
  FillFileList();
  bool erase64k = false, compression = false;
  GetLoadCapabilities(&erase64k, &compression);
  Ui->BlockEraseCheckBox->setEnabled(erase64k);
  // An option the target lacks shows unchecked, but the stored preference stays: the slots that
  // write it react to clicked, which setChecked does not emit.
  Ui->BlockEraseCheckBox->setChecked(erase64k && (ZvPreferences.Flags & kPrefErase64K));
  Ui->CompressCheckBox->setEnabled(compression);
  Ui->CompressCheckBox->setChecked(compression && (ZvPreferences.Flags & kPrefCompression));
  ResetLoadState();
}

void ZvLoadWindow::EnableEditors(bool Enabled) {
  for (QWidget* w : std::initializer_list<QWidget*>{
           Ui->LoadFileCheckBox, Ui->LoadSymbolsCheckBox, Ui->LoadCodeCheckBox,
           Ui->WriteCodeCheckBox, Ui->PatchCheckBox, Ui->VerifyCheckBox, Ui->FormatLabel,
           Ui->FormatComboBox, Ui->RelocationLabel, Ui->RelocationComboBox, Ui->OffsetLabel,
           Ui->OffsetEdit})
    w->setEnabled(Enabled);
}

// Sets without a path get no row, yet other methods use the row number as the LoadSet index. That
// holds only while the sets with a path stand at the front without gaps.
void ZvLoadWindow::FillFileList() {
  ListReady = false;
  Ui->FileList->clear();
  int first = -1;
  for (int i = 0; i < kLoadSetCount; ++i) {
    const LoadSet& set = SetAt(i);
    if (!set.Name[0]) continue;
    auto* item = new QListWidgetItem(QString::fromUtf8(set.Name));
    item->setFlags(item->flags() | Qt::ItemIsEditable | Qt::ItemIsUserCheckable);
    item->setCheckState((set.Flags & kLoadEnabled) ? Qt::Checked : Qt::Unchecked);
    Ui->FileList->addItem(item);
    if (first < 0 && (set.Flags & kLoadEnabled)) first = Ui->FileList->count() - 1;
  }
  if (Ui->FileList->count() > 0) {
    // When no listed set is enabled, first is still -1: no row is selected and ShowLoadSetRow(-1)
    // disables the editors. With two files of which only the second is enabled, row 1 is selected.
    CurrentLoadSet = first < Ui->FileList->count() ? first : 0;
    Ui->FileList->setCurrentRow(CurrentLoadSet);
    ShowLoadSetRow(CurrentLoadSet);
  } else {
    EnableEditors(false);
    Ui->AddButton->setEnabled(true);
    UpdateVersionButtons();
  }
  ListReady = true;
}

void ZvLoadWindow::ShowLoadSetRow(int Index) {
  // The editors follow the LoadSet; their change slots must not write it back meanwhile.
  const bool wasReady = ListReady;
  const int current = CurrentLoadSet;
  // With -1 here the editor slots set off by the calls below stop at their ValidIndex test.
  // Otherwise each would store a half-updated form and call this method again.
  CurrentLoadSet = -1;
  if (!ValidIndex(Index)) {
    EnableEditors(false);
  } else {
    const LoadSet& set = SetAt(Index);
    const uint32_t f = set.Flags;
    const bool on = f & kLoadEnabled;
    // The boxes show the stored bits even while they are greyed, so switching a file off and on
    // again keeps its other settings. Writing needs code loading, and patching needs writing as
    // well.
    const bool code = on && (f & kLoadCode);
    Ui->LoadFileCheckBox->setEnabled(true);
    Ui->LoadFileCheckBox->setChecked(on);
    Ui->LoadSymbolsCheckBox->setEnabled(on);
    Ui->LoadSymbolsCheckBox->setChecked(f & kLoadSymbols);
    Ui->LoadCodeCheckBox->setEnabled(on);
    Ui->LoadCodeCheckBox->setChecked(f & kLoadCode);
    Ui->WriteCodeCheckBox->setEnabled(code);
    Ui->WriteCodeCheckBox->setChecked(f & kLoadWrite);
    Ui->PatchCheckBox->setEnabled(code && (f & kLoadWrite));
    Ui->PatchCheckBox->setChecked(f & kLoadPatch);
    Ui->VerifyCheckBox->setEnabled(code);
    Ui->VerifyCheckBox->setChecked(f & kLoadVerify);
    Ui->FormatLabel->setEnabled(on);
    Ui->FormatComboBox->setEnabled(on);
    // A stored format of 12 or more displays as entry 0; the LoadSet itself is not changed by
    // that.
    Ui->FormatComboBox->setCurrentIndex(set.Format < 12 ? int(set.Format) : 0);
    Ui->RelocationLabel->setEnabled(on);
    Ui->RelocationComboBox->setEnabled(on);
    Ui->RelocationComboBox->setCurrentIndex(RelocationIndex(set.Relocation));
    Ui->OffsetLabel->setEnabled(on && set.Relocation != 0);
    Ui->OffsetEdit->setEnabled(on && set.Relocation != 0);
    Ui->OffsetEdit->setText(OffsetText(set.Offset));
  }
  CurrentLoadSet = current;
  ListReady = wasReady;
  Ui->AddButton->setEnabled(Ui->FileList->count() < kLoadSetCount);
  UpdateVersionButtons();
}

void ZvLoadWindow::UpdateVersionButtons() {
  uint32_t n = 0;
  bool found = false;
  if (IsInHouseWorkstation()) {
    std::vector<std::string> paths;
    // Disabled sets count here too. Empty names are passed along and skipped by FindVersionNumber.
    for (int i = 0; i < kLoadSetCount; ++i) paths.emplace_back(SetAt(i).Name);
    found = FindVersionNumber(paths, &n);
  }
  if (!found) {
    Ui->DecVerButton->hide();
    Ui->IncVerButton->hide();
    return;
  }
  // For n = 12 the buttons read "V0011" and "V0013". The click slots parse the number back from
  // this text, so the single leading letter must stay. For n = 0 the subtraction wraps, but the
  // button is hidden then.
  Ui->DecVerButton->setText(QString::asprintf("V%04u", n - 1));
  Ui->DecVerButton->setVisible(n > 0);
  Ui->IncVerButton->setText(QString::asprintf("V%04u", n + 1));
  Ui->IncVerButton->setVisible(true);
}

// ---- editors -----------------------------------------------------------------------------------

void ZvLoadWindow::SetFlag(uint32_t Flag, int State) {
  if (!ValidIndex(CurrentLoadSet)) return;
  LoadSet& set = SetAt(CurrentLoadSet);
  if (State == Qt::Checked)
    set.Flags |= Flag;
  else
    set.Flags &= ~Flag;
  // The enabled flag is shown twice, in the editor and as the check mark of the row. ListReady is
  // off during the update so that on_FileList_itemChanged does not handle it as a user's click.
  if (Flag == kLoadEnabled) {
    if (QListWidgetItem* item = Ui->FileList->item(CurrentLoadSet)) {
      const bool ready = ListReady;
      ListReady = false;
      item->setCheckState(State == Qt::Checked ? Qt::Checked : Qt::Unchecked);
      ListReady = ready;
    }
  }
  // Which editors are usable depends on the flags, so the whole row is shown again after each
  // change.
  ShowLoadSetRow(CurrentLoadSet);
}

void ZvLoadWindow::on_LoadFileCheckBox_stateChanged(int State) { SetFlag(kLoadEnabled, State); }
void ZvLoadWindow::on_LoadSymbolsCheckBox_stateChanged(int State) { SetFlag(kLoadSymbols, State); }
void ZvLoadWindow::on_LoadCodeCheckBox_stateChanged(int State) { SetFlag(kLoadCode, State); }
void ZvLoadWindow::on_WriteCodeCheckBox_stateChanged(int State) { SetFlag(kLoadWrite, State); }
void ZvLoadWindow::on_PatchCheckBox_stateChanged(int State) { SetFlag(kLoadPatch, State); }
void ZvLoadWindow::on_VerifyCheckBox_stateChanged(int State) { SetFlag(kLoadVerify, State); }

void ZvLoadWindow::on_FormatComboBox_currentIndexChanged(int Index) {
  if (!ValidIndex(CurrentLoadSet) || Index < 0) return;
  SetAt(CurrentLoadSet).Format = uint32_t(Index);
  ShowLoadSetRow(CurrentLoadSet);
}

void ZvLoadWindow::on_RelocationComboBox_currentIndexChanged(int Index) {
  if (!ValidIndex(CurrentLoadSet) || Index < 0) return;
  LoadSet& set = SetAt(CurrentLoadSet);
  set.Relocation = RelocationValue(Index);
  // The offset field is disabled without a relocation, so an old offset could no longer be seen or
  // cleared there.
  if (set.Relocation == 0) set.Offset = 0;
  ShowLoadSetRow(CurrentLoadSet);
}

void ZvLoadWindow::on_OffsetEdit_editingFinished() {
  if (!ValidIndex(CurrentLoadSet)) return;
  // Showing the row again normalises the input: "1f" comes back as "+1F", and text that is not a
  // number as "+0".
  SetAt(CurrentLoadSet).Offset = ParseOffsetText(Ui->OffsetEdit->text());
  ShowLoadSetRow(CurrentLoadSet);
}

void ZvLoadWindow::on_BlockEraseCheckBox_clicked(bool Checked) {
  if (Checked)
    ZvPreferences.Flags |= kPrefErase64K;
  else
    ZvPreferences.Flags &= ~kPrefErase64K;
}

void ZvLoadWindow::on_CompressCheckBox_clicked(bool Checked) {
  if (Checked)
    ZvPreferences.Flags |= kPrefCompression;
  else
    ZvPreferences.Flags &= ~kPrefCompression;
}

// ---- file list -------------------------------------------------------------------------------

void ZvLoadWindow::on_FileList_currentRowChanged(int Row) {
  // Row is -1 when the list has no current row, for example after it was cleared.
  if (!ListReady || Row == -1) return;
  CurrentLoadSet = Row;
  ShowLoadSetRow(Row);
}

void ZvLoadWindow::on_FileList_itemChanged(QListWidgetItem* Item) {
  if (!ListReady || !Item) return;
  const int row = Ui->FileList->row(Item);
  // A click on the check box of another row can arrive while a different set is in the editors, so
  // that row is made current before its flag is changed.
  if (row != CurrentLoadSet) {
    Ui->FileList->setCurrentRow(row);
    CurrentLoadSet = row;
  }
  if (!ValidIndex(row)) return;
  LoadSet& set = SetAt(row);
  const bool checked = Item->checkState() == Qt::Checked;
  if (checked)
    set.Flags |= kLoadEnabled;
  else
    set.Flags &= ~kLoadEnabled;
  ShowLoadSetRow(row);
}

void ZvLoadWindow::commitData(QWidget* Editor) {
  auto* line = qobject_cast<QLineEdit*>(Editor);
  if (!line || !ValidIndex(CurrentLoadSet)) return;
  if (!SetLoadSetPath(CurrentLoadSet, line->text())) {
    // Refused: the row goes back to the stored path.
    FillFileList();
    return;
  }
  if (QListWidgetItem* item = Ui->FileList->item(CurrentLoadSet)) {
    const bool ready = ListReady;
    ListReady = false;
    item->setText(QString::fromUtf8(SetAt(CurrentLoadSet).Name));
    ListReady = ready;
  }
}

void ZvLoadWindow::on_FileList_customContextMenuRequested(const QPoint& Point) {
  const int row = Ui->FileList->currentRow();
  const int count = Ui->FileList->count();
  if (row < 0 || count < 2) return;
  MoveUpAction->setEnabled(row > 0);
  MoveDownAction->setEnabled(row < count - 1);
  ContextMenu->popup(Ui->FileList->viewport()->mapToGlobal(Point));
}

void ZvLoadWindow::ActionMoveUp() {
  const int row = Ui->FileList->currentRow();
  if (row >= 1 && row < kLoadSetCount) SwapLoadSets(row - 1, row);
  FillFileList();
}

void ZvLoadWindow::ActionMoveDown() {
  const int row = Ui->FileList->currentRow();
  // The menu already disables the action on the last row; this bound keeps row + 1 inside the
  // array.
  if (row >= 0 && row + 1 < kLoadSetCount) SwapLoadSets(row, row + 1);
  FillFileList();
}

// ---- buttons -----------------------------------------------------------------------------------

void ZvLoadWindow::StartLoadFromWindow() {
  if (!RemoteMode) Ui->CloseButton->setFocus();
  Ui->FileGroup->setEnabled(false);
  // Close is disabled as well and comes back with the kLoadAllowCancel event, from when on it can
  // stop the run.
  for (QPushButton* b : {Ui->LoadButton, Ui->AddButton, Ui->RemoveButton, Ui->BrowseButton,
                         Ui->DecVerButton, Ui->IncVerButton, Ui->CloseButton})
    b->setEnabled(false);
  StartLoad();
}

void ZvLoadWindow::on_LoadButton_clicked() { StartLoadFromWindow(); }

void ZvLoadWindow::on_AddButton_clicked() {
  const int count = Ui->FileList->count();
  if (count >= kLoadSetCount) return;
  // The new row uses the first free set, whose index equals the row count. ListReady is off so
  // that adding and selecting the row does not run the list slots.
  CurrentLoadSet = count;
  ListReady = false;
  SetAt(count).Flags |= kLoadEnabled;
  auto* item = new QListWidgetItem(QString());
  item->setFlags(item->flags() | Qt::ItemIsEditable | Qt::ItemIsUserCheckable);
  item->setCheckState(Qt::Checked);
  Ui->FileList->addItem(item);
  Ui->FileList->setCurrentRow(count);
  ShowLoadSetRow(count);
  ListReady = true;
  // CurrentLoadSet is valid and the list is not empty by now, so Browse does not call back into
  // Add. If the user cancels, the row stays without a path and disappears at the next
  // FillFileList.
  on_BrowseButton_clicked();
}

void ZvLoadWindow::on_RemoveButton_clicked() {
  if (!ValidIndex(CurrentLoadSet)) return;
  RemoveLoadSet(CurrentLoadSet);
  FillFileList();
}

void ZvLoadWindow::on_BrowseButton_clicked() {
  // After the last file was removed, CurrentLoadSet can still hold its old index, so the row count
  // is tested too.
  if (!ValidIndex(CurrentLoadSet) || Ui->FileList->count() == 0) {
    on_AddButton_clicked();
    return;
  }
  const LoadSet& set = SetAt(CurrentLoadSet);
  const QString preselect =
      set.Name[0] ? QFileInfo(QString::fromUtf8(set.Name)).absoluteFilePath() : QString();
  QString chosen;
  if (!Chooser(this, preselect, &chosen)) return;
  if (SetLoadSetPath(CurrentLoadSet, chosen)) {
    if (QListWidgetItem* item = Ui->FileList->item(CurrentLoadSet)) {
      const bool ready = ListReady;
      ListReady = false;
      item->setText(QString::fromUtf8(SetAt(CurrentLoadSet).Name));
      ListReady = ready;
    }
  }
  // Needed even though the text is already set, because SetLoadSetPath may have chosen a
  // relocation for a new set.
  ShowLoadSetRow(CurrentLoadSet);
}

void ZvLoadWindow::on_CloseButton_clicked() { done(0); }

void ZvLoadWindow::on_IncVerButton_clicked() {
  // The button carries the target number: "V0013" gives 13, so "V0012" is replaced by "V0013" in
  // the paths. FillFileList then renews the rows and both button texts.
  const uint32_t n = Ui->IncVerButton->text().mid(1).toUInt();
  ReplaceInLoadSetPaths(QString::asprintf("V%04u", n - 1), Ui->IncVerButton->text());
  FillFileList();
}

void ZvLoadWindow::on_DecVerButton_clicked() {
  const uint32_t n = Ui->DecVerButton->text().mid(1).toUInt();
  ReplaceInLoadSetPaths(QString::asprintf("V%04u", n + 1), Ui->DecVerButton->text());
  FillFileList();
}

// ---- events, closing, showing ----------------------------------------------------------------------

void ZvLoadWindow::customEvent(QEvent* Event) {
  auto* e = static_cast<ZvCustomEvent*>(Event);
  switch (int(Event->type())) {
    case kLoadAllowCancel:
      Ui->CloseButton->setEnabled(true);
      if (!RemoteMode) Ui->CloseButton->setFocus();
      break;
    case kLoadEnded:
      // A further pass starts in the same open dialog, and its end comes back through this event.
      // Only when none is due does the dialog close.
      if (BeginOrphanPassIfDue()) {
        StartLoadFromWindow();
      } else {
        // done(1) passes the stop test in done and only makes exec return later. FinishLoad and
        // EndLoadRun still run before OpenLoadWindow continues, so the window still exists here,
        // and EndLoadRun is then called a second time.
        done(1);
        FinishLoad();
        EndLoadRun();
      }
      break;
    case kLoadPhaseStart:
      Ui->ProgressBar->setValue(0);
      Ui->ProgressBar->setMaximum(int(e->Value));
      break;
    case kLoadProgress:
      Ui->ProgressBar->setValue(int(e->Value));
      break;
    case kLoadTitle:
      setWindowTitle(QString::fromStdString(e->Text));
      break;
    case kLoadLabel:
      if (e->Value >= 1 && e->Value <= 5) SetLoadLabel(int(e->Value), e->Text.c_str());
      break;
    case kLoadSlice:
      RunLoadSlice();
      break;
    default:
      // Other events go to the base class, and the return leaves their accepted state to it.
      QDialog::customEvent(Event);
      return;
  }
  Event->accept();
}

void ZvLoadWindow::done(int Result) {
  ZvConfig.LoaderWindowState.Geometry = saveGeometry();
  // A stop during a run (Stop button, Escape, close box) only stops it; the dialog stays
  // open until the run has ended (event 1102 then closes it). A run whose stop is already
  // under way is not left behind either.
  if (Result == 0 && (LoadState.LoadRunning || IsLoadRunning())) {
    Ui->CloseButton->setEnabled(false);
    LoadState.LoadRunning = false;
    return;
  }
  // The window was never shown in this mode, so the result and the signals are given here by hand.
  // hide() arrives in setVisible, which passes a hide on to QDialog.
  if (RemoteMode) {
    hide();
    setResult(Result);
    emit finished(Result);
    if (Result == 1)
      emit accepted();
    else
      emit rejected();
    return;
  }
  QDialog::done(Result);
}

void ZvLoadWindow::setVisible(bool Visible) {
  if (Visible && RemoteMode && LoadAutoStart) {
    LoadAutoStart = false;
    // exec shows the dialog before it enters its event loop, so the timer puts off the start until
    // that loop runs. The flag is cleared first so that one request starts one run.
    QTimer::singleShot(1, this, &ZvLoadWindow::on_LoadButton_clicked);
    return;
  }
  if (Visible && RemoteMode) return;  // never shown in remote-control mode
  QDialog::setVisible(Visible);
}

// ---- opening -----------------------------------------------------------------------------------

void OpenLoadWindow() {
  // One run at a time: a request while one is in progress (a remote load during a
  // scripted one) must not reset the state of the running one.
  if (IsLoadRunning()) {
    ZvPrint("A load is in progress.\n");
    return;
  }
  // Only a warning: the dialog opens all the same.
  if (CpuHooks.CpuRunning && ZvConfig.Box != 0)
    ZvPrint("WARNING: Loading while target CPU is running.\n");
  // Outside remote control the window is created once and kept, hidden, for the next opening.
  if (!LoadWindow) LoadWindow = new ZvLoadWindow(qobject_cast<QWidget*>(ZvEventReceiver()));
  LoadWindow->PrepareLoadWindow();
  LoadWindow->exec();
  EndLoadRun();  // a run whose window went before its end
  // The editors write straight into ZvConfig and done stores the geometry there, so everything is
  // saved here however the dialog was closed.
  SaveConfig();
  if (RemoteMode) {
    // exec has returned, so no handler of the window is still running. The next opening builds a
    // new window from the saved geometry.
    delete LoadWindow;
    LoadWindow = nullptr;
  }
}
