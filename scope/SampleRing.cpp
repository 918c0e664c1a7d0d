/*
 * Passes samples from several writers to one reader through a circular array. Push fills the slot
 * at WriteIndex under a lock and then publishes the new index; Pop copies the slot at ReadIndex
 * and then frees it.
 */
#include "SampleRing.h"

namespace scope {

bool SampleRing::Push(uint8_t Channel, int32_t Value, uint64_t Tick) {
  if (Channel >= kChannels) return false;
  bool Taken = false;
  {
    std::lock_guard<std::mutex> Guard(WriteLock);
    uint32_t Write = WriteIndex.load(std::memory_order_relaxed);
    uint32_t Next = Write + 1 == kSlots ? 0 : Write + 1;
    // Equal indexes mean empty, so the ring is full one slot earlier: with WriteIndex 3999 and
    // ReadIndex 0, Next wraps to 0 and the sample is dropped.
    if (Next != ReadIndex.load(std::memory_order_acquire)) {
      Slots[Write] = SampleRecord{Tick, Value, Channel};
      // The release store comes after the slot is filled and pairs with the acquire in Pop, so the
      // reader never sees a half-written record.
      WriteIndex.store(Next, std::memory_order_release);
      int32_t Fill = FillCount.fetch_add(1) + 1;
      int32_t Peak = PeakFill.load();
      // A failed exchange reloads Peak, so the loop ends once Fill is stored or is no longer
      // larger.
      while (Fill > Peak && !PeakFill.compare_exchange_weak(Peak, Fill)) {
      }
      Taken = true;
    }
  }
  if (Channel == TriggerSource.load()) TriggerCount.fetch_add(1);
  return Taken;
}

void SampleRing::PushBatch(uint8_t Channel, uint32_t Count, const int32_t* Values,
                           uint64_t FirstTick, uint64_t Step) {
  if (!Values) return;
  for (uint32_t k = 0; k < Count; ++k) Push(Channel, Values[k], FirstTick + uint64_t(k) * Step);
}

bool SampleRing::Pop(SampleRecord* Out) {
  uint32_t Read = ReadIndex.load(std::memory_order_relaxed);
  if (Read == WriteIndex.load(std::memory_order_acquire)) return false;
  *Out = Slots[Read];
  ReadIndex.store(Read + 1 == kSlots ? 0 : Read + 1, std::memory_order_release);
  FillCount.fetch_sub(1);
  return true;
}

}  // namespace scope
