/*
 * Wraps the platform's file mapping, clock and domain lookup in plain functions, and builds Intel
 * HEX text from linked lists of memory records. For HEX output a list is created record by record,
 * sorted by address, optionally packed into blocks and then written as text. Sorting relinks the
 * existing records, while packing replaces them with new ones, so pointers to old records are dead
 * after a successful packing. Records and the finished text come from malloc and are released with
 * free.
 */
#include "ZvUtility.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Clock.h"
#include "FileMap.h"
#include "SystemInfo.h"
#include "Win32Error.h"

// ---- files --------------------------------------------------------------------------

std::string UnmappableFileText(const char* Path) {
  struct stat st;
  if (!Path || stat(Path, &st) != 0) return {};
  if (S_ISDIR(st.st_mode)) return "Path is a folder";
  if (S_ISREG(st.st_mode)) return st.st_size == 0 ? "File is empty" : "";
  return "Not a regular file";  // a FIFO, socket or device: not read, never waited on
}

uint32_t MapFileOpen(const char* Path, MappedFile* File) {
  *File = MappedFile{};
  FileMapping mapping;
  uint32_t err = MapReadOnly(Path, &mapping);
  if (err) return err;
  File->View = mapping.View;
  File->Size = uint32_t(mapping.Size);
  File->Fd = mapping.Fd;
  File->MapSize = mapping.Size;
  File->Guard = mapping.Guard;
  File->ChangeNs = mapping.ChangeNs;
  return 0;
}

namespace {
FileMapping PlatformMapping(const MappedFile& File) {
  FileMapping mapping;
  // The length comes from MapSize, not from the 32-bit Size: a file of 0x140000000 bytes has Size
  // 0x40000000, which would describe only part of the mapping.
  mapping.View = File.View;
  mapping.Fd = File.Fd;
  mapping.Size = File.MapSize;
  mapping.Guard = File.Guard;
  mapping.ChangeNs = File.ChangeNs;
  return mapping;
}
}  // namespace

bool MapFileChanged(const MappedFile& File) { return MappingChanged(PlatformMapping(File)); }

int MapFileClose(MappedFile* File) {
  if (!File || File->Fd < 0) return -1;
  FileMapping mapping = PlatformMapping(*File);
  int rc = UnmapFile(&mapping);
  *File = MappedFile{};
  return rc;
}

// ---- Intel HEX ----------------------------------------------------------------------

namespace {
// The record header as the record layout counts it (Next, Address, Length: 3 words).
constexpr uint32_t kHeaderSize = 12;
}  // namespace

HexRecord* HexRecordAlloc(uint32_t TotalSize) {
  if (TotalSize < kHeaderSize) TotalSize = kHeaderSize;
  // TotalSize counts the header as 12 bytes, but the struct is larger where pointers have 8 bytes.
  // The data length is therefore taken out and added to the real size: TotalSize 28 gives
  // sizeof(HexRecord) plus 16 data bytes.
  auto* record = static_cast<HexRecord*>(std::malloc(sizeof(HexRecord) + (TotalSize - kHeaderSize)));
  if (record) *record = HexRecord{nullptr, 0, 0};
  return record;
}

HexRecord* HexRecordNew(uint32_t Address, uint32_t Length) {
  // Beyond this limit the sum would wrap: Length 0xFFFFFFF4 plus 12 is 0 in 32 bits, and the block
  // would have no room for the data.
  if (Length > UINT32_MAX - kHeaderSize) return nullptr;
  HexRecord* record = HexRecordAlloc(kHeaderSize + Length);
  if (record) {
    record->Address = Address;
    record->Length = Length;
  }
  return record;
}

HexRecord* HexFreeRecords(HexRecord* List) {
  while (List) {
    HexRecord* next = List->Next;
    std::free(List);
    List = next;
  }
  return nullptr;
}

// Sorts an array of pointers and relinks the records in that order, so no data is copied. The
// array is allocated before any link changes, which keeps the list intact on failure. Records with
// equal addresses keep their order.
uint32_t HexSortRecords(HexRecord** List) {
  if (!*List) return 0;
  size_t count = 0;
  for (HexRecord* r = *List; r; r = r->Next) ++count;
  auto** array = static_cast<HexRecord**>(std::malloc(count * sizeof(HexRecord*)));
  if (!array) return win32::kNotEnoughMemory;
  size_t i = 0;
  for (HexRecord* r = *List; r; r = r->Next) array[i++] = r;
  std::stable_sort(array, array + count,
                   [](const HexRecord* a, const HexRecord* b) { return a->Address < b->Address; });
  for (i = 0; i + 1 < count; ++i) array[i]->Next = array[i + 1];
  // The record now last may still point to an earlier one: sorting 0x200, 0x100 would otherwise
  // leave a cycle.
  array[count - 1]->Next = nullptr;
  *List = array[0];
  std::free(array);
  return 0;
}

// Copies the data into new records and frees the old list only after everything succeeded, so on
// an error the caller still owns the unchanged list. With BlockSize 16, 10 bytes at 0x100 and 10
// at 0x10A become 16 bytes at 0x100 and 4 at 0x110. Blocks start where the data starts, without
// alignment, and records of length 0 disappear.
uint32_t HexBlockRecords(HexRecord** List, uint32_t BlockSize) {
  if (BlockSize == 0) return win32::kBadLength;
  if (BlockSize > UINT32_MAX - kHeaderSize) return win32::kNotEnoughMemory;
  HexRecord* head = nullptr;
  HexRecord** tail = &head;
  HexRecord* current = nullptr;  // the new record being filled
  for (const HexRecord* old = *List; old; old = old->Next) {
    uint32_t taken = 0;
    while (taken < old->Length) {
      uint32_t address = old->Address + taken;
      if (!current) {
        current = HexRecordAlloc(kHeaderSize + BlockSize);
        if (!current) {
          HexFreeRecords(head);
          return win32::kNotEnoughMemory;
        }
        current->Address = address;
        *tail = current;
        tail = &current->Next;
      }
      if (current->Length == 0 || current->Address + current->Length == address) {
        uint32_t n = std::min(BlockSize - current->Length, old->Length - taken);
        std::memcpy(current->Data() + current->Length, old->Data() + taken, n);
        current->Length += n;
        taken += n;
        if (current->Length == BlockSize) current = nullptr;  // full
      } else {
        // Nothing is consumed in this pass; the next one allocates a record at the same address
        // and copies there.
        current = nullptr;  // a gap or an overlap starts a new record
      }
    }
  }
  HexFreeRecords(*List);
  *List = head;
  return 0;
}

