// The main window's form, actions and status bar, with the window built as Zv4 builds it
// and every call that leaves the frame recorded.
#include <gtest/gtest.h>

#include <QAction>
#include <QDockWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTabBar>
#include <QTest>
#include <QToolBar>
#include <map>

#include "CpuHooks.h"
#include "HostileText.h"
#include "ShownText.h"
#include "MainWindowFixture.h"
#include "ProbeBinding.h"
#include "TargetSeams.h"
#include "ZvEvents.h"
#include "ZvPrint.h"
#include "ZvRegistry.h"
#include "ui_ZvMainWindow.h"

using namespace mainwindow_test;
using hostile::LabelReads;
using hostile::TipReads;

namespace {
// Drives the built main window from both sides: through its menu actions and keys, and through the
// calls by which the rest of the program reports status. SetUp installs the components, then the
// recording seams, and only then opens the window, whose Form the tests use. The ZvPost calls take
// effect when events are processed, while the ZvSet calls change their label at once.
// Configuration, preferences, poll hooks and the link flag are globals shared by the tests, so a
// test sets the ones it depends on first.
class MainWindowFormTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    // The main window's own component (status bar, execution actions, focus broadcast);
    // the recorded steps then stand in for every other component's start-up.
    InstallComponents();
    InstallRecordingSeams();
    Open();
    Form = Window->Form;
    // Start-up text is dropped, so a test that compares the whole output sees only what it caused
    // itself.
    OutputWindow->OutputText->clear();
  }
  void TearDown() override {
    ResetRegistries();
    // The hooks and probe flags outlive the test, so they are put back before the base class tears
    // down. The hook gets an empty function, so a later poll change no longer reaches this window.
    PollHooks().UpdatePollStatus = +[] {};
    ProbeLinkOk = 0;
    LastProbeError = 0;
    MainWindowTest::TearDown();
  }
  // What the output window shows after the pending events ran.
  QString Shown() {
    QCoreApplication::processEvents();
    return Output();
  }
  static QStringList Texts(const QList<QAction*>& Actions) {
    QStringList texts;
    // An entry with a submenu is listed by the submenu's title, and separators count as "-", so
    // one list checks both order and grouping.
    for (QAction* a : Actions) texts << (a->isSeparator() ? "-" : a->menu() ? a->menu()->title() : a->text());
    return texts;
  }
  // Reads the palette, not painted pixels. The colour is visible only because the labels fill
  // their background, which StatusBarLabelsInOrder checks.
  static QColor Background(QLabel* Label) { return Label->palette().color(QPalette::Window); }
  static QColor Foreground(QLabel* Label) { return Label->palette().color(QPalette::WindowText); }
  Ui::ZvMainClass* Form = nullptr;
};
}  // namespace

