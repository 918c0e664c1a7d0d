// The scope's automation server on a session bus of the test's own (dbus-run-session):
// first the Kandris program as the bus starts it for a plain QtDBus client (one process
// per client, introspection, the connection point's five sinks, Run, the settings file,
// the process's end), then the server object in this process with its window (samples
// reach the ring in order, PleaseDisconnect reaches every sink when the window is closed,
// the window's texts).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QFile>
#include <QRadioButton>
#include <QStatusBar>
#include <chrono>
#include <functional>
#include <thread>

#include "DrainRing.h"
#include "HeadlessRun.h"
#include "KandrisBus.h"
#include "KandrisServer.h"
#include "ScopeWindow.h"
#include "TempDir.h"
#include "TestSessionBus.h"
#include "Win32Error.h"

using namespace scope;
using namespace kandris;

namespace {
QApplication* App() {
  static int Argc = 1;
  static char Name[] = "scope_server_test";
  static char* Argv[] = {Name, nullptr};
  static QApplication* A = new QApplication(Argc, Argv);
  return A;
}

QDBusMessage Method(const QString& Service, const char* Interface, const char* Method, const QVariantList& Args = {}) {
  QDBusMessage M = QDBusMessage::createMethodCall(Service, kServerPath, Interface, Method);
  M.setArguments(Args);
  return M;
}

QDBusMessage SetRun(const QString& Service, int Value) {
  QDBusMessage M = QDBusMessage::createMethodCall(Service, kServerPath, "org.freedesktop.DBus.Properties", "Set");
  M.setArguments({QString(kServerInterface), QString("Run"), QVariant::fromValue(QDBusVariant(Value))});
  return M;
}

QDBusMessage GetRun(const QString& Service) {
  QDBusMessage M = QDBusMessage::createMethodCall(Service, kServerPath, "org.freedesktop.DBus.Properties", "Get");
  M.setArguments({QString(kServerInterface), QString("Run")});
  return M;
}

int RunValue(const QDBusMessage& Reply) {
  if (Reply.type() != QDBusMessage::ReplyMessage || Reply.arguments().isEmpty()) return -1;
  return Reply.arguments().first().value<QDBusVariant>().variant().toInt();
}

// When the process with this id started (clock ticks after boot); 0 when none runs, or only
// a zombie. A scope is the bus's child, not the test's: once it has ended, its id alone may
// name another process (ids come round again, the sooner the busier the machine).
uint64_t StartOf(uint Pid) {
  QFile stat(QString("/proc/%1/stat").arg(Pid));
  if (!Pid || !stat.open(QIODevice::ReadOnly)) return 0;
  const QByteArray text = stat.readAll();
  const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
  return fields.size() > 19 && fields[0] != "Z" ? fields[19].toULongLong() : 0;
}

// A scope's process, known by its id and its start, ended by its id when the test leaves,
// unless the id names another process by then.
struct ScopeProcess {
  uint Pid = 0;
  uint64_t Start = 0;
  ScopeProcess() = default;
  explicit ScopeProcess(uint Id) { Take(Id); }
  void Take(uint Id) {
    Pid = Id;
    Start = StartOf(Id);
  }
  bool Alive() const { return Start && StartOf(Pid) == Start; }
  ~ScopeProcess() {
    // The descriptor holds the process it was opened for: checked after the open, the
    // signal reaches the scope or nothing.
    const int handle = Pid ? int(syscall(SYS_pidfd_open, pid_t(Pid), 0)) : -1;
    if (handle < 0) return;
    if (Alive()) syscall(SYS_pidfd_send_signal, handle, SIGKILL, nullptr, 0);
    close(handle);
  }
};

bool WaitGone(const ScopeProcess& Scope, int Ms = 60000) {  // a hang guard
  QElapsedTimer T;
  T.start();
  while (Scope.Alive() && T.elapsed() < Ms) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return !Scope.Alive();
}

// The scope the bus starts for the client of Bus (its unique name), or an empty name with
// the failure reported.
QString CreatedScope(QDBusConnection& Bus) {
  const QDBusMessage Created = Bus.call(Method(kService, kClassInterface, "CreateInstance"), QDBus::Block, 30000);
  EXPECT_EQ(Created.type(), QDBusMessage::ReplyMessage) << Created.errorMessage().toStdString();
  return Created.type() == QDBusMessage::ReplyMessage ? Created.service() : QString();
}

}  // namespace

