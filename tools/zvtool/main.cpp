#include <cstdio>
#include <cstring>

#include "ZvToolCommand.h"
#include "ProgramStart.h"

namespace {
std::vector<ZvToolCommand>& Registry() {
  static std::vector<ZvToolCommand> commands;
  return commands;
}

int Usage(FILE* Out) {
  std::fprintf(Out, "usage: zvtool COMMAND ...\n");
  for (const auto& c : Registry()) std::fprintf(Out, "  zvtool %s\n", c.Usage);
  return Out == stdout ? 0 : 2;
}
}  // namespace

ZvToolRegistrar::ZvToolRegistrar(ZvToolCommand Command) { Registry().push_back(std::move(Command)); }

const std::vector<ZvToolCommand>& ZvToolCommands() { return Registry(); }

int main(int argc, char** argv) {
  PlatformProgramStart();
  if (argc < 2) return Usage(stderr);
  if (!std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "--help")) return Usage(stdout);
  for (const auto& c : Registry()) {
    if (std::strcmp(c.Name, argv[1]) == 0) {
      std::vector<std::string> args(argv + 2, argv + argc);
      const int result = c.Run(args);
      // Output that could not be written whole (a reader that went away, a full disk) is a
      // failure of its own, said in one line.
      if (!PlatformOutputWritten("zvtool") && result == 0) return 1;
      return result;
    }
  }
  std::fprintf(stderr, "zvtool: unknown command '%s'\n", argv[1]);
  return Usage(stderr);
}
