// zvtool crc32 FILE: the frame's Crc32 of a file's bytes: the reflected CRC-32
// (0xEDB88320, start 0xFFFFFFFF) without the final inversion, so zlib's value inverted.
#include <cstdio>

#include "Win32Error.h"
#include "ZvHelpers.h"
#include "ZvToolCommand.h"
#include "ZvUtility.h"

namespace {
int Crc32Main(const std::vector<std::string>& Args) {
  if (Args.size() != 1) {
    std::fprintf(stderr, "usage: zvtool crc32 FILE\n");
    return 2;
  }
  MappedFile file;
  uint32_t rc = MapFileOpen(Args[0].c_str(), &file);
  if (rc) {
    // A folder, a pipe, a device, a socket or an empty file in the words "zvtool sdb" uses.
    const std::string why = UnmappableFileText(Args[0].c_str());
    std::fprintf(stderr, "zvtool: cannot read %s: %s\n", Args[0].c_str(), why.empty() ? Win32ErrorText(rc) : why.c_str());
    return 1;
  }
  if (file.MapSize > 0xFFFFFFFFull) {
    MapFileClose(&file);
    std::fprintf(stderr, "zvtool: cannot read %s: file larger than 4 GB\n", Args[0].c_str());
    return 1;
  }
  uint32_t crc = Crc32(file.View, uint32_t(file.MapSize));
  const bool changed = MapFileChanged(file);
  MapFileClose(&file);
  if (changed) {
    std::fprintf(stderr, "zvtool: cannot read %s: %s\n", Args[0].c_str(), Win32ErrorText(win32::kFileInvalid));
    return 1;
  }
  std::printf("%08x\n", crc);
  return 0;
}

ZvToolRegistrar g_Crc32Command({"crc32", "crc32 FILE", &Crc32Main});
}  // namespace
