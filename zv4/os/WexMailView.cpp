/*
 * Reads the mail groups of the target into a tree, one level at a time. DisplayWexMails resolves
 * the member offsets once into a layout, and Fill walks the linked groups with it to make the top
 * rows. Each row keeps a copy of what was read, and Expand uses that copy to build the next level
 * when a row is first opened. A group's ring bounds therefore date from the last Fill, while the
 * mails are read at expansion.
 */
#include "WexMailView.h"

#include <QTreeWidget>
#include <algorithm>

#include "OsAwareness.h"
#include "OsViewSupport.h"
#include "TargetMemory.h"
#include "ZvPreferences.h"
#include "ZvPrint.h"
#include "ZvRegistry.h"
#include "ZvSymbolLookup.h"

namespace {
constexpr FormId kWexMailId{0x4F534F4D, 0x4D41494C, 0x33, 0};  // "OSOM" "MAIL"
// The header is 14 bytes because the last field decoded, a 32-bit word at offset 10, ends at byte
// 13. WexMailRow::Header has to be at least as long.
constexpr uint32_t kMaxGroups = 100, kMaxMails = 500, kHeaderBytes = 14;

uint32_t Le16(const uint8_t* B) { return uint32_t(B[0] | B[1] << 8); }
// The top byte is widened before its shift: as a promoted int, a value of 0x80 or more would be
// shifted into the sign bit.
uint32_t Le32(const uint8_t* B) { return B[0] | B[1] << 8 | B[2] << 16 | uint32_t(B[3]) << 24; }

std::string Padded(int32_t Space, uint32_t At) { return OsLocationText({Space, At}, true); }

// Name may be null, which selects the number format. NameFormat needs one string conversion and
// NumberFormat one unsigned conversion, since each gets exactly one argument.
std::string Named(const char* Name, const char* NameFormat, const char* NumberFormat, uint32_t Value) {
  return Name ? FormatText(NameFormat, Name) : FormatText(NumberFormat, Value);
}
const char* TaskName(uint32_t Id) { return WexTaskIdName(uint8_t(Id)); }

// "name" and offset of a deferred function's code address.
std::string FunctionName(int32_t Space, uint32_t Code, uint32_t* Offset) {
  // The buffer starts zeroed, so a lookup that writes nothing yields an empty name, which
  // WexGroupMails tests for.
  char name[kSymbolTextMax + 8] = {};
  *Offset = 0;
  FormatSymbolAt(name, Space, Code, Offset);
  return name;
}

// The code address is the 32-bit word at header offset 6. When OsWordCodeAddresses() holds it is
// doubled, so a stored 0x1234 gives 0x2468.
uint32_t DfcCode(const uint8_t* H) { return OsWordCodeAddresses() ? Le32(H + 6) * 2 : Le32(H + 6); }

// A tree row with its own copies of the mail row and of the group it belongs to, so that expanding
// it needs no second walk of the groups.
class WexMailItem : public QTreeWidgetItem {
 public:
  WexMailItem(QTreeWidgetItem* Parent, const WexMailRow& Row) : QTreeWidgetItem(Parent, 1000), Row(Row) {}
  WexMailItem(QTreeWidget* Tree, const WexMailRow& Row) : QTreeWidgetItem(Tree, 1000), Row(Row) {}
  WexMailRow Row;
  WexGroupInfo Group;
  // Set once the children have been requested, even if there turned out to be none.
  bool Children = false;
};

struct WexMailState {
  ZvTreeForm* Form = nullptr;
  WexMailLayout Layout;
};

// With a Parent the row goes below it and Tree is not used; otherwise it becomes a top-level row.
// Qt's parent item or tree owns the new item, so callers must not delete it.
WexMailItem* AddRow(QTreeWidgetItem* Parent, QTreeWidget* Tree, const WexMailRow& Row, const WexGroupInfo& Group) {
  auto* item = Parent ? new WexMailItem(Parent, Row) : new WexMailItem(Tree, Row);
  item->Group = Group;
  item->setText(0, QString::fromStdString(Row.Text));
  item->setFont(0, ZvPreferences.TextFont);
  // Rows are created without children, so Qt would show no expand mark by itself. Text rows are
  // leaves and get none.
  item->setChildIndicatorPolicy(Row.Kind == kWexText ? QTreeWidgetItem::DontShowIndicator
                                                     : QTreeWidgetItem::ShowIndicator);
  return item;
}

// Rebuilds the group rows with the layout found when the window was opened. Clearing first drops
// the expanded rows, so their contents are read anew when they are opened again.
void Fill(WexMailState* S) {
  S->Form->SetTitle(("Display WEX Mails " + OsLocationText(S->Layout.Groups)).c_str());
  S->Form->Clear();
  const WexGroupList list = WalkWexGroups(S->Layout);
  for (const WexGroupInfo& g : list.Groups) {
    WexMailRow row;
    row.Kind = kWexGroupRow;
    row.Text = WexGroupRowText(g);
    row.At = g.At;
    AddRow(nullptr, S->Form->Tree, row, g);
  }
  if (!list.Problem.empty()) AddRow(nullptr, S->Form->Tree, WexMailRow{kWexText, list.Problem}, {});
}

// Children is set before the rows are added, so a row is filled at most once; an empty or partly
// unreadable result stays until Fill replaces the row.
void Expand(void* UserData, QTreeWidgetItem* Item) {
  auto* S = OsTreeState<WexMailState>(UserData);
  auto* item = dynamic_cast<WexMailItem*>(Item);
  if (!item || item->Children) return;
  item->Children = true;
  const int32_t space = S->Layout.Groups.Space;
  switch (item->Row.Kind) {
    case kWexGroupRow:
      // The group is handed down to every child because WexMailDetails later needs its End to
      // limit the data.
      for (const WexMailRow& r : WexGroupMails(S->Layout, space, item->Group)) AddRow(item, nullptr, r, item->Group);
      break;
    case kWexMailRow:
      for (const WexMailRow& r : WexMailDetails(space, item->Group, item->Row)) AddRow(item, nullptr, r, item->Group);
      break;
    case kWexDataRow:
      for (const std::string& line : WexMailDataLines(space, item->Row.At, item->Row.Size))
        AddRow(item, nullptr, WexMailRow{kWexText, line}, item->Group);
      break;
    default: break;
  }
}

void Key(void* UserData, int Key) {
  if (Key == ' ') Fill(OsTreeState<WexMailState>(UserData));
}
}  // namespace

