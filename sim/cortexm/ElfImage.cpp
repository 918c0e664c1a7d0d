/*
 * Reads an ELF file whole, checks its header, then copies its loadable segments into the given
 * memory. A first pass bounds-checks and collects the segments and a second one loads them, so a
 * bad segment late in the table cannot leave a half-loaded image.
 */
#include "ElfImage.h"

#include <elf.h>

#include <cstring>
#include <vector>

#include "SafeFile.h"

namespace pvsim {

bool LoadElfImage(const std::string& Path, SparseMemory& Memory, std::string* Error, uint32_t* Entry,
                  bool* LoadsZero) {
  // Through the one reader: a plain file only, looked at before it is opened (a pipe or a
  // device named as the image is neither opened nor waited on), read up to a bound.
  std::string Bytes;
  safefile::ReadOptions How;
  How.FollowLink = true;
  if (const int Err = safefile::ReadFile(Path, kMaxElfImageSize, &Bytes, How)) {
    *Error = "cannot open \"" + Path + "\": " + safefile::ReadErrorText(Err);
    return false;
  }
  const std::vector<uint8_t> F(Bytes.begin(), Bytes.end());
  Elf32_Ehdr H;
  if (F.size() < sizeof H || std::memcmp(F.data(), ELFMAG, SELFMAG) != 0) {
    *Error = "\"" + Path + "\" is no ELF file";
    return false;
  }
  std::memcpy(&H, F.data(), sizeof H);
  // The entry size must match because the loop below steps through the table by sizeof P.
  if (H.e_ident[EI_CLASS] != ELFCLASS32 || H.e_ident[EI_DATA] != ELFDATA2LSB ||
      H.e_phentsize != sizeof(Elf32_Phdr)) {
    *Error = "\"" + Path + "\" is no 32-bit little-endian ELF file";
    return false;
  }
  std::vector<Elf32_Phdr> Segments;
  for (uint32_t i = 0; i < H.e_phnum; ++i) {
    Elf32_Phdr P;
    // Summed in 64 bits: in 32 bits, 0xFFFFFFF0 + 32 would wrap to 0x10 and pass the size check.
    const uint64_t At = uint64_t(H.e_phoff) + uint64_t(i) * sizeof P;
    if (At + sizeof P > F.size()) {
      *Error = "\"" + Path + "\": program headers past the end of the file";
      return false;
    }
    std::memcpy(&P, F.data() + At, sizeof P);
    // Zero-fill is not written, neither for segments without file bytes nor for a p_memsz beyond
    // p_filesz.
    if (P.p_type != PT_LOAD || P.p_filesz == 0) continue;
    if (uint64_t(P.p_offset) + P.p_filesz > F.size()) {
      *Error = "\"" + Path + "\": a segment runs past the end of the file";
      return false;
    }
    Segments.push_back(P);
  }
  for (const Elf32_Phdr& P : Segments) Memory.Load(P.p_paddr, F.data() + P.p_offset, P.p_filesz);
  if (Entry) *Entry = H.e_entry;
  if (LoadsZero) {
    *LoadsZero = false;
    for (const Elf32_Phdr& P : Segments) *LoadsZero = *LoadsZero || P.p_paddr == 0;
  }
  return true;
}

}  // namespace pvsim
