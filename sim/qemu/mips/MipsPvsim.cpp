// Built into the pvsim program: its command line gets the option of the MIPS QEMU target.
#include "MipsQemuTarget.h"
#include "QemuElfOption.h"

namespace {

const bool kRegistered = (pvsim::qemu::AddQemuElfOption(
                              "--mips-qemu",
                              "  --mips-qemu ELF      the target is a MIPS M14Kc in QEMU's malta\n"
                              "                       (qemu-system-mipsel) running ELF, behind EJTAG\n",
                              [](const std::string& Elf, std::string* Error) -> std::unique_ptr<pvsim::TargetModel> {
                                pvsim::qemu::MipsQemuOptions o;
                                o.Firmware = Elf;
                                return pvsim::qemu::MipsQemuTarget::Start(o, Error);
                              }),
                          true);

}  // namespace
