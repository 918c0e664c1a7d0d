// PvSetup's dialog on virtual probes served in the test's process: the probe list, the
// settings of blocks 1-3 written to the probe and read back through the library, the
// serial number in stand-alone mode, the probe leaving while the dialog is open, and the
// plain rules behind the dialog's lists.
#include <QApplication>
#include <QFocusEvent>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QTreeWidget>

#include <unistd.h>

#include <functional>

#include "ProbeFixture.h"
#include "PvSetupDialog.h"

using namespace pv::setup;

namespace {

QApplication& App() {
  static int argc = 1;
  static char name[] = "mirkapi_setup_dialog_test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

QWidget* OpenSetupDialog() {
  QWidget* w = QApplication::activeModalWidget();
  return w && w->objectName() == "PvSetupDialog" ? w : nullptr;
}

template <typename T>
T* Find(QWidget* Dialog, const char* Name) {
  T* w = Dialog->findChild<T*>(Name);
  EXPECT_TRUE(w) << Name;
  return w;
}

// Runs the events until Done() holds (a minute at most: a hang guard, not a time goal).
// True once Done was seen true (asked again, a state that moves on could already have left).
bool Until(const std::function<bool()>& Done) {
  for (int i = 0; i < 1500; ++i) {
    if (Done()) return true;
    QApplication::processEvents(QEventLoop::AllEvents, 20), usleep(20000);
  }
  return Done();
}

// Runs PvSetup and, once its dialog is up, Script with the dialog; the script ends the
// dialog itself. Returns PvSetup's status.
uint32_t RunSetup(intptr_t Owner, int32_t* Selection, const std::function<void(QWidget*)>& Script) {
  bool ran = false;
  QTimer poll;
  poll.setInterval(20);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    QWidget* dialog = OpenSetupDialog();
    if (!dialog || ran) return;
    ran = true;
    poll.stop();
    Script(dialog);
  });
  poll.start();
  const uint32_t st = PvSetup(Owner, Selection);
  EXPECT_TRUE(ran);
  return st;
}

void Choose(QComboBox* Combo, int Index) {
  Combo->setCurrentIndex(Index);
  emit Combo->activated(Index);
}

template <typename Block>
Block ReadBack(uint32_t Id) {
  Block b{};
  PvConfigBlock block{};
  block.Id = Id;
  uint32_t size = sizeof b;
  EXPECT_EQ(PvOpenDeviceByIndex(0), 0u);
  EXPECT_EQ(PvGetConfig(&block, &size), 0u);
  PvCloseDevice();
  std::memcpy(&b, &block, sizeof b);
  return b;
}

class SetupDialogTest : public ProbeTest {
 protected:
  void SetUp() override {
    App();
    ProbeTest::SetUp();
  }
  // The dialog's list shows Rows rows.
  static bool Rows(QWidget* Dialog, int Count) {
    auto* list = Dialog->findChild<QTreeWidget*>("DeviceList");
    return Until([&] { return list->topLevelItemCount() == Count; });
  }
};

}  // namespace

TEST(SetupDialogRules, NumbersFrequenciesAndRows) {
  struct {
    const char* Text;
    int Base;
    uint32_t Value;
  } numbers[] = {{"1234", 0, 1234}, {"0x1F", 0, 0x1F}, {"0X1f", 0, 0x1F}, {"1F00", 16, 0x1F00},
                 {"12ab", 10, 1 * 1000 + 2 * 100 + 10 * 10 + 11}, {"42 x", 0, 42}, {"", 0, 0}, {"z", 16, 0}};
  for (const auto& n : numbers) EXPECT_EQ(ParseNumber(n.Text, n.Base), n.Value) << n.Text;

  struct {
    uint32_t Interface, Clock;
    const char* Shown;
  } clocks[] = {{1, 0, "Max"},           {1, 2500000, "2 MHz"},         {1, 100000, "100 kHz"},
                {2, 921600, "9.216 MHz"}, {3, 518400, "10.368 MHz"},    {4, 16384, "16 kHz"},
                {4, 12345, "Max"},        {4, 5000000, "5 MHz"}};
  for (const auto& c : clocks) {
    const int i = FrequencyIndex(c.Interface, c.Clock);
    ASSERT_GE(i, 0);
    EXPECT_STREQ(FrequencyList(c.Interface)[size_t(i)].Text, c.Shown) << c.Interface << " " << c.Clock;
  }
  EXPECT_TRUE(FrequencyList(0).empty());

  SetupEntry e;
  std::string t[3];
  e.Status = 0;
  e.Info.Serial = 42;
  std::strcpy(e.Info.Version, "2.31");
  std::strcpy(e.PortName, "/dev/pts/7");
  ASSERT_TRUE(RowTexts(e, t));
  EXPECT_EQ(t[0] + "|" + t[1] + "|" + t[2], "0042|Ready (/dev/pts/7)|2.31");
  e.PortName[0] = 0;
  RowTexts(e, t);
  EXPECT_EQ(t[1], "Ready");
  e.Status = 5;
  RowTexts(e, t);
  EXPECT_EQ(t[0] + "|" + t[1] + "|" + t[2], "?|In use|?");
  e.Status = 1460;
  RowTexts(e, t);
  EXPECT_EQ(t[1], "Error 0x5B4");
  for (uint32_t hidden : {2u, 234u}) {
    e.Status = hidden;
    EXPECT_FALSE(RowTexts(e, t));
  }
}

