// Flash types: "FlashTypes.txt", the type lookup, the flash commands, and the parallel
// flash driven from the host (the JEDEC flash model on a 16-bit bus of the virtual probe's
// plain target) or by the flash monitor (the nRF51 model).

#include <cstring>
#include <functional>
#include <set>
#include <sstream>

#include "CpuHooks.h"
#include "Process.h"
#include "PvProtocol.h"

#include "Faults.h"
#include "JedecFlash.h"
#include "MapsTestSupport.h"
#include "TargetMemory.h"
#include "TempDir.h"
#include "ZvErase.h"
#include "ZvFlashTypes.h"

using pvsim::monitor::JedecFlash;
using pvsim::monitor::JedecFlashConfig;

namespace {
std::vector<FlashType> Parse(const std::string& Text, std::vector<std::string>* Refused = nullptr) {
  std::vector<FlashType> out;
  ParseFlashTypes(Text.data(), Text.size(), &out, Refused);
  return out;
}

class FlashTypeListTest : public testing::Test {
 protected:
  void SetUp() override { ResetMapsModule(); }
  void TearDown() override { ResetMapsModule(); }
  ScopedPrintCapture Output;
};
}  // namespace

TEST_F(FlashTypeListTest, TheFileGrammar) {
  const std::string text =
      "; comment line\r\n"
      "\"AM29LV160DB\", 01, 2249, 200000, 4000, 10000, 1,\r\n"
      "\r\n"
      " \"Indented\", 1, 2, 3, 4, 5, 1,\n"                 // not at the line start: ignored
      "\"NoLastComma\", 1, 2, 3, 4, 5, 1\n"                // Flags without its comma
      "\"Prefixed\" trailing text, 0x1F, 12 34, 0x8000, 1000, 1000, 0, 77, 88\n"
      "\"Na,me\", 1, 2, 3, 4, 5, 1,\n"                     // a comma inside the name
      "\"Semi\"; 1, 2, 3, 4, 5, 1,\n"                      // a semicolon before the numbers
      "\"Cut\", 1, 2; 3, 4, 5, 1,\n"                       // a semicolon inside them
      "\"Unterminated, 1, 2, 3, 4, 5, 1,\n"
      "\"" + std::string(60, 'N') + "\", 1, 2, " + std::string(112, '0') + "11111111, 4, 5, 1, rest\n"
      "\"Last\", BF, 2782, 80000, 1000, 1000, 1,";
  std::vector<std::string> refused;
  const std::vector<FlashType> types = Parse(text, &refused);
  ASSERT_EQ(types.size(), 4u);
  // Each device line that gives no device says so; comments and other lines say nothing.
  EXPECT_EQ(refused, (std::vector<std::string>{
                         "line 5: device \"NoLastComma\": its Flags is not ended by a comma; the line is ignored.",
                         "line 7: device \"Na\": its name holds a \",\"; the line is ignored.",
                         "line 8: device \"Semi\": no numbers follow its name; the line is ignored.",
                         "line 9: device \"Cut\": its Device is not ended by a comma; the line is ignored.",
                         "line 10: device \"Unterminated\": its name holds a \",\"; the line is ignored.",
                     }));
  EXPECT_STREQ(types[0].Name, "AM29LV160DB");
  EXPECT_EQ(types[0].Maker, 0x01);
  EXPECT_EQ(types[0].Device, 0x2249);
  EXPECT_EQ(types[0].TotalSize, 0x200000u);
  EXPECT_EQ(types[0].MinSector, 0x4000u);
  EXPECT_EQ(types[0].MaxSector, 0x10000u);
  EXPECT_EQ(types[0].Flags, 1u);
  EXPECT_EQ(types[0].CommandSet, 0);
  EXPECT_EQ(types[0].EraseOpcode, 0);
  // "0x1F" reads as 0x01F, "12 34" as 0x1234; fields after the sixth are ignored.
  EXPECT_STREQ(types[1].Name, "Prefixed");
  EXPECT_EQ(types[1].Maker, 0x1F);
  EXPECT_EQ(types[1].Device, 0x1234);
  EXPECT_EQ(types[1].Flags, 0u);
  // Names keep 49 characters; a long field reads as the number it writes.
  EXPECT_EQ(std::string(types[2].Name), std::string(49, 'N'));
  EXPECT_EQ(types[2].TotalSize, 0x11111111u);
  EXPECT_STREQ(types[3].Name, "Last");
  EXPECT_EQ(types[3].Maker, 0xBF);
}

