// The ARMv6-M core against QEMU's Cortex-M0 (the microbit machine): each program of the
// corpus starts from the reset vector on both and runs one instruction at a time (QEMU's
// gdb stub steps one, the core steps one); after every step all core registers (R0-R12,
// SP, LR, PC, xPSR) must agree, and at the end the whole 16 KiB of SRAM.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <sstream>

#include "Armv6mCore.h"
#include "ElfImage.h"
#include "GdbRemote.h"
#include "QemuProcess.h"
#include "QemuTestSupport.h"

using namespace pvsim;
using pvsim::armv6m::Armv6mCore;

namespace {

constexpr uint32_t kRam = 0x20000000, kRamSize = 16 * 1024;
using Registers = std::array<uint32_t, 17>;  // R0-R12, SP, LR, PC, xPSR

const char* const kNames[17] = {"r0", "r1", "r2", "r3", "r4", "r5", "r6", "r7", "r8",
                                "r9", "r10", "r11", "r12", "sp", "lr", "pc", "xpsr"};

std::string Corpus(const std::string& Name) { return std::string(ARMV6M_CORPUS) + "/elf/" + Name + ".elf"; }

// The memory map of the microbit's part as far as the corpus reaches it: flash from 0,
// 16 KiB of SRAM, nothing elsewhere (an access there faults).
void MapMicrobit(SparseMemory& M) {
  M.SetDefaultKind(RegionKind::Unmapped);
  M.AddRegion({0x00000000, 0x40000, RegionKind::Rom, "flash"});
  M.AddRegion({kRam, kRamSize, RegionKind::Ram, "sram"});
}

cortexm::CoreProfile CortexM0Profile() {
  cortexm::CoreProfile P;
  P.ArmV7M = false;
  P.HasVtor = false;
  P.PriorityBits = 2;
  return P;
}

class Qemu {
 public:
  bool Start(const std::string& Elf, std::string* Error) {
    qemu::QemuFlavour F;
    F.ExtraArguments = {"-kernel", Elf};
    return Proc.Start("", "microbit", F, &Link, Error);
  }
  bool Read(Registers* Out) {
    auto R = Link.Transact("g");
    std::vector<uint8_t> B;
    if (!R || !qemu::FromHex(*R, &B) || B.size() < 68) return false;
    auto Word = [&](size_t At) {
      return uint32_t(B[At]) | uint32_t(B[At + 1]) << 8 | uint32_t(B[At + 2]) << 16 | uint32_t(B[At + 3]) << 24;
    };
    for (size_t i = 0; i < 16; ++i) (*Out)[i] = Word(4 * i);
    (*Out)[16] = Word(B.size() - 4);  // xPSR is last
    return true;
  }
  bool Step() {
    auto R = Link.Transact("s");
    return R && qemu::ParseStopReply(*R).has_value();
  }
  bool Memory(uint32_t Address, uint32_t Length, std::vector<uint8_t>* Out) {
    Out->clear();
    for (uint32_t Done = 0; Done < Length; Done += 1024) {
      std::vector<uint8_t> Part;
      if (!Link.ReadMemory(Address + Done, 1024, &Part)) return false;
      Out->insert(Out->end(), Part.begin(), Part.end());
    }
    return true;
  }
  pid_t Pid() const { return Proc.Pid(); }

