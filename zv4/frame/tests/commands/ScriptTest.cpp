// The script player: preparing lines, finding the file, and playing a script on the
// GUI thread's timers against the real output window and a main window whose actions
// receive the keys through the toolkit's window-system input (the shortcut map).
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QDialog>
#include <QElapsedTimer>
#include <QListWidget>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QTimer>
#include <QWindow>
#include <malloc.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <fstream>

#include "CommandTestSupport.h"
#include "CpuHooks.h"
#include "OutputHarness.h"
#include "Process.h"
#include "ZvAddressExpr.h"
#include "ZvCommandLine.h"
#include "ZvConfig.h"
#include "ZvLongWork.h"
#include "ZvOutputWindow.h"
#include "ZvPrint.h"
#include "ZvScript.h"
#include "ZvTrust.h"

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
      {"Wait Stop ; until the CPU halts", kScriptWaitStop, 0, ""},
      {"Wait 1000 ; one second", kScriptWait, 1000, ""},
      {":Top", kScriptLabel, 0, "top"},
      {"goto  Top ", kScriptGoto, 0, "top"},
      // A command keeps its words as written: the interpreter matches its name without case,
      // its file names and other text keep theirs.
      {"B Main", kScriptCommand, 0, "B Main"},
      {"abc ; comment", kScriptCommand, 0, "abc"},
      {"f Main", kScriptCommand, 0, "f Main"},
      {"< Scripts/Setup.ZS", kScriptCommand, 0, "< Scripts/Setup.ZS"},
      {"8T  Trace.TXT", kScriptCommand, 0, "8T  Trace.TXT"},
      {".CATF In.Log  Out.HTML", kScriptCommand, 0, ".CATF In.Log  Out.HTML"},
      {".catf /tmp/Logs/Big.log Out.txt", kScriptCommand, 0, ".catf /tmp/Logs/Big.log Out.txt"},
      {".catf \"/tmp/a;b.log\" out ; the ';' in quotes is no comment", kScriptCommand, 0, ".catf \"/tmp/a;b.log\" out"},
      {"<", kScriptCommand, 0, "<"},
      // A tab inside a line separates words; at the ends it is trimmed.
      {"mf 20000 100\tFF", kScriptCommand, 0, "mf 20000 100 FF"},
      {"\te\t10000\t1\t", kScriptCommand, 0, "e 10000 1"},
  };
  for (const Case& c : cases) {
    ScriptLine line = PrepareScriptLine(c.Text, std::strlen(c.Text), 7);
    EXPECT_EQ(line.Kind, c.Kind) << c.Text;
    EXPECT_EQ(line.Value, c.Value) << c.Text;
    EXPECT_STREQ(line.Arg, c.Arg) << c.Text;
    EXPECT_STREQ(line.Text, c.Text) << "kept as read";
    EXPECT_EQ(line.LineNumber, 7u);
  }
  // A line is run as written or not at all: a long one is not cut to another command (a
  // value after 236 blanks), a NUL does not end it early. A carriage return is no part of it.
  const std::string longLine = std::string(236, ' ') + "el 20000020 12345678";
  const std::string withNul = std::string("el 20000020 1") + '\0' + "2345678";
  const std::string full = std::string(255, 'x') + "\r";
  const struct {
    std::string Text;
    int32_t Kind;
    const char* Arg;
  } refused[] = {{longLine, kScriptRefused, "longer than 255 characters"},
                 {withNul, kScriptRefused, "holds a NUL byte"},
                 {"mf 20000 100\x01" "FF", kScriptRefused, "holds the control character U+0001"},
                 {"e 10000\x7F" "1", kScriptRefused, "holds the control character U+007F"},
                 {full, kScriptCommand, nullptr}};
  for (const auto& c : refused) {
    ScriptLine line = PrepareScriptLine(c.Text.data(), c.Text.size(), 1);
    EXPECT_EQ(line.Kind, c.Kind) << c.Text;
    if (c.Arg) EXPECT_STREQ(line.Arg, c.Arg) << c.Text;
    EXPECT_LE(std::strlen(line.Text), 255u);
  }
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
  EXPECT_NE(shown.find(">? Q\nFormat: q \n"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("never"), std::string::npos) << shown;
  EXPECT_NE(shown.find("\nScript: label \"nowhere\" not found (line 10)\n>? b-\n"), std::string::npos)
      << "a goto without its label says so, and the next line plays\n" << shown;
  EXPECT_TRUE(Out->Window->History().isEmpty()) << "script lines are not kept";
}

