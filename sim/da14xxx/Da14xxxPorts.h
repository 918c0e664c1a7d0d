#pragma once
// The pin levels of a port of the DA14xxx and DA1469x models as other blocks see them: a
// block that drives something from a pin (the SPI flash's chip select) watches the port's
// Data register.
#include <cstdint>
#include <functional>

#include "SparseTarget.h"

namespace pvsim {

// Fn gets the port's Data register (its pin levels) after every bus write that reached
// the port's Data, Set or Reset register. The watch lasts as long as the target's ports;
// false when the target has no port with that Data register (the block attached later
// than "ports", or on another family).
bool WatchDa14xxxPort(const SparseTarget& Target, uint32_t DataAddress,
                      std::function<void(uint32_t Levels)> Fn);

}  // namespace pvsim
