#include "ScopeClient.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusError>
#include <QDBusMetaType>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <atomic>

#include "KandrisBus.h"
#include "Process.h"
#include "WatchFormat.h"
#include "ZvHelpers.h"
#include "ZvEvents.h"
#include "ZvMain.h"
#include "ZvPrint.h"
#include "ZvRegistry.h"

namespace {
constexpr uint32_t kServerExecFailure = 0x80080005u;  // the scope could not be started
constexpr uint32_t kClassNotRegistered = 0x80040154u;
constexpr uint32_t kGenericFailure = 0x80004005u;
constexpr int kStartTimeoutMs = 30000;
constexpr int kCallTimeoutMs = 10000;

// The four values of a connection; all empty while not connected.
struct ScopeClientState {
  QString Server;  // the scope process's unique bus name
  bool ConnectionPoint = false;
  ScopeSink* Sink = nullptr;
  uint32_t Cookie = 0;
};
ScopeClientState Client;
// Each connection's sink has a path of its own, so a late call for an old one finds nothing.
std::atomic<unsigned> SinkSerial{0};
QString SinkPath;

QDBusConnection Bus() { return QDBusConnection::sessionBus(); }

uint32_t ResultOf(const QDBusMessage& Reply) {
  if (Reply.type() != QDBusMessage::ErrorMessage) return 0;
  const QString Name = Reply.errorName();
  for (const kandris::BusError& E : kandris::kAllErrors)
    if (Name == E.Name) return E.Result;
  if (Name == kandris::kWin32ErrorName)
    return kandris::HresultFromWin32(Reply.errorMessage().section(' ', 0, 0).toUInt());
  if (Name == "org.freedesktop.DBus.Error.ServiceUnknown" || Name == "org.freedesktop.DBus.Error.NameHasNoOwner")
    return kClassNotRegistered;
  if (Name.startsWith("org.freedesktop.DBus.Error.Spawn") || Name == "org.freedesktop.DBus.Error.NoReply" ||
      Name == "org.freedesktop.DBus.Error.Timeout" || Name == "org.freedesktop.DBus.Error.Disconnected")
    return kServerExecFailure;
  return kGenericFailure;
}

QDBusMessage Call(const char* Interface, const char* Method, const QVariantList& Args) {
  QDBusMessage M = QDBusMessage::createMethodCall(Client.Server, kandris::kServerPath, Interface, Method);
  M.setArguments(Args);
  M.setAutoStartService(false);  // the connection is to this one process, never a new one
  return Bus().call(M, QDBus::Block, kCallTimeoutMs);
}

uint32_t CallServer(const char* Method, const QVariantList& Args) {
  if (Client.Server.isEmpty()) return 0;
  return ResultOf(Call(kandris::kServerInterface, Method, Args));
}

QString Text(const char* S) { return S ? QString::fromLocal8Bit(S) : QString(); }

// The scope started by the bus shows its window on Zv4's display: the bus is told the
// display variables Zv4 has (a session bus started before the desktop, or by a service
// manager, may have none, and a scope started without one ends at once).
void PassDisplayToBus(QDBusConnection& B) {
  QMap<QString, QString> Display;
  for (const char* Name : {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "QT_QPA_PLATFORM"})
    if (qEnvironmentVariableIsSet(Name)) Display.insert(Name, qEnvironmentVariable(Name));
  if (Display.isEmpty()) return;
  static const int Registered = qDBusRegisterMetaType<QMap<QString, QString>>();
  (void)Registered;
  QDBusMessage Update = QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                       "org.freedesktop.DBus", "UpdateActivationEnvironment");
  Update.setArguments({QVariant::fromValue(Display)});
  B.call(Update, QDBus::Block, kCallTimeoutMs);  // a bus that refuses it starts the scope as it can
}

// The scope's program as an installation has it, beside Zv4.
QString KandrisProgram() {
  const QString Beside = QString::fromStdString(ExecutableDir()) + "/Kandris";
  return QFileInfo::exists(Beside) ? Beside : QString("Kandris");
}

// Why the scope could not be started on Linux, and the command that mends it: one line,
// before the start's result code.
void SayWhyNotStarted(uint32_t Result, const QString& Detail) {
  QString Line;
  if (Result == kClassNotRegistered)
    Line = QString("Kandris is not registered with the D-Bus session bus (no service file for %1 in its "
                   "service folders): register it with \"%2 -RegServer\" and start it again.")
               .arg(kandris::kService, KandrisProgram());
  else if (Result == kServerExecFailure && Detail.isEmpty())
    Line = "Kandris runs on the D-Bus session bus and Zv4 has none (DBUS_SESSION_BUS_ADDRESS is not set): start "
           "Zv4 on one, e.g. \"dbus-run-session -- " +
           QString::fromStdString(ExecutablePath()) + "\".";
  else if (Result == kServerExecFailure)
    Line = "The D-Bus session bus could not start Kandris: " + Detail;
  else
    return;
  ZvPrint("%s\n", Line.toLocal8Bit().constData());
}

std::string CurrentFolder() { return QFile::encodeName(QDir::currentPath()).toStdString(); }
}  // namespace

void ScopeSink::PleaseDisconnect() { ZvPostScopeNotification(); }

bool ScopeConnected() { return !Client.Server.isEmpty(); }
QString ScopeServerName() { return Client.Server; }

