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

// Process ids of the living qemu-system-arm processes whose parent is Parent.
std::vector<pid_t> QemuChildren(pid_t Parent);
bool ProcessAlive(pid_t Pid);

}  // namespace qemutest
