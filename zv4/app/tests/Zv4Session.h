#pragma once
// What the tests of the Zv4 program share: a project for the sample firmware on a Cortex-M
// over SWD, a virtual probe (pvsim) with the firmware in QEMU behind it, and the lines of
// the output window per command. Every process a test starts is ended by its id, also when
// a check fails.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "HeadlessRun.h"
#include "Process.h"
#include "TempDir.h"

namespace zv4test {

struct PvsimRun {
  pid_t Pid = -1;
  ~PvsimRun() { End(); }
  void End() {
    if (Pid > 0) EndProcess(Pid, 2000);
    Pid = -1;
  }
};

// Starts pvsim with Target (its target options) on Folder and waits for its socket file;
// its lines go to Log.
inline bool StartPvsimWith(PvsimRun* Run, const std::string& Folder, const std::string& Log, const std::string& Target) {
  const std::string command = std::string("exec '") + PVSIM_PROGRAM + "' --dir '" + Folder + "' --no-serial-port " +
                              Target + " > '" + Log + "' 2>&1";
  if (StartProcess("/bin/sh", {"-c", command}, &Run->Pid) != 0) return false;
  for (int i = 0; i < 1200; ++i) {  // a minute at most, however busy the machine is
    if (TempDir::Read(Log).find("serial") != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// pvsim with the sample firmware in QEMU. Form: "" for the bulk form, "--driver" for the
// shared-ring (kernel-driver) form.
inline bool StartPvsim(PvsimRun* Run, const std::string& Folder, const std::string& Log, const std::string& Form,
                       const std::string& Machine = "lm3s6965evb") {
  return StartPvsimWith(Run, Folder, Log, Form + " --qemu " + Machine + " --firmware '" + SAMPLE_ELF + "'");
}

// The processes whose parent is Parent (QEMU under pvsim).
inline std::vector<pid_t> ChildrenOf(pid_t Parent) {
  std::vector<pid_t> found;
  DIR* proc = opendir("/proc");
  if (!proc) return found;
  while (dirent* e = readdir(proc)) {
    const std::string name = e->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = TempDir::Read("/proc/" + name + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long parent = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &parent) == 2 && parent == long(Parent))
      found.push_back(pid_t(std::stol(name)));
  }
  closedir(proc);
  return found;
}

// True once the process is gone or a zombie (its files and sockets are closed).
inline bool Gone(pid_t Pid) {
  const std::string stat = TempDir::Read("/proc/" + std::to_string(Pid) + "/stat");
  const size_t close = stat.rfind(')');
  return close == std::string::npos || stat.compare(close + 1, 3, " Z ") == 0;
}

// Until the process is gone (a minute at most, however busy the machine is).
inline bool WaitGone(pid_t Pid) {
  for (int i = 0; i < 6000 && !Gone(Pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return Gone(Pid);
}

// A gate in a script, where it waits while the test does its part (kills a process, waits
// for what Zv4 makes of that): the gate's lines play the file Name of Folder again and
// again (each time the output shows the line "< file" and "Running script"), as long as it
// holds only a comment. Open puts the lines that follow in its place, whole (the player
// never reads half of them); they must end the program ("q"), or they would play again.
// The trace shows the gate reached (Reached) by its label, Name without its extension.
class ScriptGate {
 public:
  ScriptGate(const TempDir& Folder, const std::string& Name)
      : Folder(Folder), Name(Name), Label(Name.substr(0, Name.find('.'))) {
    Folder.Write(Name, "; closed\n");
  }
  std::string Lines() const {
    return ":" + Label + "\nwait 100\n< " + Folder.File(Name) + "\ngoto " + Label + "\n";
  }
  std::string Reached() const { return "c=\"" + Label + "\""; }
  bool Open(const std::string& Rest) const {
    const std::string part = Folder.Write(Name + ".part", Rest);
    return std::rename(part.c_str(), Folder.File(Name).c_str()) == 0;
  }

 private:
  const TempDir& Folder;
  std::string Name, Label;
};

inline size_t Count(const std::string& Text, const std::string& Part) {
  size_t n = 0;
  for (size_t at = 0; (at = Text.find(Part, at)) != std::string::npos; at += Part.size()) ++n;
  return n;
}

// The home with the preferences (the session plug-in's folder, polls as the demo has them)
// and a project: the sample firmware's ELF on a Cortex-M over SWD on any probe.
inline void WriteSampleProject(const TempDir& Home, const TempDir& Project) {
  QDir().mkpath(QString::fromStdString(Home.File("config/Qel A/S")));
  Home.Write("config/Qel A/S/Qel Zorvan 4.ini",
             "[Preferences]\nFlags=4293853810\nPluginFolders=" SESSION_PLUGIN_DIR "\n");
  Project.Write("Zv4.ini", std::string("[Interface]\nBox=6\nJtagIf=4\nPluvoSerial=4294967295\n\n"
                                       "[CPU]\nCpu=6\nMaxAddress=4294967295\n\n"
                                       "[Debug]\nDebugModule=5\nFlags=60\n\n"
                                       "[Files]\nFiles\\1\\Flags=7\nFiles\\1\\Format=3\nFiles\\1\\Name=") +
                               SAMPLE_ELF + "\nFiles\\size=1\n");
}

// The output window's text, cut at each echoed command line (">line"): the line and what
// the command printed up to the next one.
struct CommandOutput {
  std::string Line, Printed;
};
inline std::vector<CommandOutput> SplitByCommand(const std::string& Shown) {
  std::vector<CommandOutput> out;
  size_t at = 0;
  while ((at = Shown.find("\n>", at)) != std::string::npos) {
    const size_t end = Shown.find('\n', at + 1);
    const size_t next = Shown.find("\n>", end == std::string::npos ? Shown.size() : end);
    if (end == std::string::npos) break;
    CommandOutput c;
    c.Line = Shown.substr(at + 2, end - at - 2);
    c.Printed = Shown.substr(end + 1, (next == std::string::npos ? Shown.size() : next + 1) - end - 1);
    out.push_back(c);
    at = end;
  }
  return out;
}

}  // namespace zv4test
