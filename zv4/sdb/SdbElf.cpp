// The ELF reader: 32-bit executables and relocatable objects of either byte order. Its
// loadable contents become code, its sections segments, its symbol table symbols where
// the debug information has none; the DWARF parts read the debug sections.
#include <cstdio>
#include <string>
#include <unordered_set>
#include <vector>

#include "Sdb.h"
#include "SdbInternal.h"

namespace {
constexpr uint32_t kShtProgBits = 1, kShtSymTab = 2, kShtStrTab = 3, kShtRela = 4, kShtNoBits = 8, kShtRel = 9;
constexpr uint32_t kShtMipsDwarf = 0x7000001E;
constexpr uint32_t kShfWrite = 1, kShfAlloc = 2, kShfExec = 4;
}  // namespace

// A section header as read (a member of SdbElfWork, which SdbInternal.h names: not of this
// file's anonymous namespace).
struct ElfSectionHeader {
  uint32_t Name, Type, Flags, Addr, Offset, Size, Link, Info, Align, EntSize;
  const char* NameText;
  const uint8_t* Data;  // null when the contents lie outside the file (or no-bits)
};

// The section table and what the reader made of it, for one SdbReadElf.
struct SdbElfWork {
  std::vector<ElfSectionHeader> Sections;
  const uint8_t* SymData = nullptr;
  uint32_t SymSize = 0, SymEntSize = 16;
  const char* StrBegin = nullptr;
  const char* StrEnd = nullptr;
  std::vector<uint32_t> RelocSections;           // debug relocation sections (REL and RELA)
  std::vector<std::vector<uint8_t>> PrivateCopies;  // relocated copies of debug sections
  bool PartsOutside = false;  // headers or contents lie outside the file: truncated or corrupt
  bool PastTop = false;       // a section or segment runs past 4 GiB: its tail would wrap to 0
  // The loadable segments (PT_LOAD) of the program headers, with their number in the
  // table (as readelf numbers them).
  struct LoadSegment {
    uint32_t Offset, FileSize, VirtAddr, MemSize, PhysAddr;
    uint32_t Number;
    bool Refused;  // its file bytes lie outside the file or it crosses 4 GiB: it was said
  };
  std::vector<LoadSegment> LoadSegments;
};

