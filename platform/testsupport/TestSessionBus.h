#pragma once
// A D-Bus session bus of a test's own: a dbus-daemon that reads the given service folder
// (or, when it is empty, the standard session service folders every user bus reads,
// $XDG_DATA_HOME/dbus-1/services first), started with the given environment. The
// destructor ends the daemon by its process.
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <string>

#include "TempDir.h"

class TestSessionBus {
 public:
  explicit TestSessionBus(const std::string& ServiceDir,
                          const QProcessEnvironment& Env = QProcessEnvironment::systemEnvironment());
  ~TestSessionBus();
  TestSessionBus(const TestSessionBus&) = delete;
  TestSessionBus& operator=(const TestSessionBus&) = delete;
  // The bus's address; empty when the daemon did not start.
  QString Address;

 private:
  TempDir Dir;
  QProcess Daemon;
};
