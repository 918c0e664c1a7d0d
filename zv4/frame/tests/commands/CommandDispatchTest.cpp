// Commands typed into the real output window reach their operations through the whole
// stack: the target layer and the SWD and Cortex-M modules, MirkApi.so, the packet
// protocol and the virtual probe's Cortex-M model running the sample firmware.
#include <gtest/gtest.h>

#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <regex>
#include <tuple>

#include "FrameTestApp.h"
#include "HostileAddresses.h"
#include "Breakpoints.h"
#include "CommandTestSupport.h"
#include "CortexSwdFixture.h"
#include "OutputHarness.h"
#include "ProbeBinding.h"
#include "ZvAddressExpr.h"
#include "ZvCommandHooks.h"
#include "ZvFlashTypes.h"
#include "ZvForms.h"
#include "ZvListView.h"
#include "ZvLongWork.h"
#include "ZvMap.h"
#include "RunControl.h"
#include "TargetMemory.h"
#include "TargetSeams.h"
#include "TargetWiring.h"
#include "ZvConfigSeams.h"
#include "ZvMemCommands.h"
#include "ZvPlugHost.h"
#include "ZvPoll.h"
#include "ZvRegistry.h"
#include "ZvTrust.h"

namespace {
// The widgets need the application object before the fixture's event recorder would
// make a plain one.
struct WidgetsFirst : ::testing::Environment {
  void SetUp() override { FrameTestApp(); }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new WidgetsFirst);

class CommandDispatchTest : public CortexSwdTest {
 protected:
  void SetUp() override {
    CortexSwdTest::SetUp();
    Out = std::make_unique<OutputHarness>();  // every component of the program afresh
    ResetAddressExprState();
    BptLoadEnable = 1;
  }
  void TearDown() override {
    Out.reset();
    ResetRegistries();
    MapDeleteAll();
    CortexSwdTest::TearDown();
  }
  // The sample connected and reset into debug mode, halted at its reset vector.
  // The CPU module of Cpu over debug module Module, with no probe library configured (the
  // access tables at their defaults, which carry nothing out); the output taken.
  void WithoutAProbeLibrary(uint32_t Cpu, uint32_t Module) {
    ZvConfig.Box = kProbeExternal;
    ZvConfig.Cpu = Cpu;
    ZvConfig.DebugModule = Module;
    SelectCpuModule();
    RestoreDefaultAccessTables();
    ConnectTarget();
    Out->Take();
  }
  void StartHalted() {
    StartSample();
    SdbEndLoad();  // the indexes sorted, as after every load
    ConnectCortex();
    Out->Type("rd");
    PollRunState(nullptr, 1);
    ASSERT_EQ(CpuHooks.CpuPc.Address, sample::kResetHandler);
    Out->Take();
  }
  std::vector<uint8_t> Ram(uint32_t Address, uint32_t Length) {
    return WithCortex([&](cm::CortexTarget& T) { return T.Memory(pvsim::MemSpace::Swd).Peek(Address, Length); });
  }
  void LoadRam(uint32_t Address, const std::vector<uint8_t>& Bytes) {
    WithCortex([&](cm::CortexTarget& T) { T.Memory(pvsim::MemSpace::Swd).Load(Address, Bytes); });
  }
  std::unique_ptr<OutputHarness> Out;
};

std::vector<uint8_t> Counting(size_t Length, uint8_t Start = 0) {
  std::vector<uint8_t> v(Length);
  for (size_t i = 0; i < Length; ++i) v[i] = uint8_t(Start + i);
  return v;
}

TEST_F(CommandDispatchTest, EditAndFillMemory) {
  StartHalted();
  Out->Type("e 20000100 FF");
  EXPECT_EQ(Out->Take(), ">e 20000100 FF\nWrite 20000100: 0xFF\n");
  Out->Type("ew 20000102 2345");
  EXPECT_EQ(Out->Take(), ">ew 20000102 2345\nWrite 20000102: 0x2345\n");
  Out->Type("el g_counter+4 DEADBEEF");
  EXPECT_EQ(Out->Take(), ">el g_counter+4 DEADBEEF\nWrite 20000020: 0xDEADBEEF\n");
  EXPECT_EQ(Ram(0x20000100, 4), (std::vector<uint8_t>{0xFF, 0, 0x45, 0x23}));
  EXPECT_EQ(Ram(0x20000020, 4), (std::vector<uint8_t>{0xEF, 0xBE, 0xAD, 0xDE}));

  // The counting pattern repeats every 256 bytes from the block's start.
  Out->Type("mf 20000200 300");
  EXPECT_EQ(Out->Take(), ">mf 20000200 300\nFill memory 20000200..200004FF with 00.01.02.03 etc.\n");
  std::vector<uint8_t> expected;
  for (int i = 0; i < 3; ++i) {
    std::vector<uint8_t> piece = Counting(256);
    expected.insert(expected.end(), piece.begin(), piece.end());
  }
  EXPECT_EQ(Ram(0x20000200, 0x300), expected);
  EXPECT_EQ(Ram(0x20000500, 1), (std::vector<uint8_t>{0}));
  Out->Type("mf 20000600 100 5A");
  EXPECT_EQ(Out->Take(), ">mf 20000600 100 5A\nFill memory 20000600..200006FF with 5A\n");
  EXPECT_EQ(Ram(0x20000600, 0x100), std::vector<uint8_t>(0x100, 0x5A));
  Out->Type("mf 20000600 0 11");
  EXPECT_EQ(Ram(0x20000600, 1), (std::vector<uint8_t>{0x5A})) << "size 0 writes nothing";
}

// Every command line passes one check before anything of it runs, whoever wrote it: typed
// for a script, the project's start-up command, or handed over by the input line (which
// keeps an invisible character). A character the input line drops or hides would glue the
// words around it ("1<U+0085>2" was written as 0x12, "10<U+0085>BB" filled 0x10BB bytes); a
// quote inside a word glues them too. Such a line writes nothing; the line without the
// character writes.
TEST_F(CommandDispatchTest, ALineTheInputLineWouldChangeWritesNothing) {
  StartHalted();
  LoadRam(0x20000300, std::vector<uint8_t>(0x2000, 0x5A));
  const struct {
    QString Line;
    const char* Shown;
    const char* Reason;
  } cases[] = {
      {QString::fromUtf16(u"e 20000380 1\u00852"), "e 20000380 1\\u{0085}2", "holds the control character U+0085"},
      {QString::fromUtf16(u"mf 20000320 10\u0085BB"), "mf 20000320 10\\u{0085}BB", "holds the control character U+0085"},
      {QString::fromUtf16(u"mf 20000320 10\u200BBB"), "mf 20000320 10\\u{200b}BB", "holds the invisible format character U+200B"},
      {QString::fromUtf16(u"el 20000380 \u200E12"), "el 20000380 \\u{200e}12", "holds the invisible format character U+200E"},
      {QString::fromUtf16(u"e 20000380 1\u001F2"), "e 20000380 1\\u{001f}2", "holds the control character U+001F"},
      {"e 20000305 5\"5\"", "e 20000305 5\"5\"", "has a quote inside a word"},
      {"ew 20000380 \"1\"2", "ew 20000380 \"1\"2", "has text right after a closing quote"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Shown);
    const std::string line = std::string("Error: \"") + c.Shown + "\" " + c.Reason + "; not run.\n";
    Out->Window->TypeCommand(c.Line.toUtf8().constData());
    Out->Settle();
    EXPECT_EQ(Out->Take(), line) << "typed for a script";
    TypeStartupCommand(c.Line, {});
    EXPECT_EQ(Out->Take(), std::string("Error: the startup command \"") + c.Shown + "\" " + c.Reason + "; not run.\n");
    ExecuteCommandLine(c.Line);
    EXPECT_EQ(Out->Take(), line) << "handed over by the input line";
    EXPECT_EQ(Ram(0x20000300, 0x2000), std::vector<uint8_t>(0x2000, 0x5A));
  }
  // The lines as they look write.
  Out->Window->TypeCommand("e 20000380 12");
  Out->Settle();
  EXPECT_EQ(Out->Take(), ">e 20000380 12\nWrite 20000380: 0x12\n");
  TypeStartupCommand("mf 20000320 10 BB", {});
  Out->Settle();
  EXPECT_EQ(Out->Take(), "Executing startup command \"mf 20000320 10 BB\"\n>mf 20000320 10 BB\n"
                         "Fill memory 20000320..2000032F with BB\n");
  EXPECT_EQ(Ram(0x20000320, 0x11), (std::vector<uint8_t>{0xBB, 0xBB, 0xBB, 0xBB, 0xBB, 0xBB, 0xBB, 0xBB, 0xBB, 0xBB,
                                                          0xBB, 0xBB, 0xBB, 0xBB, 0xBB, 0xBB, 0x5A}));
  EXPECT_EQ(Ram(0x20000380, 1), (std::vector<uint8_t>{0x12}));
}

// The last bytes of the 4 GiB space are written like any others (the chip here has RAM
// at the top of its bus); a write the target does not take is reported as failed, not as
// written.
TEST_F(CommandDispatchTest, EditsAtTheTopOfTheSpaceAndWritesThatFail) {
  StartHalted();
  WithCortex([](cm::CortexTarget& T) {
    T.Memory(pvsim::MemSpace::Swd).AddRegion({0xFFFFF000, 0x1000, pvsim::RegionKind::Ram, "top"});
  });
  LoadRam(0xFFFFFFF0, std::vector<uint8_t>(0x10, 0));
  const struct {
    const char* Line;
    const char* Shown;
    uint32_t Address;
    std::vector<uint8_t> Bytes;
  } cases[] = {
      {"el FFFFFFFC 12345678", "Write FFFFFFFC: 0x12345678\n", 0xFFFFFFFC, {0x78, 0x56, 0x34, 0x12}},
      {"ew FFFFFFFE ABCD", "Write FFFFFFFE: 0xABCD\n", 0xFFFFFFFE, {0xCD, 0xAB}},
      {"e FFFFFFFF 5A", "Write FFFFFFFF: 0x5A\n", 0xFFFFFFFF, {0x5A}},
      {"el FFFFFFF8 CAFEF00D", "Write FFFFFFF8: 0xCAFEF00D\n", 0xFFFFFFF8, {0x0D, 0xF0, 0xFE, 0xCA}},
  };
  for (const auto& c : cases) {
    Out->Type(c.Line);
    EXPECT_EQ(Out->Take(), ">" + std::string(c.Line) + "\n" + c.Shown);
    EXPECT_EQ(Ram(c.Address, uint32_t(c.Bytes.size())), c.Bytes) << c.Line;
  }

  // An area that takes no writes: the command says the value was not written.
  LoadRam(0x20001000, std::vector<uint8_t>(4, 0x11));
  MapCreate(MapTypeForbidden, {1, 0x20001000}, {1, 0x20001FFF});
  Out->Type("el 20001000 12345678");
  Out->Type("e 20001003 7");
  EXPECT_EQ(Out->Take(), ">el 20001000 12345678\nError: Cannot write 0x12345678 to 20001000.\n"
                         ">e 20001003 7\nError: Cannot write 0x07 to 20001003.\n");
  EXPECT_EQ(Ram(0x20001000, 4), std::vector<uint8_t>(4, 0x11));
}

TEST_F(CommandDispatchTest, MoveMemoryCopiesOverlappingBlocksExactly) {
  StartHalted();
  const std::vector<uint8_t> original = Counting(0x300, 7);
  LoadRam(0x20001000, original);
  Out->Type("mm 20001000 20001080 300");
  EXPECT_EQ(Out->Take(), ">mm 20001000 20001080 300\n  Moving 768 bytes...\n");
  EXPECT_EQ(Ram(0x20001080, 0x300), original) << "destination above: copied downwards";
  LoadRam(0x20002080, original);
  Out->Type("mm 20002080 20002000 300");
  EXPECT_EQ(Ram(0x20002000, 0x300), original) << "destination below: copied upwards";
  LoadRam(0x20003000, original);
  Out->Type("mm 20003000 20004000 100");
  EXPECT_EQ(Ram(0x20004000, 0x100), std::vector<uint8_t>(original.begin(), original.begin() + 0x100));
}

// A move writes only bytes it read: a source the target cannot read leaves the destination
// as it was, and the line says so; what could be read of a source is moved.
TEST_F(CommandDispatchTest, MoveWritesOnlyTheBytesItRead) {
  StartHalted();
  const std::vector<uint8_t> dest = Counting(0x20, 0x40);
  LoadRam(0x20004000, dest);
  Out->Type("mm 60000000 20004000 10");  // no memory there on this part
  EXPECT_EQ(Out->Take(), ">mm 60000000 20004000 10\n  Moving 16 bytes...\n"
                         "Error: the source 60000000..6000000F could not be read; the destination is unchanged.\n");
  EXPECT_EQ(Ram(0x20004000, 0x20), dest);
  // Across the end of the RAM: the first 8 bytes are moved, the other 8 stay.
  LoadRam(0x2000FFF8, Counting(8, 0xA0));
  Out->Type("mm 2000FFF8 20004000 10");
  EXPECT_EQ(Out->Take(), ">mm 2000FFF8 20004000 10\n  Moving 16 bytes...\n"
                         "Error: 0x8 bytes of the source could not be read; the destination is unchanged at their "
                         "places.\n");
  std::vector<uint8_t> expected = Counting(8, 0xA0);
  expected.insert(expected.end(), dest.begin() + 8, dest.end());
  EXPECT_EQ(Ram(0x20004000, 0x20), expected);
}

// Addresses, lengths and values that do not fit their space or width are refused with one
// line before anything is written: no wrap past 2^32 or MaxAddress, no value cut to width.
TEST_F(CommandDispatchTest, OutOfRangeAddressesSizesAndValuesWriteNothing) {
  StartHalted();
  LoadRam(0x20001000, Counting(0x100, 3));
  LoadRam(0xFFFFFF00, Counting(0x100, 9));
  const std::vector<uint8_t> vectors = Ram(0, 0x100), ram = Ram(0x20001000, 0x100), top = Ram(0xFFFFFF00, 0x100);
  const std::string past = " go past the highest address 0xFFFFFFFF; nothing written.\n";
  struct Case {
    const char* Line;
    std::string Shown;
  } cases[] = {
      {"e 0x100000004 77", "Address '0x100000004' is above the highest address 0xFFFFFFFF\n"},
      {"e 000100000004 77", "Address '000100000004' is above the highest address 0xFFFFFFFF\n"},
      {"ew g_counter+100000000 1", "Address 'g_counter+100000000' is above the highest address 0xFFFFFFFF\n"},
      {"el g_counter+FFFFFFFF 1", "Address 'g_counter+FFFFFFFF' is above the highest address 0xFFFFFFFF\n"},
      {"e 20001000 1FF", "Error: Value 0x1FF does not fit in 8 bits; nothing written.\n"},
      {"ew 20001000 10000", "Error: Value 0x10000 does not fit in 16 bits; nothing written.\n"},
      {"el 20001000 100000000", "Invalid hex number: '100000000'\n"},
      {"ew FFFFFFFF 1234", "Error: 0x2 bytes at FFFFFFFF" + past},
      {"el FFFFFFFE 12345678", "Error: 0x4 bytes at FFFFFFFE" + past},
      {"mm 20001000 FFFFFFF0 100", "Error: 0x100 bytes at FFFFFFF0" + past},
      {"mm FFFFFFF0 20001000 100", "Error: 0x100 bytes at FFFFFFF0" + past},
      {"mm 20001000 0 100000000", "Invalid hex number: '100000000'\n"},
      {"mf FFFFFF01 100", "Error: 0x100 bytes at FFFFFF01" + past},
      {"mf 20001000 10 100", "Error: Value 0x100 does not fit in 8 bits; nothing written.\n"},
      {"mf 20001000 10 FFFFFFFF", "Error: Value 0xFFFFFFFF does not fit in 8 bits; nothing written.\n"},
  };
  for (const Case& c : cases) {
    Out->Type(c.Line);
    EXPECT_EQ(Out->Take(), ">" + std::string(c.Line) + "\n" + c.Shown) << c.Line;
  }
  // A plug-in's arguments reach the same handlers without the parser; the operations
  // themselves refuse as well.
  const uint32_t space = CodeSpace;
  RunCommand(*FindCommand("el", false), {QVariant(qulonglong(PackLocation(int32_t(space), 0xFFFFFFFD))), QVariant(1u)});
  RunCommand(*FindCommand("e", false), {QVariant(qulonglong(PackLocation(int32_t(space), 0x20001000))), QVariant(0x177u)});
  // The operations take checked ranges only: such a range is never made.
  std::string error;
  EXPECT_FALSE(CheckTargetRange(int32_t(space), 0xFFFFFF80, 0x81, RangeRules{}, nullptr, &error));
  EXPECT_EQ(error, "0x81 bytes at FFFFFF80 go past the highest address 0xFFFFFFFF");
  EXPECT_EQ(Out->Take(), "Error: 0x4 bytes at FFFFFFFD" + past + "Error: Value 0x177 does not fit in 8 bits; nothing written.\n");
  EXPECT_EQ(Ram(0, 0x100), vectors) << "the vector table";
  EXPECT_EQ(Ram(0x20001000, 0x100), ram);
  EXPECT_EQ(Ram(0xFFFFFF00, 0x100), top);

  // A smaller space: its top bounds addresses and blocks alike.
  ZvConfig.MaxAddress = 0xFFFFF;
  Out->Type("e 100004 77");
  Out->Type("mf FFF00 101");
  Out->Type("mm 0 FFF80 100");
  EXPECT_EQ(Out->Take(), ">e 100004 77\nAddress '100004' is above the highest address 0xFFFFF\n"
                         ">mf FFF00 101\nError: 0x101 bytes at FFF00 go past the highest address 0xFFFFF; nothing written.\n"
                         ">mm 0 FFF80 100\nError: 0x100 bytes at FFF80 go past the highest address 0xFFFFF; nothing written.\n");
  ZvConfig.MaxAddress = 0xFFFFFFFF;
  EXPECT_EQ(Ram(0, 0x100), vectors);
}

// "mm" and "mf" as they went before they moved blocks, for comparison: "mm" a byte per
// call (256 read, then the bytes read of them written: a byte that could not be read leaves
// its destination as it was), "mf" 256 bytes per call, each call where its first byte is;
// each write read back, as the commands read back what they write.
void MoveByteByByte(int32_t Space, uint32_t From, uint32_t To, uint32_t Size) {
  uint8_t buffer[256];
  bool read[256];
  const bool down = From < To;
  uint32_t src = down ? From + Size : From, dst = down ? To + Size : To;
  for (uint32_t left = Size; left;) {
    const uint32_t n = std::min<uint32_t>(256, left);
    for (uint32_t i = 0; i < n; ++i) read[i] = ReadTargetMemoryChecked(Space, down ? --src : src++, &buffer[i], 1);
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t at = down ? --dst : dst++;
      uint8_t back = 0;
      // The read back's accesses are what is compared, not its verdict.
      if (read[i] && WriteTarget8(Space, at, buffer[i])) (void)ReadTargetMemoryChecked(Space, at, &back, 1);
    }
    left -= n;
  }
}
void FillBy256(int32_t Space, uint32_t Address, uint32_t Size, int32_t Fill) {
  uint8_t pattern[256], back[256];
  for (uint32_t i = 0; i < 256; ++i) pattern[i] = Fill == -1 ? uint8_t(i) : uint8_t(Fill);
  for (uint32_t done = 0; done < Size; done += 256) {
    const uint32_t n = std::min<uint32_t>(256, Size - done);
    WriteTargetMemory(Space, Address + done, pattern, n);
    (void)ReadTargetMemoryChecked(Space, Address + done, back, n);  // its accesses are compared, not its verdict
  }
}

