// The XOCD debug module (number 7) registers itself with the target layer.
#include "Breakpoints.h"
#include "DataComparators.h"
#include "DebugModule.h"
#include "ProbeBinding.h"
#include "TargetAccess.h"
#include "TargetTypes.h"
#include "XocdModule.h"
#include "ZvRegistry.h"

namespace {
// Adapts the XOCD operations to the debug module interface. Reconnect repeats the whole connect
// and drops its result, so a caller cannot tell from it whether a target answered.
class XocdDebugModule : public DebugModule {
 public:
  bool Connect() override { return ConnectXocd(); }
  void Reconnect() override { ConnectXocd(); }
  ReadVerdict ReadMemory(uint32_t Address, void* Buffer, uint32_t Length) override {
    return XocdAccess.XocdReadMem(Address, Buffer, Length) == 0;
  }
  bool WriteMemory(uint32_t Address, const void* Data, uint32_t Length) override {
    // The link flag is read after the write has run, so a write that reports 0 still counts as
    // failed when the probe link is down by then.
    return XocdAccess.XocdWriteMem(Address, Data, Length) == 0 && ProbeLinkOk.load() != 0;
  }
  // The reset is the CPU module's (DebugModule::Reset).
  uint32_t LoadBreakpoints() override { return LoadXocdBreakpoints(); }
  void UnloadBreakpoints() override { UnloadXocdBreakpoints(); }
  // An empty string means the range is accepted. By the rule in the message, 4 bytes at 0x1004
  // pass and 4 bytes at 0x1002 are refused.
  std::string DataRangeRefusal(uint32_t Address, uint32_t Size) const override {
    uint32_t mask = 0;
    return XtensaWatch(Address, Size, &mask) ? ""
                                             : "a DBREAK register watches one block of 1, 2, 4 ... 64 bytes "
                                               "at a multiple of its size";
  }
};
XocdDebugModule Xocd;
}  // namespace

ZV_COMPONENT(XocdDebugModule, kLayerModules) { RegisterDebugModule(kModuleXocd, &Xocd); }
