/*
 * Lets the user edit the source mappings and the ignore list kept in ZvConfig. A reference path
 * comes in through ShowSrcLocWindow; choosing the actual file derives a mapping from the two, and
 * Ignore stores the reference itself. Both changes write to ZvConfig at once, reload the tree
 * concerned and, by a timer, retry the unopened sources and close the window. The trees hold
 * copies of the texts, so each removal has to change ZvConfig as well as the row.
 */
#include "SourcePathWindow.h"

#include <QAction>
#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPushButton>
#include <QSplitter>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "OutsideTextView.h"
#include "SourcePath.h"
#include "SourceWindow.h"
#include "ZvConfig.h"
#include "ZvForms.h"
#include "ZvOutputWindow.h"
#include "ZvPreferences.h"
#include "ZvRegistry.h"
#include "ZvWidgets.h"

// The one open window, or null. It deletes itself on closing and its destructor resets this
// pointer, so do not delete it through here.
ZvSrcLocWindow* SrcLocWindow = nullptr;

namespace {
// The custom menu policy makes the tree emit customContextMenuRequested, which the window's slots
// answer. Name must match the middle part of those slots' names.
QTreeWidget* MakeTree(QWidget* Parent, const char* Name, const QStringList& Columns) {
  auto* tree = new QTreeWidget(Parent);
  tree->setObjectName(Name);
  tree->setHeaderLabels(Columns);
  tree->setRootIsDecorated(false);
  tree->setContextMenuPolicy(Qt::CustomContextMenu);
  tree->clear();
  tree->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  return tree;
}

QLineEdit* MakeEdit(QWidget* Parent, const char* Name) {
  auto* edit = new QLineEdit(Parent);
  edit->setObjectName(Name);
  edit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  edit->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  return edit;
}
}  // namespace

// Builds the widgets, then the menus, then connects the slots. The reference and the trees are
// filled later by PostInit.
ZvSrcLocWindow::ZvSrcLocWindow(const QString& Ref) : Reference(Ref) {
  setObjectName("ZvSrcLocWindow");
  setWindowTitle("Source Locations");
  setAttribute(Qt::WA_DeleteOnClose);
  resize(557, 513);
  auto* layout = new QVBoxLayout(this);
  layout->setObjectName("verticalLayout");
  ShowCheckBox = new QCheckBox("Show this window automatically if a source file cannot be located.", this);
  ShowCheckBox->setObjectName("ShowCheckBox");
  layout->addWidget(ShowCheckBox);
  MappingGroup = new QGroupBox(this);
  MappingGroup->setObjectName("MappingGroup");
  auto* grid = new QGridLayout(MappingGroup);
  grid->setObjectName("gridLayout");
  auto* refLabel = new QLabel("Reference:", MappingGroup);
  refLabel->setObjectName("sReferenceLabel");
  refLabel->setToolTip("File reference from debug information.");
  RefEdit = MakeEdit(MappingGroup, "RefEdit");
  IgnoreButton = new QPushButton("Ignore", MappingGroup);
  IgnoreButton->setObjectName("IgnoreButton");
  auto* fileLabel = new QLabel("Actual:", MappingGroup);
  fileLabel->setObjectName("sFileLabel");
  fileLabel->setToolTip("Actual location of the file.");
  FileEdit = MakeEdit(MappingGroup, "FileEdit");
  BrowseButton = new QPushButton("...", MappingGroup);
  BrowseButton->setObjectName("BrowseButton");
  grid->addWidget(refLabel, 0, 0);
  grid->addWidget(RefEdit, 0, 1);
  grid->addWidget(IgnoreButton, 0, 2);
  grid->addWidget(fileLabel, 1, 0);
  grid->addWidget(FileEdit, 1, 1);
  grid->addWidget(BrowseButton, 1, 2);
  grid->setColumnStretch(1, 1);
  layout->addWidget(MappingGroup);
  Splitter = new QSplitter(Qt::Vertical, this);
  Splitter->setObjectName("splitter");
  MapTree = MakeTree(Splitter, "MapTree", {"Pattern", "Replacement"});
  IgnTree = MakeTree(Splitter, "IgnTree", {"Ignore"});
  layout->addWidget(Splitter);
  setTabOrder(ShowCheckBox, RefEdit);
  setTabOrder(RefEdit, IgnoreButton);
  setTabOrder(IgnoreButton, FileEdit);
  setTabOrder(FileEdit, BrowseButton);
  setTabOrder(BrowseButton, MapTree);
  setTabOrder(MapTree, IgnTree);
  // The slot listens to clicked, which setChecked does not emit, so setting the initial state does
  // not write the flag back.
  ShowCheckBox->setChecked((ZvConfig.DebugFlags & kDebugFlagShowSrcLocs) != 0);
  CompactLayouts(this, 6, 3);

  MapMenu = new QMenu(this);
  RemoveMap = MapMenu->addAction("Remove");
  ClearMap = MapMenu->addAction("Clear All");
  IgnMenu = new QMenu(this);
  RemoveIgn = IgnMenu->addAction("Remove");
  ClearIgn = IgnMenu->addAction("Clear All");
  connect(RemoveMap, &QAction::triggered, this, &ZvSrcLocWindow::ActionRemoveOneMap);
  connect(ClearMap, &QAction::triggered, this, &ZvSrcLocWindow::ActionClearAllMap);
  connect(RemoveIgn, &QAction::triggered, this, &ZvSrcLocWindow::ActionRemoveOneIgn);
  connect(ClearIgn, &QAction::triggered, this, &ZvSrcLocWindow::ActionClearAllIgn);
  // Finds the on_... slots by object name, so the children must exist and be named by now.
  // Renaming a widget or its slot breaks the connection without a compile error.
  QMetaObject::connectSlotsByName(this);

  if (QMdiArea* area = FormArea()) {
    SubWindow = area->addSubWindow(this);
    // In remote-control mode a new window stays hidden too, as an existing one is not
    // shown again: the remote client drives the program, nobody looks at its windows.
    if (!RemoteMode) {
      show();
      SubWindow->show();
    }
  }
  // Runs from the event loop, after construction has finished; Qt drops the call if the window is
  // gone by then.
  QTimer::singleShot(1, this, &ZvSrcLocWindow::PostInit);
}

