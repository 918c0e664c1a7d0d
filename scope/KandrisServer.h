#pragma once
// The scope's automation server on the session bus. A client creates its instance with
// CreateInstance (one instance, and one scope process, per client: the process gives up
// the well-known name as soon as it serves a client), subscribes a sink object with
// Advise, and streams samples with ChSample. Only a client that holds an instance may
// call the server; an instance ends with Release or when its client leaves the bus.
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QMetaProperty>
#include <QObject>
#include <QString>
#include <QVector>
#include <functional>
#include <mutex>
#include <vector>

#include "Acquisition.h"
#include "KandrisBus.h"

class QDBusServiceWatcher;

namespace scope {

// The object inherits the bus context: the bus sets it on the adaptors' parent.
class KandrisServer : public QObject, public QDBusContext {
  Q_OBJECT
 public:
  // Automation: the process was started for a client and ends when its last instance
  // is released.
  KandrisServer(ScopeEngine* Engine, QDBusConnection Bus, bool Automation, QObject* Parent = nullptr);
  ~KandrisServer() override;

  // Exports the object and takes the well-known name; false when the bus or the name is
  // not to be had.
  bool Register();
  size_t InstanceCount() const;
  // Ends every client's instance, as their Release would (the scope is ending).
  void ReleaseAll();
  // Asks every sink of every instance to disconnect (PleaseDisconnect), in slot order.
  void FireDisconnectAll();
  // Called when the last instance left (the program quits when started for a client).
  std::function<void()> LastInstanceGone;
  // Called when a client sets the scope running (Run = 1): the client's user asked for the
  // scope (Zv4's "Kandris..."), so its window comes to the front.
  std::function<void()> ClientWantsWindow;

  ScopeEngine* Engine() const { return Scope; }

  // The operations behind the interfaces; Client is the caller's unique bus name.
  // Each answers an empty error name on success.
  QString CreateInstance(const QString& Client);
  QString Release(const QString& Client);
  QString Advise(const QString& Client, const QDBusObjectPath& Sink, uint32_t* Cookie);
  QString Unadvise(const QString& Client, uint32_t Cookie);
  bool HasInstance(const QString& Client) const;

 private:
  struct Instance {
    QString Client;
    QString Sinks[kandris::kSinkSlots];  // object paths; empty = free slot
  };
  void DestroyInstance(const QString& Client);

  ScopeEngine* Scope;
  QDBusConnection Bus;
  bool Automation;
  bool NameHeld = false;
  bool Served = false;  // the class object was used: no further client is taken
  QDBusServiceWatcher* Watcher = nullptr;
  mutable std::mutex ListLock;
  std::vector<Instance> Instances;
};

// Base of the adaptors: the server and the caller's checks.
class KandrisAdaptorBase : public QDBusAbstractAdaptor {
  Q_OBJECT
 public:
  KandrisAdaptorBase(KandrisServer* Server) : QDBusAbstractAdaptor(Server), Server(Server) {}

 protected:
  QString Caller() const { return Server->calledFromDBus() ? Server->message().service() : QString(); }
  // False (and an access error sent) when the caller holds no instance.
  bool Allowed() const;
  void Fail(const QString& ErrorName) const;
  KandrisServer* Server;
};

class KandrisClassAdaptor : public KandrisAdaptorBase {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.qel.Kandris.KandrisServer")
 public:
  using KandrisAdaptorBase::KandrisAdaptorBase;
 public Q_SLOTS:
  void CreateInstance();
  void Release();
};

class KandrisServerAdaptor : public KandrisAdaptorBase {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.qel.Kandris.IKandrisServer")
  Q_PROPERTY(int Run READ Run WRITE SetRun)
 public:
  using KandrisAdaptorBase::KandrisAdaptorBase;
  int Run() const;
  void SetRun(int Value);
 public Q_SLOTS:
  void SetChSourceName(uchar Ch, const QString& Name);
  void ChSample(uchar Ch, int Sample);
  void SetClientName(const QString& Name);
  void LoadState(const QString& Dir);
  void SaveState(const QString& Dir);
  void SetSampleRate(uint SampleRate);
  void ChSamples(uchar Ch, const QList<int>& Samples);

 private:
  void SettingsFileResult(const char* Doing, const QString& Dir, uint32_t Err) const;
};

// The bus's property interface of the object, answered here rather than by the bus
// library, which would read and write the properties without telling who asks: a caller
// that holds no instance reads and writes no property (AccessDenied, as its method calls
// get). Its own introspection is the bus library's, which lists this interface already.
class KandrisPropertiesAdaptor : public KandrisAdaptorBase {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.DBus.Properties")
  Q_CLASSINFO("D-Bus Introspection", " ")
 public:
  KandrisPropertiesAdaptor(KandrisServer* Server, QDBusAbstractAdaptor* Properties)
      : KandrisAdaptorBase(Server), Properties(Properties) {}
 public Q_SLOTS:
  QDBusVariant Get(const QString& Interface, const QString& Name);
  void Set(const QString& Interface, const QString& Name, const QDBusVariant& Value);
  QVariantMap GetAll(const QString& Interface);

 private:
  // The property Name of Interface (empty: any), or an invalid one with the error sent.
  QMetaProperty Find(const QString& Interface, const QString& Name) const;
  QDBusAbstractAdaptor* Properties;  // the adaptor whose properties these are
};

class KandrisConnectionPointAdaptor : public KandrisAdaptorBase {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.qel.Kandris.IConnectionPoint")
 public:
  using KandrisAdaptorBase::KandrisAdaptorBase;
 public Q_SLOTS:
  uint Advise(const QDBusObjectPath& Sink);
  void Unadvise(uint Cookie);
};

// The program's start-up switches ("-" or "/", any case).
enum class StartMode { User, Automation, RegServer, UnregServer };
StartMode ParseSwitches(const QStringList& Arguments);
// The service file that lets the bus start the scope for a client, in the user's
// D-Bus services folder; answers 0 or a Win32 error.
QString ServiceFilePath();
uint32_t RegisterServer(const QString& Program);
uint32_t UnregisterServer();

}  // namespace scope
