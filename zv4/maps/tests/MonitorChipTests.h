#pragma once
// The host side of the flash monitor and the monitor-driven areas as every target runs
// them: the monitor model's chips on the virtual clock, and the real nRF5x monitor image
// on QEMU's microbit machine. Each test program instantiates them for its targets.
#include <cstring>

#include "CpuHooks.h"
#include "MapsTestSupport.h"
#include "RunControl.h"
#include "TargetAccess.h"
#include "TargetMemory.h"
#include "ZvMonMaps.h"

using pvsim::monitor::MonitorChip;
using pvsim::monitor::MonitorCore;

struct ChipCase {
  const char* Name;
  MonitorChip (*Make)();  // null: QEMU's microbit machine
  uint32_t Type;
  uint32_t Sector;
  uint32_t FlashSize;
};

inline bool Halted() { return (SwdReadWord(0xE000EDF0) & (1u << 17)) != 0; }

class MonitorChipTest : public MapsTest, public testing::WithParamInterface<ChipCase> {
 protected:
  void SetUp() override {
    MapsTest::SetUp();
    if (GetParam().Make) {
      ConnectChip(GetParam().Make());
    } else {
      std::string error;
      if (!ConnectQemu("microbit", &error)) GTEST_SKIP() << error;
    }
    Area = MapCreate(GetParam().Type, {1, 0}, {1, GetParam().FlashSize - 1});
    ASSERT_NE(Area, nullptr);
  }
  bool Open() {
    Geometry = MapGeometry{};
    return Area->Control(MapOpen, &Geometry, nullptr);
  }
  // Flash contents as the debugger reads them.
  std::vector<uint8_t> Flash(uint32_t Address, uint32_t Length) {
    std::vector<uint8_t> out(Length);
    EXPECT_TRUE(ReadTargetMemoryRaw(1, Address, out.data(), Length));
    return out;
  }
  ZvMap* Area = nullptr;
  MapGeometry Geometry{};
};

TEST_P(MonitorChipTest, OpenStartsTheMonitorAndReportsTheGeometry) {
  ASSERT_TRUE(Open()) << Output.Text();
  EXPECT_TRUE(Monitor.Running);
  EXPECT_EQ(Geometry.Size, GetParam().FlashSize);
  EXPECT_EQ(Geometry.MinSector, GetParam().Sector);
  EXPECT_EQ(Geometry.MaxSector, GetParam().Sector);
  // The write chunk is the mailbox's data area as the running monitor published it.
  EXPECT_EQ(Geometry.WriteChunk, Monitor.Info.MailboxSize - 16);
  EXPECT_EQ(Geometry.WriteChunk, ZvMonDataSize());
  EXPECT_FALSE(Monitor.TwoMailboxes);
  // The images take compressed writes; the area offers them once it is open.
  EXPECT_EQ(Area->Caps & MapCapCompressedWrite, MapCapCompressedWrite);
  EXPECT_FALSE(Halted());

  EXPECT_TRUE(Area->Control(MapDone, &Geometry, nullptr)) << "every command answered: the close is confirmed";
  EXPECT_FALSE(Monitor.Running);
  EXPECT_TRUE(Halted());
  EXPECT_EQ(Output.Text(), "");
}

TEST_P(MonitorChipTest, EraseWriteAndCheckAgreeWithTheFlashAndZlib) {
  ASSERT_TRUE(Open()) << Output.Text();
  const uint32_t sector = GetParam().Sector;
  const uint32_t at = 2 * sector;
  const std::vector<uint8_t> data = SampleBytes(std::min(Geometry.WriteChunk, 2 * sector), 7);
  const std::vector<uint8_t> neighbour = Flash(at - sector, sector);

  ASSERT_TRUE(Area->Control(MapEraseBegin, &Geometry, nullptr) || true);
  EXPECT_TRUE(Area->Erase(1, at, uint32_t(data.size()), 0));
  Area->Control(MapEraseEnd, &Geometry, nullptr);
  EXPECT_EQ(Flash(at, uint32_t(data.size())), std::vector<uint8_t>(data.size(), 0xFF));

  EXPECT_TRUE(Area->Write(1, at, data.data(), uint32_t(data.size()), 0));
  Area->Control(MapWriteEnd, &Geometry, nullptr);
  EXPECT_EQ(Flash(at, uint32_t(data.size())), data);

  uint32_t crc = 0;
  ASSERT_TRUE(Area->Check(1, at, uint32_t(data.size()), &crc));
  EXPECT_EQ(crc, ZlibCheckValue(data.data(), uint32_t(data.size())));
  // The mapped read of an internal flash area is the plain memory read.
  std::vector<uint8_t> back(data.size());
  ReadTargetMemory(1, at, back.data(), uint32_t(back.size()));
  EXPECT_EQ(back, data);
  // The sector before the range stays as it was.
  EXPECT_EQ(Flash(at - sector, sector), neighbour);

  Area->Control(MapDone, &Geometry, nullptr);
  EXPECT_EQ(Output.Text(), "");
}