TEST_F(CommandDispatchTest, MoveAndFillGoInBlocksWithTheBytesOfTheByteLoop) {
  StartHalted();
  constexpr uint32_t kFirst = 0x20007000, kLength = 0x9000;  // to the end of the RAM
  // Forbidden and remapped areas in the way, where a case asks for them.
  auto AddAreas = [] {
    MapCreate(MapTypeForbidden, {1, 0x2000A100}, {1, 0x2000A1FF});
    MapCreateEx(MapTypeRemap, {1, 0x20008200}, {1, 0x200082FF}, {1, 0x1000});
  };
  struct Case {
    const char* Command;
    bool Areas;
    uint32_t From, To, Size;  // To: the fill byte for "mf" (-1: counting)
    // The block form needs at most 1 / Gain of the byte loop's probe accesses (0: a part
    // fails and goes byte by byte after the failed block).
    uint32_t Gain;
  };
  const Case cases[] = {
      {"mm 20008000 20007F80 1800", false, 0x20008000, 0x20007F80, 0x1800, 100},  // overlap, below
      {"mm 20008000 20008100 1800", false, 0x20008000, 0x20008100, 0x1800, 100},  // overlap, above
      {"mm 20008000 2000A000 400", true, 0x20008000, 0x2000A000, 0x400, 1},  // both areas
      {"mm 2000A000 20009F80 300", true, 0x2000A000, 0x20009F80, 0x300, 1},  // overlap, areas
      {"mm 20008180 20008200 200", true, 0x20008180, 0x20008200, 0x200, 1},  // into the window
      {"mm 2000FF00 2000B000 200", false, 0x2000FF00, 0x2000B000, 0x200, 0},  // past the RAM
      {"mm 2000B000 2000FF80 100", false, 0x2000B000, 0x2000FF80, 0x100, 0},  // past the RAM
      {"mf 20008010 1234", false, 0x20008010, uint32_t(-1), 0x1234, 3},
      {"mf 20009F80 400 5A", true, 0x20009F80, 0x5A, 0x400, 1},
      {"mf 20008010 1234 A5", true, 0x20008010, 0xA5, 0x1234, 1},
  };
  // No period of 256 bytes, so that every move shows.
  std::vector<uint8_t> before(kLength);
  for (uint32_t i = 0; i < kLength; ++i) before[i] = uint8_t(i * 31 + (i >> 8));
  auto Run = [&](const Case& C, bool ByBytes) {
    MapDeleteAll();
    LoadRam(kFirst, before);
    if (C.Areas) AddAreas();
    ClearAccesses();
    const bool move = C.Command[1] == 'm';
    if (!ByBytes)
      Out->Type(C.Command);
    else if (move)
      MoveByteByByte(1, C.From, C.To, C.Size);
    else
      FillBy256(1, C.From, C.Size, int32_t(C.To));
    // A fill's reads are its read-back (what the memory kept), which the byte loop does not
    // do: a fill is judged by its writes.
    const size_t requests =
        (move ? Accesses(pvsim::AccessOp::MemRead).size() : 0) + Accesses(pvsim::AccessOp::MemWrite).size();
    return std::make_pair(Ram(kFirst, kLength), requests);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Command);
    const auto [expected, byteRequests] = Run(c, true);
    const auto [got, blockRequests] = Run(c, false);
    EXPECT_EQ(got, expected);
    EXPECT_NE(got, before) << "the case changes memory";
    if (c.Gain) {
      EXPECT_LE(blockRequests * c.Gain, byteRequests) << blockRequests;
    }
  }
  const std::string said = Out->Take();
  EXPECT_NE(said.find(">mm 20008000 20007F80 1800\n  Moving 6144 bytes...\n"), std::string::npos) << said;
  EXPECT_NE(said.find(">mf 20009F80 400 5A\nFill memory 20009F80..2000A37F with 5A\n"), std::string::npos) << said;
}

