// The device watcher over the virtual folder, the per-probe diagnostics in the user's
// settings store, and the library as the update program's transport.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include "ProbeFixture.h"
#include "Process.h"
#include "UserRegistry.h"
#include "PvProtocol.h"
#include "VirtualPortWire.h"

using pvsim::Fault;
using pvsim::FaultKind;

namespace {

// A test that expects no event, or no further one, has nothing to wait for, so it gives the
// watcher this fixed time before it counts. An event slower than 250 ms would go unnoticed.
void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(250)); }

// ---------------------------------------------------------------------------------
// Watcher

using Watcher = ProbeTest;

// Snapshot leaves the log as it is and Take empties it, so the counts given to WaitFor run from
// the last Take. Value is the index of the probe in the device table.
TEST_F(Watcher, ExistingNewAndRemovedProbesAreReportedOnceEach) {
  AddProbe("a");
  Init();
  auto arrived = Log().Snapshot();
  ASSERT_EQ(arrived.size(), 1u);  // present before PvInit returned
  EXPECT_EQ(arrived[0].Kind, kPvEventArrived);
  EXPECT_EQ(arrived[0].Value, 0);
  AddProbe("b");
  // Two, because the arrival of probe a is still in the log.
  ASSERT_TRUE(Log().WaitFor(kPvEventArrived, 2));
  Probes[0].reset();  // probe a leaves
  ASSERT_TRUE(Log().WaitFor(kPvEventRemoved, 1));
  // Gives a repeated report time to show up, so that the count of three below also proves that
  // nothing came twice.
  Settle();
  auto events = Log().Take();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1].Kind, kPvEventArrived);
  EXPECT_EQ(events[1].Value, 1);
  EXPECT_EQ(events[2].Kind, kPvEventRemoved);
  EXPECT_EQ(events[2].Value, 0);
  // Back on the bus it takes the first free slot again.
  Probes[1]->Unplug();
  // The Take above emptied the log, so this is the first removal counted anew.
  ASSERT_TRUE(Log().WaitFor(kPvEventRemoved, 1));
  Probes[1]->Plug();
  ASSERT_TRUE(Log().WaitFor(kPvEventArrived, 1));
  Settle();
  events = Log().Take();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].Value, 1);
  EXPECT_EQ(events[1].Kind, kPvEventArrived);
  // Probe b had index 1. Index 0 became free when a left, so b gets 0 on its return.
  EXPECT_EQ(events[1].Value, 0);
}

// Each file misses one condition for a probe: the .pvsock ending, a name without a leading dot, or
// being a socket. They are written after Init, so the running watcher has to pass them over as
// they appear.
TEST_F(Watcher, OtherFilesInTheFolderAreNoProbes) {
  Init();
  Folder.Write("notes.txt", "x");
  Folder.Write(".hidden.pvsock", "x");
  Folder.Write("plain.pvsock", "not a socket");
  Settle();
  EXPECT_TRUE(Log().Snapshot().empty());
}

TEST_F(Watcher, FolderWithLooseModeIsRefused) {
  AddProbe("a");
  // Must come before Init. The probe's socket stays in place and working, so the missing arrival
  // can only come from the mode of the folder.
  chmod(Folder.Path().c_str(), 0755);
  Init();
  Settle();
  EXPECT_TRUE(Log().Snapshot().empty());
  EXPECT_EQ(PvOpenDeviceBySerialNr(-1), kPvNoProbe);
}

TEST_F(Watcher, TerminateClosesTheOpenProbeWithoutEvents) {
  auto* p = AddProbe("drv", 2);
  Init();
  ASSERT_EQ(PvOpenDeviceByIndex(0), 0u);
  // Drops the arrival, so that the check after PvTerminate sees just what the terminate itself
  // reports.
  Log().Take();
  PvTerminate();
  EXPECT_TRUE(Log().Snapshot().empty());
  // The probe model keeps the value of each close it was sent: exactly one close, with value 0,
  // although the test never called PvCloseDevice.
  EXPECT_EQ(p->With([](pvsim::ProbeModel& m) { return m.CloseValues(); }),
            std::vector<uint32_t>{0});
  EXPECT_EQ(PvLedControl(0), kPvNotOpen);
  // The library starts again after a terminate.
  Init();
  EXPECT_EQ(PvOpenDeviceByIndex(0), 0u);
}

