// The debug monitor's mailbox exchange against a target program that serves it: the
// virtual probe's target with a small monitor behind its mailbox.
#include <atomic>
#include <map>

#include "Clock.h"
#include "EventRecorder.h"
#include "Faults.h"
#include "PvProtocol.h"
#include "TargetFixture.h"

using pvsim::MemSpace;

namespace {
// Tests debug monitor reads and writes against a simulated target that answers each mailbox
// command from inside its own memory write. The fixture plants the mailbox and a 64-byte pattern,
// then marks the CPU as running. Each test issues map reads or writes and compares the returned
// bytes and DebugMonitor's state with what the target recorded. Symbol lookup, CPU hooks and
// one-shot failure flags steer the exchange into refusal, time-out or direct access. A separate
// test at the end swaps the window hooks to check how the view is opened and when it is redrawn.
constexpr uint32_t kMailbox = 0x20001000;
constexpr uint32_t kKickDesc = 0x20001100;
constexpr uint32_t kKickReg = 0x40000010;

// The target program's side: whenever the debugger writes a command into the mailbox, the
// monitor carries it out on the target's memory and answers.
class MonitorTarget : public pvsim::SparseTarget {
 public:
  // Serving happens inside the debugger's own write, so the answer is already in memory when the
  // debugger next reads the mailbox.
  uint32_t WriteMemory(MemSpace Space, uint32_t Address, const uint8_t* Data, uint32_t Length,
                       uint32_t Width) override {
    // The store comes first because Serve reads the command back out of memory.
    const uint32_t done = SparseTarget::WriteMemory(Space, Address, Data, Length, Width);
    // True when the write covers the command byte at offset 1. A 28-byte write at 0x20001000 ends
    // at 0x2000101C and is served; a one-byte write there ends at 0x20001001 and is not.
    if (Space == MemSpace::Swd && Address <= kMailbox + 1 && Address + Length > kMailbox + 1)
      Serve();
    if (Space == MemSpace::Swd && Address == kKickReg) ++Kicks;
    return done;
  }
  // Byte 0 is the tick, 1 the command, 2 the status, 3 the length; the address is at 8 and up to
  // 16 data bytes start at 12, hence the 28 bytes peeked. The answer is loaded straight into
  // memory, not through WriteMemory, so it does not trigger another Serve.
  void Serve() {
    auto& m = Memory(MemSpace::Swd);
    std::vector<uint8_t> box = m.Peek(kMailbox, 28);
    // A silent monitor leaves the command pending and the tick unmoved, and the request is not
    // counted in Pieces.
    if (box[1] == 0 || Silent) return;
    const uint32_t length = box[3];
    uint32_t address;
    std::memcpy(&address, &box[8], 4);
    Pieces.push_back(length);
    if (box[1] == 1)
      m.Load(kMailbox + 12, m.Peek(address, length));
    else
      m.Load(address, std::vector<uint8_t>(box.begin() + 12, box.begin() + 12 + length));
    // Moves the tick (255 wraps to 0), clears the command and sets status 1 for success. With
    // FailNext the data has still been moved; only the status says 0, and only for this one
    // request.
    const uint8_t answer[3] = {uint8_t(box[0] + 1), 0, uint8_t(FailNext ? 0 : 1)};
    FailNext = false;
    m.Load(kMailbox, answer, 3);
  }
  std::vector<uint32_t> Pieces;
  int Kicks = 0;
  bool Silent = false;
  bool FailNext = false;
};

// Read by the symbol lookup, which captures nothing. SetUp clears it, so a kick set up by one test
// does not reach the next.
bool HaveKick = false;

class MonitorTest : public TargetTest {
 protected:
  void SetUp() override {
    TargetTest::SetUp();
    HaveKick = false;
    TargetSeams.GetSymbolAddress = [](const char* Name, int Mode, CpuLocation* Out) {
      EXPECT_EQ(Mode, 2);
      if (std::string(Name) == "ZvDbgMonData") {
        *Out = {1, kMailbox};
        return 2;
      }
      if (std::string(Name) == "ZvDbgMonKick" && HaveKick) {
        *Out = {1, kKickDesc};
        return 2;
      }
      return 0;
    };
    // The raw pointer is taken before ownership moves to the probe; it is what WithMonitor hands
    // to the tests.
    auto target = std::make_unique<MonitorTarget>();
    Monitor = target.get();
    StartProbe("pvsim0", std::move(target));
    Connect();
    Probes[0]->With([](pvsim::ProbeModel& m) {
      auto& t = static_cast<MonitorTarget&>(m.Target());
      // The tick starts at 5 with no command pending, so one served request leaves it at 6.
      t.Memory(MemSpace::Swd).Load(kMailbox, {5, 0, 0, 0});
      std::vector<uint8_t> data(64);
      for (int i = 0; i < 64; ++i) data[i] = uint8_t(0x40 + i);
      t.Memory(MemSpace::Swd).Load(0x20002000, data);
    });
    DebugMonitorNotify(nullptr, kPollSymbolsLoaded);
    CpuHooks.CpuRunning = 1;
  }
  // Runs Fn on the target inside the probe's With. The plain auto return type gives results back
  // by value, so a returned Pieces is a copy.
  template <typename F>
  auto WithMonitor(F&& Fn) {
    return Probes[0]->With([&](pvsim::ProbeModel&) { return Fn(*Monitor); });
  }
  MonitorTarget* Monitor = nullptr;
};

TEST_F(MonitorTest, ReadsRunInPiecesOfSixteen) {
  uint8_t buffer[40];
  EXPECT_TRUE(DebugMonitorMapRead(1, 0x20002000, buffer, 40));
  // A piece holds at most 16 bytes: 40 is split into 16, 16 and 8.
  EXPECT_EQ(WithMonitor([](MonitorTarget& t) { return t.Pieces; }),
            (std::vector<uint32_t>{16, 16, 8}));
  for (int i = 0; i < 40; ++i) ASSERT_EQ(buffer[i], 0x40 + i) << i;
  EXPECT_TRUE(DebugMonitor.MonitorRunning);
  EXPECT_EQ(DebugMonitor.Kick.Space, 0);
  EXPECT_EQ(WithMonitor([](MonitorTarget& t) { return t.Kicks; }), 0);
}

TEST_F(MonitorTest, WritesThroughTheMonitor) {
  uint8_t data[20];
  for (int i = 0; i < 20; ++i) data[i] = uint8_t(i);
  EXPECT_TRUE(DebugMonitorMapWrite(1, 0x20003000, data, 20, 0));
  EXPECT_EQ(WithMonitor([](MonitorTarget& t) { return t.Pieces; }), (std::vector<uint32_t>{16, 4}));
  const auto stored = WithMonitor([](MonitorTarget& t) { return t.Memory(MemSpace::Swd).Peek(0x20003000, 20); });
  EXPECT_EQ(stored, std::vector<uint8_t>(data, data + 20));
}

TEST_F(MonitorTest, KickAfterEveryRequest) {
  // Set after SetUp has already sent its notification, so the test relies on the kick symbol being
  // looked up at or after the first request.
  HaveKick = true;
  WithMonitor([](MonitorTarget& t) {
    // The descriptor is three words: the register to write, the size in bytes and the value.
    const uint32_t desc[3] = {kKickReg, 4, 0x12345678};
    t.Memory(MemSpace::Swd).Load(kKickDesc, reinterpret_cast<const uint8_t*>(desc), 12);
  });
  uint8_t buffer[20];
  EXPECT_TRUE(DebugMonitorMapRead(1, 0x20002000, buffer, 20));
  EXPECT_EQ(buffer[19], 0x40 + 19);
  // Twenty bytes take two pieces, 16 and 4, and each is followed by one kick.
  EXPECT_EQ(WithMonitor([](MonitorTarget& t) { return t.Kicks; }), 2);
  EXPECT_EQ(WithMonitor([](MonitorTarget& t) { return t.Memory(MemSpace::Swd).Peek32(kKickReg); }),
            0x12345678u);
  EXPECT_EQ(DebugMonitor.KickSize, 4u);
}

TEST_F(MonitorTest, AKickLargerThanAWordKeepsTheMonitorOutOfUse) {
  HaveKick = true;
  WithMonitor([](MonitorTarget& t) {
    // Size 5 exceeds a word. The refusal must come before any request, so Pieces stays empty and
    // the buffer is filled with 0xEE.
    const uint32_t desc[3] = {kKickReg, 5, 1};
    t.Memory(MemSpace::Swd).Load(kKickDesc, reinterpret_cast<const uint8_t*>(desc), 12);
  });
  uint8_t buffer[8];
  EXPECT_FALSE(DebugMonitorMapRead(1, 0x20002000, buffer, 8));
  EXPECT_EQ(buffer[0], 0xEE);
  EXPECT_FALSE(DebugMonitor.MonitorRunning);
  EXPECT_TRUE(WithMonitor([](MonitorTarget& t) { return t.Pieces; }).empty());
}

// The kick's place comes from the target's memory: one whose word would run past the
// highest address is never written, and the monitor stays out of use.
TEST_F(MonitorTest, AKickPastTheHighestAddressKeepsTheMonitorOutOfUse) {
  HaveKick = true;
  WithMonitor([](MonitorTarget& t) {
    // Four bytes from 0xFFFFFFFE would need addresses up to 0x100000001, beyond 32 bits.
    const uint32_t desc[3] = {0xFFFFFFFE, 4, 1};
    t.Memory(MemSpace::Swd).Load(kKickDesc, reinterpret_cast<const uint8_t*>(desc), 12);
  });
  uint8_t buffer[8];
  EXPECT_FALSE(DebugMonitorMapRead(1, 0x20002000, buffer, 8));
  EXPECT_EQ(buffer[0], 0xEE);
  EXPECT_FALSE(DebugMonitor.MonitorRunning);
  EXPECT_TRUE(WithMonitor([](MonitorTarget& t) { return t.Pieces; }).empty());
  for (const auto& r : Accesses(pvsim::AccessOp::MemWrite)) EXPECT_LT(r.Address, 0xFFFFFFF0u) << std::hex << r.Address;
}

// An answer whose data area could not be read is no data: the read fails, its bytes 0xEE.
TEST_F(MonitorTest, AnAnswerWhoseDataCannotBeReadIsNoRead) {
  uint8_t buffer[4];
  ASSERT_TRUE(DebugMonitorMapRead(1, 0x20002000, buffer, 4));
  // The mailbox's head, the look that finds the answer, then the data: that read comes empty.
  pvsim::Fault empty;
  empty.Kind = pvsim::FaultKind::EmptyReply;
  empty.Command = kPvCmdSwdReadMem;
  empty.After = 2;
  Probes[0]->Faults().Add(empty);
  // A filler other than 0xEE shows that the failing read itself overwrote the buffer.
  std::memset(buffer, 0x55, sizeof buffer);
  EXPECT_FALSE(DebugMonitorMapRead(1, 0x20002000, buffer, 4));
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 4), std::vector<uint8_t>(4, 0xEE));
  EXPECT_EQ(WithMonitor([](MonitorTarget& t) { return t.Pieces.size(); }), 2u) << "the request was served";
}

