#pragma once
// The Cortex-M SoC chip models: MakeDa14xxxTarget builds a Cortex-M target with the
// family's core, its RAM, its identification registers, then attaches every register block
// registered for the family (ChipBlocks.h) in name order.
//
// Families and their identification:
//   "da14xxx"  Cortex-M0, three ASCII digits at 0x40103200 (195, 495, ...); 64 KiB SYSRAM;
//              a 4 MiB SPI NOR behind the chip's SPI controller (Da14xxxSpi.h), which the
//              flash monitor's image drives from the core (space 6 to the debugger)
//   "da1458x"  Cortex-M0, three ASCII digits at 0x50003200 (580, 681, ...); RAM to 0x2000A7FF
//   "da1469x"  Cortex-M33, four words at 0x50040200 whose low bytes are ASCII digits (2522);
//              512 KiB RAM; a 4 MiB QSPI NOR behind the chip's QSPI controller
//              (Da1469xQspi.h), which the flash monitor's image drives from the core
//   "cy4xxx"   Cortex-M0+, 4 KiB SRAM; 64 KiB internal flash behind the SROM calls
// The Cortex-M0 and M0+ parts execute their code on the ARMv6-M core (sim/armv6m), the
// DA1469x's Cortex-M33 on the ARMv8-M core (sim/armv8m).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ChipBlocks.h"
#include "CortexTarget.h"

namespace pvsim {

class Da14xxxTarget : public cortexm::CortexTarget {
 public:
  Da14xxxTarget(const cortexm::CortexVariant& Variant, std::unique_ptr<cortexm::CortexCore> Core)
      : CortexTarget(Variant, std::move(Core)) {}
  ChipContext Context;
  std::vector<std::string> Blocks;  // the names attached
  std::vector<std::shared_ptr<void>> Kept;
};

// The families known here.
bool IsDa14xxxFamily(const std::string& Family);
// The executing core of a family on Bus, on the clock the part starts with.
std::unique_ptr<cortexm::ArchitecturalCore> MakeDa14xxxCore(const std::string& Family,
                                                            SparseMemory& Bus,
                                                            const cortexm::CoreProfile& Profile);
// Null with a message for an unknown family or a chip number the family cannot spell.
std::unique_ptr<Da14xxxTarget> MakeDa14xxxTarget(const std::string& Family, uint32_t Chip,
                                                 std::string* Error = nullptr);
// "FAMILY:CHIP" as the pvsim option takes it.
bool ParseDa14xxxOption(const std::string& Text, std::string* Family, uint32_t* Chip,
                        std::string* Error);
// The target's model of its own kind when it is one of these (null otherwise).
Da14xxxTarget* AsDa14xxx(TargetModel& Target);

// CY4xxx: a "Protected" part refuses debug halts (its CPU runs on); false lifts it.
void Cy4xxxProtect(TargetModel& Target, bool Protected);

// Adds pvsim's option (once):  --da14xxx FAMILY:CHIP
void RegisterDa14xxxPvsimOptions();

}  // namespace pvsim
