// The HID link: the transport's end (HidLink) against the virtual probe's end
// (VirtualHidPeer), report by report; and LorHid.so itself with a virtual probe in
// firmware-update mode.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "DynLib.h"
#include "Clock.h"
#include "HidLink.h"
#include "HidReports.h"
#include "TempDir.h"
#include "VirtualHidPeer.h"
#include "VirtualProbe.h"

using namespace lor;

namespace {

class Host : public HidLink::Host {
 public:
  void SendReport(const std::vector<uint8_t>& R) override { Sent.push_back(R); }
  void SetTimer(int Id, int Ms) override { Timers[Id] = Ms; }
  void KillTimer(int Id) override { Timers.erase(Id); }
  void Deliver(std::vector<uint8_t> Mail) override { Mails.push_back(std::move(Mail)); }
  void Presence(bool P) override { Events.push_back(P ? 1 : 0); }
  std::deque<std::vector<uint8_t>> Sent;
  std::map<int, int> Timers;
  std::vector<std::vector<uint8_t>> Mails;
  std::vector<int> Events;
};

class Link : public testing::Test {
 protected:
  // Carries reports both ways until both ends are quiet; the number of host reports.
  size_t Pump() {
    size_t count = 0;
    for (int round = 0; round < 1000 && !H.Sent.empty(); ++round) {
      std::vector<uint8_t> r = H.Sent.front();
      H.Sent.pop_front();
      ++count;
      std::vector<pvsim::VirtualHidPeer::Report> back;
      pvsim::UpdateAction action;
      Peer.Receive(r.data(), r.size(), Service, &back, &action);
      for (auto& b : back) L.Receive(b.data(), b.size());
    }
    return count;
  }
  void Up() {
    ASSERT_EQ(H.Timers[1], 1000);
    L.TimerExpired(1);  // the first LINK_REQ
    Pump();
    ASSERT_TRUE(L.Up());
    ASSERT_TRUE(Peer.Up());
    ASSERT_EQ(H.Events, (std::vector<int>{0, 1}));
  }
  Host H;
  HidLink L{H, 65};
  pvsim::VirtualHidPeer Peer;
  pvsim::UpdateService Service;
};

TEST_F(Link, HandshakeThenMailsOfOneAndSeventeenReports) {
  Up();
  // 61 bytes fit one DATA_FIRST report; 1024 bytes take one DATA_FIRST and 16 DATA_NEXT.
  std::vector<uint8_t> mail(61, 0xEE);
  mail[0] = 0x77;  // unknown to the updater: no confirm
  L.QueueMail(mail.data(), mail.size());
  EXPECT_EQ(H.Sent.size(), 1u);
  EXPECT_EQ(H.Sent[0][1] & 0x0F, 2);
  Pump();
  mail.resize(1024, 0xEE);
  L.QueueMail(mail.data(), mail.size());
  EXPECT_EQ(H.Sent.size(), 17u);
  EXPECT_EQ(Peer.MailsHandled(), 1u);
  Pump();
  EXPECT_EQ(Peer.MailsHandled(), 2u);
  // A request and its confirm.
  const uint8_t count[] = {0x10};
  L.QueueMail(count, 1);
  Pump();
  ASSERT_EQ(H.Mails.size(), 1u);
  EXPECT_EQ(H.Mails[0], (std::vector<uint8_t>{0x11, 0, 1, 0}));
  // Too long, or while the link is down: dropped.
  std::vector<uint8_t> tooLong(1025, 0x10);
  L.QueueMail(tooLong.data(), tooLong.size());
  EXPECT_TRUE(H.Sent.empty());
}

TEST_F(Link, PeerRestartAndBrokenMailsResetOrReject) {
  Up();
  // A LINK_REQ while the link is up: reset, absent, and a new handshake.
  std::vector<uint8_t> req(65, 0);
  L.Receive(req.data(), req.size());
  EXPECT_FALSE(L.Up());
  EXPECT_EQ(H.Events.back(), 0);
  L.TimerExpired(1);
  Pump();
  EXPECT_TRUE(L.Up());
  // A DATA_FIRST while a mail is being assembled is rejected.
  std::vector<uint8_t> first(65, 0);
  first[1] = 2;
  first[2] = 200;  // announces 200 bytes
  L.Receive(first.data(), first.size());
  EXPECT_TRUE(H.Sent.empty());
  EXPECT_EQ(H.Timers[2], 4000);
  L.Receive(first.data(), first.size());
  ASSERT_EQ(H.Sent.size(), 1u);
  EXPECT_EQ(H.Sent[0][1] & 0x0F, 5);  // REJECT
  H.Sent.clear();
  // A DATA_FIRST of more than 1024 bytes is refused.
  first[2] = 0x01;
  first[3] = 0x04;  // 1025
  L.Receive(first.data(), first.size());
  ASSERT_EQ(H.Sent.size(), 1u);
  EXPECT_EQ(H.Sent[0][1] & 0x0F, 5);
  // A mail not acknowledged within its time resets the link.
  H.Sent.clear();
  const uint8_t count[] = {0x10};
  L.QueueMail(count, 1);
  EXPECT_EQ(H.Timers[1], 8000);
  L.TimerExpired(1);
  EXPECT_FALSE(L.Up());
}

TEST_F(Link, KeepAliveIntervalGrowsWithEveryReport) {
  Up();
  const int start = H.Timers[3];
  std::vector<uint8_t> keep(65, 0);
  keep[1] = 6;  // KEEPALIVE_REQ from the peer
  for (int i = 0; i < 60; ++i) L.Receive(keep.data(), keep.size());
  EXPECT_EQ(H.Timers[3], 50000);
  EXPECT_LT(start, 50000);
  EXPECT_EQ(H.Sent.size(), 60u);  // each answered with KEEPALIVE_CFM
  H.Sent.clear();
  L.TimerExpired(3);
  ASSERT_EQ(H.Sent.size(), 1u);
  EXPECT_EQ(H.Sent[0][1] & 0x0F, 6);
  Pump();  // the peer answers
  EXPECT_EQ(H.Timers.count(1), 0u);
}

// LorHid.so with a virtual probe put into firmware-update mode.
struct Events {
  std::mutex Lock;
  std::condition_variable Cv;
  std::vector<int> Seen;
  bool WaitFor(int Event, size_t Count, int Ms = 5000) {
    std::unique_lock<std::mutex> g(Lock);
    return Cv.wait_for(g, std::chrono::milliseconds(Ms),
                       [&] { return size_t(std::count(Seen.begin(), Seen.end(), Event)) >= Count; });
  }
};
Events g_Events;
int32_t OnEvent(int32_t Event, int32_t) {
  std::lock_guard<std::mutex> g(g_Events.Lock);
  g_Events.Seen.push_back(Event);
  g_Events.Cv.notify_all();
  return 0;
}

TEST(LorHid, TransportFunctionsWithAVirtualUpdateDevice) {
  ScopedHome home;
  TempDir probes;
  chmod(probes.Path().c_str(), 0700);
  ScopedEnv env("PV_VIRTUAL_DIR", probes.Path().c_str());
  pvsim::ProbeOptions o;
  o.Dir = probes.Path();
  o.Name = "p";
  o.RestartMs = 20;
  o.SerialPort = false;
  std::string error;
  auto probe = pvsim::VirtualProbe::Start(o, &error);
  ASSERT_TRUE(probe) << error;
  // The probe library's own transport restarts the probe in firmware-update mode.
  const std::string bin = std::string(getenv("ZV_TEST_BINARY_DIR")) + "/bin";
  {
    DynLib mirk;
    ASSERT_EQ(mirk.Open(bin + "/MirkApi.so"), 0u);
    auto init = mirk.Bind<uint32_t (*)(int32_t (*)(int32_t, int32_t), const char*)>("LorInitialize");
    auto write = mirk.Bind<uint32_t (*)(const void*, uint32_t)>("LorWrite");
    auto terminate = mirk.Bind<void (*)()>("LorTerminate");
    ASSERT_EQ(init(OnEvent, probe->SocketPath().c_str()), 0u);
    ASSERT_TRUE(g_Events.WaitFor(1, 1));
    const uint8_t restart[] = {0x50, 0, 0};
    ASSERT_EQ(write(restart, 3), 0u);
    terminate();
  }
  ASSERT_TRUE(probe->WaitUntil([&](pvsim::ProbeModel&) { return probe->InUpdateMode() && probe->Attached(); }, 60000));
  g_Events.Seen.clear();

  DynLib hid;
  ASSERT_EQ(hid.Open(bin + "/LorHid.so"), 0u);
  auto version = hid.Bind<uint32_t (*)()>("LorSupportedVersion");
  auto init = hid.Bind<uint32_t (*)(int32_t (*)(int32_t, int32_t), const char*)>("LorInitialize");
  auto write = hid.Bind<uint32_t (*)(const void*, uint32_t)>("LorWrite");
  auto read = hid.Bind<uint32_t (*)(void*, uint32_t*)>("LorRead");
  auto terminate = hid.Bind<void (*)()>("LorTerminate");
  ASSERT_TRUE(version && init && write && read && terminate);
  EXPECT_EQ(version(), 0x440u);
  uint8_t buffer[8];
  uint32_t length = 5;
  EXPECT_EQ(read(buffer, &length), 259u);
  EXPECT_EQ(length, 5u);
  ASSERT_EQ(init(OnEvent, nullptr), 0u);
  ASSERT_TRUE(g_Events.WaitFor(1, 1, 60000));
  // Two requests: two confirms wait, read oldest first with 234 then 0; a short buffer
  // cuts the mail.
  const uint8_t count[] = {0x10}, name[] = {0x14, 0};
  ASSERT_EQ(write(count, 1), 0u);
  ASSERT_TRUE(g_Events.WaitFor(2, 1));
  ASSERT_EQ(write(name, 2), 0u);
  ASSERT_TRUE(g_Events.WaitFor(2, 2));
  length = sizeof buffer;
  EXPECT_EQ(read(buffer, &length), 234u);
  EXPECT_EQ(length, 4u);
  EXPECT_EQ(buffer[0], 0x11);
  length = 4;
  EXPECT_EQ(read(buffer, &length), 0u);
  EXPECT_EQ(length, 4u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), std::string("\x15\x00\x00P", 4));
  EXPECT_EQ(read(buffer, &length), 259u);
  // The device goes away: absent; nothing is written any more.
  probe->Unplug();
  ASSERT_TRUE(g_Events.WaitFor(0, 1));
  for (int i = 0; i < 100 && write(count, 1) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(write(count, 1), 20u);
  terminate();
}

}  // namespace

