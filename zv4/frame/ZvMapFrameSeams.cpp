// The frame's start-up slots that this module fills. A file of its own, so that test
// programs without the frame link the registry without it.
#include "ZvFlashTypes.h"
#include "ZvFrameSeams.h"
#include "ZvMap.h"
#include "ZvSoc.h"

void InstallMapFrameSeams() {
  FrameSeams.LoadFlashTypes = LoadFlashTypes;
  FrameSeams.ClearFlashTypes = ClearFlashTypes;
  FrameSeams.SocDetectInit = SocDetectInit;
  FrameSeams.SocCreateDefaultMaps = SocCreateDefaultMaps;
}
