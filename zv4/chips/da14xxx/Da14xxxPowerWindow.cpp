/*
 * Provides the window that edits the power setting and the tree view that shows the LDOs, and
 * registers the commands that open them. The window's controls change ZvConfig.DA14xxxPower at
 * once, but the chip is written only by the Apply button or by the debug reset hook. The LDO view
 * keeps its state in an LdoViewBlock inside the tree form; BuildLdoView resolves addresses and
 * creates the rows, and UpdateLdoView takes a new snapshot and refreshes them. Poll events and
 * keys reach the view through callbacks that are handed that block.
 */
#include "Da14xxxPowerWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <functional>
#include <new>

#include "Da14xxxChip.h"
#include "Da14xxxHooks.h"
#include "Da14xxxPower.h"
#include "Da14xxxWindowSupport.h"
#include "ZvCommandTable.h"
#include "ZvConfig.h"
#include "ZvPoll.h"
#include "ZvPreferences.h"
#include "ZvPrint.h"
#include "ZvRegistry.h"
#include "ZvTreeForm.h"

namespace {

// The one open window: set by the constructor, cleared by the destructor, null in between.
ZvDa14xxxPowerWindow* Instance = nullptr;

// The object name is what connectSlotsByName matches against the on_<name>_<signal> slots, so it
// has to equal the name used there.
template <typename T>
T* Named(T* Widget, const char* Name) {
  Widget->setObjectName(Name);
  return Widget;
}

// ---- the LDO view

constexpr FormId kLdoViewId{0x4C444F53, 0x44413134, 0x00000095, 0};  // "LDOS" "DA14"
// Qt leaves types from 1000 up to applications. UpdateLdoView tests for this value before it casts
// an item to LdosTreeItem.
constexpr int kLdoItemType = 1000;

// A row of the LDO view; Update sets its texts from the view's snapshot.
class LdosTreeItem : public QTreeWidgetItem {
 public:
  explicit LdosTreeItem(LdoRow Row) : QTreeWidgetItem(kLdoItemType), Row(Row) { setTextAlignment(2, Qt::AlignCenter); }
  virtual void Update(LdoViewData& Data) {
    const LdoCells Cells = UpdateLdoRow(Row, Data);
    setText(0, QString::fromStdString(Cells.Item));
    setText(1, QString::fromStdString(Cells.Source));
    setText(2, QString::fromStdString(Cells.Value));
    setText(3, QString::fromStdString(Cells.Info));
    switch (Cells.ValueColour) {
      case LdoColour::Default: break;
      case LdoColour::Black: setForeground(2, QBrush(Qt::black)); break;
      case LdoColour::Red: setForeground(2, QBrush(Qt::red)); break;
      case LdoColour::DarkGreen: setForeground(2, QBrush(Qt::darkGreen)); break;
    }
  }
  const LdoRow Row;
};

// Kept in the tree form's own data block.
struct LdoViewBlock {
  ZvTreeForm* Form;
  LdoViewData Data;
};
// The block is built by placement new in storage of fixed size, so it must fit. It holds only
// plain data and needs no destructor call; a member such as std::string would.
static_assert(sizeof(LdoViewBlock) <= kTreeUserDataSize);

// All rows are formatted from one snapshot, so they agree with each other and each register is
// read at most once per refresh.
void UpdateLdoView(LdoViewBlock& View) {
  TakeLdoSnapshot(View.Data, Da14xxxTargetReader(16));
  QTreeWidget* Tree = View.Form->Tree;
  // Tree order: each row before its children.
  std::function<void(QTreeWidgetItem*)> Walk = [&](QTreeWidgetItem* Item) {
    if (Item->type() == kLdoItemType) static_cast<LdosTreeItem*>(Item)->Update(View.Data);
    for (int i = 0; i < Item->childCount(); ++i) Walk(Item->child(i));
  };
  for (int i = 0; i < Tree->topLevelItemCount(); ++i) Walk(Tree->topLevelItem(i));
}

// Runs when the view opens, when symbols are loaded and on the space key. The addresses are
// resolved again each time, since newly loaded symbols may give different ones.
void BuildLdoView(LdoViewBlock& View) {
  View.Form->Clear();
  char Title[32];
  std::snprintf(Title, sizeof Title, "DA14%u LDOs", View.Data.Chip);
  View.Form->SetTitle(Title);
  ResolveLdoAddresses(View.Data, Da14xxxRegisterAddress);
  // Holds the items under the same indices as the rows of LdoTree. R.Parent can be used directly
  // because a parent comes before its children.
  std::vector<QTreeWidgetItem*> Items;
  QTreeWidget* Tree = View.Form->Tree;
  for (const LdoTreeRow& R : LdoTree(View.Data.Chip)) {
    auto* Item = new LdosTreeItem(R.Row);
    if (R.Parent < 0) {
      // Shows the expand control even on a row without children, such as VDD_1V2.
      Item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
      Tree->addTopLevelItem(Item);
    } else {
      Items[size_t(R.Parent)]->addChild(Item);
    }
    Items.push_back(Item);
  }
  UpdateLdoView(View);
  for (int i = 0; i < Tree->topLevelItemCount(); ++i) Tree->topLevelItem(i)->setExpanded(true);
}

void LdoViewPoll(void* Context, int Code) {
  auto& View = *static_cast<LdoViewBlock*>(Context);
  // These two events refresh the view only while automatic polling is on; loaded symbols rebuild
  // it regardless.
  if (Code == kPollPeriodic || Code == kPollClearChangeMarks) {
    if (ZvConfig.DebugFlags & kAutoPollViews) UpdateLdoView(View);
  } else if (Code == kPollSymbolsLoaded) {
    BuildLdoView(View);
  }
}

void LdoViewKey(void* UserData, int Key) {
  auto& View = *static_cast<LdoViewBlock*>(UserData);
  switch (Key) {
    case 27:  // Escape: the form closes after this
      // The poll entry's context points into the form's own data, so it has to go before the form
      // does. The pair must be the one given to AddPollEntry.
      RemovePollEntry(&View, LdoViewPoll);
      break;
    case ' ':
      BuildLdoView(View);
      break;
    case 33: case 34: case 35: case 36: case 37: case 38: case 39: case 40:
      View.Form->PassKey() = 1;
      break;
    default:
      break;
  }
}

}  // namespace

