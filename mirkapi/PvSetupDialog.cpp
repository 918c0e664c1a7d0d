// PvSetup: the library's own settings dialog, a Qt dialog shown from inside the library.
// Probes are opened only briefly (to read or write their settings and to flash their
// LED), so the dialog never holds a probe while it waits for the user.
#include "PvSetupDialog.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "PvCore.h"
#include "Win32Error.h"
#include "ZvResources.h"

namespace pv::setup {

// Reads digits up to the first character that is not a hex digit and reports no error: null, an
// empty text or a text without a leading digit gives 0. The prefix is looked for only with Base 0,
// so "0x1F" then gives 31 and "31" gives 31 too.
uint32_t ParseNumber(const char* Text, int Base) {
  if (!Text) return 0;
  if (Base == 0) {
    Base = 10;
    if (Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X')) {
      Base = 16;
      Text += 2;
    }
  }
  uint32_t value = 0;
  for (; *Text; ++Text) {
    const char c = *Text;
    uint32_t digit;
    if (c >= '0' && c <= '9')
      digit = uint32_t(c - '0');
    else if (c >= 'a' && c <= 'f')
      digit = uint32_t(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      digit = uint32_t(c - 'A' + 10);
    else
      break;
    // Unsigned arithmetic: a number too large for 32 bits wraps modulo 2^32 instead of failing.
    value = value * uint32_t(Base) + digit;
  }
  return value;
}

namespace {
// Returned for interface 0 and for unknown values; FillFrequencies takes an empty list as "N/A"
// and Apply then leaves the stored clock alone.
const std::vector<FrequencyEntry> kNone;
// The position in a list is also the row in the frequency box: Apply turns the row back into
// Clock, and FrequencyIndex names its fallback rows by number. Reordering or inserting entries
// means changing those numbers too.
const std::vector<FrequencyEntry> kFiveWire = {
    {"100 kHz", 100000}, {"500 kHz", 500000}, {"1 MHz", 1000000}, {"2 MHz", 2000000},
    {"3 MHz", 3000000},  {"4 MHz", 4000000},  {"5 MHz", 5000000}, {"6 MHz", 6000000},
    {"7 MHz", 7000000},  {"8 MHz", 8000000},  {"9 MHz", 9000000}, {"10 MHz", 10000000},
    {"Max", 0}};
// The texts name the crystal; Clock is the 1-wire clock in units of 10 Hz.
const std::vector<FrequencyEntry> kOneWire = {
    {"9.216 MHz", 921600}, {"10.368 MHz", 1036800}, {"12 MHz", 1200000}, {"12.288 MHz", 1228800}};
const std::vector<FrequencyEntry> kSwd = {{"Max", 0},          {"16 kHz", 16384},   {"32 kHz", 32768},
                                          {"1 MHz", 1000000},  {"2 MHz", 2000000},  {"3 MHz", 3000000},
                                          {"4 MHz", 4000000},  {"5 MHz", 5000000}};
}  // namespace

// Interface is the value stored in the probe, which is also the row of the interface box. The
// lists are constants, so callers may keep the reference.
const std::vector<FrequencyEntry>& FrequencyList(uint32_t Interface) {
  switch (Interface) {
    case 1: return kFiveWire;
    case 2:
    case 3: return kOneWire;
    case 4: return kSwd;
  }
  return kNone;
}

// Finds the row whose Clock matches exactly, otherwise the interface's fallback row. For interface
// 1, 5000000 gives row 6, while 2500000 is not listed and gives row 3. Only an interface without a
// list gives -1.
int FrequencyIndex(uint32_t Interface, uint32_t Clock) {
  const auto& list = FrequencyList(Interface);
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i].Clock == Clock) return int(i);
  switch (Interface) {
    case 1: return 3;  // "2 MHz"
    case 2:
    case 3: return 1;  // "10.368 MHz"
    case 4: return 0;  // "Max"
  }
  return -1;
}

// The row is the stored JtagInterface value itself, whereas the CPU and module rows below are
// stored one higher: "Cortex-M" is row 2 and is stored as 3.
const char* const kInterfaceTexts[5] = {"Auto", "5-wire JTAG", "1-wire/classic", "1-wire/extended", "2-wire/SWD"};
const char* const kCpuTexts[5] = {"NSC CR16C", "M8051EW", "Cortex-M", "MIPS M14K", "Xtensa"};
const char* const kModuleTexts[5] = {"NSC SDI+", "OCI/EWARP", "ARM SWD", "MIPS EJTAG", "JTAG/OCD"};

