/*
 * Walks the target's linked timer blocks and keeps a tree of the timers found there up to date.
 * Setup resolves the layout and empties the tree; Fill then merges each walk, keyed by timer id,
 * into the existing rows, so expanded rows survive a poll. Each row holds the newest record and
 * the one last written, and the write functions hand the record down to the children and set a
 * text when it differs or when forced. Fill removes no row: a timer that is gone has its flags and
 * value cleared.
 */
#include "WexTimerView.h"

#include <QTreeWidget>
#include <algorithm>

#include "OsAwareness.h"
#include "OsViewSupport.h"
#include "TargetMemory.h"
#include "ZvPoll.h"
#include "ZvPrint.h"
#include "ZvRegistry.h"
#include "ZvSymbolLookup.h"

namespace {
constexpr FormId kWexTimerFormId{0x4F534F54, 0x54494D52, 0x32, 0};  // "OSOT" "TIMR"
// Bounds the walk when the links never lead back to the list's anchor.
constexpr uint32_t kMaxBlocks = 100;

// A row and the values it was last written with, so that only changes are rewritten.
class WexTimerItem : public QTreeWidgetItem {
 public:
  WexTimerItem(QTreeWidget* Tree, int Kind) : QTreeWidgetItem(Tree, 1000), Kind(Kind) {}
  WexTimerItem(QTreeWidgetItem* Parent, int Kind) : QTreeWidgetItem(Parent, 1000), Kind(Kind) {}
  // Selects the text of a detail row and which children Expand gives the row.
  int Kind;
  bool Children = false;
  WexTimerRecord Timer;
  WexTimerRecord Shown;
  // False until the first write, so that a new row gets its text even if its record equals the
  // default one in Shown.
  bool Written = false;
};

struct WexTimerState {
  ZvTreeForm* Form = nullptr;
  WexTimerLayout Layout;
  bool HaveList = false;
};

// The number a detail row shows, used by WriteDetail to detect a change. An unknown kind gives 0
// and so never differs.
uint32_t DetailValue(const WexTimerRecord& T, int Kind) {
  switch (Kind) {
    case kWexTimerId: return T.Id;
    case kWexTimerFlags: return T.Flags;
    case kWexTimerValue: return T.Value;
    case kWexTimerConfig: return T.Config;
    case kWexTimerOwner: return T.Owner;
    case kWexTimerPrimitive: return T.Primitive;
    case kWexTimerParameter: return T.Parameter;
    default: return 0;
  }
}

// Calls itself for the children, which lets the rows below Config follow along with the timer's
// direct details.
void WriteDetail(const WexTimerLayout& L, WexTimerItem* Item, bool Forced) {
  const uint32_t now = DetailValue(Item->Timer, Item->Kind);
  if (Forced || !Item->Written || now != DetailValue(Item->Shown, Item->Kind) ||
      Item->Timer.Space != Item->Shown.Space)
    Item->setText(0, QString::fromStdString(WexTimerDetailText(L, Item->Timer, Item->Kind)));
  Item->Shown = Item->Timer;
  Item->Written = true;
  for (int i = 0; i < Item->childCount(); ++i) {
    // The cast relies on Expand, which adds no other item type below a timer row.
    auto* child = static_cast<WexTimerItem*>(Item->child(i));
    child->Timer = Item->Timer;
    WriteDetail(L, child, Forced);
  }
}

// The id is not compared, because Fill matches rows by id and it cannot change in a row. Children
// are updated even if the row's own text stays, since a detail such as the parameter may have
// changed alone.
void WriteRow(const WexTimerLayout& L, WexTimerItem* Item, bool Forced) {
  const WexTimerRecord& t = Item->Timer;
  const WexTimerRecord& s = Item->Shown;
  if (Forced || !Item->Written || t.Space != s.Space || t.Entry != s.Entry || t.Flags != s.Flags || t.Value != s.Value)
    Item->setText(0, QString::fromStdString(WexTimerRowText(t)));
  Item->Shown = t;
  Item->Written = true;
  for (int i = 0; i < Item->childCount(); ++i) {
    auto* child = static_cast<WexTimerItem*>(Item->child(i));
    child->Timer = t;
    WriteDetail(L, child, Forced);
  }
}

// Works in two passes. With rows 3 and 5 and a walk that finds 5 and 9, row 3 is cleared, row 5
// updated and row 9 appended.
void Fill(WexTimerState* S, bool Forced) {
  WexTimerWalk walk = WalkWexTimers(S->Layout);
  QTreeWidget* tree = S->Form->Tree;
  // Holds back repainting until all rows are written; it must be switched on again at the end.
  tree->setUpdatesEnabled(false);
  for (int i = 0; i < tree->topLevelItemCount(); ++i) {
    auto* item = static_cast<WexTimerItem*>(tree->topLevelItem(i));
    auto found = walk.Timers.find(item->Timer.Id);
    if (found != walk.Timers.end()) {
      item->Timer = found->second;
      // Matched timers leave the map, so whatever remains after the loop has no row yet.
      walk.Timers.erase(found);
    } else {
      // The rest of the old record is kept, so the row still has its id and configuration to show.
      item->Timer.Flags = 0;
      item->Timer.Value = 0;
    }
    WriteRow(S->Layout, item, Forced);
  }
  for (const auto& [id, timer] : walk.Timers) {
    auto* item = new WexTimerItem(tree, kWexTimerRow);
    item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    item->Timer = timer;
    WriteRow(S->Layout, item, true);
  }
  tree->setUpdatesEnabled(true);
}

// Looks the symbols up again each time, so the layout follows a changed symbol set. If the list is
// not found, the tree stays empty.
void Setup(WexTimerState* S) {
  S->Layout = LookupWexTimers();
  S->Form->SetTitle(("WEX Timers " + OsLocationText(S->Layout.List)).c_str());
  S->Form->Clear();
  if (S->Layout.List.Space) Fill(S, true);
}

// Adds the detail rows once per item. A timer row gets four, its Config row three more when that
// is opened, and the other kinds none.
void Expand(void* UserData, QTreeWidgetItem* Item) {
  auto* S = OsTreeState<WexTimerState>(UserData);
  auto* item = static_cast<WexTimerItem*>(Item);
  if (item->Children) return;
  item->Children = true;
  std::vector<int> kinds;
  if (item->Kind == kWexTimerRow) kinds = {kWexTimerId, kWexTimerFlags, kWexTimerValue, kWexTimerConfig};
  if (item->Kind == kWexTimerConfig) kinds = {kWexTimerOwner, kWexTimerPrimitive, kWexTimerParameter};
  for (int kind : kinds) {
    auto* child = new WexTimerItem(item, kind);
    if (kind == kWexTimerConfig) child->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    // The record has to be copied before WriteDetail, which takes the text from the item itself.
    child->Timer = item->Timer;
    WriteDetail(S->Layout, child, true);
  }
}

// Periodic polls refresh the values while the tree is visible; the codes accepted by
// OsViewSetupCode rebuild everything. Here the context is the state itself, as passed to
// AddPollEntry, not the form's user data.
void Poll(void* Context, int Code) {
  auto* S = static_cast<WexTimerState*>(Context);
  if (Code == kPollPeriodic && OsViewPollsOn() && S->Form->Tree->isVisible() && S->Layout.List.Space)
    Fill(S, false);
  else if (OsViewSetupCode(Code))
    Setup(S);
}

void Key(void* UserData, int Key) {
  // Key 27 is Escape. The state and function are the same pair that DisplayWexTimers registered.
  if (Key == 27) RemovePollEntry(OsTreeState<WexTimerState>(UserData), &Poll);
}

// The indexes follow the order of the AddAction calls in DisplayWexTimers, so both places must
// change together.
void Action(void* UserData, int Index) {
  auto* S = OsTreeState<WexTimerState>(UserData);
  if (Index == 0) TreeExpandAll(S->Form->Tree, true);
  if (Index == 1) TreeExpandAll(S->Form->Tree, false);
  if (Index == 2) TreeCopyAll(S->Form->Tree);
}
}  // namespace

