// The Setup dialog's Interface page: the probe library, which probe, the JTAG interface
// and its clock. Every choice goes into ZvConfig at once; those that change the
// connection reconnect the target and switch the probe's LED on.
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cstring>

#include "ProbeBinding.h"
#include "ProbeConfig.h"
#include "TargetMemory.h"
#include "TargetTypes.h"
#include "ZvConfig.h"
#include "ZvPreferences.h"
#include "ZvSetupTexts.h"
#include "ZvSetupWindow.h"

namespace {
// One probe as the probe library reported it.
class ZvDeviceTreeItem : public QTreeWidgetItem {
 public:
  // Passing the tree to the base constructor appends the row and makes the tree its owner, so
  // DeviceTree->clear() deletes it. Columns 0 to 3 follow the header labels set in
  // BuildInterfacePage.
  ZvDeviceTreeItem(QTreeWidget* Tree, const ProbeListEntry& Entry) : QTreeWidgetItem(Tree), Probe(Entry) {
    setText(0, QString::fromStdString(ProbeSerialText(Probe.Serial)));
    setText(1, QString::fromStdString(ProbeStatusText(Probe.Status)));
    setText(2, QString::fromLocal8Bit(Probe.Version.c_str()));
    setText(3, QString::fromLocal8Bit(Probe.PortName.c_str()));
  }
  // Held by value, because the list that FillDeviceList reads the probes into is gone when that
  // method returns, while the click handlers still need the serial.
  ProbeListEntry Probe;
};

// The cast is unchecked: it holds because FillDeviceList fills the tree with rows of this class.
// The caller has to rule out a null item first.
uint32_t SerialOf(QTreeWidgetItem* Item) { return static_cast<ZvDeviceTreeItem*>(Item)->Probe.Serial; }

// Kinds that reach the probe through the probe interface library: 6, and 255, which a
// stored Zv4.ini reads back as 6.
bool ProbeLibraryKind(uint32_t Box) { return Box == kProbeMirk || Box == kProbeVelk; }
}  // namespace

