// The register window on a live target: QEMU with the sample firmware behind pvsim and the
// real probe library, the Cortex-M module writing the panel. At several stops the
// window's lines are compared with what gdb-multiarch prints on a second QEMU at the same
// stops; the change marks with what changed between them; a double click writes nothing
// and focuses the address its line holds.
#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <cctype>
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
#include "ZvFocus.h"
#include "ZvPrint.h"

namespace {

// The stops, in the order both debuggers reach them from a reset.
const char* const kStops[] = {"accumulate", "sample_factor", "update_point", "square"};

using Registers = std::map<std::string, uint32_t>;

// A line "NAME : 0000ABCD" (marks around the value allowed): the name before the colon
// without blanks, and the eight hexadecimal digits after it. False for other lines.
bool LineRegister(const char* Text, std::string* Name, uint32_t* Value) {
  const std::string Plain = CpuLinePlainText(Text);
  const size_t Colon = Plain.find(':');
  if (Colon == std::string::npos) return false;
  std::string N;
  for (size_t i = 0; i < Colon; ++i)
    if (Plain[i] != ' ') N += Plain[i];
  const size_t At = Plain.find_first_not_of(' ', Colon + 1);
  if (N.empty() || At == std::string::npos || Plain.size() - At != 8) return false;
  for (size_t i = At; i < Plain.size(); ++i)
    if (!std::isxdigit(uint8_t(Plain[i]))) return false;
  *Name = N;
  *Value = uint32_t(std::stoul(Plain.substr(At), nullptr, 16));
  return true;
}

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
      if (LineRegister(Text, &Name, &Value)) R[Name] = Value;
      if (Texts) (*Texts)[Plain.substr(0, Plain.find(':'))] = Text;
    }
    return R;
  }
  int LineOf(const char* Name) {
    for (int Line = 0; Line < CpuWindow.VisibleLines; ++Line) {
      std::string N;
      uint32_t V = 0;
      if (LineRegister(CpuWindow.Lines[Line], &N, &V) && N == Name) return Line;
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

// A line's value that is an address: View Memory offers it; between the lines there is no
// line to ask.
TEST_P(CpuWindowLive, ViewMemoryOffersTheAddressALineHolds) {
  StopAt("accumulate");
  const uint32_t Msp = Shown().at("MSP");
  ASSERT_NE(Msp, 0u);
  const int Line = LineOf("MSP");
  ASSERT_GE(Line, 0);
  Window->CustomContextMenuRequested(Window->Regs[Line]->geometry().center());
  EXPECT_TRUE(Window->ViewMemoryAction->isEnabled());
  EXPECT_TRUE(Window->ViewMemoryAction->text().contains(QString::asprintf("%08X", Msp), Qt::CaseInsensitive))
      << Window->ViewMemoryAction->text().toStdString();
  EXPECT_EQ(Window->ViewMemoryLocation.Value, Msp);
  Window->Menu->hide();
  Window->CustomContextMenuRequested(QPoint(0, 0));
  EXPECT_FALSE(Window->ViewMemoryAction->isEnabled());
  Window->Menu->hide();
}

// A double click on a line edits nothing: no editor opens, nothing is printed, and the
// core's registers and the memory at their numbers stay as they were. On the PC line it
// focuses the PC in the debug views, on the LR line the return address (without its Thumb
// bit); any other line focuses nothing.
TEST_P(CpuWindowLive, ADoubleClickWritesNothingAndFocusesThePc) {
  StopAt("accumulate");
  const uint32_t Entry = Sym.at("accumulate");
  auto Focuses = std::make_shared<std::vector<std::pair<FocusType, uint32_t>>>();
  FocusReceivers.Add([Focuses](ZvFocus* F) { Focuses->push_back({F->Type, F->From.Value}); });
  auto Core = [] {
    std::vector<uint32_t> R;
    for (int Reg = 0; Reg <= 16; ++Reg) R.push_back(CpuHooks.CpuReadRegister(Reg));
    return R;
  };
  auto Low = [] {
    std::vector<uint8_t> Bytes(64);
    EXPECT_TRUE(ReadTargetMemoryChecked(1, 0, Bytes.data(), uint32_t(Bytes.size())));
    return Bytes;
  };
  const std::vector<uint32_t> Before = Core();
  const std::vector<uint8_t> LowBefore = Low();
  const uint32_t Lr = Before[14];
  ASSERT_NE(Lr, 0u);
  const int PcLine = LineOf("PC"), LrLine = LineOf("LR");
  ASSERT_GE(PcLine, 0);
  ASSERT_GE(LrLine, 0);
  for (int Line = 0; Line < CpuWindow.VisibleLines; ++Line) {
    SCOPED_TRACE(CpuLinePlainText(CpuWindow.Lines[Line]));
    Focuses->clear();
    ScopedPrintCapture Printed;
    QTest::mouseDClick(Window->Regs[Line], Qt::LeftButton);
    EXPECT_TRUE(Window->findChildren<QLineEdit*>().isEmpty()) << "an editor opened";
    EXPECT_EQ(Printed.Text(), "");
    std::vector<std::pair<FocusType, uint32_t>> Want;
    if (Line == PcLine) Want.push_back({FocusType::Double, Entry});
    if (Line == LrLine) Want.push_back({FocusType::Double, Lr & ~1u});
    EXPECT_EQ(*Focuses, Want);
  }
  EXPECT_EQ(Core(), Before) << "the core's registers changed";
  EXPECT_EQ(Low(), LowBefore);
  EXPECT_EQ(Pc(), Entry);
}

INSTANTIATE_TEST_SUITE_P(Machines, CpuWindowLive, testing::Values("microbit", "lm3s6965evb"));

}  // namespace
