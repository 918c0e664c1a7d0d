// The damaged link in front of a virtual probe: every N-th reply of the probe reaches the
// host cut, padded, misnumbered or not at all; the other replies, the requests and the
// probe's events pass as they are.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <ostream>

#include "LinkRelay.h"
#include "RawClient.h"
#include "TempDir.h"
#include "VirtualProbe.h"

using namespace pvsim;
using pvsim::test::RawClient;

namespace {

struct Case {
  LinkDamage Damage;
  uint32_t Every;
};

void PrintTo(const Case& C, std::ostream* Out) { *Out << LinkDamageName(C.Damage) << " every " << C.Every; }

class LinkRelayTest : public ::testing::TestWithParam<Case> {};

SimPacket Loopback(uint8_t Sequence) {
  SimPacket P;
  P.Command = kPvCmdLoopback;
  P.Sequence = Sequence;
  P.Payload = {Sequence, 1, 2, 3, 4, 5, 6, 7};
  return P;
}

TEST_P(LinkRelayTest, DamagesEveryNthReplyOnly) {
  const Case c = GetParam();
  TempDir Temp;
  const std::string Probes = Temp.File("probes"), Relayed = Temp.File("relayed");
  mkdir(Relayed.c_str(), 0700);
  ProbeOptions O;
  O.Dir = Probes;
  O.SerialPort = false;
  std::string Error;
  auto Probe = VirtualProbe::Start(O, &Error);
  ASSERT_TRUE(Probe) << Error;
  RelayOptions R;
  R.Probe = Probe->SocketPath();
  R.Dir = Relayed;
  R.Damage = c.Damage;
  R.Every = c.Every;
  auto Relay = LinkRelay::Start(R, &Error);
  ASSERT_TRUE(Relay) << Error;

  RawClient Client;
  ASSERT_TRUE(Client.Connect(Relay->SocketFile()));
  ASSERT_EQ(Client.Open(), 0);  // the port's control messages pass
  // An event before the first reply is passed on and not counted.
  Probe->SendEvent(kPvEvLinkState, {1});
  auto Event = Client.ReceiveTransfer(5000);
  ASSERT_TRUE(Event);
  EXPECT_EQ((*Event)[0], kPvCmdEvent);

  const uint8_t Requests = uint8_t(2 * c.Every + 1);
  for (uint8_t Seq = 1; Seq <= Requests; ++Seq) {
    ASSERT_TRUE(Client.SendPacket(Loopback(Seq)));
    const bool Damaged = Seq % c.Every == 0;
    if (Damaged && c.Damage == LinkDamage::Drop) continue;  // the next reply is the next request's
    auto Reply = Client.ReceiveTransfer(5000);
    ASSERT_TRUE(Reply) << int(Seq);
    const size_t Whole = kPvPacketHeader + 8;
    const uint8_t Sequence = (*Reply)[1];
    if (!Damaged) {
      EXPECT_EQ(Reply->size(), Whole);
      EXPECT_EQ(Sequence, Seq);
      EXPECT_EQ((*Reply)[kPvPacketHeader], Seq);
      continue;
    }
    switch (c.Damage) {
      case LinkDamage::Cut:
        EXPECT_EQ(Reply->size(), Whole / 2);
        EXPECT_EQ(Sequence, Seq);
        break;
      case LinkDamage::Pad:
        EXPECT_EQ(Reply->size(), Whole + 16);
        EXPECT_EQ(Reply->at(2), 8);  // the header still says what the probe sent
        break;
      case LinkDamage::Misnumber: EXPECT_EQ(Sequence, uint8_t(Seq + 1)); break;
      case LinkDamage::Drop: break;
    }
  }
  EXPECT_EQ(Relay->Replies(), Requests);
  EXPECT_EQ(Relay->Damaged(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Damages, LinkRelayTest,
                         ::testing::Values(Case{LinkDamage::Cut, 5}, Case{LinkDamage::Pad, 6},
                                           Case{LinkDamage::Misnumber, 4}, Case{LinkDamage::Drop, 3}),
                         [](const ::testing::TestParamInfo<Case>& Info) {
                           return std::string(LinkDamageName(Info.param.Damage));
                         });

}  // namespace
