// Built into the pvsim program: its command line gets the options of the MIPS QEMU target,
// "--mips-qemu ELF" and, for an SC14xxx MIPS part in front of the core, "--mips-chip CHIP".
#include <cstdlib>

#include "MipsQemuTarget.h"
#include "PvsimOptions.h"

namespace {

// The chip number of "--mips-chip": three decimal digits; 0 when the text is not that.
uint32_t ChipNumber(const std::string& Text) {
  if (Text.size() != 3 || Text.find_first_not_of("0123456789") != std::string::npos) return 0;
  return uint32_t(std::strtoul(Text.c_str(), nullptr, 10));
}

const bool kMipsPvsimRegistered = [] {
  pvsim::TargetModelOptions t;
  t.Options = {{"--mips-qemu", true}, {"--mips-chip", true}};
  t.Usage =
      "  --mips-qemu ELF      the target is a MIPS M14Kc in QEMU's malta\n"
      "                       (qemu-system-mipsel) running ELF, behind EJTAG\n"
      "  --mips-chip CHIP     with --mips-qemu: the registers of the SC14xxx MIPS part\n"
      "                       CHIP (453 .. 463), its SPI controller and SPI flash in\n"
      "                       front of the core, reached by the core's code too\n";
  t.Check = [](const pvsim::ModelOptionValues& V, std::string* Error) {
    bool Qemu = false;
    for (const auto& [Name, Value] : V) {
      if (Name == "--mips-qemu") {
        Qemu = true;
        if (Value.empty()) {
          *Error = "--mips-qemu needs an ELF file";
          return false;
        }
      }
      if (Name == "--mips-chip" && !ChipNumber(Value)) {
        *Error = "--mips-chip needs a chip number of three digits, not \"" + Value + "\"";
        return false;
      }
    }
    if (!Qemu) *Error = "--mips-chip needs --mips-qemu";
    return Qemu;
  };
  t.Make = [](const pvsim::ModelOptionValues& V, std::string* Error) -> std::unique_ptr<pvsim::TargetModel> {
    pvsim::qemu::MipsQemuOptions o;
    for (const auto& [Name, Value] : V) {
      if (Name == "--mips-qemu") o.Firmware = Value;
      if (Name == "--mips-chip") o.Chip = ChipNumber(Value);
    }
    return pvsim::qemu::MipsQemuTarget::Start(o, Error);
  };
  pvsim::AddTargetModelOptions(std::move(t));
  return true;
}();

}  // namespace
