#include "ZvMain.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Clock.h"
#include "DebugTrace.h"
#include "Process.h"
#include "PrivateFolder.h"
#include "ProbeBinding.h"
#include "ProgramStartQt.h"
#include "Win32Error.h"
#include "ZvApp.h"
#include "ZvConfig.h"
#include "ZvConfigSeams.h"
#include "ZvHelpers.h"
#include "ZvLongWork.h"
#include "ZvMainWindow.h"
#include "ZvPreferences.h"
#include "ZvPrint.h"
#include "ZvScript.h"
#include "ZvUtility.h"
#include "ZvWidgets.h"

const char* const kZvVersion = "6.08";

uint32_t StartTicks = 0;
char CrashDumpPath[kSwitchValueSize];
char StartScriptPath[kSwitchValueSize];
char PipeName[kSwitchValueSize];
bool RestartRequested = false;
bool FolderChangeRequested = false;
char InstallerPath[kSwitchValueSize];
char RestartDumpPath[kSwitchValueSize];
ZvScopeHooks ScopeHooks;

StartupArguments StartupArgs() { return {CrashDumpPath, StartScriptPath, PipeName}; }

// ---- switches -----------------------------------------------------------------------

StartSwitches ScanSwitches(const std::vector<std::string>& Args) {
  StartSwitches out;
  auto fits = [&](const std::string& Switch, const std::string& Value) {
    if (Value.size() < kSwitchValueSize) return true;
    out.Refused.push_back(Switch);
    return false;
  };
  for (const std::string& arg : Args) {
    if (arg.empty() || arg[0] != '-') continue;
    if (arg.compare(0, 5, "-zvd=") == 0) {
      std::string value = arg.substr(5);
      if (!value.empty() && value[0] == '"') value.erase(0, 1);
      size_t quote = value.find('"');
      bool last = quote == std::string::npos;
      if (!last) value.resize(quote);
      if (fits("-zvd=", value)) out.CrashDumpPath = value;
      if (last) break;  // the whole rest was the path
    } else if (arg.compare(0, 5, "-zvs=") == 0) {
      if (fits("-zvs=", arg.substr(5))) out.StartScriptPath = arg.substr(5);
    } else if (arg.compare(0, 5, "-zvr=") == 0) {
      if (fits("-zvr=", arg.substr(5))) {
        out.PipeName = arg.substr(5);
        out.RemoteMode = true;
      }
    }
  }
  return out;
}

void ApplySwitches(const StartSwitches& Switches) {
  std::snprintf(CrashDumpPath, kSwitchValueSize, "%s", Switches.CrashDumpPath.c_str());
  std::snprintf(StartScriptPath, kSwitchValueSize, "%s", Switches.StartScriptPath.c_str());
  std::snprintf(PipeName, kSwitchValueSize, "%s", Switches.PipeName.c_str());
  RemoteMode = Switches.RemoteMode;
  for (const std::string& refused : Switches.Refused)
    std::fprintf(stderr, "Zv4: the value of %s is longer than %zu characters and is ignored\n", refused.c_str(),
                 kSwitchValueSize - 1);
}

std::string UsageText() {
  std::string text =
      "Usage: Zv4 [-zvd=\"DUMP\"] [-zvs=SCRIPT] [-zvr=PIPE] [--help]\n"
      "Qel Zorvan 4, version ";
  text += kZvVersion;
  text +=
      "\n"
      "\n"
      "  -zvd=\"DUMP\"  open the crash dump DUMP at start-up. The quotes may be left out;\n"
      "               without a closing quote the -zv switches after it are not read.\n"
      "  -zvs=SCRIPT  play the script SCRIPT once start-up has connected and read the\n"
      "               load sets.\n"
      "  -zvr=PIPE    remote-control mode: the main window stays hidden and the program\n"
      "               is controlled through the pipe named PIPE.\n"
      "  -h, --help   show this text and exit.\n"
      "\n"
      "A value of 260 characters or more is ignored, and so is any other argument.\n"
      "Zv4 needs a display (DISPLAY or WAYLAND_DISPLAY); to start it without one, set\n"
      "QT_QPA_PLATFORM=offscreen.\n";
  return text;
}

