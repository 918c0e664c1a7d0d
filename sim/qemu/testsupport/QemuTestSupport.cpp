/*
 * Runs the cross binutils and turns their text output into a symbol map and an instruction list,
 * starts programs with stdout and stderr joined on one pipe, and reads process facts from /proc.
 * Find works on the list that Disassembly returns. For a started program, Start collects output
 * until the ready text appears, Output adds whatever has come since, and Stop or Wait collects the
 * exit code. These methods share the process id, the pipe and the growing text.
 */
#include "QemuTestSupport.h"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "FirmwareTestSupport.h"
#include "Process.h"

namespace qemutest {

std::string SourceDir() { return ZV_SOURCE_DIR; }

std::string SampleElf(const std::string& Machine) {
  return SourceDir() + "/firmware/sample/" + Machine + "/sample.elf";
}

std::map<std::string, uint32_t> Symbols(const std::string& Elf) {
  std::map<std::string, uint32_t> Out;
  const std::string Nm = FindTool("arm-none-eabi-nm");
  if (Nm.empty()) return Out;
  const ToolRun R = RunTool(Nm, {Elf}, 20000);
  std::istringstream In(R.Output);
  std::string Line;
  while (std::getline(In, Line)) {
    std::istringstream F(Line);
    std::string Value, Kind, Name;
    // Takes lines of three fields: "00000248 T sample_step" stores 0x248. An undefined symbol has
    // no value, so its third read fails and the line is skipped. Of duplicate names the last one
    // wins.
    if (F >> Value >> Kind >> Name) Out[Name] = uint32_t(std::stoul(Value, nullptr, 16));
  }
  return Out;
}

std::vector<Instruction> Disassembly(const std::string& Elf) {
  std::vector<Instruction> Out;
  const std::string Objdump = FindTool("arm-none-eabi-objdump");
  if (Objdump.empty()) return Out;
  const ToolRun R = RunTool(Objdump, {"-d", Elf}, 20000);
  std::istringstream In(R.Output);
  std::string Line, Function;
  while (std::getline(In, Line)) {
    // "00000248 <sample_step>:" and "     248:\tb580      \tpush\t{r7, lr}"
    if (Line.size() > 10 && Line.back() == ':' && Line.find(" <") == 8) {
      // Drops the 10 characters up to "<" and the closing ">:". The 23 characters of "00000248
      // <sample_step>:" leave 11, "sample_step".
      Function = Line.substr(10, Line.size() - 12);
      continue;
    }
    const size_t Colon = Line.find(":\t");
    if (Colon == std::string::npos) continue;
    const std::string Rest = Line.substr(Colon + 2);
    const size_t Tab = Rest.find('\t');
    if (Tab == std::string::npos) continue;
    std::string Bytes = Rest.substr(0, Tab);
    while (!Bytes.empty() && Bytes.back() == ' ') Bytes.pop_back();
    std::string Text = Rest.substr(Tab + 1);
    for (char& C : Text)
      if (C == '\t') C = ' ';
    // Literal pool words sit among the code but are data, not instructions.
    if (Text.rfind(".word", 0) == 0) continue;
    Instruction I;
    I.Address = uint32_t(std::stoul(Line.substr(0, Colon), nullptr, 16));
    I.Length = Bytes.size() > 4 ? 4 : 2;  // "f7ff ffa7" or "b580"
    I.Text = Text;
    I.Function = Function;
    Out.push_back(I);
  }
  return Out;
}

Instruction Find(const std::vector<Instruction>& Code, const std::string& Function, const std::string& Prefix,
                 int Nth) {
  // Nth falls only on a full match, because && stops earlier otherwise; Nth 1 returns the second
  // match.
  for (const Instruction& I : Code)
    if (I.Function == Function && I.Text.rfind(Prefix, 0) == 0 && Nth-- == 0) return I;
  return {};
}

PvsimProcess::~PvsimProcess() {
  // Stop comes first so that output written during shutdown still finds an open pipe.
  Stop();
  if (Pipe >= 0) close(Pipe);
}

bool PvsimProcess::Start(const std::string& Program, const std::vector<std::string>& Args) {
  return Start(Program, Args, ".pvsock serial");
}

bool PvsimProcess::Start(const std::string& Program, const std::vector<std::string>& Args,
                         const std::string& Ready) {
  int Fds[2];
  if (pipe(Fds) != 0) return false;
  ProcessOptions O;
  O.StdoutFd = Fds[1];
  O.StderrFd = Fds[1];
  const uint32_t Rc = StartProcess(Program, Args, &ProcessId, O);
  // With the parent's copy of the write end open, read would never report end of file after the
  // program ended.
  close(Fds[1]);
  Pipe = Fds[0];
  if (Rc) {
    Text = "cannot start " + Program;
    return false;
  }
  const auto End = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < End) {
    // The short wait lets the loop check its deadline even when the program stays silent.
    pollfd P{Pipe, POLLIN, 0};
    if (poll(&P, 1, 100) <= 0) continue;
    char B[512];
    const ssize_t N = read(Pipe, B, sizeof B);
    if (N <= 0) return false;
    Text.append(B, size_t(N));
    // Searches the whole text, since Ready may be split across two reads.
    if (Text.find(Ready) != std::string::npos) return true;
  }
  return false;
}

