// The plug-in host with plug-ins built in the tree: a plug-in of Zv4's interface is
// found, loaded and handed the host table; it adds its commands and receives polls. A
// Qt plug-in of another interface and a library that is no plug-in are reported and
// skipped; text files are not tried; a file name already loaded is not loaded again.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QRegularExpression>
#include <atomic>
#include <thread>
#include <memory>
#include <set>
#include <string>

#include "DebugTrace.h"
#include "FrameTestApp.h"
#include "TempDir.h"
#include "ZvCommandTable.h"
#include "ZvRegistry.h"
#include "SdbSeams.h"
#include "ZvPlugHost.h"
#include "ZvPoll.h"
#include "ZvPreferences.h"
#include "ZvPrint.h"
#include "ZvRegistry.h"
#include "ZvViewForm.h"

namespace {
QString Built(const char* Name) { return QString(ZV_TEST_PLUGIN_DIR "/") + Name; }

class PlugHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FrameTestApp();
    Area = std::make_unique<QMdiArea>();
    SetFormArea(Area.get());
    ClearPollList();
    BindAutoPollWord(nullptr);
    AutoPollWord() = 0;
    ResetCommandTable();
    BuildCommandTable();
    ResetPluginHost();
    ResetRegistries();
    InstallComponents();
    ZvPreferences.Flags = kPrefReportPlugins;
    ZvPreferences.Style = "Fusion";
    Trace.clear();
    Previous = SetDebugTraceHook([this](const std::string& Line) { Trace += Line; });
    A = QString::fromStdString(First.Path());
    B = QString::fromStdString(Second.Path());
  }
  void TearDown() override {
    SetDebugTraceHook(Previous);
    ResetPluginHost();
    ResetCommandTable();
    ClearPollList();
    ZvPreferences.PluginFolders.clear();
    ZvPreferences.Flags = 0;
    Area.reset();
    SetFormArea(nullptr);
    ResetRegistries();
  }
  static void Put(const QString& From, const QString& To) { ASSERT_TRUE(QFile::copy(From, To)) << To.toStdString(); }
  // Folder A: the plug-in, the other interface (named in capitals), the plain library and
  // a text file; folder B: a second file of the plug-in's name.
  void FillFolders() {
    Put(Built("ZvTestPlugin.so"), A + "/ZvTestPlugin.so");
    Put(Built("ZvOtherPlugin.so"), A + "/OTHER.SO");
    Put(Built("ZvPlainLibrary.so"), A + "/Plain.so");
    QFile text(A + "/notes.txt");
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not a library");
    text.close();
    Put(Built("ZvTestPlugin.so"), B + "/ZvTestPlugin.so");
    ZvPreferences.PluginFolders = QStringList{A, B, A + "/missing"};
  }
  static std::set<std::string> LinesWith(const std::string& Text, const std::string& Start) {
    std::set<std::string> lines;
    size_t at = 0;
    while (at < Text.size()) {
      size_t end = Text.find('\n', at);
      if (end == std::string::npos) end = Text.size();
      std::string line = Text.substr(at, end - at);
      if (line.rfind(Start, 0) == 0) lines.insert(line);
      at = end + 1;
    }
    return lines;
  }

  TempDir First, Second;
  QString A, B;
  std::unique_ptr<QMdiArea> Area;
  std::string Trace;
  DebugTraceHook Previous;
};
}  // namespace