TEST_F(SetupDialogTest, ListsTheProbeAndWritesChangedBlocksToIt) {
  pvsim::VirtualProbe* probe = AddProbe("pvsim0", 3, [](pvsim::ProbeModel& m) { m.Serial = 42; });
  ASSERT_EQ(PvInit(nullptr), 0u);
  int32_t selection = 42;
  const uint32_t st = RunSetup(0, &selection, [&](QWidget* d) {
    ASSERT_TRUE(Rows(d, 1));
    auto* list = Find<QTreeWidget>(d, "DeviceList");
    EXPECT_EQ(list->topLevelItem(0)->text(0), "0042");
    EXPECT_TRUE(list->topLevelItem(0)->text(1).startsWith("Ready"));
    EXPECT_TRUE(Find<QRadioButton>(d, "SelectedButton")->isChecked());
    EXPECT_FALSE(Find<QLineEdit>(d, "SerialEdit")->isVisible());  // not stand-alone
    // The probe's block 1 as the virtual probe starts: 5-wire JTAG at "Max", Cortex-M, SWD.
    auto* jtag = Find<QComboBox>(d, "InterfaceCombo");
    auto* freq = Find<QComboBox>(d, "FrequencyCombo");
    EXPECT_EQ(jtag->currentText(), "5-wire JTAG");
    EXPECT_EQ(freq->currentText(), "Max");
    EXPECT_EQ(Find<QComboBox>(d, "CpuCombo")->currentText(), "Cortex-M");
    EXPECT_EQ(Find<QComboBox>(d, "ModuleCombo")->currentText(), "ARM SWD");
    EXPECT_FALSE(Find<QComboBox>(d, "ModuleCombo")->isEnabled());
    EXPECT_EQ(probe->With([](pvsim::ProbeModel& m) { return m.LedMode(); }), 1);  // flashing fast
    // A serial number below 2000 shows the UART options with block 3's mode (7: off).
    auto* uart = Find<QCheckBox>(d, "UartCheck");
    EXPECT_TRUE(uart->isVisible());
    EXPECT_FALSE(uart->isChecked());
    auto* apply = Find<QPushButton>(d, "ApplyButton");
    EXPECT_FALSE(apply->isEnabled());
    EXPECT_FALSE(d->windowIcon().isNull());

    Choose(jtag, 3);  // 1-wire/extended: the crystal list
    EXPECT_EQ(freq->currentText(), "10.368 MHz");
    Choose(freq, 3);  // 12.288 MHz
    uart->click();
    Find<QRadioButton>(d, "UartRtsLowButton")->click();
    Find<QCheckBox>(d, "RamBusCheck")->click();
    // The note comes once, window-modal; it does not hold the dialog.
    auto* note = d->findChild<QMessageBox*>("RamBusNote");
    ASSERT_TRUE(note);
    note->accept();
    auto* address = Find<QLineEdit>(d, "AddressEdit");
    EXPECT_TRUE(address->isEnabled());
    address->setText("1f00");
    EXPECT_TRUE(apply->isEnabled());
    apply->click();

    const auto b1 = ReadBack<PvConfigInterface>(kPvCfgInterface);
    EXPECT_EQ(b1.JtagInterface, 3u);
    EXPECT_EQ(b1.Clock, 1228800u);  // units of 10 Hz
    EXPECT_EQ(b1.ProbeCpu, 3u);
    EXPECT_EQ(b1.ProbeModule, 3u);
    const auto b2 = ReadBack<PvConfigRamBusPort>(kPvCfgRamBusPort);
    EXPECT_EQ(b2.Mode, 2u);
    EXPECT_EQ(b2.Flags & 2u, 2u);
    EXPECT_EQ(b2.Address, 0x1F00u);
    const auto b3 = ReadBack<PvConfigMonitorUart>(kPvCfgMonitorUart);
    EXPECT_EQ(b3.UartMode & 7u, 5u);
    EXPECT_EQ(b3.Baud, 115200u);  // untouched

    // After the refresh the dialog shows what the probe holds now.
    ASSERT_TRUE(Rows(d, 1));
    EXPECT_TRUE(Until([&] { return jtag->currentText() == "1-wire/extended"; }));
    EXPECT_EQ(freq->currentText(), "12.288 MHz");
    EXPECT_EQ(address->text(), "1F00");
    // Focus entering the address edit enables Apply.
    EXPECT_FALSE(apply->isEnabled());
    QFocusEvent focus(QEvent::FocusIn, Qt::TabFocusReason);
    QApplication::sendEvent(address, &focus);
    EXPECT_TRUE(apply->isEnabled());

    // A CPU change: CR16C takes the automatic interface; Close sends nothing.
    Choose(Find<QComboBox>(d, "CpuCombo"), 0);
    EXPECT_EQ(Find<QComboBox>(d, "ModuleCombo")->currentText(), "NSC SDI+");
    EXPECT_EQ(jtag->currentText(), "Auto");
    EXPECT_EQ(freq->currentText(), "N/A");
    Find<QPushButton>(d, "CloseButton")->click();
  });
  EXPECT_EQ(st, 0u);
  EXPECT_EQ(selection, 42);  // Close keeps the host's choice
  EXPECT_EQ(ReadBack<PvConfigInterface>(kPvCfgInterface).ProbeCpu, 3u);
  EXPECT_EQ(probe->With([](pvsim::ProbeModel& m) { return m.LedMode(); }), 0);

  // OK with "Use any device" gives -1.
  EXPECT_EQ(RunSetup(0, &selection, [&](QWidget* d) {
              ASSERT_TRUE(Rows(d, 1));
              Find<QRadioButton>(d, "AnyButton")->click();
              Find<QPushButton>(d, "OkButton")->click();
            }),
            0u);
  EXPECT_EQ(selection, -1);
}

