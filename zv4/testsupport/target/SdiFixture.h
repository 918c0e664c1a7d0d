#pragma once
// The target layer against the virtual probe's SDI+ model (sim/sdi): a CR16C over the SDI+
// debug module, without synchronisation waits. Users link zv_sim_sdi.
#include <memory>
#include <ostream>
#include <vector>

#include "SdiTarget.h"
#include "TargetFixture.h"

namespace pvsim {
inline std::ostream& operator<<(std::ostream& O, const SdiTarget::RegisterAccess& A) {
  return O << (A.Write ? "W" : "R") << int(A.Reg) << "=" << std::hex << A.Value << std::dec;
}
}  // namespace pvsim

// The project of the SDI+ tests: a CR16C over SDI+, 24-bit addresses, no synchronisation.
inline void ConfigureCr16OverSdi() {
  ZvConfig.Cpu = kCpuCr16c;
  ZvConfig.DebugModule = kModuleSdi;
  ZvConfig.MaxAddress = 0xFFFFFF;
  ZvConfig.SdiSyncFlags = 8;
}

class SdiTargetTest : public TargetTest {
 protected:
  using Access = pvsim::SdiTarget::RegisterAccess;
  // The components installed, the project set, a probe with the SDI+ model started.
  void SetUp() override {
    TargetTest::SetUp();
    ResetRegistries();
    InstallComponents();
    ConfigureCr16OverSdi();
    StartProbe("pvsim0", std::make_unique<pvsim::SdiTarget>());
  }
  void TearDown() override {
    SdiAccess = kDefaultSdiAccess;
    TargetTest::TearDown();
  }
  // Runs Fn on the model under the probe's lock.
  template <typename F>
  auto Model(F&& Fn) {
    return WithTarget([&](pvsim::SparseTarget& T) { return Fn(dynamic_cast<pvsim::SdiTarget&>(T)); });
  }
  std::vector<Access> Trace() {
    return Model([](pvsim::SdiTarget& T) { return T.RegisterAccesses(); });
  }
  std::vector<uint8_t> Instructions() {
    return Model([](pvsim::SdiTarget& T) { return T.Instructions(); });
  }
  void ClearTrace() {
    Model([](pvsim::SdiTarget& T) { T.ClearTrace(); });
  }
};
