// The two Cortex-M interrupt-system views on the frame's tree forms: "Cortex NVIC" (command
// "cn", refreshed from the poll list) and "Cortex System Registers" (command "cs"). What
// they show comes from CortexViews.cpp; this file only puts it into the trees.
#include <QFontDatabase>
#include <QHeaderView>
#include <QTreeWidget>
#include <new>

#include "CortexViews.h"
#include "TargetMemory.h"
#include "TargetTypes.h"
#include "ZvPoll.h"
#include "ZvPrint.h"
#include "ZvRegistry.h"
#include "ZvTreeForm.h"

namespace {

// These words are the view's identity: ShowCortexNvic stores them in the form and asks
// TreeActivate for them first, so a repeated "cn" finds the open view instead of making a second
// one. The two ids must stay different from each other.
constexpr FormId kNvicId{0x4E564943, 0x56494557, 0x000000C4, 0};    // "NVIC" "VIEW"
constexpr FormId kSystemId{0x53595352, 0x45475321, 0x000000C5, 0};  // "SYSR" "EGS!"

constexpr int kKeyEnter = 13, kKeyEscape = 27, kKeySpace = 32;

// Lives in the form's own user-data bytes through placement new, hence the size check below. Its
// address is also the context of the poll entry, so adding and removing that entry must use the
// same pointer.
struct NvicForm {
  ZvTreeForm* Form;
  NvicBlock Block;
};
static_assert(sizeof(NvicForm) <= kTreeUserDataSize);

struct SystemForm {
  ZvTreeForm* Form;
};

// True means the command must stop; the message has then been printed already.
bool RefusedWithoutSwd() {
  if (CurrentDebugModule() == kModuleSwd) return false;
  ZvPrint("This command is only usable with SWD debug module.\n");
  return true;
}

QFont FixedFont() { return QFontDatabase::systemFont(QFontDatabase::FixedFont); }

// Writes only a text that differs, so a poll in which one interrupt changed does not make the tree
// update every cell.
void SetColumn(QTreeWidgetItem* Item, int Column, const std::string& Text) {
  const QString T = QString::fromLocal8Bit(Text.c_str());
  if (Item->text(Column) != T) Item->setText(Column, T);
}

// ---- NVIC

void RefreshNvicView(NvicForm* F, bool Force) {
  // False covers a failed read and, without Force, an unchanged snapshot; the rows then stay as
  // they are.
  if (!ReadNvicSnapshot(&F->Block, Force)) return;
  QTreeWidget* Tree = F->Form->Tree;
  Tree->setUpdatesEnabled(false);
  bool Created = false;
  for (uint32_t V = 0; V < F->Block.VectorCount; ++V) {
    const NvicRowText R = NvicRowTexts(F->Block, V);
    // Rows are appended in vector order, so the item index is the vector number; sorting the tree
    // would break this. Past the last row topLevelItem gives null, and the row is made.
    QTreeWidgetItem* Item = Tree->topLevelItem(int(V));
    const bool New = Item == nullptr;
    if (New) {
      Item = new QTreeWidgetItem(Tree);
      // Vector, interrupt, name and handler change only through BuildNvicNames, and BuildNvicTable
      // empties the tree before it calls that, so one write per item is enough.
      for (int C = 0; C < 4; ++C) Item->setText(C, QString::fromLocal8Bit(R.Column[C].c_str()));
      Item->setTextAlignment(0, Qt::AlignCenter);
      Item->setTextAlignment(3, Qt::AlignRight | Qt::AlignVCenter);
      Item->setTextAlignment(4, Qt::AlignCenter);
      Created = true;
    }
    // A system row's priority is written when the row is made; external rows follow
    // every refresh.
    if (New || V >= F->Block.FirstExternal) {
      SetColumn(Item, 4, R.Column[4]);
      SetColumn(Item, 5, R.Column[5]);
    }
  }
  // Widths are measured only when rows were added, so the columns do not shift while the view is
  // being polled.
  if (Created)
    for (int C = 0; C <= 4; ++C) Tree->resizeColumnToContents(C);
  Tree->setUpdatesEnabled(true);
}

// Clearing first makes every row count as new, which rewrites its fixed columns, and drops surplus
// rows when the new vector table is shorter. Force is needed because an emptied tree must be
// filled even if the registers equal the previous snapshot.
void BuildNvicTable(NvicForm* F) {
  F->Form->Tree->clear();
  BuildNvicNames(&F->Block);
  RefreshNvicView(F, true);
}

void NvicViewPoll(void* Context, int Code) {
  auto* F = static_cast<NvicForm*>(Context);
  switch (Code) {
    case kPollPeriodic:
      // Periodic reads happen only while the auto-poll word allows views; the events below rebuild
      // whatever that word says.
      if (AutoPollWord() & kAutoPollViews) RefreshNvicView(F, false);
      break;
    case kPollClearChangeMarks:
    case kPollSymbolsLoaded:
    case kPollProcessChanged:
    case kPollOtherModule:
      BuildNvicTable(F);
      break;
    default:
      break;
  }
}

void NvicKey(void* UserData, int Key) {
  auto* F = static_cast<NvicForm*>(UserData);
  if (Key == kKeySpace) {
    BuildNvicTable(F);
  } else if (Key == kKeyEscape) {
    // Also on any other close: the form's destructor hands its handler an Escape.
    RemovePollEntry(F, NvicViewPoll);
  } else if (Key == kKeyEnter || (Key >= 33 && Key <= 40)) {
    F->Form->PassKey() = 1;
  }
}

// ---- system registers

void FillSystemRegisters(ZvTreeForm* Form) {
  QTreeWidget* Tree = Form->Tree;
  Tree->setUpdatesEnabled(false);
  // Each fill starts from an empty tree, so Space also puts the expansions back to what each row
  // asks for.
  Tree->clear();
  for (const SysRegRow& R : CortexSystemRegisterRows()) {
    auto* Item = new QTreeWidgetItem(Tree);
    Item->setText(0, QString::fromStdString(R.Name));
    Item->setToolTip(0, QString::fromStdString(R.Tip));
    Item->setText(1, QString::fromStdString(R.Value));
    Item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    Item->setText(2, QString::fromLocal8Bit(R.Interpretation.c_str()));
    for (const SysRegField& Field : R.Fields) {
      auto* Child = new QTreeWidgetItem(Item);
      Child->setText(0, QString::fromStdString(Field.Name));
      Child->setToolTip(0, QString::fromStdString(Field.Tip));
      Child->setText(1, QString::fromStdString(Field.Value));
      Child->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
      Child->setText(2, QString::fromLocal8Bit(Field.Interpretation.c_str()));
    }
    Item->setExpanded(R.Expanded);
  }
  Tree->resizeColumnToContents(0);
  Tree->resizeColumnToContents(1);
  Tree->setUpdatesEnabled(true);
}

// This view has no poll entry: its values are read when it is created and again on Space.
void SystemKey(void* UserData, int Key) {
  auto* F = static_cast<SystemForm*>(UserData);
  if (Key == kKeySpace)
    FillSystemRegisters(F->Form);
  else if (Key == kKeyEnter || (Key >= 33 && Key <= 40))
    F->Form->PassKey() = 1;
}

// Index follows the order in which ShowCortexSystemRegisters adds the actions; a change of order
// there needs the same change here.
void SystemAction(void* UserData, int Index) {
  QTreeWidget* Tree = static_cast<SystemForm*>(UserData)->Form->Tree;
  if (Index == 0) TreeExpandAll(Tree, true);
  if (Index == 1) TreeExpandAll(Tree, false);
  if (Index == 2) TreeCopyAll(Tree);
}

}  // namespace

