// Built into the pvsim program: the option --lmx510x CHIP (5100 or 5102) puts an LMX510x
// part (the SDI+ model with its flash controller) behind the probe; its CR16C core executes
// the code (the CR16C core model). --lmx510x-execute, which once switched execution on, is
// still accepted and changes nothing.
#include "Lmx510xFlashModel.h"
#include "PvsimOptions.h"

namespace {

bool ParseChip(const pvsim::ModelOptionValues& Values, uint32_t* Chip, std::string* Error) {
  for (const auto& [name, value] : Values) {
    if (name != "--lmx510x") continue;
    if (value == "5100" || value == "5102") {
      *Chip = value == "5100" ? 5100 : 5102;
      return true;
    }
    *Error = "--lmx510x: expected 5100 or 5102, got \"" + value + "\"";
    return false;
  }
  *Error = "--lmx510x: missing";
  return false;
}

const bool kLmx510xPvsimRegistered = [] {
  pvsim::TargetModelOptions T;
  T.Options = {{"--lmx510x", true}, {"--lmx510x-execute", false}};
  T.Usage = "  --lmx510x CHIP       the target is an LMX5100 or LMX5102 (CHIP 5100 or 5102)\n"
            "                       its CR16C core executes the code (the CR16C core model)\n"
            "  --lmx510x-execute    accepted for older command lines; the core always executes\n";
  T.Check = [](const pvsim::ModelOptionValues& Values, std::string* Error) {
    uint32_t chip;
    return ParseChip(Values, &chip, Error);
  };
  T.Make = [](const pvsim::ModelOptionValues& Values,
              std::string* Error) -> std::unique_ptr<pvsim::TargetModel> {
    uint32_t chip;
    if (!ParseChip(Values, &chip, Error)) return nullptr;
    auto Target = std::make_unique<pvsim::Lmx510xTarget>(chip);
    Target->EnableExecution(false);  // a CR16C
    Target->SetRealTime(true);       // the core runs on while the host waits
    return Target;
  };
  pvsim::AddTargetModelOptions(std::move(T));
  return true;
}();

}  // namespace
