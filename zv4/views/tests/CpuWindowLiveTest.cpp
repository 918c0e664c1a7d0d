// The register window on a live target: QEMU with the sample firmware behind pvsim and the
// real probe library, the Cortex-M module writing the panel. At several stops the
// window's lines are compared with what gdb-multiarch prints on a second QEMU at the same
// stops; the change marks with what changed between them; an edit in the window is read
// back from the core.
#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <cstdlib>
#include <regex>
#include <sstream>

#include "FrameTestApp.h"

// The widgets need the application object before a fixture's event recorder would make
// a plain one.
namespace {
const bool kCpuWindowLiveTestApp = [] {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  FrameTestApp();
  return true;
}();
}  // namespace

#include "CpuPanel.h"
#include "CpuWindow.h"
#include "CpuWindowLines.h"
#include "LiveQemuTarget.h"
#include "ZvPrint.h"

namespace {

// The stops, in the order both debuggers reach them from a reset.
const char* const kStops[] = {"accumulate", "sample_factor", "update_point", "square"};

using Registers = std::map<std::string, uint32_t>;

// gdb's registers by the names the window's lines carry.
std::string WindowName(const std::string& Gdb) {
  std::string N;
  for (char C : Gdb) N += char(std::toupper(uint8_t(C)));
  return N;
}

class CpuWindowLive : public LiveQemuTarget {
 protected:
  void SetUp() override {
    LiveQemuTarget::SetUp();
    if (HasFatalFailure()) return;
    Window = CreateCpuWindow();
    Window->resize(300, 500);
    Window->show();
    CpuHooks.CpuAnnounce();  // as the start-up does once the module is selected
    CpuHooks.CpuShowRegisters(1);
  }
  void TearDown() override {
    delete Window;
    LiveQemuTarget::TearDown();
  }

  // The registers the window's lines show: name -> value, and the lines' texts.
  Registers Shown(std::map<std::string, std::string>* Texts = nullptr) {
    Registers R;
    for (int Line = 0; Line < CpuWindow.VisibleLines; ++Line) {
      std::string Name;
      uint32_t Value = 0;
      const char* Text = CpuWindow.Lines[Line];
      const std::string Plain = CpuLinePlainText(Text);
      if (CpuLineRegister(Text, &Name, &Value)) R[Name] = Value;
      if (Texts) (*Texts)[Plain.substr(0, Plain.find(':'))] = Text;
    }
    return R;
  }
  int LineOf(const char* Name) {
    for (int Line = 0; Line < CpuWindow.VisibleLines; ++Line) {
      std::string N;
      uint32_t V = 0;
      if (CpuLineRegister(CpuWindow.Lines[Line], &N, &V) && N == Name) return Line;
    }
    return -1;
  }
  static bool Marked(const char* Text) { return std::strchr(Text, kCpuMarkChanged) != nullptr; }

  std::vector<Registers> GdbStops() {
    std::ostringstream S;
    for (const char* F : kStops)
      S << "delete\nbreak *" << F << "\ncontinue\necho @@STOP " << F << "\\n\ninfo registers\n";
    std::vector<Registers> Stops;
    std::istringstream In(RunGdbOnSecondQemu(S.str()));
    const std::regex Reg("^(r[0-9]+|sp|lr|pc|xpsr|msp|psp|control)\\s+0x([0-9a-f]+)\\b.*");
    std::smatch M;
    std::string Line;
    while (std::getline(In, Line)) {
      if (Line.rfind("@@STOP ", 0) == 0)
        Stops.emplace_back();
      else if (!Stops.empty() && std::regex_match(Line, M, Reg))
        Stops.back()[M[1]] = uint32_t(std::stoul(M[2], nullptr, 16));
    }
    return Stops;
  }

  // The PSR line as the window shows it for gdb's xpsr: the flags T Q V C Z N, then the
  // exception number.
  static std::string PsrText(uint32_t Xpsr) {
    std::string T = "PSR: ";
    const std::pair<int, char> Flags[] = {{24, 'T'}, {27, 'Q'}, {28, 'V'}, {29, 'C'}, {30, 'Z'}, {31, 'N'}};
    for (const auto& F : Flags) T += (Xpsr >> F.first) & 1 ? F.second : ' ';
    char Exception[8];
    std::snprintf(Exception, sizeof Exception, (Xpsr & 0xFF) ? "%02X" : "  ", Xpsr & 0xFF);
    return T + Exception;
  }