TEST(KandrisProgram, TheBusStartsOneScopePerClientThatServesOnlyItsClient) {
  App();
  QDBusConnection Bus = QDBusConnection::sessionBus();
  ASSERT_TRUE(Bus.isConnected()) << "runs under dbus-run-session";

  const QString Scope = CreatedScope(Bus);
  ASSERT_TRUE(Scope.startsWith(':'));
  ScopeProcess First{Bus.interface()->servicePid(Scope).value()};
  ASSERT_TRUE(First.Alive());
  // The class was taken: the name is free for the next client's own scope.
  EXPECT_FALSE(Bus.interface()->isServiceRegistered(kService).value());

  QDBusMessage Xml = Bus.call(QDBusMessage::createMethodCall(Scope, kServerPath, "org.freedesktop.DBus.Introspectable",
                                                             "Introspect"));
  const QString Text = Xml.arguments().value(0).toString();
  for (const char* Part : {"org.qel.Kandris.IKandrisServer", "org.qel.Kandris.IConnectionPoint",
                           "name=\"ChSample\"", "name=\"ChSamples\"", "name=\"SetChSourceName\"",
                           "name=\"SetClientName\"", "name=\"LoadState\"", "name=\"SaveState\"",
                           "name=\"SetSampleRate\"", "name=\"Run\"", "name=\"Advise\"", "name=\"Unadvise\""})
    EXPECT_TRUE(Text.contains(Part)) << Part;

  // Another client is refused by this scope and gets a scope of its own.
  QDBusConnection Other = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "other");
  QDBusMessage Refused = Other.call(Method(Scope, kServerInterface, "ChSample", {QVariant::fromValue(uchar(0)), 5}));
  EXPECT_EQ(Refused.errorName(), kAccessDenied.Name);
  EXPECT_EQ(Other.call(Method(Scope, kClassInterface, "CreateInstance")).errorName(), kAccessDenied.Name);
  QDBusMessage Second = Other.call(Method(kService, kClassInterface, "CreateInstance"), QDBus::Block, 30000);
  ASSERT_EQ(Second.type(), QDBusMessage::ReplyMessage) << Second.errorMessage().toStdString();
  ScopeProcess SecondScope{Other.interface()->servicePid(Second.service()).value()};
  EXPECT_NE(SecondScope.Pid, First.Pid);

  // Five sinks, then the limit; an unadvised slot is taken again; unknown cookies fail.
  for (uint Slot = 0; Slot < kSinkSlots; ++Slot) {
    QDBusMessage R = Bus.call(Method(Scope, kConnectionPointInterface, "Advise",
                                     {QVariant::fromValue(QDBusObjectPath(QString("/sink%1").arg(Slot)))}));
    ASSERT_EQ(R.type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(R.arguments().value(0).toUInt(), Slot);
  }
  auto Advise = [&] {
    return Bus.call(Method(Scope, kConnectionPointInterface, "Advise", {QVariant::fromValue(QDBusObjectPath("/more"))}));
  };
  EXPECT_EQ(Advise().errorName(), kAdviseLimit.Name);
  EXPECT_EQ(Bus.call(Method(Scope, kConnectionPointInterface, "Unadvise", {2u})).type(), QDBusMessage::ReplyMessage);
  EXPECT_EQ(Advise().arguments().value(0).toUInt(), 2u);
  EXPECT_EQ(Bus.call(Method(Scope, kConnectionPointInterface, "Unadvise", {7u})).errorName(), kNoConnection.Name);

  // Run: put 7 acts as 1; put 0 stops, and again leaves it stopped.
  EXPECT_EQ(RunValue(Bus.call(GetRun(Scope))), 0);
  EXPECT_EQ(Bus.call(SetRun(Scope, 7)).type(), QDBusMessage::ReplyMessage);
  EXPECT_EQ(RunValue(Bus.call(GetRun(Scope))), 1);
  Bus.call(SetRun(Scope, 0));
  Bus.call(SetRun(Scope, 0));
  EXPECT_EQ(RunValue(Bus.call(GetRun(Scope))), 0);
  // Whatever the channel or rate, the methods answer success.
  for (const QDBusMessage& M :
       {Method(Scope, kServerInterface, "ChSample", {QVariant::fromValue(uchar(4)), 1}),
        Method(Scope, kServerInterface, "ChSample", {QVariant::fromValue(uchar(255)), 1}),
        Method(Scope, kServerInterface, "SetSampleRate", {0u}),
        Method(Scope, kServerInterface, "ChSamples", {QVariant::fromValue(uchar(0)), QVariant::fromValue(QList<int>{1, 2})}),
        Method(Scope, kServerInterface, "SetChSourceName", {QVariant::fromValue(uchar(9)), QString("x")})})
    EXPECT_EQ(Bus.call(M).type(), QDBusMessage::ReplyMessage) << M.member().toStdString();

  // The settings file of a folder: created, and written with the scope's settings.
  TempDir Dir;
  EXPECT_EQ(Bus.call(Method(Scope, kServerInterface, "LoadState", {QString::fromStdString(Dir.Path())})).type(),
            QDBusMessage::ReplyMessage);
  Bus.call(Method(Scope, kServerInterface, "SaveState", {QString::fromStdString(Dir.Path())}));
  QFile Ini(QString::fromStdString(Dir.Path() + "/Kandris.ini"));
  ASSERT_TRUE(Ini.open(QIODevice::ReadOnly));
  const QByteArray Saved = Ini.readAll();
  EXPECT_TRUE(Saved.startsWith("[Trigger]\r\n")) << Saved.toStdString();
  EXPECT_TRUE(Saved.contains("\r\nLevel=6400000064\r\n")) << Saved.toStdString();

  // A settings file the scope cannot take is refused with the reason, and left as it was:
  // another program's text, a FIFO (never waited on), a link (never followed).
  struct PlantedFile {
    const char* Name;
    std::function<void(const TempDir&)> Plant;
    uint32_t Code;
  };
  const PlantedFile Files[] = {
      {"another program's text", [](const TempDir& D) { D.Write("Kandris.ini", "#!/bin/sh\nrm -rf ~\n[x]\n"); }, 13},
      {"binary bytes", [](const TempDir& D) { D.Write("Kandris.ini", std::string("[Trigger]\r\n\x01\x02\0\xff", 15)); }, 13},
      {"an unclosed section", [](const TempDir& D) { D.Write("Kandris.ini", "[Trigger\r\nLevel=6400000064\r\n"); }, 13},
      {"a FIFO", [](const TempDir& D) { mkfifo(D.File("Kandris.ini").c_str(), 0600); }, 5},
      {"a link", [&Dir](const TempDir& D) { symlink(Dir.File("Kandris.ini").c_str(), D.File("Kandris.ini").c_str()); }, 5},
  };
  for (const PlantedFile& F : Files) {
    SCOPED_TRACE(F.Name);
    TempDir Planted;
    F.Plant(Planted);
    struct stat Before {}, After {};
    ASSERT_EQ(lstat(Planted.File("Kandris.ini").c_str(), &Before), 0);
    const std::string Text = S_ISREG(Before.st_mode) ? TempDir::Read(Planted.File("Kandris.ini")) : "";
    const QDBusMessage Load =
        Bus.call(Method(Scope, kServerInterface, "LoadState", {QString::fromStdString(Planted.Path())}));
    EXPECT_EQ(Load.errorName().toStdString(), kWin32ErrorName);
    EXPECT_EQ(Load.errorMessage().section(' ', 0, 0).toUInt(), F.Code) << Load.errorMessage().toStdString();
    ASSERT_EQ(lstat(Planted.File("Kandris.ini").c_str(), &After), 0);
    EXPECT_EQ(After.st_ino, Before.st_ino) << "the file was replaced";
    if (S_ISREG(Before.st_mode)) {
      EXPECT_EQ(TempDir::Read(Planted.File("Kandris.ini")), Text);
    }
  }
  EXPECT_EQ(TempDir::Read(Dir.File("Kandris.ini")), Saved.toStdString()) << "written through the link";

  // Released by its client, a scope the bus started ends; one whose client left the bus too.
  EXPECT_EQ(Bus.call(Method(Scope, kClassInterface, "Release")).type(), QDBusMessage::ReplyMessage);
  EXPECT_TRUE(WaitGone(First)) << "the scope process ends after its client released it";
  Other = QDBusConnection(QString());  // the last reference: the connection closes
  QDBusConnection::disconnectFromBus("other");
  EXPECT_TRUE(WaitGone(SecondScope)) << "the scope process ends when its client leaves the bus";
}