 private:
  qemu::QemuProcess Proc;
  qemu::GdbRemote Link;
};

Registers Read(Armv6mCore& Core) {
  Registers Out{};
  for (uint32_t i = 0; i <= 16; ++i) Out[i] = Core.ReadCoreRegister(i);
  return Out;
}

std::string Describe(const Registers& Q, const Registers& C) {
  std::ostringstream S;
  S << std::hex;
  for (int i = 0; i < 17; ++i)
    S << kNames[i] << " " << Q[size_t(i)] << (Q[size_t(i)] == C[size_t(i)] ? " = " : " != ") << C[size_t(i)] << "  ";
  return S.str();
}

// A program of the corpus and where its run ends: "done" (main returned) or "fault" (the
// HardFault handler); Unretired: the steps that retire no instruction (a fault's).
struct Program {
  const char* Name;
  const char* End;
  uint32_t Unretired = 0;
};
void PrintTo(const Program& P, std::ostream* Os) { *Os << P.Name; }

class Armv6mOracle : public testing::TestWithParam<Program> {};

TEST_P(Armv6mOracle, EveryStepAgreesWithQemu) {
  const std::string Elf = Corpus(GetParam().Name);
  const auto Sym = qemutest::Symbols(Elf);
  ASSERT_TRUE(Sym.count("done") && Sym.count("fault")) << "arm-none-eabi-nm is needed (binutils-arm-none-eabi)";
  const uint32_t Done = Sym.at("done"), Fault = Sym.at("fault");

  Qemu Q;
  std::string Error;
  ASSERT_TRUE(Q.Start(Elf, &Error)) << Error;
  SparseMemory Mem;
  MapMicrobit(Mem);
  ASSERT_TRUE(LoadElfImage(Elf, Mem, &Error)) << Error;
  Armv6mCore Core(Mem, CortexM0Profile());
  cortexm::DebugControl Debug;
  Debug.DebugEnabled = true;  // BKPT halts, as under QEMU's stub
  Core.Configure(Debug);
  Core.Halt(cortexm::HaltCause::Request);
  Core.Advance(0);

  // The reset state: SP and PC from the vector table on both. The flags are UNKNOWN after a
  // reset (QEMU sets Z); the core starts from QEMU's.
  Registers Start{};
  ASSERT_TRUE(Q.Read(&Start)) << "QEMU's stub did not answer";
  const Registers Reset = Read(Core);
  ASSERT_TRUE(std::equal(Reset.begin(), Reset.begin() + 16, Start.begin())) << Describe(Start, Reset);
  ASSERT_EQ(Reset[16], Start[16] & 0x0FFFFFFFu);
  Core.WriteCoreRegister(cortexm::kRegXpsr, Start[16]);

  Registers Before{};
  uint32_t Steps = 0;
  for (;; ++Steps) {
    Registers QR{}, CR = Read(Core);
    ASSERT_TRUE(Q.Read(&QR)) << "QEMU's stub did not answer";
    ASSERT_EQ(QR, CR) << "after step " << Steps << " (from pc " << std::hex << Before[15] << ")\n"
                      << Describe(QR, CR);
    if (CR[15] == Done || CR[15] == Fault) break;
    ASSERT_LT(Steps, 20000u) << "the program does not end";
    Before = CR;
    ASSERT_TRUE(Q.Step());
    Core.Resume(true);
    const auto Event = Core.Advance(0);
    ASSERT_TRUE(Event && Event->Cause == cortexm::HaltCause::Step) << "at " << std::hex << Before[15];
  }
  EXPECT_EQ(Read(Core)[15], Sym.at(GetParam().End)) << "the program ended elsewhere";
  EXPECT_EQ(Core.Retired(), Steps - GetParam().Unretired) << "every instruction but a faulting one retires";

  std::vector<uint8_t> QemuRam;
  ASSERT_TRUE(Q.Memory(kRam, kRamSize, &QemuRam));
  const std::vector<uint8_t> CoreRam = Mem.Peek(kRam, kRamSize);
  ASSERT_EQ(QemuRam.size(), CoreRam.size());
  for (uint32_t i = 0; i < kRamSize; i += 4)
    ASSERT_TRUE(std::equal(CoreRam.begin() + i, CoreRam.begin() + i + 4, QemuRam.begin() + i))
        << "SRAM differs at " << std::hex << kRam + i << ": QEMU "
        << (QemuRam[i] | QemuRam[i + 1] << 8 | QemuRam[i + 2] << 16 | uint32_t(QemuRam[i + 3]) << 24)
        << ", the core " << (CoreRam[i] | CoreRam[i + 1] << 8 | CoreRam[i + 2] << 16 | uint32_t(CoreRam[i + 3]) << 24);
}

INSTANTIATE_TEST_SUITE_P(Corpus, Armv6mOracle,
                         testing::Values(Program{"arith", "done"}, Program{"arith-os", "done"},
                                         Program{"memory", "done"}, Program{"memory-os", "done"},
                                         Program{"divide", "done"}, Program{"divide-os", "done"},
                                         Program{"system", "done"}, Program{"system-os", "done"},
                                         Program{"fault", "fault", 1}, Program{"fault-os", "fault", 1},
                                         Program{"escalate", "fault"}, Program{"escalate-os", "fault"},
                                         Program{"invstate", "fault", 1}, Program{"invstate-os", "fault", 1},
                                         Program{"busfault", "fault", 1}, Program{"busfault-os", "fault", 1},
                                         Program{"forms", "done"}),
                         [](const testing::TestParamInfo<Program>& I) {
                           std::string N = I.param.Name;
                           for (char& c : N)
                             if (c == '-') c = '_';
                           return N;
                         });

}  // namespace
