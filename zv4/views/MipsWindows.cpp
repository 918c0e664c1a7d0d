// The MIPS CP0 tree and TLB view on the frame's tree and view forms; the component adds
// the commands "mcp0" and "mtlb".
#include "MipsWindows.h"

#include <QApplication>
#include <QBrush>
#include <QClipboard>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QTreeWidget>
#include <cstdio>
#include <cstring>
#include <new>

#include "CpuHooks.h"
#include "MipsCp0Table.h"
#include "TargetAccess.h"
#include "TargetMemory.h"
#include "TargetTypes.h"
#include "ZvCommandTable.h"
#include "ZvConfig.h"
#include "ZvPoll.h"
#include "ZvPreferences.h"
#include "ZvPrint.h"
#include "ZvRegistry.h"
#include "ZvTreeForm.h"
#include "ZvViewForm.h"
#include "ZvWatchItem.h"

namespace {
// Shows the CP0 registers as a tree and the TLB as a text view, both read from the target. The
// tree is built from a table with empty values, then filled by a cursor that moves on by one slice
// per poll round; MipsCp0State carries the cursor and the first-pass flag between slices. The TLB
// view instead reads its entries in one go at each refresh with the CPU stopped, and prints them
// from the top. Each show function first tries to activate a form with its id, and only then
// creates one, prepares its data and fills it.
constexpr int kItemType = 1000;
// Whichever limit is reached first ends the slice. Both are checked after a row, so one slow read
// can overrun the time.
constexpr int kSliceMs = 15, kSliceRows = 11;
constexpr FormId kCp0TreeId{0x5350494D, 0x20304043, 0x00000156, 0};  // "MIPS" "C0@ "
constexpr FormId kTlbViewId{0x5350494D, 0x20424C54, 0x00000156, 0};  // "MIPS" "TLB "

QString Hex(const char* Format, uint32_t Value) { return QString::asprintf(Format, Value); }

// The colour is set on every call, so the red of one pass goes back to black when the next pass
// reads the same value.
void ShowValue(QTreeWidgetItem* Item, const char* Format, uint32_t Value, bool Changed) {
  Item->setText(2, Hex(Format, Value));
  Item->setForeground(2, QBrush(Changed ? Qt::red : Qt::black));
}
// A value that could not be read: "??", never the failed read's answer.
void ShowNotRead(QTreeWidgetItem* Item) {
  Item->setText(2, QStringLiteral("??"));
  Item->setForeground(2, QBrush(Qt::gray));
}
}  // namespace

// Name and Description are kept as pointers, so the strings must outlive the row. The Data cell
// stays empty until the first read.
Cp0Item::Cp0Item(QTreeWidget* Tree, uint8_t R, uint8_t S, const char* N, const char* D)
    : QTreeWidgetItem(Tree, kItemType), Reg(R), Sel(S), Name(N), Description(D) {
  setText(0, QString::asprintf("%u:%u", R, S));
  setText(1, N);
  setText(3, D);
  setToolTip(3, D);
  setTextAlignment(0, Qt::AlignCenter);
  setTextAlignment(2, Qt::AlignCenter);
}
Cp0Item::~Cp0Item() = default;

Cp0Field::Cp0Field(QTreeWidgetItem* Parent, uint8_t M, uint8_t L, const char* N, const char* D)
    : QTreeWidgetItem(Parent, kItemType), Lsb(L), Msb(M), Name(N), Description(D) {
  setText(0, QString::asprintf("%u:%u", M, L));
  setText(1, N);
  setText(3, D);
  setToolTip(3, D);
  setTextAlignment(0, Qt::AlignCenter);
  setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
}
Cp0Field::~Cp0Field() = default;

