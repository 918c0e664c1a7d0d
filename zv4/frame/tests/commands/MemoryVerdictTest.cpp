// A write says what the memory kept, on every family: "e", "ew", "el", "mf" and "mm" typed
// into the real output window, through the real debug modules and MirkApi.so, to the virtual
// probe's models of each family: where nothing answers, ROM, flash a plain write cannot
// change, and the end of RAM in the middle of a fill.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "CortexTarget.h"
#include "FrameTestApp.h"
#include "IceTarget.h"
#include "Lmx510xFlashModel.h"
#include "OutputHarness.h"
#include "Sc144xxTarget.h"
#include "TargetFixture.h"

namespace {
// The widgets need the application object before the fixture's event recorder would make a
// plain one.
struct WidgetsFirst : ::testing::Environment {
  void SetUp() override { FrameTestApp(); }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new WidgetsFirst);

// A command and the lines it prints (the echo of the command not included).
struct Line {
  const char* Command;
  const char* Printed;
};

struct Family {
  const char* Name;
  std::function<std::unique_ptr<pvsim::TargetModel>()> Make;
  uint32_t Cpu, Module, MaxAddress;  // the project
  std::vector<Line> Lines;
};

// A plain target whose memory of Space holds ROM at 0x1000 (its bytes 0x5A) and RAM at
// 0x2000; nothing answers elsewhere.
std::unique_ptr<pvsim::TargetModel> PlainBoard(pvsim::MemSpace Space) {
  auto T = std::make_unique<pvsim::SparseTarget>();
  pvsim::SparseMemory& M = T->Memory(Space);
  M.SetDefaultKind(pvsim::RegionKind::Unmapped);
  M.AddRegion({0x1000, 0x1000, pvsim::RegionKind::Rom, "ROM"});
  M.AddRegion({0x2000, 0x1000, pvsim::RegionKind::Ram, "RAM"});
  M.Load(0x1000, std::vector<uint8_t>(0x1000, 0x5A));
  return T;
}

const Family kFamilies[] = {
    {"Lmx5100OverSdi", [] { return std::make_unique<pvsim::Lmx510xTarget>(5100); }, kCpuCr16c, kModuleSdi, 0xFFFFFF,
     {
         {"el 300000 11223344", "Error: Cannot write 0x11223344 to 00300000.\n"},
         {"e 300001 5", "Error: Cannot write 0x05 to 00300001.\n"},
         {"ew 300002 1234", "Error: Cannot write 0x1234 to 00300002.\n"},
         // The flash takes no plain write: it is programmed through its controller.
         {"el 100 11223344", "Error: 00000100 did not keep 0x11223344; it reads 0xFFFFFFFF.\n"},
         {"el EC000 11223344", "Write 000EC000: 0x11223344\n"},
         {"mf 300000 10 AA", "Fill memory 300000..30000F with AA\nError: 0x10 of the bytes could not be written.\n"},
         // The RAM ends at EE800: the fill's bytes before it are there.
         {"mf EE7F8 10 AA", "Fill memory EE7F8..EE807 with AA\nError: 0x8 of the bytes could not be written; "
                            "the first is at EE800.\n"},
         {"mm 300000 EC000 10", "  Moving 16 bytes...\nError: the source 300000..30000F could not be read; the "
                                "destination is unchanged.\n"},
     }},
    {"Sc14452OverSdi", [] { return std::make_unique<pvsim::Sc144xxTarget>(452); }, kCpuCr16cPlus, kModuleSdi, 0xFFFFFF,
     {
         // The identification ROM.
         {"el FFFBF8 0", "Error: 00FFFBF8 did not keep 0x00000000; it reads 0x00323534.\n"},
         {"e FFFBF8 34", "Write 00FFFBF8: 0x34\n"},
         {"mf FFFBF8 8 0", "Fill memory FFFBF8..FFFBFF with 00\nError: 0x3 of the bytes could not be written.\n"},
         {"el 10000 11223344", "Write 00010000: 0x11223344\n"},
     }},
    {"Arm9OverEmbeddedIce",
     [] {
       auto T = std::make_unique<pvsim::IceTarget>(pvsim::IceTarget::Variant::Arm9);
       pvsim::SparseMemory& M = T->Plain()->Memory();
       M.SetDefaultKind(pvsim::RegionKind::Unmapped);
       M.AddRegion({0, 0x100000, pvsim::RegionKind::Ram, "RAM"});
       T->HaltNow();
       return T;
     },
     kCpuArm9, kModuleIce, 0xFFFFFFFF,
     {
         {"el 200000 11223344", "Error: Cannot write 0x11223344 to 00200000.\n"},
         {"e 200003 5", "Error: Cannot write 0x05 to 00200003.\n"},
         {"el 1000 11223344", "Write 00001000: 0x11223344\n"},
         {"mf FFFF8 10 AA", "Fill memory FFFF8..100007 with AA\nError: 0x8 of the bytes could not be written; the "
                            "first is at 100000.\n"},
         {"mm 200000 1000 10", "  Moving 16 bytes...\nError: the source 200000..20000F could not be read; the "
                               "destination is unchanged.\n"},
         {"mm 1000 200000 10", "  Moving 16 bytes...\nError: 0x10 of the bytes could not be written.\n"},
     }},
    {"CortexM3OverSwd", [] { return std::make_unique<pvsim::cortexm::CortexTarget>(pvsim::cortexm::CortexM3()); },
     kCpuCortexM, kModuleSwd, 0xFFFFFFFF,
     {
         // Unaligned across the end of the RAM: the 0x80 bytes before it landed.
         {"mf 2000FF80 100 AA", "Fill memory 2000FF80..2001007F with AA\nError: 0x80 of the bytes could not be "
                                "written; the first is at 20010000.\n"},
         {"el 2000FFFE 11223344", "Error: Cannot write 0x11223344 to 2000FFFE whole; 2000FFFE..2000FFFF hold 44 33; "
                                  "20010000..20010001 not written.\n"},
     }},
    {"M14kOverEjtag", [] { return PlainBoard(pvsim::MemSpace::Ejtag); },
     kCpuM14k, kModuleEjtag, 0xFFFFFFFF,
     {
         {"el 1000 11223344", "Error: 00001000 did not keep 0x11223344; it reads 0x5A5A5A5A.\n"},
         {"el 2000 11223344", "Write 00002000: 0x11223344\n"},
         {"el 4000 11223344", "Error: Cannot write 0x11223344 to 00004000.\n"},
     }},
    {"XtensaOverXocd", [] { return PlainBoard(pvsim::MemSpace::Xocd); },
     kCpuXtensa, kModuleXocd, 0xFFFFFFFF,
     {
         {"el 1000 11223344", "Error: 00001000 did not keep 0x11223344; it reads 0x5A5A5A5A.\n"},
         // Nothing answers below the ROM (the probe takes the write there and says nothing).
         {"mf FF8 10 0", "Fill memory FF8..1007 with 00\nError: 0x10 of the bytes could not be written.\n"},
         {"el 2000 11223344", "Write 00002000: 0x11223344\n"},
     }},
};

void PrintTo(const Family& F, std::ostream* Out) { *Out << F.Name; }

class MemoryVerdictTest : public TargetTest, public ::testing::WithParamInterface<Family> {};

TEST_P(MemoryVerdictTest, WritesSayWhatTheMemoryKept) {
  const Family& f = GetParam();
  ZvConfig.Cpu = f.Cpu;
  ZvConfig.DebugModule = f.Module;
  ZvConfig.MaxAddress = f.MaxAddress;
  ZvConfig.SdiSyncFlags = 8;  // SDI+: no synchronisation waits
  OutputHarness out;  // the real components: the debug modules, the memory commands
  StartProbe("pvsim0", f.Make());
  ConnectTarget();
  ASSERT_EQ(LastProbeError, 0u);
  out.Take();
  for (const Line& l : f.Lines) {
    out.Type(l.Command);
    EXPECT_EQ(out.Take(), ">" + std::string(l.Command) + "\n" + l.Printed);
  }
}

INSTANTIATE_TEST_SUITE_P(Families, MemoryVerdictTest, ::testing::ValuesIn(kFamilies),
                         [](const ::testing::TestParamInfo<Family>& Info) { return std::string(Info.param.Name); });

}  // namespace
