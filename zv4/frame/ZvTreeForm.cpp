/*
 * Glues a Qt tree widget in an MDI sub-window to plain callbacks. TreeCreate builds the form; keys
 * then run from ZvTreeWidget to HandleKey, and item and menu signals to the slots, which hand the
 * address of the form's user data to a callback if one is set. OpenTrees lists the forms from
 * constructor to destructor, and the lookup functions answer from it. The user data lives exactly
 * as long as its form, so a creator must drop the address once OnKey has been called from the
 * destructor.
 */
#include "ZvTreeForm.h"

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QScrollBar>
#include <algorithm>
#include <cstddef>
#include <vector>

#include "ZvConfig.h"
#include "ZvEvents.h"
#include "ZvHelpers.h"
#include "ZvOutputWindow.h"
#include "ZvPreferences.h"

namespace {
// Holds pointers without owning them: the constructor appends and the destructor removes, so the
// order is that of creation.
std::vector<ZvTreeForm*> OpenTrees;

// The visible items of a tree in display order.
std::vector<QTreeWidgetItem*> VisibleItems(QTreeWidget* Tree) {
  std::vector<QTreeWidgetItem*> items;
  for (QTreeWidgetItem* i = Tree->topLevelItem(0); i; i = Tree->itemBelow(i))
    if (!i->isHidden()) items.push_back(i);
  return items;
}

// A hidden item drops its whole subtree, a collapsed one only its children. An expanded "A" at
// depth 0 with child "B" gives "A\n  B\n".
void AppendItemText(QString& Out, QTreeWidgetItem* Item, int Depth) {
  if (Item->isHidden()) return;
  Out += QString(Depth * 2, ' ') + Item->text(0) + '\n';
  if (!Item->isExpanded()) return;
  for (int i = 0; i < Item->childCount(); ++i) AppendItemText(Out, Item->child(i), Depth + 1);
}

// Works from the leaves up, so children that OnExpanded adds when Item itself opens come after the
// loop and stay as they were added.
void SetExpandedRecursively(QTreeWidgetItem* Item, bool Expand) {
  for (int i = 0; i < Item->childCount(); ++i) SetExpandedRecursively(Item->child(i), Expand);
  Item->setExpanded(Expand);
}

}  // namespace

// Steps back from the UserData member to the start of its block. The argument must be the exact
// address a callback got; a pointer further into the data would give a wrong block.
TreeFormBlock* TreeBlockOf(void* UserData) {
  return reinterpret_cast<TreeFormBlock*>(static_cast<uint8_t*>(UserData) - offsetof(TreeFormBlock, UserData));
}

ZvTreeWidget::ZvTreeWidget(ZvTreeForm* Form, QWidget* Parent) : QTreeWidget(Parent), Form(Form) {}

void ZvTreeWidget::keyPressEvent(QKeyEvent* Event) {
  if (Form->HandleKey(Event)) QTreeWidget::keyPressEvent(Event);
}

// The braces zero the block, so creators start with cleared user data and PassKey at 0. The
// callbacks that are not parameters stay null until the creator sets them, which is why the slots
// test them.
ZvTreeForm::ZvTreeForm(TreeItemFn OnExpanded, TreeItemFn OnCollapsed, FormKeyFn OnKey)
    : OnCollapsed(OnCollapsed), OnExpanded(OnExpanded), OnKey(OnKey), Block(new TreeFormBlock{}) {
  Block->Form = this;
  // Closing the window destroys the form, so the destructor is where the creator learns of the
  // end.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowIcon(QIcon(":/C0_Memory.ico"));
  auto* layout = new QHBoxLayout(this);
  layout->setSpacing(0);
  layout->setContentsMargins(0, 0, 0, 0);
  Tree = new ZvTreeWidget(this, this);
  Tree->setHeaderHidden(true);
  Tree->setUniformRowHeights(true);
  layout->addWidget(Tree);
  ViewModeSeen = ZvConfig.ViewMode;
  connect(Tree, &QTreeWidget::itemExpanded, this, &ZvTreeForm::ItemExpanded);
  connect(Tree, &QTreeWidget::itemCollapsed, this, &ZvTreeForm::ItemCollapsed);
  connect(Tree, &QTreeWidget::itemDoubleClicked, this, &ZvTreeForm::ItemDoubleClicked);
  connect(Tree, &QTreeWidget::itemChanged, this, &ZvTreeForm::ItemChanged);
  OpenTrees.push_back(this);
}

