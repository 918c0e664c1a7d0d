// Zv4's scope client against the Kandris program that a bus of the test's own starts for
// it (dbus-run-session): nothing is sent while not connected; the main window's start
// connects once and runs the scope; closing the scope's window makes Zv4 save the scope's
// settings into the current folder and let go, and the scope process ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include "FrameTestApp.h"
#include "KandrisBus.h"
#include "ScopeClient.h"
#include "TempDir.h"
#include "TestSessionBus.h"
#include "WatchFormat.h"
#include "ZvEvents.h"
#include "ZvHelpers.h"
#include "ZvMain.h"
#include "ZvPrint.h"
#include "ZvRegistry.h"

namespace {
// Stands in for the main window: event 1004 stops the scope, as the main window does.
class MainWindowStandIn : public QObject {
 public:
  int ScopeEvents = 0;
  void customEvent(QEvent* E) override {
    if (E->type() == QEvent::Type(kZvScopeNotification)) {
      ++ScopeEvents;
      StopScope();
    }
  }
};

bool Alive(uint Pid) { return Pid && kill(pid_t(Pid), 0) == 0; }

int ScopeRunState() {
  QDBusMessage M = QDBusMessage::createMethodCall(ScopeServerName(), kandris::kServerPath,
                                                  "org.freedesktop.DBus.Properties", "Get");
  M.setArguments({QString(kandris::kServerInterface), QString("Run")});
  QDBusMessage R = QDBusConnection::sessionBus().call(M);
  return R.arguments().isEmpty() ? -1 : R.arguments().first().value<QDBusVariant>().variant().toInt();
}

struct ScopeClient : testing::Test {
  TempDir Folder;
  std::string OldFolder;
  MainWindowStandIn Main;
  uint Pid = 0;
  void SetUp() override {
    FrameTestApp();
    ResetRegistries();
    InstallComponents();
    char Here[4096];
    OldFolder = getcwd(Here, sizeof Here) ? Here : "/";
    ASSERT_EQ(chdir(Folder.Path().c_str()), 0);
  }
  void TearDown() override {
    ScopeDisconnect();
    ZvSetEventReceiver(nullptr);
    if (Alive(Pid)) kill(pid_t(Pid), SIGKILL);
    [[maybe_unused]] int R = chdir(OldFolder.c_str());
    RestoreDefaultWatchScope();
    ResetRegistries();
  }
};
}  // namespace

TEST_F(ScopeClient, NothingIsSentWhileNotConnected) {
  EXPECT_FALSE(ScopeConnected());
  EXPECT_EQ(ScopeChSample(0, 5), 0u);
  EXPECT_EQ(ScopeRun(), 0u);
  EXPECT_EQ(ScopeSaveState("/"), 0u);
  EXPECT_EQ(ScopeDisconnect(), 0u);
  // No scope was started for any of these.
  EXPECT_FALSE(QDBusConnection::sessionBus().interface()->isServiceRegistered(kandris::kService).value());
  EXPECT_FALSE(QFile::exists("Kandris.ini"));
}

TEST_F(ScopeClient, StartConnectsOnceAndClosingTheScopeSavesItsSettingsAndLetsGo) {
  {
    ScopedPrintCapture Out;
    StartScope();
    ASSERT_TRUE(ScopeConnected()) << Out.Text();
    EXPECT_EQ(Out.Text(), "");
  }
  ZvSetEventReceiver(&Main);
  const QString Server = ScopeServerName();
  Pid = QDBusConnection::sessionBus().interface()->servicePid(Server).value();
  ASSERT_TRUE(Alive(Pid));
  EXPECT_EQ(ScopeRunState(), 1) << "the start runs the scope";
  EXPECT_TRUE(QFile::exists("Kandris.ini")) << "the scope loaded the settings of the current folder";
  // A second start makes no second scope.
  EXPECT_EQ(ScopeConnect(), 0u);
  EXPECT_EQ(ScopeServerName(), Server);
  // The watch window's hooks reach the scope.
  WatchScope.SetChSourceName(0, "g_counter");
  WatchScope.ChSample(0, 42);
  EXPECT_EQ(ScopeSetChSourceName(5, "x"), 0u) << "the scope ignores a channel above 3";

  // The user closes the scope's window: refused, Zv4 is asked to disconnect (event 1004),
  // saves the settings and lets go; the scope, started for Zv4, then ends.
  ASSERT_EQ(kill(pid_t(Pid), SIGTERM), 0);
  EXPECT_TRUE(RunEventsUntil([&] { return Main.ScopeEvents > 0; }, 10000));
  EXPECT_FALSE(ScopeConnected());
  EXPECT_TRUE(RunEventsUntil([&] { return !Alive(Pid); }, 10000)) << "the scope process ends";
  QFile Ini("Kandris.ini");
  ASSERT_TRUE(Ini.open(QIODevice::ReadOnly));
  const QByteArray Saved = Ini.readAll();
  EXPECT_TRUE(Saved.startsWith("[Trigger]\r\nSlope=0000\r\nMode=0000\r\nLevel=6400000064\r\n")) << Saved.toStdString();
  // A later stop (at exit) does nothing more.
  StopScope();
  EXPECT_EQ(Main.ScopeEvents, 1);
}