void ShowCortexNvic() {
  if (RefusedWithoutSwd()) return;
  if (TreeActivate(kNvicId.A, kNvicId.B, kNvicId.C, kNvicId.D)) return;
  ZvTreeForm* Form = TreeCreate(nullptr, nullptr, NvicKey);
  if (!Form) {
    ZvPrint("TreeCreate failed.\n");
    return;
  }
  Form->Id() = kNvicId;
  Form->SetTitle("Cortex NVIC");
  QTreeWidget* Tree = Form->Tree;
  Tree->setFont(FixedFont());
  Tree->setHeaderHidden(false);
  Tree->setRootIsDecorated(false);
  Tree->setColumnCount(6);
  Tree->setHeaderLabels({"Vec", "Int", "IRQ", "Handler", "Priority", "Status"});
  for (int C = 0; C < 6; ++C)
    Tree->headerItem()->setTextAlignment(C, C == 3 ? Qt::AlignRight | Qt::AlignVCenter : Qt::AlignCenter);
  // The user data must hold a built NvicForm before the poll entry or the first fill uses it. The
  // columns are set up earlier because the fill writes to them and measures them.
  auto* F = new (Form->UserData()) NvicForm{Form, {}};
  AddPollEntry(F, NvicViewPoll);
  BuildNvicTable(F);
}

void ShowCortexSystemRegisters() {
  if (RefusedWithoutSwd()) return;
  if (TreeActivate(kSystemId.A, kSystemId.B, kSystemId.C, kSystemId.D)) return;
  ZvTreeForm* Form = TreeCreate(nullptr, nullptr, SystemKey);
  if (!Form) {
    ZvPrint("TreeCreate failed.\n");
    return;
  }
  Form->Id() = kSystemId;
  Form->SetTitle("Cortex System Registers");
  new (Form->UserData()) SystemForm{Form};
  Form->AddAction("Expand all");
  Form->AddAction("Collapse all");
  Form->AddAction("Copy all");
  Form->OnAction = SystemAction;
  QTreeWidget* Tree = Form->Tree;
  Tree->setFont(FixedFont());
  Tree->setHeaderHidden(false);
  Tree->setColumnCount(3);
  Tree->setHeaderLabels({"Register", "Value", "Interpretation"});
  FillSystemRegisters(Form);
}

ZV_COMPONENT(CortexViews, kLayerViews) {
  AddCommandHandler("cn", [](const ZvCommandArgs&) { ShowCortexNvic(); });
  AddCommandHandler("cs", [](const ZvCommandArgs&) { ShowCortexSystemRegisters(); });
}
