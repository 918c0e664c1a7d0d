// The DA14xxx's and DA1469x's clock trees as the models time by (Da14xxxClockTree.h), and
// the executing core's clock from them.
#include "Da14xxxClockTree.h"

#include <cmath>
#include <vector>

#include "Da14xxxCoreTime.h"
#include "Da14xxxOscillators.h"

namespace pvsim {

// Peek32 fetches four bytes, so the mask drops the neighbouring 16-bit register.
uint32_t Da14xxxClockTree::Reg(uint32_t Address) const { return Bus.Peek32(Address) & 0xFFFF; }

double Da14xxxClockTree::SysClk() const {
  switch (Reg(0x40100030) & 3) {  // CLK_CTRL_REG
    case 1: {                      // the crystal, when it runs
      // CLK_XTAL_REG: no crystal, or one that has not settled yet
      if (!(Reg(0x40100008) & 0x2000) || !Da14xxxCrystalRuns(Target)) return 0;
      // The crystal's frequency is coded in bits 8..9 of the PLL's second control register: 1
      // means 26 MHz, any other code 20.736 MHz.
      const uint32_t word = Reg(Da14xxxPllControl2(Chip));
      return (word & 0x300) == 0x100 ? 26000000.0 : 20736000.0;
    }
    case 2:
      return (Chip == 495 && (Reg(0x40100200) & 0x800)) ? 32768.0 : 32000.0;
    default:
      return (Reg(0x40100014) & 0x10) ? 16000000.0 : 0;  // CLK_RC_REG: RC16
  }
}

// N and D of 0 count as no clock, which also keeps the division defined. With SYS_CLK at 16 MHz, N
// = 1, M = 6 and D = 1 give 96 MHz; a stopped SYS_CLK carries through as 0.
double Da14xxxClockTree::PllSys() const {
  const uint32_t ctrl1 = Reg(Da14xxxPllControl1(Chip)), ctrl2 = Reg(Da14xxxPllControl2(Chip));
  const uint32_t n = (ctrl1 >> 1) & 0x7F, m = ctrl2 & 0x7F, d = (ctrl1 >> 8) & 0x7F;
  if (!(ctrl1 & 1) || n == 0 || d == 0 || !Da14xxxSystemPllLocked(Target)) return 0;
  return SysClk() / n * m / d;
}

double Da14xxxClockTree::Undivided() const {  // SYS_CLK or SYS_CLK/32
  return (Reg(0x4010001A) & 0x100) ? SysClk() / 32 : SysClk();  // CLK_AUX_REG
}

double Da14xxxClockTree::Div2Clk() const {
  if (!(Reg(0x40100010) & 0x8)) return Undivided();  // CLK_PLL_CTRL_REG: the PLL not selected
  return (Reg(0x40100010) & 0x1000) ? PllSys() : PllSys() / 2;
}

// The divider field counts in steps of two, and 0 stands for 16: a 96 MHz PLL with field 3 gives
// 96 / 6 = 16 MHz.
double Da14xxxClockTree::DivmClk() const {
  if (!(Reg(0x40100010) & 0x8)) return Undivided();
  const uint32_t field = (Reg(0x40100010) >> 13) & 7;
  return PllSys() / (field ? 2.0 * field : 16.0);
}

// Two dividers follow each other: bits 8..10 of CLK_PER80_REG, where 0 means 8, then the table
// entry chosen by Control bits 3..4. From 16 MHz, a first divider of 1 and Control bits of 2 give
// 16 / 1 / 2 = 8 MHz.
double Da14xxxClockTree::SpiClk(uint32_t Control) const {
  const uint32_t per80 = Reg(0x4010000E);  // CLK_PER80_REG
  if (!(per80 & 0x2000)) return 0;
  const double source = (per80 & 0x1000) ? Div2Clk() : DivmClk();
  const uint32_t b = (per80 >> 8) & 7;
  static constexpr double kSpiControlDivider[4] = {8, 4, 2, 14};
  return source / (b ? b : 8) / kSpiControlDivider[(Control >> 3) & 3];
}

double Da14xxxClockTree::AhbClk() const {
  const uint32_t amba = Reg(0x40100000);  // CLK_AMBA_REG
  const double source = (amba & 0x8) ? Div2Clk() / 32 : Div2Clk();
  const uint32_t code = amba & 7;
  // Code 3 divides by 1 << 2 = 4; code 0 falls into the divide-by-16 case along with 5 to 7.
  return source / (code >= 1 && code <= 4 ? double(1u << (code - 1)) : 16.0);
}

double Da1469xClockTree::SysClk() const {
  auto reg = [this](uint32_t Address) { return Bus.Peek32(Address); };
  switch (reg(0x50000014) & 3) {  // CLK_CTRL_REG
    case 0:
      return 32e6;  // the crystal
    case 1:
      return (reg(0x50000044) & 1) ? 32e6 : 0;  // RC32M
    case 2:
      switch ((reg(0x50000014) >> 2) & 3) {  // the low-power clock
        case 0:
          return (reg(0x5000003C) & 1) ? 32000 : 0;
        case 1:
          return (reg(0x50000048) & 1) ? 10500 : 0;
        case 2:
          return (reg(0x50000040) & 1) ? 32768 : 0;
        default:
          // No enable bit is tested for this source, so it counts as running once selected.
          return 32768;  // external
      }
    default:  // PLL_SYS_CTRL1_REG: the PLL and its LDO on, once locked
      return (reg(0x50010060) & 6) == 6 && Da14xxxSystemPllLocked(Target) ? 96e6 : 0;
  }
}

// The codes start at 0 here, one lower than in AhbClk: code 2 divides by 4, so 32 MHz becomes 8
// MHz.
double Da1469xClockTree::Hclk() const {
  const uint32_t code = Bus.Peek32(0x50000000) & 7;  // CLK_AMBA_REG
  return SysClk() / (code <= 3 ? double(1u << code) : 16.0);
}

double Da1469xClockTree::QspiClk() const {
  const uint32_t amba = Bus.Peek32(0x50000000);
  if (!(amba & 0x1000)) return 0;
  return SysClk() / double(1u << ((amba >> 10) & 3));
}

// A 96 MHz clock makes a cycle of 10417 ps, up from 10416.67.
void RetimeDa14xxxCore(const ChipContext& C) {
  const double hz = C.Family == "da1469x" ? Da1469xClockTree{*C.Memory, *C.Target}.Hclk()
                                          : Da14xxxClockTree{*C.Memory, *C.Target, C.Chip}.AhbClk();
  if (hz > 0) Da14xxxCoreTime(C.Target).SetCycleHz(hz);
}

void RetimeDa14xxxCoreOnWrite(const ChipContext& C, uint32_t Address) {
  SparseMemory& bus = *C.Memory;
  const ChipContext context = C;
  // The hook keeps its own copy of the context but refers to the bus, which must outlive it.
  bus.SetRegisterHooks(Address, nullptr, [&bus, context](uint32_t At, uint32_t Width, uint32_t V) {
    std::vector<uint8_t> bytes(Width);
    for (uint32_t i = 0; i < Width; ++i) bytes[i] = uint8_t(V >> (8 * i));
    // The bytes must be in memory before the retiming, because the clock tree reads the registers
    // back from there.
    bus.Load(At, bytes);
    RetimeDa14xxxCore(context);
  });
}

}  // namespace pvsim
