#pragma once
// The memory of one debug interface of a simulated target: a 32-bit address space of
// regions (RAM, ROM, registers, unmapped) over sparse 4-KiB pages that exist only once
// something was stored in them.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace pvsim {

enum class RegionKind : uint8_t {
  Ram,       // reads what was written; never-written bytes read as the fill byte
  Rom,       // reads its loaded contents; writes are ignored
  Register,  // like RAM, or served by hooks; every access is one register access
  Unmapped,  // nothing answers: an access stops at the first unmapped byte
};

const char* RegionKindName(RegionKind Kind);

struct MemoryRegion {
  uint32_t Start = 0;
  uint64_t Size = 0;  // up to 1 << 32
  RegionKind Kind = RegionKind::Ram;
  std::string Name;
  bool Contains(uint32_t Address) const { return uint64_t(uint32_t(Address - Start)) < Size; }
};

// Served register: Read gets (address, width in bytes) and returns the value; Write gets
// (address, width, value). Width is 1, 2 or 4.
using RegisterRead = std::function<uint32_t(uint32_t Address, uint32_t Width)>;
using RegisterWrite = std::function<void(uint32_t Address, uint32_t Width, uint32_t Value)>;

class SparseMemory {
 public:
  SparseMemory();

  // Regions added later win where they overlap earlier ones. Addresses outside every
  // region take the default kind (RAM unless changed).
  void AddRegion(const MemoryRegion& Region);
  void ClearRegions();
  void SetDefaultKind(RegionKind Kind) {
    DefaultKind = Kind;
    ++Layout;
  }
  void SetFill(uint8_t Fill) { FillByte = Fill; }
  // Serves the register region that contains Address through hooks (either may be empty:
  // then that direction behaves as RAM).
  void SetRegisterHooks(uint32_t Address, RegisterRead Read, RegisterWrite Write);

  RegionKind KindAt(uint32_t Address) const;
  // The bytes of the 4 KB page that holds Address when every byte of it reads as plain
  // memory (RAM or ROM, no register in it), else null: the fast path of an executing
  // core's reads. Valid while LayoutGeneration() stays the same.
  const uint8_t* PlainPage(uint32_t Address);
  uint64_t LayoutGeneration() const { return Layout; }
  static constexpr uint32_t kPlainPageSize = 4096;
  const MemoryRegion* RegionAt(uint32_t Address) const;

  // Bus accesses as the target sees them. Both return the number of bytes done: fewer
  // than Length when the access ran into unmapped memory (the rest is left untouched).
  // Width is the access width of the bus cycles (1, 2 or 4; 0 means bytes): register
  // regions are accessed in units of it.
  uint32_t Read(uint32_t Address, uint8_t* Out, uint32_t Length, uint32_t Width = 0);
  uint32_t Write(uint32_t Address, const uint8_t* Data, uint32_t Length, uint32_t Width = 0);

  // Direct contents, whatever the region kind (loading ROM images, checking results).
  void Load(uint32_t Address, const std::vector<uint8_t>& Data);
  void Load(uint32_t Address, const uint8_t* Data, uint32_t Length);
  std::vector<uint8_t> Peek(uint32_t Address, uint32_t Length) const;
  uint32_t Peek32(uint32_t Address) const;
  void Poke32(uint32_t Address, uint32_t Value);

 private:
  static constexpr uint32_t kPageSize = 4096;
  using Page = std::vector<uint8_t>;
  uint8_t GetByte(uint32_t Address) const;
  void SetByte(uint32_t Address, uint8_t Value);
  // The kind at Address and the index of the region that decides it (-1: the default).
  RegionKind Lookup(uint32_t Address, long* Region) const;

  std::vector<MemoryRegion> Regions;
  struct Hooks {
    RegisterRead Read;
    RegisterWrite Write;
  };
  std::map<long, Hooks> RegisterHooks;  // by region index
  std::map<uint32_t, Page> Pages;
  RegionKind DefaultKind = RegionKind::Ram;
  uint8_t FillByte = 0;
  uint64_t Layout = 0;  // counts the changes of regions, hooks and the default kind
};

}  // namespace pvsim