// Builds the three columns of one list row from a cached slot. False means the slot gets no row,
// and Texts is then left as it was.
bool RowTexts(const SetupEntry& E, std::string Texts[3]) {
  char text[300];
  if (E.Status == kPvOk) {
    std::snprintf(text, sizeof text, "%04d", int(E.Info.Serial));
    Texts[0] = text;
    if (E.PortName[0])
      std::snprintf(text, sizeof text, "Ready (%s)", E.PortName);
    else
      std::snprintf(text, sizeof text, "Ready");
    Texts[1] = text;
    // The length is bounded by the array because the version text may fill it without a
    // terminating zero.
    Texts[2].assign(E.Info.Version, strnlen(E.Info.Version, sizeof E.Info.Version));
    return true;
  }
  if (E.Status == kPvBusy) {
    Texts[0] = "?";
    Texts[1] = "In use";
    Texts[2] = "?";
    return true;
  }
  if (E.Status == kPvNoProbe || E.Status == kPvHandedToUpdater || E.Status == 0xFFFFFFFF) return false;
  std::snprintf(text, sizeof text, "Error 0x%X", E.Status);
  Texts[0] = "?";
  Texts[1] = text;
  Texts[2] = "?";
  return true;
}

namespace {

// PvSetup sets this before it builds the dialog, because the constructor reads it to decide
// whether the serial number controls are visible.
bool StandAlone = false;
// Kept outside the dialog so that the COM port note appears once per process, not once per dialog.
bool RamBusNoteShown = false;

class SetupDialog;
// Held while OpenDialog is read and used, not just while it is read: the destructor takes the same
// lock, so the dialog cannot go away while DialogCallback is posting to it.
std::mutex DialogLock;
SetupDialog* OpenDialog = nullptr;  // under DialogLock

// Refresh empties the display and starts a timer, Fill then reads the probes into Cache and picks
// a row, and ShowSlot copies that slot's entry into the controls. Apply goes the other way, from
// the controls into Cache and on to the probe. All of this runs on the dialog's thread; other
// threads reach it only through DialogCallback.
class SetupDialog : public QDialog {
 public:
  SetupDialog(QWidget* Owner, int32_t Selection);
  ~SetupDialog() override;
  // A serial number, or -1 for any device. Only the OK button changes it; PvSetup reads it after
  // the dialog has closed.
  int32_t SelectionResult;
  // A probe came or went (the dialog's own event callback, any thread): refresh soon.
  void ProbesChanged() { RefreshTimer->start(100); }

 protected:
  // Escape arrives here as well. Result 1 makes PvSetup copy SelectionResult back, which without
  // OK is still the value the caller passed in.
  void reject() override { done(1); }  // the close box
  // Focus entering the address edit enables "&Apply" (the user is about to change it).
  bool eventFilter(QObject* Watched, QEvent* Event) override {
    if (Watched == AddressEdit && Event->type() == QEvent::FocusIn) ApplyButton->setEnabled(true);
    return QDialog::eventFilter(Watched, Event);
  }

 private:
  void ResetControls();
  void Refresh();
  void Fill();
  void ShowSlot(int Slot);
  void FillFrequencies(uint32_t Interface, uint32_t Clock);
  void ShowUart(uint32_t Mode);
  void ShowAddress(uint32_t Address);
  void Apply();
  void SetSerial();
  void CpuChanged(int Index);
  void Led(int Slot, int32_t Mode);