// A socket served by another user is refused (serving one as another user needs root).
TEST_F(Watcher, SocketOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "serving a socket as another user needs root";
  // The socket file is bound here by the test's own user and only the listening is left to the
  // child. The file therefore looks like one of ours, and the peer credentials are what tells the
  // server apart.
  const std::string path = Folder.File("foreign.pvsock");
  int listener = socket(AF_UNIX, SOCK_SEQPACKET, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // The group goes first: once setuid has given up root, setgid would be refused.
  if (child == 0) {
    // The peer's credentials are those of whoever called listen().
    if (setgid(65534) != 0 || setuid(65534) != 0 || listen(listener, 4) != 0) _exit(1);
    char one = 1;
    // Sent only after listen succeeded, so the parent does not start the library before the socket
    // can be connected to.
    if (write(ready[1], &one, 1) != 1) _exit(1);
    for (;;) {
      int c = accept(listener, nullptr, nullptr);
      if (c < 0) _exit(0);
      PvwHeader h{};
      if (recv(c, &h, sizeof h, 0) > 0 && h.Tag == kPvwIdentify) {
        // A complete and valid probe identity, so a refusal cannot be blamed on the answer.
        PvwIdentity id{};
        id.Header.Tag = kPvwIdentifyReply;
        id.WireVersion = kPvwWireVersion;
        id.Class = kPvwClassBulk;
        id.VendorId = kPvMakerVendorId;
        id.ProductId = kPvProductProbe;
        if (send(c, &id, sizeof id, MSG_NOSIGNAL) < 0) _exit(1);
      }
      close(c);
    }
  }
  close(listener);
  // The parent must give up its write end. If the child exits early, the read below then returns 0
  // and the check fails, where it would otherwise block for good.
  close(ready[1]);
  char one = 0;
  ASSERT_EQ(read(ready[0], &one, 1), 1);
  close(ready[0]);
  Init();
  Settle();
  // The child accepts in an endless loop and has to be ended by its id.
  EndProcess(child, 200);
  EXPECT_EQ(Log().CountOf(kPvEventArrived), 0u);
  EXPECT_EQ(PvOpenDeviceByIndex(0), kPvNoProbe);
}

// The folder is judged on what it really is: a link to a good folder, also hidden behind
// "/." or a detour through "..", switches virtual probes off.
TEST_F(Watcher, AFolderReachedThroughALinkOrADetourIsRefused) {
  AddProbe("a");
  // The link lives in a second folder, so it does not add an entry to the watched one.
  TempDir other;
  const std::string link = other.File("link");
  ASSERT_EQ(symlink(Folder.Path().c_str(), link.c_str()), 0);
  // The last part of the path, so that Folder/../name leads back to the very same folder and only
  // the spelling differs.
  const std::string name = Folder.Path().substr(Folder.Path().rfind('/') + 1);
  for (const std::string& dir : {link, link + "/.", link + "/./", Folder.Path() + "/.",
                                 Folder.Path() + "/../" + name}) {
    SCOPED_TRACE(dir);
    Env.reset();  // first: it puts back what it found
    Env = std::make_unique<ScopedEnv>("PV_VIRTUAL_DIR", dir.c_str());
    Init();
    Settle();
    EXPECT_EQ(Log().CountOf(kPvEventArrived), 0u);
    EXPECT_EQ(PvOpenDeviceByIndex(0), kPvNoProbe);
    PvTerminate();
    // Each spelling starts with an empty log, otherwise an arrival from one round would be counted
    // in the next.
    Log().Take();
  }
  // The counter-check: the same folder with just a trailing slash is accepted and its probe is
  // reported, so the refusals above come from the paths and not from the probe.
  Env.reset();
  Env = std::make_unique<ScopedEnv>("PV_VIRTUAL_DIR", (Folder.Path() + "/").c_str());
  Init();
  EXPECT_EQ(Log().CountOf(kPvEventArrived), 1u);
}

// A driver-form server that hands over a broken ring share: the library refuses it
// with 13 and does not touch the memory.
struct BrokenRingShare {
  uint32_t Claimed;    // MapSize in the reply
  uint32_t Actual;     // size of the memory object
  // Byte offsets of the two rings in the shared memory. Rings that lie back to back have 0 and
  // sizeof(PvRing).
  uint32_t TxOffset, RxOffset;
  // At most 5, the memory object and four event descriptors: the descriptor array and the control
  // buffer in Answer are sized for that.
  int Fds;             // descriptors sent with the reply
  int Seals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL;  // put on the memory first
  bool PipeEvent = false;   // a pipe in place of the RxPosted eventfd
  // Takes effect only when Seals lacks F_SEAL_SHRINK, since the kernel refuses to cut memory
  // sealed against it.
  bool ShrinkAfter = false;  // the memory cut to nothing once it was handed over
};

// Plays a driver-form probe that behaves well up to the ring request and then answers with the
// share it was given. One thread accepts, and each connection gets a thread of its own working on
// a copy of the share, because such a thread may outlive the server object.
class FakeDriverServer {
 public:
  FakeDriverServer(const std::string& Path, BrokenRingShare Share) : Share(Share) {
    Listener = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", Path.c_str());
    EXPECT_EQ(bind(Listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Listening starts before the constructor returns, so a test may make the socket visible at
    // once and the library's connect will succeed.
    EXPECT_EQ(listen(Listener, 4), 0);
    Thread = std::thread([this] { Serve(); });
  }
  ~FakeDriverServer() {
    // Shutting the socket down wakes the blocked accept with an error, which ends Serve. The join
    // relies on that, and the descriptor is closed only when no thread uses it any more.
    shutdown(Listener, SHUT_RDWR);
    Thread.join();
    close(Listener);
  }

 private:
  void Serve() {
    for (;;) {
      int c = accept(Listener, nullptr, nullptr);
      if (c < 0) return;
      std::thread(Answer, c, Share).detach();  // ends when the client hangs up
    }
  }
  // Static, with its arguments by value: nothing here may reach into the server, which can be gone
  // while a client is still connected.
  static void Answer(int C, BrokenRingShare Share) {
    uint8_t in[256];
    for (;;) {
      // A SOCK_SEQPACKET socket keeps message boundaries, so one recv yields one whole request and
      // its first byte is the tag. Zero or less means the client hung up or the socket failed.
      ssize_t n = recv(C, in, sizeof in, 0);
      if (n <= 0) break;
      if (in[0] == kPvwIdentify) {
        PvwIdentity id{};
        id.Header.Tag = kPvwIdentifyReply;
        id.WireVersion = kPvwWireVersion;
        id.Class = kPvwClassDriver;
        id.VendorId = kPvMakerVendorId;
        id.ProductId = kPvProductProbe;
        send(C, &id, sizeof id, MSG_NOSIGNAL);
      } else if (in[0] == kPvwOpen) {
        PvwOpenReply r{{kPvwOpenReply, {}}, 0};
        send(C, &r, sizeof r, MSG_NOSIGNAL);
      } else if (in[0] == kPvwIoctl) {
        PvwIoctlReply r{};
        r.Header.Tag = kPvwIoctlReply;
        // The code follows the four header bytes of the request and is echoed in the reply.
        memcpy(&r.Code, in + 4, 4);
        if (r.Code == kPvwIoctlVersion) {
          // The four bytes of version are zeros from the cleared reply. Only the used part of Out
          // is sent.
          r.OutLength = 4;
          send(C, &r, offsetof(PvwIoctlReply, Out) + 4, MSG_NOSIGNAL);
          continue;
        }
        // Any other ioctl code is answered as the ring request.
        PvwRingReply rings{Share.Claimed, Share.TxOffset, Share.RxOffset};
        r.OutLength = sizeof rings;
        memcpy(r.Out, &rings, sizeof rings);
        int fds[5];
        // Without MFD_ALLOW_SEALING the memory would start out sealed against further seals, and
        // F_ADD_SEALS would fail.
        fds[0] = memfd_create("rings", MFD_CLOEXEC | MFD_ALLOW_SEALING);
        // The size has to be set before the seals, which would forbid the change.
        if (ftruncate(fds[0], Share.Actual) != 0) break;
        if (Share.Seals) fcntl(fds[0], F_ADD_SEALS, Share.Seals);
        for (int i = 1; i < 5; ++i) fds[i] = eventfd(0, EFD_CLOEXEC);
        int pipeEnds[2] = {-1, -1};
        if (Share.PipeEvent && pipe2(pipeEnds, O_CLOEXEC) == 0) {
          // The eventfd made for this place is closed first, then the read end of the pipe takes
          // its slot. The write end stays in pipeEnds[1] and is closed separately at the end.
          close(fds[kPvwFdRxPosted]);
          fds[kPvwFdRxPosted] = pipeEnds[0];
        }
        iovec iov{&r, offsetof(PvwIoctlReply, Out) + sizeof rings};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof fds)];
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        // Only the first Share.Fds descriptors travel. With a 16-byte cmsghdr, 5 descriptors give
        // a length of 36 and a space of 40, and 3 give 28 and 32. CMSG_FIRSTHDR reads this field,
        // so it must be set before the call.
        msg.msg_controllen = CMSG_SPACE(sizeof(int) * Share.Fds);
        cmsghdr* cm = CMSG_FIRSTHDR(&msg);
        cm->cmsg_level = SOL_SOCKET;
        cm->cmsg_type = SCM_RIGHTS;
        cm->cmsg_len = CMSG_LEN(sizeof(int) * Share.Fds);
        memcpy(CMSG_DATA(cm), fds, sizeof(int) * Share.Fds);
        sendmsg(C, &msg, MSG_NOSIGNAL);
        if (Share.ShrinkAfter) {
          // Leaves the client time to receive the descriptors, so that the cut falls after the
          // hand-over.
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          if (ftruncate(fds[0], 0) != 0) {
          }
        }
        // The message carries its own references to the descriptors, so closing these copies takes
        // nothing from the client.
        for (int fd : fds) close(fd);
        if (pipeEnds[1] >= 0) close(pipeEnds[1]);
      }
    }
    close(C);
  }
  BrokenRingShare Share;
  int Listener = -1;
  std::thread Thread;
};

TEST_F(Watcher, BrokenRingShareIsRefused) {
  const uint32_t rings = 2 * sizeof(PvRing);
  // A sound share would be {rings, rings, 0, sizeof(PvRing), 5} with the default seals, and the
  // rows depart from it. In the second, for example, the receive ring starts at byte 8, inside the
  // transmit ring; in the third only 4 bytes are left for it.
  const std::vector<BrokenRingShare> cases = {
      {rings, 100, 0, sizeof(PvRing), 5},                  // smaller than it claims
      {rings, rings, 0, 8, 5},                             // the rings overlap
      {rings, rings, 0, rings - 4, 5},                     // a ring past the end
      {rings, rings, 2, sizeof(PvRing) + 2, 5},            // misaligned
      {rings, rings, 0, sizeof(PvRing), 3},                // descriptors missing
      {64u << 20, 64u << 20, 0, sizeof(PvRing), 5},        // far too large
      // A peer that keeps the right to resize the memory and cuts it after the hand-over
      // (touching the mapping would then kill the process), or that seals it only in part.
      {rings, rings, 0, sizeof(PvRing), 5, 0, false, true},
      {rings, rings, 0, sizeof(PvRing), 5, F_SEAL_GROW | F_SEAL_SEAL, false, true},
      {rings, rings, 0, sizeof(PvRing), 5, F_SEAL_SHRINK | F_SEAL_GROW},
      // A pipe where an eventfd belongs.
      {rings, rings, 0, sizeof(PvRing), 5, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL, true},
  };
  Init();
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string name = "broken" + std::to_string(i);
    // The leading dot and the missing ending keep the watcher off the socket until it listens. The
    // rename then makes it appear ready, and a bound socket stays connectable under its new name.
    const std::string hidden = Folder.File("." + name);
    {
      FakeDriverServer server(hidden, cases[i]);
      ASSERT_EQ(rename(hidden.c_str(), Folder.File(name + ".pvsock").c_str()), 0);
      ASSERT_TRUE(Log().WaitFor(kPvEventArrived, 1));
      // The identity was good, so the probe is reported as arrived; only the open meets the broken
      // share. The index query below shows that nothing was left half open.
      EXPECT_EQ(PvOpenDeviceByIndex(0), 13u);
      int32_t index;
      EXPECT_EQ(PvGetDeviceIndex(&index), kPvNotOpen);
      // Removing the name while the server still runs makes the device leave, which frees index 0
      // for the next case.
      unlink(Folder.File(name + ".pvsock").c_str());
      ASSERT_TRUE(Log().WaitFor(kPvEventRemoved, 1));
    }
    Log().Take();
  }
}

