// Zv4Remote through its exported functions, against a stand-in for Zv4's server built from
// the same pipe transport: what goes on the wire for each operation, the sequence numbers,
// confirms that are short or late, indications, disconnection while waiting, and the
// failures of connecting (no program, a program that ends, bad names, a foreign folder).
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "IpcPipe.h"
#include "TempDir.h"
#include "Zv4Remote.h"
#include "ZvrProtocol.h"

namespace {

using Message = std::vector<uint8_t>;

// Until Done holds (a minute at most, however busy the machine is); Done's last answer.
bool WaitUntil(const std::function<bool()>& Done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!Done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return Done();
}

// The server's side: requests are recorded; Answer decides what goes back (nothing when
// it returns an empty message).
class FakeZv4 {
 public:
  std::function<std::vector<Message>(const Message&)> Answer = [](const Message& M) {
    Message cfm(M.begin(), M.begin() + 8);
    ZvrPutWord(cfm.data(), 0, ZvrWord(M.data(), 0) + 1);
    return std::vector<Message>{cfm};
  };

  bool ConnectsBack = true;  // false: it takes the connect but never opens the reply pipe

  explicit FakeZv4(const char* Name) {
    EXPECT_EQ(IpcInitServer(&Server, reinterpret_cast<uintptr_t>(this), Name, &Callback), 0u);
    Worker = std::thread([this] { Serve(); });
  }
  ~FakeZv4() {
    {
      std::lock_guard<std::mutex> hold(Lock);
      Stop = true;
      Ready.notify_all();
    }
    Worker.join();
    IpcCloseServer(&Server);
    IpcCloseClient(&Reply);
  }
  std::vector<Message> Received() {
    std::lock_guard<std::mutex> hold(Lock);
    return Requests;
  }
  void SetAnswer(std::function<std::vector<Message>(const Message&)> Fn) {
    std::lock_guard<std::mutex> hold(Lock);
    Answer = std::move(Fn);
  }
  // Sends a message of its own (an indication) to the client.
  void SendToClient(const Message& M) { IpcWrite(&Reply, M.data(), uint32_t(M.size())); }

 private:
  static void Callback(uintptr_t User, int State) {
    auto* f = reinterpret_cast<FakeZv4*>(User);
    std::lock_guard<std::mutex> hold(f->Lock);
    f->States.push_back(State);
    f->Ready.notify_all();
  }
  void Serve() {
    for (;;) {
      int state;
      {
        std::unique_lock<std::mutex> hold(Lock);
        Ready.wait(hold, [this] { return Stop || !States.empty(); });
        if (Stop) return;
        state = States.front();
        States.pop_front();
      }
      if (state == kIpcDisconnected) continue;
      uint32_t length = 0;
      const uint8_t* m = IpcGetMessage(&Server, &length);
      if (m) {
        Message msg(m, m + length);
        {
          std::lock_guard<std::mutex> hold(Lock);
          Requests.push_back(msg);
        }
        if (ZvrWord(m, 0) == ZvrConnectReq && ConnectsBack) {
          IpcCloseClient(&Reply);
          IpcOpenClient(&Reply, reinterpret_cast<const char*>(m + 8));
        }
        std::function<std::vector<Message>(const Message&)> answer;
        {
          std::lock_guard<std::mutex> hold(Lock);
          answer = Answer;
        }
        for (const Message& a : answer(msg)) IpcWrite(&Reply, a.data(), uint32_t(a.size()));
      }
      IpcReleaseMessage(&Server);
    }
  }

  IpcServer Server;
  IpcClient Reply;
  std::thread Worker;
  std::mutex Lock;
  std::condition_variable Ready;
  std::deque<int> States;
  std::vector<Message> Requests;
  bool Stop = false;
};

class RemoteClient : public testing::Test {
 protected:
  void SetUp() override {
    chmod(Runtime.Path().c_str(), 0700);
    Env = std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", Runtime.Path().c_str());
    NoProgram = std::make_unique<ScopedEnv>("ZV4_PROGRAM", "/nonexistent/Zv4");
    I = ZvrAllocateInstance();
    ASSERT_NE(I, nullptr);
  }
  void TearDown() override { ZvrCleanupInstance(I); }
  // The requests after the connect, without it.
  static std::vector<Message> After(const std::vector<Message>& All) {
    return All.size() > 1 ? std::vector<Message>(All.begin() + 1, All.end()) : std::vector<Message>{};
  }