// Deletes the old rows, so item pointers and the expanded state are lost. State.Tree must be set
// before the call. Only the first slice is read here; later periodic polls bring the rest.
void FillMipsCp0Tree(MipsCp0State& State) {
  QTreeWidget* Tree = State.Tree;
  Tree->setUpdatesEnabled(false);
  Tree->clear();
  // The table ends at a row with Reg 0xFF and a field list at a null Name. A register without a
  // field list gets no children.
  for (const MipsCp0Row* R = MipsCp0Table; R->Reg != 0xFF; ++R) {
    auto* Item = new Cp0Item(Tree, R->Reg, R->Sel, R->Name, R->Description);
    if (const Cp0FieldRow* F = MipsCp0Fields(R->Reg, R->Sel))
      for (; F->Name; ++F) new Cp0Field(Item, F->Msb, F->Lsb, F->Name, F->Description);
  }
  Tree->setUpdatesEnabled(true);
  ReadMipsCp0Values(State, true);
}

// With 30 rows and fast reads the slices cover rows 0 to 10, 11 to 21 and 22 to 29. The third
// returns true and sets the cursor back to 0, so the next call starts a pass that compares with
// the stored values. An empty tree reaches its end at once.
bool ReadMipsCp0Values(MipsCp0State& State, bool First) {
  QTreeWidget* Tree = State.Tree;
  if (First) {
    State.Cursor = 0;
    State.FirstPass = true;
  }
  // Noted before the loop moves the cursor. The columns are fitted only in the first and last
  // slice of a pass.
  const bool FirstSlice = State.Cursor == 0;
  QElapsedTimer Spent;
  Spent.start();
  int Done = 0;
  while (State.Cursor < Tree->topLevelItemCount()) {
    // The cursor moves on before the read, so a row that fails is passed over and tried again in
    // the next pass. The cast holds because FillMipsCp0Tree puts only Cp0Item rows at the top
    // level.
    auto* Item = static_cast<Cp0Item*>(Tree->topLevelItem(State.Cursor++));
    uint32_t V = 0;
    if (!EjtagReadCp0Checked(Item->Reg, Item->Sel, &V)) {
      // Not read: the row and its fields say so; the value last read stays for the marks.
      ShowNotRead(Item);
      for (int i = 0; i < Item->childCount(); ++i) ShowNotRead(Item->child(i));
      // Failed rows count towards the slice too; otherwise a failing link would hold the GUI
      // thread for the whole table.
      if (++Done >= kSliceRows || Spent.elapsed() >= kSliceMs) break;
      continue;
    }
    // A change is one from a value read: the first value read after none was is no change.
    Item->Changed = !State.FirstPass && Item->ValueRead && V != Item->Value;
    Item->Value = V;
    Item->ValueRead = true;
    ShowValue(Item, "%08X", V, Item->Changed);
    for (int i = 0; i < Item->childCount(); ++i) {
      auto* F = static_cast<Cp0Field*>(Item->child(i));
      const uint32_t Width = uint32_t(F->Msb - F->Lsb + 1);
      // Bits 30:25 give a width of 6 and the mask 0x3F. A full 32-bit field needs the separate
      // mask, because shifting a 32-bit value by 32 is undefined in C++.
      const uint32_t FV = (V >> F->Lsb) & (Width >= 32 ? 0xFFFFFFFFu : ((1u << Width) - 1));
      // Requiring a changed row also brings in its condition that an earlier value was read. When
      // a register goes from 0x10 to 0x12, field 3:0 turns red and field 7:4 stays black.
      F->Changed = !State.FirstPass && Item->Changed && FV != F->Value;
      F->Value = FV;
      ShowValue(F, "%X", FV, F->Changed);
    }
    if (++Done >= kSliceRows || Spent.elapsed() >= kSliceMs) break;
  }
  const bool End = State.Cursor >= Tree->topLevelItemCount();
  if (FirstSlice || End)
    for (int c = 0; c <= 2; ++c) Tree->resizeColumnToContents(c);
  if (End) {
    State.Cursor = 0;
    State.FirstPass = false;
  }
  return End;
}

