// The load pipeline against real execution: the load steps, the monitor-driven nRF5x area
// and the flash monitor's host side, the target layer with the SWD and Cortex-M modules →
// MirkApi.so → the pvsim program → QEMU's microbit (an nRF51 whose NVMC QEMU models),
// started with blank flash. Our flash monitor runs on QEMU's CPU and writes the sample
// firmware into the flash; arm-none-eabi-objcopy and -nm are the oracles.
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QProcess>

#include <chrono>
#include <fstream>
#include <regex>
#include <thread>

#include "Breakpoints.h"
#include "CpuHooks.h"
#include "FrameTestApp.h"
#include "IntelHexText.h"
#include "ObjcopyBinary.h"
#include "Process.h"
#include "RunControl.h"
#include "Sdb.h"
#include "TargetFixture.h"
#include "TargetMemory.h"
#include "TargetWiring.h"
#include "TargetSeams.h"
#include "ZvConfig.h"
#include "ZvFlashMonitor.h"
#include "ZvPreferences.h"
#include "ZvPrint.h"
#include "ZvRegistry.h"
#include "ZvSoc.h"
#include "ZvlLoad.h"

namespace {

uint32_t NmAddress(const std::string& Elf, const std::string& Name) {
  QProcess p;
  p.start("arm-none-eabi-nm", {QString::fromStdString(Elf)});
  if (!p.waitForFinished(30000)) return 0;
  const std::regex line("^([0-9a-f]{8}) [A-Za-z] (\\S+)$");
  std::istringstream in(p.readAllStandardOutput().toStdString());
  std::string text;
  std::smatch m;
  while (std::getline(in, text))
    if (std::regex_match(text, m, line) && m[2] == Name) return uint32_t(std::stoul(m[1], nullptr, 16));
  return 0;
}

class QemuLoadTest : public testing::Test {
 protected:
  void SetUp() override {
    FrameTestApp();
    UsePrivateProbeFolder(Folder, ProbeDir, NoMirkDir);
    ResetForCortexSwd();
    // QEMU's nRF51 has no hardware id in its FICR: the family is named in the setup.
    if (QemuArgs[1] == "microbit") ZvConfig.Soc = kSocNordic;
    for (LoadSet& s : ZvConfig.Files) s = LoadSet{{}, 0xFF, 0, 0, 0};
    ZvPreferences.Flags = 0xFFFF0273 | kPrefCompression;
    RemoteMode = false;
    WireTargetModules();
    MapDeleteAll();
    ResetMonitorState();
    RestoreDefaultLoadSeams();
    InstallMapSeams();
    ResetRegistries();
    InstallComponents();  // the load pipeline's
    StartAndConnect();
  }

  // A new pvsim and QEMU, the target connected and stopped.
  void StartAndConnect() {
    ASSERT_TRUE(StartPvsim());
    ConnectTarget();
    ASSERT_EQ(LastProbeError, 0u);
    SelectCpuModule();
    InitBreakpoints();
    CpuRunControl(kRunHalt);
  }

  void TearDown() override {
    ClearLoadQueue();
    ClearLoadFiles();
    MapDeleteAll();
    ResetMonitorState();
    DisconnectTarget();
    ResetTargetLayer();
    SdbTerminate();
    if (PvsimPid > 0) {
      kill(PvsimPid, SIGTERM);
      int code = -1;
      if (!WaitProcess(PvsimPid, 10000, &code)) EndProcess(PvsimPid, 500);
    }
    if (Out >= 0) close(Out);
  }

  bool StartPvsim() {
    int fds[2];
    if (pipe(fds) != 0) return false;
    ProcessOptions o;
    o.StdoutFd = fds[1];
    o.StderrFd = fds[1];
    std::vector<std::string> args{"--dir", Folder.Path(), "--no-serial-port"};
    args.insert(args.end(), QemuArgs.begin(), QemuArgs.end());
    const uint32_t rc = StartProcess(PVSIM_PATH, args, &PvsimPid, o);
    close(fds[1]);
    Out = fds[0];
    if (rc) return false;
    std::string text;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{Out, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char b[512];
      const ssize_t n = read(Out, b, sizeof b);
      if (n <= 0) break;
      text.append(b, size_t(n));
      if (text.find(".pvsock serial") != std::string::npos) return true;
    }
    ADD_FAILURE() << "pvsim did not start: " << text;
    return false;
  }

