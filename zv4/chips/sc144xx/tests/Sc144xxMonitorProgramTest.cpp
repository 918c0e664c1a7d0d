// The flash monitor programs themselves, the committed CR16C/CR16C+ images of
// firmware/monitor, executing on the cores of the virtual SC14480 and an older CR16C part
// (internal flash) and of the SC14441 and SC14452 (SPI flash), and on the LMX5100: HEX and
// ELF images go through the load pipeline; the flash, read back another way than through
// the monitor, holds them; a second load erases and programs nothing; a failing erase,
// words that do not program, a full flash, a bad image and a lost probe each end the load
// with one verdict and leave what was there.
#include <algorithm>

#include "Lmx510xFlashModel.h"
#include "MapsTestSupport.h"
#include "ProbeBinding.h"
#include "Sc144xxClockSetup.h"
#include "Sc144xxMonitorLoadFixture.h"
#include "Sc144xxSpiFlash.h"
#include "TargetMemory.h"
#include "ZvAddressExpr.h"
#include "ZvFlashTypes.h"

namespace {

struct Part {
  uint32_t Chip;
  uint32_t Type;  // internal or SPI flash
  uint32_t Start, End;
};
const Part kParts[] = {
    {480, MapTypeSc144xxInt, 0xF0000, 0x18FFFF},
    {430, MapTypeSc144xxInt, 0x80000, 0x17FFFF},
    {441, MapTypeSc144xxSpi, 0, 0x1FFFFF},
    {452, MapTypeSc144xxSpi, 0, 0x1FFFFF},
};

// What the part's flash model holds and has done.
struct FlashState {
  size_t Erases = 0;
  uint32_t Programs = 0;
  std::vector<uint8_t> Bytes;  // from the area's start
};

class Sc144xxMonitorProgramTest : public Sc144xxMonitorLoadTest {
 protected:
  FlashState Flash(const Part& P) {
    return WithTarget([&](pvsim::SparseTarget& T) {
      FlashState s;
      if (P.Type == MapTypeSc144xxInt) {
        pvsim::Sc144xxIntFlash& f = *pvsim::Sc144xxIntFlash::Of(T);
        s.Erases = f.PageErases.size() + f.InfoErases.size();  // information blocks too
        s.Programs = f.Programs;
        s.Bytes = f.Program();
      } else {
        pvsim::SpiNorFlash& f = pvsim::Sc144xxSpi::Of(T)->Nor();
        s.Erases = f.Erases;
        s.Programs = f.PagePrograms;
        s.Bytes = f.Contents();
      }
      return s;
    });
  }
  // An SC14480 whose program flash is write-protected (information block 1 begins "wW"),
  // its first Filled bytes holding 0x5A, and its internal-flash area.
  void StartProtectedSc14480(size_t Filled) {
    const Part& part = kParts[0];
    StartChip(part.Chip);
    UseProgram();
    WithTarget([&](pvsim::SparseTarget& T) {
      pvsim::Sc144xxIntFlash& f = *pvsim::Sc144xxIntFlash::Of(T);
      f.Info(0)[0] = 'w';
      f.Info(0)[1] = 'W';
      std::fill(f.Program().begin(), f.Program().begin() + ptrdiff_t(Filled), 0x5A);
      return 0;
    });
    MapCreate(part.Type, {1, part.Start}, {1, part.End});
  }
  // The load fails with one verdict, the monitor's Answer, and stops the monitor.
  void ExpectOneVerdict(const std::string& Answer) {
    EXPECT_FALSE(RunLoadHeadless());
    const std::string out = Loads.Printed();
    EXPECT_EQ(Verdicts(out), 1u) << out;
    EXPECT_NE(out.find(Answer), std::string::npos) << out;
    EXPECT_FALSE(Monitor.Running);
  }
  // The file's bytes at their flash offsets, and nothing programmed around them.
  static void ExpectHolds(const FlashState& S, uint32_t Offset, const std::vector<uint8_t>& Data) {
    ASSERT_LE(Offset + Data.size() + 1, S.Bytes.size());
    EXPECT_EQ(std::vector<uint8_t>(S.Bytes.begin() + Offset, S.Bytes.begin() + Offset + Data.size()), Data);
    EXPECT_EQ(S.Bytes[Offset - 1], 0xFF);
    EXPECT_EQ(S.Bytes[Offset + Data.size()], 0xFF);
  }
};

// Over SDI+ every write is answered on its own: a write into the mailbox that the target's
// bus refuses (here the data area past its first 0x80 bytes answers nothing) stops the
// monitor at once, named by that write's addresses, and no command follows it; the flash is
// left as it was.
TEST_F(Sc144xxMonitorProgramTest, AMailboxWriteTheBusRefusesStopsTheMonitorNamingThatWrite) {
  const Part& part = kParts[0];
  StartChip(part.Chip);
  UseProgram();
  ZvMap* area = MapCreate(part.Type, {1, part.Start}, {1, part.End});
  MapGeometry g{};
  ASSERT_TRUE(area->Control(MapOpen, &g, nullptr)) << Loads.Printed();
  const uint32_t mb = Monitor.Mailboxes[0].Address;
  ASSERT_GE(ZvMonDataSize(), 0x100u);
  WithTarget([&](pvsim::SparseTarget& T) {
    T.Memory(pvsim::MemSpace::Sdi).AddRegion({mb + kMbData + 0x80, 0x10, pvsim::RegionKind::Unmapped, "hole"});
    return 0;
  });
  const FlashState before = Flash(part);
  const std::vector<uint8_t> block(0x100, 0x5A);
  EXPECT_FALSE(area->Write(1, part.Start, block.data(), uint32_t(block.size()), 0));
  char line[160];
  std::snprintf(line, sizeof line,
                "<br><font color=red>ERROR</font>: Monitor write at %08X..%08X refused by the target's bus<br>",
                mb + kMbArg1, mb + kMbData + 0x100 - 1);
  EXPECT_NE(Loads.Printed().find(line), std::string::npos) << Loads.Printed();
  EXPECT_EQ(std::string(ZvMonFailure()).find("the target's bus refused the monitor's write at"), 0u) << ZvMonFailure();
  EXPECT_FALSE(Monitor.Running);
  const FlashState after = Flash(part);
  EXPECT_EQ(after.Programs, before.Programs) << "no command took the block";
  EXPECT_EQ(after.Bytes, before.Bytes);
}

TEST_F(Sc144xxMonitorProgramTest, HexAndElfLoadThroughTheMonitorProgramOnceAndReadBackEqual) {
  for (const Part& part : kParts) {
    SCOPED_TRACE(part.Chip);
    StartChip(part.Chip);
    UseProgram();
    const bool spi = part.Type == MapTypeSc144xxSpi;
    const uint32_t space = spi ? 6 : 0;
    const std::vector<uint8_t> code = PatternBytes(0x600, part.Chip), table = PatternBytes(0x120, 7);
    const uint32_t codeAt = 0x100, tableAt = 0x9000;
    MapCreate(part.Type, {spi ? 6 : 1, part.Start}, {spi ? 6 : 1, part.End});

    LoadHex({{part.Start + codeAt, code}, {part.Start + tableAt, table}}, space);
    ASSERT_TRUE(RunLoadHeadless()) << Loads.Printed() << ZvMonFailure();
    const FlashState first = Flash(part);
    ExpectHolds(first, codeAt, code);
    ExpectHolds(first, tableAt, table);
    EXPECT_GT(first.Erases, 0u);
    EXPECT_GT(first.Programs, 0u);
    // No stand-in served the mailbox: the program did.
    EXPECT_EQ(Counts().Starts, 0u);

    // Read back another way than through the monitor: the internal flash over the
    // debugger's plain memory reads, the SC14452's SPI flash through its controller from
    // the host; the SC14441's SPI flash is read out of the flash model.
    std::vector<uint8_t> back(code.size());
    if (!spi) {
      ASSERT_TRUE(ReadTargetMemoryRaw(1, part.Start + codeAt, back.data(), uint32_t(back.size())));
      EXPECT_EQ(back, code);
    } else if (part.Chip == 452) {
      Sc14452SpiLink = false;
      ASSERT_TRUE(ReadSc14452SpiByHost(codeAt, back.data(), uint32_t(back.size())));
      EXPECT_EQ(back, code);
    }

    // The same bytes again, as an ELF file: nothing to erase or program.
    UseFile(ElfOf(Folder.Path() + "/fixture.hex", 115), space);
    ASSERT_TRUE(RunLoadHeadless()) << Loads.Printed() << ZvMonFailure();
    const FlashState second = Flash(part);
    EXPECT_EQ(second.Erases, first.Erases);
    // Information block 1 already says "programmed": not even its markers are written again.
    EXPECT_EQ(second.Programs, first.Programs);
    EXPECT_EQ(second.Bytes, first.Bytes);
    MapDeleteAll();
    Probes.clear();
    Loads.Clear();
  }
}

// The SC14480 load's closing steps after the monitor's last answer: the controller back to
// idle, the write disable, information block 1 marked programmed. A write of theirs that
// the probe did not confirm (its reply lost: it may have landed or not) fails the load in
// one line that names the step; nothing claims the flash programmed. Once the probe behaves the same load closes
// and the block says "programmed".
TEST_F(Sc144xxMonitorProgramTest, AClosingStepTheProbeDidNotConfirmFailsTheLoadInOneLine) {
  const Part& part = kParts[0];
  const std::vector<uint8_t> code = PatternBytes(0x200, 3);
  const auto marker = [this] {
    return WithTarget([](pvsim::SparseTarget& T) {
      const std::vector<uint8_t>& info = pvsim::Sc144xxIntFlash::Of(T)->Info(0);
      return std::vector<uint8_t>(info.begin() + 4, info.begin() + 8);
    });
  };
  const std::vector<uint8_t> programmed{0x70, 0x50, 0x00, 0x00};
  // The first write after it is the monitor's park request, which only ends what it tries.
  for (uint32_t after : {1u, 2u, 3u}) {
    SCOPED_TRACE(after);
    StartChip(part.Chip);
    UseProgram();
    MapCreate(part.Type, {1, part.Start}, {1, part.End});
    LoadHex({{part.Start + 0x100, code}}, 0);
    ASSERT_NE(marker(), programmed);
    // The verification's end is the last phase: every write after it is a closing step's.
    OnLoadPhase(9, [this, after] {
      pvsim::Fault lost;
      lost.Kind = pvsim::FaultKind::LoseReply;
      lost.Command = 25;  // the SDI memory write request
      lost.After = after;
      Probes.at(0)->Faults().Add(lost);
    });
    EXPECT_FALSE(RunLoadHeadless());
    const std::string out = Loads.Printed();
    EXPECT_EQ(Probes.at(0)->Faults().Hits(pvsim::FaultKind::LoseReply), 1u) << out;
    Probes.at(0)->Faults().Clear();
    ClearLoadPhaseAction();
    EXPECT_EQ(Verdicts(out), 1u) << out;
    EXPECT_NE(out.find("*** Closing failed: "), std::string::npos) << out;
    EXPECT_EQ(LoadState.LastEndCode, uint32_t(MapAborted)) << out;

    Loads.Clear();
    ASSERT_TRUE(RunLoadHeadless()) << Loads.Printed() << ZvMonFailure();
    EXPECT_EQ(marker(), programmed) << Loads.Printed();
    MapDeleteAll();
    Probes.clear();
    Loads.Clear();
  }
}

// In freshly erased SPI flash a page of 0xFF is not programmed; a page that only begins
// with 0xFF (past the few words the monitor looks at first) is.
TEST_F(Sc144xxMonitorProgramTest, BlankPagesAreSkippedAndPagesBeginningBlankAreProgrammed) {
  for (const Part& part : kParts) {
    if (part.Type != MapTypeSc144xxSpi) continue;
    SCOPED_TRACE(part.Chip);
    StartChip(part.Chip);
    UseProgram();
    std::vector<uint8_t> image = PatternBytes(0x400, part.Chip);
    std::fill(image.begin() + 0x100, image.begin() + 0x100 + 40, 0xFF);  // begins blank
    std::fill(image.begin() + 0x200, image.begin() + 0x300, 0xFF);       // blank
    MapCreate(part.Type, {6, part.Start}, {6, part.End});
    LoadHex({{part.Start + 0x100, image}}, 6);
    ASSERT_TRUE(RunLoadHeadless()) << Loads.Printed() << ZvMonFailure();
    const FlashState flash = Flash(part);
    ExpectHolds(flash, 0x100, image);
    EXPECT_EQ(flash.Programs, 3u);
    MapDeleteAll();
    Probes.clear();
    Loads.Clear();
  }
}

// An SC14480 whose program flash is write-protected (information block 1 begins "wW"):
// the controller erases nothing, the program reads the page back, and the load stops at
// the erase with the monitor's answer; the flash keeps what it held.
TEST_F(Sc144xxMonitorProgramTest, AFailingEraseEndsTheLoadWithOneVerdictAndKeepsTheFlash) {
  StartProtectedSc14480(0x800);
  LoadHex({{kParts[0].Start + 0x100, PatternBytes(0x200, 3)}}, 0);
  ExpectOneVerdict("ERROR to INT_SECTOR_ERASE at 000F0000 (error 0x12)");
  EXPECT_EQ(Flash(kParts[0]).Bytes[0x100], 0x5A);
}

// The same protection over a flash that is blank already: the erase finds its pages
// blank, but the controller programs nothing, and the program's read back of the words
// stops the load at the write with the monitor's answer (the CRC it takes of a batch
// before reading it back never makes a success of it). The words that must program lie
// in the block's first batch, in one in its middle, or in its last (each read back once
// its batch has ended), or are single words that the read back takes as the second of a
// pair; the other words of the block are all ones and program nothing.
TEST_F(Sc144xxMonitorProgramTest, WordsThatDoNotProgramEndTheLoadAtTheWriteWithOneVerdict) {
  const struct {
    uint32_t From, Size;
  } cases[] = {{0, 0x400}, {0x200, 0x40}, {0x3F0, 0x10}, {0x184, 0x4}, {0x3FC, 0x4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.From);
    StartProtectedSc14480(0);
    std::vector<uint8_t> block(0x400, 0xFF);
    const std::vector<uint8_t> words = PatternBytes(c.Size, 5);
    std::copy(words.begin(), words.end(), block.begin() + c.From);
    LoadHex({{kParts[0].Start + 0x400, block}}, 0);
    ExpectOneVerdict("ERROR to INT_WRITE at 000F0400 (error 0x11)");
    const FlashState after = Flash(kParts[0]);
    EXPECT_EQ(std::count(after.Bytes.begin(), after.Bytes.begin() + 0x1000, uint8_t(0xFF)), 0x1000);
    // A fresh part for the next case.
    MapDeleteAll();
    Loads.Clear();
    DisconnectTarget();
    Probes.clear();
  }
}

// The SC14480's and the SC14452's loads leave their clock set-up to the monitor program
// (over the debug link every register access of it is a request of its own): the host
// writes none of its registers during the load, and the part ends the load with the
// registers, the core's dispatch table base among them, that the host's own set-up gives a
// part in the same state (on the SC14452 apart from the SPI clock's source and gate, which
// the monitor sets up for the flash after it).
struct ClockSetUpCase {
  const Part* P;
  std::vector<std::pair<uint32_t, uint32_t>> Registers;  // [from, to) of halfwords
  std::vector<std::pair<uint32_t, uint16_t>> Away;       // a state the set-up changes
};

TEST_F(Sc144xxMonitorProgramTest, TheMonitorMakesTheLoadsClockSetUpItself) {
  const ClockSetUpCase cases[] = {
      {&kParts[0],
       {{0xFF5000, 0xFF5002}, {0xFF4000, 0xFF4008}, {0xFF400C, 0xFF4014}, {0xFF6006, 0xFF6008},
        {0xFF4812, 0xFF4816}, {0xFF5402, 0xFF540C}, {0xFF5004, 0xFF5006}},
       {{0xFF4000, 0x1E17}, {0xFF4002, 0x0003}, {0xFF5004, 0x0010}}},
      {&kParts[3],
       {{0xFF5000, 0xFF5002}, {0xFF4000, 0xFF404E}, {0xFF4812, 0xFF4814}, {0xFF0014, 0xFF0028},
        {0xFF0054, 0xFF0068}, {0xFF0094, 0xFF00A0}, {0xFF5006, 0xFF500A}, {0xFF5402, 0xFF540C},
        {0xFF5004, 0xFF5006}, {0xFF4840, 0xFF4844}},
       {{0xFF4002, 0x0003}, {0xFF4024, 0x0007}, {0xFF0054, 0x0077}, {0xFF5004, 0x0010},
        {0xFF4840, 0x0000}}},
  };
  for (const ClockSetUpCase& c : cases) {
    const Part& part = *c.P;
    SCOPED_TRACE(part.Chip);
    const bool spi = part.Type == MapTypeSc144xxSpi;
    const auto prepare = [&] {
      for (const auto& [address, value] : c.Away) Sc144xxWrite16(address, value);
      PifSdiWriteCpuReg(18, 0x1234);
      PifSdiWriteCpuReg(19, 0x0001);
    };
    const auto state = [&] {
      std::vector<uint32_t> v;
      for (const auto& [from, to] : c.Registers)
        for (uint32_t a = from; a < to; a += 2) {
          const uint16_t mask = a == 0xFF401E && spi ? 0x3FF : a == 0xFF4020 && spi ? 0xBFFF : 0xFFFF;
          v.push_back(Peek16(a) & mask);
        }
      v.push_back(PifSdiReadCpuReg(18));
      v.push_back(PifSdiReadCpuReg(19));
      return v;
    };
    StartChip(part.Chip);
    UseProgram();
    prepare();
    SetupSc144xxClocks(part.Chip, true, false);
    const std::vector<uint32_t> byHost = state();
    Probes.clear();

    StartChip(part.Chip);
    UseProgram();
    prepare();
    MapCreate(part.Type, {spi ? 6 : 1, part.Start}, {spi ? 6 : 1, part.End});
    const std::vector<uint8_t> code = PatternBytes(0x400, 9);
    LoadHex({{part.Start + 0x800, code}}, spi ? 6 : 0);
    ClearAccesses();
    ASSERT_TRUE(RunLoadHeadless()) << Loads.Printed() << ZvMonFailure();
    ExpectHolds(Flash(part), 0x800, code);
    // None of the set-up's writes came from the host.
    for (const std::string& line : WriteLines()) {
      unsigned bits = 0, address = 0;
      ASSERT_EQ(std::sscanf(line.c_str(), "W %u %X=", &bits, &address), 2) << line;
      for (const auto& [from, to] : c.Registers)
        EXPECT_FALSE(address < to && address + bits / 8 > from) << line;
    }
    for (const std::string& line : BusLines())
      for (const char* reg : {"CPU 17=", "CPU 18=", "CPU 19="}) EXPECT_NE(line.rfind(reg, 0), 0u) << line;
    EXPECT_EQ(state(), byHost);
    MapDeleteAll();
    Loads.Clear();
    Probes.clear();
  }
}

// The SC14480's monitor keeps the CRC of what it read back over runs of writes of up to
// 64 KB: a 64 KB image is verified with one check command; the flash holds it.
// The monitors that keep 64 KB runs of what they wrote (the SC14480's and both SPI images)
// answer the verify of a 64 KB image with one check command.
TEST_F(Sc144xxMonitorProgramTest, A64KbImageIsVerifiedWithOneCheck) {
  for (const Part& part : {kParts[0], kParts[2], kParts[3]}) {
    SCOPED_TRACE(part.Chip);
    StartChip(part.Chip);
    UseProgram();
    const bool spi = part.Type == MapTypeSc144xxSpi;
    MapCreate(part.Type, {spi ? 6 : 1, part.Start}, {spi ? 6 : 1, part.End});
    const std::vector<uint8_t> image = PatternBytes(0x10000, 31);
    LoadHex({{part.Start, image}}, spi ? 6 : 0);
    ZvConfig.Files[0].Flags &= ~kLoadPatch;  // the checks of the verify alone
    ClearAccesses();
    ASSERT_TRUE(RunLoadHeadless()) << Loads.Printed() << ZvMonFailure();
    const FlashState flash = Flash(part);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.Bytes.begin()));
    // The check commands written to the mailbox.
    char command[32];
    std::snprintf(command, sizeof command, "W 8 %06X=%02X", Monitor.Mailboxes[0].Address + kMbCommand,
                  unsigned((spi ? kFlashKindSpi : kFlashKindInt) + kMonCheck));
    size_t checks = 0;
    for (const std::string& line : WriteLines()) checks += line == command;
    EXPECT_EQ(checks, 1u) << Loads.Printed();
    MapDeleteAll();
    Probes.clear();
    Loads.Clear();
  }
}