  ZvCpuWindow* Window = nullptr;
};

TEST_P(CpuWindowLive, LinesAgreeWithGdbAndMarkWhatChangedSinceTheLastStop) {
  const std::vector<Registers> Gdb = GdbStops();
  ASSERT_EQ(Gdb.size(), std::size(kStops));
  ResetTarget(kResetDebug, true);
  Registers Before;
  for (size_t i = 0; i < std::size(kStops); ++i) {
    SCOPED_TRACE(kStops[i]);
    DeleteAllBreakpoints();
    BreakOn(kStops[i]);
    Go();
    ASSERT_EQ(Pc(), Sym.at(kStops[i]));
    std::map<std::string, std::string> Texts;
    const Registers Now = Shown(&Texts);
    const Registers& G = Gdb[i];
    // Every core register: r0-r12, lr, pc by name; sp as the stack pointer CONTROL selects.
    for (int R = 0; R <= 12; ++R) {
      const std::string Name = "r" + std::to_string(R);
      ASSERT_TRUE(Now.count(WindowName(Name))) << Name;
      EXPECT_EQ(Now.at(WindowName(Name)), G.at(Name)) << Name;
    }
    EXPECT_EQ(Now.at("LR"), G.at("lr"));
    EXPECT_EQ(Now.at("PC"), G.at("pc"));
    const uint32_t Ctl = Now.at("CTL");
    EXPECT_EQ(Now.at((Ctl >> 25) & 1 ? "PSP" : "MSP"), G.at("sp"));
    for (const char* Stack : {"msp", "psp"})
      if (G.count(Stack)) EXPECT_EQ(Now.at(WindowName(Stack)), G.at(Stack)) << Stack;
    if (G.count("control")) EXPECT_EQ(Ctl >> 24, G.at("control"));
    EXPECT_EQ(CpuLinePlainText(Texts.at("PSR").c_str()), PsrText(G.at("xpsr")));
    // The marks: a value is red exactly when it differs from the last stop's.
    if (i > 0) {
      for (const auto& [Name, Value] : Now) {
        if (Name == "PC") continue;  // shown as the sampled PC while the core ran
        const bool Changed = Before.at(Name) != Value;
        EXPECT_EQ(Marked(CpuWindow.Lines[LineOf(Name.c_str())]), Changed) << Name;
      }
      EXPECT_TRUE(Marked(CpuWindow.Lines[LineOf("PC")]));
    }
    Before = Now;
  }
  // The dock shows the lines when grabbed.
  const QImage Image = Window->grab().toImage();
  int Dark = 0;
  for (int Y = 0; Y < Image.height(); ++Y)
    for (int X = 0; X < Image.width(); ++X) Dark += QColor(Image.pixel(X, Y)).lightness() < 80;
  EXPECT_GT(Dark, 200);
  EXPECT_EQ(Window->windowTitle(), "Cortex-M");
}

TEST_P(CpuWindowLive, AnEditWritesTheRegisterNotMemoryAndViewMemoryOffersItsAddress) {
  StopAt("accumulate");
  Shown();
  const int Line = LineOf("R5");
  ASSERT_GE(Line, 0);
  uint8_t Low[16], LowAfter[16];
  ReadTargetMemory(1, 0, Low, sizeof Low);
  // Double click on the line: the editor holds the value; Enter writes it.
  QTest::mouseDClick(Window->Regs[Line], Qt::LeftButton);
  ASSERT_NE(Window->Editor(), nullptr);
  EXPECT_EQ(Window->Editor()->text().toUInt(nullptr, 16), CpuHooks.CpuReadRegister(5));
  Window->Editor()->setText("0x2000CAFE");
  QTest::keyClick(Window->Editor(), Qt::Key_Return);
  EXPECT_EQ(Window->Editor(), nullptr);
  EXPECT_EQ(CpuHooks.CpuReadRegister(5), 0x2000CAFEu) << "read back from the core";
  EXPECT_EQ(std::string(CpuWindow.Lines[Line]), "R5 : \x15" "2000CAFE\x17") << "shown as changed";
  ReadTargetMemory(1, 0, LowAfter, sizeof LowAfter);
  EXPECT_EQ(std::memcmp(Low, LowAfter, sizeof Low), 0) << "no memory written at the register's number";
  // The register's value is an address: View Memory offers it.
  Window->CustomContextMenuRequested(Window->Regs[Line]->geometry().center());
  EXPECT_TRUE(Window->ViewMemoryAction->isEnabled());
  EXPECT_TRUE(Window->ViewMemoryAction->text().contains("2000CAFE", Qt::CaseInsensitive))
      << Window->ViewMemoryAction->text().toStdString();
  EXPECT_EQ(Window->ViewMemoryLocation.Value, 0x2000CAFEu);
  Window->Menu->hide();
  // Between the lines there is no line to ask.
  Window->CustomContextMenuRequested(QPoint(0, 0));
  EXPECT_FALSE(Window->ViewMemoryAction->isEnabled());
  Window->Menu->hide();
  // The PC line takes a code address only, as "er PC" does: an odd one is refused in one
  // line and the PC stays.
  const int PcLine = LineOf("PC");
  ASSERT_GE(PcLine, 0);
  const uint32_t Pc = CpuHooks.CpuReadPc();
  {
    ScopedPrintCapture Printed;
    QTest::mouseDClick(Window->Regs[PcLine], Qt::LeftButton);
    ASSERT_NE(Window->Editor(), nullptr);
    Window->Editor()->setText("20000101");
    QTest::keyClick(Window->Editor(), Qt::Key_Return);
    EXPECT_EQ(Printed.Text().rfind("Error: Code address 20000101 ", 0), 0u) << Printed.Text();
  }
  EXPECT_EQ(CpuHooks.CpuReadPc(), Pc);
  // Running: no editor.
  CpuRunControl(kRunGo);
  EXPECT_FALSE(Window->StartEdit(Line));
  CpuRunControl(kRunHalt);
}

INSTANTIATE_TEST_SUITE_P(Machines, CpuWindowLive, testing::Values("microbit", "lm3s6965evb"));

}  // namespace