// A button's mnemonic (Alt+G) clicks it a moment after the key, as the toolkit animates
// the press: the next line comes after the click and sees what the click started.
TEST_F(ScriptPlayTest, TheLineAfterAButtonsKeyComesAfterItsClick) {
  QDialog dialog(Window.get());
  auto* go = new QPushButton("&Go", &dialog);
  QObject::connect(go, &QPushButton::clicked, [] { ZvPrint("clicked\n"); });
  dialog.show();
  dialog.activateWindow();
  ASSERT_TRUE(RunEventsUntil([&] { return QGuiApplication::focusWindow() == dialog.windowHandle(); }));
  ScriptRun(Script("space 0\nalt+g\n? q\n").c_str());
  ASSERT_TRUE(PlayToEnd());
  const std::string shown = Out->Output();
  const size_t clicked = shown.find("clicked\n");
  ASSERT_NE(clicked, std::string::npos) << shown;
  EXPECT_LT(clicked, shown.find(">? q\n")) << shown;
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
  static bool loading;
  loading = true;
  LoadGoingOn.Set([] { return loading; });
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
  // With no load going on there is nothing to wait for: the script goes on at once (not
  // after 400 s), and so it does when the load ends without a word.
  loading = false;
  Out->Clear();
  ScriptRun(Script("wait loaddone\n? q\n").c_str());
  ASSERT_TRUE(PlayToEnd(3000)) << Out->Output();
  EXPECT_NE(Out->Output().find(">? q"), std::string::npos);
  loading = true;
  ScriptRun(Script("wait loaddone\n? b\n").c_str());
  RunEventsUntil([] { return false; }, 200);
  EXPECT_TRUE(ScriptRunning());
  loading = false;
  ASSERT_TRUE(PlayToEnd(3000)) << Out->Output();
  EXPECT_NE(Out->Output().find(">? b"), std::string::npos);
}

// Lines that cannot be run as written are not run: one line each says so, and the script
// goes on.
// A tab types as a blank between words (the input line would drop it and glue the words);
// a line with another control character is not run.
TEST_F(ScriptPlayTest, ATabSeparatesWordsAndAControlCharacterStopsTheLine) {
  ScriptRun(Script("space 0\n?\tq\n? \x02q\n? r\n").c_str());
  ASSERT_TRUE(PlayToEnd()) << Out->Output();
  const std::string shown = Out->Output();
  EXPECT_NE(shown.find(">? q\nFormat: q \nScript: line 3 not run: holds the control character U+0002\n>? r\n"),
            std::string::npos)
      << shown;
  // The start-up command and pasted texts are typed the same way.
  Out->Take();
  Out->Window->TypeCommand("?\tg-");
  Out->Settle();
  Out->Window->TypeCommand("?\x1Bq");
  Out->Settle();
  EXPECT_EQ(Out->Take(), ">? g-\nFormat: g- \nError: \"?\\u{001b}q\" holds the control character U+001B; not run.\n");
}

// The start-up command reaches the command line whole, at once: one as long as the line
// takes runs as written ("?", blanks, "q": the help of "q"); a longer one is refused in one
// line and nothing of it runs (typed key by key, its end was cut off and "?" ran), and the
// command line takes the next line at once.
TEST_F(ScriptPlayTest, AStartupCommandReachesTheCommandLineWholeOrNotAtAll) {
  const QString fits = "?" + QString(kCommandLineMax - 2, ' ') + "q";
  TypeStartupCommand(fits, ScriptsPlayedBy(fits));
  Out->Settle();
  EXPECT_EQ(Out->Take(), "Executing startup command \"?" + std::string(399, ' ') + " \u2026 [" +
                             std::to_string(kCommandLineMax - 400) + " more characters]\"\n>? q\nFormat: q \n");
  for (const int size : {kCommandLineMax + 1, 40000, 100 * 1024}) {
    SCOPED_TRACE(size);
    TypeStartupCommand("?" + QString(size - 2, ' ') + "q", {});
    Out->Settle();
    EXPECT_EQ(Out->Take(), "Error: the startup command \"?" + std::string(199, ' ') + " \u2026 [" +
                               std::to_string(size - 200) + " more characters]\" is " + std::to_string(size) + " characters long, more than a command line takes (32767); "
                               "not run.\n");
    EXPECT_TRUE(Out->Window->CommandCombo->currentText().isEmpty()) << "nothing was typed";
    Out->Window->TypeCommand("? b-");
    Out->Settle();
    EXPECT_EQ(Out->Take().rfind(">? b-\n", 0), 0u);
  }
}

