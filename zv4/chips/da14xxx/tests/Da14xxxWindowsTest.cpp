// The ports, power, LDO and SoC trace windows on the chip models behind the virtual probe:
// what they show of the model's registers, and the writes they make, in order.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QMdiArea>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <algorithm>
#include <cstdlib>
#include <unistd.h>

#include "FrameTestApp.h"

namespace {
// The widgets need the application object before the fixture's event recorder would make
// a plain one.
const bool kApplication = [] {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  FrameTestApp();
  return true;
}();
}  // namespace

#include "Da14xxxFixture.h"
#include "Da14xxxPortsWindow.h"
#include "Da14xxxPower.h"
#include "Da14xxxPowerWindow.h"
#include "Da14xxxTraceModel.h"
#include "Da14xxxTraceWindow.h"
#include "Faults.h"
#include "PvProtocol.h"
#include "PlantedNames.h"
#include "ZvConfig.h"
#include "ZvPoll.h"
#include "ZvForms.h"
#include "ZvPreferences.h"
#include "ZvTreeForm.h"

namespace {

// Every row of a tree as "col0|col1|...", children indented; a red cell ends in "*".
std::vector<std::string> Rows(QTreeWidget* Tree) {
  std::vector<std::string> Out;
  std::function<void(QTreeWidgetItem*, int)> Walk = [&](QTreeWidgetItem* Item, int Depth) {
    std::string Line(2 * size_t(Depth), ' ');
    for (int c = 0; c < Tree->columnCount(); ++c) {
      if (c) Line += "|";
      Line += Item->text(c).toStdString();
      if (Item->foreground(c).color() == Qt::red && !Item->text(c).isEmpty()) Line += "*";
    }
    Out.push_back(Line);
    for (int i = 0; i < Item->childCount(); ++i) Walk(Item->child(i), Depth + 1);
  };
  for (int i = 0; i < Tree->topLevelItemCount(); ++i) Walk(Tree->topLevelItem(i), 0);
  return Out;
}

QTreeWidgetItem* RowNamed(QTreeWidget* Tree, const char* Name) {
  auto Found = Tree->findItems(Name, Qt::MatchExactly, 0);
  return Found.isEmpty() ? nullptr : Found[0];
}

class Da14xxxWindowsTest : public Da14xxxTest {
 protected:
  void SetUp() override {
    Da14xxxTest::SetUp();
    Area = std::make_unique<QMdiArea>();
    Area->resize(900, 700);
    Area->show();
    SetFormArea(Area.get());
    MeasureTextCell();
    ZvConfig.ViewMode = 0;  // sub-windows, fitted to their forms
    ASSERT_EQ(getcwd(Saved, sizeof Saved), Saved);
    ASSERT_EQ(chdir(Work.Path().c_str()), 0);  // "SOC_Trace.*" go to the working folder
  }
  void TearDown() override {
    Area.reset();
    SetFormArea(nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(chdir(Saved), 0);
    Da14xxxTest::TearDown();
  }
  // The writes (address=value) of the model's log from Mark on.
  std::vector<std::string> WritesSince(size_t Mark) {
    std::vector<std::string> Out;
    const auto All = Accesses(pvsim::AccessOp::MemWrite);
    for (size_t i = Mark; i < All.size(); ++i) {
      char Text[40];
      std::snprintf(Text, sizeof Text, "%08X=%0*X", All[i].Address, int(2 * All[i].Length), All[i].Value);
      Out.push_back(Text);
    }
    return Out;
  }
  size_t WriteCount() { return Accesses(pvsim::AccessOp::MemWrite).size(); }
  // A command as the interpreter runs it: the shared ones reach the family's handler.
  void Command(const char* Name, const ZvCommandArgs& Args = {}) {
    const ZvCommandHandler* Handler = FindCommandHandler(Name);
    ASSERT_NE(Handler, nullptr) << Name;
    (*Handler)(Args);
  }
  void Grab(QWidget* W, const char* Name) {
    if (const char* Dir = std::getenv("ZV_GRAB_DIR")) {
      QCoreApplication::processEvents();
      W->grab().save(QString(Dir) + "/" + Name + ".png");
    }
  }
  std::unique_ptr<QMdiArea> Area;
  TempDir Work;
  char Saved[4096];
};

TEST_F(Da14xxxWindowsTest, Da14495PortsShowTheModelAndDriveItsPins) {
  ConnectSoc("da14xxx", 495);
  Poke16(0x40103000, 0x8001);                // P0: pins 0 and 15 high
  Poke16(0x40103006 + 2 * 0, 0x0301);        // P0[0] UART1_RX out
  Poke16(0x40103006 + 2 * 11, 0x0130);       // P0[11] BXTAL in+up
  Poke16(0x40103036 + 2 * 12, 0x0235);       // P1[12] XTAL32K_OUT in+down: not its pin
  Poke16(0x40103036 + 2 * 8, 0x0000);
  Poke16(0x401030E0, 2);                     // DSP JTAG on P1[7..11]
  DisplayDa14xxxPorts();
  Da14xxxIoPortsWindow* W = Da14xxxPortsWindow();
  ASSERT_NE(W, nullptr);
  EXPECT_EQ(W->windowTitle(), "DA14495 Ports");
  EXPECT_EQ(W->objectName(), "Da14xxxIoPortsWindow");
  const auto Shown = Rows(W->Tree);
  ASSERT_EQ(Shown.size(), 41u);
  EXPECT_EQ(Shown[0], "P0[0]|UART1_RX|out|H");
  EXPECT_EQ(Shown[11], "P0[11]|BXTAL|in+up*|L");
  EXPECT_EQ(Shown[15], "P0[15]|Port|-|H");
  EXPECT_EQ(Shown[16 + 8], "P1[8]|DSP_TRST|in|L");
  EXPECT_EQ(Shown[16 + 12], "P1[12]|XTAL32K_OUT*|in+down|L");
  EXPECT_FALSE(W->PortGroup->isEnabled());
  Grab(W, "ports");

  // Selecting a pin shows its settings and writes nothing.
  const size_t Mark = WriteCount();
  W->Tree->setCurrentItem(RowNamed(W->Tree, "P1[12]"));
  EXPECT_TRUE(W->PortGroup->isEnabled());
  EXPECT_EQ(W->PortGroup->title(), "P1[12]");
  EXPECT_EQ(W->PidCombo->currentText(), "53: XTAL32K_OUT");
  EXPECT_TRUE(W->InDownButton->isChecked());
  EXPECT_FALSE(W->OdCheckBox->isChecked());
  W->Tree->setCurrentItem(RowNamed(W->Tree, "P0[0]"));
  EXPECT_TRUE(W->OutOnlyButton->isChecked());
  EXPECT_EQ(WritesSince(Mark), std::vector<std::string>{});

  // The changes reach the pin's registers in order.
  W->InUpButton->click();
  W->OdCheckBox->click();
  W->PidCombo->setCurrentIndex(2);
  W->LowButton->click();
  EXPECT_EQ(WritesSince(Mark), (std::vector<std::string>{"40103006=0101", "40103006=0501", "40103006=0502",
                                                          "40103004=0001"}));
  EXPECT_EQ(Peek16(0x40103006), 0x0502);
  W->Refresh(0);
  EXPECT_EQ(Rows(W->Tree)[0], "P0[0]|UART1_TX|OD+in+up|L*");
  W->HighButton->click();
  W->Refresh(0);
  EXPECT_EQ(Rows(W->Tree)[0], "P0[0]|UART1_TX|OD+in+up|H*");  // changed twice: stays red
  W->Refresh(1);
  EXPECT_EQ(Rows(W->Tree)[0], "P0[0]|UART1_TX|OD+in+up|H");

  // A pin without a mode register: nothing to change.
  W->Tree->setCurrentItem(RowNamed(W->Tree, "P0[15]"));
  EXPECT_FALSE(W->PortGroup->isEnabled());
  EXPECT_EQ(W->PortGroup->title(), "");
  const size_t Before = WriteCount();
  W->HighButton->click();
  EXPECT_EQ(WriteCount(), Before);

  DisplayDa14xxxPorts();  // open: only brought to the front
  EXPECT_EQ(Area->subWindowList().size(), 1);
}

// A read of "8r" that gets no reply: the pin whose register it was shows its function and
// mode as ??, and so does every row whose register could not be read after it (the fill of
// the failed reads was shown as "DIAG3 OD+in+down" with a level); no row shows a value that
// was not read, and the next refresh that reads shows every pin again.
TEST_F(Da14xxxWindowsTest, Da14195PortsShowRegistersTheyCouldNotReadAsNotRead) {
  ConnectSoc("da14xxx", 195);
  Poke16(0x40103000, 0x0001);          // P0[0] high
  Poke16(0x40103006 + 2 * 0, 0x0301);  // P0[0] UART1_RX out
  Poke16(0x40103006 + 2 * 5, 0x0119);  // P0[5] I2C_SCL in+up
  // The refresh reads the four multiplexing registers, the three ports' data, then the
  // pins' mode registers in order: the fifth read of a mode register is P0[4]'s.
  pvsim::Fault Lost;
  Lost.Kind = pvsim::FaultKind::LoseReply;
  Lost.Command = kPvCmdSwdReadMem;
  Lost.After = 4 + 3 + 4;
  Probes[0]->Faults().Add(Lost);
  Command("8r");
  Da14xxxIoPortsWindow* W = Da14xxxPortsWindow();
  ASSERT_NE(W, nullptr);
  EXPECT_EQ(FaultHits(pvsim::FaultKind::LoseReply), 1u);
  const auto Shown = Rows(W->Tree);
  ASSERT_EQ(Shown.size(), 37u);
  EXPECT_EQ(Shown[0], "P0[0]|UART1_RX|out|H");
  EXPECT_EQ(Shown[4], "P0[4]|??|??|L");
  size_t NotRead = 0;
  for (const std::string& Row : Shown) {
    EXPECT_EQ(Row.find("DIAG3"), std::string::npos) << Row;
    NotRead += Row.find("|??|??|") != std::string::npos;
  }
  EXPECT_GE(NotRead, 1u);
  Grab(W, "ports-not-read");
  // Selecting a pin whose register was not read shows no settings.
  W->Tree->setCurrentItem(RowNamed(W->Tree, "P0[4]"));
  EXPECT_FALSE(W->PortGroup->isEnabled());

  // Read again: every pin as the model holds it.
  W->Refresh(1);
  const auto Again = Rows(W->Tree);
  for (const std::string& Row : Again) EXPECT_EQ(Row.find("??"), std::string::npos) << Row;
  EXPECT_EQ(Again[4].rfind("P0[4]|", 0), 0u);
  EXPECT_EQ(Again[5], "P0[5]|I2C_SCL|in+up|L");
}

TEST_F(Da14xxxWindowsTest, Da1469xPortsAndTheRefusals) {
  ConnectSoc("da1469x", 2522);
  Poke32(0x50020A00, 1u << 20);
  Poke32(0x50020A18 + 4 * 20, 0x00000308);
  Command("8r");
  Da1469xIoPortsWindow* W = Da1469xPortsWindow();
  ASSERT_NE(W, nullptr);
  EXPECT_EQ(W->windowTitle(), "DA1469x Ports");
  const auto Shown = Rows(W->Tree);
  ASSERT_EQ(Shown.size(), 55u);
  EXPECT_EQ(Shown[20], "P0[20]|UART3_TX|out|H");
  const size_t Mark = WriteCount();
  W->Tree->setCurrentItem(RowNamed(W->Tree, "P0[20]"));
  W->HighButton->click();
  EXPECT_EQ(WritesSince(Mark), std::vector<std::string>{"50020A08=00100000"});
  // Other families' commands refuse this chip: no DA14xxx was found, so they name the CPU.
  Output.Clear();
  DisplayDa14xxxPorts();
  Command("dp");
  Command("dl");
  EXPECT_EQ(Output.Text(), "This command is not available on Cortex-M.\nThis command is not available on Cortex-M.\n"
                           "This command is not available on Cortex-M.\n");
}

TEST_F(Da14xxxWindowsTest, PowerWindowAppliesTheSettingInOrder) {
  ConnectSoc("da14xxx", 195);
  ZvConfig.DA14xxxPower = 0x0850;
  Command("dp");
  ZvDa14xxxPowerWindow* W = Da14xxxPowerWindow();
  ASSERT_NE(W, nullptr);
  EXPECT_EQ(ZvConfig.DA14xxxPower, 0x0850u);  // setting the controls changes nothing
  EXPECT_EQ(W->ChargeCurrentCombo->currentText(), "Off");
  EXPECT_FALSE(W->ChargeLevelCombo->isEnabled());
  EXPECT_EQ(W->ChargeLevelCombo->currentText(), "3.86V");
  EXPECT_TRUE(W->Pll165CheckBox->isChecked());
  EXPECT_FALSE(W->ApplyCheckBox->isChecked());
  W->DefaultButton->click();
  EXPECT_EQ(ZvConfig.DA14xxxPower, 0x8736u);
  EXPECT_EQ(W->ChargeCurrentCombo->currentText(), "120mA");
  EXPECT_TRUE(W->ChargeLevelCombo->isEnabled());
  Grab(W, "power");

  Poke16(0x40100106, 0x2000);  // BAT_CTRL1_REG
  Poke16(0x40100008, 0x0100);  // CLK_XTAL_REG
  const size_t Mark = WriteCount();
  W->ApplyButton->click();
  EXPECT_EQ(WritesSince(Mark), (std::vector<std::string>{
                                   "40100014=0018", "40100010=0000", "40100000=0511", "40100030=0000",
                                   "40100106=2001", "4010010A=66E3", "40100082=AA80", "40100080=0001",
                                   "40100106=2005", "40100106=0005", "4010000A=0400", "401030E8=0050",
                                   "40100008=2100", "401030E8=0010", "40100030=0001", "40100082=A180",
                                   "40100040=0202"}));
  // The chip's regulators now report as the LDO view shows them.
  DisplayDa14xxxLdos();
  ZvTreeForm* View = Da14xxxLdoView();
  ASSERT_NE(View, nullptr);
  EXPECT_EQ(View->windowTitle(), "DA14195 LDOs");
  EXPECT_EQ(Rows(View->Tree), (std::vector<std::string>{
                                  "VBUS|Ext|Off|",
                                  "  Charger|VBUS|(On)|3.60V/120 mA",
                                  "  LDO_USB|VBUS|Off|",
                                  "VBAT|||",
                                  "  DCDC|VBAT|On|1.40V",
                                  "  LDO_VBAT|VBAT|Off|",
                                  "VSUPPLY|VBAT||",
                                  "  BANDGAP|VSUPPLY|OK|",
                                  "  LDO_3V3|VSUPPLY|Off|2.5V",
                                  "  LDO_1V8|VSUPPLY|Off|",
                                  "  LDO_ADC|VSUPPLY|Off|",
                                  "VDD1V4|DCDC||",
                                  "  LDO_PLL|DCDC|Off|",
                                  "  LDO_XTAL|DCDC|On|",
                                  "VDD_1V2|DCDC||1.20V",
                              }));
  Grab(View, "ldos");
  // Space builds the view again; Escape closes it and ends its polls.
  const int Polls = PollEntryCount();
  QKeyEvent Space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
  QCoreApplication::sendEvent(View->Tree, &Space);
  EXPECT_EQ(Rows(View->Tree).size(), 15u);
  QKeyEvent Escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QCoreApplication::sendEvent(View->Tree, &Escape);
  EXPECT_TRUE(RunEventsUntil([] { return TreeFormCount() == 0; }, 60000));
  EXPECT_EQ(PollEntryCount(), Polls - 1);

  // Without the apply bit the reset in debug mode writes nothing; "Apply" still does.
  W->ApplyCheckBox->click();
  EXPECT_EQ(ZvConfig.DA14xxxPower, 0x0736u);
  const size_t AfterApply = WriteCount();
  ASSERT_NE(SocHooks.FinishDebugReset, nullptr);  // the family's step after "rd"
  SocHooks.FinishDebugReset(1);
  EXPECT_EQ(WriteCount(), AfterApply);
  W->ApplyCheckBox->click();
  SocHooks.FinishDebugReset(1);
  EXPECT_GT(WriteCount(), AfterApply);
  // "rd": the reset in debug mode ends with the power sequence.
  const size_t BeforeReset = WriteCount();
  ResetTarget(kResetDebug, true);
  const auto ResetWrites = WritesSince(BeforeReset);
  ASSERT_FALSE(ResetWrites.empty());
  EXPECT_EQ(ResetWrites.back(), "40100040=0202");
  EXPECT_NE(std::find(ResetWrites.begin(), ResetWrites.end(), "4010010A=66E3"), ResetWrites.end());
}

TEST_F(Da14xxxWindowsTest, TraceReadFromTheChipSavedAndLoadedAgain) {
  ConnectSoc("da14xxx", 495);
  Output.Clear();
  Poke32(0x40050000, 0x20);
  DisplayDa14xxxTrace(QString());
  EXPECT_EQ(Output.Text(), "Trace not enabled (TRACE_CTRL_REG=0x0020)\n");
  EXPECT_EQ(Da14xxxTraceWindow(), nullptr);

  Poke32(0x40050000, 0x01 | 0x40);  // on, events with data
  WithSoc([](pvsim::Da14xxxTarget& T) {
    auto& M = T.Memory(pvsim::MemSpace::Swd);
    pvsim::RecordDa14xxxTrace(M, uint64_t(0x0123) << 48 | uint64_t(5000) << 16 | 0x7000);
    pvsim::RecordDa14xxxTrace(M, uint64_t(2) << 62 | uint64_t(0x134) << 30 | 0x200);
    pvsim::RecordDa14xxxTrace(M, 0x7001700270037004);
  });
  const size_t Mark = WriteCount();
  DisplayDa14xxxTrace(QString());
  ZvDa14xxxTraceWindow* W = Da14xxxTraceWindow();
  ASSERT_NE(W, nullptr);
  EXPECT_EQ(WritesSince(Mark), (std::vector<std::string>{"40050000=00000141", "40050000=00000041"}));
  EXPECT_EQ(W->windowTitle(), "Trace 0x40052000");
  ZvPreferences.TraceFlags = kTraceShowIndex;
  W->FillTree();
  const std::vector<std::string> FromChip = Rows(W->Tree);
  EXPECT_EQ(FromChip, (std::vector<std::string>{
                          "0|0123000013887000 64:48 012300001388xxxx|Event|ARM F=0 W=123|0x1388 ",
                          "1|8000004D00000200 64:64 8000004D00000200|ARM|00000200|",
                          "|8000004D00000200 64:64 8000004D00000200||00000134|",
                      }));
  Grab(W, "trace");
  const std::string Text = TempDir::Read(Work.File("SOC_Trace.txt"));
  EXPECT_EQ(Text.rfind("TRACE_CTRL_REG 0x41\r\nTRACE_BUFFER_HEAD_REG 0xC\r\nRTC 0 Hz\r\n\r\n", 0), 0u) << Text;
  EXPECT_NE(Text.find("0    0123000013887000 64:48 012300001388xxxx Event   ARM F=0 W=123    0x1388 \r\n"),
            std::string::npos)
      << Text;

  // The saved file brings the same rows back without the target; bubbles when asked for.
  Poke32(0x40050000, 0);
  Command("8t", {QString("SOC_Trace.bin")});
  EXPECT_EQ(W->windowTitle(), "Trace \"SOC_Trace.bin\"");
  EXPECT_EQ(Rows(W->Tree), FromChip);
  W->BubbleCheckBox->click();
  EXPECT_EQ(ZvPreferences.TraceFlags, kTraceShowIndex | kTraceShowBubbles);
  EXPECT_EQ(W->Tree->topLevelItemCount(), 3 + 1 + 4);

  // A saved trace named as the text copy is read, and not written over by its own rows.
  const std::string Saved = TempDir::Read(Work.File("SOC_Trace.bin"));
  ASSERT_EQ(std::rename(Work.File("SOC_Trace.bin").c_str(), Work.File("SOC_Trace.txt").c_str()), 0);
  Output.Clear();
  Command("8t", {QString("SOC_Trace.txt")});
  EXPECT_EQ(W->Tree->topLevelItemCount(), 3 + 1 + 4);
  EXPECT_TRUE(TempDir::Read(Work.File("SOC_Trace.txt")) == Saved) << "the trace was written over";
  EXPECT_EQ(Output.Text(), "Reading SOC_Trace.txt\nCannot write SOC_Trace.txt: it is the file the job reads\n");

  // A damaged file: its message and an empty trace.
  Work.Write("bad.bin", std::string("Zv4T\2\0\0\0", 8));
  Output.Clear();
  DisplayDa14xxxTrace(QString::fromStdString(Work.File("bad.bin")));
  EXPECT_EQ(Output.Text(), "Reading " + Work.File("bad.bin") + "\nCannot load " + Work.File("bad.bin") +
                               ": File too short (8 bytes)\n");
  EXPECT_EQ(W->Tree->topLevelItemCount(), 0);
  EXPECT_TRUE(Da14xxxTracePackets().empty());
  Output.Clear();
  DisplayDa14xxxTrace("none.bin");
  EXPECT_EQ(Output.Text(), "File \"none.bin\" not found.\nReading none.bin\n"
                           "Cannot open none.bin: The system cannot find the file specified.\n");
  W->CloseButton->click();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(RunEventsUntil([] { return Da14xxxTraceWindow() == nullptr; }, 60000));
}

}  // namespace

// The text copy of the trace rows in the table of planted names: written in the working
// folder each time the rows are filled, never through a link, a pipe or another name's file.
TEST_F(Da14xxxWindowsTest, PlantedNamesTheTraceText) {
  ConnectSoc("da14xxx", 495);
  Poke32(0x40050000, 0x01 | 0x40);  // on, events with data
  DisplayDa14xxxTrace(QString());
  ZvDa14xxxTraceWindow* W = Da14xxxTraceWindow();
  ASSERT_NE(W, nullptr);
  planted::ExpectNoWriteThroughPlantedNames({{"the DA14xxx trace text", "SOC_Trace.txt", [&](const std::string& Folder) {
                                                EXPECT_EQ(chdir(Folder.c_str()), 0);
                                                Output.Clear();
                                                W->FillTree();
                                                EXPECT_EQ(chdir(Work.Path().c_str()), 0);
                                                return Output.Text();
                                              }}});
  W->CloseButton->click();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
