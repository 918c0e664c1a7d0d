// The SDI+ debug module through the real MirkApi.so and the virtual probe's SDI+ model
// (sim/sdi): the connect, and the direct path over the probe's pin-level JTAG with the
// register-access sequences it must send for halt, registers, memory, step, breakpoints
// and reset; the option commands and the crash-dump section.
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>

#include "Faults.h"
#include "PvProtocol.h"
#include "SdiFixture.h"
#include "SdiModule.h"

namespace {

class SdiModuleTest : public SdiTargetTest {
 protected:
  // Connected, on the direct path, halted.
  void ConnectDirect() {
    Connect();
    UseDirectSdi();
    SdiAccess.SdiEnable();
    SdiAccess.SdiCpuHaltControl(1);
    ClearTrace();
  }
};


TEST_F(SdiModuleTest, ConnectBindsTheProbesOperationsAndWarnsOfMissingSync) {
  ScopedPrintCapture Out;
  ZvConfig.SdiSyncFlags = 0;
  Connect();
  EXPECT_EQ(Out.Text().find("No target"), std::string::npos) << Out.Text();
  EXPECT_NE(Out.Text().find("WARNING: SDI+ TCK-CLK syncronization is disabled.\n"), std::string::npos);
  EXPECT_NE(Out.Text().find("WARNING: SDI+ DMA syncronization is disabled.\n"), std::string::npos);
  EXPECT_EQ(SdiAccess.SdiReadSdiReg, kProbeSdiAccess.SdiReadSdiReg);
}

TEST_F(SdiModuleTest, HaltRegistersStepAndResetSendTheirSequences) {
  Connect();
  UseDirectSdi();
  ClearTrace();
  SdiAccess.SdiEnable();
  EXPECT_EQ(Instructions(), std::vector<uint8_t>({9}));
  ZvConfig.DebugFlags |= 1;  // auto freeze
  SdiAccess.SdiCpuHaltControl(1);
  EXPECT_EQ(Instructions(), std::vector<uint8_t>({9, 25, 9}));
  EXPECT_EQ(Trace(), std::vector<Access>({{false, 1, 0}, {true, 1, 5}}));
  EXPECT_TRUE(Model([](pvsim::SdiTarget& T) { return T.Halted(); }));
  EXPECT_EQ(SdiAccess.SdiReadSdiReg(kSdiDgsr) & 1, 1u);

  // CPU registers through DCAR and DCDR, by the CR16C numbering.
  ClearTrace();
  SdiAccess.SdiWriteCpuReg(24, 0x0080);  // PC low, in words
  SdiAccess.SdiWriteCpuReg(25, 0x0000);
  Model([](pvsim::SdiTarget& T) { T.SetCpuRegister(0x2D, 0xBEEF); });
  EXPECT_EQ(SdiAccess.SdiReadCpuReg(27), 0xBEEFu);
  EXPECT_EQ(Trace(), std::vector<Access>({{true, 2, 0x22}, {true, 3, 0x80}, {true, 2, 0x23}, {true, 3, 0},
                                          {true, 2, 0x2D}, {false, 3, 0xBEEF}}));
  EXPECT_EQ(Model([](pvsim::SdiTarget& T) { return T.Pc(); }), 0x100u);

  // A step: step on, release, step off; the core moves by one instruction.
  SdiAccess.SdiCpuStepControl(1);
  SdiAccess.SdiCpuHaltControl(0);
  SdiAccess.SdiCpuStepControl(0);
  EXPECT_EQ(Model([](pvsim::SdiTarget& T) { return T.Pc(); }), 0x102u);
  EXPECT_TRUE(Model([](pvsim::SdiTarget& T) { return T.Halted(); }));

  // A reset into debug mode and its release.
  ClearTrace();
  SdiAccess.SdiCpuResetControl(1, 1);
  EXPECT_TRUE(Model([](pvsim::SdiTarget& T) { return T.InReset() && T.Halted() && T.Pc() == 0; }));
  SdiAccess.SdiCpuResetControl(0, 1);
  EXPECT_EQ(Instructions(), std::vector<uint8_t>({25, 9, 17, 9, 21, 9}));
  EXPECT_EQ(Trace(), std::vector<Access>({{true, 1, 0x15}, {true, 1, 5}, {true, 0, 0xFFFFFFFF}}));
  EXPECT_TRUE(Model([](pvsim::SdiTarget& T) { return !T.InReset() && T.Halted(); }));
}

TEST_F(SdiModuleTest, MemoryGoesInBytesHalfwordsAndWordBursts) {
  ConnectDirect();
  const uint8_t Data[7] = {1, 2, 3, 4, 5, 6, 7};
  SdiAccess.SdiWriteMem(0x1001, Data, 7);
  // A byte, a halfword and a word, each with its own DMAR write; a word's DMDR comes
  // before its DMCR.
  EXPECT_EQ(Trace(), std::vector<Access>({{true, 5, 0x1001}, {true, 6, 0x01}, {true, 4, 0x03},
                                          {true, 5, 0x1002}, {true, 6, 0x0302}, {true, 4, 0x07},
                                          {true, 5, 0x1004}, {true, 6, 0x07060504}, {true, 4, 0x0B}}));
  uint8_t Back[7] = {};
  EXPECT_EQ(0u, SdiAccess.SdiReadMem(0x1001, Back, 7));
  EXPECT_EQ(std::vector<uint8_t>(Back, Back + 7), std::vector<uint8_t>(Data, Data + 7));

  // A burst of words while the CPU is stopped; one word a transfer while it runs.
  uint8_t Block[16];
  for (int i = 0; i < 16; ++i) Block[i] = uint8_t(0x10 + i);
  SdiAccess.SdiWriteMem(0x2000, Block, 16);
  ClearTrace();
  uint8_t Read[16] = {};
  EXPECT_EQ(0u, SdiAccess.SdiReadMem(0x2000, Read, 16));
  EXPECT_EQ(std::vector<uint8_t>(Read, Read + 16), std::vector<uint8_t>(Block, Block + 16));
  EXPECT_EQ(Trace().at(1), Access({true, 4, 0x09 | 3 << 5}));
  CpuHooks.CpuRunning = 1;
  ClearTrace();
  EXPECT_EQ(0u, SdiAccess.SdiReadMem(0x2000, Read, 8));
  CpuHooks.CpuRunning = 0;
  int Controls = 0;
  for (const Access& A : Trace())
    if (A.Write && A.Reg == 4) {
      EXPECT_EQ(A.Value, 0x09u);
      ++Controls;
    }
  EXPECT_EQ(Controls, 2);
}

// On the direct path every value comes from a scan: a scan whose reply failed or came short
// read nothing, and nothing built on it is written. A control register that could not be
// read is not written back, a DCAR or DMAR write that failed selects nothing for the DCDR or
// DMDR access after it, and the operation fails.
TEST_F(SdiModuleTest, NothingIsWrittenFromAScanThatFailed) {
  const uint8_t Data[4] = {1, 2, 3, 4};
  const struct {
    const char* Name;
    uint32_t FailedShift;  // the scans let through first (a register access: number, then data)
    std::function<uint32_t()> Operation;
    std::vector<uint8_t> NeverWritten;  // SDI+ registers
  } cases[] = {
      {"halt", 1, [] { return SdiAccess.SdiCpuHaltControl(1); }, {kSdiDgcr}},
      {"run", 1, [] { return SdiAccess.SdiCpuHaltControl(0); }, {kSdiDgcr}},
      {"step on", 1, [] { return SdiAccess.SdiCpuStepControl(1); }, {kSdiDgcr}},
      {"freeze", 1, [] { return SdiAccess.SdiCpuFreezeControl(1); }, {kSdiDgcr}},
      {"CPU register", 1, [] { return SdiAccess.SdiWriteCpuReg(24, 0x80); }, {kSdiDcdr}},
      {"memory", 1, [&] { return SdiAccess.SdiWriteMem(0x1000, Data, 4); }, {kSdiDmcr, kSdiDmdr}},
  };
  for (const auto& c : cases) {
    for (const uint32_t Kept : {0u, 2u}) {  // the reply's data cut to nothing, or to half
      SCOPED_TRACE(std::string(c.Name) + (Kept ? ", half a reply" : ", an empty reply"));
      ConnectDirect();
      const uint32_t Dgcr = Model([](pvsim::SdiTarget& T) { return T.SdiRegister(kSdiDgcr); });
      const uint32_t Pc = Model([](pvsim::SdiTarget& T) { return T.Pc(); });
      pvsim::Fault F;
      F.Kind = pvsim::FaultKind::ShortReply;
      F.Command = kPvCmdJtagShift;
      F.After = c.FailedShift;
      F.Param = Kept;
      Probes[0]->Faults().Add(F);
      EXPECT_NE(c.Operation(), 0u);
      EXPECT_EQ(Probes[0]->Faults().Hits(pvsim::FaultKind::ShortReply), 1u);
      for (const Access& A : Trace())
        for (const uint8_t Reg : c.NeverWritten) EXPECT_FALSE(A.Write && A.Reg == Reg) << A;
      EXPECT_EQ(Model([](pvsim::SdiTarget& T) { return T.SdiRegister(kSdiDgcr); }), Dgcr);
      EXPECT_TRUE(Model([](pvsim::SdiTarget& T) { return T.Halted(); }));
      EXPECT_EQ(Model([](pvsim::SdiTarget& T) { return T.Pc(); }), Pc);
      EXPECT_EQ(Model([](pvsim::SdiTarget& T) { return T.Memory(pvsim::MemSpace::Sdi).Peek(0x1000, 4); }),
                std::vector<uint8_t>(4, 0)) << "nothing written to memory";
      DisconnectTarget();
      Probes.clear();
      StartProbe("pvsim0", std::make_unique<pvsim::SdiTarget>());
    }
  }
}

// A read stops at its first data word that was not read: that word and every byte after it
// are 0xEE, and the read fails.
TEST_F(SdiModuleTest, AMemoryReadStopsAtAWordItCouldNotRead) {
  ConnectDirect();
  const uint8_t Block[8] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17};
  ASSERT_EQ(SdiAccess.SdiWriteMem(0x2000, Block, 8), 0u);
  ClearTrace();
  // DMAR, DMCR, then the first DMDR read: its number scan goes through, its data does not.
  pvsim::Fault F;
  F.Kind = pvsim::FaultKind::EmptyReply;
  F.Command = kPvCmdJtagShift;
  F.After = 5;
  Probes[0]->Faults().Add(F);
  uint8_t Read[8] = {};
  EXPECT_NE(SdiAccess.SdiReadMem(0x2000, Read, 8), 0u);
  EXPECT_EQ(std::vector<uint8_t>(Read, Read + 8), std::vector<uint8_t>(8, 0xEE));
  const std::vector<Access> Scans = Trace();
  EXPECT_EQ(std::count_if(Scans.begin(), Scans.end(), [](const Access& A) { return !A.Write && A.Reg == kSdiDmdr; }), 1);
  Probes[0]->Faults().Clear();
  EXPECT_EQ(SdiAccess.SdiReadMem(0x2000, Read, 8), 0u);
  EXPECT_EQ(std::vector<uint8_t>(Read, Read + 8), std::vector<uint8_t>(Block, Block + 8));
}

