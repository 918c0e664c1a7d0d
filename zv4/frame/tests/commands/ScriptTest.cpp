// The script player: preparing lines, finding the file, and playing a script on the
// GUI thread's timers against the real output window and a main window whose actions
// receive the keys through the toolkit's window-system input (the shortcut map).
#include <gtest/gtest.h>

#include <QAction>
#include <QDialog>
#include <QElapsedTimer>
#include <QListWidget>
#include <QMainWindow>
#include <QMenuBar>
#include <QTimer>
#include <QWindow>
#include <cstring>
#include <fstream>

#include "CommandTestSupport.h"
#include "OutputHarness.h"
#include "Process.h"
#include "ZvAddressExpr.h"
#include "ZvConfig.h"
#include "ZvOutputWindow.h"
#include "ZvPrint.h"
#include "ZvScript.h"

namespace {

const ZvCommandDef kPluginRows[] = {{0x100, ".catf", "%P %P", "Analyse a crash log file", nullptr}};

TEST(ScriptLines, EachLineIsPreparedByItsKeyword) {
  FrameTestApp();
  ResetCommandTable();
  BuildCommandTable();
  MergePluginCommands(reinterpret_cast<Zv4PlugInterface*>(0x1000), {&kPluginRows[0]});
  struct Case {
    const char* Text;
    int32_t Kind;
    int32_t Value;
    const char* Arg;
  } cases[] = {
      {"; a comment", kScriptNothing, 0, ""},
      {"", kScriptNothing, 0, ""},
      {" \t ", kScriptNothing, 0, ""},
      {"space 500", kScriptSpacing, 500, ""},
      {"  SPACE   20 ", kScriptSpacing, 20, ""},
      {"ESC", kScriptEscape, 0x1B, ""},
      {"Ctrl+s", kScriptCtrl, 0, "S"},
      {"alt+ fo ", kScriptAlt, 0, "FO"},
      {"wait loaddone", kScriptWaitLoad, 0, ""},
      {"Wait 1000 ; one second", kScriptWait, 1000, ""},
      {":Top", kScriptLabel, 0, "top"},
      {"goto  Top ", kScriptGoto, 0, "top"},
      {"B Main", kScriptCommand, 0, "b main"},
      {"abc ; comment", kScriptCommand, 0, "abc"},
      {"f Main", kScriptCommand, 0, "f main"},
      // File names keep their case: "<", "8t" and the parameters of plug-in commands.
      {"< Scripts/Setup.ZS", kScriptCommand, 0, "< Scripts/Setup.ZS"},
      {"8T  Trace.TXT", kScriptCommand, 0, "8t  Trace.TXT"},
      {".CATF In.Log  Out.HTML", kScriptCommand, 0, ".catf In.Log  Out.HTML"},
      {"<", kScriptCommand, 0, "<"},
  };
  for (const Case& c : cases) {
    ScriptLine line = PrepareScriptLine(c.Text, std::strlen(c.Text), 7);
    EXPECT_EQ(line.Kind, c.Kind) << c.Text;
    EXPECT_EQ(line.Value, c.Value) << c.Text;
    EXPECT_STREQ(line.Arg, c.Arg) << c.Text;
    EXPECT_STREQ(line.Text, c.Text) << "kept as read";
    EXPECT_EQ(line.LineNumber, 7u);
  }
  std::string longLine(300, 'x');
  ScriptLine line = PrepareScriptLine(longLine.data(), longLine.size(), 1);
  EXPECT_EQ(std::strlen(line.Text), 255u);
  EXPECT_EQ(std::strlen(line.Arg), 255u);
  ResetCommandTable();
}

TEST(ScriptFiles, FoundAsNamedWithZsAndInTheProgramFolder) {
  TempDir dir;
  // Line feeds end lines; a carriage return right after one is skipped; the last line
  // needs no end.
  std::string path = dir.Write("play.zs", "space 10\n\r? q\r\n:end");
  ASSERT_EQ(ScriptLoad(path.c_str()), 0u);
  std::vector<std::string> args;
  for (const ScriptLine& l : ScriptLines()) args.push_back(l.Arg);
  EXPECT_EQ(args, (std::vector<std::string>{"", "? q", "end"}));
  EXPECT_EQ(ScriptLines().back().LineNumber, 3u);

  // Without an extension: the name with ".zs".
  ASSERT_EQ(ScriptLoad(dir.File("play").c_str()), 0u);
  EXPECT_EQ(ScriptLines().size(), 3u);
  EXPECT_EQ(ScriptLoad(dir.File("absent").c_str()), 2u);
  EXPECT_EQ(ScriptLoad(dir.File("absent.zs").c_str()), 2u);

  // Then in the program's own folder: the name with ".zs", or the file name of a name with
  // an extension.
  const std::string name = "commands-script-" + std::to_string(getpid());
  const std::string inProgram = ExecutableDir() + "/" + name + ".zs";
  { std::ofstream(inProgram) << "? b\n"; }
  EXPECT_EQ(ScriptLoad((dir.Path() + "/" + name).c_str()), 0u);
  EXPECT_STREQ(ScriptLines().front().Arg, "? b");
  EXPECT_EQ(ScriptLoad((dir.Path() + "/sub/" + name + ".zs").c_str()), 0u);
  EXPECT_EQ(ScriptLoad((dir.Path() + "/" + name + ".ZS").c_str()), 2u) << "file names keep their case";
  std::remove(inProgram.c_str());
  ScriptStop();
}

// A main window with an action on Ctrl+S that opens a modal dialog, a File menu with Open,
// and the output window docked in it.
class ScriptPlayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetConfigRecord();
    CodeSpace = 1;
    Out = std::make_unique<OutputHarness>();
    Window = std::make_unique<QMainWindow>();
    Window->setCentralWidget(new QWidget);
    Window->addDockWidget(Qt::BottomDockWidgetArea, Out->Window);
    Options = new QAction("Options...", Window.get());
    Options->setShortcut(QKeySequence("Ctrl+S"));
    Window->addAction(Options);
    QObject::connect(Options, &QAction::triggered, [this] {
      ++OptionsRuns;
      QDialog dialog(Window.get());
      dialog.setWindowTitle("Options");
      DialogResult = dialog.exec();
      Window->activateWindow();  // as the desktop does when a dialog closes
    });
    QMenu* file = Window->menuBar()->addMenu("&File");
    Open = file->addAction("&Open");
    QObject::connect(Open, &QAction::triggered, [this] { ++OpenRuns; });
    Window->show();
    Window->activateWindow();
    ASSERT_TRUE(RunEventsUntil([&] { return QGuiApplication::focusWindow() == Window->windowHandle(); }));
    Out->Clear();
  }
  void TearDown() override {
    ScriptStop();
    Out.reset();
    Window.reset();
  }
  std::string Script(const std::string& Text) { return Dir.Write("test.zs", Text); }
  bool PlayToEnd(int TimeoutMs = 10000) {
    return RunEventsUntil([] { return !ScriptRunning(); }, TimeoutMs);
  }

  TempDir Dir;
  std::unique_ptr<OutputHarness> Out;
  std::unique_ptr<QMainWindow> Window;
  QAction* Options = nullptr;
  QAction* Open = nullptr;
  int OptionsRuns = 0, OpenRuns = 0, DialogResult = -1;
};