bool HaveDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(name);
    if (value && value[0]) return true;
  }
  return false;
}

int ExitBeforeToolkit(const std::vector<std::string>& Args) {
  for (size_t i = 1; i < Args.size(); ++i) {
    if (Args[i] == "--help" || Args[i] == "-h") {
      std::fputs(UsageText().c_str(), stdout);
      std::fflush(stdout);
      return 0;
    }
  }
  if (!HaveDisplay()) {
    std::fprintf(stderr,
                 "Zv4: no display to start on (DISPLAY and WAYLAND_DISPLAY are not set); set "
                 "QT_QPA_PLATFORM=offscreen to start without one\n");
    return 2;
  }
  return -1;
}

// ---- working folder -----------------------------------------------------------------

QString UserDataFolder() {
  QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
  // Where the platform writes the organisation without its slash, put the name itself
  // back, so the slash makes two nested folders.
  QString organisation = QCoreApplication::organizationName();
  QString flattened = QString(organisation).remove('/');
  if (!flattened.isEmpty() && flattened != organisation) {
    QString part = "/" + flattened + "/";
    int at = folder.lastIndexOf(part);
    if (at >= 0) folder.replace(at, part.size(), "/" + organisation + "/");
  }
  // Made by the one folder maker: 0700 whatever the umask; a folder someone else may write
  // (an older one made under the umask) is refused with one line, and the program folder
  // stays the working folder.
  std::string real, why;
  int err = 0;
  const int fd = OpenUserFolder(QFile::encodeName(folder).toStdString(), FolderRule::OwnerOnly, &real, &why, &err);
  if (fd < 0) {
    const std::string path = QFile::encodeName(folder).toStdString();
    const std::string line = why.empty() ? "Zv4's data folder " + path + " cannot be made: " + std::strerror(err)
                                         : FolderRefusedLine("Zv4's data folder", path, why);
    std::fprintf(stderr, "%s.\n", line.c_str());
    return {};
  }
  ::close(fd);
  return folder;
}

QString ApplyWorkingFolderRule(const QString& ProgramFolder) {
  QString program = ProgramFolder;
  if (program.endsWith("/.")) program.chop(2);
  QString current = QDir::currentPath();
  if (QFileInfo(current).canonicalFilePath() == QFileInfo(program).canonicalFilePath()) {
    QString data = UserDataFolder();
    if (QDir::setCurrent(data)) current = QDir::currentPath();
  }
  return current;
}

// ---- launch at exit -----------------------------------------------------------------

ExitLaunchPlan PlanLaunchAtExit() {
  ExitLaunchPlan plan;
  if (FolderChangeRequested) {
    QString folder = ZvPreferences.RecentFolders.isEmpty() ? QString() : ZvPreferences.RecentFolders.first();
    QByteArray path = QFile::encodeName(folder);
    if (folder.isEmpty() || ::chdir(path.constData()) != 0) {
      plan.Error = folder.isEmpty() ? win32::kPathNotFound : LastWin32Error();
      plan.Caption = "Change Directory Failed";
      return plan;
    }
    RestartRequested = true;
  }
  if (!RestartRequested) return plan;
  if (InstallerPath[0]) {
    plan.Launch.Program = InstallerPath;
    plan.Launch.Args = {"/SP-", "/silent", "/noicons", "/log"};
    plan.Launch.Installer = true;
  } else {
    plan.Launch.Program = ExecutablePath();
    if (RestartDumpPath[0]) plan.Launch.Args = {std::string("-zvd=\"") + RestartDumpPath + "\""};
  }
  return plan;
}