// Builds the widgets without settings; FillInterfacePage brings those in. The object names recur
// in the slot names, as BoxCombo does in on_BoxCombo_currentIndexChanged, so a widget and its slot
// have to be renamed together.
QWidget* ZvSetupWindow::BuildInterfacePage() {
  auto* page = new QWidget;
  page->setObjectName("InterfacePage");
  auto* layout = new QVBoxLayout(page);
  auto* boxRow = new QHBoxLayout;
  BoxCombo = new QComboBox(page);
  BoxCombo->setObjectName("BoxCombo");
  BoxCombo->addItems({"Qel Pluvo", "External DLL"});
  BoxSetupButton = new QPushButton("&Setup...", page);
  BoxSetupButton->setObjectName("BoxSetupButton");
  boxRow->addWidget(BoxCombo, 1);
  boxRow->addWidget(BoxSetupButton);
  layout->addLayout(boxRow);

  BoxStack = new QStackedWidget(page);
  BoxStack->setObjectName("BoxStack");
  auto* pluvo = new QWidget;
  pluvo->setObjectName("PluvoPage");
  auto* grid = new QGridLayout(pluvo);
  // The two radio buttons share a parent, which makes them exclusive: checking one clears the
  // other, so the code below checks the wanted one and leaves the other to Qt.
  DevAnyButton = new QRadioButton("Use any device", pluvo);
  DevAnyButton->setObjectName("DevAnyButton");
  DevSelButton = new QRadioButton("Use selected device", pluvo);
  DevSelButton->setObjectName("DevSelButton");
  grid->addWidget(DevAnyButton, 0, 0, 1, 2);
  grid->addWidget(DevSelButton, 1, 0, 1, 2);
  DeviceTree = new QTreeWidget(pluvo);
  DeviceTree->setObjectName("DeviceTree");
  DeviceTree->setHeaderLabels({"#", "Status", "SW", "Port"});
  DeviceTree->setRootIsDecorated(false);
  DeviceTree->setUniformRowHeights(true);
  DeviceTree->setItemsExpandable(false);
  DeviceTree->setAllColumnsShowFocus(true);
  grid->addWidget(DeviceTree, 2, 0, 1, 2);
  AutoCheckBox = new QCheckBox("Automatic configuration", pluvo);
  AutoCheckBox->setObjectName("AutoCheckBox");
  grid->addWidget(AutoCheckBox, 3, 0, 1, 2);
  JtagLabel = new QLabel("JTAG:", pluvo);
  JtagLabel->setObjectName("JtagLabel");
  JtagCombo = new QComboBox(pluvo);
  JtagCombo->setObjectName("JtagCombo");
  // The order is fixed: a row's index plus 1 is its JtagIf value, so "2-wire, SWD" at index 3 is
  // stored as 4. A row inserted in between would shift the values after it.
  JtagCombo->addItems({"5-wire", "1-wire, short frames (slow)", "1-wire, long frames (fast)", "2-wire, SWD"});
  grid->addWidget(JtagLabel, 4, 0);
  grid->addWidget(JtagCombo, 4, 1);
  CrystalLabel = new QLabel("Crystal:", pluvo);
  CrystalLabel->setObjectName("CrystalLabel");
  CrystalCombo = new QComboBox(pluvo);
  CrystalCombo->setObjectName("CrystalCombo");
  grid->addWidget(CrystalLabel, 5, 0);
  grid->addWidget(CrystalCombo, 5, 1);
  grid->setColumnStretch(1, 1);
  BoxStack->addWidget(pluvo);

  auto* dll = new QWidget;
  dll->setObjectName("DllPage");
  auto* dllRow = new QHBoxLayout(dll);
  DllEdit = new QLineEdit(dll);
  DllEdit->setObjectName("DllEdit");
  // Leaves one byte for the terminating null. The limit counts characters, but one character may
  // take several bytes in the local encoding, so StoreDll measures the converted text again.
  DllEdit->setMaxLength(int(sizeof ZvConfig.Dll) - 1);
  DllBrowseButton = new QPushButton("&Browse...", dll);
  DllBrowseButton->setObjectName("DllBrowseButton");
  dllRow->addWidget(DllEdit, 1);
  dllRow->addWidget(DllBrowseButton);
  auto* dllPage = new QWidget;
  auto* dllLayout = new QVBoxLayout(dllPage);
  dllLayout->addWidget(dll);
  dllLayout->addStretch(1);
  // This becomes page 1 of the stack, just as the external DLL is index 1 of BoxCombo;
  // on_BoxCombo_currentIndexChanged relies on the two orders agreeing.
  BoxStack->addWidget(dllPage);
  layout->addWidget(BoxStack, 1);
  return page;
}

// Handlers that change a setting store it in ZvConfig before they call this, so that the new value
// is in place when ConnectTarget runs.
void ZvSetupWindow::Reconnect() {
  DisconnectTarget();
  ConnectTarget();
  PifLedControl(1);
}

// Runs the box handler again for the present choice. With index 0 that lists the probes anew and
// reconnects; with index 1 and the external box already in use it just shows the DLL path again.
void ZvSetupWindow::RefreshDeviceList() {
  if (PageList->currentRow() == 0) on_BoxCombo_currentIndexChanged(BoxCombo->currentIndex());
}

void ZvSetupWindow::FillInterfacePage() {
  PageGroup->setTitle("Interface");
  {
    const bool saved = HandlersEnabled;
    HandlersEnabled = false;
    BoxCombo->clear();
    BoxCombo->addItems({"Qel Pluvo/Zorvan ICE", "External DLL"});
    // Adding items to an empty combo box selects index 0. Going back to -1 makes the selection
    // below a real change, so its signal fires and on_BoxCombo_currentIndexChanged fills the rest
    // of the page. The handlers are off meanwhile, or the passing index 0 could change the box
    // kind and reconnect.
    BoxCombo->setCurrentIndex(-1);
    HandlersEnabled = saved;
  }
  // A box kind that matches neither branch leaves the combo box at -1, and ZvConfig.Box keeps its
  // value.
  if (ZvConfig.Box == kProbeExternal)
    BoxCombo->setCurrentIndex(1);
  else if (ProbeLibraryKind(ZvConfig.Box))
    BoxCombo->setCurrentIndex(0);
}

