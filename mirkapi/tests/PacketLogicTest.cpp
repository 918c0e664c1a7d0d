// The packet layer on its own: requests into the transmit ring, reply matching in the
// receive ring, time-outs and probe events, with the rings of a record that no port
// moves (the test plays the probe by filling the receive ring itself).
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "MirkApiTesting.h"
#include "PvCore.h"

namespace {

// Runs the send, receive and event-dispatch functions of the packet layer on a hand-built
// DeviceRecord, with no thread or probe behind it. A typical test sends a request, which gives the
// record its current sequence number, puts transfers into the receive ring, then calls
// ReceivePacket and checks status, size and the record's fields. Callbacks arrive through the
// library's global callback and collect in g_Events, so a test that counts events in several
// rounds has to clear it between them. Nothing takes requests out of the transmit ring, so a test
// that sends many has to drain it itself.
struct Seen {
  uint32_t Kind;
  int32_t Value;
  std::string Text;
  std::vector<uint32_t> Words;
};
// Global because the library's callback is a plain function pointer with no context argument;
// SetUp empties it for the next test.
std::vector<Seen> g_Events;

// What Data points at depends on Kind: a C string for a message, one word for an interface or
// access error, two words for a monitor link. The contents are copied, so checks made after the
// call do not depend on the pointer. Other kinds keep only Value.
int32_t Record(uint32_t Kind, int32_t Value, const void* Data) {
  Seen s{Kind, Value, {}, {}};
  if (Kind == kPvEventMessage && Data) s.Text = static_cast<const char*>(Data);
  if (Data && (Kind == kPvEventInterface || Kind == kPvEventAccessError))
    s.Words.push_back(*static_cast<const uint32_t*>(Data));
  if (Data && Kind == kPvEventMonitorLink) {
    const auto* w = static_cast<const uint32_t*>(Data);
    s.Words = {w[0], w[1]};
  }
  g_Events.push_back(s);
  return 0;
}

class PacketLogic : public testing::Test {
 protected:
  void SetUp() override {
    // The first number is the normal wait for a reply in ms, the second the short wait used after
    // a missed one.
    mirkapi_testing::SetTimeouts(200, 20, 0);
    r = std::make_unique<pv::DeviceRecord>();
    // The trailing () value-initialises both rings; tests count on the first request landing in
    // Slots[0].
    r->OwnRings.reset(new PvRing[2]());
    r->TxRing = &r->OwnRings[0];
    r->RxRing = &r->OwnRings[1];
    r->File = eventfd(0, EFD_CLOEXEC);  // stands for an open connection
    r->TxPosted = eventfd(0, EFD_CLOEXEC);
    r->RxPosted = eventfd(0, EFD_CLOEXEC);
    r->Transport = pv::kTransportBulk;
    g_Events.clear();
    pv::Lib().Callback = Record;
  }
  void TearDown() override {
    pv::Lib().Callback = nullptr;
    // File is closed here too, so a test that closes it must leave a valid descriptor in its
    // place.
    for (int fd : {r->File, r->TxPosted, r->RxPosted}) close(fd);
    mirkapi_testing::RestoreTimeouts();
  }

  // The probe's side: one transfer into the receive ring; Length defaults to the
  // transfer's size.
  void Put(uint8_t Command, uint8_t Sequence, const std::vector<uint8_t>& Payload,
           int64_t Length = -1, int PayloadLength = -1) {
    // A full ring gives no slot. The ASSERT then leaves only Put, not the calling test, though the
    // test still fails.
    PvRingSlot* slot = PvRingProduceSlot(*r->RxRing);
    ASSERT_NE(slot, nullptr);
    slot->Packet.Command = Command;
    slot->Packet.Sequence = Sequence;
    // The header's claim is set apart from the slot's Length so that the two can disagree. By
    // default a 3-byte payload gives PayloadLength 3 and Length 7, the 4 header bytes included.
    slot->Packet.PayloadLength =
        static_cast<uint16_t>(PayloadLength >= 0 ? PayloadLength : static_cast<int>(Payload.size()));
    if (!Payload.empty())
      memcpy(slot->Packet.Payload, Payload.data(), std::min<size_t>(Payload.size(), kPvMaxPayload));
    // Length is an int64_t so that every uint32_t value, such as kPvSlotFailed, can be passed
    // while -1 still means "derive it".
    slot->Length = Length >= 0 ? static_cast<uint32_t>(Length) : 4 + static_cast<uint32_t>(Payload.size());
    // Pushed last, once the slot is complete. RxPosted is not signalled, so tests fill the ring
    // before they call ReceivePacket.
    PvRingPush(*r->RxRing);
  }
  // An event's payload is its 4-byte id followed by its data words; one word makes 8 payload
  // bytes. Sequence is 0 because events answer no request.
  void PutEvent(uint32_t Id, std::vector<uint32_t> Words) {
    const auto* id = reinterpret_cast<const uint8_t*>(&Id);
    const auto* words = reinterpret_cast<const uint8_t*>(Words.data());
    std::vector<uint8_t> p(id, id + 4);
    p.insert(p.end(), words, words + Words.size() * 4);
    Put(kPvCmdEvent, 0, p);
  }
  // After a successful send r->Sequence holds the number this request went out with, which is what
  // a matching reply must carry.
  uint32_t Send(uint8_t Command) { return pv::SendPacket(r.get(), Command, nullptr, nullptr, 0); }
  void DrainTx() {
    while (PvRingConsumeSlot(*r->TxRing)) PvRingPop(*r->TxRing);
  }

