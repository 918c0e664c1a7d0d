#pragma once
// Read-only mapping of a whole file.
#include <cstdint>
#include <string>

struct FileMapping {
  const uint8_t* View = nullptr;
  uint64_t Size = 0;  // the whole size; callers that keep 32 bits cut it themselves
  int Fd = -1;
  bool IsOpen() const { return View != nullptr; }
};

// Opens Path for reading and maps all of it. Returns 0, or the Win32 error with the
// record left closed and nothing open. An empty file fails (kFileCorrupt is not used:
// an empty mapping is "invalid parameter", as the system's mapping call reports it).
uint32_t MapReadOnly(const char* Path, FileMapping* Out);
// Unmaps and closes; returns the result of closing the file (0), or -1 when the record
// was not open.
int UnmapFile(FileMapping* Mapping);
