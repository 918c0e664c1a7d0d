// The ring of fixed slots shared by the library and the probe side.
#include <gtest/gtest.h>

#include <thread>

#include "MirkApi.h"
#include "PvProtocol.h"
#include "VirtualPortWire.h"

// Seven pushes fill the ring although its indexes run from 0 to 7, so a producer must expect a
// null slot at the eighth packet.
TEST(PvRing, HoldsSevenPacketsAndWrapsIndexes) {
  PvRing ring{};
  EXPECT_TRUE(PvRingEmpty(ring));
  for (int i = 0; i < 7; ++i) {
    PvRingSlot* slot = PvRingProduceSlot(ring);
    ASSERT_NE(slot, nullptr) << i;
    slot->Packet.Sequence = static_cast<uint8_t>(i);
    PvRingPush(ring);
  }
  EXPECT_TRUE(PvRingFull(ring));
  EXPECT_EQ(PvRingProduceSlot(ring), nullptr);
  // Drain and refill across the wrap: order is kept.
  for (int round = 0; round < 20; ++round) {
    // The ring is full here, so a slot has to be popped before one can be produced.
    PvRingSlot* in = PvRingConsumeSlot(ring);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->Packet.Sequence, static_cast<uint8_t>(round));
    PvRingPop(ring);
    PvRingSlot* out = PvRingProduceSlot(ring);
    ASSERT_NE(out, nullptr);
    // Seven packets are queued ahead, so the 7 written in round 0 comes out in round 7.
    out->Packet.Sequence = static_cast<uint8_t>(round + 7);
    PvRingPush(ring);
    EXPECT_LT(ring.WriteIndex, 8u);
    EXPECT_LT(ring.ReadIndex, 8u);
  }
}

TEST(PvRing, CarriesPacketsBetweenThreadsInOrder) {
  PvRing ring{};
  constexpr int kCount = 20000;
  std::thread producer([&] {
    for (int i = 0; i < kCount;) {
      PvRingSlot* slot = PvRingProduceSlot(ring);
      // A full ring leaves i unchanged, so the same number is tried again and none is skipped.
      if (!slot) {
        std::this_thread::yield();
        continue;
      }
      slot->Packet.PayloadLength = 4;
      memcpy(slot->Packet.Payload, &i, 4);
      PvSetSlotLength(*slot, 8);
      // The push hands the slot to the consumer, so payload and length must be written before it.
      PvRingPush(ring);
      ++i;
    }
  });
  for (int expect = 0; expect < kCount;) {
    PvRingSlot* slot = PvRingConsumeSlot(ring);
    if (!slot) {
      std::this_thread::yield();
      continue;
    }
    int got;
    memcpy(&got, slot->Packet.Payload, 4);
    ASSERT_EQ(PvSlotLength(*slot), 8u);
    ASSERT_EQ(got, expect);
    // Popped only after the last read, because the producer may then refill the slot.
    PvRingPop(ring);
    ++expect;
  }
  producer.join();
}
