// The Cortex-M model as the probe's SWD requests reach it: the debug and access ports, the
// ROM table, the debug registers, the breakpoint and watchpoint units, resets and the
// scripted core behind them.
#include <gtest/gtest.h>

#include <vector>

#include "CortexTarget.h"
#include "ProbeModel.h"
#include "PvProtocol.h"

using namespace pvsim;
using namespace pvsim::cortexm;

namespace {

constexpr uint32_t kKey = 0xA05F0000;
constexpr uint32_t kRun = kKey | 1, kHaltReq = kKey | 3, kStepReq = kKey | 5;
constexpr uint32_t kSHalt = 1u << 17, kRegRdy = 1u << 16;

// A program in flash: the vector table (SP 0x20001000, reset 0x101, HardFault 0x181) and
// NOPs from 0x100 with a BL at 0x106 to a function at 0x140 that stores to 0x20000010 and
// returns to 0x10A; the HardFault handler at 0x180. The trace loops at 0x10A.
class CortexModel : public ::testing::Test {
 protected:
  explicit CortexModel(const CortexVariant& V = CortexM3()) : T(V) {
    SparseMemory& M = T.Memory(MemSpace::Swd);
    std::vector<uint8_t> Vectors(64, 0);
    auto Put = [&](uint32_t Index, uint32_t Value) {
      for (int i = 0; i < 4; ++i) Vectors[4 * Index + i] = uint8_t(Value >> (8 * i));
    };
    Put(0, 0x20001000);
    Put(1, 0x101);
    Put(3, 0x181);
    M.Load(0, Vectors);
    for (uint32_t a = 0x100; a < 0x200; a += 2) M.Load(a, {0x00, 0xBF});  // NOP
    M.Load(0x106, {0x00, 0xF0, 0x1B, 0xF8});  // BL 0x140
    Core().SetNsPerInstruction(1000000000);   // nothing runs unless a test lets it
    Core().SetTrace({{0x100}, {0x102}, {0x104},
                     {0x106, {{kRegLr, 0x10B}}},
                     {0x140}, {0x142, {}, {{0x20000010, 4, true, 0x55}}}, {0x144},
                     {0x10A}, {0x10C}, {0x180}, {0x182}},
                    8);
    T.PowerOnReset();
  }

  ScriptedCore& Core() { return *T.Scripted(); }
  uint32_t Read32(uint32_t Address) { return ReadWord32(T, MemSpace::Swd, Address); }
  void Write32(uint32_t Address, uint32_t Value) { WriteWord32(T, MemSpace::Swd, Address, Value); }
  uint32_t ReadReg(uint32_t RegSel) {
    Write32(kDcrsr, RegSel);
    EXPECT_TRUE(Read32(kDhcsr) & kRegRdy);
    return Read32(kDcrdr);
  }
  void WriteReg(uint32_t RegSel, uint32_t Value) {
    Write32(kDcrdr, Value);
    Write32(kDcrsr, RegSel | 0x10000);
  }
  uint32_t Ap(uint8_t ApSel, uint8_t Bank, uint8_t Reg) {
    return T.ReadRegister(RegFile::SwdAp, SwdApRegNumber(ApSel, Bank, Reg));
  }
  void SetAp(uint8_t Bank, uint8_t Reg, uint32_t Value) {
    T.WriteRegister(RegFile::SwdAp, SwdApRegNumber(0, Bank, Reg), Value);
  }
  // Lets the core run `Count` instructions' worth of time.
  void RunFor(uint32_t Count) {
    T.Elapse(0);
    Core().SetNsPerInstruction(1000);
    T.Elapse(uint64_t(Count) * 1000);
    Core().SetNsPerInstruction(1000000000);
  }

