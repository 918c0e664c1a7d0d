// The load dispatcher and the simple image readers (Intel HEX, raw binary, Binary Flat).
#include <climits>
#include <cstdio>
#include <cstdlib>

#include <sys/mman.h>
#include <sys/stat.h>

#include "Sdb.h"
#include "SdbInternal.h"
#include "Win32Error.h"
#include "ZvUtility.h"

const char* SdbFormatName(int32_t Code) {
  static const char* const n[] = {"Auto-detect",       "Intel-Hex",        "IAR UBROF",       "ELF/DWARF",
                                  "NSC CR16 COFF",     "Keil OMF51",       "Keil OMF2",       "Infineon NMI FW",
                                  "Infineon DECT DSP", "Infineon App DSP", "Binary Flat Format", "Raw Binary"};
  return Code >= 0 && Code < 12 ? n[Code] : nullptr;
}

namespace {
void SetRootFolder(const char* Path) {
  if (!g_SdbRoot || g_SdbRoot->RootFolder[0]) return;
  char full[PATH_MAX];
  if (!realpath(Path, full)) return;
  char* slash = std::strrchr(full, '/');
  if (!slash) return;
  slash[1] = 0;
  SdbCopyText(g_SdbRoot->RootFolder, sizeof g_SdbRoot->RootFolder, full);
}

// A folder, an empty file or anything but a regular file cannot be mapped; they get a message of their own rather than
// the system's text of the mapping error.
uint32_t UnmappableFile(const char* Path, uint32_t Error) {
  struct stat st;
  if (stat(Path, &st) != 0) return Error;
  if (S_ISDIR(st.st_mode)) {
    SdbReport("\nPath is a folder");
    return win32::kDirectory;
  }
  if (S_ISREG(st.st_mode) && st.st_size == 0) {
    SdbReport("\nFile is empty");
    return win32::kInvalidData;
  }
  if (!S_ISREG(st.st_mode)) {  // a FIFO, socket or device: not read, never waited on
    SdbReport("\nNot a regular file");
    return win32::kAccessDenied;
  }
  return Error;
}

int32_t DetectFormat(const MappedFile& F) {
  if (F.MapSize <= 4) return kFmtAuto;
  switch (F.View[0]) {
    case ':': return kFmtIntelHex;
    case 'M':
    case 0xA5: return kFmtUbrof;
    case 0x7F: return kFmtElf;
    case 0x9C: return kFmtCoff;
    case 'b': return kFmtBflt;
    case 'p': return 12;
    default: return kFmtAuto;
  }
}
}  // namespace

int32_t SdbLoadFile(const char* Path, int32_t Format, uint32_t Flags, SdbPrintFn Print, int32_t RelocKind,
                    int32_t RelocOffset) {
  if (!g_SdbRoot) SdbInit();
  SdbBuildState& b = g_SdbBuild;
  b.Flags = Flags;
  b.RelocKind = RelocKind;
  b.RelocOffset = RelocOffset;
  b.Print = Print;
  b.Messages = 0;
  b.CodeRefused = false;
  if (!Path) Path = "";
  SdbReport("Processing %s ", Path);

  MappedFile file;
  uint32_t rc = MapFileOpen(Path, &file);
  if (rc) {
    rc = UnmappableFile(Path, rc);
    SdbReport("\n");
    return int32_t(rc);
  }
  SetRootFolder(Path);
  if (Format == kFmtAuto) Format = DetectFormat(file);

  SdbDatabase* db = SdbNewDatabase();
  db->Format = Format;
  SdbCopyText(db->Path, sizeof db->Path, Path);
  SdbLoadContext L;
  L.File.Data = file.View;
  L.File.Size = file.MapSize > UINT32_MAX ? UINT32_MAX : uint32_t(file.MapSize);
  L.FileMapped = true;

  int32_t result = 0;
  try {
    const char* name = SdbFormatName(Format);
    switch (Format) {
      case kFmtIntelHex:
        SdbReport("as %s", name);
        result = SdbReadIntelHex(L);
        break;
      case kFmtUbrof:
        SdbReport("as %s", name);
        db->Version[0] = 5;
        result = SdbReadUbrof(L);
        if (result == 0) {
          SdbReport("%u ", db->Version[0]);
          if (db->Version[0] < 8) SdbReport("\nNote: This UBROF version is obsolete. Use UBROF8. ");
        }
        break;
      case kFmtElf:
        SdbReport("as %s", name);
        result = SdbReadElf(L);
        // the DWARF version follows the format name, unless a message has ended that line
        if (b.Messages == 0) SdbReport("%u ", db->Version[0]);
        break;
      case kFmtCoff: case kFmtOmf51: case kFmtOmf2: case kFmtNmiFw: case kFmtDectDsp:
        SdbReport("as %s", name);
        result = 1;
        break;
      case kFmtBflt:
        SdbReport("as %s", name);
        result = SdbReadBflt(L);
        break;
      case kFmtRaw:
        SdbReport("as %s", name);
        result = SdbReadRawBinary(L);
        break;
      default:
        SdbReport(": Unknown file format.");
        result = 1;
        break;
    }
  } catch (const SdbPoolExhausted&) {
    result = kSdbPoolExhaustedResult;
  }
  // Code that the relocation moved out of the address space was not taken: the file
  // must not be loaded without it.
  if (result == 0 && b.CodeRefused) result = 13;
  SdbDwarfRelease(L);
  MapFileClose(&file);
  if (result != 0) SdbReport("\n");
  return result;
}

