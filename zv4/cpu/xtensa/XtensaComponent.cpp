// The Xtensa CPU module (CPU type 8) registers itself with the target layer, gives the
// disassembler its services and the configuration its default special-register set.
#include <QBitArray>

#include "CpuModule.h"
#include "TargetTypes.h"
#include "XtensaModule.h"
#include "XtensaSpecialRegSet.h"
#include "ZvConfigSeams.h"
#include "ZvRegistry.h"

namespace {
class XtensaCpuModule : public CpuModule {
 public:
  void InstallHooks() override { InstallXtensaHooks(); }
  CpuBreakWords BreakWords() const override { return {3, 0x004000}; }  // BREAK 0, 0
  void Reset(uint8_t HaltAfterReset) override { XtensaResetTarget(HaltAfterReset); }
  StopCause ReadStopCause() override { return XtensaStopCause(); }
  // The data comparators stop the core before the load or store they match.
  bool StopsBeforeWatchedAccess() const override { return true; }
  // Xtensa variables in registers or stack slots are not read through this module.
  void ReadLocation(const SdbLocation*, int32_t, uint8_t*, uint32_t) override {}
  void StartFromVectorTable(uint32_t, const uint32_t*, bool) override {}
};
XtensaCpuModule Xtensa;

QBitArray DefaultSet() {
  const std::bitset<256> set = DefaultXtensaSpecialRegs(XtensaTargetKind.Kind);
  QBitArray bits(256);
  for (int n = 0; n < 256; ++n) bits.setBit(n, set.test(size_t(n)));
  return bits;
}
}  // namespace

ZV_COMPONENT(XtensaCpuModule, kLayerModules) {
  RegisterCpuModule(kCpuXtensa, &Xtensa);
  SetXtensaDisasmServicesForModule();
  ConfigHooks.DefaultXtensaSpecialRegs = DefaultSet;
}
