/*
 * Connects the memory-area and flash-monitor tests to a simulated chip or to QEMU, and ties the
 * host's clock to the simulated one. A chip test calls ConnectChip, which starts the probe,
 * connects, switches clocks and halts the CPU; QEMU runs stay on real time. The module's global
 * state is reset both before and after each test.
 */
#include "MapsTestSupport.h"

#include <lzf.h>
#include <zlib.h>

#include "CpuHooks.h"
#include "RunControl.h"
#include "SwdModule.h"
#if __has_include("QemuTarget.h")
#include "QemuTarget.h"
#endif
#include "TargetAccess.h"
#include "ZvFlashTypes.h"

uint64_t TargetClock::NowNs() {
  return Probe->With([](pvsim::ProbeModel& m) { return m.Sparse()->NowNs(); });
}

void TargetClock::SleepNs(uint64_t Ns) {
  // Sleeping returns at once: it moves the target's time on, so timeouts pass without real
  // waiting.
  Probe->With([&](pvsim::ProbeModel& m) { m.Sparse()->AdvanceNs(Ns); });
}

uint32_t ZlibCheckValue(const uint8_t* Data, uint32_t Length) {
  // crc32 already applies the final inversion, and the XOR undoes it: "123456789" gives 0x340BC6D9
  // instead of 0xCBF43926. Empty data gives 0xFFFFFFFF.
  return uint32_t(crc32(0, Data, Length)) ^ 0xFFFFFFFFu;
}

std::vector<uint8_t> LzfCompress(const std::vector<uint8_t>& Data) {
  std::vector<uint8_t> out(Data.size() + 64);
  const unsigned n = lzf_compress(Data.data(), unsigned(Data.size()), out.data(), unsigned(out.size()));
  out.resize(n);
  return out;
}

std::vector<uint8_t> SampleBytes(uint32_t Length, uint32_t Seed) {
  std::vector<uint8_t> out(Length);
  uint32_t x = Seed * 2654435761u + 1;
  for (uint32_t i = 0; i < Length; ++i) {
    x = x * 1103515245u + 12345u;
    // Every seventh byte is noise, taken from the generator's top bits because its low bits repeat
    // quickly. The others count up once per 13 bytes, which gives the compressor short runs.
    out[i] = (i % 7 == 0) ? uint8_t(x >> 24) : uint8_t(i / 13);
  }
  return out;
}

void ResetMapsModule() {
  MapDeleteAll();
  ResetMonitorState();
  RestoreDefaultMonitorSeams();
  ResetSocDetection();
  ClearFlashTypes();
  MemoryMapEnabled = 1;
}

void MapsTest::SetUp() {
  TargetTest::SetUp();
  ResetMapsModule();
  InstallMapSeams();
}

void MapsTest::UseClockOf(pvsim::VirtualProbe* Probe) {
  // Assigning Clock first would destroy the old source while ClockScope still refers to it.
  ReleaseClock();
  Clock = std::make_unique<TargetClock>(Probe);
  ClockScope = std::make_unique<zvclock::ScopedSource>(Clock.get());
}

void MapsTest::ReleaseClock() {
  // The scope holds a raw pointer to Clock, so it has to go first.
  ClockScope.reset();
  Clock.reset();
}

void MapsTest::TearDown() {
  // The clock reads through a plain probe pointer, so it is released before the base class tears
  // down.
  ReleaseClock();
  ResetMapsModule();
  TargetTest::TearDown();
}

void MapsTest::ConnectChip(const pvsim::monitor::MonitorChip& Chip) {
  ReleaseClock();
  StartProbe("pvsim0", pvsim::monitor::MakeMonitorTarget(Chip));
  // The SWD connect and the Cortex-M module of this build.
  InstallComponents();
  Connect();
  SelectCpuModule();
  // Connecting above still runs on real time; the halt below is the first step on the target's
  // clock.
  UseClockOf(Probes.at(0).get());
  CpuRunControl(kRunHalt);
  Output.Clear();
}

bool MapsTest::ConnectQemu(const std::string& Machine, std::string* Error) {
#if __has_include("QemuTarget.h")
  pvsim::qemu::QemuOptions options;
  options.Machine = Machine;
  std::unique_ptr<pvsim::cortexm::CortexTarget> target = pvsim::qemu::StartQemuTarget(options, Error);
  if (!target) return false;
  StartProbe("pvsim0", std::move(target));
  InstallComponents();
  Connect();
  SelectCpuModule();
  CpuRunControl(kRunHalt);
  // QEMU's FICR leaves the hardware id unset: the part is named by the setting.
  ZvConfig.Soc = kSocNordic;
  Output.Clear();
  return true;
#else
  (void)Machine;
  *Error = "this build has no QEMU backend";
  return false;
#endif
}

std::vector<uint8_t> MapsTest::FlashBytes(uint32_t Address, uint32_t Length) {
  return WithMonitor([&](pvsim::monitor::MonitorCore& m) {
    // The model's flash is indexed from its base, and the range must lie inside it. The bytes are
    // copied out, so the result stays valid after the probe's lock is released.
    const uint32_t base = m.Geometry().Base;
    return std::vector<uint8_t>(m.Flash().begin() + (Address - base),
                                m.Flash().begin() + (Address - base + Length));
  });
}

uint64_t MapsTest::VirtualNs() { return Clock ? Clock->NowNs() : 0; }
