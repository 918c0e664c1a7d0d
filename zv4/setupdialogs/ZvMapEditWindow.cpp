// The map entry editor of the Addressing page: one memory area's type, range and offset.
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSizeGrip>
#include <QTabWidget>
#include <QVBoxLayout>

#include <utility>

#include "ZvAddressExpr.h"
#include "OutsideTextView.h"
#include "ZvConfig.h"
#include "ZvPrint.h"
#include "ZvHelpers.h"
#include "ZvMap.h"
#include "ZvPreferences.h"
#include "ZvSetupTexts.h"
#include "ZvSetupWindow.h"
#include "ZvWidgets.h"

namespace {
// The editor that Instance() hands out: set by the constructor, cleared by the destructor, null
// while there is none.
ZvMapEditWindow* OpenEditor = nullptr;

// How a click sets the range: never, or under a condition on the current locations.
enum RangeRule { kKindOnly, kCyInt, kCyMeta, kMipsDdr2, kSpi };

// One radio button and what choosing it does. Tab is an index into kTabs, Type is the map type and
// also the index into Buttons, Kind is the address space given to Start and End, and Rule decides
// whether the addresses change as well.
struct TypeButton {
  int Tab;
  const char* Object;
  const char* Caption;
  uint32_t Type;
  int32_t Kind;
  RangeRule Rule;
};

// Each type may appear once and must stay below 32, the limit ButtonOf checks. The order within a
// tab matters too: on_IdTab_currentChanged selects the tab's first row, so opening the MIPS tab
// selects DDR2 RAM.
const TypeButton kTypeButtons[] = {
    {0, "Align8Button", "8-bit alignment", 22, 1, kKindOnly},
    {0, "Align16Button", "16-bit alignment", 1, 1, kKindOnly},
    {0, "Align32Button", "32-bit alignment", 2, 1, kKindOnly},
    {0, "GeneralButton", "Generic external flash", 3, 1, kKindOnly},
    {0, "ForbiddenButton", "Forbidden (no access allowed)", 15, 1, kKindOnly},
    {0, "DbgMonButton", "Debug monitor", 16, 1, kKindOnly},
    {0, "RemapButton", "Remapping", 18, 1, kKindOnly},
    {1, "Lmx510xIntButton", "Internal flash", 4, 1, kKindOnly},
    {1, "Lmx510xExtButton", "External flash", 5, 1, kKindOnly},
    {2, "SC144xxIntButton", "Internal flash", 6, 1, kKindOnly},
    {2, "SC144xxExtButton", "External flash", 7, 1, kKindOnly},
    {2, "SC144xxRomButton", "ROM", 8, 1, kKindOnly},
    {2, "SC144xxSpiButton", "SPI flash", 9, 6, kKindOnly},
    {3, "InfineonRamBankedButton", "RAM master, banked", 10, 5, kKindOnly},
    {3, "InfineonRamLinearButton", "RAM master, linear", 11, 5, kKindOnly},
    {3, "InfineonNmiFwButton", "NMI firmware", 12, 5, kKindOnly},
    {3, "InfineonDDspFwButton", "DECT DSP firmware", 13, 5, kKindOnly},
    {3, "InfineonADspFwButton", "Application DSP firmware", 14, 5, kKindOnly},
    {4, "Efm32IntButton", "EFM32 Internal flash", 17, 1, kKindOnly},
    {4, "DA14x95SpiButton", "DA14x95 SPI flash", 19, 6, kKindOnly},
    {4, "DA1469xSpiButton", "DA1469x SPI flash", 30, 6, kKindOnly},
    {4, "K2xFTFEButton", "Kinetis FTFE Flash", 23, 1, kKindOnly},
    {4, "K2xFTFAButton", "Kinetis FTFA Flash", 24, 1, kKindOnly},
    {4, "NRf5xButton", "Nordic nRF5x Flash", 25, 1, kKindOnly},
    {4, "Cy4xxxIntButton", "Cypress 4xxx internal flash", 28, 1, kCyInt},
    {4, "Cy4xxxMetaButton", "Cypress 4xxx meta data", 29, 1, kCyMeta},
    {5, "MipsDdr2Button", "DDR2 RAM", 20, 1, kMipsDdr2},
    {5, "MipsSpiButton", "SPI flash", 21, 6, kSpi},
    {6, "XtensaQCAxxxxIntButton", "QCAxxxx SPI flash", 27, 6, kSpi},
};
constexpr int kButtonCount = int(sizeof kTypeButtons / sizeof kTypeButtons[0]);

// The position is the tab index used in kTypeButtons. The count of seven is repeated in the
// constructor and in on_IdTab_currentChanged, so a new tab has to be added there as well.
const struct {
  const char* Object;
  const char* Caption;
} kTabs[7] = {{"GeneralTab", "General"}, {"Lmx510xTab", "LMX510x/CP3BTxx"}, {"SC144xxTab", "SC144xx"},
              {"InfineonTab", "Infineon"}, {"CortexTab", "Cortex-M"},     {"MipsTab", "MIPS"},
              {"XtensaTab", "Xtensa"}};

QString LocationText(SdbLocation& L) { return QString::fromLocal8Bit(L.Text(false)); }
}  // namespace

