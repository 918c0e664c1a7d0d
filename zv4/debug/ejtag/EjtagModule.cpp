/*
 * Connecting picks the EJTAG access table by the kind of probe; apart from that, one
 * processor-access error is kept, its method code translated to text through a name table.
 */
#include "EjtagModule.h"

#include "ProbeBinding.h"
#include "TargetAccess.h"
#include "TargetMemory.h"
#include "TargetTypes.h"

EjtagAccessErrorRecord EjtagAccessError{0, 0};

namespace {

const char* const kMethodNames[18] = {
    "Null",        "Read32",       "ReadBlock32",  "ReadBlock16", "ReadBlock8",   "Write32",
    "WriteBlock32", "WriteBlock16", "WriteBlock8", "ReadCP0",     "WriteCP0",     "TLBR",
    "SyncCache",   "ReadDebugReg", "StepEnable",   "StepDisable", "ReadCpuRegs",  "WriteCpuRegs",
};

}  // namespace

bool ConnectEjtag() {
  const uint32_t Kind = CurrentProbeKind();
  if (Kind != kProbeMirk && Kind != kProbeVelk) {
    // Overwrites wrappers left by an earlier connect.
    EjtagAccess = kDefaultEjtagAccess;
    return false;
  }
  EjtagAccess = kProbeEjtagAccess;
  // On failure the probe's operations stay in EjtagAccess; only the link reset is skipped.
  if (!IdentifyTarget()) return false;
  PifEjtagReset();
  return true;
}

void StoreEjtagAccessError(uint32_t Method, uint32_t Address) {
  EjtagAccessError.Method = Method;
  EjtagAccessError.Address = Address;
}

const char* EjtagAccessMethodName(uint32_t Method) {
  // Unsigned, so one comparison bounds the index: 17 gives "WriteCpuRegs", 18 "<unknown>".
  return Method < 18 ? kMethodNames[Method] : "<unknown>";
}
