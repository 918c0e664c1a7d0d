#pragma once
// The EJTAG debug module (debug module 6) of MIPS M14K cores: its connect routine fills
// EjtagAccess (TargetAccess.h) with the probe's EJTAG operations, or with defaults that
// read 0 and fill memory with 0xEE, and it keeps the last processor-access error the
// probe reported (event 1032). GUI thread only, except where said.
#include <cstdint>

// EJTAG TAP registers read through EjtagReadJtag.
constexpr uint32_t kEjtagControlRegister = 10;  // ECR: bit 3 (BrkSt) set in debug mode
constexpr uint32_t kEjtagPcSample = 20;
constexpr uint32_t kEjtagBrkSt = 0x8;

// Probe kinds 6 and 255: the probe wrappers, then IdentifyTarget and the probe's EJTAG link
// reset; true when the target was identified. Any other kind: the defaults, false.
bool ConnectEjtag();

// The last failed processor access: Method (0 none) and the target address.
struct EjtagAccessErrorRecord {
  uint32_t Method;
  uint32_t Address;
};
extern EjtagAccessErrorRecord EjtagAccessError;

// Runs when event 1032 is dispatched: overwrites the kept error (no repaint).
void StoreEjtagAccessError(uint32_t Method, uint32_t Address);
// "Null", "Read32", ... "WriteCpuRegs"; "<unknown>" for other codes.
const char* EjtagAccessMethodName(uint32_t Method);
