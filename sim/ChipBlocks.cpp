/*
 * Keeps one map of attach functions, keyed by family and then name, which AddChipBlock fills and
 * AttachChipBlocks walks for the context's family.
 */
#include "ChipBlocks.h"

#include <map>
#include <utility>

namespace pvsim {
namespace {

// The map is built at the first call, so static initialisers in other files can register in
// whatever order they run.
std::map<std::pair<std::string, std::string>, ChipBlockAttach>& Blocks() {
  static std::map<std::pair<std::string, std::string>, ChipBlockAttach> All;
  return All;
}

}  // namespace

bool AddChipBlock(const std::string& Family, const std::string& Name, ChipBlockAttach Attach) {
  // Registering the same family and name again replaces the earlier function.
  Blocks()[{Family, Name}] = std::move(Attach);
  return true;
}

std::vector<std::string> AttachChipBlocks(ChipContext& Context) {
  std::vector<std::string> Names;
  for (auto& [Key, Attach] : Blocks()) {
    if (Key.first != Context.Family) continue;
    Attach(Context);
    Names.push_back(Key.second);
  }
  return Names;
}

}  // namespace pvsim
