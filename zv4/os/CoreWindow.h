#pragma once
// The core window: the dock "OS" (object name "ZvCore") over CoreView. It exists while
// the loaded program defines VtRunLevel; CoreWindowPoll creates, refreshes and deletes
// it. A hidden window refreshes at most every 876 ms. GUI thread only.
#include <QDockWidget>
#include <QTreeWidgetItem>

#include "CoreView.h"

class QTreeWidget;

// A row of the tree (user type 1000), showing one row of the view.
class ZvCoreItem : public QTreeWidgetItem {
 public:
  explicit ZvCoreItem(QTreeWidget* Tree) : QTreeWidgetItem(Tree, 1000) {}
};

class ZvCoreWindow : public QDockWidget {
  Q_OBJECT

 public:
  ZvCoreWindow();
  ~ZvCoreWindow() override;
  // Code as the poll gives it (see CoreWindowPoll).
  void Refresh(int Code);

  QTreeWidget* Tree;
  CoreView View;
  uint32_t LastRefresh = 0;
  uint32_t Interval = 0;

 public slots:
  void TopLevelChanged(bool TopLevel);
  void VisibilityChanged(bool Visible);

 private:
  void ShowRows();
};

extern ZvCoreWindow* CoreWindow;
void CoreWindowPoll(void* Context, int Code);