TEST_F(MonitorTest, AfterAHaltTheMonitorMustTickAgain) {
  uint8_t buffer[4];
  EXPECT_TRUE(DebugMonitorMapRead(1, 0x20002000, buffer, 4));
  ASSERT_TRUE(DebugMonitor.MonitorRunning);
  // Halted: straight to memory.
  CpuHooks.CpuRunning = 0;
  ClearAccesses();
  EXPECT_TRUE(DebugMonitorMapRead(1, 0x20002004, buffer, 4));
  EXPECT_EQ(buffer[0], 0x44);
  EXPECT_FALSE(DebugMonitor.MonitorRunning);
  // Still the one piece from before the halt: the direct read did not go through the mailbox.
  EXPECT_EQ(WithMonitor([](MonitorTarget& t) { return t.Pieces.size(); }), 1u);
  // Running again, but the tick has not moved since: no request.
  CpuHooks.CpuRunning = 1;
  EXPECT_FALSE(DebugMonitorMapRead(1, 0x20002000, buffer, 4));
  EXPECT_EQ(buffer[0], 0xEE);
  // The monitor ticks while idle: it is taken up again.
  WithMonitor([](MonitorTarget& t) { t.Memory(MemSpace::Swd).Load(kMailbox, {99}); });
  EXPECT_TRUE(DebugMonitorMapRead(1, 0x20002000, buffer, 4));
  EXPECT_EQ(buffer[0], 0x40);
}

