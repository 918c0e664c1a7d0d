// The clock tree windows on the chip models of the virtual probe, through the real
// MirkApi.so: the rows show the model's registers, the UART divisor read reaches the
// model's UART in the order the window makes it (and never while the CPU runs or while the
// window fills itself), a "_A_" symbol moves a register read, and the DA14xxx crystal.
#include <QMdiArea>
#include <QMdiSubWindow>
#include <cstdlib>

#include "FrameTestApp.h"

// The widget application, before the fixture's event recorder would make a plain one.
static const bool kApplication = (setenv("QT_QPA_PLATFORM", "offscreen", 0), &FrameTestApp() != nullptr);

#include "CpuHooks.h"
#include "Da1469xClocks.h"
#include "Da14xxxClocks.h"
#include "Da14xxxFixture.h"
#include "TargetSeams.h"
#include "ZvCommandHooks.h"
#include "ZvPreferences.h"
#include "ZvRegistry.h"
#include "ZvTreeForm.h"

namespace {

class ClockWindowTest : public Da14xxxTest {
 protected:
  void SetUp() override {
    Da14xxxTest::SetUp();
    Area = std::make_unique<QMdiArea>();
    Area->resize(900, 700);
    Area->show();
    SetFormArea(Area.get());
    ZvPreferences.ClockTreeFlags = 0xFFFF0000;
    AutoPollWord() |= kAutoPollViews;
  }
  void TearDown() override {
    for (ZvTreeForm* Form : Area->findChildren<ZvTreeForm*>()) ZvCloseForm(Form);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    SetFormArea(nullptr);
    Area.reset();
    TargetSeams.GetSymbolAddress = nullptr;
    Da14xxxTest::TearDown();
  }
  // "8c" as typed: the shared command hands it to the connected family's window.
  void Run(const ZvCommandArgs& Args = {}) {
    const ZvCommandHandler* Handler = FindCommandHandler("8c");
    ASSERT_NE(Handler, nullptr);
    (*Handler)(Args);
  }
  ZvTreeForm* OnlyTree() {
    auto Trees = Area->findChildren<ZvTreeForm*>();
    return Trees.size() == 1 ? Trees[0] : nullptr;
  }
  // The row lines of the open window, without indentation.
  QStringList Lines() {
    QStringList Out;
    for (QString Line : ClockTreeRowsText(OnlyTree()->Tree).split('\n', Qt::SkipEmptyParts)) {
      while (Line.startsWith(' ')) Line.remove(0, 1);
      Out << Line;
    }
    return Out;
  }
  // A register write as the debugger makes it (through the probe, so that hooks run).
  void Write(uint32_t Address, uint32_t Value, uint32_t Width) {
    EXPECT_TRUE(WriteClockRegister(Address, Value, Width)) << std::hex << Address;
  }
  // Reads and writes of the model within [From, To), oldest first: "R 5002007C", "W 5002000C=83".
  std::vector<std::string> BusIn(uint32_t From, uint32_t To) {
    return WithSoc([&](pvsim::Da14xxxTarget& T) {
      std::vector<std::string> Out;
      for (const pvsim::AccessRecord& R : T.Log()) {
        if (R.Address < From || R.Address >= To) continue;
        char Line[48];
        if (R.Op == pvsim::AccessOp::MemRead)
          snprintf(Line, sizeof Line, "R%u %08X", R.Length, R.Address);
        else if (R.Op == pvsim::AccessOp::MemWrite)
          snprintf(Line, sizeof Line, "W%u %08X=%X", R.Length, R.Address, R.Value);
        else
          continue;
        Out.push_back(Line);
      }
      return Out;
    });
  }
  void Elapse(uint64_t Ms) { WithSoc([&](pvsim::Da14xxxTarget& T) { T.AdvanceNs(Ms * 1000000); }); }
  std::unique_ptr<QMdiArea> Area;
};

TEST_F(ClockWindowTest, Da1469xWindowShowsTheModelAndReadsUartDivisorsOnlyWhenStopped) {
  ConnectSoc("da1469x", 2522);
  // Clock set-up as firmware makes it: PLL on (it locks after its lock time), SYS_CLK from
  // it, HCLK / 2, UART1 clocked, its divisor 17 with a fraction of 6/16, loop-back on.
  Write(0x50010060, 6, 4);
  Write(0x50000014, 3, 4);
  Write(0x50000000, 0x1, 4);
  Write(0x50020904, 0x1, 4);
  Write(0x5002000C, 0x83, 4), Write(0x50020000, 17, 4), Write(0x50020004, 0, 4);
  Write(0x5002000C, 0x03, 4), Write(0x500200C0, 6, 4), Write(0x50020010, 0x10, 4);
  Poke32(0x50040300, 0x0020);  // DMA frozen
  ClearAccesses();

  Run({1234});
  ZvTreeForm* Form = OnlyTree();
  ASSERT_NE(Form, nullptr);
  EXPECT_EQ(Form->windowTitle(), "DA1469x Clocks");
  // Filling the window reads every register (the build's snapshot, then the reference
  // refresh's) and writes nothing.
  EXPECT_TRUE(Accesses(pvsim::AccessOp::MemWrite).empty());
  EXPECT_EQ(Accesses(pvsim::AccessOp::MemRead).size(), size_t(2 * kDa1469xClockRegisters));
  QStringList Rows = Lines();
  EXPECT_TRUE(Rows.contains("PLL_SYS | XTAL32M |  | 96.000 MHz | ")) << Rows.join('\n').toStdString();
  EXPECT_TRUE(Rows.contains("SYS_CLK | PLLSYS |  | 96.000 MHz | "));
  EXPECT_TRUE(Rows.contains("HCLK | SYS_CLK | 2 | 48.000 MHz | "));
  EXPECT_TRUE(Rows.contains("CPU |  |  |  | FREEZE=DMA,"));
  EXPECT_TRUE(Rows.contains("UART1 | DIVN_CLK |  |  | N,8,1"));

  // A periodic poll before 4000 ms have passed: registers read again, nothing written.
  ClearAccesses();
  PollDa1469xClocks(OpenDa1469xClocks(), kPollPeriodic);
  EXPECT_TRUE(Accesses(pvsim::AccessOp::MemWrite).empty());

  // While the CPU runs, no divisor is read however long it has been.
  Elapse(5000);
  CpuHooks.CpuRunning = 1;
  PollDa1469xClocks(OpenDa1469xClocks(), kPollPeriodic);
  EXPECT_TRUE(Accesses(pvsim::AccessOp::MemWrite).empty());
  CpuHooks.CpuRunning = 0;

  // Stopped and 4000 ms later, with three bytes received: the snapshot (which takes one byte
  // of the FIFO), then the rest of the FIFO, the latch opened, DLL and DLH read, the latch
  // closed.
  Elapse(4001);
  Write(0x50020000, 'a', 4), Write(0x50020000, 'b', 4), Write(0x50020000, 'c', 4);
  ClearAccesses();
  PollDa1469xClocks(OpenDa1469xClocks(), kPollPeriodic);
  const std::vector<std::string> Uart1 = BusIn(0x50020000, 0x50020100);
  EXPECT_EQ(Uart1, (std::vector<std::string>{
                       "R4 50020000", "R4 50020004", "R4 5002000C", "R4 50020010", "R4 500200C0", "R4 5002007C",
                       "R4 50020000", "R4 5002007C", "R4 50020000", "R4 5002007C", "W4 5002000C=83",
                       "R4 50020000", "R4 50020004",
                       "W4 5002000C=3"}));
  Rows = Lines();
  EXPECT_TRUE(Rows.contains("UART1 | DIVN_CLK | 17,6 | 115107 bps | N,8,1")) << Rows.join('\n').toStdString();
  // UART2 is not clocked: its divisor (0) shows, its output is off.
  EXPECT_TRUE(Rows.contains("UART2 | DIVN_CLK | 0,0 | Off | N,5,1"));
  // The divisor table is the tool tip of the divider column.
  QTreeWidgetItem* Uart1Row = Form->Tree->topLevelItem(2)->child(6);
  EXPECT_TRUE(Uart1Row->toolTip(kClockDivider).startsWith("Divider: baudrate\n1: 2000000bps\n"));

  // A second "8c" only brings the window to the front; Escape closes it and its poll entry.
  Run();
  EXPECT_EQ(Area->findChildren<ZvTreeForm*>().size(), 1);
  EXPECT_TRUE(FindPollEntry(OpenDa1469xClocks(), PollDa1469xClocks));
  Da1469xClockState* State = OpenDa1469xClocks();
  ZvCloseForm(Form);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(FindPollEntry(State, PollDa1469xClocks));
  EXPECT_EQ(OpenDa1469xClocks(), nullptr);
}

TEST_F(ClockWindowTest, SymbolMovesARegisterReadAfterTheNextSymbolLoad) {
  ConnectSoc("da1469x", 2522);
  Run();
  ASSERT_NE(OnlyTree(), nullptr);
  // A program whose CLK_CTRL_REG lives elsewhere: there SYS_CLK selects RC32M.
  Write(0x50000044, 1, 4);
  Poke32(0x20001000, 1);
  TargetSeams.GetSymbolAddress = [](const char* Name, int, CpuLocation* Out) {
    if (std::string(Name) != "_A_CLK_CTRL_REG") return 0;
    *Out = {1, 0x20001000};
    return 2;
  };
  ClearAccesses();
  PollDa1469xClocks(OpenDa1469xClocks(), kPollSymbolsLoaded);
  const auto Reads = Accesses(pvsim::AccessOp::MemRead);
  ASSERT_EQ(Reads.size(), size_t(2 * kDa1469xClockRegisters));
  EXPECT_EQ(Reads[kD9ClkCtrl].Address, 0x20001000u);
  EXPECT_EQ(Reads[kDa1469xClockRegisters + kD9ClkCtrl].Address, 0x20001000u);
  EXPECT_EQ(Reads[kD9ClkAmba].Address, 0x50000000u);
  EXPECT_TRUE(Lines().contains("SYS_CLK | RC32M |  | 32.000 MHz | ")) << Lines().join('\n').toStdString();
}

TEST_F(ClockWindowTest, Da14495WindowTakesItsCrystalOnce) {
  ConnectSoc("da14xxx", 495);
  Write(0x40100008, 0x2000, 2);  // the crystal runs
  Write(0x40100030, 1, 2);       // SYS_CLK from it
  ClearAccesses();
  Run({16000000});
  ZvTreeForm* Form = OnlyTree();
  ASSERT_NE(Form, nullptr);
  EXPECT_EQ(Form->windowTitle(), "DA14495 Clocks");
  EXPECT_TRUE(Accesses(pvsim::AccessOp::MemWrite).empty());
  QStringList Rows = Lines();
  EXPECT_TRUE(Rows.contains("XTAL |  |  | 16.000 MHz | ")) << Rows.join('\n').toStdString();
  EXPECT_TRUE(Rows.contains("SYS_CLK | XTAL |  | 16.000 MHz | "));
  // 16-bit registers are read as halfwords, the SysTick words as words.
  for (const pvsim::AccessRecord& R : Accesses(pvsim::AccessOp::MemRead))
    EXPECT_EQ(R.Length, R.Address >= 0xE0000000 || R.Address == 0x40103000 || (R.Address >> 28) == 5 ? 4u : 2u)
        << std::hex << R.Address;

  // Another frequency while the window is open changes nothing.
  Run({20000000});
  EXPECT_EQ(Area->findChildren<ZvTreeForm*>().size(), 1);
  PollDa14xxxClocks(OpenDa14xxxClocks(), kPollClearChangeMarks);
  EXPECT_TRUE(Lines().contains("XTAL |  |  | 16.000 MHz | "));

  // Without an argument the chip's word decides: bits 9..8 = 01 is 26 MHz, else 20.736 MHz.
  ZvCloseForm(Form);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  Write(0x40100052, 0x0100, 2);
  Run();
  ASSERT_NE(OnlyTree(), nullptr);
  EXPECT_TRUE(Lines().contains("XTAL |  |  | 26.000 MHz | ")) << Lines().join('\n').toStdString();
  ZvCloseForm(OnlyTree());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  Write(0x40100052, 0x0300, 2);
  Run();
  ASSERT_NE(OnlyTree(), nullptr);
  EXPECT_TRUE(Lines().contains("XTAL |  |  | 20.736 MHz | "));
}

TEST_F(ClockWindowTest, Da14xxxUartDivisorIsReadWithHalfwords) {
  ConnectSoc("da14xxx", 195);
  Write(0x4010000E, 0x0041, 2);  // PER80_CLK: DIVNX_CLK (SYS_CLK, RC16) / 1, on
  Write(0x4010100C, 0x83, 2), Write(0x40101000, 8, 2), Write(0x40101004, 0, 2), Write(0x4010100C, 0x1B, 2);
  Run({26000000});
  ASSERT_NE(OnlyTree(), nullptr);
  Elapse(4001);
  ClearAccesses();
  PollDa14xxxClocks(OpenDa14xxxClocks(), kPollPeriodic);
  EXPECT_EQ(BusIn(0x40101000, 0x40101100),
            (std::vector<std::string>{"R2 4010100C", "R2 40101010", "R2 401010C0", "R2 4010107C",
                                      "W2 4010100C=9B", "R2 40101000", "R2 40101004", "W2 4010100C=1B"}));
  // 16 MHz / (8 x 16) = 125000 bps
  EXPECT_TRUE(Lines().contains("UART1 | PER80_CLK | 8,0 | 125000 bps | E,8,1")) << Lines().join('\n').toStdString();
}

TEST_F(ClockWindowTest, ChipsThatAreNotServedAreRefused) {
  ConnectSoc("da14xxx", 300);
  Run();
  EXPECT_EQ(Output.Text(), "This command is not available on 300.\n");
  EXPECT_EQ(OnlyTree(), nullptr);
}

}  // namespace