// ---------------------------------------------------------------------------------
// Diagnostics

UserRegistry ProbeKey(uint32_t Serial) {
  char key[64];
  // Eight lower-case digits with leading zeros: serial 0xABCD12 gives 00abcd12.
  snprintf(key, sizeof key, "Software\\Qel A/S\\Pluvo\\%08x", Serial);
  return UserRegistry::FromKeyPath(key);
}

// The settings store's file is chosen once per process, and it outlives a run: every
// test uses a serial number of its own and starts from an empty key.
void ClearKey(uint32_t Serial) {
  UserRegistry key = ProbeKey(Serial);
  for (const char* name : {"AssertLine", "AssertTicks", "AssertFile", "AssertIdx", "ExValue",
                           "ExPc", "ExAddr", "ExStatus"})
    key.Remove(name);
  for (int i = 0; i < 10; ++i) key.Remove("Assert" + std::to_string(i));
  key.Sync();
}

using Diagnostics = ProbeTest;

TEST_F(Diagnostics, NewAssertionIsStoredAndReportedOnce) {
  ClearKey(0xABCD12);
  AddProbe("a", 3, [](pvsim::ProbeModel& m) {
    m.Serial = 0xABCD12;
    m.SetAssertion(42, 7, "main.c");
  });
  Init();
  ASSERT_EQ(PvOpenDeviceByIndex(0), 0u);
  EXPECT_EQ(Log().Texts(), std::vector<std::string>{"Pluvo assertion main.c@42."});
  PvCloseDevice();
  ASSERT_EQ(PvOpenDeviceByIndex(0), 0u);
  // Texts does not empty the log, so one entry means the second open added none.
  EXPECT_EQ(Log().Texts().size(), 1u);  // unchanged: not again
  UserRegistry key = ProbeKey(0xABCD12);
  uint32_t v = 0;
  ASSERT_TRUE(key.ReadU32("AssertLine", &v));
  EXPECT_EQ(v, 42u);
  ASSERT_TRUE(key.ReadU32("AssertTicks", &v));
  EXPECT_EQ(v, 7u);
  std::vector<uint8_t> file;
  ASSERT_TRUE(key.ReadBinary("AssertFile", &file));
  // The name is stored as the whole 12-byte field; just its first six bytes are compared here.
  ASSERT_EQ(file.size(), 12u);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 6), "main.c");
  ASSERT_TRUE(key.ReadU32("AssertIdx", &v));
  // The number of the next history entry, now that Assert0 is taken.
  EXPECT_EQ(v, 1u);
  std::string line;
  ASSERT_TRUE(key.ReadString("Assert0", &line));
  // The entry starts with the date and time of the open, which the test can check by their form
  // only.
  EXPECT_TRUE(std::regex_match(line, std::regex(R"(\d{8} \d\d:\d\d:\d\d main\.c@42)"))) << line;
}

