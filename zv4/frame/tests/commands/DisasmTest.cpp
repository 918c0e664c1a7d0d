// The disassembly commands: "Disasm.Txt" of the fixture firmware and of target memory
// against arm-none-eabi-objdump -d, with the Cortex-M module's disassembler.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <regex>

#include "FrameTestApp.h"
#include "CommandTestSupport.h"
#include "CortexSwdFixture.h"
#include "OutputHarness.h"
#include "ZvAddressExpr.h"
#include "ZvDisasmCommands.h"
#include "ZvForms.h"
#include "ZvViewForm.h"

namespace {
struct DisasmWidgetsFirst : ::testing::Environment {
  void SetUp() override { FrameTestApp(); }
};
const auto* const kDisasmEnvironment = ::testing::AddGlobalTestEnvironment(new DisasmWidgetsFirst);

// Address -> code column ("b580", "f7ff ffc9", "20000000") of objdump -d, in the form the
// objdump layout of Disasm.Txt writes them.
std::map<uint32_t, std::string> ObjdumpCode(const std::string& Text) {
  std::map<uint32_t, std::string> out;
  std::regex line(" *([0-9a-f]+):\t([0-9a-f]{2,8}(?: [0-9a-f]{4})?) *\t.*");
  for (const std::string& l : SplitLines(Text)) {
    std::smatch m;
    if (std::regex_match(l, m, line)) out[uint32_t(std::stoul(m[1], nullptr, 16))] = m[2];
  }
  return out;
}

class DisasmTest : public CortexSwdTest {
 protected:
  void SetUp() override {
    CortexSwdTest::SetUp();
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    Previous = cwd;
    ASSERT_EQ(chdir(Work.Path().c_str()), 0);
    Out = std::make_unique<OutputHarness>();
    ZvConfig.Cpu = kCpuCortexM;
    SelectCpuModule();  // the Cortex-M module's disassembler, without a probe
    ASSERT_NE(CpuHooks.CpuDisassemble, nullptr);
  }
  void TearDown() override {
    Out.reset();
    ASSERT_EQ(chdir(Previous.c_str()), 0);
    CortexSwdTest::TearDown();
  }
  std::string DisasmFile() { return TempDir::Read(Work.File("Disasm.Txt")); }

