/*
 * Models the internal flash behind two halfword ports, one for the controller register and one for
 * the array. The controller value decides what an array write means: with erase enable set it is a
 * step of the unlock sequence in Command, otherwise it programs bits if the array is switched on.
 * Bit 7 of the same register switches reads, programming and erases between the program flash and
 * the information blocks, whose addresses overlap. Contents change at once, while BusyUntil and
 * WriteUntil make the controller report the time the work takes.
 */
#include "Sc144xxIntFlashModel.h"

#include "BlockTime.h"

#include <algorithm>

#include "HalfwordPort.h"

namespace pvsim {

namespace {
bool InSetF(uint32_t Chip) { return Chip >= 480 && Chip <= 482; }
// The current parts without internal flash run from SPI flash or ROM.
bool CurrentWithoutFlash(uint32_t Chip) {
  switch (Chip) {
    case 110: case 111: case 241: case 242: case 441: case 442: case 443: case 444:
    case 446: case 447: case 448: case 450: case 452: case 491:
      return true;
    default:
      return false;
  }
}
bool Accepted(uint32_t Chip) {
  // The range admits every number from 428 to 491; CurrentWithoutFlash then takes out the parts
  // that have no internal flash.
  return Chip == 110 || Chip == 111 || Chip == 241 || Chip == 242 || (Chip >= 428 && Chip <= 491);
}
}  // namespace

bool Sc144xxIntFlashLayoutOf(uint32_t Chip, Sc144xxIntFlashLayout* Out) {
  // Out is left untouched when the chip has no layout.
  if (!Accepted(Chip) || CurrentWithoutFlash(Chip)) return false;
  if (InSetF(Chip)) {
    *Out = {0xFF7400, 0xF0000, 0xA0000, true, {{0xF0000, 0x800}, {0x130000, 0x800}, {0x170000, 0x400}}};
  } else {
    *Out = {0xFFE130, 0x80000, 0x100000, false,
            {{0x80000, 0x100}, {0xC0000, 0x100}, {0x100000, 0x100}, {0x140000, 0x100}}};
  }
  return true;
}

struct Sc144xxIntFlash::Ports {
  HalfwordPort Controller, Array;
};

Sc144xxIntFlash::Sc144xxIntFlash(SparseTarget& Target_, SparseMemory& Memory,
                                 const Sc144xxIntFlashLayout& Layout)
    : Target(Target_), Map(Layout), Main(Layout.Size, 0xFF) {
  for (const auto& b : Map.InfoBlocks) Infos.emplace_back(b.Size, 0xFF);
  // Serve stores a pointer to the port in the memory hooks, so the ports must reach their final
  // place in Served before they are served.
  Served = std::make_shared<Ports>(Ports{
      HalfwordPort([this](uint32_t) { return ReadController(); },
                   [this](uint32_t, uint16_t V) { WriteController(V); }),
      HalfwordPort([this](uint32_t A) { return ReadArray(A); },
                   [this](uint32_t A, uint16_t V) { WriteArray(A, V); })});
  Attached().Add(&Target, this);
  Memory.AddRegion({Map.Controller, 2, RegionKind::Register, "flash controller"});
  Served->Controller.Serve(Memory, Map.Controller);
  Memory.AddRegion({Map.Base, Map.Size, RegionKind::Register, "internal flash"});
  Served->Array.Serve(Memory, Map.Base);
}

Sc144xxIntFlash::~Sc144xxIntFlash() { Attached().Remove(&Target); }

ModelsOf<Sc144xxIntFlash>& Sc144xxIntFlash::Attached() {
  static ModelsOf<Sc144xxIntFlash> All;
  return All;
}

uint16_t Sc144xxIntFlash::ReadController() {
  const uint64_t now = BlockTimeNs(Target);
  // Bits 5 and 8 are worked out from the clock at each read and are never stored.
  uint16_t v = Control & ~0x120;
  if (StuckBusy || now < BusyUntil) v |= 0x20;
  if (now < WriteUntil) v |= 0x100;
  return v;
}

void Sc144xxIntFlash::WriteController(uint16_t Value) {
  Control = Value & ~0x120;
  // Switching erase enable off abandons a half-done unlock sequence, so the next erase starts from
  // the first cycle.
  if (!(Control & 0x2)) Cycle = 0;
  HasLowHalf = false;
}

long Sc144xxIntFlash::InfoIndex(uint32_t Address) const {
  for (size_t i = 0; i < Map.InfoBlocks.size(); ++i) {
    const auto& b = Map.InfoBlocks[i];
    // The unsigned subtraction wraps for an address below the block, so one comparison checks both
    // ends: 0x7FFFF - 0x80000 is 0xFFFFFFFF, not below 0x100.
    if (Address - b.Address < b.Size) return long(i);
  }
  return -1;
}

uint8_t* Sc144xxIntFlash::Byte(uint32_t Address, bool Info) {
  if (Info) {
    const long i = InfoIndex(Address);
    // Null means no byte lies there; ReadArray then returns 0xFF and programming skips it.
    return i < 0 ? nullptr : &Infos[size_t(i)][Address - Map.InfoBlocks[size_t(i)].Address];
  }
  return Address - Map.Base < Map.Size ? &Main[Address - Map.Base] : nullptr;
}

uint16_t Sc144xxIntFlash::ReadArray(uint32_t Address) {
  const bool info = Control & 0x80;
  uint16_t v = 0;
  for (uint32_t i = 0; i < 2; ++i) {
    const uint8_t* b = Byte(Address + i, info);
    v |= uint16_t(b ? *b : 0xFF) << (8 * i);
  }
  return v;
}

// The mark sits in the first block of the layout and is looked up at each use, so programming or
// erasing it takes effect at once.
bool Sc144xxIntFlash::Protected() const { return Infos[0][0] == 'w' && Infos[0][1] == 'W'; }

void Sc144xxIntFlash::WriteArray(uint32_t Address, uint16_t Value) {
  if (Control & 0x2) {
    // Erase enable: unlock cycles, 32 bits wide on the SC14480 family.
    if (!Map.Wide) {
      Command(Address, Value);
      return;
    }
    // The low halfword waits for its partner: 0xAAAA at 0xF5554 and then at 0xF5556 become one
    // command 0xAAAAAAAA at 0xF5554. A high halfword without its low one is dropped and not
    // counted.
    if ((Address & 2) == 0) {
      HasLowHalf = true;
      LowHalfAt = Address;
      LowHalf = Value;
      return;
    }
    if (HasLowHalf && LowHalfAt == Address - 2) Command(LowHalfAt, LowHalf | uint32_t(Value) << 16);
    HasLowHalf = false;
    return;
  }
  const bool info = Control & 0x80;
  // Program enable and both array bits must be set. Protection does not cover the information
  // blocks.
  if ((Control & 0x0D) != 0x0D || (!info && Protected())) {
    ++IgnoredWrites;
    return;
  }
  for (uint32_t i = 0; i < 2; ++i)
    if (uint8_t* b = Byte(Address + i, info)) *b &= uint8_t(Value >> (8 * i));
  // Counts halfwords, so a 32-bit write adds two.
  ++Programs;
  WriteUntil = std::max(WriteUntil, BlockTimeNs(Target)) + ProgramNs;
}

void Sc144xxIntFlash::Command(uint32_t Address, uint32_t Value) {
  const uint64_t now = BlockTimeNs(Target);
  const uint32_t ones = Map.Wide ? 0xFFFFFFFF : 0xFFFF;
  const uint32_t a = Map.Wide ? 0xAAAAAAAA : 0xAAAA, five = Map.Wide ? 0x55555555 : 0x5555;
  // The wide second address is 0xFAAA8, not base + 0xAAAA, as it must be aligned to 32 bits.
  const uint32_t first = Map.Wide ? 0xF5554 : Map.Base + 0x5554;
  const uint32_t second = Map.Wide ? 0xFAAA8 : Map.Base + 0xAAAA;
  // A command sent while busy is lost but leaves Cycle as it is, so the host can wait and repeat
  // that step.
  if (now < BusyUntil || StuckBusy) {
    ++IgnoredWrites;
    return;
  }
  if (Cycle == 0 && Address == first && Value == a) {
    Cycle = 1;
    BusyUntil = now + CycleNs;
    return;
  }
  if (Cycle == 1 && Address == second && Value == five) {
    Cycle = 2;
    BusyUntil = now + CycleNs;
    return;
  }
  // The third cycle may carry any address; it picks the page.
  if (Cycle == 2 && Value == ones) {
    Cycle = 0;
    if (Control & 0x80) {
      const long i = InfoIndex(Address);
      if (i >= 0) {
        auto& block = Infos[size_t(i)];
        const uint32_t start = Map.InfoBlocks[size_t(i)].Address;
        // Pages count from the start of the block: 0x130450 lies in the page at 0x130400. The min
        // keeps a 0x100-byte block from being filled past its end.
        const uint32_t page = (Address - start) & ~0x3FFu;
        std::fill_n(block.begin() + page, std::min<size_t>(0x400, block.size() - page), 0xFF);
        InfoErases.push_back(start + page);
      }
    } else if (Address - Map.Base < Map.Size && !Protected()) {
      const uint32_t page = (Address - Map.Base) & ~0x3FFu;
      std::fill_n(Main.begin() + page, 0x400, 0xFF);
      PageErases.push_back(Map.Base + page);
    }
    // The busy time runs even when nothing was erased, because the flash is protected or the
    // address lies outside.
    BusyUntil = now + PageEraseNs;
    return;
  }
  // A wrong step restarts the sequence from nothing; even a repeated first cycle does not count as
  // a new first one.
  Cycle = 0;
  ++IgnoredWrites;
}

namespace {
// The controller of the older parts lies inside their plain system registers (0xFFE100 to
// 0xFFE13F): the block attaches after those (blocks attach in name order), so that its
// register wins there.
[[maybe_unused]] const bool kSc144xxIntFlashModelRegistered = AddChipBlock("sc144xx", "~flash-int", [](ChipContext& Context) {
  Sc144xxIntFlashLayout layout;
  // Returning here leaves a chip without internal flash with no such block, so Of gives null for
  // it.
  if (!Sc144xxIntFlashLayoutOf(Context.Chip, &layout)) return;
  Context.Keep(std::make_shared<Sc144xxIntFlash>(*Context.Target, *Context.Memory, layout));
});
}  // namespace

}  // namespace pvsim
