#pragma once
// Register reads and writes of a fixed width (16 or 32 bits), as the windows are given
// them, so that their logic runs on a snapshot as well as on the target (through the SWD
// operations of Da14xxxChip.h). GUI thread only.
#include <cstdint>
#include <functional>

using RegisterReader = std::function<uint32_t(uint32_t Address)>;
using RegisterWriter = std::function<void(uint32_t Address, uint32_t Value)>;
RegisterReader Da14xxxTargetReader(uint32_t WidthBits);
RegisterWriter Da14xxxTargetWriter(uint32_t WidthBits);
// Length bytes from Address in one SWD read (0xEE where nothing answered).
void Da14xxxReadBlock(uint32_t Address, void* Buffer, uint32_t Length);
