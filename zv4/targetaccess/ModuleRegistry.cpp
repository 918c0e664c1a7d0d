// The registries of the CPU modules (by CPU type) and the debug modules (by number).
#include <algorithm>
#include <map>
#include <strings.h>

#include "CpuHooks.h"
#include "CpuModule.h"
#include "DebugModule.h"
#include "RunControl.h"
#include "TargetSeams.h"
#include "ZvConfig.h"
#include "ZvRegistry.h"

namespace {
// Each module type gets its own map, so a CPU type and a debug-module number of equal value do not
// collide. The map is made at first use together with its one reset hook; a reset clears it but
// keeps the object, so the hook's pointer stays valid.
template <typename M>
std::map<uint32_t, M*>& Modules() {
  static std::map<uint32_t, M*>* modules = [] {
    auto* made = new std::map<uint32_t, M*>;
    OnRegistryReset([made] { made->clear(); });
    return made;
  }();
  return *modules;
}

// The registry does not own the modules: replacing, erasing or clearing an entry deletes none of
// them.
template <typename M>
void Register(uint32_t Key, M* Module) {
  if (Module)
    Modules<M>()[Key] = Module;
  else
    Modules<M>().erase(Key);
}

template <typename M>
M* Find(uint32_t Key) {
  const auto& modules = Modules<M>();
  // find instead of the index operator, which would insert a null entry for every number asked
  // about.
  const auto at = modules.find(Key);
  return at == modules.end() ? nullptr : at->second;
}
}  // namespace

void RegisterCpuModule(uint32_t Cpu, CpuModule* Module) { Register(Cpu, Module); }
CpuModule* CpuModuleFor(uint32_t Cpu) { return Find<CpuModule>(Cpu); }
// Codes from kCpuUnknown up use the CR16 module. The result is still null when nothing is
// registered for the chosen code, so callers must check it.
CpuModule* ConfiguredCpuModule() {
  return CpuModuleFor(ZvConfig.Cpu < kCpuUnknown ? ZvConfig.Cpu : uint32_t(kCpuCr16b));
}

ZvHookList<std::vector<NoCodeRegion>*> PartNoCodeRegions;

// The module's regions go in first, then the hooks get the same list to add to, even without a
// module. The stable sort keeps the order of regions that start at the same address.
std::vector<NoCodeRegion> ConfiguredNoCodeRegions() {
  std::vector<NoCodeRegion> regions;
  if (const CpuModule* module = ConfiguredCpuModule()) regions = module->NoCodeRegions();
  PartNoCodeRegions(&regions);
  std::stable_sort(regions.begin(), regions.end(),
                   [](const NoCodeRegion& A, const NoCodeRegion& B) { return A.First < B.First; });
  return regions;
}

// Both bounds are inclusive: a region 1000 to 1FFF holds 1FFF but not 2000. Where regions overlap,
// the one with the lowest start wins. Region is left untouched when the answer is false.
bool NoCodeRegionAt(uint32_t Address, NoCodeRegion* Region) {
  for (const NoCodeRegion& r : ConfiguredNoCodeRegions())
    if (r.First <= Address && Address <= r.Last) {
      if (Region) *Region = r;
      return true;
    }
  return false;
}

bool CodeOrDataAt(uint32_t Address) {
  const CpuModule* module = ConfiguredCpuModule();
  const std::vector<NoCodeRegion> regions = module ? module->MemoryRegions() : std::vector<NoCodeRegion>{};
  // Without a module, or with one that names no regions, nothing can be ruled out, so every
  // address passes.
  if (regions.empty()) return true;
  return std::any_of(regions.begin(), regions.end(),
                     [Address](const NoCodeRegion& R) { return R.First <= Address && Address <= R.Last; });
}

bool FocusRegisterValue(uint32_t Address) {
  if (!CodeOrDataAt(Address)) return false;
  const CpuLocation at{1, Address};
  TargetSeams.NotifyFocusRange(kFocusSenderOther, kFocusTypeDouble, at, at, true);
  return true;
}

std::string StopCauseText(const StopCause& Cause) {
  // Stays in place for Unknown and for a value outside the enumeration, since the switch has no
  // default. A Step with the detail "x" reads "single step, x".
  const char* kind = "cause unknown";
  switch (Cause.Kind) {
    case StopKind::Unknown: break;
    case StopKind::Breakpoint: kind = "hardware breakpoint"; break;
    case StopKind::BreakInstruction: kind = "break instruction"; break;
    case StopKind::Watchpoint: kind = "data breakpoint"; break;
    case StopKind::Request: kind = "halt request"; break;
    case StopKind::Step: kind = "single step"; break;
    case StopKind::BusFault: kind = "bus fault"; break;
    case StopKind::Lockup: kind = "lockup"; break;
    case StopKind::Exception: kind = "exception"; break;
  }
  return Cause.Detail.empty() ? kind : std::string(kind) + ", " + Cause.Detail;
}

CpuBreakWords DefaultBreakWords(uint32_t Cpu) {
  switch (Cpu) {
    case kCpuArm7:
    case kCpuArm9:
      return {4, 0};
    case kCpuCortexM:
      return {2, 0xBE00};
    case kCpuM14k:
      return {4, 0x7000003F};
    case kCpuXtensa:
      return {3, 0x004000};
    default:
      return {2, 0x00CA};  // CR16 (also M8051EW and unknown codes)
  }
}

void CpuModule::StartAt(int32_t Space, uint32_t Address) { CpuRunControl(kRunFrom, Space, Address); }
bool CpuModule::NamesPc(const char* Name) const { return Name && strcasecmp(Name, "PC") == 0; }

// Without a module this does nothing, whereas StartCodeAt falls back to the plain run control.
void StartCodeFromVectorTable(uint32_t Table, const uint32_t* Vectors, bool VectorRegister) {
  if (CpuModule* module = ConfiguredCpuModule())
    module->StartFromVectorTable(Table, Vectors, VectorRegister);
}

void StartCodeAt(int32_t Space, uint32_t Address) {
  if (CpuModule* module = ConfiguredCpuModule())
    module->StartAt(Space, Address);
  else
    CpuRunControl(kRunFrom, Space, Address);
}

std::vector<uint32_t> SaveCodeStartState() {
  CpuModule* module = ConfiguredCpuModule();
  return module ? module->SaveStartState() : std::vector<uint32_t>{};
}

// An empty state is refused, which covers a save made without a module. The module is looked up
// again here, so the configured CPU must still be the one whose state was saved.
bool RestoreCodeStartState(const std::vector<uint32_t>& State) {
  CpuModule* module = ConfiguredCpuModule();
  return module && !State.empty() && module->RestoreStartState(State);
}

void RegisterDebugModule(uint32_t Number, DebugModule* Module) { Register(Number, Module); }
DebugModule* DebugModuleFor(uint32_t Number) { return Find<DebugModule>(Number); }
DebugModule* ConfiguredDebugModule() { return DebugModuleFor(ZvConfig.DebugModule); }

// The body stands here because it needs RunControl.h, which DebugModule.h does not include.
void DebugModule::Reset(int Kind, bool Report) { ResetThroughCpuModule(Kind, Report); }
