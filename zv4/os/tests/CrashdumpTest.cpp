// Crash dumps without a probe: the loader's table of damaged files, the reads of the
// offline target across and between sections, the writer's sections, its checked writes
// and refused areas, and the "Save Crashdump" dialog headless.
#include <sys/resource.h>

#include <QApplication>
#include <QDir>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTreeWidget>
#include <algorithm>
#include <csignal>
#include <fstream>
#include <memory>
#include <vector>

#include "CrashdumpWriter.h"
#include "OsTestSupport.h"
#include "PlantedNames.h"
#include "ZvPrint.h"
#include "ZvProjectWrite.h"
#include "SaveDumpWindow.h"
#include "ZvMain.h"

namespace {

std::vector<uint8_t> Pattern(size_t Size, uint8_t Seed) {
  std::vector<uint8_t> d(Size);
  for (size_t i = 0; i < Size; ++i) d[i] = uint8_t(Seed + i * 7 + (i >> 8));
  return d;
}

std::vector<uint8_t> Read(int32_t Space, uint32_t Address, uint32_t Length) {
  std::vector<uint8_t> out(Length);
  (void)ReadCrashdumpMemory(Space, Address, out.data(), Length);  // the callers compare every byte, the fill too
  return out;
}

struct Damaged {
  const char* Name;
  std::vector<uint8_t> Bytes;
  const char* Message;
};

std::vector<uint8_t> Header() { return DumpBuilder().Bytes; }

std::vector<uint8_t> With(std::vector<uint8_t> Bytes, std::initializer_list<uint32_t> Words, size_t Pad = 0) {
  for (uint32_t w : Words) {
    uint8_t b[4];
    PutLe32(b, w);
    Bytes.insert(Bytes.end(), b, b + 4);
  }
  Bytes.resize(Bytes.size() + Pad, 0);
  return Bytes;
}

TEST_F(OfflineTarget, DamagedDumpsAreRefusedWithTheirReason) {
  DumpBuilder good;
  good.Section(kDumpMemory, 1, kRam, Pattern(64, 1));
  std::vector<uint8_t> truncated = good.Bytes;
  truncated.resize(truncated.size() - 10);
  std::vector<uint8_t> magic = good.Bytes;
  magic[3] = 'X';
  // Two sections that give other bytes for the same addresses: which would be the dump's?
  DumpBuilder twice;
  twice.Section(kDumpMemory, 1, kRam, Pattern(64, 1)).Section(kDumpMemory, 1, kRam + 32, Pattern(64, 2));
  DumpBuilder samePlace;
  samePlace.Section(kDumpMemory, 1, kRam, std::vector<uint8_t>(16, 0x11))
      .Section(kDumpMemory, 1, kRam, std::vector<uint8_t>(16, 0x22));
  DumpBuilder inside;
  std::vector<uint8_t> outer = Pattern(64, 1), inner(outer.begin() + 8, outer.begin() + 24);
  inner[15] ^= 1;
  inside.Section(kDumpMemory, 1, kRam, outer).Section(kDumpMemory, 1, kRam + 8, inner);
  const std::vector<Damaged> table = {
      {"truncated", truncated, "runs past the end of the file"},
      {"size 0", With(Header(), {0, 3, 1, kRam}, 32), "has the size 0 (at least 16)"},
      {"size 8", With(Header(), {8, 3, 1, kRam}, 32), "has the size 8 (at least 16)"},
      {"wrong magic", magic, "is not a valid crashdump file.\n"},
      {"text file", {'h', 'e', 'l', 'l', 'o', '\n'}, "is not a valid crashdump file.\n"},
      {"the magic alone", {'Z', 'V', 'D', 'M'}, "the file ends inside the header (4 of 8 bytes)"},
      {"a cut header", {'Z', 'V', 'D', 'M', 0, 1}, "the file ends inside the header (6 of 8 bytes)"},
      {"huge size", With(Header(), {0xFFFFFFF0u, 3, 1, kRam}, 64), "runs past the end of the file"},
      {"overlapping sections", twice.Bytes, "the memory sections at offsets 0x8 and 0x58 give other bytes at 0x20000020"},
      {"two sections for one place", samePlace.Bytes,
       "the memory sections at offsets 0x8 and 0x28 give other bytes at 0x20000000"},
      {"a section inside another", inside.Bytes,
       "the memory sections at offsets 0x8 and 0x58 give other bytes at 0x20000017"},
  };
  for (const Damaged& d : table) {
    Output.Clear();
    const std::string path = Files.Write("bad.zvd", std::string(d.Bytes.begin(), d.Bytes.end()));
    EXPECT_FALSE(LoadCrashdumpFile(path.c_str())) << d.Name;
    EXPECT_FALSE(CrashdumpLoaded()) << d.Name;
    EXPECT_NE(Output.Text().find("\"" + path + "\" is not a valid crashdump file"), std::string::npos)
        << d.Name << ": " << Output.Text();
    EXPECT_NE(Output.Text().find(d.Message), std::string::npos) << d.Name << ": " << Output.Text();
  }
  Output.Clear();
  EXPECT_FALSE(LoadCrashdumpFile(Files.File("missing.zvd").c_str()));
  EXPECT_EQ(Output.Text().rfind("Cannot open \"" + Files.File("missing.zvd") + "\": 0x2=", 0), 0u) << Output.Text();
}

// Sections that are not whole: what is whole of them loads, and one line says what did not.
TEST_F(OfflineTarget, PartialSectionsLoadWhatIsWholeAndSayTheRestInOneLine) {
  std::vector<uint8_t> bytes = With(Header(), {16 + 10, 1, 0, 0, 0x11111111, 0x22222222}, 2);  // 2.5 registers
  bytes = With(bytes, {16 + 12, 2, 0, 0, 7, 0x77777777, 9});                                   // 1.5 pairs
  bytes = With(bytes, {16 + 32, 3, 1, 0xFFFFFFF0u});                                           // 16 bytes too many
  for (uint32_t i = 0; i < 8; ++i) bytes = With(bytes, {0xA0A0A0A0u + i});
  const std::string path = Files.Write("partial.zvd", std::string(bytes.begin(), bytes.end()));
  Output.Clear();
  ASSERT_TRUE(LoadCrashdumpFile(path.c_str())) << Output.Text();
  EXPECT_TRUE(CrashdumpLoaded());
  EXPECT_EQ(Output.Text(), "\"" + path +
                               "\": not all of the crashdump was loaded: the CPU register section at offset 0x8 holds 10 "
                               "bytes, its last 2 are not a whole register; the SDI+ register section at offset 0x22 "
                               "holds 12 bytes, its last 4 are not a whole pair; the memory section at offset 0x3E "
                               "(0xFFFFFFF0, 0x20 bytes) ends past the address space, its last 0x10 bytes are not used.\n");
  EXPECT_EQ(DumpReadCpuRegister(1), 0x22222222u);
  Output.Clear();
  EXPECT_EQ(DumpReadCpuRegister(2), 0u) << "the half register is not one";
  EXPECT_EQ(Output.Text(), "The crashdump holds no register 2 (2 registers saved); it reads as 0.\n");
  EXPECT_EQ(DumpReadSdiReg(7), 0x77777777u);
  EXPECT_EQ(DumpReadSdiReg(9), 0u);
  ASSERT_EQ(Crashdump.Sections.size(), 1u);
  EXPECT_EQ(Crashdump.Sections[0].Data.size(), 16u);
  std::vector<uint8_t> top(16);
  for (uint32_t i = 0; i < 4; ++i) PutLe32(top.data() + 4 * i, 0xA0A0A0A0u + i);
  EXPECT_EQ(Read(1, 0xFFFFFFF0u, 16), top);

  // A whole dump says nothing.
  DumpBuilder whole;
  whole.Registers({1, 2}).Section(kDumpMemory, 1, kRam, Pattern(32, 4));
  Output.Clear();
  ASSERT_TRUE(LoadDump(whole));
  EXPECT_EQ(Output.Text().find("not all of the crashdump"), std::string::npos) << Output.Text();
}

TEST_F(OfflineTarget, ReadsJoinSectionsAndTakeHolesFromTheImageOrFill) {
  const std::vector<uint8_t> ram = Pattern(3 * 4096, 3), scs = Pattern(32, 90);
  DumpBuilder d;
  // Out of order in the file; sections that overlap with the same bytes (joined into
  // one); a last section of a header alone that is not looked at.
  d.Section(kDumpMemory, 1, 0xE000E000, scs);
  for (int i = 2; i >= 0; --i)
    d.Section(kDumpMemory, 1, kRam + 0x1000 * i, std::vector<uint8_t>(ram.begin() + 0x1000 * i, ram.begin() + 0x1000 * (i + 1)));
  d.Section(kDumpMemory, 1, 0x20008008, std::vector<uint8_t>(8, 0x22));
  d.Section(kDumpMemory, 1, 0x20008000, std::vector<uint8_t>(16, 0x22));
  d.Registers({1, 2, 3}).Registers(std::vector<uint32_t>(21, 7));
  std::vector<uint8_t> bytes = With(d.Bytes, {16, 1, 0, 0});
  const std::string path = Files.Write("ok.zvd", std::string(bytes.begin(), bytes.end()));
  ASSERT_TRUE(LoadCrashdumpFile(path.c_str())) << Output.Text();
  ASSERT_EQ(Crashdump.Sections.size(), 5u);
  EXPECT_EQ(Crashdump.Sections.front().Address, kRam);
  EXPECT_EQ(Crashdump.Sections.back().Address, 0xE000E000u);

  EXPECT_EQ(Read(1, kRam + 0xFF0, 0x2000), std::vector<uint8_t>(ram.begin() + 0xFF0, ram.begin() + 0x2FF0))
      << "across two section borders";
  EXPECT_EQ(Read(1, 0xE000E010, 16), std::vector<uint8_t>(scs.begin() + 16, scs.end()));
  EXPECT_EQ(Read(1, 0x20008000, 16), std::vector<uint8_t>(16, 0x22)) << "two sections joined";
  // From the last RAM byte into the hole: the hole is not in the ELF image, so it is
  // unread (0xEE, and the read says so); the section after the hole is read all the same.
  std::vector<uint8_t> tail(0x5010);
  EXPECT_FALSE(ReadCrashdumpMemory(1, kRam + 0x2FFF, tail.data(), 0x5010));
  EXPECT_EQ(tail[0], ram[0x2FFF]);
  EXPECT_EQ(std::vector<uint8_t>(tail.begin() + 1, tail.end() - 15), std::vector<uint8_t>(0x5000, 0xEE));
  EXPECT_EQ(std::vector<uint8_t>(tail.end() - 15, tail.end()), std::vector<uint8_t>(15, 0x22));
  std::vector<uint8_t> held(0x2000);
  EXPECT_TRUE(ReadCrashdumpMemory(1, kRam + 0xFF0, held.data(), 0x2000)) << "all of it in the dump";
  // Code between the sections comes from the loaded program image.
  uint8_t image[8] = {}, dumped[8] = {};
  ASSERT_TRUE(SdbReadCode(1, Address("OsTick"), image, 8));
  EXPECT_TRUE(ReadCrashdumpMemory(1, Address("OsTick"), dumped, 8));
  EXPECT_EQ(0, std::memcmp(image, dumped, 8));
  // Registers: the later of two CPU sections; an index past its data reads 0, said once.
  EXPECT_EQ(DumpReadCpuRegister(2), 7u);
  Output.Clear();
  EXPECT_EQ(DumpReadCpuRegister(21), 0u);
  EXPECT_EQ(DumpReadCpuRegister(40), 0u);
  EXPECT_EQ(Output.Text(), "The crashdump holds no register 21 (21 registers saved); it reads as 0.\n");
  EXPECT_EQ(DumpReadCpuRegister(-1), 0u);
  // A load that wrote the image elsewhere (relocated into space 6) leaves the program
  // where it runs: the code between the sections is the same.
  const uint32_t tick = Address("OsTick");
  SdbTerminate();
  SdbInit();
  ASSERT_EQ(SdbLoadFile(OSFIXTURE_ELF, kFmtElf, kSdbLoadCode | kSdbLoadSymbols, nullptr, 6, 0x10000), 0);
  SdbEndLoad();
  ASSERT_FALSE(SdbReadCode(1, tick, dumped, 8)) << "written elsewhere";
  EXPECT_TRUE(ReadCrashdumpMemory(1, tick, dumped, 8));
  EXPECT_EQ(0, std::memcmp(image, dumped, 8));
}

TEST_F(OfflineTarget, OfflineTargetAnswersRegistersAndMemoryThroughTheModules) {
  Put("VtSecondCount", 0x12345678, 4);
  std::vector<uint32_t> regs(21);
  for (uint32_t i = 0; i < 21; ++i) regs[i] = 0x100 * i + 1;
  regs[15] = Address("OsCheckpoint");
  DumpBuilder d;
  d.Registers(regs).Section(kDumpMemory, 1, kRam, Ram);
  d.Section(kDumpSdiRegisters, 0, 0, {4, 0, 0, 0, 0x44, 0x33, 0x22, 0x11});
  ASSERT_TRUE(LoadDump(d)) << Output.Text();
  EXPECT_NE(Output.Text().find("Crashdump mode."), std::string::npos);
  EXPECT_FALSE(ProbeLibraryBound()) << "no probe is opened";
  EXPECT_EQ(CpuHooks.CpuReadPc(), regs[15]);
  for (int r : {0, 7, 13, 14, 16, 20}) EXPECT_EQ(CpuHooks.CpuReadRegister(r), regs[size_t(r)]) << r;
  EXPECT_EQ(ReadTarget32(1, Address("VtSecondCount")), 0x12345678u);
  EXPECT_EQ(DumpReadSdiReg(4), 0x11223344u);
  EXPECT_EQ(DumpReadSdiReg(5), 0u);
  // Writes change nothing and say so.
  EXPECT_FALSE(WriteTarget32(1, Address("VtSecondCount"), 1));
  EXPECT_EQ(ReadTarget32(1, Address("VtSecondCount")), 0x12345678u);
}

// A dump without a CPU register section: every register reads as 0 through the CPU
// module, as a register past a short section does, and one line says so once.
TEST_F(OfflineTarget, ADumpWithoutRegistersSaysSoOnceWhenARegisterIsRead) {
  DumpBuilder d;
  d.Section(kDumpMemory, 1, kRam, Ram);
  ASSERT_TRUE(LoadDump(d)) << Output.Text();
  Output.Clear();
  EXPECT_EQ(CpuHooks.CpuReadPc(), 0u);
  for (int r : {0, 13, 14}) EXPECT_EQ(CpuHooks.CpuReadRegister(r), 0u) << r;
  const std::string said = Output.Text();
  EXPECT_NE(said.find("The crashdump holds no register "), std::string::npos) << said;
  EXPECT_NE(said.find(" (no CPU registers saved); it reads as 0, as every register does.\n"), std::string::npos)
      << said;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
}

// What the dump does not hold (nor the loaded images) is no memory of the target: a read of
// it through either module that reads dumps fails (the views mark such bytes unread), where
// it showed 0xEE as data; bytes the dump holds read as before.
TEST_F(OfflineTarget, MemoryTheDumpDoesNotHoldIsUnreadThroughEitherModule) {
  const struct {
    const char* Name;
    uint32_t Module, Cpu;
  } kModules[] = {{"SWD", kModuleSwd, kCpuCortexM}, {"SDI+", kModuleSdi, kCpuCr16c}};
  const struct {
    uint32_t Address, Length;
    bool Read;
  } kReads[] = {
      {0x10000, 0x100, true},   // the dump's section, whole
      {0x100F8, 8, true},       // its last bytes
      {0x20000, 0x10, false},   // "v 20000 10": nothing holds it
      {0x100F8, 0x10, false},   // past the section's end
      {0xFFF8, 0x10, false},    // before its start (nothing of the image there)
  };
  DumpBuilder d;
  d.Registers(std::vector<uint32_t>(21, 0)).Section(kDumpMemory, 1, 0x10000, Pattern(0x100, 9));
  for (const auto& m : kModules) {
    ZvConfig.DebugModule = m.Module;
    ZvConfig.Cpu = m.Cpu;
    ASSERT_TRUE(LoadDump(d)) << m.Name << Output.Text();
    for (const auto& r : kReads) {
      std::vector<uint8_t> bytes(r.Length);
      EXPECT_EQ(ReadTargetMemoryChecked(1, r.Address, bytes.data(), r.Length), r.Read)
          << m.Name << " " << std::hex << r.Address;
    }
    std::vector<uint8_t> whole(0x100);
    ASSERT_TRUE(ReadTargetMemoryChecked(1, 0x10000, whole.data(), 0x100));
    EXPECT_EQ(whole, Pattern(0x100, 9)) << m.Name;
    DisconnectTarget();
    ResetCrashdump();
  }
}

// A write into a dump, through either module that reads dumps, fails and leaves the dump's
// bytes as they were: no writer may report a success that changed nothing.
TEST_F(OfflineTarget, WritesIntoTheDumpFailThroughEitherModule) {
  struct Case {
    const char* Name;
    uint32_t Module, Cpu;
  };
  const Case kCases[] = {{"SWD", kModuleSwd, kCpuCortexM}, {"SDI+", kModuleSdi, kCpuCr16c}};
  for (const Case& c : kCases) {
    ZvConfig.DebugModule = c.Module;
    ZvConfig.Cpu = c.Cpu;
    Put(kRam + 0x10, 0xA5C3, 2);
    ASSERT_TRUE(LoadDump(RamDump())) << c.Name << Output.Text();
    const uint8_t Bytes[2] = {0x11, 0x22};
    EXPECT_FALSE(WriteTargetMemory(1, kRam + 0x10, Bytes, 2)) << c.Name;
    EXPECT_FALSE(WriteTarget8(1, kRam + 0x11, 0x33)) << c.Name;
    EXPECT_EQ(ReadTarget16(1, kRam + 0x10), 0xA5C3u) << c.Name;
    DisconnectTarget();
    ResetCrashdump();
  }
}

// ---- the writer

CrashdumpImage ReadBack(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  CrashdumpImage image;
  std::string error;
  EXPECT_TRUE(ParseCrashdump(bytes.data(), bytes.size(), &image, &error)) << error;
  return image;
}

bool RunJob(CrashdumpJob& Job) {
  for (int i = 0; i < 1000; ++i) {
    const CrashdumpJob::StepResult r = Job.RunStep();
    if (r != CrashdumpJob::kMore) return r == CrashdumpJob::kDone;
  }
  return false;
}

TEST_F(OfflineTarget, WriterSplitsAreasIntoSectionsOf4096Bytes) {
  Ram = Pattern(0x3000, 5);
  ASSERT_TRUE(LoadDump(RamDump(Address("OsTick"))));
  CrashdumpJob job;
  const std::string path = Files.File("out.zvd");
  ASSERT_TRUE(job.Start(path, {DumpArea{"Empty", {1, 0x1000}, 0}, DumpArea{"RAM", {1, kRam + 0x10}, 10000}}));
  ASSERT_TRUE(RunJob(job)) << job.Error();
  EXPECT_EQ(job.Done(), 10000u);
  const CrashdumpImage image = ReadBack(path);
  ASSERT_TRUE(image.HasCpu);
  EXPECT_EQ(image.Cpu.Data.size(), 84u);
  EXPECT_EQ(GetLe32(image.Cpu.Data.data() + 60), Address("OsTick")) << "register 15, the PC";
  EXPECT_FALSE(image.HasSdi) << "no SDI+ registers over SWD";
  ASSERT_EQ(image.Sections.size(), 4u);
  EXPECT_EQ(image.Sections[0].Address, 0x1000u);
  EXPECT_TRUE(image.Sections[0].Data.empty()) << "an area of size 0 gives one empty section";
  const uint32_t sizes[] = {4096, 4096, 1808};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(image.Sections[size_t(i + 1)].Address, kRam + 0x10 + 0x1000u * uint32_t(i));
    EXPECT_EQ(image.Sections[size_t(i + 1)].Data.size(), sizes[i]);
  }
  EXPECT_EQ(std::vector<uint8_t>(image.Sections[3].Data.begin(), image.Sections[3].Data.end()),
            std::vector<uint8_t>(Ram.begin() + 0x2010, Ram.begin() + 0x2010 + 1808));

