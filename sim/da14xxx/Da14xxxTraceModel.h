#pragma once
// The SoC trace unit of the DA14195/DA14495 model: TRACE_CTRL_REG (0x40050000; bits 4..0
// enable the trace, bit 8 freezes it so that the buffer can be read, bit 9 is set once the
// buffer has wrapped), TRACE_BUFFER_HEAD_REG (0x4005000C, the write position in 16-bit
// units, read-only) and the 8-KB buffer at 0x40052000 of 1024 64-bit entries. The buffer
// reads 0 unless the trace is frozen.
#include <cstdint>

#include "SparseMemory.h"

namespace pvsim {

// The trace unit records one 64-bit entry (as the chip's bus monitors do): at the write
// position, which then moves on by one entry and wraps after the last. Nothing is recorded
// while the trace is off or frozen. False when nothing was recorded.
bool RecordDa14xxxTrace(SparseMemory& Memory, uint64_t Entry);

}  // namespace pvsim
