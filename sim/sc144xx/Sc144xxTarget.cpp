#include "Sc144xxTarget.h"

#include <cstdlib>

#include "PvProtocol.h"

namespace pvsim {

uint32_t Sc144xxDefaultCpu(uint32_t Chip) {
  if ((Chip >= 420 && Chip <= 439) || (Chip >= 470 && Chip <= 479)) return kSc144xxCr16c;
  return kSc144xxCr16cPlus;
}

namespace {
// The JTAG id of the product line (maker 0xF).
uint32_t JtagIdOf(uint32_t Chip, uint32_t Cpu) {
  uint32_t product = 0xFC30;  // SC1444x and the newer CR16C+ parts
  if (Chip == 428 || Chip == 429)
    product = 0xFC2D;
  else if (Cpu == kSc144xxCr16c)
    product = 0xFC2E;
  else if ((Chip >= 450 && Chip <= 459) || (Chip >= 480 && Chip <= 489))
    product = 0xFC2F;
  return product << 12 | 0xF << 1 | 1;
}
}  // namespace

Sc144xxTarget::Sc144xxTarget(const Sc144xxOptions& Options) {
  Context.Family = "sc144xx";
  Context.Chip = Options.Chip;
  Context.Variant = Options.Cpu ? Options.Cpu : Sc144xxDefaultCpu(Options.Chip);
  Context.Target = this;
  Context.Memory = &Memory(MemSpace::Sdi);
  Context.Kept = &Kept;
  Tap().SetIdCode(JtagIdOf(Context.Chip, Context.Variant));

  // The identification bytes, in ROM.
  const uint8_t digits[3] = {uint8_t('0' + Context.Chip / 100 % 10),
                             uint8_t('0' + Context.Chip / 10 % 10), uint8_t('0' + Context.Chip % 10)};
  SparseMemory& bus = Memory(MemSpace::Sdi);
  if (Context.Variant == kSc144xxCr16c) {
    const std::vector<uint8_t> id = {digits[0], digits[1], digits[2], uint8_t(Options.Config),
                                     uint8_t(Options.Revision), 0};
    bus.AddRegion({0xFFFFFA, 6, RegionKind::Rom, "identification"});
    bus.Load(0xFFFFFA, id);
  } else {
    bus.AddRegion({0xFFFBF8, 8, RegionKind::Rom, "identification"});
    bus.Load(0xFFFBF8, std::vector<uint8_t>{digits[0], digits[1], digits[2], 0, 0, 0, 0, 0});
  }
  Attached = AttachChipBlocks(Context);
  if (Options.Execute) EnableExecution();
}

bool Sc144xxTarget::CoreRead(uint32_t Address, uint32_t Size, uint32_t* Value) {
  if (Address >= 0xFF0000) Tick();
  return SdiTarget::CoreRead(Address, Size, Value);
}

bool Sc144xxTarget::CoreWrite(uint32_t Address, uint32_t Size, uint32_t Value) {
  if (Address >= 0xFF0000) Tick();
  return SdiTarget::CoreWrite(Address, Size, Value);
}

uint32_t Sc144xxTarget::BusWidth(MemSpace Space, uint32_t Address, uint32_t Length, uint32_t Width) {
  if (Width || Space != MemSpace::Sdi || Address < 0xFF0000) return Width;
  return (Address % 2 == 0 && Length % 2 == 0) ? 2 : 1;
}

void Sc144xxTarget::Tick() {
  CatchUp();  // the core first (a no-op while it is the one asking)
  if (Ticking) return;  // a tick that resets the chip does not tick again
  Ticking = true;
  for (auto& fn : TickFns) fn();
  Ticking = false;
}

void Sc144xxTarget::ResetBlocks() {
  for (auto& fn : ResetFns) fn();
}

void Sc144xxTarget::ResetChip() {
  ++OwnResets;
  ResetBlocks();
  ChipReset();
}

uint32_t Sc144xxTarget::ReadMemory(MemSpace Space, uint32_t Address, uint8_t* Out, uint32_t Length,
                                   uint32_t Width) {
  if (Space == MemSpace::Sdi) Tick();
  return SdiTarget::ReadMemory(Space, Address, Out, Length, BusWidth(Space, Address, Length, Width));
}

uint32_t Sc144xxTarget::WriteMemory(MemSpace Space, uint32_t Address, const uint8_t* Data,
                                    uint32_t Length, uint32_t Width) {
  if (Space == MemSpace::Sdi) Tick();
  const uint32_t width = BusWidth(Space, Address, Length, Width);
  if (Space == MemSpace::Sdi && Address >= 0xFF0000 && width == 2 && Length > 4) {
    // A run of the chip's registers is written a halfword after the other, in address
    // order, as the bus does: each write is one access of its own.
    uint32_t done = 0;
    while (done < Length && SdiTarget::WriteMemory(Space, Address + done, Data + done, 2, 2) == 2) done += 2;
    return done;
  }
  return SdiTarget::WriteMemory(Space, Address, Data, Length, width);
}

// CPU register writes join the ordered access log, so that a recipe's order can be checked.
void Sc144xxTarget::WriteRegister(RegFile File, uint32_t Reg, uint32_t Value) {
  if (File == RegFile::SdiCpu) Record(AccessOp::RegWrite, uint8_t(File), Reg, 0, Value);
  SdiTarget::WriteRegister(File, Reg, Value);
}

void Sc144xxTarget::Control(uint8_t Command, uint32_t Value, uint32_t Extra) {
  Tick();
  // The reset line resets the chip's registers with the core.
  if (Command == kPvCmdSdiCpuResetControl && (Value & 0xFFFF)) ResetBlocks();
  SdiTarget::Control(Command, Value, Extra);
}

bool ParseSc144xxOption(const std::string& Text, Sc144xxOptions* Out, std::string* Error) {
  const size_t comma = Text.find(',');
  const std::string number = Text.substr(0, comma);
  char* end = nullptr;
  const unsigned long chip = std::strtoul(number.c_str(), &end, 10);
  if (number.empty() || *end || chip == 0 || chip > 999) {
    *Error = "--sc144xx: expected a chip number (such as 441), got \"" + number + "\"";
    return false;
  }
  Sc144xxOptions o;
  o.Chip = uint32_t(chip);
  if (comma != std::string::npos) {
    const std::string cpu = Text.substr(comma + 1);
    if (cpu == "1" || cpu == "cr16c")
      o.Cpu = kSc144xxCr16c;
    else if (cpu == "4" || cpu == "cr16c+")
      o.Cpu = kSc144xxCr16cPlus;
    else {
      *Error = "--sc144xx: the CPU type is 1 (cr16c) or 4 (cr16c+), got \"" + cpu + "\"";
      return false;
    }
  }
  *Out = o;
  return true;
}

}  // namespace pvsim
