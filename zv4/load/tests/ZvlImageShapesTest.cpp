// What a load leaves in the target, against gdb's own `load` on QEMU's microbit as the
// outside oracle: four program shapes (a constructor table in flash, a program linked to
// run from RAM with its initialised data at its load address, the usual data copied from
// flash at start, and thread-local data copied from flash beside its TLS segment), each loaded by gdb into QEMU and by the pipeline through the
// virtual probe into a flash area and plain memory. Both start from flash and RAM filled
// with 0xFF; afterwards the two memories are the same, byte for byte.
#include <sys/stat.h>

#include "FirmwareTestSupport.h"
#include "ZvlTestSupport.h"

namespace {

constexpr uint32_t kFlashBytes = 0x2000;  // of the flash compared, from 0
constexpr uint32_t kRamStart = 0x20000000, kRamBytes = 0x4000;

struct TargetMemoryImage {
  std::vector<uint8_t> Flash, Ram;
};

class ImageShapesTest : public LoadTest {
 protected:
  void SetUp() override {
    LoadTest::SetUp();
    EraseAll();
    AddFlash(0, 0x3FFFF, 1024);
  }

  // gdb-multiarch connected to a fresh microbit without a program: flash and RAM filled
  // with 0xFF (gdb's restore), the file loaded by gdb's load, both dumped. Out receives
  // gdb's output.
  TargetMemoryImage GdbLoad(const std::string& Elf, std::string* Out) {
    TargetMemoryImage image;
    const std::string gdb = FindTool("gdb-multiarch");
    if (gdb.empty()) {
      ADD_FAILURE() << "gdb-multiarch is needed (Debian package gdb-multiarch)";
      return image;
    }
    TempDir t;
    chmod(t.Path().c_str(), 0700);
    t.Write("ff-flash.bin", std::string(kFlashBytes, '\xFF'));
    t.Write("ff-ram.bin", std::string(kRamBytes, '\xFF'));
    QemuMachine qemu("microbit", "", t.Path());
    std::string error;
    if (!qemu.Start(&error)) {
      ADD_FAILURE() << error;
      return image;
    }
    char ranges[160];
    std::snprintf(ranges, sizeof ranges,
                  "dump binary memory %s/flash.bin 0 0x%X\ndump binary memory %s/ram.bin 0x%X 0x%X\n",
                  t.Path().c_str(), kFlashBytes, t.Path().c_str(), kRamStart, kRamStart + kRamBytes);
    char restore[160];
    std::snprintf(restore, sizeof restore, "restore %s/ff-flash.bin binary 0\nrestore %s/ff-ram.bin binary 0x%X\n",
                  t.Path().c_str(), t.Path().c_str(), kRamStart);
    const std::string script = t.Write("load.gdb", "set pagination off\nset confirm off\ntarget remote " +
                                                       qemu.Socket() + "\n" + restore + "load\n" + ranges +
                                                       "echo @@END\\n\n");
    const ToolRun run = RunTool(gdb, {"-nx", "-batch", "-x", script, Elf}, 60000);
    qemu.Stop();
    *Out = run.Output;
    EXPECT_TRUE(run.Finished) << run.Output;
    EXPECT_NE(run.Output.find("@@END"), std::string::npos) << run.Output;
    image.Flash = ReadFileBytes(t.File("flash.bin"));
    image.Ram = ReadFileBytes(t.File("ram.bin"));
    return image;
  }
};

// A copy of the ELF file without its section table (e_shoff, e_shnum and e_shstrndx 0), as
// some build flows emit: the program headers alone say what is loaded. Neither gdb nor
// objcopy reads such a file; what they load of the file it came from is the oracle.
std::string WithoutSectionTable(const std::string& Elf, TempDir& Folder) {
  std::vector<uint8_t> bytes = ReadFileBytes(Elf);
  if (bytes.size() < 52) return "";
  std::fill(bytes.begin() + 32, bytes.begin() + 36, 0);
  std::fill(bytes.begin() + 46, bytes.begin() + 52, 0);
  return Folder.Write("no-sections.elf", std::string(bytes.begin(), bytes.end()));
}

TEST_F(ImageShapesTest, ALoadLeavesTheTargetAsGdbsLoadDoes) {
  const struct {
    const char* File;
    const char* Shape;
    const char* Section;  // a writable section that gdb loads where it runs ("" for none)
  } cases[] = {
      {"firmware/loadshapes/ctor-flash.elf", "a constructor table in flash", ".init_array"},
      {"firmware/loadshapes/ctor-ram.elf", "initialised data at its load address", ".data"},
      {"firmware/sample/microbit/sample.elf", "initialised data copied from flash", ""},
      // Its thread-local segment names the load image of .tdata once more: loaded once.
      {"firmware/loadshapes/tls.elf", "thread-local data copied from flash", ".tdata"},
  };
  TempDir stripped;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.File) + ": " + c.Shape);
    const std::string elf = SourceDir() + "/" + c.File;
    std::string said;
    const TargetMemoryImage oracle = GdbLoad(elf, &said);
    ASSERT_EQ(oracle.Flash.size(), kFlashBytes) << said;
    ASSERT_EQ(oracle.Ram.size(), kRamBytes) << said;
    EXPECT_TRUE(oracle.Flash != std::vector<uint8_t>(kFlashBytes, 0xFF) || oracle.Ram != std::vector<uint8_t>(kRamBytes, 0xFF))
        << "gdb loaded nothing\n" << said;
    if (*c.Section) EXPECT_NE(said.find(std::string("Loading section ") + c.Section + ","), std::string::npos) << said;

    // The file itself, and the same file without its section table.
    for (const std::string& loaded : {elf, WithoutSectionTable(elf, stripped)}) {
      SCOPED_TRACE(loaded);
      Poke(0, std::vector<uint8_t>(kFlashBytes, 0xFF));
      Poke(kRamStart, std::vector<uint8_t>(kRamBytes, 0xFF));
      SetFile(0, loaded, kLoadCode | kLoadWrite | kLoadVerify);
      Capture->Clear();
      ASSERT_TRUE(Load()) << Output();
      EXPECT_EQ(Output().find("error"), std::string::npos) << Output();
      EXPECT_EQ(Peek(0, kFlashBytes), oracle.Flash) << "the flash differs from gdb's";
      EXPECT_EQ(Peek(kRamStart, kRamBytes), oracle.Ram) << "the RAM differs from gdb's";
    }
  }
}

// The committed fixtures are what their sources and build script make.
TEST(LoadShapeFixtures, CommittedElfFilesAreBuiltFromTheSources) {
  if (FindTool("arm-none-eabi-g++").empty()) GTEST_SKIP() << "arm-none-eabi-g++ is not installed";
  TempDir temp;
  const std::string folder = SourceDir() + "/firmware/loadshapes";
  const ToolRun run = RunTool("/bin/bash", {folder + "/build.sh", temp.Path()}, 120000);
  ASSERT_TRUE(run.Finished && run.ExitCode == 0) << run.Output;
  for (const char* elf : {"ctor-flash.elf", "ctor-ram.elf", "tls.elf"})
    EXPECT_EQ(ReadFileBytes(temp.File(elf)), ReadFileBytes(folder + "/" + elf))
        << elf << " is out of date: run firmware/loadshapes/build.sh";
}

}  // namespace