  void SetFile(const std::string& Path, uint32_t Flags) {
    LoadSet& s = ZvConfig.Files[0];
    std::snprintf(s.Name, sizeof s.Name, "%s", Path.c_str());
    s.Flags = Flags | kLoadEnabled;
  }
  std::vector<uint8_t> ReadFlash(uint32_t Length) {
    std::vector<uint8_t> out(Length);
    ReadTargetMemory(1, 0, out.data(), Length);
    return out;
  }
  bool WaitStopped(int Ms = 60000) {  // a hang guard, not a time goal
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms);
    while (std::chrono::steady_clock::now() < end) {
      PollRunState(nullptr, 0);
      if (!CpuHooks.CpuRunning) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  std::string Elf(const char* Name) { return SourceDir() + "/firmware/sample/microbit/" + Name; }
  // After a reset into debug mode the program runs to Main; a breakpoint on Fault catches
  // a start-up that goes wrong. The breakpoints are gone again.
  void RunToMain(uint32_t Main, uint32_t Fault) {
    ResetTarget(kResetDebug, false);
    ASSERT_TRUE(AddBreakpoint(kBptCode, 1, Main, 0));
    ASSERT_TRUE(AddBreakpoint(kBptCode, 1, Fault, 0));
    CpuRunControl(kRunGo);
    ASSERT_TRUE(WaitStopped());
    EXPECT_EQ(CpuHooks.CpuReadPc(), Main) << "the start-up code did not reach main";
    DeleteAllBreakpoints();
  }

  // The machine behind pvsim (and the firmware QEMU starts with).
  std::vector<std::string> QemuArgs{"--qemu", "microbit"};
  ScopedHome Home;
  TempDir Folder;
  std::unique_ptr<ScopedEnv> ProbeDir, NoMirkDir;
  pid_t PvsimPid = -1;
  int Out = -1;
  ScopedPrintCapture Output;
};

TEST_F(QemuLoadTest, TheMonitorOnQemuWritesTheSampleWhichThenRunsToABreakpoint) {
  const std::vector<uint8_t> image = ObjcopyBinary(Elf("sample.elf"), Folder.Path());
  const uint32_t sampleStep = NmAddress(Elf("sample.elf"), "sample_step");
  ASSERT_EQ(image.size(), 0x12ACu) << "arm-none-eabi binutils are needed";
  ASSERT_NE(sampleStep, 0u);
  ZvMap* area = MapCreate(MapTypeNrf5x, {1, 0}, {1, 0x3FFFF});
  ASSERT_NE(area, nullptr);

  SetFile(Elf("sample.elf"), kLoadSymbols | kLoadCode | kLoadWrite | kLoadPatch | kLoadVerify);
  ASSERT_TRUE(RunLoadHeadless()) << Output.Text();
  EXPECT_NE(area->Caps & MapCapCompressedWrite, 0u);
  EXPECT_EQ(ReadFlash(uint32_t(image.size())), image);
  EXPECT_TRUE(std::regex_search(Output.Text(), std::regex(R"(Writing \([0-9.]+ sec, 4780 bytes, )")))
      << Output.Text();

  // After a reset the firmware runs: the debugger stops at a breakpoint in it.
  ResetTarget(kResetDebug, false);
  ASSERT_TRUE(AddBreakpoint(kBptCode, 1, sampleStep, 0));
  CpuRunControl(kRunGo);
  ASSERT_TRUE(WaitStopped());
  EXPECT_EQ(CpuHooks.CpuReadPc(), sampleStep);
  DeleteAllBreakpoints();
  CpuRunControl(kRunHalt);

  // The unchanged file again writes nothing.
  Output.Clear();
  ASSERT_TRUE(RunLoadHeadless()) << Output.Text();
  EXPECT_TRUE(std::regex_search(Output.Text(), std::regex(R"(Patching \([0-9.]+ sec, 5 blocks\)\n)")))
      << Output.Text();
  EXPECT_EQ(Output.Text().find("Writing"), std::string::npos) << Output.Text();

  // One function changed: one 1 KB page is erased and written.
  const std::vector<uint8_t> variant = ObjcopyBinary(Elf("sample-variant.elf"), Folder.Path());
  SetFile(Elf("sample-variant.elf"), kLoadSymbols | kLoadCode | kLoadWrite | kLoadPatch | kLoadVerify);
  Output.Clear();
  ASSERT_TRUE(RunLoadHeadless()) << Output.Text();
  EXPECT_TRUE(std::regex_search(Output.Text(), std::regex(R"(Writing \([0-9.]+ sec, 1024 bytes, )")))
      << Output.Text();
  EXPECT_EQ(ReadFlash(uint32_t(variant.size())), variant);
}

// A C++ program with a global constructor, written into the flash by our monitor on QEMU:
// its constructor table (.init_array, a writable section in flash) is written and verified
// with the code, so after a reset the start-up code runs the constructor, and at main its
// mark (made with the initialised data copied from flash) is in RAM. Without the table the
// start-up code would call what the erased flash holds and stop in the fault handler.
TEST_F(QemuLoadTest, AFlashLoadedCppProgramRunsItsGlobalConstructorBeforeMain) {
  const std::string elf = SourceDir() + "/firmware/loadshapes/ctor-flash.elf";
  const std::vector<uint8_t> image = ObjcopyBinary(elf, Folder.Path());
  const uint32_t main = NmAddress(elf, "main"), fault = NmAddress(elf, "Default_Handler");
  const uint32_t mark = NmAddress(elf, "g_ctor_mark");
  ASSERT_FALSE(image.empty()) << "arm-none-eabi binutils are needed";
  ASSERT_TRUE(main && fault && mark);
  ZvMap* area = MapCreate(MapTypeNrf5x, {1, 0}, {1, 0x3FFFF});
  ASSERT_NE(area, nullptr);

  SetFile(elf, kLoadSymbols | kLoadCode | kLoadWrite | kLoadVerify);
  ASSERT_TRUE(RunLoadHeadless()) << Output.Text();
  EXPECT_EQ(ReadFlash(uint32_t(image.size())), image) << "the flash holds objcopy's image";

  RunToMain(main, fault);
  uint32_t value = 0;
  ReadTargetMemory(1, mark, &value, 4);
  EXPECT_EQ(value, 0x600DF00Du ^ 0x5A17C0DEu) << "the constructor's mark";
}

// Map sets over the nRF51's flash as they come in: a flash area that would share bytes with
// another is refused when it is made, in one line naming both and where, so the flash
// monitor never starts over them; areas beside each other load through the one monitor,
// each at its addresses, and the flash then holds objcopy's image.
TEST_F(QemuLoadTest, MapSetsOverTheFlashLoadOrAreRefusedWhenMade) {
  const std::vector<uint8_t> image = ObjcopyBinary(Elf("sample.elf"), Folder.Path());
  ASSERT_EQ(image.size(), 0x12ACu) << "arm-none-eabi binutils are needed";
  const struct {
    const char* Name;
    std::vector<std::pair<uint32_t, uint32_t>> Areas;
    const char* Refusal;  // of the second area; "" when it is made
  } kSets[] = {
      {"touching, the image across both", {{0, 0xFFF}, {0x1000, 0x3FFFF}}, ""},
      {"nested", {{0, 0x3FFFF}, {0x10000, 0x1FFFF}},
       "nRF5x flash 00010000..0001FFFF overlaps nRF5x flash 00000000..0003FFFF at 00010000..0001FFFF "
       "(two flash areas cannot share bytes)"},
      {"overlapping", {{0, 0x1FFF}, {0x1000, 0x3FFFF}},
       "nRF5x flash 00001000..0003FFFF overlaps nRF5x flash 00000000..00001FFF at 00001000..00001FFF "
       "(two flash areas cannot share bytes)"},
      {"the whole space", {{0, 0xFFFFFFFF}, {0x3F000, 0x3FFFF}},
       "nRF5x flash 0003F000..0003FFFF overlaps nRF5x flash 00000000..FFFFFFFF at 0003F000..0003FFFF "
       "(two flash areas cannot share bytes)"},
  };
  for (const auto& set : kSets) {
    SCOPED_TRACE(set.Name);
    MapDeleteAll();
    ASSERT_NE(MapCreate(MapTypeNrf5x, {1, set.Areas[0].first}, {1, set.Areas[0].second}), nullptr);
    ZvMap* second = MapCreate(MapTypeNrf5x, {1, set.Areas[1].first}, {1, set.Areas[1].second});
    EXPECT_EQ(second == nullptr, *set.Refusal != 0);
    EXPECT_EQ(MapRefusalText(), set.Refusal);
    EXPECT_EQ(MapRegistry.size(), *set.Refusal ? 1u : 2u);

    SetFile(Elf("sample.elf"), kLoadCode | kLoadWrite | kLoadVerify);
    Output.Clear();
    EXPECT_TRUE(RunLoadHeadless()) << Output.Text();
    const std::string out = Output.Text();
    EXPECT_EQ(out.find("Monitor failed to start"), std::string::npos) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex(R"(Writing \([0-9.]+ sec, 4780 bytes, )"))) << out;
    EXPECT_EQ(ReadFlash(uint32_t(image.size())), image);
    // No area says it reaches past the flash's end.
    EXPECT_EQ(out.find("Actual: 00001000..00040FFF"), std::string::npos) << out;
  }
}