// The bus's property interface answers the client that holds the scope, as its methods do:
// a process that holds no instance neither starts nor stops another client's scope through
// it, nor reads its state; the client itself reads and writes as ever, and a value of
// another type or a property that does not exist is refused with the bus's own errors.
TEST(KandrisProgram, PropertiesBelongToTheClientThatHoldsTheScope) {
  App();
  QDBusConnection Bus = QDBusConnection::sessionBus();
  ASSERT_TRUE(Bus.isConnected()) << "runs under dbus-run-session";
  const QString Scope = CreatedScope(Bus);
  ASSERT_TRUE(Scope.startsWith(':'));
  ScopeProcess Process{Bus.interface()->servicePid(Scope).value()};

  QDBusConnection Stranger = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "stranger");
  ASSERT_TRUE(Stranger.isConnected());
  auto GetAll = [&](const QString& Interface) {
    QDBusMessage M = QDBusMessage::createMethodCall(Scope, kServerPath, "org.freedesktop.DBus.Properties", "GetAll");
    M.setArguments({Interface});
    return M;
  };
  for (int Value : {1, 0}) {
    EXPECT_EQ(Bus.call(SetRun(Scope, 1 - Value)).type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(Stranger.call(SetRun(Scope, Value)).errorName(), kAccessDenied.Name);
    EXPECT_EQ(RunValue(Bus.call(GetRun(Scope))), 1 - Value) << "a stranger changed the scope's Run";
  }
  EXPECT_EQ(Stranger.call(GetRun(Scope)).errorName(), kAccessDenied.Name);
  EXPECT_EQ(Stranger.call(GetAll(kServerInterface)).errorName(), kAccessDenied.Name);

  const QDBusMessage All = Bus.call(GetAll(kServerInterface));
  ASSERT_EQ(All.type(), QDBusMessage::ReplyMessage) << All.errorMessage().toStdString();
  const QVariantMap Map = qdbus_cast<QVariantMap>(All.arguments().value(0));
  EXPECT_EQ(Map.value("Run").toInt(), 1);
  QDBusMessage Text = SetRun(Scope, 0);
  Text.setArguments({QString(kServerInterface), QString("Run"), QVariant::fromValue(QDBusVariant(QString("0")))});
  EXPECT_EQ(Bus.call(Text).errorName(), "org.freedesktop.DBus.Error.InvalidArgs");
  QDBusMessage Missing = GetRun(Scope);
  Missing.setArguments({QString(kServerInterface), QString("Walk")});
  EXPECT_EQ(Bus.call(Missing).errorName(), "org.freedesktop.DBus.Error.UnknownProperty");
  Missing.setArguments({QString("org.qel.Other"), QString("Run")});
  EXPECT_EQ(Bus.call(Missing).errorName(), "org.freedesktop.DBus.Error.UnknownInterface");
  EXPECT_EQ(RunValue(Bus.call(GetRun(Scope))), 1);

  // The interface shows once in the object's description, with Run among the server's.
  const QString Xml = Bus.call(QDBusMessage::createMethodCall(Scope, kServerPath, "org.freedesktop.DBus.Introspectable",
                                                              "Introspect"))
                          .arguments()
                          .value(0)
                          .toString();
  EXPECT_EQ(Xml.count("<interface name=\"org.freedesktop.DBus.Properties\">"), 1) << Xml.toStdString();
  EXPECT_TRUE(Xml.contains("<property name=\"Run\" type=\"i\" access=\"readwrite\"/>")) << Xml.toStdString();

  Bus.call(Method(Scope, kClassInterface, "Release"));
  EXPECT_TRUE(WaitGone(Process));
  Stranger = QDBusConnection(QString());
  QDBusConnection::disconnectFromBus("stranger");
}