// A number that does not fit its field or holds what no hexadecimal number holds refuses
// its line with a line of its own, as a line without its last comma does: no device is
// taken with another size or maker than the file says. The file's lines are said with its
// path when it is read.
TEST_F(FlashTypeListTest, NumbersThatAreNotWhatTheLineSaysRefuseTheirLine) {
  const struct {
    const char* Line;
    const char* Said;  // empty: the device is taken
  } cases[] = {
      {"\"Big\", 01, 22B9, 100080000, 2000, 10000, 1,", "its Total size \"100080000\" does not fit in 32 bits"},
      {"\"Oh\", 01, 22B9, 8O000, 2000, 10000, 1,", "its Total size \"8O000\" is not a hexadecimal number"},
      {"\"Maker\", 10001, 22B9, 80000, 2000, 10000, 1,", "its Maker \"10001\" does not fit in 16 bits"},
      {"\"Device\", 01, 0x122B9, 80000, 2000, 10000, 1,", "its Device \"0x122B9\" does not fit in 16 bits"},
      {"\"Minus\", 01, 22B9, 80000, -2000, 10000, 1,", "its Min sector \"-2000\" is not a hexadecimal number"},
      {"\"Ex\", 01, 22B9, 80000, 2000, 1x0000, 1,", "its Max sector \"1x0000\" is not a hexadecimal number"},
      {"\"NoComma\", 01, 22B9, 80000, 2000, 10000, 1", "its Flags is not ended by a comma"},
      {"\"EMPTY\", , , , , , ,", "its Maker is empty"},
      {"\"NoFlags\", 01, 22B9, 80000, 2000, 10000, ,", "its Flags is empty"},
      {"\"Fits\", 0x0001, 22 B9, FFFFFFFF, 00000002000, 10000, 1,", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Line);
    std::vector<std::string> refused;
    const std::vector<FlashType> types = Parse(std::string("; a comment\n") + c.Line + "\n", &refused);
    if (!*c.Said) {
      ASSERT_EQ(types.size(), 1u);
      EXPECT_EQ(types[0].Device, 0x22B9);
      EXPECT_EQ(types[0].TotalSize, 0xFFFFFFFFu);
      EXPECT_EQ(types[0].MinSector, 0x2000u);
      EXPECT_TRUE(refused.empty());
      continue;
    }
    EXPECT_TRUE(types.empty());
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].rfind("line 2: device \"", 0), 0u) << refused[0];
    EXPECT_NE(refused[0].find(std::string(c.Said) + "; the line is ignored."), std::string::npos) << refused[0];
  }

  TempDir folder;
  const std::string path = folder.Write("FlashTypes.txt", "\"Good\", 01, 22B9, 80000, 2000, 10000, 1,\n"
                                                          "\"Big\", 01, 22DA, 100080000, 2000, 10000, 1,\n");
  LoadFlashTypesFrom(path);
  ASSERT_EQ(FlashTypes.size(), 1u);
  EXPECT_STREQ(FlashTypes[0].Name, "Good");
  EXPECT_EQ(Output.Text(), path + ": line 2: device \"Big\": its Total size \"100080000\" does not fit in 32 bits; "
                                  "the line is ignored.\n");
}

TEST_F(FlashTypeListTest, LookupByCodesWithThe8BitRetryAndTheCfiRecord) {
  FlashTypes = Parse(
      "\"Unusable\", C2, 22A8, 0, 1000, 1000, 1,\n"
      "\"Later\", C2, 22A8, 100000, 1000, 1000, 1,\n"
      "\"SST39VF040\", BF, 27D7, 80000, 1000, 1000, 1,\n"
      "\"Byte\", 1F, D7, 80000, 1000, 1000, 0,\n");
  FlashIdentity id{};
  id.Maker = 0x00BF;
  id.Device = 0x27D7;
  EXPECT_STREQ(FindFlashType(&id)->Name, "SST39VF040");
  id = FlashIdentity{};
  id.Maker = 0x3BBF;  // a 16-bit maker code: found only through the 8-bit retry
  id.Device = 0x27D7;
  EXPECT_STREQ(FindFlashType(&id)->Name, "SST39VF040");
  EXPECT_EQ(id.Maker, 0xBF);
  EXPECT_EQ(id.EraseOpcode, 0x30);
  id = FlashIdentity{};
  id.Maker = 0x011F;
  id.Device = 0x22D7;  // both codes reduced
  EXPECT_STREQ(FindFlashType(&id)->Name, "Byte");
  EXPECT_EQ(id.Maker, 0x1F);
  EXPECT_EQ(id.Device, 0xD7);
  // The first entry with the codes decides: its size 0 makes it unusable.
  id = FlashIdentity{};
  id.Maker = 0xC2;
  id.Device = 0x22A8;
  EXPECT_STREQ(FindFlashType(&id)->Name, "Unknown");
  // A device that answered the CFI query is described by the "CFI" record.
  id = FlashIdentity{0xC2, 0x22A8, 2, 0x50, 0x200000, 0x2000, 0x10000, 0, 0, 0};
  const FlashType* cfi = FindFlashType(&id);
  EXPECT_STREQ(cfi->Name, "CFI");
  EXPECT_EQ(cfi->TotalSize, 0x200000u);
  EXPECT_EQ(cfi->MinSector, 0x2000u);
  EXPECT_EQ(cfi->Flags, 1u);
  EXPECT_EQ(id.EraseOpcode, 0x50);  // 0x30 and 0x50 stay
}