void ZvSetupWindow::on_BoxCombo_currentIndexChanged(int Index) {
  if (!HandlersEnabled) return;
  if (Index == 0) {
    // Both library kinds count as this box, so a stored 255 is neither overwritten nor a reason to
    // reconnect at this point.
    if (!ProbeLibraryKind(ZvConfig.Box)) {
      ZvConfig.Box = kProbeMirk;
      Reconnect();
    }
    BoxSetupButton->setVisible(ProbeSetupAvailable());
    // The stack emits currentChanged only when the page really changes. If page 0 is already
    // showing, the handler is called directly, so the JTAG controls match ZvConfig in both cases.
    if (BoxStack->currentIndex() != 0)
      BoxStack->setCurrentIndex(0);  // the page handler runs
    else
      on_BoxStack_currentChanged(0);
    FillDeviceList();
  } else if (Index == 1) {
    if (ZvConfig.Box != kProbeExternal) {
      ZvConfig.Box = kProbeExternal;
      DisconnectTarget();
      ConnectTarget();
    }
    BoxSetupButton->setVisible(false);
    BoxStack->setCurrentIndex(1);
    // The page handler sets this text only on a page change; setting it here covers the case that
    // page 1 was already showing.
    DllEdit->setText(QString::fromLocal8Bit(ZvConfig.Dll));
  }
}

void ZvSetupWindow::on_BoxStack_currentChanged(int Index) {
  if (Index == 1) {
    DllEdit->setText(QString::fromLocal8Bit(ZvConfig.Dll));
  } else if (Index == 0) {
    // Without the blocker, clearing the check box would run on_AutoCheckBox_stateChanged and so
    // ManualInterface a second time. A JtagIf of 0 means automatic configuration, any other value
    // a manual choice.
    QSignalBlocker block(AutoCheckBox);
    if (ZvConfig.JtagIf != 0) {
      AutoCheckBox->setChecked(false);
      ManualInterface();
    } else {
      AutoCheckBox->setChecked(true);
      for (QWidget* w : {static_cast<QWidget*>(JtagLabel), static_cast<QWidget*>(JtagCombo),
                         static_cast<QWidget*>(CrystalLabel), static_cast<QWidget*>(CrystalCombo)})
        w->setEnabled(false);
    }
  }
}

void ZvSetupWindow::on_BoxSetupButton_clicked(bool) {
  RequestProbeSetup(true);
  done(0);
}

// The manual branch of the automatic-configuration box: the interface of the CPU.
void ZvSetupWindow::ManualInterface() {
  // 3 is just a starting value for leaving automatic mode. The CPU branches below have the last
  // word: a Cortex-M ends with 4, while a CPU without a branch of its own keeps the 3.
  if (ZvConfig.JtagIf == 0) ZvConfig.JtagIf = 3;
  for (QWidget* w : {static_cast<QWidget*>(JtagLabel), static_cast<QWidget*>(JtagCombo),
                     static_cast<QWidget*>(CrystalLabel), static_cast<QWidget*>(CrystalCombo)})
    w->setEnabled(true);
  // Otherwise setCurrentIndex would run on_JtagCombo_currentIndexChanged, which writes JtagIf back
  // from the index and fills the clock list once more.
  QSignalBlocker block(JtagCombo);
  if (ZvConfig.Cpu == kCpuCortexM) {
    ZvConfig.JtagIf = 4;
    JtagCombo->setCurrentIndex(3);
  } else if (ZvConfig.Cpu == kCpuM14k || ZvConfig.Cpu == kCpuXtensa) {
    ZvConfig.JtagIf = 1;
    JtagCombo->setCurrentIndex(0);
  } else {
    // Only 2 and 3 survive here. A 4 left over from a Cortex-M becomes 3 and selects index 2, the
    // long frames; a 2 stays and selects index 1, the short frames.
    ZvConfig.JtagIf = ZvConfig.JtagIf == 2 ? 2 : 3;
    JtagCombo->setCurrentIndex(ZvConfig.JtagIf == 2 ? 1 : 2);
  }
  FillClockList(ZvConfig.JtagIf);
}

