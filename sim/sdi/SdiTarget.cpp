#include "SdiTarget.h"

#include "PvProtocol.h"

namespace pvsim {

namespace {
constexpr uint8_t kDgsr = 0, kDgcr = 1, kDcar = 2, kDcdr = 3, kDmcr = 4, kDmar = 5, kDmdr = 6;
constexpr uint32_t kShiftDr = 4, kUpdateDr = 8, kShiftIr = 11, kUpdateIr = 15;

// The SDI+ CPU register address of a CR16C register number: 0..15 as they are, 16..23 at
// 0x18, PC at 0x22, the high halves of R12..SP at 0x2C.
uint8_t CpuAddress(uint32_t Reg) {
  if (Reg < 16) return uint8_t(Reg);
  if (Reg < 24) return uint8_t(Reg + 8);
  if (Reg < 26) return uint8_t(Reg + 10);
  return uint8_t(Reg + 18);
}
}  // namespace

SdiTarget::SdiTarget() { Tap().SetIrLength(8); }

uint32_t SdiTarget::Pc() const { return (uint32_t(Cpu[0x23]) << 16 | Cpu[0x22]) * 2; }
void SdiTarget::SetPc(uint32_t Address) {
  Cpu[0x22] = uint16_t(Address >> 1);
  Cpu[0x23] = uint16_t(Address >> 17);
}

uint32_t SdiTarget::JtagReset() {
  Ir = 0;
  AddressPhase = true;
  return SparseTarget::JtagReset();
}

void SdiTarget::JtagGotoState(uint32_t State) {
  SparseTarget::JtagGotoState(State);
  if (State == 0) {
    Ir = 0;
    AddressPhase = true;
  } else if (State == kShiftIr) {
    InIr = true;
    Shifted = 0;
    ShiftIn = 0;
    ShiftOut = 0x01 | (Busy ? 0x80 : 0);
    if (Busy) --Busy;
  } else if (State == kShiftDr) {
    InIr = false;
    Shifted = 0;
    ShiftIn = 0;
    ShiftOut = Ir == 9 && !AddressPhase && !Write ? ReadSdi(Reg) : 0;
  } else if (State == kUpdateIr) {
    Instruction(uint8_t(ShiftIn));
  } else if (State == kUpdateDr && Ir == 9) {
    if (AddressPhase) {
      Reg = uint8_t(ShiftIn >> 1) & 0x7F;
      Write = ShiftIn & 1;
      AddressPhase = false;
    } else {
      Accesses.push_back({Write, Reg, Write ? uint32_t(ShiftIn) : uint32_t(ShiftOut)});
      if (Write) WriteSdi(Reg, uint32_t(ShiftIn));
      AddressPhase = true;
    }
  }
}

void SdiTarget::JtagShift(uint32_t Bits, const uint8_t* Tdi, uint8_t* Tdo) {
  SparseTarget::JtagShift(Bits, Tdi, Tdo);
  for (uint32_t i = 0; i < Bits; ++i) {
    const bool In = Tdi && ((Tdi[i / 8] >> (i % 8)) & 1);
    const bool Out = (ShiftOut >> (Shifted + i)) & 1;
    if (Tdo) {
      if (Out) Tdo[i / 8] |= uint8_t(1 << (i % 8));
      else Tdo[i / 8] &= uint8_t(~(1 << (i % 8)));
    }
    if (In) ShiftIn |= uint64_t(1) << (Shifted + i);
  }
  Shifted += Bits;
}

void SdiTarget::Instruction(uint8_t Value) {
  IrLoads.push_back(Value);
  Ir = Value;
  AddressPhase = true;
  if (Value == 9) {
    Sdi[kDgsr] &= ~EnableClears;
    EnableClears = 0;
  }
  if (Value == 17) {
    // Reset: the core starts again at 0, held in debug mode when DGCR asks for it.
    ResetAsserted = true;
    for (uint16_t& R : Cpu) R = 0;
    IsHalted = (Sdi[kDgcr] & 0x11) == 0x11;
  } else if (Value == 21) {
    ResetAsserted = false;
    if (!IsHalted) Run();
  }
}

uint32_t SdiTarget::ReadSdi(uint8_t R) {
  switch (R) {
    case kDgsr: return Sdi[kDgsr] | (IsHalted ? 1 : 0);
    case kDcdr: return Cpu[Sdi[kDcar] & 0x3F];
    case kDmcr: return Sdi[kDmcr] | 0x10;  // data valid: the transfer is always done
    case kDmdr: {
      if (!DmaLeft || DmaWrite) return Sdi[kDmdr];
      uint8_t B[4] = {};
      ReadMemory(MemSpace::Sdi, Sdi[kDmar], B, DmaSize, DmaSize);
      Sdi[kDmar] += DmaSize;
      --DmaLeft;
      return uint32_t(B[0]) | uint32_t(B[1]) << 8 | uint32_t(B[2]) << 16 | uint32_t(B[3]) << 24;
    }
    default: return Sdi[R];
  }
}

void SdiTarget::WriteSdi(uint8_t R, uint32_t V) {
  switch (R) {
    case kDgsr:
      Sdi[kDgsr] &= ~V;  // status bits clear where ones are written
      break;
    case kDgcr: {
      const uint32_t Old = Sdi[kDgcr];
      Sdi[kDgcr] = V;
      if ((V & 1) && !(Old & 1)) Halt();
      else if (!(V & 1) && (Old & 1) && !ResetAsserted) (V & 2) ? Step() : Run();
      break;
    }
    case kDcdr: Cpu[Sdi[kDcar] & 0x3F] = uint16_t(V); break;
    case kDmcr:
      Sdi[kDmcr] = V;
      if (V & 1) {
        DmaWrite = V & 2;
        DmaSize = ((V >> 2) & 3) == 2 ? 4 : ((V >> 2) & 3) == 1 ? 2 : 1;
        DmaLeft = ((V >> 5) & 0x3FFF) + 1;
        if (DmaWrite && Latched) {
          WriteSdi(kDmdr, Latch);
          Latched = false;
        }
      }
      break;
    case kDmdr:
      if (DmaWrite && DmaLeft) {
        const uint8_t B[4] = {uint8_t(V), uint8_t(V >> 8), uint8_t(V >> 16), uint8_t(V >> 24)};
        WriteMemory(MemSpace::Sdi, Sdi[kDmar], B, DmaSize, DmaSize);
        Sdi[kDmar] += DmaSize;
        --DmaLeft;
      } else {
        Latch = V;
        Latched = true;
      }
      Sdi[kDmdr] = V;
      break;
    default: Sdi[R & 0x7F] = V; break;
  }
}

uint32_t SdiTarget::ProbeRead(uint8_t R) {
  const uint32_t V = ReadSdi(R);
  Accesses.push_back({false, R, V});
  return V;
}

void SdiTarget::ProbeWrite(uint8_t R, uint32_t V) {
  Accesses.push_back({true, R, V});
  WriteSdi(R, V);
}

uint32_t SdiTarget::ReadRegister(RegFile File, uint32_t Reg) {
  if (File == RegFile::SdiReg) return ProbeRead(uint8_t(Reg & 0x7F));
  if (File == RegFile::SdiCpu) {
    if (Reg >= 30) return 0;
    ProbeWrite(kDcar, CpuAddress(Reg));
    return ProbeRead(kDcdr);
  }
  return SparseTarget::ReadRegister(File, Reg);
}

void SdiTarget::WriteRegister(RegFile File, uint32_t Reg, uint32_t Value) {
  if (File == RegFile::SdiReg) return ProbeWrite(uint8_t(Reg & 0x7F), Value);
  if (File == RegFile::SdiCpu) {
    if (Reg >= 30) return;
    ProbeWrite(kDcar, CpuAddress(Reg));
    return ProbeWrite(kDcdr, Value);
  }
  SparseTarget::WriteRegister(File, Reg, Value);
}

// The probe's firmware runs the sequences of the direct path; the automatic freeze stays
// as DGCR holds it.
void SdiTarget::Control(uint8_t Command, uint32_t Value, uint32_t Extra) {
  SparseTarget::Control(Command, Value, Extra);
  auto SetDgcr = [this](uint32_t Bit, bool On) {
    const uint32_t Dgcr = ProbeRead(kDgcr);
    ProbeWrite(kDgcr, On ? Dgcr | Bit : Dgcr & ~Bit);
  };
  switch (Command) {
    case kPvCmdSdiZorvanEnable: Instruction(9); break;
    case kPvCmdSdiCpuHaltControl:
      if (Value & 0xFF) {
        Instruction(25);
        Instruction(9);
      }
      SetDgcr(1, Value & 0xFF);
      break;
    case kPvCmdSdiCpuStepControl: SetDgcr(2, Value & 0xFF); break;
    case kPvCmdSdiCpuFreezeControl: SetDgcr(4, Value & 0xFF); break;
    case kPvCmdSdiCpuResetControl: {
      const bool Assert = Value & 0xFFFF, HaltAfter = Value >> 16;
      const uint32_t Freeze = Sdi[kDgcr] & 4;
      if (Assert) {
        Instruction(25);
        Instruction(9);
        ProbeWrite(kDgcr, Freeze | (HaltAfter ? 0x11 : 0));
        Instruction(17);
        Instruction(9);
      } else {
        Instruction(21);
        Instruction(9);
        ProbeWrite(kDgcr, Freeze | (HaltAfter ? 1 : 0));
        ProbeWrite(kDgsr, 0xFFFFFFFF);
      }
      break;
    }
    default: break;
  }
}

void SdiTarget::Halt() { IsHalted = true; }

void SdiTarget::ChipReset() {
  for (uint16_t& R : Cpu) R = 0;
  IsHalted = Sdi[kDgcr] & 1;
  if (!IsHalted && !ResetAsserted) Run();
}

// The core executes one instruction and enters debug mode again, which sets the halt bit
// of DGCR (so that clearing the step bit afterwards does not start it).
void SdiTarget::Step() {
  SetPc(Pc() + 2);
  IsHalted = true;
  Sdi[kDgcr] |= 1;
}

// The core runs ahead to the nearest enabled code comparator (control byte 0x90 mask:
// enable and code) within 64 KB; without one it keeps running.
void SdiTarget::Run() {
  IsHalted = false;
  const uint32_t From = Pc();
  uint32_t Best = 0xFFFFFFFF;
  int Unit = -1;
  for (int U = 0; U < 4; ++U) {
    const uint32_t Control = Sdi[34 + 8 * U];
    const uint32_t A = Sdi[36 + 8 * U] & 0xFFFF, Ah = Sdi[37 + 8 * U] & 0xFFFF;
    const uint32_t B = Sdi[38 + 8 * U] & 0xFFFF, Bh = Sdi[39 + 8 * U] & 0xFFFF;
    for (int C = 0; C < 2; ++C) {
      const uint32_t Byte = (Control >> (8 * C)) & 0xFF;
      if ((Byte & 0x90) != 0x90) continue;
      const uint32_t Address = C == 0 ? (Ah << 16 | A) : (Bh << 16 | B);
      if (Address > From && Address - From < 0x10000 && Address < Best) {
        Best = Address;
        Unit = U;
      }
    }
  }
  if (Unit < 0) return;
  SetPc(Best);
  IsHalted = true;
  Sdi[kDgcr] |= 1;
  Sdi[kDgsr] |= 1u << 12 | 1u << (16 + Unit);
}

}  // namespace pvsim
