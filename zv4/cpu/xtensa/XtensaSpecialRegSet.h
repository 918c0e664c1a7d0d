#pragma once
// The special registers the register views read by default (the Zv4.ini key XocdSr's
// default): every named register, less those the detected kind of target lacks.
#include <bitset>
#include <cstdint>

std::bitset<256> DefaultXtensaSpecialRegs(uint32_t Kind);
