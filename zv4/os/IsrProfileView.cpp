/*
 * Shows how often each profiled interrupt vector ran and for how long, in a tree that follows the
 * firmware's profile block. IsrProfile::Lookup must succeed first, as it supplies the locations
 * and member offsets the reads use. Fill reads the handler names and all rows and remembers the
 * header values, against which IsrProfile::Poll decides whether to reread the rows, fill anew or
 * leave the view alone. The free Poll and Key functions connect this to the window through the
 * IsrProfileState in the form's user data.
 */
#include "IsrProfileView.h"

#include <QHeaderView>
#include <QTreeWidget>

#include "OsViewSupport.h"
#include "TargetMemory.h"
#include "ZvConfig.h"
#include "ZvPoll.h"
#include "ZvPreferences.h"
#include "ZvPrint.h"
#include "ZvRegistry.h"
#include "ZvSymbolLookup.h"

namespace {
constexpr FormId kIsrProfileId{0x4F53494F, 0x50524F46, 0x57, 0};  // "OSIO" "PROF"

// Shared by the key handler and the poll entry, which both receive a pointer to it; Form and
// Profile must be set before the entry is added.
struct IsrProfileState {
  ZvTreeForm* Form = nullptr;
  IsrProfile Profile;
};

// With Full the tree is emptied and rebuilt. Otherwise only the texts of existing items change,
// which keeps the items themselves and the column widths.
void Show(QTreeWidget* Tree, const std::vector<IsrProfileRow>& Rows, bool Full) {
  Tree->setUpdatesEnabled(false);
  if (Full) Tree->clear();
  for (size_t i = 0; i < Rows.size(); ++i) {
    QTreeWidgetItem* item = Tree->topLevelItem(int(i));
    if (!item) {
      // A partial update creates no items, so it ends at the first row the tree does not have.
      if (!Full) break;
      item = new QTreeWidgetItem(Tree);
      item->setTextAlignment(0, Qt::AlignCenter);
      item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
      item->setTextAlignment(3, Qt::AlignRight | Qt::AlignVCenter);
    }
    for (int c = 0; c < 4; ++c) item->setText(c, QString::fromStdString(Rows[i][size_t(c)]));
  }
  if (Full)
    for (int c = 0; c < 4; ++c) Tree->resizeColumnToContents(c);
  Tree->setUpdatesEnabled(true);
}

void FillView(IsrProfileState* S) {
  S->Form->SetTitle(("Interrupt Profiling " + OsLocationText(S->Profile.Data)).c_str());
  Show(S->Form->Tree, S->Profile.Fill(), true);
}

void Poll(void* Context, int Code) {
  auto* S = static_cast<IsrProfileState*>(Context);
  if (OsViewSetupCode(Code)) {
    FillView(S);
  } else if (Code == kPollPeriodic && OsViewPollsOn()) {
    bool changed = false;
    const size_t shown = size_t(S->Form->Tree->topLevelItemCount());
    std::vector<IsrProfileRow> rows = S->Profile.Poll(shown, &changed);
    // A different number of rows needs new items, and a single row may be an error message that
    // replaces the whole table; both rebuild the tree.
    if (changed) Show(S->Form->Tree, rows, rows.size() != shown || rows.size() == 1);
  }
}

void Key(void* UserData, int Key) {
  auto* S = OsTreeState<IsrProfileState>(UserData);
  // Escape removes the poll entry and the space bar fills the view at once. Keys 33 to 40 are
  // passed on through PassKey.
  if (Key == 27)
    RemovePollEntry(S, &Poll);
  else if (Key == ' ')
    FillView(S);
  else if (Key >= 33 && Key <= 40)
    TreeBlockOf(UserData)->PassKey = 1;
}
}  // namespace

uint32_t IsrMicroseconds(uint32_t Ticks, uint32_t SecondTicks) {
  if (!Ticks || !SecondTicks) return 0;
  // At 16000000 ticks a second the divisor is 16, so 4800 ticks give 300 us. The divisor cannot be
  // 0 here because SecondTicks is at least 1000000.
  if (SecondTicks >= 1000000) return Ticks / (SecondTicks / 1000000);
  // The product is taken in 64 bits since it leaves 32 bits above 4294 ticks. At 32768 ticks a
  // second, 100 ticks give 3051 us.
  return uint32_t(uint64_t(Ticks) * 1000000u / SecondTicks);
}