// The distance from one timer entry to the next. With Config at 8, a pointer there and 2 bytes of
// padding it is 8 + 4 + 2 = 14.
uint32_t WexTimerLayout::Stride() const {
  // A config reached through its pointer takes the pointer's four bytes in the entry.
  return Config + (ConfigInline() ? ConfigLength : 4) + Padding;
}

// Supports two arrangements of the target's data. WexTimerBlocks wins if it exists; otherwise
// WexMailTimers is used, with the defaults of WexTimerLayout wherever the types give no better
// value.
WexTimerLayout LookupWexTimers() {
  WexTimerLayout L;
  const CpuLocation blocks = OsSymbolLocation("WexTimerBlocks");
  if (blocks.Space) {
    L.List = blocks;
    L.Blocks = true;
    L.Timers = MemberOffset("WexTimerBlocks", "Timers");
    L.Flags = MemberOffset("WexFreeTimer", "Flags");
    L.Value = MemberOffset("WexFreeTimer", "Value");
    L.Config = MemberOffset("WexFreeTimer", "Config");
    L.Mail = MemberOffset("WexFreeTimer", "Mail");
    L.ConfigLength = 0;
    L.PerBlock = 5;
    const uint32_t size = OsSymbolSize("WexFreeTimer");
    // Padding makes Stride() come out at the real entry size: size 16 with a pointer at 8 gives 4.
    // The test keeps a missing or small size from wrapping below zero.
    L.Padding = size > L.Config + 4 ? size - L.Config - 4 : 0;
    return L;
  }
  L.List = OsSymbolLocation("WexMailTimers");
  if (OsTypeSize("WexMailTimerType")) {
    const int32_t config = OsTypeMemberOffset("WexMailTimerType", "Config");
    const int32_t mail = OsTypeMemberOffset("WexMailTimerType", "Mail");
    const uint32_t size = OsTypeSize("WexMailTimerType");
    // The type describes the inline config: `Config` follows the mail, so its offset is the
    // config's length; the config itself stays at its place in the entry.
    if (config > 4) L.ConfigLength = uint32_t(config);
    if (mail >= 0) L.Mail = uint32_t(mail);
    // The same correction for an inline config: size 24 with Config at 8 and a length of 12 leaves
    // 4.
    if (L.Config + L.ConfigLength < size) L.Padding = size - L.Config - L.ConfigLength;
  }
  if (OsTypeSize("WexTimerBlockType") && L.List.Space) {
    const OsArrayInfo array = OsSymbolArray("WexMailTimers");
    // The array's element count replaces the default number of timers per block.
    if (array.Found) L.PerBlock = array.Count;
  }
  return L;
}

