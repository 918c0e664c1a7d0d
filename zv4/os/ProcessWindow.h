#pragma once
// The process window: the dock "Processes" (object name "ZvProcess") over the process
// list (ProcessView.h). ProcessWindowPoll creates it while the program defines init_task
// with a pid member; making a row of a loaded image current maps that process, and the
// windows are told that the process changed. GUI thread only.
#include <QDockWidget>

class QAction;
class QMenu;
class QTreeWidget;
class QTreeWidgetItem;

// ZvPreferences.Flags: every process is listed, with its flags, code and data.
constexpr uint32_t kPrefShowAllProcesses = 0x2000;

class ZvProcessWindow : public QDockWidget {
  Q_OBJECT

 public:
  ZvProcessWindow();
  ~ZvProcessWindow() override;
  void Refresh(int Code);

  QTreeWidget* Tree;
  QMenu* Menu;
  QAction *UserAction, *AllAction;
  uint32_t LastRefresh = 0, Interval = 0;

 public slots:
  void UpdateVisibleCols();
  void VisibilityChanged(bool Visible);
  void CurrentItemChanged(QTreeWidgetItem* Current, QTreeWidgetItem* Previous);
  void CustomContextMenuRequested(const QPoint& Pos);
  void ShowUser(bool Checked);
  void ShowAll(bool Checked);
};

extern ZvProcessWindow* ProcessWindow;
void ProcessWindowPoll(void* Context, int Code);
