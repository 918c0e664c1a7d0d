// The first steps of every load: reading the enabled LoadSets into the symbol database,
// opening the areas (the map list), gathering the code into ranges and cutting them into
// blocks (the verify list), allowing the stop, and closing the areas before the orphan pass.
#include <QCoreApplication>
#include <QFileInfo>
#include <QString>

#include <algorithm>

#include "Clock.h"
#include "Sdb.h"
#include "ZvAddressExpr.h"
#include "ZvConfig.h"
#include "ZvHelpers.h"
#include "ZvHtml.h"
#include "ZvPrint.h"
#include "Win32Error.h"
#include "ZvUtility.h"
#include "ZvlLoad.h"

// ---- reading ---------------------------------------------------------------------------------

namespace {

// The reader's first message about the file being read: why it failed, when it fails.
std::string FirstReaderMessage;

void LoadPrintCallback(uint32_t Code, const void* Data) {
  const auto value = [Data] { return Data ? *static_cast<const uint32_t*>(Data) : 0u; };
  switch (Code) {
    case 0:
      ShowItemName(Data ? static_cast<const char*>(Data) : "");
      break;
    case 1:
      ReadStats.CodeBytes = value();
      ShowCodeBytes(ReadStats.CodeBytes);
      break;
    case 2:
      ReadStats.SymbolCount = value();
      ShowSymbolCount(ReadStats.SymbolCount);
      break;
    case 3:
      ReadStats.FurtherCount = value();
      break;
    case 4:
      ReadStats.ErrorCount = value();
      ShowErrorCount(ReadStats.ErrorCount);
      break;
    case 5:
      if (Data) {
        const char* text = static_cast<const char*>(Data);
        ZvPrint("%s", text);
        if (FirstReaderMessage.empty() && text[0] == '\n' && text[1]) FirstReaderMessage = text + 1;
      }
      break;
    default:
      break;
  }
}

// The relocation kinds a load set can name: none, the address space, SPI flash, relocatable.
bool KnownRelocation(uint32_t Kind) { return Kind == 0 || Kind == 1 || Kind == 6 || Kind == 7; }

// One stretch of code bytes of a file to be written or verified.
struct ImagePiece {
  int32_t Space;
  uint32_t Address, Length;
  const LoadFile* File;
  const uint8_t* Data;
};

// The image check of the read step, before any area is opened: every byte that a file to
// be written or verified gives lies at or below MaxAddress and is given once by its file;
// two files may give the same bytes (a boot image and an application often share a
// header), but never different ones. False (the run failed, with where and why) otherwise.
bool CheckImages() {
  if (!g_SdbRoot) return true;
  std::vector<ImagePiece> pieces;
  for (SdbDatabase* d = g_SdbRoot->FirstDatabase; d; d = d->NextDatabase) {
    const LoadFile* f = FindLoadFile(d);
    if (!f || !f->Has(kLoadCode) || !(f->Flags & (kLoadWrite | kLoadVerify))) continue;
    for (SdbModule* m = d->FirstModule; m; m = m->NextModule) {
      const int32_t n = m->CodeIdx.Count();
      for (int32_t i = 0; i < n; ++i) {
        const auto* c = static_cast<const SdbCode*>(m->CodeIdx.At(i));
        if (c->Length) pieces.push_back({c->Kind, c->Address, c->Length, f, c->Data});
      }
    }
  }
  const auto range = [](int32_t Space, uint64_t First, uint64_t End) {
    return LocationName({Space, uint32_t(First)}) + ".." + LocationName({Space, uint32_t(End - 1)});
  };
  for (const ImagePiece& p : pieces) {
    const uint64_t end = uint64_t(p.Address) + p.Length;
    if (end - 1 > ZvConfig.MaxAddress) {
      char top[16];
      FormatString(top, "%X", ZvConfig.MaxAddress);
      FailLoad("Read", p.File->Path + ": the image at " + range(p.Space, p.Address, end) +
                           " lies past the top address " + top);
      return false;
    }
    // Every other check of a written range too: a space the CPU lacks (an SPI relocation
    // with no SPI flash area), the read-only image, past the end of a space's areas.
    RangeRules rules;
    rules.Write = true;
    std::string refusal;
    if (!CheckTargetRange(p.Space, p.Address, p.Length, rules, nullptr, &refusal)) {
      FailLoad("Read", p.File->Path + ": " + refusal);
      return false;
    }
  }
  std::stable_sort(pieces.begin(), pieces.end(), [](const ImagePiece& A, const ImagePiece& B) {
    return A.Space != B.Space ? A.Space < B.Space : A.Address < B.Address;
  });
  // The piece that reaches furthest so far in the current space.
  const ImagePiece* reach = nullptr;
  for (const ImagePiece& p : pieces) {
    if (reach && reach->Space == p.Space) {
      const uint64_t reachEnd = uint64_t(reach->Address) + reach->Length;
      if (reachEnd > p.Address) {
        const uint64_t overlapEnd = std::min<uint64_t>(reachEnd, uint64_t(p.Address) + p.Length);
        if (reach->File == p.File) {
          FailLoad("Read", p.File->Path + ": the bytes at " + range(p.Space, p.Address, overlapEnd) + " are given twice");
          return false;
        }
        // The overlap lies wholly in the furthest-reaching piece, which starts at or before p.
        const uint8_t* mine = p.Data;
        const uint8_t* theirs = reach->Data + (p.Address - reach->Address);
        uint64_t first = p.Address;
        while (first < overlapEnd && mine[first - p.Address] == theirs[first - p.Address]) ++first;
        if (first < overlapEnd) {
          FailLoad("Read", reach->File->Path + " and " + p.File->Path + " give different bytes at " +
                               range(p.Space, first, overlapEnd));
          return false;
        }
      }
      if (uint64_t(p.Address) + p.Length <= reachEnd) continue;
    }
    reach = &p;
  }
  return true;
}

}  // namespace