  // Indexed by the slot number PvOpenDeviceByIndex takes, not by list row. Slots without a probe
  // get no row, so each list item carries its slot in Qt::UserRole.
  SetupEntry Cache[10];
  // The slot shown in the controls, or -1 while there is none, as between Refresh and Fill; Apply
  // and SetSerial then write nothing.
  int Selected = -1;
  // Slots that opened or are in use elsewhere, counted by Fill to decide whether "Use any device"
  // is offered.
  int Count = 0;
  QTimer* RefreshTimer;
  QTimer* FillTimer;
  QTreeWidget* List;
  QRadioButton* AnyButton;
  QRadioButton* SelectedButton;
  QLabel* InterfaceLabel;
  QComboBox* InterfaceCombo;
  QLabel* FrequencyLabel;
  QComboBox* FrequencyCombo;
  QLabel* CpuLabel;
  QComboBox* CpuCombo;
  QLabel* ModuleLabel;
  QComboBox* ModuleCombo;
  QCheckBox* RamBusCheck;
  QLabel* AddressLabel;
  QLineEdit* AddressEdit;
  QCheckBox* UartCheck;
  // Button i stands for UART mode i + 1.
  QRadioButton* UartButtons[5];
  QPushButton* ApplyButton;
  QLineEdit* SerialEdit;
  QPushButton* SerialButton;
};

// Returns the widget with its own type, so that creating, naming and storing it fit in one
// expression.
template <typename T>
T* Named(T* W, const char* Name) {
  W->setObjectName(Name);
  return W;
}

SetupDialog::SetupDialog(QWidget* Owner, int32_t Selection) : QDialog(Owner), SelectionResult(Selection) {
  setObjectName("PvSetupDialog");
  setWindowTitle("Zorvan ICE Setup 2.02");
  ZvInitResources();
  setWindowIcon(QIcon(":/Box.ico"));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  RefreshTimer = new QTimer(this);
  // Starting a running timer restarts it, so several probe changes less than 100 ms apart end in
  // one Refresh.
  RefreshTimer->setSingleShot(true);
  connect(RefreshTimer, &QTimer::timeout, this, [this] { Refresh(); });
  FillTimer = new QTimer(this);
  FillTimer->setSingleShot(true);
  connect(FillTimer, &QTimer::timeout, this, [this] { Fill(); });

  auto* top = new QHBoxLayout(this);
  auto* selection = Named(new QGroupBox("Device Selection", this), "DeviceSelectionGroup");
  auto* selLayout = new QVBoxLayout(selection);
  auto* hint = new QLabel("Click a device in the list. The LED on the device will flash fast.", selection);
  hint->setWordWrap(true);
  selLayout->addWidget(hint);
  List = Named(new QTreeWidget(selection), "DeviceList");
  List->setHeaderLabels({"Serial #", "Status", "Software"});
  List->setColumnWidth(0, 65);
  List->setColumnWidth(1, 100);
  List->setColumnWidth(2, 75);
  List->setRootIsDecorated(false);
  List->setSelectionMode(QAbstractItemView::SingleSelection);
  List->setSelectionBehavior(QAbstractItemView::SelectRows);
  selLayout->addWidget(List, 1);
  AnyButton = Named(new QRadioButton("Use any device", selection), "AnyButton");
  SelectedButton = Named(new QRadioButton("Use selected device", selection), "SelectedButton");
  selLayout->addWidget(AnyButton);
  selLayout->addWidget(SelectedButton);
  selection->setMinimumWidth(290);
  top->addWidget(selection, 4);

  auto* setup = Named(new QGroupBox("Device Setup", this), "DeviceSetupGroup");
  auto* grid = new QGridLayout(setup);
  // Adds one labelled row and returns its combo box; the label goes out through the reference
  // because the dialog enables and disables it along with the box.
  auto combo = [&](int Row, const char* Text, const char* LabelName, const char* Name, QLabel*& Label) {
    Label = Named(new QLabel(Text, setup), LabelName);
    auto* c = Named(new QComboBox(setup), Name);
    grid->addWidget(Label, Row, 0);
    grid->addWidget(c, Row, 1, 1, 2);
    return c;
  };
  InterfaceCombo = combo(0, "JTAG interface", "InterfaceLabel", "InterfaceCombo", InterfaceLabel);
  FrequencyCombo = combo(1, "Frequency", "FrequencyLabel", "FrequencyCombo", FrequencyLabel);
  CpuCombo = combo(2, "CPU", "CpuLabel", "CpuCombo", CpuLabel);
  ModuleCombo = combo(3, "Debug module", "ModuleLabel", "ModuleCombo", ModuleLabel);
  for (const char* t : kInterfaceTexts) InterfaceCombo->addItem(t);
  for (const char* t : kCpuTexts) CpuCombo->addItem(t);
  for (const char* t : kModuleTexts) ModuleCombo->addItem(t);
  RamBusCheck = Named(new QCheckBox("Map COM port to RamBus", setup), "RamBusCheck");
  grid->addWidget(RamBusCheck, 4, 0, 1, 3);
  AddressLabel = Named(new QLabel("Address", setup), "AddressLabel");
  AddressEdit = Named(new QLineEdit(setup), "AddressEdit");
  AddressEdit->setMaxLength(20);
  grid->addWidget(AddressLabel, 5, 0, Qt::AlignRight);
  grid->addWidget(AddressEdit, 5, 1);
  UartCheck = Named(new QCheckBox("Single-wire UART", setup), "UartCheck");
  grid->addWidget(UartCheck, 6, 0, 1, 3);
  const char* uartTexts[5] = {"Always enabled", "Enable when DTR high", "Enable when DTR low",
                              "Enable when RTS high", "Enable when RTS low"};
  const char* uartNames[5] = {"UartAlwaysButton", "UartDtrHighButton", "UartDtrLowButton", "UartRtsHighButton",
                              "UartRtsLowButton"};
  auto* uartGroup = new QButtonGroup(this);
  for (int i = 0; i < 5; ++i) {
    UartButtons[i] = Named(new QRadioButton(uartTexts[i], setup), uartNames[i]);
    uartGroup->addButton(UartButtons[i]);
    grid->addWidget(UartButtons[i], 7 + i, 0, 1, 3);
    // The clicked signal, like activated on the combo boxes, comes from the user and not from
    // setChecked or setCurrentIndex. Filling the controls from a probe therefore leaves Apply
    // disabled.
    connect(UartButtons[i], &QRadioButton::clicked, this, [this] { ApplyButton->setEnabled(true); });
  }
  grid->setRowStretch(12, 1);
  top->addWidget(setup, 3);

  auto* buttons = new QVBoxLayout;
  auto* ok = Named(new QPushButton("&OK", this), "OkButton");
  auto* close = Named(new QPushButton("&Close", this), "CloseButton");
  ApplyButton = Named(new QPushButton("&Apply", this), "ApplyButton");
  auto* refresh = Named(new QPushButton("R&efresh", this), "RefreshButton");
  ok->setDefault(true);
  for (QPushButton* b : {ok, close, ApplyButton, refresh}) buttons->addWidget(b);
  buttons->addStretch(1);
  SerialEdit = Named(new QLineEdit(this), "SerialEdit");
  SerialEdit->setMaxLength(20);
  SerialButton = Named(new QPushButton("Set Serial #", this), "SetSerialButton");
  buttons->addWidget(SerialEdit);
  buttons->addWidget(SerialButton);
  top->addLayout(buttons);
  resize(720, 300);

  // The settings are written before the selection is worked out. If "Use selected device" is
  // checked but no slot is shown, SelectionResult keeps the value passed in.
  connect(ok, &QPushButton::clicked, this, [this] {
    Apply();
    if (AnyButton->isChecked())
      SelectionResult = -1;
    else if (Selected >= 0)
      SelectionResult = int32_t(Cache[Selected].Info.Serial);
    done(1);
  });
  // Result 2 makes PvSetup leave the caller's selection untouched; settings already applied stay
  // in the probe.
  connect(close, &QPushButton::clicked, this, [this] { done(2); });
  // Reading the probes again shows what they really hold, since Apply does not report a failed
  // write.
  connect(ApplyButton, &QPushButton::clicked, this, [this] {
    Apply();
    Refresh();
  });
  connect(refresh, &QPushButton::clicked, this, [this] { Refresh(); });
  connect(SerialButton, &QPushButton::clicked, this, [this] { SetSerial(); });
  // Item is null when the list loses its current row. The comparison with Selected avoids
  // reloading the controls, and losing unsaved edits, for the slot already shown.
  connect(List, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* Item) {
    if (!Item) return;
    const int slot = Item->data(0, Qt::UserRole).toInt();
    if (slot != Selected) ShowSlot(slot);
  });
  // The probe's own clock is offered to the new list and kept if listed there. With 2000000,
  // changing to 2-wire/SWD selects "2 MHz", while changing to a 1-wire interface falls back to
  // "10.368 MHz".
  connect(InterfaceCombo, QOverload<int>::of(&QComboBox::activated), this, [this](int Index) {
    const uint32_t clock = Selected >= 0 ? Cache[Selected].Interface.Clock : 0;
    FillFrequencies(uint32_t(Index), clock);
    ApplyButton->setEnabled(true);
  });
  connect(FrequencyCombo, QOverload<int>::of(&QComboBox::activated), this, [this] { ApplyButton->setEnabled(true); });
  connect(CpuCombo, QOverload<int>::of(&QComboBox::activated), this, [this](int Index) { CpuChanged(Index); });
  connect(RamBusCheck, &QCheckBox::clicked, this, [this](bool On) {
    if (On) {
      ShowAddress(Selected >= 0 ? Cache[Selected].RamBus.Address : 0);
    } else {
      AddressLabel->setEnabled(false);
      AddressEdit->setEnabled(false);
    }
    ApplyButton->setEnabled(true);
    if (!RamBusNoteShown) {
      RamBusNoteShown = true;
      auto* note = new QMessageBox(QMessageBox::Information, "RamBus Mapping",
                                   "COM port must be closed before changes takes effect.", QMessageBox::Ok, this);
      note->setObjectName("RamBusNote");
      // open returns at once, so the box has to delete itself when the user closes it.
      note->setAttribute(Qt::WA_DeleteOnClose);
      note->open();
    }
  });
  AddressEdit->installEventFilter(this);
  connect(UartCheck, &QCheckBox::clicked, this, [this](bool On) {
    // Mode 1 preselects "Always enabled"; 7 lies outside 1 to 5 and so means off.
    ShowUart(On ? 1 : 7);
    ApplyButton->setEnabled(true);
  });

