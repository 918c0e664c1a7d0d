// Identification texts and the CPU fix-up; the probe configuration blocks and the status
// texts.
#include <algorithm>

#include "EventRecorder.h"
#include "Faults.h"
#include "PvProtocol.h"
#include "ProbeFunctions.h"
#include "TargetFixture.h"
#include "TargetId.h"

namespace {
// DescribeJtagId also has effects outside its buffer: it sets IdentifiedCpu, for some ids the
// identified RAM range, and it can print the mismatch warning. Several tests call this helper for
// those effects and drop the text.
std::string Describe(uint32_t Id) {
  char text[2048];
  DescribeJtagId(Id, text, sizeof text);
  return text;
}

// A memory area of some type; only its range and type matter here.
struct AlignmentArea : TargetMap {
  // The space is fixed at 1 and Last is the area's last byte, not the one behind it: 0x40000000 to
  // 0x4000FFFF is 64 KB.
  AlignmentArea(uint32_t T, uint32_t First, uint32_t Last) {
    Type = T;
    Start = {1, First};
    End = {1, Last};
  }
  // The return values are fixed and Buffer stays untouched, so this area is no use in a test that
  // looks at memory contents.
  ReadVerdict Read(int32_t, uint32_t, void*, uint32_t) override { return false; }
  bool Write(int32_t, uint32_t, const void*, uint32_t, uint32_t) override { return true; }
};

class IdentifyTest : public TargetTest {
 protected:
  EventRecorder Events;
};

TEST_F(IdentifyTest, DescriptionsByManufacturerAndProduct) {
  struct Case {
    uint32_t Id;
    const char* Text;
    uint32_t Cpu;
  };
  // The id splits into a revision in bits 31-28, a product in bits 27-12 and a manufacturer in
  // bits 11-1. For 0x2BA01477 that gives 2, 0xBA01 and 0x477 >> 1 = 0x23B.
  const Case cases[] = {
      {0, "  Manufacturer: 0x0 (unknown)\n  Product: 0x0000\n  Revision: 0x0", kCpuUnknown},
      {0x2BA01477,
       "  Manufacturer: 0x23B ARM Limited\n  Product: 0xBA01 SW-DP\n  Revision: 0x2", kCpuCortexM},
      // Any other product of that maker is still a Cortex-M.
      {0x1ABCD477,
       "  Manufacturer: 0x23B ARM Limited\n  Product: 0xABCD (unknown)\n  Revision: 0x1",
       kCpuCortexM},
      {0x0FC2F01F,
       "  Manufacturer: 0xF National Semiconductor\n  Product: 0xFC2F SC1445x, SC1448x\n"
       "  Revision: 0x0",
       kCpuCr16cPlus},
      {0x0123401F,
       "  Manufacturer: 0xF National Semiconductor\n  Product: 0x1234 (unknown)\n  Revision: 0x0",
       kCpuUnknown},
  };
  for (const Case& c : cases) {
    const std::string text = Describe(c.Id);
    EXPECT_EQ(text, c.Text) << std::hex << c.Id;
    // IdentifiedCpu is global and survives from row to row. The last row follows one that found a
    // CR16C+, so it also proves that an unknown product resets the value.
    EXPECT_EQ(IdentifiedCpu, c.Cpu) << std::hex << c.Id;
  }
}

TEST_F(IdentifyTest, ArmCoreDecode) {
  // Family 9, device 0x20 (MMU), capability 4, manufacturer 0x787 (1927).
  const uint32_t id = 0x04920000u | (0x787u << 1) | 1u;
  // The id is 0x04920F0F. Within product 0x4920 the top digit is the capability, the next one the
  // family and the low two the device, while the Product line still shows all four.
  EXPECT_EQ(Describe(id),
            "  Manufacturer: 0x787 Advanced RISC Machines (ARM)\n  Product: 0x4920\n"
            "    Device: Core with MMU\n    Family: ARM9\n"
            "    Capability: 0x4 ARM processor with E extension - hard macrocell\n"
            "  Revision: 0x0");
  EXPECT_EQ(IdentifiedCpu, uint32_t(kCpuArm9));
  char text[256];
  // Called directly, the decoder needs no manufacturer bits and hands back the CPU instead of
  // setting it. In 0x00B12000 the family digit 0xB reads as ARM11, which has a name but yields no
  // known CPU.
  EXPECT_EQ(DescribeArmCore(0x00B12000u, text, sizeof text), uint32_t(kCpuUnknown));
  EXPECT_EQ(std::string(text),
            "    Device: 0x12 (unknown)\n    Family: ARM11\n    Capability: 0x0 Reserved\n");
}

TEST_F(IdentifyTest, RamRangesAreInclusive) {
  // These made-up bounds match no product's range, so finding 0x5678 again after the next call
  // shows that it was left alone.
  IdentifiedRamStart = {1, 0x1234};
  IdentifiedRamEnd = {1, 0x5678};
  Describe(0x2BA01477);  // no range of its own: the previous one stays
  EXPECT_EQ(IdentifiedRamEnd.Address, 0x5678u);
  Describe(0x0FC400F9u);  // 124 "Dialog", SC14453
  EXPECT_EQ(IdentifiedCpu, uint32_t(kCpuM14k));
  EXPECT_EQ(IdentifiedRamStart.Address, 0xBFC00000u);
  // The end is the last valid byte: 0xBFC00000 plus 16 KB less one. Code that takes a length from
  // these two fields must add 1.
  EXPECT_EQ(IdentifiedRamEnd.Address, 0xBFC03FFFu);
  Describe(0x00158083u);  // 65 "Infineon", DECT Step9: space 5
  EXPECT_EQ(IdentifiedRamStart.Space, 5u);
  EXPECT_EQ(IdentifiedRamEnd.Address, 0x40000FFu);
}

TEST_F(IdentifyTest, MismatchWarnsWithAFixUpLink) {
  ZvConfig.Cpu = kCpuCortexM;
  Describe(0x2BA01477);
  EXPECT_EQ(Events.Printed(), "");
  // The check runs inside DescribeJtagId against the setup of that moment, so the CPU has to be
  // changed before the id is described again.
  ZvConfig.Cpu = kCpuCr16c;
  Describe(0x2BA01477);
  EXPECT_EQ(Events.Printed(),
            "<font color=red>WARNING</font>: CPU type mismatch:<br>"
            "<p>&nbsp;&nbsp;Setup: CR16C<br></p><p>&nbsp;&nbsp;Actual: Cortex-M<br></p>"
            "<p>&nbsp;&nbsp;<a href=\"Zv4:FixCpuMismatch\">Click here for automatic "
            "configuration</a><br></p>");
  // The area, the big-endian setting and the cleared flags are all set to the opposite of what the
  // fix-up should leave, so that each change it makes can be seen.
  AddTargetArea(new AlignmentArea(2, 0x40000000, 0x4000FFFF));
  ZvConfig.Endian = 1;
  ZvPreferences.Flags = 0;
  // FixCpuMismatch takes no argument: it works from the CPU that the last Describe identified, so
  // that call has to come first.
  FixCpuMismatch();
  EXPECT_EQ(ZvConfig.Cpu, uint32_t(kCpuCortexM));
  EXPECT_EQ(ZvConfig.DebugModule, uint32_t(kModuleSwd));
  EXPECT_EQ(ZvConfig.MaxAddress, 0xFFFFFFFFu);
  EXPECT_EQ(ZvConfig.Endian, 0u);
  EXPECT_TRUE(TargetAreas.empty()) << "the areas are cleared";
  EXPECT_TRUE(ZvPreferences.Flags & kPrefRestartPending);
  EXPECT_EQ(Events.TextsOf(kZvRestart).size(), 1u);
  // An ARM9 changes nothing but the maps, and restarts.
  Describe(0x04920000u | (0x787u << 1) | 1u);
  // Endian goes back to 1 because the first fix-up cleared it; otherwise an unchanged value could
  // not be told from a newly cleared one.
  ZvConfig.Endian = 1;
  AddTargetArea(new AlignmentArea(2, 0x40000000, 0x4000FFFF));
  FixCpuMismatch();
  EXPECT_EQ(ZvConfig.Cpu, uint32_t(kCpuCortexM));
  EXPECT_EQ(ZvConfig.Endian, 1u);
  EXPECT_TRUE(TargetAreas.empty()) << "the areas are cleared";
  // The recorder was not cleared in between, so the count includes the restart of the first
  // fix-up.
  EXPECT_EQ(Events.TextsOf(kZvRestart).size(), 2u);
}

TEST(StatusText, InterfaceAndClock) {
  struct Case {
    uint8_t Type;
    uint32_t Clock;
    const char* Text;
  };
  // Types 2 and 3 give their clock in units of 10 Hz, the others in Hz: 921600 becomes 9.216 MHz.
  // From 1 MHz up, trailing zeros go but one decimal stays; below that the kHz are cut, not
  // rounded, so 999999 gives 999. A clock of 0 is left out, and so is any clock after "Auto".
  const Case cases[] = {
      {1, 2000000, " 5-wire, 2.0 MHz"},
      {2, 921600, " 1-wire/classic, 9.216 MHz"},
      {3, 1228800, " 1-wire/extended, 12.288 MHz"},
      {4, 16384, " SWD 2-wire, 16 kHz"},
      {1, 1050000, " 5-wire, 1.05 MHz"},  // not "1.50"
      {1, 1005000, " 5-wire, 1.005 MHz"},
      {1, 999999, " 5-wire, 999 kHz"},
      {0, 4000000, " Auto"},
      {4, 0, " SWD 2-wire"},
      {9, 1000, " JTAG9, 1 kHz"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatInterfaceStatus(c.Type, c.Clock), c.Text);
}

TEST(StatusText, InterfaceFitsCpu) {
  // This is a plain TEST without the fixture, so it has to reset the global configuration itself,
  // here and again at the end.
  ResetConfigRecord();
  ZvConfig.Box = kProbeMirk;
  struct Case {
    uint8_t Type;
    uint32_t Cpu;
    bool Fits;
  };
  const Case cases[] = {
      {2, kCpuCr16cPlus, true}, {3, kCpuCortexM, false}, {4, kCpuCortexM, true},
      {4, kCpuCr16c, false},    {1, kCpuM14k, true},     {0, kCpuXtensa, true},
  };
  for (const Case& c : cases) {
    ProbeInterfaceType = c.Type;
    ZvConfig.Cpu = c.Cpu;
    EXPECT_EQ(ProbeInterfaceFitsCpu(), c.Fits) << int(c.Type) << " " << c.Cpu;
  }
  // The same pair, interface 4 with a CR16C, was refused in the table above; with the external box
  // it passes.
  ZvConfig.Box = kProbeExternal;
  ProbeInterfaceType = 4;
  ZvConfig.Cpu = kCpuCr16c;
  EXPECT_TRUE(ProbeInterfaceFitsCpu());
  ProbeInterfaceType = 0;
  ResetConfigRecord();
}

class ConfigTest : public TargetTest {
 protected:
  std::vector<std::vector<uint8_t>> SetConfigBlocks() {
    std::vector<std::vector<uint8_t>> out;
    // Requests are kept in the order they were sent, so the result checks the sequence too. Each
    // entry is the block number, taken from the prefix, and the payload length; both are cut to 8
    // bits, which is enough for the blocks here.
    for (const auto& r : Requests())
      if (r.Command == kPvCmdSetConfig) out.push_back({uint8_t(r.Prefix), uint8_t(r.PayloadLength)});
    return out;
  }
  EventRecorder Events;
};


TEST_F(ConfigTest, BlocksSentAtConnect) {
  AddTargetArea(new AlignmentArea(2, 0x40000000, 0x4000FFFF));
  // Type 16 sits between two types that do produce a block, so it shows that such an area is
  // skipped without ending the walk: three areas, two blocks 5.
  AddTargetArea(new AlignmentArea(16, 0x100, 0x1FF));
  AddTargetArea(new AlignmentArea(22, 0x50000000, 0x500000FF));
  ZvConfig.PluvoSwdFreq = 4000000;
  auto* probe = StartProbe();
  Connect();
  // Block 1 (28 bytes), then one block 5 per alignment map in map order.
  const auto blocks = SetConfigBlocks();
  EXPECT_EQ(blocks, (std::vector<std::vector<uint8_t>>{{1, 28}, {5, 16}, {5, 16}}));
  const auto widths = probe->With([](pvsim::ProbeModel& m) { return m.WidthAreas(); });
  ASSERT_EQ(widths.size(), 2u);
  EXPECT_EQ(widths[0].Width, 2u);
  EXPECT_EQ(widths[0].Start, 0x40000000u);
  EXPECT_EQ(widths[0].End, 0x4000FFFFu);
  // The width is not the area's type number: type 22 arrives as width 3, while type 2 happens to
  // arrive as 2.
  EXPECT_EQ(widths[1].Width, 3u);
  EXPECT_EQ(ProbeClock, 4000000u);
  EXPECT_EQ(ProbeClockTimes10, 40000000u);
  EXPECT_EQ(Events.TextsOf(kZvInterfaceStatus).back(), " SWD 2-wire, 4.0 MHz");
}

TEST_F(ConfigTest, MonitorUartOnlyWithItsFlag) {
  ZvConfig.Cpu = kCpuM14k;
  ZvConfig.JtagIf = kJtag1WireExtended;
  ZvConfig.Pluvo1WireFreq = 1228800;
  ZvConfig.EjtagBaudrate = 115200;
  ZvConfig.EjtagFlags = 0;
  StartProbe();
  PifOpenProbe();
  ASSERT_EQ(LastProbeError, 0u);
  // Dropping the records here leaves just the requests of the next call for SetConfigBlocks to
  // find.
  Probes[0]->With([](pvsim::ProbeModel& m) { m.ClearRecords(); });
  EXPECT_EQ(BuildProbeConfiguration(), 0u);
  EXPECT_EQ(SetConfigBlocks(), (std::vector<std::vector<uint8_t>>{{1, 28}}));
  ZvConfig.EjtagFlags = 0x80;
  // The override differs from the configured 115200, so the rate found in block 3 tells which of
  // the two was used.
  MonitorBaudOverride = 460800;
  Probes[0]->With([](pvsim::ProbeModel& m) { m.ClearRecords(); });
  EXPECT_EQ(BuildProbeConfiguration(), 0u);
  // The override is a global outside ZvConfig, so it is put back as soon as the blocks are built.
  MonitorBaudOverride = 0;
  // With flag 0x80 set, the UART block goes out ahead of the interface block. The order is part of
  // what is checked.
  EXPECT_EQ(SetConfigBlocks(), (std::vector<std::vector<uint8_t>>{{3, 20}, {1, 28}}));
  const auto uart = Probes[0]->With([](pvsim::ProbeModel& m) { return m.ConfigBlock(3); });
  uint32_t baud = 0;
  // The baud rate is the second 32-bit word of block 3, hence offset 4.
  std::memcpy(&baud, uart.data() + 4, 4);
  EXPECT_EQ(baud, 460800u);
  const auto block = Probes[0]->With([](pvsim::ProbeModel& m) { return m.ConfigBlock(1); });
  uint32_t words[7];
  std::memcpy(words, block.data(), 28);
  EXPECT_EQ(words[1], 3u);       // interface
  EXPECT_EQ(words[2], 1228800u);  // 1-wire clock, units of 10 Hz
  EXPECT_EQ(words[3], 4u);       // MIPS
  EXPECT_EQ(words[6], 0x80u);    // the EJTAG flags
  EXPECT_EQ(Events.TextsOf(kZvInterfaceStatus).back(), " 1-wire/extended, 12.288 MHz");
}

TEST_F(ConfigTest, SdiFlagsCarryTheAutoFreezeBit) {
  ZvConfig.Cpu = kCpuCr16c;
  ZvConfig.JtagIf = kJtag5Wire;
  ZvConfig.SdiSyncFlags = 0x0C;
  ZvConfig.DebugFlags = 0;
  StartProbe();
  PifOpenProbe();
  EXPECT_EQ(BuildProbeConfiguration(), 0u);
  // Reads word 6 of the block 1 that the probe holds now, so it has to be called after each
  // rebuild. For this CPU the word carries the SDI flags; for the M14K it held the EJTAG flags.
  auto flags = [&] {
    const auto block = Probes[0]->With([](pvsim::ProbeModel& m) { return m.ConfigBlock(1); });
    uint32_t words[7];
    std::memcpy(words, block.data(), 28);
    return words[6];
  };
  // Bit 3 follows DebugFlags, not the configured sync flags: 0x0C with DebugFlags 0 loses it and
  // gives 0x04, and 0x01 with DebugFlags 1 gains it and gives 0x09.
  EXPECT_EQ(flags(), 0x04u);
  ZvConfig.DebugFlags = 1;
  ZvConfig.SdiSyncFlags = 0x01;
  EXPECT_EQ(BuildProbeConfiguration(), 0u);
  EXPECT_EQ(flags(), 0x09u);
  // The return value is inverted against the usual habit: false means the probe took the flags.
  // They travel in a block 4 of their own, with the flag byte at offset 4.
  EXPECT_FALSE(PifSdiSetSyncFlags(0x21));  // accepted
  const auto sync = Probes[0]->With([](pvsim::ProbeModel& m) { return m.ConfigBlock(4); });
  ASSERT_EQ(sync.size(), 8u);
  EXPECT_EQ(sync[4], 0x21);
}

TEST_F(ConfigTest, ConfigurationFailures) {
  // A bound library without an open probe answers 6: nothing is printed.
  PifOpenProbe();
  ASSERT_EQ(LastProbeError, 2u);
  Events.Clear();
  // The failed open left 2 here. Clearing it lets the configuration be tried at all and makes the
  // 6 below its own result.
  LastProbeError = 0;
  PifSendConfiguration(0);
  EXPECT_EQ(LastProbeError, 6u);
  EXPECT_EQ(Events.Printed(), "");
  // After a failure nothing more is sent until the next open.
  PifSendConfiguration(0);
  EXPECT_EQ(LastProbeError, 6u);
  // A block that fails on the link stops the configuration with its status; the probe
  // whose connection ended answers "lost", which needs no message of its own (its loss
  // has its own line).
  PifCloseProbe();
  ClearTargetAreas();
  AddTargetArea(new AlignmentArea(1, 0x100, 0x1FF));
  AddTargetArea(new AlignmentArea(2, 0x200, 0x2FF));
  StartProbe();
  PifOpenProbe();
  ASSERT_EQ(LastProbeError, 0u);
  pvsim::Fault fault;
  // The probe drops off the bus while the second block is under way.
  fault.Kind = pvsim::FaultKind::Disconnect;
  fault.Command = kPvCmdSetConfig;
  fault.After = 1;
  // Added after the open, so that the fault cannot hit requests sent while opening.
  Probes[0]->Faults().Add(fault);
  Events.Clear();
  PifSendConfiguration(0);
  EXPECT_EQ(LastProbeError, uint32_t(kPvDeviceLost));
  // Two areas were set up but the probe holds one, so the block for the other never took effect.
  EXPECT_EQ(Probes[0]->With([](pvsim::ProbeModel& m) { return m.WidthAreas().size(); }), 1u);
  EXPECT_EQ(Events.Printed().find("Cannot set Pluvo configuration"), std::string::npos);
}

TEST_F(ConfigTest, ProbeListAndVersionText) {
  StartProbe("a");
  StartProbe("b");
  Probes[1]->With([](pvsim::ProbeModel& m) { m.Serial = 0x2222; });
  PifOpenProbe();  // two probes, "any": refused, but the library is bound
  // One entry more than there are probes: the call must shrink the list to the number found.
  std::vector<ProbeListEntry> list(3);
  ListProbeDevices(list);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(LastProbeError, 0u);
  std::vector<uint32_t> serials = {list[0].Serial, list[1].Serial};
  // The order in which the probes are listed is not promised, so the serials are sorted before
  // comparing.
  std::sort(serials.begin(), serials.end());
  EXPECT_EQ(serials, (std::vector<uint32_t>{0x1000, 0x2222}));
  char text[64] = {};
  PifProbeVersionText(text);
  EXPECT_EQ(LastProbeError, 6u);  // no probe open
  // With a serial set, the open no longer has to choose between two probes and succeeds where
  // "any" was refused.
  ZvConfig.PluvoSerial = 0x2222;
  PifCloseProbe();
  PifOpenProbe();
  ASSERT_EQ(LastProbeError, 0u);
  PifProbeVersionText(text);
  EXPECT_EQ(LastProbeError, 0u);
  EXPECT_EQ(std::string(text).rfind("Qel Pluvo ", 0), 0u);
  PifCloseProbe();
  PifProbeVersionText(text);
  // After the close the answer is 2, not the 6 given earlier while the library was bound without
  // an open probe.
  EXPECT_EQ(LastProbeError, 2u);
}

TEST_F(ConfigTest, ArrivalReconnectsOnlyAfterAFailure) {
  PifOpenProbe();  // no probe yet
  ASSERT_EQ(LastProbeError, 2u);
  StartProbe();
  ReconnectOnProbeArrival();
  EXPECT_EQ(LastProbeError, 0u);
  EXPECT_TRUE(ProbeLibraryBound());
  ASSERT_GE(ProbeIndex, 0);
  // With a working probe an arrival changes nothing.
  Events.Clear();
  // LastProbeError is 0 by now, which is what makes this second call do nothing; the silent log is
  // the evidence.
  ReconnectOnProbeArrival();
  EXPECT_EQ(Events.Printed(), "");
}

TEST_F(ConfigTest, MonitorLinkTexts) {
  const uint32_t words[2] = {1, 57600};
  ShowMonitorLinkStatus(4, words);
  ShowMonitorLinkStatus(5, words);
  ShowMonitorLinkStatus(6, words);
  // Three calls leave two texts, so one of the codes shows nothing. The rate is cut to whole kbps:
  // 57600 becomes 57, while MonitorLink keeps the full value.
  EXPECT_EQ(Events.TextsOf(kZvInterfaceStatus),
            (std::vector<std::string>{" UART, 57kbps ", " XOCD DDR "}));
  EXPECT_EQ(MonitorLink[1], 57600u);
}
}  // namespace
