#pragma once
// Chip models are put together from register blocks: the identification, the clock
// registers, a flash controller, the ports ... Each block lives in a file of its own and
// registers itself at start for a chip family; a chip model built for that family attaches
// every registered block in name order, and each block decides from the chip number
// whether the chip has it. A block adds regions and register hooks to the target's memory
// and may keep state of its own (owned by the target through Keep).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "SparseTarget.h"

namespace pvsim {

struct ChipContext {
  std::string Family;          // "sc144xx", "sc14xxx-mips", "da14xxx", "da1469x", ...
  uint32_t Chip = 0;           // the chip number (450 for an SC14450)
  uint32_t Variant = 0;        // family-defined (the CPU type of an SC144xx part, ...)
  SparseTarget* Target = nullptr;
  SparseMemory* Memory = nullptr;  // the space the debug module's memory operations reach
  // Keeps a block's state alive as long as the target.
  std::vector<std::shared_ptr<void>>* Kept = nullptr;
  template <class T>
  T* Keep(std::shared_ptr<T> State) {
    Kept->push_back(State);
    return State.get();
  }
};

using ChipBlockAttach = std::function<void(ChipContext&)>;

// Registers a block for a family (from a static initialiser of the block's file); returns
// true so that it can initialise a constant.
bool AddChipBlock(const std::string& Family, const std::string& Name, ChipBlockAttach Attach);
// Attaches every block of Context.Family, in name order. Returns the names attached.
std::vector<std::string> AttachChipBlocks(ChipContext& Context);

}  // namespace pvsim