uint32_t ScopeConnect() {
  if (ScopeConnected()) return 0;
  QDBusConnection B = Bus();
  if (!B.isConnected()) {
    const QByteArray Address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    SayWhyNotStarted(kServerExecFailure, Address.isEmpty() ? QString()
                                                           : "its address " + QString::fromLocal8Bit(Address) +
                                                                 " cannot be reached: " + B.lastError().message());
    return kServerExecFailure;
  }
  PassDisplayToBus(B);
  // The class: the bus starts a scope when none waits for a client.
  QDBusMessage Create =
      QDBusMessage::createMethodCall(kandris::kService, kandris::kServerPath, kandris::kClassInterface, "CreateInstance");
  QDBusMessage Reply = B.call(Create, QDBus::Block, kStartTimeoutMs);
  if (uint32_t Err = ResultOf(Reply)) {
    SayWhyNotStarted(Err, Reply.errorMessage().isEmpty() ? Reply.errorName() : Reply.errorMessage());
    return Err;
  }
  Client.Server = Reply.service();
  uint32_t Result = 0;
  Client.Sink = new ScopeSink;
  SinkPath = QString("/Zv4/ScopeSink%1").arg(++SinkSerial);
  if (!B.registerObject(SinkPath, Client.Sink, QDBusConnection::ExportAllSlots)) {
    Result = kGenericFailure;
  } else {
    QDBusMessage Advised =
        Call(kandris::kConnectionPointInterface, "Advise", {QVariant::fromValue(QDBusObjectPath(SinkPath))});
    Result = ResultOf(Advised);
    if (!Result && !Advised.arguments().isEmpty()) {
      Client.Cookie = Advised.arguments().first().toUInt();
      Client.ConnectionPoint = true;
    } else if (!Result) {
      Result = kGenericFailure;
    }
  }
  if (Result) ScopeDisconnect();
  return Result;
}

uint32_t ScopeDisconnect() {
  if (Client.ConnectionPoint) {
    Call(kandris::kConnectionPointInterface, "Unadvise", {QVariant::fromValue(uint(Client.Cookie))});
    Client.ConnectionPoint = false;
    Client.Cookie = 0;
  }
  if (Client.Sink) {
    Bus().unregisterObject(SinkPath);
    delete Client.Sink;
    Client.Sink = nullptr;
  }
  if (!Client.Server.isEmpty()) {
    // Releasing the instance lets a scope that was started for this client end.
    Call(kandris::kClassInterface, "Release", {});
    Client.Server.clear();
  }
  return 0;
}

uint32_t ScopeSetClientName(const char* Name) { return CallServer("SetClientName", {Text(Name)}); }
uint32_t ScopeLoadState(const char* Dir) { return CallServer("LoadState", {Text(Dir)}); }
uint32_t ScopeSaveState(const char* Dir) { return CallServer("SaveState", {Text(Dir)}); }

uint32_t ScopeSetChSourceName(int Ch, const char* Name) {
  return CallServer("SetChSourceName", {QVariant::fromValue(uchar(Ch)), Text(Name)});
}

uint32_t ScopeChSample(int Ch, int Sample) {
  if (!ScopeConnected()) return 0;
  QDBusMessage M =
      QDBusMessage::createMethodCall(Client.Server, kandris::kServerPath, kandris::kServerInterface, "ChSample");
  M.setArguments({QVariant::fromValue(uchar(Ch)), QVariant::fromValue(int32_t(Sample))});
  M.setAutoStartService(false);
  M.setDelayedReply(false);
  return Bus().send(M) ? 0 : kGenericFailure;
}

uint32_t ScopeRun() {
  if (!ScopeConnected()) return 0;
  QDBusMessage M = QDBusMessage::createMethodCall(Client.Server, kandris::kServerPath,
                                                  "org.freedesktop.DBus.Properties", "Set");
  M.setArguments({QString(kandris::kServerInterface), QString("Run"), QVariant::fromValue(QDBusVariant(int32_t(1)))});
  M.setAutoStartService(false);
  return ResultOf(Bus().call(M, QDBus::Block, kCallTimeoutMs));
}

uint32_t ZvStartScope() {
  if (uint32_t Err = ScopeConnect()) return Err;
  const std::string Folder = CurrentFolder();
  ScopeSetClientName("Qel Zorvan 4");
  // A settings file the scope cannot take (another program's file by that name) is left
  // as it is, and the scope keeps its settings: said in one line.
  if (uint32_t Err = ScopeLoadState(Folder.c_str()))
    ZvPrint("Kandris did not load its settings from %s: 0x%X=%s\n", Folder.c_str(), Err, SysErrorText(Err));
  ScopeRun();
  return 0;
}

void ZvStopScope() {
  if (!ScopeConnected()) return;
  ScopeSaveState(CurrentFolder().c_str());
  ScopeDisconnect();
}

void InstallScopeClient() {
  ScopeHooks.Start.Set([] { return ZvStartScope(); });
  ScopeHooks.Stop.Add([] { ZvStopScope(); });
  WatchScope.ChSample = [](int Ch, int32_t Sample) { ScopeChSample(Ch, Sample); };
  WatchScope.SetChSourceName = [](int Ch, const char* Name) { ScopeSetChSourceName(Ch, Name); };
}

ZV_COMPONENT(ScopeClient, kLayerViews) { InstallScopeClient(); }