  TempDir Runtime;
  std::unique_ptr<ScopedEnv> Env, NoProgram;
  ZvrInstance* I = nullptr;
};

Message Confirm(const Message& Request, uint16_t Status, const Message& Data = {}) {
  Message cfm(Request.begin(), Request.begin() + 8);
  ZvrPutWord(cfm.data(), 0, ZvrWord(Request.data(), 0) + 1);
  cfm[6] = uint8_t(Status), cfm[7] = uint8_t(Status >> 8);
  cfm.insert(cfm.end(), Data.begin(), Data.end());
  return cfm;
}

TEST_F(RemoteClient, EachOperationSendsItsLayoutAndTakesItsConfirm) {
  FakeZv4 zv4("z1");
  zv4.SetAnswer([](const Message& M) -> std::vector<Message> {
    switch (ZvrWord(M.data(), 0)) {
      case ZvrZorvanVersionReq: return {Confirm(M, 0, {'Q', 'Z', 0})};
      case ZvrJtagResetReq: return {Confirm(M, 0, {0x77, 0x04, 0xA0, 0x4B})};
      case ZvrJtagGetPinReq: return {Confirm(M, 0, {1, 0, 0, 0})};
      case ZvrJtagShiftReq: return {Confirm(M, 0, Message(M.begin() + 12, M.end()))};  // echoed
      case ZvrReadReq: return {Confirm(M, 0, {1, 2, 3, 4})};
      case ZvrCfgMemoryMapReq: return {Confirm(M, 87)};
      default: return {Confirm(M, 0)};
    }
  });
  ASSERT_EQ(ZvrConnect(I, "z1", nullptr), 0u);
  char text[100];
  std::memset(text, 'x', sizeof text);
  EXPECT_EQ(ZvrZorvanVersion(I, text), 0u);
  EXPECT_STREQ(text, "QZ");
  EXPECT_EQ(ZvrCfgMemoryMap(I, 2, 0x1000, 0x2000), 87u);
  uint32_t id = 0;
  EXPECT_EQ(ZvrJtagReset(I, &id), 0u);
  EXPECT_EQ(id, 0x4BA00477u);
  uint8_t level = 9;
  EXPECT_EQ(ZvrJtagGetPin(I, 5, &level), 0u);
  EXPECT_EQ(level, 1);
  const uint8_t in[2] = {0xAB, 0x0C};
  uint8_t out[2] = {};
  EXPECT_EQ(ZvrJtagShift(I, 12, in, out), 0u);
  EXPECT_EQ(out[0], 0xAB);
  EXPECT_EQ(out[1], 0x0C);
  uint8_t data16[16] = {};
  EXPECT_EQ(ZvrWrite(I, 0x20000000, data16, 16), 0u);
  uint8_t four[4] = {};
  EXPECT_EQ(ZvrRead(I, 0x100, four, 4), 0u);
  EXPECT_EQ(four[3], 4);
  EXPECT_EQ(ZvrCfgLoadFile(I, "/x/y.elf", 1, 0x200), 0u);
  EXPECT_EQ(ZvrCfgLoadFileEx(I, nullptr, 0, 0, 0), 0u);
  EXPECT_EQ(ZvrCat(I, "in log", "out.html"), 0u);
  EXPECT_EQ(ZvrCpuRun(I, 0xFFFFFFFF), 0u);

  const std::vector<Message> sent = After(zv4.Received());
  struct Expect {
    uint32_t Id, Length;
  };
  const Expect expected[] = {{ZvrZorvanVersionReq, 8}, {ZvrCfgMemoryMapReq, 20}, {ZvrJtagResetReq, 8},
                             {ZvrJtagGetPinReq, 12},   {ZvrJtagShiftReq, 14},    {ZvrWriteReq, 28},
                             {ZvrReadReq, 16},         {ZvrCfgLoadFileReq, 29},  {ZvrCfgLoadFileReq, 20},
                             {ZvrCatReq, 528},         {ZvrCpuRunReq, 12}};
  ASSERT_EQ(sent.size(), std::size(expected));
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(ZvrWord(sent[i].data(), 0), expected[i].Id) << i;
    EXPECT_EQ(sent[i].size(), expected[i].Length) << i;
    EXPECT_EQ(sent[i][5] | sent[i][6] | sent[i][7], 0) << "spare and Status are 0 in requests";
  }
  EXPECT_EQ(ZvrWord(sent[7].data(), 8), 1u);
  EXPECT_EQ(ZvrWord(sent[7].data(), 16), 0xFFu) << "ZvrCfgLoadFile's Flags";
  EXPECT_STREQ(reinterpret_cast<const char*>(sent[7].data() + 20), "/x/y.elf");
  EXPECT_STREQ(reinterpret_cast<const char*>(sent[9].data() + 8), "in log");
  EXPECT_STREQ(reinterpret_cast<const char*>(sent[9].data() + 8 + 260), "out.html");
  EXPECT_EQ(ZvrWord(sent[10].data(), 8), 0xFFFFFFFFu);
}