TEST_F(FlashTypeListTest, DisplayAndMakerNamesAndThePath) {
  FlashTypes = Parse("\"AM29LV160DB\", 01, 2249, 200000, 4000, 10000, 1,\n");
  FlashTypesPath = "/opt/zv4/FlashTypes.txt";
  DisplayFlashTypes();
  EXPECT_EQ(Output.Text(),
            "Flash types from \"/opt/zv4/FlashTypes.txt\":\n"
            "Name             Mfg  Id   Total  Min   Max   Flags\n"
            "---------------- ---- ---- ------ ----- ----- -----\n"
            "AM29LV160DB      0001 2249 200000  4000 10000 1\n");
  EXPECT_STREQ(GetFlashMakerName(0xEF), "Winbond/Spansion");
  EXPECT_STREQ(GetFlashMakerName(0x6E35), "Nordic Semiconductor");
  EXPECT_STREQ(GetFlashMakerName(0x00BF), "SST");
  EXPECT_STREQ(GetFlashMakerName(0x3BBF), "Unknown");
  const std::string path = FlashTypesFilePath();
  EXPECT_EQ(path, ExecutableDir() + "/FlashTypes.txt");
}

TEST_F(FlashTypeListTest, AMissingFileLeavesTheListEmptyAndSaysWhy) {
  TempDir folder;
  FlashTypes = Parse("\"Old\", 01, 2249, 200000, 4000, 10000, 1,\n");
  const std::string path = folder.File("FlashTypes.txt");
  LoadFlashTypesFrom(path);
  EXPECT_TRUE(FlashTypes.empty());
  EXPECT_EQ(FlashTypesPath, path);
  EXPECT_EQ(Output.Text(), "Cannot open \"" + path + "\": 0x2=The system cannot find the file specified.\n");
}

// The list shipped beside the program: every device line is taken, no two devices share
// their codes, and each one's sizes make a device the erase walk can cut into units.
TEST_F(FlashTypeListTest, TheShippedListIsReadWholeAndConsistent) {
  LoadFlashTypes();
  ASSERT_EQ(Output.Text(), "") << "the build puts FlashTypes.txt beside the programs";
  EXPECT_EQ(FlashTypesPath, ExecutableDir() + "/FlashTypes.txt");
  const std::string text = TempDir::Read(FlashTypesPath);
  size_t deviceLines = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == ';') continue;
    ASSERT_EQ(line[0], '"') << "neither a device nor a comment: " << line;
    ++deviceLines;
    EXPECT_EQ(Parse(line + "\n").size(), 1u) << line;
  }
  ASSERT_GE(FlashTypes.size(), 30u);
  EXPECT_EQ(FlashTypes.size(), deviceLines);

  std::set<std::pair<uint16_t, uint16_t>> codes;
  std::set<std::string> names;
  for (const FlashType& t : FlashTypes) {
    SCOPED_TRACE(t.Name);
    EXPECT_TRUE(codes.insert({t.Maker, t.Device}).second) << "codes taken twice";
    EXPECT_TRUE(names.insert(t.Name).second) << "name taken twice";
    EXPECT_LE(std::strlen(t.Name), 16u) << "wider than the \"ft\" column";
    EXPECT_STRNE(GetFlashMakerName(t.Maker), "Unknown");
    EXPECT_EQ(t.Flags, kFlashTypeSectorErase);
    EXPECT_TRUE(t.MinSector && !(t.MinSector & (t.MinSector - 1))) << std::hex << t.MinSector;
    EXPECT_TRUE(t.TotalSize && !(t.TotalSize & (t.TotalSize - 1))) << std::hex << t.TotalSize;
    EXPECT_LE(t.MinSector, t.MaxSector);
    EXPECT_EQ(t.MaxSector % t.MinSector, 0u);
    EXPECT_LE(t.MaxSector, t.TotalSize);
    EXPECT_EQ(t.TotalSize % t.MaxSector, 0u);
  }

  // Devices found by the codes they answer with: 16-bit codes, and 8-bit codes read on
  // the 16-bit bus.
  const struct {
    uint16_t Maker, Device;
    const char* Name;
    uint32_t Size, MinSector, MaxSector;
  } kDevices[] = {
      {0x0001, 0x2249, "AM29LV160DB", 0x200000, 0x2000, 0x10000},
      {0x0001, 0x22C4, "AM29LV160DT", 0x200000, 0x2000, 0x10000},
      {0x0001, 0x22F9, "AM29LV320DB", 0x400000, 0x2000, 0x10000},
      {0x0001, 0x00A4, "AM29F040B", 0x80000, 0x10000, 0x10000},
      {0x00C2, 0x22A8, "MX29LV320DB", 0x400000, 0x2000, 0x10000},
      {0x00C2, 0x22CB, "MX29LV640DB", 0x800000, 0x2000, 0x10000},
      {0x0020, 0x22C4, "M29W160ET", 0x200000, 0x2000, 0x10000},
      {0x00BF, 0x00D7, "SST39VF040", 0x80000, 0x1000, 0x1000},
      {0x00BF, 0x2782, "SST39VF160", 0x200000, 0x1000, 0x1000},
  };
  for (const auto& d : kDevices) {
    FlashIdentity id{};
    id.Maker = d.Maker;
    id.Device = d.Device;
    const FlashType* t = FindFlashType(&id);
    EXPECT_STREQ(t->Name, d.Name);
    EXPECT_EQ(t->TotalSize, d.Size) << d.Name;
    EXPECT_EQ(t->MinSector, d.MinSector) << d.Name;
    EXPECT_EQ(t->MaxSector, d.MaxSector) << d.Name;
  }
}

