/*
 * Turns the --qemu options into a running Cortex-M target. The registered Check and Make callbacks
 * both go through OptionsFromValues, and Make then calls StartQemuTarget, which looks up the
 * machine and its variant, starts the core and wraps it in a CortexTarget. The names are resolved
 * before QEMU starts, so a wrong one costs no process.
 */
#include "QemuTarget.h"

#include <unistd.h>

#include "PvsimOptions.h"

namespace pvsim::qemu {

std::unique_ptr<cortexm::CortexTarget> StartQemuTarget(const QemuOptions& Options, std::string* Error) {
  QemuMachine Machine;
  if (!QemuMachineByName(Options.Machine, &Machine)) {
    *Error = "unknown QEMU machine \"" + Options.Machine + "\" (microbit, lm3s6965evb)";
    return nullptr;
  }
  cortexm::CortexVariant Variant;
  if (!cortexm::CortexVariantByName(Machine.Variant, &Variant)) {
    *Error = "no Cortex-M variant " + Machine.Variant;
    return nullptr;
  }
  auto Core = std::make_unique<QemuCore>(Machine);
  // On a failure here or in LoadElf the unique_ptr destroys the core on return, so the caller gets
  // only null and the reason.
  if (!Core->Start(Options.Program, Error)) return nullptr;
  if (!Options.Firmware.empty() && !Core->LoadElf(Options.Firmware, Error)) return nullptr;
  // Needs the started core, as the word is read from the machine's CPUID register. If the read
  // fails, the variant's own value stays.
  if (auto Cpuid = Core->PeekWord(0xE000ED00)) Variant.Cpuid = *Cpuid;
  // The stub watches a block of at most kMaxWatchBits address bits: the DWT takes no larger.
  Variant.DwtMaskMax = QemuCore::kMaxWatchBits;
  Variant.FlashSize = Machine.FlashSize;
  Variant.RamSize = Machine.RamSize;
  return std::make_unique<cortexm::CortexTarget>(Variant, std::move(Core));
}

namespace {
bool OptionsFromValues(const ModelOptionValues& Values, QemuOptions* Out, std::string* Error) {
  QemuOptions O;
  // A separate flag is needed because O.Machine defaults to "microbit" and so cannot show whether
  // --qemu was given.
  bool Machine = false;
  for (const auto& [Name, Value] : Values) {
    if (Name == "--qemu") {
      O.Machine = Value;
      Machine = true;
    } else if (Name == "--firmware") {
      O.Firmware = Value;
    } else if (Name == "--qemu-program") {
      O.Program = Value;
    }
  }
  QemuMachine M;
  if (!Machine) {
    *Error = "--firmware and --qemu-program need --qemu MACHINE";
    return false;
  }
  if (!QemuMachineByName(O.Machine, &M)) {
    *Error = "unknown QEMU machine \"" + O.Machine + "\" (microbit, lm3s6965evb)";
    return false;
  }
  // Checked here so that a mistyped path is reported before any QEMU is started. An empty path
  // means no firmware and passes.
  if (!O.Firmware.empty() && access(O.Firmware.c_str(), R_OK) != 0) {
    *Error = "cannot read the firmware \"" + O.Firmware + "\"";
    return false;
  }
  // A bare "qemu-system-arm" is refused even if the current folder holds such a file; leaving the
  // option out is what selects the PATH search.
  if (!O.Program.empty() && (O.Program[0] != '/' || access(O.Program.c_str(), X_OK) != 0)) {
    *Error = "--qemu-program needs the absolute path of a program: \"" + O.Program + "\"";
    return false;
  }
  *Out = O;
  return true;
}
}  // namespace

void RegisterQemuPvsimOptions() {
  static bool Done = false;
  if (Done) return;
  Done = true;
  TargetModelOptions T;
  T.Options = {{"--qemu", true}, {"--firmware", true}, {"--qemu-program", true}};
  T.Usage =
      "  --qemu MACHINE       the target is a Cortex-M running in QEMU (qemu-system-arm):\n"
      "                       microbit (nRF51, Cortex-M0) or lm3s6965evb (Cortex-M3);\n"
      "                       pvsim starts QEMU and ends it when it ends\n"
      "  --firmware ELF       an ELF file loaded into the QEMU machine before it starts\n"
      "  --qemu-program PATH  the qemu-system-arm to run (default: the one on PATH)\n";
  T.Check = [](const ModelOptionValues& V, std::string* Error) {
    QemuOptions O;
    return OptionsFromValues(V, &O, Error);
  };
  T.Make = [](const ModelOptionValues& V, std::string* Error) -> std::unique_ptr<TargetModel> {
    QemuOptions O;
    // The values are parsed again, since Check keeps nothing of its own result.
    if (!OptionsFromValues(V, &O, Error)) return nullptr;
    return StartQemuTarget(O, Error);
  };
  AddTargetModelOptions(std::move(T));
}

// The pointer form of dynamic_cast gives null for another kind of core instead of throwing. The
// core stays the target's, so the pointer must not be used after the target is gone.
QemuCore* QemuCoreOf(cortexm::CortexTarget& Target) { return dynamic_cast<QemuCore*>(&Target.Core()); }

}  // namespace pvsim::qemu
