/*
 * Builds the browser's dock, fills its two trees from the loaded databases and keeps the Files
 * tree in step with focus notifications, menu options and the find bar. A rebuild turns the source
 * path of a module into folder rows, and a lookup splits the path the same way to walk back to the
 * row. Expanding or selecting a row raises a tree signal, which the slots here pass on to the
 * item's own Expand, Collapse or Focus. The find state is shared with the tree's key handler; its
 * file matches point at rows, so it is cleared before the rows are deleted.
 */
#include "BrowseWindow.h"

#include "DockWindows.h"

#include <QAction>
#include <QActionGroup>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QRegularExpression>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "RunControl.h"
#include "WatchTable.h"
#include "ZvAddressExpr.h"
#include "ZvEvents.h"
#include "ZvFocus.h"
#include "ZvOutputWindow.h"
#include "ZvPreferences.h"

ZvBrowseWindow* BrowseWindow = nullptr;
ZvBrowseFindState BrowseFindState;

namespace {
// Keeps the selected row visible while another window is active, which is the usual case when the
// row follows the focus of another view.
constexpr const char* kFollowStyle =
    "QTreeView::item:selected:!active { color: white; background: rgb(0, 100, 160); }";

// The option bits live only in ZvPreferences, so a change made here is seen at once by the items
// that read the same flags.
bool Flag(uint32_t Bit) { return ZvPreferences.FileTreeFlags & Bit; }
void SetFlag(uint32_t Bit, bool On) {
  if (On)
    ZvPreferences.FileTreeFlags |= Bit;
  else
    ZvPreferences.FileTreeFlags &= ~Bit;
}

// Settings common to both trees. Uniform row heights let Qt lay out the view without measuring
// each row, which matters with very many symbols; this holds only while the rows have equal
// height.
void SetUpTree(ZvSortedTree* T) {
  T->setHeaderHidden(true);
  T->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
  T->setUniformRowHeights(true);
  T->setWordWrap(false);
  T->setEditTriggers(QAbstractItemView::NoEditTriggers);
  T->setTabKeyNavigation(false);
  T->setDragDropMode(QAbstractItemView::NoDragDrop);
  T->setMouseTracking(false);
}

QToolButton* FindButton(const char* Text, const char* Icon) {
  auto* b = new QToolButton;
  b->setIcon(QIcon(Icon));
  b->setText(Text);
  b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  b->setAutoRaise(true);  // raised only under the mouse
  b->setFixedHeight(24);
  // Stays disabled until FindSearch has counted at least two matches to step between.
  b->setEnabled(false);
  return b;
}
}  // namespace

