// The memory window and the memory tools against the live target (QEMU with the sample
// firmware behind pvsim), each checked by an outside tool on the same bytes read by gdb on
// a second QEMU: the window's rows against xxd and od, the pattern search against
// grep -obUaP, saved files against gdb's dump and objcopy, the load and the RAM test
// against reads of the target.
#include <QLabel>
#include <QMdiArea>
#include <QPushButton>
#include <QTreeWidget>
#include <cstdlib>

#include "FrameTestApp.h"

namespace {
const bool kMemoryToolsLiveTestApp = [] {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  FrameTestApp();
  return true;
}();
}  // namespace

#include <bitset>
#include <set>
#include <fstream>
#include <random>
#include <sstream>

#include "FindPattern.h"
#include "FindPatternWindow.h"
#include "LiveQemuTarget.h"
#include "LoadMemory.h"
#include "MemoryWindow.h"
#include "PcSampling.h"
#include "RamTest.h"
#include "PlantedNames.h"
#include "SaveMemory.h"
#include "ZvPrint.h"
#include "ZvForms.h"
#include "ZvHelpers.h"
#include "ZvRegistry.h"

namespace {

constexpr uint32_t kRam = 0x20000000;

std::vector<std::string> Words(const std::string& Line) {
  std::istringstream In(Line);
  std::vector<std::string> Out;
  for (std::string W; In >> W;) Out.push_back(W);
  return Out;
}

std::string Lower(std::string S) {
  for (char& C : S) C = char(std::tolower(static_cast<unsigned char>(C)));
  return S;
}

std::string Strip(const std::string& Text) {
  std::string Out;
  for (char C : Text)
    if (static_cast<unsigned char>(C) >= 0x20 && C != ' ') Out += C;
  return Out;
}

void WriteBytes(const std::string& Path, const std::vector<uint8_t>& Bytes) {
  std::ofstream(Path, std::ios::binary).write(reinterpret_cast<const char*>(Bytes.data()), std::streamsize(Bytes.size()));
}

class MemoryToolsLive : public LiveQemuTarget {
 protected:
  void SetUp() override {
    LiveQemuTarget::SetUp();
    if (HasFatalFailure()) return;
    ResetRegistries();
    InstallComponents();
    Area = std::make_unique<QMdiArea>();
    Area->resize(1200, 800);
    Area->show();
    SetFormArea(Area.get());
  }
  void TearDown() override {
    SetFormArea(nullptr);
    Area.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    LiveQemuTarget::TearDown();
  }
  uint32_t RamSize() const { return M3() ? 0x10000 : 0x4000; }

  // gdb's bytes of each range, read on the second QEMU stopped where this one is (at the
  // first instruction of Function, or at the reset when none).
  std::vector<std::vector<uint8_t>> GdbDump(const std::vector<std::pair<uint32_t, uint32_t>>& Ranges,
                                            const char* Function = nullptr) {
    std::string Script;
    if (Function) Script += "break *" + std::to_string(Sym.at(Function)) + "\ncontinue\n";
    for (size_t i = 0; i < Ranges.size(); ++i)
      Script += "dump binary memory " + Work.File("gdb" + std::to_string(i) + ".bin") + " " +
                std::to_string(Ranges[i].first) + " " + std::to_string(Ranges[i].first + Ranges[i].second) + "\n";
    RunGdbOnSecondQemu(Script);
    std::vector<std::vector<uint8_t>> Out;
    for (size_t i = 0; i < Ranges.size(); ++i) {
      Out.push_back(ReadFileBytes(Work.File("gdb" + std::to_string(i) + ".bin")));
      EXPECT_EQ(Out.back().size(), Ranges[i].second) << "gdb dumped range " << i;
    }
    return Out;
  }
  std::string Tool(const std::string& Name, const std::vector<std::string>& Args) {
    const std::string Path = FindTool(Name);
    EXPECT_FALSE(Path.empty()) << Name << " is needed";
    const ToolRun Run = RunTool(Path, Args, 30000);
    EXPECT_TRUE(Run.Finished && Run.ExitCode <= 1) << Name << ": " << Run.Output;
    return Run.Output;
  }
  // The value texts of every row, without markers and padding.
  static std::vector<std::vector<std::string>> Rows(ZvMemWindow* W) {
    std::vector<std::vector<std::string>> Out;
    const MemColumns& C = W->Columns();
    for (int i = 0; i < W->Tree()->topLevelItemCount(); ++i) {
      std::vector<std::string> Row;
      for (int Column = C.First; Column <= C.Last; ++Column) {
        const std::string T = Strip(W->Tree()->topLevelItem(i)->text(Column).toStdString());
        if (!T.empty()) Row.push_back(Lower(T));
      }
      Out.push_back(Row);
    }
    return Out;
  }

