// The ARM7TDMI/ARM9TDMI CPU module (CPU types 2 and 3) registers itself with the target layer.
#include <strings.h>

#include "Arm7Cpu.h"
#include "CpuHooks.h"
#include "CpuModule.h"
#include "Sdb.h"
#include "TargetMemory.h"
#include "TargetTypes.h"
#include "ZvRegistry.h"

namespace {
class Arm7CpuModule : public CpuModule {
 public:
  void InstallHooks() override { InstallArmHooks(); }
  CpuBreakWords BreakWords() const override { return {4, 0}; }
  // The PC is R15 here.
  // "er" names the PC R15 here; "PC" is no register name it takes.
  bool NamesPc(const char* Name) const override { return Name && strcasecmp(Name, "R15") == 0; }
  // ARM instructions lie on words, Thumb ones (CPSR's T bit) on halfwords.
  uint32_t CodeAlignment(int32_t, uint32_t) const override { return ArmReadRegister(16) & 0x20 ? 2 : 4; }
  // Its disassembler decodes in the core's present ARM or Thumb state, which need not be
  // that of the code at an address.
  bool DecodesCodeAsItIs(int32_t, uint32_t) const override { return false; }
  void Reset(uint8_t HaltAfterReset) override { ArmResetTarget(HaltAfterReset); }
  StopCause ReadStopCause() override { return ArmStopCause(); }
  // A register variable reads the cached register; a stack slot is relative to R13.
  void ReadLocation(const SdbLocation* Location, int32_t Offset, uint8_t* Buffer, uint32_t Length) override {
    if (Location->Kind == kLocArmReg) {
      const uint32_t V = ArmReadRegister(int(Location->Value));
      for (uint32_t i = 0; i < Length && i < 4; ++i) Buffer[i] = uint8_t(V >> (8 * i));
    } else if (Location->Kind == kLocStack) {
      (void)ReadVariableBytes(1, ArmReadRegister(13) + Location->Value + uint32_t(Offset), Buffer, Length);
    }
  }
  // The ARM7/9 vector table holds instructions, not addresses: the code runs from its entry.
  void StartFromVectorTable(uint32_t, const uint32_t*, bool) override {}
};
Arm7CpuModule Arm7, Arm9;
}  // namespace

ZV_COMPONENT(Arm7CpuModule, kLayerModules) {
  RegisterCpuModule(kCpuArm7, &Arm7);
  RegisterCpuModule(kCpuArm9, &Arm9);
}