namespace {


const char* SectionName(const uint8_t* NamesData, uint32_t NamesSize, uint32_t Offset) {
  if (!NamesData || Offset >= NamesSize) return "";
  const void* z = std::memchr(NamesData + Offset, 0, NamesSize - Offset);
  return z ? reinterpret_cast<const char*>(NamesData + Offset) : "";
}

bool StartsWith(const char* S, const char* P) { return std::strncmp(S, P, std::strlen(P)) == 0; }

// ---------------------------------------------------------------------------------------

int32_t ElfHeader(SdbLoadContext& L, const uint8_t* H, uint32_t* Shstrndx) {
  if (H[4] != 1) {
    SdbReport("\nUnknown file class 0x%X", H[4]);
    return 13;
  }
  if (H[5] != 1 && H[5] != 2) {
    SdbReport("\nUnknown endian encoding 0x%X", H[5]);
    return 13;
  }
  L.Elf.BigEndian = H[5] == 2;
  g_SdbRoot->BigEndian = L.Elf.BigEndian;
  if (H[6] != 1) {
    SdbReport("\nUnknown ELF version 0x%X", H[6]);
    return 13;
  }
  uint16_t type = SdbGet16(H + 16, L.Elf.BigEndian);
  if (type != 1 && type != 2) {
    SdbReport("\nUnsupported file object type 0x%X", type);
    return 13;
  }
  L.Elf.FileType = type;
  uint16_t machine = SdbGet16(H + 18, L.Elf.BigEndian);
  L.Elf.Machine = machine;
  switch (machine) {
    case 8: L.Elf.RegisterKind = kLocMipsReg; break;
    case 40: L.Elf.RegisterKind = kLocArmReg; break;
    case 103: case 115: case 177: L.Elf.RegisterKind = kLocCr16Reg; break;
    case 94: case 106: L.Elf.RegisterKind = 0; break;
    default: SdbReport("\nUnsupported machine type 0x%X", machine); return 13;
  }
  uint32_t version = SdbGet32(H + 20, L.Elf.BigEndian);
  if (version != 1) {
    SdbReport("\nUnknown object file version 0x%X", version);
    return 13;
  }
  uint32_t entry = SdbGet32(H + 24, L.Elf.BigEndian);
  bool reloc = entry == 0;
  L.Elf.AddressKind = reloc ? kLocRelocatable : kLocAddress;
  SdbSetFileInfo(kFmtElf, 1, 0, 0, reloc ? 1 : 0);
  if (!reloc && g_SdbBuild.Database) g_SdbBuild.Database->Entry = entry;
  *Shstrndx = SdbGet16(H + 50, L.Elf.BigEndian);
  return 0;
}

uint8_t RelocFlag(SdbLoadContext& L) { return L.Elf.AddressKind == kLocRelocatable ? 1 : 0; }

void AddCodeCounted(SdbLoadContext& L, uint32_t Address, uint32_t Size, const uint8_t* Data) {
  SdbAddCode(L.Elf.AddressKind, Address, Size, Data);
  if (g_SdbBuild.Flags & kSdbLoadCode) L.Elf.CodeBytes += Size;
}

// True (and reported) when the Size bytes of section Name from Address run past the 4 GiB
// address limit: the part above would land at address 0 (the vector table). Such a section
// is neither a segment nor code, and the load fails.
bool CrossesTop(SdbLoadContext& L, const char* Name, uint32_t Address, uint32_t Size) {
  if (uint64_t(Address) + Size <= 0x100000000ull) return false;
  SdbReport("\nSection %s crosses the 4 GiB address limit", Name);
  L.ElfWork->PastTop = true;
  return true;
}

void NewSegment(SdbLoadContext& L, const char* Name, int32_t Flags, uint32_t Address, uint32_t Size) {
  SdbSegment* s = SdbNewSegment();
  if (!s) return;
  SdbCopyText(s->Name, sizeof s->Name, Name);
  s->Flags = Flags;
  s->Value = 0;
  s->Ranges.push_back({L.Elf.AddressKind, Address, Size});
}

// Every loadable segment's file bytes must lie in the file, and its load image and its run
// range below 4 GiB, before anything of the file is loaded: a segment the file does not hold
// would load nothing where the file says code goes. Such a segment is said once and fails the
// load; the sections it holds say nothing more.
void ProgramHeaders(SdbLoadContext& L, const uint8_t* H) {
  const uint8_t* file = L.File.Data;
  uint32_t size = L.File.Size;
  uint32_t phoff = SdbGet32(H + 28, L.Elf.BigEndian);
  uint16_t phentsize = SdbGet16(H + 42, L.Elf.BigEndian);
  uint16_t phnum = SdbGet16(H + 44, L.Elf.BigEndian);
  if (!phnum) return;
  if (phentsize < 32 || phoff > size || uint64_t(phentsize) * phnum > size - phoff) {
    SdbReport("\nProgram headers lie outside the file");
    L.ElfWork->PartsOutside = true;
    return;
  }
  for (uint32_t i = 0; i < phnum; ++i) {
    const uint8_t* p = file + phoff + i * phentsize;
    const bool big = L.Elf.BigEndian;
    uint32_t type = SdbGet32(p, big), offset = SdbGet32(p + 4, big), vaddr = SdbGet32(p + 8, big);
    uint32_t paddr = SdbGet32(p + 12, big), filesz = SdbGet32(p + 16, big), memsz = SdbGet32(p + 20, big);
    if (type != 1 && type < 0x70000000) SdbReport("\nUnsupported segment type 0x%X", type);
    // Only a loadable segment is loaded: a note, the thread-local template (its bytes are in
    // a loadable segment already) or an unused entry is no load image, whatever its
    // addresses say.
    if (type != 1) continue;
    SdbElfWork::LoadSegment g{offset, filesz, vaddr, memsz, paddr, i, false};
    if (filesz != 0 && (offset > size || filesz > size - offset)) {
      SdbReport("\nSegment %u at 0x%X (0x%X bytes at offset 0x%X) lies outside the file", i, paddr, filesz, offset);
      L.ElfWork->PartsOutside = true;
      g.Refused = true;
    } else if (uint64_t(paddr) + filesz > 0x100000000ull || uint64_t(vaddr) + memsz > 0x100000000ull) {
      const bool load = uint64_t(paddr) + filesz > 0x100000000ull;
      SdbReport("\nSegment %u at 0x%X (0x%X bytes) crosses the 4 GiB address limit", i, load ? paddr : vaddr,
                load ? filesz : memsz);
      L.ElfWork->PastTop = true;
      g.Refused = true;
    }
    L.ElfWork->LoadSegments.push_back(g);
    if (!g.Refused && paddr != vaddr && filesz != 0) {
      char name[40];
      std::snprintf(name, sizeof name, "?SdbAutoGenSegment_%08X", paddr);
      NewSegment(L, name, 7, paddr, filesz);
      AddCodeCounted(L, paddr, filesz, file + offset);
    }
  }
}

// A file without a section table (e_shnum 0, as some build flows emit) is loaded from its
// program headers alone: every loadable segment's file bytes at its load address, as a
// debugger's load and a binary copy take them. The segments loaded elsewhere than they run
// were added with the program headers.
void SegmentsWithoutSections(SdbLoadContext& L) {
  if (!L.ElfWork->Sections.empty()) return;
  for (const SdbElfWork::LoadSegment& g : L.ElfWork->LoadSegments) {
    if (g.Refused || g.PhysAddr != g.VirtAddr || g.FileSize == 0) continue;
    char name[40];
    std::snprintf(name, sizeof name, "?SdbAutoGenSegment_%08X", g.PhysAddr);
    NewSegment(L, name, 7, g.PhysAddr, g.FileSize);
    AddCodeCounted(L, g.PhysAddr, g.FileSize, L.File.Data + g.Offset);
  }
}

// Where a section's bytes are loaded from. A section with contents must lie whole in one
// loadable segment, in the file part and in the memory the segment runs in: its bytes are
// then its own load image when the segment is loaded where it runs (physical address =
// virtual), or that segment's image loaded elsewhere (data or code copied from flash at
// start), which the program headers add. A section that no segment holds, or holds only in
// part, would leave the target without bytes the program needs: it fails the load in one
// line that names it and the segment (none when a refused segment already said so).
enum class Holder { Here, Elsewhere, Refused };

bool Overlaps(uint64_t A, uint64_t ASize, uint64_t B, uint64_t BSize) { return A < B + BSize && B < A + ASize; }

Holder SectionHolder(SdbLoadContext& L, const ElfSectionHeader& S, bool Required) {
  // Without program headers (an object, or sections a converter made) no other segment
  // holds a load image: the section's bytes are loaded at its address, as a debugger's
  // load and a binary copy take them.
  const auto& segments = L.ElfWork->LoadSegments;
  if (segments.empty()) return Holder::Here;
  for (const SdbElfWork::LoadSegment& g : segments) {
    const bool inFile = S.Offset >= g.Offset && uint64_t(S.Offset) + S.Size <= uint64_t(g.Offset) + g.FileSize;
    const bool inMemory = S.Addr >= g.VirtAddr && uint64_t(S.Addr) + S.Size <= uint64_t(g.VirtAddr) + g.MemSize;
    if (inFile && inMemory && !g.Refused) return g.PhysAddr == g.VirtAddr ? Holder::Here : Holder::Elsewhere;
  }
  if (!Required) return Holder::Refused;
  // The segment that should have held it: the first one that meets its bytes in memory; a
  // refused segment that holds them in the file has said why already.
  const SdbElfWork::LoadSegment* near = nullptr;
  for (const SdbElfWork::LoadSegment& g : segments) {
    if (g.Refused && Overlaps(S.Offset, S.Size, g.Offset, g.FileSize)) return Holder::Refused;
    if (!near && Overlaps(S.Addr, S.Size, g.VirtAddr, g.MemSize)) near = &g;
  }
  if (near && near->Refused) return Holder::Refused;
  if (near)
    SdbReport("\nSection %s (0x%X bytes at 0x%X) is held only in part by segment %u (0x%X bytes of the file at 0x%X)",
              S.NameText, S.Size, S.Addr, near->Number, near->FileSize, near->VirtAddr);
  else
    SdbReport("\nSection %s (0x%X bytes at 0x%X) lies in no loadable segment", S.NameText, S.Size, S.Addr);
  L.ElfWork->PartsOutside = true;
  return Holder::Refused;
}

// A code section the file does not hold (SHT_NOBITS) where a loadable segment carries bytes
// of the file for its addresses: the section table and the program headers disagree on the
// program's code, and neither can be taken for it. Said in one line; it fails the load.
void RefuseCodeWithoutBytes(SdbLoadContext& L, const ElfSectionHeader& S) {
  if (S.Type != kShtNoBits || !(S.Flags & kShfExec) || !(S.Flags & kShfAlloc) || !S.Size) return;
  for (const SdbElfWork::LoadSegment& g : L.ElfWork->LoadSegments)
    if (!g.Refused && Overlaps(S.Addr, S.Size, g.VirtAddr, g.FileSize)) {
      SdbReport("\nSection %s (0x%X bytes at 0x%X) is code the file does not hold (SHT_NOBITS), in segment %u",
                S.NameText, S.Size, S.Addr, g.Number);
      L.ElfWork->PartsOutside = true;
      return;
    }
}

void RememberDebug(SdbLoadContext& L, const ElfSectionHeader& S) {
  SdbElfSection sec{S.Data, S.Data ? S.Size : 0};
  const char* n = S.NameText;
  if (!std::strcmp(n, ".debug")) {
    L.Elf.Debug1 = sec;
    SdbSetFileInfo(kFmtElf, 1, 1, 0, RelocFlag(L));
  } else if (!std::strcmp(n, ".debug_abbrev")) {
    L.Elf.Abbrev = sec;
  } else if (!std::strcmp(n, ".debug_info")) {
    L.Elf.Info = sec;
    SdbSetFileInfo(kFmtElf, 2, 0, 0, RelocFlag(L));
  } else if (!std::strcmp(n, ".debug_types")) {
    L.Elf.Types = sec;
    SdbSetFileInfo(kFmtElf, 4, 0, 0, RelocFlag(L));
  } else if (!std::strcmp(n, ".debug_line")) {
    L.Elf.Line = sec;
  } else if (!std::strcmp(n, ".debug_frame")) {
    L.Elf.Frame = sec;
  } else if (!std::strcmp(n, ".debug_loc")) {
    L.Elf.Loc = sec;
  } else if (!std::strcmp(n, ".debug_str")) {
    L.Elf.Str = sec;
  } else if (!std::strcmp(n, ".cyflashprotect") || !std::strcmp(n, ".cymeta") || !std::strcmp(n, ".cychipprotect") ||
             !std::strcmp(n, ".cychecksum")) {
    if (CrossesTop(L, n, S.Addr, S.Size)) return;
    NewSegment(L, n, 7, S.Addr, S.Size);
    if (S.Data) AddCodeCounted(L, S.Addr, S.Size, S.Data);
  }
}

int32_t Sections(SdbLoadContext& L, const uint8_t* H, uint32_t Shstrndx) {
  const uint8_t* file = L.File.Data;
  uint32_t size = L.File.Size;
  uint32_t shoff = SdbGet32(H + 32, L.Elf.BigEndian);
  uint16_t shentsize = SdbGet16(H + 46, L.Elf.BigEndian);
  uint16_t shnum = SdbGet16(H + 48, L.Elf.BigEndian);
  if (!shnum) return 0;
  if (shentsize < 40 || shoff > size || uint64_t(shentsize) * shnum > size - shoff) {
    SdbReport("\nSection headers lie outside the file");
    L.ElfWork->PartsOutside = true;
    return 0;
  }
  auto& secs = L.ElfWork->Sections;
  secs.resize(shnum);
  for (uint32_t i = 0; i < shnum; ++i) {
    SdbCursor c(file + shoff + i * shentsize, file + shoff + i * shentsize + 40, L.Elf.BigEndian);
    ElfSectionHeader& s = secs[i];
    s.Name = c.U32();
    s.Type = c.U32();
    s.Flags = c.U32();
    s.Addr = c.U32();
    s.Offset = c.U32();
    s.Size = c.U32();
    s.Link = c.U32();
    s.Info = c.U32();
    s.Align = c.U32();
    s.EntSize = c.U32();
    s.NameText = "";
    s.Data = nullptr;
    if (s.Type != kShtNoBits && s.Type != 0) {
      if (s.Offset <= size && s.Size <= size - s.Offset)
        s.Data = file + s.Offset;
      else if (s.Size) {
        SdbReport("\nSection %u lies outside the file", i);
        L.ElfWork->PartsOutside = true;
      }
    }
  }
  const uint8_t* names = nullptr;
  uint32_t namesSize = 0;
  if (Shstrndx != 0 && Shstrndx < shnum && secs[Shstrndx].Data) {
    names = secs[Shstrndx].Data;
    namesSize = secs[Shstrndx].Size;
  }
  for (auto& s : secs) s.NameText = SectionName(names, namesSize, s.Name);

  int32_t symtab = -1;
  for (uint32_t i = 0; i < shnum; ++i) {
    ElfSectionHeader& s = secs[i];
    SdbPrint(0, s.NameText);
    // Allocated sections of other types with contents (unwind tables, init arrays, notes)
    // are loaded like program data.
    uint32_t type = s.Type;
    if ((s.Flags & kShfAlloc) && type != 0 && type != kShtNoBits && type != kShtSymTab && type != kShtStrTab &&
        type != kShtRela && type != kShtRel && type != 5 && type != 11 && type != kShtMipsDwarf)
      type = kShtProgBits;
    if (!std::strcmp(s.NameText, ".eh_frame") && s.Data) {
      L.Elf.EhFrame = {s.Data, s.Size};
      L.Elf.EhFrameAddress = s.Addr;
    }
    switch (type) {
      case kShtProgBits:
      case kShtNoBits:
      case kShtMipsDwarf:
        if (s.Flags & (kShfWrite | kShfAlloc)) {
          if (CrossesTop(L, s.NameText, s.Addr, s.Size)) break;
          int32_t flags = 0;
          bool rodata = !std::strcmp(s.NameText, ".rodata");
          if (type == kShtProgBits) {
            flags = (s.Flags & kShfExec) ? 1 : (s.Flags & kShfWrite) ? 2 : 7;
            if (L.Elf.AddressKind == kLocRelocatable) flags = (flags | 0x20) & ~0x40;
            if (rodata) flags = (flags & ~7) | 7;
          } else if (s.Type == kShtNoBits && (s.Flags & kShfWrite)) {
            flags = 2;
          }
          NewSegment(L, s.NameText, flags, s.Addr, s.Size);
          // Every allocated section with contents whose loadable segment is loaded where it
          // runs is code at its address, read-only and writable ones alike (constructor
          // tables, the data of a program that runs from RAM). A section of a segment
          // loaded elsewhere (data or code copied from flash at start) is loaded with that
          // segment, at its load address, and nowhere else: the image holds exactly what
          // the loadable segments carry.
          // (A writable section that is not allocated is no part of the program's image: it
          // is loaded only where a segment happens to hold it, and is no fault elsewhere.)
          if (type == kShtProgBits && s.Data && s.Size && SectionHolder(L, s, s.Flags & kShfAlloc) == Holder::Here)
            AddCodeCounted(L, s.Addr, s.Size, s.Data);
          RefuseCodeWithoutBytes(L, s);
        } else {
          RememberDebug(L, s);
        }
        break;
      case kShtSymTab:
        if (symtab < 0 && s.Data) {
          symtab = int32_t(i);
          L.ElfWork->SymData = s.Data;
          L.ElfWork->SymSize = s.Size;
          L.ElfWork->SymEntSize = s.EntSize >= 16 ? s.EntSize : 16;
        }
        break;
      case kShtStrTab:
        if (i != Shstrndx && !L.ElfWork->StrBegin && s.Data && L.Elf.Machine != 106) {
          L.ElfWork->StrBegin = reinterpret_cast<const char*>(s.Data);
          L.ElfWork->StrEnd = L.ElfWork->StrBegin + s.Size;
        } else if (L.Elf.Machine == 106 && i == Shstrndx && s.Data) {
          L.ElfWork->StrBegin = reinterpret_cast<const char*>(s.Data);
          L.ElfWork->StrEnd = L.ElfWork->StrBegin + s.Size;
        }
        break;
      case kShtRela:
        if (StartsWith(s.NameText, ".rela.debug")) L.ElfWork->RelocSections.push_back(i);
        break;
      case kShtRel:
        if (StartsWith(s.NameText, ".rel.debug")) L.ElfWork->RelocSections.push_back(i);
        break;
      default: break;
    }
  }
  // The symbol table names its own string table; prefer that one when it is valid.
  if (symtab >= 0) {
    uint32_t link = secs[uint32_t(symtab)].Link;
    if (link && link < shnum && secs[link].Type == kShtStrTab && secs[link].Data && L.Elf.Machine != 106) {
      L.ElfWork->StrBegin = reinterpret_cast<const char*>(secs[link].Data);
      L.ElfWork->StrEnd = L.ElfWork->StrBegin + secs[link].Size;
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------------------
// Debug relocations: the absolute 32-bit types are applied as S + A (the addend of RELA
// entries, or the word in place for REL entries) to private copies of the debug sections.

bool IsAbs32(SdbLoadContext& L, uint32_t Type) {
  switch (L.Elf.Machine) {
    case 40: return Type == 2;                 // R_ARM_ABS32
    case 8: return Type == 2;                  // R_MIPS_32
    case 94: return Type == 1;                 // R_XTENSA_32
    case 103: case 115: case 177: return Type == 3;  // 32-bit number
    default: return false;
  }
}

SdbElfSection* DebugSectionAt(SdbLoadContext& L, const uint8_t* Data) {
  SdbElfState& e = L.Elf;
  for (SdbElfSection* s : {&e.Info, &e.Line, &e.Loc, &e.Types, &e.Debug1})
    if (s->Data && s->Data == Data) return s;
  return nullptr;
}

void ApplyDebugRelocations(SdbLoadContext& L) {
  auto& secs = L.ElfWork->Sections;
  for (uint32_t r : L.ElfWork->RelocSections) {
    const ElfSectionHeader& rs = secs[r];
    if (!rs.Data || rs.Info >= secs.size()) continue;
    const ElfSectionHeader& target = secs[rs.Info];
    SdbElfSection* dbg = DebugSectionAt(L, target.Data);
    if (!dbg) continue;
    // work on a private copy of the target section
    L.ElfWork->PrivateCopies.emplace_back(dbg->Data, dbg->Data + dbg->Size);
    uint8_t* copy = L.ElfWork->PrivateCopies.back().data();
    dbg->Data = copy;
    bool rela = rs.Type == kShtRela;
    uint32_t entSize = rela ? 12 : 8;
    for (uint32_t off = 0; off + entSize <= rs.Size; off += entSize) {
      uint32_t where = SdbGet32(rs.Data + off, L.Elf.BigEndian);
      uint32_t info = SdbGet32(rs.Data + off + 4, L.Elf.BigEndian);
      uint32_t sym = info >> 8, type = info & 0xFF;
      if (!IsAbs32(L, type)) continue;
      if (where > dbg->Size || dbg->Size - where < 4) continue;
      uint32_t symOff = sym * L.ElfWork->SymEntSize;
      if (!L.ElfWork->SymData || symOff >= L.ElfWork->SymSize || L.ElfWork->SymSize - symOff < 16) continue;
      uint32_t s = SdbGet32(L.ElfWork->SymData + symOff + 4, L.Elf.BigEndian);
      uint32_t a = rela ? SdbGet32(rs.Data + off + 8, L.Elf.BigEndian) : SdbGet32(copy + where, L.Elf.BigEndian);
      SdbPut32(copy + where, s + a, L.Elf.BigEndian);
    }
  }
}

// ---------------------------------------------------------------------------------------
// Symbol table

struct ElfSym {
  const char* Name;
  uint32_t Value, Size;
  uint8_t Info, Other;
  uint16_t Shndx;
};

ElfSym ReadSym(SdbLoadContext& L, const uint8_t* P) {
  ElfSym s;
  uint32_t name = SdbGet32(P, L.Elf.BigEndian);
  s.Value = SdbGet32(P + 4, L.Elf.BigEndian);
  s.Size = SdbGet32(P + 8, L.Elf.BigEndian);
  s.Info = P[12];
  s.Other = P[13];
  s.Shndx = SdbGet16(P + 14, L.Elf.BigEndian);
  if (!L.ElfWork->StrBegin)
    s.Name = "";
  else if (name >= uint32_t(L.ElfWork->StrEnd - L.ElfWork->StrBegin) ||
           !std::memchr(L.ElfWork->StrBegin + name, 0, size_t(L.ElfWork->StrEnd - L.ElfWork->StrBegin - name)))
    s.Name = "<Error: corrupt>";
  else
    s.Name = L.ElfWork->StrBegin + name;
  return s;
}

int32_t SectionKind(SdbLoadContext& L, uint32_t Index) {
  auto& secs = L.ElfWork->Sections;
  if (Index >= secs.size()) return 0;
  const ElfSectionHeader& s = secs[Index];
  if (s.Type == kShtProgBits) return (s.Flags & kShfExec) ? 1 : (s.Flags & kShfWrite) ? 2 : 7;
  return (s.Flags & kShfWrite) ? 2 : 0;
}

const char* SectionNameOf(SdbLoadContext& L, uint32_t Index) {
  if (Index == 0xFFF1) return ".abs";
  if (Index == 0xFFF2) return ".common";
  if (Index >= L.ElfWork->Sections.size()) return ".unknown";
  return L.ElfWork->Sections[Index].NameText;
}

bool UnboundedArray(SdbDatabase* Db, int32_t Type, SdbType** Array) {
  for (int i = 0; i <= 4; ++i) {
    SdbType* t = SdbTypeAt(&Db->Types, Type);
    if (!t) return false;
    if (t->Kind == kTypeQualified || t->Kind == kTypeAttributed) {
      Type = t->W[1];
      continue;
    }
    if (t->Kind == kTypeArray && t->W[2] == 0) {
      *Array = t;
      return true;
    }
    return false;
  }
  return false;
}

void Symbols(SdbLoadContext& L, int Pass) {
  if (!L.ElfWork->SymData) return;
  uint32_t n = L.ElfWork->SymSize / L.ElfWork->SymEntSize;
  bool mips = L.Elf.RegisterKind == kLocMipsReg;
  bool iar = L.Elf.Compiler == 2;
  struct Kept {
    const char* Name;
    uint32_t Length, Value, Size;
    int32_t Type;
    uint32_t Attributes;
  };
  std::vector<Kept> kept;
  std::unordered_set<uint32_t> keptValues;
  SdbDatabase* db = g_SdbBuild.Database;
  for (uint32_t i = 0; i < n; ++i) {
    ElfSym s = ReadSym(L, L.ElfWork->SymData + i * L.ElfWork->SymEntSize);
    uint8_t type = s.Info & 0xF, bind = s.Info >> 4;
    if (Pass == 1) {
      if (s.Value == 0 && s.Name[0] == '_' && (type == 1 || type == 2)) {
        L.Elf.ZeroAddressName = s.Name + 1;
        return;
      }
      continue;
    }
    // A MIPS function whose value is odd or whose st_other says so is microMIPS code.
    const bool micro = mips && type == 2 && ((s.Value & 1) || (s.Other & 0x80));
    if (type == 2) s.Value &= ~1u;
    bool candidate = false, rule2 = false, rule3 = false, rule4 = false;
    if (s.Value != 0 && (s.Size != 0 || bind == 2)) {
      if (type == 2 || s.Name[0] == '_')
        candidate = true;
      else
        rule2 = true;
    } else if (s.Value != 0) {
      rule2 = true;
    } else {
      rule3 = true;
    }
    if (rule2) {
      if (bind != 0) {
        rule3 = true;
      } else {
        int32_t kind = SectionKind(L, s.Shndx);
        if (type == 0 && kind == 7 && !StartsWith(SectionNameOf(L, s.Shndx), ".debug") && s.Name[0] == '.')
          candidate = true;
        else if (type == 0 && kind == 1) {
          if (!std::strcmp(s.Name, "$t"))
            SdbAddCodeInfo(L.Elf.AddressKind, s.Value, 0, 1);
          else if (!std::strcmp(s.Name, "$d"))
            SdbAddCodeInfo(L.Elf.AddressKind, s.Value, 0, 7);
        }
        if (!candidate) rule4 = true;
      }
    }
    if (rule3) {
      if (bind == 1 && type == 1 && s.Size != 0)
        candidate = true;
      else
        rule4 = true;
    }
    if (!candidate && rule4 && iar) {
      if ((bind == 1 && (type == 1 || type == 2 || type == 0)) || (bind == 2 && type == 2)) candidate = true;
    }
    if (!candidate) continue;

    SdbIter it = SdbFindSymbolByAddress(L.Elf.AddressKind, s.Value, db);
    if (it.Position) {
      auto* existing = static_cast<SdbSymbol*>(*it.Position);
      SdbDatabase* edb = SdbSymbolDatabase(existing);
      if (micro) {
        SdbType* wrap = SdbNewType(kTypeAttributed, 0);
        if (wrap) {
          wrap->W[0] = 0;
          wrap->W[1] = existing->Type;
          wrap->W[2] = 0x800000;
          existing->Type = wrap->Index;
        }
      } else if (type == 1 && s.Size && edb) {
        SdbType* arr = nullptr;
        if (UnboundedArray(edb, existing->Type, &arr)) {
          int32_t elem = SdbTypeSize(&edb->Types, arr->W[0]);
          if (elem) {
            arr->W[2] = int32_t(s.Size / uint32_t(elem));
          }
        }
      }
      continue;
    }
    if (L.Elf.AddressKind == kLocRelocatable) continue;
    if (!keptValues.insert(s.Value).second) continue;
    Kept k;
    k.Name = s.Name;
    k.Length = uint32_t(std::strlen(s.Name));
    if (const char* dd = std::strstr(s.Name, ".."); dd && std::strchr(s.Name, '.') == dd) k.Length = uint32_t(dd - s.Name);
    k.Value = s.Value;
    k.Size = s.Size;
    k.Attributes = micro ? 0x800000 : 0;
    if (type == 2)
      k.Type = kTypeFunction;
    else if (type == 1)
      k.Type = s.Size == 1 ? 6 : s.Size == 2 ? 9 : s.Size == 4 ? 11 : 0;
    else
      k.Type = 0;
    kept.push_back(k);
  }
  for (const Kept& k : kept) {
    int32_t name = SdbAddName(0, -1, 0, k.Name, int32_t(k.Length));
    int32_t type = k.Type;
    if (k.Type == kTypeFunction) {
      SdbType* f = SdbNewType(kTypeFunction, 0);
      if (!f) continue;
      f->W[0] = -1;
      f->W[1] = 1;
      f->W[2] = 0;
      type = f->Index;
      if (k.Attributes) {
        SdbType* a = SdbNewType(kTypeAttributed, 0);
        a->W[0] = 0;
        a->W[1] = f->Index;
        a->W[2] = int32_t(k.Attributes);
        type = a->Index;
      }
    }
    if (SdbSymbol* sym = SdbAddSymbol(name, L.Elf.AddressKind, k.Value, type)) sym->Size = k.Size;
  }
}
}  // namespace

int32_t SdbReadElf(SdbLoadContext& L) {
  L.Elf = SdbElfState();
  SdbElfWork work;
  L.ElfWork = &work;
  struct Reset {
    SdbLoadContext& Load;
    ~Reset() { Load.ElfWork = nullptr; }
  } reset{L};

  if (L.File.Size < 52) {
    SdbReport("\nFile too short for an ELF header");
    return 13;
  }
  uint8_t header[52];
  std::memcpy(header, L.File.Data, sizeof header);
  uint32_t shstrndx = 0;
  if (int32_t rc = ElfHeader(L, header, &shstrndx)) return rc;
  ProgramHeaders(L, header);
  if (int32_t rc = Sections(L, header, shstrndx)) return rc;
  SegmentsWithoutSections(L);
  SdbPrint(1, &L.Elf.CodeBytes);
  SdbLetGoOfFilePages(L);

  int32_t rc = 0;
  if (g_SdbBuild.Flags & kSdbLoadSymbols) {
    ApplyDebugRelocations(L);
    Symbols(L, 1);
    if (L.Elf.Info.Present()) {
      rc = SdbDwarfReadUnits(L, false);
      if (!rc && L.Elf.Types.Present()) rc = SdbDwarfReadTypeUnits(L);
      SdbLetGoOfFilePages(L);
      if (!rc) rc = SdbDwarfReadUnits(L, true);
    } else if (L.Elf.Debug1.Present()) {
      rc = SdbDwarf1Walk(L, false);
      if (!rc) rc = SdbDwarf1Walk(L, true);
    }
    // the DWARF reader's entries and the file's debug sections are not read again; the
    // call-frame table is read after the entries are gone, so that its rows and their sort
    // do not add to them
    SdbDwarfRelease(L);
    SdbReadFrameRules(L);
    SdbLetGoOfFilePages(L);
    if (!rc) {
      SdbSortSymbolsByAddress();
      SdbEndModule();
      Symbols(L, 2);
    }
  }
  SdbDwarfRelease(L);
  // What could be read stays in the database, but a truncated or corrupt file fails the
  // load: it must not be flashed or trusted as complete.
  if (!rc && (work.PartsOutside || work.PastTop)) rc = 13;
  return rc;
}