// A hostile script: control characters (C0, DEL, C1), invisible format characters, line
// separators and bytes that are no UTF-8 would be dropped or hidden as the line is typed,
// gluing its words ("1<U+0085>2" typed as "12"); numbers that wrap or carry text, a quote
// inside a word, an unclosed bracket, text after a keyword or more keys than it takes would
// run as something else. Each is refused in one line and nothing of it runs; the control
// lines between them run. A byte-order mark that starts the file is no part of its first line.
TEST_F(ScriptPlayTest, AHostileScriptRunsItsControlLinesAndNothingElse) {
  const struct {
    std::string Line;
    std::string Reason;
  } hostile[] = {
      {"e 20000380 1\xC2\x85" "2", "holds the control character U+0085"},
      {"mf 20000320 10\xC2\x85" "BB", "holds the control character U+0085"},
      {"mf 20000320 10\xE2\x80\x8B" "BB", "holds the invisible format character U+200B"},
      {"e 20000380 \xE2\x80\x8E" "12", "holds the invisible format character U+200E"},
      {"? \xE2\x81\xA6" "b\xE2\x81\xA9", "holds the invisible format character U+2066"},
      {"? q\xEF\xBB\xBF", "holds the invisible format character U+FEFF"},
      {"e 20000380 1\xC2\xAD" "2", "holds the invisible format character U+00AD"},
      {"e 20000380 1\x01" "2", "holds the control character U+0001"},
      {"e 20000380 1\x1B" "2", "holds the control character U+001B"},
      {"e 20000380 1\x7F" "2", "holds the control character U+007F"},
      {"? q\xE2\x80\xA8" "r", "holds the line separator U+2028"},
      {"e 20000380 1\x85" "2", "holds the byte 0x85, which is no UTF-8 text"},
      {"wait 4294967396", "\"wait\" takes a number of milliseconds from 0 to 2147483647, not \"4294967396\""},
      {"wait 2147483648", "\"wait\" takes a number of milliseconds from 0 to 2147483647, not \"2147483648\""},
      {"wait 5s", "\"wait\" takes a number of milliseconds from 0 to 2147483647, not \"5s\""},
      {"wait abc", "\"wait\" takes a number of milliseconds from 0 to 2147483647, not \"abc\""},
      {"space -5", "\"space\" takes a number of milliseconds from 0 to 2147483647, not \"-5\""},
      {"space 0x10", "\"space\" takes a number of milliseconds from 0 to 2147483647, not \"0x10\""},
      {"er cp0(10,0 1", "has an unclosed '('"},
      {"e 20000305 5\"5\"", "has a quote inside a word"},
      {".catf \"in.log out.txt", "has an unclosed quote"},
      {"esc now", "has text after \"esc\": \"now\""},
      {"wait loaddone 5", "has text after \"wait loaddone\": \"5\""},
      {"wait stopped", "has text after \"wait stop\": \"ped\""},
      {"ctrl+sx", "has more than one key after \"ctrl+\": \"SX\""},
      {"alt+\xC3\xA9", "has a key without a key code: \"\xC3\xA9\""},
      {"ctrl+", "names no key after \"ctrl+\""},
  };
  std::string text = "\xEF\xBB\xBFspace 0\n";
  std::string expected;
  uint32_t line = 1;
  for (const auto& h : hostile) {
    text += h.Line + "\n? q\n";
    expected += "Script: line " + std::to_string(++line) + " not run: " + h.Reason + "\n>? q\nFormat: q \n";
    ++line;
  }
  const std::string path = Script(text);
  ScriptRun(path.c_str());
  ASSERT_TRUE(PlayToEnd(30000)) << Out->Output();
  EXPECT_EQ(Out->Output(), "Running script \"" + path + "\"\n" + expected);
  EXPECT_EQ(OptionsRuns + OpenRuns, 0) << "no key of a refused line was pressed";
}

TEST_F(ScriptPlayTest, LongLinesAndLinesWithANulAreNotRun) {
  ScriptRun(Script("space 0\n" + std::string(253, ' ') + "? q\n? b" + std::string(1, '\0') + "x\n? r\n").c_str());
  ASSERT_TRUE(PlayToEnd()) << Out->Output();
  const std::string shown = Out->Output();
  EXPECT_NE(shown.find("Script: line 2 not run: longer than 255 characters\nScript: line 3 not run: holds a NUL byte\n"
                       ">? r\n"),
            std::string::npos)
      << shown;
  EXPECT_EQ(shown.find(">? q"), std::string::npos) << shown;
  EXPECT_EQ(shown.find(">? b"), std::string::npos) << shown;
}

// "wait stop" holds the script while the debugger sees the CPU run, and goes on once the
// run-state poll saw it stop; a CPU that is stopped already does not hold it.
TEST_F(ScriptPlayTest, WaitStopHoldsWhileTheCpuRuns) {
  CpuHooks.CpuRunning = 1;
  struct Stopped {
    ~Stopped() { CpuHooks.CpuRunning = 0; }
  } stoppedAfterwards;
  ScriptRun(Script("wait stop\n? q\nwait stop\n? b\n").c_str());
  RunEventsUntil([] { return false; }, 400);
  EXPECT_TRUE(ScriptRunning());
  EXPECT_EQ(Out->Output().find(">? q"), std::string::npos) << "still waiting for the stop";
  EXPECT_EQ(ScriptViewerRow(), 0);
  CpuHooks.CpuRunning = 0;
  ASSERT_TRUE(PlayToEnd(3000));
  const std::string out = Out->Output();
  EXPECT_NE(out.find(">? q"), std::string::npos);
  EXPECT_NE(out.find(">? b"), std::string::npos) << "the second wait found the CPU stopped";
  EXPECT_EQ(out.find("did not stop"), std::string::npos);
}

