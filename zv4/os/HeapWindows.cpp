/*
 * Shows a target heap as a tree and asks the firmware to clear its time stamps. DisplayOsHeap
 * finds the layout, follows the chain and opens a window whose HeapViewData, kept in the form's
 * user data, is shared by the callbacks. FillHeapView walks the heap and stores a copy of each
 * block in its row, and ExpandHeapItem builds the lower levels from that copy when a row is first
 * opened. A block's lines therefore describe the heap as of the last fill, while its user data is
 * read when that line is opened.
 */
#include "HeapWindows.h"

#include <QTreeWidget>
#include <cstring>
#include <new>

#include "FindPatternWindow.h"
#include "HeapView.h"
#include "OsViewSupport.h"
#include "TargetMemory.h"
#include "ThreadRows.h"
#include "ZvAddressExpr.h"
#include "TargetRange.h"
#include "ZvFocus.h"
#include "ZvForms.h"
#include "ZvPreferences.h"
#include "ZvPrint.h"
#include "ZvRegistry.h"
#include "ZvSymbolLookup.h"
#include "ZvTreeForm.h"

// Built by placement new inside the form's user-data bytes, so it must fit kTreeUserDataSize.
// Layout, Heap, Filter and Age stay as given for the life of the window; Tick is replaced by every
// fill.
struct HeapViewData {
  ZvTreeForm* Form;
  HeapLayout Layout;
  uint32_t Heap;
  bool Filter;
  uint32_t Age;
  uint32_t Tick;
};
static_assert(sizeof(HeapViewData) <= kTreeUserDataSize);

namespace {
constexpr uint32_t kHeapFormTag = 0x48454150;  // "HEAP"
// kRoleBuilt marks an item whose children exist. kRoleAddress and kRoleSize are set on a user-data
// line, and kRoleAddress alone on an owner line.
constexpr int kRoleKind = Qt::UserRole, kRoleBuilt = Qt::UserRole + 1, kRoleBlock = Qt::UserRole + 2,
              kRoleAddress = Qt::UserRole + 3, kRoleSize = Qt::UserRole + 4;
// Lines of user data shown for one block (a corrupt size must not build millions).
constexpr uint32_t kUserDataMaxLines = 4096;

// Copies the raw bytes of the struct, which works only while HeapBlock holds plain values; a
// string or vector member would break the round trip through BlockOf.
QByteArray BlockBytes(const HeapBlock& B) { return QByteArray(reinterpret_cast<const char*>(&B), sizeof B); }
HeapBlock BlockOf(const QTreeWidgetItem* Item) {
  HeapBlock b;
  const QByteArray bytes = Item->data(0, kRoleBlock).toByteArray();
  // Bytes of another length, such as those of an item without a block, leave the default block
  // with all fields 0.
  if (bytes.size() == int(sizeof b)) std::memcpy(&b, bytes.constData(), sizeof b);
  return b;
}

void HeapKey(void* UserData, int Key) {
  auto* data = static_cast<HeapViewData*>(UserData);
  if (Key == ' ')
    FillHeapView(data);
  else if (Key == 13 || (Key >= 33 && Key <= 40))
    TreeBlockOf(UserData)->PassKey = 1;
}

void HeapAction(void* UserData, int Index) {
  auto* data = static_cast<HeapViewData*>(UserData);
  QTreeWidget* tree = data->Form->Tree;
  // Index follows the order of the AddAction calls in ShowHeapInForm. A BGET heap has expand,
  // collapse and copy at 0, 1 and 2; a standard heap has them at 1, 2 and 3 because sorting takes
  // 0.
  const int first = data->Layout.Bget ? 0 : 1;  // the standard heap's menu starts with "Sort by name"
  if (Index == 0 && !data->Layout.Bget) {
    tree->setSortingEnabled(true);
    tree->sortByColumn(0, Qt::AscendingOrder);
  } else if (Index == first || Index == first + 1) {
    TreeExpandAll(tree, Index == first);
  } else if (Index == first + 2) {
    TreeCopyAll(tree);
  }
}

void OpenHeapView(const HeapLayout& Layout, uint32_t Heap, bool Filter, uint32_t Age) {
  // The id holds the heap kind but not the heap's address. Once a window of that kind is open,
  // further heaps of the chain and later commands end at TreeActivate, and the window keeps its
  // heap, filter and age.
  const FormId id{kHeapFormTag, Layout.Bget ? 1u : 2u, 0, 0};
  if (TreeActivate(id.A, id.B, id.C, id.D)) return;
  ZvTreeForm* form = TreeCreate(&ExpandHeapItem, nullptr, &HeapKey);
  if (!form) {
    ZvPrint("TreeCreate failed.\n");
    return;
  }
  form->Id() = id;
  ShowHeapInForm(form, Layout, Heap, Filter, Age);
}

bool FindHeap(HeapLayout* Layout) {
  *Layout = LookupHeapLayout();
  if (!Layout->Found) {
    ZvPrint("Symbol \"%s\" not found.\n", Layout->Symbol);
    return false;
  }
  return true;
}
}  // namespace

