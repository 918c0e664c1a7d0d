// The CR16 CPU module registers itself with the target layer for CR16B, CR16C, CR16C+ and
// M8051EW.
#include "CpuModule.h"
#include "Cr16Cpu.h"
#include "TargetTypes.h"
#include "ZvConfig.h"
#include "ZvRegistry.h"

namespace {
class Cr16CpuModule : public CpuModule {
 public:
  void InstallHooks() override { InstallCr16Hooks(); }
  CpuBreakWords BreakWords() const override { return {2, kCr16BreakOpcode}; }
  // CR16 instructions are halfwords and lie on even addresses; 8051 code on any byte.
  uint32_t CodeAlignment(int32_t, uint32_t) const override { return ZvConfig.Cpu == kCpuM8051ew ? 1 : 2; }
  void Reset(uint8_t HaltAfterReset) override { Cr16ResetTarget(HaltAfterReset ? 1 : 0); }
  StopCause ReadStopCause() override { return Cr16StopCause(); }
  void ReadLocation(const SdbLocation* Location, int32_t Offset, uint8_t* Buffer, uint32_t Length) override {
    Cr16ReadLocation(Location, Offset, Buffer, Length);
  }
  // CR16 code has no vector table to start from: it runs from its entry.
  void StartFromVectorTable(uint32_t, const uint32_t*, bool) override {}
  std::vector<uint32_t> SaveStartState() override { return Cr16SaveStartState(); }
  bool RestoreStartState(const std::vector<uint32_t>& State) override { return Cr16RestoreStartState(State); }
};
Cr16CpuModule Cr16;
}  // namespace

ZV_COMPONENT(Cr16CpuModule, kLayerModules) {
  for (uint32_t Cpu : {kCpuCr16b, kCpuCr16c, kCpuCr16cPlus, kCpuM8051ew}) RegisterCpuModule(Cpu, &Cr16);
}