TEST_F(Diagnostics, EleventhAssertionOverwritesHistoryNumber0) {
  ClearKey(0x2011);
  auto* p = AddProbe("a", 3, [](pvsim::ProbeModel& m) { m.Serial = 0x2011; });
  Init();
  // Assertion n lands in history entry (n - 1) % 10: the tenth in Assert9, the eleventh in Assert0
  // again, and the next number is then 1. The line number differs each round, so every open finds
  // a new record.
  for (uint16_t n = 1; n <= 11; ++n) {
    p->With([&](pvsim::ProbeModel& m) { m.SetAssertion(n, 0, "f.c"); });
    ASSERT_EQ(PvOpenDeviceByIndex(0), 0u);
    PvCloseDevice();
  }
  UserRegistry key = ProbeKey(0x2011);
  std::string line;
  ASSERT_TRUE(key.ReadString("Assert0", &line));
  EXPECT_NE(line.find("f.c@11"), std::string::npos) << line;
  ASSERT_TRUE(key.ReadString("Assert9", &line));
  EXPECT_NE(line.find("f.c@10"), std::string::npos) << line;
  uint32_t idx = 99;
  ASSERT_TRUE(key.ReadU32("AssertIdx", &idx));
  EXPECT_EQ(idx, 1u);
  // The history holds ten, but the reports are not limited by it.
  EXPECT_EQ(Log().Texts().size(), 11u);
}

