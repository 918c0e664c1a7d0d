#pragma once
// Disassembly commands: "u" shows 25 instructions of target memory in a text window;
// "!uf-", "!uf" and "!ur" write the disassembly of loaded modules, of every function or
// of one memory area to "Disasm.Txt" in the current folder (Cortex-M functions in the
// layout of the GNU objdump tool). The active CPU module disassembles. GUI thread only.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct SdbModule;

// Command "u": a view of 25 instructions from (Space, Address); Space shows the next 25.
void DisassembleView(uint32_t Space, uint32_t Address);
// One page of the "u" view: Count lines from (Space, Address); Next gets the location
// after the last instruction.
std::vector<std::string> DisasmPage(int32_t Space, uint32_t Address, int Count, uint32_t* Next);

// Commands "!uf-" (Name null) and "!uf".
void DisasmModulesToFile(const char* ModuleName);
// Command "!ur" (Address 0 or Size 0: every function, read from the target where the
// loaded images lack the bytes).
void DisasmRangeToFile(uint32_t Space, uint32_t Address, uint32_t Size);
// The same with the area said apart from its address: Area true and Size not 0 writes the
// area at Address (also at address 0), else every function ("!ur").
void DisasmToFile(uint32_t Space, uint32_t Address, uint32_t Size, bool Area);

// The writers of the file forms; Bytes hold Size bytes of code at (Space, Address).
void DisasmModule(std::FILE* File, SdbModule* Module);
void DumpCodeBlock(std::FILE* File, int32_t Space, uint32_t Address, uint32_t Size, const uint8_t* Bytes);
void DumpFunction(std::FILE* File, int32_t Space, uint32_t Address, uint32_t Size, const uint8_t* Bytes,
                  const char* Name);
void DumpFunctionObjdump(std::FILE* File, int32_t Space, uint32_t Address, uint32_t Size, const uint8_t* Bytes,
                         const char* Name);