TEST_F(ScriptPlayTest, ALoopRunsUntilEscapeInTheViewer) {
  ScriptRun(Script(":top\n? q\nwait 20\ngoto top\n").c_str());
  auto rounds = [&] {
    size_t n = 0;
    std::string shown = Out->Output();
    for (size_t at = 0; (at = shown.find(">? q", at)) != std::string::npos; ++at) ++n;
    return n;
  };
  ASSERT_TRUE(RunEventsUntil([&] { return rounds() >= 2; }, 60000));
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

TEST_F(ScriptPlayTest, AMissingFileIsReported) {
  ScriptRun(Dir.File("nothing.zs").c_str());
  EXPECT_FALSE(ScriptRunning());
  EXPECT_EQ(Out->Output(), "Running script \"" + Dir.File("nothing.zs") +
                               "\"\nCannot open file: 0x2=The system cannot find the file specified.\n");
}

// Every script played is read as the project file is: one another user could change (its
// group or others may write it, another user owns it), a link, a pipe or a file past the
// bound is not played, and one line names it, why and the remedy (a file of the user's own,
// or a copy into the project: nothing is written where another user's file or a link is);
// the refusal alone names it, no "Running script" before it. So it is for the start-up
// command's "<" (trusted, it may name a script of the project that anybody may change),
// a "<" in a script (the script that named it goes on), and a script of "-zvs=".
TEST_F(ScriptPlayTest, AScriptAnotherUserCouldChangeIsNotPlayed) {
  struct Case {
    const char* Name;
    std::function<void(const std::string& Path)> Make;
    std::string Why;  // after "Script PATH is not run: "
  };
  const std::string planted = "? rd\n";
  std::vector<Case> cases = {
      {"open.zs", [](const std::string& P) { ASSERT_EQ(chmod(P.c_str(), 0666), 0); },
       "it is writable by its group and by others; remedy: chmod go-w "},
      {"group.zs", [](const std::string& P) { ASSERT_EQ(chmod(P.c_str(), 0620), 0); },
       "it is writable by its group; remedy: chmod go-w "},
      {"link.zs",
       [&](const std::string& P) {
         const std::string target = Dir.Write("target.zs", planted);
         ASSERT_EQ(std::remove(P.c_str()), 0);
         ASSERT_EQ(symlink(target.c_str(), P.c_str()), 0);
       },
       "it is a symbolic link; remedy: check it, then copy it into your project (a folder of your own) and use the "
       "copy"},
      {"big.zs", [&](const std::string&) { Dir.Write("big.zs", planted + std::string(kMaxScriptSize, '\n')); },
       "it is larger than " + std::to_string(kMaxScriptSize) + " bytes, the most a script may hold"},
  };
  if (geteuid() == 0)
    cases.push_back({"theirs.zs", [](const std::string& P) { ASSERT_EQ(chown(P.c_str(), 1001, 1001), 0); },
                     "it belongs to another user (uid 1001); remedy: check it, then put a copy of your own in its "
                     "place (cp "});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string path = Dir.Write(c.Name, planted);
    c.Make(path);
    const std::string refused = "Script " + path + " is not run: " + c.Why;
    struct Way {
      const char* What;
      std::function<void()> Play;
      std::string Shown;  // the output up to the refusal
    } ways[] = {
        {"the start-up command",
         [&] {
           const QString command = QString::fromStdString("< " + path);
           TypeStartupCommand(command, ScriptsPlayedBy(command));
         },
         "Executing startup command \"< " + path + "\"\n>< " + path + "\n"},
        {"a nested script", [&] { ScriptRun(Script("space 0\n< " + path + "\n? q\n").c_str()); },
         "Running script \"" + Dir.File("test.zs") + "\"\n>< " + path + "\n"},
        {"the start script", [&] { ScriptRun(path.c_str()); }, ""},
    };
    for (const Way& way : ways) {
      SCOPED_TRACE(way.What);
      Out->Clear();
      way.Play();
      ASSERT_TRUE(RunEventsUntil([&] { return Out->Output().find(" is not run: ") != std::string::npos; }));
      ASSERT_TRUE(PlayToEnd());
      const std::string shown = Out->Output();
      EXPECT_EQ(shown.rfind(way.Shown + refused, 0), 0u) << shown;
      EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), std::count(way.Shown.begin(), way.Shown.end(), '\n') + 1 +
                                                                  (std::string(way.What) == "a nested script" ? 2 : 0))
          << "one line, then the script that named it goes on\n" << shown;
      EXPECT_EQ(shown.find(">? rd"), std::string::npos) << shown;
      if (std::string(way.What) == "a nested script") EXPECT_NE(shown.find(">? q\nFormat: q \n"), std::string::npos) << shown;
    }
    std::remove(path.c_str());
  }
}

