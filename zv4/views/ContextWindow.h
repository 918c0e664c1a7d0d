#pragma once
// The locals window (dock "ZvContext", title "Locals"): the variables of the scope block at
// the PC and the data the current function refers to, as a tree of watch items (Name,
// Address, Value). It rebuilds on the poll when the PC moved and the tree shows, else reads
// the values again (a stop at the same PC, a write since), and keeps
// the user's expansions (the project's ContextExp). The choices are in ContextLocals.h.
#include <QDockWidget>

#include "Sdb.h"

class QAction;
class QMenu;
class QTreeWidget;
class QTreeWidgetItem;
class ZvWatchItem;

class ZvContextWindow : public QDockWidget {
  Q_OBJECT
 public:
  explicit ZvContextWindow(QWidget* Parent = nullptr);

  QTreeWidget* Tree = nullptr;
  bool Active = true;
  bool Restoring = false;
  SdbLocation LastPc;
  // The CPU ran when the rows were last made for LastPc (so they hold no locals of it):
  // the stop at that same PC makes them again.
  bool MadeRunning = false;
  SdbLocation FunctionStart, FunctionEnd;
  QMenu* Menu = nullptr;
  QAction *ShowMinimalAction = nullptr, *ShowAllAction = nullptr, *CollapseAllAction = nullptr,
          *CopyAction = nullptr, *ViewMemoryAction = nullptr;

  // Rebuilds the rows when the PC moved; otherwise reads their values again.
  void Refresh(int Mark);
  // Text (the target cannot be reached): every value shows it; null: the rows rebuilt.
  void ShowStale(const char* Text);
  void Invalidate();
  void RestoreExpansions();
  // The window's rows: "name  address  value" per item in display order, children
  // indented (for dumps and tests).
  QStringList Rows() const;

 public slots:
  void ItemCollapsed(QTreeWidgetItem* Item);
  void ItemExpanded(QTreeWidgetItem* Item);
  void ItemDoubleClicked(QTreeWidgetItem* Item, int Column);
  void CustomContextMenuRequested(const QPoint& Pos);
  void ShowMinimal(bool);
  void ShowAll(bool);
  void CollapseAll(bool);
  void Copy2Clipboard();
  void ViewMemory();

 private:
  void RefreshValues(int Mark);
  void AddBlockLocals(const SdbCtxBlock* Block);
  void AddLocalItem(SdbCtxSym* Record, SdbDatabase* Database);
  void AddReferencedGlobals();
  void AddItem(ZvWatchItem* Item);
  void RemoveItems(bool Locals);
  void ForceRebuild();
  void ExpansionChanged(QTreeWidgetItem* Item, bool Expanded);
};

// The one locals window, or null.
extern ZvContextWindow* ContextDock;
// Builds the window (while the main window is built).
ZvContextWindow* CreateContextWindow();
// The window's poll callback (registered once the CPU module is selected).
void ContextPoll(void* Context, int Code);