ZvTreeForm::~ZvTreeForm() {
  // Leaves the list first, so a lookup made by the OnKey call below no longer finds this form.
  OpenTrees.erase(std::remove(OpenTrees.begin(), OpenTrees.end(), this), OpenTrees.end());
  // Key 27 doubles as the closing notice and comes while tree and user data still exist. After
  // Escape, HandleKey has already made a call of its own, so a handler must bear a second one.
  if (OnKey) OnKey(Block->UserData, 27);
  // The items go before the block that their owners' data may point into.
  Tree->blockSignals(true);
  // Done by hand because Qt deletes the child widget only after this body, when the block would be
  // gone.
  Tree->clear();
  delete Block;
  if (OutputWindow) ZvRaiseWindow(OutputWindow);
}

QMdiSubWindow* ZvTreeForm::SubWindow() const { return SubWindowOf(this); }

// The menu and its signals are set up with the first action, so a tree without actions has no
// context menu. Actions are numbered from 0 in the order they are added, and OnAction gets that
// number.
QAction* ZvTreeForm::AddAction(const char* Text) {
  if (!Menu) {
    Menu = new QMenu(this);
    Tree->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(Tree, &QWidget::customContextMenuRequested, this, &ZvTreeForm::CustomContextMenuRequested);
    connect(Menu, &QMenu::triggered, this, &ZvTreeForm::ActionTriggered);
  }
  return Menu->addAction(QString::fromLocal8Bit(Text));
}

QAction* ZvTreeForm::GetAction(int Index) const {
  if (!Menu || Index < 0 || Index >= Menu->actions().size()) return nullptr;
  return Menu->actions().at(Index);
}

// With HasChildren the expand mark shows even while the item is empty, so OnExpanded can fill it
// on demand. The item belongs to its parent or, with a null Parent, to the tree.
QTreeWidgetItem* ZvTreeForm::AddItem(QTreeWidgetItem* Parent, const char* Text, bool HasChildren,
                                     bool UseTextFont) {
  auto* item = Parent ? new QTreeWidgetItem(Parent) : new QTreeWidgetItem(Tree);
  // The item is already in the tree here, so setting its text raises itemChanged and reaches
  // OnItemChanged.
  item->setText(0, QString::fromLocal8Bit(Text));
  item->setChildIndicatorPolicy(HasChildren ? QTreeWidgetItem::ShowIndicator
                                            : QTreeWidgetItem::DontShowIndicatorWhenChildless);
  if (UseTextFont) item->setFont(0, ZvPreferences.TextFont);
  return item;
}

void ZvTreeForm::ExpandItem(QTreeWidgetItem* Item) {
  if (Item && !Item->isExpanded()) Item->setExpanded(true);
}

void ZvTreeForm::Clear() { Tree->clear(); }

// Moves the top row by Delta and returns the item aimed at, or null if there is none. With 10
// visible rows and row 3 on top, +2 returns row 5, -4 goes to the top, +7 does nothing and +8 goes
// to the bottom.
QTreeWidgetItem* ZvTreeForm::ScrollBy(int Delta) {
  const std::vector<QTreeWidgetItem*> items = VisibleItems(Tree);
  QTreeWidgetItem* top = Tree->itemAt(5, 5);
  int row = 0;
  if (top) row = int(std::find(items.begin(), items.end(), top) - items.begin());
  row += Delta;
  if (row < 0) {
    Tree->scrollToTop();
    return nullptr;
  }
  if (row > int(items.size())) {
    Tree->scrollToBottom();
    return nullptr;
  }
  if (row == int(items.size())) return nullptr;  // just past the last row: nothing to do
  Tree->scrollToItem(items[size_t(row)], QAbstractItemView::PositionAtTop);
  return items[size_t(row)];
}

// Empties the tree too, so set the size before adding items.
void ZvTreeForm::SetSize(uint32_t NewColumns, uint32_t NewRows) {
  NormaliseFormSize(&NewColumns, &NewRows);
  Columns = NewColumns;
  Rows = NewRows;
  Clear();
  if (ZvConfig.ViewMode == 0) FitSubWindow();
}

void ZvTreeForm::FitSubWindow() {
  QMdiSubWindow* sub = SubWindow();
  if (!sub) return;
  // What the sub-window adds around the form. With 80 columns of 8 pixels and a frame 8 wide, the
  // new width is 640 + 8 + 8 = 656.
  const QSize frame = sub->size() - size();
  sub->resize(int(ZvPreferences.TextCell.width() * int(Columns)) + frame.width() + 8,
              int(Rows) * 10 + frame.height() + 4);
}

void ZvTreeForm::SetTitle(const char* Text) {
  ZvSetWindowTitle(this, Text);
  if (QMdiSubWindow* sub = SubWindow()) ZvSetWindowTitle(sub, Text);
}