// The list is circular: List.Address holds the first link and is itself no block, so the walk ends
// when a link points back to it. The guard stops lists that never do.
WexTimerWalk WalkWexTimers(const WexTimerLayout& L) {
  WexTimerWalk walk;
  if (!L.List.Space) return walk;
  const int32_t space = L.List.Space;
  const uint32_t stride = L.Stride();
  OsWalkGuard guard(kMaxBlocks);
  uint32_t first = 0;
  const bool anchored = OsReadValue(space, L.List.Address, 4, &first) || guard.Broken(L.List.Address);
  for (uint32_t block = first; anchored && block != L.List.Address && guard.Next(block);) {
    ++walk.Blocks;
    // Reads a block in one go: with Timers at 4 and five entries of 12 bytes, that is 64 bytes.
    const OsRecord bytes(space, block, L.Timers + L.PerBlock * stride);
    for (uint32_t i = 0; i < L.PerBlock; ++i) {
      const uint32_t at = L.Timers + i * stride;
      const uint32_t id = bytes.U16(at);
      // An entry whose id could not be read is no timer known by its id.
      if (id == 0xFFFF || !bytes.Holds(at, stride) || !bytes.Read(at, 2)) continue;
      WexTimerRecord t;
      t.Id = uint16_t(id);
      t.Space = space;
      t.Entry = block + at;
      t.Flags = bytes.U16(at + L.Flags);
      t.Value = bytes.U32(at + L.Value);
      t.FlagsRead = bytes.Read(at + L.Flags, 2);
      t.ValueRead = bytes.Read(at + L.Value, 4);
      // An inline config lies at a computed address and needs no read; otherwise the entry holds a
      // pointer to it.
      t.Config = L.ConfigInline() ? t.Entry + L.Config : bytes.U32(at + L.Config);
      t.ConfigRead = L.ConfigInline() || bytes.Read(at + L.Config, 4);
      // Mail + 4 covers the primitive and the parameter, two bytes each. If the pointer was not
      // read, no read is tried through it.
      const OsRecord config = t.ConfigRead ? OsRecord(space, t.Config, L.Mail + 4) : OsRecord();
      t.Owner = config.U8(0);
      t.Primitive = config.U16(L.Mail);
      t.Parameter = config.U16(L.Mail + 2);
      t.OwnerRead = config.Read(0, 1);
      t.PrimitiveRead = config.Read(L.Mail, 2);
      t.ParameterRead = config.Read(L.Mail + 2, 2);
      // Should an id occur twice, the entry found later replaces the earlier one.
      walk.Timers[t.Id] = t;
    }
    // The link to the next block is its first word. Timers already taken from this block are kept
    // when the link is unreadable.
    if (!bytes.Read(0, 4)) {
      guard.Broken(block);
      break;
    }
    block = bytes.U32(0);
  }
  walk.Looped = guard.Looped;
  walk.Unread = guard.Unread;
  return walk;
}

