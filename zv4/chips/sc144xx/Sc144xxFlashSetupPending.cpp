// Stand-ins for the clock and bus set-up until it is part of this folder: they do nothing,
// and the real functions replace them at link time.
#include "Sc144xxFlashSetup.h"

__attribute__((weak)) void SetupSc144xxClocks(uint32_t, bool, bool) {}
__attribute__((weak)) void SetSc144xxFlashFrequency(bool) {}
__attribute__((weak)) void SetSc144xxInterfaceBits(uint32_t) {}