TEST_F(CommandDispatchTest, RunStopResetAndDebugFrom) {
  StartHalted();
  Out->Type("g");
  EXPECT_EQ(Out->Take(), ">g\nStarting CPU.\n");
  PollRunState(nullptr, 0);
  EXPECT_TRUE(CpuHooks.CpuRunning);
  Out->Type("g-");
  EXPECT_EQ(Out->Take().rfind(">g-\nStopping CPU.\n", 0), 0u);
  ASSERT_TRUE(PollUntilStopped());

  // A breakpoint on a symbol, run to it: the stop is found by the poll.
  Out->Type("b sample_step");
  EXPECT_NE(Out->Take().find("Set breakpoint at 248"), std::string::npos);
  ASSERT_EQ(BptTable.Count, 1u);
  EXPECT_EQ(BptTable.Entries[0].Address, sample::kSampleStep);
  Out->Type("g");
  ASSERT_TRUE(PollUntilStopped());
  EXPECT_EQ(CpuHooks.CpuPc.Address, sample::kSampleStep);
  EXPECT_NE(Out->Take().find("Reached breakpoint at"), std::string::npos);

  // "t" sets the PC while the CPU is stopped; without an address it keeps it.
  Out->Type("t main");
  EXPECT_EQ(CoreRegister(15), sample::kMain);
  Out->Type("t");
  EXPECT_EQ(CoreRegister(15), sample::kMain);
  // "g" from a location.
  Out->Type("g square");
  EXPECT_NE(Out->Take().find(">g square\nStarting CPU at 000001D8.\n"), std::string::npos);
  PollRunState(nullptr, 0);
  EXPECT_TRUE(CpuHooks.CpuRunning);
  Out->Type("g-");
  ASSERT_TRUE(PollUntilStopped());

  // The resets: into debug mode halts at the reset vector; with run the core runs.
  Out->Type("rd");
  PollRunState(nullptr, 1);
  EXPECT_EQ(CpuHooks.CpuPc.Address, sample::kResetHandler);
  Out->Type("r");
  PollRunState(nullptr, 0);
  EXPECT_TRUE(CpuHooks.CpuRunning);
  Out->Take();
  Out->Type("rt");
  EXPECT_NE(Out->Take().find("JTAG HW reset pin toggled.\n"), std::string::npos);
}

// Code addresses (a run or debug start, a breakpoint, a PC write, Run to Cursor, Set PC, a
// saved breakpoint) are checked as the Cortex-M runs code: its plain space, halfwords. A
// refusal is one line, and the core, the table and the model's registers stay as they were.
TEST_F(CommandDispatchTest, CodeAddressesTheCpuCannotRunFromAreRefusedInOneLine) {
  StartHalted();
  ASSERT_NE(MapCreate(MapTypeAlign8, {6, 0}, {6, 0xFFFF}), nullptr);  // an SPI flash: data, never code
  const uint32_t pc = CoreRegister(15);
  const struct {
    const char* Typed;
    const char* Line;
  } cases[] = {
      {"g SPI:100", "Error: SPI:100 is in no space the Cortex-M runs code from; the CPU was not started.\n"},
      {"g 101", "Error: Code address 101 is not on a 2-byte boundary, as Cortex-M instructions need; the CPU was not "
                "started.\n"},
      {"g SDB:1B4", "Error: SDB:1B4 is in no space the Cortex-M runs code from; the CPU was not started.\n"},
      {"t SPI:40", "Error: SPI:40 is in no space the Cortex-M runs code from; the PC is unchanged.\n"},
      {"t 1C5", "Error: Code address 1C5 is not on a 2-byte boundary, as Cortex-M instructions need; the PC is "
                   "unchanged.\n"},
      {"b SPI:20", "Error: SPI:20 is in no space the Cortex-M runs code from; no breakpoint set.\n"},
      {"b 20000101", "Error: Code address 20000101 is not on a 2-byte boundary, as Cortex-M instructions need; no "
                     "breakpoint set.\n"},
      {"er pc 1000001", "Error: Code address 1000001 is not on a 2-byte boundary, as Cortex-M instructions need; "
                        "nothing written.\n"},
      // The regions the architecture makes Execute Never: NVIC ISER0 and VTOR are registers.
      {"b E000E100", "Error: Code address E000E100 is in the system region E0000000..FFFFFFFF, where the Cortex-M runs "
                     "no code; no breakpoint set.\n"},
      {"b E000ED08", "Error: Code address E000ED08 is in the system region E0000000..FFFFFFFF, where the Cortex-M runs "
                     "no code; no breakpoint set.\n"},
      {"g 40000000", "Error: Code address 40000000 is in the peripheral region 40000000..5FFFFFFF, where the Cortex-M "
                     "runs no code; the CPU was not started.\n"},
      {"t A0000000", "Error: Code address A0000000 is in the device region A0000000..DFFFFFFF, where the Cortex-M runs "
                     "no code; the PC is unchanged.\n"},
      {"er pc E0000000", "Error: Code address E0000000 is in the system region E0000000..FFFFFFFF, where the Cortex-M "
                         "runs no code; nothing written.\n"},
  };
  for (const auto& c : cases) {
    Out->Type(c.Typed);
    EXPECT_EQ(Out->Take(), ">" + std::string(c.Typed) + "\n" + c.Line);
    EXPECT_EQ(CoreRegister(15), pc) << c.Typed;
    EXPECT_FALSE(CpuHooks.CpuRunning) << c.Typed;
  }
  EXPECT_EQ(BptTable.Count, 0u);
  // What the CPU can run from is taken: the model's PC says so.
  Out->Type("er pc 1C4");
  EXPECT_EQ(Out->Take(), ">er pc 1C4\nCortex-M register PC set to 1C4\n");
  EXPECT_EQ(CoreRegister(15), 0x1C4u);
  Out->Type("b 1C8");
  EXPECT_EQ(BptTable.Count, 1u);
  Out->Take();

  // Run to Cursor, Set PC and a breakpoint at the cursor take the cursor's location through
  // the same check.
  static CpuLocation cursor{6, 0x100};
  TargetSeams.AsmCurrentLocation = [] { return cursor; };
  SetPcToCursor();
  RunToCursor();
  ToggleBreakpointAt(nullptr);
  EXPECT_EQ(Out->Take(), "Error: SPI:100 is in no space the Cortex-M runs code from; the PC is unchanged.\n"
                         "Error: SPI:100 is in no space the Cortex-M runs code from; the CPU was not started.\n"
                         "Error: SPI:100 is in no space the Cortex-M runs code from; no breakpoint set.\n");
  EXPECT_EQ(CoreRegister(15), 0x1C4u);
  EXPECT_FALSE(CpuHooks.CpuRunning);
  EXPECT_EQ(BptTable.Count, 1u);
  cursor = {1, 0x1CB};
  SetPcToCursor();
  EXPECT_EQ(Out->Take(), "Error: Code address 1CB is not on a 2-byte boundary, as Cortex-M instructions need; the PC "
                         "is unchanged.\n");
  cursor = {1, 0x1CA};
  SetPcToCursor();
  EXPECT_EQ(CoreRegister(15), 0x1CAu);

  // Breakpoints read from Zv4.ini (before the table took over, as at start-up): one the CPU
  // cannot run from is left out with its line, the others are read.
  RestoreDefaultConfigHooks();
  ResetBreakpointTable();
  ConfigBreakpoint saved{};
  saved.Type = kBptCode;
  saved.Enabled = true;
  for (const auto& [kind, value] :
       {std::pair{6u, 0x20u}, std::pair{1u, 0x1D9u}, std::pair{1u, 0xE000E100u}, std::pair{1u, 0x1D8u}}) {
    saved.Location = {kind, value};
    EXPECT_TRUE(ConfigHooks.AddBreakpoint(saved));
  }
  WireTargetModules();
  EXPECT_EQ(Out->Take(),
            "Error: SPI:20 is in no space the Cortex-M runs code from; Zv4.ini's breakpoint at SPI:20 is left out.\n"
            "Error: Code address 1D9 is not on a 2-byte boundary, as Cortex-M instructions need; Zv4.ini's breakpoint "
            "at 1D9 is left out.\n"
            "Error: Code address E000E100 is in the system region E0000000..FFFFFFFF, where the Cortex-M runs no code; "
            "Zv4.ini's breakpoint at E000E100 is left out.\n");
  ASSERT_EQ(BptTable.Count, 1u);
  EXPECT_EQ(BptTable.Entries[0].Address, 0x1D8u);
  RestoreDefaultConfigHooks();
}

// A breakpoint of Zv4.ini given as a symbol and an offset is a code address once the
// symbol resolves, checked as "b" checks one: an odd sum, a sum past MaxAddress or past
// 4 GiB is refused in one line naming the entry, and the entry stays in the table (and the
// project) unresolved, never loaded; a run stops at the others only.
TEST_F(CommandDispatchTest, SavedSymbolBreakpointsPassTheCodeAddressCheck) {
  StartHalted();
  RestoreDefaultConfigHooks();
  ResetBreakpointTable();
  const struct {
    uint32_t Offset;
    const char* Refusal;  // "" when it is set
  } saved[] = {
      {1, "Error: Code address 1B5 is not on a 2-byte boundary, as Cortex-M instructions need; the breakpoint at "
          "accumulate+0x1 is not set.\n"},
      {0xFFFFFFFF, "the breakpoint at accumulate+0xFFFFFFFF is not set.\n"},
      {0x40000, "Error: Code address 401B4 is above the highest address 0x3FFFF; the breakpoint at accumulate+0x40000 "
                "is not set.\n"},
      {2, ""},
      {0, ""},
  };
  for (const auto& s : saved) {
    ConfigBreakpoint entry{};
    entry.Type = kBptCode;
    entry.Enabled = true;
    entry.Symbol = "accumulate";
    entry.Offset = s.Offset;
    entry.Location = {1, 0x1B4};  // where it was when it was saved
    ASSERT_TRUE(ConfigHooks.AddBreakpoint(entry));
  }
  WireTargetModules();
  ASSERT_EQ(BptTable.Count, 5u);
  Out->Take();
  ZvConfig.MaxAddress = 0x3FFFF;  // a CPU of 18 address bits, as the CR16C parts have 24
  ResolveBreakpoints();
  ZvConfig.MaxAddress = 0xFFFFFFFF;
  const std::string said = Out->Take();
  size_t at = 0;
  for (const auto& s : saved) {
    if (!*s.Refusal) continue;
    const size_t found = said.find(s.Refusal, at);
    EXPECT_NE(found, std::string::npos) << s.Refusal << "\n" << said;
    if (found != std::string::npos) at = found;
  }
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 3) << said;
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(BptTable.Entries[i].Resolved, 0) << i;
  EXPECT_EQ(BptTable.Entries[3].Resolved, 1);
  EXPECT_EQ(BptTable.Entries[3].Address, 0x1B6u);
  EXPECT_EQ(BptTable.Entries[4].Address, 0x1B4u);
  // The refused entries are kept for the project as they were read.
  std::vector<ConfigBreakpoint> kept = ConfigHooks.ListBreakpoints();
  ASSERT_EQ(kept.size(), 5u);
  EXPECT_EQ(kept[2].Offset, 0x40000u);
  EXPECT_EQ(kept[2].Symbol, "accumulate");
  // A run stops at accumulate itself, where the set entry is.
  Out->Type("g");
  ASSERT_TRUE(PollUntilStopped());
  EXPECT_EQ(CpuHooks.CpuPc.Address, 0x1B4u);
  EXPECT_NE(Out->Take().find("Reached breakpoint at"), std::string::npos);
  RestoreDefaultConfigHooks();
}

