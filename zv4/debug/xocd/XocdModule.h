#pragma once
// The XOCD debug module (debug module 7): an Xtensa core through its On-Chip Debug port.
// All target work goes through XocdAccess (TargetAccess.h), which ConnectXocd fills with
// the probe library's XOCD and QCA SPI operations (probe kinds 6 and 255) or with the
// harmless defaults (reads 0, memory and SPI reads 0xEE, writes nothing). GUI thread only.
#include <cstdint>

// OCD TAP register 24: the Debug Output Status Register and its bits. A value with any of
// bits 4..7 set means the link is broken.
constexpr uint32_t kXocdDosr = 24;
constexpr uint32_t kDosrNextDi = 0x01, kDosrException = 0x02, kDosrInOcdMode = 0x04,
                   kDosrDodReady = 0x08, kDosrReserved = 0xF0;

// The connect routine of debug module 7: the probe's operations and the identification
// (then the OCD link reset), true when a target answered; otherwise the defaults and false.
bool ConnectXocd();