TEST_F(PlugHostTest, LoadsThePluginAndReportsWhatItSkips) {
  FillFolders();
  ScopedPrintCapture out;
  RunStartupPhase(kStartupPostInit);  // the plug-in host's step, as PostInit runs it
  const std::string shown = out.Text();

  ASSERT_EQ(LoadedPlugins.size(), 1);
  Zv4PlugInterface* plugin = LoadedPlugins.first();
  EXPECT_EQ(plugin->Path, A + "/ZvTestPlugin.so") << "the first folder's file; the second is not loaded";
  EXPECT_EQ(plugin->Host, &PlugHost);
  EXPECT_EQ(FindPluginByFile("ZvTestPlugin.so"), plugin);
  EXPECT_EQ(FindPluginByFile("zvtestplugin.so"), nullptr) << "file names compare exactly";
  QString description, version;
  plugin->Info(description, version);
  EXPECT_EQ(description, "Test plug-in");

  // With the report flag the output window follows every step.
  const std::string a = A.toStdString(), b = B.toStdString();
  EXPECT_EQ(LinesWith(shown, "Searching"),
            (std::set<std::string>{"Searching plugins in \"" + a + "\"", "Searching plugins in \"" + b + "\"",
                                   "Searching plugins in \"" + a + "/missing\""}));
  EXPECT_EQ(LinesWith(shown, "Loading"),
            (std::set<std::string>{"Loading \"" + a + "/ZvTestPlugin.so\"", "Loading \"" + a + "/OTHER.SO\"",
                                   "Loading \"" + a + "/Plain.so\""}))
      << "any case of .so is tried, the text file is not, the second copy is not";
  const std::set<std::string> failed = LinesWith(shown, "Failed");
  ASSERT_EQ(failed.size(), 2u) << shown;
  for (const std::string& line : failed) {
    const bool other = line.find("OTHER.SO") != std::string::npos;
    EXPECT_TRUE(other || line.find("Plain.so") != std::string::npos) << line;
    if (other) {
      EXPECT_NE(line.find("Zv4.PlugInterface/1.4"), std::string::npos) << line;
    }
  }
  EXPECT_TRUE(shown.size() >= 24 && shown.compare(shown.size() - 24, 24, "Load plugins completed.\n") == 0) << shown;

  // The debug channel gets the folders, the load, the failures and the time.
  EXPECT_NE(Trace.find("Zv4: LoadPlugins from " + a + "\n"), std::string::npos);
  EXPECT_NE(Trace.find("Zv4: Loaded " + a + "/ZvTestPlugin.so\n"), std::string::npos);
  EXPECT_TRUE(QRegularExpression("Zv4: LoadPlugins \\d+ ms\\.\n").match(QString::fromStdString(Trace)).hasMatch());
  EXPECT_TRUE(FindPollEntry(nullptr, &NotifyPlugins));

  // Nothing is printed without the report flag, and nothing loads twice.
  ZvPreferences.Flags = 0;
  out.Clear();
  RunStartupPhase(kStartupPostInit);  // the plug-in host's step, as PostInit runs it
  EXPECT_EQ(out.Text(), "");
  EXPECT_EQ(LoadedPlugins.size(), 1);
  EXPECT_EQ(PollEntryCount(), 1);
}

TEST_F(PlugHostTest, HostTableIsFullAndPointerSized) {
  InitPlugHost();
  auto* words = reinterpret_cast<void* const*>(&PlugHost);
  for (size_t i = 0; i < kPlugHostWords; ++i) EXPECT_NE(words[i], nullptr) << "word " << i;
  EXPECT_EQ(words[0], &ZvPreferences);
  EXPECT_EQ(words[1], &ZvConfig);
  EXPECT_EQ(words[3], Area.get());
  EXPECT_EQ(PlugHost.WexTaskIdName(3), nullptr) << "no OS awareness in this build: unknown";
  CpuLocation same = PlugHost.RelToTargetAddress(1, 0x1234);
  EXPECT_EQ(same, (CpuLocation{1, 0x1234}));
  EXPECT_EQ(PlugHost.TargetToRelAddress(1, 0x1234), (CpuLocation{1, 0x1234})) << "no process selected";
  // With a selected process, an address inside its image maps to its relocatable space.
  g_SdbHooks.ToProcessRelative = [](int32_t* Kind, uint32_t* Value) {
    if (*Value < 0x20010000 || *Value >= 0x20020000) return false;
    *Kind = 7;
    *Value -= 0x20010000;
    return true;
  };
  EXPECT_EQ(PlugHost.TargetToRelAddress(1, 0x20010040), (CpuLocation{7, 0x40}));
  EXPECT_EQ(PlugHost.TargetToRelAddress(1, 0x1234), (CpuLocation{1, 0x1234}));
  g_SdbHooks.ToProcessRelative = nullptr;
}