  SerialEdit->setVisible(StandAlone);
  SerialButton->setVisible(StandAlone);
  ResetControls();
  {
    // Published only now that RefreshTimer exists, because from here on a probe event can lead to
    // ProbesChanged.
    std::lock_guard<std::mutex> g(DialogLock);
    OpenDialog = this;
  }
  Refresh();
}

// Runs before the members and the Qt base go away. Calls already queued for the dialog are dropped
// by Qt when the object is destroyed.
SetupDialog::~SetupDialog() {
  std::lock_guard<std::mutex> g(DialogLock);
  if (OpenDialog == this) OpenDialog = nullptr;
}

// Puts the controls in the state for no probe; ShowSlot enables what applies to its slot. The
// module box is not enabled again there: it only displays the stored module or the one CpuChanged
// derives.
void SetupDialog::ResetControls() {
  InterfaceCombo->setCurrentIndex(0);
  CpuCombo->setCurrentIndex(0);
  ModuleCombo->setCurrentIndex(0);
  FrequencyCombo->clear();
  FrequencyCombo->addItem("N/A");
  for (QWidget* w : {static_cast<QWidget*>(InterfaceLabel), static_cast<QWidget*>(InterfaceCombo),
                     static_cast<QWidget*>(FrequencyLabel), static_cast<QWidget*>(FrequencyCombo),
                     static_cast<QWidget*>(CpuLabel), static_cast<QWidget*>(CpuCombo),
                     static_cast<QWidget*>(ModuleLabel), static_cast<QWidget*>(ModuleCombo),
                     static_cast<QWidget*>(RamBusCheck), static_cast<QWidget*>(AddressLabel),
                     static_cast<QWidget*>(AddressEdit)})
    w->setEnabled(false);
  RamBusCheck->setChecked(false);
  UartCheck->setChecked(false);
  UartCheck->setVisible(false);
  UartCheck->setEnabled(false);
  for (QRadioButton* b : UartButtons) {
    b->setVisible(false);
    b->setEnabled(false);
  }
  ApplyButton->setEnabled(false);
}

