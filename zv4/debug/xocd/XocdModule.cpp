/*
 * Installs the probe's access table for two probe kinds, then identifies the target before
 * resetting its OCD link.
 */
#include "XocdModule.h"

#include "ProbeBinding.h"
#include "TargetAccess.h"
#include "TargetMemory.h"
#include "TargetTypes.h"

bool ConnectXocd() {
  const uint32_t kind = CurrentProbeKind();
  if (kind != kProbeMirk && kind != kProbeVelk) {
    XocdAccess = kDefaultXocdAccess;
    return false;
  }
  XocdAccess = kProbeXocdAccess;
  if (!IdentifyTarget()) return false;
  PifXocdReset();
  return true;
}
