#pragma once
// A pvsim option "--NAME ELF" that makes the probe's target a core in QEMU running ELF:
// the option needs its value, and the target is made by Make. Each QEMU-backed target of
// another architecture registers one (once; later calls with the same name do nothing).
#include <functional>
#include <memory>
#include <string>

#include "PvsimOptions.h"

namespace pvsim::qemu {

void AddQemuElfOption(const std::string& Name, const std::string& Usage,
                      std::function<std::unique_ptr<TargetModel>(const std::string& Elf, std::string* Error)> Make);

}  // namespace pvsim::qemu