void ShowHeapInForm(ZvTreeForm* Form, const HeapLayout& Layout, uint32_t Heap, bool Filter, uint32_t Age) {
  // Must come before FillHeapView, which takes everything from this record. The Tick of 0 lasts
  // only until that first fill.
  auto* data = new (Form->UserData()) HeapViewData{Form, Layout, Heap, Filter, Age, 0};
  Form->OnExpanded = &ExpandHeapItem;
  Form->OnKey = &HeapKey;
  Form->OnDoubleClicked = &HeapItemDoubleClicked;
  Form->OnAction = &HeapAction;
  if (!Layout.Bget) Form->AddAction("Sort by name");
  for (const char* entry : {"Expand all", "Collapse all", "Copy all"}) Form->AddAction(entry);
  Form->SetSize(70, 30);
  FillHeapView(data);
}

void FillHeapView(HeapViewData* Data) {
  ZvTreeForm* form = Data->Form;
  QTreeWidget* tree = form->Tree;
  form->SetTitle(HeapTitle(Data->Layout, Data->Heap).c_str());
  // With sorting on, Qt moves each item to its sorted place as it is inserted and its text set.
  // The fill runs unsorted, and restoring the flag at the end sorts once.
  const bool sorting = tree->isSortingEnabled();
  tree->setSortingEnabled(false);
  form->Clear();
  const HeapWalk walk = WalkHeap(Data->Layout, Data->Heap, Data->Filter, Data->Age);
  Data->Tick = walk.Tick;
  const std::vector<std::string> rows = HeapRowTexts(Data->Layout, walk);
  for (size_t i = 0; i < rows.size(); ++i) {
    // The block rows come first and in walk order, so row i belongs to walk.Blocks[i]; the rows
    // behind them are plain messages. With 10 blocks, row 10 is the first message.
    const bool block = i < walk.Blocks.size();
    QTreeWidgetItem* item = form->AddItem(nullptr, rows[i].c_str(), block, false);
    item->setData(0, kRoleKind, block ? (Data->Layout.LongHeader ? kHeapItemLongBlock : kHeapItemBlock) : kHeapItemText);
    if (block) item->setData(0, kRoleBlock, BlockBytes(walk.Blocks[i]));
  }
  tree->setSortingEnabled(sorting);
}

void ExpandHeapItem(void* UserData, QTreeWidgetItem* Item) {
  auto* data = static_cast<HeapViewData*>(UserData);
  // Set once per item, so collapsing and reopening adds no second set of children. A refill clears
  // the items and with them the flags.
  if (Item->data(0, kRoleBuilt).toBool()) return;
  Item->setData(0, kRoleBuilt, true);
  const int kind = Item->data(0, kRoleKind).toInt();
  if (kind == kHeapItemUserData) {
    // The lines added here get no kind; an unset role reads as 0, which is kHeapItemText, so they
    // neither expand nor react to a double click.
    const uint32_t at = Item->data(0, kRoleAddress).toUInt(), size = Item->data(0, kRoleSize).toUInt();
    for (const std::string& line : HeapUserDataLines(at, size, kUserDataMaxLines))
      data->Form->AddItem(Item, line.c_str(), false, true);
    return;
  }
  if (kind != kHeapItemBlock && kind != kHeapItemLongBlock) return;
  const HeapBlock b = BlockOf(Item);
  int userLine = -1, ownerLine = -1;
  // Uses the tick of the last fill, so a block's age agrees with the walk its row came from,
  // however late it is opened.
  const std::vector<std::string> lines = HeapBlockLines(data->Layout, b, data->Tick, &userLine, &ownerLine);
  for (int i = 0; i < int(lines.size()); ++i) {
    QTreeWidgetItem* child = data->Form->AddItem(Item, lines[size_t(i)].c_str(), i == userLine, false);
    if (i == userLine) {
      child->setData(0, kRoleKind, kHeapItemUserData);
      // User data starts right behind the header: a block at 0x20001000 with a 16-byte header
      // gives 0x20001010.
      child->setData(0, kRoleAddress, b.Address + b.HeaderLength);
      child->setData(0, kRoleSize, b.UserSize);
    } else if (i == ownerLine) {
      child->setData(0, kRoleKind, kHeapItemOwner);
      child->setData(0, kRoleAddress, b.Owner);
    } else {
      child->setData(0, kRoleKind, kHeapItemText);
    }
  }
}

