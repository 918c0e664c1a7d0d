// The clock-control registers of the DA1469x and DA14xxx models: oscillator, PLL, divider
// and clock-gate registers that keep what is written (32-bit on the DA1469x, mostly 16-bit
// on the DA14xxx), and the PLL status registers, whose lock bit (bit 0) sets once the PLL
// has been enabled for its lock time and clears when it is disabled.
//
// The registers that the system block models (clock selection, RC32M, system control,
// auxiliary clock) are left to it.
#include <cstdint>
#include <memory>
#include <vector>

#include "ChipBlocks.h"
#include "Da14xxxClockTree.h"
#include "Da14xxxCoreTime.h"
#include "Da14xxxOscillators.h"
#include "ModelsOf.h"
#include "SparseTarget.h"

namespace pvsim {
namespace {

constexpr uint64_t kPllLockNs = 20000;  // 20 us of virtual time
// The crystal's settle time: the waits the chips' power-up sequences give it before the
// system clock is switched to it.
constexpr uint64_t kDa14195CrystalSettleNs = 1000000, kDa14495CrystalSettleNs = 20000000;

struct ClockRegister {
  uint32_t Address;
  uint32_t Size;
  const char* Name;
  uint32_t ResetValue;
};

void AddRegister(SparseMemory& Bus, const ClockRegister& R) {
  Bus.AddRegion({R.Address, R.Size, RegionKind::Register, R.Name});
  std::vector<uint8_t> Bytes(R.Size);
  for (uint32_t I = 0; I < R.Size; ++I) Bytes[I] = uint8_t(R.ResetValue >> (8 * I));
  Bus.Load(R.Address, Bytes);
}

uint32_t Value(const SparseMemory& Bus, uint32_t Address, uint32_t Size) {
  const std::vector<uint8_t> Bytes = Bus.Peek(Address, Size);
  uint32_t V = 0;
  for (uint32_t I = Size; I-- > 0;) V = V << 8 | Bytes[I];
  return V;
}

// A PLL: its control register enables it when (control & EnableMask) == EnableMask; the
// status register's bit 0 (Status 0: none) reads 1 from kPllLockNs after the enabling
// write on.
struct PllLock {
  uint32_t Control, Status, Size, EnableMask;
  Da14xxxCoreTime Time{nullptr};  // the executing core's time: a wait it spins counts
  bool Enabled = false;
  uint64_t EnabledAt = 0;
  bool Locked(uint64_t Now) const { return Enabled && Now - EnabledAt >= kPllLockNs; }
};

PllLock* AddPll(ChipContext& C, PllLock Pll, const char* ControlName, const char* StatusName) {
  SparseMemory& Bus = *C.Memory;
  Pll.Time = Da14xxxCoreTime(C.Target);
  AddRegister(Bus, {Pll.Control, Pll.Size, ControlName, 0});
  if (Pll.Status) AddRegister(Bus, {Pll.Status, Pll.Size, StatusName, 0});
  PllLock* State = C.Keep(std::make_shared<PllLock>(Pll));
  const ChipContext Context = C;
  Bus.SetRegisterHooks(Pll.Control, nullptr, [&Bus, State, Context](uint32_t At, uint32_t Width, uint32_t V) {
    std::vector<uint8_t> Bytes(Width);
    for (uint32_t I = 0; I < Width; ++I) Bytes[I] = uint8_t(V >> (8 * I));
    Bus.Load(At, Bytes);
    const bool On = (Value(Bus, State->Control, State->Size) & State->EnableMask) == State->EnableMask;
    if (On && !State->Enabled) State->EnabledAt = State->Time.Now();
    State->Enabled = On;
    RetimeDa14xxxCore(Context);
  });
  if (!Pll.Status) return State;
  Bus.SetRegisterHooks(
      Pll.Status,
      [&Bus, State](uint32_t At, uint32_t Width) {
        const bool Locked = State->Locked(State->Time.Now());
        const uint32_t Word = (Value(Bus, State->Status, State->Size) & ~1u) | (Locked ? 1u : 0u);
        const uint32_t Shift = 8 * (At - State->Status);
        return Width >= 4 ? Word : (Word >> Shift) & ((1u << (8 * Width)) - 1);
      },
      nullptr);
  return State;
}

// The DA14xxx's crystal and system PLL, for the clock tree's users.
struct Oscillators {
  const SparseTarget* Target;
  Da14xxxCoreTime Time;
  uint64_t SettleNs;
  bool CrystalOn = false;
  uint64_t CrystalOnAt = 0;
  PllLock* SystemPll = nullptr;
};

ModelsOf<Oscillators>& AllOscillators() {
  static ModelsOf<Oscillators> All;
  return All;
}

// Removes the target's entry when the target's blocks go.
struct OscillatorsEntry {
  Oscillators State{nullptr, Da14xxxCoreTime(nullptr), 0};
  ~OscillatorsEntry() { AllOscillators().Remove(State.Target); }
};

const bool kDa1469xClocks = AddChipBlock("da1469x", "clocks", [](ChipContext& C) {
  SparseMemory& Bus = *C.Memory;
  const ClockRegister kRegisters[] = {
      {0x50040300, 4, "SET_FREEZE_REG", 0},   {0x50000000, 4, "CLK_AMBA_REG", 0},
      {0x50000010, 4, "CLK_RADIO_REG", 0},    {0x5000003C, 4, "CLK_RC32K_REG", 1},
      {0x50000040, 4, "CLK_XTAL32K_REG", 0},  {0x50000048, 4, "CLK_RCX_REG", 0},
      {0x5000004C, 4, "CLK_RTCDIV_REG", 0},   {0x50000060, 4, "BOD_CTRL_REG", 0},
      {0x50010200, 4, "TIMER_CTRL_REG", 0},   {0x50010214, 4, "TIMER_RELOAD_REG", 0},
      {0x5001021C, 4, "TIMER_PRESCALER_REG", 0}, {0x50010300, 4, "TIMER2_CTRL_REG", 0},
      {0x50010314, 4, "TIMER2_RELOAD_REG", 0}, {0x5001031C, 4, "TIMER2_PRESCALER_REG", 0},
      {0x50020300, 4, "SPI_CTRL_REG", 0},     {0x50020400, 4, "SPI2_CTRL_REG", 0},
      {0x50020600, 4, "I2C_CON_REG", 0},      {0x50020700, 4, "I2C2_CON_REG", 0},
      {0x50020800, 4, "SDADC_CTRL_REG", 0},   {0x50020904, 4, "CLK_COM_REG", 0},
      {0x50020C00, 4, "SNC_CTRL_REG", 0},     {0x50030900, 4, "GP_ADC_CTRL_REG", 0},
      {0x50030C04, 4, "CLK_PER_REG", 0},      {0x50030C40, 4, "PCM_DIV_REG", 0},
      {0x50030C44, 4, "PCM_FDIV_REG", 0},     {0x50030C48, 4, "PDM_DIV_REG", 0},
      {0x50030C4C, 4, "SRC_DIV_REG", 0},      {0x50040000, 4, "USB_MCTRL_REG", 0},
      {0x50040500, 4, "CLK_SYS_REG", 0},      {0x50040A00, 4, "TIMER3_CTRL_REG", 0},
      {0x50040A14, 4, "TIMER3_RELOAD_REG", 0}, {0x50040A1C, 4, "TIMER3_PRESCALER_REG", 0},
      {0x50040B00, 4, "TIMER4_CTRL_REG", 0},  {0x50040B14, 4, "TIMER4_RELOAD_REG", 0},
      {0x50040B1C, 4, "TIMER4_PRESCALER_REG", 0},
  };
  for (const ClockRegister& R : kRegisters) AddRegister(Bus, R);
  // The clocks the core's HCLK may come from (CLK_CTRL_REG and RC32M are the system
  // block's).
  for (uint32_t Address : {0x50000000u, 0x5000003Cu, 0x50000040u, 0x50000048u}) RetimeDa14xxxCoreOnWrite(C, Address);
  // PLL_SYS runs with its enable and its LDO on (bits 1 and 2); the crystal always runs.
  auto Entry = std::make_shared<OscillatorsEntry>();
  Entry->State.Target = C.Target;
  Entry->State.Time = Da14xxxCoreTime(C.Target);
  Entry->State.CrystalOn = true;
  Entry->State.SystemPll = AddPll(C, {0x50010060, 0x50010070, 4, 6}, "PLL_SYS_CTRL1_REG", "PLL_SYS_STATUS_REG");
  AllOscillators().Add(C.Target, &C.Keep(Entry)->State);
});

const bool kDa14xxxClocks = AddChipBlock("da14xxx", "clocks", [](ChipContext& C) {
  SparseMemory& Bus = *C.Memory;
  const bool Da14495 = C.Chip == 495;
  const ClockRegister kRegisters[] = {
      {0x40103000, 4, "SET_FREEZE_REG", 0},   {0x40100000, 2, "CLK_AMBA_REG", 1},
      {0x40100004, 2, "CLK_RC32K_REG", 0x10}, {0x40100006, 2, "CLK_DSP_REG", 0},
      {0x40100008, 2, "CLK_XTAL_REG", 0},     {0x4010000C, 2, "CLK_PER_REG", 0},
      {0x4010000E, 2, "CLK_PER80_REG", 0},    {0x40100010, 2, "CLK_PLL_CTRL_REG", 0},
      {0x40100012, 2, "CLK_XTAL2_REG", 0},    {0x40100014, 2, "CLK_RC_REG", 0x10},
      {0x40100016, 2, "CLK_XTAL32K_REG", 0},  {0x40100018, 2, "CLK_SRC_REG", 0},
      {0x4010001C, 2, "CLK_APU_REG", 0},      {0x4010001E, 2, "CLK_PCM_REG", 0},
      {0x40100020, 2, "CLK_PCM2_REG", 0},     {0x40100022, 2, "CLK_SPDIF_TX_REG", 0},
      {0x40100024, 2, "CLK_SPDIF_RX_REG", 0}, {0x40100026, 2, "CLK_PDM_REG", 0},
      {0x40100028, 2, "CLK_AUX2_REG", 0},     {0x40100032, 2, "PMU_CTRL_REG", 0},
      {0x4010013A, 2, "PAD_CTRL2_REG", 0},    {0x40101200, 2, "SPI_CTRL_REG", 0},
      {0x40103400, 2, "TIMER_CTRL_REG", 0},   {0x50000500, 4, "PCM1_CTRL_REG", 0},
      {0x50000600, 4, "PCM2_CTRL_REG", 0},
  };
  for (const ClockRegister& R : kRegisters) AddRegister(Bus, R);
  if (Da14495) {
    AddRegister(Bus, {0x40100120, 2, "BOD_CTRL_REG", 0});
    AddRegister(Bus, {0x40100200, 2, "ULP_CTRL_REG", 0});
    AddRegister(Bus, {0x40100052, 2, "PLL_SYS_CTRL2_REG", 0});
    AddPll(C, {0x4010005A, 0x40100062, 2, 1}, "PLL_USB_CTRL1_REG", "PLL_USB_STATUS_REG");
    AddRegister(Bus, {0x4010005C, 2, "PLL_USB_CTRL2_REG", 0});
    AddPll(C, {0x40100066, 0x4010006E, 2, 1}, "PLL_CODEC_CTRL1_REG", "PLL_CODEC_STATUS_REG");
    AddRegister(Bus, {0x40100068, 2, "PLL_CODEC_CTRL2_REG", 0});
  } else {
    // The DA14195's PLL registers beyond its system PLL's control pair share addresses
    // between the PLLs (0x40100052 is the USB PLL's status, 0x40100056 the codec PLL's
    // first control register): plain registers here.
    for (uint32_t Address = 0x4010004A; Address <= 0x4010005E; Address += 2)
      AddRegister(Bus, {Address, 2, "PLL register", 0});
  }
  auto Entry = std::make_shared<OscillatorsEntry>();
  Entry->State.Target = C.Target;
  Entry->State.Time = Da14xxxCoreTime(C.Target);
  Entry->State.SettleNs = Da14495 ? kDa14495CrystalSettleNs : kDa14195CrystalSettleNs;
  if (Da14495) {
    Entry->State.SystemPll = AddPll(C, {0x40100050, 0x40100056, 2, 1}, "PLL_SYS_CTRL1_REG", "PLL_SYS_STATUS_REG");
  } else {
    // The DA14195's system PLL: its control pair, no status register of its own.
    Entry->State.SystemPll = AddPll(C, {0x40100040, 0, 2, 1}, "PLL control 1", nullptr);
    AddRegister(Bus, {0x40100042, 2, "PLL control 2", 0});
  }
  Oscillators* State = &C.Keep(Entry)->State;
  AllOscillators().Add(C.Target, State);
  // The clocks the core's AHB_CLK may come from (CLK_CTRL_REG and CLK_AUX_REG are the
  // system block's).
  for (uint32_t Address : {0x40100000u, 0x40100010u, 0x40100014u, Da14xxxPllControl2(C.Chip)})
    RetimeDa14xxxCoreOnWrite(C, Address);
  if (Da14495) RetimeDa14xxxCoreOnWrite(C, 0x40100200);
  const ChipContext Context = C;
  // CLK_XTAL_REG bit 13 switches the crystal on; it gives its clock once it has settled.
  Bus.SetRegisterHooks(0x40100008, nullptr, [&Bus, State, Context](uint32_t At, uint32_t Width, uint32_t V) {
    std::vector<uint8_t> Bytes(Width);
    for (uint32_t I = 0; I < Width; ++I) Bytes[I] = uint8_t(V >> (8 * I));
    Bus.Load(At, Bytes);
    const bool On = Value(Bus, 0x40100008, 2) & 0x2000;
    if (On && !State->CrystalOn) State->CrystalOnAt = State->Time.Now();
    State->CrystalOn = On;
    RetimeDa14xxxCore(Context);
  });
});

}  // namespace

bool Da14xxxCrystalRuns(const SparseTarget& Target) {
  const Oscillators* O = AllOscillators().Find(&Target);
  return !O || (O->CrystalOn && O->Time.Now() - O->CrystalOnAt >= O->SettleNs);
}

bool Da14xxxSystemPllLocked(const SparseTarget& Target) {
  const Oscillators* O = AllOscillators().Find(&Target);
  return !O || !O->SystemPll || O->SystemPll->Locked(O->SystemPll->Time.Now());
}

}  // namespace pvsim