bool ReadLoadSet(const LoadSet& Set) {
  const uint32_t startMs = zvclock::TickCountMs();
  ReadStats = LoadReadStats{};
  ShowItemName(Set.Name);
  ShowSymbolCount(0);
  ShowCodeBytes(0);
  ShowBlockClear();
  if (LoadIsShown()) SetLoadLabel(5, "");

  const bool shown = LoadIsShown();
  if (shown) {
    const QString full = QFileInfo(QString::fromUtf8(Set.Name)).absoluteFilePath();
    ZvPrint("%s", full.toUtf8().constData());
    ZvSystemTime t{};
    GetFileLocalTime(Set.Name, &t);
    ZvPrint(" %04u%02u%02u %02u:%02u:%02u:%03u\n", t.Year, t.Month, t.Day, t.Hour, t.Minute,
            t.Second, t.Milliseconds);
  }

  // The relocation decides the space the code goes to: one the load does not know would
  // put it nowhere the setup or the areas describe.
  if ((Set.Flags & kLoadCode) && !KnownRelocation(Set.Relocation)) {
    char reason[128];
    FormatString(reason, "relocation %u is none of 0 (none), 1 (physical), 6 (SPI) and 7 (relocatable)",
                 Set.Relocation);
    ZvPrintHtml("<font color=red>Failed:</font> %s<br>", reason);
    FailLoad("Read", std::string(Set.Name) + ": " + reason);
    return false;
  }

  uint32_t flags = 0;
  if (Set.Flags & kLoadCode) flags |= kSdbLoadCode;
  if (Set.Flags & kLoadSymbols) flags |= kSdbLoadSymbols;
  FirstReaderMessage.clear();
  const int32_t result = SdbLoadFile(Set.Name, int32_t(Set.Format), flags, LoadPrintCallback,
                                     int32_t(Set.Relocation), Set.Offset);
  // The run's verdict names the file and the reader's reason; a file written anew while it
  // was read has that reason, whatever the reader made of the bytes it met.
  const bool changed = uint32_t(result) == win32::kFileInvalid;
  const std::string reason =
      std::string(Set.Name) + ": " +
      (changed ? std::string("the file changed while it was read")
               : FirstReaderMessage.empty() ? SysErrorText(uint32_t(result)) : FirstReaderMessage);
  if (result != 0) {
    ZvPrintHtml("<font color=red>Failed 0x%X:</font> %s<br>", uint32_t(result),
                SysErrorText(uint32_t(result)));
    SdbEndLoad();
    FailLoad("Read", reason);
    return false;
  }

  if (shown) {
    const uint32_t elapsed = zvclock::TickCountMs() - startMs;
    ZvPrint("(%s sec)\n", FormatFloatTrimmed(elapsed / 1000.0, 1).c_str());
    if (ReadStats.SymbolCount) ZvPrint("  %u debug symbols.\n", ReadStats.SymbolCount);
    ZvPrint("  %u/0x%x bytes code (%s).\n", ReadStats.CodeBytes, ReadStats.CodeBytes,
            FormatSize(ReadStats.CodeBytes).c_str());
  } else {
    ZvPrint("\n");
  }
  if (ReadStats.ErrorCount) {
    ZvPrintHtml("<br><font color=red>*** %u errors ***</font><br>", ReadStats.ErrorCount);
    FailLoad("Read", reason);
    return false;
  }

  // A set that is to write code and carries none would write nothing and verify nothing:
  // the run fails rather than report a load that did not happen.
  if ((Set.Flags & kLoadCode) && (Set.Flags & kLoadWrite) && ReadStats.CodeBytes == 0) {
    ZvPrintHtml("<font color=red>Failed:</font> %s holds no code to load<br>", ZvHtmlEscape(Set.Name).c_str());
    FailLoad("Read", std::string(Set.Name) + ": the file holds no code to load");
    return false;
  }

  LoadFile file;
  file.Path = Set.Name;
  file.Flags = Set.Flags;
  file.Format = Set.Format;
  file.Relocation = Set.Relocation;
  file.Offset = Set.Offset;
  LoadState.LoadFiles.push_back(std::move(file));

  if (Set.Flags & kLoadCode) {
    if (Set.Flags & kLoadWrite) {
      LoadState.AnyWrite = true;
      if (Set.Flags & kLoadPatch) LoadState.AnyPatch = true;
    }
    if (Set.Flags & kLoadVerify) LoadState.AnyVerify = true;
  }
  return true;
}

