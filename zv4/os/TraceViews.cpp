/*
 * Reads logs that the target program keeps in its memory and lists them in tree windows, opened
 * together by the command "op". For the two trace rings, LookupTraceRing checks the symbols and
 * the ring's shape, a layout records addresses and member offsets, and row functions turn the
 * bytes into text that FillTrace puts into the tree. TracePoll repeats the fill as the ring's
 * index moves and closes the window when new symbols are loaded. The init times have no poll entry
 * and are read again only on request.
 */
#include "TraceViews.h"

#include <QHeaderView>
#include <QTreeWidget>

#include "OsAwareness.h"
#include "OsViewSupport.h"
#include "TargetMemory.h"
#include "ZvFocus.h"
#include "ZvPoll.h"
#include "ZvPreferences.h"
#include "ZvPrint.h"
#include "ZvRegistry.h"
#include "ZvSymbolLookup.h"

namespace {
constexpr FormId kInitTimesId{0x4F53504F, 0x494E4954, 0x35, 0};  // "OSPO" "INIT"
constexpr FormId kWexTraceId{0x4F53504F, 0x57455854, 0x35, 0};   // "OSPO" "WEXT"
constexpr FormId kDaxTraceId{0x4F53504F, 0x44415854, 0x35, 0};   // "OSPO" "DAXT"

// Each entry of a ring from the oldest on: its position, the ring's bytes (read once)
// and the entry's offset in them.
template <typename Fn>
void ForEachTraceEntry(const TraceRing& R, uint8_t Index, Fn Entry) {
  // The masks below work only for a power of two, which LookupTraceRing has checked; a count of 0
  // passes that check and is stopped here.
  if (!R.Count || R.Count > 256) return;
  const OsRecord entries(R.Array.Space, R.Array.Address, R.Count * R.EntrySize);
  uint32_t p = TraceOldest(Index, R.Count);
  for (uint32_t i = 0; i < R.Count; ++i, p = (p + 1) & (R.Count - 1)) Entry(p, entries, p * R.EntrySize);
}

// Format must take exactly one unsigned value. Ids above 0xFF skip the name lookup because the
// cast to a byte would give 0x105 the name of task 5.
std::string TaskText(uint32_t Id, const char* Format) {
  const char* name = Id <= 0xFF ? WexTaskIdName(uint8_t(Id)) : nullptr;
  return name ? std::string(name) : FormatText(Format, Id);
}

// Rows compared by the decimal number in the sort column (no number: 0).
class SortedTreeItem : public QTreeWidgetItem {
 public:
  using QTreeWidgetItem::QTreeWidgetItem;
  // Comparing numbers puts 900 before 1000, which a comparison of texts would turn round. Task
  // names do not parse as numbers and so count as equal.
  bool operator<(const QTreeWidgetItem& Other) const override {
    const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
    return text(column).toLongLong() < Other.text(column).toLongLong();
  }
};

// Carries the code location beside the texts, so that a key or a double click can use it without
// parsing a cell.
class DaxTraceItem : public QTreeWidgetItem {
 public:
  using QTreeWidgetItem::QTreeWidgetItem;
  CpuLocation Code{};
};

enum class TraceKind { Wex, Dax };
// Kind decides which of the two layouts is filled and used. LastIndex holds a byte value, or -1
// when nothing valid is shown, which matches no index and so forces the next fill.
struct TraceState {
  ZvTreeForm* Form = nullptr;
  TraceKind Kind = TraceKind::Wex;
  WexTraceLayout Wex;
  DaxTraceLayout Dax;
  int LastIndex = -1;
};

void PassNavigation(void* UserData, int Key) {
  if (Key >= 33 && Key <= 40) TreeBlockOf(UserData)->PassKey = 1;
}

// Callers ask for rows from 0 upwards without gaps, so an item appended to the tree lands at the
// requested row. A Dax tree gets only DaxTraceItem rows, which the static_cast in FillTrace relies
// on.
QTreeWidgetItem* RowAt(QTreeWidget* Tree, int Row, bool Dax) {
  if (QTreeWidgetItem* item = Tree->topLevelItem(Row)) return item;
  if (!Dax) return new QTreeWidgetItem(Tree);
  auto* item = new DaxTraceItem(Tree);
  item->setTextAlignment(1, Qt::AlignCenter);
  item->setTextAlignment(3, Qt::AlignRight | Qt::AlignVCenter);
  return item;
}

void FillTrace(TraceState* S, int Code) {
  const TraceRing& ring = S->Kind == TraceKind::Wex ? S->Wex.Ring : S->Dax.Ring;
  uint32_t read = 0;
  if (!OsReadValue(ring.Index.Space, ring.Index.Address, 1, &read)) {
    // Without the index the oldest entry is not known: no rows rather than rows in a guessed order.
    S->Form->Tree->clear();
    S->LastIndex = -1;
    return;
  }
  const uint8_t index = uint8_t(read);
  // An unmoved index saves reading the whole ring again on each periodic poll;
  // kPollClearChangeMarks refills regardless.
  if (index == S->LastIndex && Code != kPollClearChangeMarks && Code != kPollSymbolsLoaded) return;
  S->LastIndex = index;
  QTreeWidget* tree = S->Form->Tree;
  tree->setUpdatesEnabled(false);
  if (S->Kind == TraceKind::Wex) {
    int row = 0;
    for (const auto& r : WexTraceRows(S->Wex, index)) {
      QTreeWidgetItem* item = RowAt(tree, row++, false);
      for (int c = 0; c < 4; ++c) item->setText(c, QString::fromStdString(r[size_t(c)]));
    }
  } else {
    int row = 0;
    for (const DaxTraceRow& r : DaxTraceRows(S->Dax, index)) {
      auto* item = static_cast<DaxTraceItem*>(RowAt(tree, row++, true));
      item->Code = r.Code;
      for (int c = 0; c < 5; ++c) item->setText(c, QString::fromStdString(r.Text[size_t(c)]));
    }
  }
  tree->setUpdatesEnabled(true);
}

void RefreshTrace(TraceState* S) {
  const bool wex = S->Kind == TraceKind::Wex;
  const TraceRing& ring = wex ? S->Wex.Ring : S->Dax.Ring;
  S->Form->SetTitle(((wex ? "Display WEX Trace " : "Display DAX Trace ") + OsLocationText(ring.Array)).c_str());
  S->Form->Tree->clear();
  S->LastIndex = -1;
  FillTrace(S, kPollClearChangeMarks);
  // The last column is left out. Widths are fitted here and not in FillTrace, so they stay put
  // while polls update the rows.
  for (int c = 0; c <= (wex ? 2 : 3); ++c) S->Form->Tree->resizeColumnToContents(c);
}

void TracePoll(void* Context, int Code) {
  auto* S = static_cast<TraceState*>(Context);
  switch (Code) {
    case kPollPeriodic:
    case kPollClearChangeMarks:
      if (OsViewPollsOn()) FillTrace(S, Code);
      return;
    case kPollSymbolsLoaded:
      // The stored addresses and offsets belong to the previous symbols, so the window closes
      // instead of going on with them. Removing the entry first makes sure that no later poll
      // arrives with the state of a closed form.
      RemovePollEntry(S, &TracePoll);
      ZvCloseForm(S->Form);
      return;
    default: return;
  }
}

void TraceKey(void* UserData, int Key) {
  auto* S = OsTreeState<TraceState>(UserData);
  if (Key == 27) {
    RemovePollEntry(S, &TracePoll);
  } else if (Key == ' ') {
    // Reads the ring again with the layout found at opening; the symbols are not looked up anew.
    RefreshTrace(S);
  } else if (Key == 13 && S->Kind == TraceKind::Dax) {
    // The cast gives null both for no current item and for an item of another type, and then
    // nothing happens.
    if (auto* item = dynamic_cast<DaxTraceItem*>(S->Form->Tree->currentItem()))
      ZvNotifyFocusRange(int(FocusSender::Debug), int(FocusType::Double), item->Code, item->Code, true);
  } else {
    PassNavigation(UserData, Key);
  }
}

void TraceDoubleClicked(void*, QTreeWidgetItem* Item) {
  if (auto* item = dynamic_cast<DaxTraceItem*>(Item))
    ZvNotifyFocusRange(int(FocusSender::Debug), int(FocusType::Double), item->Code, item->Code, true);
}

ZvTreeForm* TraceWindow(const FormId& Id, FormKeyFn OnKey, const QStringList& Header) {
  ZvTreeForm* form = OsCreateTree(Id, nullptr, OnKey);
  if (!form) return nullptr;
  form->SetSize(58, 25);
  form->Tree->setHeaderHidden(false);
  form->Tree->setColumnCount(Header.size());
  form->Tree->setHeaderLabels(Header);
  form->Tree->setRootIsDecorated(false);
  return form;
}

bool OpenTrace(TraceKind Kind) {
  const bool wex = Kind == TraceKind::Wex;
  const FormId& id = wex ? kWexTraceId : kDaxTraceId;
  // A window that is already open is brought up again, so there is at most one per id and no
  // second poll entry.
  if (TreeActivate(id.A, id.B, id.C, id.D)) return true;
  const char* array = wex ? "WexLogEntries" : "daxLogContext";
  // The lookup precedes the creation of the form, so a failure prints its message and leaves no
  // empty window behind.
  const TraceRingLookup lookup = LookupTraceRing(array, wex ? "WexLogIdx" : "daxLogCtxIdx");
  if (!lookup.Found) {
    ZvPrint("%s symbols not found.\n", array);
    return false;
  }
  if (!lookup.Problem.empty()) {
    ZvPrint("%s\n", lookup.Problem.c_str());
    return false;
  }
  ZvTreeForm* form = wex ? TraceWindow(id, &TraceKey, {"Index", "Src", "Dst", "Primitive"})
                         : TraceWindow(id, &TraceKey, {"Index", "Type", "Task", "Value", "Symbol"});
  if (!form) return false;
  form->Tree->setFont(ZvPreferences.TextFont);
  auto* S = OsNewTreeState<TraceState>(form);
  S->Form = form;
  S->Kind = Kind;
  if (wex)
    S->Wex = LookupWexTrace(lookup.Ring);
  else
    S->Dax = LookupDaxTrace(lookup.Ring);
  if (!wex) form->OnDoubleClicked = &TraceDoubleClicked;
  RefreshTrace(S);
  // Added last, when form, kind and layout are in place, because a poll uses all three.
  AddPollEntry(S, &TracePoll);
  return true;
}

struct InitTimesState {
  ZvTreeForm* Form = nullptr;
};

// Looks the symbols up on each call, unlike the trace windows, so a refill with the space key also
// follows a newly loaded program.
void FillInitTimes(InitTimesState* S) {
  QTreeWidget* tree = S->Form->Tree;
  S->Form->SetTitle("WEX Task Init Times");
  tree->clear();
  tree->setUpdatesEnabled(false);
  for (const auto& r : InitTimeRows(LookupInitTimes())) {
    // Sorting stays enabled during the fill, so setting a text can move the item to another row;
    // the pointer remains valid where a row number would not.
    auto* item = new SortedTreeItem(tree);
    item->setText(0, QString::fromStdString(r[0]));
    item->setText(1, QString::fromStdString(r[1]));
    item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
  }
  tree->resizeColumnToContents(0);
  tree->resizeColumnToContents(1);
  tree->setUpdatesEnabled(true);
}

void InitTimesKey(void* UserData, int Key) {
  if (Key == ' ')
    FillInitTimes(OsTreeState<InitTimesState>(UserData));
  else
    PassNavigation(UserData, Key);
}

void OpenInitTimes() {
  if (TreeActivate(kInitTimesId.A, kInitTimesId.B, kInitTimesId.C, kInitTimesId.D)) return;
  // With just one of the two symbols the window still opens, but InitTimeRows then returns no
  // rows.
  if (!OsSymbolLocation("WexInitTimes").Space && !OsSymbolLocation("WexInitTimeIdx").Space) {
    ZvPrint("WexInitTimes symbols not found.\n");
    return;
  }
  // FillInitTimes writes columns 0 and 1 only; the third, stretched as the last section by
  // QTreeView's default, takes up the spare width.
  ZvTreeForm* form = TraceWindow(kInitTimesId, &InitTimesKey, {"Task", "Time (us)", ""});
  if (!form) return;
  form->Tree->headerItem()->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
  form->Tree->setSortingEnabled(true);
  auto* S = OsNewTreeState<InitTimesState>(form);
  S->Form = form;
  FillInitTimes(S);
}
}  // namespace

