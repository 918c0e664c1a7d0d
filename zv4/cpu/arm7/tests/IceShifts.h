#pragma once
// For the tests of the ARM7/ARM9 module: where in a stop's JTAG traffic a given scan of the
// debug bus lies, counted in the probe's JTAG shift requests, so that a fault of the virtual
// probe can hit exactly that scan on a second stop that the same steps bring about.
#include <cstddef>
#include <cstdint>

#include "Faults.h"
#include "IceTarget.h"
#include "PvProtocol.h"

namespace arm7test {

// The probe's JTAG shift requests since the target's log was cleared that come before the
// one that carried scan number Scan (of IceTarget::Scans(), cleared at the same time): a
// fault that lets that many shift requests through hits that scan.
inline uint32_t ShiftsBeforeScan(const pvsim::IceTarget& T, size_t Scan) {
  uint32_t Shifts = 0, DataScans = 0;
  for (const pvsim::AccessRecord& R : T.LogOf(pvsim::AccessOp::JtagShift)) {
    if (R.Unit == 4 && DataScans++ == Scan) break;  // a shift in Shift-DR: the scan's
    ++Shifts;
  }
  return Shifts;
}

// The virtual probe's fault that cuts the reply of the JTAG shift request after Shifts others
// to nothing: the scan it carried did not answer.
inline pvsim::Fault ShortShiftReply(uint32_t Shifts) {
  pvsim::Fault Short;
  Short.Kind = pvsim::FaultKind::ShortReply;
  Short.Command = kPvCmdJtagShift;
  Short.After = Shifts;
  Short.Param = 0;
  return Short;
}

}  // namespace arm7test
