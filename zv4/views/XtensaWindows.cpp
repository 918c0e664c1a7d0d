// The Xtensa module's windows on the frame's generic forms: the special-register tree
// ("Xtensa Special Registers"), the windowed-register tree ("Xtensa Windowed Registers")
// and the break-in test ("Xtensa Break In"). The component XtensaWindowForms fills the
// module's window hooks and adds the commands "xtsr", "xtwr" and "!xtbr".
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QTreeWidget>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "XtensaViews.h"
#include "ZvCommandTable.h"
#include "ZvConfig.h"
#include "ZvPoll.h"
#include "ZvRegistry.h"
#include "ZvPreferences.h"
#include "ZvTreeForm.h"
#include "ZvViewForm.h"

namespace {

// Activate looks a window up by the same id that CreateTree or CreateBreakInView gives it, so both
// uses must stay in step or an open window would not be found again.
constexpr FormId kSrId{0x58545352, 0x53524547, 0x00000097, 0};       // "XTSR" "SREG"
constexpr FormId kWrId{0x58545752, 0x57524547, 0x00000098, 0};       // "XTWR" "WREG"
constexpr FormId kBreakInId{0x58544252, 0x424B494E, 0x00000099, 0};  // "XTBR" "BKIN"
constexpr int kKeyEnter = 13, kKeyEscape = 27, kKeySpace = 32;

// What a tree form keeps in its user-data block.
struct TreeState {
  ZvTreeForm* Form = nullptr;
  int Kind = kXtensaSrWindow;
  XtensaSrTree Sr;
  // True while ShowSr writes to the items. Setting a text or a check state makes the tree report a
  // change just as a click does, and ItemChanged would otherwise hand these writes to the module
  // as the user's.
  bool Filling = false;
};
static_assert(sizeof(TreeState) <= kTreeUserDataSize);

void Poll(void* UserData, int Code);

// With Values false the rows are built anew from S.Sr.Rows; with Values true only the data column
// is rewritten, so selection and check boxes stay. The second way pairs item i with entry i, so
// the items must stand in the order of S.Sr.Rows.
void ShowSr(TreeState& S, bool Values) {
  QTreeWidget* tree = S.Form->Tree;
  S.Filling = true;
  if (!Values) {
    tree->clear();
    for (const XtensaSrRow& row : S.Sr.Rows) {
      auto* item = new QTreeWidgetItem(tree);
      item->setText(0, QString::number(row.Number));
      item->setText(1, QString::fromStdString(row.Name));
      item->setText(3, QString::fromStdString(row.Description));
      item->setToolTip(3, QString::fromStdString(row.Description));
      item->setData(0, Qt::UserRole, row.Number);
      item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
      item->setCheckState(0, row.Checked ? Qt::Checked : Qt::Unchecked);
      item->setTextAlignment(0, Qt::AlignRight);
      item->setTextAlignment(2, Qt::AlignRight);
    }
  }
  for (size_t i = 0; i < S.Sr.Rows.size() && int(i) < tree->topLevelItemCount(); ++i)
    tree->topLevelItem(int(i))->setText(2, QString::fromStdString(S.Sr.Rows[i].Value));
  // A one-time request: the flag is cleared after the fit, so later polls leave alone the widths
  // the user has dragged.
  if (S.Sr.ResizeColumns)
    for (int c = 0; c < 3; ++c) tree->resizeColumnToContents(c);
  S.Sr.ResizeColumns = false;
  S.Filling = false;
}

void FillWr(TreeState& S) {
  QTreeWidget* tree = S.Form->Tree;
  tree->clear();
  for (const XtensaWindowRow& row : XtensaWindowRows()) {
    auto* item = new QTreeWidgetItem(tree);
    item->setText(0, QString::fromStdString(row.Range));
    item->setText(1, QString::fromStdString(row.Window));
    for (int k = 0; k < 4; ++k) item->setText(2 + k, QString::fromStdString(row.Regs[k]));
    for (int c = 0; c < 6; ++c) item->setTextAlignment(c, c < 2 ? Qt::AlignRight : Qt::AlignHCenter);
    // The selection marks the row the module reports as current. The item must already belong to
    // the tree, as one outside a tree cannot be selected; each rebuild replaces a selection made
    // by the user.
    item->setSelected(row.Current);
  }
  for (int c = 0; c < 7; ++c) tree->resizeColumnToContents(c);
}

void Refill(TreeState& S) {
  if (S.Kind == kXtensaSrWindow) {
    FillXtensaSrTree(S.Sr);
    ShowSr(S, false);
  } else {
    FillWr(S);
  }
}

// Code 0 refreshes values, and only while kDebugFlagViews is set: special registers are read again
// each time, windowed rows are rebuilt only when stale. Codes 1, 3, 4 and 5 refill the window
// whatever the flag; other codes do nothing.
void Poll(void* UserData, int Code) {
  // A window closed other than by Escape leaves its entry: it goes at the next poll. The
  // look-up leaves the window where it is: the user's window keeps the front and the keys.
  if (!TreeFormOpen(UserData)) {
    RemovePollEntry(UserData, Poll);
    return;
  }
  auto& S = *static_cast<TreeState*>(UserData);
  if (Code == 0) {
    if (!(ZvConfig.DebugFlags & kDebugFlagViews)) return;
    if (S.Kind == kXtensaSrWindow) {
      ReadXtensaSrValues(S.Sr);
      ShowSr(S, true);
    } else if (XtensaWindowRowsStale()) {
      FillWr(S);
    }
  } else if (Code == 1 || Code == 3 || Code == 4 || Code == 5) {
    Refill(S);
  }
}

void Key(void* UserData, int K) {
  auto& S = *static_cast<TreeState*>(UserData);
  if (K == kKeyEscape) {
    // The entry goes first, because it refers to the state inside the form, and S must not be used
    // once the form is closed.
    RemovePollEntry(UserData, Poll);
    ZvCloseForm(S.Form);
  } else if (K == kKeySpace) {
    Refill(S);
  } else if (K == kKeyEnter || (K >= 33 && K <= 40)) {
    S.Form->PassKey() = 1;
  }
}

void ItemChanged(void* UserData, QTreeWidgetItem* Item, int Column) {
  auto& S = *static_cast<TreeState*>(UserData);
  if (S.Filling || Column != 0) return;
  // The position among the top-level items doubles as the index into S.Sr.Rows; an item below the
  // top level gives -1 and is ignored.
  const int row = S.Form->Tree->indexOfTopLevelItem(Item);
  if (row >= 0) XtensaSrItemChanged(S.Sr, size_t(row), Item->checkState(0) == Qt::Checked);
}

void Action(void* UserData, int Index) {
  auto& S = *static_cast<TreeState*>(UserData);
  if (Index < 0) return;
  std::string clipboard;
  XtensaSrAction(S.Sr, Index, &clipboard);
  // Action 2 yields text for the clipboard and leaves the rows alone; after the others the rows
  // are built anew from S.Sr.
  if (Index == 2) {
    if (auto* board = QApplication::clipboard()) board->setText(QString::fromStdString(clipboard));
    return;
  }
  ShowSr(S, false);
}

bool Activate(int Kind) {
  const FormId& id = Kind == kXtensaSrWindow ? kSrId : Kind == kXtensaWrWindow ? kWrId : kBreakInId;
  return Kind == kXtensaBreakInWindow ? ViewActivate(id.A, id.B, id.C, id.D)
                                      : TreeActivate(id.A, id.B, id.C, id.D);
}

bool CreateTree(int Kind) {
  ZvTreeForm* form = TreeCreate(nullptr, nullptr, Key);
  if (!form) return false;
  // Constructed in the form's own block, so the UserData that Key and Poll cast back is this
  // object. The poll entry is added and removed under this same pointer together with Poll.
  auto* S = new (form->UserData()) TreeState;
  S->Form = form;
  S->Kind = Kind;
  QTreeWidget* tree = form->Tree;
  tree->setRootIsDecorated(false);
  // Like the other register trees: the text font and a visible header (the tree form
  // hides it by default).
  tree->setFont(ZvPreferences.TextFont);
  tree->header()->show();
  if (Kind == kXtensaSrWindow) {
    form->Id() = kSrId;
    form->SetTitle("Xtensa Special Registers");
    tree->setHeaderLabels({"#", "Name", "Data", "Description"});
    form->OnItemChanged = ItemChanged;
    form->OnAction = Action;
    for (const char* text : kXtensaSrActions) form->AddAction(text);
  } else {
    form->Id() = kWrId;
    form->SetTitle("Xtensa Windowed Registers");
    tree->setHeaderLabels({"#", "Register", "0", "1", "2", "3", ""});
    tree->setSelectionMode(QAbstractItemView::ContiguousSelection);
    tree->setSelectionBehavior(QAbstractItemView::SelectRows);
  }
  AddPollEntry(S, Poll);
  Refill(*S);
  return true;
}

// Rewrites all lines from the home position at every call, whatever the code.
void BreakInPoll(void* UserData, int) {
  std::vector<std::string> lines;
  RefreshXtensaBreakIn(static_cast<XtensaBreakInBlock*>(UserData), &lines);
  HostViewHome();
  for (const std::string& line : lines) {
    HostViewPrint(line.c_str());
    HostViewNewLine();
  }
}

bool CreateBreakInView(const XtensaBreakInBlock& Block) {
  void* data = ViewCreate(sizeof(XtensaBreakInBlock), BreakInPoll, nullptr);
  if (!data) return false;
  // The view keeps its own copy, so the caller's block may go away afterwards. A bytewise copy
  // demands that XtensaBreakInBlock stay trivially copyable, without strings or vectors.
  std::memcpy(data, &Block, sizeof Block);
  HostViewSetId(kBreakInId.A, kBreakInId.B, kBreakInId.C, kBreakInId.D);
  HostViewSetSize(25, 5, 5);
  HostViewSetTitle("Xtensa Break In");
  return true;
}

}  // namespace

ZV_COMPONENT(XtensaWindowForms, kLayerViews) {
  XtensaWindows.Activate = Activate;
  XtensaWindows.CreateTree = CreateTree;
  XtensaWindows.CreateBreakInView = CreateBreakInView;
  AddCommandHandler("xtsr", [](const ZvCommandArgs&) { ShowXtensaSpecialRegisters(); });
  AddCommandHandler("xtwr", [](const ZvCommandArgs&) { ShowXtensaWindowedRegisters(); });
  AddCommandHandler("!xtbr", [](const ZvCommandArgs& A) { ShowXtensaBreakIn(ArgNumber(A, 0, 0)); });
}