// Found false means that the program has no such ring: both symbols are missing or the array's
// shape is unknown. Found with a Problem means that something is there but cannot be shown, and
// the text says why.
TraceRingLookup LookupTraceRing(const char* Array, const char* Index) {
  TraceRingLookup out;
  out.Ring.Array = OsSymbolLocation(Array);
  out.Ring.Index = OsSymbolLocation(Index);
  const OsArrayInfo info = OsSymbolArray(Array);
  if ((!out.Ring.Array.Space && !out.Ring.Index.Space) || !info.Found) return out;
  out.Found = true;
  out.Ring.Count = info.Count;
  out.Ring.EntrySize = info.EntrySize;
  if (!out.Ring.Array.Space || !out.Ring.Index.Space)
    out.Problem = FormatText("%s symbols not found.", Array);
  else if (info.Count > 256 || (info.Count & (info.Count - 1)) != 0 || info.EntrySize == 0)
    out.Problem = FormatText("%s holds %u entries of %u bytes; a trace ring holds a power of two of at most 256.",
                           Array, info.Count, info.EntrySize);
  return out;
}

// Index is the newest entry, so the one after it is the oldest: with 8 entries, index 5 gives 6
// and index 7 wraps to 0. Count must be a power of two.
uint32_t TraceOldest(uint8_t Index, uint32_t Count) { return (uint32_t(Index) + 1) & (Count - 1); }


