// The Cortex-M CPU module (CPU type 6) registers itself with the target layer.
#include "CortexM.h"
#include "CpuModule.h"
#include "SwdModule.h"
#include "TargetTypes.h"
#include "ZvRegistry.h"

namespace {
class CortexCpuModule : public CpuModule {
 public:
  void InstallHooks() override { InstallCortexHooks(); }
  CpuBreakWords BreakWords() const override { return {2, 0xBE00}; }  // BKPT #0
  // Thumb instructions lie on halfwords.
  uint32_t CodeAlignment(int32_t, uint32_t) const override { return 2; }
  // The architecture's memory map makes these regions Execute Never on every Cortex-M: a
  // fetch there faults, and a break instruction patched there lands in a register.
  std::vector<NoCodeRegion> NoCodeRegions() const override {
    return {{0x40000000, 0x5FFFFFFF, "the peripheral region"},
            {0xA0000000, 0xDFFFFFFF, "the device region"},
            {0xE0000000, 0xFFFFFFFF, "the system region"}};
  }
  // Memory: the code and SRAM regions and the external RAM regions of the architecture's map.
  std::vector<NoCodeRegion> MemoryRegions() const override {
    return {{0x00000000, 0x3FFFFFFF, "the code and SRAM regions"}, {0x60000000, 0x9FFFFFFF, "the RAM regions"}};
  }
  void Reset(uint8_t HaltAfterReset) override { CortexResetTarget(HaltAfterReset); }
  void ReportException() override { CortexReportException(); }
  StopCause ReadStopCause() override { return CortexStopCause(); }
  void ReadLocation(const SdbLocation* Location, int32_t Offset, uint8_t* Buffer,
                    uint32_t Length) override {
    CortexReadLocation(Location, Offset, Buffer, Length);
  }
  // Parts without a vector-table register start through the chip support's hook.
  void StartFromVectorTable(uint32_t Table, const uint32_t* Vectors,
                            bool VectorRegister) override {
    if (VectorRegister)
      CortexStartFromVectorTable(Table, Vectors);
    else
      SwdChips.CortexM0StartFromVectorTable(Table, Vectors);
  }
  bool TakesParkedRegisters() const override { return true; }
  void TakeParkedRegisters(const uint32_t* Words) override { CortexTakeParkedRegisters(Words); }
  std::vector<uint32_t> SaveStartState() override { return CortexSaveStartState(); }
  bool RestoreStartState(const std::vector<uint32_t>& State) override {
    return CortexRestoreStartState(State);
  }
};
CortexCpuModule Cortex;
}  // namespace

ZV_COMPONENT(CortexCpuModule, kLayerModules) {
  RegisterCpuModule(kCpuCortexM, &Cortex);
  SetCortexThumbServices();
}
