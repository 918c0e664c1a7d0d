/*
 * Edits the memory areas and the file name of a crash dump and writes the dump step by step. The
 * tree is a view of ZvConfig.DumpAreas: row n stands for the n-th area, edits go into that list
 * through CommitCell, and RefreshDumpAreaTree redraws the rows from it. Start opens the file,
 * hands it with the areas to Job and posts an event to the dialog; such an event runs one step and
 * posts the next while there is more, so the window can repaint and be closed in between. View
 * polls are suspended from Start until done.
 */
#include "SaveDumpWindow.h"

#include <QAbstractItemDelegate>
#include <QAction>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cerrno>
#include <vector>

#include "OutsideTextView.h"
#include "Sdb.h"
#include "ZvCommandLine.h"
#include "ZvConfig.h"
#include "ZvMainWindow.h"
#include "ZvPoll.h"
#include "ZvPreferences.h"
#include "ZvPrint.h"
#include "ZvProjectWrite.h"
#include "ZvRegistry.h"
#include "ZvWidgets.h"

namespace {
std::vector<std::pair<int, DumpAreaProvider>>& Providers() {
  // A function-local list exists as soon as the first provider registers, even while other static
  // objects are still being built. The flag makes sure the reset is hooked once.
  static std::vector<std::pair<int, DumpAreaProvider>> list;
  static bool hooked = false;
  if (!hooked) {
    hooked = true;
    OnRegistryReset([] { list.clear(); });
  }
  return list;
}

QString LocationText(uint32_t Space, uint32_t Address) {
  SdbLocation at(int32_t(Space), Address);
  return QString::fromLatin1(at.Text(false));
}

// A typed bound: the number the text is, or false with the line that says why (shown in the
// progress line; the area keeps what it had).
bool HexValue(const QString& Text, uint32_t* Value, QString* Refusal) {
  uint64_t v = 0;
  std::string why;
  if (!ReadTypedHex(Text, 0xFFFFFFFF, &v, &why)) {
    *Refusal = QString::fromStdString(why + "; the area is left as it was.");
    return false;
  }
  *Value = uint32_t(v);
  return true;
}

DumpArea* AreaAt(int Row) {
  // A row past the list is one just inserted that has no area yet; callers get null for it.
  if (Row < 0 || size_t(Row) >= ZvConfig.DumpAreas.size()) return nullptr;
  return &*std::next(ZvConfig.DumpAreas.begin(), Row);
}
}  // namespace

void AddDumpAreaProvider(DumpAreaProvider Provider, int Order) {
  auto& list = Providers();
  // upper_bound puts a provider behind those of equal order: with 10 and 20 present, another 10
  // goes between them, so equal ones keep the order of registration.
  auto at = std::upper_bound(list.begin(), list.end(), Order, [](int O, const auto& P) { return O < P.first; });
  list.insert(at, {Order, Provider});
}

void AddDumpArea(std::list<DumpArea>* Areas, const char* Name, uint32_t Address, uint32_t Size) {
  Areas->push_back(DumpArea{Name, LocationPair{1, Address}, Size});
}

void LoadDefaultDumpAreas() {
  // The user's own areas are dropped too; without providers the list stays empty, and Start is
  // disabled at the next redraw.
  ZvConfig.DumpAreas.clear();
  for (const auto& p : Providers()) p.second(&ZvConfig.DumpAreas);
}