TEST_F(ScriptPlayTest, CommandsKeysLabelsAndJumps) {
  std::string path = Script(
      "; keys reach their actions, commands the output window\n"
      "space 30\n"
      "ctrl+s\n"
      "esc\n"
      "? Q\n"
      "alt+fo\n"
      "goto skip\n"
      "? never\n"
      ":skip\n"
      "goto nowhere\n"
      "? b-\n");
  ScriptRun(path.c_str());
  EXPECT_TRUE(ScriptRunning());
  ASSERT_NE(ScriptViewer(), nullptr);
  auto* list = ScriptViewer()->findChild<QListWidget*>();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->count(), 12) << "the line after the last line feed";
  EXPECT_EQ(list->item(4)->text(), "? Q");
  EXPECT_NE(QApplication::focusWidget(), list) << "the keys go where the focus was";
  ASSERT_TRUE(PlayToEnd());
  EXPECT_EQ(ScriptViewer(), nullptr) << "the viewer closes at the end";
  EXPECT_EQ(OptionsRuns, 1) << "Ctrl+S reached its action";
  EXPECT_EQ(DialogResult, int(QDialog::Rejected)) << "Escape closed the dialog";
  EXPECT_EQ(OpenRuns, 1) << "Alt, F, O opened File and chose Open";
  std::string shown = Out->Output();
  EXPECT_EQ(shown.rfind("Running script \"" + path + "\"\n", 0), 0u) << shown;
  EXPECT_NE(shown.find(">? q\nFormat: q \n"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("never"), std::string::npos) << shown;
  EXPECT_NE(shown.find(">? b-\nFormat: b- [address]\n"), std::string::npos) << "a goto without label goes on";
  EXPECT_TRUE(Out->Window->History().isEmpty()) << "script lines are not kept";
}