// A record whose reply comes short is no record: the open fails on it, nothing of it is
// kept in the user's store or reported, and the next open reads it whole.
TEST_F(Diagnostics, ARecordThatComesShortIsNeitherStoredNorReported) {
  ClearKey(0x2044);
  auto* p = AddProbe("a", 3, [](pvsim::ProbeModel& m) {
    m.Serial = 0x2044;
    m.SetAssertion(42, 7, "main.c");
  });
  Init();
  pvsim::Fault shortReply;
  shortReply.Kind = pvsim::FaultKind::ShortReply;
  shortReply.Command = kPvCmdGetConfig;
  // The fault strikes one reply only, so the second open gets the full record.
  shortReply.Times = 1;
  p->Faults().Add(shortReply);
  EXPECT_EQ(PvOpenDeviceByIndex(0), kPvLinkFailed);
  EXPECT_TRUE(Log().Texts().empty());
  // Had the short record been stored, the next open could take the same assertion for known and
  // stay silent.
  EXPECT_FALSE(ProbeKey(0x2044).Contains("AssertLine"));
  ASSERT_EQ(PvOpenDeviceByIndex(0), 0u);
  EXPECT_EQ(Log().Texts(), std::vector<std::string>{"Pluvo assertion main.c@42."});
}

TEST_F(Diagnostics, EmptyRecordsAreStoredButNotReported) {
  ClearKey(0x2022);
  AddProbe("a", 3, [](pvsim::ProbeModel& m) { m.Serial = 0x2022; });  // records all 0xFF
  Init();
  ASSERT_EQ(PvOpenDeviceByIndex(0), 0u);
  EXPECT_TRUE(Log().Texts().empty());
  UserRegistry key = ProbeKey(0x2022);
  uint32_t v = 0;
  ASSERT_TRUE(key.ReadU32("AssertLine", &v));
  // The line number of an erased record is 16 bits wide and is stored without sign extension,
  // while the exception's PC below fills all 32 bits.
  EXPECT_EQ(v, 0xFFFFu);
  EXPECT_FALSE(key.Contains("Assert0"));
  ASSERT_TRUE(key.ReadU32("ExPc", &v));
  EXPECT_EQ(v, 0xFFFFFFFFu);
}