// The QEMU processes whose parent is Parent.
std::vector<pid_t> QemuChildrenOf(pid_t Parent) {
  std::vector<pid_t> out;
  QDir proc("/proc");
  for (const QString& name : proc.entryList(QDir::Dirs)) {
    bool number = false;
    const pid_t pid = pid_t(name.toInt(&number));
    if (!number) continue;
    std::ifstream status("/proc/" + name.toStdString() + "/status");
    std::string line, command;
    pid_t parent = -1;
    while (std::getline(status, line)) {
      if (line.rfind("Name:", 0) == 0) command = line.substr(line.find_first_not_of(" \t", 5));
      if (line.rfind("PPid:", 0) == 0) parent = pid_t(std::stoi(line.substr(5)));
    }
    if (parent == Parent && command == "qemu-system-arm") out.push_back(pid);
  }
  return out;
}
bool Reaped(pid_t Pid) {
  struct stat st;
  return stat(("/proc/" + std::to_string(Pid)).c_str(), &st) != 0;
}

// The blank nRF51 let go after a reset into the debugger locks up (nothing to execute, no
// HardFault handler): the run says so in one line, the target stays (QEMU runs on), no stop
// is claimed, and a stop ends the lockup with the core halted.
TEST_F(QemuLoadTest, ABlankChipLocksUpSaysSoAndAStopBringsItBack) {
  const std::vector<pid_t> qemu = QemuChildrenOf(PvsimPid);
  ASSERT_EQ(qemu.size(), 1u);
  ResetTarget(kResetDebug, true);
  Output.Clear();
  CpuRunControl(kRunGo);
  PollRunState(nullptr, 0);
  std::string out = Output.Text();
  EXPECT_NE(out.find("The CPU is locked up"), std::string::npos) << out;
  EXPECT_EQ(out.find("Target lost"), std::string::npos) << out;
  EXPECT_EQ(out.find("CPU stopped"), std::string::npos) << out;
  EXPECT_TRUE(CpuHooks.CpuRunning);
  EXPECT_FALSE(Reaped(qemu[0])) << "the locked-up core's machine stays";
  Output.Clear();
  EXPECT_TRUE(CpuRunControl(kRunHalt));
  EXPECT_FALSE(CpuHooks.CpuIsRunning());
  out = Output.Text();
  EXPECT_EQ(out.find("Cannot stop CPU"), std::string::npos) << out;
  EXPECT_FALSE(Reaped(qemu[0]));
}

