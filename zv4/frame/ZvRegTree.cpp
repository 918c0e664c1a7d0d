// The register tree of the command "vr".
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QTreeWidget>
#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "ZvListView.h"
#include "ZvPoll.h"
#include "ZvPrint.h"
#include "ZvTreeForm.h"
#include "ZvWatchItem.h"

// Shows the register symbols as a tree with one top-level row per register group. ViewRegisterTree
// creates the window once, and Fill sorts the symbols into groups that at first hold only symbol
// pointers. A group's register rows are built when it is expanded and deleted when it is
// collapsed, so its expand indicator is forced on while it has no children. The callbacks share a
// RegisterView kept in the form's user data, and RegPoll refreshes the expanded groups a time
// slice at a time.
RegTreeItem::RegTreeItem(QTreeWidget* Tree, const QString& Group) : QTreeWidgetItem(Tree, kType) {
  setText(0, Group);
  setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
}

namespace {
// "RegT", "ree", the register tree's identifier.
constexpr FormId kRegisterTreeId{0x52656754, 0x00656572, 0, 1};
// Checked after each group, not within one, so a large group can run past it.
constexpr int kPollSliceMs = 15;
// The values index the form's actions, so their order must match the list of entries added in
// ViewRegisterTree.
enum MenuEntry { kExpand, kExpandAll, kCollapseAll, kAddWatch, kCopy, kCopyAll };

struct RegisterView {
  ZvTreeForm* Form;
  int NextGroup;  // the group the next poll refreshes first
};
// The view is placed in the form's user data by a cast and never constructed, so it must fit there
// and its fields must be assigned by hand.
static_assert(sizeof(RegisterView) <= kTreeUserDataSize);

const char* WithoutPrefix(const char* Name) { return std::strncmp(Name, "_A_", 3) == 0 ? Name + 3 : Name; }

// The symbols the tree shows: every "_A_" symbol; for an IAR UBROF file also the "_REG"
// symbols without "_A_" from the lowest to below the highest address of those.
std::vector<SdbSymbol*> RegisterSymbols() {
  std::vector<SdbSymbol*> symbols;
  if (!g_SdbRoot) return symbols;
  SdbSymbolList list;
  SdbListSymbols(&list, "_A_", true, nullptr);
  symbols = list.Symbols;
  if (symbols.empty()) return symbols;
  SdbDatabase* database = SdbSymbolDatabase(symbols.front());
  if (!database || database->Format != 2) return symbols;
  uint32_t low = UINT32_MAX, high = 0;
  for (const SdbSymbol* s : symbols) {
    low = std::min(low, s->Value);
    high = std::max(high, s->Value);
  }
  SdbIter at = SdbFindSymbolByAddress(symbols.front()->Kind, low, database);
  if (!at.Index) return symbols;
  // Without a found position the walk starts at the index's cursor, which is why symbols below the
  // lowest address are skipped.
  for (void** p = at.Position ? at.Position : at.Index->Cursor; p && p != at.Index->End(); p = at.Index->Next(p)) {
    auto* s = static_cast<SdbSymbol*>(*p);
    // Stopping here relies on the index running in ascending address order. With "_A_" symbols
    // from 0x100 to 0x140, a "_REG" symbol at 0x13C is added and one at 0x140 ends the walk.
    if (s->Value >= high) break;
    if (s->Value < low) continue;
    const char* name = SdbSymbolName(s, false);
    // Names with "_A_" are in the list already and would otherwise show twice.
    if (std::strstr(name, "_REG") && !std::strstr(name, "_A_")) symbols.push_back(s);
  }
  return symbols;
}

// Rebuilds the tree from the current symbols. The new groups start unfilled, so rows that were
// open before are gone.
void Fill(RegisterView* View) {
  QTreeWidget* tree = View->Form->Tree;
  View->Form->Clear();
  View->NextGroup = 0;
  const std::vector<SdbSymbol*> symbols = RegisterSymbols();
  View->Form->SetTitle(QString::asprintf("Registers (%u total)", unsigned(symbols.size())).toLocal8Bit().constData());
  for (SdbSymbol* symbol : symbols) {
    const char* name = SdbSymbolName(symbol, false);
    if (std::strstr(name, "spacer")) continue;
    const std::string group = RegisterGroupName(WithoutPrefix(name));
    RegTreeItem* item = FindRegisterGroup(tree, group.c_str());
    if (!item) item = new RegTreeItem(tree, QString::fromStdString(group));
    item->Symbols.push_back(symbol);
  }
  if (symbols.empty()) View->Form->AddItem(nullptr, "No register symbols found.", false, false);
  tree->resizeColumnToContents(0);
  tree->resizeColumnToContents(1);
}

// Symbols must stay in the group after this, since a collapse deletes the rows and the next
// expansion builds them again from it.
void FillGroup(RegTreeItem* Group) {
  Group->Filled = true;
  for (SdbSymbol* symbol : Group->Symbols)
    NewWatchItem(Group, symbol, symbol->Type, QString::fromLocal8Bit(WithoutPrefix(SdbSymbolName(symbol, false))),
                 CpuLocation{symbol->Kind, symbol->Value});
  Group->sortChildren(1, Qt::AscendingOrder);
}

void RegExpanded(void* Context, QTreeWidgetItem* Item) {
  auto* view = static_cast<RegisterView*>(Context);
  if (auto* group = dynamic_cast<RegTreeItem*>(Item)) {
    // A group that already has its rows is left alone, or each register would be added a second
    // time.
    if (!group->Filled) FillGroup(group);
  } else if (auto* watch = dynamic_cast<ZvWatchItem*>(Item)) {
    WatchOps.WatchItemExpanded(watch);
  }
  view->Form->Tree->resizeColumnToContents(0);
  view->Form->Tree->resizeColumnToContents(1);
}

void RegCollapsed(void*, QTreeWidgetItem* Item) {
  if (auto* group = dynamic_cast<RegTreeItem*>(Item)) {
    // Pointers to the group's rows are invalid from here on. Filled must be cleared with them, or
    // the group would stay empty when next expanded.
    qDeleteAll(group->takeChildren());
    group->Filled = false;
  } else if (auto* watch = dynamic_cast<ZvWatchItem*>(Item)) {
    WatchOps.WatchItemCollapsed(watch);
  }
}

void RegPoll(void* Context, int Code);

void RegKey(void* Context, int Key) {
  auto* view = static_cast<RegisterView*>(Context);
  if (Key == 27) {
    // The entry is identified by the same context and function that ViewRegisterTree registered.
    RemovePollEntry(Context, &RegPoll);
  } else if (Key == ' ') {
    Fill(view);
  } else if (Key >= 33 && Key <= 40) {
    TreeBlockOf(Context)->PassKey = 1;  // the tree moves its cursor as well
  }
}

// Resumes where the last poll stopped: with ten groups, a slice used up after group 3 leaves
// NextGroup at 4, and finishing group 9 wraps it to 0.
void RegPoll(void* Context, int Code) {
  auto* view = static_cast<RegisterView*>(Context);
  QTreeWidget* tree = view->Form->Tree;
  if (Code == kPollSymbolsLoaded) {
    Fill(view);
    return;
  }
  if (Code != kPollPeriodic && Code != kPollClearChangeMarks) return;
  if (!(AutoPollWord() & kAutoPollViews) || tree->topLevelItemCount() <= 1) return;
  QElapsedTimer spent;
  spent.start();
  const int groups = tree->topLevelItemCount();
  if (view->NextGroup >= groups) view->NextGroup = 0;
  while (view->NextGroup < groups) {
    QTreeWidgetItem* group = tree->topLevelItem(view->NextGroup++);
    if (group->isExpanded())
      for (int i = 0; i < group->childCount(); ++i) WatchOps.UpdateWatchTree(group->child(i), Code);
    // Testing the time after the work means that even a slow target gets one group further per
    // poll.
    if (spent.elapsed() >= kPollSliceMs) break;
  }
  if (view->NextGroup >= groups) view->NextGroup = 0;
}

// The register under the cursor, or null.
ZvWatchItem* CurrentRegister(QTreeWidget* Tree) {
  QTreeWidgetItem* item = Tree->currentItem();
  // Only a direct child of a group counts; a group itself or a member inside a register gives
  // null.
  return item && dynamic_cast<RegTreeItem*>(item->parent()) ? dynamic_cast<ZvWatchItem*>(item) : nullptr;
}

void RegAction(void* Context, int Index) {
  auto* view = static_cast<RegisterView*>(Context);
  QTreeWidget* tree = view->Form->Tree;
  ZvWatchItem* reg = CurrentRegister(tree);
  switch (Index) {
    // Index -1 is no menu entry: it adapts "Add watch" to the current row.
    case -1: {
      QAction* add = view->Form->GetAction(kAddWatch);
      add->setEnabled(reg != nullptr);
      add->setText(reg ? QString("Add watch \"%1\"").arg(reg->Name) : QString("Add watch"));
      return;
    }
    case kExpand:
      WatchOps.ExpandTreeItem(tree->currentItem(), 10, 0);
      return;
    case kExpandAll:
      tree->setUpdatesEnabled(false);
      for (int g = 0; g < tree->topLevelItemCount(); ++g) {
        QTreeWidgetItem* group = tree->topLevelItem(g);
        // Must precede the inner loop, because the expansion is what creates the rows it visits.
        group->setExpanded(true);
        for (int i = 0; i < group->childCount(); ++i) {
          auto* item = dynamic_cast<ZvWatchItem*>(group->child(i));
          const uint32_t size = item && item->Symbol ? SdbSymbolSize(item->Symbol) : 0;
          // Plain registers of 1, 2 or 4 bytes stay closed; another size, such as 12, is opened,
          // as is a row without a symbol, whose size counts as 0.
          if (item && size != 1 && size != 2 && size != 4) item->setExpanded(true);
        }
      }
      tree->setUpdatesEnabled(true);
      return;
    case kCollapseAll:
      for (int g = 0; g < tree->topLevelItemCount(); ++g) tree->topLevelItem(g)->setExpanded(false);
      return;
    case kAddWatch:
      if (reg) WatchOps.AddWatch(reg->Name.toLocal8Bit().constData(), 1);
      return;
    case kCopy:
      WatchOps.CopyTreeItem(tree->currentItem(), 0);
      return;
    case kCopyAll: {
      QString text;
      for (int g = 0; g < tree->topLevelItemCount(); ++g) WatchOps.TreeItemToText(&text, 0, tree->topLevelItem(g));
      QApplication::clipboard()->setText(text);
      return;
    }
    default:
      return;
  }
}
}  // namespace

