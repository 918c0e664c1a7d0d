/*
 * Shows the kernel's software timers as a tree that follows the target. DisplayDaxTimers opens the
 * window and registers Poll; Setup looks up the layout and rebuilds the tree, and Fill walks the
 * timer list and updates the rows in place. WalkDaxTimers only collects records, with a read flag
 * per value, and the text functions turn them into rows, so neither touches the widgets. Detail
 * rows are created by Expand when a timer is first opened and are kept current by Fill from then
 * on.
 */
#include "DaxTimerView.h"

#include <QTreeWidget>
#include <algorithm>

#include "OsViewSupport.h"
#include "TargetMemory.h"
#include "ZvListView.h"
#include "ZvPoll.h"
#include "ZvPrint.h"
#include "ZvRegistry.h"
#include "ZvSymbolLookup.h"

namespace {
constexpr uint32_t kMaxTimers = 100;
constexpr FormId kDaxTimerId{0x4F534446, 0x54494D52, 0x31, 0};  // "OSDF" "TIMR"

// Fill and Expand put only this class into the tree, which is what makes their static_casts from
// QTreeWidgetItem valid.
class DaxTimerItem : public QTreeWidgetItem {
 public:
  static constexpr int kType = 1000;
  DaxTimerItem(QTreeWidgetItem* Parent, int Kind) : QTreeWidgetItem(Parent, kType), Kind(Kind) {}
  explicit DaxTimerItem(QTreeWidget* Tree) : QTreeWidgetItem(Tree, kType) {}
  int Kind = 0;         // 0 timer row, else the detail kind; -1 the loop line
  bool Details = false;  // the detail rows exist
  DaxTimerRecord Timer;
};

struct DaxTimerState {
  ZvTreeForm* Form = nullptr;
  DaxTimerLayout Layout;
};

// Items are reused by position instead of being recreated, so a timer that keeps its place also
// keeps its expanded state across polls.
void Fill(DaxTimerState* S) {
  QTreeWidget* tree = S->Form->Tree;
  const DaxTimerList list = WalkDaxTimers(S->Layout);
  int row = 0;
  for (const DaxTimerRecord& t : list.Timers) {
    auto* item = static_cast<DaxTimerItem*>(tree->topLevelItem(row++));
    if (!item) {
      item = new DaxTimerItem(tree);
      item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    }
    // The item last showed another timer or the loop line. If the first of three timers goes, item
    // 0 now stands for the former second one, so the old details are deleted and Expand can build
    // new ones.
    if (item->Kind != 0 || item->Timer.At.Address != t.At.Address || item->Timer.At.Space != t.At.Space) {
      qDeleteAll(item->takeChildren());
      item->Details = false;
      item->Kind = 0;
      item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    }
    item->Timer = t;
    item->setText(0, QString::fromStdString(DaxTimerRowText(t)));
    for (int i = 0; item->Details && i < item->childCount(); ++i) {
      auto* detail = static_cast<DaxTimerItem*>(item->child(i));
      detail->setText(0, QString::fromStdString(DaxTimerDetailText(t, detail->Kind)));
    }
  }
  // Kind -1 keeps Expand from adding details to this line, and lets the test above recognise the
  // item when a timer takes its place later.
  if (list.Looped || list.Unread) {
    auto* item = static_cast<DaxTimerItem*>(tree->topLevelItem(row));
    if (!item) item = new DaxTimerItem(tree);
    qDeleteAll(item->takeChildren());
    item->Kind = -1;
    item->Details = false;
    item->Timer = {};
    item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
    item->setText(0, QString::fromStdString(DaxTimerLoopText(list, S->Layout.Anchor.Space)));
    ++row;
  }
  // Rows past a list that shrank (and a former loop line) go: left with their last text
  // they would show timers that no longer exist.
  while (tree->topLevelItemCount() > row) delete tree->takeTopLevelItem(row);
}

// The layout is looked up first because the title and the walk both depend on it. Clearing the
// tree also drops details that were made with the old layout.
void Setup(DaxTimerState* S) {
  S->Layout = DaxTimerLookup();
  S->Form->SetTitle(("Display Marlo Timers " + OsLocationText(S->Layout.Anchor)).c_str());
  S->Form->Clear();
  Fill(S);
}

void Expand(void* UserData, QTreeWidgetItem* Item) {
  auto* item = static_cast<DaxTimerItem*>(Item);
  // Only timer rows have details, and they are built once; a second expansion would otherwise add
  // them again.
  if (item->Kind != 0 || item->Details) return;
  item->Details = true;
  for (int kind : kDaxTimerDetails) {
    auto* detail = new DaxTimerItem(item, kind);
    detail->setText(0, QString::fromStdString(DaxTimerDetailText(item->Timer, kind)));
  }
  (void)UserData;
}

// A periodic poll reads the target only while view polling is on and the tree is visible. Setup
// codes rebuild regardless of visibility.
void Poll(void* Context, int Code) {
  auto* S = static_cast<DaxTimerState*>(Context);
  if (Code == kPollPeriodic && OsViewPollsOn() && S->Form->Tree->isVisible())
    Fill(S);
  else if (OsViewSetupCode(Code))
    Setup(S);
}

void Key(void* UserData, int Key) {
  // The entry is removed with the same pair of state and function that DisplayDaxTimers
  // registered.
  if (Key == 27) RemovePollEntry(OsTreeState<DaxTimerState>(UserData), &Poll);
}
}  // namespace