ZvBrowseWindow::ZvBrowseWindow() {
  setObjectName("ZvBrowse");
  setWindowTitle("Browse");
  Tabs = new QTabWidget;
  Tabs->setTabPosition(QTabWidget::South);
  Tabs->setDocumentMode(true);

  auto action = [&](const char* Text, bool Checkable) {
    auto* a = new QAction(Text, Tabs);
    a->setCheckable(Checkable);
    return a;
  };
  ToCommandLineAction = action("To Command Line", false);
  ToggleBreakpointAction = action("Toggle Breakpoint", false);
  AddWatchAction = action("Add Watch", false);
  CompilerSymbolsAction = action("Show Compiler Symbols", true);
  RootItemsAction = action("Show Root Items", true);
  CaseSensitiveAction = action("Case Sensitive", true);
  FollowFocusAction = action("Follow Focus", true);
  NoSortingAction = action("No Sorting", true);
  NameSortingAction = action("Sort by Name", true);
  AddressSortingAction = action("Sort by Address", true);
  // The check marks are restored before the signals are connected, and the slots listen to
  // triggered, which setChecked does not emit. Restoring them therefore causes no rebuild.
  FollowFocusAction->setChecked(Flag(kFileTreeFollowFocus));
  CompilerSymbolsAction->setChecked(Flag(kFileTreeCompilerSymbols));
  RootItemsAction->setChecked(Flag(kFileTreeRootItems));
  CaseSensitiveAction->setChecked(Flag(kFileTreeCaseSensitive));
  auto* sorting = new QActionGroup(Tabs);
  sorting->setExclusive(true);
  for (QAction* a : {NoSortingAction, NameSortingAction, AddressSortingAction}) sorting->addAction(a);
  // A stored mode outside 0 to 2 falls back to 1, by name, so that exactly one of the three
  // exclusive actions can be checked below.
  if (ZvPreferences.FileTreeSorting < 0 || ZvPreferences.FileTreeSorting > 2) ZvPreferences.FileTreeSorting = 1;
  (ZvPreferences.FileTreeSorting == 0   ? NoSortingAction
   : ZvPreferences.FileTreeSorting == 1 ? NameSortingAction
                                        : AddressSortingAction)
      ->setChecked(true);

  FileTree = new ZvSortedTree;
  SetUpTree(FileTree);
  FileTree->header()->setStretchLastSection(false);
  FileTree->setContextMenuPolicy(Qt::CustomContextMenu);
  if (Flag(kFileTreeFollowFocus)) FileTree->setStyleSheet(kFollowStyle);
  Tabs->addTab(FileTree, "Files");

  FileMenu = new QMenu(FileTree);
  FileMenu->addAction(ToCommandLineAction);
  FileMenu->addSeparator();
  FileMenu->addAction(ToggleBreakpointAction);
  FileMenu->addAction(AddWatchAction);
  FileMenu->addSeparator();
  FileMenu->addActions({NoSortingAction, NameSortingAction, AddressSortingAction});
  FileMenu->addSeparator();
  FileMenu->addActions({FollowFocusAction, CompilerSymbolsAction, RootItemsAction, CaseSensitiveAction});

  ImageTree = new ZvSortedTree;
  SetUpTree(ImageTree);
  ImageTree->header()->setStretchLastSection(true);
  Tabs->addTab(ImageTree, "Images");

  // the find bar
  FindBar = new QWidget;
  auto* bar = new QHBoxLayout(FindBar);
  bar->setSpacing(3);
  bar->setContentsMargins(3, 3, 3, 3);
  FindCloseButton = new QToolButton;
  FindCloseButton->setIcon(QIcon(":/close.png"));
  FindCloseButton->setAutoRaise(true);
  FindCloseButton->setFixedSize(24, 24);
  FindEdit = new QLineEdit;
  PrevButton = FindButton("Previous", ":/previous.png");
  NextButton = FindButton("Next", ":/next.png");
  bar->addWidget(FindCloseButton);
  bar->addWidget(FindEdit);
  bar->addWidget(PrevButton);
  bar->addWidget(NextButton);
  FindBar->hide();

  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setSpacing(0);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(FindBar);
  column->addWidget(Tabs);
  setWidget(body);

  // Both trees share these slots; what happens to a row is decided by the virtual methods of its
  // item class, not by the tree it is in.
  for (ZvSortedTree* t : {FileTree, ImageTree}) {
    connect(t, &QTreeWidget::itemCollapsed, this, &ZvBrowseWindow::Tree_itemCollapsed);
    connect(t, &QTreeWidget::itemExpanded, this, &ZvBrowseWindow::Tree_itemExpanded);
    connect(t, &QTreeWidget::currentItemChanged, this, &ZvBrowseWindow::Tree_currentItemChanged);
    connect(t, &QTreeWidget::itemDoubleClicked, this, &ZvBrowseWindow::Tree_itemDoubleClicked);
  }
  connect(FileTree, &QWidget::customContextMenuRequested, this, &ZvBrowseWindow::FileTree_customContextMenuRequested);
  connect(ToCommandLineAction, &QAction::triggered, this, &ZvBrowseWindow::PasteCommand);
  connect(ToggleBreakpointAction, &QAction::triggered, this, &ZvBrowseWindow::ToggleBreakpoint);
  connect(AddWatchAction, &QAction::triggered, this, &ZvBrowseWindow::Addwatch);
  connect(CompilerSymbolsAction, &QAction::triggered, this, &ZvBrowseWindow::ShowCompilerSymbols);
  connect(RootItemsAction, &QAction::triggered, this, &ZvBrowseWindow::ShowRootItems);
  connect(CaseSensitiveAction, &QAction::triggered, this, &ZvBrowseWindow::CaseSensitive);
  connect(FollowFocusAction, &QAction::triggered, this, &ZvBrowseWindow::FollowFocus);
  connect(NoSortingAction, &QAction::triggered, this, &ZvBrowseWindow::NoSorting);
  connect(NameSortingAction, &QAction::triggered, this, &ZvBrowseWindow::NameSorting);
  connect(AddressSortingAction, &QAction::triggered, this, &ZvBrowseWindow::AddressSorting);
  // textEdited is emitted for the user's typing but not for setText, so a word put in by FindText
  // does not count as typed.
  connect(FindEdit, &QLineEdit::textEdited, this, &ZvBrowseWindow::FindEdited);
  connect(FindEdit, &QLineEdit::returnPressed, this, &ZvBrowseWindow::returnPressed);
  connect(FindCloseButton, &QToolButton::clicked, this, &ZvBrowseWindow::FindClose);
  connect(PrevButton, &QToolButton::clicked, this, &ZvBrowseWindow::FindPrev);
  connect(NextButton, &QToolButton::clicked, this, &ZvBrowseWindow::FindNext);
}

