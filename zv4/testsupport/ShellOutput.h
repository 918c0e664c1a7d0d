#pragma once
// What an outside tool prints, for tests that compare with it: a command's standard output,
// and the line rows readelf decodes from an ELF file's line table.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

inline std::string ShellOutput(const std::string& Command) {
  std::string Out;
  if (FILE* P = popen(Command.c_str(), "r")) {
    char B[4096];
    size_t N;
    while ((N = fread(B, 1, sizeof B, P)) > 0) Out.append(B, N);
    pclose(P);
  }
  return Out;
}

struct DecodedLineRow {
  int Line = 0;
  uint32_t Address = 0;
};

// The rows of one source file (as readelf names it) in readelf's decoded line table.
inline std::vector<DecodedLineRow> DecodedLineRows(const std::string& Elf, const std::string& File) {
  std::vector<DecodedLineRow> Rows;
  FILE* P = popen(("readelf --debug-dump=decodedline " + Elf).c_str(), "r");
  if (!P) return Rows;
  char Text[512];
  while (std::fgets(Text, sizeof Text, P)) {
    char Name[128];
    int Line = 0;
    unsigned Address = 0;
    if (std::sscanf(Text, "%127s %d 0x%x", Name, &Line, &Address) == 3 && File == Name) Rows.push_back({Line, Address});
  }
  pclose(P);
  return Rows;
}
