// The EmbeddedICE debug module (number 2) registers itself with the target layer, with its
// commands "!eice" and "!eicer".
#include "DebugModule.h"
#include "IceModule.h"
#include "TargetTypes.h"
#include "ZvRegistry.h"

namespace {
class IceDebugModule : public DebugModule {
 public:
  bool Connect() override { return ConnectArmIce(); }
  void Reconnect() override { ConnectArmIce(); }
  // Memory goes through the core, so only while it is halted.
  bool ReadMemory(uint32_t Address, void* Buffer, uint32_t Length) override {
    if (ArmIce.IceState == 0) return false;
    ArmIceReadMemory(Address, static_cast<uint8_t*>(Buffer), Length);
    return true;
  }
  bool WriteMemory(uint32_t Address, const void* Data, uint32_t Length) override {
    if (ArmIce.IceState == 0) return false;
    ArmIceWriteMemory(Address, static_cast<const uint8_t*>(Data), Length);
    return true;
  }
  uint32_t LoadBreakpoints() override { return LoadArmIceBreakpoints(); }
  void UnloadBreakpoints() override { UnloadArmIceBreakpoints(); }
};
IceDebugModule Ice;

uint32_t Number(const ZvCommandArgs& A, int Index) { return A.size() > Index ? A[Index].toUInt() : 0; }
}  // namespace

ZV_COMPONENT(IceDebugModule, kLayerModules) {
  RegisterDebugModule(kModuleIce, &Ice);
  AddCommandHandler("!eice", [](const ZvCommandArgs&) { ShowArmIceRegisters(); });
  AddCommandHandler("!eicer", [](const ZvCommandArgs& A) { WriteArmIceRegister(Number(A, 0), Number(A, 1)); });
}
