#pragma once
// Target memory through checked ranges: what the commands, the dialogs and the remote
// requests write and read with. A range that passed ParseTargetRange or CheckTargetRange
// (ZvAddressExpr.h) is in a space the connected CPU has and inside it; these go through the
// mapped memory access (TargetMemory.h), so memory areas take their own parts. GUI thread.
#include <cstdint>

#include "ZvTargetRange.h"

// Writes Range.Length() bytes of Data. False when any piece failed (or the range is none).
bool WriteRange(const TargetRange& Range, const void* Data);
// Writes Value into a range of 1, 2 or 4 bytes, in target byte order. False when the write
// failed or the range has another length.
bool WriteRangeValue(const TargetRange& Range, uint32_t Value);
// Reads Range.Length() bytes into Buffer; unreadable bytes read as 0xEE.
void ReadRange(const TargetRange& Range, void* Buffer);