// Nothing is ever patched where no code runs. A step's own breakpoint at an address it
// computed (the return of an exception, FFFFFFF8) is refused as a typed one is; an entry
// that reaches the table some other way (one of Zv4.ini read before the part was known) is
// refused in one line by the load, kept as read for the project, while the run stops at
// the other one; and the loader itself, should one reach it, passes it by, writes nothing
// into the register and says the entry is not set.
TEST_F(CommandDispatchTest, ABreakInstructionIsNeverPatchedWhereNoCodeRuns) {
  StartHalted();
  EXPECT_FALSE(AddBreakpoint(kBptStep1, 1, 0xFFFFFFF8, 0));
  EXPECT_EQ(Out->Take(), "Error: Code address FFFFFFF8 is in the system region E0000000..FFFFFFFF, where the "
                         "Cortex-M runs no code; no breakpoint set.\n");
  EXPECT_EQ(BptTable.Count, 0u);

  // An entry on ISER0 put straight into the table, past every check.
  const auto plantIser = [] {
    BptEntry& iser = BptTable.Entries[BptTable.Count++];
    std::memset(&iser, 0, sizeof iser);
    iser.Type = kBptCode;
    iser.Enabled = iser.Resolved = 1;
    iser.Space = 1;
    iser.Address = 0xE000E100;
    iser.Size = 1;
  };
  Out->Type("b accumulate");
  ASSERT_EQ(BptTable.Count, 1u);
  plantIser();
  Out->Take();
  ClearAccesses();
  Out->Type("g");
  ASSERT_TRUE(PollUntilStopped());
  EXPECT_EQ(CpuHooks.CpuPc.Address, sample::kAccumulate);
  const std::string said = Out->Take();
  EXPECT_NE(said.find("Error: Code address E000E100 is in the system region E0000000..FFFFFFFF, where the Cortex-M "
                      "runs no code; Zv4.ini's breakpoint at E000E100 is left out.\n"),
            std::string::npos)
      << said;
  EXPECT_EQ(said.find("Cannot load"), std::string::npos) << said;
  EXPECT_NE(said.find("Reached breakpoint at"), std::string::npos) << said;
  EXPECT_EQ(BptTable.Count, 1u);
  ASSERT_EQ(BreakpointsKeptAsRead().size(), 1u);
  EXPECT_EQ(BreakpointsKeptAsRead()[0].Location.Value, 0xE000E100u);
  // The loader's own guard.
  plantIser();
  LoadSwdBreakpoints();
  EXPECT_NE(Out->Take().find("Cannot load SWD breakpoint at E000E100"), std::string::npos);
  EXPECT_EQ(BptTable.Entries[1].NotSet, kBptNotSetNoCode);
  EXPECT_EQ(BptTable.Entries[1].Software, 0);
  UnloadSwdBreakpoints();
  for (const auto& r : Accesses(pvsim::AccessOp::MemWrite))
    EXPECT_FALSE(r.Address >= 0xE000E0FC && r.Address < 0xE000E104) << std::hex << r.Address;
}

// A breakpoint read from Zv4.ini is checked as what it is, and nothing of the project is
// lost: an entry by its symbol alone resolves through the symbol; a code address where no
// code runs, data breakpoints in a space the Cortex-M lacks or past 4 GiB, and a step's own
// type are refused in one line each, as typed "b", "bd", "br" and "bw" refuse them, and kept
// as they were read; a data breakpoint on a symbol is checked once the symbol resolves; the
// run stops at the symbol's entry.
TEST_F(CommandDispatchTest, SavedBreakpointsAreCheckedAsWhatTheyAreAndKeptAsRead) {
  StartHalted();
  RestoreDefaultConfigHooks();
  ResetBreakpointTable();
  BptLoadEnable = 1;  // as once the start-up has resolved the table
  const ConfigBreakpoint saved[] = {
      {kBptCode, 0, "{sample.c}accumulate", {0, 0}, 10, 0, true},  // no location saved
      {kBptCode, 0, "", {1, 0xE000E100}, 0, 0, true},
      {kBptData, 0, "", {6, 0x100}, 0, 4, true},
      {kBptRead, 0, "", {1, 0xFFFFFFFC}, 0, 8, false},
      {9, 0, "", {1, 0x1C4}, 0, 0, true},
      {kBptWrite, 0, "", {1, sample::kCounter + 4}, 0, 4, true},
      {kBptCode, 0, "nowhere", {0, 0}, 2, 0, true},  // a symbol not (yet) loaded
      {kBptWrite, 0, "g_counter", {0, 0}, 0xE0000000, 4, true},  // its sum past 4 GiB
  };
  for (const ConfigBreakpoint& b : saved) ASSERT_TRUE(ConfigHooks.AddBreakpoint(b));
  WireTargetModules();
  EXPECT_EQ(Out->Take(),
            "Error: Code address E000E100 is in the system region E0000000..FFFFFFFF, where the Cortex-M runs no code; "
            "Zv4.ini's breakpoint at E000E100 is left out.\n"
            "Error: No SPI space on Cortex-M: SPI:100; Zv4.ini's breakpoint at SPI:100 is left out.\n"
            "Error: 0x8 bytes at FFFFFFFC go past the highest address 0xFFFFFFFF; Zv4.ini's breakpoint at FFFFFFFC is "
            "left out.\n"
            "Error: Zv4.ini's breakpoint at 1C4 has type 9, a temporary stepping breakpoint, which only a step sets; it "
            "is left out.\n"
            "Error: Address 0x10000001C is past 32 bits; the breakpoint at g_counter+0xE0000000 is not set.\n");
  ASSERT_EQ(BptTable.Count, 4u);
  EXPECT_EQ(BptTable.Entries[0].Resolved, 1);
  EXPECT_EQ(BptTable.Entries[0].Address, sample::kAccumulate + 10);
  EXPECT_EQ(BptTable.Entries[1].Type, kBptWrite);
  EXPECT_EQ(BptTable.Entries[2].Resolved, 0);
  EXPECT_STREQ(BptTable.Entries[2].Symbol, "nowhere");
  EXPECT_EQ(BptTable.Entries[3].Resolved, 0);

  // Every entry goes back into the project: those of the table, then the refused ones as
  // they were read.
  const std::vector<ConfigBreakpoint> listed = ConfigHooks.ListBreakpoints();
  ASSERT_EQ(listed.size(), 8u);
  EXPECT_EQ(listed[0].Symbol, "{sample.c}accumulate");
  EXPECT_EQ(listed[0].Offset, 10u);
  EXPECT_EQ(listed[2].Symbol, "nowhere");
  EXPECT_EQ(listed[3].Offset, 0xE0000000u);
  for (size_t i = 4; i < 8; ++i) {
    const ConfigBreakpoint& was = saved[i - 3];
    const ConfigBreakpoint& now = listed[i];
    EXPECT_TRUE(now.AsRead) << i;
    EXPECT_EQ(std::tie(now.Type, now.Origin, now.Symbol, now.Location.Kind, now.Location.Value, now.Offset, now.Size,
                       now.Enabled),
              std::tie(was.Type, was.Origin, was.Symbol, was.Location.Kind, was.Location.Value, was.Offset, was.Size,
                       was.Enabled))
        << i;
  }

  Out->Type("g");
  ASSERT_TRUE(PollUntilStopped());
  EXPECT_EQ(CpuHooks.CpuPc.Address, sample::kAccumulate + 10);
  EXPECT_NE(Out->Take().find("Reached breakpoint at"), std::string::npos);
  // "b-" deletes every breakpoint of the project, those kept as read too.
  Out->Type("b-");
  EXPECT_EQ(Out->Take(), ">b-\nBreakpoints deleted\n");
  EXPECT_TRUE(ConfigHooks.ListBreakpoints().empty());
  RestoreDefaultConfigHooks();
}

// Typed data breakpoints pass the same check: a space a memory area gives the Cortex-M
// (its comparators never see an SPI flash) is refused in one line.
TEST_F(CommandDispatchTest, DataBreakpointsWatchOnlyTheCpusOwnSpace) {
  StartHalted();
  ASSERT_NE(MapCreate(MapTypeAlign8, {6, 0}, {6, 0xFFFF}), nullptr);
  for (const char* typed : {"bd SPI:100 4", "bw SPI:100", "br SPI:FFF0 10"}) {
    Out->Type(typed);
    const std::string said = Out->Take();
    EXPECT_NE(said.find("is in no space the Cortex-M's data breakpoints watch; no breakpoint set.\n"),
              std::string::npos)
        << said;
  }
  EXPECT_EQ(BptTable.Count, 0u);
}

// A software breakpoint puts back the instruction it covered when it is unloaded: where
// that instruction cannot be read, no breakpoint instruction is patched in (its put-back
// would write bytes nobody read), and the line says the breakpoint was not loaded.
TEST_F(CommandDispatchTest, ASoftwareBreakpointIsPatchedOnlyOverAnInstructionThatWasRead) {
  StartHalted();
  Out->Type("b 60000000");
  Out->Type("b 20000200");
  Out->Take();
  LoadRam(0x20000200, {0x11, 0x22});
  ClearAccesses();
  Out->Type("g");
  PollRunState(nullptr, 0);
  Out->Type("g-");
  ASSERT_TRUE(PollUntilStopped());
  EXPECT_NE(Out->Take().find("Cannot load SWD breakpoint at 60000000"), std::string::npos);
  for (const auto& r : Accesses(pvsim::AccessOp::MemWrite))
    EXPECT_NE(r.Address, 0x60000000u) << "a write where nothing was read";
  EXPECT_EQ(Ram(0x20000200, 2), (std::vector<uint8_t>{0x11, 0x22})) << "the readable one is put back";
}

// No ending leaves a break instruction in the target: the disconnect that every ending of
// Zv4 goes through (a quit, a signal, a remote quit, a change of probe) stops the running
// core, takes every patch out and lets the core run on; a probe lost with a patch in place
// says so in one line.
TEST_F(CommandDispatchTest, AnEndingLeavesNoBreakInstructionBehindAndTheCoreRunning) {
  StartHalted();
  LoadRam(0x20000200, {0x22, 0x22, 0x11, 0x11});
  Out->Type("b 20000200");
  Out->Type("g");
  PollRunState(nullptr, 0);
  ASSERT_TRUE(CpuHooks.CpuRunning);
  ASSERT_EQ(Ram(0x20000200, 2), (std::vector<uint8_t>{0x00, 0xBE}));
  Out->Take();
  DisconnectTarget();
  EXPECT_EQ(Ram(0x20000200, 4), (std::vector<uint8_t>{0x22, 0x22, 0x11, 0x11}));
  EXPECT_FALSE(WithCortex([](cm::CortexTarget& T) { return T.Core().Halted(); })) << "the core runs on";
  EXPECT_EQ(Out->Take(), "");

  ConnectTarget();
  Out->Type("g");
  ASSERT_EQ(Ram(0x20000200, 2), (std::vector<uint8_t>{0x00, 0xBE}));
  Out->Take();
  NoteProbeLost();
  DisconnectTarget();
  const std::string said = Out->Take();
  EXPECT_NE(said.find("The probe is lost with break instructions in the target at 20000200: the program stops there.\n"),
            std::string::npos)
      << said;
}

