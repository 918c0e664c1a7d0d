/*
 * Shows a linked list in target memory as a tree of watch items and keeps it current.
 * ViewLinkedList checks the symbol and the type, stores the window's state in the form's user-data
 * block, joins the poll list and calls Refresh. Refresh looks up the symbol and type again and
 * rebuilds the tree; the periodic poll only calls UpdateElements, which walks the list and keeps
 * the items if the addresses are unchanged.
 */
#include "ZvListView.h"

#include <QTreeWidget>
#include <cstdio>
#include <cstring>

#include "TargetMemory.h"
#include "ZvAddressExpr.h"
#include "ZvCommandTable.h"
#include "ZvPoll.h"
#include "ZvPrint.h"
#include "ZvRegistry.h"
#include "ZvTreeForm.h"
#include "ZvWatchItem.h"

namespace {
constexpr uint32_t kMaxListElements = 100;
constexpr size_t kTextSize = 256;  // names and texts taken from outside are cut to fit

// The linked-list window's state, in the tree form's user-data block.
struct ListView {
  ZvTreeForm* Form;
  CpuLocation Location;
  char Name[kTextSize];      // the head symbol's name; empty when found only nearby
  char TypeName[kTextSize];  // the element type's name
  SdbSymbol* Head;
  int32_t ElementType;
};
// ViewLinkedList casts the block to ListView without running a constructor, so the struct must fit
// and its members must stay plain types.
static_assert(sizeof(ListView) <= kTreeUserDataSize);

void CopyText(char (&To)[kTextSize], const char* From) { std::snprintf(To, sizeof To, "%s", From ? From : ""); }

std::string LocationText(CpuLocation At) {
  SdbLocation location(At.Space, At.Address);
  char text[32];
  SdbFormatLocation(text, &location, false);
  return text;
}

// The symbol at the head location: by address in the loaded files (with its name), else
// the symbol that holds the location (without a name).
SdbSymbol* HeadByAddress(CpuLocation At, bool* Named) {
  *Named = false;
  if (!g_SdbRoot) return nullptr;
  if (SdbSymbol* s = SdbFindSymbolByAddress(At.Space, At.Address, nullptr).Get<SdbSymbol>()) {
    *Named = true;
    return s;
  }
  // The offset is required by the call but not used; Named stays false, which makes the window
  // show the address instead of a name.
  uint32_t offset = 0;
  return FindSymbolAt(At.Space, At.Address, &offset).Get<SdbSymbol>();
}

// Brings the items under Top in line with the list as it is now. If number, order and addresses
// match, the items stay and only their values are updated, so what the user expanded stays so.
// Otherwise all are replaced: items for 0x100 and 0x200 against a list of 0x100, 0x200, 0x300
// differ in count, and three new items are made.
void UpdateElements(ListView* View, QTreeWidgetItem* Top, int Mode) {
  const std::vector<uint32_t> elements = CollectListElements(View->Location, &ReadTarget32);
  bool same = Top->childCount() == int(elements.size());
  for (int i = 0; same && i < Top->childCount(); ++i) {
    auto* child = dynamic_cast<ZvWatchItem*>(Top->child(i));
    same = child && child->Location.Kind == View->Location.Space && child->Location.Value == elements[size_t(i)];
  }
  if (same) {
    for (int i = 0; i < Top->childCount(); ++i) WatchOps.UpdateWatchTree(Top->child(i), Mode);
    return;
  }
  // takeChildren detaches the items and hands over their ownership, so they have to be deleted
  // here.
  qDeleteAll(Top->takeChildren());
  for (uint32_t address : elements) {
    ZvWatchItem* item = NewWatchItem(Top, View->Head, View->ElementType, QString::fromLocal8Bit(View->TypeName),
                                     CpuLocation{View->Location.Space, address});
    item->setExpanded(true);
  }
  Top->setExpanded(true);
}

void Refresh(ListView* View) {
  ZvTreeForm* form = View->Form;
  form->Clear();
  const std::string where = LocationText(View->Location);
  // Set before the lookups, so that a window whose symbol is not found still has a title.
  form->SetTitle(("Linked List " + where).c_str());
  QTreeWidgetItem* top = form->AddItem(nullptr, "", true, true);
  bool named = false;
  SdbSymbol* head = nullptr;
  // A head that had a name is found again by that name. The result in named is not used: a window
  // opened without a name keeps showing its address. Without a symbol root both ways end with no
  // head.
  if (View->Name[0] && g_SdbRoot)
    head = SdbFindSymbolByName(View->Name, nullptr).Get<SdbSymbol>();
  else
    head = HeadByAddress(View->Location, &named);
  View->Head = head;
  if (!head) {
    top->setText(0, QString::fromStdString("Symbol not found near " + where));
    return;
  }
  const std::string shown = View->Name[0] ? std::string(View->Name) : where;
  form->SetTitle(("Linked List " + shown).c_str());
  // Checked again although the command accepted the type: this lookup is given the head's
  // database, the command's is given none, and the loaded symbols may have changed since.
  SdbType* type = SdbFindTypeByName(View->TypeName, SdbSymbolDatabase(head), nullptr);
  if (!type) {
    top->setText(0, QString("Unknown type '%1'").arg(QString::fromLocal8Bit(View->TypeName)));
    return;
  }
  View->ElementType = type->Index;
  top->setText(0, QString::fromStdString(shown));
  UpdateElements(View, top, 1);
}

void ListPoll(void* Context, int Code) {
  auto* view = static_cast<ListView*>(Context);
  switch (Code) {
    case kPollPeriodic:
      if (!(AutoPollWord() & kAutoPollViews) || !view->Form->Tree->isVisible()) return;
      // Without a head symbol the message that Refresh put into the top item stays as it is.
      if (QTreeWidgetItem* top = view->Form->Tree->topLevelItem(0); top && view->Head && view->ElementType)
        UpdateElements(view, top, 0);
      return;
    // These codes rebuild the tree from the symbol lookup on, even while it is hidden; items the
    // user collapsed come back expanded.
    case kPollClearChangeMarks:
    case kPollSymbolsLoaded:
    case kPollProcessChanged:
    case kPollOtherModule:
      Refresh(view);
      return;
    default:
      return;
  }
}

void ListKey(void* Context, int Key) {
  // 27 is Escape. The entry is found by context and function, so both must be the pair given to
  // AddPollEntry.
  if (Key == 27) RemovePollEntry(Context, &ListPoll);
}

void WatchExpanded(void*, QTreeWidgetItem* Item) {
  if (auto* watch = dynamic_cast<ZvWatchItem*>(Item)) WatchOps.WatchItemExpanded(watch);
}
void WatchCollapsed(void*, QTreeWidgetItem* Item) {
  if (auto* watch = dynamic_cast<ZvWatchItem*>(Item)) WatchOps.WatchItemCollapsed(watch);
}
}  // namespace

