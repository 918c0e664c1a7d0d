// Kandris: the four-channel signal scope, a program of its own and the automation
// server that Zv4 streams watched values to.
#include <QApplication>
#include <QDBusConnection>
#include <QTimer>
#include <atomic>
#include <cstdio>

#include "KandrisServer.h"
#include "ScopeWindow.h"

using namespace scope;

int main(int argc, char** argv) {
  std::atomic<ScopeWindow*> Window{nullptr};
  ScopeEngine Engine(kBufferPoints, [&Window] {
    if (ScopeWindow* W = Window.load()) W->PostDrain();
  });
  // The time stamps' frequency is measured before anything else runs.
  Engine.Time().Calibrate();

  QStringList Arguments;
  for (int i = 0; i < argc; ++i) Arguments << QString::fromLocal8Bit(argv[i]);
  StartMode Mode = ParseSwitches(Arguments);
  if (Mode == StartMode::RegServer || Mode == StartMode::UnregServer) {
    QCoreApplication App(argc, argv);
    uint32_t Err = Mode == StartMode::RegServer ? RegisterServer(QCoreApplication::applicationFilePath())
                                                 : UnregisterServer();
    if (Err) std::fprintf(stderr, "Kandris: %s failed: %u\n", Mode == StartMode::RegServer ? "registration" : "unregistration", Err);
    return Err ? 1 : 0;
  }

  QApplication App(argc, argv);
  QApplication::setApplicationName("Qel Kandris");
  const bool Automation = Mode == StartMode::Automation;

  Engine.StartTick();
  ScopeWindow Form(&Engine);
  Engine.InitDefaults();
  Window.store(&Form);

  KandrisServer Server(&Engine, QDBusConnection::sessionBus(), Automation);
  if (!Server.Register()) {
    if (Automation) {
      std::fprintf(stderr, "Kandris: the session bus or the name %s is not available\n", kandris::kService);
      Window.store(nullptr);
      Engine.StopTick();
      return 1;
    }
    // Started by the user without a bus (or beside another scope): the window alone.
  }
  Form.SetServer(&Server);
  Server.LastInstanceGone = [Automation] {
    if (Automation) QTimer::singleShot(0, qApp, &QCoreApplication::quit);
  };
  Form.show();
  int Result = App.exec();

  Window.store(nullptr);
  Engine.StopAcquisition();
  Engine.StopTick();
  Form.SetServer(nullptr);
  return Result;
}