// A register write says what the register holds afterwards, read back from the core, and
// refuses a value the register cannot hold or a core that runs.
TEST_F(CommandDispatchTest, RegisterWritesSayWhatTheRegisterHolds) {
  StartHalted();
  const uint32_t control = CoreRegister(20);
  const struct {
    const char* Typed;
    const char* Line;
    uint32_t Reg, Holds;
  } cases[] = {
      {"er R3 12345678", "Cortex-M register R3 set to 12345678\n", 3, 0x12345678},
      {"er MSP 20000FFF", "Cortex-M register MSP holds 20000FFC, not the 20000FFF written.\n", 17, 0x20000FFC},
      {"er CONTROL FF", "Cortex-M register CONTROL holds 3, not the FF written.\n", 20, (control & 0x00FFFFFF) | 3u << 24},
      {"er CONTROL 1FF", "Error: Value 0x1FF does not fit register CONTROL (at most 0xFF); nothing written.\n", 20,
       (control & 0x00FFFFFF) | 3u << 24},
  };
  for (const auto& c : cases) {
    Out->Type(c.Typed);
    EXPECT_EQ(Out->Take(), ">" + std::string(c.Typed) + "\n" + c.Line);
    EXPECT_EQ(CoreRegister(c.Reg), c.Holds) << c.Typed;
  }
  Out->Type("g");
  PollRunState(nullptr, 0);
  ASSERT_TRUE(CpuHooks.CpuRunning);
  Out->Take();
  Out->Type("er R3 1");
  EXPECT_EQ(Out->Take(), ">er R3 1\nCannot set register R3 while the CPU is running.\n");
  // Nor does it take a PC to debug from.
  Out->Type("t main");
  EXPECT_EQ(Out->Take(), ">t main\nCannot set the PC while the CPU is running; the PC is unchanged.\n");
}