DaxTimerLayout DaxTimerLookup() {
  DaxTimerLayout L;
  L.Anchor = OsSymbolLocation("daxTimerAnchor");
  const char* type = OsSymbolLocation("WexIsrTimer").Space ? "WexIsrTimer" : "WexTimer";
  L.Next = MemberOffset(type, "masterNextP");
  L.Config = MemberOffset(type, "timerConfig");
  L.Count = MemberOffset(type, "timer");
  L.Reload = MemberOffset(type, "reloadValue");
  L.Function = MemberOffset(type, "timerFunction");
  return L;
}

// Each control block is read in one go, yet every value keeps its own verdict, so a partly read
// block still gives a row. Without an anchor the list is empty, with neither Looped nor Unread
// set.
DaxTimerList WalkDaxTimers(const DaxTimerLayout& L) {
  DaxTimerList list;
  if (!L.Anchor.Space) return list;
  const uint32_t size = std::max({L.Next, L.Config + 2, L.Count, L.Reload, L.Function}) + 4;
  OsWalkGuard walk(kMaxTimers);
  uint32_t first = 0;
  // An anchor that cannot be read is reported to the guard as a broken link, so the view shows a
  // line about it and not just an empty tree.
  const bool anchored = OsReadValue(L.Anchor.Space, L.Anchor.Address, 4, &first) || walk.Broken(L.Anchor.Address);
  for (uint32_t at = first; anchored && walk.Next(at);) {
    const OsRecord block(L.Anchor.Space, at, size);
    DaxTimerRecord t;
    t.At = {L.Anchor.Space, at};
    t.Config = block.U16(L.Config);
    t.Count = block.U32(L.Count);
    t.Reload = block.U32(L.Reload);
    t.Function = block.U32(L.Function);
    t.ConfigRead = block.Read(L.Config, 2);
    t.CountRead = block.Read(L.Count, 4);
    t.ReloadRead = block.Read(L.Reload, 4);
    t.FunctionRead = block.Read(L.Function, 4);
    list.Timers.push_back(t);
    // The timer was added before this test and stays in the list. For a block at 0x20000100 with
    // its link at offset 8, the address reported is 0x20000108.
    if (!block.Read(L.Next, 4)) {
      walk.Broken(at + L.Next);
      break;
    }
    at = block.U32(L.Next);
  }
  list.Looped = walk.Looped;
  list.LoopAddress = walk.LoopAddress;
  list.Unread = walk.Unread;
  list.UnreadAddress = walk.UnreadAddress;
  return list;
}

// A count of 250 and a config of 0x0101 give "running 250, periodic" after the location: a nonzero
// count means running, and only the config's low byte selects the mode.
std::string DaxTimerRowText(const DaxTimerRecord& T) {
  std::string text = OsSymbolText(T.At, "%s+0x%X, ", "%s, ");
  text += !T.CountRead ? std::string(kOsUnread) + ", " : T.Count ? FormatText("running %u, ", T.Count) : std::string("expired/stopped, ");
  text += !T.ConfigRead ? kOsUnread : (T.Config & 0xFF) == 1 ? "periodic" : "one-shot";
  return text;
}

std::string DaxTimerDetailText(const DaxTimerRecord& T, int Kind) {
  switch (Kind) {
    case kDaxBlock: return "Control block @ " + OsLocationText(T.At);
    case kDaxConfig:
      if (!T.ConfigRead) return OsShown(false, {}, "Config ");
      if ((T.Config & 0xFF) == 0) return "Config DAX_TIMER_ONE_SHOT";
      if ((T.Config & 0xFF) == 1) return "Config DAX_TIMER_PERIODIC";
      return FormatText("Config 0x%X", T.Config);
    case kDaxRunning:
      if (!T.CountRead) return OsShown(false, {}, "Timer ");
      return T.Count ? FormatText("Running %u", T.Count) : std::string("Expired or stopped");
    case kDaxReload: return OsShown(T.ReloadRead, FormatText("Reload %u", T.Reload), "Reload ");
    case kDaxFunction: {
      if (!T.FunctionRead) return OsShown(false, {}, "Function ");
      // Where code addresses count words, the callback is doubled to a byte address before the
      // symbol lookup: 0x4000 becomes 0x8000.
      const uint32_t code = OsWordCodeAddresses() ? T.Function * 2 : T.Function;
      return OsSymbolText({T.At.Space, code}, "Function %s+0x%X", "Function %s");
    }
    default: return {};
  }
}

std::string DaxTimerLoopText(const DaxTimerList& List, int32_t Space) {
  if (List.Unread) return OsUnreadLinkText("Timer list", {Space, List.UnreadAddress});
  return "Timer list loops back to " + OsLocationText({Space, List.LoopAddress});
}

// An open window is only brought up again. The anchor is tested before a tree is created, so the
// fallback list and the message leave no empty window behind.
void DisplayDaxTimers() {
  if (TreeActivate(kDaxTimerId.A, kDaxTimerId.B, kDaxTimerId.C, kDaxTimerId.D)) return;
  if (!OsSymbolLocation("daxTimerAnchor").Space) {
    const CpuLocation list = OsSymbolLocation("VtITimers");
    if (list.Space)
      ViewLinkedList(list, "VtITimerType");
    else
      ZvPrint("Symbol \"daxTimerAnchor\" not found.\n");
    return;
  }
  ZvTreeForm* form = OsCreateTree(kDaxTimerId, &Expand, &Key);
  if (!form) return;
  form->SetSize(58, 25);
  auto* S = OsNewTreeState<DaxTimerState>(form);
  // Form has to be set before Poll is registered and Setup runs, since both reach the tree through
  // it.
  S->Form = form;
  AddPollEntry(S, &Poll);
  Setup(S);
}

ZV_COMPONENT(DaxTimerView, kLayerViews) {
  AddCommandHandler("of", [](const ZvCommandArgs&) { DisplayDaxTimers(); });
}
