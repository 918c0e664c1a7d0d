// Built into the pvsim program: its command line gets the option --sdi, which puts the
// SDI+ target model behind the probe, its core executing the code in its memory (a CR16C,
// or the core --sdi-execute names).
#include "PvsimOptions.h"
#include "SdiTarget.h"

namespace {

const bool kSdiPvsimRegistered = [] {
  pvsim::TargetModelOptions T;
  T.Options = {{"--sdi", false}, {"--sdi-execute", true}};
  T.Usage = "  --sdi                the target is a CR16C behind SDI+ (the SDI+ model: registers,\n"
            "                       DMA memory, breakpoint units), its core executing the code\n"
            "                       (the CR16C core model)\n"
            "  --sdi-execute CPU    the core that executes: cr16c (without the option) or cr16c+\n";
  // "--sdi-execute cr16c|cr16c+": which core executes; "cr16c" without the option, null when bad.
  static auto Cpu = [](const pvsim::ModelOptionValues& Values, std::string* Error) -> const char* {
    for (const auto& [name, value] : Values) {
      if (name != "--sdi-execute") continue;
      if (value == "cr16c" || value == "cr16c+") return value == "cr16c" ? "cr16c" : "cr16c+";
      *Error = "--sdi-execute: the CPU is cr16c or cr16c+, got \"" + value + "\"";
      return nullptr;
    }
    return "cr16c";
  };
  T.Check = [](const pvsim::ModelOptionValues& Values, std::string* Error) { return Cpu(Values, Error) != nullptr; };
  T.Make = [](const pvsim::ModelOptionValues& Values, std::string* Error) -> std::unique_ptr<pvsim::TargetModel> {
    const char* Which = Cpu(Values, Error);
    if (!Which) return nullptr;
    auto Target = std::make_unique<pvsim::SdiTarget>();
    Target->EnableExecution(std::string(Which) == "cr16c+");
    Target->SetRealTime(true);  // the core runs on while the host waits
    return Target;
  };
  pvsim::AddTargetModelOptions(std::move(T));
  return true;
}();

}  // namespace
