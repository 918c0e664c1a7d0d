// The library end to end against virtual probes: opening, the packet protocol with its
// sequence numbers and time-outs, chunked memory access, and what faults of the probe
// or the link do.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <thread>

#include "CortexTarget.h"
#include "ProbeFixture.h"
#include "PvProtocol.h"
#include "SparseTarget.h"
#include "UserRegistry.h"

using pvsim::Fault;
using pvsim::FaultKind;

namespace {

Fault MakeFault(FaultKind Kind, int Command, uint32_t After = 0, int32_t Times = 1,
                std::optional<uint32_t> Param = {}) {
  Fault f;
  f.Kind = Kind;
  f.Command = Command;
  f.After = After;
  f.Times = Times;
  f.Param = Param;
  return f;
}

uint64_t Ms() { return std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now().time_since_epoch()).count(); }

using Protocol = ProbeTest;

TEST_F(Protocol, OpenReadsSerialVersionTextAndPort) {
  auto* p = AddProbe("a", 3, [](pvsim::ProbeModel& m) {
    m.Serial = 0x12345678;
    m.Updater().Slots[m.Updater().Current].Label = "PLUVO2_V2.31 beta";
  });
  Init();
  ASSERT_EQ(PvOpenDeviceBySerialNr(0x12345678), 0u);
  PvDeviceInfo info{};
  ASSERT_EQ(PvGetDeviceInfo(&info), 0u);
  EXPECT_EQ(info.Serial, 0x12345678u);
  EXPECT_STREQ(info.Version, "V2.31 beta");  // from the "V" of the first "_V" on
  int32_t index = -5;
  EXPECT_EQ(PvGetDeviceIndex(&index), 0u);
  EXPECT_EQ(index, 0);
  char port[260];
  EXPECT_EQ(PvGetDevicePortName(port), 0u);
  EXPECT_EQ(std::string(port), p->PortName());
  EXPECT_EQ(PvOpenDeviceByIndex(0), kPvBusy);
  EXPECT_EQ(PvCloseDevice(), 0u);
  EXPECT_EQ(PvGetDeviceIndex(&index), kPvNotOpen);
  EXPECT_EQ(index, -1);
  EXPECT_EQ(PvGetDeviceInfo(&info), kPvNotOpen);
  EXPECT_EQ(PvOpenDeviceByIndex(10), kPvBadParameter);
  EXPECT_EQ(PvOpenDeviceByIndex(3), kPvNoProbe);
}

TEST_F(Protocol, SequenceNumbersCountUpAndWrapTo0) {
  auto* p = AddProbe("a");
  Init();
  OpenFirst(p);
  for (int i = 0; i < 300; ++i) ASSERT_EQ(PvLedControl(i & 1), 0u) << i;
  auto log = Requests(p);
  ASSERT_EQ(log.size(), 300u);
  bool wrapped = false;
  for (size_t i = 1; i < log.size(); ++i) {
    EXPECT_EQ(log[i].Sequence, static_cast<uint8_t>(log[i - 1].Sequence + 1)) << i;
    wrapped |= log[i - 1].Sequence == 255 && log[i].Sequence == 0;
  }
  EXPECT_TRUE(wrapped);
  EXPECT_EQ(p->With([](pvsim::ProbeModel& m) { return m.LedMode(); }), 1);
}

TEST_F(Protocol, MemoryIsReadAndWrittenIn1024BytePieces) {
  auto* p = AddProbe("a");
  Init();
  OpenFirst(p);
  std::vector<uint8_t> data(2500);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
  ASSERT_EQ(PvSwdWriteMem(0x20000000, data.data(), 2500), 0u);
  std::vector<uint8_t> back(2500, 0);
  ASSERT_EQ(PvSwdReadMem(0x20000000, back.data(), 2500), 0u);
  EXPECT_EQ(back, data);
  std::vector<std::pair<uint32_t, uint16_t>> writes, reads;
  for (const auto& r : Requests(p)) {
    if (r.Command == kPvCmdSwdWriteMem) writes.push_back({r.Prefix, r.PayloadLength});
    if (r.Command == kPvCmdSwdReadMem) reads.push_back({r.Prefix, r.PayloadLength});
  }
  using V = std::vector<std::pair<uint32_t, uint16_t>>;
  EXPECT_EQ(writes, (V{{0x20000000, 1028}, {0x20000400, 1028}, {0x20000800, 456}}));
  EXPECT_EQ(reads, (V{{0x20000000, 8}, {0x20000400, 8}, {0x20000800, 8}}));
  // Nothing is sent for length 0.
  p->With([](pvsim::ProbeModel& m) { m.ClearRecords(); });
  EXPECT_EQ(PvSwdReadMem(0x20000000, back.data(), 0), 0u);
  EXPECT_EQ(PvSwdWriteMem(0x20000000, data.data(), 0), 0u);
  EXPECT_TRUE(Requests(p).empty());
}

TEST_F(Protocol, ShortChunkContinuesFromTheFirstByteNotReceived) {
  auto* p = AddProbe("a");
  Init();
  OpenFirst(p);
  std::vector<uint8_t> data(1500);
  std::iota(data.begin(), data.end(), 0);
  ASSERT_EQ(PvEjtagWriteMem(0x1000, data.data(), 1500), 0u);
  p->Faults().Add(MakeFault(FaultKind::ShortReply, kPvCmdEjtagReadMem, 0, 1, 100));
  std::vector<uint8_t> back(1500);
  ASSERT_EQ(PvEjtagReadMem(0x1000, back.data(), 1500), 0u);
  EXPECT_EQ(back, data);
  std::vector<uint32_t> addresses;
  for (const auto& r : Requests(p))
    if (r.Command == kPvCmdEjtagReadMem) addresses.push_back(r.Prefix);
  EXPECT_EQ(addresses, (std::vector<uint32_t>{0x1000, 0x1000 + 100, 0x1000 + 1124}));
}

