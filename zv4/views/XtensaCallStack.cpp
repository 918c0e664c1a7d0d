// The call-stack window's frames of an Xtensa stop: the Xtensa module walks the register
// windows and the stack (XtensaCallStackFrames); here they become the window's entries,
// the PC frame first, every other frame as a return address.
#include "CallStack.h"
#include "XtensaModule.h"
#include "ZvRegistry.h"

ZV_COMPONENT(XtensaCallStack, kLayerViews) {
  BuildXtensaCallStack.Add([](StackList* List) {
    const std::vector<CpuLocation> frames = XtensaCallStackFrames();
    for (size_t i = 0; i < frames.size(); ++i) {
      if (i == 0)
        AddPcFrame(*List, frames[i].Space, frames[i].Address);
      else
        CreateStackEntry(*List, frames[i].Space, frames[i].Address, 1, 0);
    }
  });
}
