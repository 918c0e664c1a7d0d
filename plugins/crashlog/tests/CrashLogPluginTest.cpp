// The crash-log plug-in as the debugger loads it: ZvCrashLog.so found through the plug-in
// host (by its interface, whatever its metadata id), its commands merged; ".catf" and
// ".cat" analyse logs written in both layouts with addresses of the OS fixture firmware,
// and every code link resolves to the function arm-none-eabi-addr2line names.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QClipboard>
#include <QGroupBox>
#include <QMdiArea>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSplitter>
#include <QTextBlock>
#include <QTextBrowser>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <optional>
#include <vector>
#include <set>
#include <regex>

#include "CrashLogWindow.h"
#include "FirmwareTestSupport.h"
#include "FrameTestApp.h"
#include "HostileText.h"
#include "OutsideText.h"
#include "OsAwareness.h"
#include "ResetAllForTest.h"
#include "Sdb.h"
#include "TempDir.h"
#include "ZvAddressExpr.h"
#include "ZvCommandTable.h"
#include "ZvConfig.h"
#include "ZvForms.h"
#include "ZvPlugHost.h"
#include "ZvPoll.h"
#include "ZvPreferences.h"
#include "PlantedNames.h"
#include "ZvPrint.h"
#include "ZvProjectWrite.h"
#include "ZvRegistry.h"