TEST_F(ScriptPlayTest, SpacingWaitsAndTheHint) {
  // Commands are timed by what the output window receives.
  std::vector<qint64> at;
  QElapsedTimer clock;
  clock.start();
  static std::vector<qint64>* times;
  static QElapsedTimer* timer;
  times = &at;
  timer = &clock;
  OutputWindowHooks.ExecuteLine.Set([](const QString& Line) {
    times->push_back(timer->elapsed());
    EXPECT_TRUE(CommandHint("b").Html.isEmpty()) << "no hint while a script plays";
    ExecuteCommandLine(Line);
  });
  ScriptRun(Script("space 300\n? q\n? q\nwait 400\n? q\n").c_str());
  ASSERT_TRUE(PlayToEnd());
  ASSERT_EQ(at.size(), 3u);
  EXPECT_GE(at[1] - at[0], 280) << "space 300 between commands";
  EXPECT_GE(at[2] - at[1], 300 + 380) << "the spacing after the command, then the wait";
  EXPECT_FALSE(CommandHint("b").Html.isEmpty());
}

TEST_F(ScriptPlayTest, AmbiguousSymbolsAreListedNotAskedWhileAScriptPlays) {
  // The mode the command line and the plug-ins hand to the address expressions.
  static std::vector<int> during;
  during.clear();
  OutputWindowHooks.ExecuteLine.Set([](const QString& Line) {
    during.push_back(InterpreterResolveMode(kResolveAsk));
    during.push_back(InterpreterResolveMode(kResolveCurrentImg));
    ExecuteCommandLine(Line);
  });
  ScriptRun(Script("? q\n").c_str());
  ASSERT_TRUE(PlayToEnd());
  EXPECT_EQ(during, (std::vector<int>{kResolveList, kResolveCurrentImg}));
  // Without a script the user is asked; modes a plug-in may not pass stay silent.
  const std::pair<int, int> idle[] = {{kResolveAsk, kResolveAsk}, {kResolveSilent, kResolveSilent},
                                      {kResolveCurrentImg, kResolveCurrentImg}, {kResolveList, kResolveSilent},
                                      {-1, kResolveSilent}, {9, kResolveSilent}};
  for (const auto& [asked, passed] : idle) EXPECT_EQ(InterpreterResolveMode(asked), passed) << asked;
}

TEST_F(ScriptPlayTest, WaitLoadDoneEndsWithTheLoad) {
  ScriptRun(Script("wait loaddone\n? q\n").c_str());
  QElapsedTimer clock;
  clock.start();
  RunEventsUntil([] { return false; }, 400);
  EXPECT_TRUE(ScriptRunning());
  EXPECT_EQ(Out->Output().find(">? q"), std::string::npos) << "still waiting for the load";
  EXPECT_EQ(ScriptViewerRow(), 0);
  ScriptResumeLoadDone();
  ASSERT_TRUE(PlayToEnd(3000));
  EXPECT_NE(Out->Output().find(">? q"), std::string::npos);
  // Outside a wait the call does nothing.
  ScriptResumeLoadDone();
  EXPECT_FALSE(ScriptRunning());
}

TEST_F(ScriptPlayTest, ALoopRunsUntilEscapeInTheViewer) {
  ScriptRun(Script(":top\n? q\nwait 20\ngoto top\n").c_str());
  auto rounds = [&] {
    size_t n = 0;
    std::string shown = Out->Output();
    for (size_t at = 0; (at = shown.find(">? q", at)) != std::string::npos; ++at) ++n;
    return n;
  };
  ASSERT_TRUE(RunEventsUntil([&] { return rounds() >= 2; }, 5000));
  EXPECT_TRUE(ScriptRunning());
  QWidget* viewer = ScriptViewer();
  ASSERT_NE(viewer, nullptr);
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QCoreApplication::sendEvent(viewer, &escape);
  EXPECT_FALSE(ScriptRunning());
  size_t before = rounds();
  RunEventsUntil([] { return false; }, 300);
  EXPECT_EQ(rounds(), before) << "nothing plays after Escape";
  EXPECT_EQ(ScriptViewer(), nullptr);
}

TEST_F(ScriptPlayTest, AMissingFileIsReportedAndAScriptCanStartAnother) {
  ScriptRun(Dir.File("nothing.zs").c_str());
  EXPECT_FALSE(ScriptRunning());
  EXPECT_EQ(Out->Output(), "Running script \"" + Dir.File("nothing.zs") +
                               "\"\nCannot open file: 0x2=The system cannot find the file specified.\n");
  // "<" typed by a script runs the other one, whose path keeps its case.
  Dir.Write("Second.ZS", "? rd\n");
  Out->Clear();
  ScriptRun(Script("< " + Dir.File("Second.ZS") + "\n? never\n").c_str());
  ASSERT_TRUE(PlayToEnd());
  std::string shown = Out->Output();
  EXPECT_NE(shown.find("Running script \"" + Dir.File("Second.ZS") + "\"\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find(">? rd\nFormat: rd \n"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("never"), std::string::npos) << "the first script stopped";
}
}  // namespace
