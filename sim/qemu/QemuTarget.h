#pragma once
// A Cortex-M target of the virtual probe whose core runs in QEMU: the Cortex-M model
// (CortexTarget: debug port, access port, ROM table, debug registers) over a QemuCore.
// The CPUID the model shows is the one QEMU's machine reports.
#include <memory>
#include <string>

#include "CortexTarget.h"
#include "QemuCore.h"

namespace pvsim::qemu {

struct QemuOptions {
  std::string Machine = "microbit";  // "microbit" or "lm3s6965evb"
  std::string Firmware;              // an ELF file loaded before the first reset ("": none)
  std::string Program;               // qemu-system-arm (absolute path); "": found on PATH
};

// Starts QEMU, loads the firmware and makes the target; its core runs from the reset
// vector as a board does at power-on. Null with the reason when QEMU cannot be started
// or the firmware cannot be loaded (then no QEMU is left running). QEMU ends when the
// target goes.
std::unique_ptr<cortexm::CortexTarget> StartQemuTarget(const QemuOptions& Options, std::string* Error);

// The QEMU core behind a target, null when it has another core.
QemuCore* QemuCoreOf(cortexm::CortexTarget& Target);

}  // namespace pvsim::qemu

namespace pvsim::qemu {

// Adds pvsim's options of the QEMU target (once; later calls do nothing):
//   --qemu MACHINE        the probe's target is a Cortex-M running in QEMU's MACHINE
//   --firmware ELF        loaded into the machine before it starts
//   --qemu-program PATH   the qemu-system-arm to run (default: found on PATH)
void RegisterQemuPvsimOptions();

}  // namespace pvsim::qemu