WexTraceLayout LookupWexTrace(const TraceRing& Ring) {
  WexTraceLayout L;
  L.Ring = Ring;
  L.Src = MemberOffset("WexLogEntries", "Src");
  L.Dst = MemberOffset("WexLogEntries", "Dst");
  L.Primitive = MemberOffset("WexLogEntries", "Primitive");
  return L;
}

std::vector<std::array<std::string, 4>> WexTraceRows(const WexTraceLayout& L, uint8_t Index) {
  std::vector<std::array<std::string, 4>> rows;
  ForEachTraceEntry(L.Ring, Index, [&](uint32_t p, const OsRecord& entries, uint32_t at) {
    const uint32_t primitive = entries.U16(at + L.Primitive);
    const char* name = WexPrimitiveName(uint16_t(primitive));
    // Each cell is checked by its own Read, so one unreadable field does not hide the others of
    // its entry.
    rows.push_back({FormatText("%u", p), OsShown(entries.Read(at + L.Src, 1), TaskText(entries.U8(at + L.Src), "0x%02X")),
                    OsShown(entries.Read(at + L.Dst, 1), TaskText(entries.U8(at + L.Dst), "0x%02X")),
                    OsShown(entries.Read(at + L.Primitive, 2), name ? std::string(name) : FormatText("0x%04X", primitive))});
  });
  return rows;
}

