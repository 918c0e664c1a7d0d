/*
 * Shows the port rows in a tree and lets the user change the selected pin. Both chip windows share
 * one form: their constructors call Start to create the rows and fill the combo box, and Begin,
 * called once the window is shown, adds the poll entry and does the first full refresh. Polls then
 * pass through the static Poll into Refresh, which copies the model's cells into the tree. User
 * input runs the other way: a control's slot asks ChangeablePin for the pin and lets the model
 * write the register.
 */
#include "Da14xxxPortsWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "Da14xxxChip.h"
#include "Da14xxxWindowSupport.h"
#include "ZvCommandHooks.h"
#include "ZvCommandTable.h"
#include "ZvPoll.h"
#include "ZvPreferences.h"
#include "ZvRegistry.h"

namespace {

// Set by the window's constructor and cleared by its destructor; the Display functions use these
// pointers to activate an open window instead of creating a second one.
Da1469xIoPortsWindow* Instance1469x = nullptr;
Da14xxxIoPortsWindow* Instance14xxx = nullptr;

// The value of QTreeWidgetItem::UserType, the lowest item type Qt leaves to applications. PinOf
// uses it to recognise pin rows.
constexpr int kPortItemType = 1000;
constexpr int kPinRole = Qt::UserRole;

// The object name does real work: connectSlotsByName pairs HighButton with on_HighButton_clicked
// through it, so renaming a widget without its slot leaves the control unconnected.
template <typename T>
T* Named(T* Widget, const char* Name, const char* ToolTip = nullptr) {
  Widget->setObjectName(Name);
  if (ToolTip) Widget->setToolTip(ToolTip);
  return Widget;
}

QString GroupTitle(const IoPin& P) { return QString::asprintf("P%u[%u]", unsigned(P.Port), unsigned(P.Pin)); }

// An unset cell keeps its text and colour. A set one gets its colour written each time, which is
// how an earlier red goes back to black.
void SetCell(QTreeWidgetItem* Item, int Column, const IoCell& Cell) {
  if (!Cell.Set) return;
  Item->setText(Column, QString::fromStdString(Cell.Text));
  Item->setForeground(Column, QBrush(Cell.Red ? Qt::red : Qt::black));
}

}  // namespace

Da1469xIoPortsWindow* Da1469xPortsWindow() { return Instance1469x; }
Da14xxxIoPortsWindow* Da14xxxPortsWindow() { return Instance14xxx; }