TEST_F(SdiModuleTest, ACodeBreakpointStopsTheRunningCore) {
  ConnectDirect();
  Model([](pvsim::SdiTarget& T) { T.SetPc(0x100); });
  InitBreakpoints();
  ASSERT_TRUE(AddBreakpoint(kBptCode, 1, 0x180, 0));
  EXPECT_EQ(LoadSdiBreakpoints(), 1u);
  EXPECT_EQ(Model([](pvsim::SdiTarget& T) { return T.SdiRegister(36) | T.SdiRegister(37) << 16; }), 0x180u);
  SdiAccess.SdiCpuHaltControl(0);
  EXPECT_TRUE(Model([](pvsim::SdiTarget& T) { return T.Halted(); }));
  EXPECT_EQ(Model([](pvsim::SdiTarget& T) { return T.Pc(); }), 0x180u);
  EXPECT_EQ(SdiAccess.SdiReadSdiReg(kSdiDgsr), 1u | 1u << 12 | 1u << 16);
  UnloadSdiBreakpoints();
  EXPECT_EQ(Model([](pvsim::SdiTarget& T) { return T.SdiRegister(34); }), 0u);
}

TEST_F(SdiModuleTest, SyncWaitsForTheInterfaceAndAdaptsItsTimeout) {
  ConnectDirect();
  ZvConfig.SdiSyncFlags = 1;
  const uint64_t Step = CurrentSdiTimeouts().SyncStep;
  ASSERT_GT(Step, 0u);
  // Ready at once: one instruction scan of 9 after the write; the wait grows by a step.
  SdiAccess.SdiWriteSdiReg(5, 0x1234);
  EXPECT_EQ(Instructions(), std::vector<uint8_t>({9}));
  EXPECT_EQ(CurrentSdiTimeouts().SyncTimeout, 2 * Step);
  // Never ready: scans until the time-out, which halves, then the interface again.
  Model([](pvsim::SdiTarget& T) { T.SetBusyScans(1000000); });
  ClearTrace();
  SdiAccess.SdiWriteSdiReg(5, 0x1234);
  const std::vector<uint8_t> Scans = Instructions();
  EXPECT_GE(Scans.size(), 2u);
  EXPECT_EQ(std::count(Scans.begin(), Scans.end(), 9), long(Scans.size()));
  EXPECT_EQ(CurrentSdiTimeouts().SyncTimeout, Step);
  // Without the flag no wait at all.
  ZvConfig.SdiSyncFlags = 8;
  ClearTrace();
  SdiAccess.SdiWriteSdiReg(5, 0x1234);
  EXPECT_TRUE(Instructions().empty());
}