TEST_F(RemoteClient, SequenceNumbersSkipZeroAndConfirmsGoToTheirRequests) {
  FakeZv4 zv4("z2");
  static std::atomic<uint32_t> lastState{0};
  static std::atomic<uint8_t> lastPercent{0};
  ASSERT_EQ(ZvrConnect(I, "z2",
                       [](ZvrInstance*, uint32_t State, uint8_t Percent) {
                         lastState = State;
                         lastPercent = Percent;
                       }),
            0u);
  for (int i = 0; i < 300; ++i) ASSERT_EQ(ZvrCpuStop(I), 0u) << i;
  const std::vector<Message> all = zv4.Received();
  ASSERT_EQ(all.size(), 301u);
  for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i][4], uint8_t(i % 255 + 1)) << i;

  // An indication (Seq 0) reaches the callback; a confirm of no request is dropped; a
  // short confirm gives only what arrived.
  Message ind(16, 0);
  ZvrPutWord(ind.data(), 0, ZvrProgressInd);
  ZvrPutWord(ind.data(), 8, 4);
  ind[12] = 42;
  zv4.SendToClient(ind);
  Message stray = Confirm(Message{31, 0, 0, 0, 200, 0, 0, 0}, 0, {9, 9, 9, 9});
  zv4.SendToClient(stray);
  zv4.SetAnswer([](const Message& M) { return std::vector<Message>{Confirm(M, 0, {1, 2})}; });
  uint8_t buffer[8];
  std::memset(buffer, 0xEE, sizeof buffer);
  EXPECT_EQ(ZvrRead(I, 0, buffer, 8), 13u) << "two bytes of eight: not what was asked";
  EXPECT_EQ(buffer[0], 0xEE) << "nothing copied";
  EXPECT_TRUE(WaitUntil([] { return lastState == 4; })) << lastState;
  EXPECT_EQ(lastPercent, 42);
}

// A confirm is its request's when both its MsgId and its Seq answer it: a late confirm of
// another request that comes round to the same Seq (255 requests later) is not taken for it.
TEST_F(RemoteClient, AConfirmIsMatchedByItsMessageIdAndSequence) {
  FakeZv4 zv4("z5");
  ASSERT_EQ(ZvrConnect(I, "z5", nullptr), 0u);
  zv4.SetAnswer([](const Message& M) {
    Message other = Confirm(M, 0, {9, 9, 9, 9});
    ZvrPutWord(other.data(), 0, ZvrCpuStopCfm);  // another request's confirm, this Seq
    return std::vector<Message>{other, Confirm(M, 0, {1, 2, 3, 4})};
  });
  uint8_t four[4] = {};
  ASSERT_EQ(ZvrRead(I, 0x100, four, 4), 0u);
  EXPECT_EQ(four[0], 1) << "the confirm of another request was taken";
  EXPECT_EQ(four[3], 4);
}

TEST_F(RemoteClient, ADisconnectionEndsTheWaitingRequestWith995AndTellsZv4ToQuit) {
  FakeZv4 zv4("z3");
  ASSERT_EQ(ZvrConnect(I, "z3", nullptr), 0u);
  zv4.SetAnswer([](const Message&) { return std::vector<Message>{}; });  // never answers
  uint32_t result = 0;
  const size_t before = zv4.Received().size();
  std::thread waiting([&] { result = ZvrCpuStop(I); });
  // The request has reached Zv4 (which does not answer): the client waits for the answer.
  EXPECT_TRUE(WaitUntil([&] { return zv4.Received().size() > before; }));
  ZvrDisconnect(I, 0);
  waiting.join();
  EXPECT_EQ(result, 995u);
  // Without the per-user store the library's flags are 1: the quit flag goes with every
  // disconnection.
  std::vector<Message> all;
  WaitUntil([&] { return (all = zv4.Received()).size() >= 3; });
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(ZvrWord(all[2].data(), 0), uint32_t(ZvrDisconnectMsg));
  EXPECT_EQ(all[2].size(), 12u);
  EXPECT_EQ(ZvrWord(all[2].data(), 8), 1u);

  EXPECT_EQ(ZvrCpuStop(I), 233u) << "not connected";
  zv4.SetAnswer([](const Message& M) { return std::vector<Message>{Confirm(M, 0)}; });
  ASSERT_EQ(ZvrConnect(I, "z3", nullptr), 0u) << "the same instance connects again";
}

