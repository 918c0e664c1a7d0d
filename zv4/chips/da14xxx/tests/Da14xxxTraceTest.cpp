// The SoC trace without a target: packet decoding, unpacking order, the rows and their
// text lines, and the trace file written and read back, damaged files refused.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Da14xxxTrace.h"
#include "PlantedNames.h"
#include "TempDir.h"
#include "ZvPrint.h"

namespace {

void PutEntry(SocTraceImage& I, uint32_t e, uint64_t V) {
  for (int b = 0; b < 8; ++b) I.Buffer[8 * e + b] = uint8_t(V >> (8 * b));
}

std::unique_ptr<SocTraceImage> Image(uint32_t Ctrl, uint32_t Head, uint32_t Clock = 0) {
  auto I = std::make_unique<SocTraceImage>();
  std::memset(I.get(), 0, sizeof *I);
  I->Ctrl = Ctrl;
  I->Head = Head;
  I->Clock = Clock;
  I->Address = kTraceBufferAddress;
  I->Size = kTraceBufferSize;
  return I;
}

// An ARM flow entry: "10", A's top bits at 57..56 and its low 26 bits at 55..30, B's at
// 27..26 and 25..0.
uint64_t ArmFlow(uint32_t A, uint32_t B) {
  return uint64_t(2) << 62 | uint64_t(A >> 28 & 3) << 56 | uint64_t(A & 0x3FFFFFF) << 30 |
         uint64_t(B >> 28 & 3) << 26 | (B & 0x3FFFFFF);
}

std::vector<std::string> Texts(const std::vector<SocTraceRow>& Rows) {
  std::vector<std::string> Out;
  for (const auto& R : Rows) Out.push_back(R.Index + "|" + R.Type + "|" + R.Decoding + "|" + R.Data);
  return Out;
}

TEST(Da14xxxTrace, PacketsOfEachForm) {
  // Four 16-bit bubbles fill an entry; bit 59 makes an error.
  auto P = DecodeTracePacket(0x7001780270037004, 0, 0);
  EXPECT_EQ(P.Type, uint32_t(kPacketBubble));
  EXPECT_EQ(P.Length, 16);
  EXPECT_EQ(P.Value11, 1u);
  P = DecodeTracePacket(0x7001780270037004, 16, 0);
  EXPECT_EQ(P.Type, uint32_t(kPacketError));
  EXPECT_EQ(P.Value11, 2u);
  // Event: 16 bits, or 48 with its data when Ctrl bit 6.
  const uint64_t Event = uint64_t(1) << 60 | uint64_t(1) << 59 | uint64_t(0x123) << 48 | uint64_t(0xCAFEBABE) << 16 | 0x7005;
  P = DecodeTracePacket(Event, 0, 0);
  EXPECT_EQ(P.Type, uint32_t(kPacketEvent));
  EXPECT_EQ(P.Length, 16);
  EXPECT_EQ(P.Master, 1u);
  EXPECT_EQ(P.Flag, 1);
  EXPECT_EQ(P.Word, 0x123u);
  P = DecodeTracePacket(Event, 0, kTraceEventData);
  EXPECT_EQ(P.Type, uint32_t(kPacketEventData));
  EXPECT_EQ(P.Length, 48);
  EXPECT_EQ(P.Data, 0xCAFEBABEu);
  // ARM flow.
  P = DecodeTracePacket(ArmFlow(0x30000134, 0x10000200), 0, 0);
  EXPECT_EQ(P.Type, uint32_t(kPacketArmFlow));
  EXPECT_EQ(P.Length, 64);
  EXPECT_EQ(P.AddressA, 0x30000134u);
  EXPECT_EQ(P.AddressB, 0x10000200u);
  // DIP write with data: error code, 10-bit address, data word.
  const uint64_t Dip = uint64_t(3) << 62 | uint64_t(1) << 61 | uint64_t(2) << 58 | uint64_t(0x2A5) << 48 |
                       uint64_t(0x03100055) << 16;
  P = DecodeTracePacket(Dip, 0, kTraceDipData);
  EXPECT_EQ(P.Type, uint32_t(kPacketDipWriteData));
  EXPECT_EQ(P.ErrorCode, 2u);
  EXPECT_EQ(P.AddressA, 0x2A5u);
  EXPECT_EQ(P.DipData, 0x03100055u);
  P = DecodeTracePacket(Dip, 0, 0);
  EXPECT_EQ(P.Type, uint32_t(kPacketDipWrite));
  EXPECT_EQ(P.Length, 16);
  EXPECT_STREQ(DipMnemonic(0x03100055), "B_ST");
  EXPECT_STREQ(DipMnemonic(0x0C500000), "BK_A5");
  EXPECT_STREQ(DipMnemonic(0x11B00000), "LD_PTR11");
  EXPECT_STREQ(DipMnemonic(0x01000000), "");
}

TEST(Da14xxxTrace, UnpackingFollowsTheWritePositionAndTheWrap) {
  auto I = Image(1, 6);  // n = 2
  for (uint32_t e = 0; e < kTraceEntries; ++e) PutEntry(*I, e, ArmFlow(e, e));
  auto Packets = UnpackTrace(*I);
  ASSERT_EQ(Packets.size(), 2u);
  EXPECT_EQ(Packets[0].Entry, 0u);
  EXPECT_EQ(Packets[1].Entry, 1u);
  I->Ctrl |= kTraceWrapped;
  Packets = UnpackTrace(*I);
  ASSERT_EQ(Packets.size(), 1024u);
  EXPECT_EQ(Packets.front().Entry, 2u);
  EXPECT_EQ(Packets[1021].Entry, 1023u);
  EXPECT_EQ(Packets[1022].Entry, 0u);
  EXPECT_EQ(Packets.back().Entry, 1u);
  // A head at the top of its range neither overflows nor reaches past the buffer.
  I->Ctrl = 1;
  I->Head = 0xFFFFFFFF;
  EXPECT_EQ(UnpackTrace(*I).size(), 0u);  // ceil(2^32 - 1 / 4) is 2^30: entry 0
}

TEST(Da14xxxTrace, EventDataCutAtTheEntryEnd) {
  // 16-bit bubble, 48-bit event, then at offset 64 nothing: the event ends the entry.
  auto I = Image(1 | kTraceEventData, 8);
  PutEntry(*I, 0, 0x7001000000000000 | uint64_t(0x2001) << 32 | 0x12345678);
  // Entry 1: the 48-bit event at offset 32 is cut after 32 bits.
  PutEntry(*I, 1, 0x7001700200000000 | uint64_t(0x2003) << 16 | 0xAAAA);
  const auto Packets = UnpackTrace(*I);
  std::vector<std::pair<int, int>> Shape;
  for (const auto& K : Packets) Shape.push_back({K.Offset, K.Length});
  EXPECT_EQ(Shape, (std::vector<std::pair<int, int>>{{0, 16}, {16, 48}, {0, 16}, {16, 16}, {32, 48}}));
  EXPECT_EQ(Packets[1].Data, 0x12345678u);
  const auto Rows = TraceRows(*I, Packets, kTraceShowRecords, {});
  // Bubbles hidden; the cut packet shows the groups inside its entry only.
  ASSERT_EQ(Rows.size(), 2u);
  EXPECT_EQ(Rows[0].Record, "7001200112345678 48:48 xxxx200112345678");
  EXPECT_EQ(Rows[1].Record, "700170022003AAAA 32:48 xxxxxxxx2003AAAA");
}

TEST(Da14xxxTrace, RowsAndTextLines) {
  auto I = Image(1 | kTraceEventData | kTraceDipData, 4 * 6, 8000000);
  PutEntry(*I, 0, 0x7001700270037004);  // bubbles
  PutEntry(*I, 1, uint64_t(0x0123) << 48 | uint64_t(5000) << 16 | 0x7000);
  PutEntry(*I, 2, uint64_t(0x2FFF) << 48 | uint64_t(6000) << 16 | 0x7000);
  PutEntry(*I, 3, ArmFlow(0x134, 0x200));
  PutEntry(*I, 4, ArmFlow(0x134, 0x134));
  PutEntry(*I, 5, uint64_t(0xEAA5) << 48 | uint64_t(0x03100055) << 16 | 0x7000);
  auto Symbol = [](uint32_t A) { return A == 0x134 ? std::string("main+0x4") : std::string(); };
  const auto Packets = UnpackTrace(*I);
  EXPECT_EQ(Texts(TraceRows(*I, Packets, 0, Symbol)),
            (std::vector<std::string>{
                "1|Event|ARM F=0 W=123|0x1388 ",
                "2|Event|DIP F=1 W=7FF|0x1770 [1000=125.00 us]",
                "3|ARM|00000200|",
                "||00000134|main+0x4",
                "4|ARM|00000134|main+0x4",
                "5|DIP wr|0x2A5 FIFO overflow B_ST 0x55|0x03100055 ",
            }));
  // Raw records: one ARM row showing B:A; bubbles when asked for.
  const auto Raw = TraceRows(*I, Packets, kTraceShowRecords | kTraceShowBubbles, Symbol);
  ASSERT_EQ(Raw.size(), 4u + 2 + 2 + 1 + 1 + 1 + 1);
  EXPECT_EQ(Raw[0].Type, "Bubble");
  EXPECT_EQ(Raw[3].Decoding, "0x4");
  EXPECT_EQ(Raw[8].Decoding, "00000200:00000134");
  EXPECT_EQ(Raw[8].Address, 0x134u);
  EXPECT_EQ(TraceTextLine(Raw[0]), "0    7001700270037004 64:16 7001xxxxxxxxxxxx Bubble  0x1              \r\n");
  EXPECT_EQ(TraceTextHead(*I), "TRACE_CTRL_REG 0xC1\r\nTRACE_BUFFER_HEAD_REG 0x18\r\nRTC 8000000 Hz\r\n\r\n");
  // Without time stamps the difference has no duration.
  I->Clock = 0;
  EXPECT_EQ(TraceRows(*I, Packets, 0, Symbol)[1].Data, "0x1770 [1000]");
}

class Da14xxxTraceFileTest : public testing::Test {
 protected:
  std::string Write(const std::string& Name, const std::vector<uint8_t>& Bytes) {
    std::ofstream(Folder.File(Name), std::ios::binary).write(reinterpret_cast<const char*>(Bytes.data()), Bytes.size());
    return Folder.File(Name);
  }
  TempDir Folder;
  ScopedPrintCapture Output;
};

TEST_F(Da14xxxTraceFileTest, WrittenTraceReadsBackEqual) {
  auto I = Image(0x2C1, 0x40, 10368000);
  for (uint32_t e = 0; e < kTraceEntries; ++e) PutEntry(*I, e, 0x0123456789ABCDEFull * (e + 1));
  const std::string Path = Folder.File("SOC_Trace.bin");
  ASSERT_TRUE(WriteTraceFile(*I, Path.c_str()));
  const std::string Bytes = TempDir::Read(Path);
  ASSERT_EQ(Bytes.size(), 8224u);
  EXPECT_EQ(Bytes.substr(0, 8), std::string("Zv4T\1\0\0\0", 8));
  auto Back = Image(0, 0);
  Output.Clear();
  ASSERT_TRUE(ReadTraceFile(*Back, Path.c_str()));
  EXPECT_EQ(Output.Text(), "Reading " + Path + "\n");
  EXPECT_EQ(std::memcmp(Back.get(), I.get(), sizeof *I), 0);
  EXPECT_EQ(UnpackTrace(*Back).size(), UnpackTrace(*I).size());
}

TEST_F(Da14xxxTraceFileTest, DamagedFilesAreRefusedAndLeaveNoTrace) {
  auto Good = Image(0x201, 0x40, 8000000);
  for (uint32_t e = 0; e < kTraceEntries; ++e) PutEntry(*Good, e, 0x7001700270037004);
  std::memcpy(Good->Magic, "Zv4T", 4);
  Good->Version = 1;
  const auto* G = reinterpret_cast<const uint8_t*>(Good.get());
  const std::vector<uint8_t> Whole(G, G + sizeof *Good);
  auto With = [&](size_t Offset, uint32_t Value) {
    std::vector<uint8_t> B = Whole;
    std::memcpy(B.data() + Offset, &Value, 4);
    return B;
  };
  struct Case {
    const char* Name;
    std::vector<uint8_t> Bytes;
    std::string Why;
  } Cases[] = {
      {"empty", {}, "Bad magic 0x0"},
      {"header", std::vector<uint8_t>(Whole.begin(), Whole.begin() + 20), "File too short (20 bytes)"},
      {"data", std::vector<uint8_t>(Whole.begin(), Whole.begin() + 4000), "File too short (4000 bytes)"},
      {"magic", With(0, 0x12345678), "Bad magic 0x12345678"},
      {"version", With(4, 2), "Unknown version 0x2"},
      {"size", With(28, 0x4000), "Bad buffer size 0x4000"},
      {"odd size", With(28, 0x1FFC), "Bad buffer size 0x1FFC"},
      {"head", With(12, 0x1001), "Bad write position 0x1001"},
  };
  for (const Case& C : Cases) {
    const std::string Path = Write(C.Name, C.Bytes);
    auto I = Image(0xFFFF, 0xFFFF, 1);
    std::memset(I->Buffer, 0x55, sizeof I->Buffer);
    Output.Clear();
    EXPECT_FALSE(ReadTraceFile(*I, Path.c_str())) << C.Name;
    EXPECT_EQ(Output.Text(), "Reading " + Path + "\nCannot load " + Path + ": " + C.Why + "\n") << C.Name;
    const std::vector<uint8_t> Zero(sizeof *I, 0);
    EXPECT_EQ(std::memcmp(I.get(), Zero.data(), sizeof *I), 0) << C.Name;
    EXPECT_TRUE(UnpackTrace(*I).empty()) << C.Name;
  }
  auto I = Image(1, 1);
  Output.Clear();
  const std::string Missing = Folder.File("missing.bin");
  EXPECT_FALSE(ReadTraceFile(*I, Missing.c_str()));
  EXPECT_EQ(Output.Text(), "Reading " + Missing + "\nCannot open " + Missing + ": The system cannot find the file specified.\n");
  EXPECT_EQ(I->Ctrl, 0u);
  // A folder that cannot take the file.
  const std::string NoFolder = Folder.File("none/SOC_Trace.bin");
  Output.Clear();
  EXPECT_FALSE(WriteTraceFile(*I, NoFolder.c_str()));
  EXPECT_EQ(Output.Text().rfind("Cannot create " + NoFolder + ": ", 0), 0u) << Output.Text();
}

// The trace file in a folder others can write: a link planted under its name (dangling or
// not) or a pipe is refused with a line, a hard link is replaced by a new file; the file
// the name pointed at stays as it was.
// The trace file is a command's argument: a pipe, a device or a folder is refused at once
// with one line (never waited on, never read to its end), and the image stays empty.
TEST_F(Da14xxxTraceFileTest, NoPlainFileIsWaitedOnOrReadWithoutEnd) {
  for (const planted::HostileInput& In : planted::HostileInputs(Folder.Path())) {
    SCOPED_TRACE(In.What);
    auto I = Image(1, 1);
    Output.Clear();
    EXPECT_FALSE(ReadTraceFile(*I, In.Path.c_str()));
    const std::string Said = Output.Text();
    EXPECT_EQ(Said.rfind("Reading " + In.Path + "\nCannot open " + In.Path + ": ", 0), 0u) << Said;
    EXPECT_NE(Said.find(In.Said), std::string::npos) << Said;
    EXPECT_EQ(std::count(Said.begin(), Said.end(), '\n'), 2) << Said;
    EXPECT_EQ(I->Ctrl, 0u);
  }
}

TEST_F(Da14xxxTraceFileTest, APlantedNameIsNotWrittenThrough) {
  struct Case {
    const char* What;
    int Kind;  // 0 dangling link, 1 link, 2 hard link, 3 pipe
    bool Written;
    const char* Said;
  } Cases[] = {
      {"a dangling link", 0, false, "symbolic link"},
      {"a link to a file", 1, false, "symbolic link"},
      {"a hard link", 2, true, "other hard links"},
      {"a pipe", 3, false, "not a plain file"},
  };
  int N = 0;
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    TempDir Own;
    const std::string Victim = Own.File("victim");
    if (C.Kind != 0) Own.Write("victim", "precious");
    const std::string Path = Folder.File("SOC_Trace" + std::to_string(++N) + ".bin");
    const int planted = C.Kind <= 1 ? symlink(Victim.c_str(), Path.c_str())
                        : C.Kind == 2 ? link(Victim.c_str(), Path.c_str())
                                       : mkfifo(Path.c_str(), 0600);
    ASSERT_EQ(planted, 0);
    auto I = Image(1, 1);
    Output.Clear();
    EXPECT_EQ(WriteTraceFile(*I, Path.c_str()), C.Written);
    const std::string Said = Output.Text();
    EXPECT_NE(Said.find(C.Said), std::string::npos) << Said;
    EXPECT_EQ(std::count(Said.begin(), Said.end(), '\n'), 1) << Said;
    struct stat St {};
    if (C.Kind == 0) {
      EXPECT_NE(lstat(Victim.c_str(), &St), 0);
    } else {
      EXPECT_EQ(TempDir::Read(Victim), "precious");
    }
    if (C.Written) {
      auto Back = Image(0, 0);
      EXPECT_TRUE(ReadTraceFile(*Back, Path.c_str()));
    }
  }
}

}  // namespace

// The trace file in the table of planted names, as "8t" saves it.
TEST(PlantedNames, TheDa14xxxTraceFile) {
  planted::ExpectNoWriteThroughPlantedNames({{"the DA14xxx trace file", "SOC_Trace.bin", [](const std::string& Folder) {
                                                ScopedPrintCapture said;
                                                auto I = Image(1, 1);
                                                WriteTraceFile(*I, (Folder + "/SOC_Trace.bin").c_str());
                                                return said.Text();
                                              }}});
}
