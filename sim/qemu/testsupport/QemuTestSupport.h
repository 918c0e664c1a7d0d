#pragma once
// What the QEMU tests share: the sample firmware, its symbols and instructions as the
// cross binutils see them (arm-none-eabi-nm and -objdump are the oracle), and a look at
// the QEMU processes that a process started.
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qemutest {

// The source tree, and firmware/sample/<Machine>/sample.elf in it.
std::string SourceDir();
std::string SampleElf(const std::string& Machine);

// Symbol → address (arm-none-eabi-nm); empty when nm is missing.
std::map<std::string, uint32_t> Symbols(const std::string& Elf);

struct Instruction {
  uint32_t Address = 0;
  uint32_t Length = 0;   // 2 or 4
  std::string Text;      // mnemonic and operands
  std::string Function;  // the symbol it belongs to
};
// The instructions of the ELF file's code (arm-none-eabi-objdump -d), in address order.
std::vector<Instruction> Disassembly(const std::string& Elf);
// The first instruction of Function whose text starts with Prefix (Length 0: none).
Instruction Find(const std::vector<Instruction>& Code, const std::string& Function, const std::string& Prefix,
                 int Nth = 0);

// The pvsim program (or another program: scripts/session), ended by its process id (SIGTERM, then SIGKILL) at the latest when
// the object goes. Its stdout and stderr are read through a pipe.
class PvsimProcess {
 public:
  PvsimProcess() = default;
  ~PvsimProcess();
  PvsimProcess(const PvsimProcess&) = delete;
  PvsimProcess& operator=(const PvsimProcess&) = delete;

  // Starts Program with Args and waits up to 20 s for the line of its first probe; false
  // when it ended or did not come (Output() says why; the process may still be there).
  bool Start(const std::string& Program, const std::vector<std::string>& Args);
  // The same for any program: waits for the text Ready in its output.
  bool Start(const std::string& Program, const std::vector<std::string>& Args, const std::string& Ready);
  // SIGTERM and the exit code (128 + 9 when it had to be killed; -1 when none ran).
  int Stop();
  // Waits for the process to end by itself; its exit code, -1 after TimeoutMs.
  int Wait(int TimeoutMs);
  pid_t Pid() const { return ProcessId; }
  // What it wrote so far (read up to now, without waiting).
  const std::string& Output();

 private:
  pid_t ProcessId = -1;
  int Pipe = -1;
  std::string Text;
};

// Process ids of the living qemu-system-arm processes whose parent is Parent.
std::vector<pid_t> QemuChildren(pid_t Parent);
// The same for processes of another name (as /proc shows it: at most 15 characters).
std::vector<pid_t> Children(pid_t Parent, const std::string& Name);
bool ProcessAlive(pid_t Pid);
// QEMU's private folder, from its command line ("-gdb unix:<folder>/gdb.sock,...").
std::string QemuFolder(pid_t Qemu);

}  // namespace qemutest