// A request whose confirm does not come within the library's time-out (a minute) fails with
// 258 for its client, and Zv4 is told so at once: the cancellation carries the request's Seq,
// so that Zv4, busy meanwhile, never carries the request out later. A request answered in
// time is not cancelled.
TEST_F(RemoteClient, ARequestThatTimedOutIsCancelledInZv4) {
  FakeZv4 zv4("z4");
  ASSERT_EQ(ZvrConnect(I, "z4", nullptr), 0u);
  zv4.SetAnswer([](const Message&) { return std::vector<Message>{}; });  // busy: never answers
  const uint32_t word = 0x12345678;
  EXPECT_EQ(ZvrWrite(I, 0x20000000, &word, 4), 258u);
  std::vector<Message> all;
  ASSERT_TRUE(WaitUntil([&] { return (all = zv4.Received()).size() >= 3; })) << "no cancellation came";
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(ZvrWord(all[1].data(), 0), uint32_t(ZvrWriteReq));
  EXPECT_EQ(ZvrWord(all[2].data(), 0), uint32_t(ZvrCancelMsg));
  EXPECT_EQ(all[2].size(), 8u);
  EXPECT_EQ(all[2][4], all[1][4]) << "the cancellation names the write's Seq";
  zv4.SetAnswer([](const Message& M) { return std::vector<Message>{Confirm(M, 0)}; });
  EXPECT_EQ(ZvrCpuStop(I), 0u);
  EXPECT_EQ(zv4.Received().size(), 4u) << "an answered request was cancelled";
}

TEST_F(RemoteClient, NullOrUnconnectedInstancesAndSizesOverTheLimitFailWithoutSending) {
  char text[100] = "untouched";
  uint8_t buffer[4100] = {};
  uint32_t id = 0;
  uint8_t level = 0;
  EXPECT_EQ(ZvrConnect(nullptr, "x", nullptr), 6u);
  EXPECT_EQ(ZvrZorvanVersion(nullptr, text), 6u);
  EXPECT_EQ(ZvrRead(nullptr, 0, buffer, 4), 6u);
  EXPECT_EQ(ZvrJtagReset(nullptr, &id), 6u);
  EXPECT_EQ(ZvrLoadFlash(nullptr), 6u);
  ZvrDisconnect(nullptr, 1);
  ZvrCleanupInstance(nullptr);

  EXPECT_EQ(ZvrZorvanVersion(I, text), 233u);
  EXPECT_STREQ(text, "untouched");
  EXPECT_EQ(ZvrJtagGetPin(I, 1, &level), 233u);
  EXPECT_EQ(ZvrRead(I, 0, buffer, 4097), 87u);
  EXPECT_EQ(ZvrWrite(I, 0, buffer, 4085), 87u) << "one message carries 4084 bytes";
  EXPECT_EQ(ZvrCfgLoadFile(I, std::string(260, 'p').c_str(), 0, 0), 87u);
  EXPECT_EQ(ZvrCat(I, std::string(300, 'p').c_str(), "out"), 87u);
  EXPECT_EQ(ZvrJtagShift(I, 0, buffer, buffer), 87u);
}

TEST_F(RemoteClient, ConnectingFailsWithTheReasonAndLeavesNothingRunning) {
  // Nobody serves the pipe and Zv4 cannot be started: the start's error.
  EXPECT_EQ(ZvrConnect(I, "none", nullptr), 2u);
  // A program that ends before its pipe appears.
  {
    ScopedEnv program("ZV4_PROGRAM", "/bin/true");
    EXPECT_EQ(ZvrConnect(I, "none", nullptr), 1067u);
  }
  EXPECT_EQ(ZvrConnect(I, "a/b", nullptr), 123u);
  EXPECT_EQ(ZvrConnect(I, std::string(120, 'n').c_str(), nullptr), 206u);
  // The reply pipe's server is gone again: its name can be served by another.
  IpcServer reply;
  EXPECT_EQ(IpcInitServer(&reply, 0, "rnone", +[](uintptr_t, int) {}), 0u);
  IpcCloseServer(&reply);
  // A pipe folder that is not the user's own with mode 0700.
  const std::string folder = Runtime.Path() + "/zv4";
  ASSERT_EQ(chmod(folder.c_str(), 0750), 0);
  EXPECT_EQ(ZvrConnect(I, "none", nullptr), 5u);
}