TEST(KandrisProgram, SwitchesAndRegistration) {
  EXPECT_EQ(ParseSwitches({"Kandris"}), StartMode::User);
  EXPECT_EQ(ParseSwitches({"Kandris", "/Automation"}), StartMode::Automation);
  EXPECT_EQ(ParseSwitches({"Kandris", "-EMBEDDING"}), StartMode::Automation);
  EXPECT_EQ(ParseSwitches({"Kandris", "-regserver"}), StartMode::RegServer);
  EXPECT_EQ(ParseSwitches({"Kandris", "/UnRegServer"}), StartMode::UnregServer);
  EXPECT_EQ(ParseSwitches({"Kandris", "automation"}), StartMode::User) << "a switch needs - or /";

  TempDir Data;
  qputenv("XDG_DATA_HOME", QByteArray::fromStdString(Data.Path()));
  ASSERT_EQ(RegisterServer("/opt/q el/Kandris"), 0u);
  QFile F(ServiceFilePath());
  EXPECT_TRUE(F.fileName().startsWith(QString::fromStdString(Data.Path() + "/dbus-1/services/")));
  ASSERT_TRUE(F.open(QIODevice::ReadOnly));
  EXPECT_EQ(F.readAll(), QByteArray("[D-BUS Service]\nName=org.qel.Kandris\nExec='/opt/q el/Kandris' /Automation\n"));
  F.close();
  EXPECT_EQ(UnregisterServer(), 0u);
  EXPECT_FALSE(F.exists());
  EXPECT_EQ(UnregisterServer(), 0u);
}

