/*
 * Computes the ground, square and sine samples and, on each tick of an acquisition, pushes those
 * of the channels that are on into the ring, all with the same time.
 */
#include "TestSignals.h"

#include <cmath>

#include "TimeBase.h"

namespace scope {

const int32_t* SineTable() {
  static const auto Table = [] {
    struct Entries {
      int32_t V[kSineEntries];
    } T;
    // Entry 12 is 127 * sin(0.754) = 86.9, stored as 86; entry 62 mirrors it as -86.
    for (uint32_t i = 0; i < kSineEntries; ++i)
      T.V[i] = int32_t(std::trunc(127.0 * std::sin(2.0 * M_PI * i * 0.01)));
    return T;
  }();
  return Table.V;
}

bool NextTestValue(TestChannel* Channel, int32_t* Value) {
  switch (Channel->Coupling) {
    case kCouplingGround:
      *Value = 0;
      return true;
    case kCouplingSquare:
      // 500 ticks high, then 501 low: the counter runs 0 to 1000.
      if (Channel->Counter > 1000) Channel->Counter = 0;
      *Value = Channel->Counter < 500 ? 255 : 0;
      ++Channel->Counter;
      return true;
    case kCouplingSine:
      // The square signal shares this counter and can leave it at 1000 or 1001, past the table's
      // last index of 999.
      if (Channel->Counter >= kSineEntries) Channel->Counter = 0;
      *Value = SineTable()[Channel->Counter];
      ++Channel->Counter;
      return true;
    default:
      return false;  // DC samples come from the client
  }
}

void TestSignalSource::Tick(uint64_t Now) {
  if (!Acquiring.load()) return;
  // The exchange takes the request as it reads it, so one request posts one drain.
  if (DrainFlag.exchange(false) && PostDrain) PostDrain();
  for (unsigned Ch = 0; Ch < kChannels; ++Ch) {
    TestChannel& C = Channels[Ch];
    int32_t Value;
    if (C.On && NextTestValue(&C, &Value)) Ring->Push(uint8_t(Ch), Value, Now);
  }
}

uint32_t ScopeTicker::StartTick() {
  // The timer runs on while Enabled is false; its ticks then do nothing.
  return Timer.Start(1, [this] {
    if (Enabled.load()) Source->Tick(TimeBase::ReadTicks());
  });
}

}  // namespace scope
