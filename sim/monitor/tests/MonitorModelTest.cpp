// The flash-monitor model through the Cortex-M model's debug registers, as a debugger
// drives it over SWD: the chips' identification, the start of a monitor image, the
// flash's read-only bus, resets, and pvsim's option.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "MonitorChips.h"
#include "PvsimOptions.h"
#include "TempDir.h"
#include "VirtualProbe.h"
#include "ZvMonitorImages.h"

namespace pm = pvsim::monitor;
namespace cm = pvsim::cortexm;

namespace {
constexpr uint32_t kDhcsr = 0xE000EDF0, kDcrsr = 0xE000EDF4, kDcrdr = 0xE000EDF8;

struct Bus {
  cm::CortexTarget& T;
  uint32_t Read32(uint32_t A) {
    uint8_t b[4] = {};
    T.ReadMemory(pvsim::MemSpace::Swd, A, b, 4, 4);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  }
  void Write32(uint32_t A, uint32_t V) {
    const uint8_t b[4] = {uint8_t(V), uint8_t(V >> 8), uint8_t(V >> 16), uint8_t(V >> 24)};
    T.WriteMemory(pvsim::MemSpace::Swd, A, b, 4, 4);
  }
  void Write(uint32_t A, const uint8_t* D, uint32_t N) {
    T.WriteMemory(pvsim::MemSpace::Swd, A, D, N, 0);
  }
  void Halt() { Write32(kDhcsr, 0xA05F0003); }
  void Run() { Write32(kDhcsr, 0xA05F0001); }
  void SetReg(uint32_t R, uint32_t V) {
    Write32(kDcrdr, V);
    Write32(kDcrsr, R | 0x10000);
  }
};

// Writes the image and starts it at its reset handler, as the debugger's start does.
void StartImage(Bus& B, const ZvMonitorImage& Image) {
  B.Halt();
  B.Write(Image.LoadAddress, Image.Image, Image.ImageSize);
  uint32_t sp, pc;
  std::memcpy(&sp, Image.Image, 4);
  std::memcpy(&pc, Image.Image + 4, 4);
  B.SetReg(17, sp);
  B.SetReg(15, pc & ~1u);
  B.Run();
}
}  // namespace

TEST(MonitorModel, TheChipsCarryTheirIdentification) {
  auto nrf = pm::MakeMonitorTarget(pm::Nrf51Chip());
  Bus n{*nrf};
  EXPECT_EQ(n.Read32(0xE000ED00), 0x410CC200u);
  EXPECT_EQ(n.Read32(0x1000005C), 0xFFFF0072u);
  EXPECT_EQ(n.Read32(0x10000010) * n.Read32(0x10000014), 0x40000u);
  EXPECT_EQ(n.Read32(0x100000FC), 0xFFFFFFFFu);  // the rest of the FICR reads all ones
  auto efm = pm::MakeMonitorTarget(pm::Efm32gChip());
  Bus e{*efm};
  EXPECT_EQ(e.Read32(0x0FE081FC), 0x1047037Au);
  auto k2x = pm::MakeMonitorTarget(pm::K2xChip());
  Bus k{*k2x};
  EXPECT_EQ((k.Read32(0xE000ED00) >> 4) & 0xFFF, 0xC24u);
  EXPECT_EQ(k.Read32(0x40048024), 0x12u);
  // The MDM-AP at access port 1 (its IDR); the nRF51 has no second port.
  EXPECT_EQ(k2x->ReadRegister(pvsim::RegFile::SwdAp, pvsim::SwdApRegNumber(1, 15, 3)), 0x001C0000u);
  EXPECT_EQ(nrf->ReadRegister(pvsim::RegFile::SwdAp, pvsim::SwdApRegNumber(1, 15, 3)), 0u);
  k.Write32(0x1FFFC000, 0x12345678);  // RAM below 0x20000000
  EXPECT_EQ(k.Read32(0x1FFFC000), 0x12345678u);
}

TEST(MonitorModel, ABuiltImageStartedAtItsResetHandlerPublishesItsMailbox) {
  auto target = pm::MakeMonitorTarget(pm::Nrf51Chip());
  Bus b{*target};
  pm::MonitorCore* core = pm::MonitorOf(*target);
  ASSERT_NE(core, nullptr);
  const ZvMonitorImage* image = ZvFindMonitorImage(20051, 11);
  ASSERT_NE(image, nullptr);
  StartImage(b, *image);
  EXPECT_TRUE(core->MonitorRunning());
  EXPECT_EQ(b.Read32(image->InfoAddress), 0x20001000u);
  const uint32_t first = b.Read32(0x20001000);
  EXPECT_NE(b.Read32(0x20001000), first);  // the counter moves while the monitor runs
  EXPECT_EQ(b.Read32(kDhcsr) & (1u << 17), 0u);
  b.Halt();
  EXPECT_FALSE(core->MonitorRunning());
  EXPECT_NE(b.Read32(kDhcsr) & (1u << 17), 0u);
  EXPECT_EQ(core->Starts(), 1u);
}

