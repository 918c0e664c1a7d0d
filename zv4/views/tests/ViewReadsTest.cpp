// One reader of target bytes for every view: "df", "!ur", "u", the watches and the memory
// window take their bytes through the same range check and mark what could not be read the
// same way ("??"), on the Cortex-M model whose RAM ends at 0x20010000 and where nothing
// answers at 0x60000000; ranges past their space's end are refused in one line. Their lines
// say "could not be read" for such bytes; "did not answer" is for a link that failed.
#include <QDir>
#include <QTreeWidget>
#include <cstdlib>
#include <fstream>

#include "FrameTestApp.h"

namespace {
const bool kViewReadsTestApp = [] {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  FrameTestApp();
  return true;
}();
}  // namespace

#include "CortexSwdFixture.h"
#include "MemoryView.h"
#include "OutputHarness.h"
#include "TempDir.h"
#include "WatchItems.h"
#include "WatchTable.h"
#include "ZvAddressExpr.h"
#include "ZvDisasmCommands.h"
#include "ZvMap.h"
#include "ZvSymbolLookup.h"

namespace {
constexpr uint32_t kRamEnd = 0x20010000, kNothing = 0x60000000;

class ViewReadsTest : public CortexSwdTest {
 protected:
  void SetUp() override {
    CortexSwdTest::SetUp();
    Out = std::make_unique<OutputHarness>();  // the real components: df, !ur, the watches
    StartSample();
    SdbEndLoad();
    ConnectCortex();
    CpuRunControl(kRunHalt);
    ASSERT_TRUE(PollUntilStopped());
    WithCortex([](cm::CortexTarget& T) {
      T.Memory(pvsim::MemSpace::Swd).Load(kRamEnd - 8, {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7});
    });
    Home = QDir::currentPath().toStdString();
    ASSERT_EQ(chdir(Work.Path().c_str()), 0);
    Out->Take();
  }
  void TearDown() override {
    if (!Home.empty()) EXPECT_EQ(chdir(Home.c_str()), 0);
    Out.reset();
    MapDeleteAll();
    CortexSwdTest::TearDown();
  }
  std::string Typed(const std::string& Line) {
    Out->Type(QString::fromStdString(Line));
    const std::string shown = Out->Take();
    const std::string echo = ">" + Line + "\n";
    return shown.rfind(echo, 0) == 0 ? shown.substr(echo.size()) : shown;
  }
  std::unique_ptr<OutputHarness> Out;
  TempDir Work;
  std::string Home;  // the working folder before the test's
};

// The file views: what each prints, and a line its file holds.
TEST_F(ViewReadsTest, DumpsAndDisassemblyMarkWhatCouldNotBeRead) {
  const struct {
    const char* Line;
    const char* Printed;
    const char* File;
    const char* Holds;  // a part of the file
  } cases[] = {
      {"df 2000FFF8 10", "Dumping 16 bytes to memdump.txt\nError: 0x8 bytes could not be read; memdump.txt shows them "
                         "as ??.\n",
       "memdump.txt", "                          2000FFF8: A0 A1 A2 A3 A4 A5 A6 A7 ?? ?? ?? ?? ?? ?? ?? ?? \n"},
      {"df 60000000 4", "Dumping 4 bytes to memdump.txt\nError: 0x4 bytes could not be read; memdump.txt shows them as "
                        "??.\n",
       "memdump.txt", "                          60000000: ?? ?? ?? ?? \n"},
      {"df 20000000 10", "Dumping 16 bytes to memdump.txt\nDone.\n", "memdump.txt", nullptr},
      {"!ur 2000FFF8 10", "Disassembling to Disasm.Txt\nError: 0x8 bytes could not be read; Disasm.Txt marks them ??.\n",
       "Disasm.Txt", " ?? (0x8 bytes could not be read)\r\n"},
      {"!ur 60000000 8", "Disassembling to Disasm.Txt\nError: 0x8 bytes could not be read; Disasm.Txt marks them ??.\n",
       "Disasm.Txt", "\n??               60000000 ................ ?? (0x8 bytes could not be read)\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Line);
    EXPECT_EQ(Typed(c.Line), c.Printed);
    const std::string file = TempDir::Read(Work.File(c.File));
    if (c.Holds) EXPECT_NE(file.find(c.Holds), std::string::npos) << file;
    // No byte that was not read shows as data (the old fill EE, or code decoded from it).
    EXPECT_EQ(file.find("EE EE"), std::string::npos) << file;
    EXPECT_EQ(file.find("movs"), std::string::npos) << file;
  }
}

// Ranges past the end of their space are refused before anything is read or written.
TEST_F(ViewReadsTest, RangesPastTheirSpaceAreRefusedInOneLine) {
  // An SPI flash of 2 MB behind its area.
  MapCreate(MapTypeDa14xxxSpi, {6, 0}, {6, 0x1FFFFF});
  const struct {
    const char* Line;
    const char* Printed;
  } cases[] = {
      {"df SPI:1FFFF0 100", "Error: 0x100 bytes at SPI:1FFFF0 go past the end of its memory area at SPI:200000; nothing "
                            "dumped.\n"},
      {"!ur SPI:1FFFF0 100", "Error: 0x100 bytes at SPI:1FFFF0 go past the end of its memory area at SPI:200000; "
                             "nothing disassembled.\n"},
      {"df FFFFFFF0 20", "Error: 0x20 bytes at FFFFFFF0 go past the highest address 0xFFFFFFFF; nothing dumped.\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(Typed(c.Line), c.Printed) << c.Line;
  EXPECT_FALSE(std::ifstream(Work.File("memdump.txt")).good());
  EXPECT_FALSE(std::ifstream(Work.File("Disasm.Txt")).good());
}

// The "u" page, the memory window's rows and the watches show "??" where the dumps do.
TEST_F(ViewReadsTest, PagesRowsAndWatchesShowWhatCouldNotBeReadAsUnread) {
  uint32_t next = 0;
  const std::vector<std::string> page = DisasmPage(1, kRamEnd - 4, 3, &next);
  ASSERT_EQ(page.size(), 3u);
  EXPECT_EQ(page[2].substr(0, 2), "??") << page[2];
  EXPECT_NE(page[2].find("could not be read"), std::string::npos) << page[2];

  TargetReader reader;
  MemRowData row;
  MemReadRow(row, reader, 1, kRamEnd - 4, 8);
  EXPECT_EQ(MemFormatRow(row, kRamEnd - 4, 8, false, kMemHex, 4, true).Values,
            (std::vector<std::string>{"A7A6A5A4", "????????"}));
  EXPECT_EQ(reader.Failure(), ReadFailure::Target);

  // A variable the watches show: where its bytes could not be read, "??", never a value.
  SdbSymbol symbol{};
  ASSERT_EQ(ResolveSymbolName(&symbol, "g_counter", 2, nullptr, nullptr), 2);
  QTreeWidget tree;
  auto* item = new ZvWatchItem(&tree);
  item->SymbolRecord = symbol;
  item->Symbol = &item->SymbolRecord;
  WatchSetType(item, uint32_t(symbol.Type));
  for (const uint32_t at : {kNothing, kRamEnd - 2}) {
    item->Location = SdbLocation(1, at);
    ReadWatchValue(item, 1);
    EXPECT_EQ(item->ValueText.toStdString(), "??") << std::hex << at;
  }
  item->Location = SdbLocation(1, kRamEnd - 8);
  ReadWatchValue(item, 1);
  EXPECT_NE(item->ValueText.toStdString().find("A3A2A1A0"), std::string::npos) << item->ValueText.toStdString();

  // A raw watch of words across the end of the RAM: the word read, then "??".
  ZvWatchEntry entry;
  std::snprintf(entry.Text, sizeof entry.Text, "%s", "2000FFFC");
  entry.Result = 2;
  entry.Location = {1, kRamEnd - 4};
  entry.ItemSize = 'l';
  entry.Repeat = 2;
  auto* raw = new ZvWatchItem(&tree);
  raw->Entry = &entry;
  ReadRawWatch(raw, 1);
  std::string shown;
  for (QChar c : raw->ValueText)
    if (c.unicode() >= 0x20) shown += char(c.unicode());
  EXPECT_NE(shown.find("A7A6A5A4"), std::string::npos) << shown;
  EXPECT_NE(shown.find("??"), std::string::npos) << shown;
}

}  // namespace