// A worn cell of the SPI flash, on both SPI monitor images: a bit that no erase sets again,
// in a part of the erased sector the image does not write, is found by the blank check after
// the erase; a bit that no page program clears, in a byte the image writes, by the read
// back of its page (in the sector erased last, a range known blank, the SC14452 sends a page
// as soon as the one before has read back equal: there also in the page's last two words,
// which its read back takes apart from the others). Either ends the load with one verdict
// naming the command and the error; after the failing erase the sector behind it keeps its
// bytes, and after the page that did not read back equal nothing more is programmed.
TEST_F(Sc144xxMonitorProgramTest, AWornSpiCellEndsTheLoadWithOneVerdict) {
  const std::vector<uint8_t> data = PatternBytes(0x300, 21), tail = PatternBytes(0x300, 22);
  const uint32_t dataAt = 0x1100, tailAt = 0x3100;  // the tail in the sector erased last
  const WornNorCell cases[] = {
      {452, 0x1F00, false, "ERROR to SPI_SECTOR_ERASE at 00001000 (error 0x12)"},
      {452, dataAt + 0x123, true, "(error 0x11)"},
      {452, tailAt + 0x123, true, "(error 0x11)"},
      {452, tailAt + 0x1F9, true, "(error 0x11)"},
      {452, tailAt + 0x1FE, true, "(error 0x11)"},
      {441, 0x1F00, false, "ERROR to SPI_SECTOR_ERASE at 00001000 (error 0x12)"},
      {441, dataAt + 0x123, true, "(error 0x11)"},
  };
  for (const WornNorCell& c : cases) {
    SCOPED_TRACE(c.Chip);
    SCOPED_TRACE(c.At);
    StartChip(c.Chip);
    UseProgram();
    const bool inTail = c.At >= tailAt;
    const uint8_t bit = c.Bit(inTail ? tail : data, inTail ? tailAt : dataAt);
    ASSERT_NE(bit, 0);
    WithTarget([&](pvsim::SparseTarget& T) {
      pvsim::SpiNorFlash& f = pvsim::Sc144xxSpi::Of(T)->Nor();
      f.WornAt = c.At;
      (c.StuckHigh ? f.StuckHigh : f.StuckLow) = bit;
      std::fill(f.Contents().begin() + 0x3000, f.Contents().begin() + 0x4000, 0x5A);
      return 0;
    });
    MapCreate(MapTypeSc144xxSpi, {6, 0}, {6, 0x1FFFFF});
    LoadHex({{dataAt, data}, {tailAt, tail}}, 6);
    EXPECT_FALSE(RunLoadHeadless());
    const std::string out = Loads.Printed();
    EXPECT_EQ(Verdicts(out), 1u) << out;
    EXPECT_NE(out.find(c.Says), std::string::npos) << out;
    EXPECT_FALSE(Monitor.Running);
    const FlashState after = Flash(kParts[3]);
    if (!c.StuckHigh) EXPECT_EQ(after.Bytes[0x3000], 0x5A);
    if (c.StuckHigh) {
      const auto next = after.Bytes.begin() + ((c.At | 0xFF) + 1);
      EXPECT_TRUE(std::all_of(next, next + 0x100, [](uint8_t b) { return b == 0xFF; }));
    }
    MapDeleteAll();
    Probes.clear();
    Loads.Clear();
  }
}

