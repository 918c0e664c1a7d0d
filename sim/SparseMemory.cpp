/*
 * Serves a 32-bit address space byte by byte: Lookup finds the region that decides an address, and
 * the access then goes to that region's hooks or to the stored pages. Read and Write honour the
 * region kinds, while Load, Peek, Peek32 and Poke32 go straight to the pages and so reach ROM and
 * unmapped addresses too. Changes to regions, hooks or the default kind raise Layout, which tells
 * holders of a PlainPage pointer to ask again.
 */
#include "SparseMemory.h"

#include <algorithm>

namespace pvsim {

const char* RegionKindName(RegionKind Kind) {
  switch (Kind) {
    case RegionKind::Ram: return "RAM";
    case RegionKind::Rom: return "ROM";
    case RegionKind::Register: return "register";
    case RegionKind::Unmapped: return "unmapped";
  }
  return "?";
}

SparseMemory::SparseMemory() = default;

void SparseMemory::AddRegion(const MemoryRegion& Region) {
  Regions.push_back(Region);
  ++Layout;
}

// Hooks are keyed by region index, so they must go with the regions; otherwise a region added
// later at the same index would inherit them.
void SparseMemory::ClearRegions() {
  Regions.clear();
  RegisterHooks.clear();
  ++Layout;
}

const uint8_t* SparseMemory::PlainPage(uint32_t Address) {
  static_assert(kPlainPageSize == kPageSize);
  const uint32_t Start = Address & ~(kPageSize - 1);
  const uint64_t End = uint64_t(Start) + kPageSize;
  bool Covered = false;  // one region holds the whole page: the default kind does not show
  for (const MemoryRegion& R : Regions) {
    const uint64_t RStart = R.Start, REnd = RStart + R.Size;
    if (REnd <= Start || RStart >= End) continue;
    // A register or unmapped region anywhere in the page rules it out, even where a later RAM
    // region hides it.
    if (R.Kind != RegionKind::Ram && R.Kind != RegionKind::Rom) return nullptr;
    Covered = Covered || (RStart <= Start && REnd >= End);
  }
  if (!Covered && DefaultKind != RegionKind::Ram && DefaultKind != RegionKind::Rom) return nullptr;
  auto It = Pages.find(Start / kPageSize);
  // The page is created even for a mere read: the caller keeps the pointer, and a later SetByte
  // must land in this same storage because a store does not change Layout.
  if (It == Pages.end()) It = Pages.emplace(Start / kPageSize, Page(kPageSize, FillByte)).first;
  return It->second.data();
}

void SparseMemory::SetRegisterHooks(uint32_t Address, RegisterRead Read, RegisterWrite Write) {
  ++Layout;
  long Index;
  // The hooks serve the whole region, whichever of its addresses was given. An address that is a
  // register only by default has index -1 and is ignored.
  if (Lookup(Address, &Index) == RegionKind::Register && Index >= 0)
    RegisterHooks[Index] = Hooks{std::move(Read), std::move(Write)};
}

RegionKind SparseMemory::Lookup(uint32_t Address, long* Region) const {
  for (size_t i = Regions.size(); i-- > 0;) {
    if (Regions[i].Contains(Address)) {
      *Region = long(i);
      return Regions[i].Kind;
    }
  }
  *Region = -1;
  return DefaultKind;
}

RegionKind SparseMemory::KindAt(uint32_t Address) const {
  long Index;
  return Lookup(Address, &Index);
}

const MemoryRegion* SparseMemory::RegionAt(uint32_t Address) const {
  long Index;
  Lookup(Address, &Index);
  return Index < 0 ? nullptr : &Regions[size_t(Index)];
}

uint8_t SparseMemory::GetByte(uint32_t Address) const {
  auto It = Pages.find(Address / kPageSize);
  // An absent page reads as the current fill byte, so SetFill still changes what it shows; pages
  // already created keep their old fill.
  return It == Pages.end() ? FillByte : It->second[Address % kPageSize];
}

void SparseMemory::SetByte(uint32_t Address, uint8_t Value) {
  auto It = Pages.find(Address / kPageSize);
  if (It == Pages.end()) It = Pages.emplace(Address / kPageSize, Page(kPageSize, FillByte)).first;
  It->second[Address % kPageSize] = Value;
}

uint32_t SparseMemory::Read(uint32_t Address, uint8_t* Out, uint32_t Length, uint32_t Width) {
  uint32_t Done = 0;
  while (Done < Length) {
    uint32_t At = Address + Done;
    long Index;
    RegionKind Kind = Lookup(At, &Index);
    if (Kind == RegionKind::Unmapped) break;
    auto Hook = Kind == RegionKind::Register ? RegisterHooks.find(Index) : RegisterHooks.end();
    if (Hook != RegisterHooks.end() && Hook->second.Read) {
      uint32_t Unit = Width == 2 || Width == 4 ? Width : 1;
      // The hook is asked for a full unit even when fewer bytes are wanted: length 6 at width 4
      // makes two 4-byte reads, and the upper two bytes of the second are dropped.
      uint32_t Value = Hook->second.Read(At, Unit);
      for (uint32_t i = 0; i < Unit && Done < Length; ++i, ++Done) Out[Done] = uint8_t(Value >> (8 * i));
      continue;
    }
    Out[Done++] = GetByte(At);
  }
  return Done;
}

uint32_t SparseMemory::Write(uint32_t Address, const uint8_t* Data, uint32_t Length, uint32_t Width) {
  uint32_t Done = 0;
  while (Done < Length) {
    uint32_t At = Address + Done;
    long Index;
    RegionKind Kind = Lookup(At, &Index);
    if (Kind == RegionKind::Unmapped) break;
    if (Kind == RegionKind::Rom) {
      // Counted as done, so a write across ROM carries on and does not look like one that hit
      // unmapped memory.
      ++Done;
      continue;
    }
    auto Hook = Kind == RegionKind::Register ? RegisterHooks.find(Index) : RegisterHooks.end();
    if (Hook != RegisterHooks.end() && Hook->second.Write) {
      uint32_t Unit = Width == 2 || Width == 4 ? Width : 1;
      uint32_t Value = 0;
      // Missing bytes of a last partial unit stay zero in the value the hook gets.
      for (uint32_t i = 0; i < Unit && Done + i < Length; ++i) Value |= uint32_t(Data[Done + i]) << (8 * i);
      Hook->second.Write(At, Unit, Value);
      Done += std::min(Unit, Length - Done);
      continue;
    }
    SetByte(At, Data[Done++]);
  }
  return Done;
}

void SparseMemory::Load(uint32_t Address, const uint8_t* Data, uint32_t Length) {
  for (uint32_t i = 0; i < Length; ++i) SetByte(Address + i, Data[i]);
}

void SparseMemory::Load(uint32_t Address, const std::vector<uint8_t>& Data) {
  Load(Address, Data.data(), uint32_t(Data.size()));
}

std::vector<uint8_t> SparseMemory::Peek(uint32_t Address, uint32_t Length) const {
  std::vector<uint8_t> Out(Length);
  for (uint32_t i = 0; i < Length; ++i) Out[i] = GetByte(Address + i);
  return Out;
}

uint32_t SparseMemory::Peek32(uint32_t Address) const {
  uint32_t Value = 0;
  for (uint32_t i = 0; i < 4; ++i) Value |= uint32_t(GetByte(Address + i)) << (8 * i);
  return Value;
}

void SparseMemory::Poke32(uint32_t Address, uint32_t Value) {
  for (uint32_t i = 0; i < 4; ++i) SetByte(Address + i, uint8_t(Value >> (8 * i)));
}

}  // namespace pvsim
