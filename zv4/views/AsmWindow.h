#pragma once
// The disassembly window: a dock ("ZvAsm", "Disassembly") with one short listing around an
// address (AsmListing.h), which follows the focus broadcast, marks the PC and the
// breakpoints, and gives run control its cursor. One instance, made while the main window
// is built. GUI thread only.
#include <QDockWidget>
#include <QListWidget>
#include <QListWidgetItem>

#include "AsmListing.h"
#include "ZvFocus.h"

class QMenu;
class QAction;

// One line of the list.
class ZvAsmItem : public QListWidgetItem {
 public:
  explicit ZvAsmItem(const AsmLine& Line) : Line(Line) {}
  AsmLine Line;
  uint32_t Marks = 0;
  virtual void Refresh() = 0;
  virtual void NotifySelected() {}
  virtual void NotifyActivated() {}
};

class ZvAsmModuleItem : public ZvAsmItem {
 public:
  using ZvAsmItem::ZvAsmItem;
  void Refresh() override;
  void NotifyActivated() override;
};

class ZvAsmSymbolItem : public ZvAsmItem {
 public:
  using ZvAsmItem::ZvAsmItem;
  void Refresh() override;
  void NotifySelected() override;
  void NotifyActivated() override;
};

class ZvAsmStatementItem : public ZvAsmItem {
 public:
  using ZvAsmItem::ZvAsmItem;
  void Refresh() override;
  void NotifySelected() override;
  void NotifyActivated() override;
};

class ZvAsmWindow;

class ZvAsmList : public QListWidget {
  Q_OBJECT
 public:
  explicit ZvAsmList(ZvAsmWindow* Window);
  QSize sizeHint() const override;

 protected:
  void keyPressEvent(QKeyEvent* Event) override;

 private:
  ZvAsmWindow* Window;
};

// The run state that the listing and the PC mark take.
struct AsmRunState {
  uint32_t RunRequest = 0;
  uint8_t Running = 0;
  CpuLocation Pc{0, 0};
};
AsmRunState CurrentAsmRunState();

class ZvAsmWindow : public QDockWidget {
  Q_OBJECT
 public:
  ZvAsmWindow();
  ~ZvAsmWindow() override;

  ZvAsmList* List;
  QMenu* Menu;
  QAction *ProfileStartAction = nullptr, *ProfileEndAction = nullptr, *DeleteAllAction, *FollowFocusAction,
      *ShowAddressesAction, *ShowCodeBytesAction, *ShowRegNamesAction = nullptr,
      *ShowRegNumbersAction = nullptr, *ShowMacrosAction = nullptr;
  ZvAsmItem* PcItem = nullptr;
  QList<ZvAsmItem*> MarkedItems;
  CpuLocation Top{0, 0};
  CpuLocation Bottom{0, 0};

  void Fill(CpuLocation Around, const AsmRunState& Run);
  void UpdateBptMarks();
  void UpdatePcMark(const AsmRunState& Run);
  ZvAsmStatementItem* FindStatement(CpuLocation At) const;
  bool InRange(CpuLocation At) const;
  void ScrollToItem(QListWidgetItem* Item, bool Select);
  void SelectRange(CpuLocation From, CpuLocation To);
  void NotifyFocus(ZvFocus* Focus);
  void ShowCpuRunning();
  void ShowDock();
  void RefreshItems();
  // Empties the window (its lines name modules and functions of the symbols that end); the
  // next location shown fills it again.
  void Forget();
  void ExtendDown();
  void ExtendUp();
  // The rows' texts, one per line (tests and the headless dump).
  QStringList Texts() const;

 public slots:
  void CustomContextMenuRequested(const QPoint& Pos);
  void ToggleProfileStart(bool);
  void ToggleProfileEnd(bool);
  void DeleteAllBreakpoints(bool);
  void FollowFocus(bool On);
  void ShowAddresses(bool On);
  void ShowObjectCode(bool On);
  void ShowRegNames(bool On);
  void ShowRegNumbers(bool On);
  void ShowMacros(bool On);
  void List_currentItemChanged(QListWidgetItem* Current, QListWidgetItem* Previous);
  void List_itemActivated(QListWidgetItem* Item);
  void List_itemDoubleClicked(QListWidgetItem* Item);

 private:
  bool Filling = false;
  void SetFlag(uint32_t Bit, bool On);
  void Rebuild();
  void ClearCurrentUnlessFocused();
};

extern ZvAsmWindow* AsmWindow;

void CreateAsmWindow();
// The cursor line's location; space 0 without a window or a current line.
CpuLocation AsmCurrentLocation();
void AsmNotifyFocus(ZvFocus* Focus);
// The symbols end (SdbOnTerminate): the window lets go of their modules and functions.
void AsmReleaseSymbols();
void AsmUpdateBptMarks();
