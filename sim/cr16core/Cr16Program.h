#pragma once
// Programs on the executor without a probe: a bus over plain simulated memory, an ELF
// program loaded and run to its exit, and what GDB's CR16 simulator reports of the same
// program (cr16-sim-trace, oracle/), read back for comparison. The exit convention is the
// simulator's system-call trap: EXCP BPT with R0 = 0x410 and the exit code in R2.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Cr16Core.h"
#include "SparseMemory.h"

namespace cr16 {

class MemoryBus : public Bus {
 public:
  explicit MemoryBus(pvsim::SparseMemory& M) : Mem(M) {}
  bool Read(uint32_t Address, uint32_t Size, uint32_t* Value) override;
  bool Write(uint32_t Address, uint32_t Size, uint32_t Value) override;

 private:
  pvsim::SparseMemory& Mem;
};

// Loads the ELF program's segments and puts the PC on its entry; false with the reason.
bool LoadProgram(const std::string& Path, pvsim::SparseMemory& Memory, Core& C, std::string* Error);

struct RunResult {
  bool Exited = false;  // reached the exit trap
  int Code = 0;         // the exit code (R2)
  Event Last = Event::None;
  uint64_t Steps = 0;
};
// Steps until the exit trap, another stop, or Limit instructions; BeforeStep sees the core
// before every instruction.
RunResult RunToExit(Core& C, uint64_t Limit, const std::function<void(const Core&)>& BeforeStep = {});

// The oracle's report: "exit N", "reg NAME HEX", "mem ADDRESS HEX", "step N HEX...",
// "stepmem N ADDRESS HEX".
using MemoryLines = std::vector<std::pair<uint32_t, std::vector<uint8_t>>>;
struct OracleReport {
  bool Exited = false;
  int Code = 0;
  std::map<std::string, uint32_t> Regs;
  MemoryLines Memory;
  std::vector<std::vector<uint32_t>> Steps;  // per step: the registers in kOracleRegisters order
  std::map<uint64_t, MemoryLines> StepMemory;  // memory at the steps asked for
};
bool ParseOracleReport(const std::string& Text, OracleReport* Out, std::string* Error);
// The register names of the report, in their order, and the executor's value of each.
extern const char* const kOracleRegisters[22];
uint32_t OracleRegister(const Registers& R, int Index);

// Runs cr16-sim-trace with Args and returns its standard output; false when it cannot run.
bool RunOracle(const std::string& Tool, const std::vector<std::string>& Args, std::string* Out);

}  // namespace cr16
