// The ARMv8-M core against QEMU's Cortex-M33 (the mps2-an505 machine, Secure state): each
// program of the corpus starts from the reset vector on both and runs one instruction at a
// time; after every step all core registers (R0-R12, SP, LR, PC, xPSR with the IT state)
// must agree, and at the end the corpus's 16 KiB of RAM. The corpus: C compiled for the
// Cortex-M33 at -O0, -O1, -O2 and -Os (and the ARMv6-M corpus's C at -O2), an assembly
// program of the forms compiled C seldom has, HardFaults (an SVC in the SVC handler, a
// branch that clears the Thumb bit, an unaligned LDM) and the stack limits (every way an
// instruction moves SP, to the limit and past it).
#include <gtest/gtest.h>

#include "Armv8mCore.h"
#include "CoreOracle.h"

using namespace pvsim;
using pvsim::armv8m::Armv8mCore;
using pvsim::oracle::Program;

namespace {

constexpr uint32_t kCode = 0x10000000, kRam = 0x38000000, kRamSize = 16 * 1024;

std::string Corpus(const std::string& Name) { return std::string(ARMV8M_CORPUS) + "/elf/" + Name + ".elf"; }

// The machine's memory as far as the corpus reaches it: code at the Secure alias of its
// first SSRAM, data and stack in its second; nothing elsewhere.
void MapAn505(SparseMemory& M) {
  M.SetDefaultKind(RegionKind::Unmapped);
  M.AddRegion({kCode, 0x10000, RegionKind::Ram, "ssram1"});
  M.AddRegion({kRam, kRamSize, RegionKind::Ram, "ssram2"});
}

cortexm::CoreProfile CortexM33Profile() {
  cortexm::CoreProfile P;
  P.Dsp = true;
  P.PriorityBits = 8;  // QEMU's NVIC implements all eight
  return P;
}

class Armv8mOracle : public testing::TestWithParam<Program> {};

TEST_P(Armv8mOracle, EveryStepAgreesWithQemu) {
  const std::string Elf = Corpus(GetParam().Name);
  SparseMemory Mem;
  MapAn505(Mem);
  std::string Error;
  ASSERT_TRUE(LoadElfImage(Elf, Mem, &Error)) << Error;
  Armv8mCore Core(Mem, CortexM33Profile());
  // The machine's Secure vector table is at the start of its code.
  Core.SetResetVectorTable(kCode);
  Core.Reset(false);
  oracle::StepAgainstQemu({"mps2-an505", {"-cpu", "cortex-m33"}, kRam, kRamSize}, Elf, GetParam(), Mem, Core);
}

INSTANTIATE_TEST_SUITE_P(Corpus, Armv8mOracle,
                         testing::Values(Program{"thumb2-O0", "done"}, Program{"thumb2-O1", "done"},
                                         Program{"thumb2-O2", "done"}, Program{"thumb2-Os", "done"},
                                         Program{"forms", "done"},
                                         Program{"memory-O2", "done"}, Program{"divide-O2", "done"},
                                         Program{"system-O2", "done"}, Program{"escalate-O2", "fault"},
                                         Program{"invstate-O2", "fault", 1}, Program{"unaligned-Os", "fault", 1},
                                         Program{"stacklimit", "done", 10}, Program{"itsvc", "fault", 1}),
                         oracle::TestName);

}  // namespace
