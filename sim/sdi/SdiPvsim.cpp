// Built into the pvsim program: its command line gets the option --sdi, which puts the
// SDI+ target model behind the probe.
#include "PvsimOptions.h"
#include "SdiTarget.h"

namespace {

const bool kRegistered = [] {
  pvsim::TargetModelOptions T;
  T.Options = {{"--sdi", false}};
  T.Usage = "  --sdi                the target is a CR16C behind SDI+ (the SDI+ model: registers,\n"
            "                       DMA memory, breakpoint units; it decodes no instruction)\n";
  T.Check = [](const pvsim::ModelOptionValues&, std::string*) { return true; };
  T.Make = [](const pvsim::ModelOptionValues&, std::string*) -> std::unique_ptr<pvsim::TargetModel> {
    return std::make_unique<pvsim::SdiTarget>();
  };
  pvsim::AddTargetModelOptions(std::move(T));
  return true;
}();

}  // namespace
