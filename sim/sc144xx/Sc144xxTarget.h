#pragma once
// An SC144xx part behind SDI+: the SDI+ target model with the chip's identification bytes
// where the debugger reads them (CR16C+: 0xFFFBF8; CR16C: 0xFFFFFA, with configuration
// letter, revision letter and mode byte after the three digits), the JTAG id of its product
// line, and every register block of family "sc144xx" attached (each decides from the chip
// number whether the part has it). The chip's peripheral bus is 16 bits wide: the SDI+ DMA
// reaches the register area (0xFF0000 up) in halfwords where address and length allow.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ChipBlocks.h"
#include "SdiTarget.h"

namespace pvsim {

// CPU types as the debugger numbers them.
constexpr uint32_t kSc144xxCr16c = 1;
constexpr uint32_t kSc144xxCr16cPlus = 4;

// The CPU type of a part when none is given: CR16C for the older 42x, 43x and 47x lines,
// CR16C+ for the others.
uint32_t Sc144xxDefaultCpu(uint32_t Chip);

struct Sc144xxOptions {
  uint32_t Chip = 441;
  uint32_t Cpu = 0;         // 0: Sc144xxDefaultCpu
  char Config = 'A';        // configuration letter (CR16C identification)
  char Revision = 'A';      // revision letter (CR16C identification)
  bool Execute = false;     // the core executes code (sim/cr16core)
};

class Sc144xxTarget : public SdiTarget {
 public:
  explicit Sc144xxTarget(const Sc144xxOptions& Options);
  Sc144xxTarget(uint32_t Chip, uint32_t Cpu = 0) : Sc144xxTarget(Sc144xxOptions{Chip, Cpu}) {}

  uint32_t Chip() const { return Context.Chip; }
  uint32_t Cpu() const { return Context.Variant; }
  // The names of the blocks attached, in order.
  const std::vector<std::string>& Blocks() const { return Attached; }
  // The chip's register and memory space (what SDI+ DMA reaches).
  SparseMemory& Bus() { return Memory(MemSpace::Sdi); }

  // Blocks join the chip's resets and its time: every function of OnChipReset runs at each
  // reset of the chip (the reset line, its watchdog, a software reset), every function of
  // OnTick before each bus access (to let time-driven state, such as a watchdog, catch up
  // with the virtual clock).
  void OnChipReset(std::function<void()> Fn) { ResetFns.push_back(std::move(Fn)); }
  void OnTick(std::function<void()> Fn) { TickFns.push_back(std::move(Fn)); }
  // Execution of CR16C code on the core (sim/cr16core) at the part's clock.
  void EnableExecution(uint64_t ClockHz = kDefaultCoreClockHz) {
    SdiTarget::EnableExecution(Context.Variant == kSc144xxCr16cPlus, ClockHz);
  }
  // The chip resets itself (watchdog, software reset): its registers and the core.
  void ResetChip();
  // How often the chip reset itself since it was made (not counting the reset line).
  uint32_t ChipResets() const { return OwnResets; }

  uint32_t ReadMemory(MemSpace Space, uint32_t Address, uint8_t* Out, uint32_t Length,
                      uint32_t Width) override;
  uint32_t WriteMemory(MemSpace Space, uint32_t Address, const uint8_t* Data, uint32_t Length,
                       uint32_t Width) override;
  void WriteRegister(RegFile File, uint32_t Reg, uint32_t Value) override;
  void Control(uint8_t Command, uint32_t Value, uint32_t Extra) override;

 protected:
  // The core's accesses to the register area let the blocks' time catch up first.
  bool CoreRead(uint32_t Address, uint32_t Size, uint32_t* Value) override;
  bool CoreWrite(uint32_t Address, uint32_t Size, uint32_t Value) override;
  void CoreTimePassed() override { Tick(); }

 private:
  void Tick();
  void ResetBlocks();

  static uint32_t BusWidth(MemSpace Space, uint32_t Address, uint32_t Length, uint32_t Width);

  std::vector<std::shared_ptr<void>> Kept;
  ChipContext Context;
  std::vector<std::string> Attached;
  std::vector<std::function<void()>> ResetFns, TickFns;
  uint32_t OwnResets = 0;
  bool Ticking = false;
};

// Parses "CHIP[,cpu]" (cpu: 1 or "cr16c", 4 or "cr16c+"); false with a message.
bool ParseSc144xxOption(const std::string& Text, Sc144xxOptions* Out, std::string* Error);

}  // namespace pvsim