void SetupDialog::Refresh() {
  Selected = -1;
  Count = 0;
  Cache[0].Status = 0xFFFFFFFF;
  {
    // Clearing the list would otherwise emit currentItemChanged while the dialog is being reset.
    QSignalBlocker block(List);
    List->clear();
  }
  ResetControls();
  // The probes are read from the timer rather than here, so the event loop can paint the emptied
  // list before Fill blocks on them.
  FillTimer->start(100);
}

// PvGetConfig fills a general block, from which the specific one is copied; Block must be plain
// data no larger than PvConfigBlock. If the read fails, the block stays zero except for its Id,
// which the dialog shows as default settings.
template <typename Block>
void ReadBlock(Block& B, uint32_t Id) {
  std::memset(&B, 0, sizeof B);
  B.Id = Id;
  PvConfigBlock block{};
  block.Id = Id;
  uint32_t size = sizeof B;
  if (PvGetConfig(&block, &size) == kPvOk) std::memcpy(&B, &block, sizeof B);
  B.Id = Id;
}

// The calls between open and close take no handle and act on the opened probe, so each slot is
// closed before the next is opened. The list is built only after all ten slots are cached.
void SetupDialog::Fill() {
  for (int slot = 0; slot < 10; ++slot) {
    SetupEntry& e = Cache[slot];
    e.Status = PvOpenDeviceByIndex(slot);
    if (e.Status != kPvOk) {
      // A probe in use elsewhere still counts as present, though its settings cannot be read.
      if (e.Status == kPvBusy) ++Count;
      // Cast to int32_t this is -1, the value for any device.
      e.Info.Serial = 0xFFFFFFFF;
      continue;
    }
    ++Count;
    e.Status = PvGetDeviceInfo(&e.Info);
    if (e.Status == kPvOk) {
      ReadBlock(e.Interface, kPvCfgInterface);
      ReadBlock(e.RamBus, kPvCfgRamBusPort);
      ReadBlock(e.Uart, kPvCfgMonitorUart);
      e.PortName[0] = 0;
      (void)PvGetDevicePortName(e.PortName);  // "" (unknown) when it fails
      e.PortName[sizeof e.PortName - 1] = 0;
    }
    // Also reached when PvGetDeviceInfo failed, since the open itself succeeded.
    PvCloseDevice();
  }
  {
    QSignalBlocker block(List);
    List->clear();
    for (int slot = 0; slot < 10; ++slot) {
      std::string texts[3];
      if (!RowTexts(Cache[slot], texts)) continue;
      auto* item = new QTreeWidgetItem(List, {QString::fromLocal8Bit(texts[0].c_str()),
                                              QString::fromLocal8Bit(texts[1].c_str()),
                                              QString::fromLocal8Bit(texts[2].c_str())});
      item->setData(0, Qt::UserRole, slot);
    }
  }
  // With fewer than two probes "any device" is unambiguous and may be chosen; from two on, one has
  // to be selected.
  if (Count < 2) {
    AnyButton->setEnabled(true);
    (SelectionResult == -1 ? AnyButton : SelectedButton)->setChecked(true);
  } else {
    SelectedButton->setChecked(true);
    AnyButton->setEnabled(false);
  }
  QTreeWidgetItem* pick = nullptr;
  for (int row = 0; row < List->topLevelItemCount() && !pick; ++row) {
    QTreeWidgetItem* item = List->topLevelItem(row);
    const int slot = item->data(0, Qt::UserRole).toInt();
    // Without a wanted serial number the first row is taken, even one that is in use. Otherwise
    // only a readable probe with that number matches, and if there is none no row is selected.
    if (SelectionResult == -1 || (Cache[slot].Status == kPvOk && int32_t(Cache[slot].Info.Serial) == SelectionResult))
      pick = item;
  }
  if (pick) {
    // The signal is held back and ShowSlot called directly, so the slot is shown exactly once.
    QSignalBlocker block(List);
    List->setCurrentItem(pick);
    ShowSlot(pick->data(0, Qt::UserRole).toInt());
  } else {
    // No probe to show (none attached, or not the host's): no serial number to set.
    SerialEdit->setText("N/A");
    SerialButton->setEnabled(false);
  }
}

