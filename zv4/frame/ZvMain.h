#pragma once
// Start-up and shut-down of Zv4: the process-wide start-up state, the command-line
// switches, the working-folder rule, the program entry and the launch at exit.
#include <cstdint>
#include <string>
#include <vector>

#include <QString>

#include "Win32Error.h"
#include "ZvRegistry.h"

constexpr size_t kSwitchValueSize = 260;  // 259 characters and a terminator

extern uint32_t StartTicks;                      // ms tick count at entry
extern char CrashDumpPath[kSwitchValueSize];     // "-zvd="
extern char StartScriptPath[kSwitchValueSize];   // "-zvs="
extern char PipeName[kSwitchValueSize];          // "-zvr=" (RemoteMode is set with it)
extern bool RestartRequested;
extern bool FolderChangeRequested;
extern char InstallerPath[kSwitchValueSize];     // a downloaded installer to start at exit
extern char RestartDumpPath[kSwitchValueSize];   // the crash dump the restarted program opens

// The switch values as the start-up steps read them (an empty text: not given).
struct StartupArguments {
  const char* CrashDumpPath;
  const char* StartScriptPath;
  const char* PipeName;
};
StartupArguments StartupArgs();

struct StartSwitches {
  std::string CrashDumpPath, StartScriptPath, PipeName;
  bool RemoteMode = false;
  std::vector<std::string> Refused;  // switches whose value does not fit (not taken)
};

// The switch scan over every argument from index 0 on (a restarted program receives
// its switch as the whole command line). "-zvd=" drops one leading double quote and
// ends at the next one; without a closing quote the rest is the path and the scan
// stops. Values of 260 characters or more are refused, not cut.
StartSwitches ScanSwitches(const std::vector<std::string>& Args);
// Copies the scan's result into the globals (and RemoteMode).
void ApplySwitches(const StartSwitches& Switches);

// What is decided before the toolkit starts (it aborts without a display): "--help" or
// "-h" prints UsageText() on stdout and answers 0; without a display (no DISPLAY, no
// WAYLAND_DISPLAY and no QT_QPA_PLATFORM, empty counts as not set) one line on stderr
// says so and it answers 2. -1: the program goes on starting.
int ExitBeforeToolkit(const std::vector<std::string>& Args);
// The text of "--help": the switches as ScanSwitches reads them.
std::string UsageText();
bool HaveDisplay();

// The per-user data folder for the organisation and application names (created when
// missing), and the rule: when the current folder is the program folder, the current
// folder becomes the data folder. Returns the folder now current.
QString UserDataFolder();
QString ApplyWorkingFolderRule(const QString& ProgramFolder);

// What LaunchAtExit starts: Program empty means nothing.
struct ExitLaunch {
  std::string Program;
  std::vector<std::string> Args;
  bool Installer = false;
};
// Decides, after the event loop, what to start; changes the folder for a folder change.
// On a failure that deserves the error box it returns the error and its caption.
struct ExitLaunchPlan {
  ExitLaunch Launch;
  uint32_t Error = 0;
  const char* Caption = nullptr;
};
ExitLaunchPlan PlanLaunchAtExit();
void LaunchAtExit();

// The whole program: entry, preferences, main window, event loop, shut-down.
int ZvMain(int argc, char** argv);

// No-ops on this platform: the heap needs no mode switch, and the monotonic clock
// reads the same on every processor (and threads inherit their creator's affinity, so
// pinning the GUI thread would pin every worker it starts).
void EnableLowFragmentationHeaps();
void PinGuiThread();

// The scope program: "Start Kandris failed: 0x%X=%s\n" when it cannot be started.
void StartScope();
void StopScope();
// What starts and stops the scope program, when this build has one: Start answers a
// Win32 error (not supported without one).
struct ZvScopeHooks {
  ZvProvider<uint32_t> Start{[] { return uint32_t(win32::kNotSupported); }};
  ZvHookList<> Stop;
};
extern ZvScopeHooks ScopeHooks;

// The banner's notice line and the version.
extern const char* const kZvVersion;  // "6.08"
QString BannerHtml(int Year);
