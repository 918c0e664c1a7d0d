#pragma once
// The breakpoint window: a dock ("ZvBpt", "Breakpoints") that lists the breakpoint table
// with a check box per entry and lets the user enable, disable and delete breakpoints,
// jump to one, and switch the automatic breakpoints. UpdateBptViews is the breakpoint
// engine's one report of a changed table: it refreshes this window, the disassembly marks
// and the source marks. GUI thread, except UpdateBptViews.
#include <QDockWidget>
#include <QString>
#include <QTreeWidget>

struct BptEntry;
class QAction;

// What one row shows for a table entry.
struct BptRowView {
  QString Address;         // column 0
  QString AddressToolTip;  // the whole qualified symbol, or empty
  QString Type;            // column 1
  QString Info;            // column 2
  bool Checked = false;
  bool Toggleable = true;  // automatic and boot-ROM entries are not
  bool Loaded = false;     // shown dark green
  // The last start of the CPU left the entry out of the target (its loader's warning):
  // the row is shown greyed, Info says "Not set in the target", and NotSetToolTip why.
  bool NotSet = false;
  QString NotSetToolTip;
};
BptRowView DescribeBreakpoint(const BptEntry& Entry);

class ZvBptTree : public QTreeWidget {
  Q_OBJECT
 public:
  using QTreeWidget::QTreeWidget;

 protected:
  void keyPressEvent(QKeyEvent* Event) override;
};

class ZvBptWindow : public QDockWidget {
  Q_OBJECT
 public:
  ZvBptWindow();
  ~ZvBptWindow() override;

  ZvBptTree* Tree;
  QAction *DeleteAction, *DeleteAllAction, *GoToSourceAction, *AutoBreakpointsAction;

  void Fill();

 public slots:
  void JumpToSource(bool);
  void DeleteBpt(bool);
  void DeleteAll(bool);
  void AutoBreakpoints(bool On);
  void ItemChanged(QTreeWidgetItem* Item, int Column);
  void ItemDoubleClicked(QTreeWidgetItem* Item, int Column);

 private:
  bool Filling = false;
  int CurrentRow() const;
};

extern ZvBptWindow* BptWindow;

void CreateBptWindow();
void ShowBptWindow();
// From any thread: another thread hands the refresh to the GUI thread and waits for it.
void UpdateBptViews();