  // Without the CPU module's register block the file holds the header and memory only.
  CpuHooks.CpuSaveRegisters = nullptr;
  CrashdumpJob bare;
  ASSERT_TRUE(bare.Start(path, {DumpArea{"RAM", {1, kRam}, 16}}));
  ASSERT_TRUE(RunJob(bare));
  const CrashdumpImage plain = ReadBack(path);
  EXPECT_FALSE(plain.HasCpu);
  EXPECT_EQ(plain.Sections.size(), 1u);
}

TEST_F(OfflineTarget, WriterRefusesAreasEndingBelowTheirStartAndReportsWriteErrors) {
  ASSERT_TRUE(LoadDump(RamDump()));
  CrashdumpJob job;
  EXPECT_FALSE(job.Start(Files.File("x.zvd"), {DumpArea{"Top", {1, 0xFFFFF000u}, 0x2000}}));
  EXPECT_NE(job.Error().find("Area Top: the end lies below the start"), std::string::npos) << job.Error();
  EXPECT_TRUE(CheckDumpArea(DumpArea{"Last", {1, 0xFFFFF000u}, 0x1000}, nullptr));

  CrashdumpJob create;
  EXPECT_FALSE(create.Start("/nonexistent-folder/x.zvd", {DumpArea{"RAM", {1, kRam}, 16}}));
  EXPECT_EQ(create.Error().rfind("Cannot create /nonexistent-folder/x.zvd: ", 0), 0u) << create.Error();

  // A device is no file to write a dump into: refused at once.
  CrashdumpJob device;
  EXPECT_FALSE(device.Start("/dev/full", {DumpArea{"RAM", {1, kRam}, 16}}));
  EXPECT_EQ(device.Error().rfind("Cannot create /dev/full: ", 0), 0u) << device.Error();

  // A file that cannot grow (the process's file size limit stands in for a full disk):
  // the writes fail and the job says so instead of reporting success; no file is left.
  const std::string path = Files.File("full.zvd");
  CrashdumpJob full;
  ASSERT_TRUE(full.Start(path, {DumpArea{"RAM", {1, kRam}, 0x3000}}));
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  const rlimit small{4096, old.rlim_max};
  void (*previous)(int) = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  CrashdumpJob::StepResult r = CrashdumpJob::kMore;
  for (int i = 0; i < 100 && r == CrashdumpJob::kMore; ++i) r = full.RunStep();
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, previous);
  EXPECT_EQ(r, CrashdumpJob::kFailed);
  EXPECT_EQ(full.Error().rfind("Cannot write " + path + ": ", 0), 0u) << full.Error();
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(path)));
}