  TempDir Work;
  std::string Previous;
  std::unique_ptr<OutputHarness> Out;
};

TEST_F(DisasmTest, ModulesAgreeWithObjdump) {
  const std::string elf = "arm-gcc-c-dw4-O0.elf";
  LoadFixture(elf);
  Out->Type("!uf-");
  std::string file = DisasmFile();
  ASSERT_FALSE(file.empty()) << Out->Output();
  // Every line ends with CR LF.
  size_t lf = 0, crlf = 0;
  for (size_t i = 0; i < file.size(); ++i)
    if (file[i] == '\n') {
      ++lf;
      if (i && file[i - 1] == '\r') ++crlf;
    }
  EXPECT_EQ(lf, crlf);

  std::map<uint32_t, std::string> expected = ObjdumpCode(RunTool(ZV_ARM_OBJDUMP, {"-d", FixturePath(elf)}));
  ASSERT_GT(expected.size(), 200u) << "objdump gave nothing";
  std::map<uint32_t, std::string> got = ObjdumpCode(file);
  // Known differences: a function that runs from RAM has no image bytes at its run
  // address (the file form takes the image's bytes, 0xEE where there are none); and the
  // literal word of the linker's veneer is the last "$d" of .text, which the symbol
  // database gives no extent, so the disassembler decodes it as two halfwords.
  auto imageHolds = [](uint32_t Address) {
    uint8_t b[2];
    return SdbReadCode(1, Address, b, 2);
  };
  const uint32_t veneerWord = 0x080005bc;
  size_t compared = 0;
  for (const auto& [address, code] : got) {
    if (!imageHolds(address) || address == veneerWord || address == veneerWord + 2) continue;
    auto it = expected.find(address);
    if (it == expected.end()) {
      ADD_FAILURE() << std::hex << address << " is no instruction start for objdump";
      continue;
    }
    EXPECT_EQ(code, it->second) << std::hex << "at " << address;
    ++compared;
  }
  // Every function symbol's instructions are there (objdump's lines of the code section).
  size_t covered = 0;
  for (const auto& [address, code] : expected) covered += got.count(address) || !imageHolds(address);
  EXPECT_GE(covered * 100, expected.size() * 95) << covered << " of " << expected.size();
  EXPECT_GT(compared, 200u);

  // Module headers, function headers and the progress in the output window.
  EXPECT_NE(file.find("==============================\r\nModule "), std::string::npos);
  EXPECT_NE(file.find("08000338 <main>:\r\n"), std::string::npos);
  std::string shown = Out->Take();
  EXPECT_EQ(shown.rfind(">!uf-\nDisassembling to Disasm.Txt\n", 0), 0u) << shown;
  EXPECT_EQ(shown.substr(shown.size() - 6), "Done.\n");
}

TEST_F(DisasmTest, OneModuleByNameAndAnUnknownName) {
  LoadFixture("arm-gcc-c-dw4-O0.elf");
  int found = 0;
  SdbSymbol* util = FindGlobalSymbol(&found, "util_checksum");
  ASSERT_NE(util, nullptr);
  std::string module = util->Module->Name;
  std::string upper = module;
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  Out->Type(QString::fromStdString("!uf " + upper));
  std::string file = DisasmFile();
  EXPECT_NE(file.find("Module " + module + "\r\n"), std::string::npos) << "names compare without regard to case";
  EXPECT_NE(file.find("<util_checksum>:"), std::string::npos);
  EXPECT_EQ(file.find("<main>:"), std::string::npos) << "only that module";
  EXPECT_EQ(Out->Take(), ">!uf " + upper + "\nDisassembling to Disasm.Txt\n" + module + "\nDone.\n");

  Out->Type("!uf nosuch.c");
  EXPECT_EQ(Out->Take(), ">!uf nosuch.c\nDisassembling to Disasm.Txt\nModule nosuch.c not found.\nDone.\n");
  EXPECT_EQ(DisasmFile(), "") << "the file is created, empty";

  // A file that cannot be created.
  std::remove(Work.File("Disasm.Txt").c_str());
  ASSERT_TRUE(QDir().mkdir(QString::fromStdString(Work.File("Disasm.Txt"))));
  Out->Type("!uf-");
  std::string shown = Out->Take();
  EXPECT_NE(shown.find("Disassembling to Disasm.Txt\nCannot open Disasm.Txt: 0x"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("Done."), std::string::npos);

  // A link planted under the name (the working folder may be a shared project's) is not
  // followed: the file it points at stays as it was. Nor is a pipe waited on.
  TempDir elsewhere;
  const std::string victim = elsewhere.Write("victim", "precious");
  ASSERT_TRUE(QDir().rmdir(QString::fromStdString(Work.File("Disasm.Txt"))));
  ASSERT_EQ(symlink(victim.c_str(), Work.File("Disasm.Txt").c_str()), 0);
  Out->Type("!uf-");
  shown = Out->Take();
  EXPECT_NE(shown.find("Cannot open Disasm.Txt: 0x"), std::string::npos) << shown;
  EXPECT_EQ(TempDir::Read(victim), "precious");
  std::remove(Work.File("Disasm.Txt").c_str());
  ASSERT_EQ(mkfifo(Work.File("Disasm.Txt").c_str(), 0600), 0);
  Out->Type("!uf-");
  EXPECT_NE(Out->Take().find("Cannot open Disasm.Txt: 0x"), std::string::npos);
}

TEST_F(DisasmTest, AnAreaOfTargetMemoryAsACodeBlock) {
  StartSample();
  SdbEndLoad();
  ConnectCortex();
  // 8 bytes of 16-bit instructions: four lines between the header and an empty line.
  Out->Type("!ur accumulate 8");
  std::vector<std::string> lines = SplitLines(DisasmFile());
  ASSERT_GE(lines.size(), 9u);
  EXPECT_EQ(lines[0], "==============================");
  EXPECT_EQ(lines[1], "Code block: 000001B4 8 bytes");
  EXPECT_EQ(lines[2], "==============================");
  EXPECT_EQ(lines[3], "");
  EXPECT_EQ(lines[8], "");
  EXPECT_EQ(lines.size(), 9u);
  std::map<uint32_t, std::string> expected =
      ObjdumpCode(RunTool(ZV_ARM_OBJDUMP, {"-d", SampleElf()}));
  for (int i = 0; i < 4; ++i) {
    const std::string& l = lines[size_t(4 + i)];
    uint32_t address = sample::kAccumulate + 2u * uint32_t(i);
    // The byte column is 16 wide: two bytes, then blanks.
    EXPECT_EQ(l.substr(4, 12), std::string(12, ' ')) << l;
    char hex[5];
    std::snprintf(hex, sizeof hex, "%c%c%c%c", l[2], l[3], l[0], l[1]);
    std::string code = hex;
    for (char& c : code) c = char(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(code, expected[address]) << l;
    char at[16];
    std::snprintf(at, sizeof at, " %08X ", address);
    EXPECT_EQ(l.substr(16, 10), at) << l;
    EXPECT_EQ(l.substr(26, 16), i == 0 ? "accumulate......" : "................") << l;
    EXPECT_NE(l.find("s=0 bk1="), std::string::npos) << "the successors of each step mode";
    EXPECT_NE(l.find("s=1 bk1="), std::string::npos) << l;
  }
}

// Address 0 is an address: "!ur 0 10" writes the area at 0 (the vector table), not every
// module; without a size every function is written.
TEST_F(DisasmTest, AnAreaAtAddressZeroIsAnArea) {
  StartSample();
  SdbEndLoad();
  ConnectCortex();
  Out->Type("!ur 0 10");
  std::vector<std::string> lines = SplitLines(DisasmFile());
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[1], "Code block: 00000000 16 bytes");
  EXPECT_LE(lines.size(), 4u + 8u + 1u) << "at most eight instructions of 16 bytes, and nothing else";
  Out->Type("!ur 0");
  EXPECT_EQ(DisasmFile().find("Code block:"), std::string::npos) << "every function, no area";
}

TEST_F(DisasmTest, EveryFunctionFromTheImageOrTheTarget) {
  // "!ur" without an area: every function; where the image lacks the bytes (a function
  // that runs from RAM) they are read from the target.
  StartCortex();
  ConnectCortex();
  LoadFixture("arm-gcc-c-dw4-O0.elf");
  const uint32_t ramCode = 0x20000010, loadedAt = 0x08000634, size = 52;  // util_ram_copy (.ramcode)
  std::vector<uint8_t> bytes(size);
  ASSERT_TRUE(SdbReadCode(1, loadedAt, bytes.data(), size));
  WithCortex([&](cm::CortexTarget& T) { T.Memory(pvsim::MemSpace::Swd).Load(ramCode, bytes); });
  Out->Type("!uf-");
  std::map<uint32_t, std::string> fromImage = ObjdumpCode(DisasmFile());
  Out->Type("!ur");
  std::map<uint32_t, std::string> withTarget = ObjdumpCode(DisasmFile());
  std::map<uint32_t, std::string> expected =
      ObjdumpCode(RunTool(ZV_ARM_OBJDUMP, {"-d", FixturePath("arm-gcc-c-dw4-O0.elf")}));
  int ramLines = 0;
  for (const auto& [address, code] : withTarget) {
    if (address < ramCode || address >= ramCode + size) {
      EXPECT_EQ(code, fromImage[address]) << std::hex << address << ": the image's bytes";
      continue;
    }
    EXPECT_EQ(code, expected[address]) << std::hex << address << ": the target's bytes";
    ++ramLines;
  }
  EXPECT_GT(ramLines, 10);
  for (const auto& [address, code] : fromImage) {
    if (address >= ramCode && address < ramCode + size) {
      EXPECT_EQ(code.substr(0, 4), "eeee") << std::hex << address;
    }
  }
}

TEST_F(DisasmTest, APageOfTheDisassemblyView) {
  StartSample();
  SdbEndLoad();
  ConnectCortex();
  uint32_t next = 0;
  std::vector<std::string> page = DisasmPage(1, sample::kMain, 25, &next);
  ASSERT_EQ(page.size(), 25u);
  EXPECT_EQ(page[0].substr(16, 27), " 000002C0 main............ ") << page[0];
  std::map<uint32_t, std::string> expected = ObjdumpCode(RunTool(ZV_ARM_OBJDUMP, {"-d", SampleElf()}));
  uint32_t address = sample::kMain;
  for (const std::string& line : page) {
    EXPECT_EQ(line[16], ' ') << "a 16-character byte column";
    int length = 0;
    while (length < 8 && line[size_t(2 * length)] != ' ') ++length;
    ASSERT_TRUE(length == 2 || length == 4) << line;
    char at[16];
    std::snprintf(at, sizeof at, "%08X", address);
    EXPECT_EQ(line.substr(17, 8), at) << line;
    address += uint32_t(length);
  }
  EXPECT_EQ(next, address);
  // The next page goes on where this one ended.
  std::vector<std::string> more = DisasmPage(1, next, 25, &next);
  char at[16];
  std::snprintf(at, sizeof at, "%08X", address);
  EXPECT_EQ(more[0].substr(17, 8), at);

  // The command opens a view with the first page; Space shows the next 25.
  QMdiArea area;
  SetFormArea(&area);
  Out->Type("u main");
  ASSERT_EQ(area.subWindowList().size(), 1);
  auto* form = qobject_cast<ZvViewForm*>(area.subWindowList()[0]->widget());
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->windowTitle(), "Disassembly from 2C0 (press space for more)");
  ASSERT_EQ(form->List->count(), 25);
  EXPECT_EQ(form->List->item(0)->text().toStdString(), page[0]);
  EXPECT_EQ(form->List->item(24)->text().toStdString(), page[24]);
  QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
  QCoreApplication::sendEvent(form->List, &space);
  ASSERT_EQ(form->List->count(), 25);
  EXPECT_EQ(form->List->item(0)->text().toStdString(), more[0]);
  // Without an address: from the CPU's PC.
  ResetTarget(kResetDebug, false);
  PollRunState(nullptr, 1);
  Out->Type("u");
  ASSERT_EQ(area.subWindowList().size(), 2);
  EXPECT_EQ(area.subWindowList()[1]->widget()->windowTitle(), "Disassembly from 100 (press space for more)");
  qDeleteAll(area.subWindowList());
  SetFormArea(nullptr);
}
}  // namespace