// A pipe named as a script is refused without being opened: its writer, waiting for a
// reader, is never let through (the kernel's watch on the name sees every open of it).
TEST_F(ScriptPlayTest, APipeNamedAsAScriptIsNeverOpened) {
  const std::string pipe = Dir.File("pipe.zs");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(inotify_add_watch(watch, pipe.c_str(), IN_OPEN), 0);
  ScriptRun(pipe.c_str());
  EXPECT_FALSE(ScriptRunning());
  EXPECT_EQ(Out->Output(), "Script " + pipe +
                               " is not run: it is not a plain file (a pipe, a device or a socket); remedy: name a "
                               "plain file of your own\n");
  char events[256];
  EXPECT_EQ(read(watch, events, sizeof events), -1) << "opened";
  close(watch);
}

// What a script is kept as costs about its size, whatever the shape of its lines: a
// megabyte of line feeds (a million lines) loaded and shown in the viewer takes a few times
// that, not a record of hundreds of bytes a line (as the heap in use shows).
TEST_F(ScriptPlayTest, AScriptCostsAboutItsSize) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator keeps its own count";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "the sanitizer's allocator keeps its own count";
#endif
#endif
  const size_t size = size_t(1) << 20;
  const std::string path = Script("wait 60000\n" + std::string(size - 11, '\n'));
  auto inUse = [] {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
  };
  const size_t before = inUse();
  ScriptRun(path.c_str());
  ASSERT_TRUE(ScriptRunning());
  ASSERT_TRUE(RunEventsUntil([] { return ScriptViewerRow() == 0; }));
  const size_t grown = inUse() - std::min(before, inUse());
  EXPECT_LE(grown, 4 * size) << "the script and its viewer took " << grown << " bytes";
  EXPECT_LE(ScriptFootprint(), 2 * size);
  ScriptStop();
}

// The viewer holds a window of a long script's lines around the one that plays: a jump far
// into the script shows that line marked, with the script's own line number.
TEST_F(ScriptPlayTest, TheViewerFollowsAJumpFarIntoALongScript) {
  CpuHooks.CpuRunning = 1;
  struct Stopped {
    ~Stopped() { CpuHooks.CpuRunning = 0; }
  } stoppedAfterwards;
  std::string text = "space 0\ngoto far\n";
  for (int i = 3; i < 5000; ++i) text += "; line " + std::to_string(i) + "\n";
  text += ":far\nwait stop\n? q\n";
  ScriptRun(Script(text).c_str());
  ASSERT_TRUE(RunEventsUntil([] { return ScriptViewerRow() == 5000; }, 20000)) << ScriptViewerRow();
  auto* list = ScriptViewer()->findChild<QListWidget*>();
  ASSERT_NE(list, nullptr);
  ASSERT_NE(list->currentItem(), nullptr);
  EXPECT_EQ(list->currentItem()->text(), "wait stop");
  EXPECT_LE(list->count(), 1000);
  EXPECT_EQ(list->item(0)->text().toStdString(), "; line " + std::to_string(5000 - list->currentRow() + 1));
  CpuHooks.CpuRunning = 0;
  ASSERT_TRUE(PlayToEnd());
  EXPECT_NE(Out->Output().find(">? q\n"), std::string::npos);
}

// The lines echoed by the output window, in the order played.
std::vector<std::string> Played(const std::string& Shown) {
  std::vector<std::string> lines;
  for (size_t at = 0; (at = Shown.find("\n>", at)) != std::string::npos;) {
    size_t end = Shown.find('\n', at + 1);
    lines.push_back(Shown.substr(at + 2, end - at - 2));
    at = end;
  }
  return lines;
}

// The remedy of a refused script names only the user's own files: a link (/dev/stdin,
// /proc/self/fd/0) or another user's file in another user's folder is copied into the
// project, never written where it is ("cp /dev/stdin /dev/stdin.own" wrote to the
// terminal; "mv" into another user's folder wrote there).
TEST_F(ScriptPlayTest, ARemedyNamesOnlyTheUsersOwnFiles) {
  const std::string copy = "remedy: check it, then copy it into your project (a folder of your own) and use the copy";
  std::vector<std::pair<std::string, std::string>> cases = {
      {"/dev/stdin", "it is a symbolic link; " + copy},
      {"/proc/self/fd/0", "it is a symbolic link; " + copy},
  };
  TempDir theirs;
  if (geteuid() == 0) {
    const std::string file = theirs.Write("theirs.zs", "? rd\n");
    ASSERT_EQ(chown(file.c_str(), 1001, 1001), 0);
    ASSERT_EQ(chown(theirs.Path().c_str(), 1001, 1001), 0);
    cases.push_back({file, "it belongs to another user (uid 1001); " + copy});
  }
  for (const auto& [path, why] : cases) {
    SCOPED_TRACE(path);
    Out->Clear();
    ScriptRun(path.c_str());
    EXPECT_EQ(Out->Output(), "Script " + path + " is not run: " + why + "\n");
    EXPECT_FALSE(ScriptRunning());
  }
}

