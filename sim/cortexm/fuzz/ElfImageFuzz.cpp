// libFuzzer harness over the simulated targets' ELF loader: the input is the file. A file
// it takes puts the bytes of its loadable segments at their load addresses (checked for the
// last one, which no later segment overwrites); a file it refuses loads nothing.
#include <elf.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ElfImage.h"

namespace {

void Check(bool Holds) {
  if (!Holds) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  // The file, in memory: the loader reads it by its path.
  static const int Fd = memfd_create("elf-fuzz-input", MFD_CLOEXEC);  // the file, in memory
  if (Fd < 0 || ftruncate(Fd, 0) != 0 || pwrite(Fd, Data, Size, 0) != ssize_t(Size)) abort();
  const std::string Path = "/proc/self/fd/" + std::to_string(Fd);
  pvsim::SparseMemory Memory;
  std::string Error;
  const bool Loaded = pvsim::LoadElfImage(Path, Memory, &Error);
  if (!Loaded) {
    Check(!Error.empty());
    return 0;
  }
  Elf32_Ehdr H;
  Check(Size >= sizeof H);
  memcpy(&H, Data, sizeof H);
  for (uint32_t i = H.e_phnum; i-- > 0;) {
    Elf32_Phdr P;
    memcpy(&P, Data + H.e_phoff + size_t(i) * sizeof P, sizeof P);
    if (P.p_type != PT_LOAD || P.p_filesz == 0) continue;
    Check(uint64_t(P.p_offset) + P.p_filesz <= Size);
    Check(Memory.Peek(P.p_paddr, P.p_filesz) == std::vector<uint8_t>(Data + P.p_offset, Data + P.p_offset + P.p_filesz));
    break;
  }
  return 0;
}
