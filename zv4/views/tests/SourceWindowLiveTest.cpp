// The source window on the live target (Zv4's target layer → MirkApi.so → pvsim → QEMU
// with the sample firmware): sample.c opens, a breakpoint goes on a line through the
// margin, the target runs to it and steps over and into by source line. Every stop's file
// and line are compared with gdb-multiarch's "break sample.c:N", "next" and "step" on a
// second QEMU.
#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QTextBlock>
#include <cstdlib>
#include <regex>
#include <sstream>

#include "FrameTestApp.h"

// The widgets need the application object before the fixture's parts make a plain one.
namespace {
const bool kSourceWindowLiveTestApp = [] {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  FrameTestApp();
  return true;
}();
}  // namespace

#include "LiveQemuTarget.h"
#include "SourceStep.h"
#include "SourceWindow.h"
#include "ZvConfig.h"
#include "ZvFocus.h"
#include "ZvForms.h"
#include "ZvPreferences.h"
#include "ZvSymbolLookup.h"

namespace {

struct FileLine {
  std::string File;
  int Line;
  bool operator==(const FileLine&) const = default;
};
std::ostream& operator<<(std::ostream& Out, const FileLine& F) { return Out << F.File << ":" << F.Line; }

// gdb's "info line *$pc" answers: Line 69 of "sample.c" starts at address ...
std::vector<FileLine> GdbLines(const std::string& Output) {
  std::vector<FileLine> lines;
  std::regex at(R"re(^Line (\d+) of "([^"]+)")re");
  std::istringstream in(Output);
  std::string line;
  while (std::getline(in, line)) {
    std::smatch m;
    if (std::regex_search(line, m, at)) {
      std::string file = m[2];
      file = file.substr(file.find_last_of('/') + 1);
      lines.push_back({file, std::stoi(m[1])});
    }
  }
  return lines;
}

class SourceWindowQemu : public LiveQemuTarget {
 protected:
  void SetUp() override {
    LiveQemuTarget::SetUp();
    if (HasFatalFailure()) return;
    Area = new QMdiArea;
    Area->resize(1000, 700);
    Area->show();
    SetFormArea(Area);
    ZvPreferences.Flags |= kPrefFollowPc | kPrefChromaCoding;
    ZvPreferences.Flags &= ~kPrefSingleSource;
    // The firmware records "src/sample.c" relative to its compile folder.
    ZvConfig.SourceLocations.append(new SourceLocation{"src/", QString(ZV_SOURCE_DIR) + "/firmware/sample/src/"});
  }
  void TearDown() override {
    CloseAllSrcWindows();
    RunEventsUntil([] { return SrcWindows().empty(); }, 1000);
    SetFormArea(nullptr);
    delete Area;
    qDeleteAll(ZvConfig.SourceLocations);
    ZvConfig.SourceLocations.clear();
    LiveQemuTarget::TearDown();
  }

  // The file and line of the PC as the window marks it.
  FileLine Marked(ZvSrcMarkup* W) {
    for (int i = 1; i <= W->blockCount(); ++i)
      if (W->LineMarks(i) & kSrcMarkPc) return {W->windowTitle().section(' ', -1).toStdString(), i};
    return {"(none)", 0};
  }

  QMdiArea* Area = nullptr;
};

}  // namespace

TEST_P(SourceWindowQemu, MarginBreakpointAndLineStepsAgreeWithGdb) {
  // sample.c opens at sample_step, as after a double click elsewhere.
  ZvNotifyFocusRange(int(FocusSender::Debug), int(FocusType::Double), {1, Address("sample_step")},
                     {1, Address("sample_step")}, false);
  ASSERT_EQ(SrcWindows().size(), 1u);
  ZvSrcMarkup* w = SrcWindows().front();
  ASSERT_TRUE(w->Opened) << w->Calculated.toStdString();
  int line = 0;
  for (QTextBlock b = w->document()->begin(); b.isValid(); b = b.next())
    if (b.text().contains("g_state.total = accumulate(")) line = b.blockNumber() + 1;
  ASSERT_GT(line, 0);

  // The margin: a right-button press on the line, then the menu's "Toggle breakpoint".
  w->MarginPress(line, Qt::RightButton, false);
  EXPECT_EQ(w->textCursor().blockNumber() + 1, line);
  ASSERT_TRUE(w->InfoAreaMenu->actions().contains(w->ToggleBreakpointAction));
  w->ToggleBreakpointAction->trigger();
  ASSERT_EQ(BptTable.Count, 1u);
  const SdbLocation lineStart = w->LineLocation(line);
  EXPECT_EQ(BptTable.Entries[0].Address, lineStart.Value);
  UpdateSrcBptMarks();
  EXPECT_NE(w->LineMarks(line) & kSrcMarkBptEnabled, 0u);

  ResetTarget(kResetDebug, true);
  Go();
  RefreshAfterStop(true);
  std::vector<FileLine> ours{Marked(w)};
  DeleteAllBreakpoints();
  UpdateSrcBptMarks();
  EXPECT_EQ(w->LineMarks(line) & kSrcMarkBptEnabled, 0u);
  // Step Into and Step Over by line, as from the source window.
  // F8 (Step Over) and F7 (Step Into) in the source window.
  const char* steps[] = {"next", "step", "next", "next", "next", "step"};
  for (const char* s : steps) {
    QKeyEvent key(QEvent::KeyPress, std::string(s) == "next" ? Qt::Key_F8 : Qt::Key_F7, Qt::NoModifier);
    QApplication::sendEvent(w, &key);
    ASSERT_FALSE(SrcWindows().empty());
    w = SrcWindows().front();
    ours.push_back(Marked(w));
  }

  std::string script = "break sample.c:" + std::to_string(line) + "\ncontinue\ninfo line *$pc\n";
  for (const char* s : steps) script += std::string(s) + "\ninfo line *$pc\n";
  const std::vector<FileLine> gdb = GdbLines(RunGdbOnSecondQemu(script));
  EXPECT_EQ(ours, gdb);
  EXPECT_EQ(ours.front().Line, line);

  // "Jump to" a function (event 1014): the source window goes to the function's first line.
  ShowDebugLocation(1, Address("update_point"));
  const int at = SrcWindows().front()->textCursor().blockNumber();
  EXPECT_TRUE(SrcWindows().front()->document()->findBlockByNumber(at).text().contains("update_point") ||
              SrcWindows().front()->document()->findBlockByNumber(at - 1).text().contains("update_point"))
      << "line " << at + 1;

  // The window as the main job shows it: marked PC line, coloured text, a margin.
  const QImage shot = w->grab().toImage();
  EXPECT_FALSE(shot.isNull());
  EXPECT_GT(w->InfoArea->width(), 0);
}

INSTANTIATE_TEST_SUITE_P(Machines, SourceWindowQemu, testing::Values("microbit", "lm3s6965evb"));
