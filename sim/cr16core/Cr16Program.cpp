/*
 * Runs a program image on the core and reads the report of an external tool that describes a run
 * in text. LoadProgram fills the memory and sets the PC, then RunToExit steps the core until an
 * exit call, another event or the step limit. RunOracle captures a child process's standard
 * output, and ParseOracleReport turns such text into registers, memory lines and per-step register
 * rows.
 */
#include "Cr16Program.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "ElfImage.h"

namespace cr16 {

bool MemoryBus::Read(uint32_t Address, uint32_t Size, uint32_t* Value) {
  // Zeroed so that a 1 or 2 byte read comes back zero-extended. Bytes are little-endian: 34 12
  // reads as 0x1234.
  uint8_t B[4] = {};
  // A partly answered read counts as a failure and leaves Value untouched.
  if (Mem.Read(Address, B, Size, Size) != Size) return false;
  *Value = uint32_t(B[0]) | uint32_t(B[1]) << 8 | uint32_t(B[2]) << 16 | uint32_t(B[3]) << 24;
  return true;
}

bool MemoryBus::Write(uint32_t Address, uint32_t Size, uint32_t Value) {
  const uint8_t B[4] = {uint8_t(Value), uint8_t(Value >> 8), uint8_t(Value >> 16), uint8_t(Value >> 24)};
  return Mem.Write(Address, B, Size, Size) == Size;
}

bool LoadProgram(const std::string& Path, pvsim::SparseMemory& Memory, Core& C, std::string* Error) {
  // The entry point: e_entry of the header the one read of the file checked.
  uint32_t Entry = 0;
  if (!pvsim::LoadElfImage(Path, Memory, Error, &Entry)) return false;
  // Pc is a byte address, so the entry is masked to the core's address width but not shifted to a
  // word address.
  C.Regs().Pc = Entry & C.AddressMask();
  return true;
}

RunResult RunToExit(Core& C, uint64_t Limit, const std::function<void(const Core&)>& BeforeStep) {
  RunResult R;
  C.SetHostVectors(1u << kVecBpt);
  while (R.Steps < Limit) {
    if (BeforeStep) BeforeStep(C);
    R.Last = C.Step();
    // The exit call is a BPT exception with 0x410 in the low half of R0. The core leaves the PC on
    // that instruction, and it is not counted in Steps.
    if (R.Last == Event::Exception && C.LastVector() == kVecBpt && (C.Regs().R[0] & 0xFFFF) == 0x410) {
      R.Exited = true;
      // R2 holds the exit code as a signed 16-bit value: 0xFFFF gives -1.
      R.Code = int(int16_t(C.Regs().R[2]));
      return R;
    }
    if (R.Last != Event::None) return R;
    ++R.Steps;
  }
  return R;
}

// The order is shared with OracleRegister's indices and with the 22 values of a step line; change
// them together.
const char* const kOracleRegisters[22] = {"r0", "r1", "r2",  "r3",  "r4",  "r5",      "r6",  "r7",
                                          "r8", "r9", "r10", "r11", "r12", "r13",     "ra",  "sp",
                                          "pc", "isp", "usp", "intbase", "psr", "cfg"};

uint32_t OracleRegister(const Registers& R, int Index) {
  if (Index < 12) return R.R[Index] & 0xFFFF;
  if (Index < 16) return R.R[Index];
  switch (Index) {
    case 16: return R.Pc;
    case 17: return R.Isp;
    case 18: return R.Usp;
    case 19: return R.Intbase;
    case 20: return R.Psr;
    default: return R.Cfg;
  }
}

bool ParseOracleReport(const std::string& Text, OracleReport* Out, std::string* Error) {
  std::istringstream In(Text);
  std::string Line;
  int Number = 0;
  while (std::getline(In, Line)) {
    ++Number;
    std::istringstream L(Line);
    std::string Kind;
    L >> Kind;
    bool Ok = true;
    if (Kind == "exit") {
      Out->Exited = true;
      Ok = bool(L >> Out->Code);
    } else if (Kind == "stop") {
      Out->Exited = false;
    } else if (Kind == "reg") {
      std::string Name, Hex;
      Ok = bool(L >> Name >> Hex);
      if (Ok) Out->Regs[Name] = uint32_t(std::strtoul(Hex.c_str(), nullptr, 16));
    } else if (Kind == "mem" || Kind == "stepmem") {
      uint64_t Step = 0;
      std::string At, Hex;
      Ok = (Kind == "mem" || bool(L >> Step)) && bool(L >> At >> Hex) && Hex.size() % 2 == 0;
      if (Ok) {
        std::vector<uint8_t> Bytes;
        for (size_t i = 0; i < Hex.size(); i += 2) Bytes.push_back(uint8_t(std::strtoul(Hex.substr(i, 2).c_str(), nullptr, 16)));
        MemoryLines& Lines = Kind == "mem" ? Out->Memory : Out->StepMemory[Step];
        Lines.push_back({uint32_t(std::strtoul(At.c_str(), nullptr, 16)), std::move(Bytes)});
      }
    } else if (Kind == "step") {
      uint64_t Count = 0;
      Ok = bool(L >> Count);
      std::vector<uint32_t> Values;
      std::string Hex;
      while (Ok && L >> Hex) Values.push_back(uint32_t(std::strtoul(Hex.c_str(), nullptr, 16)));
      // Steps must be numbered from 0 without gaps, so a row's index in Steps is its step number.
      Ok = Ok && Values.size() == 22 && Count == Out->Steps.size();
      if (Ok) Out->Steps.push_back(std::move(Values));
    } else if (!Kind.empty()) {
      Ok = false;
    }
    // The first bad line ends the parse; what earlier lines stored stays in Out.
    if (!Ok) {
      *Error = "line " + std::to_string(Number) + ": " + Line;
      return false;
    }
  }
  return true;
}

bool RunOracle(const std::string& Tool, const std::vector<std::string>& Args, std::string* Out) {
  int Pipe[2];
  if (pipe(Pipe) != 0) return false;
  const pid_t Pid = fork();
  if (Pid < 0) {
    close(Pipe[0]);
    close(Pipe[1]);
    return false;
  }
  if (Pid == 0) {
    dup2(Pipe[1], 1);
    close(Pipe[0]);
    close(Pipe[1]);
    std::vector<char*> Argv;
    Argv.push_back(const_cast<char*>(Tool.c_str()));
    for (const std::string& A : Args) Argv.push_back(const_cast<char*>(A.c_str()));
    Argv.push_back(nullptr);
    execv(Tool.c_str(), Argv.data());
    // Reached only if execv fails. The nonzero status makes the parent return false, and _exit
    // skips flushing stdio buffers copied from the parent.
    _exit(127);
  }
  // While the parent holds a write end, read would never see end of file.
  close(Pipe[1]);
  Out->clear();
  char Buffer[65536];
  ssize_t N;
  while ((N = read(Pipe[0], Buffer, sizeof Buffer)) > 0) Out->append(Buffer, size_t(N));
  close(Pipe[0]);
  int Status = 0;
  // Waiting comes after draining the pipe, since a child blocked on a full pipe could not exit.
  waitpid(Pid, &Status, 0);
  return WIFEXITED(Status) && WEXITSTATUS(Status) == 0;
}

}  // namespace cr16