TEST_F(FlashTypeListTest, CommandsWithoutFlashAreas) {
  // Without any area: nothing to identify; nothing to erase, which is no "Done"; a load
  // preparation prints its frame around no areas.
  const struct {
    std::function<void()> Command;
    const char* Printed;
  } kEmpty[] = {
      {[] { IdentifyFlash(false); }, "No external flash areas defined.\n"},
      {[] { IdentifyFlash(true); }, "No external flash areas defined.\n"},
      {[] { EraseFlash(false); }, "No external flash areas defined.\nErase failed (0 sec).\n"},
      {[] { EraseFlash(true); }, "No external flash areas defined.\nErase failed (0 sec).\n"},
      {[] { PrepareFlashLoad(); }, "Flash load preparation.\nDone.\n"},
  };
  for (const auto& c : kEmpty) {
    Output.Clear();
    c.Command();
    EXPECT_EQ(Output.Text(), c.Printed);
  }
  Output.Clear();
  MapCreate(MapTypeAlign16, {1, 0}, {1, 0xFF});
  MapCreate(MapTypeDa14xxxSpi, {6, 0}, {6, 0x3FFFF});
  IdentifyFlash(false);
  EXPECT_EQ(Output.Text(), "DA14xxx SPI flash: not available in this build.\n");
  Output.Clear();
  // "Done" follows what the area's erase says it erased, and only that.
  SetFlashCommandHandlers(MapTypeDa14xxxSpi, [](ZvMap*) { ZvPrint("identify\n"); },
                          [](ZvMap* Area, EraseCommand& Job) {
                            ZvPrint("erase\n");
                            Job.Erased(Area->Start, 0x20000);
                            return true;
                          });
  IdentifyFlash(true);
  EraseFlash(false);
  EXPECT_EQ(Output.Text(), "identify\nerase\nErased SPI:0..SPI:1FFFF (128 KB).\nDone (0 sec).\n");
  // An area's erase that did not erase all of it ends the command as failed; so does one that
  // says it succeeded but erased nothing.
  SetFlashCommandHandlers(MapTypeDa14xxxSpi, nullptr, [](ZvMap*, EraseCommand&) {
    ZvPrint("erase\n");
    return false;
  });
  Output.Clear();
  EraseFlash(false);
  EXPECT_EQ(Output.Text(), "erase\nErase failed (0 sec).\n");
  SetFlashCommandHandlers(MapTypeDa14xxxSpi, nullptr, [](ZvMap*, EraseCommand&) { return true; });
  Output.Clear();
  EraseFlash(false);
  EXPECT_EQ(Output.Text(), "Nothing was erased.\nErase failed (0 sec).\n");
  // An area over the whole space: its note and its erased line give its size, 2^32, not 0.
  MapDeleteAll();
  ASSERT_NE(MapCreate(MapTypeDa14xxxSpi, {6, 0}, {6, 0xFFFFFFFF}), nullptr);
  SetFlashCommandHandlers(MapTypeDa14xxxSpi, nullptr, [](ZvMap* Area, EraseCommand& Job) {
    PrintInaccurateSetup(Area, 0x200000);
    Job.Erased(Area->Start, uint64_t(Area->End.Address) - Area->Start.Address + 1);
    return true;
  });
  Output.Clear();
  EraseFlash(false);
  EXPECT_EQ(Output.Text(),
            "NOTE: Inaccurate setup:\n  Setup.: SPI:0..SPI:FFFFFFFF (100000000)\n  Actual: SPI:0..SPI:1FFFFF (200000)\n"
            "Erased SPI:0..SPI:FFFFFFFF (4 GB).\nDone (0 sec).\n");
  SetFlashCommandHandlers(MapTypeDa14xxxSpi, nullptr, nullptr);
}

// ---- the host JEDEC variant ------------------------------------------------------------

class JedecTest : public MapsTest {
 protected:
  static constexpr uint32_t kBase = 0x60000000;