// Splits milliseconds and leaves out leading units that are zero: 61005 is 1 minute, 1 second and
// 5 ms, shown as 01:01:005, while 999 stays 999.
std::string WexTimerTimeText(uint32_t V) {
  if (V < 1000) return FormatText("%03u", V);
  if (V < 60000) return FormatText("%02u:%03u", V / 1000, V % 1000);
  if (V < 3600000) return FormatText("%02u:%02u:%03u", V / 60000, V / 1000 % 60, V % 1000);
  return FormatText("%02u:%02u:%02u:%03u", V / 3600000, V / 60000 % 60, V / 1000 % 60, V % 1000);
}

std::string WexTimerRowText(const WexTimerRecord& T) {
  const char* name = WexTimerIdName(T.Id);
  std::string text = name ? FormatText("%s ", name) : FormatText("TimerId 0x%X ", T.Id);
  if (!T.FlagsRead) return text + kOsUnread;
  // Bit 0 is tested before bit 7, so flags of 0x81 read as running. The value is shown for running
  // timers alone.
  if (T.Flags & 1) return text + "Running " + OsShown(T.ValueRead, WexTimerTimeText(T.Value));
  return text + (T.Flags & 0x80 ? "Expired" : "Stopped");
}

std::string WexTimerDetailText(const WexTimerLayout& L, const WexTimerRecord& T, int Kind) {
  switch (Kind) {
    case kWexTimerId: return FormatText("TimerId: 0x%04X", T.Id);
    case kWexTimerFlags:
      if (!T.FlagsRead) return OsShown(false, {}, "Flags: ");
      return T.Flags & 1 ? "Flags: Running" : T.Flags & 0x80 ? "Flags: Expired" : "Flags: Stopped";
    case kWexTimerValue: return OsShown(T.ValueRead, FormatText("Value: %u", T.Value), "Value: ");
    case kWexTimerConfig:
      // An inline config has no pointer to show, so the row is just a heading for its children.
      if (L.ConfigInline()) return "Config";
      if (!T.ConfigRead) return OsShown(false, {}, "Config: ");
      return OsSymbolText({T.Space, T.Config}, "Config: %s+0x%X", "Config: %s");
    case kWexTimerOwner: {
      if (!T.OwnerRead) return OsShown(false, {}, "Owner: ");
      const char* name = WexTaskIdName(uint8_t(T.Owner));
      return name ? FormatText("Owner: %s", name) : FormatText("Owner: 0x%X", T.Owner);
    }
    case kWexTimerPrimitive: {
      if (!T.PrimitiveRead) return OsShown(false, {}, "Primitive: ");
      const char* name = WexPrimitiveName(uint16_t(T.Primitive));
      return name ? FormatText("Primitive: %s", name) : FormatText("Primitive: 0x%X", T.Primitive);
    }
    case kWexTimerParameter: return OsShown(T.ParameterRead, FormatText("Parameter: 0x%04X", T.Parameter), "Parameter: ");
    default: return {};
  }
}

// Brings an open window to the front, otherwise creates one if either list symbol exists. Setup
// runs last because it needs the state's Form.
void DisplayWexTimers() {
  if (TreeActivate(kWexTimerFormId.A, kWexTimerFormId.B, kWexTimerFormId.C, kWexTimerFormId.D)) return;
  if (!OsSymbolLocation("WexTimerBlocks").Space && !OsSymbolLocation("WexMailTimers").Space) {
    ZvPrint("WEX mail timer symbols not found.\n");
    return;
  }
  ZvTreeForm* form = OsCreateTree(kWexTimerFormId, &Expand, &Key);
  if (!form) return;
  form->SetSize(58, 25);
  form->AddAction("Expand all");
  form->AddAction("Collapse all");
  form->AddAction("Copy all");
  form->OnAction = &Action;
  auto* S = OsNewTreeState<WexTimerState>(form);
  S->Form = form;
  AddPollEntry(S, &Poll);
  Setup(S);
}

ZV_COMPONENT(WexTimerView, kLayerViews) {
  AddCommandHandler("ot", [](const ZvCommandArgs&) { DisplayWexTimers(); });
}