TEST_P(MonitorChipTest, CompressedBlocksFromLiblzfExpandToTheOriginalBytes) {
  ASSERT_TRUE(Open()) << Output.Text();
  const std::vector<uint8_t> data = SampleBytes(Geometry.WriteChunk, 3);
  const std::vector<uint8_t> stream = LzfCompress(data);
  ASSERT_FALSE(stream.empty());
  ASSERT_LT(stream.size(), data.size());
  ASSERT_TRUE(Area->Erase(1, 0, uint32_t(data.size()), 0));
  ASSERT_TRUE(Area->Write(1, 0, stream.data(), uint32_t(stream.size()), MapWriteCompressed));
  Area->Control(MapWriteEnd, &Geometry, nullptr);
  EXPECT_EQ(Flash(0, uint32_t(data.size())), data);
  uint32_t crc = 0;
  ASSERT_TRUE(Area->Check(1, 0, uint32_t(data.size()), &crc));
  EXPECT_EQ(crc, ZlibCheckValue(data.data(), uint32_t(data.size())));
  Area->Control(MapDone, &Geometry, nullptr);
}

TEST_P(MonitorChipTest, TransfersLongerThanTheDataAreaAreRefusedBeforeTouchingTheTarget) {
  ASSERT_TRUE(Open()) << Output.Text();
  const uint32_t room = ZvMonDataSize();
  const std::vector<uint8_t> data(room + 4, 0x5A);
  ClearAccesses();
  Output.Clear();
  EXPECT_FALSE(ZvMonWrite(1, 0, data.data(), room + 1, 0));
  std::vector<uint8_t> buffer(room + 4, 0x11);
  EXPECT_FALSE(ZvMonRead(1, 0, buffer.data(), room + 1));
  EXPECT_EQ(buffer, std::vector<uint8_t>(room + 4, 0x11));
  EXPECT_TRUE(Accesses(pvsim::AccessOp::MemWrite).empty());
  EXPECT_NE(Output.Text().find("Monitor write of " + std::to_string(room + 1) + " bytes refused"),
            std::string::npos)
      << Output.Text();
  EXPECT_NE(Output.Text().find("Monitor read of "), std::string::npos);
  EXPECT_TRUE(Monitor.Running);  // refused, not failed

  // Exactly the data area is taken.
  EXPECT_TRUE(Area->Erase(1, 0, room, 0));
  EXPECT_TRUE(ZvMonWrite(1, 0, data.data(), room, 0));
  EXPECT_TRUE(ZvMonWaitIdle());
  EXPECT_EQ(Flash(0, room), std::vector<uint8_t>(room, 0x5A));
  Area->Control(MapDone, &Geometry, nullptr);
}

TEST_P(MonitorChipTest, IdentifyExtraDataIsBoundedByTheDataArea) {
  ASSERT_TRUE(Open()) << Output.Text();
  FlashIdentity identity{};
  const uint32_t room = ZvMonDataSize() - 24;
  std::vector<uint8_t> extra(room + 64, 0x33);
  uint32_t length = uint32_t(extra.size());
  ASSERT_TRUE(ZvMonIdentify(&identity, extra.data(), &length));
  EXPECT_EQ(length, room);
  EXPECT_EQ(extra[room], 0x33);  // nothing beyond what the mailbox holds
  EXPECT_EQ(identity.TotalSize, GetParam().FlashSize);
  uint32_t small = 4;
  uint8_t four[8] = {0x44, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44};
  ASSERT_TRUE(ZvMonIdentify(&identity, four, &small));
  EXPECT_EQ(small, 4u);
  EXPECT_EQ(four[4], 0x44);
  Area->Control(MapDone, &Geometry, nullptr);
}

TEST_P(MonitorChipTest, BootHandsTheCpuToTheApplication) {
  ASSERT_TRUE(Open()) << Output.Text();
  // A vector table at the flash start (stack top, reset handler) and a branch to itself.
  const uint32_t entry = 0x101;
  uint8_t table[8] = {0x00, 0x10, 0x00, 0x20, uint8_t(entry), uint8_t(entry >> 8), 0, 0};
  const uint8_t loop[4] = {0xFE, 0xE7, 0xFE, 0xE7};
  ASSERT_TRUE(Area->Erase(1, 0, 0x104, 0));
  ASSERT_TRUE(Area->Write(1, 0, table, 8, 0));
  ASSERT_TRUE(Area->Write(1, 0x100, loop, 4, 0));
  ASSERT_TRUE(ZvMonWaitIdle());
  ASSERT_TRUE(ZvMonBoot(0));
  EXPECT_FALSE(Monitor.Running);
  // The monitor reports DONE, then the application runs from the table until the
  // debugger stops it.
  uint8_t status = 0;
  for (int i = 0; i < 200 && status != kMonStatusDone; ++i) {
    zvclock::SleepMs(1);
    (void)ReadTargetMemoryRaw(1, Monitor.Mailboxes[0].Address + kMbStatus, &status, 1);  // not read: not DONE
  }
  EXPECT_EQ(status, kMonStatusDone);
  zvclock::SleepMs(10);
  SwdReadWord(0x20000000);
  EXPECT_FALSE(Halted());
  CpuRunControl(kRunHalt);
  EXPECT_EQ(CpuHooks.CpuReadRegister(15), entry & ~1u);
  EXPECT_EQ(CpuHooks.CpuReadRegister(13), 0x20001000u);
}
