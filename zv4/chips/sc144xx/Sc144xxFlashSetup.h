#pragma once
// TEMPORARY: the clock and bus set-up of the chip (until its own header is merged).
#include <cstdint>
void SetupSc144xxClocks(uint32_t Chip, bool Internal, bool Rom);
void SetSc144xxFlashFrequency(bool Internal);
void SetSc144xxInterfaceBits(uint32_t Chip);
