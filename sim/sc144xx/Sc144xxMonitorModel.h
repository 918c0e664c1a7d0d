#pragma once
// The flash monitor of the SC144xx parts, served on the host, for a test of the run control
// on the SDI+ model without execution (the loads run the CR16C monitor programs themselves
// on the executing core; pvsim never starts this stand-in, Zv4 sends it no such image): a stand-in
// image (a tag, the flash kind and the information block with its unpublished mailbox)
// takes the program's place in target RAM. When the core is set
// running at a monitor row's load address with that image there, the portable monitor
// core (firmware/monitor) serves the mailbox as the program would: it publishes the
// mailbox in the information block, keeps the watchdog fed, and programs the part's own
// flash model (the internal flash for kind 11, the SPI flash for kind 20) with the
// semantics of a NOR flash, its operations taking their time on the virtual clock. A halt
// of the core ends it.
#include <cstdint>
#include <vector>

namespace pvsim {

// The stand-in image for a row's flash kind (11 internal, 20 SPI), load address first.
std::vector<uint8_t> Sc144xxMonitorImage(uint8_t Kind);

// Timing of the flash behind the monitor (virtual microseconds), for all parts made after
// the call; tests shorten them.
struct Sc144xxMonitorTiming {
  uint32_t SectorEraseUs = 20'000;
  uint32_t ProgramUs = 20;  // one unit
};
Sc144xxMonitorTiming& Sc144xxMonitorTimes();

// Statistics of the monitor of a target (zero when none ran).
struct Sc144xxMonitorCounts {
  uint32_t Starts = 0, Erases = 0, Programs = 0;
};
class SparseTarget;
Sc144xxMonitorCounts Sc144xxMonitorCountsOf(const SparseTarget& Target);

}  // namespace pvsim
