// The register window without a target: how a panel line's control codes colour its
// stretches, the panel's bounds, the line widgets the window shows, their painting, the
// "View Memory" text, and a double click without the module's hooks.
#include <QDir>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "CortexM.h"
#include "CpuHooks.h"
#include "CpuPanel.h"
#include "CpuWindow.h"
#include "CpuWindowLines.h"
#include "ZvPrint.h"
#include "FrameTestApp.h"
#include "HostileText.h"
#include "Sdb.h"
#include "ShownText.h"
#include "ZvConfig.h"
#include "ZvPreferences.h"
#include "ZvRegistry.h"

namespace {

const bool kCpuWindowTestApp = [] {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  FrameTestApp();
  return true;
}();

using C = CpuLineColour;

struct SplitCase {
  const char* Text;
  std::vector<CpuLineRun> Runs;
};

TEST(CpuWindowLines, ControlCodesColourTheirStretches) {
  char Printed[64];
  std::snprintf(Printed, sizeof Printed, "R%-2u : %c%08X%c", 1u, 21, 42u, 23);
  const SplitCase Cases[] = {
      // The label in the default colours, the value red.
      {Printed, {{"R1  : ", C::Default}, {"0000002A", C::Changed}}},
      {"\x16Running\x17", {{"Running", C::Green}}},
      // Text in front of 22 takes its colours too.
      {"CPU \x16Running\x17 x", {{"CPU Running", C::Green}, {" x", C::Plain}}},
      // 21 without a closing 23: red to the end.
      {"PC : \x15" "12345678", {{"PC : ", C::Default}, {"12345678", C::Changed}}},
      // 23 outside a stretch is ignored; inside one other codes are characters.
      {"A\x17" "B", {{"AB", C::Default}}},
      {"\x15X\x16Y\x17Z", {{"X\x16Y", C::Changed}, {"Z", C::Plain}}},
      {"\x18" "B\x17\x19R", {{"B", C::Blue}, {"R", C::Red}}},
      // 26: a value not read now, its last known one, grey after the label.
      {"R7 : \x1A" "2000FFC8\x17", {{"R7 : ", C::Default}, {"2000FFC8", C::Stale}}},
      {"", {}},
  };
  for (const SplitCase& K : Cases) EXPECT_EQ(SplitCpuLine(K.Text), K.Runs) << K.Text;
  EXPECT_EQ(CpuLinePlainText("PSR: \x17T       03\x17"), "PSR: T       03");
}

TEST(CpuWindowLines, ViewMemoryText) {
  EXPECT_EQ(CpuLineMenuText({0, 0x20000100}), "View Memory");
  const QString Menu = CpuLineMenuText({1, 0x20000100});
  EXPECT_TRUE(Menu.startsWith("View Memory @ ")) << Menu.toStdString();
  EXPECT_TRUE(Menu.contains("20000100", Qt::CaseInsensitive)) << Menu.toStdString();
}

class CpuWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    CpuWindow = CpuPanel{};
    CpuHooks = CpuHooksTable{};
    Window = CreateCpuWindow();
    Window->resize(400, 600);
    Window->show();
  }
  void TearDown() override {
    delete Window;
    CpuHooks = CpuHooksTable{};
    CpuWindow = CpuPanel{};
  }
  int Shown() {
    int N = 0;
    for (ZvCpuRegister* R : Window->Regs) N += R->isVisibleTo(Window->Contents);
    return N;
  }
  ZvCpuWindow* Window = nullptr;
};

TEST_F(CpuWindowTest, VisibleLinesAndBounds) {
  EXPECT_EQ(Window->objectName(), "ZvCpu");
  EXPECT_EQ(Shown(), 10);
  const struct {
    int A, Lines, Shown;
  } Cases[] = {{16, 23, 23}, {0, 0, 10}, {16, 0, 0}, {20, 24, 24}, {16, 200, 80}};
  for (const auto& K : Cases) {
    CpuPanelSetVisibleLines(&CpuWindow, K.A, K.Lines);
    EXPECT_EQ(Shown(), K.Shown) << K.A << "," << K.Lines;
    EXPECT_EQ(Window->VisibleLines, uint32_t(K.Shown));
  }
  EXPECT_EQ(CpuPanelLineBuffer(&CpuWindow, 80), nullptr);
  EXPECT_EQ(CpuPanelLineBuffer(&CpuWindow, -1), nullptr);
  // Line 80 and column 30 on: nothing written anywhere.
  CpuPrintf(&CpuWindow, 79, 0, "last");
  const CpuPanel Before = CpuWindow;
  CpuPrintf(&CpuWindow, 80, 0, "R%u", 1u);
  CpuPrintf(&CpuWindow, 5, 30, "R%u", 1u);
  EXPECT_EQ(std::memcmp(Before.Lines, CpuWindow.Lines, sizeof Before.Lines), 0);
  EXPECT_EQ(CpuWindow.UsedLines, 80);
  CpuPanelUpdateLine(&CpuWindow, 80);
  CpuPanelUpdateLine(&CpuWindow, -1);
}

