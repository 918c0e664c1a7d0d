#include "Da14xxxTarget.h"

#include <cstdio>
#include <cstdlib>

#include "Armv6mCore.h"
#include "Armv8mCore.h"
#include "Da14xxxClockTree.h"
#include "PvsimOptions.h"

namespace pvsim {
namespace {

struct FamilyShape {
  const char* Name;
  uint32_t MinChip, MaxChip;  // what the identification can spell
  uint32_t RamSize;
  uint32_t FlashSize;  // the SPI/QSPI NOR (0: none)
};

constexpr FamilyShape kFamilies[] = {
    {"da14xxx", 100, 999, 0x10000, 0x400000},
    {"da1458x", 100, 999, 0xA800, 0},
    {"da1469x", 1000, 9999, 0x80000, 0x400000},
    {"cy4xxx", 0, 0xFFFFFFFF, 0x1000, 0},
};

const FamilyShape* FindFamily(const std::string& Name) {
  for (const FamilyShape& f : kFamilies)
    if (Name == f.Name) return &f;
  return nullptr;
}

cortexm::CortexVariant VariantOf(const std::string& Family, const FamilyShape& Shape) {
  cortexm::CortexVariant v;
  if (Family == "da1469x") {
    v = cortexm::CortexM4();
    v.Name = "cortex-m33";
    v.Cpuid = 0x410FD213;  // Cortex-M33 r0p3
    v.Core.Dsp = true;     // with the DSP extension: the xPSR's GE bits
  } else {
    v = cortexm::CortexM0();
    if (Family == "cy4xxx") {
      v.Name = "cortex-m0+";
      v.Cpuid = 0x410CC601;  // Cortex-M0+ r0p1
    }
  }
  v.RamSize = Shape.RamSize;
  v.FlashSize = Shape.FlashSize ? Shape.FlashSize : (Family == "cy4xxx" ? 0x10000 : 0x8000);
  return v;
}

// The chip number as the identification registers spell it.
void Identify(const std::string& Family, uint32_t Chip, SparseMemory& Bus) {
  auto digits = [](uint32_t Value, int Count) {
    std::vector<uint8_t> out(static_cast<size_t>(Count));
    for (int i = Count - 1; i >= 0; --i, Value /= 10) out[size_t(i)] = uint8_t('0' + Value % 10);
    return out;
  };
  if (Family == "da14xxx" || Family == "da1458x") {
    const uint32_t at = Family == "da14xxx" ? 0x40103200 : 0x50003200;
    Bus.AddRegion({at, 0x10, RegionKind::Rom, "chip id"});
    Bus.Load(at, digits(Chip, 3));
  } else if (Family == "da1469x") {
    Bus.AddRegion({0x50040200, 0x10, RegionKind::Rom, "chip id"});
    const std::vector<uint8_t> d = digits(Chip, 4);
    for (uint32_t i = 0; i < 4; ++i) Bus.Poke32(0x50040200 + 4 * i, d[i]);
  }
}

}  // namespace

bool IsDa14xxxFamily(const std::string& Family) { return FindFamily(Family) != nullptr; }

std::unique_ptr<cortexm::ArchitecturalCore> MakeDa14xxxCore(const std::string& Family,
                                                            SparseMemory& Bus,
                                                            const cortexm::CoreProfile& Profile) {
  if (Family == "da1469x") {
    // The Cortex-M33 of the DA1469x, on the 32 MHz RC oscillator it starts with; its reset
    // takes the vector table at 0, where the chip maps its boot image.
    auto core = std::make_unique<armv8m::Armv8mCore>(Bus, Profile);
    core->SetNsPerCycle(31);
    return core;
  }
  // The CY4xxx has a Cortex-M0+, the DA parts a Cortex-M0: their instruction timings.
  auto core = std::make_unique<armv6m::Armv6mCore>(
      Bus, Profile, Family == "cy4xxx" ? armv6m::kCortexM0PlusTiming : armv6m::kCortexM0Timing);
  // The clock the part starts on: the DA parts' 16 MHz crystal, the CY4xxx's 24 MHz
  // internal oscillator (whole nanoseconds a cycle).
  core->SetNsPerCycle(Family == "cy4xxx" ? 41 : 62);
  return core;
}

std::unique_ptr<Da14xxxTarget> MakeDa14xxxTarget(const std::string& Family, uint32_t Chip,
                                                 std::string* Error) {
  const FamilyShape* shape = FindFamily(Family);
  if (!shape || Chip < shape->MinChip || Chip > shape->MaxChip) {
    if (Error)
      *Error = shape ? "chip " + std::to_string(Chip) + " cannot be a " + Family + " part"
                    : "unknown family \"" + Family + "\" (da14xxx, da1458x, da1469x, cy4xxx)";
    return nullptr;
  }
  const cortexm::CortexVariant variant = VariantOf(Family, *shape);
  auto target = std::make_unique<Da14xxxTarget>(variant, nullptr);
  SparseMemory& bus = target->Memory(MemSpace::Swd);
  // Every part executes its code.
  std::unique_ptr<cortexm::ArchitecturalCore> application = MakeDa14xxxCore(Family, bus, variant.Core);
  if (shape->FlashSize) {
    // The probe's SWD accesses cost what they do on these parts; the core works on while
    // the host waits.
    target->SetCosts(125000, 250);
    target->SetRealTime(true);
  }
  if (application) {
    target->SetCore(std::move(application));
  }
  Identify(Family, Chip, bus);
  target->Context.Family = Family;
  target->Context.Chip = Chip;
  target->Context.Target = target.get();
  target->Context.Memory = &bus;
  target->Context.Kept = &target->Kept;
  target->Blocks = AttachChipBlocks(target->Context);
  // The DA14xxx's and the DA1469x's core runs on the clock their clock tree gives it.
  if (Family == "da14xxx" || Family == "da1469x") RetimeDa14xxxCore(target->Context);
  target->PowerOnReset();
  return target;
}

bool ParseDa14xxxOption(const std::string& Text, std::string* Family, uint32_t* Chip,
                        std::string* Error) {
  const size_t colon = Text.find(':');
  if (colon == std::string::npos || colon + 1 >= Text.size()) {
    *Error = "--da14xxx needs FAMILY:CHIP (da14xxx:195, da1469x:2522, ...)";
    return false;
  }
  *Family = Text.substr(0, colon);
  const std::string number = Text.substr(colon + 1);
  char* end = nullptr;
  const unsigned long value = std::strtoul(number.c_str(), &end, 0);
  if (!end || *end || value > 0xFFFFFFFFul) {
    *Error = "bad chip number \"" + number + "\"";
    return false;
  }
  *Chip = uint32_t(value);
  return MakeDa14xxxTarget(*Family, *Chip, Error) != nullptr;
}

Da14xxxTarget* AsDa14xxx(TargetModel& Target) { return dynamic_cast<Da14xxxTarget*>(&Target); }

void RegisterDa14xxxPvsimOptions() {
  static bool done = false;
  if (done) return;
  done = true;
  TargetModelOptions options;
  options.Options = {{"--da14xxx", true}};
  options.Usage =
      "  --da14xxx FAMILY:CHIP  the target is a Cortex-M SoC of that family and chip number:\n"
      "                       da14xxx:195, da1458x:580, da1469x:2522, cy4xxx:0 ...\n";
  auto specOf = [](const ModelOptionValues& Values, std::string* Family, uint32_t* Chip,
                   std::string* Error) {
    for (const auto& [name, value] : Values)
      if (name == "--da14xxx") return ParseDa14xxxOption(value, Family, Chip, Error);
    *Error = "--da14xxx needs FAMILY:CHIP";
    return false;
  };
  options.Check = [specOf](const ModelOptionValues& Values, std::string* Error) {
    std::string family;
    uint32_t chip = 0;
    return specOf(Values, &family, &chip, Error);
  };
  options.Make = [specOf](const ModelOptionValues& Values,
                          std::string* Error) -> std::unique_ptr<TargetModel> {
    std::string family;
    uint32_t chip = 0;
    if (!specOf(Values, &family, &chip, Error)) return nullptr;
    return MakeDa14xxxTarget(family, chip, Error);
  };
  AddTargetModelOptions(std::move(options));
}

namespace {
const bool kDa14xxxTargetRegistered = (RegisterDa14xxxPvsimOptions(), true);
}  // namespace

}  // namespace pvsim