ZvDa14xxxPowerWindow* Da14xxxPowerWindow() { return Instance; }

ZvDa14xxxPowerWindow::ZvDa14xxxPowerWindow() {
  Instance = this;
  setObjectName("ZvDa14xxxPowerWindow");
  // Closing deletes the window, and the destructor then clears Instance, so the next "dp" creates
  // a new one.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle("Power");
  resize(561, 284);
  PowerGroup = Named(new QGroupBox, "PowerGroup");
  ChargeCurrentCombo = Named(new QComboBox, "ChargeCurrentCombo");
  ChargeLevelCombo = Named(new QComboBox, "ChargeLevelCombo");
  // The first addItem moves the combo from index -1 to 0 and signals it. The slots are not
  // connected yet, so this does not overwrite the stored setting.
  for (const char* Text : ChargeCurrentTexts()) ChargeCurrentCombo->addItem(Text);
  for (const char* Text : ChargeLevelTexts()) ChargeLevelCombo->addItem(Text);
  DcDcCheckBox = Named(new QCheckBox("DCDC"), "DcDcCheckBox");
  Ldo1V2CheckBox = Named(new QCheckBox("LDO 1V2"), "Ldo1V2CheckBox");
  XtalCheckBox = Named(new QCheckBox("Xtal"), "XtalCheckBox");
  Pll165CheckBox = Named(new QCheckBox("PLL @ 165Mhz"), "Pll165CheckBox");
  ApplyCheckBox = Named(new QCheckBox("Apply with 'rd' command"), "ApplyCheckBox");
  ApplyButton = Named(new QPushButton("Apply"), "ApplyButton");
  DefaultButton = Named(new QPushButton("Default"), "DefaultButton");
  CloseButton = Named(new QPushButton("&Close"), "CloseButton");

  auto* Form = new QFormLayout;
  Form->addRow("Charge current:", ChargeCurrentCombo);
  Form->addRow("Charge level:", ChargeLevelCombo);
  auto* Left = new QVBoxLayout;
  Left->addLayout(Form);
  for (QCheckBox* Box : {DcDcCheckBox, Ldo1V2CheckBox, XtalCheckBox, Pll165CheckBox, ApplyCheckBox})
    Left->addWidget(Box);
  auto* Buttons = new QVBoxLayout;
  Buttons->addWidget(ApplyButton);
  Buttons->addWidget(DefaultButton);
  Buttons->addWidget(CloseButton);
  Buttons->addStretch();
  auto* GroupLayout = new QHBoxLayout(PowerGroup);
  GroupLayout->addLayout(Left);
  GroupLayout->addStretch();
  GroupLayout->addLayout(Buttons);
  auto* Layout = new QVBoxLayout(this);
  Layout->addWidget(PowerGroup);
  // Comes last because it searches the children of this window by name, and the widgets become
  // children only through the layouts above.
  QMetaObject::connectSlotsByName(this);
}