// With no probe library configured (another kind of probe, or none) the debug modules'
// access tables hold their defaults, which carry nothing out: every writer through them
// says it wrote nothing, on every debug module, and nothing claims a register or the PC
// set.
TEST_F(CommandDispatchTest, WithoutAProbeLibraryNothingIsSaidWritten) {
  const struct {
    uint32_t Cpu, Module;
    const char* Register;
  } cases[] = {
      {kCpuCr16cPlus, kModuleSdi, "R1"}, {kCpuCortexM, kModuleSwd, "R3"}, {kCpuM14k, kModuleEjtag, "T0"},
      {kCpuXtensa, kModuleXocd, "AR3"},  {kCpuArm9, kModuleIce, "R5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(CpuTypeName(c.Cpu));
    WithoutAProbeLibrary(c.Cpu, c.Module);
    Out->Type("el 1000 11223344");
    const std::string edit = Out->Take();
    EXPECT_NE(edit.find("Error: Cannot write 0x11223344 to "), std::string::npos) << edit;
    EXPECT_EQ(edit.find("Write "), std::string::npos) << edit;
    const std::string er = std::string("er ") + c.Register + " 5";
    Out->Type(QString::fromStdString(er));
    EXPECT_EQ(Out->Take(), ">" + er + "\nCannot set register " + c.Register + " (no answer from the target).\n");
    Out->Type("t 1000");
    EXPECT_EQ(Out->Take(), ">t 1000\nCannot set the PC: 0x6=The handle is invalid.\n");
  }
}

// "er" writes the PC only by a name the CPU's own list has (ARM7/ARM9: R15; MIPS: none):
// "pc" there is no register name, and the answer is the list of names, as for any name the
// list lacks, not a code-address check of a register that is not written.
TEST_F(CommandDispatchTest, ErPcWhereNoRegisterIsNamedPcListsTheNames) {
  const struct {
    uint32_t Cpu, Module;
    const char* List;
  } cases[] = {{kCpuM14k, kModuleEjtag, "M14K registers:\n"}, {kCpuArm9, kModuleIce, "ARM registers:\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(CpuTypeName(c.Cpu));
    WithoutAProbeLibrary(c.Cpu, c.Module);
    Out->Type("er pc 1001");
    EXPECT_EQ(Out->Take().rfind(std::string(">er pc 1001\n") + c.List, 0), 0u);
  }
}

// xPSR's T bit is the Cortex-M's Thumb state, its only one: a write that would clear it is
// refused in one line and the core keeps its xPSR; the flags around it are written.
TEST_F(CommandDispatchTest, XpsrWritesKeepTheThumbState) {
  StartHalted();
  const uint32_t xpsr = CoreRegister(16);
  ASSERT_NE(xpsr & 0x01000000, 0u);
  Out->Type("er xpsr 0");
  EXPECT_EQ(Out->Take(), ">er xpsr 0\nError: Value 0x0 clears the T bit of xPSR (the Thumb state, the only one a "
                         "Cortex-M runs in); nothing written.\n");
  EXPECT_EQ(CoreRegister(16), xpsr);
  Out->Type("er xpsr 21000000");
  EXPECT_EQ(Out->Take(), ">er xpsr 21000000\nCortex-M register xPSR set to 21000000\n");
  EXPECT_EQ(CoreRegister(16), 0x21000000u);
}

// "t" asks the core whether it runs rather than trusting the last poll: a core set running
// behind the debugger's back (its DHCSR written, no poll since) takes no PC write, and
// nothing says "Debug from".
TEST_F(CommandDispatchTest, DebugFromAsksTheCoreWhetherItRuns) {
  StartHalted();
  ASSERT_EQ(SwdWriteWord(0xE000EDF0, 0xA05F0001), 0u);  // DHCSR: C_DEBUGEN, C_HALT clear
  ASSERT_FALSE(CpuHooks.CpuRunning);
  Out->Type("t main");
  EXPECT_EQ(Out->Take(), ">t main\nCannot set the PC while the CPU is running; the PC is unchanged.\n");
}

TEST_F(CommandDispatchTest, BreakpointTableCommands) {
  StartHalted();
  Out->Type("b scale 4");
  Out->Type("bw g_counter 4");
  int found = 0;
  Out->Type(QString::fromStdString("br " + QualifiedSymbolName(FindGlobalSymbol(&found, "g_state"))));
  ASSERT_EQ(BptTable.Count, 3u) << Out->Take();
  EXPECT_EQ(BptTable.Entries[0].Type, kBptCode);
  EXPECT_EQ(BptTable.Entries[0].Size, 4u);
  EXPECT_EQ(BptTable.Entries[1].Type, kBptWrite);
  EXPECT_EQ(BptTable.Entries[1].Address, sample::kCounter);
  EXPECT_EQ(BptTable.Entries[2].Type, kBptRead);
  EXPECT_EQ(BptTable.Entries[2].Address, 0x20000000u);
  Out->Type("be 1");
  EXPECT_EQ(BptTable.Entries[1].Enabled, 0);
  Out->Type("b- scale");
  EXPECT_EQ(BptTable.Count, 2u);
  Out->Take();
  Out->Type("ba+");
  EXPECT_EQ(Out->Take(), ">ba+\nAutomatic breakpoints: Enabled.\n");
  Out->Type("ba-");
  EXPECT_EQ(Out->Take(), ">ba-\nAutomatic breakpoints: Disabled.\n");
  Out->Type("b-");
  EXPECT_EQ(BptTable.Count, 0u);
}

// Each answer is one line that says what happened, never silence, and never a line that
// contradicts the next.
TEST_F(CommandDispatchTest, EachAnswerSaysWhatHappened) {
  StartHalted();
  Out->Type("b accumulate");
  EXPECT_EQ(Out->Take(), ">b accumulate\nSet breakpoint at 1B4\n");
  Out->Type("bw g_counter");
  Out->Take();
  ASSERT_EQ(BptTable.Count, 2u);
  struct Case {
    const char* Typed;
    const char* Answer;  // what follows the typed line: all of it, or its start (Listing)
    const char* Absent;
    bool Listing = false;
  };
  const Case kCases[] = {
      {"b accumulate", "Breakpoint at 1B4 already set.\n", "Set breakpoint"},
      {"bw g_counter", "Breakpoint at 2000001C already set.\n", "Set data breakpoint"},
      {"b- 12345", "No breakpoint at 12345\n", "Remove breakpoint"},
      {"be 99", "No breakpoint number 99\n", ""},
      {"f nosuchsymbol", "Symbol nosuchsymbol not found.\n", ""},
      {"er xyz 1", "Unknown register 'xyz'\nCortex-M registers:\n", "set to", true},
      {"b- accumulate", "Remove breakpoint at 1B4\n", "No breakpoint"},
      {"b- 1B4", "No breakpoint at 1B4\n", "Remove breakpoint"},
      {"b- 0", "Remove breakpoint at 2000001C\n", "No breakpoint"},
  };
  for (const Case& c : kCases) {
    Out->Type(c.Typed);
    const std::string shown = Out->Take();
    const std::string expected = std::string(">") + c.Typed + "\n" + c.Answer;
    EXPECT_EQ(c.Listing ? shown.substr(0, expected.size()) : shown, expected) << c.Typed;
    if (*c.Absent) EXPECT_EQ(shown.find(c.Absent), std::string::npos) << shown;
  }
  EXPECT_EQ(BptTable.Count, 0u);
}

// An offset counts after every form of address, numbers and space prefixes too: the
// command acts where the address plus the offset lies, as the sum typed out would. An
// offset that is no hexadecimal number refuses the line; nothing is written or set.
TEST_F(CommandDispatchTest, OffsetsCountAfterEveryAddressAndJunkOffsetsAreRefused) {
  StartHalted();
  LoadRam(0x20000020, std::vector<uint8_t>(0x10, 0));
  Out->Type("el 20000020+8 11223344");
  EXPECT_EQ(Out->Take(), ">el 20000020+8 11223344\nWrite 20000028: 0x11223344\n");
  EXPECT_EQ(Ram(0x20000020, 0x10), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0x44, 0x33, 0x22, 0x11, 0, 0, 0, 0}));

  // The same breakpoint as the sum typed out: the second line finds it set.
  const struct {
    const char* WithOffset;
    const char* Sum;
  } same[] = {{"b 1b4+2", "b 1B6"}, {"br 20000040+0x8", "br 20000048"}, {"bw 20000020+8", "bw 20000028"}};
  for (const auto& c : same) {
    SCOPED_TRACE(c.WithOffset);
    Out->Type(c.WithOffset);
    const std::string set = Out->Take();
    EXPECT_NE(set.find("Set "), std::string::npos) << set;
    Out->Type(c.Sum);
    const std::string again = Out->Take();
    EXPECT_NE(again.find("already set"), std::string::npos) << set << again;
  }
  EXPECT_EQ(BptTable.Count, 3u);

  for (const char* junk : {"el 20000020+zz 1", "el 20000020+-2 1", "el 20000020++ 1", "el 20000020+ 1",
                           "b 1b4+zz", "b code:1c0+-2", "bw g_counter++"}) {
    Out->Type(junk);
    const std::string shown = Out->Take();
    const std::string word = QString(junk).split(' ')[1].toStdString();
    // (The breakpoint commands say what they left undone, as their other refusals do.)
    const std::string refusal = junk[0] == 'b' ? "Error: Invalid hex offset: '" + word + "'; no breakpoint set.\n"
                                               : "Invalid hex offset: '" + word + "'\n";
    EXPECT_EQ(shown.rfind(std::string(">") + junk + "\n" + refusal, 0), 0u) << shown;
    EXPECT_EQ(shown.find("Write"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("Set "), std::string::npos) << shown;
  }
  EXPECT_EQ(Ram(0x20000020, 8), std::vector<uint8_t>(8, 0));
  EXPECT_EQ(BptTable.Count, 3u);
}

// Every command that writes target memory, given each hostile address: the forms that
// leave something unread, spaces the Cortex-M lacks, the read-only image, a space's end,
// wraps. Each is refused in one line and the model's own memory (read past the debugger)
// is unchanged.
TEST_F(CommandDispatchTest, EveryWriterRefusesHostileAddressesInOneLineAndWritesNothing) {
  StartHalted();
  // An area of the SPI space that the memory layer routes to the plain access (as an area
  // of a type without its own access does): the SPI flash 0x20002000..0x20002FFF.
  ASSERT_NE(MapCreate(MapTypeAlign8, {6, 0x20002000}, {6, 0x20002FFF}), nullptr);
  LoadRam(0x20000000, Counting(0x4000, 5));
  const std::vector<uint8_t> ram = Ram(0x20000000, 0x4000), vectors = Ram(0, 0x200);
  const char* const writers[] = {"e %s 1", "ew %s 1", "el %s 11223344", "mf %s 10 55", "mf %s 10",
                                 "mm 20001000 %s 10"};
  std::vector<QString> lines;
  for (const char* writer : writers)
    for (const char* address : hostile::AddressTexts()) lines.push_back(QString::asprintf(writer, address));
  // The ranges a request gives in numbers, as a fill and a move's target.
  for (const hostile::Range& r : hostile::NumberRanges(ZvConfig.MaxAddress)) {
    lines.push_back(QString::asprintf("mf %X %X 55", r.First, r.Length));
    lines.push_back(QString::asprintf("mm 20001000 %X %X", r.First, r.Length));
  }
  for (const QString& line : lines) {
    SCOPED_TRACE(line.toStdString());
    Out->Type(line);
    const std::string shown = Out->Take();
    const size_t echo = shown.find('\n');
    ASSERT_NE(echo, std::string::npos) << shown;
    const std::string printed = shown.substr(echo + 1);
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << shown;
    EXPECT_EQ(printed.find("Write"), std::string::npos) << shown;
    EXPECT_EQ(printed.find("Fill memory"), std::string::npos) << shown;
    EXPECT_EQ(printed.find("Moving"), std::string::npos) << shown;
  }
  EXPECT_EQ(Ram(0x20000000, 0x4000), ram);
  EXPECT_EQ(Ram(0, 0x200), vectors) << "the vector table";
  // Inside the area the SPI space is honoured or refused, never dropped: no access of
  // another space reaches the CPU's memory at the same address.
  Out->Type("el SPI:20002100 DEADBEEF");
  EXPECT_EQ(Out->Take(), ">el SPI:20002100 DEADBEEF\nError: Cannot write 0xDEADBEEF to SPI:20002100.\n");
  Out->Type("mf SPI:20002000 100 77");
  EXPECT_NE(Out->Take().find("Error: 0x100 of the bytes could not be written.\n"), std::string::npos);
  EXPECT_EQ(Ram(0x20000000, 0x4000), ram);
  uint8_t spi[0x20];
  ReadTargetMemory(6, 0x20002FF0, spi, sizeof spi);
  EXPECT_EQ(std::vector<uint8_t>(spi, spi + sizeof spi), std::vector<uint8_t>(sizeof spi, kUnreadableFill))
      << "no CPU memory shown as SPI flash";
  // Extra words refuse the line: nothing of it is written.
  Out->Type("e 20000110 1 2 3");
  EXPECT_EQ(Out->Take(), ">e 20000110 1 2 3\nError: Too many parameters: '2 3'. Format: e address value\n");
  EXPECT_EQ(Ram(0x20000110, 3), std::vector<uint8_t>(ram.begin() + 0x110, ram.begin() + 0x113));
  // What is within the space is written.
  Out->Type("el 20000020 AABBCCDD");
  EXPECT_EQ(Out->Take(), ">el 20000020 AABBCCDD\nWrite 20000020: 0xAABBCCDD\n");
  EXPECT_EQ(Ram(0x20000020, 4), (std::vector<uint8_t>{0xDD, 0xCC, 0xBB, 0xAA}));
}

// A plug-in's memory calls (the host table's words 18 to 27) meet the campaign's hostile
// ranges and locations in spaces the Cortex-M lacks or may not write: each call is refused
// in one line with the failure the table defines (false, or unreadable bytes) and the model's
// memory, read past the debugger, is unchanged. What lies within the space is written and
// read as before.
TEST_F(CommandDispatchTest, PlugInMemoryCallsRefuseHostileAddressesInOneLine) {
  StartHalted();
  ASSERT_NE(MapCreate(MapTypeAlign8, {6, 0x20002000}, {6, 0x20002FFF}), nullptr);  // SPI flash
  InitPlugHost();
  const Zv4PlugHost& host = PlugHost;
  LoadRam(0x20000000, Counting(0x4000, 5));
  const std::vector<uint8_t> ram = Ram(0x20000000, 0x4000), vectors = Ram(0, 0x200);
  struct Call {
    int32_t Space;
    uint32_t First, Length;
    bool Readable = false;  // only a write is refused (the image may be read)
  };
  std::vector<Call> calls;
  for (const hostile::Range& r : hostile::NumberRanges(ZvConfig.MaxAddress)) calls.push_back({1, r.First, r.Length});
  // The 8051 code space, the read-only image, a relocatable address without a process, a
  // kind that names no space, SPI past its area and across the area's end.
  const Call spaces[] = {{kRange8051, 0x20000140, 4}, {kRangeImage, 0x20000100, 4, true}, {kRangeRel, 0x20000100, 4},
                         {99, 0x20000100, 4},          {kRangeSpi, 0x20003000, 4},   {kRangeSpi, 0x20002FFE, 4}};
  calls.insert(calls.end(), std::begin(spaces), std::end(spaces));
  const auto oneRefusal = [&](const char* What) {
    const std::string shown = Out->Take();
    EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), 1) << What << ": " << shown;
    EXPECT_NE(shown.find("Error: plug-in "), std::string::npos) << What << ": " << shown;
  };
  for (const Call& c : calls) {
    SCOPED_TRACE(QString::asprintf("space %d, %08X, %X bytes", c.Space, c.First, c.Length).toStdString());
    const std::vector<uint8_t> data(c.Length, 0x55);
    EXPECT_FALSE(host.WriteTargetMemory(c.Space, c.First, data.data(), c.Length));
    oneRefusal("WriteTargetMemory");
    EXPECT_FALSE(host.WriteTargetMemoryRaw(c.Space, c.First, data.data(), c.Length));
    oneRefusal("WriteTargetMemoryRaw");
    if (c.Readable) continue;
    std::vector<uint8_t> read(c.Length, 0x3C);
    EXPECT_FALSE(host.ReadTargetMemoryRaw(c.Space, c.First, read.data(), c.Length));
    oneRefusal("ReadTargetMemoryRaw");
    EXPECT_EQ(read, std::vector<uint8_t>(c.Length, 0x3C)) << "the caller's buffer as it was";
    read.assign(c.Length, 0);
    host.ReadTargetMemory(c.Space, c.First, read.data(), c.Length);
    oneRefusal("ReadTargetMemory");
    EXPECT_EQ(read, std::vector<uint8_t>(c.Length, kUnreadableFill));
  }
  // The value calls: each at a place where its bytes leave the space or in a space it lacks.
  const uint32_t top = ZvConfig.MaxAddress;
  for (const Call& c : spaces) {
    SCOPED_TRACE(QString::asprintf("space %d, %08X", c.Space, c.First).toStdString());
    EXPECT_FALSE(host.WriteTarget8(c.Space, c.First + 3, 0x55));
    oneRefusal("WriteTarget8");
    EXPECT_FALSE(host.WriteTarget16(c.Space, c.First + 2, 0x5555));
    oneRefusal("WriteTarget16");
    EXPECT_FALSE(host.WriteTarget32(c.Space, c.First, 0x55555555));
    oneRefusal("WriteTarget32");
    if (c.Readable) continue;
    EXPECT_EQ(host.ReadTarget8(c.Space, c.First + 3), 0xEE);
    oneRefusal("ReadTarget8");
    EXPECT_EQ(host.ReadTarget16(c.Space, c.First + 2), 0xEEEE);
    oneRefusal("ReadTarget16");
    EXPECT_EQ(host.ReadTarget32(c.Space, c.First), 0xEEEEEEEEu);
    oneRefusal("ReadTarget32");
  }
  EXPECT_FALSE(host.WriteTarget16(1, top, 0x5555));
  oneRefusal("WriteTarget16 at the highest address");
  EXPECT_FALSE(host.WriteTarget32(1, top - 1, 0x55555555));
  oneRefusal("WriteTarget32 across the highest address");
  EXPECT_EQ(host.ReadTarget32(1, top - 2), 0xEEEEEEEEu);
  oneRefusal("ReadTarget32 across the highest address");
  EXPECT_EQ(Ram(0x20000000, 0x4000), ram);
  EXPECT_EQ(Ram(0, 0x200), vectors) << "the vector table";
  // Within the space every call does what it did.
  EXPECT_TRUE(host.WriteTarget32(1, 0x20000020, 0xAABBCCDD));
  EXPECT_TRUE(host.WriteTarget16(1, 0x20000024, 0x1122));
  EXPECT_TRUE(host.WriteTarget8(1, 0x20000026, 0x33));
  const std::vector<uint8_t> block = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_TRUE(host.WriteTargetMemory(1, 0x20000030, block.data(), 8));
  EXPECT_TRUE(host.WriteTargetMemoryRaw(1, 0x20000038, block.data(), 8));
  EXPECT_EQ(Out->Take(), "");
  EXPECT_EQ(Ram(0x20000020, 7), (std::vector<uint8_t>{0xDD, 0xCC, 0xBB, 0xAA, 0x22, 0x11, 0x33}));
  EXPECT_EQ(Ram(0x20000030, 16), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 5, 6, 7, 8}));
  LoadRam(0x20000040, {0x10, 0x20, 0x30, 0x40});
  EXPECT_EQ(host.ReadTarget32(1, 0x20000040), 0x40302010u);
  EXPECT_EQ(host.ReadTarget16(1, 0x20000042), 0x4030u);
  EXPECT_EQ(host.ReadTarget8(1, 0x20000041), 0x20u);
  uint8_t bytes[4] = {};
  EXPECT_TRUE(host.ReadTargetMemoryRaw(1, 0x20000040, bytes, 4));
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 4), (std::vector<uint8_t>{0x10, 0x20, 0x30, 0x40}));
  std::memset(bytes, 0, 4);
  host.ReadTargetMemory(1, 0x20000040, bytes, 4);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 4), (std::vector<uint8_t>{0x10, 0x20, 0x30, 0x40}));
  EXPECT_EQ(Out->Take(), "");
  // Within the space, where nothing takes the bytes (an area that refuses writes): a write
  // says it failed, in one line; a raw read that failed (no memory there) leaves the
  // caller's buffer as it was.
  MapCreate(MapTypeForbidden, {1, 0x20001000}, {1, 0x20001FFF});
  EXPECT_FALSE(host.WriteTargetMemory(1, 0x20001000, block.data(), 8));
  EXPECT_EQ(Out->Take(), "Error: plug-in write: cannot write 0x8 bytes at 20001000.\n");
  EXPECT_FALSE(host.WriteTarget32(1, 0x20001000, 0x12345678));
  EXPECT_EQ(Out->Take(), "Error: plug-in write: cannot write 0x4 bytes at 20001000.\n");
  EXPECT_EQ(Ram(0x20001000, 8), std::vector<uint8_t>(ram.begin() + 0x1000, ram.begin() + 0x1008));
  EXPECT_EQ(Ram(0, 0x200), vectors);
  std::memset(bytes, 0x3C, 4);
  EXPECT_FALSE(host.ReadTargetMemoryRaw(1, 0x60000000, bytes, 4));
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 4), std::vector<uint8_t>(4, 0x3C));
}