void SetupDialog::Led(int Slot, int32_t Mode) {
  // Lets ShowSlot pass Selected unchecked when no slot was shown before.
  if (Slot < 0) return;
  if (PvOpenDeviceByIndex(Slot) != kPvOk) return;
  PvLedControl(Mode);
  PvCloseDevice();
}

void SetupDialog::FillFrequencies(uint32_t Interface, uint32_t Clock) {
  FrequencyCombo->clear();
  const auto& list = FrequencyList(Interface);
  if (list.empty()) {
    FrequencyCombo->addItem("N/A");
    FrequencyLabel->setEnabled(false);
    FrequencyCombo->setEnabled(false);
    return;
  }
  for (const FrequencyEntry& f : list) FrequencyCombo->addItem(f.Text);
  // FrequencyIndex falls back to a listed row, so with a list that is not empty this selects an
  // entry.
  FrequencyCombo->setCurrentIndex(FrequencyIndex(Interface, Clock));
  FrequencyLabel->setEnabled(true);
  FrequencyCombo->setEnabled(true);
}

void SetupDialog::ShowAddress(uint32_t Address) {
  AddressLabel->setEnabled(true);
  AddressEdit->setEnabled(true);
  // Hex without a prefix, the form Apply reads back with base 16: 0x2000 is shown as "2000".
  AddressEdit->setText(QString::asprintf("%X", Address));
  AddressEdit->end(false);
}

void SetupDialog::ShowUart(uint32_t Mode) {
  UartCheck->setVisible(true);
  UartCheck->setEnabled(true);
  // Only the low three bits hold the mode. 0x0B gives 3, which checks the third button, "Enable
  // when DTR low"; 0, 6 and 7 show the UART as off.
  const uint32_t m = Mode % 8;
  const bool on = m >= 1 && m <= 5;
  UartCheck->setChecked(on);
  for (int i = 0; i < 5; ++i) {
    UartButtons[i]->setVisible(true);
    UartButtons[i]->setEnabled(on);
  }
  if (on) UartButtons[m - 1]->setChecked(true);
}

