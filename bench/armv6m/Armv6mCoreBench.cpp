// The executing Cortex-M cores against real time: the RAM sample runs on the core over plain
// memory for a simulated second at each part's clock (the Cortex-M0 build, firmware/sample/
// m0ram, on the ARMv6-M core; the Cortex-M33 build, m33ram, on the ARMv8-M core of the
// DA1469x); printed are the
// host time that second took, the instructions per host second, and the real-time factor
// (simulated time over host time: below 1 a part's model falls behind the wall clock, as
// pvsim's real-time models follow it).
//   bench_armv6m [--rounds N]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <memory>

#include "Armv6mCore.h"
#include "Armv8mCore.h"
#include "ElfImage.h"

int main(int argc, char** argv) {
  int Rounds = 3;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--rounds") && i + 1 < argc) {
      Rounds = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: bench_armv6m [--rounds N]\n");
      return 2;
    }
  }
  const struct {
    const char* Part;
    uint64_t NsPerCycle;
    const char* Sample;
    bool Armv8m;
  } kClocks[] = {{"DA14xxx, 16 MHz", 62, M0_SAMPLE, false},
                 {"CY4xxx, 24 MHz", 41, M0_SAMPLE, false},
                 {"DA1469x, 32 MHz", 31, M33_SAMPLE, true}};
  for (const auto& Clock : kClocks) {
    double Best = 0;
    uint64_t Retired = 0;
    for (int r = 0; r < Rounds; ++r) {
      pvsim::SparseMemory Memory;
      std::string Error;
      if (!pvsim::LoadElfImage(Clock.Sample, Memory, &Error)) {
        std::fprintf(stderr, "bench_armv6m: %s\n", Error.c_str());
        return 1;
      }
      pvsim::cortexm::CoreProfile Profile;
      Profile.ArmV7M = Clock.Armv8m;
      Profile.HasVtor = Clock.Armv8m;
      std::unique_ptr<pvsim::cortexm::ArchitecturalCore> Made;
      if (Clock.Armv8m)
        Made = std::make_unique<pvsim::armv8m::Armv8mCore>(Memory, Profile);
      else
        Made = std::make_unique<pvsim::armv6m::Armv6mCore>(Memory, Profile);
      pvsim::cortexm::ArchitecturalCore& Core = *Made;
      // Started as a debugger starts the sample: MSP and PC from its vector table in RAM.
      Core.WriteCoreRegister(pvsim::cortexm::kRegMsp, Memory.Peek32(0x20000000));
      Core.WriteCoreRegister(pvsim::cortexm::kRegXpsr, 0x01000000);
      Core.WriteCoreRegister(pvsim::cortexm::kRegPc, Memory.Peek32(0x20000004));
      Core.SetNsPerCycle(Clock.NsPerCycle);
      const auto From = std::chrono::steady_clock::now();
      Core.Advance(1000000000ull);
      const double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - From).count();
      if (Core.LockedUp() || Core.Halted()) {
        std::fprintf(stderr, "bench_armv6m: the sample stopped (locked up or halted)\n");
        return 1;
      }
      if (r == 0 || Seconds < Best) Best = Seconds;
      Retired = Core.Retired();
    }
    std::printf("%-16s one simulated second in %.3f s of host time: %.1f M instructions/s, real-time factor %.2f\n",
                Clock.Part, Best, double(Retired) / Best / 1e6, 1.0 / Best);
  }
  return 0;
}
