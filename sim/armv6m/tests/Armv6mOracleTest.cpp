// The ARMv6-M core against QEMU's Cortex-M0 (the microbit machine): each program of the
// corpus starts from the reset vector on both and runs one instruction at a time (QEMU's
// gdb stub steps one, the core steps one); after every step all core registers (R0-R12,
// SP, LR, PC, xPSR) must agree, and at the end the whole 16 KiB of SRAM.
#include <gtest/gtest.h>

#include "Armv6mCore.h"
#include "CoreOracle.h"

using namespace pvsim;
using pvsim::armv6m::Armv6mCore;
using pvsim::oracle::Program;

namespace {

constexpr uint32_t kRam = 0x20000000, kRamSize = 16 * 1024;

std::string Corpus(const std::string& Name) { return std::string(ARMV6M_CORPUS) + "/elf/" + Name + ".elf"; }

// The memory map of the microbit's part as far as the corpus reaches it: flash from 0,
// 16 KiB of SRAM, nothing elsewhere (an access there faults).
void MapMicrobit(SparseMemory& M) {
  M.SetDefaultKind(RegionKind::Unmapped);
  M.AddRegion({0x00000000, 0x40000, RegionKind::Rom, "flash"});
  M.AddRegion({kRam, kRamSize, RegionKind::Ram, "sram"});
}

cortexm::CoreProfile CortexM0Profile() {
  cortexm::CoreProfile P;
  P.ArmV7M = false;
  P.HasVtor = false;
  P.PriorityBits = 2;
  return P;
}

class Armv6mOracle : public testing::TestWithParam<Program> {};

TEST_P(Armv6mOracle, EveryStepAgreesWithQemu) {
  const std::string Elf = Corpus(GetParam().Name);
  SparseMemory Mem;
  MapMicrobit(Mem);
  std::string Error;
  ASSERT_TRUE(LoadElfImage(Elf, Mem, &Error)) << Error;
  Armv6mCore Core(Mem, CortexM0Profile());
  oracle::StepAgainstQemu({"microbit", {}, kRam, kRamSize}, Elf, GetParam(), Mem, Core);
}

INSTANTIATE_TEST_SUITE_P(Corpus, Armv6mOracle,
                         testing::Values(Program{"arith", "done"}, Program{"arith-os", "done"},
                                         Program{"memory", "done"}, Program{"memory-os", "done"},
                                         Program{"divide", "done"}, Program{"divide-os", "done"},
                                         Program{"system", "done"}, Program{"system-os", "done"},
                                         Program{"fault", "fault", 1}, Program{"fault-os", "fault", 1},
                                         Program{"escalate", "fault"}, Program{"escalate-os", "fault"},
                                         Program{"invstate", "fault", 1}, Program{"invstate-os", "fault", 1},
                                         Program{"busfault", "fault", 1}, Program{"busfault-os", "fault", 1},
                                         Program{"forms", "done"}),
                         oracle::TestName);

}  // namespace