// The find state is global and outlives the window, so its row pointers are dropped here.
// Resetting BrowseWindow makes later focus notifications and find requests do nothing.
ZvBrowseWindow::~ZvBrowseWindow() {
  BrowseFindState.Clear();
  if (BrowseWindow == this) BrowseWindow = nullptr;
}

// Returns the existing browser on a repeated call, which keeps BrowseWindow the single instance
// the free functions work on.
ZvBrowseWindow* CreateBrowseWindow() {
  if (!BrowseWindow) BrowseWindow = new ZvBrowseWindow();
  return BrowseWindow;
}

void BrowseNotifyFocus(ZvFocus* Info) {
  // Notifications the browser sent itself are dropped; otherwise a click on a row would come back
  // and move the selection.
  if (!BrowseWindow || !Info || Info->Sender == FocusSender::Browser) return;
  BrowseWindow->NotifyFocus(Info);
}

// A stopped program counter and a plain selection move the tree only under Follow Focus, while a
// double click elsewhere does so regardless. A program counter reported while the target runs is
// ignored. New symbols rebuild both trees.
void ZvBrowseWindow::NotifyFocus(ZvFocus* Info) {
  switch (Info->Type) {
    case FocusType::Pc:
      if (Info->Running) break;
      [[fallthrough]];
    case FocusType::Selected:
      if (Flag(kFileTreeFollowFocus)) ShowItem(Info->Module, Info->Symbol);
      break;
    case FocusType::Double: ShowItem(Info->Module, Info->Symbol); break;
    case FocusType::Sdb: Refresh(); break;
    default: break;
  }
}

// ---------------------------------------------------------------------------------------
// Rebuild and the Files arrangement

bool ZvBrowseWindow::ModuleFolder(SdbModule* Module, QStringList* Folders, QString* Name, QString* Extension,
                                  std::string* Located) {
  SdbSource* s = Module ? Module->SourceAt(Module->MainSource) : nullptr;
  if (!s) return false;
  char located[4096] = {};
  // The located path, not the recorded one, is split and handed back; Refresh compares it with
  // RememberedFile, so both must be in this form.
  SdbFindSourceFile(located, s->Path, nullptr);
  if (Located) *Located = located;
  // Either separator; the drive is dropped, also where a recorded Windows path that could
  // not be located was taken as relative to the working folder ("/work/C:/fw/main.c").
  QString path = QString::fromLocal8Bit(located);
  path.replace('/', '\\');
  // After the separators are unified, "\work\C:\fw\main.c" matches up to and including "C:" and
  // leaves "\fw\main.c". The lookahead accepts a drive only before a backslash or at the end of
  // the path.
  static const QRegularExpression drive("^(.*\\\\)?[A-Za-z]:(?=\\\\|$)");
  path.remove(drive);
  const int slash = path.lastIndexOf('\\');
  const QString file = path.mid(slash + 1);
  // Only the last dot of the file part counts: "main.test.c" gives "main.test" and ".c", and a dot
  // in a folder name is not considered.
  const int dot = file.lastIndexOf('.');
  *Name = dot < 0 ? file : file.left(dot);
  *Extension = dot < 0 ? QString() : file.mid(dot);
  *Folders = path.left(slash + 1).split('\\', Qt::SkipEmptyParts);
  return true;
}

// The find bar is closed first, because its match list still points at the rows that clear()
// deletes.
void ZvBrowseWindow::Clear() {
  FindClose();
  ImageTree->clear();
  FileTree->clear();
}

