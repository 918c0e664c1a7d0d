// The EmbeddedICE debug module (number 2) registers itself with the target layer, with its
// commands "!eice" and "!eicer".
#include "DebugModule.h"
#include "IceModule.h"
#include "TargetMemory.h"
#include "TargetTypes.h"
#include "ZvRegistry.h"

namespace {
class IceDebugModule : public DebugModule {
 public:
  bool Connect() override { return ConnectArmIce(); }
  void Reconnect() override { ConnectArmIce(); }
  // Memory goes through the core, so only while it is halted.
  // The access is many JTAG scans: it worked when none of them failed and the core took no
  // data abort (nothing on the bus there).
  ReadVerdict ReadMemory(uint32_t Address, void* Buffer, uint32_t Length) override {
    const ProbeCallWatch watch;
    const bool done = ArmIceReadMemory(Address, static_cast<uint8_t*>(Buffer), Length);
    return done && !watch.Failed();
  }
  bool WriteMemory(uint32_t Address, const void* Data, uint32_t Length) override {
    const ProbeCallWatch watch;
    const bool done = ArmIceWriteMemory(Address, static_cast<const uint8_t*>(Data), Length);
    return done && !watch.Failed();
  }
  uint32_t LoadBreakpoints() override { return LoadArmIceBreakpoints(); }
  void UnloadBreakpoints() override { UnloadArmIceBreakpoints(); }
  // The watchpoint units serve the code breakpoints and the step.
  std::string DataRangeRefusal(uint32_t, uint32_t) const override {
    return "the EmbeddedICE module sets no data breakpoints";
  }
};
IceDebugModule Ice;

uint32_t Number(const ZvCommandArgs& A, int Index) { return A.size() > Index ? A[Index].toUInt() : 0; }

// The EmbeddedICE registers are this module's: with another module configured the command
// does not apply, and without a target it has nothing to reach.
bool Refused(TargetUse Use) {
  if (CurrentDebugModule() != kModuleIce) {
    PrintNotAvailableOnThisPart();
    return true;
  }
  return RefuseTargetCommand(Use);
}
}  // namespace

ZV_COMPONENT(IceDebugModule, kLayerModules) {
  RegisterDebugModule(kModuleIce, &Ice);
  AddCommandHandler("!eice", [](const ZvCommandArgs&) {
    if (!Refused(TargetUse::Reach)) ShowArmIceRegisters();
  });
  AddCommandHandler("!eicer", [](const ZvCommandArgs& A) {
    if (!Refused(TargetUse::Change)) WriteArmIceRegister(Number(A, 0), Number(A, 1));
  });
}
