#pragma once
// zvtool: a command-line front end to the suite's own readers and decoders, for checks
// against outside tools and for users. Each sub-command lives in its own file and
// registers itself here.
#include <functional>
#include <string>
#include <vector>

struct ZvToolCommand {
  const char* Name;   // first word on the command line ("sdb", "crc32", "disasm")
  const char* Usage;  // one usage line for the help text
  // Gets the words after the name; returns the exit code.
  std::function<int(const std::vector<std::string>& Args)> Run;
};

// Registers a command at static-initialisation time:
//   static ZvToolRegistrar reg({"crc32", "crc32 FILE", &Crc32Main});
struct ZvToolRegistrar {
  explicit ZvToolRegistrar(ZvToolCommand Command);
};

const std::vector<ZvToolCommand>& ZvToolCommands();