// Where the part's bus has nothing (no region at 0x60000000, nothing after the 64 KiB of
// SRAM) a write ends in a bus fault and the debug port's sticky error: every writer says
// it could not write, never "Write", and the next write where memory is lands (the probe
// library cleared the sticky error). The model's own memory is the check.
TEST_F(CommandDispatchTest, WritesWhereTheBusHasNothingFailAndTheNextWriteLands) {
  StartHalted();
  InitPlugHost();
  const Zv4PlugHost& host = PlugHost;
  constexpr uint32_t kRamEnd = 0x20010000;
  LoadRam(kRamEnd - 0x20, std::vector<uint8_t>(0x20, 0));
  const struct {
    const char* Line;
    const char* Failure;  // the last line printed
  } commands[] = {
      {"el 60000000 11223344", "Error: Cannot write 0x11223344 to 60000000.\n"},
      {"ew 60000002 1122", "Error: Cannot write 0x1122 to 60000002.\n"},
      {"e 20010000 11", "Error: Cannot write 0x11 to 20010000.\n"},
      // Across the end of SRAM the bytes before it land: the line names them and the rest.
      {"el 2000FFFE 11223344",
       "Error: Cannot write 0x11223344 to 2000FFFE whole; 2000FFFE..2000FFFF hold 44 33; 20010000..20010001 not "
       "written.\n"},
      {"ew 2000FFFF 5566", "Error: Cannot write 0x5566 to 2000FFFF whole; 2000FFFF hold 66; 20010000 not written.\n"},
      {"mf 60000000 10 55", "Error: 0x10 of the bytes could not be written.\n"},
      {"mf 20010000 10", "Error: 0x10 of the bytes could not be written.\n"},
      {"mm 20000000 60000000 10", "Error: 0x10 of the bytes could not be written.\n"},
  };
  uint32_t landing = 0xA5000000;
  for (const auto& c : commands) {
    SCOPED_TRACE(c.Line);
    Out->Type(c.Line);
    const std::string shown = Out->Take();
    EXPECT_EQ(shown.find("Write "), std::string::npos) << shown;
    ASSERT_GE(shown.size(), std::strlen(c.Failure));
    EXPECT_EQ(shown.substr(shown.size() - std::strlen(c.Failure)), c.Failure) << shown;
    const std::string line = QString::asprintf("el 2000FFF0 %X", ++landing).toStdString();
    Out->Type(line.c_str());
    EXPECT_EQ(Out->Take(), ">" + line + "\n" + QString::asprintf("Write 2000FFF0: 0x%08X\n", landing).toStdString());
    EXPECT_EQ(Ram(0x2000FFF0, 4), (std::vector<uint8_t>{uint8_t(landing), uint8_t(landing >> 8),
                                                         uint8_t(landing >> 16), uint8_t(landing >> 24)}));
  }
  // The bytes before the end of SRAM were written by the writes that straddle it.
  EXPECT_EQ(Ram(kRamEnd - 2, 2), (std::vector<uint8_t>{0x44, 0x66}));

  // The plug-ins' write calls: false and one line each; the next write lands.
  const std::vector<uint8_t> block(8, 0x5A);
  const struct {
    const char* What;
    std::function<bool()> Call;
    const char* Failure;
  } calls[] = {
      {"WriteTarget8", [&] { return host.WriteTarget8(1, 0x60000000, 0x55); },
       "Error: plug-in write: cannot write 0x1 bytes at 60000000.\n"},
      {"WriteTarget16", [&] { return host.WriteTarget16(1, kRamEnd, 0x5555); },
       "Error: plug-in write: cannot write 0x2 bytes at 20010000.\n"},
      {"WriteTarget32", [&] { return host.WriteTarget32(1, 0x60000000, 0x55555555); },
       "Error: plug-in write: cannot write 0x4 bytes at 60000000.\n"},
      {"WriteTargetMemory", [&] { return host.WriteTargetMemory(1, kRamEnd - 4, block.data(), 8); },
       "Error: plug-in write: cannot write 0x8 bytes at 2000FFFC; 0x4 of them do not hold, the first at 20010000.\n"},
      {"WriteTargetMemoryRaw", [&] { return host.WriteTargetMemoryRaw(1, 0x60000000, block.data(), 8); },
       "Error: plug-in write: cannot write 0x8 bytes at 60000000.\n"},
  };
  for (const auto& c : calls) {
    SCOPED_TRACE(c.What);
    EXPECT_FALSE(c.Call());
    EXPECT_EQ(Out->Take(), c.Failure);
    EXPECT_TRUE(host.WriteTarget32(1, 0x2000FFF0, ++landing));
    EXPECT_EQ(Out->Take(), "");
    EXPECT_EQ(host.ReadTarget32(1, 0x2000FFF0), landing);
  }
  EXPECT_EQ(Ram(kRamEnd - 4, 4), std::vector<uint8_t>(4, 0x5A)) << "the bytes before the fault";
}

// Asks the command that runs to stop, as SIGTERM does, once Ready holds while it runs
// (checked whenever the command lets events run).
void StopWhen(std::function<bool()> Ready) {
  QTimer::singleShot(0, [Ready] {
    if (ZvBusy() && Ready())
      ZvRequestStop();
    else
      StopWhen(Ready);
  });
}

// A fill or move of gigabytes stops on a stop request between its blocks, and its line says
// what was left undone; nothing is claimed done.
TEST_F(CommandDispatchTest, AStopRequestEndsLongFillsAndMovesWithWhatWasLeft) {
  StartHalted();
  LoadRam(0x20000000, Counting(0x2000, 1));
  // The fill stops once its first blocks are in the RAM.
  StopWhen([this] { return Ram(0x20001000, 4) == std::vector<uint8_t>(4, 0); });
  Out->Type("mf 20000000 DFFF0000 0");
  std::string shown = Out->Take();
  EXPECT_EQ(shown.rfind(">mf 20000000 DFFF0000 0\nFill memory 20000000..FFFEFFFF with 00\n", 0), 0u) << shown;
  const size_t stopped = shown.find("\nStopped: 0x");
  ASSERT_NE(stopped, std::string::npos) << shown;
  // A stop that comes after the fill passed the end of SRAM counts the bytes past it apart.
  std::smatch counted;
  const std::string tail = shown.substr(stopped);
  ASSERT_TRUE(std::regex_search(tail, counted,
                                std::regex(R"(^\nStopped: 0x([0-9A-F]+) of 0xDFFF0000 bytes filled(, 0x[0-9A-F]+ could )"
                                           R"(not be written \(the first at 20010000\))?; )")))
      << shown;
  if (counted[2].matched) {
    EXPECT_EQ(counted[1].str(), "10000") << shown;
  }
  EXPECT_NE(shown.find("..FFFEFFFF not written.\n", stopped), std::string::npos) << shown;
  EXPECT_EQ(shown.find("Done"), std::string::npos) << shown;
  // The move stops at once: what is left is named.
  StopWhen([] { return true; });
  Out->Type("mm 20000000 20008000 7FFB0000");
  shown = Out->Take();
  EXPECT_NE(shown.find("  Moving 2147155968 bytes...\nStopped: 0x"), std::string::npos) << shown;
  EXPECT_NE(shown.find(" of 0x7FFB0000 bytes moved; 20008000.."), std::string::npos) << shown;
  // A fill up to the end of the space names its last byte, as every other line does.
  Out->Type("mf FFFFFF00 100 0");
  shown = Out->Take();
  EXPECT_EQ(shown.rfind(">mf FFFFFF00 100 0\nFill memory FFFFFF00..FFFFFFFF with 00\n", 0), 0u) << shown;
  EXPECT_EQ(Ram(0x20000000, 0x1000), std::vector<uint8_t>(0x1000, 0)) << "the source as the fill left it";
}

// A fill or move stopped after some of its writes or reads failed counts as done only the
// bytes the memory holds: the 0x1000 bytes of SRAM before its end, never the blocks past it
// that were tried and failed; those are counted as not written (or not read) on their own.
TEST_F(CommandDispatchTest, AStoppedFillOrMoveCountsOnlyTheBytesThatLanded) {
  StartHalted();
  LoadRam(0x2000F000, std::vector<uint8_t>(0x1000, 0xA5));
  LoadRam(0x20000000, std::vector<uint8_t>(0x1000, 0x11));
  // The fill from 0x1000 bytes before the end of SRAM stops once a write past it failed.
  auto failedSince = std::make_shared<ProbeCallWatch>();
  StopWhen([failedSince] { return failedSince->Failed(); });
  Out->Type("mf 2000F000 100000 0");
  std::string shown = Out->Take();
  EXPECT_EQ(Ram(0x2000F000, 0x1000), std::vector<uint8_t>(0x1000, 0));
  const std::regex fill(
      R"(\nStopped: 0x1000 of 0x100000 bytes filled, 0x([0-9A-F]+) could not be written \(the first at 20010000\); )"
      R"(([0-9A-F]+)\.\.2010EFFF not written\.\n$)");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(shown, m, fill)) << shown;
  // Every byte is counted once: landed, failed or not reached.
  EXPECT_EQ(0x2000F000 + 0x1000 + std::stoul(m[1].str(), nullptr, 16), std::stoul(m[2].str(), nullptr, 16)) << shown;
  // The move from the same place: its source past the end of SRAM cannot be read, and
  // nothing is written for it.
  failedSince = std::make_shared<ProbeCallWatch>();
  StopWhen([failedSince] { return failedSince->Failed(); });
  Out->Type("mm 2000F000 20000000 100000");
  shown = Out->Take();
  EXPECT_EQ(Ram(0x20000000, 0x1000), std::vector<uint8_t>(0x1000, 0)) << "the bytes read";
  const std::regex move(
      R"(\nStopped: 0x1000 of 0x100000 bytes moved, 0x([0-9A-F]+) could not be read; ([0-9A-F]+)\.\.200FFFFF not )"
      R"(written\.\n$)");
  ASSERT_TRUE(std::regex_search(shown, m, move)) << shown;
  EXPECT_EQ(0x20000000 + 0x1000 + std::stoul(m[1].str(), nullptr, 16), std::stoul(m[2].str(), nullptr, 16)) << shown;
}

