#pragma once
// A crash dump held in memory: the file parsed into its CPU section, SDI+ section and
// memory sections (sorted by Space, then Address; sections that overlap with the same
// bytes are joined into one, sections that overlap with other bytes refuse the file), and
// the reads an offline target answers from it. Plain C++:
// the parser reads only inside the bytes it is given and reports the first fault.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct CrashdumpSection {
  uint32_t Type = 0, Space = 0, Address = 0;
  std::vector<uint8_t> Data;  // the Size - 16 bytes after the header
  uint32_t FileOffset = 0;    // where its header is in the file
};

struct CrashdumpImage {
  bool HasCpu = false, HasSdi = false;
  CrashdumpSection Cpu, Sdi;
  std::vector<CrashdumpSection> Sections;  // memory, sorted by (Space, Address)
};

// Parses a whole file's bytes into Image: true, or false with Error (the first fault;
// Image then holds nothing usable). Sections of other types are skipped; a tail of at
// most 16 bytes is not looked at. Error "not a valid crashdump file" for a wrong magic; a
// section whose size is below 16 or runs past the end of the file refuses the file.
// What is whole is loaded from a section that is not: a CPU section's whole registers, an
// SDI+ section's whole pairs, a memory section's bytes up to the top of the address space;
// Partial (when given) then tells what was left out, one clause per section, joined by "; ".
// Two memory sections of a space that give other bytes for the same address refuse the
// file: "the memory sections at offsets 0x.. and 0x.. give other bytes at 0x..".
bool ParseCrashdump(const uint8_t* Bytes, size_t Size, CrashdumpImage* Image, std::string* Error,
                    std::string* Partial = nullptr);

// Copies the bytes at Space:Address from the memory sections, section after section while
// they follow one another; returns how many bytes it copied (the rest is for the caller).
uint32_t ReadImageMemory(const CrashdumpImage& Image, uint32_t Space, uint32_t Address, uint8_t* Buffer,
                         uint32_t Length);
// Register n of the CPU section; false when the section lacks it.
bool ImageCpuRegister(const CrashdumpImage& Image, int Reg, uint32_t* Value);
// The value of the SDI+ register pair with that id; 0 when absent.
uint32_t ImageSdiRegister(const CrashdumpImage& Image, uint32_t Id);
