#pragma once
// Read-only mapping of a whole file.
//
// A file can change while it is mapped: another program writes it anew in place ("cp
// new.elf fw.elf" over the same file), and a read of the mapping past the file's new end
// would kill the process (SIGBUS). Every mapping made here is guarded: such a fault in its
// range is caught, the page reads as zeros from then on, and the mapping is marked as
// changed. A reader that used the mapping asks MappingChanged before it trusts what it
// read and fails the read (win32::kFileInvalid, one line) when the file changed.
#include <cstdint>
#include <string>

struct FileMapping {
  const uint8_t* View = nullptr;
  uint64_t Size = 0;  // the whole size; callers that keep 32 bits cut it themselves
  int Fd = -1;
  int Guard = -1;                         // the mapping's place in the table of guarded ranges
  int64_t ChangeNs = 0;                   // the file's time of change when it was mapped
  bool IsOpen() const { return View != nullptr; }
};

// Opens Path for reading and maps all of it. Returns 0, or the Win32 error with the
// record left closed and nothing open. An empty file fails (kFileCorrupt is not used:
// an empty mapping is "invalid parameter", as the system's mapping call reports it).
uint32_t MapReadOnly(const char* Path, FileMapping* Out);
// True when the file changed while it was mapped: a read of the mapping met the end of a
// file that had become shorter, or the file's size or time of change is no longer what it
// was when it was mapped. What was read from such a mapping is not the file.
bool MappingChanged(const FileMapping& Mapping);
// Unmaps and closes; returns the result of closing the file (0), or -1 when the record
// was not open.
int UnmapFile(FileMapping* Mapping);
