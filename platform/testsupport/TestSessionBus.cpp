/*
 * Writes a bus configuration into a temporary folder, starts dbus-daemon on it and takes the
 * address the daemon prints as the one clients connect to.
 */
#include "TestSessionBus.h"

TestSessionBus::TestSessionBus(const std::string& ServiceDir, const QProcessEnvironment& Env) {
  const std::string Services =
      ServiceDir.empty() ? "<standard_session_servicedirs/>" : "<servicedir>" + ServiceDir + "</servicedir>";
  Dir.Write("bus.conf", "<busconfig><type>session</type><listen>unix:dir=" + Dir.Path() +
                            "</listen><auth>EXTERNAL</auth>" + Services +
                            "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/><allow "
                            "eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>");
  Daemon.setProcessEnvironment(Env);
  // --nofork keeps the daemon the direct child that kill reaches; --print-address=1 sends the
  // address to standard output, where readLine finds it.
  Daemon.start("dbus-daemon", {QString::fromStdString("--config-file=" + Dir.Path() + "/bus.conf"),
                               "--print-address=1", "--nofork"});
  if (Daemon.waitForStarted(5000) && Daemon.waitForReadyRead(5000))
    Address = QString::fromLatin1(Daemon.readLine().trimmed());
}

TestSessionBus::~TestSessionBus() {
  Daemon.kill();  // the daemon this object started, by its process
  Daemon.waitForFinished(5000);
}
