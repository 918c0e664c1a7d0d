// The SDI+ debug module through the real MirkApi.so and the virtual probe's SDI+ model
// (sim/sdi): the connect, and the direct path over the probe's pin-level JTAG with the
// register-access sequences it must send for halt, registers, memory, step, breakpoints
// and reset; the option commands and the crash-dump section.
#include <algorithm>
#include <memory>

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
  SdiAccess.SdiReadMem(0x1001, Back, 7);
  EXPECT_EQ(std::vector<uint8_t>(Back, Back + 7), std::vector<uint8_t>(Data, Data + 7));

  // A burst of words while the CPU is stopped; one word a transfer while it runs.
  uint8_t Block[16];
  for (int i = 0; i < 16; ++i) Block[i] = uint8_t(0x10 + i);
  SdiAccess.SdiWriteMem(0x2000, Block, 16);
  ClearTrace();
  uint8_t Read[16] = {};
  SdiAccess.SdiReadMem(0x2000, Read, 16);
  EXPECT_EQ(std::vector<uint8_t>(Read, Read + 16), std::vector<uint8_t>(Block, Block + 16));
  EXPECT_EQ(Trace().at(1), Access({true, 4, 0x09 | 3 << 5}));
  CpuHooks.CpuRunning = 1;
  ClearTrace();
  SdiAccess.SdiReadMem(0x2000, Read, 8);
  CpuHooks.CpuRunning = 0;
  int Controls = 0;
  for (const Access& A : Trace())
    if (A.Write && A.Reg == 4) {
      EXPECT_EQ(A.Value, 0x09u);
      ++Controls;
    }
  EXPECT_EQ(Controls, 2);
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
  std::unique_ptr<uint32_t[]> Pairs(SnapshotSdiRegisters(&Size));
  ASSERT_EQ(Size, 304u);
  EXPECT_EQ(Pairs[2 * 33], 121u);
  EXPECT_EQ(Pairs[2 * 33 + 1], 0xCAFEu);
  SetSdiDumpSection(Pairs.get(), Size);
  EXPECT_EQ(DumpReadSdiReg(121), 0xCAFEu);
  EXPECT_EQ(DumpReadSdiReg(40), 0u) << "not in the section";
  SetSdiDumpSection(nullptr, 0);
  EXPECT_EQ(DumpReadSdiReg(121), 0u);
}

}  // namespace
