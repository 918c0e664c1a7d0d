#pragma once
// The memory areas, the flash monitor and SoC detection against a virtual probe served in
// the test's own process, reached through the real MirkApi.so. Targets are the Cortex-M
// model with the flash-monitor core (sim/monitor) or the plain sparse target.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Clock.h"
#include "MonitorChips.h"
#include "TargetFixture.h"
#include "ZvFlashMonitor.h"
#include "ZvMap.h"
#include "ZvSoc.h"

// The host's clock follows the virtual clock of a probe's target: time passes only as the
// target is accessed, or when the host sleeps (which moves the target's clock on).
class TargetClock : public zvclock::Source {
 public:
  explicit TargetClock(pvsim::VirtualProbe* Probe) : Probe(Probe) {}
  uint64_t NowNs() override;
  void SleepNs(uint64_t Ns) override;

 private:
  pvsim::VirtualProbe* Probe;
};

// zlib's CRC-32 without its final inversion (the suite's check value).
uint32_t ZlibCheckValue(const uint8_t* Data, uint32_t Length);
// liblzf's compressor: the stream, or empty when it did not shrink the data.
std::vector<uint8_t> LzfCompress(const std::vector<uint8_t>& Data);
// Bytes that compress somewhat (a counter with noise).
std::vector<uint8_t> SampleBytes(uint32_t Length, uint32_t Seed);

// Everything of this module back to the state of a fresh process.
void ResetMapsModule();

class MapsTest : public TargetTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A probe with the monitor chip's target, connected through the SWD module with the
  // Cortex-M module installed, the CPU halted, the host's clock on the target's virtual
  // clock.
  void ConnectChip(const pvsim::monitor::MonitorChip& Chip);
  // A probe whose Cortex-M runs in QEMU's Machine (the real monitor images run there),
  // connected like a chip, the Soc setting at Nordic; false with the reason when QEMU
  // cannot be started. The host keeps the real clock.
  bool ConnectQemu(const std::string& Machine, std::string* Error);
  // Runs Fn on the chip's monitor model under the probe's lock.
  template <typename F>
  auto WithMonitor(F&& Fn) {
    return Probes.at(0)->With([&](pvsim::ProbeModel& m) {
      return Fn(*pvsim::monitor::MonitorOf(m.Target()));
    });
  }
  // Flash contents as the model holds them.
  std::vector<uint8_t> FlashBytes(uint32_t Address, uint32_t Length);
  uint64_t VirtualNs();

  // The debugger's clock follows Probe's target; ReleaseClock goes back to the real clock.
  // A clock never outlives its probe: a test that ends its probe and starts another
  // releases the old clock before anything can read it.
  void UseClockOf(pvsim::VirtualProbe* Probe);
  void ReleaseClock();

  ScopedPrintCapture Output;
  std::unique_ptr<TargetClock> Clock;
  std::unique_ptr<zvclock::ScopedSource> ClockScope;
};