ZvSrcLocWindow::~ZvSrcLocWindow() {
  if (SrcLocWindow == this) SrcLocWindow = nullptr;
  if (OutputWindow) ZvRaiseWindow(OutputWindow);
}

// An empty Ref only brings the window forward and leaves the shown reference and trees as they
// are. In remote mode the window is not raised, but a non-empty Ref still refreshes the fields.
void ZvSrcLocWindow::SetReference(const QString& Ref) {
  Reference = Ref;
  if (!RemoteMode && SubWindow) {
    SubWindow->show();
    if (QMdiArea* area = SubWindow->mdiArea()) area->setActiveSubWindow(SubWindow);
    SubWindow->raise();
  }
  if (!Ref.isEmpty()) QTimer::singleShot(1, this, &ZvSrcLocWindow::PostInit);
}

void ZvSrcLocWindow::keyPressEvent(QKeyEvent* Event) {
  if (Event->key() == Qt::Key_Escape && SubWindow) {
    SubWindow->close();
    return;
  }
  QWidget::keyPressEvent(Event);
}

void ZvSrcLocWindow::PostInit() {
  // setText does not emit editingFinished, so filling the field derives no mapping.
  RefEdit->setText(Reference);
  LoadMapTree();
  LoadIgnTree();
}

// Rows follow the order of the list, which is also the order in which mappings are tried. Null
// entries get no row.
void ZvSrcLocWindow::LoadMapTree() {
  MapTree->setUpdatesEnabled(false);
  MapTree->clear();
  for (const SourceLocation* pair : ZvConfig.SourceLocations) {
    if (!pair) continue;
    auto* item = new QTreeWidgetItem(MapTree, {pair->Pattern, pair->Replacement});
    item->setToolTip(0, ZvTextTip(pair->Pattern));
    item->setToolTip(1, ZvTextTip(pair->Replacement));
  }
  MapTree->setUpdatesEnabled(true);
}

void ZvSrcLocWindow::LoadIgnTree() {
  IgnTree->setUpdatesEnabled(false);
  IgnTree->clear();
  for (const QString& entry : ZvConfig.SourceIgnore) {
    auto* item = new QTreeWidgetItem(IgnTree, {entry});
    item->setToolTip(0, ZvTextTip(entry));
  }
  IgnTree->setUpdatesEnabled(true);
}

// Called through a timer, so the slot that made the change has returned before the window closes.
// The retry comes after ZvConfig was changed, as it has to see the new entry.
void ZvSrcLocWindow::NotifyUpdated() {
  RetryUnopenedSources();
  if (SubWindow) SubWindow->close();
}

void ZvSrcLocWindow::AddSrcLoc(QString pattern, QString replacement) { AddSourceMapping(pattern, replacement); }

// When no mapping can be derived, nothing changes and the window stays open. Repeating the call
// with the same texts leaves one pair, because AddSourceMapping updates a pair with an equal
// pattern.
void ZvSrcLocWindow::AnalyzeSrcLoc(QString reference, QString actual) {
  QString pattern, replacement;
  if (!DeriveSourceMapping(reference, actual, &pattern, &replacement)) return;
  AddSrcLoc(pattern, replacement);
  LoadMapTree();
  QTimer::singleShot(1, this, &ZvSrcLocWindow::NotifyUpdated);
}

// Duplicates are not filtered out; each gets its own row and is removed singly.
void ZvSrcLocWindow::AddIgnore(QString reference) { ZvConfig.SourceIgnore.append(reference); }

void ZvSrcLocWindow::on_ShowCheckBox_clicked(bool checked) {
  ZvConfig.DebugFlags = checked ? (ZvConfig.DebugFlags | kDebugFlagShowSrcLocs)
                                : (ZvConfig.DebugFlags & ~kDebugFlagShowSrcLocs);
}

