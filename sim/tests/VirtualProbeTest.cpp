// The virtual-device port served by a virtual probe, driven by a raw socket client:
// the socket file's life, identity and open, both packet forms, the serial port, the
// update handover and the faults that live on the link.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "RawClient.h"
#include "SparseTarget.h"
#include "TempDir.h"
#include "VirtualProbe.h"

using namespace pvsim;
using pvsim::test::RawClient;
using pvsim::test::Words;

namespace {

using Clock = std::chrono::steady_clock;

bool Exists(const std::string& Path) {
  struct stat St;
  return lstat(Path.c_str(), &St) == 0;
}

template <typename F>
bool Eventually(F&& Cond, int TimeoutMs = 3000) {
  auto End = Clock::now() + std::chrono::milliseconds(TimeoutMs);
  while (Clock::now() < End) {
    if (Cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return Cond();
}

class VirtualProbeTest : public ::testing::Test {
 protected:
  std::unique_ptr<VirtualProbe> StartProbe(ProbeOptions O = {}) {
    O.Dir = Folder();
    std::string Error;
    auto P = VirtualProbe::Start(O, &Error);
    EXPECT_TRUE(P) << Error;
    return P;
  }
  std::string Folder() const { return Temp.File("probes"); }
  // A bulk-form client that opened the probe.
  void OpenBulk(VirtualProbe& P, RawClient& C) {
    ASSERT_TRUE(C.Connect(P.SocketPath()));
    ASSERT_EQ(C.Open(), 0);
  }
  // A kernel-driver-form client that opened the probe and shares its rings.
  void OpenDriver(VirtualProbe& P, RawClient& C) {
    ASSERT_TRUE(C.Connect(P.SocketPath()));
    ASSERT_EQ(C.Open(), 0);
    ASSERT_TRUE(C.ShareRings());
  }
  std::unique_ptr<VirtualProbe> StartDriverProbe(FaultKind Kind, uint32_t After) {
    ProbeOptions O;
    O.Class = kPvwClassDriver;
    auto P = StartProbe(O);
    if (P) P->Faults().Add(Fault{Kind, -1, After, 1, {}});
    return P;
  }
  std::optional<SimPacket> Exchange(RawClient& C, const SimPacket& Request, int TimeoutMs = 2000) {
    if (!C.SendPacket(Request)) return std::nullopt;
    auto T = C.ReceiveTransfer(TimeoutMs);
    SimPacket Reply;
    if (!T || !DecodePacket(T->data(), T->size(), &Reply)) return std::nullopt;
    return Reply;
  }

  TempDir Temp;
};

TEST_F(VirtualProbeTest, SocketFileAppearsReadyAndGoesAway) {
  ProbeOptions O;
  O.Name = "alpha";
  std::string Path;
  {
    auto P = StartProbe(O);
    ASSERT_TRUE(P);
    Path = P->SocketPath();
    EXPECT_EQ(Path, Folder() + "/alpha.pvsock");
    struct stat St;
    ASSERT_EQ(stat(Path.c_str(), &St), 0);
    EXPECT_TRUE(S_ISSOCK(St.st_mode));
    EXPECT_EQ(St.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(Folder().c_str(), &St), 0);
    EXPECT_EQ(St.st_mode & 07777, 0700u);
    EXPECT_FALSE(Exists(Folder() + "/.alpha.new"));

    // A second probe of the same name is refused while the first serves.
    std::string Error;
    ProbeOptions Same = O;
    Same.Dir = Folder();
    EXPECT_FALSE(VirtualProbe::Start(Same, &Error));
    EXPECT_NE(Error.find("served by another probe"), std::string::npos) << Error;

    P->Unplug();
    EXPECT_FALSE(Exists(Path));
    EXPECT_EQ(P->SocketPath(), "");
    P->Plug();
    EXPECT_TRUE(Exists(Path));
  }
  EXPECT_FALSE(Exists(Path));

  // A leftover socket file that nobody serves is replaced; another kind of file is not.
  {
    auto P = StartProbe(O);
    ASSERT_TRUE(P);
    ASSERT_EQ(link(Path.c_str(), (Folder() + "/keep").c_str()), 0);
  }
  ASSERT_EQ(rename((Folder() + "/keep").c_str(), Path.c_str()), 0);
  EXPECT_TRUE(StartProbe(O));
  int Fd = open(Path.c_str(), O_CREAT | O_WRONLY, 0600);
  close(Fd);
  std::string Error;
  O.Dir = Folder();
  EXPECT_FALSE(VirtualProbe::Start(O, &Error));
  EXPECT_NE(Error.find("not a socket"), std::string::npos) << Error;
}

TEST_F(VirtualProbeTest, TheFolderMustBeOursWithMode0700) {
  std::string Error, Resolved;
  ASSERT_EQ(mkdir(Temp.File("open").c_str(), 0755), 0);
  chmod(Temp.File("open").c_str(), 0755);
  EXPECT_FALSE(PrepareProbeFolder(Temp.File("open"), &Resolved, &Error));
  ASSERT_EQ(symlink(Folder().c_str(), Temp.File("link").c_str()), 0);
  ASSERT_TRUE(PrepareProbeFolder(Folder(), &Resolved, &Error)) << Error;
  EXPECT_FALSE(PrepareProbeFolder(Temp.File("link"), &Resolved, &Error));
  // A link is not hidden by a path that goes on through it, nor is a detour.
  for (const std::string& Way : {Temp.File("link") + "/.", Temp.File("link") + "/./",
                                 Folder() + "/.", Folder() + "/../probes"}) {
    EXPECT_FALSE(PrepareProbeFolder(Way, &Resolved, &Error)) << Way;
  }
  // A folder inside one that others may change is not safe either.
  ASSERT_EQ(mkdir(Temp.File("shared").c_str(), 0777), 0);
  chmod(Temp.File("shared").c_str(), 0777);
  ASSERT_EQ(mkdir(Temp.File("shared/probes").c_str(), 0700), 0);
  EXPECT_FALSE(PrepareProbeFolder(Temp.File("shared/probes"), &Resolved, &Error));
  EXPECT_NE(Error.find("writable by others"), std::string::npos) << Error;
  {
    ScopedEnv Unset("PV_VIRTUAL_DIR", nullptr);
    EXPECT_FALSE(PrepareProbeFolder("", &Resolved, &Error));
  }
  ScopedEnv Set("PV_VIRTUAL_DIR", (Folder() + "/").c_str());
  ASSERT_TRUE(PrepareProbeFolder("", &Resolved, &Error)) << Error;
  EXPECT_EQ(Resolved, Folder());
}

TEST_F(VirtualProbeTest, IdentifyAnswersAlwaysAndOnlyOneConnectionHoldsTheProbe) {
  auto P = StartProbe();
  ASSERT_TRUE(P);
  P->With([](ProbeModel& M) { M.Serial = 0x00C0FFEE; });
  RawClient A, B;
  ASSERT_TRUE(A.Connect(P->SocketPath()));
  ASSERT_TRUE(B.Connect(P->SocketPath()));
  auto Id = A.Identify();
  ASSERT_TRUE(Id);
  EXPECT_EQ(Id->WireVersion, kPvwWireVersion);
  EXPECT_EQ(Id->Class, uint32_t(kPvwClassBulk));
  EXPECT_EQ(Id->VendorId, kPvMakerVendorId);
  EXPECT_EQ(Id->ProductId, kPvProductProbe);
  EXPECT_STREQ(Id->Serial, "00C0FFEE");
  EXPECT_EQ(std::string(Id->PortName), P->PortName());
  EXPECT_EQ(P->PortName().rfind("/dev/pts/", 0), 0u);

  // Bulk transfers before the open are not requests.
  ASSERT_TRUE(A.SendPacket({kPvCmdVersion, 1, {}}));
  EXPECT_FALSE(A.ReceiveTransfer(100));
  EXPECT_EQ(A.Open(kPvwWireVersionTimed + 1), 50);
  EXPECT_EQ(A.Open(), 0);
  EXPECT_EQ(A.Open(), 0);  // again on the same connection: still its own
  EXPECT_EQ(B.Open(), 5);
  EXPECT_TRUE(B.Identify());
  auto V = Exchange(A, {kPvCmdVersion, 7, {}});
  ASSERT_TRUE(V);
  EXPECT_EQ(V->Sequence, 7);
  EXPECT_EQ(V->Payload, Words({0x106, 0x00C0FFEE}));

  // When the holder goes, the other connection can take the probe.
  A.Close();
  EXPECT_TRUE(Eventually([&] { return B.Open() == 0; }));
  EXPECT_TRUE(Exchange(B, {kPvCmdLed, 1, Words({1})}));
  ServerStats S = P->Stats();
  EXPECT_EQ(S.Opens, 2u);
  EXPECT_GE(S.BusyOpens, 1u);
  EXPECT_EQ(S.Accepted, 2u);
}

TEST_F(VirtualProbeTest, ClientsOfAnotherUserAreShutOut) {
  ProbeOptions O;
  O.PeerUid = getuid() + 1;
  auto P = StartProbe(O);
  ASSERT_TRUE(P);
  RawClient C;
  ASSERT_TRUE(C.Connect(P->SocketPath()));
  EXPECT_FALSE(C.Identify(1000));
  EXPECT_TRUE(Eventually([&] { return P->Stats().RefusedPeers == 1; }));
  EXPECT_EQ(P->Stats().Identifies, 0u);
}

TEST_F(VirtualProbeTest, BulkFormCarriesOnePacketPerMessage) {
  auto P = StartProbe();
  ASSERT_TRUE(P);
  RawClient C;
  OpenBulk(*P, C);
  // Sequence numbers come back as sent, across the wrap from 255 to 0.
  for (int i = 250; i < 262; ++i) {
    auto R = Exchange(C, {kPvCmdLoopback, uint8_t(i), {uint8_t(i)}});
    ASSERT_TRUE(R);
    EXPECT_EQ(R->Sequence, uint8_t(i));
    EXPECT_EQ(R->Payload, std::vector<uint8_t>{uint8_t(i)});
  }
  // A transfer that is no packet is dropped; the next one is served.
  ASSERT_TRUE(C.SendTransfer({kPvCmdVersion, 1, 9, 0}));
  ASSERT_TRUE(C.SendTransfer({kPvCmdVersion}));
  EXPECT_TRUE(Exchange(C, {kPvCmdVersion, 2, {}}));
  EXPECT_EQ(P->Stats().Malformed, 2u);

  // Events go out at once, and queued ones before the next reply.
  P->SendEvent(kPvEvAccessError, {1, 0x1000});
  auto E = C.ReceiveTransfer(2000);
  ASSERT_TRUE(E);
  EXPECT_EQ(*E, (std::vector<uint8_t>{kPvCmdEvent, 0, 12, 0, 9, 0, 0, 0, 1, 0, 0, 0, 0, 0x10, 0, 0}));
  P->With([](ProbeModel& M) { M.QueueEvent(kPvEvLinkState, {2}); });
  ASSERT_TRUE(C.SendPacket({kPvCmdLed, 3, Words({0})}));
  auto First = C.ReceiveTransfer(2000), Second = C.ReceiveTransfer(2000);
  ASSERT_TRUE(First && Second);
  EXPECT_EQ((*First)[0], kPvCmdEvent);
  EXPECT_EQ((*Second)[0], kPvCmdLed);

  // A memory read of 2500 bytes as the library sends it: chunks of 1024, 1024, 452.
  P->With([](ProbeModel& M) { M.Sparse()->ClearLog(); });
  uint32_t Address = 0x20000000, Left = 2500;
  while (Left) {
    uint32_t Chunk = std::min(Left, 1024u);
    auto R = Exchange(C, {kPvCmdSwdReadMem, 9, Words({Address, Chunk})});
    ASSERT_TRUE(R);
    ASSERT_EQ(R->Payload.size(), Chunk);
    Address += Chunk;
    Left -= Chunk;
  }
  auto Reads = P->With([](ProbeModel& M) { return M.Sparse()->LogOf(AccessOp::MemRead); });
  ASSERT_EQ(Reads.size(), 3u);
  EXPECT_EQ(Reads[1].Address, 0x20000400u);
  EXPECT_EQ(Reads[2].Length, 452u);
}

TEST_F(VirtualProbeTest, DriverFormSharesTheRingsAndMovesPackets) {
  ProbeOptions O;
  O.Class = kPvwClassDriver;
  O.DriverVersion = 0x00050004;
  auto P = StartProbe(O);
  ASSERT_TRUE(P);
  RawClient C;
  ASSERT_TRUE(C.Connect(P->SocketPath()));
  EXPECT_EQ(C.Identify()->Class, uint32_t(kPvwClassDriver));
  std::vector<uint8_t> Out;
  EXPECT_EQ(C.Ioctl(kPvwIoctlVersion, {}, &Out), 6);  // not opened yet
  ASSERT_EQ(C.Open(), 0);
  EXPECT_EQ(C.Ioctl(kPvwIoctlVersion, {}, &Out), 0);
  EXPECT_EQ(Out, Words({0x00050004}));
  EXPECT_EQ(C.Ioctl(0x220004, {}, &Out), 1);
  EXPECT_EQ(C.Ioctl(kPvwIoctlShareRings, Words({8, 1036, 16, 1036}), &Out), 87);
  ASSERT_TRUE(C.ShareRings());

  // Bulk messages are not packets in this form.
  ASSERT_TRUE(C.SendPacket({kPvCmdVersion, 1, {}}));
  ASSERT_TRUE(C.RingSend({kPvCmdVersion, 2, {}}));
  auto R = C.RingReceive(2000);
  ASSERT_TRUE(R);
  EXPECT_EQ(R->first, 12u);
  EXPECT_EQ(R->second, (std::vector<uint8_t>{kPvCmdVersion, 2, 8, 0, 6, 1, 0, 0, 0, 0x10, 0, 0}));
  EXPECT_EQ(P->Stats().Requests, 1u);

  // Several requests in flight come back in order; sequence numbers wrap.
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(Eventually([&] { return C.RingSend({kPvCmdLoopback, uint8_t(250 + i), {uint8_t(i)}}); }));
    if (i % 3 == 2)
      for (int k = 0; k < 3; ++k) {
        auto L = C.RingReceive(2000);
        ASSERT_TRUE(L);
        EXPECT_EQ(L->second[1], uint8_t(250 + i - 2 + k));
      }
  }
  for (int k = 18; k < 20; ++k) ASSERT_TRUE(C.RingReceive(2000));

  // The close request travels in the ring and is recorded; no reply.
  ASSERT_TRUE(C.RingSend({kPvCmdClose, 3, Words({0x1234})}));
  EXPECT_TRUE(P->WaitUntil([](ProbeModel& M) { return !M.CloseValues().empty(); }, 60000));
  EXPECT_EQ(P->With([](ProbeModel& M) { return M.CloseValues(); }), std::vector<uint32_t>{0x1234});
  EXPECT_FALSE(C.RingReceive(100));
  // After RxStop the probe no longer serves the rings.
  C.RingStop();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(C.RingSend({kPvCmdVersion, 4, {}}));
  EXPECT_FALSE(C.RingReceive(150));
}

// A client that tries to shrink or grow the shared memory is refused by its seals, so
// the probe's next touch of the rings cannot fault; descriptors a client sends along are
// dropped unused.
TEST_F(VirtualProbeTest, AHostileClientCanNeitherResizeTheRingsNorHandOverDescriptors) {
  ProbeOptions O;
  O.Class = kPvwClassDriver;
  auto P = StartProbe(O);
  ASSERT_TRUE(P);
  RawClient C;
  OpenDriver(*P, C);
  const int Memory = C.RingFd(kPvwFdMemory);
  const int Seals = fcntl(Memory, F_GET_SEALS);
  EXPECT_EQ(Seals & (F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL),
            F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL);
  struct stat St;
  ASSERT_EQ(fstat(Memory, &St), 0);
  for (off_t Size : {off_t(0), St.st_size / 2, St.st_size * 2}) {
    EXPECT_NE(ftruncate(Memory, Size), 0) << Size;
    EXPECT_EQ(errno, EPERM);
  }
  EXPECT_NE(fcntl(Memory, F_ADD_SEALS, F_SEAL_WRITE), 0);

  // A pipe sent with a request: the probe closes its copy at once.
  int Pipe[2];
  ASSERT_EQ(pipe2(Pipe, O_CLOEXEC), 0);
  PvwHeader Identify{kPvwIdentify, {}};
  iovec Io{&Identify, sizeof Identify};
  alignas(cmsghdr) char Control[CMSG_SPACE(sizeof(int))];
  msghdr M{};
  M.msg_iov = &Io;
  M.msg_iovlen = 1;
  M.msg_control = Control;
  M.msg_controllen = sizeof Control;
  cmsghdr* H = CMSG_FIRSTHDR(&M);
  H->cmsg_level = SOL_SOCKET;
  H->cmsg_type = SCM_RIGHTS;
  H->cmsg_len = CMSG_LEN(sizeof(int));
  memcpy(CMSG_DATA(H), &Pipe[0], sizeof(int));
  ASSERT_EQ(sendmsg(C.Fd(), &M, MSG_NOSIGNAL), ssize_t(sizeof Identify));
  close(Pipe[0]);
  auto Reply = C.Receive(2000);
  ASSERT_TRUE(Reply && !Reply->empty());
  EXPECT_EQ((*Reply)[0], kPvwIdentifyReply);
  pollfd Writer{Pipe[1], 0, 0};
  EXPECT_TRUE(Eventually([&] { return poll(&Writer, 1, 0) == 1 && (Writer.revents & POLLERR); }))
      << "the probe kept the pipe";
  close(Pipe[1]);

  // The probe still serves the rings.
  ASSERT_TRUE(C.RingSend({kPvCmdVersion, 7, {}}));
  auto R = C.RingReceive(2000);
  ASSERT_TRUE(R);
  EXPECT_EQ(R->second.at(1), 7);
}

TEST_F(VirtualProbeTest, ARingThatNeverDrainsFillsAfterSevenRequests) {
  auto P = StartDriverProbe(FaultKind::StuckTxRing, 1);
  ASSERT_TRUE(P);
  RawClient C;
  OpenDriver(*P, C);
  // The first request is still taken and answered; then the ring stays as it is.
  ASSERT_TRUE(C.RingSend({kPvCmdVersion, 1, {}}));
  ASSERT_TRUE(C.RingReceive(2000));
  for (int i = 0; i < 7; ++i) EXPECT_TRUE(C.RingSend({kPvCmdLed, uint8_t(2 + i), Words({0})})) << i;
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(C.RingSend({kPvCmdLed, 9, Words({0})}));
  EXPECT_EQ(P->Stats().Requests, 1u);
  // Clearing the fault lets the driver go on.
  P->Faults().Clear();
  EXPECT_TRUE(Eventually([&] { return C.RingSend({kPvCmdLed, 9, Words({0})}); }));
  EXPECT_TRUE(Eventually([&] { return P->Stats().Requests == 9; }));
}

TEST_F(VirtualProbeTest, AStuckBulkProbeStopsReadingItsHost) {
  auto P = StartProbe();
  ASSERT_TRUE(P);
  P->Faults().Add(Fault{FaultKind::StuckTxRing, -1, 1, 1, {}});
  RawClient C;
  OpenBulk(*P, C);
  ASSERT_TRUE(Exchange(C, {kPvCmdVersion, 1, {}}));
  // The host's messages stay in the socket until its writes would block.
  ASSERT_EQ(fcntl(C.Fd(), F_SETFL, fcntl(C.Fd(), F_GETFL) | O_NONBLOCK), 0);
  int Sent = 0;
  while (Sent < 1000 && C.SendPacket({kPvCmdLed, uint8_t(Sent), Words({0})})) ++Sent;
  EXPECT_LT(Sent, 1000);
  EXPECT_FALSE(C.ReceiveTransfer(50));
  EXPECT_EQ(P->Stats().Requests, 1u);
  // Once cleared, the probe catches up with every message.
  P->Faults().Clear();
  EXPECT_TRUE(Eventually([&] { return P->Stats().Requests == uint64_t(1 + Sent); }));
  // A host that goes away while the probe is stuck is noticed.
  P->Faults().Add(Fault{FaultKind::StuckTxRing, -1, 0, 1, {}});
  C.Close();
  RawClient D;
  ASSERT_TRUE(D.Connect(P->SocketPath()));
  EXPECT_TRUE(Eventually([&] { return D.Open() == 0; }));
}

TEST_F(VirtualProbeTest, FailedReadsMarkTheSlotOrArriveEmpty) {
  // Driver form: the slot carries the failed mark; the driver never fills it again, so
  // after a wrap the link stays down until the probe is opened again.
  auto P = StartDriverProbe(FaultKind::FailedRead, 1);
  ASSERT_TRUE(P);
  RawClient C;
  OpenDriver(*P, C);
  ASSERT_TRUE(C.RingSend({kPvCmdVersion, 1, {}}));
  EXPECT_EQ(C.RingReceive(2000)->first, 12u);
  ASSERT_TRUE(C.RingSend({kPvCmdVersion, 2, {}}));
  EXPECT_EQ(C.RingReceive(2000)->first, kPvSlotFailed);
  // Slots 2-7 and 0 are used again; slot 1 holds the mark.
  for (int i = 0; i < 7; ++i) {
    ASSERT_TRUE(C.RingSend({kPvCmdVersion, uint8_t(3 + i), {}}));
    ASSERT_TRUE(C.RingReceive(2000)) << i;
  }
  ASSERT_TRUE(C.RingSend({kPvCmdVersion, 10, {}}));
  EXPECT_FALSE(C.RingReceive(200));  // the marked slot is next: nothing more comes

  // Bulk form: a read that failed is a transfer of no bytes.
  ProbeOptions B;
  B.Name = "bulk";
  auto Q = StartProbe(B);
  ASSERT_TRUE(Q);
  Q->Faults().Add(Fault{FaultKind::FailedRead, -1, 0, 1, {}});
  RawClient D;
  OpenBulk(*Q, D);
  ASSERT_TRUE(D.SendPacket({kPvCmdVersion, 1, {}}));
  auto T = D.ReceiveTransfer(2000);
  ASSERT_TRUE(T);
  EXPECT_TRUE(T->empty());
}

TEST_F(VirtualProbeTest, ALateReplyKeepsTheProbeBusy) {
  auto P = StartProbe();
  ASSERT_TRUE(P);
  Fault F;
  F.Kind = FaultKind::LateReply;
  F.Command = kPvCmdSwdReadMem;
  F.Param = 300;
  P->Faults().Add(F);
  RawClient C;
  OpenBulk(*P, C);
  auto Start = Clock::now();
  ASSERT_TRUE(C.SendPacket({kPvCmdSwdReadMem, 1, Words({0, 4})}));
  ASSERT_TRUE(C.SendPacket({kPvCmdVersion, 2, {}}));
  EXPECT_FALSE(C.ReceiveTransfer(100));
  auto First = C.ReceiveTransfer(2000);
  ASSERT_TRUE(First);
  EXPECT_GE(Clock::now() - Start, std::chrono::milliseconds(290));
  EXPECT_EQ((*First)[1], 1);
  auto Second = C.ReceiveTransfer(2000);
  ASSERT_TRUE(Second);
  EXPECT_EQ((*Second)[1], 2);
  EXPECT_EQ(P->Faults().Hits(FaultKind::LateReply), 1u);
}

TEST_F(VirtualProbeTest, ADisconnectDropsTheProbeOffTheBusAndItMayComeBack) {
  auto P = StartProbe();
  ASSERT_TRUE(P);
  std::string Path = P->SocketPath();
  Fault F;
  F.Kind = FaultKind::Disconnect;
  F.Command = kPvCmdSwdReadMem;
  F.Param = 200;
  P->Faults().Add(F);
  RawClient C;
  OpenBulk(*P, C);
  ASSERT_TRUE(Exchange(C, {kPvCmdVersion, 1, {}}));
  ASSERT_TRUE(C.SendPacket({kPvCmdSwdReadMem, 2, Words({0, 4})}));
  auto M = C.Receive(2000);
  ASSERT_TRUE(M);
  EXPECT_TRUE(M->empty());  // the connection ended without a reply
  EXPECT_FALSE(Exists(Path));
  EXPECT_TRUE(Eventually([&] { return Exists(Path); }));
  EXPECT_EQ(P->Stats().Plugs, 2u);
  // The requests before the fault were served, the one it hit was taken.
  EXPECT_EQ(P->With([](ProbeModel& M) { return M.Requests().size(); }), 2u);
}

TEST_F(VirtualProbeTest, BusyFaultRefusesOpensAsIfAnotherHostHeldTheProbe) {
  auto P = StartProbe();
  ASSERT_TRUE(P);
  P->Faults().Add(Fault{FaultKind::Busy, -1, 0, 2, {}});
  RawClient C;
  ASSERT_TRUE(C.Connect(P->SocketPath()));
  EXPECT_EQ(C.Open(), 5);
  EXPECT_EQ(C.Open(), 5);
  EXPECT_EQ(C.Open(), 0);
}

TEST_F(VirtualProbeTest, ReplyFilterAndRawTransfersReachTheHostAsGiven) {
  auto P = StartProbe();
  ASSERT_TRUE(P);
  P->SetReplyFilter([](const SimPacket& Request, ShapedReply& Reply) {
    if (Request.Command == kPvCmdVersion) Reply.Messages.back().Transfer.resize(3);
  });
  RawClient C;
  OpenBulk(*P, C);
  ASSERT_TRUE(C.SendPacket({kPvCmdVersion, 1, {}}));
  EXPECT_EQ(C.ReceiveTransfer(2000)->size(), 3u);
  P->SendRaw({1, 2, 3, 4, 5});
  EXPECT_EQ(*C.ReceiveTransfer(2000), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
}

// A real-time target whose execution costs the host Factor times the target's own time:
// a core the simulator cannot keep up with (or a host busy with other work).
class CostlyTarget : public SparseTarget {
 public:
  explicit CostlyTarget(uint32_t Factor) : Factor(Factor) { SetRealTime(true); }
  void CatchUp() override {
    const uint64_t Owed = NowNs() - RanTo;
    RanTo = NowNs();
    std::this_thread::sleep_for(std::chrono::nanoseconds(Owed * Factor));
  }
  uint64_t RanTo = 0;  // the time up to which the core ran

 private:
  const uint32_t Factor;
};

// The host stays away for a while between two requests. A target the simulator keeps up
// with lives through the whole gap; an expensive one lives through what the probe's budget
// allows, its clock falls behind real time, and the dropped time is not made up later.
TEST_F(VirtualProbeTest, ARealTimeTargetLivesThroughTheHostsGapWithinTheBudget) {
  struct Case {
    const char* Name;
    uint32_t Factor;    // host time per unit of target time
    uint32_t BudgetMs;
    bool KeepsUp;
  };
  constexpr uint64_t kGapMs = 1200;
  const Case Cases[] = {
      {"a core the simulator keeps up with", 0, 1000, true},
      {"a core costing the host four times its own time", 4, 100, false},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    ProbeOptions O;
    O.Dir = Folder();
    O.CatchUpBudgetMs = C.BudgetMs;
    std::string Error;
    auto P = VirtualProbe::Start(O, &Error, std::make_unique<CostlyTarget>(C.Factor));
    ASSERT_TRUE(P) << Error;
    auto Clocks = [&] {
      return P->With([](ProbeModel& M) {
        auto* T = static_cast<CostlyTarget*>(M.Sparse());
        return std::make_pair(T->NowNs(), T->RanTo);
      });
    };
    RawClient Client;
    OpenBulk(*P, Client);
    ASSERT_TRUE(Exchange(Client, {kPvCmdVersion, 1, {}}));
    const auto Answered = Clock::now();
    const uint64_t Before = Clocks().first;
    std::this_thread::sleep_for(std::chrono::milliseconds(kGapMs));
    const uint64_t HostGapNs =
        uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - Answered).count());
    // The guard only catches a probe that hangs; the library would have given up at 4 s.
    ASSERT_TRUE(Exchange(Client, {kPvCmdVersion, 2, {}}, 20000));
    const auto [After, RanTo] = Clocks();
    const uint64_t Lived = After - Before;
    const ServerStats Stats = P->Stats();
    EXPECT_EQ(RanTo, After) << "what the target lived through, its core ran";
    if (C.KeepsUp) {
      // All of it, but what the probe's own thread spent waiting for a processor.
      EXPECT_GE(Lived + Stats.StarvedNs, HostGapNs);
      EXPECT_EQ(Stats.ShortCatchUps, 0u);
      EXPECT_EQ(Stats.DroppedNs, 0u);
    } else {
      EXPECT_GT(Lived, 0u) << "the target does not stand still";
      EXPECT_LT(Lived, HostGapNs / 2) << "the target's clock fell behind real time";
      EXPECT_EQ(Stats.ShortCatchUps, 1u);
      // What it did not live is what the budget dropped and what a processor kept waiting.
      EXPECT_GE(Lived + Stats.DroppedNs + Stats.StarvedNs, HostGapNs);
      // The next request, at once: the dropped time is not made up.
      ASSERT_TRUE(Exchange(Client, {kPvCmdVersion, 3, {}}, 20000));
      EXPECT_LT(Clocks().first - After, HostGapNs / 2);
    }
  }
}

// On a connection opened for time notes (wire version 2) every bulk message carries one. A
// request's note says how long the host's thread waited for a processor since its request
// before: the target does not live that of the gap. Every message of the probe says how much
// of the host's time its target did not live since the open, and whether it keeps real time.
TEST_F(VirtualProbeTest, TimeNotesKeepTheHostsWaitsForAProcessorOffTheTarget) {
  ProbeOptions O;
  O.Dir = Folder();
  std::string Error;
  auto P = VirtualProbe::Start(O, &Error, std::make_unique<CostlyTarget>(0));
  ASSERT_TRUE(P) << Error;
  RawClient Client;
  ASSERT_TRUE(Client.Connect(P->SocketPath()));
  ASSERT_EQ(Client.Open(kPvwWireVersionTimed), 0);
  uint8_t Seq = 0;
  // Sends a version request whose note reports HostWaitNs; the reply's note.
  auto Ask = [&](uint64_t HostWaitNs) -> std::optional<PvwTimeNote> {
    PvwTimeNote Note{{kPvwTimedBulk, {}}, 0, HostWaitNs};
    std::vector<uint8_t> Msg(reinterpret_cast<uint8_t*>(&Note), reinterpret_cast<uint8_t*>(&Note) + sizeof Note);
    const std::vector<uint8_t> Packet = EncodePacket({kPvCmdVersion, ++Seq, {}});
    Msg.insert(Msg.end(), Packet.begin(), Packet.end());
    if (!Client.SendMessage(Msg)) return std::nullopt;
    auto Reply = Client.Receive(2000);
    SimPacket Decoded;
    if (!Reply || Reply->size() < sizeof Note + kPvPacketHeader || (*Reply)[0] != kPvwTimedBulk ||
        !DecodePacket(Reply->data() + sizeof Note, Reply->size() - sizeof Note, &Decoded) || Decoded.Sequence != Seq)
      return std::nullopt;
    std::memcpy(&Note, Reply->data(), sizeof Note);
    return Note;
  };
  auto TargetNs = [&] { return P->With([](ProbeModel& M) { return M.Sparse()->NowNs(); }); };
  const auto First = Ask(0);
  ASSERT_TRUE(First);
  EXPECT_EQ(First->Flags, kPvwTimeRealTime);
  // A host that waited longer than the gap: the target lives none of it, and the time it did
  // not live is reported.
  const uint64_t Before = TargetNs();
  const auto Answered = Clock::now();
  const auto Second = Ask(10'000'000'000ull);
  ASSERT_TRUE(Second);
  const uint64_t HostGapNs = uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - Answered).count());
  EXPECT_EQ(TargetNs(), Before) << "the host's wait was not the target's";
  EXPECT_GT(Second->Ns, First->Ns);
  EXPECT_LE(Second->Ns - First->Ns, HostGapNs + 1'000'000'000ull) << "no more than the gap (and the answer)";
  EXPECT_GT(P->Stats().StarvedNs, 0u);
  // A host that did not wait: the target lives the gap.
  ASSERT_TRUE(Ask(0));
  EXPECT_GT(TargetNs(), Before);
  // A plain bulk message on this connection is not its form: not taken (the next reply is
  // the timed request's behind it).
  ASSERT_TRUE(Client.SendPacket({kPvCmdVersion, ++Seq, {}}));
  EXPECT_TRUE(Ask(0));
}

TEST_F(VirtualProbeTest, TheSerialFunctionIsAPseudoTerminal) {
  auto P = StartProbe();
  ASSERT_TRUE(P);
  int Fd = open(P->PortName().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(Fd, 0);
  ASSERT_EQ(write(Fd, "hello\n", 6), 6);
  std::string Got;
  EXPECT_TRUE(Eventually([&] {
    Got += P->TakeSerialInput();
    return Got == "hello\n";
  })) << Got;
  P->SendSerial("abc");
  pollfd Pf{Fd, POLLIN, 0};
  ASSERT_EQ(poll(&Pf, 1, 2000), 1);
  char Buf[8] = {};
  EXPECT_EQ(read(Fd, Buf, sizeof Buf), 3);
  EXPECT_STREQ(Buf, "abc");
  close(Fd);
}

TEST_F(VirtualProbeTest, ModeMailsHandTheProbeToTheUpdaterAndBack) {
  ProbeOptions O;
  O.Name = "upd";
  O.UpdateProductId = kPvProductUpdateHid2;
  O.RestartMs = 20;
  auto P = StartProbe(O);
  ASSERT_TRUE(P);
  std::string ProbePath = P->SocketPath(), UpdatePath = Folder() + "/upd-update.pvsock";
  RawClient C;
  OpenBulk(*P, C);
  auto Cfm = Exchange(C, {kPvCmdMail, 1, {kLorModeReq, 0, 0}});
  ASSERT_TRUE(Cfm);
  EXPECT_EQ(Cfm->Payload, (std::vector<uint8_t>{kLorModeCfm, 0, 0}));
  auto End = C.Receive(2000);
  ASSERT_TRUE(End);
  EXPECT_TRUE(End->empty());
  EXPECT_TRUE(Eventually([&] { return Exists(UpdatePath) && !Exists(ProbePath); }));
  EXPECT_TRUE(P->InUpdateMode());
  RawClient U;
  ASSERT_TRUE(U.Connect(UpdatePath));
  auto Id = U.Identify();
  ASSERT_TRUE(Id);
  EXPECT_EQ(Id->Class, uint32_t(kPvwClassUpdate));
  EXPECT_EQ(Id->VendorId, kPvMakerVendorId);
  EXPECT_EQ(Id->ProductId, kPvProductUpdateHid2);

  P->LeaveUpdateMode();
  EXPECT_TRUE(Eventually([&] { return Exists(ProbePath) && !Exists(UpdatePath); }));
  EXPECT_FALSE(P->InUpdateMode());

  // Mode 5 restarts the probe on its other image slot.
  OpenBulk(*P, C);
  ASSERT_TRUE(Exchange(C, {kPvCmdMail, 2, {kLorModeReq, 0, 5}}));
  EXPECT_TRUE(Eventually([&] { return P->Stats().Plugs == 4; }));
  EXPECT_EQ(P->With([](ProbeModel& M) { return M.Updater().Current; }), 1);
  EXPECT_FALSE(P->InUpdateMode());
}

}  // namespace