TEST_F(MonitorTest, FailuresAndTimeOuts) {
  uint8_t buffer[4];
  WithMonitor([](MonitorTarget& t) { t.FailNext = true; });
  EXPECT_FALSE(DebugMonitorMapRead(1, 0x20002000, buffer, 4));
  EXPECT_EQ(buffer[0], 0xEE);  // status not 1
  // A bad status fails only that request; the monitor stays in use, unlike after the time-out
  // below.
  EXPECT_TRUE(DebugMonitor.MonitorRunning);
  // A monitor that stops answering: given up after 20 polls and half a second.
  WithMonitor([](MonitorTarget& t) { t.Silent = true; });
  EXPECT_FALSE(DebugMonitorRequest(1, 1, 0x20002000, buffer, 4));
  EXPECT_FALSE(DebugMonitor.MonitorRunning);
}

TEST_F(MonitorTest, UnreachableMemory) {
  uint8_t buffer[4] = {};
  CpuHooks.CpuMemoryAccessible = [] { return false; };
  EXPECT_FALSE(DebugMonitorMapRead(1, 0x20002000, buffer, 4));
  // Memory that cannot be reached at all reads as 0xBB, while a monitor that is present but fails
  // gives 0xEE.
  EXPECT_EQ(buffer[0], 0xBB);
  EXPECT_FALSE(DebugMonitorMapWrite(1, 0x20002000, buffer, 4, 0));
  // The hook is removed so that the next refusal comes from the missing symbols and not from it.
  CpuHooks.CpuMemoryAccessible = nullptr;
  // Running without a monitor in the program.
  TargetSeams.GetSymbolAddress = [](const char*, int, CpuLocation*) { return 0; };
  DebugMonitorNotify(nullptr, kPollSymbolsLoaded);
  EXPECT_FALSE(DebugMonitorMapRead(1, 0x20002000, buffer, 4));
  EXPECT_EQ(buffer[0], 0xBB);
  EXPECT_FALSE(DebugMonitorMapWrite(1, 0x20002000, buffer, 4, 0));
  // Halted, a direct write reports the module's result.
  CpuHooks.CpuRunning = 0;
  EXPECT_TRUE(DebugMonitorMapWrite(1, 0x20002000, buffer, 4, 0));
  ZvConfig.DebugModule = kModuleOci;
  EXPECT_FALSE(DebugMonitorMapWrite(1, 0x20002000, buffer, 4, 0));
}

