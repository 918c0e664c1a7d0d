#pragma once
// Target identification from the JTAG device id, and the fix-up that reconfigures the
// debugger for the identified CPU.
#include <cstddef>
#include <cstdint>

#include "ZvRegistry.h"

struct IdentifiedRange {
  uint32_t Space;
  uint32_t Address;
};
extern uint32_t IdentifiedCpu;  // CpuType; 9 when unknown
extern IdentifiedRange IdentifiedRamStart, IdentifiedRamEnd;  // inclusive
// Called when an identification found the part's RAM (the RAM test takes it as its range).
extern ZvHookList<> RamRangeIdentified;

// Appends the description of Id to Text (Size bytes with the terminator), sets
// IdentifiedCpu and the RAM range, and warns in the output window when the identified CPU
// differs from the configured one.
void DescribeJtagId(uint32_t Id, char* Text, size_t Size);
// The ARM core part of the description; returns the CPU type of the family.
uint32_t DescribeArmCore(uint32_t Id, char* Text, size_t Size);
// The link "Zv4:FixCpuMismatch": configure for IdentifiedCpu, empty the maps, restart.
void FixCpuMismatch();
// The attached chip's number as chip support answers it (AttachedChipNumber of
// TargetSteps.h), for callers that do not take the registry's header.
uint32_t AttachedChip();
