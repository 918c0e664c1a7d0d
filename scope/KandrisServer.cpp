/*
 * Serves the scope engine to one client over D-Bus. A call enters through an adaptor, which takes
 * the caller's unique bus name, has it looked up in Instances and then passes the work to the
 * engine or to the sink slots. Operations of the server answer an error name, empty on success,
 * and the adaptor turns a non-empty one into an error reply. Register comes first, then the
 * client's CreateInstance; Release, a lost client and ReleaseAll all end in DestroyInstance.
 * ListLock guards Instances. The last part reads the start-up switches and writes or removes the
 * service file through which the bus starts the program.
 */
#include "KandrisServer.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <cerrno>
#include <cstdio>

#include <unistd.h>

#include "PrivateFolder.h"
#include "SafeFile.h"
#include "ScopeSettings.h"
#include "Win32Error.h"

namespace scope {

using namespace kandris;

KandrisServer::KandrisServer(ScopeEngine* Engine, QDBusConnection Bus, bool Automation, QObject* Parent)
    : QObject(Parent), Scope(Engine), Bus(std::move(Bus)), Automation(Automation) {
  // The adaptors are children of this object, so Qt deletes them with it, and they exist before
  // Register exports them. The properties adaptor is handed the server adaptor because Run is
  // declared there.
  new KandrisClassAdaptor(this);
  new KandrisPropertiesAdaptor(this, new KandrisServerAdaptor(this));
  new KandrisConnectionPointAdaptor(this);
  Watcher = new QDBusServiceWatcher(this);
  // The parameter Bus hides the member and has been moved from, so the member must be named
  // through this.
  Watcher->setConnection(this->Bus);
  Watcher->setWatchMode(QDBusServiceWatcher::WatchForUnregistration);
  // A client that crashes or quits without Release drops off the bus, and its instance then ends
  // the same way as with Release.
  connect(Watcher, &QDBusServiceWatcher::serviceUnregistered, this,
          [this](const QString& Name) { DestroyInstance(Name); });
}

KandrisServer::~KandrisServer() {
  // After CreateInstance the name has been given up and another scope process may own it, so it is
  // returned only while this one still holds it.
  if (NameHeld) Bus.unregisterService(kService);
  Bus.unregisterObject(kServerPath);
}

bool KandrisServer::Register() {
  if (!Bus.isConnected()) return false;
  // The object is exported before the name is claimed, so a client that finds the name also finds
  // the object. If the name is refused, the export stays until the destructor removes it.
  if (!Bus.registerObject(kServerPath, this, QDBusConnection::ExportAdaptors)) return false;
  // Not queued behind another scope: a client that asks for the class gets a free scope.
  auto Reply = Bus.interface()->registerService(kService, QDBusConnectionInterface::DontQueueService,
                                                QDBusConnectionInterface::DontAllowReplacement);
  // An invalid reply means the bus call itself failed; a valid one may still say that another
  // process owns the name.
  NameHeld = Reply.isValid() && Reply.value() == QDBusConnectionInterface::ServiceRegistered;
  return NameHeld;
}

size_t KandrisServer::InstanceCount() const {
  std::lock_guard<std::mutex> Guard(ListLock);
  return Instances.size();
}

void KandrisServer::ReleaseAll() {
  // The names are copied first because DestroyInstance takes ListLock itself, which is not
  // recursive, and erases from the list being walked.
  std::vector<QString> Clients;
  {
    std::lock_guard<std::mutex> Guard(ListLock);
    for (const Instance& I : Instances) Clients.push_back(I.Client);
  }
  for (const QString& Client : Clients) DestroyInstance(Client);
}

bool KandrisServer::HasInstance(const QString& Client) const {
  std::lock_guard<std::mutex> Guard(ListLock);
  for (const Instance& I : Instances)
    if (I.Client == Client) return true;
  return false;
}

QString KandrisServer::CreateInstance(const QString& Client) {
  // Caller() is empty for a call that did not come over the bus, so such a call can create no
  // instance.
  if (Client.isEmpty()) return kAccessDenied.Name;
  // A second call by the same client succeeds and changes nothing: there is still one instance,
  // and one Release ends it.
  if (HasInstance(Client)) return {};
  // One client per process: once the class was used, other callers are refused (the
  // bus starts a new scope for them).
  if (Served) return kAccessDenied.Name;
  // Served is never reset. A client that creates, releases and creates again is no longer in the
  // list, meets Served and is refused like a stranger.
  Served = true;
  // With the name free, the next request for it can start another process. This client must go on
  // calling through the unique bus name, since the well-known one may soon lead elsewhere.
  if (NameHeld) {
    Bus.unregisterService(kService);
    NameHeld = false;
  }
  {
    std::lock_guard<std::mutex> Guard(ListLock);
    Instances.push_back(Instance{Client, {}});
  }
  Watcher->addWatchedService(Client);
  return {};
}

QString KandrisServer::Release(const QString& Client) {
  if (!HasInstance(Client)) return kAccessDenied.Name;
  DestroyInstance(Client);
  return {};
}

// Ends the instance of Client if there is one. The list is changed under the lock, while the
// watcher, the engine and the callback are reached after it is released.
void KandrisServer::DestroyInstance(const QString& Client) {
  bool Gone = false, Empty = false;
  {
    std::lock_guard<std::mutex> Guard(ListLock);
    for (auto It = Instances.begin(); It != Instances.end(); ++It)
      if (It->Client == Client) {
        // The erase invalidates It, so the loop must end here; CreateInstance keeps a client from
        // being listed twice.
        Instances.erase(It);  // its sinks go with it
        Gone = true;
        break;
      }
    Empty = Instances.empty();
  }
  // A name that is not listed, such as one already released, stops here, so LastInstanceGone does
  // not run a second time for it.
  if (!Gone) return;
  Watcher->removeWatchedService(Client);
  Scope->SetClientName("");
  // Called without ListLock, so the callback may use InstanceCount or other methods that take the
  // lock.
  if (Empty && LastInstanceGone) LastInstanceGone();
}

// Stores the sink in the lowest free slot and answers the slot's index as the cookie. Cookies are
// reused: once Unadvise frees slot 0, the next Advise gets 0 again. On an error Cookie is left as
// it was.
QString KandrisServer::Advise(const QString& Client, const QDBusObjectPath& Sink, uint32_t* Cookie) {
  std::lock_guard<std::mutex> Guard(ListLock);
  for (Instance& I : Instances) {
    if (I.Client != Client) continue;
    // An empty string marks a free slot, so an empty path cannot be stored as a sink.
    if (Sink.path().isEmpty()) return kCannotConnect.Name;
    for (uint32_t Slot = 0; Slot < kSinkSlots; ++Slot)
      if (I.Sinks[Slot].isEmpty()) {
        I.Sinks[Slot] = Sink.path();
        *Cookie = Slot;
        return {};
      }
    return kAdviseLimit.Name;
  }
  return kCannotConnect.Name;
}

QString KandrisServer::Unadvise(const QString& Client, uint32_t Cookie) {
  std::lock_guard<std::mutex> Guard(ListLock);
  for (Instance& I : Instances) {
    if (I.Client != Client) continue;
    // The cookie is whatever number the caller sent, so its range is checked before it indexes
    // Sinks. A slot that is already free gives the same error.
    if (Cookie >= kSinkSlots || I.Sinks[Cookie].isEmpty()) return kNoConnection.Name;
    I.Sinks[Cookie].clear();
    return {};
  }
  return kNoConnection.Name;
}

// Sends without waiting for replies, so a slow client does not hold up the loop while ListLock is
// held. The slots keep their sinks; they are freed by Unadvise or with the instance.
void KandrisServer::FireDisconnectAll() {
  std::lock_guard<std::mutex> Guard(ListLock);
  for (const Instance& I : Instances) {
    try {
      for (const QString& Sink : I.Sinks) {
        if (Sink.isEmpty()) continue;
        QDBusMessage Call = QDBusMessage::createMethodCall(I.Client, Sink, kEventsInterface, "PleaseDisconnect");
        // The bus must not start a program merely to tell it to disconnect.
        Call.setAutoStartService(false);
        Bus.send(Call);
      }
    } catch (...) {
      // One client's failure does not keep the others from being asked.
    }
  }
}

// ---- adaptors

bool KandrisAdaptorBase::Allowed() const {
  // A direct call from inside the program has no bus caller to check and is let through. For a
  // refused bus caller the error is sent from here, so the slots that use this simply return.
  if (!Server->calledFromDBus()) return true;
  if (Server->HasInstance(Server->message().service())) return true;
  Fail(kAccessDenied.Name);
  return false;
}

void KandrisAdaptorBase::Fail(const QString& ErrorName) const {
  if (!Server->calledFromDBus()) return;
  // The text of the error is the last part of its name: "org.freedesktop.DBus.Error.InvalidArgs"
  // gives "InvalidArgs".
  Server->sendErrorReply(ErrorName, ErrorName.section('.', -1));
}

void KandrisClassAdaptor::CreateInstance() {
  // Allowed() is not asked here, since the caller cannot hold an instance yet.
  QString Err = Server->CreateInstance(Caller());
  if (!Err.isEmpty()) Fail(Err);
}

void KandrisClassAdaptor::Release() {
  QString Err = Server->Release(Caller());
  if (!Err.isEmpty()) Fail(Err);
}

int KandrisServerAdaptor::Run() const { return Server->Engine()->IsRunning() ? 1 : 0; }

// Any value but 0 starts the acquisition. It is stopped first in either case, so writing 1 to a
// running scope restarts it.
void KandrisServerAdaptor::SetRun(int Value) {
  if (!Allowed()) return;
  ScopeEngine* E = Server->Engine();
  E->StopAcquisition();
  if (Value == 0) return;
  E->StartAcquisition();
  // Calling an empty std::function throws, so a callback that was not set is skipped.
  if (Server->ClientWantsWindow) Server->ClientWantsWindow();
}

void KandrisServerAdaptor::SetChSourceName(uchar Ch, const QString& Name) {
  if (Allowed()) Server->Engine()->SetSourceName(Ch, Name.toLocal8Bit().toStdString());
}

void KandrisServerAdaptor::ChSample(uchar Ch, int Sample) {
  if (Allowed()) Server->Engine()->ChSample(Ch, Sample);
}

void KandrisServerAdaptor::SetClientName(const QString& Name) {
  if (Allowed()) Server->Engine()->SetClientName(Name.toLocal8Bit().toStdString());
}

// A settings file that cannot be read (not there as a plain file of the scope's own layout:
// a link, a pipe, another program's text) or written is the caller's error, with the
// reason; nothing of it was applied or rewritten.
void KandrisServerAdaptor::SettingsFileResult(const char* Doing, const QString& Dir, uint32_t Err) const {
  if (!Err || !Server->calledFromDBus()) return;
  // Error 3 on loading from /a/b reads "3 cannot load Kandris.ini in /a/b: " and then the error's
  // text. The four strings go in with one arg call, so a "%1" within Dir stays plain text and is
  // not filled in.
  const QString Why = QString("%1 %2 %3 in %4: %5")
                          .arg(Err)
                          .arg(Doing, QString::fromLatin1(kSettingsFileName), Dir,
                               QString::fromLocal8Bit(Win32ErrorText(Err)));
  Server->sendErrorReply(kWin32ErrorName, Why);
}

void KandrisServerAdaptor::LoadState(const QString& Dir) {
  // A folder is turned into bytes by the file name encoding, unlike the display names above, which
  // use the local 8-bit one.
  if (Allowed()) SettingsFileResult("cannot load", Dir, Server->Engine()->LoadState(QFile::encodeName(Dir).toStdString()));
}

void KandrisServerAdaptor::SaveState(const QString& Dir) {
  if (Allowed()) SettingsFileResult("cannot save", Dir, Server->Engine()->SaveState(QFile::encodeName(Dir).toStdString()));
}

void KandrisServerAdaptor::SetSampleRate(uint SampleRate) {
  if (Allowed()) Server->Engine()->SetSampleRate(SampleRate);
}

void KandrisServerAdaptor::ChSamples(uchar Ch, const QList<int>& Samples) {
  if (Allowed()) Server->Engine()->ChSamples(Ch, std::vector<int32_t>(Samples.begin(), Samples.end()));
}

namespace {
constexpr char kUnknownInterface[] = "org.freedesktop.DBus.Error.UnknownInterface";
constexpr char kUnknownProperty[] = "org.freedesktop.DBus.Error.UnknownProperty";
constexpr char kInvalidArgs[] = "org.freedesktop.DBus.Error.InvalidArgs";
constexpr char kPropertyReadOnly[] = "org.freedesktop.DBus.Error.PropertyReadOnly";

QString InterfaceOf(const QDBusAbstractAdaptor* Adaptor) {
  // The interface name is read from the adaptor's own Q_CLASSINFO, so the comparison follows the
  // declaration.
  const QMetaObject* Meta = Adaptor->metaObject();
  return QString::fromLatin1(Meta->classInfo(Meta->indexOfClassInfo("D-Bus Interface")).value());
}
}  // namespace

QMetaProperty KandrisPropertiesAdaptor::Find(const QString& Interface, const QString& Name) const {
  if (!Interface.isEmpty() && Interface != InterfaceOf(Properties)) {
    Server->sendErrorReply(kUnknownInterface, QString("No properties of interface %1").arg(Interface));
    return {};
  }
  const QMetaObject* Meta = Properties->metaObject();
  const int At = Meta->indexOfProperty(Name.toLatin1().constData());
  // An unknown name gives -1, and a property inherited from QObject, such as objectName, lies
  // below the offset. Both are refused, so only what the adaptor itself declares is reachable.
  if (At < Meta->propertyOffset()) {
    Server->sendErrorReply(kUnknownProperty, QString("No property %1").arg(Name));
    return {};
  }
  return Meta->property(At);
}

QDBusVariant KandrisPropertiesAdaptor::Get(const QString& Interface, const QString& Name) {
  if (!Allowed()) return {};
  const QMetaProperty Property = Find(Interface, Name);
  // When Find fails it has already sent the error, and Qt then ignores the value returned here.
  return Property.isValid() ? QDBusVariant(Property.read(Properties)) : QDBusVariant();
}

void KandrisPropertiesAdaptor::Set(const QString& Interface, const QString& Name, const QDBusVariant& Value) {
  if (!Allowed()) return;
  const QMetaProperty Property = Find(Interface, Name);
  if (!Property.isValid()) return;
  if (!Property.isWritable()) return Server->sendErrorReply(kPropertyReadOnly, QString("%1 is read-only").arg(Name));
  // The value must have the property's own type, as the bus library asks.
  const QVariant V = Value.variant();
  // Run is an int, so an unsigned 1 is refused although QVariant could convert it.
  if (V.userType() != Property.userType())
    return Server->sendErrorReply(kInvalidArgs, QString("%1 takes a value of type %2").arg(Name, Property.typeName()));
  Property.write(Properties, V);
}

QVariantMap KandrisPropertiesAdaptor::GetAll(const QString& Interface) {
  QVariantMap All;
  if (!Allowed()) return All;
  if (!Interface.isEmpty() && Interface != InterfaceOf(Properties)) {
    Server->sendErrorReply(kUnknownInterface, QString("No properties of interface %1").arg(Interface));
    return All;
  }
  const QMetaObject* Meta = Properties->metaObject();
  // Starting at the offset leaves out objectName, in line with what Find accepts.
  for (int At = Meta->propertyOffset(); At < Meta->propertyCount(); ++At)
    All.insert(QString::fromLatin1(Meta->property(At).name()), Meta->property(At).read(Properties));
  return All;
}

uint KandrisConnectionPointAdaptor::Advise(const QDBusObjectPath& Sink) {
  uint32_t Cookie = 0;
  QString Err = Server->Advise(Caller(), Sink, &Cookie);
  if (!Err.isEmpty()) Fail(Err);
  // After Fail the bus ignores this value, so the 0 is not taken for the cookie of slot 0.
  return Cookie;
}

void KandrisConnectionPointAdaptor::Unadvise(uint Cookie) {
  QString Err = Server->Unadvise(Caller(), Cookie);
  if (!Err.isEmpty()) Fail(Err);
}

// ---- start-up switches and registration

StartMode ParseSwitches(const QStringList& Arguments) {
  // The register switches return at once, while Automation is only remembered and the scan goes
  // on: "/Automation -RegServer" gives RegServer. Arguments that match no switch, including
  // absolute paths, are passed over.
  StartMode Mode = StartMode::User;
  for (int i = 1; i < Arguments.size(); ++i) {
    const QString& A = Arguments[i];
    if (!A.startsWith('-') && !A.startsWith('/')) continue;
    QString Name = A.mid(1);
    if (Name.compare("REGSERVER", Qt::CaseInsensitive) == 0) return StartMode::RegServer;
    if (Name.compare("UNREGSERVER", Qt::CaseInsensitive) == 0) return StartMode::UnregServer;
    if (Name.compare("AUTOMATION", Qt::CaseInsensitive) == 0 ||
        Name.compare("EMBEDDING", Qt::CaseInsensitive) == 0)
      Mode = StartMode::Automation;
  }
  return Mode;
}

QString ServiceFilePath() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/dbus-1/services/" +
         kService + ".service";
}