TEST_F(Protocol, ChunkAnsweredWithNoDataEndsTheReadWith1820) {
  auto* p = AddProbe("a");
  Init();
  OpenFirst(p);
  p->Faults().Add(MakeFault(FaultKind::EmptyReply, kPvCmdSwdReadMem, 1, -1));
  std::vector<uint8_t> back(3000);
  const uint64_t t0 = Ms();
  EXPECT_EQ(PvSwdReadMem(0, back.data(), 3000), kPvLinkFailed);
  EXPECT_LT(Ms() - t0, 2000u);
  size_t reads = 0;
  for (const auto& r : Requests(p)) reads += r.Command == kPvCmdSwdReadMem;
  EXPECT_EQ(reads, 2u);  // one good chunk, one empty: then it stops
}

// A write's reply carries no status: over SWD the writes are posted, and the debug port keeps
// a bus fault in its sticky error, which the Cortex-M model sets when a transfer ends where
// its bus has nothing and which leaves every later transfer answered FAULT until the probe
// reads and clears it (SWD action 4, the verdict the writer asks for once for a batch). A
// read answered with data proves the writes before it landed. The model's memory is the check.
TEST_F(Protocol, SwdWritesArePostedAndABusFaultIsKeptForTheirVerdict) {
  auto* p = AddProbe("a", 3, [](pvsim::ProbeModel& m) { m.SetTarget(std::make_unique<pvsim::cortexm::CortexTarget>()); });
  Init();
  OpenFirst(p);
  constexpr uint32_t kRamEnd = 0x20010000;  // 64 KiB of SRAM; nothing at 0x60000000
  const auto peek = [&](uint32_t Address, uint32_t Length) {
    return p->With([&](pvsim::ProbeModel& m) { return m.Sparse()->Memory(pvsim::MemSpace::Swd).Peek(Address, Length); });
  };
  const auto verdict = [] {
    uint32_t flags = 0xEEEEEEEE;
    EXPECT_EQ(PvSwdAction(kPvSwdActionStickyFlags, 0, &flags), kPvOk);
    return flags & kPvSwdStickyErr;
  };
  std::vector<uint8_t> data(2500);
  std::iota(data.begin(), data.end(), uint8_t(1));
  const struct {
    const char* What;
    uint32_t Address, Length, Lands;
  } cases[] = {
      {"nothing there", 0x60000000, 4, 0},
      {"over the end of SRAM", kRamEnd - 2, 4, 2},
      {"a second chunk past the end", kRamEnd - 1500, 2500, 1500},
      {"the last bytes of SRAM", kRamEnd - 4, 4, 4},
  };
  uint8_t word[4] = {0xA1, 0xA2, 0xA3, 0xA4};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    const bool fault = c.Lands < c.Length;
    p->With([](pvsim::ProbeModel& m) { m.ClearRecords(); });
    EXPECT_EQ(PvSwdWriteMem(c.Address, data.data(), c.Length), kPvOk) << "posted";
    // A write behind the fault is answered FAULT: it does not land.
    ++word[0];
    EXPECT_EQ(PvSwdWriteMem(0x20000100, word, 4), kPvOk);
    EXPECT_EQ(peek(c.Address, c.Lands), std::vector<uint8_t>(data.begin(), data.begin() + c.Lands));
    EXPECT_EQ(peek(0x20000100, 4) == std::vector<uint8_t>(word, word + 4), !fault);
    // The writes went out without a look at the sticky error; the verdict is one look.
    for (const auto& r : Requests(p)) EXPECT_EQ(r.Command, kPvCmdSwdWriteMem);
    EXPECT_EQ(verdict(), fault ? kPvSwdStickyErr : 0u);
    EXPECT_EQ(verdict(), 0u) << "cleared by the look";
    // The next write lands, and a read after it answers with data.
    EXPECT_EQ(PvSwdWriteMem(0x20000100, word, 4), kPvOk);
    std::vector<uint8_t> back(4);
    EXPECT_EQ(PvSwdReadMem(0x20000100, back.data(), 4), kPvOk);
    EXPECT_EQ(back, std::vector<uint8_t>(word, word + 4));
  }
  // A read behind a write that faulted is answered with no data: the library reads and
  // clears the sticky error and fails the read as a bus fault; the next read is answered.
  EXPECT_EQ(PvSwdWriteMem(0x60000000, data.data(), 4), kPvOk);
  std::vector<uint8_t> back(8);
  EXPECT_EQ(PvSwdReadMem(0x20000100, back.data(), 8), kPvReadFault);
  EXPECT_EQ(verdict(), 0u);
  EXPECT_EQ(PvSwdReadMem(0x20000100, back.data(), 8), kPvOk);
  // A probe-link fault is not a bus fault: an empty answer with the sticky error clear.
  p->Faults().Add(MakeFault(FaultKind::EmptyReply, kPvCmdSwdReadMem));
  EXPECT_EQ(PvSwdReadMem(0x20000100, back.data(), 8), kPvLinkFailed);
}