  std::unique_ptr<QMdiArea> Area;
  TempDir Work;
};

// Each format and width of the window shows, row by row, what xxd and od show of gdb's
// bytes.
TEST_P(MemoryToolsLive, WindowRowsEqualXxdAndOdOfGdbBytes) {
  StopAt("sample_step");
  const uint32_t Table = Sym.at("g_square_table") & ~15u;
  const uint32_t Size = 0x100;
  const auto Dumps = GdbDump({{Table, Size}}, "sample_step");
  ASSERT_EQ(Dumps[0].size(), Size);
  const std::string Bin = Work.File("gdb0.bin");

  ZvMemWindow* W = OpenMemWindow(1, Table, Size, false);
  ASSERT_NE(W, nullptr);
  ASSERT_EQ(W->Tree()->topLevelItemCount(), int(Size / 16));

  // The oracle's rows for a format and width.
  auto Oracle = [&](MemFormat Format, uint32_t Width) {
    std::vector<std::vector<std::string>> Out;
    std::string Text;
    if (Format == kMemBinary && Width == 1) {
      Text = Tool("xxd", {"-b", "-c16", Bin});
    } else if (Format == kMemHex && Width == 1) {
      Text = Tool("xxd", {"-g1", "-c16", Bin});
    } else {
      const char Kind = Format == kMemSigned ? 'd' : Format == kMemUnsigned ? 'u' : 'x';
      Text = Tool("od", {"-An", "-v", "-w16", std::string("-t") + Kind + std::to_string(Width), Bin});
    }
    std::istringstream In(Text);
    for (std::string Line; std::getline(In, Line);) {
      std::vector<std::string> W2 = Words(Line);
      if (W2.empty()) continue;
      if (Line.find(':') != std::string::npos) {  // xxd
        W2.erase(W2.begin());                   // the offset
        W2.resize(std::min<size_t>(W2.size(), 16));  // the ASCII part follows
      }
      if (Format == kMemBinary && Width > 1)
        for (std::string& V : W2) V = Width == 2 ? std::bitset<16>(std::stoul(V, nullptr, 16)).to_string()
                                                 : std::bitset<32>(std::stoul(V, nullptr, 16)).to_string();
      Out.push_back(W2);
    }
    return Out;
  };
  struct Case {
    void (ZvMemWindow::*Format)();
    MemFormat Code;
  };
  for (Case F : {Case{&ZvMemWindow::Hex, kMemHex}, Case{&ZvMemWindow::Bin, kMemBinary},
                 Case{&ZvMemWindow::Unsigned, kMemUnsigned}, Case{&ZvMemWindow::Signed, kMemSigned}}) {
    for (auto [Slot, Width] : {std::pair{&ZvMemWindow::Byte, 1u}, std::pair{&ZvMemWindow::Word, 2u},
                               std::pair{&ZvMemWindow::Long, 4u}}) {
      (W->*Slot)();
      (W->*F.Format)();
      EXPECT_EQ(Rows(W), Oracle(F.Code, Width)) << "format " << F.Code << ", width " << Width;
    }
  }
  // The screenshot's content: a grabbed window is not empty.
  EXPECT_FALSE(W->grab().isNull());

}

// The search finds exactly what grep finds in each area's bytes (overlapping matches
// included, none across the areas' common border), and stops at the 100th match.
TEST_P(MemoryToolsLive, FindPatternEqualsGrepOnGdbBytes) {
  const uint32_t Table = Sym.at("g_square_table");
  // Two adjacent areas whose border cuts the table's entry for 0x40 (0x00001000) in half.
  const uint32_t Border = Table + 4 * 0x40 + 2;
  const std::vector<std::pair<uint32_t, uint32_t>> Ranges = {{0, Border}, {Border, 0x1000}};
  const auto Dumps = GdbDump(Ranges);
  std::list<DumpArea> Areas;
  for (auto [Start, Size] : Ranges) Areas.push_back({"", {1, Start}, Size});

  struct Case {
    const char* Text;
    const char* Grep;  // one byte, then the rest as a look-ahead: overlapping matches count
  };
  const Case Cases[] = {
      {"00000100", "\\x00(?=\\x01\\x00\\x00)"},  // the square of 0x10 (and wherever else)
      {"00001000", "\\x00(?=\\x10\\x00\\x00)"},  // the square of 0x40: only across the border
      {"1 0 0 0 1", "\\x01(?=\\x00\\x00\\x00\\x01)"},
      {"AA55", "\\x55(?=\\xAA)"},
      {"00 00", "\\x00(?=\\x00)"},  // overlapping; more than 100
  };
  for (const Case& C : Cases) {
    std::vector<uint32_t> Want;
    for (size_t i = 0; i < Ranges.size(); ++i) {
      const ToolRun Run = RunTool("/usr/bin/env", {"LC_ALL=C", "grep", "-obUaP", C.Grep, Work.File("gdb" + std::to_string(i) + ".bin")}, 30000);
      std::istringstream In(Run.Output);
      for (std::string Line; std::getline(In, Line);)
        if (!Line.empty()) Want.push_back(Ranges[i].first + uint32_t(std::stoul(Line.substr(0, Line.find(':')))));
    }
    if (Want.size() > kFindMaxMatches) Want.resize(kFindMaxMatches);
    PatternSearch Search(ParseFindPattern(C.Text), Areas);
    int Steps = 0;
    while (Search.Step()) ASSERT_LT(++Steps, 100) << C.Text;
    std::vector<uint32_t> Got;
    for (const FindMatch& M : Search.Matches()) Got.push_back(M.Address);
    EXPECT_EQ(Got, Want) << C.Text;
  }

  // The window, stepped by its timer, lists the same matches with their symbols.
  ZvConfig.FindAreas = Areas;
  ZvConfig.FindPattern = "00000100";
  ZvFindPatternWindow* W = OpenFindPatternWindow(0);
  ASSERT_NE(W, nullptr);
  ASSERT_TRUE(RunEventsUntil([&] { return W->StartButton->isEnabled(); }));
  W->StartButton->click();
  ASSERT_TRUE(RunEventsUntil([&] { return W->StartButton->isEnabled(); }, 20000));
  PatternSearch Same(ParseFindPattern("00000100"), Areas);
  while (Same.Step()) {
  }
  ASSERT_EQ(W->ResultTree->topLevelItemCount(), int(Same.Matches().size()));
  EXPECT_EQ(W->AdrLabel->text().toStdString(), FindResultText(unsigned(Same.Matches().size())));
  const uint32_t Square10 = Table + 4 * 0x10;
  bool Named = false;
  for (int i = 0; i < W->ResultTree->topLevelItemCount(); ++i)
    if (W->ResultTree->topLevelItem(i)->text(0).toUInt(nullptr, 16) == Square10)
      Named = W->ResultTree->topLevelItem(i)->text(1) == "g_square_table+0x40";
  EXPECT_TRUE(Named) << "the match in the table is named by its symbol";
  EXPECT_FALSE(W->grab().isNull());
}

// Save Memory in the table of planted names: the file the user names is written as a new
// file at the end of a save that read the target, never through a link, a pipe or another
// name's file.
TEST_P(MemoryToolsLive, PlantedNamesTheSavedMemory) {
  planted::ExpectNoWriteThroughPlantedNames({{"the saved memory", "save.bin", [](const std::string& Folder) {
                                                ScopedPrintCapture printed;
                                                SaveMemoryJob job;
                                                QString error;
                                                if (job.Open(QString::fromStdString(Folder + "/save.bin"),
                                                             kSaveFormatBinary, 1, 0, 0x100, &error))
                                                  while (job.Step(&error) == SaveMemoryJob::kGoing) continue;
                                                return error.toStdString() + "\n" + printed.Text();
                                              }}});
}

// Saved files equal gdb's dump (binary) and, through objcopy, the same bytes (Intel HEX);
// loading them back writes the target; a failed read never leaves a file behind.
TEST_P(MemoryToolsLive, SaveEqualsGdbDumpAndLoadWritesBack) {
  const uint32_t Size = 0x2800;
  const auto Dumps = GdbDump({{0, Size}});
  auto Save = [&](const std::string& Path, uint32_t Format, int32_t Kind, uint32_t Address, uint32_t Count,
                  int* Steps) {
    SaveMemoryJob Job;
    QString Error;
    if (!Job.Open(QString::fromStdString(Path), Format, Kind, Address, Count, &Error)) return SaveMemoryJob::kFailed;
    *Steps = 0;
    for (;;) {
      ++*Steps;
      const auto S = Job.Step(&Error);
      if (S != SaveMemoryJob::kGoing) return S;
    }
  };
  int Steps = 0;
  ASSERT_EQ(Save(Work.File("flash.bin"), kSaveFormatBinary, 1, 0, Size, &Steps), SaveMemoryJob::kDone);
  EXPECT_EQ(Steps, 4) << "4096, 4096 and 2048 bytes, then the end";
  EXPECT_EQ(ReadFileBytes(Work.File("flash.bin")), Dumps[0]);

  ASSERT_EQ(Save(Work.File("flash.hex"), kSaveFormatHex, 1, 0, Size, &Steps), SaveMemoryJob::kDone);
  const std::string Hex = TempDir::Read(Work.File("flash.hex"));
  EXPECT_EQ(Hex.substr(0, 17), ":020000040000FA\r\n");
  EXPECT_EQ(Hex.substr(Hex.size() - 13), ":00000001FF\r\n");
  Tool("objcopy", {"-I", "ihex", "-O", "binary", Work.File("flash.hex"), Work.File("hex.bin")});
  EXPECT_EQ(ReadFileBytes(Work.File("hex.bin")), Dumps[0]);

  // A read that fails (no memory space) ends the save; the file that was there stays.
  WriteBytes(Work.File("keep.bin"), {1, 2, 3});
  ASSERT_EQ(Save(Work.File("keep.bin"), kSaveFormatBinary, 0, 0, 0x100, &Steps), SaveMemoryJob::kFailed);
  EXPECT_EQ(ReadFileBytes(Work.File("keep.bin")), (std::vector<uint8_t>{1, 2, 3}));

  // Load: 10000 bytes of noise into RAM in three steps, then read back.
  std::mt19937 Random(7);
  std::vector<uint8_t> Noise(10000);
  for (uint8_t& B : Noise) B = uint8_t(Random());
  WriteBytes(Work.File("noise.bin"), Noise);
  LoadMemoryJob Load;
  QString Error;
  const uint32_t At = kRam + 0x800;
  ASSERT_TRUE(Load.Open(QString::fromStdString(Work.File("noise.bin")), 1, At, &Error)) << Error.toStdString();
  EXPECT_EQ(Load.FileSize(), 10000u);
  std::vector<uint32_t> Starts;
  LoadMemoryJob::Status S;
  do {
    Starts.push_back(Load.Address());
    S = Load.Step(&Error);
  } while (S == LoadMemoryJob::kGoing);
  EXPECT_EQ(S, LoadMemoryJob::kDone) << Error.toStdString();
  EXPECT_EQ(Starts, (std::vector<uint32_t>{At, At + 0x1000, At + 0x2000, At + 10000}));
  std::vector<uint8_t> Back(Noise.size());
  ReadTargetMemory(1, At, Back.data(), uint32_t(Back.size()));
  EXPECT_EQ(Back, Noise);
  // And the saved binary of that RAM equals the file.
  ASSERT_EQ(Save(Work.File("ram.bin"), kSaveFormatBinary, 1, At, 10000, &Steps), SaveMemoryJob::kDone);
  EXPECT_EQ(ReadFileBytes(Work.File("ram.bin")), Noise);
  // A missing file is refused with the system's reason.
  EXPECT_FALSE(Load.Open(QString::fromStdString(Work.File("none.bin")), 1, At, &Error));
  EXPECT_TRUE(Error.startsWith("Cannot read ")) << Error.toStdString();
}

// The RAM test passes on the target's RAM; an inverted range is refused and a range that
// ends at 0xFFFFFFFF ends after its last piece.
TEST_P(MemoryToolsLive, RamTestPassesOnTargetRam) {
  StopAt("sample_step");
  RamTestJob Job;
  std::string Error;
  ASSERT_TRUE(Job.Begin({1, kRam}, {1, kRam + RamSize() - 1}, 12345, &Error)) << Error;
  EXPECT_EQ(Job.Length, RamSize());
  int Steps = 0;
  while (Job.Step()) ASSERT_LE(++Steps, int(2 * RamSize() / kRamTestPiece)) << "two steps per piece";
  EXPECT_EQ(Job.Errors, 0u);
  EXPECT_EQ(Job.Verified, RamSize());
  EXPECT_EQ(Job.Current.Address, kRam + RamSize() - 1);

  EXPECT_FALSE(Job.Begin({1, kRam + 0x100}, {1, kRam}, 1, &Error));
  EXPECT_FALSE(Job.Step());

  ASSERT_TRUE(Job.Begin({1, 0xFFFFF800}, {1, 0xFFFFFFFF}, 1, &Error));
  Steps = 0;
  while (Job.Step()) ASSERT_LE(++Steps, 4) << "no wrap past 0xFFFFFFFF";
  EXPECT_EQ(Job.Verified, 0x800u);
  EXPECT_EQ(Job.Current.Address, 0xFFFFFFFFu);
}

// With the virtual probe told to corrupt one RAM cell, the RAM test reports that cell and
// only it.
TEST_P(MemoryToolsLive, RamTestReportsTheCellTheProbeCorrupts) {
  const uint32_t Cell = kRam + 0x1234;
  DisconnectTarget();
  ASSERT_EQ(Pvsim.Stop(), 0);
  for (pid_t P : QemuPid) ASSERT_FALSE(qemutest::ProcessAlive(P));
  char Fault[80];
  std::snprintf(Fault, sizeof Fault, "corrupt-cell,times=forever,param=0x%X", Cell);
  ASSERT_TRUE(Pvsim.Start(PVSIM_PATH, {"--dir", Folder.Path(), "--no-serial-port", "--qemu", Machine, "--firmware",
                                       Elf, "--fault", Fault}))
      << Pvsim.Output();
  QemuPid = qemutest::QemuChildren(Pvsim.Pid());
  ConnectTarget();
  ASSERT_EQ(LastProbeError, 0u);
  SelectCpuModule();
  StopAt("sample_step");

  RamTestJob Job;
  std::string Error;
  ASSERT_TRUE(Job.Begin({1, kRam + 0x1000}, {1, kRam + 0x1FFF}, 99, &Error));
  while (Job.Step()) {
  }
  EXPECT_EQ(Job.Errors, 1u);
  EXPECT_EQ(Job.Verified, 0x1000u);
  // The cell reads back with bit 0 inverted; its neighbours are sound.
  uint8_t Bytes[3] = {};
  ASSERT_TRUE(WriteTargetMemory(1, Cell - 1, "\x10\x20\x30", 3));
  ReadTargetMemory(1, Cell - 1, Bytes, 3);
  EXPECT_EQ(Bytes[0], 0x10);
  EXPECT_EQ(Bytes[1], 0x21);
  EXPECT_EQ(Bytes[2], 0x30);
}

// PC sampling of the running firmware: every function row is where nm has the function,
// every PC row's function is the one addr2line names, and the counting loop's functions
// take nearly all samples.
TEST_P(MemoryToolsLive, PcSamplingAttributesSamplesToTheFirmwaresFunctions) {
  ResetTarget(kResetDebug, false);
  CpuRunControl(kRunGo);
  ZvPcSamplingWindow* W = OpenPcSamplingWindow();
  ASSERT_NE(W, nullptr);
  W->on_RunButton_clicked();
  EXPECT_EQ(W->SamplesLabel->text().toStdString(), "0 (0/sec)");
  EXPECT_EQ(W->TimeLabel->text().toStdString(), "0:00:00");
  for (int i = 0; i < 400 && W->Samples < 1500; ++i) PcSamplingPollCallback(W, 0);
  W->on_StopButton_clicked();
  CpuRunControl(kRunHalt);
  ASSERT_TRUE(WaitStopped());
  ASSERT_GE(W->Samples, 500u) << "the probe samples the running core";

  const std::vector<PcsFunctionRow> Rows = PcsBuildRows(W->Counts, W->Samples);
  ASSERT_EQ(W->Tree->topLevelItemCount(), int(Rows.size()));
  std::vector<std::string> Args = {"-f", "-e", Elf};
  std::vector<std::pair<uint32_t, std::string>> Pcs;
  uint32_t Loop = 0, Total = 0;
  const std::set<std::string> LoopFunctions = {"main", "sample_step", "accumulate", "scale", "sample_factor",
                                               "square", "update_point"};
  for (const PcsFunctionRow& R : Rows) {
    Total += R.Count;
    if (R.Function.empty()) continue;
    EXPECT_EQ(Sym.at(R.Function) & ~1u, R.Address) << R.Function << " is where nm has it";
    if (LoopFunctions.count(R.Function)) Loop += R.Count;
    for (const PcsPcRow& P : R.Pcs) {
      char Hex[16];
      std::snprintf(Hex, sizeof Hex, "0x%X", P.Pc);
      Args.push_back(Hex);
      Pcs.push_back({P.Pc, R.Function});
    }
  }
  EXPECT_EQ(Total, W->Samples);
  EXPECT_GE(Loop * 10, Total * 9) << "the counting loop takes nearly all samples";
  // addr2line names the same function for every sampled PC.
  std::istringstream Named(Tool("arm-none-eabi-addr2line", Args));
  for (const auto& [Pc, Function] : Pcs) {
    std::string Name, Line;
    std::getline(Named, Name);
    std::getline(Named, Line);
    EXPECT_EQ(Name, Function) << std::hex << Pc;
  }
  // The tree: most samples first, the percentages add up.
  const QTreeWidgetItem* Top = W->Tree->topLevelItem(0);
  for (int i = 1; i < W->Tree->topLevelItemCount(); ++i)
    EXPECT_GE(Top->text(0).toUInt(), W->Tree->topLevelItem(i)->text(0).toUInt());
  EXPECT_TRUE(W->ClipboardText().startsWith("Samples: "));
  EXPECT_FALSE(W->grab().isNull());
}

INSTANTIATE_TEST_SUITE_P(Machines, MemoryToolsLive, testing::Values("microbit", "lm3s6965evb"));

}  // namespace
