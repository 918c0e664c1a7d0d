// The EJTAG debug module (number 6) registers itself with the target layer and keeps the
// processor-access errors the main window hands down.
#include "Breakpoints.h"
#include "DataComparators.h"
#include "DebugModule.h"
#include "EjtagModule.h"
#include "TargetAccess.h"
#include "TargetEvents.h"
#include "TargetTypes.h"
#include "ZvConfig.h"
#include "ZvRegistry.h"

namespace {
class EjtagDebugModule : public DebugModule {
 public:
  bool Connect() override { return ConnectEjtag(); }
  void Reconnect() override { ConnectEjtag(); }
  ReadVerdict ReadMemory(uint32_t Address, void* Buffer, uint32_t Length) override {
    return EjtagAccess.EjtagReadMem(Address, Buffer, Length) == 0;
  }
  bool WriteMemory(uint32_t Address, const void* Data, uint32_t Length) override {
    return EjtagAccess.EjtagWriteMem(Address, Data, Length) == 0;
  }
  // The reset is the CPU module's (DebugModule::Reset).
  uint32_t LoadBreakpoints() override { return LoadEjtagBreakpoints(); }
  void UnloadBreakpoints() override { UnloadEjtagBreakpoints(); }
  std::string DataRangeRefusal(uint32_t Address, uint32_t Size) const override {
    EjtagDataWatch watch{};
    return EjtagWatch(Address, Size, ZvConfig.Endian == 1, &watch)
               ? ""
               : "an EJTAG data breakpoint watches bytes of one word, or one block of 8, 16, 32 ... bytes "
                 "at a multiple of its size";
  }
};
EjtagDebugModule Ejtag;
}  // namespace

ZV_COMPONENT(EjtagDebugModule, kLayerModules) {
  RegisterDebugModule(kModuleEjtag, &Ejtag);
  TargetEvents.EjtagAccessError.Add(StoreEjtagAccessError);
}
