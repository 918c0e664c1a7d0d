#pragma once
// For tests against the virtual probe's ARM7TDMI/ARM9TDMI model (users link zv_sim_ice): where
// a scan of the model's debug bus lies in a stop's JTAG traffic, counted in the probe's JTAG
// shift requests, so that a fault of the virtual probe can hit exactly that scan on a second
// stop that the same steps bring about.
#include <cstddef>
#include <cstdint>

#include "Faults.h"
#include "IceTarget.h"
#include "PvProtocol.h"

// The probe's JTAG shift requests since the target's log was cleared that come before the one
// that carried scan number Scan (of IceTarget::Scans(), cleared at the same time): a fault
// that lets that many shift requests through hits that scan.
inline uint32_t ShiftsBeforeScan(const pvsim::IceTarget& T, size_t Scan) {
  uint32_t Shifts = 0, DataScans = 0;
  for (const pvsim::AccessRecord& R : T.LogOf(pvsim::AccessOp::JtagShift)) {
    if (R.Unit == 4 && DataScans++ == Scan) break;  // a shift in Shift-DR: the scan's
    ++Shifts;
  }
  return Shifts;
}

// The scan (of IceTarget::Scans()) that brought register Reg (0-15) of an ARM-state core out
// of the module's register read: the STM of R0-R15, two NOPs, then one scan per register.
// Scans().size() when there was no such read.
inline size_t RegisterReadScan(const pvsim::IceTarget& T, int Reg) {
  size_t Stm = 0;
  while (Stm < T.Scans().size() && !(T.Scans()[Stm].Chain == 1 && T.Scans()[Stm].Word == 0xE800FFFF)) ++Stm;
  return Stm + 3 + size_t(Reg) < T.Scans().size() ? Stm + 3 + size_t(Reg) : T.Scans().size();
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
