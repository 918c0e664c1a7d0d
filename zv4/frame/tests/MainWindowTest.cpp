/*
 * Runs the real main window in a project folder and checks start-up, shutdown, output, events,
 * polling and document windows. A test first prepares what start-up reads (switches, Zv4.ini,
 * hooks, saved geometry), then calls Open() and compares the recorded Steps, the output text or
 * the widgets. Much of the work happens in the event loop, so results are awaited with
 * RunEventsUntil() instead of being read at once. Hooks are plain function pointers, so the
 * variables they share with a test are static and are reset at its start.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMutex>
#include <QRegularExpression>
#include <QScreen>
#include <QStatusBar>
#include <QStyleOptionTab>
#include <QTabBar>
#include <QAction>
#include <QApplication>
#include <QPixmap>
#include <QSettings>
#include <QThread>
#include <QWaitCondition>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "FrameTestApp.h"
#include "MainWindowFixture.h"
#include "TempDir.h"
#include "ZvConfig.h"
#include "ZvConfigSeams.h"
#include "ZvEvents.h"
#include "ZvMain.h"
#include "ZvMainWindow.h"
#include "ZvOutputWindow.h"
#include "ZvPoll.h"
#include "ZvPreferences.h"
#include "ZvPrint.h"
#include "ZvTrust.h"

using namespace mainwindow_test;

// The title names the project folder as one line of what its name holds: a folder named
// with line breaks (or bytes that are no UTF-8 text) shows them as their numbers.
TEST_F(MainWindowTest, TheTitleShowsTheFolderOnOneLine) {
  const std::string name = Folder.Path() + "/a\nb\xff";
  ASSERT_EQ(mkdir(name.c_str(), 0700), 0);
  ASSERT_EQ(chdir(name.c_str()), 0);
  Open();
  EXPECT_EQ(Window->windowTitle().toStdString(),
            "Qel Zorvan 4 [" + Folder.Path() + "/a\\u{000a}b\\x{ff}]");
  // The working directory belongs to the whole process, so the test leaves the odd folder again.
  ASSERT_EQ(chdir(Folder.Path().c_str()), 0);
}

TEST_F(MainWindowTest, StartsUpAndShutsDownInOrder) {
  // The quotes around dump.zvd must be gone by the time the file is loaded: the step below reads
  // "LoadCrashdump dump.zvd".
  ApplySwitches(ScanSwitches({"Zv4", "-zvd=\"dump.zvd\"", "-zvs=init.zs"}));
  Open();
  // The whole list is compared, so a step that is added, lost or moved fails the test; a new
  // start-up step must be entered here at its place.
  EXPECT_EQ(Steps, (std::vector<std::string>{
                       "BuildCommandTable", "CreateDockWindows", "LoadCrashdump dump.zvd", "LoadFlashTypes",
                       "SocDetectInit", "ConnectTarget", "ReadLoadSets", "InitBreakpoints", "SelectCpuModule",
                       "CreateProfilingWindow polls=2", "FinishLoad", "CpuAnnounce", "CreateSc144xxDefaultMaps",
                       "CreateSc144xxMipsDefaultMaps", "SocCreateDefaultMaps", "StartScript init.zs", "LoadPlugins",
                       "CreateUpdateWindow", "ShowWatchDock"}));
  QString out = Output();
  EXPECT_TRUE(out.contains("Qel Zorvan 4\nVersion 6.08\n")) << out.toStdString();
  EXPECT_TRUE(out.contains(QString::number(QDate::currentDate().year())));
  // The time has at most one decimal: both "3 sec" and "0.4 sec" match.
  EXPECT_TRUE(out.contains(QRegularExpression("Init complete \\(\\d+(\\.\\d)? sec\\)\\.\n")));
  EXPECT_EQ(Window->windowTitle(), "Qel Zorvan 4 [" + QDir::currentPath() + "]");
  EXPECT_TRUE(Window->isVisible());

  // Cleared so that the second comparison sees the shutdown steps alone.
  Steps.clear();
  // No settings file exists yet, which proves that the values read at the end were written during
  // shutdown.
  EXPECT_FALSE(QFile::exists("Zv4.ini"));
  Window->close();
  delete Window;
  Window = nullptr;
  EXPECT_EQ(Steps, (std::vector<std::string>{"ZvrClosePipes", "StopScope", "DisconnectTarget ini=yes",
                                             "ClearFlashTypes", "StopScope"}));
  // Shutdown must leave no poll entry and no event receiver behind, since either could still be
  // called with the window gone.
  EXPECT_EQ(PollEntryCount(), 0);
  EXPECT_EQ(ZvEventReceiver(), nullptr);
  QSettings ini("Zv4.ini", QSettings::IniFormat);
  EXPECT_EQ(ini.value("Interface/Box").toUInt(), 6u);
  EXPECT_FALSE(ini.value("Preferences/Main/Geometry").toByteArray().isEmpty());
}

TEST_F(MainWindowTest, RemoteControlModeCreatesThePipeAndHidesTheWindow) {
  ApplySwitches(ScanSwitches({"Zv4", "-zvr=ctl"}));
  Open();
  EXPECT_NE(std::find(Steps.begin(), Steps.end(), "ZvrCreatePipe ctl"), Steps.end());
  EXPECT_EQ(Window->MessageLabel->text(), "Remote control mode enabled");
  EXPECT_FALSE(Window->isVisible());
  // Showing the window minimized makes it visible for a moment; in remote control mode it has to
  // hide itself again once events run.
  Window->showMinimized();
  EXPECT_TRUE(RunEventsUntil([&] { return !Window->isVisible(); }));
}

TEST_F(MainWindowTest, StartupCommandIsTypedAfterStartUp) {
  // Written to the project so that LoadConfig finds it.
  {
    // The inner block matters: QSettings writes the file when it is destroyed, and the file must
    // exist before chmod() and Open().
    QSettings ini("Zv4.ini", QSettings::IniFormat);
    ini.setValue("Preferences/StartupCmd", "w abc");
  }
  ASSERT_EQ(chmod("Zv4.ini", 0644), 0);  // the user's own project, whatever the umask
  std::string kept;
  // Trust is recorded for the canonical folder together with the exact command text, so start-up
  // runs the command without asking.
  ASSERT_TRUE(TrustStartupCommand(QDir::current().canonicalPath(), "w abc", &kept)) << kept;  // trusted before
  Open();
  // The command is typed from the event loop, after Open() has returned.
  ASSERT_TRUE(RunEventsUntil([] { return std::find(Steps.begin(), Steps.end(), "Execute w abc") != Steps.end(); }));
  EXPECT_TRUE(Output().contains("Executing startup command \"w abc\"\n"));
  EXPECT_TRUE(OutputWindow->History().isEmpty()) << "typed commands do not enter the history";
}

// A project that others can write types nothing: one line names the file, the reason and
// the remedy, in place of the command.
TEST_F(MainWindowTest, StartupCommandOfAProjectOthersCanWriteIsNotTyped) {
  {
    QSettings ini("Zv4.ini", QSettings::IniFormat);
    ini.setValue("Preferences/StartupCmd", "fe");
  }
  // Mode 0664 gives the group write access, which alone is enough to refuse the command.
  ASSERT_EQ(chmod("Zv4.ini", 0664), 0);
  Open();
  ASSERT_TRUE(RunEventsUntil([&] { return Output().contains("is not run"); }));
  const QString out = Output();
  const QString line = "The startup command of " + QDir::current().absoluteFilePath("Zv4.ini") +
                       " is not run, nor kept in the project: it is writable by its group; remedy: chmod go-w Zv4.ini\n";
  EXPECT_TRUE(out.contains(line)) << out.toStdString();
  // The one line names the file twice, in its path and in the remedy; a third mention would mean
  // that a second message was printed.
  EXPECT_EQ(out.count("Zv4.ini"), 2) << out.toStdString();
  EXPECT_FALSE(out.contains("Executing startup command"));
  // rfind() with position 0 can match only at the start, so this rejects every step that begins
  // with "Execute".
  for (const std::string& step : Steps) EXPECT_NE(step.rfind("Execute", 0), 0u) << step;
  EXPECT_TRUE(OutputWindow->History().isEmpty());
}

// A project the user received is the user's own file, 0644, like one the user wrote: a
// clone, an unpacked archive, or root's file. Its start-up command runs only once the user
// said Yes to that folder and that text; nobody to answer (headless) runs nothing and one
// line names the folder and how to trust it; a changed command asks again.
TEST_F(MainWindowTest, AStartupCommandRunsOnlyOnceTheUserTrustedTheProject) {
  TempDir source, work;
  source.Write("Zv4.ini", "[Preferences]\nStartupCmd=w planted\n");
  // Name, mail and branch are given on the command line, so the commit works on a machine without
  // any git configuration.
  const std::string git = "git -c user.name=t -c user.email=t@t -c init.defaultBranch=main ";
  ASSERT_EQ(std::system((git + "-C '" + source.Path() + "' init -q && " + git + "-C '" + source.Path() +
                         "' add Zv4.ini && " + git + "-C '" + source.Path() + "' commit -qm p")
                            .c_str()),
            0);
  ASSERT_EQ(std::system((git + "clone -q '" + source.Path() + "' '" + work.File("clone") + "'").c_str()), 0);
  ASSERT_EQ(std::system(("tar -cf '" + work.File("p.tar") + "' -C '" + source.Path() + "' Zv4.ini && mkdir '" +
                         work.File("unpacked") + "' && tar -xf '" + work.File("p.tar") + "' -C '" +
                         work.File("unpacked") + "'")
                            .c_str()),
            0);
  work.Write("rootowned/Zv4.ini", TempDir::Read(source.File("Zv4.ini")));
  // Only root may give a file away; for other users the file keeps its owner and the case still
  // checks a plain 0644 file.
  if (geteuid() == 0) ASSERT_EQ(chown(work.File("rootowned/Zv4.ini").c_str(), 0, 0), 0);
  // Sets the mode outright, so that the umask cannot make the file differ from the other two
  // kinds.
  ASSERT_EQ(chmod(work.File("rootowned/Zv4.ini").c_str(), 0644), 0);

  static TrustAnswer answer;
  static int asked;
  // The hook is global, so the former one is kept and put back at the end.
  auto* const previous = AskTrustStartupCommand;
  AskTrustStartupCommand = [](const QString&, const QString&, const TrustChange&) {
    ++asked;
    return answer;
  };
  // Compares the complete step, so the later command "w planted2" does not count as this one.
  auto ran = [] { return std::find(Steps.begin(), Steps.end(), "Execute w planted") != Steps.end(); };
  // One complete program run in a folder: the old window goes first, the records are reset, and
  // the wait ends when the command has run or its refusal is printed. Either outcome ends the
  // wait, so the caller must check which one it was.
  auto session = [&](const std::string& Folder, TrustAnswer Answer) {
    delete Window;
    Window = nullptr;
    Steps.clear();
    answer = Answer;
    asked = 0;
    EXPECT_TRUE(QDir::setCurrent(QString::fromStdString(Folder)));
    Open();
    EXPECT_TRUE(RunEventsUntil([&] { return ran() || Output().contains("is not run"); }));
  };
  for (const char* kind : {"clone", "unpacked", "rootowned"}) {
    SCOPED_TRACE(kind);
    // The messages print the resolved folder, so the expected text must too; the temporary
    // directory may lie behind a symbolic link.
    const std::string folder = QDir(QString::fromStdString(work.File(kind))).canonicalPath().toStdString();
    struct stat st {};
    ASSERT_EQ(lstat((folder + "/Zv4.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u) << "as the user's own file is: owner and mode cannot tell";

    // Having nobody to ask must not count as an answer: the next session still asks once.
    session(folder, TrustAnswer::NobodyToAsk);
    EXPECT_FALSE(ran());
    EXPECT_TRUE(Output().contains(QString::fromStdString(
        "The startup command \"w planted\" of " + folder + "/Zv4.ini is not run: you have not trusted this "
        "project, and nobody is there to answer (no display); to trust it, start Zv4 in " + folder +
        " with a display and answer Yes\n")))
        << Output().toStdString();

    session(folder, TrustAnswer::Yes);
    EXPECT_TRUE(ran());
    EXPECT_EQ(asked, 1);
    if (std::string(kind) != "clone") continue;  // the rest is the same for every kind
    // The prepared answer is now No, so a command that runs can only come from the stored trust,
    // and the question count stays 0.
    session(folder, TrustAnswer::No);
    EXPECT_TRUE(ran()) << "trusted: runs without a question";
    EXPECT_EQ(asked, 0);

    // The session is ended before its settings file is edited. The temporary QSettings writes the
    // new command at the end of its statement, ahead of the next start.
    delete Window;
    Window = nullptr;
    QSettings(QString::fromStdString(folder + "/Zv4.ini"), QSettings::IniFormat)
        .setValue("Preferences/StartupCmd", "w planted2");
    session(folder, TrustAnswer::No);
    EXPECT_EQ(asked, 1) << "a changed command asks again";
    EXPECT_TRUE(Output().contains("you answered No")) << Output().toStdString();
    // The prefix test is needed here, because ran() looks only for the old command and would miss
    // "Execute w planted2".
    EXPECT_TRUE(std::none_of(Steps.begin(), Steps.end(), [](const std::string& S) { return S.rfind("Execute", 0) == 0; }));
  }
  AskTrustStartupCommand = previous;
}

TEST_F(MainWindowTest, HeldOutputComesOutInOrderAndOnlyDirectSdiLinesResync) {
  // Static, because the hook cannot capture; set to 0 apart from its definition, because a static
  // keeps its value when the test is repeated in one process.
  static int resyncs;
  resyncs = 0;
  MainWindowEvents.ResyncDebugLink.Set([] { ++resyncs; });
  Open();
  // Removes the start-up messages, so that the text can be compared as a whole.
  OutputWindow->OutputText->clear();

  HoldOutput();
  ZvPrintLine("one");
  ZvPrintLine("SDI two");
  ZvPrintLine("three");
  // Events run while output is held; an empty window afterwards shows that the lines are held back
  // and not merely still queued.
  QCoreApplication::processEvents();
  EXPECT_EQ(Output(), "");
  ReleaseOutput();
  ASSERT_TRUE(RunEventsUntil([&] { return Output().count('\n') == 3; }));
  EXPECT_EQ(Output(), "one\nSDI two\nthree\n");
  EXPECT_EQ(resyncs, 0) << "flushed lines do not re-synchronise";

  // The same kind of line as "SDI two", but printed with no hold in force, so it triggers exactly
  // one re-synchronisation.
  ZvPrintLine("SDI direct");
  ASSERT_TRUE(RunEventsUntil([&] { return Output().endsWith("SDI direct\n"); }));
  EXPECT_EQ(resyncs, 1);
}

TEST_F(MainWindowTest, SdiErrorsAreHeldAndShownInOrder) {
  static std::vector<std::string> shown;
  static int resyncs;
  shown.clear();
  resyncs = 0;
  // The text is copied into a string at once, so the list does not depend on the pointer after the
  // call.
  MainWindowEvents.ShowSdiError.Set([](const char* Text) { shown.push_back(Text); });
  MainWindowEvents.ResyncDebugLink.Set([] { ++resyncs; });
  Open();
  HoldOutput();
  ZvPostSdiError("a");
  ZvPostSdiError("b");
  QCoreApplication::processEvents();
  EXPECT_TRUE(shown.empty());
  ReleaseOutput();  // the symbols are in: the held SDI+ lines come out too
  ASSERT_TRUE(RunEventsUntil([&] { return shown.size() == 2; }));
  EXPECT_EQ(shown, (std::vector<std::string>{"a", "b"}));
  // Like held output lines, errors that waited do not re-synchronise; "c", posted after the
  // release, does.
  EXPECT_EQ(resyncs, 0);
  ZvPostSdiError("c");
  ASSERT_TRUE(RunEventsUntil([&] { return shown.size() == 3; }));
  EXPECT_EQ(resyncs, 1);
}

TEST_F(MainWindowTest, CodesWithoutActionStayUnacceptedButWakeTheirWaiter) {
  Open();
  for (uint16_t code : {uint16_t(1025), uint16_t(1500), uint16_t(1007)}) {
    QWaitCondition wait;
    QMutex mutex;
    std::atomic<bool> ready{false};
    bool woken = false;
    // The event may live on the stack because it is dispatched directly; a posted event would be
    // deleted by Qt.
    ZvCustomEvent event(code);
    event.WaitCondition = &wait;
    std::thread waiter([&] {
      QMutexLocker lock(&mutex);
      // Set while the mutex is held. The main thread can then take the mutex only after wait() has
      // released it, so the wake-up cannot come before the waiter is waiting.
      ready = true;
      // The limit of 5 seconds turns a missing wake-up into a failed check instead of a test that
      // hangs.
      woken = wait.wait(&mutex, 5000);
    });
    while (!ready) QThread::msleep(1);
    {
      QMutexLocker lock(&mutex);  // taken only once the waiter waits
      EXPECT_FALSE(DispatchZvEvent(&event));
    }
    // The flag woken is no atomic; joining the thread first makes it readable here.
    waiter.join();
    EXPECT_TRUE(woken) << code;
    EXPECT_FALSE(event.isAccepted()) << code;
  }
  // The counterpart: a code that has an action reports true and leaves the event accepted.
  ZvCustomEvent handled(kZvProcessChanged);
  EXPECT_TRUE(DispatchZvEvent(&handled));
  EXPECT_TRUE(handled.isAccepted());
}

TEST_F(MainWindowTest, NotificationEventsReachThePollList) {
  static std::vector<int> codes;
  codes.clear();
  Open();
  // Calls with code 0 are left out, so they cannot disturb the count of two that the test waits
  // for.
  AddPollEntry(nullptr, +[](void*, int Code) {
    if (Code) codes.push_back(Code);
  });
  ZvPostEvent(new ZvCustomEvent(kZvProcessChanged));
  ZvPostEvent(new ZvCustomEvent(kZvStopInOtherModule));
  ASSERT_TRUE(RunEventsUntil([&] { return codes.size() == 2; }));
  // Entries get their own small codes, not the event numbers: kZvProcessChanged arrives as 4 and
  // kZvStopInOtherModule as 5, in posting order.
  EXPECT_EQ(codes, (std::vector<int>{4, 5}));
}

TEST_F(MainWindowTest, RestartEventClosesWithTheRestartMarker) {
  Open();
  // Cleared first, so that finding the flag set later proves that the restart event set it.
  ZvPreferences.Flags &= ~kPrefRestartPending;
  ZvPostEvent(new ZvCustomEvent(kZvRestart));
  ASSERT_TRUE(RunEventsUntil([&] { return !Window->isVisible(); }));
  EXPECT_TRUE(RestartRequested);
  EXPECT_TRUE(ZvPreferences.Flags & kPrefRestartPending);
  // A global that would otherwise still ask for a restart in the tests that follow.
  RestartRequested = false;
}

TEST_F(MainWindowTest, PollRoundsRunFromTheTickThread) {
  Open();
  PollStats before = GetPollStats();
  // The counters are compared with a snapshot and by at least 3, since rounds may already have run
  // and may go on during the wait.
  ASSERT_TRUE(RunEventsUntil([&] { return GetPollStats().Rounds >= before.Rounds + 3; }));
  // Without a target link each round reads the probe's pin 5 and calls nothing.
  EXPECT_GE(GetPollStats().PinReads, before.PinReads + 3);
}

TEST_F(MainWindowTest, SaveCrashdumpFollowsTheProjectsDebugModule) {
  // Only the SDI+ module (1) writes crash dumps; the project's Zv4.ini decides, not the defaults.
  struct Case {
    const char* Module;  // nullptr: no Zv4.ini
    bool Enabled;
  };
  // Without a file the action comes out enabled, so the disabled cases 0 and 2 show that the value
  // was really read from the project.
  for (const Case& c : {Case{"0", false}, Case{"1", true}, Case{"2", false}, Case{nullptr, true}}) {
    SCOPED_TRACE(c.Module ? c.Module : "no Zv4.ini");
    // Each case starts without the file that the case before it wrote; the last one depends on
    // that.
    QFile::remove("Zv4.ini");
    if (c.Module) {
      QSettings ini("Zv4.ini", QSettings::IniFormat);
      ini.setValue("Debug/DebugModule", c.Module);
    }
    Open();
    EXPECT_EQ(Window->findChild<QAction*>("actionSave_crashdump")->isEnabled(), c.Enabled);
    delete Window;
    Window = nullptr;
    // The settings record outlives the window, so without the reset a case could see the module of
    // the one before.
    ResetConfigRecord();
    Steps.clear();
  }
}

TEST_F(MainWindowTest, TheFramedWindowFitsTheScreensFreeArea) {
  // The form's 1024x768 and a saved geometry from a larger screen both fit the screen the
  // window opens on, frame and status bar included.
  for (bool Saved : {false, true}) {
    SCOPED_TRACE(Saved ? "saved on a larger screen" : "the form's size");
    if (Saved) {
      // Never shown; it only produces saved geometry bytes for a window of 3000x2000.
      QMainWindow large;
      large.setGeometry(0, 0, 3000, 2000);
      ZvConfig.MainWindowState.Geometry = large.saveGeometry();
    }
    Open();
    const QRect Free = Window->screen()->availableGeometry();
    // Waits, because the size of the frame is known only after the window system has placed the
    // window.
    ASSERT_TRUE(RunEventsUntil([&] { return Free.contains(Window->frameGeometry()); }))
        << "frame " << Window->frameGeometry().width() << "x" << Window->frameGeometry().height() << " on "
        << Free.width() << "x" << Free.height();
    // Checks the contents as well: the lower right corner of the status bar, in screen
    // coordinates, must be on the free area.
    EXPECT_TRUE(Free.contains(Window->statusBar()->mapToGlobal(Window->statusBar()->rect().bottomRight())));
    delete Window;
    Window = nullptr;
    Steps.clear();
  }
}

// The room a tab has for its title, as the bar's style lays the tab out (icon and close
// button beside it): a title wider than that is drawn cut.
int TabTextRoom(const QTabBar* Tabs, int Index) {
  // initStyleOption() is protected in QTabBar. A derived class may name it, and the member pointer
  // it gets has type QTabBar, so it can be called on any tab bar without a cast.
  struct Access : QTabBar {
    static void Option(const QTabBar* Bar, QStyleOptionTab* Out, int I) { (Bar->*(&Access::initStyleOption))(Out, I); }
  };
  QStyleOptionTab Option;
  Access::Option(Tabs, &Option, Index);
  return Tabs->style()->subElementRect(QStyle::SE_TabBarTabText, &Option, Tabs).width();
}

TEST_F(MainWindowTest, DocumentWindowsShowTheirOwnIconAndWholeTitle) {
  Open();
  // Two colours give two icons with different cache keys, which is how the checks below tell them
  // apart.
  QPixmap Red(16, 16), Blue(16, 16);
  Red.fill(Qt::red);
  Blue.fill(Qt::blue);
  const QIcon Before(Red), After(Blue);
  // A window whose icon is set before it enters the area, one whose icon comes later,
  // and one with none: that one keeps the program's.
  const QString Long = "[mapped source location] /home/user/project/src/drivers/uart_driver.c";
  auto add = [&](const QString& Title, const QIcon* Icon) {
    auto* Form = new QWidget;
    Form->setWindowTitle(Title);
    if (Icon) Form->setWindowIcon(*Icon);
    QMdiSubWindow* Sub = Window->MdiArea->addSubWindow(Form);
    Sub->show();
    return Sub;
  };
  QMdiSubWindow* First = add(Long, &Before);
  QMdiSubWindow* Second = add("[mapped source location] /home/user/project/src/drivers/spi_driver.c", nullptr);
  QMdiSubWindow* Plain = add("Zorvan Help", nullptr);
  // Set on the inner widget after it entered the area; the sub-window and its tab must both pick
  // it up.
  Second->widget()->setWindowIcon(After);
  // Two chip views whose titles differ at their start, and more windows than the bar holds.
  for (const char* Title : {"SC14452 Registers", "SDI+ Registers", "[mapped source location] sample.c", "sample.c",
                            "View Memory 20000000", "View Memory 20000100"})
    add(Title, nullptr);

  // Tabbed view comes twice, so that icons, titles and tool tips are also checked after a return
  // from sub-windows.
  for (QMdiArea::ViewMode Mode : {QMdiArea::TabbedView, QMdiArea::SubWindowView, QMdiArea::TabbedView}) {
    SCOPED_TRACE(Mode == QMdiArea::TabbedView ? "tabbed" : "sub-windows");
    Window->findChild<QAction*>(Mode == QMdiArea::TabbedView ? "actionTabbed_Documents" : "actionMultiple_Documents")
        ->trigger();
    ASSERT_EQ(Window->MdiArea->viewMode(), Mode);
    EXPECT_EQ(First->windowIcon().cacheKey(), Before.cacheKey());
    EXPECT_EQ(Second->windowIcon().cacheKey(), After.cacheKey());
    EXPECT_EQ(Plain->windowIcon().cacheKey(), QApplication::windowIcon().cacheKey());
    EXPECT_EQ(First->windowTitle(), Long) << "the title stays whole";
    if (Mode != QMdiArea::TabbedView) continue;
    // Looked up again in each tabbed pass, because QMdiArea drops its tab bar when it leaves
    // tabbed view.
    auto* Tabs = Window->MdiArea->findChild<QTabBar*>();
    ASSERT_NE(Tabs, nullptr);
    // Three windows added singly and six from the list.
    ASSERT_EQ(Tabs->count(), 9);
    ASSERT_TRUE(RunEventsUntil([&] { return Tabs->tabToolTip(0) == Long; })) << Tabs->tabToolTip(0).toStdString();
    EXPECT_EQ(Tabs->tabIcon(0).cacheKey(), Before.cacheKey());
    EXPECT_EQ(Tabs->tabIcon(1).cacheKey(), After.cacheKey());
    EXPECT_EQ(Tabs->tabToolTip(1), Second->windowTitle());
    EXPECT_EQ(Tabs->tabToolTip(2), "Zorvan Help");
    // Every tab shows its whole title, whichever end tells it apart from the others; the bar
    // scrolls where they are too many for it.
    EXPECT_EQ(Tabs->elideMode(), Qt::ElideNone);
    EXPECT_TRUE(Tabs->usesScrollButtons());
    for (int Index = 0; Index < Tabs->count(); ++Index)
      EXPECT_GE(TabTextRoom(Tabs, Index), Tabs->fontMetrics().horizontalAdvance(Tabs->tabText(Index)))
          << Tabs->tabText(Index).toStdString();
  }
  // A changed title reaches the tool tip too.
  First->widget()->setWindowTitle("[mapped source location] /src/main.c");
  // The loop ended in tabbed view, so the tab bar exists here.
  auto* Tabs = Window->MdiArea->findChild<QTabBar*>();
  ASSERT_TRUE(RunEventsUntil([&] { return Tabs->tabToolTip(0) == "[mapped source location] /src/main.c"; }));
}

TEST_F(MainWindowTest, ASubWindowOpensInsideTheDocumentArea) {
  Open();
  Window->findChild<QAction*>("actionMultiple_Documents")->trigger();
  const QSize Room = Window->MdiArea->viewport()->size();
  auto* Form = new QWidget;
  Form->setWindowTitle("Update");
  QMdiSubWindow* Sub = Window->MdiArea->addSubWindow(Form);
  // Larger than the area by 300 and 200 pixels, so moving the window is not enough: it has to be
  // made smaller to fit.
  Sub->resize(Room.width() + 300, Room.height() + 200);
  Sub->move(40, 40);
  Sub->show();
  // Compared with the current viewport and not with Room, which only sets the size and labels a
  // failure.
  ASSERT_TRUE(RunEventsUntil([&] { return Window->MdiArea->viewport()->rect().contains(Sub->geometry()); }))
      << Sub->geometry().width() << "x" << Sub->geometry().height() << " in " << Room.width() << "x" << Room.height();
}