ZvMapEditWindow::ZvMapEditWindow(QWidget* Parent) : QDialog(Parent) {
  OpenEditor = this;
  setObjectName("ZvMapEditDialog");
  setWindowTitle("Addressing");
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  resize(548, 446);
  setSizeGripEnabled(true);
  auto* top = new QVBoxLayout(this);

  auto* typeGroup = new QGroupBox("Type", this);
  typeGroup->setObjectName("TypeGroup");
  auto* typeLayout = new QVBoxLayout(typeGroup);
  IdTab = new QTabWidget(typeGroup);
  IdTab->setObjectName("IdTab");
  typeLayout->addWidget(IdTab);
  QVBoxLayout* tabLayouts[7];
  for (int t = 0; t < 7; ++t) {
    auto* page = new QWidget(IdTab);
    page->setObjectName(kTabs[t].Object);
    tabLayouts[t] = new QVBoxLayout(page);
    IdTab->addTab(page, kTabs[t].Caption);
  }
  for (int i = 0; i < kButtonCount; ++i) {
    const TypeButton& b = kTypeButtons[i];
    // The tab page is the parent, so buttons exclude each other only within one tab. A button on
    // another tab can stay checked, which is why the choice is kept in Type and not read back from
    // the buttons.
    auto* button = new QRadioButton(b.Caption, IdTab->widget(b.Tab));
    button->setObjectName(b.Object);
    tabLayouts[b.Tab]->addWidget(button);
    Buttons[b.Type] = button;
    RowsOfTab[b.Tab].push_back(i);
    // Connected to clicked, which setChecked does not emit. Load can therefore check a button
    // without TypeClicked changing the range it has just loaded.
    connect(button, &QRadioButton::clicked, this, [this, i] { TypeClicked(i); });
  }
  for (auto* l : tabLayouts) l->addStretch(1);
  top->addWidget(typeGroup);

  auto* rangeGroup = new QGroupBox("Range", this);
  rangeGroup->setObjectName("RangeGroup");
  auto* grid = new QGridLayout(rangeGroup);
  // Returns the label along with the edit because UpdateFields enables and disables the offset's
  // label too; the other rows use just the edit.
  auto addEdit = [&](int Row, const char* LabelName, const char* LabelText, const char* EditName) {
    auto* label = new QLabel(LabelText, rangeGroup);
    label->setObjectName(LabelName);
    auto* edit = new QLineEdit(rangeGroup);
    edit->setObjectName(EditName);
    edit->setAlignment(Qt::AlignRight);
    edit->setFont(ZvPreferences.TextFont);
    grid->addWidget(label, Row, 0);
    grid->addWidget(edit, Row, 1);
    return std::make_pair(label, edit);
  };
  StartEdit = addEdit(0, "StartLabel", "Start:", "StartEdit").second;
  EndEdit = addEdit(1, "EndLabel", "End:", "EndEdit").second;
  SizeEdit = addEdit(2, "sSizeLabel", "Size:", "SizeEdit").second;
  SizeLabel = new QLabel("0 KB", rangeGroup);
  SizeLabel->setObjectName("SizeLabel");
  grid->addWidget(SizeLabel, 2, 2);
  auto offset = addEdit(3, "OffsetLabel", "Offset:", "OffsetEdit");
  OffsetLabel = offset.first;
  OffsetEdit = offset.second;
  grid->setColumnStretch(1, 1);
  top->addWidget(rangeGroup);

  RefusalLabel = new QLabel(this);
  RefusalLabel->setObjectName("RefusalLabel");
  RefusalLabel->setWordWrap(true);
  RefusalLabel->setStyleSheet("color: red");
  RefusalLabel->hide();
  top->addWidget(RefusalLabel);

  buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttonBox->setObjectName("buttonBox");
  // accept is virtual, so Ok reaches the override below with its refusal check, although the
  // connection names QDialog::accept.
  connect(buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
  top->addWidget(buttonBox);
  CompactLayouts(this, 6, 3);
  // Has to come after the widgets are created and named: it finds them by object name and connects
  // slots such as on_StartEdit_editingFinished.
  QMetaObject::connectSlotsByName(this);
}

ZvMapEditWindow::~ZvMapEditWindow() {
  // The test keeps an older editor from clearing the pointer after a newer one has taken it over.
  if (OpenEditor == this) OpenEditor = nullptr;
}

ZvMapEditWindow* ZvMapEditWindow::Instance() { return OpenEditor; }

QRadioButton* ZvMapEditWindow::ButtonOf(uint32_t T) const { return T < 32 ? Buttons[T] : nullptr; }

void ZvMapEditWindow::Load(ZvMap* Map) {
  // While this is false, on_IdTab_currentChanged ignores the tab switch below. Otherwise it would
  // select the first type of the tab and might replace the loaded range.
  Loaded = false;
  // Null means a new entry. Otherwise the dialog edits copies of the addresses and keeps this
  // pointer for Refusal, so the entry has to live as long as the check can run.
  Replacing = Map;
  if (Map) {
    Type = Map->Type;
    Start = SdbLocation(Map->Start.Space, Map->Start.Address);
    End = SdbLocation(Map->End.Space, Map->End.Address);
    Offset = SdbLocation(Map->Offset.Space, Map->Offset.Address);
  } else {
    Type = MapTypeAlign32;
    const int32_t kind = ZvConfig.Cpu == 5 ? 5 : 1;  // the M8051EW's code space
    Start = SdbLocation(kind, 0);
    End = SdbLocation(kind, 0);
    Offset = SdbLocation(0, 0);
  }
  if (QRadioButton* button = ButtonOf(Type)) {
    // Finds the tab through the table: type 21, for example, is in a row with Tab 5 and opens the
    // MIPS tab.
    for (int i = 0; i < kButtonCount; ++i)
      if (kTypeButtons[i].Type == Type) IdTab->setCurrentIndex(kTypeButtons[i].Tab);
    button->setChecked(true);
  }
  Loaded = true;
  ShowRange();
}

// An empty result means that the area is accepted; any other text is the reason accept() shows.
std::string ZvMapEditWindow::Refusal() const {
  return MapRefusal(Type, TargetAddress{Start.Kind, Start.Value}, TargetAddress{End.Kind, End.Value}, Replacing);
}

void ZvMapEditWindow::accept() {
  const std::string why = Refusal();
  if (!why.empty()) {
    ZvSetPlainText(RefusalLabel, QString::fromLocal8Bit(why.c_str()));
    RefusalLabel->show();
    // Returning without QDialog::accept keeps the dialog open, so the range can be corrected.
    return;
  }
  QDialog::accept();
}

void ZvMapEditWindow::ShowRange() {
  StartEdit->setText(LocationText(Start));
  EndEdit->setText(LocationText(End));
  UpdateFields();
}

// Brings the dependent fields in line with Type, Start, End and Offset. Setting texts here does
// not emit editingFinished, so the edit handlers can call this without being called again.
void ZvMapEditWindow::UpdateFields() {
  const bool remap = Type == MapTypeRemap;
  OffsetLabel->setEnabled(remap);
  OffsetEdit->setEnabled(remap);
  // The offset is stored as 32 unsigned bits and shown with a sign: 0xFFFFF000 is passed on as
  // -0x1000. Other types show an empty field, but Offset keeps its value for a return to
  // remapping.
  OffsetEdit->setText(remap ? QString::fromStdString(SignedHexText(int32_t(Offset.Value))) : QString());
  // Caps the end for this type: 0xFFFFFF becomes 0xFEEFFF, while 0xFEEFFE is left alone.
  if (Type == MapTypeSc144xxExt && End.Value > 0xFEEFFE) {
    End.Value = 0xFEEFFF;
    EndEdit->setText(LocationText(End));
  }
  // End is the last address inside the area, hence the 1: 0 to 0xFFFF gives 0x10000. If End equals
  // Start or lies below it, the size shown is 0, as for a new entry.
  const uint32_t size = Start.Value < End.Value ? End.Value - Start.Value + 1 : 0;
  SizeEdit->setText(QString::asprintf("%X", size));
  SizeLabel->setText(QString::fromStdString(FormatSize(size)));
}

void ZvMapEditWindow::TypeClicked(int Row) {
  const TypeButton& b = kTypeButtons[Row];
  Type = b.Type;
  auto setRange = [&](uint32_t Low, uint32_t High) {
    Start = SdbLocation(b.Kind, Low);
    End = SdbLocation(b.Kind, High);
  };
  switch (b.Rule) {
    // The addresses stay and just move to the other address space.
    case kKindOnly:
      Start.Kind = b.Kind;
      End.Kind = b.Kind;
      if (b.Type == MapTypeRemap) Offset.Kind = 1;
      break;
    // The preset applies only when Start comes from another space. Switching from SPI flash, kind
    // 6, gives 0 to 0xFFFF; coming from a type of kind 1 keeps the range already entered.
    case kCyInt:
      if (Start.Kind != 1) setRange(0, 0xFFFF);
      break;
    case kCyMeta:
      if (Start.Kind != 1) setRange(0x90000000, 0x9FFFFFFF);
      break;
    // An End of 0, as in a new entry, also brings in the preset, although the space is already 1.
    // The range 0xA0000000 to 0xA7FFFFFF is 128 MB.
    case kMipsDdr2:
      if (Start.Kind != 1 || End.Value == 0) setRange(0xA0000000, 0xA7FFFFFF);
      break;
    case kSpi:
      if (Start.Kind != 6) setRange(0, 0xFFFFFF);
      break;
  }
  ShowRange();
}

void ZvMapEditWindow::on_IdTab_currentChanged(int Index) {
  if (!Loaded || Index < 0 || Index >= 7 || RowsOfTab[Index].empty()) return;
  const int row = RowsOfTab[Index].front();
  // setChecked does not emit clicked, so TypeClicked is called directly to take over the type and
  // its range rule.
  Buttons[kTypeButtons[row].Type]->setChecked(true);
  TypeClicked(row);
}

namespace {
// The target as a memory area sees it: an area may be what gives the CPU a space (SPI
// flash, an 8051 space), so every space is open to it; plain addresses end at MaxAddress.
RangeTarget AreaTarget() {
  RangeTarget target = ConnectedRangeTarget();
  for (int32_t kind : {kRange8051, kRangeSpi, kRangeRel}) target.Extents.push_back({kind, 0, 0xFFFFFFFF});
  return target;
}

// Reads an address field whole into Into; a text that cannot be read, or Length bytes from
// it that leave the space, change nothing and say why in one line.
bool ReadAreaAddress(const QString& Text, uint64_t Length, SdbLocation* Into) {
  const QByteArray typed = Text.trimmed().toLocal8Bit();
  RangeRules rules;
  rules.Length = Length;
  TargetRange at;
  std::string refusal;
  // The view points into typed, which therefore has to stay alive until the call returns.
  if (!ParseRangeOn(AreaTarget(), std::string_view(typed.constData(), size_t(typed.size())), rules, &at, &refusal)) {
    ZvPrint("Memory map: %.300s\n", refusal.c_str());
    return false;
  }
  *Into = SdbLocation(at.Space(), at.First());
  return true;
}
}  // namespace

void ZvMapEditWindow::on_StartEdit_editingFinished() {
  // A length of 1 checks the address by itself. Start may lie above End for a while, as when both
  // are being changed; UpdateFields then shows a size of 0.
  ReadAreaAddress(StartEdit->text(), 1, &Start);
  UpdateFields();
}

void ZvMapEditWindow::on_EndEdit_editingFinished() {
  ReadAreaAddress(EndEdit->text(), 1, &End);
  UpdateFields();
}

void ZvMapEditWindow::on_SizeEdit_editingFinished() {
  const QByteArray typed = SizeEdit->text().trimmed().toLocal8Bit();
  uint64_t size = 0;
  std::string refusal;
  if (!ReadHexNumber(std::string_view(typed.constData(), size_t(typed.size())), &size)) {
    ZvPrint("Memory map: Invalid hex number: '%.200s'\n", typed.constData());
  } else if (!CheckRangeOn(AreaTarget(), Start.Kind, Start.Value, size ? size : 1, RangeRules{}, nullptr, &refusal)) {
    ZvPrint("Memory map: %.300s\n", refusal.c_str());
  } else {
    // Start 0x1000 with size 0x200 gives End 0x11FF. Size 0 puts End on Start, which UpdateFields
    // shows as 0 again.
    End = SdbLocation(Start.Kind, size ? uint32_t(Start.Value + size - 1) : Start.Value);
  }
  EndEdit->setText(LocationText(End));
  // Also runs after a refusal, where End is unchanged, so the size typed is replaced by the one
  // that applies.
  UpdateFields();
}

void ZvMapEditWindow::on_OffsetEdit_editingFinished() {
  QString text = OffsetEdit->text().trimmed();
  bool negative = text.startsWith('-');
  if (negative || text.startsWith('+')) text.remove(0, 1);
  const uint32_t magnitude = text.toUInt(nullptr, 16);
  // Subtracting from 0u gives the two's complement: "-1000" is stored as 0xFFFFF000, which
  // UpdateFields turns back into a negative number. Text that is not a hex number reads as 0.
  Offset = SdbLocation(1, negative ? 0u - magnitude : magnitude);
  UpdateFields();
}