ZvDa14xxxPowerWindow::~ZvDa14xxxPowerWindow() {
  if (Instance == this) Instance = nullptr;
  RaiseOutputAfterClose();
}

void ZvDa14xxxPowerWindow::SetControls() {
  const uint32_t F = ZvConfig.DA14xxxPower;
  // Setting an index from code emits currentIndexChanged, which would write back to the setting.
  // The check boxes need no blocker: their slots listen to clicked, which setChecked does not
  // emit.
  const QSignalBlocker A(ChargeCurrentCombo), B(ChargeLevelCombo);
  ChargeCurrentCombo->setCurrentIndex(int(F & kPowerChargeCurrent));
  // The slot that normally does this is blocked here, so the level combo is enabled or disabled
  // directly.
  ChargeLevelCombo->setEnabled(F & kPowerChargeCurrent);
  ChargeLevelCombo->setCurrentIndex(int((F & kPowerChargeLevel) >> 4));
  DcDcCheckBox->setChecked(F & kPowerDcDc);
  Ldo1V2CheckBox->setChecked(F & kPowerLdo1V2);
  XtalCheckBox->setChecked(F & kPowerXtal);
  Pll165CheckBox->setChecked(F & kPowerPll165);
  ApplyCheckBox->setChecked(F & kPowerApplyAfterReset);
}

// Changes only the bits in Mask, so callers can pass ~0u to set a flag and 0 to clear it. With
// mask 0xF0 and bits 0x50, 0x8736 becomes 0x8756, which is level 3.86V.
void ZvDa14xxxPowerWindow::SetBits(uint32_t Mask, uint32_t Bits) {
  ZvConfig.DA14xxxPower = (ZvConfig.DA14xxxPower & ~Mask) | (Bits & Mask);
}

void ZvDa14xxxPowerWindow::on_ChargeCurrentCombo_currentIndexChanged(int Index) {
  // An index of -1 means no selection; converted to unsigned it would set all four bits of the
  // field.
  if (Index < 0) return;
  SetBits(kPowerChargeCurrent, uint32_t(Index));
  // Index 0 is "Off", where a charge level has no use.
  ChargeLevelCombo->setEnabled(Index != 0);
}

void ZvDa14xxxPowerWindow::on_ChargeLevelCombo_currentIndexChanged(int Index) {
  if (Index >= 0) SetBits(kPowerChargeLevel, uint32_t(Index) << 4);
}

void ZvDa14xxxPowerWindow::on_DcDcCheckBox_clicked() { SetBits(kPowerDcDc, DcDcCheckBox->isChecked() ? ~0u : 0); }
void ZvDa14xxxPowerWindow::on_Ldo1V2CheckBox_clicked() { SetBits(kPowerLdo1V2, Ldo1V2CheckBox->isChecked() ? ~0u : 0); }
void ZvDa14xxxPowerWindow::on_XtalCheckBox_clicked() { SetBits(kPowerXtal, XtalCheckBox->isChecked() ? ~0u : 0); }
void ZvDa14xxxPowerWindow::on_Pll165CheckBox_clicked() { SetBits(kPowerPll165, Pll165CheckBox->isChecked() ? ~0u : 0); }
void ZvDa14xxxPowerWindow::on_ApplyCheckBox_clicked() {
  SetBits(kPowerApplyAfterReset, ApplyCheckBox->isChecked() ? ~0u : 0);
}