// Rebuilds both trees from the database list. The order matters: find state dropped, rows deleted,
// rows added unsorted, roots folded, then one sort at the end. The holds are released last, so the
// unfinished tree is not shown in between.
void ZvBrowseWindow::Refresh() {
  FindClose();
  ImageTree->BeginUpdate();
  ImageTree->clear();
  FileTree->BeginUpdate();
  FileTree->clear();
  // With sorting on, Qt would place each inserted row in order, which is slow for a large image.
  FileTree->setSortingEnabled(false);
  if (g_SdbRoot) {
    for (SdbDatabase* db = g_SdbRoot->FirstDatabase; db; db = db->NextDatabase) {
      ImageTree->addTopLevelItem(new ZvImageItem(db));
      auto* image = new ZvFileImageItem(db);
      FileTree->addTopLevelItem(image);
      for (SdbModule* m = db->FirstModule; m; m = m->NextModule) {
        QStringList folders;
        QString name, extension;
        std::string located;
        // A module without a main source gets no row in the Files tree; it can still be reached in
        // the Images tree.
        if (!ModuleFolder(m, &folders, &name, &extension, &located)) continue;
        const bool select = !RememberedFile.empty() && located == RememberedFile && Flag(kFileTreeFollowFocus);
        // The folder is passed with a separator at both ends, such as "\fw\src\". For a file
        // without a folder it is empty, and the file goes directly under the image.
        AddFile(image, m, select, folders.isEmpty() ? QString() : "\\" + folders.join('\\') + "\\", name, extension);
      }
    }
  }
  // Each call makes one change and reports it, and folding one root may expose another. Every
  // change removes a row, so the loop ends.
  if (!Flag(kFileTreeRootItems))
    while (CollapseRoots()) {
    }
  // SortMode is set before sortItems because the items read it from the tree when they are
  // compared.
  FileTree->SortMode = ZvPreferences.FileTreeSorting;
  FileTree->header()->setSortIndicator(0, Qt::AscendingOrder);
  FileTree->sortItems(0, Qt::AscendingOrder);
  FileTree->setSortingEnabled(true);
  FileTree->EndUpdate();
  ImageTree->EndUpdate();
}

// Walks down one folder per call, creating rows as needed. "\fw\src\" finds or adds fw, continues
// with "\src\" and then "\", and at the empty rest the file row is added.
void ZvBrowseWindow::AddFile(QTreeWidgetItem* Parent, SdbModule* Module, bool Select, QString Folder,
                             const QString& Name, const QString& Extension) {
  if (Folder.startsWith('\\')) Folder = Folder.mid(1);
  if (!Folder.isEmpty()) {
    int slash = Folder.indexOf('\\');
    if (slash < 0) slash = Folder.size();
    // Only the row's text is cut to 259 characters; the recursion below skips the full component,
    // so the rest of the path stays aligned.
    const QString component = Folder.left(std::min(slash, 259));
    // An existing folder is reused, so modules of one folder share its row. With case ignored,
    // "SRC" and "src" become one folder, shown in the spelling that came first.
    auto* dir = dynamic_cast<ZvDirItem*>(FindChildByName(Parent, component));
    if (!dir) {
      dir = new ZvDirItem(component);
      Parent->addChild(dir);
    }
    AddFile(dir, Module, Select, Folder.mid(slash), Name, Extension);
    return;
  }
  auto* file = new ZvFileItem(Module, Name + Extension);
  Parent->addChild(file);
  // Ancestors are expanded as well as the file itself, so the remembered file is visible with its
  // symbols after a rebuild.
  if (Select) {
    for (QTreeWidgetItem* p = file; p; p = p->parent())
      if (!p->isExpanded()) p->setExpanded(true);
    FileTree->setCurrentItem(file);
    FileTree->scrollToItem(file, QAbstractItemView::PositionAtCenter);
  }
}

// Looks for a folder row directly below Item. Image rows are searched through rather than matched
// by name; folders are not descended into. A null Item gives null, which lets callers chain
// lookups.
QTreeWidgetItem* ZvBrowseWindow::FindChildByName(QTreeWidgetItem* Item, const QString& Name) {
  if (!Item) return nullptr;
  const Qt::CaseSensitivity cs = Flag(kFileTreeCaseSensitive) ? Qt::CaseSensitive : Qt::CaseInsensitive;
  for (int i = 0; i < Item->childCount(); ++i) {
    QTreeWidgetItem* c = Item->child(i);
    if (dynamic_cast<ZvFileImageItem*>(c)) {
      if (QTreeWidgetItem* r = FindChildByName(c, Name)) return r;
    } else if (dynamic_cast<ZvDirItem*>(c) && QString::compare(c->text(0), Name, cs) == 0) {
      return c;
    }
  }
  return nullptr;
}

