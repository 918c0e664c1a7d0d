// Built into the pvsim program: its command line gets the option of the ARM9 QEMU target.
#include "Arm9QemuCore.h"
#include "QemuElfOption.h"

namespace {

const bool kArm9PvsimRegistered = (pvsim::qemu::AddQemuElfOption(
                              "--arm9-qemu",
                              "  --arm9-qemu ELF      the target is an ARM926 in QEMU's versatilepb\n"
                              "                       (qemu-system-arm) running ELF, behind EmbeddedICE\n",
                              [](const std::string& Elf, std::string* Error) -> std::unique_ptr<pvsim::TargetModel> {
                                pvsim::qemu::Arm9QemuOptions o;
                                o.Firmware = Elf;
                                return pvsim::qemu::Arm9QemuCore::StartTarget(o, Error);
                              }),
                          true);

}  // namespace