TEST_F(SetupDialogTest, StandAloneSetsTheSerialNumberAndSurvivesTheProbeLeaving) {
  pvsim::VirtualProbe* probe = AddProbe("pvsim0", 3, [](pvsim::ProbeModel& m) { m.Serial = 4096; });
  ASSERT_EQ(PvInit(nullptr), 0u);  // no host callback: the dialog's own refreshes it
  QWidget owner;
  int32_t selection = -1;
  const uint32_t st = RunSetup(-1, &selection, [&](QWidget* d) {
    EXPECT_EQ(d->parentWidget(), nullptr);
    ASSERT_TRUE(Rows(d, 1));
    EXPECT_FALSE(Find<QCheckBox>(d, "UartCheck")->isVisible());  // serial 2000 or more
    auto* serial = Find<QLineEdit>(d, "SerialEdit");
    EXPECT_TRUE(serial->isVisible());
    EXPECT_EQ(serial->text(), "4096");
    serial->setText("0x55");
    Find<QPushButton>(d, "SetSerialButton")->click();
    EXPECT_EQ(probe->With([](pvsim::ProbeModel& m) { return m.Serial; }), 0x55u);
    auto* list = Find<QTreeWidget>(d, "DeviceList");
    EXPECT_TRUE(Until([&] { return list->topLevelItemCount() == 1 && list->topLevelItem(0)->text(0) == "0085"; }));

    probe->Unplug();
    ASSERT_TRUE(Rows(d, 0));  // the removal refreshed the list
    EXPECT_FALSE(Find<QComboBox>(d, "InterfaceCombo")->isEnabled());
    EXPECT_TRUE(Until([&] { return serial->text() == "N/A"; })) << serial->text().toStdString();
    EXPECT_FALSE(Find<QPushButton>(d, "SetSerialButton")->isEnabled());
    Find<QPushButton>(d, "ApplyButton")->click();  // nothing selected, nothing sent
    probe->Plug();
    ASSERT_TRUE(Rows(d, 1));
    Find<QPushButton>(d, "OkButton")->click();
  });
  EXPECT_EQ(st, 0u);
  EXPECT_EQ(selection, -1);
  // Arrivals after the dialog is gone reach its callback and are ignored: the removal is
  // seen first, then the arrival, so that the count seen is not the one from before.
  auto devices = [] {
    PvDeviceEntry e[10];
    uint32_t n = 10;
    return PvGetDevices(e, &n) == 0 ? int(n) : -1;
  };
  probe->Unplug();
  EXPECT_TRUE(Until([&] { return devices() == 0; }));
  probe->Plug();
  EXPECT_TRUE(Until([&] { return devices() == 1; }));

  // An owner window of this process owns the dialog; an integer naming no widget is none.
  EXPECT_EQ(RunSetup(reinterpret_cast<intptr_t>(&owner), &selection,
                     [&](QWidget* d) {
                       EXPECT_EQ(d->parentWidget(), &owner);
                       d->close();  // the close box: like OK without applying
                     }),
            0u);
  EXPECT_EQ(RunSetup(intptr_t(0x1234), &selection,
                     [&](QWidget* d) {
                       EXPECT_EQ(d->parentWidget(), nullptr);
                       Find<QPushButton>(d, "CloseButton")->click();
                     }),
            0u);
}