std::vector<uint32_t> CollectListElements(CpuLocation Head, uint32_t (*ReadWord)(int32_t, uint32_t)) {
  std::vector<uint32_t> elements;
  uint32_t next = ReadWord(Head.Space, Head.Address);
  // With the head at 0x1000 holding 0x2000, 0x2000 holding 0x3000 and 0x3000 holding 0x1000, the
  // result is 0x2000, 0x3000. A loop that does not pass through Head is ended only by the limit,
  // and its addresses then repeat in the result.
  while (next != 0 && next != 0xFFFFFFFF && next != Head.Address && elements.size() < kMaxListElements) {
    elements.push_back(next);
    next = ReadWord(Head.Space, next);
  }
  return elements;
}

void ViewLinkedList(CpuLocation Location, const char* TypeName) {
  bool named = false;
  SdbSymbol* head = HeadByAddress(Location, &named);
  if (!head) {
    ZvPrint("Symbol not found near %s\n", LocationText(Location).c_str());
    return;
  }
  char typeName[kTextSize];
  // Cut before the check, so that the name checked is the same one the window keeps.
  std::snprintf(typeName, sizeof typeName, "%s", TypeName ? TypeName : "");
  if (!SdbFindTypeByName(typeName, nullptr, nullptr)) {
    ZvPrint("Unknown type '%s'\n", typeName);
    return;
  }
  // Created only after both checks, so a wrong address or type prints a line and leaves no empty
  // window.
  ZvTreeForm* form = TreeCreate(&WatchExpanded, &WatchCollapsed, &ListKey);
  if (!form) {
    ZvPrint("TreeCreate failed.\n");
    return;
  }
  auto* view = static_cast<ListView*>(form->UserData());
  view->Form = form;
  view->Location = Location;
  CopyText(view->Name, named ? SdbSymbolName(head, false) : "");
  CopyText(view->TypeName, typeName);
  SetUpWatchColumns(form->Tree);
  AddPollEntry(view, &ListPoll);
  // Needs Form, Location and both names in place; Head and ElementType are its own results.
  Refresh(view);
}

ZV_COMPONENT(ListViews, kLayerFrame) {
  AddCommandHandler("l", [](const ZvCommandArgs& A) {
    // Keeps the bytes alive during the call; ViewLinkedList copies the name, so they may go
    // afterwards.
    QByteArray type = A.size() > 1 ? A[1].toString().toLocal8Bit() : QByteArray();
    ViewLinkedList(CpuLocation{ArgSpace(A[0]), ArgAddress(A[0])}, type.constData());
  });
  AddCommandHandler("vr", [](const ZvCommandArgs&) { ViewRegisterTree(); });
}