ZvIoPortsForm::ZvIoPortsForm() {
  // Closing the window deletes it, and the destructors then drop the poll entry and the instance
  // pointer.
  setAttribute(Qt::WA_DeleteOnClose);
  resize(534, 494);
  PortGroup = Named(new QGroupBox, "PortGroup");
  sPidLabel = Named(new QLabel("PID:"), "sPidLabel");
  sModeLabel = Named(new QLabel("Mode:"), "sModeLabel");
  PidCombo = Named(new QComboBox, "PidCombo", "PID, function of port");
  InOnlyButton = Named(new QRadioButton("in"), "InOnlyButton", "Input, no resistors selected");
  InUpButton = Named(new QRadioButton("in+up"), "InUpButton", "Input, pull-up selected");
  InDownButton = Named(new QRadioButton("in+down"), "InDownButton", "Input, Pull-down selected");
  OutOnlyButton = Named(new QRadioButton("out"), "OutOnlyButton", "Output, no resistors selected");
  OdCheckBox = Named(new QCheckBox("OD"), "OdCheckBox", "Open Drain");
  HighButton = Named(new QPushButton("&High"), "HighButton");
  LowButton = Named(new QPushButton("&Low"), "LowButton");
  InOnlyButton->setChecked(true);

  auto* Modes = new QHBoxLayout;
  for (QWidget* W : {static_cast<QWidget*>(InOnlyButton), static_cast<QWidget*>(InUpButton),
                     static_cast<QWidget*>(InDownButton), static_cast<QWidget*>(OutOnlyButton),
                     static_cast<QWidget*>(OdCheckBox)})
    Modes->addWidget(W);
  Modes->addStretch();
  auto* Form = new QFormLayout;
  Form->addRow(sPidLabel, PidCombo);
  Form->addRow(sModeLabel, Modes);
  auto* Levels = new QVBoxLayout;
  Levels->addWidget(HighButton);
  Levels->addWidget(LowButton);
  auto* GroupLayout = new QHBoxLayout(PortGroup);
  GroupLayout->addLayout(Form, 1);
  GroupLayout->addLayout(Levels);

  Tree = Named(new QTreeWidget, "Tree");
  Tree->setHeaderLabels({"Pin", "PID", "Mode", "Level"});
  Tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
  Tree->setRootIsDecorated(false);
  Tree->setUniformRowHeights(true);
  Tree->header()->setDefaultSectionSize(80);
  Tree->setFont(ZvPreferences.TextFont);
  Tree->setStyleSheet("QTreeView::item:selected:!active { color: white; background: rgb(0, 100, 160); }");

  auto* Layout = new QVBoxLayout(this);
  Layout->addWidget(PortGroup);
  Layout->addWidget(Tree, 1);
  setTabOrder(PidCombo, InOnlyButton);
  setTabOrder(InOnlyButton, InUpButton);
  setTabOrder(InUpButton, InDownButton);
  setTabOrder(InDownButton, OutOnlyButton);
  setTabOrder(OutOnlyButton, OdCheckBox);
  setTabOrder(OdCheckBox, HighButton);
  setTabOrder(HighButton, LowButton);
  setTabOrder(LowButton, Tree);
  // Must follow the naming of the widgets and their placement in the layouts, because it searches
  // the form's child objects by name.
  QMetaObject::connectSlotsByName(this);
}

// Without the removal the next poll would call Refresh through a dangling Context.
ZvIoPortsForm::~ZvIoPortsForm() {
  RemovePollEntry(this, &ZvIoPortsForm::Poll);
  RaiseOutputAfterClose();
}

// Must run before Begin, since Refresh and the pin slots dereference Rows. Items are added in
// model order, so top-level item i is pin i; sorting the tree would break that match in Refresh.
void ZvIoPortsForm::Start(bool Da1469x, uint32_t Chip, const char* Name, const QString& Title) {
  setObjectName(Name);
  PortGroup->setEnabled(false);
  setWindowTitle(Title);
  Rows = std::make_unique<IoPortsModel>(Da1469x, Chip);
  QList<QTreeWidgetItem*> Items;
  for (size_t i = 0; i < Rows->Pins.size(); ++i) {
    auto* Item = new QTreeWidgetItem(kPortItemType);
    Item->setText(0, QString::fromStdString(Rows->RowName(i)));
    Item->setData(0, kPinRole, int(i));
    Items.append(Item);
  }
  Tree->addTopLevelItems(Items);
  {
    // The first item added to an empty combo box becomes current, which would otherwise emit
    // currentIndexChanged.
    const QSignalBlocker Blocked(PidCombo);
    const auto& Table = Rows->PidTable();
    for (size_t Pid = 0; Pid < Table.size(); ++Pid)
      PidCombo->addItem(QString::asprintf("%u: %s", unsigned(Pid), Table[Pid]), int(Pid));
  }
}

// Code 1 takes the reference levels and fills the whole tree. ClearSelection is also called
// directly, because clearing the current row sends no signal when there was none.
void ZvIoPortsForm::Begin() {
  AddPollEntry(this, &ZvIoPortsForm::Poll);
  Refresh(1);
  ClearSelection();
}

void ZvIoPortsForm::Poll(void* Context, int Code) { static_cast<ZvIoPortsForm*>(Context)->Refresh(Code); }

