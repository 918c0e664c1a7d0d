// Writes the UBROF seed files of the fuzzer into a folder: the sample file with every record
// kind in both type-number encodings, and small files of one module each.
#include <cstdio>
#include <fstream>
#include <string>

#include "UbrofSamples.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  auto write = [&](const char* Name, const UbrofWriter& W) {
    std::ofstream(dir + "/" + Name, std::ios::binary) << W.Data();
  };
  write("ubrof-v8.dbg", ubrof_samples::Sample(8));
  write("ubrof-v10.dbg", ubrof_samples::Sample(10));
  UbrofWriter small;
  small.U8(0xA5);
  small.Fill(6);
  small.VersionRecord(10);
  uint32_t n = small.Name("f");
  uint32_t s = small.Struct("s", 4, {{0, "a", 6}});
  small.Module(1, "m");
  small.Source(0, "m.c");
  small.SegmentPart(1, 0x1000);
  small.Symbol(1, 0x1000, n, small.Pointer(s));
  small.Line(1, 1, 1, 2, 14);
  small.BeginBlock(n);
  small.Symbol(7, 8, n, 6);
  small.Code(ubrof_samples::Bytes(20, 1));
  small.EndBlock();
  small.EndModule();
  write("ubrof-small.dbg", small);
  return 0;
}
