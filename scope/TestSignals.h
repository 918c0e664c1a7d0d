#pragma once
// The built-in test signals and the 1-ms tick that produces them and asks the main
// thread to drain the input ring.
#include <atomic>
#include <cstdint>
#include <functional>

#include "SampleRing.h"
#include "TickThread.h"

namespace scope {

enum ChannelCoupling : uint8_t { kCouplingDc = 0, kCouplingGround = 1, kCouplingSquare = 2, kCouplingSine = 3 };

// 1000 entries, ten periods of 127 x sin, truncated toward zero.
const int32_t* SineTable();
constexpr uint32_t kSineEntries = 1000;

// What the tick needs of one channel.
struct TestChannel {
  uint8_t Coupling = kCouplingDc;
  bool On = false;
  uint32_t Counter = 0;
};

// The value the channel's test signal gives on this tick, advancing its counter; false
// when the channel gives none (DC, or a coupling outside the known ones).
bool NextTestValue(TestChannel* Channel, int32_t* Value);

// The tick's work, callable without a timer. Channels are the four channels' states;
// PostDrain is called (on the tick's thread) when a drain is due.
class TestSignalSource {
 public:
  TestSignalSource(SampleRing* Ring, TestChannel* Channels, std::function<void()> PostDrain)
      : Ring(Ring), Channels(Channels), PostDrain(std::move(PostDrain)) {}

  // One millisecond: stamps every test sample of this tick with one tick value.
  void Tick(uint64_t Now);

  void SetAcquiring(bool Running) { Acquiring.store(Running); }
  bool IsAcquiring() const { return Acquiring.load(); }
  // Set by the drain each time it runs during an acquisition.
  void RequestDrain() { DrainFlag.store(true); }
  void ClearDrain() { DrainFlag.store(false); }

 private:
  SampleRing* Ring;
  TestChannel* Channels;
  std::function<void()> PostDrain;
  std::atomic<bool> Acquiring{false};
  std::atomic<bool> DrainFlag{false};
};

// Runs a TestSignalSource every millisecond on its own thread while enabled.
class ScopeTicker {
 public:
  explicit ScopeTicker(TestSignalSource* Source) : Source(Source) {}
  ~ScopeTicker() { StopTick(); }
  uint32_t StartTick();  // a Win32 error, 0 on success
  void StopTick() { Timer.Stop(); }
  void EnableTick() { Enabled.store(true); }
  void DisableTick() { Enabled.store(false); }

 private:
  TestSignalSource* Source;
  TickThread Timer;
  std::atomic<bool> Enabled{false};
};

}  // namespace scope