// A "<" line naming a script with a character that draws nothing is not run: the line
// says so with the character by its number, and neither that file nor the one whose name
// it looks like plays.
TEST_F(ScriptPlayTest, AScriptNamedWithACharacterThatDrawsNothingIsNotPlayed) {
  Dir.Write("setup.zs", "? rd\n");
  Dir.Write("setup\xCD\x8F.zs", "? b\n");
  ScriptRun(Script("space 0\n< setup\xCD\x8F.zs\n? r\n").c_str());
  ASSERT_TRUE(PlayToEnd()) << Out->Output();
  const std::string shown = Out->Output();
  EXPECT_NE(shown.find("Script: line 2 not run: holds the invisible character U+034F\n>? r\n"), std::string::npos)
      << shown;
  EXPECT_EQ(Played(shown), (std::vector<std::string>{"? r"})) << shown;
  EXPECT_EQ(shown.find("\xCD\x8F"), std::string::npos) << shown;
}

// The scripts a trusted start-up command plays play as they were read for the answer: the
// walk finds every script the command plays (nested ones too, once each); one changed
// between the answer and its play is not played, the script that named it goes on; once
// the command's scripts have ended, the same script typed by the user plays as it is.
TEST_F(ScriptPlayTest, ATrustedCommandPlaysItsScriptsOnlyAsTheyWereRead) {
  const std::string outer = Dir.Write("outer.zs", "space 0\n< inner.zs\n? r\n< inner\n< gone.zs\n");
  const std::string inner = Dir.Write("inner.zs", "? rd\n< outer.zs\n");
  struct Back {
    QString Folder = QDir::currentPath();
    ~Back() { QDir::setCurrent(Folder); }
  } back;
  ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(Dir.Path())));
  const PlayedScripts plays = ScriptsPlayedBy("< outer.zs");
  ASSERT_EQ(plays.Refusal, "");
  ASSERT_EQ(plays.Scripts.size(), 4u);
  const struct {
    const char* Name;
    std::string Path;
  } walked[] = {{"outer.zs", outer}, {"inner.zs", inner}, {"inner", inner}, {"gone.zs", ""}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(plays.Scripts[i].Name.toStdString(), walked[i].Name);
    EXPECT_EQ(QDir::cleanPath(QDir::current().absoluteFilePath(plays.Scripts[i].Path)).toStdString(),
              walked[i].Path.empty() ? Dir.Path() : walked[i].Path);
    EXPECT_EQ(plays.Scripts[i].Sha256.size(), walked[i].Path.empty() ? 0 : 32);
  }
  EXPECT_NE(plays.Scripts[0].Sha256, plays.Scripts[1].Sha256);
  EXPECT_EQ(plays.Scripts[1].Sha256, plays.Scripts[2].Sha256);

  Dir.Write("inner.zs", "? q\n");  // after the answer
  TypeStartupCommand("< outer.zs", plays);
  ASSERT_TRUE(RunEventsUntil([] { return ScriptRunning(); }));
  ASSERT_TRUE(PlayToEnd()) << Out->Output();
  std::string shown = Out->Output();
  const std::string refused = "Script inner.zs is not run: it is not as it was when you trusted the startup command "
                              "that plays it (it changed since); Zv4 asks again at the next start\n";
  EXPECT_NE(shown.find(">< inner.zs\n" + refused + ">? r\n"), std::string::npos) << shown;
  EXPECT_EQ(Played(shown), (std::vector<std::string>{"< outer.zs", "< inner.zs", "? r", "< inner", "< gone.zs"}))
      << shown;
  EXPECT_EQ(shown.find(">? q"), std::string::npos) << shown;

  Out->Clear();
  Out->Type("< inner.zs");
  ASSERT_TRUE(PlayToEnd()) << Out->Output();
  EXPECT_EQ(Out->Output().rfind(">< inner.zs\nRunning script \"inner.zs\"\n", 0), 0u) << Out->Output();
  EXPECT_EQ(Played(Out->Output()), (std::vector<std::string>{"? q"})) << Out->Output();
}