bool LookupWexMails(WexMailLayout* L) {
  *L = {};
  // The link to the next group is taken to be at offset 0. Mails can therefore not be there, and
  // an offset of 0 for it is treated as a missing member.
  L->Groups = OsSymbolLocation("WexGroups");
  L->Mails = MemberOffset("WexGroups", "Mails");
  if (!L->Groups.Space || !L->Mails) return false;
  L->Next = 0;
  L->End = MemberOffset("WexGroups", "End");
  L->Head = MemberOffset("WexGroups", "Head");
  L->Tail = MemberOffset("WexGroups", "Tail");
  L->GroupId = OsSymbolMemberOffset("WexGroups", "GroupId");
  L->Flags = OsSymbolMemberOffset("WexGroups", "Flags");
  const int32_t stats = OsSymbolMemberOffset("WexGroups", "Stats");
  const int32_t current = OsInnerMemberOffset("WexGroups", "Stats", "CurrentQueueSize");
  const int32_t peak = OsInnerMemberOffset("WexGroups", "Stats", "PeakQueueSize");
  // The counters sit inside Stats, so their offsets add up; a negative offset, meaning not found,
  // counts as 0.
  L->Current = uint32_t(std::max(stats, 0) + std::max(current, 0));
  L->Peak = uint32_t(std::max(stats, 0) + std::max(peak, 0));
  // The distance between the two counters gives their width: offsets 0 and 2 mean 2 bytes each,
  // offsets 0 and 4 mean 4.
  L->StatsWidth = peak - current == 2 ? 2 : 4;
  const int32_t extra = OsTypeMemberOffset("WexMailEntryType", "Extra");
  L->Extra = extra >= 0 ? uint32_t(extra) : 2;
  return true;
}