ZvSaveDumpWindow::ZvSaveDumpWindow(QWidget* Parent) : QDialog(Parent) {
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  setAttribute(Qt::WA_DeleteOnClose);
  setObjectName("ZvSaveDumpForm");
  setWindowTitle("Save Crashdump");
  resize(518, 334);

  auto* columns = new QHBoxLayout(this);
  auto* left = new QVBoxLayout;
  columns->addLayout(left);

  FileGroup = new QGroupBox("Destination File", this);
  FileGroup->setObjectName("FileGroup");
  auto* fileRow = new QHBoxLayout(FileGroup);
  FileEdit = new QLineEdit(FileGroup);
  FileEdit->setObjectName("FileEdit");
  QSizePolicy stretch = FileEdit->sizePolicy();
  stretch.setHorizontalStretch(1);
  FileEdit->setSizePolicy(stretch);
  BrowseButton = new QToolButton(FileGroup);
  BrowseButton->setObjectName("BrowseButton");
  BrowseButton->setText("...");
  BrowseButton->setMaximumSize(23, 23);
  fileRow->addWidget(FileEdit);
  fileRow->addWidget(BrowseButton);
  left->addWidget(FileGroup);

  AreaGroup = new QGroupBox("Source Areas", this);
  AreaGroup->setObjectName("AreaGroup");
  auto* areaRow = new QVBoxLayout(AreaGroup);
  Tree = new QTreeWidget(AreaGroup);
  Tree->setObjectName("Tree");
  Tree->setHeaderLabels({"Start", "End", "Size", "Description"});
  Tree->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked |
                        QAbstractItemView::EditKeyPressed);
  Tree->setRootIsDecorated(false);
  Tree->setUniformRowHeights(true);
  Tree->setAllColumnsShowFocus(true);
  Tree->setExpandsOnDoubleClick(false);
  Tree->header()->setDefaultSectionSize(90);
  Tree->header()->setMinimumSectionSize(50);
  Tree->setContextMenuPolicy(Qt::ActionsContextMenu);
  areaRow->addWidget(Tree);
  left->addWidget(AreaGroup);

  ProgressGroup = new QGroupBox("Progress", this);
  ProgressGroup->setObjectName("ProgressGroup");
  auto* progressRow = new QVBoxLayout(ProgressGroup);
  ProgressLabel = new QLabel("-", ProgressGroup);
  ProgressLabel->setObjectName("ProgressLabel");
  ProgressBar = new QProgressBar(ProgressGroup);
  ProgressBar->setObjectName("ProgressBar");
  ProgressBar->setValue(0);
  ProgressBar->setTextVisible(false);
  progressRow->addWidget(ProgressLabel);
  progressRow->addWidget(ProgressBar);
  left->addWidget(ProgressGroup);

  auto* right = new QVBoxLayout;
  StartButton = new QPushButton("Start", this);
  StartButton->setObjectName("StartButton");
  StartButton->setDefault(true);
  CloseButton = new QPushButton("Close", this);
  CloseButton->setObjectName("CloseButton");
  right->addWidget(StartButton);
  right->addWidget(CloseButton);
  right->addStretch(1);
  columns->addLayout(right);

  actionInsert = new QAction("Insert Row", this);
  actionInsert->setObjectName("actionInsert");
  actionInsert->setToolTip("Insert Row");
  actionInsert->setShortcut(QKeySequence("Ins"));
  actionDelete = new QAction("Delete Row", this);
  actionDelete->setObjectName("actionDelete");
  actionDelete->setToolTip("Delete Row");
  actionDelete->setShortcut(QKeySequence("Del"));
  actionDefault = new QAction("Load defaults", this);
  actionDefault->setObjectName("actionDefault");
  actionDefault->setToolTip("Load default areas");
  Tree->addActions({actionInsert, actionDelete, actionDefault});

  // Connects the slots whose names start with "on_" by object name, so the widgets and actions
  // must exist by now, and their object names must match the slot names.
  QMetaObject::connectSlotsByName(this);
  // An edit is taken from the editor's text, not from the item, as CommitCell may refuse it.
  connect(Tree->itemDelegate(), &QAbstractItemDelegate::commitData, this, &ZvSaveDumpWindow::commitData);
  CompactLayouts(this, 6, 3);

  {
    // Without the blocker this would run on_FileEdit_textChanged, which replaces blanks in the
    // configured name. StoredFile keeps the name found at opening for the comparison made when
    // Start is clicked.
    const QSignalBlocker block(FileEdit);
    StoredFile = ZvConfig.DumpSaveFile;
    FileEdit->setText(QString::fromStdString(ZvConfig.DumpSaveFile));
  }
  // Areas already set are kept; a list the user has emptied gets the defaults again at the next
  // opening.
  if (ZvConfig.DumpAreas.empty()) LoadDefaultDumpAreas();
  RefreshDumpAreaTree();
  if (Tree->topLevelItemCount())
    for (int c = 0; c < Tree->columnCount() - 1; ++c) Tree->resizeColumnToContents(c);
}

ZvSaveDumpWindow::~ZvSaveDumpWindow() = default;

void ZvSaveDumpWindow::EnableStart() {
  StartButton->setEnabled(!Started && !ZvConfig.DumpSaveFile.empty() && !ZvConfig.DumpAreas.empty());
}