// The SC14452's monitor expands a compressed block posted behind the running one while that
// one programs, into the buffer it does not read. A stream that is bad (cut short, a
// reference before its start, more bytes than the buffer holds) is refused when its turn
// comes: the block before it is whole, and nothing of it is programmed.
TEST_F(Sc144xxMonitorProgramTest, ABadStreamBehindARunningBlockIsRefusedBeforeAnyOfItIsProgrammed) {
  const std::vector<uint8_t> first = CompressibleBytes(0x800, 3), second = CompressibleBytes(0x800, 4);
  const std::vector<uint8_t> head = LzfCompress(first), stream = LzfCompress(second);
  ASSERT_FALSE(head.empty());
  ASSERT_GT(stream.size(), 8u);
  std::vector<uint8_t> early = stream;
  early[0] = 0x20;  // a reference of three bytes, 0x101 behind the block's start
  early[1] = 0x00;
  struct Case {
    const char* Name;
    std::vector<uint8_t> Stream;
    const char* Says;
  };
  const Case cases[] = {
      {"cut short", std::vector<uint8_t>(stream.begin(), stream.end() - 3), "res=BAD_CMD error=0x4"},
      {"a reference before its start", early, "res=BAD_CMD error=0x4"},
      {"more than the buffer", LzfCompress(std::vector<uint8_t>(0x1000, 0x3C)), "res=BAD_CMD error=0x5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    StartChip(452);
    UseProgram();
    ZvMap* area = MapCreate(MapTypeSc144xxSpi, {6, 0}, {6, 0x1FFFFF});
    ASSERT_NE(area, nullptr);
    MapGeometry geometry{};
    ASSERT_TRUE(area->Control(MapOpen, &geometry, nullptr)) << Loads.Printed();
    // The phases' ends wait for the monitor to be idle (their results say nothing).
    area->Control(MapEraseBegin, &geometry, nullptr);
    ASSERT_TRUE(area->Erase(6, 0, 0x2000, 0));
    area->Control(MapEraseEnd, &geometry, nullptr);
    ASSERT_TRUE(Monitor.Running) << Loads.Printed();
    area->Control(MapWriteBegin, &geometry, nullptr);
    ASSERT_TRUE(area->Write(6, 0, head.data(), uint32_t(head.size()), MapWriteCompressed));
    area->Write(6, 0x800, c.Stream.data(), uint32_t(c.Stream.size()), MapWriteCompressed);
    area->Control(MapWriteEnd, &geometry, nullptr);
    area->Control(MapAborted, &geometry, nullptr);
    const std::string out = Loads.Printed();
    EXPECT_NE(out.find("BAD_CMD"), std::string::npos) << out;
    EXPECT_NE(out.find(c.Says), std::string::npos) << out;
    EXPECT_FALSE(Monitor.Running);
    const FlashState after = Flash(kParts[3]);
    EXPECT_EQ(after.Programs, 8u);  // the first block's pages, no more
    EXPECT_EQ(std::vector<uint8_t>(after.Bytes.begin(), after.Bytes.begin() + 0x800), first);
    EXPECT_EQ(std::count(after.Bytes.begin() + 0x800, after.Bytes.begin() + 0x2000, 0xFF), 0x1800);
    MapDeleteAll();
    Probes.clear();
    Loads.Clear();
  }
}

// An image past the end of the SC14441's 2 MB SPI flash (inside the 4 MB area the project
// gives it): the load refuses the bytes past the size the monitor reports before anything
// is erased.
TEST_F(Sc144xxMonitorProgramTest, AnImageBeyondTheFlashEndsTheLoadWithOneVerdict) {
  const Part& part = kParts[2];
  StartChip(part.Chip);
  UseProgram();
  MapCreate(part.Type, {6, 0}, {6, 0x3FFFFF});
  LoadHex({{0x1FFF00, PatternBytes(0x200, 5)}}, 6);
  EXPECT_FALSE(RunLoadHeadless());
  const std::string out = Loads.Printed();
  EXPECT_EQ(Verdicts(out), 1u) << out;
  EXPECT_NE(out.find("bytes of the image run past the end of the flash"), std::string::npos) << out;
  EXPECT_EQ(out.find("Erasing"), std::string::npos) << out;
  EXPECT_FALSE(Monitor.Running);
}

// "fi" shows what the monitor program learnt of the SPI flash; a core that does not run the
// monitor leaves no identity to show: one line says that the flash did not answer.
TEST_F(Sc144xxMonitorProgramTest, IdentifyShowsTheFlashOrSaysItDidNotAnswer) {
  const Part& part = kParts[2];
  for (const bool runs : {true, false}) {
    SCOPED_TRACE(runs ? "monitor runs" : "core does not run");
    StartChip(part.Chip);
    if (runs) UseProgram();
    MapCreate(part.Type, {6, 0}, {6, 0x1FFFFF});
    Loads.Clear();
    IdentifyFlash(false);
    const std::string out = Loads.Printed();
    if (runs) {
      EXPECT_NE(out.find("  Manufacturer: "), std::string::npos) << out;
      EXPECT_NE(out.find("Total size: 200000 (2 MB)\n"), std::string::npos) << out;
    } else {
      EXPECT_NE(out.find("Area SPI:0..SPI:1FFFFF: the flash did not answer.\n"), std::string::npos) << out;
      EXPECT_EQ(out.find("Manufacturer"), std::string::npos) << out;
      EXPECT_EQ(out.find("Total size"), std::string::npos) << out;
    }
    EXPECT_FALSE(Monitor.Running);
    MapDeleteAll();
    Probes.clear();
  }
}

// A HEX file with a damaged checksum is refused before the flash is touched.
TEST_F(Sc144xxMonitorProgramTest, ABadImageIsRefusedBeforeTheFlashIsTouched) {
  const Part& part = kParts[3];
  StartChip(part.Chip);
  UseProgram();
  MapCreate(part.Type, {6, 0}, {6, 0x1FFFFF});
  LoadHex({{0x20, PatternBytes(0x40, 9)}}, 6);
  DamageHexChecksum();
  EXPECT_FALSE(RunLoadHeadless());
  const std::string out = Loads.Printed();
  EXPECT_LE(Verdicts(out), 1u) << out;
  const FlashState after = Flash(part);
  EXPECT_EQ(after.Erases, 0u);
  EXPECT_EQ(after.Programs, 0u);
}

// The probe is lost while the monitor program writes: one verdict, and every page the load
// did not reach keeps its bytes.
TEST_F(Sc144xxMonitorProgramTest, ALostProbeEndsTheLoadWithOneVerdict) {
  const Part& part = kParts[0];
  StartChip(part.Chip);
  UseProgram();
  WithTarget([](pvsim::SparseTarget& T) {
    pvsim::Sc144xxIntFlash& f = *pvsim::Sc144xxIntFlash::Of(T);
    std::fill(f.Program().begin() + 0x20000, f.Program().begin() + 0x20400, 0x33);
    return 0;
  });
  MapCreate(part.Type, {1, part.Start}, {1, part.End});
  LoadHex({{part.Start, PatternBytes(0x4000, 11)}}, 0);
  LoseProbeInPhase(5);
  EXPECT_FALSE(RunLoadHeadless());
  const std::string out = Loads.Printed();
  EXPECT_EQ(Verdicts(out), 1u) << out;
  EXPECT_FALSE(Monitor.Running);
  EXPECT_EQ(Flash(part).Bytes[0x20000], 0x33);
}

// The same on the SC14452 with its blocks compressed, the probe lost once a few blocks have
// gone out (the monitor then has a block expanded ahead, or expanding, behind the running
// one): one verdict, part of the image programmed, and the sector past it keeps its bytes.
TEST_F(Sc144xxMonitorProgramTest, ALostProbeEndsACompressedLoadWithOneVerdict) {
  StartChip(452);
  UseProgram();
  WithTarget([](pvsim::SparseTarget& T) {
    pvsim::SpiNorFlash& f = pvsim::Sc144xxSpi::Of(T)->Nor();
    std::fill(f.Contents().begin() + 0x6000, f.Contents().begin() + 0x7000, 0x33);
    return 0;
  });
  MapCreate(MapTypeSc144xxSpi, {6, 0}, {6, 0x1FFFFF});
  LoadHex({{0, CompressibleBytes(0x5000, 12)}}, 6);
  OnLoadPhase(5, [this] {
    pvsim::Fault lost = ProbeLoss();
    lost.After = 24;  // a few blocks and the looks at them
    Probes.at(0)->Faults().Add(lost);
  });
  EXPECT_FALSE(RunLoadHeadless());
  const std::string out = Loads.Printed();
  EXPECT_EQ(Verdicts(out), 1u) << out;
  EXPECT_FALSE(Monitor.Running);
  const FlashState after = Flash(kParts[3]);
  EXPECT_GT(after.Programs, 0u);
  EXPECT_LT(after.Programs, 0x50u);  // the load did not reach its end
  EXPECT_EQ(std::count(after.Bytes.begin() + 0x6000, after.Bytes.begin() + 0x7000, 0x33), 0x1000);
}

// `r` on an SC14441 with an SPI flash area: the run control starts the monitor program,
// loads the breakpoints and sends the boot command; the program copies the application
// behind its header in the flash (its RAM address and length) to RAM and starts it, and
// the core stops at the breakpoint inside it.
TEST_F(Sc144xxMonitorProgramTest, ResetAndRunBootsTheProgramFromSpiFlashToItsBreakpoint) {
  StartChip(441);
  UseProgram();
  InitBreakpoints();
  MapCreate(MapTypeSc144xxSpi, {6, 0}, {6, 0x1FFFFF});
  // nop; nop; here: br here -- as cr16-elf-as and cr16-elf-ld make it at 0x8000.
  const std::vector<uint8_t> application = {0x00, 0x2C, 0x00, 0x2C, 0xE0, 0x10};
  std::vector<uint8_t> flash = {0x00, 0x80, 0x00, 0x00, uint8_t(application.size()), 0, 0, 0};
  flash.insert(flash.end(), application.begin(), application.end());
  LoadHex({{0, flash}}, 6);
  ASSERT_TRUE(RunLoadHeadless()) << Loads.Printed() << ZvMonFailure();
  ASSERT_TRUE(AddBreakpoint(kBptCode, 1, 0x8004, 0));
  ResetTarget(kResetRun, true);
  EXPECT_STREQ(ZvMonFailure(), "");
  ASSERT_TRUE(WaitForRunStop(20000)) << Loads.Printed();
  EXPECT_EQ(Model([](pvsim::Sc144xxTarget& T) { return T.Pc(); }), 0x8004u);
  EXPECT_EQ(Model([](pvsim::Sc144xxTarget& T) {
              uint8_t b[6] = {};
              T.Bus().Read(0x8000, b, 6, 2);
              return std::vector<uint8_t>(b, b + 6);
            }),
            application);
}

// The SPI space of an SC14441 whose project defines no SPI flash area: "el SPI:200000 ..."
// is refused in one line, and a write of that space that reaches the memory layer all the
// same lands nowhere: not in CPU memory at its address.
TEST_F(Sc144xxMonitorProgramTest, TheSpiSpaceWithoutAnAreaReachesNoCpuMemory) {
  StartChip(441);
  UseProgram();
  auto cpu = [this](uint32_t At) {
    return Model([At](pvsim::Sc144xxTarget& T) {
      uint8_t b[4] = {};
      T.Bus().Read(At, b, 4, 2);
      return std::vector<uint8_t>(b, b + 4);
    });
  };
  const uint32_t at = 0x8000;  // RAM of the part
  const std::vector<uint8_t> before = cpu(at);
  RangeRules rules;
  rules.Write = true;
  std::string error;
  EXPECT_FALSE(CheckTargetRange(6, at, 4, rules, nullptr, &error));
  EXPECT_EQ(error, "No SPI space on CR16C+: SPI:8000");
  const uint8_t bytes[4] = {0x44, 0x33, 0x22, 0x11};
  EXPECT_FALSE(WriteTargetMemory(6, at, bytes, 4));
  EXPECT_EQ(cpu(at), before);
  uint8_t shown[4];
  ReadTargetMemory(6, at, shown, 4);
  EXPECT_EQ(std::vector<uint8_t>(shown, shown + 4), std::vector<uint8_t>(4, kUnreadableFill));
}

// The LMX5100 (internal flash, the monitor row of type 4): the part's CR16C core executes
// the monitor program, which erases the flash's 1 KB pages through its controller and
// programs it word by word.
class Lmx510xMonitorProgramTest : public Sc144xxMonitorProgramTest {
 protected:
  struct LmxState {
    size_t Erases = 0;
    uint32_t Programs = 0;
    std::vector<uint8_t> Bytes;
  };
  void StartLmx() {
    StartProbe("pvsim0", std::make_unique<pvsim::Lmx510xTarget>(5100));
    ZvConfig.Cpu = kCpuCr16c;
    Connect();
    UseProgram();
  }
  template <typename F>
  auto Lmx(F&& Fn) {
    return WithTarget([&](pvsim::SparseTarget& T) { return Fn(*pvsim::Lmx510xFlash::Of(T)); });
  }
  LmxState Lmx() {
    return Lmx([](pvsim::Lmx510xFlash& f) { return LmxState{f.PageErases.size(), f.Programs, f.Flash()}; });
  }
};

// A HEX image through the monitor program into the 256 KB flash, once: the same bytes again
// (as HEX, then as an ELF file) erase and program nothing.
TEST_F(Lmx510xMonitorProgramTest, Lmx5100FlashTakesTheImageOnce) {
  StartLmx();
  const std::vector<uint8_t> code = PatternBytes(0x1200, 51);
  MapCreate(MapTypeLmx510xInt, {1, 0}, {1, 0x3FFFF});
  LoadHex({{0x400, code}}, 0);
  ASSERT_TRUE(RunLoadHeadless()) << Loads.Printed() << ZvMonFailure();
  const LmxState first = Lmx();
  EXPECT_EQ(std::vector<uint8_t>(first.Bytes.begin() + 0x400, first.Bytes.begin() + 0x400 + code.size()), code);
  EXPECT_EQ(first.Bytes[0x3FF], 0xFF);
  EXPECT_EQ(first.Bytes[0x400 + code.size()], 0xFF);
  EXPECT_GT(first.Erases, 0u);
  std::vector<uint8_t> back(code.size());
  ASSERT_TRUE(ReadTargetMemoryRaw(1, 0x400, back.data(), uint32_t(back.size())));
  EXPECT_EQ(back, code);
  ASSERT_TRUE(RunLoadHeadless()) << Loads.Printed() << ZvMonFailure();
  const LmxState second = Lmx();
  EXPECT_EQ(second.Erases, first.Erases);
  EXPECT_EQ(second.Programs, first.Programs);
  UseFile(ElfOf(Folder.Path() + "/fixture.hex", 115), 0);
  ASSERT_TRUE(RunLoadHeadless()) << Loads.Printed() << ZvMonFailure();
  const LmxState third = Lmx();
  EXPECT_EQ(third.Erases, first.Erases);
  EXPECT_EQ(third.Programs, first.Programs);
  EXPECT_EQ(third.Bytes, first.Bytes);
}

// A HEX file with a damaged checksum is refused before the flash is touched.
TEST_F(Lmx510xMonitorProgramTest, ABadImageIsRefusedBeforeTheFlashIsTouched) {
  StartLmx();
  MapCreate(MapTypeLmx510xInt, {1, 0}, {1, 0x3FFFF});
  LoadHex({{0x20, PatternBytes(0x40, 9)}}, 0);
  DamageHexChecksum();
  EXPECT_FALSE(RunLoadHeadless());
  const std::string out = Loads.Printed();
  EXPECT_LE(Verdicts(out), 1u) << out;
  const LmxState after = Lmx();
  EXPECT_EQ(after.Erases, 0u);
  EXPECT_EQ(after.Programs, 0u);
  EXPECT_EQ(after.Bytes, std::vector<uint8_t>(pvsim::Lmx510xFlash::kSize, 0xFF));
}

// The LMX510x's or an SC144xx's flash area in a project for another part: the area is
// refused (there is no monitor for it) before the part's clock set-up or any monitor code is
// written, and the core's registers are not touched.
TEST_F(Lmx510xMonitorProgramTest, TheAreaInAProjectForAnotherPartIsRefusedBeforeAnythingIsWritten) {
  StartLmx();
  const struct {
    uint32_t Type;
    int32_t Space;
    const char* Kind;
  } areas[] = {{MapTypeLmx510xInt, 1, "Internal"}, {MapTypeSc144xxInt, 1, "Internal"}, {MapTypeSc144xxSpi, 6, "SPI"}};
  for (const auto& a : areas) {
    SCOPED_TRACE(a.Type);
    MapDeleteAll();
    ZvMap* area = MapCreate(a.Type, {a.Space, 0}, {a.Space, 0x3FFFF});
    ASSERT_NE(area, nullptr);
    ZvConfig.Cpu = kCpuXtensa;
    Loads.Clear();
    ClearAccesses();
    MapGeometry g{};
    EXPECT_FALSE(area->Control(MapOpen, &g, nullptr));
    EXPECT_NE(Loads.Printed().find(std::string("No algorithm found for chip=0 and flash type=") + a.Kind),
              std::string::npos)
        << Loads.Printed();
    for (const pvsim::AccessOp op : {pvsim::AccessOp::MemWrite, pvsim::AccessOp::RegWrite}) {
      const auto writes = Accesses(op);
      EXPECT_TRUE(writes.empty()) << pvsim::AccessOpName(op) << " at " << std::hex << writes.front().Address;
    }
    EXPECT_EQ(Lmx().Erases, 0u);
    EXPECT_FALSE(Monitor.Running);
    ZvConfig.Cpu = kCpuCr16c;
  }
}

// An image past the end of the 256 KB flash (inside a larger area the project gives it).
// The LMX510x area takes no size from the monitor's identity (only its sectors), so it is
// the monitor program that refuses the range, at the first command that reaches it (the
// patch step's read): one verdict, before anything is erased.
TEST_F(Lmx510xMonitorProgramTest, AnImageBeyondTheFlashEndsTheLoadWithOneVerdict) {
  StartLmx();
  MapCreate(MapTypeLmx510xInt, {1, 0}, {1, 0x7FFFF});
  LoadHex({{0x3FF00, PatternBytes(0x200, 5)}}, 0);
  EXPECT_FALSE(RunLoadHeadless());
  const std::string out = Loads.Printed();
  EXPECT_EQ(Verdicts(out), 1u) << out;
  EXPECT_NE(out.find("the flash monitor answered BAD_CMD to 0x23 at 0003FF00"), std::string::npos) << out;
  EXPECT_EQ(out.find("Erasing"), std::string::npos) << out;
  EXPECT_EQ(Lmx().Erases, 0u);
  EXPECT_EQ(Lmx().Programs, 0u);
  EXPECT_FALSE(Monitor.Running);
}

// An erase that fails: the controller refuses it (the protection word write-protects the
// flash: the erase-error bit) or never ends (busy for an hour). The load stops at the
// erase with one verdict, and the pages it did not reach keep their bytes.
TEST_F(Lmx510xMonitorProgramTest, AFailingEraseEndsTheLoadWithOneVerdictAndKeepsTheFlash) {
  struct Case {
    const char* Name;
    std::function<void(pvsim::Lmx510xFlash&)> Fault;
  };
  const Case cases[] = {
      {"write-protected", [](pvsim::Lmx510xFlash& f) { f.SetInfoWord(127, 0x1FFF); }},
      {"hung", [](pvsim::Lmx510xFlash& f) { f.PageEraseNs = 3600ull * 1000 * 1000 * 1000; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    StartLmx();
    Lmx([&](pvsim::Lmx510xFlash& f) {
      c.Fault(f);
      std::fill(f.Flash().begin(), f.Flash().begin() + 0x800, 0x5A);
      return 0;
    });
    MapCreate(MapTypeLmx510xInt, {1, 0}, {1, 0x3FFFF});
    LoadHex({{0x100, PatternBytes(0x100, 3)}, {0x500, PatternBytes(0x100, 4)}}, 0);
    EXPECT_FALSE(RunLoadHeadless());
    const std::string out = Loads.Printed();
    EXPECT_EQ(Verdicts(out), 1u) << out;
    const LmxState after = Lmx();
    EXPECT_EQ(after.Bytes[0x500], 0x5A);  // the second page: the load never reached it
    EXPECT_EQ(after.Programs, 0u);
    EXPECT_FALSE(Monitor.Running);
    MapDeleteAll();
    Probes.clear();
    Loads.Clear();
  }
}

// The probe is lost while the monitor program writes: one verdict, and every page the load
// did not reach keeps its bytes.
TEST_F(Lmx510xMonitorProgramTest, ALostProbeEndsTheLoadWithOneVerdict) {
  StartLmx();
  Lmx([](pvsim::Lmx510xFlash& f) {
    std::fill(f.Flash().begin() + 0x20000, f.Flash().begin() + 0x20400, 0x33);
    return 0;
  });
  MapCreate(MapTypeLmx510xInt, {1, 0}, {1, 0x3FFFF});
  LoadHex({{0, PatternBytes(0x4000, 11)}}, 0);
  LoseProbeInPhase(5);
  EXPECT_FALSE(RunLoadHeadless());
  const std::string out = Loads.Printed();
  EXPECT_EQ(Verdicts(out), 1u) << out;
  EXPECT_FALSE(Monitor.Running);
  EXPECT_EQ(Lmx().Bytes[0x20000], 0x33);
}

// "fe" on the SC14452's SPI flash erases it whole and says "Done" only then; while the CPU
// runs the monitor cannot start: the line says so, the erase fails and the flash keeps its
// image.
TEST_F(Sc144xxMonitorProgramTest, AChipEraseSaysDoneOnlyWhenTheFlashWasErased) {
  const struct {
    const char* Name;
    bool Running;
  } cases[] = {{"halted", false}, {"running", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    StartChip(452);
    UseProgram();
    WithTarget([](pvsim::SparseTarget& T) {
      pvsim::SpiNorFlash& f = pvsim::Sc144xxSpi::Of(T)->Nor();
      std::fill(f.Contents().begin(), f.Contents().begin() + 0x3000, 0x5A);
      return 0;
    });
    MapCreate(MapTypeSc144xxSpi, {6, 0}, {6, 0x1FFFFF});
    CpuHooks.CpuRunning = c.Running ? 1 : 0;
    Loads.Clear();
    EraseFlash(true);
    CpuHooks.CpuRunning = 0;
    const std::string out = Loads.Printed();
    const FlashState after = Flash(kParts[3]);
    if (c.Running) {
      EXPECT_NE(out.find("Cannot access external flash while target CPU is running.\nErase failed ("), std::string::npos)
          << out;
      EXPECT_EQ(out.find("Done"), std::string::npos) << out;
      EXPECT_EQ(std::count(after.Bytes.begin(), after.Bytes.begin() + 0x3000, 0x5A), 0x3000);
    } else {
      EXPECT_NE(out.find("Done ("), std::string::npos) << out;
      EXPECT_EQ(std::count(after.Bytes.begin(), after.Bytes.end(), 0xFF), ptrdiff_t(after.Bytes.size()));
    }
    EXPECT_FALSE(Monitor.Running);
    MapDeleteAll();
    Probes.clear();
  }
}

}  // namespace
