#pragma once
// The SC144xx chip tests' fixture: Zv4's target layer, connected through the real
// MirkApi.so to a virtual probe in the test's process whose target is an SC144xx part
// (sim/sc144xx: the SDI+ model with the chip's identification and register blocks). The
// components are installed (the SC144xx support with them), the project is a CR16C or
// CR16C+ over SDI+, and the chip's accesses are read back from the model's ordered access
// log. A manual clock can stand in for the tick count (the identification cache).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Clock.h"
#include "EventRecorder.h"
#include "PvProtocol.h"
#include "Sc144xxChip.h"
#include "Sc144xxTarget.h"
#include "SdiFixture.h"

// A chip register read through the probe, as the part answers it (a read the models count,
// such as the PLL's lock); a read that fails fails the test.
inline uint32_t ProbeRead(uint32_t Address, uint32_t Bytes) {
  uint32_t v = 0;
  if (!Sc144xxPollRead(Address, Bytes, &v)) ADD_FAILURE() << "the register at " << std::hex << Address << " was not read";
  return v;
}
inline uint8_t ProbeRead8(uint32_t Address) { return uint8_t(ProbeRead(Address, 1)); }
inline uint16_t ProbeRead16(uint32_t Address) { return uint16_t(ProbeRead(Address, 2)); }

class Sc144xxTest : public TargetTest {
 protected:
  void SetUp() override {
    TargetTest::SetUp();
    ResetRegistries();
    InstallComponents();
    ConfigureCr16OverSdi();
    ZvConfig.JtagIf = kJtagAuto;
  }
  void TearDown() override {
    SdiAccess = kDefaultSdiAccess;
    TargetTest::TearDown();
  }

  // Starts a probe with the part (Cpu 0: the part's own CPU type), configures the project's
  // CPU type to match (or to ProjectCpu when given) and connects. The access log is empty
  // afterwards.
  pvsim::Sc144xxTarget* StartChip(uint32_t Chip, uint32_t Cpu = 0, uint32_t ProjectCpu = 0) {
    pvsim::Sc144xxOptions o;
    o.Chip = Chip;
    o.Cpu = Cpu;
    return StartChip(o, ProjectCpu);
  }
  pvsim::Sc144xxTarget* StartChip(const pvsim::Sc144xxOptions& Options, uint32_t ProjectCpu = 0) {
    auto target = std::make_unique<pvsim::Sc144xxTarget>(Options);
    Chip = target.get();
    ZvConfig.Cpu = ProjectCpu ? ProjectCpu : target->Cpu();
    StartProbe("pvsim0", std::move(target));
    Connect();
    ResetSc144xxChipCache();
    ClearAccesses();
    return Chip;
  }

  // Runs Fn on the part's model under the probe's lock.
  template <typename F>
  auto Model(F&& Fn) {
    return WithTarget([&](pvsim::SparseTarget& T) { return Fn(dynamic_cast<pvsim::Sc144xxTarget&>(T)); });
  }
  // The bus accesses (memory reads and writes) since the log was last cleared.
  std::vector<pvsim::AccessRecord> BusAccesses() {
    return Model([](pvsim::Sc144xxTarget& T) {
      std::vector<pvsim::AccessRecord> out;
      for (const auto& r : T.Log())
        if (r.Op == pvsim::AccessOp::MemRead || r.Op == pvsim::AccessOp::MemWrite) out.push_back(r);
      return out;
    });
  }
  // What the chip saw since the log was last cleared, one line each, in order: bus accesses
  // "W 16 FF4010=0000", "R 16 FF4010" (also 8 and 32 bits), CPU register writes
  // "CPU 17=0000", the SDI+ requests "HALT 1", "FREEZE 1", "RESET 1,1" (assert, halt
  // after) and the OWI clock requests "CLOCK 1036800,2" (clock, mode).
  std::vector<std::string> BusLines() {
    const auto log = Model([](pvsim::Sc144xxTarget& T) {
      return std::vector<pvsim::AccessRecord>(T.Log().begin(), T.Log().end());
    });
    std::vector<std::string> out;
    char line[64];
    for (const auto& r : log) {
      const uint32_t bits = r.Length * 8;
      switch (r.Op) {
        case pvsim::AccessOp::MemWrite:
          std::snprintf(line, sizeof line, "W %u %06X=%0*X", bits, r.Address, int(r.Length * 2),
                        r.Value & (bits >= 32 ? 0xFFFFFFFFu : ((1u << bits) - 1)));
          break;
        case pvsim::AccessOp::MemRead: std::snprintf(line, sizeof line, "R %u %06X", bits, r.Address); break;
        case pvsim::AccessOp::RegWrite:
          std::snprintf(line, sizeof line, "CPU %u=%04X", r.Address, r.Value);
          break;
        case pvsim::AccessOp::Control:
          if (r.Unit == kPvCmdSdiCpuHaltControl)
            std::snprintf(line, sizeof line, "HALT %u", r.Value & 0xFF);
          else if (r.Unit == kPvCmdSdiCpuFreezeControl)
            std::snprintf(line, sizeof line, "FREEZE %u", r.Value & 0xFF);
          else if (r.Unit == kPvCmdSdiCpuResetControl)
            std::snprintf(line, sizeof line, "RESET %u,%u", r.Value & 0xFFFF, r.Value >> 16);
          else
            continue;
          break;
        case pvsim::AccessOp::Query:
          if (r.Unit != kPvCmdSdiClockControl) continue;
          std::snprintf(line, sizeof line, "CLOCK %u,%u", r.Address, r.Length);
          break;
        default: continue;
      }
      out.push_back(line);
    }
    return out;
  }
  // Only the writes of BusLines.
  std::vector<std::string> WriteLines() {
    std::vector<std::string> out;
    for (auto& l : BusLines())
      if (l[0] == 'W') out.push_back(l);
    return out;
  }
  // A 16-bit register or memory word as the chip's bus answers it, outside the log.
  // The part answers as another chip number (its identification digits changed; the
  // models attached stay those of the part started), the cache forgotten.
  void PretendChip(uint32_t Number) {
    const std::string digits = std::to_string(Number);
    Model([&](pvsim::Sc144xxTarget& T) {
      T.Bus().Load(T.Cpu() == pvsim::kSc144xxCr16c ? 0xFFFFFA : 0xFFFBF8,
                   std::vector<uint8_t>(digits.begin(), digits.end()));
    });
    ResetSc144xxChipCache();
  }
  uint16_t Peek16(uint32_t Address) {
    return Model([&](pvsim::Sc144xxTarget& T) {
      uint8_t b[2] = {};
      T.Bus().Read(Address, b, 2, 2);
      return uint16_t(b[0] | b[1] << 8);
    });
  }

  pvsim::Sc144xxTarget* Chip = nullptr;
  EventRecorder Events;
};