// Does one step of hiding roots: drops an empty top row, or else replaces a lone top row by its
// children. With all files in fw\src of a single image, repeated calls remove the image, fw and
// src, and leave the files at the top. Two non-empty images both stay.
bool ZvBrowseWindow::CollapseRoots() {
  auto collapsible = [](QTreeWidgetItem* I) {
    return dynamic_cast<ZvFileImageItem*>(I) || dynamic_cast<ZvDirItem*>(I);
  };
  for (int i = 0; i < FileTree->topLevelItemCount(); ++i) {
    QTreeWidgetItem* top = FileTree->topLevelItem(i);
    if (collapsible(top) && top->childCount() == 0) {
      // takeTopLevelItem hands the row to the caller, so it must be deleted here. Returning at
      // once avoids going on with indexes that have shifted.
      delete FileTree->takeTopLevelItem(i);
      return true;
    }
  }
  if (FileTree->topLevelItemCount() == 1 && collapsible(FileTree->topLevelItem(0))) {
    QTreeWidgetItem* top = FileTree->takeTopLevelItem(0);
    // The children are detached first, since deleting an item deletes the children it still has.
    FileTree->addTopLevelItems(top->takeChildren());
    delete top;
    return true;
  }
  return false;
}

// Follows Path from component First down below Top and returns the folder reached, or null at the
// first missing one. When First equals the length of Path, Top itself is the answer.
QTreeWidgetItem* ZvBrowseWindow::FindPath(QTreeWidgetItem* Top, const QStringList& Path, int First) {
  QTreeWidgetItem* at = Top;
  int i = First;
  // a collapsed folder at the top stands for the path's first component
  if (i < Path.size() && !FindChildByName(Top, Path[i]) && dynamic_cast<ZvDirItem*>(Top)) {
    const Qt::CaseSensitivity cs = Flag(kFileTreeCaseSensitive) ? Qt::CaseSensitive : Qt::CaseInsensitive;
    if (QString::compare(Top->text(0), Path[i], cs) != 0) return nullptr;
    ++i;
  }
  for (; i < Path.size(); ++i) {
    at = FindChildByName(at, Path[i]);
    if (!at) return nullptr;
  }
  return at;
}

// Finds a module's row by its path instead of searching the whole tree. The row must also carry
// this very module, as two images can contain the same path.
ZvFileItem* ZvBrowseWindow::FindFileItem(SdbModule* Module) {
  QStringList folders;
  QString name, extension;
  if (!ModuleFolder(Module, &folders, &name, &extension, nullptr)) return nullptr;
  auto fileChild = [&](QTreeWidgetItem* Folder) -> ZvFileItem* {
    for (int i = 0; Folder && i < Folder->childCount(); ++i)
      if (auto* f = dynamic_cast<ZvFileItem*>(Folder->child(i)); f && f->Object == Module) return f;
    return nullptr;
  };
  // With roots hidden, leading folders may be missing from the tree, so later passes skip one,
  // then two components. If fw was folded away and src is a top row, a module in fw\src fails at t
  // = 0 and is found at t = 1, where src matches the top row itself.
  const int tries = Flag(kFileTreeRootItems) ? 1 : 3;
  for (int t = 0; t < tries && t <= folders.size(); ++t) {
    for (int i = 0; i < FileTree->topLevelItemCount(); ++i) {
      QTreeWidgetItem* top = FileTree->topLevelItem(i);
      if (auto* f = dynamic_cast<ZvFileItem*>(top); f && f->Object == Module) return f;
      if (ZvFileItem* f = fileChild(FindPath(top, folders, t))) return f;
    }
  }
  return nullptr;
}

ZvFileSymItem* ZvBrowseWindow::FindSymbolChild(ZvFileItem* FileItem, SdbSymbol* Symbol) {
  if (!FileItem) return nullptr;
  // Symbol rows are made on expansion, so a file that was never opened has none to search yet.
  if (FileItem->childCount() == 0) FileItem->Expand();
  for (int i = 0; i < FileItem->childCount(); ++i)
    if (auto* s = dynamic_cast<ZvFileSymItem*>(FileItem->child(i)); s && s->Object == Symbol) return s;
  return nullptr;
}