DaxTraceLayout LookupDaxTrace(const TraceRing& Ring) {
  DaxTraceLayout L;
  L.Ring = Ring;
  L.Values = MemberOffset("daxLogContext", "Values");
  L.TaskId = OsSymbolMemberOffset("daxLogContext", "DaxTaskId");
  L.Isrs = OsSymbolLocation("VtIsrs");
  const OsArrayInfo isrs = OsSymbolArray("VtIsrs");
  // The fallback of 4 also replaces a size of 0, which would map each interrupt number to the
  // first handler.
  L.IsrEntry = isrs.Found && isrs.EntrySize ? isrs.EntrySize : 4;
  return L;
}

std::vector<DaxTraceRow> DaxTraceRows(const DaxTraceLayout& L, uint8_t Index) {
  std::vector<DaxTraceRow> rows;
  static const char* const kKinds[] = {"Save", "Restore", "Interrupt"};
  ForEachTraceEntry(L.Ring, Index, [&](uint32_t p, const OsRecord& entries, uint32_t at) {
    const uint32_t kind = entries.U8(at), value = entries.U32(at + L.Values);
    DaxTraceRow row;
    row.Text[0] = FormatText("%u", p);
    if (!entries.Read(at, 1) || !entries.Read(at + L.Values, 4)) {
      // What the value means, and the code it names, follow from both.
      for (int c = 1; c < 5; ++c) row.Text[size_t(c)] = kOsUnread;
      rows.push_back(row);
      return;
    }
    row.Text[1] = kind >= 1 && kind <= 3 ? std::string(kKinds[kind - 1]) : FormatText("0x%X", kind);
    // Only saves and restores name a task. A negative offset means that the member was not found,
    // and the cell then stays as it is.
    if ((kind == 1 || kind == 2) && L.TaskId >= 0) {
      const uint32_t tag = entries.U32(at + uint32_t(L.TaskId));
      if (!entries.Read(at + uint32_t(L.TaskId), 4))
        row.Text[2] = kOsUnread;
      else if (tag)
        row.Text[2] = DaxTaskTag(tag);
    }
    uint32_t code = value;
    bool codeRead = true;
    if (kind == 3) {
      row.Text[3] = FormatText("%u", value);
      code = 0;
      if (L.Isrs.Space) {
        // For an interrupt the value is an index into VtIsrs: with the table at 0x1000 and entries
        // of 4 bytes, value 5 reads the handler's address at 0x1014.
        const uint64_t handler = L.Isrs.Address + uint64_t(value) * L.IsrEntry;
        codeRead = OsReadValue(L.Isrs.Space, handler, L.IsrEntry == 2 ? 2 : 4, &code);
        if (!codeRead) code = 0;
      }
    } else {
      row.Text[3] = FormatText("%08X", value);
    }
    // Where code addresses count 16-bit words, 0x1234 becomes byte address 0x2468; column 3 keeps
    // the value as logged.
    if (OsWordCodeAddresses()) code *= 2;
    row.Code = {L.Ring.Array.Space, code};
    row.Text[4] = OsShown(codeRead, OsSymbolText(row.Code, "%s+0x%X", "%s"));
    rows.push_back(row);
  });
  return rows;
}