  // A flash on a 16-bit bus: the probe accesses its range 16 bits wide.
  void Start(const JedecFlashConfig& Config) {
    JedecFlashConfig c = Config;
    c.Base = kBase;
    auto target = std::make_unique<pvsim::SparseTarget>();
    target->SetCosts(125000, 250);
    Device = std::make_unique<JedecFlash>(*target, pvsim::MemSpace::Swd, c);
    Area = MapCreate(MapTypeGenFlash, {1, kBase}, {1, kBase + Device->Size() - 1});
    MapCreate(MapTypeAlign16, {1, kBase}, {1, kBase + Device->Size() - 1});
    ReleaseClock();
    StartProbe("pvsim0", std::move(target));
    Connect();
    UseClockOf(Probes.at(0).get());
    Output.Clear();
  }
  template <typename F>
  auto WithDevice(F&& Fn) {
    return Probes.at(0)->With([&](pvsim::ProbeModel&) { return Fn(*Device); });
  }
  bool Open() {
    Geometry = MapGeometry{};
    return Area->Control(MapOpen, &Geometry, nullptr);
  }
  std::unique_ptr<JedecFlash> Device;
  ZvMap* Area = nullptr;
  MapGeometry Geometry{};
};

TEST_F(JedecTest, IdentifyReportsTheCfiGeometry) {
  JedecFlashConfig c;
  c.Regions = {{8, 0x2000}, {31, 0x10000}};  // boot sectors, then main blocks: 2 MB
  Start(c);
  IdentifyFlash(false);
  EXPECT_EQ(Output.Text(),
            "Area 60000000..601FFFFF:\n"
            "  Manufacturer: 0001 (AMD/Spansion)\n"
            "  ID..........: 227E (CFI)\n"
            "  Command set.: 0002\n"
            "  Erase opcode: 0030\n"
            "  Flash size..: 200000 (2 MB)\n"
            "  Sector size.: 2000..10000\n"
            "Total size: 200000 (2 MB)\n");
  Output.Clear();
  IdentifyFlash(true);
  const std::string text = Output.Text();
  EXPECT_NE(text.find("CFI data begin\n [10] 0051 Q\n [11] 0052 R\n [12] 0059 Y\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find(" [1F] 0004 16us Typical time out for Word-Program\n"), std::string::npos);
  EXPECT_NE(text.find(" [23] 0004 256us Maximum time out for Word-Program\n"), std::string::npos);
  EXPECT_NE(text.find(" [27] 0015 200000 Device size\n"), std::string::npos);
  EXPECT_NE(text.find(" [2C] 0002 Number of Erase Sector/Block sizes supported by device\n"
                      "  [2D] 0000.0007 8 sectors\n"
                      "  [2F] 0000.0020 8192=2000 bytes/sector\n"
                      "  [31] 0000.001E 31 sectors\n"
                      "  [33] 0001.0000 65536=10000 bytes/sector\n"
                      "CFI data end\n"),
            std::string::npos)
      << text;
  // A query whose letters are not "QRY" (a 0 among them) is no CFI table: one line says so,
  // and nothing of it is shown as if it were one.
  WithDevice([](JedecFlash& d) { d.Query()[0x11] = 0; });
  Output.Clear();
  IdentifyFlash(true);
  EXPECT_NE(Output.Text().find("No CFI data: the flash did not answer the CFI query.\n"), std::string::npos)
      << Output.Text();
  EXPECT_EQ(Output.Text().find("CFI data begin"), std::string::npos) << Output.Text();
  WithDevice([](JedecFlash& d) { d.Query()[0x11] = 'R'; });
  // The area of the project is smaller than the device.
  Output.Clear();
  MapDeleteAll();
  Area = MapCreate(MapTypeGenFlash, {1, kBase}, {1, kBase + 0xFFFFF});
  IdentifyFlash(false);
  EXPECT_NE(Output.Text().find("NOTE: Inaccurate setup:\n"
                               "  Setup.: 60000000..600FFFFF (100000)\n"
                               "  Actual: 60000000..601FFFFF (200000)\n"),
            std::string::npos)
      << Output.Text();
}

TEST_F(JedecTest, ALoadErasesEachSectorOnceProgramsAndSkipsErasedBytes) {
  JedecFlashConfig c;
  c.Regions = {{16, 0x1000}};
  Start(c);
  ASSERT_TRUE(Open()) << Output.Text();
  EXPECT_EQ(Geometry.Size, 0x10000u);
  EXPECT_EQ(Geometry.MinSector, 0x1000u);
  EXPECT_EQ(Geometry.MaxSector, 0x1000u);
  EXPECT_EQ(Geometry.WriteChunk, 256u);
  EXPECT_EQ(Area->Caps, 0u);

  EXPECT_TRUE(Area->Erase(1, kBase + 0x1800, 0x1000, 0));  // touches sectors 1 and 2
  EXPECT_TRUE(Area->Erase(1, kBase + 0x2000, 0x10, 0));    // sector 2 again: not erased twice
  EXPECT_EQ(WithDevice([](JedecFlash& d) { return d.SectorErases; }),
            (std::vector<uint32_t>{kBase + 0x1000, kBase + 0x2000}));

  // An odd start and an odd end: single bytes on the 16-bit bus.
  std::vector<uint8_t> data = SampleBytes(0x41, 5);
  data[0x10] = data[0x11] = 0xFF;
  EXPECT_TRUE(Area->Write(1, kBase + 0x1801, data.data(), uint32_t(data.size()), 0));
  std::vector<uint8_t> back(data.size());
  ReadTargetMemory(1, kBase + 0x1801, back.data(), uint32_t(back.size()));
  EXPECT_EQ(back, data);
  uint32_t crc = 0;
  ASSERT_TRUE(Area->Check(1, kBase + 0x1801, uint32_t(data.size()), &crc));
  EXPECT_EQ(crc, ZlibCheckValue(data.data(), uint32_t(data.size())));

  // A block of 0xFF is not programmed at all.
  const uint32_t before = WithDevice([](JedecFlash& d) { return d.Programs; });
  const std::vector<uint8_t> ones(0x100, 0xFF);
  EXPECT_TRUE(Area->Write(1, kBase + 0x3000, ones.data(), 0x100, 0));
  EXPECT_EQ(WithDevice([](JedecFlash& d) { return d.Programs; }), before);
  EXPECT_EQ(WithDevice([](JedecFlash& d) { return d.StrayWrites; }), 0u);

  EXPECT_TRUE(Area->Control(MapDone, &Geometry, nullptr)) << "every command answered: the close is confirmed";
  // Closed: erase and write refuse.
  EXPECT_FALSE(Area->Erase(1, kBase, 0x10, 0));
  EXPECT_FALSE(Area->Write(1, kBase, data.data(), 2, 0));
  EXPECT_EQ(Output.Text(), "");
}

TEST_F(JedecTest, TheErasedBitsCoverADeviceOfMoreThan2048Units) {
  JedecFlashConfig c;
  c.Regions = {{4096, 0x400}};  // 4 MB in 1 KB sectors
  c.SectorEraseNs = 1000;
  Start(c);
  ASSERT_TRUE(Open()) << Output.Text();
  EXPECT_TRUE(Area->Erase(1, kBase, 0x400000, 0));
  const auto erased = WithDevice([](JedecFlash& d) { return d.SectorErases; });
  ASSERT_EQ(erased.size(), 4096u);
  EXPECT_EQ(erased.back(), kBase + 0x3FFC00);
  // Outside the device: refused.
  EXPECT_FALSE(Area->Erase(1, kBase + 0x400000, 0x400, 0));
  Area->Control(MapDone, &Geometry, nullptr);
}

TEST_F(JedecTest, AProgramThatNeverFinishesTimesOut) {
  JedecFlashConfig c;
  c.Regions = {{16, 0x1000}};
  Start(c);
  ASSERT_TRUE(Open()) << Output.Text();
  WithDevice([](JedecFlash& d) { d.ProgramHangs = true; });
  const uint8_t data[2] = {0x12, 0x34};
  EXPECT_FALSE(Area->Write(1, kBase + 0x100, data, 2, 0));
  EXPECT_EQ(Output.Text(), "Flash program timeout at 60000100.\n");
  Area->Control(MapDone, &Geometry, nullptr);
}

TEST_F(JedecTest, AnEraseThatNeverFinishesTimesOut) {
  JedecFlashConfig c;
  c.Regions = {{16, 0x1000}};
  Start(c);
  ASSERT_TRUE(Open()) << Output.Text();
  WithDevice([](JedecFlash& d) { d.EraseHangs = true; });
  WithTarget([](pvsim::SparseTarget& t) { t.SetCosts(1'000'000, 0); });
  const uint64_t before = VirtualNs();
  EXPECT_FALSE(Area->Erase(1, kBase + 0x2000, 0x10, 0));
  EXPECT_GE(VirtualNs() - before, 4999'000'000ull);
  EXPECT_EQ(Output.Text(), "Sector 60002000 erase timeout.\n");
  Area->Control(MapDone, &Geometry, nullptr);
}

// Status and read-back bytes that could not be read are no answer of the flash: an erase
// whose status reads all fail, and a program of the bytes a failed read leaves, time out
// rather than report done.
TEST_F(JedecTest, ReadsThatFailFinishNoEraseAndNoProgram) {
  JedecFlashConfig c;
  c.Regions = {{16, 0x1000}};
  Start(c);
  ASSERT_TRUE(Open()) << Output.Text();
  pvsim::Fault noData;
  noData.Kind = pvsim::FaultKind::EmptyReply;
  noData.Command = kPvCmdSwdReadMem;
  noData.Times = -1;
  Probes.at(0)->Faults().Add(noData);
  EXPECT_FALSE(Area->Erase(1, kBase + 0x2000, 0x10, 0));
  const uint8_t fill[2] = {0xEE, 0xEE};
  EXPECT_FALSE(Area->Write(1, kBase + 0x100, fill, 2, 0));
  EXPECT_EQ(Output.Text(), "Sector 60002000 erase timeout.\nFlash program timeout at 60000100.\n");
  Probes.at(0)->Faults().Clear();
  Area->Control(MapDone, &Geometry, nullptr);
}

TEST_F(JedecTest, DamagedCfiTablesAndUnusableTypesFailTheOpen) {
  JedecFlashConfig c;
  c.Regions = {{16, 0x1000}};
  Start(c);
  // A device size of 2^40 bytes cannot be: the query is not taken, nothing matches.
  WithDevice([](JedecFlash& d) { d.Query()[0x27] = 40; });
  EXPECT_FALSE(Open());
  EXPECT_EQ(Output.Text(),
            "\nFlash detection failed:\n"
            "  Manufacturer: 0000\n"
            "  ID..........: 0000\n"
            "Check target connections & power.\n"
            "Special flash parameters can be added to FlashTypes.txt.\n\n");

  // A region count far beyond the table: the walk stays inside the query.
  WithDevice([](JedecFlash& d) {
    d.Query()[0x27] = 16;
    d.Query()[0x2C] = 0xFF;
  });
  Output.Clear();
  ASSERT_TRUE(Open()) << Output.Text();
  EXPECT_EQ(Geometry.MinSector, 0x1000u);
  Area->Control(MapDone, &Geometry, nullptr);

  // A file entry whose sector size is not a power of two is not used.
  WithDevice([](JedecFlash& d) { d.Query()[0x10] = 0; });  // no CFI answer
  FlashTypes = Parse("\"Odd\", 01, 227E, 10000, 3000, 3000, 1,\n");
  Output.Clear();
  EXPECT_FALSE(Open());
  EXPECT_EQ(Output.Text().rfind("Flash type Odd: sector size 3000 is not a power of two.\n", 0), 0u)
      << Output.Text();
}

TEST_F(JedecTest, AChipEraseOnlyTypeErasesOnceAndTheEraseCommandReports) {
  JedecFlashConfig c;
  c.Regions = {{16, 0x1000}};
  c.Cfi = false;
  Start(c);
  FlashTypes = Parse("\"Whole\", 01, 227E, 10000, 0, 0, 0,\n");
  ASSERT_TRUE(Open()) << Output.Text();
  EXPECT_EQ(Geometry.MinSector, 0x10000u);  // the whole device is one unit
  EXPECT_TRUE(Area->Erase(1, kBase + 0x1000, 0x10, 0));
  EXPECT_TRUE(Area->Erase(1, kBase + 0x5000, 0x10, 0));
  EXPECT_EQ(WithDevice([](JedecFlash& d) { return d.ChipErases; }), 1u);
  Area->Control(MapDone, &Geometry, nullptr);

  Output.Clear();
  EraseFlash(false);
  EXPECT_EQ(WithDevice([](JedecFlash& d) { return d.ChipErases; }), 2u);
  const std::string text = Output.Text();
  EXPECT_EQ(text.rfind("Erasing flash [Whole]\n", 0), 0u) << text;
  EXPECT_NE(text.find("Done ("), std::string::npos);

  Output.Clear();
  PrepareFlashLoad();
  EXPECT_EQ(Output.Text(),
            "Flash load preparation.\n"
            "60000000..6000FFFF: General external flash\n"
            "60000000..6000FFFF: 16-bit alignment\n"
            "Done.\n");
}

// Devices that do not answer the CFI query are found in the shipped list by their codes,
// and a load erases and programs them with the list's geometry.
struct ListedDevice {
  const char* Name;
  uint16_t Maker, Device;
  std::vector<pvsim::monitor::JedecRegion> Regions;
  std::string Shown;
};
void PrintTo(const ListedDevice& D, std::ostream* Os) { *Os << D.Name; }
class JedecListedTest : public JedecTest, public testing::WithParamInterface<ListedDevice> {};

TEST_P(JedecListedTest, IsFoundByItsCodesAndProgrammed) {
  JedecFlashConfig c;
  c.Maker = GetParam().Maker;
  c.Device = GetParam().Device;
  c.Cfi = false;
  c.Regions = GetParam().Regions;
  c.SectorEraseNs = 1000;
  Start(c);
  LoadFlashTypes();
  IdentifyFlash(false);
  EXPECT_EQ(Output.Text(), GetParam().Shown);
  ASSERT_TRUE(Open()) << Output.Text();
  const std::vector<uint8_t> data = SampleBytes(0x5A, 3);
  const uint32_t at = kBase + 0x10000;
  EXPECT_TRUE(Area->Erase(1, at, uint32_t(data.size()), 0));
  EXPECT_TRUE(Area->Write(1, at, data.data(), uint32_t(data.size()), 0));
  std::vector<uint8_t> back(data.size());
  ReadTargetMemory(1, at, back.data(), uint32_t(back.size()));
  EXPECT_EQ(back, data);
  EXPECT_EQ(WithDevice([](JedecFlash& d) { return d.SectorErases; }), std::vector<uint32_t>{at});
  EXPECT_EQ(WithDevice([](JedecFlash& d) { return d.StrayWrites; }), 0u);
  Area->Control(MapDone, &Geometry, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Shipped, JedecListedTest,
    testing::Values(ListedDevice{"AM29LV160DB", 0x01, 0x2249, {{1, 0x4000}, {2, 0x2000}, {1, 0x8000}, {31, 0x10000}},
                                 "Area 60000000..601FFFFF:\n"
                                 "  Manufacturer: 0001 (AMD/Spansion)\n"
                                 "  ID..........: 2249 (AM29LV160DB)\n"
                                 "  Command set.: 0000\n"
                                 "  Erase opcode: 0030\n"
                                 "  Flash size..: 200000 (2 MB)\n"
                                 "  Sector size.: 2000..10000\n"
                                 "Total size: 200000 (2 MB)\n"},
                    ListedDevice{"SST39VF040", 0xBF, 0xD7, {{128, 0x1000}},
                                 "Area 60000000..6007FFFF:\n"
                                 "  Manufacturer: 00BF (SST)\n"
                                 "  ID..........: 00D7 (SST39VF040)\n"
                                 "  Command set.: 0000\n"
                                 "  Erase opcode: 0030\n"
                                 "  Flash size..: 80000 (512 KB)\n"
                                 "  Sector size.: 1000\n"
                                 "Total size: 80000 (512 KB)\n"}),
    [](const testing::TestParamInfo<ListedDevice>& Info) { return std::string(Info.param.Name); });

// ---- the monitor variant ----------------------------------------------------------------

TEST_F(MapsTest, TheFlashCommandsOnAMonitorDrivenArea) {
  ConnectChip(pvsim::monitor::Nrf51Chip());
  MapCreate(MapTypeNrf5x, {1, 0}, {1, 0x3FFFF});
  IdentifyFlash(false);
  EXPECT_EQ(Output.Text(),
            "Area 00000000..0003FFFF:\n"
            "  Manufacturer: 0000 (Unknown)\n"
            "  ID..........: 0072 (CFI)\n"
            "  Command set.: 0000\n"
            "  Erase opcode: 0030\n"
            "  Flash size..: 40000 (256 KB)\n"
            "  Sector size.: 400\n"
            "Total size: 40000 (256 KB)\n");
  EXPECT_FALSE(Monitor.Running);

  WithMonitor([](pvsim::monitor::MonitorCore& m) {
    std::fill(m.Flash().begin(), m.Flash().begin() + 0x3000, 0);
    m.Nor().sector_erase_us = 500;
  });
  Output.Clear();
  EraseFlash(false);
  EXPECT_EQ(FlashBytes(0, 0x3000), std::vector<uint8_t>(0x3000, 0xFF));
  EXPECT_EQ(Output.Text().rfind("Erasing flash [CFI]\n", 0), 0u) << Output.Text();
  EXPECT_FALSE(Monitor.Running);

  // With the CPU running nothing is started.
  CpuHooks.CpuRunning = 1;
  Output.Clear();
  IdentifyFlash(false);
  EXPECT_EQ(Output.Text(), "Cannot access external flash while target CPU is running.\n");
}

// "fe" over an nRF5x area of the whole 4 GiB (its size, End - Start + 1, is 2^32) erases
// every page of the flash, or fails with a line: never "Done" for less.
TEST_F(MapsTest, AnEraseOfAnAreaOverTheWholeSpaceErasesAllOfTheFlash) {
  const struct {
    const char* Name;
    uint32_t End;
    bool Running;
  } cases[] = {
      {"the flash's own range", 0x3FFFF, false},
      {"the whole space", 0xFFFFFFFF, false},
      {"the whole space, the CPU running", 0xFFFFFFFF, true},
  };
  ConnectChip(pvsim::monitor::Nrf51Chip());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    MapDeleteAll();
    MapCreate(MapTypeNrf5x, {1, 0}, {1, c.End});
    WithMonitor([](pvsim::monitor::MonitorCore& m) {
      std::fill(m.Flash().begin(), m.Flash().begin() + 0x40000, 0);
      m.Nor().sector_erase_us = 50;
    });
    CpuHooks.CpuRunning = c.Running ? 1 : 0;
    Output.Clear();
    EraseFlash(false);
    CpuHooks.CpuRunning = 0;
    const std::string out = Output.Text();
    if (c.Running) {
      EXPECT_NE(out.find("Cannot access external flash while target CPU is running.\nErase failed ("), std::string::npos)
          << out;
      EXPECT_EQ(FlashBytes(0, 0x40000), std::vector<uint8_t>(0x40000, 0)) << "the flash changed";
    } else {
      EXPECT_NE(out.find("Done ("), std::string::npos) << out;
      EXPECT_EQ(FlashBytes(0, 0x40000), std::vector<uint8_t>(0x40000, 0xFF)) << "a page was left";
    }
    EXPECT_FALSE(Monitor.Running);
  }
}
