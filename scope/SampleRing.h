#pragma once
// The scope's input ring: every sample that reaches the scope (from a client or from the
// test signals) is stamped with a tick and queued here until the main thread drains it.
// Writers serialise on a lock; the one reader (the drain) takes no lock.
#include <atomic>
#include <cstdint>
#include <mutex>

namespace scope {

constexpr unsigned kChannels = 4;

struct SampleRecord {
  uint64_t Tick = 0;
  int32_t Value = 0;
  uint8_t Channel = 0;
};

class SampleRing {
 public:
  static constexpr uint32_t kSlots = 4000;
  static constexpr int32_t kCapacity = int32_t(kSlots) - 1;  // one slot always stays free

  // Queues one sample. A channel above 3 is ignored; a full ring drops the sample.
  // A sample of the trigger source channel is counted in either case. Returns whether
  // the ring took it.
  bool Push(uint8_t Channel, int32_t Value, uint64_t Tick);
  // Queues Count values of one channel, the k-th stamped FirstTick + k x Step.
  void PushBatch(uint8_t Channel, uint32_t Count, const int32_t* Values, uint64_t FirstTick,
                 uint64_t Step);
  // The reader: takes the oldest record; false when the ring is empty.
  bool Pop(SampleRecord* Out);

  int32_t Fill() const { return FillCount.load(); }
  // The largest fill seen since the last call, which starts the count again from zero.
  int32_t TakePeakFill() { return PeakFill.exchange(0); }
  // Samples pushed for the trigger source channel since the last call (taken and zeroed).
  int32_t TakeTriggerCount() { return TriggerCount.exchange(0); }
  void SetTriggerSource(uint8_t Channel) { TriggerSource.store(Channel); }

 private:
  SampleRecord Slots[kSlots];
  std::mutex WriteLock;
  std::atomic<uint32_t> WriteIndex{0};
  std::atomic<uint32_t> ReadIndex{0};
  std::atomic<int32_t> FillCount{0};
  std::atomic<int32_t> PeakFill{0};
  std::atomic<int32_t> TriggerCount{0};
  std::atomic<uint8_t> TriggerSource{0};
};

}  // namespace scope