// A file of that name the scope cannot take (another program's text) is left as it is: the
// start says so in one line and runs the scope on its own settings.
TEST_F(ScopeClient, ASettingsFileTheScopeCannotTakeIsSaidAndLeftAsItIs) {
  const std::string Text = "#!/bin/sh\necho not the scope's\n";
  Folder.Write("Kandris.ini", Text);
  ScopedPrintCapture Out;
  StartScope();
  ASSERT_TRUE(ScopeConnected()) << Out.Text();
  Pid = QDBusConnection::sessionBus().interface()->servicePid(ScopeServerName()).value();
  EXPECT_EQ(Out.Text(), "Kandris did not load its settings from " + Folder.Path() + ": 0x8007000D=" +
                            SysErrorText(0x8007000Du) + "\n");
  EXPECT_EQ(ScopeRunState(), 1);
  EXPECT_EQ(TempDir::Read(Folder.File("Kandris.ini")), Text);
}

TEST_F(ScopeClient, AScopeThatIsNotRegisteredIsReportedAndNothingStaysConnected) {
  // A bus of this test alone, whose service folder is empty (before this process first
  // reaches for the session bus).
  TempDir Services;
  TestSessionBus Bus(Services.Path());
  ASSERT_FALSE(Bus.Address.isEmpty());
  qputenv("DBUS_SESSION_BUS_ADDRESS", Bus.Address.toLatin1());

  ScopedPrintCapture Out;
  StartScope();
  // What is missing and the command that mends it, then the code.
  const std::string Said = Out.Text();
  EXPECT_EQ(Said.substr(0, Said.find('"')),
            "Kandris is not registered with the D-Bus session bus (no service file for org.qel.Kandris in its "
            "service folders): register it with ")
      << Said;
  EXPECT_NE(Said.find("Kandris -RegServer\" and start it again.\nStart Kandris failed: 0x80040154=Class not registered\n"),
            std::string::npos)
      << Said;
  EXPECT_FALSE(ScopeConnected());
  EXPECT_EQ(ScopeChSample(0, 1), 0u);
  QDBusConnection::disconnectFromBus(QDBusConnection::sessionBus().name());
}

// Registered as scripts/run registers it ("Kandris -RegServer" writes the bus's service
// file into the user's data folder), the scope is started by the user's session bus on
// demand, on Zv4's display: the bus was started without one (as a bus started before the
// desktop is), and Zv4 passes its own on.
TEST_F(ScopeClient, RegisteredLikeAnInstallationTheUsersBusStartsTheScopeOnDemand) {
  TempDir Data;
  QProcess Register;
  QProcessEnvironment RegisterEnv = QProcessEnvironment::systemEnvironment();
  RegisterEnv.insert("XDG_DATA_HOME", QString::fromStdString(Data.Path()));
  Register.setProcessEnvironment(RegisterEnv);
  Register.start(QString::fromStdString(BinaryDir() + "/bin/Kandris"), {"-RegServer"});
  ASSERT_TRUE(Register.waitForFinished(30000));
  ASSERT_EQ(Register.exitCode(), 0) << Register.readAllStandardError().toStdString();
  ASSERT_TRUE(QFile::exists(QString::fromStdString(Data.Path() + "/dbus-1/services/org.qel.Kandris.service")));

  QProcessEnvironment BusEnv = RegisterEnv;
  for (const char* Display : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) BusEnv.remove(Display);
  // A bus that reads the service folders every user session bus reads.
  TestSessionBus Bus("", BusEnv);
  ASSERT_FALSE(Bus.Address.isEmpty());
  qputenv("DBUS_SESSION_BUS_ADDRESS", Bus.Address.toLatin1());
  ASSERT_FALSE(qgetenv("QT_QPA_PLATFORM").isEmpty()) << "the test runs on a display of its own";
  {
    ScopedPrintCapture Out;
    StartScope();
    ASSERT_TRUE(ScopeConnected()) << Out.Text();
    EXPECT_EQ(Out.Text(), "");
  }
  Pid = QDBusConnection::sessionBus().interface()->servicePid(ScopeServerName()).value();
  ASSERT_TRUE(Alive(Pid));
  EXPECT_EQ(ScopeRunState(), 1);
  const std::string Environment = TempDir::Read("/proc/" + std::to_string(Pid) + "/environ");
  EXPECT_NE(Environment.find(std::string("QT_QPA_PLATFORM=") + qgetenv("QT_QPA_PLATFORM").constData()),
            std::string::npos)
      << "the scope runs on Zv4's display";
  StopScope();
  EXPECT_TRUE(RunEventsUntil([&] { return !Alive(Pid); }, 10000)) << "the scope started for Zv4 ends with it";
  QDBusConnection::disconnectFromBus(QDBusConnection::sessionBus().name());
}

// Without a session bus the start says so and names the command that gives Zv4 one.
TEST_F(ScopeClient, WithoutASessionBusTheFailureNamesTheCommandThatMendsIt) {
  qunsetenv("DBUS_SESSION_BUS_ADDRESS");
  ScopedPrintCapture Out;
  StartScope();
  EXPECT_FALSE(ScopeConnected());
  const std::string Said = Out.Text();
  EXPECT_EQ(Said.substr(0, Said.find('"')),
            "Kandris runs on the D-Bus session bus and Zv4 has none (DBUS_SESSION_BUS_ADDRESS is not set): start Zv4 "
            "on one, e.g. ")
      << Said;
  EXPECT_NE(Said.find("\"dbus-run-session -- /"), std::string::npos) << Said;
  EXPECT_NE(Said.find("\".\nStart Kandris failed: 0x80080005=Server execution failed\n"), std::string::npos) << Said;
}