// Prefers the symbol's row, looked up in the symbol's own module; when there is none, the file of
// Module is selected. If that has no row either, the selection stays as it is.
void ZvBrowseWindow::ShowItem(SdbModule* Module, SdbSymbol* Symbol) {
  if (Symbol)
    if (ZvFileSymItem* s = FindSymbolChild(FindFileItem(Symbol->Module), Symbol)) {
      SelectItem(s);
      return;
    }
  SelectItem(FindFileItem(Module));
}

void ZvBrowseWindow::SelectItem(QTreeWidgetItem* Item) {
  if (!Item) return;
  // Starts at the item itself, so a selected file opens too, which adds its symbols through the
  // itemExpanded slot.
  for (QTreeWidgetItem* p = Item; p; p = p->parent())
    if (!p->isExpanded()) p->setExpanded(true);
  FileTree->setCurrentItem(Item);
  FileTree->scrollToItem(Item, QAbstractItemView::PositionAtCenter);
}

// ---------------------------------------------------------------------------------------
// Slots

void ZvBrowseWindow::Tree_itemCollapsed(QTreeWidgetItem* Item) {
  if (auto* l = dynamic_cast<ZvLeafItem*>(Item)) l->Collapse();
}

void ZvBrowseWindow::Tree_itemExpanded(QTreeWidgetItem* Item) {
  if (auto* l = dynamic_cast<ZvLeafItem*>(Item)) l->Expand();
}

void ZvBrowseWindow::Tree_currentItemChanged(QTreeWidgetItem* Current, QTreeWidgetItem*) {
  // Uses up one change announced by ShowCandidate, so moving through matches does not call Focus
  // on the rows.
  if (SkipFocus > 0) {
    --SkipFocus;
    return;
  }
  if (auto* l = dynamic_cast<ZvLeafItem*>(Current)) l->Focus(false);
}

void ZvBrowseWindow::Tree_itemDoubleClicked(QTreeWidgetItem* Item, int) {
  if (auto* l = dynamic_cast<ZvLeafItem*>(Item)) l->Focus(true);
}

void ZvBrowseWindow::FileTree_customContextMenuRequested(const QPoint& Pos) {
  // Class 31 cannot be given a breakpoint and class 32 cannot be watched from this menu.
  if (auto* s = dynamic_cast<ZvFileSymItem*>(FileTree->itemAt(Pos))) {
    ToggleBreakpointAction->setEnabled(s->Class != 31);
    AddWatchAction->setEnabled(s->Class != 32);
  }
  // Pos is relative to the viewport of the tree, not to the tree widget, so the viewport has to
  // map it.
  FileMenu->popup(FileTree->viewport()->mapToGlobal(Pos));
}

namespace {
// Gives null unless the current row is a symbol, which turns the menu commands into no-ops on
// folders and files.
SdbSymbol* CurrentSymbol(QTreeWidget* Tree) {
  auto* s = dynamic_cast<ZvFileSymItem*>(Tree->currentItem());
  return s ? s->Object : nullptr;
}
}  // namespace

void ZvBrowseWindow::PasteCommand(bool) {
  if (SdbSymbol* s = CurrentSymbol(FileTree))
    if (OutputWindow) OutputWindow->PasteCommand(SdbSymbolName(s, false));
}

void ZvBrowseWindow::ToggleBreakpoint(bool) {
  if (SdbSymbol* s = CurrentSymbol(FileTree)) {
    SdbLocation at(s->Kind, s->Value);
    ToggleBreakpointAt(&at);
  }
}

void ZvBrowseWindow::Addwatch(bool) {
  if (SdbSymbol* s = CurrentSymbol(FileTree)) AddWatchForSymbol(s);
}

// Only hides or shows rows, so unlike the two options below it needs no rebuild and keeps the
// expansion and selection.
void ZvBrowseWindow::ShowCompilerSymbols(bool Checked) {
  SetFlag(kFileTreeCompilerSymbols, Checked);
  SetCompilerSymbolsVisible(FileTree->invisibleRootItem(), Checked);
}

void ZvBrowseWindow::ShowRootItems(bool Checked) {
  SetFlag(kFileTreeRootItems, Checked);
  Refresh();
}

