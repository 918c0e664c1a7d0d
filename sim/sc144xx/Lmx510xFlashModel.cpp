/*
 * Models the flash controller as memory regions whose hooks land in one object. Register bytes
 * collect in Regs. A write to the high byte of the data register, or a halfword write into the
 * flash, then consults the control register to choose between erasing, programming and doing
 * nothing. An operation changes the contents at once and sets the time until which Status reports
 * busy; a later operation is not held back by it. Lmx510xTarget attaches this block to itself
 * through the chip block registry.
 */
#include "Lmx510xFlashModel.h"

#include "BlockTime.h"

#include <algorithm>

namespace pvsim {

namespace {
constexpr uint32_t kRegs = 0xFFF900;
constexpr uint32_t kInfoAddress = 0x40, kInfoData = 0x42, kOpen0 = 0x44, kOpen1 = 0x46,
                   kControl = 0x4C, kStatus = 0x4E, kEnv = 0x14;
}  // namespace

ModelsOf<Lmx510xFlash>& Lmx510xFlash::Attached() {
  static ModelsOf<Lmx510xFlash> All;
  return All;
}

Lmx510xFlash::Lmx510xFlash(SparseTarget& Target_, SparseMemory& Memory, uint32_t Chip)
    : Target(Target_), Main(kSize, 0xFF), Info(128, 0xFFFF) {
  Attached().Add(&Target, this);
  Regs[kEnv] = 7;
  // Nothing answers between the flash and the RAM, nor between the RAM and the registers.
  Memory.AddRegion({kSize, 0xFFF900 - kSize, RegionKind::Unmapped, "unmapped"});
  // This range ends at 0xEC000, where the RAM both chips have begins, so the LMX5102 sees one
  // unbroken block.
  if (Chip == 5102) Memory.AddRegion({0xE4000, 0x8000, RegionKind::Ram, "RAM"});
  Memory.AddRegion({0xEC000, 0x2800, RegionKind::Ram, "RAM"});
  Memory.AddRegion({0xFFFA00, 0x600, RegionKind::Register, "registers"});
  Memory.AddRegion({kRegs, 0x100, RegionKind::Register, "flash controller"});
  Memory.SetRegisterHooks(
      kRegs, [this](uint32_t A, uint32_t W) { return ReadRegister(A, W); },
      [this](uint32_t A, uint32_t W, uint32_t V) { WriteRegister(A, W, V); });
  // The port joins byte accesses into halfwords, so ReadArray and WriteArray get even addresses.
  ArrayPort = std::make_shared<HalfwordPort>([this](uint32_t A) { return ReadArray(A); },
                                             [this](uint32_t A, uint16_t V) { WriteArray(A, V); });
  Memory.AddRegion({0, kSize, RegionKind::Register, "flash"});
  ArrayPort->Serve(Memory, 0);
}

Lmx510xFlash::~Lmx510xFlash() { Attached().Remove(&Target); }

bool Lmx510xFlash::Open() const {
  // Control must equal 0x22 exactly; any further bit set keeps the flash closed.
  return Regs[kControl] == 0x22 && Reg16(kOpen0) == 0xFFFF && Reg16(kOpen1) == 0xFFFF;
}

uint8_t Lmx510xFlash::Status() const {
  const uint64_t now = BlockTimeNs(Target);
  uint8_t s = Regs[kStatus] & 0x03;
  if (now < BusyUntil) s |= 0x04;
  // A word write shows both busy bits, so polling 0x04 alone covers erases and programming.
  if (now < WordUntil) s |= 0x0C;
  return s;
}

uint32_t Lmx510xFlash::ReadRegister(uint32_t Address, uint32_t Width) {
  uint32_t v = 0;
  for (uint32_t i = 0; i < Width; ++i) {
    const uint32_t o = (Address + i - kRegs) & 0xFF;
    uint8_t b = Regs[o];
    if (o == kStatus) b = Status();
    if (o == kInfoData || o == kInfoData + 1) {
      // The address register counts bytes: 0x80 gives word 64, the first of block 1.
      const uint16_t word = Info[(Reg16(kInfoAddress) >> 1) & 0x7F];
      b = uint8_t(o == kInfoData ? word : word >> 8);
    }
    v |= uint32_t(b) << (8 * i);
  }
  return v;
}

void Lmx510xFlash::WriteRegister(uint32_t Address, uint32_t Width, uint32_t Value) {
  for (uint32_t i = 0; i < Width; ++i) {
    const uint32_t o = (Address + i - kRegs) & 0xFF;
    const uint8_t b = uint8_t(Value >> (8 * i));
    if (o == kStatus) {
      Regs[kStatus] &= uint8_t(~(b & 0x03));  // error bits: written 1 clears
      continue;
    }
    Regs[o] = b;
    // The data register acts when its high byte arrives.
    if (o == kInfoData + 1) WriteData(Reg16(kInfoData));
  }
}

void Lmx510xFlash::WriteData(uint16_t Value) {
  const uint64_t now = BlockTimeNs(Target);
  const uint32_t word = (Reg16(kInfoAddress) >> 1) & 0x7F;
  const uint8_t control = Regs[kControl];
  // An erase ignores the value written and needs neither Open nor an unprotected flash. Erasing
  // block 1 also sets word 127 to 0xFFFF, which lifts the write protection.
  if ((control & 0x80) && !(control & 0x20)) {
    const uint32_t block = word >> 6;
    std::fill_n(Info.begin() + block * 64, 64, 0xFFFF);
    InfoErases.push_back(block);
    BusyUntil = now + InfoEraseNs;
    return;
  }
  if (!Open()) return;
  Info[word] &= Value;
  ++Programs;
  // Words written back to back queue up: two at time 0 keep the status busy until 40,000 ns with
  // the default WordNs.
  WordUntil = std::max(WordUntil, now) + WordNs;
}

uint16_t Lmx510xFlash::ReadArray(uint32_t Address) {
  return uint16_t(Main[Address % kSize] | Main[(Address + 1) % kSize] << 8);
}

void Lmx510xFlash::WriteArray(uint32_t Address, uint16_t Value) {
  const uint64_t now = BlockTimeNs(Target);
  const uint8_t control = Regs[kControl];
  if ((control & 0x40) && !(control & 0x20)) {
    if (WriteProtected()) {
      Regs[kStatus] |= 0x01;
      return;
    }
    // Any address in the page will do: 0x1234 erases from 0x1000.
    const uint32_t page = Address & ~0x3FFu;
    std::fill_n(Main.begin() + page, 0x400, 0xFF);
    PageErases.push_back(page);
    BusyUntil = now + PageEraseNs;
    return;
  }
  if (!Open()) return;
  if (WriteProtected()) {
    Regs[kStatus] |= 0x02;
    return;
  }
  // The AND can clear bits but not set them, so the 0xFF the port supplies for a lone byte's
  // partner leaves that partner unchanged.
  Main[Address] &= uint8_t(Value);
  Main[Address + 1] &= uint8_t(Value >> 8);
  ++Programs;
  WordUntil = std::max(WordUntil, now) + WordNs;
}

namespace {
[[maybe_unused]] const bool kLmx510xFlashModelRegistered = AddChipBlock("lmx510x", "flash", [](ChipContext& Context) {
  Context.Keep(std::make_shared<Lmx510xFlash>(*Context.Target, *Context.Memory, Context.Chip));
});
}  // namespace

Lmx510xTarget::Lmx510xTarget(uint32_t Chip) {
  ChipContext context;
  // The family name selects which registered blocks attach; Kept holds them, as the memory hooks
  // point into them.
  context.Family = "lmx510x";
  context.Chip = Chip;
  context.Target = this;
  context.Memory = &Memory(MemSpace::Sdi);
  context.Kept = &Kept;
  Tap().SetIdCode(0xFA10u << 12 | 0xF << 1 | 1);  // maker 0xF, product LMX510x
  AttachChipBlocks(context);
}

}  // namespace pvsim
