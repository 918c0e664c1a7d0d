// The MIPS CPU module (CPU type 7) registers itself with the target layer.
#include "CpuModule.h"
#include "MipsCpu.h"
#include "TargetTypes.h"
#include "ZvRegistry.h"

namespace {
class MipsCpuModule : public CpuModule {
 public:
  void InstallHooks() override { InstallMipsHooks(); }
  CpuBreakWords BreakWords() const override { return {4, kMipsSdbbp}; }
  // MIPS32 instructions lie on words, microMIPS ones on halfwords.
  uint32_t CodeAlignment(int32_t Space, uint32_t Address) const override {
    return IsMicroMipsAt(Space, Address) ? 2 : 4;
  }
  // Code and data lie in kseg0 and kseg1 (the same memory, cached and not); the mapped
  // segments below and above them hold none on these parts.
  std::vector<NoCodeRegion> MemoryRegions() const override { return {{0x80000000, 0xBFFFFFFF, "kseg0 and kseg1"}}; }
  void Reset(uint8_t HaltAfterReset) override { MipsResetTarget(HaltAfterReset ? 1 : 0); }
  StopCause ReadStopCause() override { return MipsStopCause(); }
  // "er" takes no name of the PC here (the general registers and CP0 only).
  bool NamesPc(const char*) const override { return false; }
  // The data comparators stop the core before the load or store they match.
  bool StopsBeforeWatchedAccess() const override { return true; }
  void ReadLocation(const SdbLocation* Location, int32_t Offset, uint8_t* Buffer,
                    uint32_t Length) override {
    ReadMipsLocation(Location, uint32_t(Offset), Buffer, int(Length));
  }
  // MIPS code has no vector table to start from: the code runs from its entry.
  void StartFromVectorTable(uint32_t, const uint32_t*, bool) override {}
  std::vector<uint32_t> SaveStartState() override { return MipsSaveStartState(); }
  bool RestoreStartState(const std::vector<uint32_t>& State) override { return MipsRestoreStartState(State); }
};
MipsCpuModule Mips;
}  // namespace

ZV_COMPONENT(MipsCpuModule, kLayerModules) { RegisterCpuModule(kCpuM14k, &Mips); }
