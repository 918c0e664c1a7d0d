// libFuzzer harness over the symbol database's Intel HEX reader alone: every input is
// loaded as an Intel HEX file, and what it put into the database is read back around the
// addresses it names. A crash, a sanitizer report, an assertion, a hang or memory out of
// proportion to the input (the run's RSS limit) is a finding. The database's pools are
// kept across inputs (SdbSetReusePools), emptied, so that an input costs its load and not
// the mapping of new pools.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "Sdb.h"

namespace {
void Quiet(uint32_t, const void*) {}

int MemFile() {
  static int fd = memfd_create("sdb-hex-fuzz-input", 0);
  return fd;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  int fd = MemFile();
  if (fd < 0) return 0;
  if (ftruncate(fd, 0) != 0 || pwrite(fd, Data, Size, 0) != ssize_t(Size)) return 0;
  static const bool Reuse = (SdbSetReusePools(true), true);
  (void)Reuse;
  SdbInit();
  SdbLoadFile(("/proc/self/fd/" + std::to_string(fd)).c_str(), 1, kSdbLoadCode | kSdbLoadSymbols, Quiet, 0, 0);
  SdbEndLoad();
  uint8_t bytes[5000];
  for (uint32_t a : {0u, 0x10u, 0xFFFu, 0x1000u, 0x08000000u, 0x20000000u, 0xFFFFFFF0u, 0xFFFFFFFFu}) {
    SdbReadCodeBytes(1, a, bytes, 1);
    SdbReadCodeBytes(1, a, bytes, uint32_t(0x100000000ull - a < sizeof bytes ? 0x100000000ull - a : sizeof bytes));
  }
  SdbTerminate();
  return 0;
}
