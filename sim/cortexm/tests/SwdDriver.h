#pragma once
// The debugger's side of the model tests that run a program on a Cortex-M core: 32-bit
// reads and writes over SWD that must go through whole, the core's registers through
// DCRSR/DCRDR, and a halted core started at an address in Thumb state.
#include <gtest/gtest.h>

#include "CortexTarget.h"
#include "TargetModel.h"

namespace pvsim::cortexm_tests {

constexpr uint32_t kDebugKey = 0xA05F0000, kCDebugEn = 1, kCHalt = 2, kSHalt = 1u << 17;

struct SwdDriver {
  TargetModel* Target = nullptr;
  uint32_t Rd(uint32_t A) {
    uint32_t done = 0;
    const uint32_t v = ReadWord32(*Target, MemSpace::Swd, A, &done);
    EXPECT_EQ(done, 4u);
    return v;
  }
  void Wr(uint32_t A, uint32_t V) { EXPECT_EQ(WriteWord32(*Target, MemSpace::Swd, A, V), 4u); }
  uint32_t CoreRegister(uint32_t Sel) {
    Wr(cortexm::kDcrsr, Sel);
    return Rd(cortexm::kDcrdr);
  }
  bool Halted() { return Rd(cortexm::kDhcsr) & kSHalt; }
  void Halt() { Wr(cortexm::kDhcsr, kDebugKey | kCDebugEn | kCHalt); }
  // The halted core resumes at Pc (Thumb state, its debug events cleared).
  void StartAt(uint32_t Pc) {
    Wr(cortexm::kDcrdr, Pc);
    Wr(cortexm::kDcrsr, (1u << 16) | cortexm::kRegPc);
    Wr(cortexm::kDcrdr, 0x01000000);
    Wr(cortexm::kDcrsr, (1u << 16) | cortexm::kRegXpsr);
    Wr(cortexm::kDfsr, 0x1F);
    Wr(cortexm::kDhcsr, kDebugKey | kCDebugEn);
  }
};

}  // namespace pvsim::cortexm_tests
