#pragma once
// The generic tree window: a tree of text items with a context menu in an MDI sub-window.
// Register trees, peripheral and chip views and the listing commands build on it instead
// of classes of their own. The creator keeps its state in the window's user-data block
// and receives plain callbacks with the address of that block.
#include <QTreeWidget>
#include <QWidget>
#include <cstdint>

#include "ZvForms.h"

class QAction;
class QMenu;
class QMdiSubWindow;
class ZvTreeForm;

using TreeItemFn = void (*)(void* UserData, QTreeWidgetItem* Item);
using TreeActionFn = void (*)(void* UserData, int Index);  // -1: the menu is about to open
using TreeItemChangedFn = void (*)(void* UserData, QTreeWidgetItem* Item, int Column);
using FormKeyFn = void (*)(void* UserData, int Key);

constexpr uint32_t kTreeUserDataSize = 65536;

// The block behind the user-data address: a callback reaches the window's PassKey flag
// and its Id from the address it gets (TreeBlockOf).
struct TreeFormBlock {
  ZvTreeForm* Form;
  uint8_t PassKey;  // set by OnKey: the tree handles the key as well
  FormId Id;
  alignas(16) uint8_t UserData[kTreeUserDataSize];
};
TreeFormBlock* TreeBlockOf(void* UserData);

// The tree widget: forwards keys to the form's OnKey.
class ZvTreeWidget : public QTreeWidget {
  Q_OBJECT
 public:
  ZvTreeWidget(ZvTreeForm* Form, QWidget* Parent);

 protected:
  void keyPressEvent(QKeyEvent* Event) override;

 private:
  ZvTreeForm* Form;
};

class ZvTreeForm : public QWidget {
  Q_OBJECT
 public:
  ZvTreeForm(TreeItemFn OnExpanded, TreeItemFn OnCollapsed, FormKeyFn OnKey);
  ~ZvTreeForm() override;

  uint32_t ViewModeSeen;
  uint32_t Columns = 80, Rows = 25;
  ZvTreeWidget* Tree;
  QMenu* Menu = nullptr;
  TreeItemFn OnCollapsed = nullptr;
  TreeItemFn OnExpanded = nullptr;
  TreeItemFn OnDoubleClicked = nullptr;
  TreeActionFn OnAction = nullptr;
  TreeItemChangedFn OnItemChanged = nullptr;
  FormKeyFn OnKey = nullptr;

  uint8_t& PassKey() { return Block->PassKey; }
  FormId& Id() { return Block->Id; }
  void* UserData() { return Block->UserData; }
  QMdiSubWindow* SubWindow() const;

  QAction* AddAction(const char* Text);
  QAction* GetAction(int Index) const;
  QTreeWidgetItem* AddItem(QTreeWidgetItem* Parent, const char* Text, bool HasChildren, bool UseTextFont);
  void ExpandItem(QTreeWidgetItem* Item);
  void Clear();
  QTreeWidgetItem* ScrollBy(int Rows);
  void SetSize(uint32_t Columns, uint32_t Rows);
  void SetTitle(const char* Text);

  // Key handling of the tree widget (virtual-key codes as the creators get them).
  // Returns true when the tree's own handling is to run as well.
  bool HandleKey(QKeyEvent* Event);

 public slots:
  void ItemExpanded(QTreeWidgetItem* Item);
  void ItemCollapsed(QTreeWidgetItem* Item);
  void ItemDoubleClicked(QTreeWidgetItem* Item, int Column);
  void ItemChanged(QTreeWidgetItem* Item, int Column);
  void ActionTriggered(QAction* Action);
  void CustomContextMenuRequested(const QPoint& Pos);

 protected:
  void resizeEvent(QResizeEvent* Event) override;
  void customEvent(QEvent* Event) override;

 private:
  void FitSubWindow();
  TreeFormBlock* Block;
};

// Creates a tree form in the MDI area; null when there is no area (the caller then
// prints "TreeCreate failed.\n").
ZvTreeForm* TreeCreate(TreeItemFn OnExpanded, TreeItemFn OnCollapsed, FormKeyFn OnKey);
// The user data of the open tree form with that Id, brought to the front; else null.
void* TreeFind(uint32_t A, uint32_t B, uint32_t C, uint32_t D);
bool TreeActivate(uint32_t A, uint32_t B, uint32_t C, uint32_t D);
// Whether the tree form whose user data is at UserData is still open; the window stays
// where it is (a poll asks this on every round: raising would take the keyboard).
bool TreeFormOpen(const void* UserData);
// Expands or collapses every item, recursively, with updates suspended.
void TreeExpandAll(QTreeWidget* Tree, bool Expand);
// The text of column 0 of all visible items, one line each; children of expanded items
// follow their parent, two blanks further in per level.
QString TreeAllText(QTreeWidget* Tree);
// Puts TreeAllText on the clipboard.
void TreeCopyAll(QTreeWidget* Tree);
// The tree forms that are open, in creation order.
int TreeFormCount();
