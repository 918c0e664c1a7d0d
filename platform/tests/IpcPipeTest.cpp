// The remote-control pipes on their own: a server and raw or IpcClient peers in the
// test's private runtime folder. The callbacks are collected the way the owners do it
// (handed over to the owner's thread), and every message is taken and released.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "IpcPipe.h"
#include "TempDir.h"
#include "Win32Error.h"

namespace {

// The owner's side: callbacks queue up and are taken in order.
struct Owner {
  std::mutex Lock;
  std::condition_variable Ready;
  std::deque<int> States;

  static void Callback(uintptr_t User, int State) {
    auto* o = reinterpret_cast<Owner*>(User);
    std::lock_guard<std::mutex> hold(o->Lock);
    o->States.push_back(State);
    o->Ready.notify_all();
  }
  // The next state, or -1 after a second.
  int Next() {
    std::unique_lock<std::mutex> hold(Lock);
    if (!Ready.wait_for(hold, std::chrono::seconds(1), [this] { return !States.empty(); })) return -1;
    int s = States.front();
    States.pop_front();
    return s;
  }
};

// A private runtime folder of mode 0700 for the life of the test.
class IpcPipe : public testing::Test {
 protected:
  void SetUp() override {
    chmod(Runtime.Path().c_str(), 0700);
    Env = std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", Runtime.Path().c_str());
  }
  void TearDown() override { IpcCloseServer(&Server); }
  uint32_t Start(const char* Name) { return IpcInitServer(&Server, reinterpret_cast<uintptr_t>(&Events), Name, &Owner::Callback); }