// The registration is read by the bus itself: under a folder whose name holds a blank,
// quotes, a backslash, a dollar sign and a back quote, the registered scope is still the
// one the bus starts; a path with a line break is refused and nothing is written.
TEST(KandrisProgram, TheBusStartsTheRegisteredScopeWhateverItsPath) {
  TempDir Dir;
  const std::string Folder = Dir.Path() + "/q\"u o\\t'e$d`x";
  ASSERT_EQ(mkdir(Folder.c_str(), 0700), 0);
  ASSERT_EQ(symlink((BinaryDir() + "/bin/Kandris").c_str(), (Folder + "/Kandris").c_str()), 0);
  qputenv("XDG_DATA_HOME", QByteArray::fromStdString(Dir.Path() + "/data"));
  EXPECT_EQ(RegisterServer(QString::fromStdString(Dir.Path() + "/a\nName=x/Kandris")), uint32_t(win32::kInvalidName));
  EXPECT_FALSE(QFile::exists(ServiceFilePath()));
  ASSERT_EQ(RegisterServer(QString::fromStdString(Folder + "/Kandris")), 0u);

  // A bus of this test alone whose service folder is the one just written.
  TestSessionBus Daemon(Dir.Path() + "/data/dbus-1/services");
  ASSERT_FALSE(Daemon.Address.isEmpty());
  ScopeProcess Scope;
  {
    QDBusConnection Bus = QDBusConnection::connectToBus(Daemon.Address, "registered");
    ASSERT_TRUE(Bus.isConnected());
    const QDBusMessage Reply = Bus.call(Method(kService, kClassInterface, "CreateInstance"), QDBus::Block, 30000);
    EXPECT_EQ(Reply.type(), QDBusMessage::ReplyMessage) << Reply.errorMessage().toStdString();
    Scope.Take(Bus.interface()->servicePid(Reply.service()).value());
    EXPECT_TRUE(Scope.Alive());
    Bus.call(Method(Reply.service(), kClassInterface, "Release"), QDBus::Block, 10000);
  }
  QDBusConnection::disconnectFromBus("registered");
  EXPECT_TRUE(WaitGone(Scope, 10000)) << "the scope ends once released";
}

// The program's own options are answered before any window or bus: the version, and an
// option it does not know with its usage and exit code 2. Taken as something else, the
// scope's window would open and wait for a user.
TEST(KandrisProgram, VersionAndUnknownOptionsAreAnsweredWithoutTheWindow) {
  const std::string program = qgetenv("ZV_TEST_BINARY_DIR").toStdString() + "/bin/Kandris";
  const ProgramAnswer version = RunToItsEnd(program, {"--version"}, 30000);
  ASSERT_TRUE(version.Ended) << "--version opened the window";
  EXPECT_EQ(version.Code, 0);
  EXPECT_EQ(version.Out, "Kandris 6.08\n");
  for (const char* unknown : {"--bogus", "-Scope"}) {
    const ProgramAnswer a = RunToItsEnd(program, {"/Automation", unknown}, 30000);
    ASSERT_TRUE(a.Ended) << unknown << " was taken as something else";
    EXPECT_EQ(a.Code, 2) << unknown;
    EXPECT_EQ(a.Err.rfind("Kandris: unknown option \"" + std::string(unknown) + "\"\nUsage: Kandris [", 0), 0u) << a.Err;
  }
}