// Letter case decides which folders share a row, so the tree has to be built anew.
void ZvBrowseWindow::CaseSensitive(bool Checked) {
  SetFlag(kFileTreeCaseSensitive, Checked);
  Refresh();
}

void ZvBrowseWindow::FollowFocus(bool Checked) {
  SetFlag(kFileTreeFollowFocus, Checked);
  FileTree->setStyleSheet(Checked ? kFollowStyle : "");
}

void ZvBrowseWindow::ApplySorting(int32_t Mode) {
  ZvPreferences.FileTreeSorting = Mode;
  if (FileTree->HoldDepth > 0) return;  // the rebuild sorts with it at its end
  // Mode 0 sorts as well: the items then compare by creation order, which brings back the unsorted
  // arrangement.
  FileTree->SortMode = Mode;
  FileTree->header()->setSortIndicator(0, Qt::AscendingOrder);
  FileTree->sortItems(0, Qt::AscendingOrder);
  FileTree->setSortingEnabled(true);
}

void ZvBrowseWindow::NoSorting(bool) { ApplySorting(0); }
void ZvBrowseWindow::NameSorting(bool) { ApplySorting(1); }
void ZvBrowseWindow::AddressSorting(bool) { ApplySorting(2); }

// ---------------------------------------------------------------------------------------
// The find bar

void ShowBrowseFind() {
  if (BrowseWindow) BrowseWindow->FindText(QString());
}

void ZvBrowseWindow::FindText(const QString& Text) {
  ZvRaiseWindow(this);  // a browser the user closed comes back for its find bar
  Tabs->setCurrentWidget(FileTree);
  FindBar->show();
  FindEdit->setFocus();
  // Must be set before FindSearch, which skips file names while a command is being completed.
  Completing = !Text.isEmpty();
  if (!Text.isEmpty()) {
    FindEdit->setText(Text);
    FindSearch(Text);
  } else {
    // The previous text is kept but selected, so typing replaces it.
    FindEdit->selectAll();
  }
}

void ZvBrowseWindow::CollectFileMatches(QTreeWidgetItem* Item, const QString& Text) {
  // The limit is tested on entering a folder, not for each file. With 60 matches in one folder and
  // 70 in the next, all 130 are kept and later folders are skipped.
  if (BrowseFindState.FileMatches.size() > 99) return;
  for (int i = 0; i < Item->childCount(); ++i) {
    QTreeWidgetItem* c = Item->child(i);
    if (dynamic_cast<ZvFileImageItem*>(c) || dynamic_cast<ZvDirItem*>(c))
      CollectFileMatches(c, Text);
    else if (auto* f = dynamic_cast<ZvFileItem*>(c); f && f->text(0).contains(Text, Qt::CaseInsensitive))
      BrowseFindState.FileMatches.append(f);
  }
}

// Selects a match. The current-item change it causes raises no focus notification; a
// match that is current already causes none, so nothing is held back for it.
void ZvBrowseWindow::ShowCandidate(QTreeWidgetItem* Item, int, bool) {
  // Counted before the selection, because the change signal arrives while SelectItem is still
  // running.
  if (FileTree->currentItem() != Item) ++SkipFocus;
  SelectItem(Item);
}

// Searches files first and symbols only if no file matched, so one list at most is filled. Shows
// the first match and enables stepping from two matches on; without a row to show, the field turns
// red. An empty text counts as no match.
void ZvBrowseWindow::FindSearch(const QString& Text) {
  QPalette palette = FindEdit->palette();
  ZvBrowseFindState& s = BrowseFindState;
  s.Clear();
  QTreeWidgetItem* item = nullptr;
  int count = 0;
  if (!Text.isEmpty()) {
    if (!Completing) {
      CollectFileMatches(FileTree->invisibleRootItem(), Text);
      if (!s.FileMatches.isEmpty()) {
        item = s.FileMatches.front();
        count = s.FileMatches.size();
      }
    }
    if (!item) {
      SdbListSymbols(&s.Symbols, Text.toLocal8Bit().constData(), true, CurrentImageDatabase());
      if (!s.Symbols.Symbols.empty()) {
        SdbSymbol* first = s.Symbols.Symbols.front();
        // The symbol may have no row, for example when its module has no main source; item then
        // stays null and the search is shown as failed.
        item = FindSymbolChild(FindFileItem(first->Module), first);
        count = int(s.Symbols.Symbols.size());
      }
    }
  }
  if (!item) {
    palette.setColor(QPalette::Active, QPalette::Base, QColor(Qt::red).lighter(150));
    PrevButton->setEnabled(false);
    NextButton->setEnabled(false);
    FindEdit->setPalette(palette);
    return;
  }
  ShowCandidate(item, count, true);
  palette.setColor(QPalette::Active, QPalette::Base, Qt::white);
  const bool several = count >= 2;
  PrevButton->setEnabled(several);
  NextButton->setEnabled(several);
  // A word from the command line with exactly one match is completed at once, without waiting for
  // Return. After the user has typed in the field, Return is required even for a single match.
  if (!several && Completing && !Typed) {
    returnPressed();
    return;
  }
  FindEdit->setPalette(palette);
}