TEST_F(CpuWindowTest, OverlongTextsAreCutAtTheLine) {
  const std::string Long(200, 'x');
  std::memset(CpuWindow.Lines[4], 'n', kCpuPanelWidth);
  CpuPrintf(&CpuWindow, 3, 0, "%s", Long.c_str());
  EXPECT_EQ(std::string(CpuWindow.Lines[3]), Long.substr(0, kCpuPanelWidth));
  EXPECT_EQ(std::string(CpuWindow.Lines[4]), std::string(kCpuPanelWidth, 'n')) << "the next line is untouched";
  CpuPrintf(&CpuWindow, 3, 26, "%s%c%08X", "AB", 21, 0x12345678u);
  EXPECT_EQ(std::string(CpuWindow.Lines[3]), Long.substr(0, 26) + "AB\x15" "1");
  // A width beyond the buffers is held to them.
  CpuPanelSetLineWidth(&CpuWindow, 500);
  EXPECT_EQ(CpuWindow.LineWidth, kCpuPanelWidth);
  EXPECT_EQ(std::string(CpuWindow.Lines[3]), "");
}

TEST_F(CpuWindowTest, LinesPaintTheirColoursAndMarksSettleWhenTheCpuRuns) {
  CpuPanelSetLineWidth(&CpuWindow, 14);
  CpuPanelSetVisibleLines(&CpuWindow, 14, 20);
  CpuPrintf(&CpuWindow, 2, 0, "R0 : %c%08X%c", 21, 0x12345678u, 23);
  CpuPrintf(&CpuWindow, 3, 0, "R1 : %c%08X%c", 23, 0x12345678u, 23);
  CpuPrintf(&CpuWindow, 4, 0, "%cRunning%c", 22, 23);
  auto Count = [&](int Line, auto Match) {
    const QImage I = Window->Regs[Line]->grab().toImage();
    int N = 0;
    for (int Y = 0; Y < I.height(); ++Y)
      for (int X = 0; X < I.width(); ++X) N += Match(QColor(I.pixel(X, Y)));
    return N;
  };
  auto Red = [](const QColor& P) { return P.red() > 150 && P.green() < 100 && P.blue() < 100; };
  auto Green = [](const QColor& P) { return P.green() > 90 && P.red() < 40 && P.blue() < 40; };
  EXPECT_GT(Count(2, Red), 0) << "a changed value is red";
  EXPECT_EQ(Count(3, Red), 0);
  EXPECT_GT(Count(4, Green), 10) << "a state word on dark green";
  EXPECT_GT(Count(3, [](const QColor& P) { return P.lightness() < 60; }), 0) << "text is drawn";

  const uint32_t Repaints = CpuWindow.Repaints[2];
  CpuPanelSettleMarks(&CpuWindow);
  EXPECT_EQ(std::string(CpuWindow.Lines[2]), "R0 : \x17" "12345678\x17");
  EXPECT_EQ(CpuWindow.Repaints[2], Repaints + 1);
  EXPECT_EQ(CpuWindow.Repaints[3], 1u) << "unmarked lines are not repainted";
  EXPECT_EQ(Count(2, Red), 0);
  // The next stop: a value shown again as changed that is the one of the last stop (the
  // module also showed a halt inside the run) is not marked; another value is.
  CpuPrintf(&CpuWindow, 3, 0, "R1 : %c%08X%c", 21, 0x55u, 23);
  EXPECT_EQ(std::string(CpuWindow.Lines[3]), "R1 : \x15" "00000055\x17");
  CpuPrintf(&CpuWindow, 3, 0, "R1 : %c%08X%c", 21, 0x12345678u, 23);
  EXPECT_EQ(std::string(CpuWindow.Lines[3]), "R1 : \x17" "12345678\x17");
  CpuPrintf(&CpuWindow, 2, 0, "R0 : %c%08X%c", 21, 0x1u, 23);
  EXPECT_EQ(std::string(CpuWindow.Lines[2]), "R0 : \x15" "00000001\x17");
  // A fresh panel has no baseline: every mark stays.
  CpuPanelSetLineWidth(&CpuWindow, 14);
  CpuPrintf(&CpuWindow, 3, 0, "R1 : %c%08X%c", 21, 0x12345678u, 23);
  EXPECT_EQ(std::string(CpuWindow.Lines[3]), "R1 : \x15" "12345678\x17");
}