// Escape closes the form with or without an OnKey, and the tree sees it only if there is no OnKey
// and ZvCloseForm returns false.
bool ZvTreeForm::HandleKey(QKeyEvent* Event) {
  const FormKey key = ClassifyFormKey(Event);
  const bool escape = Event->key() == Qt::Key_Escape;
  switch (key.What) {
    case FormKey::Virtual: {
      if (!OnKey) return !escape || !ZvCloseForm(this);  // nobody asked for the keys
      OnKey(Block->UserData, key.Code);
      // PassKey counts for one key: it is read and reset before the form may close, and OnKey must
      // set it anew each time.
      const bool pass = Block->PassKey != 0 && !escape;
      Block->PassKey = 0;
      if (escape) ZvCloseForm(this);
      return pass;
    }
    // Characters stop here even without an OnKey, so the tree's type-ahead search does not get
    // them.
    case FormKey::Character:
      if (OnKey && key.Code) OnKey(Block->UserData, key.Code);
      return false;
    case FormKey::Other:
      break;
  }
  return true;
}

void ZvTreeForm::ItemExpanded(QTreeWidgetItem* Item) {
  if (OnExpanded) OnExpanded(Block->UserData, Item);
}
void ZvTreeForm::ItemCollapsed(QTreeWidgetItem* Item) {
  if (OnCollapsed) OnCollapsed(Block->UserData, Item);
}
void ZvTreeForm::ItemDoubleClicked(QTreeWidgetItem* Item, int) {
  if (OnDoubleClicked) OnDoubleClicked(Block->UserData, Item);
}
void ZvTreeForm::ItemChanged(QTreeWidgetItem* Item, int Column) {
  if (OnItemChanged) OnItemChanged(Block->UserData, Item, Column);
}
void ZvTreeForm::ActionTriggered(QAction* Action) {
  if (OnAction && Menu) OnAction(Block->UserData, int(Menu->actions().indexOf(Action)));
}
void ZvTreeForm::CustomContextMenuRequested(const QPoint& Pos) {
  if (!Menu) return;
  // The call with -1 comes before the menu shows, so the creator can still adjust actions through
  // GetAction.
  if (OnAction) OnAction(Block->UserData, -1);
  Menu->popup(Tree->viewport()->mapToGlobal(Pos));
}

void ZvTreeForm::resizeEvent(QResizeEvent* Event) {
  QWidget::resizeEvent(Event);
  NoticeViewMode(this, &ViewModeSeen);
}

void ZvTreeForm::customEvent(QEvent* Event) {
  // Fits the window in whatever view mode is set, while SetSize does so only in mode 0.
  if (Event->type() == QEvent::Type(kZvDeferredRefresh)) FitSubWindow();
}

ZvTreeForm* TreeCreate(TreeItemFn OnExpanded, TreeItemFn OnCollapsed, FormKeyFn OnKey) {
  QMdiArea* area = FormArea();
  // Tested before the form exists, so a failure leaves nothing behind in OpenTrees.
  if (!area) return nullptr;
  auto* form = new ZvTreeForm(OnExpanded, OnCollapsed, OnKey);
  AddFormToArea(area, form);
  return form;
}

void* TreeFind(uint32_t A, uint32_t B, uint32_t C, uint32_t D) {
  const FormId id{A, B, C, D};
  if (id.IsZero()) return nullptr;  // a form without identifier is found by nobody
  // If several forms share an Id, the oldest one wins.
  for (ZvTreeForm* form : OpenTrees)
    if (form->Id() == id) {
      BringFormToFront(form);
      return form->UserData();
    }
  return nullptr;
}

bool TreeActivate(uint32_t A, uint32_t B, uint32_t C, uint32_t D) { return TreeFind(A, B, C, D) != nullptr; }

// Compares addresses without reading through UserData, so the address of a closed form may be
// passed.
bool TreeFormOpen(const void* UserData) {
  for (ZvTreeForm* form : OpenTrees)
    if (form->UserData() == UserData) return true;
  return false;
}

void TreeExpandAll(QTreeWidget* Tree, bool Expand) {
  Tree->setUpdatesEnabled(false);
  for (int i = 0; i < Tree->topLevelItemCount(); ++i) SetExpandedRecursively(Tree->topLevelItem(i), Expand);
  Tree->setUpdatesEnabled(true);
}

QString TreeAllText(QTreeWidget* Tree) {
  QString text;
  for (int i = 0; i < Tree->topLevelItemCount(); ++i) AppendItemText(text, Tree->topLevelItem(i), 0);
  return text;
}

void TreeCopyAll(QTreeWidget* Tree) { QApplication::clipboard()->setText(TreeAllText(Tree)); }

int TreeFormCount() { return int(OpenTrees.size()); }