void LaunchAtExit() {
  ExitLaunchPlan plan = PlanLaunchAtExit();
  if (plan.Caption) {
    ErrorBox(plan.Error, "%s", plan.Caption);
    return;
  }
  if (plan.Launch.Program.empty()) return;
  // The new program starts in the current folder, which is the one to work in. Zv4 itself
  // restarts in place, in the same process: whoever started it and waits on it (a
  // terminal, a session script that keeps the probe for it, a remote client) goes on
  // waiting on the restarted program, not on one that has ended. The installer is a
  // program of its own.
  uint32_t err = 0;
  if (plan.Launch.Installer) {
    pid_t pid = 0;
    err = StartProcess(plan.Launch.Program, plan.Launch.Args, &pid);
  } else {
    err = ReplaceProcess(plan.Launch.Program, plan.Launch.Args);
  }
  if (err) ErrorBox(err, "Start Program Failed");
}

// ---- scope --------------------------------------------------------------------------

void StartScope() {
  uint32_t err = ScopeHooks.Start();
  if (err) ZvPrint("Start Kandris failed: 0x%X=%s\n", err, SysErrorText(err));
}

void StopScope() { ScopeHooks.Stop(); }

void EnableLowFragmentationHeaps() {}
void PinGuiThread() {}

// ---- program entry ------------------------------------------------------------------

namespace {
// SIGTERM, SIGINT, SIGHUP (a closed terminal or an ended remote session), SIGQUIT and every
// other signal that would end the program (ProgramStart.h) close the main window in order (the
// same path as Exit), so that a flash job stops in order and the project and the preferences
// are saved.
bool CloseRequestedEarly = false;  // a signal before the main window existed

void InstallCloseOnSignal(QObject* Parent) {
  OnEndRequest(Parent, [](int) {
    // A command at work is asked to stop where it can; the window closes in order once it
    // has ended, and no further script line, remote request or command starts meanwhile.
    ScriptStop();
    ProbeSessionEnding();
    if (MainWindow && ZvBusy()) {
      ZvStopWorkThen([] {
        if (MainWindow) MainWindow->close();
      });
    } else if (MainWindow) {
      MainWindow->close();
    } else {
      CloseRequestedEarly = true;
      QCoreApplication::exit(0);  // ends a dialog's loop as well
    }
  });
}

// Headless nobody can answer the Select Folder dialog: start-up goes on as after
// Cancel, in the current folder.
bool HeadlessSelectFolder(QString&) {
  std::fprintf(stderr, "Zv4: no display to ask for the start-up folder on; staying in %s\n",
               QDir::currentPath().toLocal8Bit().constData());
  return true;
}
}  // namespace

int ZvMain(int argc, char** argv) {
  StartTicks = zvclock::TickCountMs();
  EnableLowFragmentationHeaps();
  ZvApp app(argc, argv);
  // The event loop ends with the main window's close (its close handler quits), never
  // because another window closed last: in remote-control mode the main window is hidden,
  // and the script viewer that SIGTERM closes while a command still works would otherwise
  // end the loop before the main window could close in order.
  app.setQuitOnLastWindowClosed(false);
  InstallMessageBoxPresenters();
  CalibrateClock();
  RunStartupPhase(kStartupProgram);  // the components' steps at program entry
  DefaultAppFont = QApplication::font();
  InstallCloseOnSignal(&app);
  if (QGuiApplication::platformName() == "offscreen") ConfigHooks.SelectFolder = &HeadlessSelectFolder;
  if (!InitPreferences() || CloseRequestedEarly) {
    RestorePowerScheme();
    return 0;
  }
  auto* window = new ZvMainWindow;
  window->show();
  int rc = app.exec();
  delete window;
  RunStartupPhase(kShutdownProgram);  // and at program exit
  RestorePowerScheme();
  SaveUserSettings();
  LaunchAtExit();
  return rc;
}