// Cuts the name at its first underscore, then merges numbered units: "TIMER0_CTL" gives "TIMER",
// while "P1_DIR" gives "P1". Only one trailing digit goes, so "ADC12_X" gives "ADC1", and a
// two-character name such as "T0" keeps its digit.
std::string RegisterGroupName(const char* Name) {
  std::string group(Name);
  if (size_t bar = group.find('_'); bar != std::string::npos) group.resize(bar);
  if (group.size() >= 2 && group[0] == 'P' && std::isdigit(uint8_t(group[1]))) return group.substr(0, 2);
  if (group.size() >= 3 && std::isdigit(uint8_t(group.back()))) group.pop_back();
  return group;
}

// The match is exact and case-sensitive; null tells Fill to create the group.
RegTreeItem* FindRegisterGroup(QTreeWidget* Tree, const char* Name) {
  const QString name = QString::fromLocal8Bit(Name);
  for (int i = 0; i < Tree->topLevelItemCount(); ++i)
    if (auto* group = dynamic_cast<RegTreeItem*>(Tree->topLevelItem(i)); group && group->text(0) == name) return group;
  return nullptr;
}

void ViewRegisterTree() {
  if (TreeActivate(kRegisterTreeId.A, kRegisterTreeId.B, kRegisterTreeId.C, kRegisterTreeId.D)) return;
  // Tested before the form is created, so that no empty window opens.
  if (RegisterSymbols().empty()) {
    ZvPrint("No register symbols found.\n");
    return;
  }
  ZvTreeForm* form = TreeCreate(&RegExpanded, &RegCollapsed, &RegKey);
  if (!form) {
    ZvPrint("TreeCreate failed.\n");
    return;
  }
  auto* view = static_cast<RegisterView*>(form->UserData());
  view->Form = form;
  view->NextGroup = 0;
  form->Id() = kRegisterTreeId;
  SetUpWatchColumns(form->Tree);
  for (const char* entry : {"Expand", "Expand all", "Collapse all", "Add watch", "Copy", "Copy all"})
    form->AddAction(entry);
  form->GetAction(kAddWatch)->setEnabled(false);
  QAction* copy = form->GetAction(kCopy);
  copy->setShortcut(QKeySequence::Copy);
  // Together with adding the action to the tree, this limits the copy shortcut to when the tree
  // has the focus.
  copy->setShortcutContext(Qt::WidgetShortcut);
  form->Tree->addAction(copy);
  form->OnAction = &RegAction;
  AddPollEntry(view, &RegPoll);
  Fill(view);
}