TEST_F(ScriptPlayTest, NestedScriptsPlayToTheirEndAndTheOuterGoesOn) {
  // Three levels; the paths keep their case; a missing inner file is one error line and the
  // script that named it goes on.
  Dir.Write("Inner.ZS", "? rd\nspace 10\n");
  Dir.Write("Middle.ZS", "? r\n< " + Dir.File("Inner.ZS") + "\n? g\n");
  std::string path = Script("space 20\n? q\n< " + Dir.File("Middle.ZS") + "\n? b\n< " + Dir.File("absent.zs") +
                            "\n? b-\n< " + Dir.File("Middle.ZS") + "\n");
  ScriptRun(path.c_str());
  ASSERT_TRUE(PlayToEnd());
  std::string shown = Out->Output();
  const std::string middle = "< " + Dir.File("Middle.ZS"), inner = "< " + Dir.File("Inner.ZS"),
                    absent = "< " + Dir.File("absent.zs");
  EXPECT_EQ(Played(shown), (std::vector<std::string>{"? q", middle, "? r", inner, "? rd", "? g", "? b", absent, "? b-",
                                                     middle, "? r", inner, "? rd", "? g"}))
      << shown;
  EXPECT_NE(shown.find(">" + inner + "\nRunning script \"" + Dir.File("Inner.ZS") + "\"\n>? rd\n"), std::string::npos)
      << shown;
  EXPECT_NE(shown.find(">" + absent + "\nRunning script \"" + Dir.File("absent.zs") +
                       "\"\nCannot open file: 0x2=The system cannot find the file specified.\n>? b-\n"),
            std::string::npos)
      << shown;
  EXPECT_EQ(ScriptViewer(), nullptr) << "the viewer closes at the very end";
  EXPECT_TRUE(Out->Window->History().isEmpty()) << "script lines are not kept";
}

TEST_F(ScriptPlayTest, TheViewerShowsTheScriptThatPlays) {
  Dir.Write("inner.zs", "? rd\nwait 300");
  std::string path = Script("? q\n< " + Dir.File("inner.zs") + "\nwait 300\n? b\n");
  ScriptRun(path.c_str());
  ASSERT_TRUE(RunEventsUntil([&] { return Out->Output().find(">? rd") != std::string::npos; }, 60000));
  ASSERT_NE(ScriptViewer(), nullptr);
  auto* list = ScriptViewer()->findChild<QListWidget*>();
  EXPECT_EQ(ScriptViewer()->windowTitle().toStdString(), Dir.File("inner.zs"));
  EXPECT_EQ(list->count(), 2);
  EXPECT_EQ(list->item(0)->text(), "? rd");
  ASSERT_TRUE(RunEventsUntil([&] { return ScriptViewerRow() == 2; }, 60000)) << "back on the outer's wait";
  EXPECT_EQ(ScriptViewer()->windowTitle().toStdString(), path);
  EXPECT_EQ(list->count(), 5);
  EXPECT_EQ(list->item(1)->text().toStdString(), "< " + Dir.File("inner.zs"));
  ASSERT_TRUE(PlayToEnd());
  EXPECT_NE(Out->Output().find(">? b\n"), std::string::npos);
}

TEST_F(ScriptPlayTest, AMissingLabelOrTooDeepNestingIsOneErrorLine) {
  struct Case {
    const char* Name;
    std::string Inner;  // the script the outer runs between "? q" and "? b"
    std::string Error;
    bool OuterGoesOn;
  } cases[] = {
      // A jump to nowhere is one line; the script goes on with its next line.
      {"label.zs", "? rd\ngoto Missing\n? r\n", "Script: label \"missing\" not found (line 2)\n", true},
      // A script that runs itself: sixteen scripts play at once (the test's and fifteen of
      // this one), the next is refused (its refusal names it), and each goes on to its end.
      {"self.zs", "", "Script " + Dir.File("self.zs") + " is not run: scripts nest at most 16 deep\n", true},
  };
  for (Case& c : cases) {
    if (c.Inner.empty()) c.Inner = "space 10\n< " + Dir.File(c.Name) + "\n";
    Dir.Write(c.Name, c.Inner);
    Out->Clear();
    ScriptRun(Script("space 10\n? q\n< " + Dir.File(c.Name) + "\n? b\n").c_str());
    ASSERT_TRUE(PlayToEnd(20000)) << c.Name;
    std::string shown = Out->Output();
    size_t at = shown.find(c.Error), count = 0;
    EXPECT_NE(at, std::string::npos) << shown;
    for (size_t i = 0; (i = shown.find(c.Error, i)) != std::string::npos; ++i) ++count;
    EXPECT_EQ(count, 1u) << shown;
    EXPECT_EQ(shown.find(">? b\n") != std::string::npos, c.OuterGoesOn) << shown;
    EXPECT_EQ(shown.find(">? r\n") != std::string::npos, c.Name == std::string("label.zs")) << shown;
    EXPECT_EQ(ScriptViewer(), nullptr);
  }
  size_t runs = 0;
  std::string shown = Out->Output();
  for (size_t i = 0; (i = shown.find("Running script", i)) != std::string::npos; ++i) ++runs;
  EXPECT_EQ(runs, 16u) << "the test script and fifteen of self.zs: the one refused is named by its refusal alone";
}

