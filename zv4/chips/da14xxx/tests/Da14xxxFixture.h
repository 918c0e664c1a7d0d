#pragma once
// The chip tests of this folder: Zv4's target layer connected over the real MirkApi.so to
// a virtual probe served in the test's own process, whose target is a chip model of
// sim/da14xxx (MakeDa14xxxTarget). The SWD and Cortex-M modules are installed, the CPU is
// halted, the host's clock follows the target's virtual clock, and the detectors and hook
// sets of these families are in place.
#include <string>
#include <vector>

#include "Da14xxxChip.h"
#include "Da14xxxTarget.h"
#include "MapsTestSupport.h"
#include "RunControl.h"

class Da14xxxTest : public MapsTest {
 protected:
  // A probe with the chip model of Family ("da14xxx", "da1458x", "da1469x", "cy4xxx").
  void ConnectSoc(const std::string& Family, uint32_t Chip) {
    ReleaseClock();
    std::string error;
    auto target = pvsim::MakeDa14xxxTarget(Family, Chip, &error);
    ASSERT_TRUE(target) << error;
    StartProbe("pvsim0", std::move(target));
    InstallComponents();
    InstallDa14xxxFamilies();
    Connect();
    SelectCpuModule();
    UseClockOf(Probes.at(0).get());
    CpuRunControl(0);
    Output.Clear();
  }

  // Runs Fn on the chip model under the probe's lock.
  template <typename F>
  auto WithSoc(F&& Fn) {
    return Probes.at(0)->With(
        [&](pvsim::ProbeModel& m) { return Fn(*pvsim::AsDa14xxx(m.Target())); });
  }
  uint32_t Peek32(uint32_t Address) {
    return WithSoc([&](pvsim::Da14xxxTarget& t) { return t.Memory(pvsim::MemSpace::Swd).Peek32(Address); });
  }
  void Poke32(uint32_t Address, uint32_t Value) {
    WithSoc([&](pvsim::Da14xxxTarget& t) { t.Memory(pvsim::MemSpace::Swd).Poke32(Address, Value); });
  }
  uint16_t Peek16(uint32_t Address) { return uint16_t(Peek32(Address & ~3u) >> (8 * (Address & 2))); }
  void Poke16(uint32_t Address, uint16_t Value) {
    WithSoc([&](pvsim::Da14xxxTarget& t) {
      t.Memory(pvsim::MemSpace::Swd).Load(Address, {uint8_t(Value), uint8_t(Value >> 8)});
    });
  }
  // The memory writes (address, first data word) within [From, To), oldest first.
  std::vector<std::pair<uint32_t, uint32_t>> WritesIn(uint32_t From, uint32_t To) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const pvsim::AccessRecord& r : Accesses(pvsim::AccessOp::MemWrite))
      if (r.Address >= From && r.Address < To) out.emplace_back(r.Address, r.Value);
    return out;
  }
};
