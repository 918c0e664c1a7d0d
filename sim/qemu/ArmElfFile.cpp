/*
 * Checks the file header, then walks the program headers once and passes loadable segments
 * straight from the file buffer to the caller's callback. Offsets are checked against the file
 * size before the bytes behind them are read.
 */
#include "ArmElfFile.h"

#include <elf.h>

#include <cstring>

namespace pvsim::qemu {

bool LoadArmElfSegments(const std::vector<uint8_t>& F, const std::string& Path, const ElfSegmentLoader& Load,
                        std::string* Error) {
  Elf32_Ehdr H;
  if (F.size() < sizeof H || memcmp(F.data(), ELFMAG, SELFMAG) != 0) {
    *Error = Path + " is not an ELF file";
    return false;
  }
  memcpy(&H, F.data(), sizeof H);
  if (H.e_ident[EI_CLASS] != ELFCLASS32 || H.e_ident[EI_DATA] != ELFDATA2LSB || H.e_machine != EM_ARM) {
    *Error = Path + " is not a little-endian 32-bit ARM ELF file";
    return false;
  }
  if (H.e_phnum == 0 || H.e_phentsize < sizeof(Elf32_Phdr)) {
    *Error = Path + " has no program headers";
    return false;
  }
  uint32_t Loaded = 0;
  for (uint32_t i = 0; i < H.e_phnum; ++i) {
    // Worked out in 64 bits, because 32-bit header fields could wrap around and pass the size
    // check below.
    const uint64_t At = uint64_t(H.e_phoff) + uint64_t(i) * H.e_phentsize;
    Elf32_Phdr P;
    if (At + sizeof P > F.size()) {
      *Error = Path + ": program header " + std::to_string(i) + " lies past the end of the file";
      return false;
    }
    memcpy(&P, F.data() + At, sizeof P);
    if (P.p_type != PT_LOAD || P.p_filesz == 0) continue;
    if (uint64_t(P.p_offset) + P.p_filesz > F.size()) {
      *Error = Path + ": a segment lies past the end of the file";
      return false;
    }
    // The physical address says where the bytes are stored; for initialised data kept in flash it
    // differs from the virtual one.
    if (!Load(P.p_paddr, F.data() + P.p_offset, P.p_filesz, Error)) return false;
    ++Loaded;
  }
  if (!Loaded) {
    *Error = Path + " has no loadable segment";
    return false;
  }
  return true;
}

}  // namespace pvsim::qemu