bool IsrProfile::Lookup(std::string* Error) {
  Isrs = OsSymbolLocation("VtIsrs");
  const OsArrayInfo table = OsSymbolArray("VtIsrs", 4);
  if (!Isrs.Space || !table.Found) {
    *Error = "VtIsrs symbol not found.\n";
    return false;
  }
  Data = OsSymbolLocation("VtProfileData");
  if (!Data.Space) {
    *Error = "VtProfileData symbol not found.\n";
    return false;
  }
  const OsArrayInfo entries = OsSymbolArray("VtProfileData");
  if (!entries.Found) {
    *Error = "VtProfileData array not found.\n";
    return false;
  }
  Max = table.Count;
  EntrySize = entries.EntrySize;
  // One name per entry of the vector table; Fill writes them by index, so the size must equal Max.
  Names.assign(Max, std::string());
  Version = MemberOffset("VtProfileData", "Version");
  Updated = MemberOffset("VtProfileData", "Updated");
  IsrOffset = MemberOffset("VtProfileData", "IsrOffset");
  IsrCount = MemberOffset("VtProfileData", "IsrCount");
  SecondTicks = MemberOffset("VtProfileData", "SecondTicks");
  Entries = MemberOffset("VtProfileData", "Isrs");
  // These two members are optional: a negative offset leaves the column of that member blank in
  // Row.
  TCount = OsSymbolMemberOffset("VtProfileData", "TCount");
  TTicks = OsSymbolMemberOffset("VtProfileData", "TTicks");
  return true;
}

IsrProfileRow IsrProfile::Row(uint32_t Vector, uint32_t Block) const {
  const uint32_t first = LastOffset;
  // The records start at the first profiled vector, not at vector 0. With LastOffset 16 and an
  // EntrySize of 8, vector 18 lies 2 * 8 = 16 bytes behind the start of the records. LastOffset
  // and LastSecondTicks must therefore be set before a row is built.
  const OsRecord entry(Data.Space, Block + Entries + (Vector - first) * EntrySize, EntrySize);
  IsrProfileRow row{FormatText("%u", Vector), Vector < Names.size() ? Names[Vector] : std::string(), "", ""};
  if (TCount >= 0) row[2] = OsShown(entry.Read(uint32_t(TCount), 4), FormatText("%u", entry.U32(uint32_t(TCount))));
  if (TTicks >= 0)
    row[3] = OsShown(entry.Read(uint32_t(TTicks), 4),
                     FormatText("%u us", IsrMicroseconds(entry.U32(uint32_t(TTicks)), LastSecondTicks)));
  return row;
}

IsrProfile::ProfileHeader IsrProfile::ReadHeader(uint32_t Block) const {
  ProfileHeader h;
  // The chain stops at the first failed read, so Read is true only when all five values arrived;
  // with Read false the others must not be used.
  h.Read = OsReadValue(Data.Space, uint64_t(Block) + Version, 1, &h.Version) &&
           OsReadValue(Data.Space, uint64_t(Block) + Updated, 1, &h.Updated) &&
           OsReadValue(Data.Space, uint64_t(Block) + IsrOffset, 1, &h.Offset) &&
           OsReadValue(Data.Space, uint64_t(Block) + IsrCount, 1, &h.Count) &&
           OsReadValue(Data.Space, uint64_t(Block) + SecondTicks, 4, &h.SecondTicks);
  return h;
}