TEST(MonitorModel, OtherCodeOrADamagedImageRunsAsOrdinaryCode) {
  auto target = pm::MakeMonitorTarget(pm::Nrf51Chip());
  Bus b{*target};
  pm::MonitorCore* core = pm::MonitorOf(*target);
  const ZvMonitorImage* image = ZvFindMonitorImage(20051, 11);
  std::vector<uint8_t> damaged(image->Image, image->Image + image->ImageSize);
  damaged[image->ImageSize / 2] ^= 0xFF;
  ZvMonitorImage copy = *image;
  copy.Image = damaged.data();
  StartImage(b, copy);
  EXPECT_FALSE(core->MonitorRunning());
  EXPECT_EQ(b.Read32(image->InfoAddress), 0xEEEEEEEEu);
}

TEST(MonitorModel, TheFlashIsReadOnlyOnTheBusAndResetsReadTheirVectorsFromIt) {
  auto target = pm::MakeMonitorTarget(pm::Nrf51Chip());
  Bus b{*target};
  pm::MonitorCore* core = pm::MonitorOf(*target);
  b.Write32(0x100, 0);
  EXPECT_EQ(b.Read32(0x100), 0xFFFFFFFFu);
  // The flash as the monitor programmed it: a vector table.
  const uint32_t table[2] = {0x20002000, 0x201};
  std::memcpy(core->Flash().data(), table, 8);
  EXPECT_EQ(b.Read32(4), 0x201u);
  b.Run();                            // halting debug on
  b.Write32(0xE000EDFC, 1);           // DEMCR: halt at the reset vector
  b.Write32(0xE000ED0C, 0x05FA0004);  // SYSRESETREQ
  b.Write32(kDcrsr, 15);
  EXPECT_EQ(b.Read32(kDcrdr), 0x200u);
  b.Write32(kDcrsr, 17);
  EXPECT_EQ(b.Read32(kDcrdr), 0x20002000u);
}

TEST(MonitorModel, PvsimMakesTheChipFromItsOption) {
  pvsim::PvsimConfig config;
  std::string error;
  TempDir folder;
  pm::RegisterMonitorPvsimOptions();
  ASSERT_TRUE(pvsim::ParsePvsimArgs({"--dir", folder.Path() + "/p", "--flash-chip", "efm32g"},
                                    &config, &error))
      << error;
  auto probe = pvsim::StartProbe(config, 0, &error);
  ASSERT_TRUE(probe) << error;
  const bool monitor = probe->With([](pvsim::ProbeModel& m) {
    return pm::MonitorOf(m.Target()) != nullptr &&
           m.Sparse()->Memory(pvsim::MemSpace::Swd).Peek32(0x0FE081FC) == 0x1047037A;
  });
  EXPECT_TRUE(monitor);
  pvsim::PvsimConfig bad;
  EXPECT_FALSE(pvsim::ParsePvsimArgs({"--flash-chip", "stm32"}, &bad, &error));
  EXPECT_NE(error.find("unknown flash chip \"stm32\""), std::string::npos) << error;
}

// The flash works through all the time that passes, however it is handed to the model:
// one long interval lets a whole erase or a whole block's programming finish, and the
// part's timing still holds (not done at nine tenths of its time).
TEST(MonitorModel, TheFlashWorksThroughOneLongIntervalAtThePartsPace) {
  auto target = pm::MakeMonitorTarget(pm::Nrf51Chip());
  Bus b{*target};
  pm::MonitorCore* core = pm::MonitorOf(*target);
  ASSERT_NE(core, nullptr);
  const ZvMonitorImage* image = ZvFindMonitorImage(20051, 11);
  ASSERT_NE(image, nullptr);
  StartImage(b, *image);
  ASSERT_TRUE(core->MonitorRunning());
  const uint32_t mailbox = b.Read32(image->InfoAddress);
  std::vector<uint8_t> data(0x400);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + 1);
  struct Step {
    const char* Name;
    uint8_t Command;  // kind 11 + offset
    uint32_t Address, Length;
    uint64_t TakesNs;  // nRF51: page erase 22.3 ms, word 46 us
  };
  const Step steps[] = {{"erase", 11 + 1, 0x800, 0x400, 22'300'000},
                        {"write", 11 + 5, 0x800, 0x400, 256 * 46'000}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.Name);
    b.Write32(mailbox + 8, s.Address);
    b.Write32(mailbox + 12, s.Length);
    if (s.Command == 11 + 5) b.Write(mailbox + 16, data.data(), uint32_t(data.size()));
    b.Write32(mailbox + 4, s.Command);  // Command, Status 0
    target->Elapse(s.TakesNs * 9 / 10);
    EXPECT_EQ((b.Read32(mailbox + 4) >> 8) & 0xFF, 1u);  // PENDING
    target->Elapse(s.TakesNs / 10 + 200'000);
    EXPECT_EQ((b.Read32(mailbox + 4) >> 8) & 0xFF, 7u);  // DONE
  }
  EXPECT_EQ(std::vector<uint8_t>(core->Flash().begin() + 0x800, core->Flash().begin() + 0xC00), data);
}
