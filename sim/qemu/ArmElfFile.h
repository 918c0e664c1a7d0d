#pragma once
// The firmware file of a QEMU machine: the loadable segments of a little-endian 32-bit ARM
// ELF file, read from its bytes.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace pvsim::qemu {

// Takes one segment (its load address and file bytes); false with the reason in *Error
// when it cannot be loaded.
using ElfSegmentLoader =
    std::function<bool(uint32_t Address, const uint8_t* Bytes, uint32_t Length, std::string* Error)>;

// Hands every PT_LOAD segment with file bytes of File to Load, in the order of the program
// headers. False with the reason (File's name is Path) when File is no such ELF file, a
// header or segment lies past its end, Load refuses a segment (the segments before it stay
// loaded), or no segment was loaded.
bool LoadArmElfSegments(const std::vector<uint8_t>& File, const std::string& Path, const ElfSegmentLoader& Load,
                        std::string* Error);

}  // namespace pvsim::qemu