TEST_F(Diagnostics, ExceptionsAreReadFromProtocolVersion0x106On) {
  ClearKey(0x2033);
  auto* p = AddProbe("a", 3, [](pvsim::ProbeModel& m) {
    m.Serial = 0x2033;
    m.ProtocolVersion = 0x105;
    m.SetException(1, 0x2000, 0x30, 4);
    // Twelve characters fill the name field to its end with no room for a terminating zero, so the
    // reader has to stop at the field's length.
    m.SetAssertion(9, 1, "twelve_chars");
  });
  Init();
  ASSERT_EQ(PvOpenDeviceByIndex(0), 0u);
  EXPECT_EQ(Log().Texts(), std::vector<std::string>{"Pluvo assertion twelve_chars@9."});
  PvCloseDevice();
  // Same probe and same records, only the version rises. The second text is the exception alone,
  // as the assertion is already known from the first open.
  p->With([](pvsim::ProbeModel& m) { m.ProtocolVersion = 0x106; });
  ASSERT_EQ(PvOpenDeviceByIndex(0), 0u);
  auto texts = Log().Texts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[1], "Pluvo exception 0x1 PC=2000 ADR=30 Status=4");
}

// ---------------------------------------------------------------------------------
// The update program's transport

struct LorEvents {
  std::mutex Lock;
  std::condition_variable Cv;
  std::vector<int32_t> Events;
  bool WaitFor(int32_t Event, int TimeoutMs = 3000) {
    std::unique_lock<std::mutex> g(Lock);
    // The whole list is searched and nothing is consumed, so an event recorded before the call
    // also satisfies it. Between two waits for the same event the list has to be emptied with
    // Take.
    return Cv.wait_for(g, std::chrono::milliseconds(TimeoutMs), [&] {
      return std::find(Events.begin(), Events.end(), Event) != Events.end();
    });
  }
  std::vector<int32_t> Take() {
    std::lock_guard<std::mutex> g(Lock);
    return std::exchange(Events, {});
  }
};
// Global because the callback gets only an event and a parameter, with no pointer through which a
// test could pass its own recorder.
LorEvents g_Lor;

int32_t LorRecord(int32_t Event, int32_t Param) {
  EXPECT_EQ(Param, 0);
  std::lock_guard<std::mutex> g(g_Lor.Lock);
  g_Lor.Events.push_back(Event);
  g_Lor.Cv.notify_all();
  return 0;
}