// Starts from ResetControls so that nothing of the previous slot remains, and a slot that could
// not be read stays disabled with serial number "N/A".
void SetupDialog::ShowSlot(int Slot) {
  ResetControls();
  const SetupEntry& e = Cache[Slot];
  if (e.Status != kPvOk) {
    SerialEdit->setText("N/A");
    SerialButton->setEnabled(false);
  } else {
    SerialEdit->setText(QString::asprintf("%04d", int(e.Info.Serial)));
    SerialEdit->end(false);
    SerialButton->setEnabled(true);
    InterfaceLabel->setEnabled(true);
    InterfaceCombo->setEnabled(true);
    const uint32_t jtag = e.Interface.JtagInterface <= 4 ? e.Interface.JtagInterface : 0;
    InterfaceCombo->setCurrentIndex(int(jtag));
    // Interface 0 has no frequencies, so the "N/A" from ResetControls stays.
    if (jtag >= 1) FillFrequencies(jtag, e.Interface.Clock);
    CpuLabel->setEnabled(true);
    CpuCombo->setEnabled(true);
    // Stored values count from 1; 0 or an unknown value leaves the first row selected.
    if (e.Interface.ProbeCpu >= 1 && e.Interface.ProbeCpu <= 5) CpuCombo->setCurrentIndex(int(e.Interface.ProbeCpu) - 1);
    if (e.Interface.ProbeModule >= 1 && e.Interface.ProbeModule <= 5)
      ModuleCombo->setCurrentIndex(int(e.Interface.ProbeModule) - 1);
    RamBusCheck->setEnabled(true);
    // The mapping counts as on only when both the mode and flag 0x2 are set; Apply changes the two
    // together.
    if (e.RamBus.Mode != 0 && (e.RamBus.Flags & 0x2)) {
      RamBusCheck->setChecked(true);
      ShowAddress(e.RamBus.Address);
    }
    if (e.Info.Serial < 2000) ShowUart(e.Uart.UartMode);
  }
  // The old LED goes back to normal before the new one flashes, and Selected changes last because
  // it still names the old slot here.
  Led(Selected, 0);
  Led(Slot, 1);
  Selected = Slot;
}

// Choosing a CPU sets the matching module and interface. MIPS M14K, row 3, gives "MIPS EJTAG" and
// 5-wire JTAG at 2 MHz.
void SetupDialog::CpuChanged(int Index) {
  static const int kModuleOfCpu[5] = {0, 1, 2, 3, 4};
  if (Index < 0 || Index > 4) return;
  ModuleCombo->setCurrentIndex(kModuleOfCpu[Index]);
  if (Index == 0 || Index == 2) {  // CR16C, Cortex-M: automatic interface
    // An interface that already fits is left alone, which keeps the frequency the user chose for
    // it.
    if (InterfaceCombo->currentIndex() != 0) {
      InterfaceCombo->setCurrentIndex(0);
      FillFrequencies(0, 0);
    }
  } else if (InterfaceCombo->currentIndex() != 1) {  // 5-wire JTAG at 2 MHz
    InterfaceCombo->setCurrentIndex(1);
    // setCurrentIndex does not emit activated, so the frequency list has to be rebuilt explicitly.
    FillFrequencies(1, 2000000);
  }
  ApplyButton->setEnabled(true);
}

// Changes the blocks read by Fill instead of building new ones, so fields the dialog does not show
// go back to the probe as they were read. Nothing is written if the probe cannot be opened.
void SetupDialog::Apply() {
  if (Selected < 0) return;
  SetupEntry& e = Cache[Selected];
  int jtag = InterfaceCombo->currentIndex();
  if (jtag < 0 || jtag > 4) jtag = 0;
  e.Interface.Id = kPvCfgInterface;
  e.Interface.JtagInterface = uint32_t(jtag);
  const auto& list = FrequencyList(uint32_t(jtag));
  const int f = FrequencyCombo->currentIndex();
  // The row is valid only against the list of the chosen interface; for "N/A" the previous clock
  // is kept.
  if (!list.empty() && f >= 0 && size_t(f) < list.size()) e.Interface.Clock = list[size_t(f)].Clock;
  e.Interface.ProbeCpu = uint32_t(CpuCombo->currentIndex() + 1);
  e.Interface.ProbeModule = uint32_t(ModuleCombo->currentIndex() + 1);
  e.RamBus.Id = kPvCfgRamBusPort;
  if (RamBusCheck->isChecked()) {
    e.RamBus.Flags |= 0x2;
    e.RamBus.Mode = 2;
    e.RamBus.Address = ParseNumber(AddressEdit->text().left(20).toLatin1().constData(), 16);
  } else {
    e.RamBus.Flags &= ~0x2u;
    e.RamBus.Mode = 0;
  }
  e.Uart.Id = kPvCfgMonitorUart;
  uint32_t mode = 7;
  if (UartCheck->isChecked())
    for (int i = 0; i < 5; ++i)
      if (UartButtons[i]->isChecked()) mode = uint32_t(i + 1);
  // Replaces the low three bits and keeps the rest: 0x13 with the fourth button checked becomes
  // 0x14.
  e.Uart.UartMode = (e.Uart.UartMode & ~0x7u) | mode;
  if (PvOpenDeviceByIndex(Selected) != kPvOk) return;
  PvSetConfig(reinterpret_cast<const PvConfigBlock*>(&e.Interface), sizeof e.Interface);
  PvSetConfig(reinterpret_cast<const PvConfigBlock*>(&e.RamBus), sizeof e.RamBus);
  PvSetConfig(reinterpret_cast<const PvConfigBlock*>(&e.Uart), sizeof e.Uart);
  PvCloseDevice();
}