InitTimesLayout LookupInitTimes() {
  InitTimesLayout L;
  L.Records = OsSymbolLocation("WexInitTimes");
  L.Count = OsSymbolLocation("WexInitTimeIdx");
  L.Time = MemberOffset("WexInitTimes", "Time");
  return L;
}

// Bit 15 marks a value in milliseconds: 0x8005 gives 5000, while 0x0005 stays 5. The largest
// result, 32767000, fits easily in 32 bits.
uint32_t InitTimeMicroseconds(uint16_t Value) { return Value & 0x8000 ? (Value & 0x7FFFu) * 1000u : Value; }

std::vector<std::array<std::string, 2>> InitTimeRows(const InitTimesLayout& L) {
  std::vector<std::array<std::string, 2>> rows;
  if (!L.Records.Space || !L.Count.Space) return rows;
  // Without the count or the records' address there are no rows to show.
  uint32_t count = 0, base = 0;
  // WexInitTimes holds a pointer to the records, so their address is read from it first. The count
  // is one byte, which limits the table to 255 rows.
  if (!OsReadValue(L.Count.Space, L.Count.Address, 1, &count) || !OsReadValue(L.Records.Space, L.Records.Address, 4, &base))
    return rows;
  // Time must be the last member, with no padding after its two bytes: an offset of 2 gives
  // records of 4 bytes, and record 3 starts at 12.
  const uint32_t stride = L.Time + 2;
  const OsRecord records(L.Records.Space, base, count * stride);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t at = i * stride;
    rows.push_back({OsShown(records.Read(at, 2), TaskText(records.U16(at), "0x%02X")),
                    OsShown(records.Read(at + L.Time, 2), FormatText("%u", InitTimeMicroseconds(uint16_t(records.U16(at + L.Time)))))});
  }
  return rows;
}

// The windows are independent: one whose symbols are missing prints its message and the next is
// still tried.
void DisplayOsProgramTrace() {
  OpenInitTimes();
  OpenTrace(TraceKind::Wex);
  OpenTrace(TraceKind::Dax);
}

ZV_COMPONENT(TraceViews, kLayerViews) {
  AddCommandHandler("op", [](const ZvCommandArgs&) { DisplayOsProgramTrace(); });
}