void ZvBrowseWindow::FindEdited(const QString& Text) {
  Typed = 1;
  FindSearch(Text);
}

void ZvBrowseWindow::Step(int Direction) {
  ZvBrowseFindState& s = BrowseFindState;
  QTreeWidgetItem* candidate = nullptr;
  if (!s.FileMatches.isEmpty()) {
    const int n = s.FileMatches.size();
    // Adding n keeps the index from going negative: with three matches, stepping back from 0 gives
    // (0 - 1 + 3) % 3 = 2.
    s.CurrentMatch = (s.CurrentMatch + Direction + n) % n;
    candidate = s.FileMatches[s.CurrentMatch];
  }
  if (!s.Symbols.Symbols.empty()) {
    const size_t n = s.Symbols.Symbols.size();
    // Direction -1 becomes the largest size_t, and the unsigned sum wraps around: with n = 3, back
    // from 0 gives 2. Adding n first is what makes this work.
    s.CurrentSymbol = (s.CurrentSymbol + n + size_t(Direction)) % n;
    SdbSymbol* symbol = s.Symbols.Symbols[s.CurrentSymbol];
    ZvFileItem* file = FindFileItem(symbol->Module);
    if (!file) {
      PrevButton->setEnabled(false);
      NextButton->setEnabled(false);
      return;
    }
    candidate = FindSymbolChild(file, symbol);
  }
  if (candidate) {
    ShowCandidate(candidate, 0, false);
  } else {
    PrevButton->setEnabled(false);
    NextButton->setEnabled(false);
  }
}

void ZvBrowseWindow::FindNext(bool) { Step(1); }
void ZvBrowseWindow::FindPrev(bool) { Step(-1); }

// Ends the find bar. While completing, it posts the first symbol's name to the command input;
// without a match the event is still posted, but no name is put in it. The name has to be read
// before FindClose empties the list.
void ZvBrowseWindow::returnPressed() {
  if (Completing) {
    auto* e = new ZvCustomEvent(kZvCompleteCommand);
    SdbSymbolList& list = BrowseFindState.Symbols;
    if (!list.Symbols.empty()) {
      BrowseFindState.CurrentSymbol = 0;
      e->Text = SdbSymbolName(list.Symbols.front(), false);
    }
    ZvPostEvent(e);
  }
  FindClose();
}

// Also resets the completion mode, so the next FindText starts fresh, and brings the output window
// forward again.
void ZvBrowseWindow::FindClose(bool) {
  FindBar->hide();
  BrowseFindState.Clear();
  Completing = Typed = 0;
  if (OutputWindow) ZvRaiseWindow(OutputWindow);
}

void ZvSortedTree::keyPressEvent(QKeyEvent* Event) {
  if (Event->key() == Qt::Key_Return) {
    ZvBrowseWindow* browser = nullptr;
    // The tree is nested several widgets deep inside the dock, so the browser is looked for up the
    // parent chain.
    for (QWidget* w = parentWidget(); w && !browser; w = w->parentWidget()) browser = qobject_cast<ZvBrowseWindow*>(w);
    auto* symbol = dynamic_cast<ZvFileSymItem*>(currentItem());
    if (browser && browser->Completing && symbol) {
      // The list is reduced to the chosen symbol, because returnPressed sends the first entry,
      // which may be another match.
      BrowseFindState.Clear();
      BrowseFindState.Symbols.Symbols.push_back(symbol->Object);
      browser->returnPressed();
    }
  }
  QTreeWidget::keyPressEvent(Event);
}