void ZvSetupWindow::on_AutoCheckBox_stateChanged(int State) {
  if (State == Qt::Checked) {
    if (ZvConfig.JtagIf != 0) {
      ZvConfig.JtagIf = 0;
      Reconnect();
    }
    for (QWidget* w : {static_cast<QWidget*>(JtagLabel), static_cast<QWidget*>(JtagCombo),
                       static_cast<QWidget*>(CrystalLabel), static_cast<QWidget*>(CrystalCombo)})
      w->setEnabled(false);
  } else if (State == Qt::Unchecked) {
    ManualInterface();
  }
}

void ZvSetupWindow::on_JtagCombo_currentIndexChanged(int Index) {
  if (Index < 0 || Index > 3) return;
  ZvConfig.JtagIf = uint32_t(Index + 1);
  FillClockList(ZvConfig.JtagIf);
}

void ZvSetupWindow::FillClockList(uint32_t JtagIf) {
  const ClockList* list = ClockListFor(JtagIf);
  if (!list) return;
  const bool saved = HandlersEnabled;
  // clear() and addItem() move the current index. With the handlers on,
  // on_CrystalCombo_currentIndexChanged could store such a passing entry as the clock and
  // reconnect.
  HandlersEnabled = false;
  CrystalLabel->setText(list->Label);
  CrystalCombo->clear();
  for (const ClockEntry& e : list->Entries) CrystalCombo->addItem(e.Text, e.Value);
  // The field pointer is used without a null test, so an interface that has a clock list must also
  // have a clock field.
  CrystalCombo->setCurrentIndex(ClockIndexOf(*list, *ClockFieldFor(JtagIf)));
  HandlersEnabled = saved;
}

void ZvSetupWindow::FillTckList() { FillClockList(1); }
void ZvSetupWindow::FillCrystalList() { FillClockList(3); }
void ZvSetupWindow::FillSwclkList() { FillClockList(4); }

void ZvSetupWindow::on_CrystalCombo_currentIndexChanged(int Index) {
  if (!HandlersEnabled) return;
  const ClockList* list = ClockListFor(ZvConfig.JtagIf);
  // The index is looked up in the list of the present JtagIf, which has to be the list the combo
  // box was filled from. That is why the methods that choose a manual interface refill it at once.
  if (!list || Index < 0 || size_t(Index) >= list->Entries.size()) return;
  uint32_t* field = ClockFieldFor(ZvConfig.JtagIf);
  const uint32_t value = list->Entries[size_t(Index)].Value;
  if (value != *field) {
    *field = value;
    Reconnect();
  }
}

void ZvSetupWindow::FillDeviceList() {
  DeviceTree->clear();
  std::vector<ProbeListEntry> probes;
  ListProbeDevices(probes);
  // The probes were listed before this reconnection, so the Status column shows their state from
  // before it.
  Reconnect();
  for (const ProbeListEntry& p : probes) {
    auto* item = new ZvDeviceTreeItem(DeviceTree, p);
    // 0xFFFFFFFF stands for "any device", so it is kept from matching a row.
    if (ZvConfig.PluvoSerial != 0xFFFFFFFF && p.Serial == ZvConfig.PluvoSerial) DeviceTree->setCurrentItem(item);
  }
  for (int c = 0; c < 3; ++c) DeviceTree->resizeColumnToContents(c);
  // With two or more probes "any device" would be ambiguous, so it is disabled. setChecked does
  // not emit clicked, so neither radio button handler runs and PluvoSerial stays unchanged.
  if (probes.size() < 2) {
    DevAnyButton->setEnabled(true);
    (ZvConfig.PluvoSerial == 0xFFFFFFFF ? DevAnyButton : DevSelButton)->setChecked(true);
  } else {
    DevSelButton->setChecked(true);
    DevAnyButton->setEnabled(false);
  }
}

