#pragma once
// The watch window: a dock of the main window ("ZvWatches", "Watch") that shows the watch
// table as a tree of watch items, refreshes it on the poll round, keeps the expanded rows
// across symbol loads and the column widths, sort order and expansions in the project.
#include <QDockWidget>
#include <QTreeWidget>

class QMenu;
class QAction;

class ZvWatchTree : public QTreeWidget {
  Q_OBJECT
 public:
  using QTreeWidget::QTreeWidget;
  using QTreeWidget::indexFromItem;
  using QTreeWidget::itemFromIndex;

 protected:
  void keyPressEvent(QKeyEvent* Event) override;
};

class ZvWatchWindow : public QDockWidget {
  Q_OBJECT
 public:
  ZvWatchWindow();
  ~ZvWatchWindow() override;

  bool ReExpandPending = false;
  ZvWatchTree* Tree = nullptr;
  QMenu* Menu = nullptr;
  QAction *EditAction, *DeleteAction, *UpdateAllAction, *UpdateVisibleAction, *ExpandAction, *ExpandAllAction,
      *CollapseAction, *CollapseAllAction, *CopyAction, *ViewMemoryAction;
  bool Populated = false;

 public slots:
  void EditWatch(bool Checked);
  void DeleteWatch(bool Checked);
  void UpdateAll(bool);
  void UpdateVisible(bool);
  void ExpandOne();
  void ExpandAll();
  void CollapseOne();
  void CollapseAll();
  void Copy2Clipboard();
  void ViewMemory();
  void CustomContextMenuRequested(const QPoint& At);
  void ItemCollapsed(QTreeWidgetItem* Item);
  void ItemExpanded(QTreeWidgetItem* Item);
  void RecurseItems() {}
  void SortIndicatorChanged(int LogicalIndex, Qt::SortOrder Order);

 private:
  void PrepareMenu();
};

extern ZvWatchWindow* WatchWindow;

ZvWatchWindow* CreateWatchWindow();
void WatchPollCallback(void* Context, int Code);
void RebuildWatchTree();
void RefreshWatchTree(int Mode);
// Text (the target cannot be reached): every value shows it and nothing is read; null: the
// values read again.
void ShowWatchesStale(const char* Text);
void SaveWatchLayout();
void RestoreWatchLayout();
// The "Expansions" list of the project from the tree / the tree's rows expanded again.
void SaveExpansions();
void ReExpandSaved();
// Shows and raises the dock (not in remote-control mode).
void ShowWatchDock();
// The index of a row's watch in the table (its top-level row); -1 when none.
int WatchIndexOf(QTreeWidgetItem* Item);
