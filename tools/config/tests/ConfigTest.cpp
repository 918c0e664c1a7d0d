// Config: its command line, the library it cannot load, and the real MirkApi.so beside the
// program showing its dialog on a virtual probe, in this process and as the program.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ConfigLauncher.h"
#include "HeadlessRun.h"
#include "TempDir.h"
#include "VirtualProbe.h"
#include "ZvHelpers.h"

namespace {

QApplication& App() {
  static int argc = 1;
  static char name[] = "Config";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

std::vector<std::string> Boxes;
void RecordBox(const char* Caption, const char* Text) { Boxes.push_back(std::string(Caption) + ": " + Text); }

std::string ProgramDir() { return std::string(std::getenv("ZV_TEST_BINARY_DIR")) + "/bin"; }

class ConfigTest : public testing::Test {
 protected:
  void SetUp() override {
    App();
    chmod(Probes.Path().c_str(), 0700);
    ProbeDir = std::make_unique<ScopedEnv>("PV_VIRTUAL_DIR", Probes.Path().c_str());
    Boxes.clear();
    Previous = SetErrorBoxPresenter(&RecordBox);
  }
  void TearDown() override { SetErrorBoxPresenter(Previous); }

  std::unique_ptr<pvsim::VirtualProbe> StartProbe() {
    pvsim::ProbeOptions o;
    o.Dir = Probes.Path();
    o.Name = "pvsim0";
    o.Class = 3;
    o.SerialPort = false;
    std::string error;
    auto p = pvsim::VirtualProbe::Start(o, &error);
    EXPECT_TRUE(p) << error;
    return p;
  }

  ScopedHome Home;
  TempDir Probes;
  std::unique_ptr<ScopedEnv> ProbeDir;
  ErrorBoxPresenter Previous = nullptr;
};

}  // namespace

TEST(ConfigCommandLine, TheTwoCharactersAnywhereSelectStandAlone) {
  struct {
    const char* Line;
    bool StandAlone;
  } cases[] = {{"-s", true}, {"x -s y", true}, {"--settings", true}, {"-S", false}, {"", false}, {"s-", false}};
  for (const auto& c : cases) EXPECT_EQ(StandAloneRequested(c.Line), c.StandAlone) << c.Line;
}

TEST_F(ConfigTest, ALibraryThatCannotBeUsedShowsOneErrorBoxAndEndsWithZero) {
  TempDir empty;
  EXPECT_EQ(RunConfig(empty.File("MirkApi.so"), ""), 0);
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0], "Cannot Load MirkApi.so: The system cannot find the file specified.");

  // A library without the probe operations.
  Dl_info info{};
  ASSERT_TRUE(dladdr(reinterpret_cast<void*>(static_cast<double (*)(double)>(&::cos)), &info));
  Boxes.clear();
  EXPECT_EQ(RunConfig(info.dli_fname, "-s"), 0);
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0], "Cannot Load MirkApi.so: The specified procedure could not be found.");

  // A file that is no library.
  Boxes.clear();
  EXPECT_EQ(RunConfig(empty.Write("MirkApi.so", "not a library"), ""), 0);
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0], "Cannot Load MirkApi.so: The file is not a valid application.");
}

TEST_F(ConfigTest, ShowsTheProbeDialogOfTheLibraryBesideIt) {
  auto probe = StartProbe();
  ASSERT_TRUE(probe);
  bool shown = false;
  QTimer poll;
  poll.setInterval(20);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    QWidget* d = QApplication::activeModalWidget();
    if (!d || d->objectName() != "PvSetupDialog") return;
    auto* list = d->findChild<QTreeWidget*>("DeviceList");
    if (list->topLevelItemCount() != 1) return;
    poll.stop();
    shown = true;
    EXPECT_EQ(list->topLevelItem(0)->text(0), "4096");
    EXPECT_TRUE(d->findChild<QLineEdit*>("SerialEdit")->isVisible());  // "-s": stand-alone
    d->findChild<QPushButton*>("CloseButton")->click();
  });
  poll.start();
  EXPECT_EQ(RunConfig(ProgramDir() + "/MirkApi.so", "-s"), 0);
  EXPECT_TRUE(shown);
  EXPECT_TRUE(Boxes.empty()) << Boxes[0];
  // The dialog's end put the probe's LED back to normal.
  EXPECT_EQ(probe->With([](pvsim::ProbeModel& m) { return m.LedMode(); }), 0);
}

// The program itself: its dialog picks the probe (whose LED then flashes fast). Nobody
// clicks here: it is ended from outside, by the signals of a desktop or a terminal and the
// others whose default would end it (a user's, a timer's, a real-time one, a fault's sent by
// another process), each of which closes the dialog as its close button does (the LED back
// to normal, exit code 0); SIGPIPE and SIGXFSZ, sent first, end nothing.
TEST_F(ConfigTest, TheProgramOpensTheDialogOnTheProbeAndEndsInOrderOnEverySignal) {
  DefaultEndSignals();
  auto probe = StartProbe();
  ASSERT_TRUE(probe);
  for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM, SIGRTMIN + 1, SIGSEGV}) {
    SCOPED_TRACE(strsignal(signal));
    QProcess config;
    config.start(QString::fromStdString(ProgramDir() + "/Config"), QStringList());
    ASSERT_TRUE(config.waitForStarted(5000));
    const bool shown = probe->WaitUntil([](pvsim::ProbeModel& m) { return m.LedMode() == 1; }, 15000);
    if (!shown) config.kill();
    ASSERT_TRUE(shown) << config.readAllStandardError().toStdString();
    ASSERT_EQ(config.state(), QProcess::Running);
    ::kill(pid_t(config.processId()), SIGPIPE);
    ::kill(pid_t(config.processId()), SIGXFSZ);
    ::kill(pid_t(config.processId()), signal);
    const bool ended = config.waitForFinished(15000);
    if (!ended) config.kill();
    ASSERT_TRUE(ended) << "Config did not end";
    EXPECT_EQ(config.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(config.exitCode(), 0) << config.readAllStandardError().toStdString();
    EXPECT_EQ(probe->With([](pvsim::ProbeModel& m) { return m.LedMode(); }), 0);
  }
}

// The program's own options are answered before any library or window: the version, and an
// option it does not know, with its usage and exit code 2. Without an answer the dialog would
// open and wait for a user.
TEST(ConfigProgram, VersionAndUnknownOptionsAreAnsweredWithoutTheDialog) {
  const struct {
    std::vector<std::string> Args;
    int Code;
    const char *Out, *Err;
  } cases[] = {
      {{"--version"}, 0, "Config 6.08\n", ""},
      {{"--bogus"}, 2, "", "Config: unknown option \"--bogus\"\nUsage: Config [-s]\n"},
      {{"-x", "-s"}, 2, "", "Config: unknown option \"-x\"\nUsage: Config [-s]\n"},
  };
  for (const auto& c : cases) {
    const ProgramAnswer a = RunToItsEnd(ProgramDir() + "/Config", c.Args, 30000);
    ASSERT_TRUE(a.Ended) << c.Args[0] << ": the dialog opened";
    EXPECT_EQ(a.Code, c.Code) << c.Args[0];
    EXPECT_EQ(a.Out, c.Out);
    EXPECT_EQ(a.Err.rfind(c.Err, 0), 0u) << a.Err;
  }
}