  TempDir Runtime;
  std::unique_ptr<ScopedEnv> Env;
  IpcServer Server;
  Owner Events;
};

int RawConnect(const std::string& Path) {
  int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", Path.c_str());
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

TEST_F(IpcPipe, ThreeMessagesOneAtATimeThenTheClientGoesAndANewOneComes) {
  ASSERT_EQ(Start("ctl"), 0u);
  struct stat st{};
  ASSERT_EQ(stat(Server.Name, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the socket is the user's alone";
  for (int round = 0; round < 2; ++round) {
    IpcClient c;
    ASSERT_EQ(IpcOpenClient(&c, "ctl"), 0u);
    ASSERT_EQ(Events.Next(), kIpcConnected);
    uint32_t length = 99;
    EXPECT_EQ(IpcGetMessage(&Server, &length), nullptr);
    EXPECT_EQ(length, 0u);
    // Sent before the first release: the reads wait for the owner.
    const std::vector<std::string> sent = {"one", std::string(kIpcMessageMax, 'x'), "three"};
    for (const std::string& m : sent) ASSERT_EQ(IpcWrite(&c, m.data(), uint32_t(m.size())), 0u);
    IpcReleaseMessage(&Server);
    for (const std::string& m : sent) {
      ASSERT_EQ(Events.Next(), kIpcMessage);
      const uint8_t* got = IpcGetMessage(&Server, &length);
      ASSERT_NE(got, nullptr);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(got), length), m);
      EXPECT_EQ(IpcGetMessage(&Server, &length), nullptr) << "taken once";
      IpcReleaseMessage(&Server);
    }
    IpcCloseClient(&c);
    EXPECT_EQ(Events.Next(), kIpcDisconnected);
    EXPECT_EQ(Events.Next(), -1) << "nothing more";
  }
}

// The owner tells its clients apart: each message carries the number of the connection it
// came on, and a client that has closed its end is no longer present at once, while the
// messages it sent before still wait to be read; the next connection has a number of its own.
TEST_F(IpcPipe, EachConnectionHasItsNumberAndAClosedOneIsGoneBeforeItsMessagesAreRead) {
  ASSERT_EQ(Start("ctl"), 0u);
  uint32_t length = 0, from = 99;
  for (uint32_t number : {1u, 2u}) {
    IpcClient c;
    ASSERT_EQ(IpcOpenClient(&c, "ctl"), 0u);
    ASSERT_EQ(Events.Next(), kIpcConnected);
    EXPECT_TRUE(IpcClientPresent(&Server, number));
    EXPECT_FALSE(IpcClientPresent(&Server, number - 1)) << "an earlier connection, or none (0)";
    for (const char* m : {"first", "second"}) ASSERT_EQ(IpcWrite(&c, m, 6), 0u);
    IpcReleaseMessage(&Server);
    ASSERT_EQ(Events.Next(), kIpcMessage);
    ASSERT_NE(IpcGetMessage(&Server, &length, &from), nullptr);
    EXPECT_EQ(from, number);
    IpcCloseClient(&c);
    EXPECT_FALSE(IpcClientPresent(&Server, number)) << "gone while its second message waits";
    IpcReleaseMessage(&Server);
    ASSERT_EQ(Events.Next(), kIpcMessage);
    const uint8_t* got = IpcGetMessage(&Server, &length, &from);
    ASSERT_NE(got, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char*>(got), "second");
    EXPECT_EQ(from, number);
    IpcReleaseMessage(&Server);
    EXPECT_EQ(Events.Next(), kIpcDisconnected);
  }
}

TEST_F(IpcPipe, AMessageOverTheLimitBreaksTheConnectionAndTheServerWaitsAgain) {
  ASSERT_EQ(Start("ctl"), 0u);
  IpcClient c;
  EXPECT_EQ(IpcWrite(&c, "x", 1), win32::kPipeNotConnected) << "closed client";
  ASSERT_EQ(IpcOpenClient(&c, "ctl"), 0u);
  ASSERT_EQ(Events.Next(), kIpcConnected);
  std::string big(5000, 'b');
  EXPECT_EQ(IpcWrite(&c, big.data(), uint32_t(big.size())), win32::kInvalidParameter) << "the sender keeps the limit";
  ASSERT_EQ(send(c.Handle, big.data(), big.size(), 0), ssize_t(big.size()));
  IpcReleaseMessage(&Server);
  EXPECT_EQ(Events.Next(), kIpcDisconnected);
  IpcCloseClient(&c);
  ASSERT_EQ(IpcOpenClient(&c, "ctl"), 0u);
  EXPECT_EQ(Events.Next(), kIpcConnected);
  IpcCloseClient(&c);
}

TEST_F(IpcPipe, NamesTakenStaleOrInvalid) {
  ASSERT_EQ(Start("ctl"), 0u);
  IpcServer second;
  EXPECT_EQ(IpcInitServer(&second, 0, "ctl", &Owner::Callback), win32::kPipeBusy) << "a live server has it";
  IpcCloseServer(&Server);
  IpcClient c;
  EXPECT_EQ(IpcOpenClient(&c, "ctl"), win32::kFileNotFound);

  // A socket file left behind by a server that died: bound again.
  const std::string stale = Runtime.Path() + "/zv4/old";
  int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", stale.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  close(fd);
  EXPECT_EQ(IpcOpenClient(&c, "old"), win32::kFileNotFound) << "nobody listens";
  ASSERT_EQ(Start("old"), 0u);
  fd = RawConnect(stale);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(Events.Next(), kIpcConnected);
  close(fd);

  IpcServer bad;
  const struct {
    std::string Name;
    uint32_t Error;
  } cases[] = {{"a/b", win32::kInvalidName}, {".", win32::kInvalidName}, {"..", win32::kInvalidName},
               {"", win32::kInvalidName}, {std::string(200, 'n'), win32::kFilenameExcedRange}};
  for (const auto& k : cases) {
    EXPECT_EQ(IpcInitServer(&bad, 0, k.Name.c_str(), &Owner::Callback), k.Error) << k.Name;
    EXPECT_EQ(IpcOpenClient(&c, k.Name.c_str()), k.Error) << k.Name;
    EXPECT_EQ(bad.Callback.load(), nullptr);
  }
}

// Nothing waits on a peer that does not take what it is given: a connect to a server whose
// queue of connections is full fails at once (231), for a client and for a second server of
// the name alike, and a write to a pipe whose reader takes nothing fails once it has waited
// what it was told (258), until the reader takes a message again.
TEST_F(IpcPipe, NeitherAConnectNorAWriteWaitsOnAPeerThatTakesNothing) {
  uint32_t error = 0;
  auto listen_on = [&](const char* Name, int Backlog) {
    const std::string path = IpcPipePath(Name, &error);
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << path;
    EXPECT_EQ(listen(fd, Backlog), 0);
    return std::make_pair(fd, a);
  };
  // A server that never accepts, its queue filled by clients that never give up.
  auto [full, address] = listen_on("full", 0);
  std::vector<int> queued;
  for (int more = 0; more < 64; ++more) {
    const int c = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (connect(c, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close(c);
      break;
    }
    queued.push_back(c);
  }
  IpcClient c;
  EXPECT_EQ(IpcOpenClient(&c, "full"), win32::kPipeBusy);
  IpcServer second;
  EXPECT_EQ(IpcInitServer(&second, 0, "full", &Owner::Callback), win32::kPipeBusy) << "it is there, though busy";

  // A reader that takes nothing: its pipe fills, then a write that may not wait fails at
  // once and one that may wait fails after it; taken one message, the pipe takes one.
  auto [slow, slowAddress] = listen_on("slow", 1);
  ASSERT_EQ(IpcOpenClient(&c, "slow"), 0u);
  const int reader = accept(slow, nullptr, nullptr);
  ASSERT_GE(reader, 0);
  const std::string message(4096, 'm');
  size_t sent = 0;
  while ((error = IpcWrite(&c, message.data(), uint32_t(message.size()), 0)) == 0 && sent < 100000) ++sent;
  EXPECT_EQ(error, win32::kWaitTimeout);
  EXPECT_GT(sent, 0u);
  EXPECT_EQ(IpcWrite(&c, message.data(), uint32_t(message.size()), 20), win32::kWaitTimeout);
  char taken[8192];
  EXPECT_EQ(recv(reader, taken, sizeof taken, 0), ssize_t(message.size()));
  EXPECT_EQ(IpcWrite(&c, message.data(), uint32_t(message.size())), 0u);
  // The reader gone: the writer hears so (232), no signal.
  close(reader);
  EXPECT_EQ(IpcWrite(&c, "x", 1), win32::kNoData);
  IpcCloseClient(&c);
  for (int fd : queued) close(fd);
  close(full);
  close(slow);
}

TEST_F(IpcPipe, AFolderThatIsNotTheUsersOwnWithMode0700IsRefused) {
  const std::string folder = Runtime.Path() + "/zv4";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  chmod(folder.c_str(), 0755);
  EXPECT_EQ(Start("ctl"), win32::kAccessDenied);
  IpcClient c;
  EXPECT_EQ(IpcOpenClient(&c, "ctl"), win32::kAccessDenied);
  rmdir(folder.c_str());
  // A symbolic link to a folder of the right mode is no folder of ours either.
  TempDir other;
  chmod(other.Path().c_str(), 0700);
  ASSERT_EQ(symlink(other.Path().c_str(), folder.c_str()), 0);
  EXPECT_EQ(Start("ctl"), win32::kAccessDenied);
  unlink(folder.c_str());
  EXPECT_EQ(Start("ctl"), 0u) << "made 0700 when missing";
  struct stat st{};
  ASSERT_EQ(lstat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

}  // namespace
