// Bad replies never crash or hang the library: a virtual probe whose every reply is
// replaced by random bytes (random lengths, headers that lie, extra transfers, failed
// slots), on both transports, while the library opens, lists and uses it. A bounded run
// with a fixed seed; under the sanitizer build it also shows that no byte is read or
// written outside its buffer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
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
      // Scrambled replies: the statuses do not matter, only what the calls write.
      PvDeviceInfo info;
      (void)PvGetDeviceInfo(&info);
      EXPECT_LT(strlen(info.Version), sizeof info.Version);
      uint32_t word;
      uint8_t bits[2] = {0xFF, 0x01};
      (void)PvJtagReset(&word);
      (void)PvJtagShift(9, bits, bits);
      (void)PvSwdReadMem(0x1000, buffer.data(), static_cast<uint32_t>(buffer.size()));
      (void)PvSdiReadSdiReg(3, &word);
      PvConfigBlock block{};
      block.Id = 6;
      uint32_t size = sizeof block;
      (void)PvGetConfig(&block, &size);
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


// Not a check: with ZV_RECORD_REPLY_SEEDS naming a folder, writes the virtual probe's real
// replies to the library's operations as seeds of mirkapi_reply_fuzz, in its input format:
// the command that names the operation, the sequence number before its first request, a
// time-out flag, the caller's size, then per transfer its size, a flags byte and its bytes.
class ReplySeeds : public ProbeTest {};

TEST_F(ReplySeeds, RecordsTheProbesRealReplies) {
  const char* dir = getenv("ZV_RECORD_REPLY_SEEDS");
  if (!dir || !*dir) GTEST_SKIP() << "ZV_RECORD_REPLY_SEEDS names no folder";
  std::filesystem::create_directories(dir);
  auto* p = AddProbe("s");
  std::mutex lock;
  std::vector<uint8_t> seed;
  p->SetReplyFilter([&](const pvsim::SimPacket& Request, pvsim::ShapedReply& Reply) {
    std::lock_guard<std::mutex> g(lock);
    if (seed.size() == 5 && seed[1] == 0xFF) seed[1] = static_cast<uint8_t>(Request.Sequence - 1);
    for (const auto& m : Reply.Messages) {
      const auto n = static_cast<uint16_t>(m.Transfer.size());
      seed.insert(seed.end(), {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), 0});
      seed.insert(seed.end(), m.Transfer.begin(), m.Transfer.end());
    }
  });
  int count = 0;
  // Records the replies of what Call does as the seed of Command with the caller's Size.
  auto record = [&](uint8_t Command, uint16_t Size, const std::function<void()>& Call) {
    {
      std::lock_guard<std::mutex> g(lock);
      seed = {Command, 0xFF, 0, static_cast<uint8_t>(Size), static_cast<uint8_t>(Size >> 8)};
    }
    Call();
    std::lock_guard<std::mutex> g(lock);
    if (seed.size() == 5) return;  // nothing was asked of the probe
    char name[32];
    snprintf(name, sizeof name, "/reply-%02u-%02d", Command, count++);
    std::ofstream(std::string(dir) + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(seed.data()), static_cast<std::streamsize>(seed.size()));
  };
  Init();
  record(kPvCmdVersion, 0, [&] { ASSERT_EQ(PvOpenDeviceByIndex(0), 0u); });
  // Each call only records the reply it gets: its status does not matter here.
  uint32_t word = 0;
  uint8_t bits[4] = {0xFF, 0x01, 0x5A, 0xA5};
  std::vector<uint8_t> buffer(4096);
  record(kPvCmdGetConfig, sizeof(PvConfigBlock), [&] {
    PvConfigBlock block{};
    block.Id = 6;
    uint32_t size = sizeof block;
    (void)PvGetConfig(&block, &size);
  });
  record(kPvCmdLoopback, 9, [&] {
    char text[] = "loopback";
    (void)PvLoopback(sizeof text, text);
  });
  record(kPvCmdJtagReset, 4, [&] { (void)PvJtagReset(&word); });
  record(kPvCmdJtagShift, 27, [&] { (void)PvJtagShift(27, bits, bits); });
  record(kPvCmdSdiReadSdiReg, 2, [&] {
    uint32_t storage[5] = {2, 3, 0, 4, 0};  // two pairs
    (void)PvSdiReadSdiRegList(reinterpret_cast<PvRegList*>(storage));
  });
  record(kPvCmdSdiReadCpuReg, 1, [&] { (void)PvSdiReadCpuReg(1, &word); });
  record(kPvCmdSdiReadMem, 64, [&] { (void)PvSdiReadMem(0x1000, buffer.data(), 64); });
  record(kPvCmdOciReadMem, 32, [&] { (void)PvOciReadMem(0x100, buffer.data(), 32); });
  record(kPvCmdOciStatus, 4, [&] { (void)PvOciStatus(&word); });
  record(kPvCmdSwdReadApReg, 4, [&] { (void)PvSwdReadApReg(0, 0, 0, &word); });
  record(kPvCmdSwdReadMem, 3000, [&] { (void)PvSwdReadMem(0x20000000, buffer.data(), 3000); });
  record(kPvCmdPcSampling, 16, [&] {
    uint32_t samples[16];
    uint32_t n = 16;
    (void)PvPcSampling(0, &n, samples);
  });
  // Each event the probe sends, before the reply of a plain request.
  const std::vector<std::vector<uint32_t>> events = {
      {kPvEvNotReady},      {kPvEvSdiSyncTimeout},  {kPvEvAutodetect, 2, 1234567},
      {kPvEvAutospeed, 800000}, {kPvEvLinkState, 1}, {kPvEvAccessError, 1, 0x20001000},
      {kPvEvMonitorLink, 1, 2, 3}};
  for (const auto& e : events) {
    p->With([&](pvsim::ProbeModel& m) { m.QueueEvent(e[0], {e.begin() + 1, e.end()}); });
    record(kPvCmdJtagReset, 4, [&] { (void)PvJtagReset(&word); });
  }
  p->SetReplyFilter(nullptr);
  PvCloseDevice();
  EXPECT_GT(count, 15);
}

}  // namespace