void ZvSaveDumpWindow::RefreshDumpAreaTree() {
  const QSignalBlocker block(Tree);
  Tree->setUpdatesEnabled(false);
  int row = 0;
  for (const DumpArea& a : ZvConfig.DumpAreas) {
    QTreeWidgetItem* item = Tree->topLevelItem(row);
    if (!item) {
      item = new QTreeWidgetItem(Tree);
      item->setFlags(item->flags() | Qt::ItemIsEditable);
    }
    item->setText(0, LocationText(a.Start.Kind, a.Start.Value));
    // The end is inclusive: 0x20000000 with size 0x400 ends at 0x200003FF. A size of 0 shows the
    // start, since the formula would give the address before it.
    item->setText(1, LocationText(a.Start.Kind, a.Size ? a.Start.Value + a.Size - 1 : a.Start.Value));
    item->setText(2, QString::asprintf("%X", a.Size));
    item->setText(3, QString::fromStdString(a.Description));
    for (int c = 0; c < 3; ++c) item->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
    ++row;
  }
  while (Tree->topLevelItemCount() > row) delete Tree->takeTopLevelItem(row);
  Tree->setUpdatesEnabled(true);
  EnableStart();
}

void ZvSaveDumpWindow::CommitCell(int Row, int Column, const QString& Text) {
  DumpArea* a = AreaAt(Row);
  // A number the text is not is refused, never read as 0 or its low bits.
  uint32_t value = 0;
  QString refusal;
  // Free text is accepted just for the description of an existing area. In a new row, whatever
  // column is edited, the text must be a number and becomes the start.
  if (!a || Column <= 2) {
    if (!HexValue(Text, &value, &refusal)) {
      ZvSetPlainText(ProgressLabel, refusal);
      // The redraw puts the old text back, and removes a new row that has no area.
      RefreshDumpAreaTree();
      return;
    }
    ZvSetPlainText(ProgressLabel, "-");  // a refusal shown before is answered
  }
  if (!a) {
    ZvConfig.DumpAreas.push_back(DumpArea{"", LocationPair{1, value}, 0});
  } else {
    switch (Column) {
      // The size is kept, so the end moves along: start 0x1000 with size 0x100, moved to 0x2000,
      // ends at 0x20FF.
      case 0: a->Start.Value = value; break;
      case 1: {
        // The end is inclusive; an end below the start is refused (the size stays).
        const uint32_t end = value;
        if (end >= a->Start.Value) {
          // The inclusive end adds one: 0x1000 to 0x10FF is 0x100 bytes.
          a->Size = end - a->Start.Value + 1;
        } else {
          ZvSetPlainText(ProgressLabel, QString::asprintf("End 0x%X lies below the start 0x%X.", end, a->Start.Value));
        }
        break;
      }
      case 2: a->Size = value; break;
      case 3: a->Description = Text.toStdString(); break;
      default: break;
    }
  }
  RefreshDumpAreaTree();
}

void ZvSaveDumpWindow::commitData(QWidget* Editor) {
  QTreeWidgetItem* item = Tree->currentItem();
  auto* edit = qobject_cast<QLineEdit*>(Editor);
  if (!item || !edit) return;
  CommitCell(Tree->indexOfTopLevelItem(item), Tree->currentColumn(), edit->text());
}

void ZvSaveDumpWindow::on_actionInsert_triggered() {
  // This adds a tree item without an area; CommitCell makes the area once a number is entered. A
  // redraw before that removes the row.
  auto* item = new QTreeWidgetItem(Tree);
  item->setFlags(item->flags() | Qt::ItemIsEditable);
  Tree->setCurrentItem(item, 0);
  Tree->editItem(item, 0);
}

void ZvSaveDumpWindow::on_actionDelete_triggered() {
  QTreeWidgetItem* item = Tree->currentItem();
  if (!item) return;
  const int row = Tree->indexOfTopLevelItem(item);
  if (AreaAt(row)) ZvConfig.DumpAreas.erase(std::next(ZvConfig.DumpAreas.begin(), row));
  RefreshDumpAreaTree();
}

void ZvSaveDumpWindow::on_actionDefault_triggered() {
  LoadDefaultDumpAreas();
  RefreshDumpAreaTree();
}

void ZvSaveDumpWindow::on_FileEdit_textChanged(const QString& Text) {
  QString name = Text.simplified();
  const int blank = name.indexOf(' ');
  // One blank is replaced per call; setText below raises the signal again for the next one. "a b
  // c" becomes "a_b c", then "a_b_c", and the calls end when the name equals the text.
  if (blank >= 0) name[blank] = '_';
  ZvConfig.DumpSaveFile = name.toStdString();
  if (name != Text) FileEdit->setText(name);
  EnableStart();
}

