#pragma once
// The command "df" (Dump symbol to file): with a size, target memory as hexadecimal lines
// labelled with the symbols that hold them, into "memdump.txt"; without one, the type tree
// of the symbol at the address, with the live address of every member, element and
// pointed-to object, into "<symbol>.tree". Both in the working folder. GUI thread only.
#include <cstdint>
#include <cstdio>
#include <string>

#include "Sdb.h"

void DumpSymbolToFile(int32_t Kind, uint32_t Value, uint32_t Size);
void DumpMemoryToFile(int32_t Kind, uint32_t Value, uint32_t Size);
void DumpSymbolTree(int32_t Kind, uint32_t Value);

// The lines of DumpMemoryToFile and DumpSymbolTree, written to an open file. The memory
// lines take their bytes through Reader (ReadViewBytes: a byte that could not be read shows
// as "??") and end early when the work is asked to stop or the link stopped answering: the
// bytes left (0 when all were written).
class TargetReader;
uint32_t DumpMemoryLines(std::FILE* File, TargetReader& Reader, int32_t Kind, uint32_t Value, uint32_t Remaining);
void DumpTypeNode(std::FILE* File, int32_t Level, SdbSymbol* Symbol, const char* Name, int32_t Kind,
                  uint32_t Address, int32_t Type);
void DumpTreeLine(std::FILE* File, int32_t Level, const char* Name, uint32_t Address, uint32_t Size,
                  const char* Tag);

// The tree file's name for a symbol name: "%s.tree" with every path separator and drive
// colon replaced, leading dots dropped and the name cut to 100 characters ("symbol" when
// nothing is left), so that the file lands in the working folder whatever the name holds.
std::string TreeFileName(const char* SymbolName);