std::vector<std::string> MipsTlbLines(MipsTlbData& Data, int Code) {
  if (Code == 1) Data.FirstFill = 1;
  // Returns with FirstFill still set if it was, so the entry count is fetched at the first refresh
  // that finds the CPU stopped.
  if (CpuHooks.CpuRunning) return {"(CPU is running)"};
  // The entry count from Config1; one that could not be read is asked again at the next
  // refresh (no entries meanwhile).
  uint32_t Config1 = 0;
  if (Data.FirstFill) {
    if (EjtagReadCp0Checked(16, 1, &Config1))
      Data.Count = ((Config1 >> 25) & 0x3F) + 1;
    else
      Data.Count = 0;
  }
  const uint32_t Count = Data.Count > 64 ? 64 : Data.Count;
  for (uint32_t i = 0; i < Count; ++i) {
    auto& E = Data.Entries[i];
    // An entry is read only when its index was written and each of its words read (after an
    // index write that failed the words are another entry's).
    const ProbeCallWatch Entry;
    // The failure of this write is learned from Entry, which was made before it. The chain then
    // stops at the first failed read, and NotRead hides any words already stored.
    EjtagAccess.EjtagWriteCp0(0, 0, i);
    const bool Read = !Entry.Failed() && EjtagReadCp0Checked(2, 0, &E.EntryLo0) &&
                      EjtagReadCp0Checked(3, 0, &E.EntryLo1) && EjtagReadCp0Checked(5, 0, &E.PageMask) &&
                      EjtagReadCp0Checked(10, 0, &E.EntryHi);
    E.NotRead = !Read;
  }
  std::vector<std::string> Lines{"#  HI       PM       LO0      LO1", "-- -------- -------- -------- -------- "};
  char Text[64];
  for (uint32_t i = 0; i < Count; ++i) {
    const auto& E = Data.Entries[i];
    if (E.NotRead)
      std::snprintf(Text, sizeof Text, "%02X ?? ?? ?? ?? ", i);
    else
      std::snprintf(Text, sizeof Text, "%02X %08X %08X %08X %08X ", i, E.EntryHi, E.PageMask, E.EntryLo0,
                    E.EntryLo1);
    Lines.push_back(Text);
  }
  Data.FirstFill = Data.Count == 0 ? 1 : 0;
  return Lines;
}

namespace {

struct Cp0View {
  ZvTreeForm* Form;
  MipsCp0State State;
};
// ShowMipsCp0 builds the view inside the form's user data, so it must fit there. Nothing here runs
// its destructor, so its members must not need one.
static_assert(sizeof(Cp0View) <= kTreeUserDataSize);

// A periodic round reads one slice, and only while the auto-poll bit for views is set. The other
// codes tested refill the tree, which drops the change marks.
void Cp0Poll(void* Context, int Code) {
  auto* View = static_cast<Cp0View*>(Context);
  if (Code == kPollPeriodic) {
    if (AutoPollWord() & kAutoPollViews) ReadMipsCp0Values(View->State, false);
  } else if (Code == kPollClearChangeMarks || Code == kPollSymbolsLoaded || Code == kPollProcessChanged ||
             Code == kPollOtherModule) {
    FillMipsCp0Tree(View->State);
  }
}

void Cp0Key(void* Context, int Key) {
  auto* View = static_cast<Cp0View*>(Context);
  if (Key == 13 || (Key >= 33 && Key <= 40)) {
    TreeBlockOf(Context)->PassKey = 1;
  } else if (Key == 27) {
    // The entry goes before the form, because its context lies in the form's user data. Both
    // arguments must match those given to AddPollEntry.
    RemovePollEntry(Context, &Cp0Poll);
    ZvCloseForm(View->Form);
  } else if (Key == ' ') {
    FillMipsCp0Tree(View->State);
  }
}

// Index follows the order in which ShowMipsCp0 adds the actions, so a new entry belongs at the end
// of that list.
void Cp0Action(void* Context, int Index) {
  auto* View = static_cast<Cp0View*>(Context);
  QTreeWidget* Tree = View->Form->Tree;
  if (Index == 0 || Index == 1) {
    for (int i = 0; i < Tree->topLevelItemCount(); ++i) Tree->topLevelItem(i)->setExpanded(Index == 0);
  } else if (Index == 2) {
    QApplication::clipboard()->setText(MipsCp0TreeText(*Tree));
  }
}

bool MipsModuleConfigured() {
  if (ZvConfig.DebugModule == kModuleEjtag) return true;
  ZvPrint("This command is only usable with MIPS EJTAG debug module.\n");
  return false;
}

// The lines are collected first, so the old text is not cleared until the target reads are done.
void TlbPoll(void* UserData, int Code) {
  const std::vector<std::string> Lines = MipsTlbLines(*static_cast<MipsTlbData*>(UserData), Code);
  HostViewHome();
  HostViewClear();
  for (const std::string& Line : Lines) {
    HostViewPrint(Line.c_str());
    HostViewNewLine();
  }
}

}  // namespace

