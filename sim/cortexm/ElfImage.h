#pragma once
// Program images for the simulated targets: the loadable segments of a 32-bit
// little-endian ELF file, put into a target's memory at their load addresses.
#include <cstdint>
#include <string>

#include "SparseMemory.h"

namespace pvsim {

// The largest image file read (far above any image a simulated target holds).
constexpr size_t kMaxElfImageSize = size_t(256) << 20;

// Loads every PT_LOAD segment with file bytes at its physical (load) address. False with
// the reason when the file cannot be read or is no such ELF file; nothing is loaded then.
// Entry, when given, gets the file's entry address; LoadsZero whether a segment covers 0.
bool LoadElfImage(const std::string& Path, SparseMemory& Memory, std::string* Error, uint32_t* Entry = nullptr,
                  bool* LoadsZero = nullptr);

}  // namespace pvsim
