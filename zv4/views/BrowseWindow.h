#pragma once
// The symbol browser: a dock ("ZvBrowse", "Browse") with the tabs "Files" (the source files
// of each image in a folder tree, each file with the symbols of its compile unit) and
// "Images" (each image's modules, types, symbols, segments, line rows, scope blocks, code
// information and code ranges), and a find bar above them that finds files by part of
// their name and symbols by the start of theirs, or completes a symbol name typed in the
// command input. One browser for the life of the program; GUI thread only.
#include <QDockWidget>
#include <QList>
#include <QString>
#include <cstdint>

#include "BrowseItems.h"
#include "Sdb.h"

class QAction;
class QLineEdit;
class QMenu;
class QToolButton;
class QTabWidget;
class QToolButton;
struct ZvFocus;

class ZvBrowseWindow : public QDockWidget {
  Q_OBJECT
 public:
  ZvBrowseWindow();
  ~ZvBrowseWindow() override;

  int32_t SkipFocus = 0;  // current-item changes still to come from the find bar
  QTabWidget* Tabs;
  ZvSortedTree* FileTree;
  ZvSortedTree* ImageTree;
  QMenu* FileMenu;
  QAction *ToCommandLineAction, *ToggleBreakpointAction, *AddWatchAction, *CompilerSymbolsAction, *RootItemsAction,
      *CaseSensitiveAction, *FollowFocusAction, *NoSortingAction, *NameSortingAction, *AddressSortingAction;
  QWidget* FindBar;
  QLineEdit* FindEdit;
  QToolButton* FindCloseButton;
  QToolButton* PrevButton;
  QToolButton* NextButton;
  uint8_t Completing = 0;  // the bar was opened from the command line with a word
  uint8_t Typed = 0;       // the user has edited the find text since

  void NotifyFocus(ZvFocus* Info);
  void Refresh();
  // Empties both trees (symbols about to be replaced: the items must not reach them).
  void Clear();
  void ShowItem(SdbModule* Module, SdbSymbol* Symbol);
  void SelectItem(QTreeWidgetItem* Item);
  ZvFileItem* FindFileItem(SdbModule* Module);
  ZvFileSymItem* FindSymbolChild(ZvFileItem* FileItem, SdbSymbol* Symbol);
  void AddFile(QTreeWidgetItem* Parent, SdbModule* Module, bool Select, QString Folder, const QString& Name,
               const QString& Extension);
  QTreeWidgetItem* FindChildByName(QTreeWidgetItem* Item, const QString& Name);
  bool CollapseRoots();
  // The find bar (opened by "Find symbol..." with no text, or by Tab with a word).
  void FindText(const QString& Text);
  void CollectFileMatches(QTreeWidgetItem* Item, const QString& Text);
  // The folder path of a module's located main source, split as the Files tree holds it;
  // false for a module without a main source.
  static bool ModuleFolder(SdbModule* Module, QStringList* Folders, QString* Name, QString* Extension,
                           std::string* Located);

 public slots:
  void Tree_itemCollapsed(QTreeWidgetItem* Item);
  void Tree_itemExpanded(QTreeWidgetItem* Item);
  void Tree_currentItemChanged(QTreeWidgetItem* Current, QTreeWidgetItem* Previous);
  void Tree_itemDoubleClicked(QTreeWidgetItem* Item, int Column);
  void FileTree_customContextMenuRequested(const QPoint& Pos);
  void PasteCommand(bool Checked);
  void ToggleBreakpoint(bool Checked);
  void Addwatch(bool Checked);
  void ShowCompilerSymbols(bool Checked);
  void ShowRootItems(bool Checked);
  void CaseSensitive(bool Checked);
  void FollowFocus(bool Checked);
  void NoSorting(bool Checked);
  void NameSorting(bool Checked);
  void AddressSorting(bool Checked);
  void returnPressed();
  void FindClose(bool Checked = false);
  void FindSearch(const QString& Text);
  void FindEdited(const QString& Text);
  void FindPrev(bool Checked = false);
  void FindNext(bool Checked = false);

 private:
  void ApplySorting(int32_t Mode);
  void ShowCandidate(QTreeWidgetItem* Item, int Count, bool Search);
  void Step(int Direction);
  QTreeWidgetItem* FindPath(QTreeWidgetItem* Top, const QStringList& Path, int First);
};

// The find state of the find bar: file matches or symbol matches, one list at a time.
struct ZvBrowseFindState {
  QList<ZvFileItem*> FileMatches;
  int CurrentMatch = 0;
  SdbSymbolList Symbols;
  size_t CurrentSymbol = 0;
  void Clear() {
    FileMatches.clear();
    CurrentMatch = 0;
    Symbols.Clear();
    CurrentSymbol = 0;
  }
};
extern ZvBrowseFindState BrowseFindState;

// The one browser, or null.
extern ZvBrowseWindow* BrowseWindow;
ZvBrowseWindow* CreateBrowseWindow();
// The browser's share of every focus notification.
void BrowseNotifyFocus(ZvFocus* Info);
// "Find symbol...": the find bar with an empty text.
void ShowBrowseFind();