void ShowMipsCp0() {
  if (!MipsModuleConfigured()) return;
  if (TreeActivate(kCp0TreeId.A, kCp0TreeId.B, kCp0TreeId.C, kCp0TreeId.D)) return;
  ZvTreeForm* Form = TreeCreate(nullptr, nullptr, &Cp0Key);
  if (!Form) {
    ZvPrint("TreeCreate failed.\n");
    return;
  }
  auto* View = new (Form->UserData()) Cp0View{Form, {}};
  // Must be set before FillMipsCp0Tree, which takes the tree from the state.
  View->State.Tree = Form->Tree;
  Form->Id() = kCp0TreeId;
  Form->SetTitle("MIPS CP0");
  Form->Tree->setFont(ZvPreferences.TextFont);
  Form->Tree->setColumnCount(4);
  Form->Tree->setHeaderLabels({"r:s", "Name", "Data", "Description"});
  Form->Tree->headerItem()->setTextAlignment(0, Qt::AlignCenter);
  Form->Tree->headerItem()->setTextAlignment(2, Qt::AlignCenter);
  Form->Tree->header()->show();
  for (const char* Entry : {"Expand all", "Collapse all", "Copy all"}) Form->AddAction(Entry);
  Form->OnAction = &Cp0Action;
  AddPollEntry(View, &Cp0Poll);
  FillMipsCp0Tree(View->State);
}

void ShowMipsTlb() {
  if (!MipsModuleConfigured()) return;
  if (ViewActivate(kTlbViewId.A, kTlbViewId.B, kTlbViewId.C, kTlbViewId.D)) return;
  void* Data = ViewCreate(sizeof(MipsTlbData) + 12, &TlbPoll, nullptr);
  if (!Data) {
    ZvPrint("ViewCreate failed.\n");
    return;
  }
  HostViewSetId(kTlbViewId.A, kTlbViewId.B, kTlbViewId.C, kTlbViewId.D);
  std::memset(Data, 0, sizeof(MipsTlbData));
  // Set after the memset, which would wipe it. The direct call of TlbPoll below then gives the
  // view its text without waiting for a poll round.
  static_cast<MipsTlbData*>(Data)->FirstFill = 1;
  HostViewSetTitle("MIPS TLB");
  HostViewSetSize(200, 74, 74);
  HostViewClear();
  TlbPoll(Data, 1);
}

ZV_COMPONENT(MipsWindows, kLayerViews) {
  AddCommandHandler("mcp0", [](const ZvCommandArgs&) { ShowMipsCp0(); });
  AddCommandHandler("mtlb", [](const ZvCommandArgs&) { ShowMipsTlb(); });
}

// Gives an empty string while no TreeItemToText hook is set.
QString MipsCp0TreeText(const QTreeWidget& Tree) {
  QString All;
  if (!WatchOps.TreeItemToText) return All;
  for (int i = 0; i < Tree.topLevelItemCount(); ++i) WatchOps.TreeItemToText(&All, 0, Tree.topLevelItem(i));
  return All;
}