namespace {

uint32_t Addr(const char* Name) {
  SdbLocation at;
  EXPECT_EQ(GetSymbolAddress(Name, &at, kResolveSilent), kAddrFound) << Name;
  return at.Value;
}

// "12:00:00.000 [ 0000: xx xx ..." lines of Bytes.
std::string Dump(const std::vector<uint8_t>& Bytes, const char* Prefix) {
  std::string out;
  for (size_t at = 0; at < Bytes.size(); at += 16) {
    char line[160];
    int n = std::snprintf(line, sizeof line, "%s%04X:", Prefix, unsigned(at));
    for (size_t i = 0; i < 16; ++i) n += std::snprintf(line + n, sizeof line - n, " %02X", at + i < Bytes.size() ? Bytes[at + i] : 0);
    out += line;
    out += "\n";
  }
  return out;
}

void Le32(std::vector<uint8_t>& B, uint32_t V) {
  for (int i = 0; i < 4; ++i) B.push_back(uint8_t(V >> (8 * i)));
}

std::string ReadFile(const std::string& Path) {
  std::ifstream in(Path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class CrashLogPluginTest : public testing::Test {
 protected:
  void SetUp() override {
    FrameTestApp();
    ResetAllForTest();
    InstallComponents();
    ResetConfigRecord();
    ZvConfig.Cpu = 6;
    ZvConfig.MaxAddress = 0xFFFFFFFF;
    SdbInit();
    ASSERT_EQ(SdbLoadFile(OSFIXTURE_ELF, kFmtElf, kSdbLoadCode | kSdbLoadSymbols, nullptr, 0, 0), 0);
    SdbEndLoad();
    std::snprintf(ZvConfig.Files[0].Name, sizeof ZvConfig.Files[0].Name, "%s", OSFIXTURE_ELF);
    ZvConfig.Files[0].Flags = 7;
    OsAwarenessPoll(nullptr, kPollSymbolsLoaded);
    Area = std::make_unique<QMdiArea>();
    Area->resize(900, 700);
    SetFormArea(Area.get());
    ZvPreferences.PluginFolders = QStringList{QString(CRASHLOG_PLUGIN_DIR)};
    BuildCommandTable();
    LoadPlugins();
    Typed.emplace();  // the commands below are the user's, as typed at the command line
  }
  void TearDown() override {
    Typed.reset();
    Area->closeAllSubWindows();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    SetFormArea(nullptr);
    ResetPluginHost();
    SdbTerminate();
  }
  Zv4PlugInterface* Plugin() { return FindPluginByFile("ZvCrashLog.so"); }
  // The plug-in's window and its panes, by their object names.
  QWidget* Window() { return Area->findChild<QWidget*>("ZvCrashLogWindow"); }
  QPlainTextEdit* Input() { return Window() ? Window()->findChild<QPlainTextEdit*>("InputEdit") : nullptr; }
  QTextBrowser* Output() { return Window() ? Window()->findChild<QTextBrowser*>("OutputEdit") : nullptr; }
  void Paste(const QString& Text) {
    QApplication::clipboard()->setText(Text);
    Input()->moveCursor(QTextCursor::End);
    Input()->paste();
  }

  // A log of the bracket layout for an assert in OsTick, with its traces.
  std::string BracketLog() {
    std::vector<uint8_t> dax, wex, stack;
    // Save in OsCheckpoint by task MAIN, interrupt 3 (HardFault's vector), restore.
    dax.push_back(1), dax.insert(dax.end(), 3, 0), Le32(dax, Addr("OsCheckpoint") + 2), Le32(dax, 0x4D41494E);
    dax.push_back(3), dax.insert(dax.end(), 3, 0), Le32(dax, 1), Le32(dax, 0);
    dax.push_back(2), dax.insert(dax.end(), 3, 0), Le32(dax, Addr("OsTick")), Le32(dax, 0x12FF3456);
    dax.push_back(1), dax.insert(dax.end(), 3, 0), Le32(dax, Addr("OsTick") + 8), Le32(dax, 0x49444C45);
    for (uint8_t i = 0; i < 4; ++i) wex.insert(wex.end(), {1, uint8_t(i % 2 ? 2 : 16), uint8_t(i), 0x01});
    wex.resize(16, 0);
    stack = {0xAA, 0xBB, 0xCC};
    Le32(stack, Addr("OsTick") + 0x11);  // a return address at an odd position
    Le32(stack, 0x12345678);
    Le32(stack, Addr("main") + 0x21);
    stack.resize(32, 0);
    char head[400];
    std::snprintf(head, sizeof head,
                  "12:00:00.000 [ Firmware Version 01.42 (osfixture)\n"
                  "12:00:00.000 [ Linkdate : 261214 18:31 (UTC)\n"
                  "12:00:00.000 [ Error Log Rep ----------------------\n"
                  "12:00:00.000 [ Error: 0x05 Info: 0x%08X Address: 0x%08X TimeStamp: 28/05/18 06:57:49\n",
                  Addr("OsTick") + 4, Addr("VtAssert"));
    return std::string(head) + "12:00:00.000 [ Error Log Dax ------\n" + Dump(dax, "12:00:00.000 [ ") +
           "12:00:00.000 [ Error Log Wex ------\n" + Dump(wex, "12:00:00.000 [ ") +
           "12:00:00.000 [ Error Log Stack ----\n" + Dump(stack, "12:00:00.000 [ ");
  }

  std::unique_ptr<QMdiArea> Area;
  TempDir Files;
  std::optional<PathsTypedByUser> Typed;
};

TEST_F(CrashLogPluginTest, LoadsThroughTheHostByItsInterface) {
  Zv4PlugInterface* plugin = Plugin();
  ASSERT_NE(plugin, nullptr) << "ZvCrashLog.so from " CRASHLOG_PLUGIN_DIR;
  QString name, build = "Build ";
  plugin->Info(name, build);
  EXPECT_EQ(name, "Zv4 Crash Log plugin");
  EXPECT_TRUE(std::regex_match(build.toStdString(), std::regex(R"(Build \w{3} +\d+ \d{4}, \d\d:\d\d:\d\d)")))
      << build.toStdString();
  QList<const ZvCommandDef*> commands;
  plugin->Commands(commands);
  ASSERT_EQ(commands.size(), 2);
  EXPECT_STREQ(commands[0]->Name, ".cat");
  EXPECT_STREQ(commands[1]->Args, "%P %P");
  EXPECT_NE(FindCommand(".catf", false), ZvCommands.end()) << "merged into the command table";
}

TEST_F(CrashLogPluginTest, CatfWritesTheReportAndItsLinksResolveAsAddr2lineDoes) {
  ASSERT_NE(Plugin(), nullptr);
  const std::string log = Files.Write("crash log.txt", BracketLog());
  const std::string html = Files.File("report.html"), text = Files.File("report.txt");
  RunCommand(*FindCommand(".catf", false), {QString::fromStdString("\"" + log + "\""), QString::fromStdString(html)});
  ASSERT_NE(Window(), nullptr) << ".catf opens the window";
  QPointer<QWidget> window(Window());
  RunCommand(*FindCommand(".catf", false), {QString::fromStdString(log), QString::fromStdString(text)});
  EXPECT_EQ(Window(), window.data()) << "the same window";
  EXPECT_EQ(Area->findChildren<QWidget*>("ZvCrashLogWindow").size(), 1);

  const std::string plain = ReadFile(text);
  for (const char* part : {"### Versions ###\nFiles loaded:\n  " OSFIXTURE_ELF "\nSymbols:\n  VersionHexFormat: 0142\n"
                           "  LinkDate: 20261214 18:30\nFrom log:\n  VersionHexFormat: 0142\n  LinkDate: 20261214 18:31\n"
                           "WARNING: Link dates do not match.\n\n### Error information ###\nError: 0x05=VTE_ASSERT\n",
                           "Timestamp: 20180528 06:57:49\n\n### Marlo context switches ###\n",
                           "### WEX mail trace ###\nWEX_TASK_MAIN > WEX_TASK_HOST: WEX_PRIM_PING\n"
                           "WEX_TASK_MAIN > WEX_TASK_RADIO: WEX_PRIM_DATA\nWEX_TASK_MAIN > WEX_TASK_HOST: WEX_PRIM_ACK\n"
                           "WEX_TASK_MAIN > WEX_TASK_RADIO: 0x0103\n",
                           "### End ###"})
    EXPECT_NE(plain.find(part), std::string::npos) << part << "\n---\n" << plain;
  EXPECT_NE(plain.find("Save MAIN "), std::string::npos) << plain;
  EXPECT_NE(plain.find("Restore 0x12FF3456 "), std::string::npos) << plain;
  EXPECT_NE(plain.find("Interrupt ----   int=01 Reset_Handler\n"), std::string::npos) << plain;
  EXPECT_NE(plain.find("Save IDLE "), std::string::npos) << plain;
  EXPECT_EQ(plain.find("<a"), std::string::npos) << "plain text";

  // Every link of the HTML report names a function that addr2line finds at its address.
  const std::string report = ReadFile(html);
  const std::regex link(R"(Zv4:NotifyFocus:([0-9A-F]+)\"(?:><span[^>]*)?>([A-Za-z_]\w*)(\+0x[0-9A-F]+)?<)");
  const std::string addr2line = FindTool("arm-none-eabi-addr2line");
  ASSERT_FALSE(addr2line.empty());
  int links = 0;
  std::set<std::string> functions;
  for (std::sregex_iterator it(report.begin(), report.end(), link), end; it != end; ++it) {
    const ToolRun run = RunTool(addr2line, {"-f", "-e", OSFIXTURE_ELF, "0x" + (*it)[1].str()}, 10000);
    ASSERT_TRUE(run.Finished) << run.Output;
    EXPECT_EQ(run.Output.substr(0, run.Output.find('\n')), (*it)[2].str()) << (*it)[0].str();
    functions.insert((*it)[2].str());
    ++links;
  }
  EXPECT_GE(links, 8) << report;
  for (const char* f : {"OsTick", "VtAssert", "OsCheckpoint", "Reset_Handler", "main"})
    EXPECT_TRUE(functions.count(f)) << f << "\n" << report;
}

// An interrupt's handler comes from the vector table where the program runs, also when the
// load wrote the image elsewhere (a relocation into the SPI flash's space, as the SC144xx
// parts boot from): the report names the same handler either way.
TEST_F(CrashLogPluginTest, AnInterruptsHandlerIsReadWhereTheProgramRunsWhereverTheLoadWroteIt) {
  ASSERT_NE(Plugin(), nullptr);
  const struct {
    const char* Load;
    int32_t RelocKind, RelocOffset;
  } loads[] = {{"where it was linked", 0, 0}, {"relocated into space 6", 6, 0x10000}};
  for (const auto& l : loads) {
    SCOPED_TRACE(l.Load);
    SdbTerminate();
    SdbInit();
    ASSERT_EQ(SdbLoadFile(OSFIXTURE_ELF, kFmtElf, kSdbLoadCode | kSdbLoadSymbols, nullptr, l.RelocKind, l.RelocOffset), 0);
    SdbEndLoad();
    uint8_t vector[4];
    EXPECT_EQ(SdbReadCodeBytes(1, Addr("VtIsrs") + 4, vector, 4), l.RelocKind == 0) << "written where it runs";
    const std::string log = Files.Write("crash log.txt", BracketLog()), text = Files.File("report.txt");
    RunCommand(*FindCommand(".catf", false), {QString::fromStdString(log), QString::fromStdString(text)});
    const std::string plain = ReadFile(text);
    EXPECT_NE(plain.find("Interrupt ----   int=01 Reset_Handler\n"), std::string::npos) << plain;
  }
}

// A log far larger than any crash log (as the remote crash-log request may name) is read
// only up to the bound, ending with a whole line: the part read is analysed, and one line
// in the report and in the debugger's output says how much was left out. A log within the
// bound gets no such line.
TEST_F(CrashLogPluginTest, CatfReadsAtMostTheBoundAndSaysWhatWasLeftOut) {
  ASSERT_NE(Plugin(), nullptr);
  std::string big = BracketLog();
  const std::string filler = "12:00:00.000 [ trailing line of a long capture, never part of the crash record\n";
  while (big.size() < 3 * size_t(kMaxCrashLogSize)) big += filler;
  struct Case {
    std::string Log;
    bool Cut;
  } cases[] = {{big, true}, {BracketLog(), false}};
  for (const Case& c : cases) {
    const std::string log = Files.Write("capture.txt", c.Log), out = Files.File("capture-report.txt");
    ScopedPrintCapture printed;
    RunCommand(*FindCommand(".catf", false), {QString::fromStdString(log), QString::fromStdString(out)});
    const std::string report = ReadFile(out);
    EXPECT_NE(report.find("### Error information ###\nError: 0x05=VTE_ASSERT\n"), std::string::npos) << report.substr(0, 400);
    ASSERT_NE(Input(), nullptr);
    const std::string shown = Input()->toPlainText().toStdString();
    if (!c.Cut) {
      EXPECT_EQ(report.find("left out"), std::string::npos);
      EXPECT_EQ(shown.size(), c.Log.size());
      continue;
    }
    EXPECT_LE(shown.size(), size_t(kMaxCrashLogSize));
    EXPECT_GT(shown.size(), size_t(kMaxCrashLogSize) - filler.size());
    EXPECT_EQ(c.Log.compare(0, shown.size(), shown), 0) << "the front of the log, unchanged";
    EXPECT_EQ(shown.back(), '\n') << "the part read ends with a whole line";
    const std::string line = "Only the first " + std::to_string(shown.size()) + " bytes of \"" + log +
                             "\" were analysed: its last " + std::to_string(c.Log.size() - shown.size()) +
                             " bytes were left out.";
    EXPECT_NE(report.find(line), std::string::npos) << report.substr(report.size() > 600 ? report.size() - 600 : 0);
    EXPECT_EQ(printed.Text(), line + "\n");
  }
}

// ".catf" names its log from outside (a typed command, a script, a start-up command, the
// remote crash-log request): a pipe nobody writes, a device or a folder is refused at once
// with one line in the report (never waited on, never read to its end), and the report is
// still written where it was asked.
TEST_F(CrashLogPluginTest, CatfRefusesALogThatIsNoPlainFileWithoutWaiting) {
  ASSERT_NE(Plugin(), nullptr);
  for (const planted::HostileInput& in : planted::HostileInputs(Files.Path())) {
    SCOPED_TRACE(in.What);
    const std::string out = Files.File("hostile-report.txt");
    RunCommand(*FindCommand(".catf", false), {QString::fromStdString(in.Path), QString::fromStdString(out)});
    const std::string report = ReadFile(out);
    const std::string line = "Cannot open \"" + in.Path + "\": ";
    ASSERT_NE(report.find(line), std::string::npos) << report;
    EXPECT_NE(report.find(in.Said, report.find(line)), std::string::npos) << report;
    EXPECT_EQ(report.find(line, report.find(line) + 1), std::string::npos) << "one line";
  }
}

// A log named through links is read where they lead; a loop of links is said as the loop
// it is, not as a link that is not followed (which a reader of logs would never say).
TEST_F(CrashLogPluginTest, CatfOnALinkLoopSaysTheLinksLoop) {
  ASSERT_NE(Plugin(), nullptr);
  const std::string loop = Files.File("loop.log"), out = Files.File("loop-report.txt");
  ASSERT_EQ(symlink("loop.log", loop.c_str()), 0);
  RunCommand(*FindCommand(".catf", false), {QString::fromStdString(loop), QString::fromStdString(out)});
  const std::string report = ReadFile(out);
  EXPECT_NE(report.find("Cannot open \"" + loop + "\": too many levels of symbolic links"), std::string::npos) << report;
  EXPECT_EQ(report.find("not followed"), std::string::npos) << report;
}

// The report never goes over the log it is made from, whatever name the output gives it:
// the same path, another path to it, a hard link or a symbolic link to it. The log keeps
// its text, and one line in the debugger's output (and in the analysis) says why nothing
// was written. A report of its own name is still written.
TEST_F(CrashLogPluginTest, CatfNeverWritesTheReportOverItsOwnLog) {
  ASSERT_NE(Plugin(), nullptr);
  const std::string text = BracketLog();
  const std::string log = Files.Write("crash.log", text);
  ASSERT_EQ(mkdir(Files.File("sub").c_str(), 0700), 0);
  ASSERT_EQ(link(log.c_str(), Files.File("hard.log").c_str()), 0);
  ASSERT_EQ(symlink(log.c_str(), Files.File("soft.log").c_str()), 0);
  const struct {
    const char* What;
    std::string Output;
  } cases[] = {
      {"the log itself", log},
      {"another path to it", Files.File("sub/../crash.log")},
      {"a hard link to it", Files.File("hard.log")},
      {"a symbolic link to it", Files.File("soft.log")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    ScopedPrintCapture printed;
    RunCommand(*FindCommand(".catf", false), {QString::fromStdString(log), QString::fromStdString(c.Output)});
    EXPECT_EQ(ReadFile(log), text) << "the log was written over";
    const std::string line = "Cannot open \"" + c.Output + "\": it is the file the job reads\n";
    EXPECT_EQ(printed.Text(), line);
    ASSERT_NE(Output(), nullptr);
    EXPECT_NE(Output()->toPlainText().toStdString().find(line.substr(0, line.size() - 1)), std::string::npos);
  }
  const std::string report = Files.File("report.txt");
  RunCommand(*FindCommand(".catf", false), {QString::fromStdString(log), QString::fromStdString(report)});
  EXPECT_NE(ReadFile(report).find("### Error information ###\nError: 0x05=VTE_ASSERT\n"), std::string::npos);
  EXPECT_EQ(ReadFile(log), text);
}

// ".catf" typed with quoted paths that hold blanks takes each path whole: the report goes
// to the named file and no other file (here a "log.txt" where the pieces of the split
// path would point) is touched. An output that cannot be written is said in the output.
TEST_F(CrashLogPluginTest, TypedCatfTakesQuotedPathsWholeAndSaysWhenItCannotWrite) {
  ASSERT_NE(Plugin(), nullptr);
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(mkdir(Files.File("logs").c_str(), 0700), 0);
  Files.Write("logs/my log.txt", BracketLog());
  Files.Write("log.txt", "not a report\n");
  Files.Write("my", "not a report either\n");
  ASSERT_EQ(chdir(Files.Path().c_str()), 0);
  {
    ScopedPrintCapture printed;
    ExecuteCommandLine(".catf \"logs/my log.txt\"  \"logs/my out.txt\"");
    ExecuteCommandLine(".catf \"logs/my log.txt\" \"no such folder/my out.txt\"");
    EXPECT_NE(printed.Text().find("Cannot open \"no such folder/my out.txt\""), std::string::npos) << printed.Text();
    EXPECT_EQ(printed.Text().find("Cannot open \"logs/my log.txt\""), std::string::npos) << printed.Text();
  }
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_NE(ReadFile(Files.File("logs/my out.txt")).find("### Error information ###\nError: 0x05=VTE_ASSERT\n"),
            std::string::npos)
      << ReadFile(Files.File("logs/my out.txt"));
  EXPECT_EQ(ReadFile(Files.File("log.txt")), "not a report\n");
  EXPECT_EQ(ReadFile(Files.File("my")), "not a report either\n");
}

TEST_F(CrashLogPluginTest, CatOpensOneWindowAndAPasteAnalysesTheWholePane) {
  ASSERT_NE(Plugin(), nullptr);
  RunCommand(*FindCommand(".cat", false), {});
  ASSERT_NE(Window(), nullptr);
  EXPECT_EQ(Window()->windowTitle(), "Crash Analysis Tool");
  ASSERT_EQ(Area->subWindowList().size(), 1) << "a sub-window of the MDI area";
  QWidget* first = Window();
  Input()->setPlainText("nothing useful in this text at all\n");
  RunCommand(*FindCommand(".cat", false), {});
  EXPECT_EQ(Window(), first);
  EXPECT_EQ(Input()->toPlainText(), "nothing useful in this text at all\n") << "kept";

  // A paste of the colon layout's lines: the whole pane is analysed again.
  Paste("GW:Gateway/01.42 build of the fixture\nLOG:Linkdate : 261214 18:30 (UTC)\n");
  ASSERT_TRUE(RunEventsUntil([&] { return Output()->toPlainText().contains("### End ###"); }));
  const QString out = Output()->toPlainText();
  EXPECT_TRUE(out.contains("  VersionHexFormat: 0142\n  LinkDate: 20261214 18:30\n")) << out.toStdString();
  EXPECT_FALSE(out.contains("WARNING")) << out.toStdString();
  EXPECT_FALSE(Window()->grab().isNull());

  Input()->clear();
  Paste("too short\n");
  ASSERT_TRUE(RunEventsUntil([&] { return Output()->toPlainText().contains("Unknown"); }));
  EXPECT_EQ(Output()->toPlainText(), "Unknown crash log data.\n");

  // A log file that cannot be read still gives an output file with the reason.
  const std::string out2 = Files.File("o.txt");
  RunCommand(*FindCommand(".catf", false),
             {QString::fromStdString(Files.File("missing.txt")), QString::fromStdString(out2)});
  EXPECT_NE(ReadFile(out2).find("Cannot open \"" + Files.File("missing.txt") + "\""), std::string::npos);
}

// A log line and a symbol of the program carrying markup (the symbol renamed in a copy of
// the fixture by arm-none-eabi-objcopy, its debug information left out so that the symbol
// table names it, as a program's file may name it): the input pane,
// the analysis and the written reports show them as written, and nothing they name is
// opened (the picture lies in the working folder).
TEST_F(CrashLogPluginTest, MarkupInALogLineAndInASymbolShowsAsWrittenAndLoadsNothing) {
  ASSERT_NE(Plugin(), nullptr);
  hostile::ResourceTrap trap;
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(trap.Path().c_str()), 0);
  const std::string log = BracketLog() + "12:00:00.000 [ <img src=picture.png> <a href=page.html>go</a> \x1b[31m\n";
  const uint32_t info = Addr("OsTick") + 4;
  const std::string name = "x<img src=picture.png>";
  const std::string elf = trap.File("fw.elf");
  const ToolRun renamed = RunTool(FindTool("arm-none-eabi-objcopy"), {"--strip-debug", "--redefine-sym", "OsTick=" + name, OSFIXTURE_ELF, elf}, 20000);
  ASSERT_TRUE(renamed.Finished && renamed.ExitCode == 0) << renamed.Output;
  SdbTerminate();
  SdbInit();
  ASSERT_EQ(SdbLoadFile(elf.c_str(), kFmtElf, kSdbLoadCode | kSdbLoadSymbols, nullptr, 0, 0), 0);
  SdbEndLoad();
  const std::string html = trap.File("report.html"), text = trap.File("report.txt");
  const std::string logFile = Files.Write("log.txt", log);
  for (const std::string& out : {html, text})
    RunCommand(*FindCommand(".catf", false), {QString::fromStdString(logFile), QString::fromStdString(out)});
  Window()->grab();
  char line[96];
  std::snprintf(line, sizeof line, "Info: 0x%08X %s+0x4\n", info, name.c_str());
  EXPECT_TRUE(Output()->toPlainText().contains(QString::fromStdString(line))) << Output()->toPlainText().toStdString();
  EXPECT_TRUE(Input()->toPlainText().contains("[ <img src=picture.png> <a href=page.html>go</a> \x1b[31m\n"));
  EXPECT_NE(ReadFile(text).find(line), std::string::npos) << ReadFile(text);
  EXPECT_EQ(ReadFile(html).find("<img"), std::string::npos);
  EXPECT_NE(ReadFile(html).find("x&lt;img src=picture.png&gt;+0x4"), std::string::npos) << ReadFile(html);
  EXPECT_EQ(trap.Opened(), "");
  ASSERT_EQ(chdir(cwd), 0);
}

// A log that is one long line (the remote crash-log request may name any file): the window
// opens with the log's first bytes, its line cut at the bound with the count of what was
// left out, and the analysis is done; a pasted long line is cut the same way. With
// ZV_SCREENSHOT_DIR set the window's picture, the input at the end of the cut line, goes
// there as "crashlog-long-line.png".
TEST_F(CrashLogPluginTest, ALogOfOneLongLineOpensWithItsFirstBytes) {
  ASSERT_NE(Plugin(), nullptr);
  std::string big = "12:00:00.000 [ ";
  big.resize(5u << 20, 'A');
  const std::string log = Files.Write("one-line.txt", big), out = Files.File("one-line-report.txt");
  RunCommand(*FindCommand(".catf", false), {QString::fromStdString(log), QString::fromStdString(out)});
  ASSERT_NE(Input(), nullptr);
  EXPECT_FALSE(Window()->grab().isNull());
  const QString first = Input()->document()->firstBlock().text();
  EXPECT_EQ(first, QString::fromStdString(big.substr(0, kZvShownLineMax)) + ZvCutMark(kMaxCrashLogSize - kZvShownLineMax));
  EXPECT_EQ(Input()->document()->blockCount(), 1);
  EXPECT_NE(ReadFile(out).find("Unknown crash log data."), std::string::npos) << ReadFile(out).substr(0, 400);
  EXPECT_NE(ReadFile(out).find("Only the first 1048576 bytes"), std::string::npos);
  if (const char* dir = std::getenv("ZV_SCREENSHOT_DIR")) {
    Area->show();
    Window()->parentWidget()->resize(700, 500);
    Output()->moveCursor(QTextCursor::Start);
    Input()->moveCursor(QTextCursor::End);
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    Window()->grab().save(QString(dir) + "/crashlog-long-line.png");
  }

  Input()->clear();
  Paste(QString(300000, 'P') + "\nsecond line\n");
  const QTextBlock pasted = Input()->document()->firstBlock();
  EXPECT_EQ(pasted.text(), QString(kZvShownLineMax, 'P') + ZvCutMark(300000 - kZvShownLineMax));
  EXPECT_EQ(pasted.next().text(), "second line");
}

TEST_F(CrashLogPluginTest, TheAnalysisTakesTheHeightTheInputLeaves) {
  // Tabbed in a document area as small as a 1024x768 screen leaves it, and larger: the
  // input shows a few lines, the analysis the rest, and growth goes to the analysis.
  ASSERT_NE(Plugin(), nullptr);
  Area->setViewMode(QMdiArea::TabbedView);
  Area->show();
  RunCommand(*FindCommand(".cat", false), {});
  ASSERT_NE(Window(), nullptr);
  auto* Splitter = Window()->findChild<QSplitter*>("splitter");
  auto* InputGroup = Window()->findChild<QGroupBox*>("InputGroup");
  auto* OutputGroup = Window()->findChild<QGroupBox*>("OutputGroup");
  ASSERT_TRUE(Splitter && InputGroup && OutputGroup);
  EXPECT_EQ(OutputGroup->sizePolicy().verticalStretch(), 1);
  for (int Height : {370, 480, 900}) {
    SCOPED_TRACE(Height);
    Area->resize(700, Height);
    ASSERT_TRUE(RunEventsUntil([&] { return Splitter->height() > Height - 120; }));
    EXPECT_GE(2 * OutputGroup->height(), 3 * InputGroup->height())
        << "analysis " << OutputGroup->height() << " px, input " << InputGroup->height() << " px";
    EXPECT_GE(Output()->height(), 8 * Output()->fontMetrics().lineSpacing());
    EXPECT_GE(Input()->height(), 3 * Input()->fontMetrics().lineSpacing()) << "the input still shows lines";
  }
  // A split the user made stays as it is when the window grows.
  Splitter->setSizes({Splitter->height() / 2, Splitter->height() / 2});
  emit Splitter->splitterMoved(Splitter->height() / 2, 1);
  const int Chosen = InputGroup->height();
  Area->resize(700, 1000);
  ASSERT_TRUE(RunEventsUntil([&] { return Splitter->height() > 1000 - 120; }));
  EXPECT_EQ(InputGroup->height(), Chosen);
}

}  // namespace

// The report of ".catf" in the table of planted names: the name the user gives is
// written as a new file, never through a link, a pipe or another name's file.
// ".catf" from a script (or the start-up command) names a file of the project's choosing:
// one outside the project folder, new or existing, is written only when the user says so;
// the same command typed by the user writes where it says.
TEST_F(CrashLogPluginTest, CatfFromAScriptAsksBeforeItWritesOutsideTheProject) {
  ASSERT_NE(Plugin(), nullptr);
  const std::string log = Files.Write("log.txt", BracketLog());
  TempDir project;
  const QString home = QDir::currentPath();
  auto* const previousAsk = AskReplaceOutsideProject;
  ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(project.Path())));
  static std::vector<QString> asked;
  asked.clear();
  AskReplaceOutsideProject = [](const char*, const ZvQuestion& Question) {
    asked.push_back(Question.Line());
    return false;
  };
  const std::string outside = Files.File(".bash_profile");
  Typed.reset();  // a script's line
  ScopedPrintCapture printed;
  RunCommand(*FindCommand(".catf", false), {QString::fromStdString(log), QString::fromStdString(outside)});
  RunCommand(*FindCommand(".catf", false), {QString::fromStdString(log), QString("inside.txt")});
  EXPECT_EQ(asked.size(), 1u);
  if (!asked.empty())
    EXPECT_TRUE(asked[0].startsWith(QString::fromStdString(outside + " is outside the project folder ")))
        << asked[0].toStdString();
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(outside)));
  EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(project.File("inside.txt"))));
  EXPECT_EQ(printed.Text().find("Cannot open"), std::string::npos) << printed.Text();
  Typed.emplace();  // typed by the user
  RunCommand(*FindCommand(".catf", false), {QString::fromStdString(log), QString::fromStdString(outside)});
  EXPECT_EQ(asked.size(), 1u);
  EXPECT_NE(ReadFile(outside).find("### Error information ###"), std::string::npos);
  AskReplaceOutsideProject = previousAsk;
  QDir::setCurrent(home);
}

TEST_F(CrashLogPluginTest, PlantedNamesTheCrashLogReport) {
  ASSERT_NE(Plugin(), nullptr);
  const std::string log = Files.Write("log.txt", BracketLog());
  planted::ExpectNoWriteThroughPlantedNames({{"the crash-log report", "report.txt", [&log](const std::string& Folder) {
                                                ScopedPrintCapture printed;
                                                ExecuteCommandLine(QString::fromStdString(
                                                    ".catf \"" + log + "\" \"" + Folder + "/report.txt\""));
                                                return printed.Text();
                                              }}});
}