TEST_F(PlugHostTest, CommandsJoinTheTableAndRunInThePlugin) {
  FillFolders();
  RunStartupPhase(kStartupPostInit);  // the plug-in host's step, as PostInit runs it
  ASSERT_EQ(LoadedPlugins.size(), 1);
  Zv4PlugInterface* plugin = LoadedPlugins.first();

  auto tp = FindCommand(".tp", false);
  ASSERT_NE(tp, ZvCommands.end());
  EXPECT_EQ(tp->Owner, plugin);
  EXPECT_EQ(std::prev(tp)->Command->Name, std::string(".")) << "right after the Plugins header";
  // The repeated header put "btp" at the end of the Breakpoints group.
  auto btp = FindCommand("btp", false);
  ASSERT_NE(btp, ZvCommands.end());
  EXPECT_EQ(std::string(std::next(btp)->Command->Name), "c");
  EXPECT_EQ(std::string(std::prev(btp)->Command->Name), "ba-");

  // Polls: code 0 only while view polling is on; every other code always.
  ZvConfig.Cpu = 6;
  ZvConfig.DebugFlags = 0x3C;
  ZvConfig.MaxAddress = 0xFFFFFFFF;  // the CPU's plain space, where the plug-in reads
  NotifyPlugins(nullptr, 0);
  NotifyPollEntries(3);
  AutoPollWord() = kAutoPollViews;
  NotifyPlugins(nullptr, 0);
  NotifyPlugins(nullptr, 0);
  NotifyPollEntries(7);

  ScopedPrintCapture out;
  ExecuteCommandLine(".tp hello");
  ExecuteCommandLine(".TP");
  const QString shown = QString::fromStdString(out.Text());
  EXPECT_TRUE(shown.contains(QRegularExpression(
      "^>\\.tp hello\ntp hello: polls=2 codes=37 cpu=6 flags=3C style=Fusion view=[0-9A-F]+\n")))
      << shown.toStdString();
  EXPECT_TRUE(shown.contains("\ntp -: polls=2")) << "the optional word may be left out";
}

TEST_F(PlugHostTest, APluginOpensAViewThroughTheTable) {
  FillFolders();
  RunStartupPhase(kStartupPostInit);  // the plug-in host's step, as PostInit runs it
  ExecuteCommandLine(".tpview");
  ASSERT_EQ(ViewFormCount(), 1);
  ZvViewForm* view = CurrentView;
  ASSERT_NE(view, nullptr);
  ASSERT_EQ(view->List->count(), 1);
  EXPECT_EQ(view->List->item(0)->text(), "from the plug-in");
  EXPECT_EQ(view->SubWindow->windowTitle(), "Plug-in view");
  CurrentView = nullptr;
  EXPECT_NE(ViewFind(0x7E57, 1, 2, 3), nullptr);
  EXPECT_EQ(CurrentView, view);
}

TEST_F(PlugHostTest, NoPluginNoPollEntry) {
  Put(Built("ZvPlainLibrary.so"), A + "/Plain.so");
  ZvPreferences.PluginFolders = QStringList{A};
  ZvPreferences.Flags = 0;
  ScopedPrintCapture out;
  RunStartupPhase(kStartupPostInit);  // the plug-in host's step, as PostInit runs it
  EXPECT_TRUE(LoadedPlugins.isEmpty());
  EXPECT_EQ(PollEntryCount(), 0);
  EXPECT_EQ(out.Text(), "") << "without the report flag failures go to the debug channel only";
  EXPECT_NE(Trace.find("Plain.so"), std::string::npos);
}

// Only what no one else may change is loaded: a folder or a file writable by group or
// others is skipped with one line, and so is a relative folder entry, which would name a
// folder below the working (project) folder.
TEST_F(PlugHostTest, FoldersAndFilesOthersMayChangeAndRelativeEntriesAreSkipped) {
  TempDir third, work;
  const QString C = QString::fromStdString(third.Path());
  Put(Built("ZvTestPlugin.so"), A + "/ZvTestPlugin.so");
  Put(Built("ZvTestPlugin.so"), B + "/Loose.so");
  Put(Built("ZvTestPlugin.so"), C + "/ZvTestPlugin.so");
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(work.File("plugins"))));
  Put(Built("ZvTestPlugin.so"), QString::fromStdString(work.File("plugins/ZvTestPlugin.so")));
  ASSERT_EQ(chmod(A.toLocal8Bit().constData(), 0770), 0);       // the folder: group-writable
  ASSERT_EQ(chmod((B + "/Loose.so").toLocal8Bit().constData(), 0757), 0);  // the file: others
  const QString cwd = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(work.Path())));
  ZvPreferences.Flags = 0;  // the lines come without the report flag too
  ZvPreferences.PluginFolders = QStringList{"plugins", "./plugins", A, B};
  ScopedPrintCapture out;
  RunStartupPhase(kStartupPostInit);
  QDir::setCurrent(cwd);
  EXPECT_TRUE(LoadedPlugins.isEmpty());
  const std::string a = A.toStdString(), b = B.toStdString();
  EXPECT_EQ(LinesWith(out.Text(), "Skipped"),
            (std::set<std::string>{"Skipped \"plugins\": not an absolute path",
                                   "Skipped \"./plugins\": not an absolute path",
                                   "Skipped \"" + a + "\": writable by group or others",
                                   "Skipped \"" + b + "/Loose.so\": writable by group or others"}))
      << out.Text();
  EXPECT_NE(Trace.find("Zv4: plugins: skipped " + a + ": writable by group or others\n"), std::string::npos)
      << Trace;

  // The same plug-in from a folder of the user's own, 0755 like an installed one, loads.
  ASSERT_EQ(chmod(third.Path().c_str(), 0755), 0);
  ZvPreferences.PluginFolders = QStringList{C};
  RunStartupPhase(kStartupPostInit);
  ASSERT_EQ(LoadedPlugins.size(), 1);
  EXPECT_EQ(LoadedPlugins.first()->Path, C + "/ZvTestPlugin.so");
}

