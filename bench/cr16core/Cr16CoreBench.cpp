// The CR16C executor's speed beside GDB's CR16 simulator, in the same run: the corpus's
// long program (elf/bench-loop.elf, a few million instructions) on the executor over plain
// memory and on the simulator (cr16-sim-trace from the toolchain cache, the whole process
// timed, its start-up measured on the shortest program and taken off). Prints instructions
// per second of both and their ratio. Without the simulator it fails: a speed with nothing
// beside it says nothing.
//   bench_cr16core [--prefix DIR] [--rounds N]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "Cr16Program.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point From) { return std::chrono::duration<double>(Clock::now() - From).count(); }

}  // namespace

int main(int argc, char** argv) {
  std::string Prefix = std::getenv("ZV4_CR16_PREFIX") ? std::getenv("ZV4_CR16_PREFIX")
                                                      : std::string(std::getenv("HOME") ? std::getenv("HOME") : "") +
                                                            "/.cache/zv4-cross/cr16";
  int Rounds = 5;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--prefix") && i + 1 < argc) Prefix = argv[++i];
    else if (!std::strcmp(argv[i], "--rounds") && i + 1 < argc) Rounds = std::max(1, std::atoi(argv[++i]));
    else {
      std::fprintf(stderr, "usage: bench_cr16core [--prefix DIR] [--rounds N]\n");
      return 2;
    }
  }
  const std::string Tool = Prefix + "/bin/cr16-sim-trace";
  if (!std::filesystem::exists(Tool)) {
    std::fprintf(stderr,
                 "bench_cr16core: FAILED: the oracle %s is missing; build it with "
                 "firmware/toolchain/build-cr16-toolchain.sh (no comparison without it)\n",
                 Tool.c_str());
    return 1;
  }
  const std::string Program = std::string(CR16_CORPUS) + "/elf/bench-loop.elf";
  const std::string Short = std::string(CR16_CORPUS) + "/elf/trace.elf";

  // The executor.
  uint64_t Instructions = 0;
  double Best = 1e30;
  for (int r = 0; r < Rounds; ++r) {
    pvsim::SparseMemory Memory;
    cr16::MemoryBus Bus(Memory);
    cr16::Core Core(Bus, true);
    std::string Error;
    if (!cr16::LoadProgram(Program, Memory, Core, &Error)) {
      std::fprintf(stderr, "bench_cr16core: %s\n", Error.c_str());
      return 1;
    }
    const auto Start = Clock::now();
    const cr16::RunResult Run = cr16::RunToExit(Core, 1'000'000'000);
    const double T = Seconds(Start);
    if (!Run.Exited) {
      std::fprintf(stderr, "bench_cr16core: the program did not exit on the executor\n");
      return 1;
    }
    Instructions = Run.Steps;
    Best = std::min(Best, T);
  }

  // The simulator: the whole run, less its start-up (the short program's run).
  auto TimeOracle = [&](const std::string& Elf, double* Out) {
    double B = 1e30;
    for (int r = 0; r < Rounds; ++r) {
      std::string Text;
      const auto Start = Clock::now();
      if (!cr16::RunOracle(Tool, {Elf}, &Text) || Text.rfind("exit ", 0) != 0) return false;
      B = std::min(B, Seconds(Start));
    }
    *Out = B;
    return true;
  };
  double OracleLong = 0, OracleShort = 0;
  if (!TimeOracle(Program, &OracleLong) || !TimeOracle(Short, &OracleShort)) {
    std::fprintf(stderr, "bench_cr16core: FAILED: the oracle %s does not run the program to its exit\n", Tool.c_str());
    return 1;
  }
  const double OracleRun = std::max(OracleLong - OracleShort, 1e-6);
  const double Ours = double(Instructions) / Best, Theirs = double(Instructions) / OracleRun;
  std::printf("program                  %s\n", Program.c_str());
  std::printf("instructions             %llu\n", static_cast<unsigned long long>(Instructions));
  std::printf("executor                 %.3f s  %.1f M instructions/s\n", Best, Ours / 1e6);
  std::printf("GDB CR16 simulator       %.3f s  %.1f M instructions/s (start-up %.3f s taken off)\n", OracleRun,
              Theirs / 1e6, OracleShort);
  std::printf("ratio executor/simulator %.2f\n", Ours / Theirs);
  return 0;
}
