// The EJTAG and MIPS modules, run control and memory through MirkApi.so and the virtual
// probe's MIPS target on QEMU (an M14Kc on malta running the MIPS sample firmware): connect,
// halt, registers and CP0 read and written, memory, software breakpoints, single step,
// reset; the stops compared with gdb-multiarch driving a second QEMU with the same image.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "EjtagModule.h"
#include "MipsCpu.h"
#include "MipsQemuTarget.h"
#include "TargetFixture.h"

namespace {

const std::string kFirmware = std::string(ZV_SOURCE_DIR) + "/firmware/sample/mips/sample.elf";
constexpr uint32_t kAccumulate = 0x801000b8, kCounter = 0x801003d0, kStateTotal = 0x801003b0;

class MipsQemuTest : public TargetTest {
 protected:
  void SetUp() override {
    if (pvsim::qemu::QemuProcess::FindOnPath("qemu-system-mipsel").empty())
      GTEST_SKIP() << "qemu-system-mipsel missing (package qemu-system-mips)";
    TargetTest::SetUp();
    InstallComponents();
    ZvConfig.Cpu = kCpuM14k;
    ZvConfig.DebugModule = kModuleEjtag;
    ZvConfig.JtagIf = 0;
    std::string Error;
    auto T = pvsim::qemu::MipsQemuTarget::Start({kFirmware, ""}, &Error);
    ASSERT_TRUE(T) << Error;
    StartProbe("pvsim0", std::move(T));
    ConnectTarget();
    SelectCpuModule();
  }
  uint32_t Word(uint32_t Address) {
    uint8_t B[4] = {};
    EjtagAccess.EjtagReadMem(Address, B, 4);
    return uint32_t(B[0]) | B[1] << 8 | B[2] << 16 | uint32_t(B[3]) << 24;
  }
  // Runs until the core is in debug mode again (at most about 5 s).
  bool RunToStop() {
    MipsRun();
    for (int i = 0; i < 500; ++i) {
      if (!MipsIsRunning()) return true;
      usleep(10000);
    }
    MipsHalt();
    return false;
  }
};

// The stops of gdb-multiarch on a second QEMU: pc, a0, a1, sp, ra and the globals at each
// of Count hits of accumulate.
std::vector<std::vector<uint32_t>> GdbStops(int Count) {
  char Name[] = "/tmp/zv4-mips-gdb-XXXXXX";
  const int Fd = mkstemp(Name);
  close(Fd);
  std::ostringstream Script;
  Script << "set pagination off\nset confirm off\nfile " << kFirmware << "\n"
         << "target remote | qemu-system-mipsel -M malta -cpu M14Kc -vga none -nographic -monitor none "
            "-serial none -net none -S -gdb stdio -kernel " << kFirmware << "\n"
         << "break *0x" << std::hex << kAccumulate << "\n";
  for (int i = 0; i < Count; ++i)
    Script << "continue\nprintf \"STOP %x %x %x %x %x %x %x\\n\", $pc, $a0, $a1, $sp, $ra, "
              "*(unsigned*)0x" << kCounter << ", *(unsigned*)0x" << kStateTotal << "\n";
  Script << "kill\nquit\n";
  FILE* F = std::fopen(Name, "w");
  std::fputs(Script.str().c_str(), F);
  std::fclose(F);
  std::vector<std::vector<uint32_t>> Stops;
  FILE* P = popen((std::string("timeout 60 gdb-multiarch -q -batch -x ") + Name + " 2>/dev/null").c_str(), "r");
  char Line[512];
  while (P && std::fgets(Line, sizeof Line, P)) {
    unsigned V[7];
    if (std::sscanf(Line, "STOP %x %x %x %x %x %x %x", &V[0], &V[1], &V[2], &V[3], &V[4], &V[5], &V[6]) == 7)
      Stops.push_back({V[0], V[1], V[2], V[3], V[4], V[5], V[6]});
  }
  if (P) pclose(P);
  unlink(Name);
  return Stops;
}

TEST_F(MipsQemuTest, RunsStopsAndStepsLikeGdbOnTheSameImage) {
  ASSERT_TRUE(MipsInDebugMode);
  // Registers and CP0 of the halted core.
  MipsShowRegisters(1);
  EXPECT_EQ(EjtagAccess.EjtagReadCp0(16, 1), 0x9E190C8Au);  // Config1: 16 TLB entries
  EjtagAccess.EjtagWriteCp0(10, 0, 0x12345000);
  EXPECT_EQ(EjtagAccess.EjtagReadCp0(10, 0), 0x12344000u);  // EntryHi: VPN2 from bit 13
  // Memory: the image's initialised data.
  char Name[11] = {};
  EjtagAccess.EjtagReadMem(kStateTotal + 15, Name, 10);
  EXPECT_STREQ(Name, "zv4-sample");
  // A software breakpoint on accumulate; the stops against gdb's.
  const auto Gdb = GdbStops(8);
  ASSERT_EQ(Gdb.size(), 8u);
  const uint32_t Original = Word(kAccumulate);
  const uint8_t Sdbbp[4] = {0x3F, 0x00, 0x00, 0x70};
  EjtagAccess.EjtagWriteMem(kAccumulate, Sdbbp, 4);
  EXPECT_EQ(Word(kAccumulate), kMipsSdbbp);
  const uint8_t Back[4] = {uint8_t(Original), uint8_t(Original >> 8), uint8_t(Original >> 16),
                           uint8_t(Original >> 24)};
  for (int i = 0; i < 8; ++i) {
    if (i > 0) {  // off the breakpoint as the debugger steps: the instruction back, one step
      EjtagAccess.EjtagWriteMem(kAccumulate, Back, 4);
      MipsStep();
      ASSERT_FALSE(MipsIsRunning());
      EXPECT_EQ(MipsReadPc(), kAccumulate + 4);
      EjtagAccess.EjtagWriteMem(kAccumulate, Sdbbp, 4);
    }
    ASSERT_TRUE(RunToStop()) << "stop " << i;
    const std::vector<uint32_t> Ours{MipsReadPc(),      MipsReadRegister(4), MipsReadRegister(5),
                                     MipsReadRegister(29), MipsReadRegister(31), Word(kCounter),
                                     Word(kStateTotal)};
    EXPECT_EQ(Ours, Gdb[size_t(i)]) << "stop " << i;
  }
  // Step off the breakpoint: the original instruction runs.
  EjtagAccess.EjtagWriteMem(kAccumulate, Back, 4);
  MipsStep();
  EXPECT_FALSE(MipsIsRunning());
  EXPECT_EQ(MipsReadPc(), kAccumulate + 4);
  // A register written reads back.
  MipsWriteRegister(4, 0x1234);
  EXPECT_EQ(MipsReadRegister(4), 0x1234u);
  // Reset into debug mode: the reset vector.
  MipsResetTarget(1);
  EXPECT_TRUE(MipsInDebugMode);
  EXPECT_EQ(MipsReadPc(), 0xBFC00000u);
}

}  // namespace