// EJTAG: the probe reports a processor access the core could not do as an access error
// (its method and the address) before the reply; the library ends the transfer there.
TEST_F(Protocol, EjtagAccessErrorsFailTheTransferAtTheAccessThatFailed) {
  auto* p = AddProbe("a", 3, [](pvsim::ProbeModel& m) {
    auto& memory = m.Sparse()->Memory(pvsim::MemSpace::Ejtag);
    memory.SetDefaultKind(pvsim::RegionKind::Unmapped);
    memory.AddRegion({0x80000000, 0x1000, pvsim::RegionKind::Ram, "ram"});
  });
  Init();
  OpenFirst(p);
  const auto peek = [&](uint32_t Address, uint32_t Length) {
    return p->With([&](pvsim::ProbeModel& m) { return m.Sparse()->Memory(pvsim::MemSpace::Ejtag).Peek(Address, Length); });
  };
  const auto accessErrors = [] {
    std::vector<std::pair<int32_t, uint32_t>> out;  // method, address
    for (const auto& e : Log().Take())
      if (e.Kind == kPvEventAccessError) out.push_back({e.Value, e.Word});
    return out;
  };
  using Errors = std::vector<std::pair<int32_t, uint32_t>>;
  Log().Take();
  std::vector<uint8_t> data(2500);
  std::iota(data.begin(), data.end(), uint8_t(1));
  EXPECT_EQ(PvEjtagWriteMem(0x80000FFE, data.data(), 4), kPvWriteFault);
  EXPECT_EQ(accessErrors(), (Errors{{8, 0x80001000}})) << "WriteBlock8 where nothing answers";
  EXPECT_EQ(peek(0x80000FFE, 2), std::vector<uint8_t>(data.begin(), data.begin() + 2));
  EXPECT_EQ(PvEjtagWriteMem(0x80000000, data.data(), 4), kPvOk);
  EXPECT_EQ(accessErrors(), Errors{});
  std::vector<uint8_t> back(4, 0xEE);
  EXPECT_EQ(PvEjtagReadMem(0x80000FFE, back.data(), 4), kPvReadFault);
  EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.begin() + 2), std::vector<uint8_t>(data.begin(), data.begin() + 2));
  EXPECT_EQ(accessErrors(), (Errors{{4, 0x80001000}, {4, 0x80001000}})) << "the short chunk and the empty one";
  EXPECT_EQ(PvEjtagWriteMem(0x90000000, data.data(), 4), kPvWriteFault);
  EXPECT_EQ(accessErrors(), (Errors{{5, 0x90000000}})) << "Write32";
  // The chunk with the failed access ends the write: nothing is sent past it.
  p->With([](pvsim::ProbeModel& m) { m.ClearRecords(); });
  EXPECT_EQ(PvEjtagWriteMem(0x80000E00, data.data(), 2500), kPvWriteFault);
  size_t writes = 0;
  for (const auto& r : Requests(p)) writes += r.Command == kPvCmdEjtagWriteMem;
  EXPECT_EQ(writes, 1u);
  EXPECT_EQ(peek(0x80000E00, 0x200), std::vector<uint8_t>(data.begin(), data.begin() + 0x200));
}

