// The flash and SoC commands of the command table: identify and erase the external flash
// areas, list the flash types, show the CFI data, the flash-load preparation and the
// Kinetis K2x mass erase.
#include "ZvFlashTypes.h"
#include "ZvRegistry.h"
#include "ZvSoc.h"

ZV_COMPONENT(MapCommands, kLayerMaps) {
  AddCommandHandler("fi", [](const ZvCommandArgs&) { IdentifyFlash(false); });
  AddCommandHandler("!cfi", [](const ZvCommandArgs&) { IdentifyFlash(true); });
  AddCommandHandler("fe", [](const ZvCommandArgs&) { EraseFlash(false); });
  AddCommandHandler("!fe", [](const ZvCommandArgs&) { EraseFlash(true); });
  AddCommandHandler("ft", [](const ZvCommandArgs&) { DisplayFlashTypes(); });
  AddCommandHandler("!fp", [](const ZvCommandArgs&) { PrepareFlashLoad(); });
  AddCommandHandler("!k2xe", [](const ZvCommandArgs&) { K2xMassErase(); });
}