void Zvl_ReadFiles::Begin() {
  SdbTerminate();
  SdbInit();
  if (LoadIsShown()) ZvPrint("\n");
  FilesRead = 0;
  Next = 0;
}

int Zvl_ReadFiles::Run() {
  while (Next < uint32_t(kLoadSetCount)) {
    const LoadSet& set = ZvConfig.Files[Next++];
    if (set.Name[0] && (set.Flags & kLoadEnabled)) {
      ++FilesRead;
      if (ReadLoadSet(set)) return kStepAgain;
      FailLoad("Read", std::string(set.Name) + " could not be read");
      return kStepFailed;
    }
  }
  SdbEndLoad();
  if (FilesRead == 0) {
    FailLoad("Read", "no load set is enabled");
    return kStepFailed;
  }
  if (!CheckImages()) return kStepFailed;
  const bool bigFile = g_SdbRoot && g_SdbRoot->BigEndian;
  if (bigFile && ZvConfig.Endian == 0)
    ZvPrint("WARNING: Endian mismatch:\n  File: big-endian\n  Setup: little-endian.\n");
  else if (!bigFile && ZvConfig.Endian == 1)
    ZvPrint("WARNING: Endian mismatch:\n  File: little-endian.\n  Setup: big-endian.\n");
  return kStepDone;
}

// ---- the map list ------------------------------------------------------------------------------

LoadFile* FindLoadFile(const SdbDatabase* Database) {
  for (LoadFile& f : LoadState.LoadFiles) {
    if (f.Path == Database->Path) {
      f.Format = uint32_t(Database->Format);
      return &f;
    }
  }
  return nullptr;
}

namespace {
bool Holds(const TargetAddress& Start, const TargetAddress& End, const TargetAddress& At) {
  return !AddressBefore(At, Start) && !AddressBefore(End, At);
}
}  // namespace

const MapListEntry* FindMapListEntry(const TargetAddress& Location) {
  for (const MapListEntry& e : LoadState.MapList)
    if (Holds(e.Start, e.End, Location)) return &e;
  return nullptr;
}

namespace {
// Whether a code chunk that the run writes or verifies lies, in part at least, in the area.
bool HoldsRecordOfRun(const ZvMap& Map) {
  if (!g_SdbRoot) return false;
  for (SdbDatabase* d = g_SdbRoot->FirstDatabase; d; d = d->NextDatabase) {
    const LoadFile* f = FindLoadFile(d);
    if (!f || !((f->Flags & kLoadWrite) || (f->Flags & kLoadVerify))) continue;
    for (SdbModule* m = d->FirstModule; m; m = m->NextModule) {
      const int32_t n = m->CodeIdx.Count();
      for (int32_t i = 0; i < n; ++i) {
        const auto* c = static_cast<const SdbCode*>(m->CodeIdx.At(i));
        if (c->Kind == Map.Start.Space && c->Length && c->Address <= Map.End.Address &&
            uint64_t(c->Address) + c->Length > Map.Start.Address)
          return true;
      }
    }
  }
  return false;
}
}  // namespace

