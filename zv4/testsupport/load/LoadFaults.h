#pragma once
// What the chips' flash-monitor load tests share: the verdicts a load printed, and
// something done (the probe lost) when the load's pipeline enters a phase.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Faults.h"
#include "ZvlLoad.h"

// The verdicts ("*** ... ***") in a load's printed text.
inline size_t LoadVerdicts(const std::string& Out) {
  size_t n = 0;
  for (size_t at = Out.find("*** "); at != std::string::npos; at = Out.find("*** ", at + 1)) ++n;
  return n;
}

inline std::function<void(uint32_t Phase)>& LoadPhaseAction() {
  static std::function<void(uint32_t)> Action;
  return Action;
}

// Action runs when the pipeline enters Phase (5: writing), through the pipeline's progress
// seam, until ClearLoadPhaseAction (and RestoreDefaultLoadSeams).
inline void OnLoadPhase(uint32_t Phase, std::function<void()> Action) {
  LoadSeams.ZvrSendProgress = [](uint32_t P, uint32_t) {
    if (LoadPhaseAction()) LoadPhaseAction()(P);
  };
  LoadPhaseAction() = [Phase, Action = std::move(Action)](uint32_t P) {
    if (P == Phase) Action();
  };
}
inline void ClearLoadPhaseAction() { LoadPhaseAction() = nullptr; }

// The probe drops off the bus for good after its next request.
inline pvsim::Fault ProbeLoss() {
  pvsim::Fault lost;
  lost.Kind = pvsim::FaultKind::Disconnect;
  lost.Param = 0;
  return lost;
}

// A worn cell of a serial NOR in a load test: a bit that no erase sets again (in a part of
// an erased sector the image does not write) or one that no page program clears (in a byte
// the image writes), and what the load's one verdict then says.
struct WornNorCell {
  uint32_t Chip;
  uint32_t At;
  bool StuckHigh;  // else a bit stuck low
  const char* Says;
  // The stuck bit: one the image (Data at DataAt) wants clear in the worn byte, which stays
  // set; or, stuck low, a bit of the blank sector that stays clear.
  uint8_t Bit(const std::vector<uint8_t>& Data, uint32_t DataAt) const {
    if (!StuckHigh) return 0x10;
    const uint8_t clear = uint8_t(~Data.at(At - DataAt));
    return uint8_t(clear & -clear);
  }
};
