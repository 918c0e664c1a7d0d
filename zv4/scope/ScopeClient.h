#pragma once
// Zv4's client of the signal scope Kandris: connects to a scope of its own on the session
// bus (the bus starts one scope process per client), subscribes a sink to the scope's
// request to disconnect, and wraps the scope's methods in functions that do nothing and
// answer 0 while no scope is connected. Results are the scope's result codes (0 success).
// GUI thread only.
#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <cstdint>

uint32_t ScopeConnect();
uint32_t ScopeDisconnect();
bool ScopeConnected();
// The connected scope's unique bus name (empty when none).
QString ScopeServerName();
uint32_t ScopeSetClientName(const char* Name);
uint32_t ScopeLoadState(const char* Dir);
uint32_t ScopeSaveState(const char* Dir);
uint32_t ScopeSetChSourceName(int Ch, const char* Name);
// Queued without waiting for the scope (one per watch element and poll round).
uint32_t ScopeChSample(int Ch, int Sample);
uint32_t ScopeRun();

// The main window's start and stop: connect, name the client "Qel Zorvan 4", load the
// scope's settings of the current folder, run; stop: save them there, disconnect.
uint32_t ZvStartScope();
void ZvStopScope();
// Fills the main window's scope start and stop and the watch window's channel hooks
// (what the component does at start-up).
void InstallScopeClient();

// The sink the scope calls; any call of it asks the main window to stop the scope.
class ScopeSink : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.qel.Kandris.IKandrisServerEvents")
 public slots:
  Q_NOREPLY void PleaseDisconnect();
};