// A plug-in folder whose file, and the folder itself, are swapped again and again for
// another user's (a library of another interface, which would show if it were loaded):
// each start loads the file it checked, through its descriptor, so in 100 starts nothing
// foreign is loaded, whatever the moment of the swap. Each start meets a name of its own
// (a new link to the same two files), as a new process would: nothing loaded before
// stands in for it.
TEST_F(PlugHostTest, ASwapBetweenTheCheckAndTheLoadLoadsNothingForeign) {
  TempDir top, files;
  const QString plugins = QString::fromStdString(top.File("plugins")), evil = QString::fromStdString(top.File("evil"));
  ASSERT_TRUE(QDir().mkpath(plugins) && QDir().mkpath(evil));
  const QString good = QString::fromStdString(files.File("good.so")), foreign = QString::fromStdString(files.File("foreign.so"));
  Put(Built("ZvTestPlugin.so"), good);
  Put(Built("ZvOtherPlugin.so"), foreign);
  Put(Built("ZvOtherPlugin.so"), evil + "/Zevil.so");
  for (const QString& theirs : {foreign, evil}) {
    const QByteArray path = QFile::encodeName(theirs);
    if (geteuid() == 0)
      ASSERT_EQ(chown(path.constData(), 65534, 65534), 0);  // another user's
    else
      ASSERT_EQ(chmod(path.constData(), theirs == evil ? 0777 : 0666), 0);  // or anybody's to change
  }
  ZvPreferences.Flags = 0;
  ZvPreferences.PluginFolders = QStringList{plugins};
  std::atomic<int> current{-1};
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    const QByteArray folder = QFile::encodeName(plugins), otherFolder = QFile::encodeName(evil);
    for (unsigned i = 0; !stop.load(); ++i) {
      const int n = current.load();
      if (n < 0) continue;
      // The file most of the time, now and then the folder itself.
      const QByteArray file = QFile::encodeName(plugins + QString("/Z%1.so").arg(n));
      const QByteArray other = QFile::encodeName(plugins + QString("/.f%1").arg(n));
      if (i % 16)
        renameat2(AT_FDCWD, file.constData(), AT_FDCWD, other.constData(), RENAME_EXCHANGE);
      else
        renameat2(AT_FDCWD, folder.constData(), AT_FDCWD, otherFolder.constData(), RENAME_EXCHANGE);
    }
  });
  int loaded = 0;
  for (int start = 0; start < 100; ++start) {
    // This start's names, in whichever folder is called so at the moment.
    const QByteArray file = QFile::encodeName(plugins + QString("/Z%1.so").arg(start));
    const QByteArray other = QFile::encodeName(plugins + QString("/.f%1").arg(start));
    current = -1;
    link(QFile::encodeName(good).constData(), file.constData());
    link(QFile::encodeName(foreign).constData(), other.constData());
    current = start;
    ResetCommandTable();
    BuildCommandTable();
    ResetPluginHost();
    LoadPlugins();
    current = -1;
    for (Zv4PlugInterface* plugin : LoadedPlugins) {
      QString description, version;
      plugin->Info(description, version);
      EXPECT_EQ(description, "Test plug-in");
      ++loaded;
    }
    // Gone from whichever folder holds them now.
    for (const QString& folder : {plugins, evil})
      for (const QString& name : {QString("/Z%1.so").arg(start), QString("/.f%1").arg(start)})
        unlink(QFile::encodeName(folder + name).constData());
  }
  stop = true;
  swapper.join();
  EXPECT_EQ(Trace.find("not a plug-in of the interface"), std::string::npos) << "a foreign library was loaded";
  EXPECT_GT(loaded, 0) << "the user's own plug-in loads";
}