  CortexTarget T;
};

class CortexM0Model : public CortexModel {
 protected:
  CortexM0Model() : CortexModel(CortexM0()) {}
};

TEST_F(CortexModel, PortsIdentifyTheVariant) {
  struct Row {
    CortexVariant V;
    uint32_t DpIdr, ApIdr, Cpuid, FpCtrl, DwtCtrl;
  } Rows[] = {
      {CortexM0(), 0x0BB11477, 0x04770021, 0x410CC200, 0x040, 0x20000000},
      {CortexM3(), 0x2BA01477, 0x24770011, 0x412FC230, 0x260, 0x40000000},
      {CortexM4(), 0x2BA01477, 0x24770011, 0x410FC241, 0x260, 0x40000000},
  };
  for (Row& R : Rows) {
    CortexTarget M(R.V);
    SCOPED_TRACE(R.V.Name);
    EXPECT_EQ(M.JtagReset(), R.DpIdr);
    EXPECT_EQ(M.ReadRegister(RegFile::SwdAp, SwdApRegNumber(0, 15, 3)), R.ApIdr);
    EXPECT_EQ(M.ReadRegister(RegFile::SwdAp, SwdApRegNumber(0, 15, 2)), 0xE00FF003u);
    for (uint8_t Ap : {1, 2, 255}) EXPECT_EQ(M.ReadRegister(RegFile::SwdAp, SwdApRegNumber(Ap, 15, 3)), 0u);
    EXPECT_EQ(M.PeekRegister(kCpuid), R.Cpuid);
    EXPECT_EQ(M.PeekRegister(kFpCtrl), R.FpCtrl);
    EXPECT_EQ(M.PeekRegister(kDwtCtrl), R.DwtCtrl);
  }
  CortexVariant V;
  EXPECT_TRUE(CortexVariantByName("Cortex-M0", &V));
  EXPECT_EQ(V.Cpuid, 0x410CC200u);
  EXPECT_TRUE(CortexVariantByName("m4", &V));
  EXPECT_FALSE(CortexVariantByName("m7", &V));

  T.AddAccessPort({1, 0x14770004, 0xFFFFFFFF});
  EXPECT_EQ(Ap(1, 15, 3), 0x14770004u);
  EXPECT_EQ(Ap(1, 15, 2), 0xFFFFFFFFu);
}

TEST_F(CortexModel, RomTableLeadsToTheComponentsAndTheirIdentification) {
  // Entries are offsets from the table; bit 0 marks a present component; a zero ends it.
  std::vector<uint32_t> Bases;
  uint32_t Offset = 0;
  for (uint32_t E; (E = Read32(kRomTable + Offset)) != 0; Offset += 4)
    if (E & 1) Bases.push_back(kRomTable + (E & ~0xFFFu));
  EXPECT_EQ(Bases, (std::vector<uint32_t>{0xE000E000, 0xE0001000, 0xE0002000, 0xE0000000,
                                          0xE0040000}));
  EXPECT_EQ(Read32(kRomTable + 0x14) & 1, 0u);  // the ETM entry: not present
  EXPECT_EQ(Read32(kRomTable + 0xFCC) & 1, 1u);  // MEMTYPE: system memory on the bus
  // Every block carries the CoreSight preamble: class 1 for the table, 14 for the
  // system components, 9 (CoreSight) for the TPIU with its device type.
  EXPECT_EQ(Read32(kRomTable + 0xFF4), 0x10u);
  for (uint32_t B : Bases) {
    SCOPED_TRACE(B);
    EXPECT_EQ(Read32(B + 0xFF0), 0x0Du);
    EXPECT_EQ(Read32(B + 0xFF8), 0x05u);
    EXPECT_EQ(Read32(B + 0xFFC), 0xB1u);
    EXPECT_EQ(Read32(B + 0xFE4) >> 4, 0xBu);  // ARM's JEP106 code, low bits
  }
  auto Part = [&](uint32_t B) { return (Read32(B + 0xFE4) & 0xF) << 8 | Read32(B + 0xFE0); };
  EXPECT_EQ(Part(0xE000E000), 0x000u);
  EXPECT_EQ(Part(0xE0001000), 0x002u);
  EXPECT_EQ(Part(0xE0002000), 0x003u);
  EXPECT_EQ(Part(0xE0040000), 0x923u);
  EXPECT_EQ(Read32(0xE0040FF4) >> 4, 9u);
  EXPECT_EQ(Read32(0xE0040FCC), 0x11u);
  // Nothing answers in the PPB outside the components: the access stops there.
  uint8_t B[8];
  EXPECT_EQ(T.ReadMemory(MemSpace::Swd, 0xE0040FFC, B, 8, 4), 4u);
}

// The chip has no other debug interface: a probe speaking SDI+, OCI, EJTAG or XOCD to it
// reads no byte (not a blank memory of zeros) and writes nothing, while SWD sees the
// vector table.
TEST_F(CortexModel, OtherDebugInterfacesGetNoAnswer) {
  for (MemSpace Space : {MemSpace::Sdi, MemSpace::SdiHal, MemSpace::Oci, MemSpace::Ejtag, MemSpace::Xocd}) {
    uint8_t B[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(T.ReadMemory(Space, 0, B, 8, 4), 0u) << MemSpaceName(Space);
    const uint8_t W[4] = {1, 2, 3, 4};
    EXPECT_EQ(T.WriteMemory(Space, 0x20000000, W, 4, 4), 0u) << MemSpaceName(Space);
  }
  EXPECT_EQ(Read32(0), 0x20001000u);
  EXPECT_EQ(T.Memory(MemSpace::Swd).Peek32(0x20000000), 0u);
  // Through the probe: the read request is answered without data.
  ProbeModel Probe(std::make_unique<CortexTarget>());
  SimPacket Ask{kPvCmdSdiReadMem, 1, {0, 0, 0, 0, 0, 1, 0, 0}};
  const auto Answer = Probe.Handle(Ask);
  ASSERT_TRUE(Answer.Reply.has_value());
  EXPECT_TRUE(Answer.Reply->Payload.empty());
}

TEST_F(CortexModel, MemAccessPortMovesWordsAndBytesThroughTarAndDrw) {
  SetAp(0, 0, 0x23000012);  // word, single increment
  SetAp(0, 1, 0x200003FC);
  SetAp(0, 3, 0x11223344);
  SetAp(0, 3, 0x55667788);  // TAR wrapped within its 1-KiB block
  EXPECT_EQ(T.Memory(MemSpace::Swd).Peek32(0x200003FC), 0x11223344u);
  EXPECT_EQ(T.Memory(MemSpace::Swd).Peek32(0x20000000), 0x55667788u);
  EXPECT_EQ(Ap(0, 0, 1), 0x20000004u);
  SetAp(0, 0, 0x23000000);  // bytes, no increment: the value sits on its byte lane
  SetAp(0, 1, 0x20000002);
  EXPECT_EQ(Ap(0, 0, 3), 0x00660000u);
  SetAp(0, 3, 0x00AB0000);
  EXPECT_EQ(T.Memory(MemSpace::Swd).Peek32(0x20000000), 0x55AB7788u);
  EXPECT_EQ(Ap(0, 0, 1), 0x20000002u);
  EXPECT_EQ(Ap(0, 1, 0), 0x55AB7788u);  // BD0: the first word of TAR's 16-byte block
  EXPECT_EQ(Ap(0, 0, 0) & 0x47, 0x40u);  // DeviceEn, byte size
  // The debug registers answer through the AP as well.
  SetAp(0, 0, 0x23000002);
  SetAp(0, 1, kCpuid);
  EXPECT_EQ(Ap(0, 0, 3), 0x412FC230u);
}

TEST_F(CortexModel, DhcsrNeedsItsKeyAndHaltsStepsAndRuns) {
  EXPECT_EQ(Read32(kDhcsr) & kSHalt, 0u);
  Write32(kDhcsr, 0x00000003);  // no key: ignored
  EXPECT_EQ(Read32(kDhcsr) & 3, 0u);
  Write32(kDhcsr, kHaltReq);
  uint32_t D = Read32(kDhcsr);
  EXPECT_EQ(D & 0x000F000F, kSHalt | kRegRdy | 3);
  EXPECT_EQ(Read32(kDfsr), 1u);  // HALTED
  Write32(kDfsr, 0xFFFFFFFF);
  EXPECT_EQ(Read32(kDfsr), 0u);
  EXPECT_EQ(ReadReg(kRegPc), 0x100u);

  // A step executes one instruction and halts again; C_HALT reads set, DFSR.HALTED too.
  Write32(kDhcsr, kStepReq);
  D = Read32(kDhcsr);
  EXPECT_TRUE(D & kSHalt);
  EXPECT_EQ(D & 7, 7u);
  EXPECT_TRUE(D & (1u << 24)) << "S_RETIRE_ST";
  EXPECT_FALSE(Read32(kDhcsr) & (1u << 24)) << "sticky, cleared by the read";
  EXPECT_EQ(ReadReg(kRegPc), 0x102u);
  EXPECT_EQ(Read32(kDfsr), 1u);
  // Stepping the BL sets LR as the trace says.
  Write32(kDhcsr, kStepReq);
  Write32(kDhcsr, kStepReq);
  Write32(kDhcsr, kStepReq);
  EXPECT_EQ(ReadReg(kRegPc), 0x140u);
  EXPECT_EQ(ReadReg(kRegLr), 0x10Bu);

  // Run: the core leaves Debug state and moves on with time; a halt stops it where it is.
  Write32(kDhcsr, kRun);
  EXPECT_EQ(Read32(kDhcsr) & (kSHalt | 2), 0u);
  RunFor(4);
  Write32(kDhcsr, kHaltReq);
  EXPECT_EQ(ReadReg(kRegPc), 0x10Cu) << "0x140 0x142 0x144 0x10A, then 0x10C";
  EXPECT_EQ(T.Memory(MemSpace::Swd).Peek32(0x20000010), 0x55u) << "the store at 0x142";

  // C_MASKINTS changes only in Debug state; clearing C_DEBUGEN lets the core run.
  Write32(kDhcsr, kKey | 0xB);
  EXPECT_TRUE(Read32(kDhcsr) & 8);
  Write32(kDhcsr, kRun);
  Write32(kDhcsr, kKey | 0x9);
  EXPECT_FALSE(Read32(kDhcsr) & 8);
  Write32(kDhcsr, kHaltReq);
  Write32(kDhcsr, kKey);
  D = Read32(kDhcsr);
  EXPECT_EQ(D & (kSHalt | 0xF), 0u);
}

TEST_F(CortexModel, CoreRegistersGoThroughDcrsrAndDcrdrWhileHalted) {
  // Not halted: the transfer does not happen and S_REGRDY stays clear.
  Write32(kDcrsr, kRegPc);
  EXPECT_FALSE(Read32(kDhcsr) & kRegRdy);
  Write32(kDhcsr, kHaltReq);
  EXPECT_EQ(ReadReg(kRegMsp), 0x20001000u);
  EXPECT_EQ(ReadReg(kRegSp), 0x20001000u);
  EXPECT_EQ(ReadReg(kRegXpsr), 0x01000000u);
  EXPECT_EQ(ReadReg(kRegLr), 0xFFFFFFFFu);

  struct Row {
    uint32_t Reg, Written, ReadBack;
  } Rows[] = {
      {0, 0x12345678, 0x12345678},   {12, 0xCAFEF00D, 0xCAFEF00D},
      {kRegSp, 0x20000FFF, 0x20000FFC}, {kRegPsp, 0x20000803, 0x20000800},
      {kRegPc, 0x00000105, 0x00000104},
      // PRIMASK bit 0, BASEPRI with its three implemented bits, FAULTMASK, CONTROL.
      {kRegSpecial, 0xFFFFFFFF, 0x0301E001}, {kRegSpecial, 0x00002000, 0x00002000},
      {19, 0x1234, 0},
  };
  for (const Row& R : Rows) {
    WriteReg(R.Reg, R.Written);
    EXPECT_TRUE(Read32(kDhcsr) & kRegRdy);
    EXPECT_EQ(ReadReg(R.Reg), R.ReadBack) << "register " << R.Reg;
  }
  EXPECT_EQ(ReadReg(kRegMsp), 0x20000FFCu) << "SP is MSP in thread mode with SPSEL 0";

  // S_REGRDY can come late: DCRDR takes the value once it is set.
  T.SetRegisterReadyDelay(2);
  Write32(kDcrsr, 0);
  EXPECT_FALSE(Read32(kDhcsr) & kRegRdy);
  EXPECT_FALSE(Read32(kDhcsr) & kRegRdy);
  EXPECT_TRUE(Read32(kDhcsr) & kRegRdy);
  EXPECT_EQ(Read32(kDcrdr), 0x12345678u);
  T.SetRegisterReadyDelay(0xFFFFFFFF);
  Write32(kDcrsr, 0);
  for (int i = 0; i < 20; ++i) EXPECT_FALSE(Read32(kDhcsr) & kRegRdy);
}

TEST_F(CortexM0Model, ArmV6MHasNeitherBasepriNorFaultmaskNorVtor) {
  Write32(kDhcsr, kHaltReq);
  WriteReg(kRegSpecial, 0xFFFFFFFF);
  EXPECT_EQ(ReadReg(kRegSpecial), 0x02000001u);
  Write32(kVtor, 0x20000000);
  EXPECT_EQ(Read32(kVtor), 0u);
  Write32(kDemcr, 0xFFFFFFFF);
  EXPECT_EQ(Read32(kDemcr), 0x01000401u);
}

TEST_F(CortexModel, AircrResetsTheCoreAndTheResetVectorCatchHaltsIt) {
  EXPECT_EQ(Read32(kAircr) >> 16, 0xFA05u);
  Write32(kDhcsr, kHaltReq);
  WriteReg(kRegPc, 0x142);
  WriteReg(0, 0x77);
  Write32(kAircr, 0x00000004);  // no key: ignored
  EXPECT_EQ(ReadReg(kRegPc), 0x142u);
  Read32(kDhcsr);  // clears S_RESET_ST of the power-on reset

  // With halting debug and VC_CORERESET the core stops at the reset vector.
  Write32(kDemcr, 0x010007F1);
  Write32(kDfsr, 0x1F);
  Write32(kAircr, 0x05FA0004);
  uint32_t D = Read32(kDhcsr);
  EXPECT_TRUE(D & kSHalt);
  EXPECT_TRUE(D & (1u << 25)) << "S_RESET_ST";
  EXPECT_EQ(Read32(kDfsr), 8u) << "VCATCH";
  EXPECT_EQ(ReadReg(kRegPc), 0x100u);
  EXPECT_EQ(ReadReg(kRegMsp), 0x20001000u);
  EXPECT_EQ(ReadReg(0), 0u);
  EXPECT_EQ(Read32(kDemcr), 0x010007F1u) << "a system reset keeps the debug registers";

  // Without the catch the core runs from the reset vector, even when it was halted.
  Write32(kDemcr, 0x010007F0);
  Write32(kAircr, 0x05FA0004);
  EXPECT_FALSE(Read32(kDhcsr) & kSHalt);
  RunFor(2);
  Write32(kDhcsr, kHaltReq);
  EXPECT_EQ(ReadReg(kRegPc), 0x104u);

  // The reset line (probe pin 7) does the same on its rising edge.
  Write32(kDemcr, 0x010007F1);
  T.JtagSetPin(7, 0);
  EXPECT_EQ(ReadReg(kRegPc), 0x104u);
  T.JtagSetPin(7, 1);
  EXPECT_EQ(ReadReg(kRegPc), 0x100u);
}

TEST_F(CortexModel, FpbComparatorsHaltBeforeTheInstruction) {
  Write32(kDhcsr, kHaltReq);
  // Lower halfword of the word at 0x104, upper halfword of 0x140 (0x142), a literal
  // comparator (number 6) that never breaks.
  Write32(kFpComp0, 0x40000105);
  Write32(kFpComp0 + 4, 0x80000141);
  Write32(kFpComp0 + 24, 0xC0000109);
  EXPECT_EQ(Read32(kFpComp0), 0x40000105u & 0xDFFFFFFD);
  EXPECT_EQ(T.PeekRegister(kFpComp0 + 4), 0x80000141u);
  Write32(kFpCtrl, 1);  // no KEY: ignored
  EXPECT_EQ(Read32(kFpCtrl) & 1, 0u);
  EXPECT_TRUE(T.ActiveBreakpoints().empty());
  Write32(kFpCtrl, 3);
  EXPECT_EQ(T.ActiveBreakpoints(), (std::vector<uint32_t>{0x104, 0x142}));

  Write32(kDfsr, 0x1F);
  Write32(kDhcsr, kRun);
  RunFor(10);
  EXPECT_TRUE(Read32(kDhcsr) & kSHalt);
  EXPECT_EQ(ReadReg(kRegPc), 0x104u);
  EXPECT_EQ(Read32(kDfsr), 2u) << "BKPT";
  // A step off the comparator while it is loaded halts again at once, as the unit does.
  Write32(kDhcsr, kStepReq);
  EXPECT_EQ(ReadReg(kRegPc), 0x104u);
  Write32(kFpCtrl, 2);  // disabled: the step moves on
  Write32(kDhcsr, kStepReq);
  EXPECT_EQ(ReadReg(kRegPc), 0x106u);
  Write32(kFpCtrl, 3);
  Write32(kDhcsr, kRun);
  RunFor(10);
  EXPECT_EQ(ReadReg(kRegPc), 0x142u);
  // Reserved bits 29 and 1 read as zero.
  Write32(kFpComp0 + 8, 0xFFFFFFFF);
  EXPECT_EQ(Read32(kFpComp0 + 8), 0xDFFFFFFDu);
}

TEST_F(CortexModel, DwtWatchpointsHaltAfterTheAccessAndNeedTrcena) {
  Write32(kDhcsr, kHaltReq);
  Write32(kDwtComp0 + 16, 0x20000010);
  Write32(kDwtComp0 + 20, 0);
  Write32(kDwtComp0 + 24, 5);  // read only: the store does not match
  Write32(kDwtComp0 + 32, 0x20000010);
  Write32(kDwtComp0 + 40, 6);  // write
  EXPECT_TRUE(T.ActiveWatchpoints().empty()) << "TRCENA clear";
  Write32(kDemcr, 0x01000000);
  ASSERT_EQ(T.ActiveWatchpoints().size(), 2u);

  Write32(kDhcsr, kRun);
  RunFor(20);
  EXPECT_TRUE(Read32(kDhcsr) & kSHalt);
  EXPECT_EQ(ReadReg(kRegPc), 0x144u) << "the instruction after the store";
  EXPECT_EQ(Read32(kDfsr) & 4, 4u) << "DWTTRAP";
  EXPECT_EQ(Read32(kDwtComp0 + 24) >> 24, 0u);
  EXPECT_EQ(Read32(kDwtComp0 + 40) >> 24, 1u) << "MATCHED";
  EXPECT_EQ(Read32(kDwtComp0 + 40) >> 24, 0u) << "cleared by the read";

  // The PC sampler: the running PC, all ones while halted.
  EXPECT_EQ(Read32(kDwtPcsr), 0xFFFFFFFFu);
  Write32(kDwtComp0 + 40, 0);
  Write32(kDhcsr, kRun);
  const uint32_t Sample = Read32(kDwtPcsr);
  EXPECT_EQ(Sample, 0x144u);
  Write32(kDemcr, 0);
  EXPECT_EQ(Read32(kDwtPcsr), 0xFFFFFFFFu);
}

TEST_F(CortexModel, BkptHaltsWithHaltingDebugAndFaultsWithout) {
  // A software breakpoint patched into RAM code.
  SparseMemory& M = T.Memory(MemSpace::Swd);
  M.Load(0x20000100, {0x00, 0xBF, 0x00, 0xBE, 0x00, 0xBF});
  Core().SetTrace({{0x20000100}, {0x20000102}, {0x20000104}, {0x180}, {0x182}});
  Write32(kDhcsr, kHaltReq);
  WriteReg(kRegPc, 0x20000100);
  Write32(kDfsr, 0x1F);
  Write32(kDhcsr, kRun);
  RunFor(5);
  EXPECT_TRUE(Read32(kDhcsr) & kSHalt);
  EXPECT_EQ(ReadReg(kRegPc), 0x20000102u);
  EXPECT_EQ(Read32(kDfsr), 2u);

  // Without halting debug the BKPT escalates to a HardFault: the frame goes on the
  // stack, LR holds EXC_RETURN and the PC the handler from the vector table.
  WriteReg(kRegSp, 0x20000F00);
  WriteReg(kRegLr, 0x1234);
  WriteReg(2, 0x22);
  Write32(kDhcsr, kKey);
  RunFor(1);
  Write32(kDhcsr, kHaltReq);
  EXPECT_EQ(Read32(kIcsr) & 0x1FF, 3u);
  EXPECT_EQ(ReadReg(kRegLr), 0xFFFFFFF9u);
  EXPECT_EQ(ReadReg(kRegXpsr) & 0x1FF, 3u);
  const uint32_t Sp = ReadReg(kRegMsp);
  EXPECT_EQ(Sp, 0x20000F00u - 32);
  EXPECT_EQ(Read32(Sp + 8), 0x22u);
  EXPECT_EQ(Read32(Sp + 20), 0x1234u);
  EXPECT_EQ(Read32(Sp + 24), 0x20000102u) << "the stacked PC";
  EXPECT_EQ(Read32(Sp + 28), 0x01000000u);
  EXPECT_EQ(Read32(0xE000ED2C), 0x40000000u) << "HFSR.FORCED";
  // VECTCLRACTIVE leaves handler mode.
  Write32(kAircr, 0x05FA0002);
  EXPECT_EQ(Read32(kIcsr) & 0x1FF, 0u);
}

TEST_F(CortexModel, HardFaultVectorCatchOnTheProcessStack) {
  Core().SetTrace({{0x100}, {0x102, {}, {}, 3}, {0x180}, {0x182}});
  Write32(kDhcsr, kHaltReq);
  WriteReg(kRegPc, 0x100);
  WriteReg(kRegPsp, 0x20000804);  // not 8-byte aligned: the frame is aligned down
  WriteReg(kRegSpecial, 0x02000000);  // CONTROL.SPSEL: thread mode on PSP
  Write32(kDemcr, 0x01000400);  // VC_HARDERR
  Write32(kDfsr, 0x1F);
  Write32(kDhcsr, kRun);
  RunFor(5);
  EXPECT_TRUE(Read32(kDhcsr) & kSHalt);
  EXPECT_EQ(Read32(kDfsr), 8u) << "VCATCH";
  EXPECT_EQ(ReadReg(kRegPc), 0x180u);
  EXPECT_EQ(ReadReg(kRegLr), 0xFFFFFFFDu);
  EXPECT_EQ(ReadReg(kRegSp), ReadReg(kRegMsp)) << "handler mode uses MSP";
  const uint32_t Psp = ReadReg(kRegPsp);
  EXPECT_EQ(Psp, 0x200007E0u);
  EXPECT_EQ(Read32(Psp + 24), 0x102u);
  EXPECT_EQ(Read32(Psp + 28), 0x01000200u) << "xPSR with the alignment bit";
}

TEST_F(CortexModel, VtorMovesTheVectorTable) {
  SparseMemory& M = T.Memory(MemSpace::Swd);
  M.Load(0x2000020C, {0x91, 0x01, 0x00, 0x00});  // HardFault at 0x190
  Core().SetTrace({{0x100, {}, {}, 3}, {0x190}});
  Write32(kDhcsr, kHaltReq);
  Write32(kVtor, 0x2000027F);
  EXPECT_EQ(Read32(kVtor), 0x20000200u);
  WriteReg(kRegPc, 0x100);
  Write32(kDemcr, 0x01000400);
  Write32(kDhcsr, kStepReq);
  EXPECT_EQ(ReadReg(kRegPc), 0x190u);
}

TEST_F(CortexModel, BreakInActionRunsAHaltedCoreAndHaltsItAgain) {
  Write32(kDhcsr, kHaltReq);
  Core().SetNsPerInstruction(1000);
  EXPECT_EQ(T.Query(kPvCmdSwdAction, 1, 3), 0u);
  Core().SetNsPerInstruction(1000000000);
  const uint32_t D = Read32(kDhcsr);
  EXPECT_TRUE(D & kSHalt);
  EXPECT_EQ(D & 0xFFC0u, 0u);
  EXPECT_EQ(ReadReg(kRegPc), 0x106u);
}

TEST(CortexModelPackets, ProbeRequestsReachTheModel) {
  ProbeModel Probe(std::make_unique<CortexTarget>(CortexM0()));
  uint8_t Seq = 0;
  auto Ask = [&](uint8_t Command, std::vector<uint8_t> Payload) {
    ProbeResponse R = Probe.Handle(SimPacket{Command, ++Seq, std::move(Payload)});
    EXPECT_TRUE(R.Reply.has_value());
    return R.Reply ? R.Reply->Payload : std::vector<uint8_t>{};
  };
  EXPECT_EQ(Ask(kPvCmdSwdReadApReg, {3, 15, 0, 0}), (std::vector<uint8_t>{0x21, 0x00, 0x77, 0x04}));
  EXPECT_EQ(Ask(kPvCmdSwdReadMem, {0x00, 0xED, 0x00, 0xE0, 4, 0, 0, 0}),
            (std::vector<uint8_t>{0x00, 0xC2, 0x0C, 0x41}));
  Ask(kPvCmdSwdWriteMem, {0xF0, 0xED, 0x00, 0xE0, 0x03, 0x00, 0x5F, 0xA0});
  std::vector<uint8_t> D = Ask(kPvCmdSwdReadMem, {0xF0, 0xED, 0x00, 0xE0, 4, 0, 0, 0});
  ASSERT_EQ(D.size(), 4u);
  EXPECT_EQ(D[2] & 2, 2) << "S_HALT";
  auto* M = dynamic_cast<CortexTarget*>(&Probe.Target());
  ASSERT_TRUE(M);
  EXPECT_EQ(M->LogOf(AccessOp::MemWrite).back().Value, 0xA05F0003u);
}

}  // namespace