void ZvDa14xxxPowerWindow::on_ApplyButton_clicked() { ApplyDa14xxxPower(true); }

// Resets the stored setting and the controls; the chip keeps its state until the setting is
// applied.
void ZvDa14xxxPowerWindow::on_DefaultButton_clicked() {
  ZvConfig.DA14xxxPower = kDa14xxxPowerDefault;
  SetControls();
}

void ZvDa14xxxPowerWindow::on_CloseButton_clicked() { ZvCloseForm(this); }

void ZvDa14xxxPowerWindow::keyPressEvent(QKeyEvent* Event) {
  if (Event->key() == Qt::Key_Escape) {
    ZvCloseForm(this);
    return;
  }
  QWidget::keyPressEvent(Event);
}

// An open window is brought forward without checking the chip again. The controls are reloaded in
// both cases, so they show the setting as it is now.
void ShowDa14xxxPower() {
  if (Instance) {
    ActivateChipWindow(Instance);
  } else {
    const uint32_t Chip = GetDa14xxxChip(false);
    if (!Da14xxxServed(Chip)) return PrintNotAvailableOnChip(Chip);
    if (!ShowChipWindow(new ZvDa14xxxPowerWindow)) return;
  }
  Instance->SetControls();
}

// Gives null while no LDO view is open.
ZvTreeForm* Da14xxxLdoView() {
  void* Data = TreeFind(kLdoViewId.A, kLdoViewId.B, kLdoViewId.C, kLdoViewId.D);
  return Data ? static_cast<LdoViewBlock*>(Data)->Form : nullptr;
}

void DisplayDa14xxxLdos() {
  const uint32_t Chip = GetDa14xxxChip(false);
  if (!Da14xxxServed(Chip)) return PrintNotAvailableOnChip(Chip);
  if (TreeActivate(kLdoViewId.A, kLdoViewId.B, kLdoViewId.C, kLdoViewId.D)) return;
  ZvTreeForm* Form = TreeCreate(nullptr, nullptr, LdoViewKey);
  if (!Form) {
    ZvPrint("TreeCreate failed.\n");
    return;
  }
  // The id lets TreeFind and TreeActivate find this form later, which keeps "dl" from opening a
  // second view.
  Form->Id() = kLdoViewId;
  Form->SetSize(48, 34);
  auto* View = new (Form->UserData()) LdoViewBlock{Form, {}};
  // Set before BuildLdoView, which needs the chip for the title, the choice of rows and the
  // registers to read.
  View->Data.Chip = Chip;
  QTreeWidget* Tree = Form->Tree;
  Tree->setColumnCount(4);
  Tree->setHeaderLabels({"Item", "Source", "Value", "Info"});
  Tree->headerItem()->setTextAlignment(2, Qt::AlignCenter);
  Tree->setHeaderHidden(false);
  // Falls back to 8 pixels when no text cell width is set, which makes the first column 160 pixels
  // wide.
  const int Char = ZvPreferences.TextCell.width() > 0 ? ZvPreferences.TextCell.width() : 8;
  Tree->setColumnWidth(0, 20 * Char);
  Tree->setColumnWidth(1, 14 * Char);
  Tree->setColumnWidth(2, 12 * Char);
  AddPollEntry(View, LdoViewPoll);
  BuildLdoView(*View);
}

ZV_COMPONENT(Da14xxxPower, kLayerViews) {
  AddCommandHandler("dp", [](const ZvCommandArgs&) { ShowDa14xxxPower(); });
  AddCommandHandler("dl", [](const ZvCommandArgs&) { DisplayDa14xxxLdos(); });
  // Through this hook the "Apply with 'rd' command" box takes effect after a debug reset.
  SetDa14xxxFinishDebugReset(&FinishDa14xxxDebugReset);
}