void ZvSetupWindow::on_DevAnyButton_clicked(bool) {
  DeviceTree->setCurrentItem(nullptr);
  if (ZvConfig.PluvoSerial != 0xFFFFFFFF) {
    ZvConfig.PluvoSerial = 0xFFFFFFFF;
    Reconnect();
  }
}

void ZvSetupWindow::on_DevSelButton_clicked(bool) {
  QTreeWidgetItem* first = DeviceTree->topLevelItem(0);
  if (!first) return;
  if (SerialOf(first) != ZvConfig.PluvoSerial) {
    ZvConfig.PluvoSerial = SerialOf(first);
    Reconnect();
  }
}

void ZvSetupWindow::on_DeviceTree_itemClicked(QTreeWidgetItem* Item, int) {
  if (!Item || SerialOf(Item) == ZvConfig.PluvoSerial) return;
  ZvConfig.PluvoSerial = SerialOf(Item);
  // Checking the button from code does not emit clicked. If it did, on_DevSelButton_clicked would
  // replace the serial just stored with that of the first row.
  DevSelButton->setChecked(true);
  Reconnect();
}

void ZvSetupWindow::on_DeviceTree_itemDoubleClicked(QTreeWidgetItem* Item, int) {
  // The first click of a double click has normally gone through on_DeviceTree_itemClicked already;
  // the comparison then avoids a second reconnection before the dialog closes.
  if (Item && SerialOf(Item) != ZvConfig.PluvoSerial) {
    ZvConfig.PluvoSerial = SerialOf(Item);
    DevSelButton->setChecked(true);
    DisconnectTarget();
    ConnectTarget();
  }
  accept();
}

// A path that does not fit the field is refused: the field keeps its value and the edit
// shows it again.
static bool StoreDll(const QString& Text) {
  const QByteArray bytes = Text.toLocal8Bit();
  if (size_t(bytes.size()) >= sizeof ZvConfig.Dll) return false;
  // The extra byte is the null that QByteArray keeps behind its data. The size test above has made
  // sure that it fits too.
  std::memcpy(ZvConfig.Dll, bytes.constData(), size_t(bytes.size()) + 1);
  return true;
}

void ZvSetupWindow::on_DllEdit_editingFinished() {
  if (!StoreDll(DllEdit->text())) DllEdit->setText(QString::fromLocal8Bit(ZvConfig.Dll));
}

void ZvSetupWindow::on_DllBrowseButton_clicked(bool) {
  QFileDialog dialog(this);
  // The chooser's filter texts are kept here. Probe libraries on Linux are shared objects:
  // "Shared libraries (*.so)" is the Linux stand-in for a filter of "DLL files (*.dll)".
  dialog.setNameFilters({"Shared libraries (*.so)", "All files (*)"});
  dialog.selectNameFilter("Shared libraries (*.so)");
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setViewMode(QFileDialog::Detail);
  dialog.setOptions(QFileDialog::DontResolveSymlinks | QFileDialog::DontUseNativeDialog |
                    QFileDialog::DontUseCustomDirectoryIcons);
  dialog.selectFile(DllEdit->text());
  const QString file = ExecWithFolderHistory(dialog);
  if (file.isEmpty()) return;
  DllEdit->setText(file);
  // setText does not emit editingFinished, so the handler is called directly to store the chosen
  // path.
  on_DllEdit_editingFinished();
}
