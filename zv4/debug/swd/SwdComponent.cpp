// The SWD debug module (number 5) registers itself with the target layer.
#include "Breakpoints.h"
#include "DataComparators.h"
#include "DebugModule.h"
#include "ProbeBinding.h"
#include "SwdModule.h"
#include "TargetAccess.h"
#include "TargetTypes.h"
#include "ZvRegistry.h"

namespace {
class SwdDebugModule : public DebugModule {
 public:
  bool Connect() override { return ConnectSwd(); }
  ReadVerdict ReadMemory(uint32_t Address, void* Buffer, uint32_t Length) override {
    return SwdAccess.SwdReadMem(Address, Buffer, Length) == 0;
  }
  bool WriteMemory(uint32_t Address, const void* Data, uint32_t Length) override {
    // A write has no answer of the target: once the probe reports that it no longer
    // reaches it, the write did not happen.
    return SwdAccess.SwdWriteMem(Address, Data, Length) == 0 && ProbeLinkOk.load() != 0;
  }
  // The debug port posts writes: their answer comes with the next read, or with the
  // verdict the writer asks for once for a batch (the sticky error, one look).
  bool PostMemory(uint32_t Address, const void* Data, uint32_t Length) override {
    return SwdAccess.SwdPostMem(Address, Data, Length) == 0 && ProbeLinkOk.load() != 0;
  }
  bool WriteVerdict(uint32_t* First, uint32_t* Last) override {
    return SwdAccess.SwdWriteVerdict(First, Last) == 0 && ProbeLinkOk.load() != 0;
  }
  // The reset is the CPU module's (DebugModule::Reset).
  uint32_t LoadBreakpoints() override { return LoadSwdBreakpoints(); }
  void UnloadBreakpoints() override { UnloadSwdBreakpoints(); }
  std::string DataRangeRefusal(uint32_t Address, uint32_t Size) const override {
    uint32_t mask = 0;
    return DwtWatch(Address, Size, &mask) ? ""
                                          : "a DWT comparator watches one block of 1, 2, 4, 8 ... bytes "
                                            "at a multiple of its size";
  }
};
SwdDebugModule Swd;
}  // namespace

ZV_COMPONENT(SwdDebugModule, kLayerModules) { RegisterDebugModule(kModuleSwd, &Swd); }