// A command that lets events run while it works: while "zlong" runs, the script's next
// line, a typed line and a command started from elsewhere (as a plug-in or a remote request
// starts one) arrive. The script line and the command from elsewhere wait for its end and
// then run in order; the typed line is refused with one line.
class LongCommandTest : public ScriptPlayTest {
 protected:
  void SetUp() override {
    ScriptPlayTest::SetUp();
    static const ZvCommandDef kRows[] = {{0x310, "zlong", "", "Works long, letting events run", nullptr},
                                         {0x311, "zmark", "", "Marks that it ran", nullptr},
                                         {0x312, "zload", "", "Loads, letting events run", nullptr}};
    Ran.clear();
    AddCommand("?", &kRows[0], [](const ZvCommandArgs&) {
      Ran.push_back("zlong begins");
      if (During) During();
      // Long work: events run many times over, timers of zero delay included.
      for (int i = 0; i < 200; ++i) QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
      Ran.push_back("zlong ends");
    });
    AddCommand("?", &kRows[1], [](const ZvCommandArgs&) { Ran.push_back("zmark"); });
    // A load's end, as the load pipeline's finish tells the player: before its work ends.
    AddCommand("?", &kRows[2], [](const ZvCommandArgs&) {
      for (int i = 0; i < 200; ++i) QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
      Ran.push_back("zload ends");
      ScriptResumeLoadDone();
    });
    ResetCommandTable();
    BuildCommandTable();
  }
  void TearDown() override {
    During = nullptr;
    ScriptPlayTest::TearDown();
  }
  static inline std::vector<std::string> Ran;
  static inline std::function<void()> During;
};

TEST_F(LongCommandTest, TheNextScriptLineWaitsForTheCommandThatRuns) {
  ScriptRun(Script("space 0\nzlong\nzmark\nzlong\nzmark\n").c_str());
  ASSERT_TRUE(PlayToEnd());
  EXPECT_EQ(Ran, (std::vector<std::string>{"zlong begins", "zlong ends", "zmark", "zlong begins", "zlong ends", "zmark"}));
  const std::string shown = Out->Output();
  EXPECT_NE(shown.find(">zlong\n>zmark\n>zlong\n>zmark\n"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("Unknown command"), std::string::npos) << shown;
}

TEST_F(LongCommandTest, ATypedLineIsRefusedAndACommandFromElsewhereWaits) {
  During = [] {
    ExecuteCommandLine("zmark");  // typed while "zlong" runs
    auto mark = FindCommand("zmark", false);
    RunCommand(*mark, {});  // as a plug-in or a remote request starts it
    Ran.push_back("zlong goes on");
  };
  Out->Type("zlong");
  ASSERT_TRUE(RunEventsUntil([] { return Ran.size() >= 4; }));
  EXPECT_EQ(Ran, (std::vector<std::string>{"zlong begins", "zlong goes on", "zlong ends", "zmark"}));
  EXPECT_EQ(Out->Take(), ">zlong\n\"zlong\" still runs: \"zmark\" was not started.\n");
}
// The script's "wait loaddone" after a load that it waited for: the load's end came while
// the line waited, so it does not wait again (for the 400 s of a load that never ends).
TEST_F(LongCommandTest, AWaitForTheLoadAfterALoadTheScriptWaitedForGoesOn) {
  ScriptRun(Script("space 0\nzload\nwait 0\nwait loaddone\nzmark\n").c_str());
  ASSERT_TRUE(PlayToEnd()) << Out->Output();
  EXPECT_EQ(Ran, (std::vector<std::string>{"zload ends", "zmark"}));
}
// SIGTERM while a command works: the command is asked to stop, the orderly end follows
// it, and neither what waited for the command (a command from elsewhere, the script's next
// line) nor what comes meanwhile starts.
TEST_F(LongCommandTest, TheEndOfTheProgramComesAfterTheCommandAndNothingWaitingStarts) {
  During = [] {
    auto mark = FindCommand("zmark", false);
    RunCommand(*mark, {});  // waits for "zlong"
    ZvStopWorkThen([] { Ran.push_back(ZvStopRequested() ? "ends while asked to stop" : "ends"); });
    RunCommand(*mark, {});  // comes after the signal
    Ran.push_back(ZvStopRequested() ? "zlong asked to stop" : "zlong not asked");
  };
  ScriptRun(Script("space 0\nzlong\nzmark\n").c_str());
  // What drains after the command runs in one go: the end, and nothing after it.
  ASSERT_TRUE(RunEventsUntil([] { return Ran.size() >= 4; }));
  EXPECT_EQ(Ran, (std::vector<std::string>{"zlong begins", "zlong asked to stop", "zlong ends", "ends"}));
  ScriptStop();
  ResetLongWorkForTest();
}
}  // namespace