int Zvl_CreateMapList::Run() {
  if (!LoadState.AnyWrite && !LoadState.AnyVerify) return kStepDone;
  for (ZvMap* map : MapRegistry) {
    // An area with nothing of the run is not opened: a load into RAM starts no flash monitor.
    if (!HoldsRecordOfRun(*map)) continue;
    LoadState.OpenedMaps.push_back(map);
    MapGeometry g{};
    if (!map->Control(MapOpen, &g, nullptr)) {
      const std::string area = LocationName(map->Start) + ".." + LocationName(map->End);
      FailLoad("Open", area + ": " + AccessFailureReason("the area did not open"));
      return kStepFailed;
    }
    MapListEntry e;
    e.Start = map->Start;
    e.End = map->End;
    e.Sector = g.MinSector ? g.MinSector : 256;
    // An area that reports its smallest unit but no largest one is taken as uniform.
    e.MaxSector = g.MinSector ? (g.MaxSector ? g.MaxSector : e.Sector) : 256;
    e.Chunk = std::min<uint32_t>(g.WriteChunk ? g.WriteChunk : e.Sector, 4096);
    e.DeviceSize = g.Size;
    LoadState.MapList.push_back(e);

    const uint64_t configured = uint64_t(map->End.Address) - map->Start.Address + 1;
    if (g.Size != 0 && g.Size != configured) {
      SdbLocation start(map->Start.Space, map->Start.Address);
      SdbLocation end(map->End.Space, map->End.Address);
      SdbLocation actual(map->Start.Space, map->Start.Address + g.Size - 1);
      ZvPrint("NOTE: Inaccurate setup:\n");
      ZvPrint("  Setup.: %s..%s (%llX)\n", start.Text(true), end.Text(true),
              static_cast<unsigned long long>(configured));
      ZvPrint("  Actual: %s..%s (%X)\n", start.Text(true), actual.Text(true), g.Size);
    }
  }
  return kStepDone;
}

// ---- the verify list ---------------------------------------------------------------------------