// A thread the system cannot give (its stack cannot be mapped): the connect fails with the
// reason instead of throwing through the C function, and connects once threads come again.
TEST_F(RemoteClient, AThreadTheSystemCannotGiveFailsTheConnect) {
  FakeZv4 zv4("zt");
  pthread_attr_t original, huge;
  ASSERT_EQ(pthread_getattr_default_np(&original), 0);
  ASSERT_EQ(pthread_attr_init(&huge), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&huge, size_t(1) << 50), 0);  // beyond the address space
  ASSERT_EQ(pthread_setattr_default_np(&huge), 0);
  const uint32_t refused = ZvrConnect(I, "zt", nullptr);
  ASSERT_EQ(pthread_setattr_default_np(&original), 0);
  pthread_attr_destroy(&huge);
  pthread_attr_destroy(&original);
  EXPECT_NE(refused, 0u);
  EXPECT_EQ(ZvrCpuStop(I), 233u) << "not connected";
  ASSERT_EQ(ZvrConnect(I, "zt", nullptr), 0u);
  EXPECT_EQ(ZvrCpuStop(I), 0u);
}

// An instance cleaned up from its own progress callback is freed once its thread is done
// with it, not under it (AddressSanitizer sees a use after free otherwise).
TEST_F(RemoteClient, AnInstanceCleanedUpFromItsCallbackOutlivesTheCallback) {
  FakeZv4 zv4("zc");
  static std::atomic<bool> called{false};
  ASSERT_EQ(ZvrConnect(I, "zc",
                       [](ZvrInstance* Self, uint32_t, uint8_t) {
                         ZvrCleanupInstance(Self);
                         called = true;
                       }),
            0u);
  Message ind(16, 0);
  ZvrPutWord(ind.data(), 0, ZvrProgressInd);
  zv4.SendToClient(ind);
  EXPECT_TRUE(WaitUntil([] { return called.load(); }));
  I = nullptr;  // freed by its thread
}

// A Zv4 that goes away before it connects back ends the connect at once with the reason,
// not at the confirm's time-out: the one the library started (it ended: 1067), and one
// that already served the pipe (it closed its end: 995). The test's time limit stands for
// the time-out this must not reach.
TEST_F(RemoteClient, AZv4ThatGoesAwayBeforeItConnectsBackEndsTheConnectAtOnce) {
  uint32_t error = 0;
  const std::string pipe = IpcPipePath("gone", &error);
  ASSERT_FALSE(pipe.empty()) << error;
  struct Case {
    const char* Name;
    const char* Body;  // Python, after the pipe's path is in p
  };
  const Case cases[] = {
      {"takes the connect, then ends",
       "s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)\ns.bind(p)\ns.listen(1)\n"
       "c, _ = s.accept()\nc.recv(8200)\n"},
      {"serves the pipe, then ends without taking the connect",
       "s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)\ns.bind(p)\ns.listen(1)\n"},
      {"ends with a bad argument", "sys.exit(2)\n"},
  };
  for (const Case& c : cases) {
    unlink(pipe.c_str());
    const std::string program = Runtime.Write(
        "fakezv4", std::string("#!") + ZV_PYTHON + "\nimport os, socket, sys\np = os.environ['FAKE_ZV4_PIPE']\n" + c.Body);
    ASSERT_EQ(chmod(program.c_str(), 0700), 0);
    ScopedEnv use("ZV4_PROGRAM", program.c_str()), where("FAKE_ZV4_PIPE", pipe.c_str());
    EXPECT_EQ(ZvrConnect(I, "gone", nullptr), 1067u) << c.Name;
  }

  // A Zv4 that serves the pipe already takes the connect and then closes its end.
  auto zv4 = std::make_unique<FakeZv4>("served");
  zv4->ConnectsBack = false;
  zv4->SetAnswer([](const Message&) { return std::vector<Message>{}; });
  auto connect = std::async(std::launch::async, [this] { return ZvrConnect(I, "served", nullptr); });
  ASSERT_TRUE(WaitUntil([&] { return zv4->Received().size() == 1; }));
  zv4.reset();
  EXPECT_EQ(connect.get(), 995u);
  // Nothing is left: the instance connects again to a Zv4 that answers.
  FakeZv4 again("served");
  EXPECT_EQ(ZvrConnect(I, "served", nullptr), 0u);
}

}  // namespace
