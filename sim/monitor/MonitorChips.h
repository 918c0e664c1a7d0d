#pragma once
// Chips whose flash the monitor model programs: a Cortex-M target (CortexTarget) with the
// chip's identification registers (what SoC detection reads), its flash and RAM, and a
// MonitorCore behind the debug registers.
//
//   "nrf51"   nRF51 (Cortex-M0): 256 KB flash in 1 KB pages, 16 KB RAM, FICR
//   "efm32g"  EFM32G890F128 (Cortex-M3): 128 KB flash in 512-byte pages, 16 KB RAM
//   "k2x"     Kinetis K22 with FTFA flash (Cortex-M4): 128 KB in 2 KB sectors, 32 KB RAM
//             half below 0x20000000; its MDM-AP at access port 1 (IDR and BASE only)
//
// Timing follows the parts' data sheets (page erase, word program); the probe costs
// 125 us per request and 250 ns per byte on the virtual clock, and real time counts
// between requests (SparseTarget::SetRealTime): a host that waits for the flash does not
// stop it.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CortexTarget.h"
#include "MonitorCore.h"

namespace pvsim::monitor {

struct MonitorChip {
  std::string Name;
  cortexm::CortexVariant Variant;
  FlashGeometry Flash;
  uint32_t WorkArea = 0;  // where a started monitor keeps its mailbox
  // Extra memory regions (RAM below 0x20000000, identification pages).
  std::vector<MemoryRegion> Regions;
  // Identification words, stored at their addresses.
  std::vector<std::pair<uint32_t, uint32_t>> Words;
  // The chip's own access ports besides the AHB-AP (the Kinetis MDM-AP).
  std::vector<cortexm::ExtraAccessPort> AccessPorts;
  uint16_t Device = 0;  // what IDENTIFY reports as the device code
  uint32_t PageEraseUs = 0, ProgramUs = 0;
};

MonitorChip Nrf51Chip();
MonitorChip Efm32gChip();
MonitorChip K2xChip();
// By name ("nrf51", "efm32g", "k2x"); false for others.
bool MonitorChipByName(const std::string& Name, MonitorChip* Out);

// The target for a chip, powered on, its flash erased.
std::unique_ptr<cortexm::CortexTarget> MakeMonitorTarget(const MonitorChip& Chip);
// The monitor core inside a target made by MakeMonitorTarget (null for other targets).
MonitorCore* MonitorOf(TargetModel& Target);

// Adds pvsim's option of these chips (once; later calls do nothing):
//   --flash-chip CHIP   the probe's target is the chip (nrf51, efm32g, k2x)
void RegisterMonitorPvsimOptions();

}  // namespace pvsim::monitor