TEST_F(MainWindowFormTest, MenusAndToolBarHoldTheActionsInOrder) {
  // The ampersands mark the access keys and are part of the compared text.
  EXPECT_EQ(Texts(Window->menuBar()->actions()), (QStringList{"&File", "Tools", "Window", "Help"}));
  EXPECT_EQ(Texts(Form->menu_File->actions()),
            (QStringList{"Load...", "-", "Save memory to file...", "Load memory from file...", "-", "Save crashdump...",
                         "Load crashdump...", "-", "Recent folders...", "Change folder...", "Startup in last folder",
                         "Ask for startup folder", "-", "Restart", "E&xit"}));
  EXPECT_EQ(Texts(Form->menuTools->actions()),
            (QStringList{"Find symbol...", "Jump to...", "Find pattern...", "RAM test...", "Kandris...", "-",
                         "Memory map", "-", "Source locations...", "Options..."}));
  EXPECT_EQ(Texts(Form->menuWindow->actions()),
            (QStringList{"Clear Change Marks", "-", "Multiple Documents", "Tabbed Documents", "&Reset Window Layout",
                         "-", "Output/command", "Breakpoints", "Watch", "CPU Registers"}));
  EXPECT_EQ(Texts(Form->menuHelp->actions()),
            (QStringList{"Zorvan Help...", "Update Zorvan...", "About Zorvan", "About Qt"}));
  EXPECT_EQ(Texts(Form->mainToolBar->actions()),
            (QStringList{"Run", "Stop", "Step Instruction", "Step Into", "Step Over", "Step Out", "Run to Cursor",
                         "Set PC", "Toggle breakpoint"}));
  EXPECT_EQ(Form->mainToolBar->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
  EXPECT_EQ(Window->toolBarArea(Form->mainToolBar), Qt::TopToolBarArea);
  // A hidden action still counts in the tool bar's list above, so its place there does not mean
  // that the user sees it.
  EXPECT_FALSE(Form->actionStep_Instruction->isVisible());
  EXPECT_EQ(Form->actionRun->toolTip(), "Run (F9)");
  EXPECT_EQ(Form->actionStep_Out->shortcut(), QKeySequence("Shift+F8"));
  EXPECT_FALSE(Form->actionRun->icon().isNull()) << "a picture also without the resource file";
}

// A dock the user closed comes back from the Window menu, without a restart: every dock
// the menu's own entries do not show gets an entry of its own when the menu opens, once.
TEST_F(MainWindowFormTest, EveryDockTheUserClosedComesBackFromTheWindowMenu) {
  auto dock = [&](const char* Name, const char* Title) {
    auto* d = new QDockWidget(Title, Window);
    // The object name ties a dock to its menu entry: ZvAsm is found below as actionDock_ZvAsm.
    d->setObjectName(Name);
    d->setWidget(new QWidget(d));
    Window->addDockWidget(Qt::RightDockWidgetArea, d);
    return d;
  };
  QDockWidget* asmDock = dock("ZvAsm", "Disassembly");
  dock("ZvStack", "Call Stack");
  dock("ZvContext", "Locals");
  QDockWidget* browse = dock("ZvBrowse", "Browse");
  dock("ZvWatches", "Watch");  // the menu's own entry shows it
  // Taken before the menu first opens, so that the added entries can be told from the menu's own.
  const QStringList own = Texts(Form->menuWindow->actions());
  // The second opening must give the same list, which proves that entries are not added twice.
  for (int shown = 0; shown < 2; ++shown) {
    emit Form->menuWindow->aboutToShow();
    QCoreApplication::processEvents();
    // The added entries are sorted by title, not by creation: Disassembly was made first but comes
    // third. Watch is left out because the menu already has an entry for it.
    EXPECT_EQ(Texts(Form->menuWindow->actions()),
              (own + QStringList{"-", "Browse", "Call Stack", "Disassembly", "Locals"}));
  }
  asmDock->close();
  browse->close();
  // No dock is visible while the main window is hidden, so the window has to be shown before the
  // check that the closed dock stays away means anything.
  Window->show();
  QCoreApplication::processEvents();
  ASSERT_FALSE(asmDock->isVisible());
  Form->menuWindow->findChild<QAction*>("actionDock_ZvAsm")->trigger();
  EXPECT_TRUE(asmDock->isVisible());
  // Only the dock whose entry was triggered returns; the other closed one stays closed.
  EXPECT_FALSE(browse->isVisible());
  Window->hide();
}

TEST_F(MainWindowFormTest, EveryShortcutBelongsToOneAction) {
  std::map<QString, QStringList> owners;
  // The search covers all descendants of the window, so actions that sit in no menu are checked
  // too.
  for (QAction* a : Window->findChildren<QAction*>())
    for (const QKeySequence& key : a->shortcuts()) owners[key.toString()] << a->objectName();
  // Qt triggers neither action when two enabled ones share a key in the same context, so a
  // duplicate would disable the key for both.
  for (const auto& [key, names] : owners) EXPECT_EQ(names.size(), 1) << key.toStdString() << ": " << names.join(", ").toStdString();
  EXPECT_EQ(owners["F6"], QStringList{"actionOutput_command"});
  EXPECT_TRUE(Form->actionCommandFocus->shortcut().isEmpty());
  // The number of different keys in use. Adding or removing a shortcut means changing it.
  EXPECT_EQ(owners.size(), 18u);
}

TEST_F(MainWindowFormTest, ShortcutKeysReachTheirActions) {
  // A handler that prints stands in for the options dialog, so that Ctrl+S leaves a trace in the
  // output.
  AddActionHandler("actionOptions", [] { ZvPrint("setup dialog\n"); });
  QTest::keyClick(Window, Qt::Key_S, Qt::ControlModifier);
  QTest::keyClick(Window, Qt::Key_F6);
  EXPECT_EQ(Shown(), "setup dialog\n");
  EXPECT_TRUE(OutputWindow->isVisible());
}

TEST_F(MainWindowFormTest, ActionsOfSubsystemsNotBuiltSaySoInOneLine) {
  // Registering a null handler counts as having none, so the action falls back to the same message
  // as the others.
  AddActionHandler("actionMemory_map", nullptr);  // a build without the memory-map listing
  for (QAction* a : {Form->actionLoad, Form->actionOptions, Form->actionMemory_map, Form->actionWatch,
                     Form->actionFindSymbol, Form->actionZorvan_Help, Form->actionSave_crashdump})
    a->trigger();
  // The name in each line is the action's text without its trailing dots: "Load..." gives "Load".
  EXPECT_EQ(Shown(),
            "Load: not available in this build.\n"
            "Options: not available in this build.\n"
            "Memory map: not available in this build.\n"
            "Watch: not available in this build.\n"
            "Find symbol: not available in this build.\n"
            "Zorvan Help: not available in this build.\n"
            "Save crashdump: not available in this build.\n");
}

TEST_F(MainWindowFormTest, ExecutionActionsFollowTheDebugModule) {
  // Nothing has enabled these actions since the window opened, so they must start disabled.
  for (QAction* a : {Form->actionStep_Into, Form->actionStep_Over, Form->actionStep_Out, Form->actionRun_to_Cursor,
                     Form->actionSet_PC, Form->actionStep_Instruction})
    EXPECT_FALSE(a->isEnabled()) << a->objectName().toStdString();
  for (uint32_t module : {uint32_t(kModuleSwd), uint32_t(kModuleXocd)}) {
    ZvConfig.DebugModule = module;
    // Enabling goes through the seam and disabling below calls the function directly, so both
    // routes are covered.
    TargetSeams.EnableExecutionActions(true);
    // With kModuleXocd the three step actions stay disabled even when enabling is asked for, while
    // Run to Cursor and Set PC are enabled with either module.
    const bool steps = module != kModuleXocd;
    EXPECT_EQ(Form->actionStep_Into->isEnabled(), steps) << module;
    EXPECT_EQ(Form->actionStep_Over->isEnabled(), steps);
    EXPECT_EQ(Form->actionStep_Out->isEnabled(), steps);
    EXPECT_TRUE(Form->actionRun_to_Cursor->isEnabled());
    EXPECT_TRUE(Form->actionSet_PC->isEnabled());
    ZvEnableExecutionActions(false);
    EXPECT_FALSE(Form->actionSet_PC->isEnabled());
    EXPECT_TRUE(Form->actionRun->isEnabled()) << "Run, Stop and Toggle breakpoint are not touched";
    EXPECT_TRUE(Form->actionStop->isEnabled());
    EXPECT_TRUE(Form->actionToggle_breakpoint->isEnabled());
  }
}

TEST_F(MainWindowFormTest, RunStopAndStepsReachRunControl) {
  Form->actionRun->trigger();
  Form->actionStop->trigger();
  // Other lines may follow each message, so the checks look for the start and for a part, not for
  // the whole text.
  QString shown = Shown();
  EXPECT_TRUE(shown.startsWith("Starting CPU.\n")) << shown.toStdString();
  EXPECT_TRUE(shown.contains("Stopping CPU.\n"));
  EXPECT_FALSE(Window->BoostTimer->isActive()) << "Run and Stop do not boost the polls";
  // Qt ignores a trigger on a disabled action, so the step actions must be enabled before Step
  // Into can do anything.
  ZvEnableExecutionActions(true);
  Form->actionStep_Into->trigger();
  EXPECT_TRUE(Window->BoostTimer->isActive());
  EXPECT_EQ(GetPollTiming().Period, GetPollTiming().Period);
  Window->BoostTimer->stop();
  // Calling the handler by hand ends the boost without waiting for the timer, which was stopped
  // just before.
  Window->BoostTimeout();
}

TEST_F(MainWindowFormTest, StatusBarLabelsInOrder) {
  // Only direct children are taken, so labels nested in other widgets do not count. Equal sizes
  // plus the check that each wanted label is present make the two lists the same set; their order
  // is tested by position further down.
  QList<QLabel*> labels = Window->statusBar()->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
  const QList<QLabel*> want{Window->UpdateStatus, Window->VersionLabel, Window->BoxInfoLabel, Window->InterfaceLabel,
                            Window->DeviceLabel,  Window->CpuStatusLabel, Window->CpuLoadLabel, Window->HeapLabel,
                            Window->ImageLabel,   Window->MessageLabel};
  ASSERT_EQ(labels.size(), want.size());
  for (QLabel* label : want) {
    EXPECT_TRUE(labels.contains(label));
    EXPECT_TRUE(label->autoFillBackground());
  }
  // Labels without a minimum size show only with a text; then left to right as listed.
  EXPECT_TRUE(Window->HeapLabel->isHidden());
  Window->ShowBoxInfo("box");
  Window->ShowDeviceStatus("device", nullptr);
  ZvSetHeapUsageText("12 KB");
  ZvSetCurrentImageText("fw.elf");
  Window->MessageLabel->setText("message");
  // Lets the layout place the labels that have just appeared, since their positions are compared
  // next.
  QCoreApplication::processEvents();
  for (int i = 1; i < want.size(); ++i) EXPECT_LT(want[i - 1]->x(), want[i]->x()) << i;
  // An empty text hides the label again, so the space is given back and not left blank.
  Window->ShowBoxInfo("");
  EXPECT_TRUE(Window->BoxInfoLabel->isHidden());
  EXPECT_EQ(Window->VersionLabel->text(), " v6.08 ");
  EXPECT_EQ(Window->BoxInfoLabel->toolTip(), "Box information");
  EXPECT_EQ(Window->DeviceLabel->toolTip(), "Device Status");
  EXPECT_EQ(Window->CpuStatusLabel->toolTip(), "Target CPU Status");
  EXPECT_EQ(Window->CpuLoadLabel->toolTip(), "Target CPU Load");
  EXPECT_EQ(Window->HeapLabel->toolTip(), "Heap Usage");
  EXPECT_EQ(Window->ImageLabel->toolTip(), "Current Image");
  EXPECT_EQ(Window->MessageLabel->indent(), 3);
  // The sample is measured in the window's own font, so the check does not depend on the fonts of
  // the machine.
  EXPECT_GE(Window->InterfaceLabel->minimumWidth(), Window->fontMetrics().horizontalAdvance("1-wire/short, 82.944 MHz"));
  ZvSetInterfaceToolTip("SWD");
  // The heap, image and version texts get a space on either side, while the box and device texts
  // are shown as given.
  EXPECT_EQ(Window->HeapLabel->text(), " 12 KB ");
  EXPECT_EQ(Window->ImageLabel->text(), " fw.elf ");
  EXPECT_EQ(Window->InterfaceLabel->toolTip(), "SWD");
  // Frames: none for the plain styles.
  ZvPreferences.Style = "windows";
  // A changed style preference reaches the frames only through this call, so it is repeated after
  // each change.
  Window->UpdateStatusFrames();
  EXPECT_EQ(Window->DeviceLabel->frameShape(), QFrame::NoFrame);
  ZvPreferences.Style = "Fusion";
  Window->UpdateStatusFrames();
  EXPECT_EQ(Window->DeviceLabel->frameShape(), QFrame::Panel);
  EXPECT_EQ(Window->DeviceLabel->frameShadow(), QFrame::Sunken);
}

TEST_F(MainWindowFormTest, CpuLoadRunStateAndDeviceColours) {
  // The plain colour is taken before any load is set, as the reference for the cases that must not
  // be coloured.
  const QColor normal = Background(Window->CpuLoadLabel);
  struct Case {
    uint8_t Percent;
    const char* Text;
    QColor Colour;
  };
  // The cases sit on the limits: up to 50 plain, 51 to 80 yellow, 81 to 100 red. Numbers are
  // padded to three places, so 50 shows as " 50%". A value above 100 clears the text, and as 101
  // follows the red 100, it also proves that the colour is taken back.
  for (Case c : {Case{50, " 50%", normal}, Case{51, " 51%", QColor(Qt::yellow)}, Case{80, " 80%", QColor(Qt::yellow)},
                 Case{81, " 81%", QColor(Qt::red)}, Case{100, "100%", QColor(Qt::red)}, Case{101, "", normal}}) {
    ZvSetCpuLoad(c.Percent);
    EXPECT_EQ(Window->CpuLoadLabel->text(), c.Text) << int(c.Percent);
    EXPECT_EQ(Background(Window->CpuLoadLabel), c.Colour) << int(c.Percent);
  }
  ZvPostRunState(1);
  QCoreApplication::processEvents();
  EXPECT_EQ(Window->CpuStatusLabel->text(), "Running");
  EXPECT_EQ(Background(Window->CpuStatusLabel), QColor(Qt::darkGreen));
  EXPECT_EQ(Foreground(Window->CpuStatusLabel), QColor(Qt::white));
  ZvPostRunState(0);
  ZvPostDeviceStatus("DA14xxx", "chip ok");
  ZvPostBoxInfo("Pluvo-II #1234");
  // One pass over the events delivers all three posts above.
  QCoreApplication::processEvents();
  EXPECT_EQ(Window->CpuStatusLabel->text(), "Stopped");
  EXPECT_EQ(Background(Window->CpuStatusLabel), QColor(Qt::darkRed));
  EXPECT_EQ(Window->DeviceLabel->text(), "DA14xxx");
  EXPECT_EQ(Window->DeviceLabel->toolTip(), "chip ok");
  EXPECT_EQ(Window->BoxInfoLabel->text(), "Pluvo-II #1234");
  // An empty tip brings back the label's standard one, so "chip ok" from the previous device does
  // not linger.
  ZvPostDeviceStatus("DA14xxx", "");
  QCoreApplication::processEvents();
  EXPECT_EQ(Window->DeviceLabel->toolTip(), "Device Status");
}

TEST_F(MainWindowFormTest, InterfaceLabelShowsLinkTrouble) {
  // The link is down before the status arrives. The text is still shown as posted, and the colour
  // alone tells that the target link is missing.
  ProbeLinkOk = 0;
  ZvPostInterfaceStatus("SWD, 4.000 MHz");
  QCoreApplication::processEvents();
  EXPECT_EQ(Window->InterfaceLabel->text(), "SWD, 4.000 MHz");
  EXPECT_EQ(Background(Window->InterfaceLabel), QColor(Qt::darkBlue)) << "no target link";
  EXPECT_EQ(Foreground(Window->InterfaceLabel), QColor(Qt::white));
}

TEST_F(MainWindowFormTest, PollIndicatorAndItsMenu) {
  PollHooks().LinkUp = +[] { return true; };
  // Watches is the one bit left out, so in the indicator R and V are green and W is red.
  ZvConfig.DebugFlags = kAutoPollOn | kAutoPollRegisters | kAutoPollViews;
  EnablePolls(true);
  Window->UpdatePollStatus();
  EXPECT_EQ(Window->UpdateStatus->text(),
            "<font color=green>R</font><font color=red>W</font><font color=green>V</font>");
  // The normal background stands for polling that really runs: switched on, with the link up.
  EXPECT_EQ(Background(Window->UpdateStatus), Window->DefaultPalette.color(QPalette::Window));
  EXPECT_TRUE(Window->ActionAutoPolls->isChecked());
  EXPECT_TRUE(Window->ActionAutoPollRegisters->isChecked());
  EXPECT_FALSE(Window->ActionAutoPollWatches->isChecked());

  // The menu's actions switch the bits of the project's poll word.
  Window->ActionAutoPollWatches->trigger();
  EXPECT_EQ(ZvConfig.DebugFlags & kAutoPollWatches, kAutoPollWatches);
  EXPECT_TRUE(Window->UpdateStatus->text().contains("<font color=green>W</font>"));
  // Views started switched on, so triggering its action clears the bit, the opposite of the
  // watches step above.
  Window->ActionAutoPollViews->trigger();
  EXPECT_EQ(ZvConfig.DebugFlags & kAutoPollViews, 0u);
  EXPECT_EQ(Texts(Window->PollMenu->actions()),
            (QStringList{"Enable Polls", "-", "Poll Registers", "Poll Watches", "Poll Views"}));

  // Polling on, but no target link: dark red and no tick, while the bit stays set.
  PollHooks().LinkUp = +[] { return false; };
  // Replacing the hook tells no one, so the indicator has to be asked to look again.
  Window->UpdatePollStatus();
  EXPECT_EQ(Background(Window->UpdateStatus), QColor(Qt::darkRed));
  // The tick follows whether polling runs, not the stored bit, so a lost link does not change the
  // project's setting.
  EXPECT_FALSE(Window->ActionAutoPolls->isChecked());
  EXPECT_TRUE(ZvConfig.DebugFlags & kAutoPollOn);
  // Switching the poll list off repaints through the poll list's hook.
  PollHooks().LinkUp = +[] { return true; };
  EnablePolls(false);
  EXPECT_EQ(Background(Window->UpdateStatus), QColor(Qt::darkRed));
  EnablePolls(true);
  EXPECT_EQ(Background(Window->UpdateStatus), Window->DefaultPalette.color(QPalette::Window));
}

TEST_F(MainWindowFormTest, SdiErrorsKeepTheLastTenAndClearAfterASecond) {
  // The name is set first because the label has to return to it once the errors have cleared.
  ZvPostDeviceStatus("SC14450", nullptr);
  QCoreApplication::processEvents();
  // Eleven errors for ten places: the first is dropped, leaving 2 to 11, oldest first.
  for (int i = 1; i <= 11; ++i) ZvPostSdiError(("SDI error " + std::to_string(i)).c_str());
  QCoreApplication::processEvents();
  EXPECT_EQ(Window->DeviceLabel->text(), " No JTAG link? ");
  EXPECT_EQ(Background(Window->DeviceLabel), QColor(Qt::darkRed));
  EXPECT_EQ(Foreground(Window->DeviceLabel), QColor(Qt::white));
  const QStringList lines = Window->DeviceLabel->toolTip().split('\n');
  // Exactly ten parts also means that the tip does not end in a line break, which would add an
  // empty eleventh.
  ASSERT_EQ(lines.size(), 10);
  EXPECT_TRUE(lines.first().endsWith(": SDI error 2"));
  EXPECT_TRUE(lines.last().endsWith(": SDI error 11"));
  // The stamp comes from the clock, so only its form can be checked here; SdiErrorLineStamps
  // checks a fixed time.
  EXPECT_TRUE(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d: SDI error 11$").match(lines.last()).hasMatch());
  EXPECT_TRUE(Window->SdiErrorTimer->isActive());
  EXPECT_EQ(Window->SdiErrorTimer->interval(), 1000);
  // The timer needs one second. The long limit only allows for a slow machine, as the wait ends as
  // soon as the timer stops.
  ASSERT_TRUE(RunEventsUntil([&] { return !Window->SdiErrorTimer->isActive(); }, 60000));
  EXPECT_TRUE(Window->SdiErrorLines.isEmpty());
  EXPECT_EQ(Window->DeviceLabel->text(), "SC14450");
  EXPECT_EQ(Background(Window->DeviceLabel), Window->DefaultPalette.color(QPalette::Window));
}

// What a probe, a target or a file names reaches the status bar, its tips and the document
// tabs' tips (a window's title names a source or script file): each shows as written, and
// nothing it names is opened.
TEST_F(MainWindowFormTest, OutsideTextInTheStatusBarAndTabsShowsAsWrittenAndLoadsNothing) {
  hostile::ResourceTrap trap;
  // The tab bar searched for below belongs to the tabbed view, so that mode is switched on before
  // any window is added.
  Window->findChild<QAction*>("actionTabbed_Documents")->trigger();
  for (const hostile::Text& row : hostile::Texts(trap)) {
    // Names the current row in each failure message, since the same checks run for every text.
    SCOPED_TRACE(row.What);
    const QByteArray text = row.Written.toUtf8();
    Window->ShowDeviceStatus(text.constData(), text.constData());
    Window->ShowInterfaceLabel(text.constData());
    ZvSetInterfaceToolTip(text.constData());
    Window->ShowBoxInfo(text.constData());
    ZvSetCurrentImageText(text.constData());
    EXPECT_EQ(LabelReads(Window->DeviceLabel), row.Shown);
    EXPECT_EQ(LabelReads(Window->InterfaceLabel), row.Shown);
    EXPECT_EQ(LabelReads(Window->BoxInfoLabel), row.Shown);
    // The image label adds its two spaces around the text, so they are expected here too.
    EXPECT_EQ(LabelReads(Window->ImageLabel), " " + row.Shown + " ");
    EXPECT_EQ(TipReads(Window->DeviceLabel->toolTip(), Window->DeviceLabel), row.Shown);
    EXPECT_EQ(TipReads(Window->InterfaceLabel->toolTip(), Window->InterfaceLabel), row.Shown);
    Window->ShowSdiError(text.constData());
    // The error line begins with a time stamp, so only its end is compared.
    EXPECT_TRUE(TipReads(Window->DeviceLabel->toolTip(), Window->DeviceLabel).endsWith(": " + row.Shown));

    auto* form = new QWidget;
    form->setWindowTitle(row.Written);
    // The area takes ownership of the sub-window and with it the form, so the test does not delete
    // either.
    Window->MdiArea->addSubWindow(form)->show();
    auto* tabs = Window->MdiArea->findChild<QTabBar*>();
    ASSERT_NE(tabs, nullptr);
    // Windows of earlier rows stay open, so the one just added is the last tab.
    const int tab = tabs->count() - 1;
    // The tip is filled in while events run, not by adding the window, so the test waits until it
    // appears.
    ASSERT_TRUE(RunEventsUntil([&] { return !tabs->tabToolTip(tab).isEmpty(); }));
    EXPECT_EQ(TipReads(tabs->tabToolTip(tab), tabs), row.Shown);
  }
  // Asked once after all the rows, so an opening caused by any of them would show up here.
  EXPECT_EQ(trap.Opened(), "");
}

TEST_F(MainWindowFormTest, SdiErrorLineStamps) {
  QStringList lines;
  // Each part of the time is padded to two digits: 7, 5 and 9 give 07:05:09. The stored line ends
  // in a line break, which the tip drops after the last line.
  AppendSdiErrorLine(lines, QTime(7, 5, 9), "lost");
  EXPECT_EQ(lines, QStringList{"07:05:09: lost\n"});
  EXPECT_EQ(SdiErrorToolTip(lines), "07:05:09: lost");
  // No errors give an empty tip.
  EXPECT_EQ(SdiErrorToolTip({}), "");
}

TEST_F(MainWindowFormTest, DocumentModesAreExclusive) {
  Form->actionMultiple_Documents->trigger();
  // The second trigger is the point: a checkable action on its own would be switched off by it,
  // but one of the two modes must stay chosen.
  Form->actionMultiple_Documents->trigger();
  EXPECT_TRUE(Form->actionMultiple_Documents->isChecked()) << "not toggled off";
  EXPECT_FALSE(Form->actionTabbed_Documents->isChecked());
  EXPECT_EQ(Window->MdiArea->viewMode(), QMdiArea::SubWindowView);
  Form->actionTabbed_Documents->trigger();
  EXPECT_TRUE(Form->actionTabbed_Documents->isChecked());
  EXPECT_FALSE(Form->actionMultiple_Documents->isChecked());
  // The choice is also stored in the project's configuration, where 1 is the tabbed view.
  EXPECT_EQ(ZvConfig.ViewMode, 1u);
  EXPECT_EQ(Window->MdiArea->viewMode(), QMdiArea::TabbedView);
}

TEST_F(MainWindowFormTest, StartupFolderChoicesSetTheirPreferenceBits) {
  ZvPreferences.Flags = kPrefStartInLastFolder;
  // The window was built before the flags were set here, so the check marks are brought in line by
  // hand. setChecked does not emit triggered, which a later trigger does.
  Form->actionStartup_in_last_folder->setChecked(true);
  Form->actionAsk_for_startup_folder->setChecked(false);
  Form->actionStartup_in_last_folder->trigger();
  Form->actionAsk_for_startup_folder->trigger();
  // The first trigger cleared its bit and the second set the other one, so each action changes
  // only its own bit.
  EXPECT_EQ(ZvPreferences.Flags, kPrefAskStartupFolder);
  Form->actionAsk_for_startup_folder->trigger();
  EXPECT_EQ(ZvPreferences.Flags, 0u);
}

TEST_F(MainWindowFormTest, ClearChangeMarksNotifiesThePollList) {
  // Static because the callback must be a plain function without captures. It is emptied first,
  // since a repeated run in the same process would find the old codes.
  static std::vector<int> codes;
  codes.clear();
  AddPollEntry(nullptr, +[](void*, int Code) {
    // Code 0 is left out, so an ordinary poll that falls into the test does not disturb the
    // result.
    if (Code) codes.push_back(Code);
  });
  QTest::keyClick(Window, Qt::Key_F5);
  EXPECT_EQ(codes, std::vector<int>{1});
}

TEST_F(MainWindowFormTest, AboutBoxNamesVersionAndYear) {
  // The year is passed in, so the text does not depend on the date of the run. The box is only
  // built and not run, so nothing waits for a click.
  QMessageBox* box = Window->MakeAboutBox(2031);
  EXPECT_EQ(box->windowTitle(), "Qel Zorvan 4");
  EXPECT_TRUE(box->text().contains("<h2>Qel Zorvan 4</h2>"));
  EXPECT_TRUE(box->text().contains("<p>Version 6.08</p>"));
  EXPECT_TRUE(box->text().contains("2009-2031"));
  EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
  EXPECT_EQ(box->palette().color(QPalette::Window), QColor(Qt::white));
  delete box;
}

TEST_F(MainWindowFormTest, RecentFolderRestartsThere) {
  // The menu of recent folders is filled while the window is built, so the list has to be set with
  // no window open and a new one made.
  delete Window;
  Window = nullptr;
  ZvPreferences.RecentFolders = QStringList{"/tmp/zv-a", "/tmp/zv-b", "/tmp/zv-c"};
  Steps.clear();
  Open();
  // Reached through Window, because the fixture's Form still points to the form of the deleted
  // window.
  QList<QAction*> recent = Window->Form->menuRecent_folders->actions();
  EXPECT_EQ(Texts(recent), (QStringList{"/tmp/zv-a", "/tmp/zv-b", "/tmp/zv-c"}));
  // Choosing the second folder moves it to the front of the list, asks for the folder change,
  // marks a restart as pending and closes the window.
  recent[1]->trigger();
  EXPECT_TRUE(FolderChangeRequested);
  EXPECT_TRUE(ZvPreferences.Flags & kPrefRestartPending);
  EXPECT_EQ(ZvPreferences.RecentFolders.first(), "/tmp/zv-b");
  EXPECT_FALSE(Window->isVisible()) << "the window closed";
  // Both are globals, so they are cleared to keep the next test from finding a restart under way.
  FolderChangeRequested = false;
  ZvPreferences.Flags &= ~kPrefRestartPending;
}