TEST_F(OfflineTarget, SaveDialogEditsAreasAndWritesTheDumpStepByStep) {
  ASSERT_TRUE(LoadDump(RamDump()));
  ZvConfig.DumpAreas.clear();
  ZvConfig.DumpSaveFile.clear();
  {
    auto* dialog = new ZvSaveDumpWindow(nullptr);
    EXPECT_EQ(dialog->Tree->topLevelItemCount(), 0) << "no chip: no default areas";
    EXPECT_FALSE(dialog->StartButton->isEnabled());
    dialog->FileEdit->setText("  my   crash dump ");
    EXPECT_EQ(ZvConfig.DumpSaveFile, "my_crash_dump");
    EXPECT_EQ(dialog->FileEdit->text(), "my_crash_dump");
    dialog->CommitCell(0, 0, "F000");  // a new row
    dialog->CommitCell(0, 1, "FFFF");
    EXPECT_EQ(ZvConfig.DumpAreas.front().Size, 0x1000u);
    dialog->CommitCell(0, 1, "E000");
    EXPECT_EQ(ZvConfig.DumpAreas.front().Size, 0x1000u) << "an end below the start is refused";
    EXPECT_EQ(dialog->ProgressLabel->text(), "End 0xE000 lies below the start 0xF000.");
    EXPECT_EQ(dialog->Tree->topLevelItem(0)->text(1), "FFFF");
    dialog->CommitCell(0, 0, "20000000");
    dialog->CommitCell(0, 2, "1800");
    dialog->CommitCell(0, 3, "RAM");
    EXPECT_EQ(dialog->Tree->topLevelItem(0)->text(0), "20000000");
    EXPECT_EQ(dialog->Tree->topLevelItem(0)->text(2), "1800");
    EXPECT_TRUE(dialog->StartButton->isEnabled());
    // A bound that is no number is refused in the progress line; the area keeps what it had
    // (never 0, never the low bits of a number past 32 bits); a new row is not made of one.
    for (const auto& [column, typed] : std::vector<std::pair<int, QString>>{
             {0, "1x2"}, {1, "2x"}, {2, "123456789"}, {0, "0x0x10"}, {2, ""}}) {
      SCOPED_TRACE(typed.toStdString());
      dialog->CommitCell(0, column, typed);
      EXPECT_EQ(ZvConfig.DumpAreas.front().Start.Value, 0x20000000u);
      EXPECT_EQ(ZvConfig.DumpAreas.front().Size, 0x1800u);
      EXPECT_EQ(dialog->ProgressLabel->text(),
                "\"" + typed + "\" is no hexadecimal number from 0 to FFFFFFFF; the area is left as it was.");
    }
    dialog->CommitCell(1, 0, "4x");
    EXPECT_EQ(ZvConfig.DumpAreas.size(), 1u);
    dialog->CommitCell(0, 2, " 0x1800 ");  // the same size, with its prefix and blanks around
    EXPECT_EQ(ZvConfig.DumpAreas.front().Size, 0x1800u);
    EXPECT_EQ(dialog->ProgressLabel->text(), "-");
    dialog->close();
  }
  // The project folder holds the dump its Zv4.ini names.
  struct Cwd {
    QString Old = QDir::currentPath();
    ~Cwd() { QDir::setCurrent(Old); }
  } cwd;
  ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(Files.Path())));
  ZvConfig.DumpSaveFile = Files.File("saved");
  auto* dialog = new ZvSaveDumpWindow(nullptr);
  QPointer<ZvSaveDumpWindow> alive(dialog);
  dialog->StartButton->click();
  EXPECT_EQ(ZvConfig.DumpSaveFile, Files.File("saved") + ".zvd") << "no extension: .zvd added";
  EXPECT_FALSE(dialog->StartButton->isEnabled());
  ASSERT_TRUE(RunEventsUntil([&] { return alive.isNull(); }, 10000)) << "the dialog closes when done";
  // The area's last 0x800 bytes lie past what the loaded dump holds: they could not be
  // read, so the new dump leaves them out (a reader finds them unread, not as the fill).
  const CrashdumpImage image = ReadBack(Files.File("saved.zvd"));
  ASSERT_EQ(image.Sections.size(), 1u);
  EXPECT_EQ(image.Sections[0].Address, kRam);
  EXPECT_EQ(std::vector<uint8_t>(image.Sections[0].Data.begin(), image.Sections[0].Data.end()), Ram);
  EXPECT_NE(Output.Text().find("2048 bytes could not be read and are not in the dump."), std::string::npos) << Output.Text();

  // A project's "[Dump] SaveFile" may name any file of the user's: one outside the project
  // folder, existing or new, is written only when the user says so; answered No, nothing
  // changes.
  TempDir elsewhere;
  const std::string victim = elsewhere.Write("victim.zvd", "precious");
  static std::vector<QString> asked;
  asked.clear();
  auto* const previous = AskReplaceOutsideProject;
  AskReplaceOutsideProject = [](const char*, const ZvQuestion& Question) {
    asked.push_back(Question.Line());
    return false;
  };
  for (const std::string& named : {victim, elsewhere.File("new.zvd")}) {
    ZvConfig.DumpSaveFile = named;
    auto* refused = new ZvSaveDumpWindow(nullptr);
    refused->StartButton->click();
    EXPECT_EQ(refused->ProgressLabel->text(), "Not saved: the file was left as it is.");
    EXPECT_TRUE(refused->StartButton->isEnabled());
    refused->close();
  }
  AskReplaceOutsideProject = previous;
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_TRUE(asked[0].endsWith("Replace it?")) << asked[0].toStdString();
  EXPECT_TRUE(asked[1].endsWith("Create it?")) << asked[1].toStdString();
  EXPECT_EQ(TempDir::Read(victim), "precious");
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(elsewhere.File("new.zvd"))));
  ZvConfig.DumpAreas.clear();
}