TEST_F(MonitorTest, ViewLines) {
  uint8_t buffer[4];
  EXPECT_TRUE(DebugMonitorMapRead(1, 0x20002000, buffer, 4));
  char lines[7][64];
  DebugMonitorViewLines(lines);
  EXPECT_STREQ(lines[0], "Cpu.LinkOK: 0");
  EXPECT_STREQ(lines[1], "ZvDbgMonDataAdr: 20001000");
  EXPECT_STREQ(lines[3], "ZvDbgMonKickSize: 0");
  EXPECT_STREQ(lines[5], "ZvDbgMonRunning: 1");
  // SetUp loaded tick 5 and the single 4-byte piece moved it to 6.
  EXPECT_STREQ(lines[6], "ZvDbgMonLastTick: 06");
  // Other poll codes leave the state alone; 3, 4 and 5 reset it.
  DebugMonitorNotify(nullptr, kPollFontChanged);
  EXPECT_TRUE(DebugMonitor.MonitorRunning);
  DebugMonitorNotify(nullptr, kPollOtherModule);
  EXPECT_FALSE(DebugMonitor.MonitorRunning);
  EXPECT_EQ(DebugMonitor.LastTick, 0xF9);
}
}  // namespace

namespace {
TEST(MonitorView, OpensThroughTheWindowLayer) {
  ScopedPrintCapture out;
  ShowDebugMonitor();
  EXPECT_EQ(out.Text(), "ViewCreate failed.\n");
  // Static, so that the hooks below can use them without capturing.
  static int created = 0, activated = 0;
  static bool open = false;
  const DebugMonitorWindowHooks saved = DebugMonitorWindows;
  // Returns false while no window is open, which makes ShowDebugMonitor go on to Create. The first
  // call therefore creates and the second only activates.
  DebugMonitorWindows.Activate = [] {
    if (open) ++activated;
    return open;
  };
  DebugMonitorWindows.Create = [] {
    ++created;
    return open = true;
  };
  ShowDebugMonitor();
  ShowDebugMonitor();
  EXPECT_EQ(created, 1);
  EXPECT_EQ(activated, 1);
  EXPECT_EQ(out.Text(), "ViewCreate failed.\n");
  // The hooks are global, so they are put back for whatever test runs next.
  DebugMonitorWindows = saved;
  uint32_t last = zvclock::TickCountMs();
  // Forced, a redraw is due even though no time has passed; unforced, it is not due right
  // afterwards.
  EXPECT_TRUE(DebugMonitorRedrawDue(true, &last));
  EXPECT_FALSE(DebugMonitorRedrawDue(false, &last));
  // Ages the last redraw by 150 ms instead of sleeping.
  last -= 150;
  EXPECT_TRUE(DebugMonitorRedrawDue(false, &last));
}
}  // namespace