// A virtual probe in the bulk form whose simulated target keeps real time says with every
// reply how much of the host's time its target did not live (here a register whose model
// takes 20 ms to answer): the library raises it after each reply, for the host's clock. A
// target on its own time, and the shared-ring form, which carries no notes, raise nothing.
TEST_F(Protocol, ARealTimeTargetsTimeNotLivedComesWithEveryReply) {
  constexpr uint32_t kSlow = 0x40000000;
  const struct {
    const char* What;
    uint32_t Class;
    bool RealTime;
  } cases[] = {{"bulk form, real time", 3, true}, {"bulk form, its own time", 3, false}, {"shared rings, real time", 2, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    auto* p = AddProbe("a", c.Class, [&](pvsim::ProbeModel& m) {
      pvsim::SparseMemory& mem = m.Sparse()->Memory(pvsim::MemSpace::Swd);
      mem.AddRegion({kSlow, 4, pvsim::RegionKind::Register, "slow"});
      mem.SetRegisterHooks(kSlow, [](uint32_t Address, uint32_t) {
        if ((Address & 3) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return 7u;
      }, nullptr);
      m.Sparse()->SetRealTime(c.RealTime);
    });
    Init();
    OpenFirst(p);
    Log().Take();
    uint32_t word = 0;
    ASSERT_EQ(PvSwdReadMem(kSlow, &word, 4), kPvOk);
    ASSERT_EQ(PvLedControl(0), kPvOk);
    std::vector<uint64_t> reported;
    for (const auto& e : Log().Take())
      if (e.Kind == kPvEventTargetTime) reported.push_back(e.Ns);
    if (!c.RealTime || c.Class != 3) {
      EXPECT_TRUE(reported.empty());
    } else {
      ASSERT_EQ(reported.size(), 2u);
      EXPECT_GE(reported[0], 20'000'000u) << "the model's answer";
      EXPECT_GE(reported[1], reported[0]);
    }
    PvTerminate();
    Probes.clear();
  }
}

TEST_F(Protocol, RequestLargerThanAPacketFailsWith87) {
  auto* p = AddProbe("a");
  Init();
  OpenFirst(p);
  std::vector<uint8_t> data(1029, 0x42);
  EXPECT_EQ(PvLoopback(1029, data.data()), kPvBadParameter);
  EXPECT_TRUE(Requests(p).empty());
  std::vector<uint8_t> echo(1028, 0x42);
  EXPECT_EQ(PvLoopback(1028, echo.data()), 0u);
  EXPECT_EQ(echo, std::vector<uint8_t>(1028, 0x42));
}

TEST_F(Protocol, ReplyOfAnOldSequenceNumberIsDropped) {
  auto* p = AddProbe("a");
  Init();
  OpenFirst(p);
  // The first reply comes twice; its copy is still waiting when the next request of
  // the same command is answered.
  p->Faults().Add(MakeFault(FaultKind::DuplicateReply, kPvCmdLoopback));
  uint8_t a[4] = {'A', 'A', 'A', 'A'}, b[4] = {'B', 'B', 'B', 'B'};
  ASSERT_EQ(PvLoopback(4, a), 0u);
  ASSERT_EQ(PvLoopback(4, b), 0u);
  EXPECT_EQ(0, memcmp(b, "BBBB", 4));
  // A reply with a wrong (old) sequence number alone is no answer.
  p->Faults().Add(MakeFault(FaultKind::WrongSequence, kPvCmdLoopback, 0, 1, 255));
  EXPECT_EQ(PvLoopback(4, a), kPvTimeout);
  EXPECT_EQ(Log().Texts(), std::vector<std::string>{"Missing response from Pluvo device?"});
}

TEST_F(Protocol, ReplyOfAnotherCommandIsNotTakenForTheAnswer) {
  auto* p = AddProbe("a");
  Init();
  OpenFirst(p);
  p->Faults().Add(MakeFault(FaultKind::OtherCommand, kPvCmdJtagReset));
  uint32_t id = 0x1111;
  EXPECT_EQ(PvJtagReset(&id), kPvTimeout);
  EXPECT_EQ(id, 0x1111u);
  EXPECT_EQ(PvJtagReset(&id), 0u);
  EXPECT_NE(id, 0x1111u);
}

TEST_F(Protocol, EventsBeforeTheReplyAreDeliveredAndDoNotSpoilIt) {
  auto* p = AddProbe("a");
  Init();
  OpenFirst(p);
  Log().Take();
  p->SendEvent(kPvEvLinkState, {5});
  p->SendEvent(kPvEvAutodetect, {2, 1036800});
  p->SendEvent(kPvEvAutospeed, {900500});
  ASSERT_EQ(PvLedControl(0), 0u);
  auto events = Log().Take();
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[0].Kind, kPvEventLinkState);
  EXPECT_EQ(events[0].Value, 5);
  EXPECT_EQ(events[1].Kind, kPvEventInterface);
  EXPECT_EQ(events[1].Word, 1036800u);
  EXPECT_EQ(events[2].Text, "Autodetect: Using 1-wire JTAG @ 10.368 MHz");
  EXPECT_EQ(events[3].Kind, kPvEventClock);
  EXPECT_EQ(events[4].Text, "Autospeed: Using 1-wire JTAG @ 9.005 MHz");
  // An event too short for its data has no effect.
  p->SendRaw(std::vector<uint8_t>{kPvCmdEvent, 0, 6, 0, 6, 0, 0, 0, 2, 0});
  ASSERT_EQ(PvLedControl(0), 0u);
  EXPECT_TRUE(Log().Take().empty());
}

TEST_F(Protocol, TimeOutThenTheShortTimeOutUntilAReplyComes) {
  // A long time-out far above the short one, so the two are told apart on a busy machine.
  mirkapi_testing::SetTimeouts(1500, 40, 100);
  auto* p = AddProbe("a");
  Init();
  OpenFirst(p);
  Log().Take();
  p->Faults().Add(MakeFault(FaultKind::LoseReply, kPvCmdLed, 0, 2));
  uint64_t t0 = Ms();
  EXPECT_EQ(PvLedControl(1), kPvTimeout);
  const uint64_t first = Ms() - t0;
  t0 = Ms();
  EXPECT_EQ(PvLedControl(1), kPvTimeout);
  const uint64_t second = Ms() - t0;
  EXPECT_GE(first, 1500u);
  EXPECT_LT(second, 750u);
  EXPECT_EQ(Log().Texts(), std::vector<std::string>{"Missing response from Pluvo device?"});
  // (The short time-out is short: on a busy machine the answer may need a second try.)
  uint32_t st = kPvTimeout;
  for (int i = 0; i < 20 && st == kPvTimeout; ++i) st = PvLedControl(0);
  EXPECT_EQ(st, 0u);
  EXPECT_EQ(Log().Texts().size(), 1u);
  // A good reply restores the long time-out: the next loss costs it again.
  p->Faults().Add(MakeFault(FaultKind::LoseReply, kPvCmdLed));
  t0 = Ms();
  EXPECT_EQ(PvLedControl(1), kPvTimeout);
  EXPECT_GE(Ms() - t0, 1500u);
  EXPECT_EQ(Log().Texts().size(), 2u);
}

// A reply that comes after its request's time-out, from a probe that then answers every
// request later than the short time-out (a host too busy to serve it at once): the request
// that timed out reports 1460, its reply is dropped when it comes, and once it has come
// every request gets its own answer, on both forms of the transport. (A request may still
// fail in the short time-out while the late reply is on its way from the probe's socket to
// the library's reader; without the long wait coming back, every request fails.)
class LateReply : public ProbeTest, public testing::WithParamInterface<uint32_t> {};

TEST_P(LateReply, TheRequestsAfterItGetTheirOwnAnswers) {
  mirkapi_testing::SetTimeouts(1500, 40, 100);
  auto* p = AddProbe("a", GetParam());
  Init();
  OpenFirst(p);
  uint32_t jtagId = 0;
  ASSERT_EQ(PvJtagReset(&jtagId), 0u);
  Log().Take();
  // The next loopback's reply comes 300 ms after its time-out; every reply after it comes
  // 150 ms late, well past the short time-out.
  p->Faults().Add(MakeFault(FaultKind::LateReply, kPvCmdLoopback, 0, 1, 1500 + 300));
  p->Faults().Add(MakeFault(FaultKind::LateReply, -1, 1, -1, 150));
  uint8_t first[4] = {'A', 'A', 'A', 'A'};
  EXPECT_EQ(PvLoopback(4, first), kPvTimeout);
  EXPECT_EQ(Log().Texts(), std::vector<std::string>{"Missing response from Pluvo device?"});
  // The late reply has gone to the host: the probe holds nothing back.
  for (int i = 0; i < 5000 && p->Stats().HeldBack; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(p->Stats().HeldBack, 0u);
  uint32_t jtag = kPvTimeout;
  uint32_t id = 0;
  for (int attempt = 0; attempt < 5 && jtag == kPvTimeout; ++attempt) jtag = PvJtagReset(&id);
  ASSERT_EQ(jtag, 0u) << "the link never came back";
  EXPECT_EQ(id, jtagId);
  for (uint8_t i = 0; i < 3; ++i) {
    uint8_t echo[4] = {'B', i, 'C', i};
    EXPECT_EQ(PvLoopback(4, echo), 0u) << int(i);
    EXPECT_EQ(std::vector<uint8_t>(echo, echo + 4), (std::vector<uint8_t>{'B', i, 'C', i}));
    uint32_t id = 0;
    EXPECT_EQ(PvJtagReset(&id), 0u) << int(i);
    EXPECT_EQ(id, jtagId);
  }
  EXPECT_EQ(Log().Texts().size(), 1u);
}

// A reply that took seconds is said once, with the command it answers and how long it took
// (kPvEventLateReply): one taken in time, and one that came after its request's time-out and
// was dropped as late; a reply a little late, and the replies in time, say nothing.
TEST_P(LateReply, AReplyThatTookSecondsIsSaidOnce) {
  mirkapi_testing::SetTimeouts(1000, 40, 100);
  mirkapi_testing::SetLateReplyMs(400);
  auto* p = AddProbe("a", GetParam());
  Init();
  OpenFirst(p);
  const auto Loopback = [] {
    uint8_t echo[4] = {'L', 'A', 'T', 'E'};
    return PvLoopback(4, echo);
  };
  const auto LateReplies = [] {
    std::vector<RecordedEvent> late;
    for (const RecordedEvent& e : Log().Snapshot())
      if (e.Kind == kPvEventLateReply) late.push_back(e);
    return late;
  };
  Log().Take();
  p->Faults().Add(MakeFault(FaultKind::LateReply, kPvCmdLoopback, 0, 1, 100));
  EXPECT_EQ(Loopback(), 0u);
  EXPECT_TRUE(LateReplies().empty()) << "100 ms is no late reply";
  // In time, but 600 ms after its request.
  p->Faults().Add(MakeFault(FaultKind::LateReply, kPvCmdLoopback, 0, 1, 600));
  EXPECT_EQ(Loopback(), 0u);
  std::vector<RecordedEvent> late = LateReplies();
  ASSERT_EQ(late.size(), 1u);
  EXPECT_EQ(late[0].Value, int32_t(kPvCmdLoopback));
  EXPECT_GE(late[0].Word, 600u);
  EXPECT_LT(late[0].Word, 1000u);
  // After its request's time-out: the request fails; the reply, when it comes during a later
  // request, is said as well (and only it).
  Log().Take();
  p->Faults().Add(MakeFault(FaultKind::LateReply, kPvCmdLoopback, 0, 1, 1000 + 300));
  EXPECT_EQ(Loopback(), kPvTimeout);
  EXPECT_TRUE(LateReplies().empty());
  // Once the probe has sent the late reply, requests until one gets its answer.
  for (int i = 0; i < 5000 && p->Stats().HeldBack; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(p->Stats().HeldBack, 0u);
  uint32_t id = 0, jtag = kPvTimeout;
  for (int attempt = 0; attempt < 5 && jtag == kPvTimeout; ++attempt) jtag = PvJtagReset(&id);
  ASSERT_EQ(jtag, 0u) << "the link never came back";
  late = LateReplies();
  ASSERT_EQ(late.size(), 1u);
  EXPECT_EQ(late[0].Value, int32_t(kPvCmdLoopback));
  EXPECT_GE(late[0].Word, 1300u);
  EXPECT_EQ(Loopback(), 0u);
  EXPECT_EQ(LateReplies().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Forms, LateReply, testing::Values(3u, 2u),
                         [](const testing::TestParamInfo<uint32_t>& I) {
                           return std::string(I.param == 3 ? "Bulk" : "SharedRings");
                         });

TEST_F(Protocol, SeventhUnansweredRequestFillsTheTransmitRing) {
  auto* p = AddProbe("drv", 2);
  Init();
  ASSERT_EQ(PvOpenDeviceByIndex(0), 0u);
  const uint32_t delivered = static_cast<uint32_t>(Requests(p).size());
  p->Faults().Add(MakeFault(FaultKind::StuckTxRing, -1, delivered, -1));
  for (int i = 0; i < 7; ++i) EXPECT_EQ(PvLedControl(0), kPvTimeout) << i;
  EXPECT_EQ(PvLedControl(0), kPvTxFull);
  EXPECT_EQ(PvCloseDevice(), 0u);
  p->Faults().Clear();
  // Opened anew, the rings start empty.
  EXPECT_EQ(PvOpenDeviceBySerialNr(-1), 0u);
  EXPECT_EQ(PvLedControl(0), 0u);
}

TEST_F(Protocol, BulkProbeThatStopsReadingFillsTheTransmitRingAtLast) {
  // The writer thread blocks once the socket is full; then the ring fills behind it.
  auto* p = AddProbe("a");
  Init();
  ASSERT_EQ(PvOpenDeviceByIndex(0), 0u);
  mirkapi_testing::SetTimeouts(20, 1, 100);  // hundreds of requests go unanswered
  const uint32_t delivered = static_cast<uint32_t>(Requests(p).size());
  p->Faults().Add(MakeFault(FaultKind::StuckTxRing, -1, delivered, -1));
  uint32_t st = 0;
  int sent = 0;
  for (; sent < 5000 && st != kPvTxFull; ++sent) {
    st = PvLedControl(0);
    // (A request the probe had taken before it stopped may still be answered.)
    ASSERT_TRUE(st == kPvTimeout || st == kPvTxFull || (st == 0 && sent < 2)) << st;
  }
  EXPECT_EQ(st, kPvTxFull);
  // Once the probe reads again, the replies of all those requests come late and are
  // dropped; the next request gets its own.
  p->Faults().Clear();
  for (int i = 0; i < 1000 && (st = PvLedControl(1)) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(st, 0u);
  mirkapi_testing::SetTimeouts(2000, 300, 100);
  uint8_t echo[4] = {1, 2, 3, 4};
  EXPECT_EQ(PvLoopback(4, echo), 0u);
  EXPECT_EQ(echo[3], 4);
}

TEST_F(Protocol, OpenBySerialReports1820WhenTheLinkFailedDuringTheOpen) {
  auto* p = AddProbe("a");
  Init();
  // The device-information mail (the second mail of the open) gets no answer: the open
  // itself goes on, but the link is marked failed.
  p->Faults().Add(MakeFault(FaultKind::LoseReply, kPvCmdMail, 1));
  EXPECT_EQ(PvOpenDeviceBySerialNr(-1), kPvLinkFailed);
  int32_t index;
  EXPECT_EQ(PvGetDeviceIndex(&index), kPvNotOpen);
  EXPECT_EQ(PvOpenDeviceBySerialNr(-1), 0u);
}

TEST_F(Protocol, OldProtocolVersionGives1153) {
  AddProbe("a", 3, [](pvsim::ProbeModel& m) { m.ProtocolVersion = 0x100; });
  Init();
  EXPECT_EQ(PvOpenDeviceBySerialNr(-1), kPvOldProtocol);
  int32_t index;
  EXPECT_EQ(PvGetDeviceIndex(&index), kPvNotOpen);
  EXPECT_EQ(PvOpenDeviceByIndex(0), 0u);  // the plain open does not judge the version
}

TEST_F(Protocol, AnyProbeWithTwoAttachedGives1417AndDuplicateSerialGives85) {
  AddProbe("a", 3, [](pvsim::ProbeModel& m) { m.Serial = 77; });
  AddProbe("b", 3, [](pvsim::ProbeModel& m) { m.Serial = 77; });
  AddProbe("c", 2, [](pvsim::ProbeModel& m) { m.Serial = 78; });
  Init();
  int32_t index;
  EXPECT_EQ(PvOpenDeviceBySerialNr(-1), kPvAmbiguous);
  EXPECT_EQ(PvGetDeviceIndex(&index), kPvNotOpen);
  EXPECT_EQ(PvOpenDeviceBySerialNr(77), kPvDuplicateSerial);
  EXPECT_EQ(PvGetDeviceIndex(&index), kPvNotOpen);
  EXPECT_EQ(PvOpenDeviceBySerialNr(79), kPvNoProbe);
  ASSERT_EQ(PvOpenDeviceBySerialNr(78), 0u);
  PvDeviceInfo info;
  ASSERT_EQ(PvGetDeviceInfo(&info), 0u);
  EXPECT_EQ(info.Serial, 78u);
}

TEST_F(Protocol, RepliesThatMisstateTheirLengthAreCutToWhatArrived) {
  auto* p = AddProbe("a");
  Init();
  OpenFirst(p);
  uint8_t data[16];
  memset(data, 0x33, sizeof data);
  // The header claims 16 payload bytes, the transfer carries 4 + 6.
  p->Faults().Add(MakeFault(FaultKind::TruncatedReply, kPvCmdLoopback, 0, 1, 10));
  uint8_t out[16];
  memset(out, 0x33, sizeof out);
  EXPECT_EQ(PvLoopback(16, out), kPvLinkFailed);  // six of the sixteen bytes came back
  // A reply longer than asked is cut to the caller's variable.
  p->Faults().Add(MakeFault(FaultKind::OverlongReply, kPvCmdOciGetPC, 0, 1, 1028));
  uint16_t pcAndGuard[2] = {0, 0xBEEF};
  EXPECT_EQ(PvOciGetPC(&pcAndGuard[0]), 0u);
  EXPECT_EQ(pcAndGuard[1], 0xBEEF);
  // A transfer longer than any packet is no reply; the link stays usable.
  p->Faults().Add(MakeFault(FaultKind::OverlongReply, kPvCmdLed, 0, 1, 2000));
  EXPECT_EQ(PvLedControl(0), kPvTimeout);
  EXPECT_EQ(PvLedControl(0), 0u);
}

TEST_F(Protocol, ShortDeviceVersionReplyIsClamped) {
  auto* p = AddProbe("a", 3, [](pvsim::ProbeModel& m) { m.Updater().LorVersion = 0x150; });
  Init();
  p->Faults().Add(MakeFault(FaultKind::ShortReply, kPvCmdMail, 0, 1, 10));
  ASSERT_EQ(PvOpenDeviceByIndex(0), 0u);
  PvDeviceInfo info;
  ASSERT_EQ(PvGetDeviceInfo(&info), 0u);
  EXPECT_STREQ(info.Version, "20000000 00:00");  // no text: the date form
  PvCloseDevice();
  ASSERT_EQ(PvOpenDeviceByIndex(0), 0u);
  ASSERT_EQ(PvGetDeviceInfo(&info), 0u);
  EXPECT_STREQ(info.Version, "V2.14");
}

TEST_F(Protocol, FailedReadLeavesTheLinkFailedUntilReopened) {
  auto* p = AddProbe("a");
  Init();
  OpenFirst(p);
  p->Faults().Add(MakeFault(FaultKind::FailedRead, kPvCmdLed));
  EXPECT_EQ(PvLedControl(0), kPvNotOpen);
  EXPECT_NE(PvLedControl(0), 0u);
  PvCloseDevice();
  ASSERT_EQ(PvOpenDeviceByIndex(0), 0u);
  EXPECT_EQ(PvLedControl(0), 0u);
}

TEST_F(Protocol, DisconnectDuringAnExchangeFailsItAndRemovesTheProbe) {
  auto* p = AddProbe("a");
  Init();
  OpenFirst(p);
  Log().Take();
  p->Faults().Add(MakeFault(FaultKind::Disconnect, kPvCmdJtagReset, 0, 1, 0));
  uint32_t id;
  // The end of the connection is told apart from a time-out, and raised once.
  EXPECT_EQ(PvJtagReset(&id), kPvDeviceLost);
  ASSERT_TRUE(Log().WaitFor(kPvEventRemoved, 1));
  EXPECT_EQ(Log().CountOf(kPvEventLost), 1u);
  EXPECT_EQ(PvLedControl(0), kPvNotOpen);
  int32_t index;
  EXPECT_EQ(PvGetDeviceIndex(&index), kPvNotOpen);
}

TEST_F(Protocol, ProbeHeldByAnotherHostIsListedBusy) {
  auto* p = AddProbe("a");
  AddProbe("b");
  Init();
  p->Faults().Add(MakeFault(FaultKind::Busy, -1, 0, -1));
  PvDeviceEntry entries[10];
  uint32_t count = 10;
  ASSERT_EQ(PvGetDevices(entries, &count), 0u);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(entries[0].Status, kPvBusy);
  EXPECT_EQ(entries[0].Info.Serial, 0xFFFFFFFFu);
  EXPECT_EQ(entries[1].Status, 0u);
  EXPECT_EQ(entries[1].Info.Serial, 0x1000u);
  EXPECT_EQ(std::string(entries[1].PortName), Probes[1]->PortName().substr(0, 39));
  EXPECT_EQ(PvOpenDeviceByIndex(0), kPvBusy);
}

TEST_F(Protocol, DeviceListHonoursTheCountAndMarksTheOpenProbe) {
  AddProbe("a");
  AddProbe("b");
  Init();
  PvDeviceEntry entries[10];
  uint32_t count = 1;
  ASSERT_EQ(PvGetDevices(entries, &count), 0u);
  EXPECT_EQ(count, 1u);  // only slot 0 is looked at
  ASSERT_EQ(PvOpenDeviceByIndex(1), 0u);
  count = 10;
  ASSERT_EQ(PvGetDevices(entries, &count), 0u);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(entries[0].Status, kPvBusy);
  EXPECT_EQ(entries[1].Status, kPvBusy);
  int32_t index;
  ASSERT_EQ(PvGetDeviceIndex(&index), 0u);
  EXPECT_EQ(index, 1);  // still open
}

TEST_F(Protocol, CloseRequestOnlyOnTheDriverFormWithItsValue) {
  auto* drv = AddProbe("drv", 2);
  auto* bulk = AddProbe("bulk", 3);
  Init();
  PvVersions v{};
  ASSERT_EQ(PvGetVersions(&v), 0u);
  EXPECT_EQ(v.LibraryVersion, 0x0202);
  EXPECT_EQ(v.DriverVersion, 0);
  for (int slot = 0; slot < 2; ++slot) {
    ASSERT_EQ(PvOpenDeviceByIndex(slot), 0u);
    ASSERT_EQ(PvLedControl(1), 0u);
    EXPECT_EQ(PvCloseDeviceEx(0x55), 0u);
  }
  auto closes = [](pvsim::VirtualProbe* p) {
    return p->With([](pvsim::ProbeModel& m) { return m.CloseValues(); });
  };
  EXPECT_EQ(closes(drv), std::vector<uint32_t>{0x55});
  EXPECT_TRUE(closes(bulk).empty());
  ASSERT_EQ(PvGetVersions(&v), 0u);
  EXPECT_EQ(v.DriverVersion, 0x0001);  // low half of the driver's version word
}

TEST_F(Protocol, ConfigurationBlocksRoundTrip) {
  auto* p = AddProbe("a");
  Init();
  OpenFirst(p);
  PvConfigInterface set{1, 4, 4000000, 3, 0, 3, 0};
  ASSERT_EQ(PvSetConfig(reinterpret_cast<const PvConfigBlock*>(&set), sizeof set), 0u);
  PvConfigBlock block{};
  block.Id = 1;
  uint32_t size = sizeof block;
  ASSERT_EQ(PvGetConfig(&block, &size), 0u);
  EXPECT_EQ(size, sizeof set);
  EXPECT_EQ(0, memcmp(&block, &set, sizeof set));
  uint32_t value = 0;
  EXPECT_EQ(PvSdiReadSdiReg(7, &value), 0u);
  EXPECT_EQ(PvSetConfig(nullptr, 0), 0u);
}

TEST_F(Protocol, TargetOperationsSendTheirPacketShapes) {
  auto* p = AddProbe("a");
  Init();
  OpenFirst(p);
  std::vector<std::vector<uint8_t>> payloads;
  std::mutex lock;
  p->SetReplyFilter([&](const pvsim::SimPacket& Request, pvsim::ShapedReply&) {
    std::lock_guard<std::mutex> g(lock);
    payloads.push_back(Request.Payload);
  });
  uint32_t word = 0;
  uint8_t in[3] = {0, 0, 0xA5};
  const uint8_t out[2] = {0xFF, 0x01};
  struct Case {
    std::function<uint32_t()> Call;
    uint8_t Command;
    std::vector<uint8_t> Payload;
  };
  const uint8_t trigger[5] = {1, 2, 3, 4, 5};
  const std::vector<Case> cases = {
      {[&] { return PvJtagShift(9, out, in); }, kPvCmdJtagShift, {9, 0, 0, 0, 0xFF, 0x01}},
      {[&] { return PvJtagSetPin(3, 1); }, kPvCmdJtagSetPin, {3, 0, 0, 0, 1}},
      {[&] { return PvSdiCpuResetControl(3, 2); }, kPvCmdSdiCpuResetControl, {3, 0, 2, 0}},
      {[&] { return PvOciSetPC(1, 0x1234); }, kPvCmdOciSetPC, {0x34, 0x12, 1, 0}},
      {[&] { return PvSdiReset(); }, kPvCmdSdiReset, {0, 0, 0, 0}},
      {[&] { return PvSwdReadApReg(1, 2, 3, &word); }, kPvCmdSwdReadApReg, {3, 2, 1, 0}},
      {[&] { return PvEjtagWriteCp0(12, 1, 0x11223344); }, kPvCmdEjtagWriteCp0,
       {12, 1, 0, 0, 0x44, 0x33, 0x22, 0x11}},
      {[&] { return PvSdiClockControl(&word, 7); }, kPvCmdSdiClockControl, {}},
      {[&] { return PvOciWriteTrigger(2, trigger); }, kPvCmdOciWriteTrigger, {2, 1, 2, 3, 4, 5}},
      {[&] { return PvXocdSetBps(115200); }, kPvCmdSetBps, {0x00, 0xC2, 0x01, 0x00}},
      {[&] {
         word = 1000;
         uint32_t samples[256];
         return PvPcSampling(5, &word, samples);
       },
       kPvCmdPcSampling, {5, 0, 0, 0, 0x00, 0x04, 0, 0}},  // 1000 samples ask for 1024 bytes
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    p->With([](pvsim::ProbeModel& m) { m.ClearRecords(); });
    {
      std::lock_guard<std::mutex> g(lock);
      payloads.clear();
    }
    EXPECT_EQ(cases[i].Call(), 0u);
    auto log = Requests(p);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].Command, cases[i].Command);
    std::lock_guard<std::mutex> g(lock);
    ASSERT_EQ(payloads.size(), 1u);
    if (cases[i].Command == kPvCmdSdiClockControl) {
      ASSERT_EQ(payloads[0].size(), 8u);
      EXPECT_EQ(payloads[0][4], 7);
    } else {
      EXPECT_EQ(payloads[0], cases[i].Payload);
    }
  }
  EXPECT_EQ(in[2], 0xA5);  // a 9-bit shift reads 2 bytes, no more
  p->SetReplyFilter(nullptr);
  // A register reply with only the count and register words is no value.
  p->Faults().Add(MakeFault(FaultKind::ShortReply, kPvCmdSdiReadSdiReg, 0, 1, 8));
  uint32_t value = 0;
  EXPECT_EQ(PvSdiReadSdiReg(4, &value), kPvLinkFailed);
}

// A request whose answer has a fixed size fails when the probe answers fewer bytes (here
// half of them): what the reply left out is no register, word or pin level of the target,
// whatever the caller's variable or the library's marker held. The next request is answered.
TEST_F(Protocol, EveryFixedSizeReplyThatComesShortFails) {
  auto* p = AddProbe("a");
  Init();
  OpenFirst(p);
  p->With([](pvsim::ProbeModel& m) { m.Sparse()->SetQcaReply(std::vector<uint8_t>(16, 0x5A)); });
  uint32_t word = 0, words[4] = {};
  uint16_t half = 0;
  uint8_t byte = 0, shifted[2] = {}, identity[16] = {};
  const uint8_t tdi[2] = {0xFF, 0x01};
  const uint32_t numbers[2] = {0, 1};
  uint32_t list[5] = {2, 0, 0, 1, 0};
  uint8_t echo[16];
  struct Case {
    uint8_t Command;
    std::function<uint32_t()> Call;
  };
  const std::vector<Case> cases = {
      {kPvCmdJtagReset, [&] { return PvJtagReset(&word); }},
      {kPvCmdJtagGetPin, [&] { return PvJtagGetPin(1, &byte); }},
      {kPvCmdJtagShift, [&] { return PvJtagShift(9, tdi, shifted); }},
      {kPvCmdSdiReadSdiReg, [&] { return PvSdiReadSdiReg(4, &word); }},
      {kPvCmdSdiReadCpuReg, [&] { return PvSdiReadCpuReg(1, &word); }},
      {kPvCmdSdiReadCpuReg, [&] { return PvSdiReadCpuRegList(reinterpret_cast<PvRegList*>(list)); }},
      {kPvCmdSdiClockControl, [&] { return PvSdiClockControl(&word, 7); }},
      {kPvCmdOciReadId, [&] { return PvOciReadId(0, &word); }},
      {kPvCmdOciStatus, [&] { return PvOciStatus(&word); }},
      {kPvCmdOciGetPC, [&] { return PvOciGetPC(&half); }},
      {kPvCmdSwdReadApReg, [&] { return PvSwdReadApReg(0, 0, 3, &word); }},
      {kPvCmdSwdAction, [&] { return PvSwdAction(kPvSwdActionStickyFlags, 0, &word); }},
      {kPvCmdEjtagReadJtag, [&] { return PvEjtagReadJtag(1, &word); }},
      {kPvCmdEjtagReadCp0, [&] { return PvEjtagReadCp0(12, 0, &word); }},
      {kPvCmdEjtagReadCpuReg, [&] { return PvEjtagReadCpuReg(29, &word); }},
      {kPvCmdEjtagReadCpuRegs, [&] { return PvEjtagReadCpuRegs(4, words); }},
      {kPvCmdXocdReadJtag, [&] { return PvXocdReadJtag(1, &word); }},
      {kPvCmdXocdReadGeneralRegs, [&] { return PvXocdReadGeneralRegs(words, numbers, 2); }},
      {kPvCmdXocdReadSpecialRegs, [&] { return PvXocdReadSpecialRegs(words, numbers, 2); }},
      {kPvCmdXocdReadWindowRegs, [&] { return PvXocdReadWindowRegs(words, 4); }},
      {kPvCmdQcaCtlSpi, [&] { return PvQcaCtlSpi(2, 0, 0, identity, sizeof identity); }},
      {kPvCmdLoopback, [&] { return PvLoopback(sizeof echo, echo); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.Command));
    p->Faults().Add(MakeFault(FaultKind::ShortReply, c.Command));
    EXPECT_EQ(c.Call(), kPvLinkFailed);
    EXPECT_EQ(c.Call(), 0u);
  }
  // The version asked at the open: half of it names no protocol version.
  PvCloseDevice();
  p->Faults().Add(MakeFault(FaultKind::ShortReply, kPvCmdVersion));
  EXPECT_EQ(PvOpenDeviceByIndex(0), kPvLinkFailed);
  EXPECT_EQ(PvOpenDeviceByIndex(0), 0u);
}

TEST_F(Protocol, EveryOperationNeedsAnOpenProbe) {
  AddProbe("a");
  Init();
  uint32_t word = 0x1234;
  uint8_t byte = 0;
  uint16_t half = 0;
  uint8_t buf[8] = {};
  PvRegList list{1, {{0, 0}}};
  const uint32_t regs[1] = {0};
  const std::vector<std::function<uint32_t()>> calls = {
      [&] { return PvJtagReset(&word); }, [&] { return PvJtagSetPin(1, 1); },
      [&] { return PvJtagGetPin(1, &byte); }, [&] { return PvJtagGotoState(1); },
      [&] { return PvJtagShift(9, buf, buf); }, [&] { return PvSdiReset(); },
      [&] { return PvSdiReadSdiRegList(&list); }, [&] { return PvSdiWriteSdiReg(1, 2); },
      [&] { return PvSdiReadMem(0, buf, 4); }, [&] { return PvSdiWriteMem(0, buf, 4); },
      [&] { return PvSdiClockControl(&word, 1); }, [&] { return PvOciGetPC(&half); },
      [&] { return PvOciWriteTrigger(0, buf); }, [&] { return PvSwdReadApReg(0, 0, 0, &word); },
      [&] { return PvSwdAction(1, 2, &word); }, [&] { return PvEjtagReadCp0(1, 2, &word); },
      [&] { return PvEjtagReadCpuRegs(2, reinterpret_cast<uint32_t*>(buf)); },
      [&] { return PvXocdReadGeneralRegs(&word, regs, 1); }, [&] { return PvXocdSetBps(9600); },
      [&] { return PvPcSampling(0, &word, &word); }, [&] { return PvQcaCtlSpi(1, 2, 3, buf, 8); },
      [&] { return PvLedControl(1); }, [&] { return PvLoopback(4, buf); },
      [&] { return PvSetConfig(nullptr, 0); },
  };
  for (size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i](), kPvNotOpen) << i;
  uint32_t sdi = 0;
  EXPECT_EQ(PvSdiReadSdiReg(1, &sdi), kPvNotOpen);
  EXPECT_EQ(sdi, 0xDEADBEEFu);  // written even on failure
}

TEST_F(Protocol, SecondInitKeepsOneWatcher) {
  AddProbe("a");
  Init();
  Init();
  ASSERT_TRUE(Log().WaitFor(kPvEventArrived, 1));
  AddProbe("b");
  ASSERT_TRUE(Log().WaitFor(kPvEventArrived, 2));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(Log().CountOf(kPvEventArrived), 2u);
  PvDeviceEntry entries[10];
  uint32_t count = 10;
  ASSERT_EQ(PvGetDevices(entries, &count), 0u);
  EXPECT_EQ(count, 2u);
}

}  // namespace