const std::string& PvsimProcess::Output() {
  pollfd P{Pipe, POLLIN, 0};
  while (Pipe >= 0 && poll(&P, 1, 0) > 0) {
    char B[512];
    const ssize_t N = read(Pipe, B, sizeof B);
    if (N <= 0) break;
    Text.append(B, size_t(N));
  }
  return Text;
}

int PvsimProcess::Wait(int TimeoutMs) {
  int Code = -1;
  if (ProcessId <= 0 || !WaitProcess(ProcessId, TimeoutMs, &Code)) return -1;
  // Forgets the collected id, so a later Stop cannot signal an unrelated process that reuses it.
  // After a timeout the id stays, and Stop can still use it.
  ProcessId = -1;
  return Code;
}

int PvsimProcess::Stop() {
  if (ProcessId <= 0) return -1;
  kill(ProcessId, SIGTERM);
  int Code = Wait(10000);
  if (Code < 0) {
    EndProcess(ProcessId, 500);
    ProcessId = -1;
    Code = 128 + SIGKILL;
  }
  return Code;
}

std::vector<pid_t> QemuChildren(pid_t Parent) { return Children(Parent, "qemu-system-arm"); }

std::vector<pid_t> Children(pid_t Parent, const std::string& Wanted) {
  std::vector<pid_t> Out;
  DIR* D = opendir("/proc");
  if (!D) return Out;
  while (dirent* E = readdir(D)) {
    // atoi gives 0 for entries that are not processes, such as "self".
    const pid_t Pid = pid_t(atoi(E->d_name));
    if (Pid <= 0) continue;
    std::ifstream Status("/proc/" + std::string(E->d_name) + "/status");
    std::string Line, Name, State;
    pid_t PPid = -1;
    while (std::getline(Status, Line)) {
      if (Line.rfind("Name:", 0) == 0) Name = Line.substr(Line.find_first_not_of(" \t", 5));
      if (Line.rfind("State:", 0) == 0) State = Line.substr(Line.find_first_not_of(" \t", 6));
      if (Line.rfind("PPid:", 0) == 0) PPid = pid_t(atoi(Line.c_str() + 5));
    }
    // The kernel keeps the first 15 characters of a program's name.
    if (Name == Wanted.substr(0, 15) && PPid == Parent && State.rfind("Z", 0) != 0) Out.push_back(Pid);
  }
  closedir(D);
  return Out;
}

bool ProcessAlive(pid_t Pid) {
  std::ifstream Status("/proc/" + std::to_string(Pid) + "/status");
  std::string Line;
  // A zombie keeps its /proc entry until its parent collects it, but counts as dead here. Without
  // an entry the loop never runs.
  while (std::getline(Status, Line))
    if (Line.rfind("State:", 0) == 0) return Line.find('Z') == std::string::npos;
  return false;
}

std::string QemuFolder(pid_t Qemu) {
  std::ifstream In("/proc/" + std::to_string(Qemu) + "/cmdline");
  std::string Arg;
  // Arguments in cmdline are separated by NUL bytes. "unix:/tmp/x/gdb.sock,server" has "/gdb.sock"
  // at 11, so 6 characters from position 5 give "/tmp/x".
  while (std::getline(In, Arg, '\0'))
    if (Arg.rfind("unix:", 0) == 0) return Arg.substr(5, Arg.find("/gdb.sock") - 5);
  return {};
}

}  // namespace qemutest