// Follows the links from the pointer stored at Groups.Address. A group is added before its link is
// checked, so one with an unreadable link is still listed, and the reason the walk stopped goes
// into Problem.
WexGroupList WalkWexGroups(const WexMailLayout& L) {
  WexGroupList list;
  const int32_t space = L.Groups.Space;
  // One read covers a whole group: the largest offset plus 4 bytes for the widest field. Missing
  // offsets are raised to 0 so that they do not turn into huge unsigned values.
  const uint32_t size = std::max({L.Next, L.End, L.Head, L.Tail, L.Current, L.Peak,
                                  uint32_t(std::max(L.GroupId, 0)), uint32_t(std::max(L.Flags, 0))}) + 4;
  OsWalkGuard walk(kMaxGroups);
  uint32_t first = 0;
  // Broken is called just when the first link cannot be read; its result then decides whether the
  // loop starts.
  const bool anchored = OsReadValue(space, L.Groups.Address, 4, &first) || walk.Broken(L.Groups.Address);
  for (uint32_t at = first; anchored && walk.Next(at);) {
    const OsRecord group(space, at, size);
    WexGroupInfo g;
    g.At = at;
    const int32_t id = L.GroupId >= 0 ? L.GroupId : L.Flags;
    // Without a GroupId member the id is the low four bits of Flags, so 0x13 gives 3. With neither
    // member it is 0 and counts as read.
    g.Id = L.GroupId >= 0 ? group.U8(uint32_t(L.GroupId)) : L.Flags >= 0 ? group.U8(uint32_t(L.Flags)) & 0x0F : 0;
    g.IdRead = id < 0 || group.Read(uint32_t(id), 1);
    g.Current = group.Field(L.Current, L.StatsWidth);
    g.CurrentRead = group.Read(L.Current, L.StatsWidth);
    g.Peak = group.Field(L.Peak, L.StatsWidth);
    g.PeakRead = group.Read(L.Peak, L.StatsWidth);
    // The buffer is part of the group record, so its start is computed, not read.
    g.Start = at + L.Mails;
    g.End = group.U32(L.End);
    g.EndRead = group.Read(L.End, 4);
    g.Head = group.U32(L.Head);
    g.Tail = group.U32(L.Tail);
    // The mail loop compares against all three pointers, so one unread pointer makes the ring
    // unusable.
    g.RingRead = g.EndRead && group.Read(L.Head, 4) && group.Read(L.Tail, 4);
    list.Groups.push_back(g);
    if (!group.Read(L.Next, 4)) {
      walk.Broken(at + L.Next);
      break;
    }
    at = group.U32(L.Next);
  }
  if (walk.Unread) list.Problem = OsUnreadLinkText("Group list", {space, walk.UnreadAddress});
  if (walk.Looped) list.Problem = "Group list loops back to " + OsLocationText({space, walk.LoopAddress});
  if (walk.Cut) list.Problem = FormatText("Group list cut after %u groups", kMaxGroups);
  return list;
}

// The total is the buffer length End - Start: 0x1010 to 0x1210 shows 512.
std::string WexGroupRowText(const WexGroupInfo& G) {
  auto value = [](bool Read, uint32_t V) { return OsShown(Read, FormatText("%u", V)); };
  return "WEX" + value(G.IdRead, G.Id) + " " + value(G.CurrentRead, G.Current) + " bytes in queue (" +
         value(G.PeakRead, G.Peak) + " peak, " + value(G.EndRead, G.End - G.Start) + " total)";
}

// Steps from Head by each mail's size, so 0x1100 with size 20 leads to 0x1114. Besides reaching
// Tail, leaving the buffer or using up kMaxMails steps ends the loop, which keeps damaged sizes
// from running on.
std::vector<WexMailRow> WexGroupMails(const WexMailLayout& L, int32_t Space, const WexGroupInfo& G) {
  std::vector<WexMailRow> rows;
  uint32_t p = G.Head;
  for (uint32_t step = 0; G.RingRead && step < kMaxMails && p != G.Tail && p >= G.Start && p < G.End; ++step) {
    // The entry has its size in the first two bytes and the header at Extra; with Extra at 2 this
    // reads 16 bytes.
    const OsRecord entry(Space, p, L.Extra + kHeaderBytes);
    if (!entry.Whole()) {
      // Its size leads to the next mail: nothing after it is known.
      rows.push_back(WexMailRow{kWexText, OsUnreadLinkText("Mails", {Space, p})});
      break;
    }
    WexMailRow row;
    row.At = p;
    row.Size = entry.U16(0);
    for (uint32_t i = 0; i < kHeaderBytes; ++i) row.Header[i] = uint8_t(entry.U8(L.Extra + i));
    row.Text = Padded(Space, p) + " ";
    // A size of 0 marks the unused end of the buffer, and the ring goes on at Start. The row stays
    // a text row, so it cannot be expanded, and the jump uses up a step like a mail does.
    if (row.Size == 0) {
      row.Text += "Wrap";
      rows.push_back(row);
      p = G.Start;
      continue;
    }
    row.Kind = kWexMailRow;
    const uint8_t* h = row.Header;
    if (!(h[1] & kWmfQueued)) row.Text += "(not queued yet) ";
    // In a deferred call the words at 6 and 10 are function and parameter, so the task and
    // primitive fields are not shown in this row.
    if (h[1] & kWmfDfc) {
      uint32_t offset = 0;
      const uint32_t code = DfcCode(h);
      const std::string name = FunctionName(Space, code, &offset);
      row.Text += name.empty() ? FormatText("%s=%s+0x%X", Padded(Space, code).c_str(), "", offset)
                               : FormatText("%s(0x%X)", name.c_str(), Le32(h + 10));
    } else {
      row.Text += Named(TaskName(h[2]), "%s > ", "%02X > ", h[2]);
      row.Text += Named(TaskName(h[3]), "%s: ", "%02X: ", h[3]);
      row.Text += Named(WexPrimitiveName(uint16_t(Le16(h + 4))), "%s ", "%04X ", Le16(h + 4));
    }
    rows.push_back(row);
    p += row.Size;
  }
  return rows;
}

