// libFuzzer harness over the symbol database's load dispatcher: every input is loaded once
// as a file, with automatic detection (ELF/DWARF, Intel HEX, Binary Flat, UBROF, unknown by
// the first byte) or with a reader whose format detection would not pick it (Intel HEX,
// Binary Flat, raw binary; chosen by the input's size), then looked up by address and
// name. A crash, a sanitizer report, an assertion or a hang is a finding. The database's
// pools are kept across inputs (SdbSetReusePools), emptied, so that an input costs its
// load and not the mapping of new pools.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "Sdb.h"

namespace {
void Quiet(uint32_t, const void*) {}

int MemFile() {
  static int fd = memfd_create("sdb-fuzz-input", 0);
  return fd;
}

void LoadAs(const std::string& Path, int32_t Format) {
  static const bool Reuse = (SdbSetReusePools(true), true);
  (void)Reuse;
  SdbInit();
  SdbLoadFile(Path.c_str(), Format, kSdbLoadCode | kSdbLoadSymbols, Quiet, 0, 0);
  SdbEndLoad();
  for (uint32_t a : {0u, 0x100u, 0x08000000u, 0x08000100u, 0x20000000u, 0x80000400u, 0xFFFFFFFFu}) {
    SdbFindSymbolByAddress(1, a, nullptr);
    SdbFindXrefByAddress(1, a, nullptr);
    SdbFindSymbolByAddress(7, a, nullptr);
  }
  SdbFindSymbolByName("main", nullptr);
  SdbTerminate();
}

// The reader for an input: automatic detection for half of the sizes (and for every input
// that begins like a UBROF file), else one of the
// readers detection would not pick for it (Intel HEX, Binary Flat, raw binary). Taken from
// the input itself, so that a finding loads the same way again.
int32_t FormatOf(const uint8_t* Data, size_t Size) {
  const uint8_t first = Size ? Data[0] : 0;
  if (first == 0xA5 || first == 'M') return 0;  // UBROF: every size reaches its reader
  switch (Size % 4) {
    case 2: return first != ':' ? 1 : 11;
    case 3: return first != 'b' ? 10 : 11;
    default: return 0;
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  int fd = MemFile();
  if (fd < 0) return 0;
  if (ftruncate(fd, 0) != 0 || pwrite(fd, Data, Size, 0) != ssize_t(Size)) return 0;
  LoadAs("/proc/self/fd/" + std::to_string(fd), FormatOf(Data, Size));
  return 0;
}
