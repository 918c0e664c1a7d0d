// The SDI+ debug module (number 1) registers itself with the target layer, with its
// option commands "!sdis" and "!sdif".
#include "Breakpoints.h"
#include "DebugModule.h"
#include "RunControl.h"
#include "SdiModule.h"
#include "TargetAccess.h"
#include "TargetTypes.h"
#include "ZvRegistry.h"

namespace {
class SdiDebugModule : public DebugModule {
 public:
  bool Connect() override { return ConnectSdi(); }
  ReadVerdict ReadMemory(uint32_t Address, void* Buffer, uint32_t Length) override {
    return SdiAccess.SdiReadMem(Address, Buffer, Length) == 0;
  }
  bool WriteMemory(uint32_t Address, const void* Data, uint32_t Length) override {
    return SdiAccess.SdiWriteMem(Address, Data, Length) == 0;
  }
  // The SDI+ reset sequences (DGCR and the reset instructions), with the chip's own steps.
  void Reset(int Kind, bool Report) override { ResetThroughSdi(Kind, Report); }
  uint32_t LoadBreakpoints() override { return LoadSdiBreakpoints(); }
  void UnloadBreakpoints() override { UnloadSdiBreakpoints(); }
};
SdiDebugModule Sdi;

uint32_t FirstNumber(const ZvCommandArgs& A) { return A.isEmpty() ? 0 : A[0].toUInt(); }
}  // namespace

ZV_COMPONENT(SdiDebugModule, kLayerModules) {
  RegisterDebugModule(kModuleSdi, &Sdi);
  AddCommandHandler("!sdis", [](const ZvCommandArgs& A) { SetSdiSyncFlags(FirstNumber(A)); });
  AddCommandHandler("!sdif", [](const ZvCommandArgs& A) { SetSdiAutoFreeze(FirstNumber(A)); });
}