std::vector<IsrProfileRow> IsrProfile::Fill() {
  const OsRecord table(Isrs.Space, Isrs.Address, 4 * Max);
  for (uint32_t i = 0; i < Max; ++i) {
    uint32_t handler = table.U32(4 * i);
    // Where code addresses count words, the table's value is doubled to get the byte address the
    // symbol lookup is given.
    if (OsWordCodeAddresses()) handler *= 2;
    // On Cortex-M, bit 0 of a vector marks Thumb code and is not part of the address: 0x08000201
    // stands for code at 0x08000200.
    if (ZvConfig.Cpu == kCpuCortexM) handler &= ~1u;
    char name[kSymbolTextMax + 1] = {};
    // A handler that could not be read has no name ("??").
    if (!table.Read(4 * i, 4))
      Names[i] = kOsUnread;
    else if (SymbolNameAt(name, Isrs.Space, handler, 0))
      Names[i] = name;
  }
  uint32_t block = 0;
  // VtProfileData is a pointer, so the block's address is read anew on each fill. Each failure
  // below returns one row with its text in the first column.
  if (!OsReadValue(Data.Space, Data.Address, 4, &block)) return {{"VtProfileData pointer could not be read.", "", "", ""}};
  if (!block) return {{"VtProfileData pointer is null.", "", "", ""}};
  const ProfileHeader head = ReadHeader(block);
  if (!head.Read) return {{FormatText("VtProfileData at 0x%X could not be read.", block), "", "", ""}};
  if (head.Version != 1) return {{FormatText("Unknown VtProfileData version 0x%X.", head.Version), "", "", ""}};
  LastUpdated = head.Updated;
  LastOffset = head.Offset;
  LastCount = head.Count;
  LastSecondTicks = head.SecondTicks;
  // The rows index the per-vector records: only a profile that ends exactly at the last
  // vector is shown.
  if (uint32_t(LastOffset) + LastCount != Max)
    return {{FormatText("VtProfileData mismatch: IsrOffset=0x%X IsrCount=0x%X Max=0x%X.", LastOffset, LastCount, Max),
             "", "", ""}};
  std::vector<IsrProfileRow> rows;
  for (uint32_t i = LastOffset; i < Max; ++i) rows.push_back(Row(i, block));
  return rows;
}

std::vector<IsrProfileRow> IsrProfile::Poll(size_t RowCount, bool* Changed) {
  *Changed = false;
  // A lone row is treated as a message and is not polled; the space bar or a setup code fills the
  // view again.
  if (RowCount == 1) return {};
  uint32_t block = 0;
  const bool pointer = OsReadValue(Data.Space, Data.Address, 4, &block);
  // A null pointer leaves the rows on show as they are, whereas a failed read goes on to Fill for
  // its message.
  if (pointer && !block) return {};
  const ProfileHeader head = pointer ? ReadHeader(block) : ProfileHeader{};
  // What could not be read is said by Fill's line.
  if (!head.Read) {
    *Changed = true;
    return Fill();
  }
  if (head.Updated == LastUpdated) return {};
  *Changed = true;
  // A moved range changes which vector a row stands for, so names and rows are all read again.
  // Fill reads the header itself and stores the new values.
  if (head.Offset != LastOffset || head.Count != LastCount || head.Version != 1) return Fill();
  LastUpdated = head.Updated;
  std::vector<IsrProfileRow> rows;
  // Bounded by the rows on show, as Show would not add items in a partial update.
  for (uint32_t i = LastOffset; i < Max && rows.size() < RowCount; ++i) rows.push_back(Row(i, block));
  return rows;
}

void DisplayInterruptProfiling() {
  if (TreeActivate(kIsrProfileId.A, kIsrProfileId.B, kIsrProfileId.C, kIsrProfileId.D)) return;
  IsrProfile profile;
  std::string error;
  // Done before the window is created, so a missing symbol prints its message and leaves no empty
  // window.
  if (!profile.Lookup(&error)) {
    ZvPrint("%s", error.c_str());
    return;
  }
  ZvTreeForm* form = OsCreateTree(kIsrProfileId, nullptr, &Key);
  if (!form) return;
  form->SetSize(58, 25);
  QTreeWidget* tree = form->Tree;
  tree->setFont(ZvPreferences.TextFont);
  tree->setColumnCount(4);
  tree->setHeaderLabels({"Vector", "Handler", "Count", "Time"});
  tree->headerItem()->setTextAlignment(0, Qt::AlignCenter);
  tree->headerItem()->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
  tree->headerItem()->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
  tree->setRootIsDecorated(false);
  tree->setHeaderHidden(false);
  auto* S = OsNewTreeState<IsrProfileState>(form);
  S->Form = form;
  S->Profile = profile;
  AddPollEntry(S, &Poll);
  FillView(S);
}

ZV_COMPONENT(IsrProfileView, kLayerViews) {
  AddCommandHandler("oi", [](const ZvCommandArgs&) { DisplayInterruptProfiling(); });
}