namespace {

// Report descriptors as devices give them: the lengths with the report ID byte, the IDs of
// the first value item (a button item ahead of it does not count) and the usage page of
// the top-level collection.
TEST(HidReports, CapsFromTheReportDescriptor) {
  const std::vector<uint8_t> plain = {
      0x06, 0x54, 0xFF,  // usage page 0xFF54
      0x09, 0x01, 0xA1, 0x01,  // usage 1, application collection
      0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x40,  // 0..255, 8 bits, 64 of them
      0x09, 0x02, 0x81, 0x02,  // input (data, variable)
      0x09, 0x03, 0x91, 0x02,  // output
      0xC0};
  lor::HidCaps caps;
  ASSERT_TRUE(lor::CapsFromReportDescriptor(plain.data(), plain.size(), &caps));
  EXPECT_EQ(caps.UsagePage, 0xFF54);
  EXPECT_EQ(caps.InputLength, 65);
  EXPECT_EQ(caps.OutputLength, 65);
  EXPECT_EQ(caps.InputId, 0);
  EXPECT_EQ(caps.OutputId, 0);

  const std::vector<uint8_t> numbered = {
      0x06, 0x54, 0xFF, 0x09, 0x01, 0xA1, 0x01,
      0x85, 0x03, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02,  // report 3: eight one-bit inputs (buttons)
      0x85, 0x01, 0x75, 0x08, 0x95, 0x20, 0x81, 0x02,  // report 1: 32 bytes in
      0x85, 0x02, 0x95, 0x3F, 0x91, 0x02,              // report 2: 63 bytes out
      0x95, 0x01, 0x91, 0x01,                          // and one constant byte more
      0xC0};
  ASSERT_TRUE(lor::CapsFromReportDescriptor(numbered.data(), numbered.size(), &caps));
  EXPECT_EQ(caps.InputLength, 33);
  EXPECT_EQ(caps.OutputLength, 65);
  EXPECT_EQ(caps.InputId, 1) << "the value item's report, not the buttons'";
  EXPECT_EQ(caps.OutputId, 2);

  const std::vector<uint8_t> cut = {0x06, 0x54, 0xFF, 0xA1, 0x01, 0x75};  // ends inside an item
  EXPECT_FALSE(lor::CapsFromReportDescriptor(cut.data(), cut.size(), &caps));
}

// After a failed write the writer waits 2000 ms (the suite's clock) before the next report;
// the reports queued meanwhile go out after it, in order.
TEST(HidReports, AFailedWritePausesTheWriter) {
  zvclock::ManualSource clock;
  zvclock::ScopedSource use(&clock);
  std::vector<uint8_t> sent;
  bool fail = true;
  lor::ReportWriter writer([&](const std::vector<uint8_t>& R) {
    if (fail) return false;
    sent.push_back(R[0]);
    return true;
  });
  writer.Send({1});
  fail = false;
  writer.Send({2});
  writer.Send({3});
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(writer.Pump(), 2000u);
  clock.Advance(1999'000'000ull);
  EXPECT_EQ(writer.Pump(), 1u);
  EXPECT_TRUE(sent.empty());
  clock.Advance(1'000'000ull);
  EXPECT_EQ(writer.Pump(), 0u);
  EXPECT_EQ(sent, (std::vector<uint8_t>{2, 3}));
  writer.Send({4});
  EXPECT_EQ(sent.back(), 4) << "no pause after good writes";
}

}  // namespace