std::vector<WexMailRow> WexMailDetails(int32_t Space, const WexGroupInfo& G, const WexMailRow& Mail) {
  const uint8_t* h = Mail.Header;
  std::vector<WexMailRow> rows;
  auto text = [&rows](std::string Text) { rows.push_back(WexMailRow{kWexText, std::move(Text)}); };
  text(FormatText("Size: %u=0x%X (extra %u)", Mail.Size, Mail.Size, h[0]));
  std::string flags = FormatText("Flags: 0x%X=", h[1]);
  if (h[1] & kWmfQueued) flags += "WMF_QUEUED,";
  if (h[1] & kWmfTimeout) flags += "WMF_TIMEOUT,";
  if (h[1] & kWmfDfc) flags += "WMF_DFC,";
  text(flags);
  text(Named(TaskName(h[2]), "Src: %s", "Src: 0x%02X", h[2]));
  text(Named(TaskName(h[3]), "Dst: %s", "Dst: 0x%02X", h[3]));
  text(Named(WexPrimitiveName(uint16_t(Le16(h + 4))), "Primitive: %s ", "Primitive: 0x%04X ", Le16(h + 4)));
  // The meaning of these two words depends on the flags, and the deferred call is tested before
  // the timeout. For a timeout, w1 = 0x00120005 splits into parameter 0x5 and timer id 0x12.
  const uint32_t w1 = Le32(h + 6), w2 = Le32(h + 10);
  if (h[1] & kWmfDfc) {
    uint32_t offset = 0;
    const uint32_t code = DfcCode(h);
    const std::string name = FunctionName(Space, code, &offset);
    text(FormatText("Function: %s=%s+0x%X", Padded(Space, code).c_str(), name.c_str(), offset));
    text(FormatText("Parameter: 0x%08X", w2));
  } else if (h[1] & kWmfTimeout) {
    text(FormatText("Parameter: 0x%X", w1 & 0xFFFF));
    text(Named(WexTimerIdName(uint16_t(w1 >> 16)), "TimerId: %s ", "TimerId: 0x%X ", w1 >> 16));
  } else {
    // The data: what the size leaves after the header and the extra bytes, and never
    // beyond the group's buffer.
    const uint32_t data = Mail.At + 8;
    // A mail of 20 bytes with 2 extra bytes leaves 10. The comparison comes first because the
    // unsigned subtraction would wrap for a shorter mail.
    uint32_t size = Mail.Size >= 8u + h[0] ? Mail.Size - 8u - h[0] : 0;
    // Data starting at or after End gets size 0; otherwise End - data is the limit, such as 8
    // bytes from 0x1208 to 0x1210.
    size = data < G.End ? std::min(size, G.End - data) : 0;
    WexMailRow row;
    row.Kind = kWexDataRow;
    row.At = data;
    row.Size = size;
    row.Text = FormatText("Data: %u bytes @ %s", size, Padded(Space, data).c_str());
    rows.push_back(row);
  }
  return rows;
}

// A size of 20 gives one line of 16 bytes and one of 4; a size of 0 gives none.
std::vector<std::string> WexMailDataLines(int32_t Space, uint32_t At, uint32_t Size) {
  std::vector<std::string> lines;
  for (uint32_t done = 0; done < Size; done += 16) {
    const uint32_t n = std::min<uint32_t>(16, Size - done);
    const OsRecord bytes(Space, At + done, n);
    std::string line = Padded(Space, At + done) + ": ";
    for (uint32_t i = 0; i < n; ++i) line += OsShown(bytes.Read(i, 1), FormatText("%02X", bytes.U8(i))) + ".";
    lines.push_back(line);
  }
  return lines;
}

// The symbols are checked before the window is created, so a failed lookup leaves no empty window.
// Fill comes last because it uses both Form and Layout of the state.
void DisplayWexMails() {
  if (TreeActivate(kWexMailId.A, kWexMailId.B, kWexMailId.C, kWexMailId.D)) return;
  WexMailLayout layout;
  if (!LookupWexMails(&layout)) {
    ZvPrint("Symbol \"WexGroups->Mails\" not found.\n");
    return;
  }
  ZvTreeForm* form = OsCreateTree(kWexMailId, &Expand, &Key);
  if (!form) return;
  form->SetSize(80, 25);
  auto* S = OsNewTreeState<WexMailState>(form);
  S->Form = form;
  S->Layout = layout;
  Fill(S);
}

ZV_COMPONENT(WexMailView, kLayerViews) {
  AddCommandHandler("om", [](const ZvCommandArgs&) { DisplayWexMails(); });
}
