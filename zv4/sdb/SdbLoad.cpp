// The load dispatcher and the simple image readers (Intel HEX, raw binary, Binary Flat).
#include <climits>
#include <cstdio>
#include <cstdlib>

#include <sys/mman.h>
#include <sys/stat.h>

#include "IntelHex.h"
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
  const std::string why = UnmappableFileText(Path);
  if (why.empty()) return Error;
  SdbReport("\n%s", why.c_str());
  if (why == "Path is a folder") return win32::kDirectory;
  if (why == "File is empty") return win32::kInvalidData;
  return win32::kAccessDenied;  // not read, never waited on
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
  if (file.MapSize > UINT32_MAX) {
    // The readers take 32-bit sizes: the rest of the file would be left out without a word.
    SdbReport("\nFile is larger than 4 GiB");
    MapFileClose(&file);
    SdbReport("\n");
    return int32_t(win32::kNotSupported);
  }
  SetRootFolder(Path);
  if (Format == kFmtAuto) Format = DetectFormat(file);

  SdbDatabase* db = SdbNewDatabase();
  db->Format = Format;
  SdbCopyText(db->Path, sizeof db->Path, Path);
  SdbLoadContext L;
  L.File.Data = file.View;
  L.File.Size = uint32_t(file.MapSize);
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
  // A file written anew while it was read (its end cut under the reader, or other bytes):
  // what was read of it is not the file, whatever the readers made of it.
  if (MapFileChanged(file)) {
    SdbReport("\nThe file changed while it was read");
    result = int32_t(win32::kFileInvalid);
  }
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

// The longest run of HEX data kept before it goes to the database.
constexpr size_t kMaxRun = size_t(1) << 20;

// The suite's record reader names each fault and its line; every fault is reported and the
// reading goes on, each line counting one error at most, until 256 errors.
int32_t SdbReadIntelHex(SdbLoadContext& L) {
  intelhex::Reader reader(L.File.Data, L.File.Size);
  uint32_t errors = 0, codeBytes = 0, lastErrorLine = 0;
  // Data records that adjoin are merged into one run before they go to the database, so
  // what the database holds stays proportional to the data however short the records.
  std::vector<uint8_t> run;
  uint64_t runStart = 0;
  auto flush = [&]() {
    if (!run.empty()) SdbAddCodeRun(kLocAddress, uint32_t(runStart), uint32_t(run.size()), run.data());
    run.clear();
  };
  for (intelhex::Reader::Step step; (step = reader.Next()) != intelhex::Reader::Step::End;) {
    if (step == intelhex::Reader::Step::Error) {
      const intelhex::Error& e = reader.LastError();
      SdbReport("\n%s", intelhex::ErrorText(e).c_str());
      if (errors == 0 || e.Line != lastErrorLine) {
        ++errors;
        SdbPrint(4, &errors);
      }
      lastErrorLine = e.Line;
      if (errors > 256) {
        SdbReport("\nToo many errors, processing aborted.");
        break;
      }
      continue;
    }
    // A record with a wrong checksum is used all the same: the errors fail the load.
    const intelhex::DataRecord& d = reader.Data();
    if (run.empty() || runStart + run.size() != d.Address || run.size() >= kMaxRun) {
      flush();
      runStart = d.Address;
    }
    run.insert(run.end(), d.Bytes, d.Bytes + d.Length);
    codeBytes += d.Length;
  }
  flush();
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
