#pragma once
// A mapped read of target memory that says whether it worked: the bytes that no memory
// area holds are read raw through the debug module, whose answer counts; the bytes of an
// area go through the area's own read (which gives its fill for what it cannot reach).
// The memory transfers and the RAM test use it so that a failed read is never taken for
// data. GUI thread only.
#include <cstdint>

bool ReadTargetMemoryChecked(int32_t Space, uint32_t Address, void* Buffer, uint32_t Length);