void ZvIoPortsForm::Refresh(int Code) {
  const std::vector<IoRowUpdate> Updates = Rows->Refresh(Code, Da14xxxTargetReader(Rows->WidthBits()));
  for (size_t i = 0; i < Updates.size(); ++i) {
    QTreeWidgetItem* Item = Tree->topLevelItem(int(i));
    SetCell(Item, 1, Updates[i].Pid);
    SetCell(Item, 2, Updates[i].Mode);
    SetCell(Item, 3, Updates[i].Level);
  }
  if (Code == 1) {
    // The function names are wider than the default column.
    Tree->resizeColumnToContents(0);
    Tree->resizeColumnToContents(1);
    // Dropping the current row reaches ClearSelection through currentItemChanged, so after Code 1
    // a pin has to be selected again before it can be changed.
    Tree->setCurrentItem(nullptr);
  }
}

int ZvIoPortsForm::PinOf(QTreeWidgetItem* Item) const {
  if (!Item || Item->type() != kPortItemType) return -1;
  return Item->data(0, kPinRole).toInt();
}

// Disabling the group also makes ChangeablePin return -1. The setChecked calls write nothing to
// the target, since they emit toggled while the slots listen to clicked.
void ZvIoPortsForm::ClearSelection() {
  PortGroup->setEnabled(false);
  PortGroup->setTitle(QString());
  InOnlyButton->setChecked(true);
  OdCheckBox->setChecked(false);
}

void ZvIoPortsForm::on_Tree_currentItemChanged(QTreeWidgetItem* Current, QTreeWidgetItem*) {
  const int Pin = PinOf(Current);
  // A pin whose mode register the last refresh could not read shows no settings.
  if (Pin < 0 || !Rows->Pins[size_t(Pin)].ModeRegister || Rows->Pins[size_t(Pin)].ModeNotRead)
    return ClearSelection();
  const IoPin& P = Rows->Pins[size_t(Pin)];
  PortGroup->setTitle(GroupTitle(P));
  {
    // Showing the pin's own settings writes nothing.
    const QSignalBlocker Blocked(PidCombo);
    // On a move from one pin to another the group is still enabled and the tree already has the
    // new current row, so an unblocked signal would write to the new pin. A PID without an entry,
    // such as 61 on a DA14xxx, makes findData return -1 and leaves the box blank.
    PidCombo->setCurrentIndex(PidCombo->findData(int(P.Value & kPinPidMask)));
  }
  OdCheckBox->setChecked(P.Value & kPinOpenDrain);
  QRadioButton* ModeButtons[] = {InOnlyButton, InUpButton, InDownButton, OutOnlyButton};
  // The two-bit field gives 0 to 3, so the array order has to match the numbers the button slots
  // pass to ChangeMode.
  ModeButtons[(P.Value & kPinModeMask) >> kPinModeShift]->setChecked(true);
  PortGroup->setEnabled(true);
}

// Common guard of the slots that write: -1 while the group is disabled or no pin row is current,
// and the callers then do nothing.
int ZvIoPortsForm::ChangeablePin() const {
  if (!PortGroup->isEnabled()) return -1;
  return PinOf(Tree->currentItem());
}

// Unlike clicked, this signal also fires when code changes the index, hence the blockers where the
// box is filled or set. An index of -1 means no entry and is not written.
void ZvIoPortsForm::on_PidCombo_currentIndexChanged(int Index) {
  const int Pin = ChangeablePin();
  if (Pin < 0 || Index < 0) return;
  const Da14xxxSequenceAccess access(Rows->WidthBits());
  Rows->SetPid(size_t(Pin), PidCombo->itemData(Index).toUInt(), access.Reader(), access.Writer());
}

// Mode is the raw field value, 0 to 3. One access object supplies both the read and the write of
// the change.
void ZvIoPortsForm::ChangeMode(uint32_t Mode) {
  const int Pin = ChangeablePin();
  if (Pin < 0) return;
  const Da14xxxSequenceAccess access(Rows->WidthBits());
  Rows->SetMode(size_t(Pin), Mode, access.Reader(), access.Writer());
}

