#pragma once
// The two "Threads" docks: ZvKzThreadWindow (object name "ZvKzThread") over KzThreadView
// and ZvDaxThreadWindow ("ZvDaxThread") over DaxThreadView. OsThreadWindowPoll creates
// each while the loaded program defines its kernel's symbol (VtKzProfileData,
// daxTaskAnchor), refreshes it on every poll code and deletes it otherwise. A click on a
// row shows that thread in the call-stack window. GUI thread only.
#include <QDockWidget>
#include <QTreeWidgetItem>
#include <vector>

#include "DaxThreadView.h"
#include "KzThreadView.h"

class QTreeWidget;

class ZvThreadDock : public QDockWidget {
  Q_OBJECT

 public:
  ZvThreadDock(const char* ObjectName, uint32_t OpenBit);
  ~ZvThreadDock() override;
  void Refresh(int Code);

  QTreeWidget* Tree;
  uint32_t LastRefresh = 0;
  uint32_t Interval = 0;

 public slots:
  void TopLevelChanged(bool TopLevel);
  void VisibilityChanged(bool Visible);
  void ItemClicked(QTreeWidgetItem* Item, int Column);

 protected:
  virtual void LookupSymbols() = 0;
  virtual void RefreshView(bool Full) = 0;
  virtual std::vector<const ThreadRowText*> ViewRows() const = 0;
  virtual void SelectRow(size_t Index) = 0;

 private:
  void ShowRows();
  void FitTaskColumn();
  uint32_t OpenBit;
};

// A dock over one kind of thread view (KzThreadView, DaxThreadView).
template <class ViewType>
class ZvThreadWindowOf : public ZvThreadDock {
 public:
  using ZvThreadDock::ZvThreadDock;
  ViewType View;

 protected:
  void LookupSymbols() override { View.LookupSymbols(); }
  void RefreshView(bool Full) override { View.Refresh(Full); }
  std::vector<const ThreadRowText*> ViewRows() const override {
    std::vector<const ThreadRowText*> rows;
    for (const auto& r : View.Rows) rows.push_back(&r);
    return rows;
  }
  void SelectRow(size_t Index) override { View.Select(View.Rows[Index]); }
};

class ZvKzThreadWindow : public ZvThreadWindowOf<KzThreadView> {
 public:
  ZvKzThreadWindow();
  ~ZvKzThreadWindow() override;
};

class ZvDaxThreadWindow : public ZvThreadWindowOf<DaxThreadView> {
 public:
  ZvDaxThreadWindow();
  ~ZvDaxThreadWindow() override;
};

extern ZvKzThreadWindow* KzThreadWindow;
extern ZvDaxThreadWindow* DaxThreadWindow;
void OsThreadWindowPoll(void* Context, int Code);