namespace {
class HexText {
 public:
  void Record(uint8_t Length, uint16_t Address, uint8_t Type, const uint8_t* Data) {
    uint8_t sum = uint8_t(Length + (Address >> 8) + (Address & 0xFF) + Type);
    Text += ':';
    Byte(Length);
    Byte(uint8_t(Address >> 8));
    Byte(uint8_t(Address));
    Byte(Type);
    for (uint32_t i = 0; i < Length; ++i) {
      Byte(Data[i]);
      sum = uint8_t(sum + Data[i]);
    }
    // The checksum makes all bytes of the record add up to 0 modulo 256: the end record sums to
    // 01, so FF is written.
    Byte(uint8_t(-sum));
    Text += "\r\n";
  }
  std::string Text;

 private:
  void Byte(uint8_t B) {
    static const char kHex[] = "0123456789ABCDEF";
    Text += kHex[B >> 4];
    Text += kHex[B & 15];
  }
};
}  // namespace

uint32_t HexWriteRecords(uint8_t** Text, uint32_t* Size, const HexRecord* List) {
  *Text = nullptr;
  *Size = 0;
  HexText out;
  // Makes the first record always get an extended address record, even when its upper half is 0.
  bool haveUpper = false;
  uint32_t upper = 0;
  for (const HexRecord* r = List; r; r = r->Next) {
    uint32_t done = 0;
    // The body runs at least once, so a record of length 0 still produces a data record without
    // data.
    do {
      uint32_t address = r->Address + done;
      uint32_t left = r->Length - done;
      uint32_t n = left;
      if (r->Length > 255) {
        // Split: at most 255 bytes, never across a 64 KB boundary.
        n = std::min<uint32_t>(left, 255);
        // 300 bytes at 0x1FFF0 give 16 bytes up to the boundary, then 255 at 0x20000 and 29 at
        // 0x200FF; the second piece gets a new extended address record first.
        n = std::min<uint32_t>(n, 0x10000 - (address & 0xFFFF));
      }
      if (!haveUpper || (address >> 16) != upper) {
        upper = address >> 16;
        haveUpper = true;
        uint8_t ext[2] = {uint8_t(upper >> 8), uint8_t(upper)};
        out.Record(2, 0, 4, ext);
      }
      out.Record(uint8_t(n), uint16_t(address), 0, r->Data() + done);
      done += n;
    } while (done < r->Length);
  }
  out.Record(0, 0, 1, nullptr);
  auto* block = static_cast<uint8_t*>(std::malloc(out.Text.size()));
  if (!block) return win32::kNotEnoughMemory;
  std::memcpy(block, out.Text.data(), out.Text.size());
  *Text = block;
  *Size = uint32_t(out.Text.size());
  return 0;
}

// ---- formatting ---------------------------------------------------------------------

std::string FormatText(const char* Format, ...) {
  va_list args;
  va_start(args, Format);
  va_list again;
  // The measuring pass uses up args, so the writing pass needs its own copy.
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, Format, args);
  va_end(args);
  std::string text;
  if (n > 0) {
    // One extra byte for the terminator that vsnprintf writes; the second resize removes it from
    // the string.
    text.resize(size_t(n) + 1);
    std::vsnprintf(text.data(), text.size(), Format, again);
    text.resize(size_t(n));
  }
  va_end(again);
  return text;
}

int FormatString(char* Buffer, size_t Size, const char* Format, ...) {
  if (!Buffer || Size == 0) return -1;
  va_list args;
  va_start(args, Format);
  int n = std::vsnprintf(Buffer, Size, Format, args);
  va_end(args);
  if (n < 0) {
    Buffer[0] = 0;
    return -1;
  }
  // vsnprintf reports the length the whole text would have had, so a cut text returns what was
  // stored: 12 characters into 8 bytes return 7.
  return size_t(n) >= Size ? int(Size - 1) : n;
}

// ---- clock --------------------------------------------------------------------------

double TicksPerSecond = 1e9;

void CalibrateClock() {
  // The time stamp is the monotonic clock in nanoseconds: its rate is known exactly,
  // and there is no processor throttling scheme to switch.
  TicksPerSecond = 1e9;
}

void RestorePowerScheme() {}

uint64_t ReadTimeStamp() { return zvclock::NowNs(); }

// Nanoseconds must not be negative, because converting a negative double to an unsigned integer is
// undefined.
uint64_t NanosecondsToTicks(int64_t Nanoseconds) {
  return uint64_t(double(Nanoseconds) * TicksPerSecond / 1e9);
}

double TicksToNanoseconds(int64_t Ticks) { return double(Ticks) * 1e9 / TicksPerSecond; }

// ---- workstation --------------------------------------------------------------------

uint32_t GetWorkstationDomain(char* Name) {
  // The bound is fixed at 260 whatever the caller's buffer holds; a longer name is cut to 259
  // characters.
  std::snprintf(Name, 260, "%s", WorkstationDomain().c_str());
  return 0;
}