class Transport : public ProbeTest {
 protected:
  void SetUp() override {
    ProbeTest::SetUp();
    // The recorder outlives each test, so events left by the one before are dropped.
    g_Lor.Take();
  }
  void TearDown() override {
    // The transport stops before the base class takes the probes and the folder away, so their
    // removal is not reported into the recorder.
    LorTerminate();
    ProbeTest::TearDown();
  }
};

TEST_F(Transport, MailsGoOneByOneAndRepliesAreHandedOutOnce) {
  AddProbe("a");
  EXPECT_EQ(LorSupportedVersion(), 0x440u);
  ASSERT_EQ(LorInitialize(LorRecord, nullptr), 0u);
  ASSERT_TRUE(g_Lor.WaitFor(1));
  const uint8_t mail[2] = {kLorDeviceVersionReq, 0};
  uint8_t buffer[64];
  uint32_t length = sizeof buffer;
  EXPECT_EQ(LorRead(buffer, &length), kPvLorNoReply);
  ASSERT_EQ(LorWrite(mail, sizeof mail), 0u);
  // Event 1 is the probe's arrival and 2 a reply ready to read. The list is taken without waiting:
  // 2 has been reported by the time LorWrite returns.
  EXPECT_EQ(g_Lor.Take(), (std::vector<int32_t>{1, 2}));
  // At most the caller's buffer is filled.
  std::vector<uint8_t> small(6, 0xCC);
  // One less than the buffer, so the last 0xCC is a guard byte that shows any write past the given
  // length.
  length = 5;
  ASSERT_EQ(LorRead(small.data(), &length), 0u);
  EXPECT_EQ(length, 5u);
  EXPECT_EQ(small[0], kLorDeviceVersionCfm);
  EXPECT_EQ(small[5], 0xCC);
  // The part of the reply that did not fit in five bytes is gone too: a read uses up the whole
  // reply.
  EXPECT_EQ(LorRead(buffer, &length), kPvLorNoReply);
  // A mail without an answer keeps nothing to read.
  Probes[0]->Faults().Add(Fault{FaultKind::LoseReply, kPvCmdMail, 0, 1, {}});
  EXPECT_EQ(LorWrite(mail, sizeof mail), kPvTimeout);
  length = sizeof buffer;
  EXPECT_EQ(LorRead(buffer, &length), kPvLorNoReply);
}

TEST_F(Transport, RemovalOfTheOpenProbeReportsItAbsent) {
  AddProbe("a");
  ASSERT_EQ(LorInitialize(LorRecord, ""), 0u);
  ASSERT_TRUE(g_Lor.WaitFor(1));
  AddProbe("b");  // another probe coming and going changes nothing
  Settle();
  Probes[1].reset();
  Settle();
  EXPECT_EQ(g_Lor.Take(), std::vector<int32_t>{1});
  Probes[0]->Unplug();
  ASSERT_TRUE(g_Lor.WaitFor(0));
  EXPECT_EQ(g_Lor.Take(), std::vector<int32_t>{0});
  const uint8_t mail[2] = {kLorDeviceVersionReq, 0};
  EXPECT_EQ(LorWrite(mail, sizeof mail), kPvLorNoProbe);
  uint32_t length = 4;
  // The missing probe is reported before the buffer matters, so the null pointer is not used.
  EXPECT_EQ(LorRead(nullptr, &length), kPvLorNoProbe);
}

TEST_F(Transport, OnlyTheNamedDeviceIsTaken) {
  auto* a = AddProbe("a");
  // Probe a is present all along but is not the device named here, so neither an event nor a mail
  // may reach it.
  ASSERT_EQ(LorInitialize(LorRecord, (Folder.Path() + "/other.pvsock").c_str()), 0u);
  Settle();
  EXPECT_TRUE(g_Lor.Take().empty());
  const uint8_t mail[2] = {kLorDeviceVersionReq, 0};
  EXPECT_EQ(LorWrite(mail, sizeof mail), kPvLorNoProbe);
  // The second run names a's own socket and gets its event, which shows that the silence before
  // came from the name.
  LorTerminate();
  ASSERT_EQ(LorInitialize(LorRecord, a->SocketPath().c_str()), 0u);
  ASSERT_TRUE(g_Lor.WaitFor(1));
  EXPECT_EQ(LorWrite(mail, sizeof mail), 0u);
}

}  // namespace
