// The register blocks of the MIPS SC14xxx parts (family "sc14xxx-mips"): the register
// block at 0xBFE00000, the identification digits, and the DDR2 controller with the RAM it
// opens. The DDR2 controller answers only once it has been set up as the chip requires:
// its clock gated on, the system PLL running and selected, a pulse on the DDR reset, the
// timing registers written, then the control register's start; until then the RAM reads
// as 0 and drops writes. Contents stay while the controller is set up again.
#include <cstring>

#include "Sc14xxxMipsTarget.h"
#include "Sc14xxxRegisterBank.h"

namespace pvsim {
namespace {

constexpr uint32_t kRegisterBlock = 0xBFE00000, kRegisterBlockSize = 0x200000;
constexpr uint32_t kIdDigits = 0xBFE02800;
constexpr uint32_t kClockBlock = 0xBFE02000, kClockBlockSize = 0x40;
constexpr uint32_t kDdrBlock = 0xBFE06000, kDdrBlockSize = 0x40;
constexpr uint32_t kSysPll = 0x10, kDdrReset = 0x1A, kGate = 0x22;  // offsets in the clock block
constexpr uint32_t kDdrControl = 0x10;                              // offset in the DDR2 block
constexpr uint32_t kTimingMask = 0x1F;  // 0x6000 .. 0x600C and the mode register 0x6020

struct Ddr2Controller {
  RegisterBank Clocks{kClockBlock, kClockBlockSize};
  RegisterBank Ddr{kDdrBlock, kDdrBlockSize};
  SparseMemory Ram;
  bool ResetHigh = false, ResetPulsed = false, Ready = false;
  uint32_t Timing = 0;  // which timing registers were written since the reset pulse

  bool ClockOn() const { return Clocks.Half(kGate) & 0x2; }
  bool PllRunning() const { return (Clocks.Half(kSysPll) & 0x18) == 0x18; }

  void ClockWritten(uint32_t Offset) {
    if (Offset == kGate && !ClockOn()) Ready = false;  // the DDR clock stops
    if ((Offset == kSysPll || Offset == kSysPll + 1) && !PllRunning()) Ready = false;
    if (Offset == kDdrReset + 1) {
      const bool High = Clocks.Half(kDdrReset) & 0x200;
      if (High) {
        ResetHigh = true;
        Ready = false;
      } else if (ResetHigh) {
        ResetHigh = false;
        ResetPulsed = true;
        Timing = 0;
      }
    }
  }
  void DdrWritten(uint32_t Offset) {
    if (Offset < 0x10) Timing |= 1u << (Offset / 4);
    if (Offset >= 0x20 && Offset < 0x24) Timing |= 0x10;
    if (Offset == kDdrControl && (Ddr.Bytes[kDdrControl] & 7) == 7)
      Ready = ClockOn() && PllRunning() && ResetPulsed && (Timing & kTimingMask) == kTimingMask;
  }
};

const bool kRegisters = AddChipBlock("sc14xxx-mips", "Sc14xxxMips0Registers", [](ChipContext& C) {
  C.Memory->AddRegion({kRegisterBlock, kRegisterBlockSize, RegionKind::Register, "registers"});
});

const bool kId = AddChipBlock("sc14xxx-mips", "Sc14xxxMipsId", [](ChipContext& C) {
  C.Memory->AddRegion({kIdDigits, 3, RegionKind::Rom, "identification"});
  const uint8_t Digits[3] = {uint8_t('0' + C.Chip / 100 % 10), uint8_t('0' + C.Chip / 10 % 10), uint8_t('0' + C.Chip % 10)};
  C.Memory->Load(kIdDigits, Digits, 3);
});

const bool kDdr2 = AddChipBlock("sc14xxx-mips", "Sc14xxxMipsDdr2", [](ChipContext& C) {
  auto* D = C.Keep(std::make_shared<Ddr2Controller>());
  SparseMemory& M = *C.Memory;
  M.AddRegion({kClockBlock, kClockBlockSize, RegionKind::Register, "clocks"});
  D->Clocks.Serve(M, nullptr, [D](uint32_t O) { D->ClockWritten(O); });
  M.AddRegion({kDdrBlock, kDdrBlockSize, RegionKind::Register, "ddr2 controller"});
  D->Ddr.Serve(M, nullptr, [D](uint32_t O) { D->DdrWritten(O); });
  if (C.Variant != kSc14xxxMipsStandalone) return;  // the core's memory holds the RAM
  for (uint32_t Window : {kSc14xxxDdr2Kseg0, kSc14xxxDdr2Kseg1}) {
    M.AddRegion({Window, kSc14xxxDdr2Size, RegionKind::Register, "ddr2"});
    M.SetRegisterHooks(
        Window,
        [D, Window](uint32_t A, uint32_t W) {
          uint32_t V = 0;
          if (D->Ready)
            for (uint32_t i = 0; i < W; ++i) V |= uint32_t(D->Ram.Peek(A - Window + i, 1)[0]) << (8 * i);
          return V;
        },
        [D, Window](uint32_t A, uint32_t W, uint32_t V) {
          if (!D->Ready) return;
          for (uint32_t i = 0; i < W; ++i) {
            const uint8_t B = uint8_t(V >> (8 * i));
            D->Ram.Load(A - Window + i, &B, 1);
          }
        });
  }
});

}  // namespace
}  // namespace pvsim
