// Built into the pvsim program: the option --sc144xx CHIP[,cpu] puts an SC144xx part (the
// SDI+ model with the chip's identification and register blocks) behind the probe; its
// core executes the code (the CR16C core model), so that the flash monitor programs and
// the user's code run on it. --sc144xx-execute, which once switched execution on, is
// still accepted and changes nothing.
#include "PvsimOptions.h"
#include "Sc144xxTarget.h"

namespace {

const pvsim::Sc144xxOptions* Find(const pvsim::ModelOptionValues& Values, pvsim::Sc144xxOptions* Out,
                                  std::string* Error) {
  const pvsim::Sc144xxOptions* Found = nullptr;
  for (const auto& [name, value] : Values) {
    if (name == "--sc144xx" && !Found && !pvsim::ParseSc144xxOption(value, Out, Error)) return nullptr;
    if (name == "--sc144xx") Found = Out;
  }
  if (!Found) *Error = "--sc144xx: missing";
  else Out->Execute = true;
  return Found;
}

const bool kSc144xxPvsimRegistered = [] {
  pvsim::TargetModelOptions T;
  T.Options = {{"--sc144xx", true}, {"--sc144xx-execute", false}};
  T.Usage = "  --sc144xx CHIP[,cpu] the target is an SC144xx part behind SDI+ (CHIP such as 441;\n"
            "                       cpu 1 for CR16C or 4 for CR16C+, by default from the chip)\n"
            "                       its core executes the code (the CR16C core model)\n"
            "  --sc144xx-execute    accepted for older command lines; the core always executes\n";
  T.Check = [](const pvsim::ModelOptionValues& Values, std::string* Error) {
    pvsim::Sc144xxOptions o;
    return Find(Values, &o, Error) != nullptr;
  };
  T.Make = [](const pvsim::ModelOptionValues& Values,
              std::string* Error) -> std::unique_ptr<pvsim::TargetModel> {
    pvsim::Sc144xxOptions o;
    if (!Find(Values, &o, Error)) return nullptr;
    auto Target = std::make_unique<pvsim::Sc144xxTarget>(o);
    Target->SetRealTime(true);  // the core runs on while the host waits
    return Target;
  };
  pvsim::AddTargetModelOptions(std::move(T));
  return true;
}();

}  // namespace