void SdbLetGoOfFilePages(SdbLoadContext& L) {
  // the mapping is read-only and private: its pages hold nothing but the file's bytes
  if (L.FileMapped && L.File.Data && L.File.Size)
    madvise(const_cast<uint8_t*>(L.File.Data), L.File.Size, MADV_DONTNEED);
}

// ---------------------------------------------------------------------------------------
// Intel HEX

namespace {
int HexDigit(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}
}  // namespace

// The longest run of HEX data kept before it goes to the database.
constexpr size_t kMaxRun = size_t(1) << 20;

int32_t SdbReadIntelHex(SdbLoadContext& L) {
  const uint8_t* p = L.File.Data;
  const uint8_t* end = p + L.File.Size;
  // SkipLine: the rest of a line with an error is not read; each line counts one error at most.
  enum State { Between, Count, Addr, Type, Data, Check, SkipLine } state = Between;
  uint32_t line = 1, errors = 0, codeBytes = 0, base = 0;
  bool baseKnown = true;
  uint8_t buf[256];
  uint32_t n = 0, addr = 0, type = 0, got = 0, sum = 0;
  int digits = 0;     // digits read of the current field
  uint32_t value = 0; // the current field's value

  auto error = [&]() {
    ++errors;
    SdbPrint(4, &errors);
  };
  // Data records that adjoin are merged into one run before they go to the database, so
  // what the database holds stays proportional to the data however short the records.
  std::vector<uint8_t> run;
  uint64_t runStart = 0;
  auto flush = [&]() {
    if (!run.empty()) SdbAddCodeRun(kLocAddress, uint32_t(runStart), uint32_t(run.size()), run.data());
    run.clear();
  };
  auto addData = [&](uint32_t at, uint32_t count) {
    if (run.empty() || runStart + run.size() != at || run.size() >= kMaxRun) {
      flush();
      runStart = at;
    }
    run.insert(run.end(), buf, buf + count);
  };
  // Reads one hex digit into the current byte; true when a byte is complete.
  auto take = [&](int d, uint32_t* byte) {
    *byte = digits % 2 == 0 ? uint32_t(d) : ((*byte << 4) | uint32_t(d));
    ++digits;
    return digits % 2 == 0;
  };

  bool stop = false;
  uint32_t cur = 0;
  for (; p < end && !stop; ++p) {
    uint8_t c = *p;
    if (state != Between && state != SkipLine && (c == '\n' || c == '\r')) {
      // the line ends inside a record
      SdbReport("\nIncomplete record in line %u", line);
      error();
      state = Between;
    }
    if (state == SkipLine || state == Between) {
      if (c == '\n') {
        ++line;
        state = Between;
      } else if (state == Between && c == ':') {
        state = Count;
        digits = 0;
        sum = 0;
        n = addr = type = got = 0;
        value = 0;
      } else if (state == Between && c != '\r') {
        SdbReport("\nInvalid character 0x%X in line %u", c, line);
        error();
        state = SkipLine;
      }
    } else if (HexDigit(c) < 0) {
      SdbReport("\nInvalid character 0x%X in line %u", c, line);
      error();
      state = SkipLine;
    } else {
      int d = HexDigit(c);
      switch (state) {
        case Count:
          if (take(d, &cur)) {
            n = cur & 0xFF;
            sum += n;
            state = Addr;
            digits = 0;
            value = 0;
          }
          break;
        case Addr:
          if (take(d, &cur)) {
            value = (value << 8) | (cur & 0xFF);
            sum += cur & 0xFF;
            if (digits == 4) {
              addr = value;
              state = Type;
              digits = 0;
            }
          }
          break;
        case Type:
          if (take(d, &cur)) {
            type = cur & 0xFF;
            if (type > 5) {
              SdbReport("\nInvalid type 0x%X in line %u", type, line);
              error();
              state = SkipLine;
              break;
            }
            sum += type;
            digits = 0;
            got = 0;
            state = n ? Data : Check;
          }
          break;
        case Data:
          if (take(d, &cur)) {
            buf[got++] = uint8_t(cur);
            sum += cur & 0xFF;
            if (got == n) state = Check;
            digits = 0;
          }
          break;
        case Check:
          if (take(d, &cur)) {
            sum += cur & 0xFF;
            state = Between;
            if (sum & 0xFF) {
              SdbReport("\nChecksum error in line %u", line);
              error();
            }
            switch (type) {
              case 0:
                if (uint64_t(addr) + base + n > 0x100000000ull) {
                  SdbReport("\nRecord crosses the 4 GiB address limit in line %u", line);
                  if (!(sum & 0xFF)) error();
                  break;
                }
                if (!baseKnown) break;  // its address is unknown: it lands nowhere
                addData(addr + base, n);
                codeBytes += n;
                break;
              case 1: stop = true; break;
              case 2:
              case 4:
                // Any other length gives no base: the data records up to the next address
                // record have no address (the load fails).
                if (n != 2) {
                  SdbReport("\nAddress record of %u data bytes in line %u (2 expected)", n, line);
                  if (!(sum & 0xFF)) error();
                  baseKnown = false;
                  break;
                }
                base = uint32_t(buf[0] << 8 | buf[1]) << (type == 2 ? 4 : 16);
                baseKnown = true;
                break;
              default: break;
            }
          }
          break;
        default: break;
      }
    }
    if (errors > 256) {
      SdbReport("\nToo many errors, processing aborted.");
      break;
    }
  }
  flush();
  if (state != Between && state != SkipLine && !stop && errors <= 256) {
    // the file ends inside a record
    SdbReport("\nIncomplete record in line %u", line);
    error();
  }
  SdbPrint(1, &codeBytes);
  if (errors) {
    // The bytes read stay in the database, but a file with errors must not be flashed.
    SdbReport("\n%u error(s) in Intel HEX file", errors);
    return 13;
  }
  return 0;
}

int32_t SdbReadRawBinary(SdbLoadContext& L) {
  SdbAddCode(kLocAddress, 0, L.File.Size, L.File.Data);
  uint32_t n = L.File.Size;
  SdbPrint(1, &n);
  return 0;
}

int32_t SdbReadBflt(SdbLoadContext& L) {
  const uint8_t* h = L.File.Data;
  if (L.File.Size < 64) {
    SdbReport("\nBad magic");
    return 13;
  }
  if (std::memcmp(h, "bFLT", 4) != 0) {
    SdbReport("\nBad magic");
    return 13;
  }
  if (SdbGet32(h + 4, true) != 4) {
    SdbReport("\nUnknown BFLT version");
    return 13;
  }
  if (SdbGet32(h + 36, true) & (0x1 | 0x4 | 0x8)) {
    SdbReport("\nUnsupported BFLT flags");
    return 13;
  }
  return 0;
}