// Emitted on Return and also when the field loses the focus. A field left empty has no effect,
// since DeriveSourceMapping refuses texts under 11 characters.
void ZvSrcLocWindow::on_FileEdit_editingFinished() { AnalyzeSrcLoc(RefEdit->text(), FileEdit->text()); }

// Entries are compared as prefixes, so shortening the reference to "C:/build/" before the click
// ignores the whole folder.
void ZvSrcLocWindow::on_IgnoreButton_clicked() {
  AddIgnore(RefEdit->text());
  LoadIgnTree();
  QTimer::singleShot(1, this, &ZvSrcLocWindow::NotifyUpdated);
}

void ZvSrcLocWindow::on_BrowseButton_clicked() {
  QFileDialog dialog(this, QString(), QString(), QString());
  // With forward slashes QFileInfo finds the name on every platform: "C:\src\main.c" gives
  // "main.c". As the name filter it limits the list to files of that name.
  const QString name = QFileInfo(LocalSourcePath(RefEdit->text())).fileName();
  dialog.setNameFilter(name);
  dialog.selectFile(name);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setViewMode(QFileDialog::Detail);
  dialog.setOptions(QFileDialog::DontResolveSymlinks | QFileDialog::DontUseNativeDialog |
                    QFileDialog::HideNameFilterDetails | QFileDialog::DontUseCustomDirectoryIcons);
  // The stored history must be loaded before the dialog receives it; it is written back only after
  // a file was accepted.
  LoadFolderHistory();
  dialog.setHistory(ZvPreferences.FolderHistory);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  ZvPreferences.FolderHistory = dialog.history();
  SaveFolderHistory();
  FileEdit->setText(dialog.selectedFiles().first());
  // Setting the text from code does not emit editingFinished, so the mapping has to be started
  // here.
  AnalyzeSrcLoc(RefEdit->text(), FileEdit->text());
}

// Remove acts on the current row, not on the row under Pos. Pos is relative to the viewport, hence
// the mapping through it.
void ZvSrcLocWindow::on_MapTree_customContextMenuRequested(const QPoint& Pos) {
  RemoveMap->setEnabled(MapTree->currentItem() != nullptr);
  ClearMap->setEnabled(MapTree->topLevelItemCount() > 0);
  MapMenu->popup(MapTree->viewport()->mapToGlobal(Pos));
}

// The row holds no pointer to its pair, so the pair is found by its pattern, and only the first
// match goes. The list owns its pairs: takeAt unlinks the pair before it is deleted. Deleting the
// item also takes the row out of the tree.
void ZvSrcLocWindow::ActionRemoveOneMap(bool) {
  QTreeWidgetItem* item = MapTree->currentItem();
  if (!item) return;
  const QString pattern = item->text(0);
  QList<SourceLocation*>& pairs = ZvConfig.SourceLocations;
  for (int i = 0; i < pairs.size(); ++i) {
    if (pairs[i] && pairs[i]->Pattern == pattern) {
      delete pairs.takeAt(i);
      break;
    }
  }
  delete item;
}

void ZvSrcLocWindow::ActionClearAllMap(bool) {
  // qDeleteAll frees the pairs but leaves their pointers in the list, so clear() must follow
  // directly.
  qDeleteAll(ZvConfig.SourceLocations);
  ZvConfig.SourceLocations.clear();
  MapTree->clear();
}

void ZvSrcLocWindow::on_IgnTree_customContextMenuRequested(const QPoint& Pos) {
  RemoveIgn->setEnabled(IgnTree->currentItem() != nullptr);
  ClearIgn->setEnabled(IgnTree->topLevelItemCount() > 0);
  IgnMenu->popup(IgnTree->viewport()->mapToGlobal(Pos));
}

void ZvSrcLocWindow::ActionRemoveOneIgn(bool) {
  QTreeWidgetItem* item = IgnTree->currentItem();
  if (!item) return;
  // Removes one equal entry, matching the one row deleted below; a duplicate keeps both its entry
  // and its row.
  ZvConfig.SourceIgnore.removeOne(item->text(0));
  delete item;
}

void ZvSrcLocWindow::ActionClearAllIgn(bool) {
  ZvConfig.SourceIgnore.clear();
  IgnTree->clear();
}

// Reuses the open window, so there is at most one made through here. The pointer is set only after
// the constructor returns.
void ShowSrcLocWindow(const QString& Reference) {
  if (SrcLocWindow)
    SrcLocWindow->SetReference(Reference);
  else
    SrcLocWindow = new ZvSrcLocWindow(Reference);
}

ZV_COMPONENT(SourceLocations, kLayerViews) {
  // The empty reference opens a new window with an empty field, or brings the open one forward
  // with its reference kept.
  AddActionHandler("actionSourceLocations", [] { ShowSrcLocWindow(QString()); });
}
