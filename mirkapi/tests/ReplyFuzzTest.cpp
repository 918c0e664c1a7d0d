// Bad replies never crash or hang the library: a virtual probe whose every reply is
// replaced by random bytes (random lengths, headers that lie, extra transfers, failed
// slots), on both transports, while the library opens, lists and uses it. A bounded run
// with a fixed seed; under the sanitizer build it also shows that no byte is read or
// written outside its buffer.
#include <gtest/gtest.h>

#include <random>

#include "ProbeFixture.h"

namespace {

class ReplyFuzz : public ProbeTest, public testing::WithParamInterface<uint32_t> {};

void Scramble(std::mt19937& Rng, const pvsim::SimPacket& Request, pvsim::ShapedReply& Reply) {
  auto pick = [&](uint32_t N) { return static_cast<uint32_t>(Rng() % N); };
  if (pick(4) == 0) return;  // some replies stay good, so the open gets somewhere
  std::vector<pvsim::OutMessage> out;
  const uint32_t count = pick(4);
  for (uint32_t i = 0; i < count; ++i) {
    pvsim::OutMessage m;
    m.Transfer.resize(pick(5) == 0 ? pick(1200) : pick(40));
    for (auto& b : m.Transfer) b = static_cast<uint8_t>(Rng());
    if (m.Transfer.size() >= 4 && pick(2)) {
      // A header that names the request, with a payload length that may lie.
      m.Transfer[0] = pick(3) ? Request.Command : uint8_t{kPvCmdEvent};
      m.Transfer[1] = pick(3) ? Request.Sequence : static_cast<uint8_t>(Rng());
    }
    if (pick(10) == 0) m.SlotLength = pick(2) ? kPvSlotFailed : static_cast<uint32_t>(Rng());
    if (pick(30) == 0) m.FailedRead = true;
    out.push_back(std::move(m));
  }
  Reply.Messages = std::move(out);
}

TEST_P(ReplyFuzz, RandomRepliesRunClean) {
  mirkapi_testing::SetTimeouts(30, 5, 20);
  auto* p = AddProbe("f", GetParam());
  std::mt19937 rng(7000 + GetParam());
  std::mutex rngLock;
  p->SetReplyFilter([&](const pvsim::SimPacket& Request, pvsim::ShapedReply& Reply) {
    std::lock_guard<std::mutex> g(rngLock);
    Scramble(rng, Request, Reply);
  });
  Init();
  std::vector<uint8_t> buffer(3000);
  const auto start = std::chrono::steady_clock::now();
  for (int round = 0; round < 120; ++round) {
    uint32_t st = PvOpenDeviceByIndex(0);
    if (st == 0) {
      PvDeviceInfo info;
      PvGetDeviceInfo(&info);
      EXPECT_LT(strlen(info.Version), sizeof info.Version);
      uint32_t word;
      uint8_t bits[2] = {0xFF, 0x01};
      PvJtagReset(&word);
      PvJtagShift(9, bits, bits);
      PvSwdReadMem(0x1000, buffer.data(), static_cast<uint32_t>(buffer.size()));
      PvSdiReadSdiReg(3, &word);
      PvConfigBlock block{};
      block.Id = 6;
      uint32_t size = sizeof block;
      PvGetConfig(&block, &size);
      EXPECT_LE(size, sizeof block);
      uint32_t samples[256];
      uint32_t n = 1000;
      if (PvPcSampling(0, &n, samples) == 0) {
        EXPECT_LE(n, 256u);
      }
      PvCloseDevice();
    }
    if (round % 20 == 0) {
      PvDeviceEntry entries[10];
      uint32_t count = 10;
      EXPECT_EQ(PvGetDevices(entries, &count), 0u);
      EXPECT_LE(count, 1u);
    }
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  p->SetReplyFilter(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Transports, ReplyFuzz, testing::Values(2u, 3u),
                         [](const testing::TestParamInfo<uint32_t>& I) {
                           return I.param == 2 ? std::string("SharedRings")
                                               : std::string("BulkMessages");
                         });

}  // namespace