// Scrolled by any means (the wheel, the keys and the bar's track set the value without a
// slider move), every line on the screen shows what a fresh drawing of it shows: no line
// is left half drawn over a shifted copy of itself.
TEST_F(CpuWindowTest, ScrolledLinesOnTheScreenMatchAFreshDrawing) {
  CpuPanelSetLineWidth(&CpuWindow, 14);
  CpuPanelSetVisibleLines(&CpuWindow, 14, 40);
  for (int Line = 0; Line < 40; ++Line) CpuPrintf(&CpuWindow, Line, 0, "R%-2d: %c%08X%c", Line, 21, 0x1000u * Line, 23);
  Window->resize(Window->Regs[0]->width() + 60, 8 * Window->Regs[0]->height());
  QScrollBar* Bar = Window->Scroll->verticalScrollBar();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Window));
  ASSERT_GT(Bar->maximum(), 3 * Window->Regs[0]->height()) << "the lines must need scrolling";
  QWidget* Port = Window->Scroll->viewport();
  // Steps that leave lines cut at the viewport's edges, down and back up.
  const int Step = Window->Regs[0]->height() / 2 + 3;
  for (int Value : {Step, 2 * Step, 5 * Step, 3 * Step, Step / 2 + 1, 0}) {
    SCOPED_TRACE(Value);
    Bar->setValue(Value);
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    const QPoint PortAt = Port->mapTo(Window, QPoint(0, 0));
    const QImage Screen = Window->screen()->grabWindow(Window->winId()).toImage();
    ASSERT_FALSE(Screen.isNull());
    int Compared = 0;
    for (ZvCpuRegister* Reg : Window->Regs) {
      if (!Reg->isVisible()) continue;
      // The part of the line inside the viewport, in line and in window coordinates.
      const QRect InPort = QRect(Reg->mapTo(Port, QPoint(0, 0)), Reg->size()).intersected(Port->rect());
      if (InPort.isEmpty()) continue;
      const QRect InLine(InPort.topLeft() - Reg->mapTo(Port, QPoint(0, 0)), InPort.size());
      const QImage Fresh = Reg->grab().toImage().convertToFormat(QImage::Format_RGB32).copy(InLine);
      const QImage Shown =
          Screen.copy(QRect(InPort.topLeft() + PortAt, InPort.size())).convertToFormat(QImage::Format_RGB32);
      EXPECT_EQ(Shown, Fresh) << "line " << Reg->Line << " rows " << InLine.top() << ".." << InLine.bottom();
      ++Compared;
    }
    EXPECT_GE(Compared, 6);
  }
}

// A target that cannot be reached: the line above the registers says so on dark red, the
// registers read before are drawn grey (no red change mark); back, all is as it was.
TEST_F(CpuWindowTest, AnUnreachableTargetIsSaidAboveGreyLines) {
  CpuPanelSetLineWidth(&CpuWindow, 14);
  CpuPrintf(&CpuWindow, 2, 0, "R0 : %c%08X%c", 21, 0x12345678u, 23);
  auto RedPixels = [&] {
    const QImage I = Window->Regs[2]->grab().toImage();
    int N = 0;
    for (int Y = 0; Y < I.height(); ++Y)
      for (int X = 0; X < I.width(); ++X) {
        const QColor P(I.pixel(X, Y));
        N += P.red() > 150 && P.green() < 100 && P.blue() < 100;
      }
    return N;
  };
  ASSERT_GT(RedPixels(), 0);
  Window->ShowStale("*** No target on Pluvo ***");
  QApplication::processEvents();
  EXPECT_TRUE(Window->StaleLine->isVisible());
  EXPECT_EQ(Window->StaleLine->accessibleName(), "*** No target on Pluvo ***");
  EXPECT_LT(Window->StaleLine->geometry().bottom(), Window->Scroll->geometry().top() + 1) << "above the lines";
  EXPECT_EQ(RedPixels(), 0) << "no value drawn as a fresh change";
  if (const char* Shot = std::getenv("ZV_STALE_SHOT")) Window->grab().save(Shot);
  Window->ShowStale(nullptr);
  QApplication::processEvents();
  EXPECT_FALSE(Window->StaleLine->isVisible());
  EXPECT_GT(RedPixels(), 0);
}

