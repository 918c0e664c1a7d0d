// Kandris: the four-channel signal scope, a program of its own and the automation
// server that Zv4 streams watched values to.
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QApplication>
#include <QDBusConnection>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <strings.h>

#include "DebugTrace.h"
#include "HelpSwitch.h"
#include "KandrisServer.h"
#include "ProgramStart.h"
#include "ProgramStartQt.h"
#include "ScopeWindow.h"

using namespace scope;

namespace {
constexpr const char* kUsage =
    "Usage: Kandris [-Automation | -Embedding | -RegServer | -UnregServer]\n"
    "The four-channel signal scope. -Automation (or -Embedding): started as the scope service\n"
    "of a client; -RegServer / -UnregServer: register or remove the service on the session bus.\n";

// How long an end request waits for the clients to let go.
constexpr int kLetGoMs = 5000;

}  // namespace

int main(int argc, char** argv) {
  PlatformProgramStart();
  // A switch Kandris does not know: '-' or '/' and a name other than its four, in any case.
  const char* unknown = FirstArgumentWhere(argc, argv, [](const char* A) {
    if (A[0] != '-' && A[0] != '/') return false;
    for (const char* name : {"Automation", "Embedding", "RegServer", "UnregServer"})
      if (strcasecmp(A + 1, name) == 0) return false;
    return true;
  });
  if (int answered = AnswerProgramSwitches(argc, argv, "Kandris", kUsage, unknown); answered >= 0) return answered;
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
  // An end request (any signal that would end the program: ProgramStart.h) closes the
  // window as the user would. While clients are attached the close is refused and they are
  // asked to let go, so that they save the scope's settings first; the scope ends once they
  // have, or after kLetGoMs whether they have or not.
  bool EndRequested = false;
  Server.LastInstanceGone = [Automation, &EndRequested, &Form] {
    if (EndRequested)
      QTimer::singleShot(0, &Form, [&Form] { Form.close(); });
    else if (Automation)
      QTimer::singleShot(0, qApp, &QCoreApplication::quit);
  };
  OnEndRequest(&Form, [&Form, &Server, &EndRequested](int) {
    EndRequested = true;
    if (Form.close()) return;
    QTimer::singleShot(kLetGoMs, &Form, [&Form, &Server] {
      if (Server.InstanceCount() == 0) return;
      std::fprintf(stderr, "Kandris: its client did not let go within %d s; ended without it\n", kLetGoMs / 1000);
      Server.ReleaseAll();
      Form.close();
    });
  });
  QScreen* Screen = QGuiApplication::screenAt(QCursor::pos());
  if (!Screen) Screen = QGuiApplication::primaryScreen();
  if (Screen) Form.PlaceOnScreen(Screen->availableGeometry());
  Form.show();
  DebugPrint("Kandris: start-up complete\n");
  int Result = App.exec();

  Window.store(nullptr);
  Engine.StopAcquisition();
  Engine.StopTick();
  Form.SetServer(nullptr);
  return Result;
}
