#pragma once
// The utility library of Zv4: read-only file mapping, Intel-HEX text from lists of
// memory records, the bounded program-wide formatter, the time-stamp clock with its
// conversions, and the workstation's domain name. Every operation that can fail
// returns a Win32 error code (0 = success). No widgets here.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// ---- files --------------------------------------------------------------------------

struct MappedFile {
  const uint8_t* View = nullptr;
  uint32_t Size = 0;  // the file size's low 32 bits
  int Fd = -1;        // -1 when closed
  uint64_t MapSize = 0;  // the length mapped (the whole file)
  int Guard = -1;        // the platform mapping's guard and time of change (FileMap.h)
  int64_t ChangeNs = 0;
};

// Maps the whole file read-only. On failure nothing stays open, the record is closed
// and the Win32 error is returned (an empty file fails).
uint32_t MapFileOpen(const char* Path, MappedFile* File);
// True when the file changed while it was mapped (FileMap.h, MappingChanged): what was
// read from the mapping is not the file, and the read fails (win32::kFileInvalid).
bool MapFileChanged(const MappedFile& File);
// Unmaps and closes; the result of closing the file, or -1 when it was not open.
int MapFileClose(MappedFile* File);
// Why Path could not be mapped, in the one wording every reader of a mapped file uses, for
// the kinds that have words of their own: "Path is a folder", "File is empty", "Not a
// regular file" (a pipe, a device, a socket: never opened); empty for any other (the
// error's own text says it).
std::string UnmappableFileText(const char* Path);

// ---- Intel HEX ----------------------------------------------------------------------

// One node of a singly linked list of memory data, allocated as one block of
// 12 + Length bytes with the C allocator: the data bytes follow the header.
struct HexRecord {
  HexRecord* Next;
  uint32_t Address;
  uint32_t Length;
  uint8_t* Data() { return reinterpret_cast<uint8_t*>(this + 1); }
  const uint8_t* Data() const { return reinterpret_cast<const uint8_t*>(this + 1); }
};

// A block of TotalSize bytes (header + data length) with the header cleared, or null.
HexRecord* HexRecordAlloc(uint32_t TotalSize);
// A record for Length data bytes at Address (Next null, data uninitialised), or null.
HexRecord* HexRecordNew(uint32_t Address, uint32_t Length);
// Frees every record of the list; returns null.
HexRecord* HexFreeRecords(HexRecord* List);
// Sorts by ascending Address (unsigned). Returns 0 or the Win32 error (list unchanged).
uint32_t HexSortRecords(HexRecord** List);
// Re-packs a sorted list into records of at most BlockSize bytes, joining
// address-contiguous data; a gap or overlap starts a new record. BlockSize 0: error 24.
uint32_t HexBlockRecords(HexRecord** List, uint32_t BlockSize);
// Formats the list as Intel-HEX text (CR LF line ends, upper-case hex, extended linear
// address records where the upper 16 address bits change, end record last), built in
// memory. *Text comes from malloc (not NUL-terminated), the caller frees it. A record
// of more than 255 bytes is written as several data records of at most 255 bytes that
// never cross a 64 KB boundary, so no length byte is ever truncated.
uint32_t HexWriteRecords(uint8_t** Text, uint32_t* Size, const HexRecord* List);

// ---- formatting ---------------------------------------------------------------------

// printf-style formatting into Buffer of Size bytes; the text is cut to Size - 1
// characters. Returns the length stored, or -1 on a formatting error or Size 0.
int FormatString(char* Buffer, size_t Size, const char* Format, ...)
    __attribute__((format(printf, 3, 4)));

// printf-style formatting into a string of whatever length the text needs.
std::string FormatText(const char* Format, ...) __attribute__((format(printf, 1, 2)));

// The same for character arrays: the array's size bounds the text.
template <size_t N, typename... Args>
int FormatString(char (&Buffer)[N], const char* Format, Args... Arguments) {
  static_assert(N > 0);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
  int n = std::snprintf(Buffer, N, Format, Arguments...);
#pragma GCC diagnostic pop
  if (n < 0) {
    Buffer[0] = 0;
    return -1;
  }
  return size_t(n) >= N ? int(N - 1) : n;
}

// ---- clock --------------------------------------------------------------------------

// The time stamp is the monotonic clock in nanoseconds (the clock that tests can replace,
// see platform Clock.h), so TicksPerSecond is 1e9; CalibrateClock records that rate.
extern double TicksPerSecond;
void CalibrateClock();
void RestorePowerScheme();  // nothing to restore on this platform
uint64_t ReadTimeStamp();
uint64_t NanosecondsToTicks(int64_t Nanoseconds);
double TicksToNanoseconds(int64_t Ticks);

// ---- workstation --------------------------------------------------------------------

// Writes the workgroup or domain name of the machine into Name (at least 260 bytes);
// returns 0.
uint32_t GetWorkstationDomain(char* Name);