namespace {
// The server and its window in this process, and a client on a second bus connection
// whose calls are awaited through the event loop (the server answers on the same thread).
struct InProcess : testing::Test {
  ScopeEngine Engine{1000};
  ScopeWindow* Window = nullptr;
  KandrisServer* Server = nullptr;
  QDBusConnection Client{QString()};

  void SetUp() override {
    App();
    Engine.InitDefaults();
    Window = new ScopeWindow(&Engine);
    Server = new KandrisServer(&Engine, QDBusConnection::sessionBus(), false);
    ASSERT_TRUE(Server->Register());
    Window->SetServer(Server);
    Client = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "client");
    ASSERT_TRUE(Client.isConnected());
  }
  void TearDown() override {
    QDBusConnection::disconnectFromBus("client");
    Window->SetServer(nullptr);
    delete Server;
    delete Window;
  }
  QDBusMessage Await(const QDBusMessage& M) {
    QDBusPendingCall P = Client.asyncCall(M, 10000);
    QElapsedTimer T;
    T.start();
    while (!P.isFinished() && T.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return P.reply();
  }
  QString Name() const { return QDBusConnection::sessionBus().baseService(); }
};
}  // namespace

// The sink's method, exported by a plain object on the client connection.
class EventSink : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.qel.Kandris.IKandrisServerEvents")
 public:
  EventSink(std::vector<QString>* Calls, QString Id) : Calls(Calls), Id(std::move(Id)) {}
 public slots:
  Q_NOREPLY void PleaseDisconnect() { Calls->push_back(Id); }

 private:
  std::vector<QString>* Calls;
  QString Id;
};

TEST_F(InProcess, SamplesReachTheRingInOrderAndClosingAsksEverySinkToDisconnect) {
  // Before CreateInstance the client may call no method.
  EXPECT_EQ(Await(Method(Name(), kServerInterface, "ChSample", {QVariant::fromValue(uchar(0)), 1})).errorName(),
            kAccessDenied.Name);
  EXPECT_EQ(Engine.Ring().Fill(), 0);
  ASSERT_EQ(Await(Method(Name(), kClassInterface, "CreateInstance")).type(), QDBusMessage::ReplyMessage);
  EXPECT_EQ(Server->InstanceCount(), 1u);

  std::vector<QString> Calls;
  EventSink A(&Calls, "a"), B(&Calls, "b");
  ASSERT_TRUE(Client.registerObject("/a", &A, QDBusConnection::ExportAllSlots));
  ASSERT_TRUE(Client.registerObject("/b", &B, QDBusConnection::ExportAllSlots));
  EXPECT_EQ(Await(Method(Name(), kConnectionPointInterface, "Advise", {QVariant::fromValue(QDBusObjectPath("/b"))}))
                .arguments()
                .value(0)
                .toUInt(),
            0u);
  EXPECT_EQ(Await(Method(Name(), kConnectionPointInterface, "Advise", {QVariant::fromValue(QDBusObjectPath("/a"))}))
                .arguments()
                .value(0)
                .toUInt(),
            1u);

  // Samples sent without waiting arrive in order, each stamped when it arrived.
  Await(Method(Name(), kServerInterface, "SetClientName", {QString("Qel Zorvan 4")}));
  Await(Method(Name(), kServerInterface, "SetChSourceName", {QVariant::fromValue(uchar(1)), QString("g_counter")}));
  Await(Method(Name(), kServerInterface, "SetChSourceName", {QVariant::fromValue(uchar(2)), QString()}));
  for (int i = 0; i < 100; ++i) {
    QDBusMessage M = Method(Name(), kServerInterface, "ChSample", {QVariant::fromValue(uchar(0)), i * 3});
    Client.send(M);
  }
  Await(Method(Name(), kServerInterface, "ChSample", {QVariant::fromValue(uchar(1)), 1}));  // CH2 is off
  auto Records = DrainAll(Engine.Ring());
  ASSERT_EQ(Records.size(), 100u);
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(Records[i].Value, i * 3);
    if (i) {
      EXPECT_GE(Records[i].Tick, Records[i - 1].Tick);
    }
  }
  EXPECT_EQ(Window->StatusPanel(3)->text(), "Qel Zorvan 4");
  Window->UpdateStatus();
  EXPECT_EQ(Window->StatusPanel(1)->text(), "100/s");

  // Closing with a client attached: refused, and every sink is asked, in slot order.
  Window->show();
  EXPECT_FALSE(Window->close());
  QElapsedTimer T;
  T.start();
  while (Calls.size() < 2 && T.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_EQ(Calls, (std::vector<QString>{"b", "a"}));
  EXPECT_TRUE(Window->isVisible());
  // The client lets go; the window closes and the client name is gone.
  ASSERT_EQ(Await(Method(Name(), kClassInterface, "Release")).type(), QDBusMessage::ReplyMessage);
  EXPECT_EQ(Server->InstanceCount(), 0u);
  EXPECT_EQ(Window->StatusPanel(3)->text(), "");
  EXPECT_TRUE(Window->close());
}