// Writes the service file in four steps: make the path absolute, open the folder, quote the path
// for Exec, replace the file. The path must be absolute because the bus does not run in the
// caller's working directory.
uint32_t RegisterServer(const QString& Program) {
  QString Exec = QFileInfo(Program).absoluteFilePath();
  // A line break would end the Exec line and start another key of the file.
  if (Exec.contains('\n') || Exec.contains('\r')) return win32::kInvalidName;
  QString Path = ServiceFilePath();
  // The bus runs what the services folder names: it is made by the one folder maker (0700
  // whatever the umask), and a folder someone else may write is refused with one line.
  const std::string Folder = QFile::encodeName(QFileInfo(Path).path()).toStdString();
  std::string Real, Why;
  int FolderErr = 0;
  // The file is later written through this descriptor, so it lands in the folder that was checked
  // even if the path comes to name another one.
  const int Dir = OpenUserFolder(Folder, FolderRule::OwnerOnly, &Real, &Why, &FolderErr);
  if (Dir < 0) {
    // A filled Why means that the folder was refused; an empty one means that opening it failed,
    // with the reason in FolderErr.
    if (!Why.empty()) std::fprintf(stderr, "Kandris: %s.\n", FolderRefusedLine("the services folder", Folder, Why).c_str());
    return Why.empty() ? Win32FromErrno(FolderErr) : win32::kAccessDenied;
  }
  // The bus reads Exec in two steps: the file's escapes first ("\\" is one backslash), then
  // a split as a shell would, with no shell and expanding nothing. A path that holds a blank
  // or a character either step reads goes in single quotes, where only a quote of its own
  // needs words ('\''), and each of its backslashes is doubled for the file.
  static const QRegularExpression Special(R"([\s"'\\$`])");
  if (Exec.contains(Special)) {
    // Backslashes come first, because the quote's replacement brings its own, already doubled.
    // /opt/it's becomes '/opt/it'\\''s' in the file, '/opt/it'\''s' after the escapes are read,
    // and /opt/it's after the split.
    Exec.replace("\\", "\\\\");
    Exec.replace("'", R"('\\'')");
    Exec.prepend('\'').append('\'');
  }
  // The switch stands outside the quotes, so it arrives as an argument of its own and
  // ParseSwitches answers Automation.
  QByteArray Text = "[D-BUS Service]\nName=" + QByteArray(kService) + "\nExec=" + QFile::encodeName(Exec) +
                    " /Automation\n";
  // Through the one file helper: no link followed, a new file renamed over the name.
  safefile::FileWriter::Options How;
  How.NewMode = 0644;
  std::string Notice;
  const int Err = safefile::ReplaceFileAt(Dir, QFile::encodeName(QFileInfo(Path).fileName()).toStdString(),
                                          std::string_view(Text.constData(), size_t(Text.size())), How, &Notice);
  close(Dir);
  // A notice can come with a successful write: it is printed, yet the result stays 0. Both formats
  // take the path and then one text.
  if (Err || !Notice.empty())
    std::fprintf(stderr, Err ? "Kandris: cannot write %s: %s\n" : "Kandris: %s: %s.\n", QFile::encodeName(Path).constData(),
                 Err ? safefile::FailureText(Err).c_str() : Notice.c_str());
  return Err ? safefile::Win32FromFileError(Err) : 0;
}

uint32_t UnregisterServer() {
  QFile F(ServiceFilePath());
  // A file that is not there counts as removed, so unregistering twice succeeds. A failed removal
  // is answered with the code for EACCES, whatever its cause.
  if (!F.exists() || F.remove()) return 0;
  return Win32FromErrno(EACCES);
}

}  // namespace scope
