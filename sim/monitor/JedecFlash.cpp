/*
 * Emulates a parallel NOR flash chip mapped into a target's memory space. The constructor fills
 * the query table and registers hooks that route bus accesses to Read and Write. Write steps
 * through the unlock sequence and changes the array at once, then sets BusyUntil; Read shows the
 * array, the IDs or the query table according to ModeNow. The two share Busy, which compares the
 * target's clock with BusyUntil, so an operation finishes merely by time passing.
 */
#include "JedecFlash.h"

#include <algorithm>

namespace pvsim::monitor {

namespace {
// Byte offsets of the word addresses 0x5555 and 0x2AAA, doubled for a 16-bit bus.
constexpr uint32_t kCommand1 = 0xAAAA, kCommand2 = 0x5554;
constexpr size_t kQueryBytes = 0x80;

// Rounds up: 0x180000 gives 21; 0 and 1 both give 0.
uint8_t Log2(uint64_t V) {
  uint8_t n = 0;
  while ((uint64_t(1) << n) < V) ++n;
  return n;
}
}  // namespace

JedecFlash::JedecFlash(SparseTarget& Target_, MemSpace Space, const JedecFlashConfig& Config_)
    : Target(Target_), Config(Config_), Cfi(kQueryBytes, 0) {
  uint64_t total = 0;
  for (const JedecRegion& r : Config.Regions) total += uint64_t(r.Blocks) * r.BlockSize;
  Bytes.assign(size_t(total), 0xFF);
  Cfi[0x10] = 'Q';
  Cfi[0x11] = 'R';
  Cfi[0x12] = 'Y';
  Cfi[0x13] = uint8_t(Config.CommandSet);
  Cfi[0x14] = uint8_t(Config.CommandSet >> 8);
  Cfi[0x15] = 0x40;
  Cfi[0x1B] = 0x27;
  Cfi[0x1C] = 0x36;
  Cfi[0x1F] = 4;     // 16 us typical word program
  Cfi[0x21] = 0x0A;  // 1 s typical sector erase
  Cfi[0x22] = 0x0F;
  Cfi[0x23] = 4;
  Cfi[0x25] = 4;
  Cfi[0x26] = 4;
  Cfi[0x27] = Log2(total);
  Cfi[0x28] = 0x02;  // x8/x16
  Cfi[0x2C] = uint8_t(Config.Regions.size());
  for (size_t i = 0; i < Config.Regions.size() && 0x30 + 4 * i < kQueryBytes; ++i) {
    // CFI stores the block count less one and the size in 256-byte units: 8 blocks of 0x2000 bytes
    // become 7 and 0x20.
    const uint32_t blocks = Config.Regions[i].Blocks - 1, units = Config.Regions[i].BlockSize / 256;
    Cfi[0x2D + 4 * i] = uint8_t(blocks);
    Cfi[0x2E + 4 * i] = uint8_t(blocks >> 8);
    Cfi[0x2F + 4 * i] = uint8_t(units);
    Cfi[0x30 + 4 * i] = uint8_t(units >> 8);
  }
  SparseMemory& memory = Target.Memory(Space);
  memory.AddRegion({Config.Base, total, RegionKind::Register, "jedec flash"});
  // The hooks capture this, so the object must stay at its address for as long as the memory can
  // call them.
  memory.SetRegisterHooks(
      Config.Base, [this](uint32_t A, uint32_t W) { return Read(A, W); },
      [this](uint32_t A, uint32_t W, uint32_t V) { Write(A, W, V); });
}

bool JedecFlash::Busy() const { return Hang || Target.NowNs() < BusyUntil; }

// Walks the regions in address order. An Offset past the last sector yields Length 0, which makes
// Write count the erase as stray.
uint32_t JedecFlash::SectorStart(uint32_t Offset, uint32_t* Length) const {
  uint32_t start = 0;
  for (const JedecRegion& r : Config.Regions)
    for (uint32_t b = 0; b < r.Blocks; ++b, start += r.BlockSize)
      if (Offset < start + r.BlockSize) {
        *Length = r.BlockSize;
        return start;
      }
  *Length = 0;
  return start;
}

void JedecFlash::Erase(uint32_t Offset, uint32_t Length) {
  std::fill(Bytes.begin() + Offset, Bytes.begin() + Offset + Length, 0xFF);
}

uint32_t JedecFlash::Read(uint32_t Address, uint32_t Width) {
  const uint32_t offset = Address - Config.Base;
  uint32_t value = 0;
  for (uint32_t i = 0; i < Width; ++i) {
    const uint32_t at = offset + i;
    uint8_t b = 0xFF;
    switch (ModeNow) {
      case Mode::Autoselect: {
        const uint16_t word = (at & ~1u) == 0 ? Config.Maker : (at & ~1u) == 2 ? Config.Device : 0;
        b = uint8_t(word >> (8 * (at & 1)));
        break;
      }
      case Mode::Query:
        // The table has one byte per 16-bit word: 'Q' at index 0x10 is read at byte offset 0x20,
        // and odd offsets read 0.
        b = (at & 1) ? 0 : (at / 2 < Cfi.size() ? Cfi[at / 2] : 0xFF);
        break;
      case Mode::Read:
        b = at < Bytes.size() ? Bytes[at] : 0xFF;
        // Data polling: bit 7 shows the complement of the final data while busy.
        if (Busy()) b ^= 0x80;
        break;
    }
    value |= uint32_t(b) << (8 * i);
  }
  return value;
}

void JedecFlash::Write(uint32_t Address, uint32_t Width, uint32_t Value) {
  // Tested before any decoding, so even the 0xF0 reset is dropped while busy and cannot end a
  // hang.
  if (Busy()) {
    ++StrayWrites;
    return;
  }
  const uint32_t offset = Address - Config.Base;
  const uint64_t now = Target.NowNs();
  // Must precede command decoding: the data may itself be 0xF0 or 0xAA.
  if (ProgramNext) {
    ProgramNext = false;
    // Programming only clears bits: 0x3C written over 0xF0 leaves 0x30.
    for (uint32_t i = 0; i < Width && offset + i < Bytes.size(); ++i)
      Bytes[offset + i] &= uint8_t(Value >> (8 * i));
    ++Programs;
    BusyUntil = now + Config.ProgramNs;
    Hang = ProgramHangs;
    return;
  }
  const uint8_t command = uint8_t(Value);
  if (command == 0xF0) {
    ModeNow = Mode::Read;
    Cycle = 0;
    EraseSetup = false;
    return;
  }
  if (Cycle == 0 && command == 0xAA && offset == kCommand1) {
    Cycle = 1;
    return;
  }
  if (Cycle == 1 && command == 0x55 && offset == kCommand2) {
    Cycle = 2;
    return;
  }
  // An erase needs two unlocks: 0x80 after the first sets EraseSetup, and the opcode after the
  // second lands here again.
  if (Cycle == 2) {
    Cycle = 0;
    if (EraseSetup) {
      EraseSetup = false;
      if (command == 0x10 && offset == kCommand1) {
        Erase(0, uint32_t(Bytes.size()));
        ++ChipErases;
        BusyUntil = now + Config.ChipEraseNs;
        Hang = EraseHangs;
        return;
      }
      if (command == Config.EraseOpcode) {
        uint32_t length = 0;
        const uint32_t start = SectorStart(offset, &length);
        if (length) {
          Erase(start, length);
          SectorErases.push_back(Config.Base + start);
          BusyUntil = now + Config.SectorEraseNs;
          Hang = EraseHangs;
          return;
        }
      }
    } else if (offset == kCommand1) {
      switch (command) {
        case 0x90: ModeNow = Mode::Autoselect; return;
        case 0x98: if (Config.Cfi) ModeNow = Mode::Query; return;
        case 0xA0: ProgramNext = true; return;
        case 0x80: EraseSetup = true; return;
        default: break;
      }
    }
  }
  // A write that breaks the sequence restarts it; a repeated 0xAA is itself stray and does not
  // count as a new first cycle.
  Cycle = 0;
  ++StrayWrites;
}

}  // namespace pvsim::monitor