void HeapItemDoubleClicked(void*, QTreeWidgetItem* Item) {
  const int kind = Item->data(0, kRoleKind).toInt();
  const uint32_t at = Item->data(0, kRoleAddress).toUInt();
  if (kind == kHeapItemUserData)
    OpenFindPatternWindow(at);
  else if (kind == kHeapItemOwner)
    ZvNotifyFocusRange(int(FocusSender::Debug), int(FocusType::Double), CpuLocation{1, at}, CpuLocation{0, 0}, true);
}

void DisplayOsHeap(bool WithTimestamps, uint32_t Age) {
  HeapLayout layout;
  if (!FindHeap(&layout)) return;
  // Checked before any window opens, since the age filter has nothing to compare without stamps.
  if (WithTimestamps && !layout.Timestamps) {
    ZvPrint("Timestamps are not enabled.\n");
    return;
  }
  std::string broken;
  for (uint32_t heap : HeapChain(layout, &broken)) OpenHeapView(layout, heap, WithTimestamps, Age);
  if (!broken.empty()) ZvPrint("Error: %s.\n", broken.c_str());
}

void ClearOsHeapTimestamps() {
  HeapLayout layout;
  if (!FindHeap(&layout)) return;
  if (!layout.Timestamps) {
    ZvPrint("Timestamps are not enabled.\n");
    return;
  }
  if (RefuseTargetCommand()) return;
  // Every heap's flags are read first, each at an address the check let through: a chain or
  // a flags word that could not be read writes nothing at all (a fill byte written back, or
  // a write where a link that was not read points, would change what is not a heap).
  std::string broken;
  const std::vector<uint32_t> heaps = HeapChain(layout, &broken);
  if (!broken.empty()) {
    ZvPrint("Error: %s; no timestamps cleared.\n", broken.c_str());
    return;
  }
  if (heaps.empty()) {
    ZvPrint("No heap: %s holds 0; no timestamps cleared.\n", layout.Symbol);
    return;
  }
  // The two top bits of the flags field, for a field of one byte or of two. They are ORed into the
  // value read, so the other flags survive: 0x0001 in two bytes becomes 0xC001.
  const uint32_t width = uint32_t(layout.FlagsWidth), mark = width == 1 ? 0xC0 : 0xC000;
  std::vector<std::pair<TargetRange, uint32_t>> writes;
  for (uint32_t heap : heaps) {
    const uint64_t at = uint64_t(heap) + layout.Flags;
    uint32_t flags = 0;
    std::string why;
    TargetRange range;
    RangeRules written;
    written.Write = true;
    if (!OsReadValue(1, at, width, &flags, &why) || !CheckTargetRange(1, at, width, written, &range, &why)) {
      ZvPrint("Error: the flags of heap %s: %s; no timestamps cleared.\n", OsLocationText(1, heap).c_str(), why.c_str());
      return;
    }
    writes.emplace_back(range, flags | mark);
  }
  // The writes stop at the first one that fails, and i then counts the heaps already written: a
  // failure at the second of three reports 1 of 3.
  for (size_t i = 0; i < writes.size(); ++i) {
    WriteVerdict verdict;
    if (WriteRangeValue(writes[i].first, writes[i].second, &verdict)) continue;
    ZvPrint("Error: %s did not keep 0x%0*X%s; the timestamps of %zu of %zu heaps are clearing.\n",
            OsLocationText(1, writes[i].first.First()).c_str(), int(2 * width), writes[i].second,
            verdict.NoAnswer ? " (the target did not answer)" : "", i, writes.size());
    return;
  }
  ZvPrint("Timestamps clearing.\n");
}

ZV_COMPONENT(OsHeapViews, kLayerViews) {
  AddCommandHandler("oh", [](const ZvCommandArgs&) { DisplayOsHeap(false, 0); });
  AddCommandHandler("oht", [](const ZvCommandArgs& Args) {
    // A missing or invalid argument gives an age of 0 seconds; the filter itself stays on.
    DisplayOsHeap(true, Args.isEmpty() || !Args[0].isValid() ? 0 : Args[0].toUInt());
  });
  AddCommandHandler("ohc", [](const ZvCommandArgs&) { ClearOsHeapTimestamps(); });
}