void ZvIoPortsForm::on_InOnlyButton_clicked() { ChangeMode(0); }
void ZvIoPortsForm::on_InUpButton_clicked() { ChangeMode(1); }
void ZvIoPortsForm::on_InDownButton_clicked() { ChangeMode(2); }
void ZvIoPortsForm::on_OutOnlyButton_clicked() { ChangeMode(3); }

void ZvIoPortsForm::on_OdCheckBox_clicked() {
  const int Pin = ChangeablePin();
  if (Pin < 0) return;
  const Da14xxxSequenceAccess access(Rows->WidthBits());
  // The box has already toggled when clicked arrives, so isChecked is the state the user asked
  // for.
  Rows->SetOpenDrain(size_t(Pin), OdCheckBox->isChecked(), access.Reader(), access.Writer());
}

void ZvIoPortsForm::on_HighButton_clicked() {
  const int Pin = ChangeablePin();
  // Driving a level is a single write without a read, so a plain writer is enough here.
  if (Pin >= 0) Rows->Drive(size_t(Pin), true, Da14xxxTargetWriter(Rows->WidthBits()));
}

void ZvIoPortsForm::on_LowButton_clicked() {
  const int Pin = ChangeablePin();
  if (Pin >= 0) Rows->Drive(size_t(Pin), false, Da14xxxTargetWriter(Rows->WidthBits()));
}

Da1469xIoPortsWindow::Da1469xIoPortsWindow(uint32_t Chip) {
  Instance1469x = this;
  Start(true, Chip, "Da1469xIoPortsWindow", "DA1469x Ports");
}

Da1469xIoPortsWindow::~Da1469xIoPortsWindow() {
  // The comparison keeps the pointer intact if it has come to name another window.
  if (Instance1469x == this) Instance1469x = nullptr;
}

Da14xxxIoPortsWindow::Da14xxxIoPortsWindow(uint32_t Chip) {
  Instance14xxx = this;
  Start(false, Chip, "Da14xxxIoPortsWindow", QString::asprintf("DA14%u Ports", Chip));
}

Da14xxxIoPortsWindow::~Da14xxxIoPortsWindow() {
  if (Instance14xxx == this) Instance14xxx = nullptr;
}

// The chip is tested first, so even an open window is not activated when the chip is not served.
// Begin runs only after ShowChipWindow returns true; otherwise no poll entry is added and Window
// is not used again.
void DisplayDa1469xPorts() {
  const uint32_t Chip = GetDa1469xChip(false);
  if (!Da1469xServed(Chip)) return PrintNotAvailableOnChip(Chip);
  if (Instance1469x) return ActivateChipWindow(Instance1469x);
  auto* Window = new Da1469xIoPortsWindow(Chip);
  if (ShowChipWindow(Window)) Window->Begin();
}

void DisplayDa14xxxPorts() {
  const uint32_t Chip = GetDa14xxxChip(false);
  if (!Da14xxxServed(Chip)) return PrintNotAvailableOnChip(Chip);
  if (Instance14xxx) return ActivateChipWindow(Instance14xxx);
  auto* Window = new Da14xxxIoPortsWindow(Chip);
  if (ShowChipWindow(Window)) Window->Begin();
}

// Both windows answer "8r"; the family passed to ChipCommandName tells the two registrations
// apart.
ZV_COMPONENT(Da14xxxPorts, kLayerViews) {
  AddCommandHandler(ChipCommandName("8r", ChipFamily::Da14xxx).c_str(), [](const ZvCommandArgs&) { DisplayDa14xxxPorts(); });
  AddCommandHandler(ChipCommandName("8r", ChipFamily::Da1469x).c_str(), [](const ZvCommandArgs&) { DisplayDa1469xPorts(); });
}