void ZvSaveDumpWindow::on_BrowseButton_clicked() {
  QFileDialog dialog(this);
  dialog.setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::DontResolveSymlinks |
                    QFileDialog::DontUseCustomDirectoryIcons);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setDefaultSuffix("zvd");
  dialog.setNameFilters({"Crashdump files (*.zvd)", "All files (*)"});
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setViewMode(QFileDialog::Detail);
  dialog.selectFile(QFileInfo(FileEdit->text()).absoluteFilePath());
  LoadFolderHistory();
  dialog.setHistory(ZvPreferences.FolderHistory);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  ZvPreferences.FolderHistory = dialog.history();
  SaveFolderHistory();
  FileEdit->setText(dialog.selectedFiles().first());
}

void ZvSaveDumpWindow::on_StartButton_clicked() {
  if (QFileInfo(QString::fromStdString(ZvConfig.DumpSaveFile)).suffix().isEmpty()) {
    ZvConfig.DumpSaveFile += ".zvd";
    // The configuration already holds the new name, so textChanged has nothing left to do.
    const QSignalBlocker block(FileEdit);
    FileEdit->setText(QString::fromStdString(ZvConfig.DumpSaveFile));
  }
  // The project's file name writes outside the project only when the user says so (a new
  // file too); the dump goes into the folder the question was about.
  const std::string& path = ZvConfig.DumpSaveFile;
  // The second comparison covers the suffix added above: a stored "dump" is now "dump.zvd" and
  // still counts as the project's name. A different name counts as the user's.
  const bool stored = path == StoredFile || path == StoredFile + ".zvd";
  safefile::WriteTarget target;
  const int err = OpenWriteTarget(QString::fromStdString(path), stored ? PathFrom::Project : PathFrom::User,
                                  "Save Crashdump", &target);
  if (err == ECANCELED) {
    ZvSetPlainText(ProgressLabel, "Not saved: the file was left as it is.");
    return;
  }
  if (err) {
    ZvSetPlainText(ProgressLabel, QString("Cannot create %1: %2")
                               .arg(QString::fromStdString(path), QString::fromStdString(safefile::FailureText(err))));
    return;
  }
  // The open target passes to Job here. On failure Started is still false and the controls are
  // still enabled, so the user can try again.
  if (!Job.Start(std::move(target), ZvConfig.DumpAreas)) {
    ZvSetPlainText(ProgressLabel, QString::fromStdString(Job.Error()));
    return;
  }
  // The bar counts kilobytes, so that areas of any size fit its range.
  ProgressBar->setRange(0, int(Job.Total() / 1024) + 1);
  ProgressBar->setValue(0);
  // done resumes the polls only if this is set, so it goes together with the suspension below.
  Started = true;
  // Close stays enabled as the way out of a running dump, while the areas and the name can't be
  // edited under it.
  for (QWidget* w : std::initializer_list<QWidget*>{FileGroup, FileEdit, BrowseButton, AreaGroup, Tree, StartButton})
    w->setEnabled(false);
  SuspendViewPolls();
  QCoreApplication::postEvent(this, new QEvent(QEvent::Type(kSaveDumpStepEvent)));
}

void ZvSaveDumpWindow::on_CloseButton_clicked() { reject(); }

void ZvSaveDumpWindow::customEvent(QEvent* Event) {
  if (Event->type() != QEvent::Type(kSaveDumpStepEvent)) return QDialog::customEvent(Event);
  Event->accept();
  const CrashdumpJob::StepResult r = Job.RunStep();
  ZvSetPlainText(ProgressLabel, QString::fromStdString(Job.Label()));
  // Counted in kilobytes like the range: a total of 3000 bytes gives a maximum of 3, and 2048
  // bytes done give 2.
  ProgressBar->setValue(int(Job.Done() / 1024));
  // A result other than more or done posts nothing: the dialog stays open with the job's label
  // until the user closes it.
  if (r == CrashdumpJob::kMore)
    QCoreApplication::postEvent(this, new QEvent(QEvent::Type(kSaveDumpStepEvent)));
  else if (r == CrashdumpJob::kDone) {
    if (Job.Unread()) ZvPrint("%llu bytes could not be read and are not in the dump.\n", (unsigned long long)Job.Unread());
    accept();
  }
}

void ZvSaveDumpWindow::done(int Result) {
  // Accepting, rejecting and closing the dialog all end here, so the polls resume however the dump
  // ends. A dialog in which no dump was started has suspended nothing.
  if (Started) ResumeViewPolls();
  Started = false;
  QDialog::done(Result);
}

void ShowSaveCrashdumpDialog() {
  auto* dialog = new ZvSaveDumpWindow(MainWindow);
  // With WA_DeleteOnClose set, the dialog is deleted by the time exec returns, so the pointer must
  // not be used afterwards.
  dialog->exec();
}