// A breakpoint range that runs past the top of the space is refused: it would wrap to the
// bottom and the run would stop with no reason. The last byte of the space can be covered.
TEST_F(CommandDispatchTest, BreakpointRangesThatWrapAreRefused) {
  StartHalted();
  const std::string past = " go past the highest address 0xFFFFFFFF; no breakpoint set.\n";
  const struct {
    const char* Typed;
    std::string Answer;
  } cases[] = {
      {"b accumulate ffffffff", "Error: 0xFFFFFFFF bytes at 1B4" + past},
      {"bw 20000000 ffffffff", "Error: 0xFFFFFFFF bytes at 20000000" + past},
      {"br FFFFFFF0 11", "Error: 0x11 bytes at FFFFFFF0" + past},
  };
  for (const auto& c : cases) {
    Out->Type(c.Typed);
    EXPECT_EQ(Out->Take(), std::string(">") + c.Typed + "\n" + c.Answer);
  }
  EXPECT_EQ(BptTable.Count, 0u);
  Out->Type("bw 20000000 10");
  EXPECT_EQ(Out->Take(), ">bw 20000000 10\nSet data breakpoint at 20000000..2000000F\n");
  EXPECT_EQ(BptTable.Count, 1u);
}

// While the probe is lost, moves, fills and deleting every breakpoint answer with the one
// refusal and change nothing, neither on the target nor in the table.
TEST_F(CommandDispatchTest, WhileTheProbeIsLostMovesFillsAndDeletingAllAreRefused) {
  StartHalted();
  Out->Type("b accumulate");
  const std::vector<uint8_t> original = Counting(0x200, 3);
  LoadRam(0x20001000, original);
  Out->Take();
  ProbeEventCallback(kPvEventLost, ProbeIndex, nullptr);  // the library saw the connection end
  ASSERT_TRUE(ProbeLost.load());
  EXPECT_EQ(Out->Take(), "ICE lost.\n");
  for (const char* typed : {"mm 20001000 20001100 100", "mm 20001100 20001000 100",
                            "mf 20001000 200 55", "mf 20001000 200", "b-"}) {
    Out->Type(typed);
    EXPECT_EQ(Out->Take(), std::string(">") + typed + "\nCannot access ICE: Device connection lost.\n");
  }
  EXPECT_EQ(Ram(0x20001000, 0x200), original);
  EXPECT_EQ(BptTable.Count, 1u);
}

TEST_F(CommandDispatchTest, PinsPollsAndTheMemoryMapSwitch) {
  StartCortex();
  ConnectCortex();
  Out->Take();
  Out->Type("js 1 1");
  Out->Type("js 4 2");
  Out->Type("js 5 1");
  Out->Type("js 99 1");
  EXPECT_EQ(Out->Take(), ">js 1 1\nSet TRST to 1\n>js 4 2\nSet TCK to 0\n"
                         ">js 5 1\nError: No JTAG pin 5 (1 TRST, 2 TMS, 3 TDI, 4 TCK).\n"
                         ">js 99 1\nError: No JTAG pin 99 (1 TRST, 2 TMS, 3 TDI, 4 TCK).\n");
  EXPECT_EQ(WithTarget([](pvsim::SparseTarget& T) { return T.PinLevel(99); }), 0) << "no line driven";
  EXPECT_EQ(WithTarget([](pvsim::SparseTarget& T) { return T.PinLevel(1); }), 1);
  EXPECT_EQ(WithTarget([](pvsim::SparseTarget& T) { return T.PinLevel(4); }), 0);

  Out->Type("!m-");
  EXPECT_EQ(MemoryMapEnabled, 0);
  Out->Type("!m+");
  EXPECT_EQ(MemoryMapEnabled, 1);
  EXPECT_EQ(Out->Take(), ">!m-\nMemory map disabled.\n>!m+\nMemory map enabled.\n");
  Out->Type("!a-");
  EXPECT_FALSE(PollsEnabled());
  Out->Type("!a+");
  EXPECT_TRUE(PollsEnabled());

  // The SWD survey goes to its view window, which this program may lack; either way one
  // line or a window, never silence.
  Out->Take();
  Out->Type("!swdr");
  EXPECT_NE(Out->Take(), ">!swdr\n");
}

TEST_F(CommandDispatchTest, RegistersFlashCommandsAndViews) {
  StartHalted();
  Out->Type("er r0 12345678");
  EXPECT_EQ(Out->Take(), ">er r0 12345678\nCortex-M register R0 set to 12345678\n");
  EXPECT_EQ(CoreRegister(0), 0x12345678u);
  Out->Type("er nosuch 1");
  EXPECT_EQ(Out->Take().rfind(">er nosuch 1\nUnknown register 'nosuch'\nCortex-M registers:\nR0, R1, ", 0), 0u);
  EXPECT_EQ(CoreRegister(0), 0x12345678u);

  // The flash commands reach the flash layer: without external flash areas there is
  // nothing to identify, prepare or erase, and nothing is done (an erase of nothing fails);
  // the types list shows what was read.
  Out->Type("fi");
  Out->Type("!fp");
  Out->Type("fe");
  EXPECT_EQ(Out->Take(), ">fi\nNo external flash areas defined.\n>!fp\nFlash load preparation.\nDone.\n"
                         ">fe\nNo external flash areas defined.\nErase failed (0 sec).\n");
  const char kTypes[] = "\"Test part\", 1, 2227, 100000, 1000, 10000, 1,\n";
  ParseFlashTypes(kTypes, sizeof kTypes - 1, &FlashTypes);
  Out->Type("ft");
  std::string shown = Out->Take();
  FlashTypes.clear();
  EXPECT_NE(shown.find("\nTest part        0001 2227 100000  1000 10000 1\n"), std::string::npos) << shown;

  // The views open in the window area: the disassembly at the PC, the SWD break-in
  // view and the debug monitor (their components are installed).
  QMdiArea area;
  SetFormArea(&area);
  Out->Type("u");
  Out->Type("!swdb 3");
  Out->Type("!dm");
  shown = Out->Take();
  SetFormArea(nullptr);
  QStringList titles;
  for (QMdiSubWindow* w : area.subWindowList()) titles << w->widget()->windowTitle();
  ASSERT_EQ(titles.size(), 3) << shown;
  EXPECT_EQ(titles[0], QString("Disassembly from %1 (press space for more)")
                           .arg(QString::number(sample::kResetHandler, 16).toUpper()));
  EXPECT_EQ(titles[1], "SWD Break In");
  EXPECT_EQ(shown.find("failed"), std::string::npos) << shown;
  SwdWindows = SwdWindowHooks{};
  DebugMonitorWindows = DebugMonitorWindowHooks{};
}

TEST_F(CommandDispatchTest, FindSymbolsByAddressAndName) {
  LoadFixture("arm-gcc-c-dw4-O0.elf");
  Out->Type("f 8000338");
  Out->Type("f 0x800033c");
  Out->Type("f 7FF0000");
  EXPECT_EQ(Out->Take(),
            ">f 8000338\n8000338: main\n>f 0x800033c\n8000338: main\n>f 7FF0000\nNear to:\n8000000: vector_table\n"
            "8000020: copy_words\n8000052: Reset_Handler\n80000B0: Default_Handler\n80000B8: clamp\n");
  Out->Type("f abc");
  EXPECT_EQ(Out->Take(),
            ">f abc\nNear to:\n8000000: vector_table\n8000020: copy_words\n8000052: Reset_Handler\n"
            "80000B0: Default_Handler\n80000B8: clamp\n")
      << "abc is the address 0xABC";
  Out->Type("f clamp");
  EXPECT_EQ(Out->Take(), ">f clamp\n80000B8 clamp\n8000474 clamp\n");
  Out->Type("f nosuch");
  EXPECT_EQ(Out->Take(), ">f nosuch\nSymbol nosuch not found.\n");
  // Two loaded files: each with its image and the qualified name that selects it.
  LoadFixture("arm-gcc-c-dw3-O1.elf", false);
  Out->Type("f main");
  std::string shown = Out->Take();
  EXPECT_NE(shown.find(" main (arm-gcc-c-dw4-O0.elf), use \"{arm-gcc-c-dw4-O0.elf|"), std::string::npos) << shown;
  EXPECT_NE(shown.find(" main (arm-gcc-c-dw3-O1.elf), use \"{arm-gcc-c-dw3-O1.elf|"), std::string::npos) << shown;
}

TEST_F(CommandDispatchTest, TheMemoryMapListing) {
  ZvConfig.MaxAddress = 0xFFFFF;
  ScopedPrintCapture none;
  Out->Take();
  ShowMemoryMap();
  EXPECT_EQ(Out->Take(), "\nMemory map:\nHighest Address: 0xFFFFF\nAlgorithm Access areas:\n  None.\n");
  MapCreate(MapTypeForbidden, {1, 0x40000}, {1, 0x4FFFF});
  MapCreateEx(MapTypeRemap, {1, 0x1000}, {1, 0x1FFF}, {1, uint32_t(-0x1000)});
  MapCreateEx(MapTypeRemap, {1, 0x8000}, {1, 0x8FFF}, {1, 0x20000});
  MapCreate(MapTypeDa1469xSpi, {6, 0}, {6, 0xFFFFF});
  MapInsert(new ZvMap(99, {1, 0x90000}, {1, 0x90FFF}));
  ShowMemoryMap();
  EXPECT_EQ(Out->Take(),
            "\nMemory map:\nHighest Address: 0xFFFFF\nAlgorithm Access areas:\n"
            "  00001000..00001FFF: Remapping (-1000)\n"
            "  00008000..00008FFF: Remapping (+20000)\n"
            "  00040000..0004FFFF: Forbidden\n"
            "  00090000..00090FFF: Algorithm 0x63\n"
            "  SPI:0..SPI:FFFFF: DA1469X SPI flash\n");
}

TEST_F(CommandDispatchTest, CommandsOfSubsystemsNotInThisBuildSaySo) {
  for (const char* line : {"df 1000", "w x", "xp",
                           "xb 1 1 1", "xe", "xi", "8p", "8c", "8r", "8t", "8a", "8e", "8i", "dp", "dl", "mcp0", "mtlb",
                           "oh", "ohc", "oht", "of", "ot", "om", "oc", "op", "oi", "!xf 1",
                           "!xc", "!sdib", "!sdi", "!8fe", "!8fi", "!8fc 1"}) {
    Out->Type(line);
    std::string name = std::string(line).substr(0, std::string(line).find(' '));
    EXPECT_EQ(Out->Take(), std::string(">") + line + "\nCommand \"" + name + "\" is not available in this build.\n")
        << line;
  }
  // Once a subsystem adds its handler, the command reaches it with its arguments.
  static std::vector<uint32_t> got;
  got.clear();
  auto memWindow = [](bool Symbols) {
    return [Symbols](const ZvCommandArgs& A) {
      got = {uint32_t(ArgSpace(A[0])), ArgAddress(A[0]), Symbols ? 0u : ArgNumber(A, 1), Symbols};
    };
  };
  AddCommandHandler("v", memWindow(false));
  AddCommandHandler("d", memWindow(true));
  Out->Type("v 1234 40");
  EXPECT_EQ(got, (std::vector<uint32_t>{1, 0x1234, 0x40, 0}));
  Out->Type("d 1234 40");
  EXPECT_EQ(got, (std::vector<uint32_t>{1, 0x1234, 0, 1}));
  ChipFamilyProbes.Add(
      [](ChipFamilyAnswer& A) {
        if (!A.Found) A = {true, ChipFamily::Da14xxx};
      },
      10);
  AddCommandHandler(ChipCommandName("8c", ChipFamily::Da14xxx).c_str(),
                    [](const ZvCommandArgs& A) { got = {ArgNumber(A, 0)}; });
  Out->Type("8c 16000000");
  EXPECT_EQ(got, (std::vector<uint32_t>{16000000}));
}
}  // namespace