void SetupDialog::SetSerial() {
  // Base 0 accepts decimal or 0x notation, so "0x10" sets 16.
  const uint32_t number = ParseNumber(SerialEdit->text().left(20).toLatin1().constData(), 0);
  if (Selected >= 0 && PvOpenDeviceByIndex(Selected) == kPvOk) {
    PvConfigSerialNumber block{kPvCfgSerialNumber, number};
    PvSetConfig(reinterpret_cast<const PvConfigBlock*>(&block), sizeof block);
    PvCloseDevice();
  }
  // Done even if nothing was written, so the edit goes back to the number the probe reports.
  Refresh();
}

// The dialog's event callback, installed when the host gave none: probe arrivals and
// removals refresh the open dialog. It may run on the watcher's thread, and after the
// dialog is gone.
int32_t DialogCallback(uint32_t Kind, int32_t, const void*) {
  if (Kind != kPvEventArrived && Kind != kPvEventRemoved) return 0;
  std::lock_guard<std::mutex> g(DialogLock);
  // Queued so that the call runs on the dialog's thread, because a QTimer may only be started from
  // its own thread.
  if (SetupDialog* dialog = OpenDialog)
    QMetaObject::invokeMethod(dialog, [dialog] { dialog->ProbesChanged(); }, Qt::QueuedConnection);
  return 0;
}

// Owner: a QWidget* of this process as an integer, 0 for none, -1 for stand-alone; an
// integer that names no live widget is taken as none.
QWidget* OwnerWidget(intptr_t Owner) {
  if (Owner == 0 || Owner == -1) return nullptr;
  // The integer is only compared with the addresses of live widgets and never dereferenced, so a
  // stale value does no harm.
  for (QWidget* w : QApplication::allWidgets())
    if (reinterpret_cast<intptr_t>(w) == Owner) return w;
  return nullptr;
}

}  // namespace
}  // namespace pv::setup

using namespace pv;
using namespace pv::setup;

// Runs the dialog modally and returns kPvOk however the user closes it; only the value in
// Selection tells whether a choice was made.
PV_API uint32_t PvSetup(intptr_t Owner, int32_t* Selection) {
  if (!Selection) return kPvBadParameter;
  // A host without a widget application gets one for the dialog's lifetime.
  static int argc = 1;
  // Static because QApplication keeps a reference to argc and uses argv for as long as it lives.
  static char name[] = "MirkApi";
  static char* argv[] = {name, nullptr};
  // Declared before the dialog so that it is destroyed after it; widgets must not outlive their
  // application object.
  std::unique_ptr<QApplication> own;
  if (!QCoreApplication::instance()) own = std::make_unique<QApplication>(argc, argv);
  // A host running only a QCoreApplication or QGuiApplication cannot show widgets, and a second
  // application object is not allowed.
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return win32::kNotSupported;
  if (Owner == -1) StandAlone = true;
  PvEventCallback none = nullptr;
  // Installed only when no callback is set, so a host's own one is kept. It stays in place after
  // the dialog, where OpenDialog is null and it does nothing.
  Lib().Callback.compare_exchange_strong(none, &DialogCallback);
  int result;
  {
    SetupDialog dialog(OwnerWidget(Owner), *Selection);
    result = dialog.exec();
    if (result == 1) *Selection = dialog.SelectionResult;
  }
  // Puts the LEDs back to normal, as the slot shown last is still flashing when the dialog closes.
  // Slots that do not open are skipped.
  for (int32_t slot = 0; slot < 10; ++slot) {
    if (PvOpenDeviceByIndex(slot) != kPvOk) continue;
    PvLedControl(0);
    PvCloseDevice();
  }
  return kPvOk;
}
