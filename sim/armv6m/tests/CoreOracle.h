#pragma once
// The oracle run the executing Cortex-M cores share (the ARMv6-M core against QEMU's
// microbit, the ARMv8-M core against its mps2-an505): a program of a corpus starts from
// the reset vector on QEMU and on the core, and runs one instruction at a time (QEMU's gdb
// stub steps one, the core steps one); after every step all core registers (R0-R12, SP,
// LR, PC, xPSR) must agree, and at the end the whole of the corpus's RAM.
#include <gtest/gtest.h>

#include <array>
#include <sstream>
#include <string>
#include <vector>

#include "ArchitecturalCore.h"
#include "ElfImage.h"
#include "GdbRemote.h"
#include "QemuProcess.h"
#include "QemuTestSupport.h"

namespace pvsim::oracle {

using Registers = std::array<uint32_t, 17>;  // R0-R12, SP, LR, PC, xPSR

// The QEMU machine a corpus runs on and the RAM the run compares at its end.
struct Machine {
  std::string Name;                 // -M
  std::vector<std::string> Extra;   // e.g. {"-cpu", "cortex-m33"}
  uint32_t Ram = 0, RamSize = 0;
};

// A program of the corpus and where its run ends: "done" (main returned) or "fault" (the
// HardFault handler); Unretired: the steps that retire no instruction (a fault's).
struct Program {
  const char* Name;
  const char* End;
  uint32_t Unretired = 0;
};
inline void PrintTo(const Program& P, std::ostream* Os) { *Os << P.Name; }
inline std::string TestName(const testing::TestParamInfo<Program>& I) {
  std::string N = I.param.Name;
  for (char& c : N)
    if (c == '-') c = '_';
  return N;
}

class Qemu {
 public:
  bool Start(const Machine& M, const std::string& Elf, std::string* Error) {
    qemu::QemuFlavour F;
    F.ExtraArguments = M.Extra;
    F.ExtraArguments.insert(F.ExtraArguments.end(), {"-kernel", Elf});
    return Proc.Start("", M.Name, F, &Link, Error);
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

 private:
  qemu::QemuProcess Proc;
  qemu::GdbRemote Link;
};

inline Registers Read(cortexm::ArchitecturalCore& Core) {
  Registers Out{};
  for (uint32_t i = 0; i <= 16; ++i) Out[i] = Core.ReadCoreRegister(i);
  return Out;
}

inline std::string Describe(const Registers& Q, const Registers& C) {
  static const char* const kNames[17] = {"r0", "r1", "r2", "r3", "r4",  "r5",  "r6",  "r7", "r8",
                                         "r9", "r10", "r11", "r12", "sp", "lr", "pc", "xpsr"};
  std::ostringstream S;
  S << std::hex;
  for (int i = 0; i < 17; ++i)
    S << kNames[i] << " " << Q[size_t(i)] << (Q[size_t(i)] == C[size_t(i)] ? " = " : " != ") << C[size_t(i)] << "  ";
  return S.str();
}

// Runs Elf on QEMU and on Core (made on Mem, which holds the machine's memory map and the
// loaded image) side by side to the program's end.
inline void StepAgainstQemu(const Machine& M, const std::string& Elf, const Program& P, SparseMemory& Mem,
                            cortexm::ArchitecturalCore& Core) {
  const auto Sym = qemutest::Symbols(Elf);
  ASSERT_TRUE(Sym.count("done") && Sym.count("fault")) << "arm-none-eabi-nm is needed (binutils-arm-none-eabi)";
  const uint32_t Done = Sym.at("done"), Fault = Sym.at("fault");

  Qemu Q;
  std::string Error;
  ASSERT_TRUE(Q.Start(M, Elf, &Error)) << Error;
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
  EXPECT_EQ(Read(Core)[15], Sym.at(P.End)) << "the program ended elsewhere";
  EXPECT_EQ(Core.Retired(), Steps - P.Unretired) << "every instruction but a faulting one retires";

  std::vector<uint8_t> QemuRam;
  ASSERT_TRUE(Q.Memory(M.Ram, M.RamSize, &QemuRam));
  const std::vector<uint8_t> CoreRam = Mem.Peek(M.Ram, M.RamSize);
  ASSERT_EQ(QemuRam.size(), CoreRam.size());
  for (uint32_t i = 0; i < M.RamSize; i += 4)
    ASSERT_TRUE(std::equal(CoreRam.begin() + i, CoreRam.begin() + i + 4, QemuRam.begin() + i))
        << "RAM differs at " << std::hex << M.Ram + i << ": QEMU "
        << (QemuRam[i] | QemuRam[i + 1] << 8 | QemuRam[i + 2] << 16 | uint32_t(QemuRam[i + 3]) << 24)
        << ", the core " << (CoreRam[i] | CoreRam[i + 1] << 8 | CoreRam[i + 2] << 16 | uint32_t(CoreRam[i + 3]) << 24);
}

}  // namespace pvsim::oracle
