#pragma once
// The call-stack window: a dock ("ZvStack", "Call Stack") whose tree lists the frames that
// CallStack.h reconstructs, innermost first, as watch items (Address, Symbol). A poll
// callback: it rebuilds when the PC moved and the tree is visible. One instance, made
// while the main window is built. GUI thread only.
#include <QDockWidget>
#include <QTreeWidget>

#include "CallStack.h"

class QMenu;
class QAction;

class ZvStackWindow : public QDockWidget {
  Q_OBJECT
 public:
  ZvStackWindow();
  ~ZvStackWindow() override;

  CpuLocation ThreadStack{0, 0};
  QTreeWidget* Tree;
  bool Active = false;
  CpuLocation LastPc{0, 0};
  // The CPU ran when the rows were last made for LastPc (so they show no frames): the
  // stop at that same PC makes them again.
  bool MadeRunning = false;
  QMenu* Menu;
  QAction *GoToSourceAction, *ShowAnalyzedAction, *ShowAllAction;

  void Reset();
  void Refresh();
  // Text (the target cannot be reached): one row with it in place of the frames; null:
  // the frames rebuilt.
  void ShowStale(const char* Text);
  void FillTree(const StackList& Frames);
  // Forces the next Refresh to rebuild.
  void ForceRebuild();

 public slots:
  void GotoSource(bool);
  void ItemDoubleClicked(QTreeWidgetItem* Item, int Column);
  void ShowAnalyzed(bool);
  void ShowAll(bool);
  void ItemCollapsed(QTreeWidgetItem* Item);
  void ItemExpanded(QTreeWidgetItem* Item);
  void CustomContextMenuRequested(const QPoint& Pos);
};

extern ZvStackWindow* StackWindow;

void CreateStackWindow();
void StackPoll(void* Context, int Code);