TEST_F(InProcess, TheWindowOpensInTheMiddleOfTheScreenNotAtItsOrigin) {
  Window->resize(454, 400);
  Window->PlaceOnScreen(QRect(0, 0, 1280, 1024));
  EXPECT_EQ(Window->pos(), QPoint(639 - 227, 511 - 200));
  // Larger than the free area (beside a panel at the left): its top left corner.
  Window->resize(900, 700);
  Window->PlaceOnScreen(QRect(40, 0, 800, 600));
  EXPECT_EQ(Window->pos(), QPoint(40, 0));
}

TEST_F(InProcess, TheWindowShowsWhatTheScopeDoes) {
  auto PageOf = [&](int Ch) { return Window->Pages()->widget(4 + Ch); };
  auto Find = [&](QWidget* Page, const QString& Text) -> QAbstractButton* {
    for (auto* B : Page->findChildren<QAbstractButton*>())
      if (B->text() == Text) return B;
    return nullptr;
  };
  Engine.SetSourceName(2, "");
  Engine.SetSourceName(1, "g_state.point.y");
  EXPECT_TRUE(PageOf(2)->findChildren<QLabel*>().count() > 0);
  bool SawNa = false, SawName = false;
  for (QLabel* L : PageOf(2)->findChildren<QLabel*>()) SawNa |= L->text() == "N/A";
  for (QLabel* L : PageOf(1)->findChildren<QLabel*>()) SawName |= L->text() == "g_state.point.y";
  EXPECT_TRUE(SawNa);
  EXPECT_TRUE(SawName);

  // CH3 on, then off through its button: the page's controls go grey, the button reads On.
  Engine.SetChannelOn(2, true);
  QAbstractButton* Off = Find(PageOf(2), "Off");
  ASSERT_NE(Off, nullptr);
  Off->click();
  EXPECT_FALSE(Engine.Settings().Channels[2].On);
  EXPECT_EQ(Off->text(), "On");
  EXPECT_TRUE(Off->isEnabled());
  EXPECT_FALSE(Find(PageOf(2), "Sine")->isEnabled());
  EXPECT_FALSE(Find(PageOf(2), "Center")->isEnabled());

  // The Run button starts and stops; the trigger page's buttons set the mode.
  Window->RunButton()->click();
  EXPECT_TRUE(Engine.IsRunning());
  EXPECT_EQ(Window->RunButton()->text(), "Stop");
  Find(Window->Pages()->widget(0), "Single")->click();
  EXPECT_EQ(Engine.Settings().Mode, kModeSingle);
  EXPECT_TRUE(Engine.IsRunning());
  Window->RunButton()->click();
  EXPECT_EQ(Window->RunButton()->text(), "Run");
  Window->UpdateStatus();
  EXPECT_EQ(Window->StatusPanel(0)->text(), "Stop");

  // A full ring turns the status bar red for a second.
  Engine.SetClientName("Qel Zorvan 4");
  for (int i = 0; i < 4000; ++i) Engine.Ring().Push(0, i, uint64_t(i));
  Window->UpdateStatus();
  EXPECT_EQ(Window->StatusPanel(2)->text(), "100%");
  EXPECT_EQ(Window->StatusPanel(3)->text(), "Input buffer overflow");
  EXPECT_TRUE(Window->statusBar()->styleSheet().contains("red"));
  DrainAll(Engine.Ring());
  Window->UpdateStatus();
  EXPECT_EQ(Window->StatusPanel(3)->text(), "Qel Zorvan 4");
  EXPECT_FALSE(Window->statusBar()->styleSheet().contains("red"));
}

#include "KandrisServerTest.moc"