TEST_F(SdiModuleTest, OptionCommandsAndTheCrashDumpSection) {
  ConnectDirect();
  ScopedPrintCapture Out;
  SetSdiSyncFlags(0x0B);
  EXPECT_EQ(ZvConfig.SdiSyncFlags, 0x0B);
  SetSdiSyncFlags(0);  // reports only
  EXPECT_EQ(ZvConfig.SdiSyncFlags, 0x0B);
  SetSdiAutoFreeze(0x81);
  SetSdiAutoFreeze(0x01);  // without bit 7: the stored option again
  SetSdiAutoFreeze(0x80);
  EXPECT_EQ(Out.Text(),
            "SDI+ syncronization:\n  TCK-CLK: Enabled\n  DMA....: Use DMCR.DV flag (reduced performance)\n"
            "SDI+ syncronization:\n  TCK-CLK: Enabled\n  DMA....: Use DMCR.DV flag (reduced performance)\n"
            "SDI+ Auto Freeze is enabled.\nSDI+ Auto Freeze is enabled.\nSDI+ Auto Freeze is disabled.\n");
  EXPECT_EQ(Model([](pvsim::SdiTarget& T) { return T.SdiRegister(1) & 4; }), 0u);
  ZvConfig.SdiSyncFlags = 8;

  SdiAccess.SdiWriteSdiReg(121, 0xCAFE);
  uint32_t Size = 0;
  std::unique_ptr<uint32_t, void (*)(void*)> Pairs(SnapshotSdiRegisters(&Size), std::free);
  ASSERT_EQ(Size, 304u);
  EXPECT_EQ(Pairs.get()[2 * 33], 121u);
  EXPECT_EQ(Pairs.get()[2 * 33 + 1], 0xCAFEu);
  SetSdiDumpSection(Pairs.get(), Size);
  EXPECT_EQ(DumpReadSdiReg(121), 0xCAFEu);
  EXPECT_EQ(DumpReadSdiReg(40), 0u) << "not in the section";
  SetSdiDumpSection(nullptr, 0);
  EXPECT_EQ(DumpReadSdiReg(121), 0u);
  // A register whose read failed has no pair: no section keeps what its read answered (here
  // DGSR's data scan, answered with half of its bits).
  pvsim::Fault Half;
  Half.Kind = pvsim::FaultKind::ShortReply;
  Half.Command = kPvCmdJtagShift;
  Half.After = 1;  // the register's address goes through
  Half.Param = 2;
  Probes[0]->Faults().Add(Half);
  Pairs.reset(SnapshotSdiRegisters(&Size));
  ASSERT_EQ(Size, 296u);
  EXPECT_EQ(Pairs.get()[0], 1u) << "DGSR, not read, left out";
  EXPECT_EQ(Pairs.get()[2 * 32], 121u);
  EXPECT_EQ(Pairs.get()[2 * 32 + 1], 0xCAFEu);
}

}  // namespace