  std::unique_ptr<pv::DeviceRecord> r;
};

TEST_F(PacketLogic, RequestCarriesPrefixDataAndNextSequence) {
  const uint32_t prefix = 0x20001000;
  const uint8_t data[3] = {1, 2, 3};
  ASSERT_EQ(pv::SendPacket(r.get(), kPvCmdSwdWriteMem, &prefix, data, 3), 0u);
  const PvRingSlot& s = r->TxRing->Slots[0];
  // Length counts the 4 header bytes, the prefix and the data, 11 in all; PayloadLength below
  // leaves out the header and is 7.
  EXPECT_EQ(s.Length, 4u + 4u + 3u);
  EXPECT_EQ(s.Packet.Command, kPvCmdSwdWriteMem);
  EXPECT_EQ(s.Packet.Sequence, 1);
  EXPECT_EQ(s.Packet.PayloadLength, 7);
  uint32_t gotPrefix;
  memcpy(&gotPrefix, s.Packet.Payload, 4);
  EXPECT_EQ(gotPrefix, prefix);
  EXPECT_EQ(0, memcmp(s.Packet.Payload + 4, data, 3));
  uint64_t posted = 0;
  // Reading an eventfd returns its counter and resets it, so 1 means that the request was posted
  // exactly once.
  ASSERT_EQ(read(r->TxPosted, &posted, 8), 8);
  EXPECT_EQ(posted, 1u);
}

TEST_F(PacketLogic, SequenceWrapsFrom255To0) {
  // The field holds the last number given out, so the next request takes 255 and the 8-bit counter
  // then goes on with 0.
  r->Sequence = 254;
  for (uint8_t expect : {255, 0, 1}) {
    ASSERT_EQ(Send(kPvCmdLed), 0u);
    EXPECT_EQ(r->Sequence, expect);
    DrainTx();
  }
}

// The ring has eight slots but holds at most seven waiting requests. TxFull is set by a refused
// send and cleared by the next one that fits.
TEST_F(PacketLogic, EighthWaitingRequestFindsTheRingFull) {
  for (int i = 0; i < 7; ++i) ASSERT_EQ(Send(kPvCmdLed), 0u) << i;
  EXPECT_EQ(Send(kPvCmdLed), kPvTxFull);
  EXPECT_EQ(r->TxFull, 1);
  EXPECT_EQ(r->Sequence, 7);  // the refused request took no number
  PvRingPop(*r->TxRing);
  EXPECT_EQ(Send(kPvCmdLed), 0u);
  EXPECT_EQ(r->TxFull, 0);
}

TEST_F(PacketLogic, RequestLargerThanAPacketFailsWith87AndSendsNothing) {
  std::vector<uint8_t> big(1029);
  const uint32_t prefix = 0;
  // The limit of 1028 payload bytes covers prefix and data together: 4 + 1025 is one too many,
  // while 1028 without a prefix fits.
  EXPECT_EQ(pv::SendPacket(r.get(), kPvCmdSwdWriteMem, &prefix, big.data(), 1025), kPvBadParameter);
  EXPECT_EQ(pv::SendPacket(r.get(), kPvCmdLoopback, nullptr, big.data(), 1028), 0u);  // fits
  EXPECT_EQ(pv::SendPacket(r.get(), kPvCmdLoopback, nullptr, big.data(), 1029), kPvBadParameter);
  // Only the request that fitted took a sequence number and a slot.
  EXPECT_EQ(r->Sequence, 1);
  EXPECT_EQ(r->TxRing->WriteIndex, 1u);
}

TEST_F(PacketLogic, OldSequenceAndOtherCommandsAreDroppedBeforeTheReply) {
  ASSERT_EQ(Send(kPvCmdJtagReset), 0u);
  Put(kPvCmdJtagReset, static_cast<uint8_t>(r->Sequence - 1), {0xEE, 0xEE, 0xEE, 0xEE});  // late
  Put(kPvCmdLed, r->Sequence, {});                                                   // another command's
  Put(kPvCmdJtagReset, r->Sequence, {0x77, 0x04, 0xB0, 0x4B});
  // On entry size is the room in the caller's buffer, on return the number of bytes copied.
  uint32_t id = 0, size = 4;
  ASSERT_EQ(pv::ReceivePacket(r.get(), kPvCmdJtagReset, &id, &size), 0u);
  // The payload is little-endian: 77 04 B0 4B reads as 0x4BB00477.
  EXPECT_EQ(id, 0x4BB00477u);
  EXPECT_EQ(size, 4u);
  EXPECT_TRUE(PvRingEmpty(*r->RxRing));
  EXPECT_EQ(r->RxRing->Slots[0].Length, 0u);  // consumed slots are marked free
}

// The events carry sequence 0 while the request has 1: they are recognised by their command, not
// matched by number, and delivered in ring order.
TEST_F(PacketLogic, EventsBeforeTheReplyAreDeliveredFirst) {
  ASSERT_EQ(Send(kPvCmdOciStatus), 0u);
  PutEvent(kPvEvLinkState, {3});
  PutEvent(kPvEvNotReady, {});
  Put(kPvCmdOciStatus, r->Sequence, {1, 0, 0, 0});
  uint32_t status = 0, size = 4;
  ASSERT_EQ(pv::ReceivePacket(r.get(), kPvCmdOciStatus, &status, &size), 0u);
  EXPECT_EQ(status, 1u);
  ASSERT_EQ(g_Events.size(), 2u);
  EXPECT_EQ(g_Events[0].Kind, kPvEventLinkState);
  EXPECT_EQ(g_Events[0].Value, 3);
  EXPECT_EQ(g_Events[1].Text, "Pluvo device not ready or powered off.");
}

TEST_F(PacketLogic, ReplyLengthsAreCheckedAgainstTheSlot) {
  // PayloadLength claims more than the transfer holds: only the bytes there are copied.
  ASSERT_EQ(Send(kPvCmdLoopback), 0u);
  // Six bytes lie in the slot and the header claims 1000, but a Length of 6 less the 4 header
  // bytes leaves 2 to copy.
  Put(kPvCmdLoopback, r->Sequence, {1, 2, 3, 4, 5, 6}, /*Length=*/4 + 2, /*PayloadLength=*/1000);
  uint8_t buf[16] = {};
  uint32_t size = sizeof buf;
  ASSERT_EQ(pv::ReceivePacket(r.get(), kPvCmdLoopback, buf, &size), 0u);
  EXPECT_EQ(size, 2u);
  // A reply longer than the buffer is cut to the buffer.
  ASSERT_EQ(Send(kPvCmdLoopback), 0u);
  Put(kPvCmdLoopback, r->Sequence, std::vector<uint8_t>(100, 0x5A));
  // One byte more than the size passed in; the ninth byte must keep 0x11, which shows that the
  // copy stopped at 8.
  std::vector<uint8_t> small(9, 0x11);
  size = 8;
  ASSERT_EQ(pv::ReceivePacket(r.get(), kPvCmdLoopback, small.data(), &size), 0u);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(small[7], 0x5A);
  EXPECT_EQ(small[8], 0x11);
  // A transfer shorter than a packet header is skipped; the reply after it counts.
  ASSERT_EQ(Send(kPvCmdLoopback), 0u);
  // Command and sequence match the request, so only the length can make the receiver pass over it.
  Put(kPvCmdLoopback, r->Sequence, {}, /*Length=*/2);
  Put(kPvCmdLoopback, r->Sequence, {9});
  size = sizeof buf;
  ASSERT_EQ(pv::ReceivePacket(r.get(), kPvCmdLoopback, buf, &size), 0u);
  EXPECT_EQ(size, 1u);
  EXPECT_EQ(buf[0], 9);
}

TEST_F(PacketLogic, FailedOrImpossibleSlotMarksTheLinkFailed) {
  // 1033 is one byte more than the largest transfer, 4 header bytes plus 1028 of payload.
  for (uint32_t bad : {kPvSlotFailed, 1033u, 0x10000u}) {
    SCOPED_TRACE(bad);
    // Every round sets the flag, so it is cleared first to show that this round's slot set it
    // again.
    r->TimedOut = 0;
    ASSERT_EQ(Send(kPvCmdLed), 0u);
    DrainTx();
    Put(kPvCmdLed, r->Sequence, {}, bad);
    EXPECT_EQ(pv::ReceivePacket(r.get(), kPvCmdLed, nullptr, nullptr), kPvNotOpen);
    EXPECT_EQ(r->TimedOut, 1);
    // The bad slot is consumed as well; left in the ring, it would meet the next receive.
    EXPECT_TRUE(PvRingEmpty(*r->RxRing));
  }
}

TEST_F(PacketLogic, TimeOutThenShortTimeOutUntilAGoodReply) {
  // A long wait far above the short one leaves room for the 500 ms bound below to tell them apart
  // on a slow machine.
  mirkapi_testing::SetTimeouts(1000, 20, 0);
  ASSERT_EQ(Send(kPvCmdLed), 0u);
  uint64_t t0 = pv::NowMs();
  EXPECT_EQ(pv::ReceivePacket(r.get(), kPvCmdLed, nullptr, nullptr), kPvTimeout);
  EXPECT_GE(pv::NowMs() - t0, 1000u);
  ASSERT_EQ(g_Events.size(), 1u);
  EXPECT_EQ(g_Events[0].Text, "Missing response from Pluvo device?");
  DrainTx();

  ASSERT_EQ(Send(kPvCmdLed), 0u);
  t0 = pv::NowMs();
  EXPECT_EQ(pv::ReceivePacket(r.get(), kPvCmdLed, nullptr, nullptr), kPvTimeout);
  EXPECT_LT(pv::NowMs() - t0, 500u);  // the short time-out
  EXPECT_EQ(g_Events.size(), 1u);     // once per failure streak
  DrainTx();

  ASSERT_EQ(Send(kPvCmdLed), 0u);
  Put(kPvCmdLed, r->Sequence, {});
  EXPECT_EQ(pv::ReceivePacket(r.get(), kPvCmdLed, nullptr, nullptr), 0u);
  // The good reply clears the flag, which ends the short waits.
  EXPECT_EQ(r->TimedOut, 0);
}

// During the short time-outs after a missed reply, only the late reply of a request still
// unanswered shows that the probe answers again and brings the long wait back; a copy of a
// reply that already came, or a reply with a number not yet given out, does not.
TEST_F(PacketLogic, OnlyTheLateReplyOfAnUnansweredRequestEndsTheShortTimeOuts) {
  // Long wait 600 ms, short wait 20 ms; the 300 ms bound below lies between them.
  mirkapi_testing::SetTimeouts(600, 20, 0);
  struct Case {
    const char* Name;
    int Back;  // the stray reply's sequence number, counted back from the current request's
    bool Long;
  };
  const Case cases[] = {
      {"the missed request's late reply", 1, true},
      {"a copy of the last answered reply", 2, false},
      {"a number not given out yet", -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    g_Events.clear();
    ASSERT_EQ(Send(kPvCmdLed), 0u);  // answered
    Put(kPvCmdLed, r->Sequence, {});
    ASSERT_EQ(pv::ReceivePacket(r.get(), kPvCmdLed, nullptr, nullptr), 0u);
    ASSERT_EQ(Send(kPvCmdLoopback), 0u);  // its reply is missed
    // Set by hand in place of waiting out the loopback's full time-out.
    r->TimedOut = 1;
    ASSERT_EQ(Send(kPvCmdOciStatus), 0u);
    DrainTx();
    // In the first round the three requests take numbers 1, 2 and 3. Back 1 gives 2, the
    // unanswered loopback; Back 2 gives 1, already answered; Back -1 gives 4, not yet used.
    Put(kPvCmdLoopback, static_cast<uint8_t>(r->Sequence - c.Back), {1, 2, 3, 4});
    const uint64_t t0 = pv::NowMs();
    uint32_t status = 0, size = 4;
    // The stray reply never answers the current request, so every case times out; only the length
    // of the wait differs.
    EXPECT_EQ(pv::ReceivePacket(r.get(), kPvCmdOciStatus, &status, &size), kPvTimeout);
    const uint64_t waited = pv::NowMs() - t0;
    EXPECT_EQ(status, 0u);
    if (c.Long) {
      EXPECT_GE(waited, 600u);
      // A new failure streak: told again.
      ASSERT_EQ(g_Events.size(), 1u);
      EXPECT_EQ(g_Events[0].Text, "Missing response from Pluvo device?");
    } else {
      EXPECT_LT(waited, 300u);
      EXPECT_TRUE(g_Events.empty());
    }
    EXPECT_EQ(r->TimedOut, 1);
    r->TimedOut = 0;
  }
}

TEST_F(PacketLogic, ClosedTransportReturns6AndZeroesTheReply) {
  close(r->File);
  r->File = -1;
  uint8_t buf[4] = {1, 2, 3, 4};
  uint32_t size = 4;
  EXPECT_EQ(pv::SendPacket(r.get(), kPvCmdLed, nullptr, nullptr, 0), kPvNotOpen);
  // The call fails, yet the reply buffer is cleared over the size given, so a caller finds no
  // stale bytes in it.
  EXPECT_EQ(pv::ReceivePacket(r.get(), kPvCmdLed, buf, &size), kPvNotOpen);
  EXPECT_EQ(buf[0] | buf[1] | buf[2] | buf[3], 0);
  // Gives TearDown a valid descriptor to close.
  r->File = eventfd(0, 0);
}

struct EventCase {
  uint32_t Id;
  std::vector<uint32_t> Words;
  // Kinds of the expected callbacks in order; an empty list means that the event must raise
  // nothing.
  std::vector<uint32_t> Kinds;
  int32_t Value;
  std::string Text;
  // Words expected with the first callback; Value belongs to that callback too, while Text is
  // compared with the last one.
  std::vector<uint32_t> Data;
};

TEST_F(PacketLogic, ProbeEventsBecomeCallbacksAndTexts) {
  // Clock words count in units of 10 Hz: 1036800 is 10.368 MHz, and 900500 is 9.005 MHz.
  const std::vector<EventCase> cases = {
      {1, {}, {2}, 0, "Pluvo device not ready or powered off.", {}},
      {2, {}, {2}, 0, "SDI+: Syncronization timeout?", {}},
      {3, {}, {2}, 0, "SDI+: DMA syncronization timeout?", {}},
      {4, {}, {2}, 0, "SDI+: DMA syncronization timeout (RDY pin not connected?)", {}},
      {5, {}, {2}, 0, "SDI+: RDY pin not connected?", {}},
      {6, {0, 0}, {3, 2}, 0, "Autodetect: No target detected.", {0}},
      {6, {1, 0}, {3, 2}, 1, "Autodetect: Using 5-wire JTAG.", {0}},
      {6, {2, 1036800}, {3, 2}, 2, "Autodetect: Using 1-wire JTAG @ 10.368 MHz", {1036800}},
      {6, {3, 921600}, {3, 2}, 3, "Autodetect: Using 1-wire JTAG @ 9.216 MHz", {921600}},
      {6, {9, 5}, {3, 2}, 9, "Autodetect: Using JTAG interface 0x9.", {5}},
      // Leading zeros of the fraction are kept.
      {7, {900500}, {4, 2}, 900500, "Autospeed: Using 1-wire JTAG @ 9.005 MHz", {}},
      {8, {7}, {5}, 7, "", {}},
      {9, {2, 0x80001000}, {6}, 2, "", {0x80001000}},
      {10, {4, 0, 115200}, {7}, 4, "", {0, 115200}},
      {11, {1, 2}, {}, 0, "", {}},
      // Short events have no effect.
      {6, {2}, {}, 0, "", {}},
      {7, {}, {}, 0, "", {}},
      {9, {1}, {}, 0, "", {}},
      {10, {4, 0}, {}, 0, "", {}},
  };
  for (const EventCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "event " << c.Id << " words " << c.Words.size());
    g_Events.clear();
    std::vector<uint8_t> p(4 + c.Words.size() * 4);
    memcpy(p.data(), &c.Id, 4);
    if (!c.Words.empty()) memcpy(p.data() + 4, c.Words.data(), c.Words.size() * 4);
    pv::DispatchProbeEvent(p.data(), static_cast<uint32_t>(p.size()));
    // An ASSERT, because the loop below indexes g_Events by the expected count.
    ASSERT_EQ(g_Events.size(), c.Kinds.size());
    for (size_t i = 0; i < c.Kinds.size(); ++i) EXPECT_EQ(g_Events[i].Kind, c.Kinds[i]);
    // With no callbacks there is no g_Events[0] to look at.
    if (c.Kinds.empty()) continue;
    if (c.Kinds[0] != kPvEventMessage) {
      EXPECT_EQ(g_Events[0].Value, c.Value);
      EXPECT_EQ(g_Events[0].Words, c.Data);
    }
    if (!c.Text.empty()) {
      EXPECT_EQ(g_Events.back().Text, c.Text);
    }
  }
  g_Events.clear();
  const uint8_t stub[2] = {6, 0};  // not even an event id
  pv::DispatchProbeEvent(stub, 2);
  EXPECT_TRUE(g_Events.empty());
}

// Random transfers in the receive ring never crash the receiver, never copy more than
// the buffer, and never wait longer than the time-outs allow.
TEST_F(PacketLogic, RandomRepliesRunClean) {
  // Waits of 2 and 1 ms keep 1500 rounds short, as many of them end in a time-out.
  mirkapi_testing::SetTimeouts(2, 1, 0);
  // A fixed seed repeats the same transfers on every run, so a failing round can be reproduced.
  std::mt19937 rng(20261214);
  // Replaces Record so that random events do not pile up in g_Events.
  pv::Lib().Callback = [](uint32_t, int32_t, const void*) -> int32_t { return 0; };
  for (int round = 0; round < 1500; ++round) {
    r->TimedOut = static_cast<uint8_t>(rng() & 1);
    DrainTx();
    ASSERT_EQ(Send(static_cast<uint8_t>(rng() % 80)), 0u);
    // The request just sent is in the slot before WriteIndex; adding 7 and masking steps back by
    // one in a ring of eight, so index 1 gives slot 0 and index 0 gives slot 7.
    const uint8_t command = r->TxRing->Slots[(r->TxRing->WriteIndex + 7) & 7].Packet.Command;
    const int count = static_cast<int>(rng() % 8);
    for (int i = 0; i < count && !PvRingFull(*r->RxRing); ++i) {
      std::vector<uint8_t> payload(rng() % 1100);
      for (auto& b : payload) b = static_cast<uint8_t>(rng());
      if (payload.size() > kPvMaxPayload) payload.resize(kPvMaxPayload);
      // A quarter of the transfers are events; half of the rest carry the awaited command and the
      // others a random one, so that each path of the receiver is reached.
      const uint8_t cmd = (rng() & 3) == 0  ? uint8_t{kPvCmdEvent}
                          : (rng() & 1) ? command
                                        : static_cast<uint8_t>(rng());
      const uint8_t seq = (rng() & 1) ? r->Sequence : static_cast<uint8_t>(rng());
      // One in five misstates its length with 0 to 4095, which covers transfers shorter than a
      // header and longer than any packet.
      const int64_t length = (rng() % 5 == 0) ? static_cast<int64_t>(rng() % 0x1000) : -1;
      const int pl = (rng() % 3 == 0) ? static_cast<int>(rng() & 0xFFFF) : -1;
      Put(cmd, seq, payload, length, pl);
    }
    std::vector<uint8_t> buf(rng() % 1100 + 1);
    // The last byte is a guard outside the size passed in; the size may be 0.
    const uint32_t cap = static_cast<uint32_t>(buf.size() - 1);
    buf.back() = 0xA5;
    uint32_t size = cap;
    const uint64_t t0 = pv::NowMs();
    uint32_t st = pv::ReceivePacket(r.get(), command, buf.data(), &size);
    EXPECT_LT(pv::NowMs() - t0, 2000u);
    if (st == 0) {
      EXPECT_LE(size, cap);
    }
    EXPECT_EQ(buf.back(), 0xA5);
    while (PvRingConsumeSlot(*r->RxRing)) PvRingPop(*r->RxRing);
  }
}

}  // namespace
