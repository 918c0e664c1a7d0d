// Built into the pvsim program: the option --sc144xx CHIP[,cpu] puts an SC144xx part (the
// SDI+ model with the chip's identification and register blocks) behind the probe.
#include "PvsimOptions.h"
#include "Sc144xxTarget.h"

namespace {

const pvsim::Sc144xxOptions* Find(const pvsim::ModelOptionValues& Values, pvsim::Sc144xxOptions* Out,
                                  std::string* Error) {
  for (const auto& [name, value] : Values)
    if (name == "--sc144xx") return pvsim::ParseSc144xxOption(value, Out, Error) ? Out : nullptr;
  *Error = "--sc144xx: missing";
  return nullptr;
}

const bool kRegistered = [] {
  pvsim::TargetModelOptions T;
  T.Options = {{"--sc144xx", true}};
  T.Usage = "  --sc144xx CHIP[,cpu] the target is an SC144xx part behind SDI+ (CHIP such as 441;\n"
            "                       cpu 1 for CR16C or 4 for CR16C+, by default from the chip)\n";
  T.Check = [](const pvsim::ModelOptionValues& Values, std::string* Error) {
    pvsim::Sc144xxOptions o;
    return Find(Values, &o, Error) != nullptr;
  };
  T.Make = [](const pvsim::ModelOptionValues& Values,
              std::string* Error) -> std::unique_ptr<pvsim::TargetModel> {
    pvsim::Sc144xxOptions o;
    if (!Find(Values, &o, Error)) return nullptr;
    return std::make_unique<pvsim::Sc144xxTarget>(o);
  };
  pvsim::AddTargetModelOptions(std::move(T));
  return true;
}();

}  // namespace