// A RAM load whose second record lies past the nRF51's 16 KiB of RAM: the bus faults
// there, and the load fails with the reason instead of claiming the block written. The
// record before it landed; a load of RAM alone goes on working (the probe library cleared
// the debug port's sticky error).
TEST_F(QemuLoadTest, ARamRecordWhereTheBoardHasNoMemoryFailsTheLoad) {
  constexpr uint32_t kRamEnd = 0x20004000;
  const std::vector<uint8_t> inside(16, 0x5A), past(16, 0xA5), again(16, 0x3C);
  std::ofstream(Folder.Path() + "/past.hex") << IntelHexText({{kRamEnd - 16, inside}, {kRamEnd, past}});
  std::ofstream(Folder.Path() + "/ram.hex") << IntelHexText({{kRamEnd - 16, again}});
  SetFile(Folder.Path() + "/past.hex", kLoadCode | kLoadWrite);
  Output.Clear();
  EXPECT_FALSE(RunLoadHeadless());
  std::string out = Output.Text();
  // The two records are one block.
  EXPECT_NE(out.find("*** Write failed: the area refused the block at 20003FF0 (a bus fault of the target, status 29) ***"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("Verifying"), std::string::npos) << out;
  std::vector<uint8_t> back(16);
  ASSERT_TRUE(ReadTargetMemoryChecked(1, kRamEnd - 16, back.data(), 16));
  EXPECT_EQ(back, inside);
  SetFile(Folder.Path() + "/ram.hex", kLoadCode | kLoadWrite | kLoadVerify);
  Output.Clear();
  EXPECT_TRUE(RunLoadHeadless()) << Output.Text();
  ASSERT_TRUE(ReadTargetMemoryChecked(1, kRamEnd - 16, back.data(), 16));
  EXPECT_EQ(back, again);
}

// QEMU killed (SIGKILL, by its process id) before the load, and while the flash monitor
// works: the load fails, the target is said to be gone once, no check is claimed to have
// gone well, and pvsim reaps QEMU.
TEST_F(QemuLoadTest, QemuKilledBeforeOrDuringTheLoadFailsIt) {
  const char* const moments[] = {"", "Erasing"};
  for (const char* moment : moments) {
    SCOPED_TRACE(std::string("killed at \"") + moment + "\"");
    if (PvsimPid <= 0) {  // the next round: a new pvsim and QEMU
      StartAndConnect();
      if (HasFatalFailure()) return;
    }
    const std::vector<pid_t> qemu = QemuChildrenOf(PvsimPid);
    ASSERT_EQ(qemu.size(), 1u);
    ZvMap* area = MapCreate(MapTypeNrf5x, {1, 0}, {1, 0x3FFFF});
    ASSERT_NE(area, nullptr);
    SetFile(Elf("sample.elf"), kLoadCode | kLoadWrite | kLoadVerify);
    Output.Clear();
    if (!*moment) {
      ASSERT_EQ(kill(qemu[0], SIGKILL), 0);
    }
    // Kills QEMU when the load first prints the moment's text.
    bool killed = !*moment;
    ZvPrintSink previous;
    previous = SetZvPrintSink([&](const std::string& text, bool html) {
      previous(text, html);
      if (!killed && text.find(moment) != std::string::npos) killed = kill(qemu[0], SIGKILL) == 0;
    });
    const bool loaded = RunLoadHeadless();
    SetZvPrintSink(previous);
    const std::string out = Output.Text();
    EXPECT_TRUE(killed) << out;
    EXPECT_FALSE(loaded) << out;
    const size_t lost = out.find("Target lost: no answer from the target.\n");
    EXPECT_NE(lost, std::string::npos) << out;
    EXPECT_EQ(out.find("Target lost", lost + 1), std::string::npos) << out;
    EXPECT_EQ(out.find("Verifying ("), std::string::npos) << out;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);  // a hang guard
    while (!Reaped(qemu[0]) && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(Reaped(qemu[0])) << "QEMU is left as a zombie";
    // This pvsim's target is gone for good: the next round starts another.
    MapDeleteAll();
    DisconnectTarget();
    kill(PvsimPid, SIGTERM);
    int code = -1;
    EXPECT_TRUE(WaitProcess(PvsimPid, 10000, &code));
    EXPECT_EQ(code, 0);
    PvsimPid = -1;
    close(Out);
    Out = -1;
  }
}

// A program with thread-local data as the cross compiler builds it: its TLS segment names
// the load image of .tdata in flash a second time, beside the loadable segment that holds
// it. On the lm3s6965evb (QEMU put the firmware into its flash) the load reads the file and
// verifies the flash against it, and the program runs to main: the start-up code copied
// .tdata from the flash into RAM, where main finds its thread-local words.
class LmThreadLocalTest : public QemuLoadTest {
 protected:
  void SetUp() override {
    Elf = SourceDir() + "/firmware/loadshapes/tls.elf";
    QemuArgs = {"--qemu", "lm3s6965evb", "--firmware", Elf};
    QemuLoadTest::SetUp();
  }
  std::string Elf;
};

TEST_F(LmThreadLocalTest, AThreadLocalProgramLoadsAndRunsToMain) {
  const uint32_t main = NmAddress(Elf, "main"), fault = NmAddress(Elf, "Default_Handler");
  const uint32_t tdata = NmAddress(Elf, "__tdata_start");
  ASSERT_TRUE(main && fault && tdata) << "arm-none-eabi binutils are needed";
  SetFile(Elf, kLoadSymbols | kLoadCode | kLoadVerify);
  ASSERT_TRUE(RunLoadHeadless()) << Output.Text();
  EXPECT_EQ(Output.Text().find("given twice"), std::string::npos) << Output.Text();
  EXPECT_NE(Output.Text().find("Verifying ("), std::string::npos) << Output.Text();

  RunToMain(main, fault);
  uint32_t words[2] = {};
  ReadTargetMemory(1, tdata, words, 8);
  EXPECT_EQ(words[0], 0x7150C0DEu) << "g_tls_word's copy in RAM";
  EXPECT_EQ(words[1], 5u) << "g_tls_step's";
}

}  // namespace