namespace {

struct ChunkRef {
  TargetAddress Start;
  uint32_t Length;
  const uint8_t* Data;
};

// Bytes from Address to the end of the area of Entry (at least 1), and to the end of its
// device when that ends first (0 when Address lies past the device's end).
uint64_t RoomInEntry(const MapListEntry& Entry, uint32_t Address) {
  const uint64_t room = uint64_t(Entry.End.Address) - Address + 1;
  if (!Entry.DeviceSize) return room;
  const uint64_t offset = uint64_t(Address) - Entry.Start.Address;
  return offset >= Entry.DeviceSize ? 0 : std::min(room, Entry.DeviceSize - offset);
}

// The first address past the device of Entry (2^32 and more when the device reaches the
// top of the space).
uint64_t DeviceEnd(const MapListEntry& Entry) { return uint64_t(Entry.Start.Address) + Entry.DeviceSize; }

// An image that does not fit its flash: refused before anything is erased, with where it
// runs past the device.
void FailTooLarge(const LoadFile& File, const LoadRange& Range, const MapListEntry& Entry) {
  const uint64_t rangeEnd = uint64_t(Range.Start.Address) + Range.Size;
  char text[160];
  FormatString(text, "0x%llX bytes of the image run past the end of the flash at %s (0x%llX bytes)",
               static_cast<unsigned long long>(rangeEnd - DeviceEnd(Entry)),
               LocationName(Entry.Start).c_str(), static_cast<unsigned long long>(Entry.DeviceSize));
  FailLoad("Check", File.Path + ": " + text);
}

// Bytes from Address (in no area) to the start of the next area of the same space.
uint64_t RoomBeforeNextArea(int32_t Space, uint32_t Address) {
  uint64_t room = UINT64_MAX;
  for (const MapListEntry& e : LoadState.MapList)
    if (e.Start.Space == Space && e.Start.Address > Address)
      room = std::min<uint64_t>(room, e.Start.Address - Address);
  return room;
}

void GatherRanges(SdbDatabase* Database) {
  LoadFile* f = FindLoadFile(Database);
  if (!f) return;
  const bool keep = (f->Flags & kLoadWrite) || (f->Flags & kLoadVerify);
  std::vector<ChunkRef> chunks;
  for (SdbModule* m = Database->FirstModule; m; m = m->NextModule) {
    m->CodeIdx.SortNow();
    const int32_t n = m->CodeIdx.Count();
    for (int32_t i = 0; i < n; ++i) {
      const auto* c = static_cast<const SdbCode*>(m->CodeIdx.At(i));
      if (keep) chunks.push_back({TargetAddress{c->Kind, c->Address}, c->Length, c->Data});
      if (f->Relocation == 0) {
        const uint32_t top = ((c->Address + c->Length) & ~0xFFFFu) + 0x10000u;
        LoadState.CodeTop.Address = std::max(LoadState.CodeTop.Address, top);
      }
    }
  }
  if (!keep) return;
  std::stable_sort(chunks.begin(), chunks.end(), [](const ChunkRef& A, const ChunkRef& B) {
    return AddressBefore(A.Start, B.Start);
  });
  size_t i = 0;
  while (i < chunks.size()) {
    size_t j = i + 1;
    uint64_t end = uint64_t(chunks[i].Start.Address) + chunks[i].Length;
    while (j < chunks.size() && chunks[j].Start.Space == chunks[i].Start.Space &&
           chunks[j].Start.Address == end) {
      end += chunks[j].Length;
      ++j;
    }
    LoadRange r;
    r.Start = chunks[i].Start;
    r.Size = uint32_t(end - chunks[i].Start.Address);
    r.Data = std::make_unique<uint8_t[]>(r.Size ? r.Size : 1);
    uint8_t* out = r.Data.get();
    for (size_t k = i; k < j; ++k) {
      std::copy_n(chunks[k].Data, chunks[k].Length, out);
      out += chunks[k].Length;
    }
    f->Ranges.push_back(std::move(r));
    i = j;
  }
}

// False (the run failed) when a range runs past the end of the flash device that holds
// its start: into the rest of its area, or on into memory of no area.
bool CutBlocks(LoadFile& File) {
  for (const LoadRange& r : File.Ranges) {
    uint32_t address = r.Start.Address;
    uint32_t remaining = r.Size;
    const uint8_t* data = r.Data.get();
    const MapListEntry* previous = nullptr;  // the area of the range's previous block
    while (remaining > 0) {
      LoadBlock b;
      b.Start = {r.Start.Space, address};
      uint64_t room;
      const MapListEntry* e = FindMapListEntry(b.Start);
      if (e && e->DeviceSize && uint64_t(address) >= DeviceEnd(*e)) {
        FailTooLarge(File, r, *e);
        return false;
      }
      if (!e && previous && previous->DeviceSize && uint64_t(address) == DeviceEnd(*previous)) {
        FailTooLarge(File, r, *previous);
        return false;
      }
      previous = e;
      if (e) {
        b.Sector = e->Sector;
        b.MaxSector = e->MaxSector;
        b.Chunk = e->Chunk;
        if (LoadState.OrphanPass) b.Skip = true;
        room = RoomInEntry(*e, address);
      } else {
        b.Sector = b.MaxSector = b.Chunk = 256;
        if (!LoadState.OrphanPass) {
          b.Skip = true;
          ++LoadState.OrphanCount;
        }
        room = RoomBeforeNextArea(b.Start.Space, address);
      }
      uint64_t size = std::min<uint64_t>(remaining, b.MaxSector);
      size = std::min<uint64_t>(size, b.MaxSector - address % b.MaxSector);
      size = std::min<uint64_t>(size, kMaxCheckLength);
      if (!LoadState.AnyPatch) size = std::min<uint64_t>(size, b.Chunk);
      // A block never runs past the end of its area, nor from outside into an area.
      size = std::min(size, room);
      b.Size = uint32_t(size);
      b.Data = data;
      b.Crc = Crc32(data, b.Size);
      File.Blocks.push_back(b);
      ++LoadState.BlockCount;
      address += b.Size;
      data += b.Size;
      remaining -= b.Size;
    }
  }
  return true;
}

}  // namespace

int Zvl_CreateVerifyList::Run() {
  LoadState.BlockCount = 0;
  if (g_SdbRoot) {
    for (SdbDatabase* d = g_SdbRoot->FirstDatabase; d; d = d->NextDatabase) GatherRanges(d);
    for (SdbDatabase* d = g_SdbRoot->FirstDatabase; d; d = d->NextDatabase)
      if (LoadFile* f = FindLoadFile(d))
        if (!CutBlocks(*f)) return kStepFailed;
  }
  LoadState.CodeTop.Address &= ZvConfig.MaxAddress;
  if (LoadState.OrphanCount == LoadState.BlockCount) {
    LoadState.OrphanCount = 0;
    for (LoadFile& f : LoadState.LoadFiles)
      for (LoadBlock& b : f.Blocks) b.Skip = false;
  }
  return kStepDone;
}

int Zvl_PostAllowCancel::Run() {
  PostLoadEvent(kLoadAllowCancel);
  QCoreApplication::processEvents();
  return kStepDone;
}

int Zvl_CheckRunOrphans::Run() {
  if (LoadState.OrphanPass) ControlAllMaps(MapDone, nullptr);
  return kStepDone;
}