// Answers the next modal file dialog: accepts File, or cancels when File is empty.
void AnswerFileDialog(const QString& File) {
  auto* timer = new QTimer;
  auto ticks = std::make_shared<int>(0);
  QObject::connect(timer, &QTimer::timeout, [timer, File, ticks] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dialog || !dialog->isVisible()) return;
    if (!File.isEmpty()) {
      // done() rather than accept(): the dialog's own check of the name may run before
      // its folder model has read the folder; until the name is taken, the next tick.
      // The name as a user types it: the folder model is not asked.
      if (auto* name = dialog->findChild<QLineEdit*>("fileNameEdit")) name->setText(File);
      if (!dialog->selectedFiles().contains(File) && ++*ticks < 250) return;
    }
    timer->stop();
    timer->deleteLater();
    static_cast<QDialog*>(dialog)->done(File.isEmpty() ? QDialog::Rejected : QDialog::Accepted);
  });
  timer->start(20);
}

TEST_F(OfflineTarget, LoadCrashdumpChoosesAFileAndRestartsWithIt) {
  RestartDumpPath[0] = 0;
  ZvConfig.DumpLoadFile.clear();
  AnswerFileDialog("");
  ChooseCrashdumpAndRestart();
  EXPECT_EQ(RestartDumpPath[0], 0) << "cancelled: Zv4 runs on unchanged";
  EXPECT_TRUE(ZvConfig.DumpLoadFile.empty());

  const std::string dump = Files.Write("chosen.zvd", "ZVDM");
  AnswerFileDialog(QString::fromStdString(dump));
  ChooseCrashdumpAndRestart();
  EXPECT_STREQ(RestartDumpPath, dump.c_str()) << "the restart passes it with -zvd=";
  EXPECT_EQ(ZvConfig.DumpLoadFile, dump);
  RestartDumpPath[0] = 0;
}

}  // namespace

// The crash dump in the table of planted names: the file the "Save Crashdump" dialog
// names is written as a new file, never through a link, a pipe or another name's file.
TEST(PlantedNames, TheCrashDump) {
  planted::ExpectNoWriteThroughPlantedNames({{"a crash dump", "crash.zvd", [](const std::string& Folder) {
                                                ScopedPrintCapture printed;
                                                CrashdumpFile file;
                                                std::string said;
                                                if (!file.Create(Folder + "/crash.zvd"))
                                                  said = file.Error() + "\n";
                                                else if (!file.WriteHeader() || !file.Close())
                                                  said = file.Error() + "\n";
                                                return said + printed.Text();
                                              }}});
}