// A register's tip names the symbol at its value, a name from the program's file: hovering
// the line shows it as written (control characters as signs) and opens nothing it names;
// the module's own bit tables stay tables.
TEST_F(CpuWindowTest, ARegistersTipShowsItsSymbolAsWrittenAndLoadsNothing) {
  hostile::ResourceTrap trap;
  const QString before = QDir::currentPath();
  QDir::setCurrent(QString::fromStdString(trap.Path()));  // the names' pictures lie here
  SdbInit();
  g_SdbBuild.Flags = kSdbLoadSymbols;
  SdbNewDatabase();
  const std::vector<hostile::Text> rows = hostile::ShortTexts();
  for (size_t i = 0; i < rows.size(); ++i)
    SdbAddSymbol(SdbAddName(0, -1, 0, rows[i].Written.toUtf8().constData(), -1), 1, uint32_t(0x1000 + 0x100 * i), 0);
  SdbEndLoad();
  CodeSpace = 1;
  CpuHooks.CpuRegisterLineHelp = CortexRegisterLineHelp;
  CpuPrintf(&CpuWindow, 1, 0, "PSR: 01000000");
  CpuPrintf(&CpuWindow, 2, 0, "R0 : 00000000");
  QApplication::processEvents();
  auto hover = [&](int Line) {
    ZvCpuRegister* Reg = Window->Regs[Line];
    QHelpEvent Help(QEvent::ToolTip, QPoint(2, 2), Reg->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(Reg, &Help);
    return hostile::ShownTipReads();
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].What);
    CortexDisplay.R[0] = uint32_t(0x1000 + 0x100 * i + 4);
    EXPECT_EQ(hover(2), QString::asprintf("R0\n%08X: ", CortexDisplay.R[0]) + rows[i].Shown + "+0x4");
  }
  EXPECT_TRUE(hover(1).contains("Exception number")) << "a bit table, read as its cells";
  EXPECT_FALSE(hover(1).contains("<TD>"));
  EXPECT_EQ(trap.Opened(), "");
  SdbTerminate();
  QDir::setCurrent(before);
}

// A module without the line hooks: "View Memory" disabled wherever the click, and a double
// click does nothing at all.
TEST_F(CpuWindowTest, WithoutTheLineHooksNoAction) {
  CpuPrintf(&CpuWindow, 2, 0, "R0 : %c%08X%c", 21, 0x1000u, 23);
  QApplication::processEvents();
  Window->CustomContextMenuRequested(Window->Regs[2]->geometry().center());
  EXPECT_FALSE(Window->ViewMemoryAction->isEnabled());
  EXPECT_EQ(Window->ViewMemoryAction->text(), "View Memory");
  Window->Menu->hide();
  ScopedPrintCapture Printed;
  QTest::mouseDClick(Window->Regs[2], Qt::LeftButton);
  EXPECT_TRUE(Window->findChildren<QLineEdit*>().isEmpty());
  EXPECT_EQ(Printed.Text(), "");
  EXPECT_EQ(std::string(CpuWindow.Lines[2]), "R0 : \x15" "00001000\x17");
}

TEST_F(CpuWindowTest, RegistersActionBringsTheDockUpUnlessUnderRemoteControl) {
  ResetRegistries();
  InstallComponents();
  const ZvActionHandler* Action = FindActionHandler("actionCPU_Registers");
  ASSERT_NE(Action, nullptr);
  Window->hide();
  RemoteMode = true;
  (*Action)();
  EXPECT_FALSE(Window->isVisible());
  RemoteMode = false;
  (*Action)();
  EXPECT_TRUE(Window->isVisible());
  EXPECT_EQ(CpuDock, Window) << "one window";
  ResetRegistries();
}

}  // namespace
