// A program that drives Zv4 through libZv4Remote, as a production line does: the library
// starts Zv4 headless in remote-control mode on the virtual probe, with QEMU's microbit
// (blank flash) behind it. The program configures the probe and the memory map, loads the
// sample firmware into the flash through the remote load (the progress indications come),
// resets, reads core registers (through the debug registers) and writes and reads memory
// and debug registers, runs
// and stops the CPU, and drives JTAG pins and the TAP on the virtual probe. What it reads
// agrees with arm-none-eabi-nm and with gdb on a second QEMU running the same firmware.
// Every process is ended by its id; Zv4 ends by itself when asked to quit.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <iostream>
#include <map>
#include <sstream>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

#include "FirmwareTestSupport.h"
#include "HeadlessRun.h"
#include "HostileAddresses.h"
#include "IpcPipe.h"
#include "PlantedNames.h"
#include "Process.h"
#include "QemuTestSupport.h"
#include "TempDir.h"
#include "Zv4Remote.h"
#include "ZvrProtocol.h"

namespace {

constexpr uint32_t kDhcsr = 0xE000EDF0, kDcrsr = 0xE000EDF4, kDcrdr = 0xE000EDF8, kDwtComp1 = 0xE0001030;
constexpr uint32_t kSRegRdy = 1u << 16;

struct Indication {
  uint32_t State;
  uint8_t Percent;
};
std::mutex IndicationsLock;
std::vector<Indication> Indications;

void OnProgress(ZvrInstance*, uint32_t State, uint8_t Percent) {
  std::lock_guard<std::mutex> hold(IndicationsLock);
  Indications.push_back({State, Percent});
}

std::vector<Indication> Seen() {
  std::lock_guard<std::mutex> hold(IndicationsLock);
  return Indications;
}

class RemoteSession : public testing::Test {
 protected:
  void SetUp() override {
    Elf = qemutest::SampleElf("microbit");
    Sym = qemutest::Symbols(Elf);
    ASSERT_FALSE(Sym.empty()) << "arm-none-eabi-nm is needed";
    for (const char* d : {"runtime", "probes", "config", "config/Qel A", "config/Qel A/S"})
      ASSERT_EQ(mkdir(Dir.File(d).c_str(), 0700), 0) << d;
    // The project: the MirkApi probe over SWD to a Cortex-M on an nRF51; no load files
    // (the client sets them).
    Dir.Write("Zv4.ini",
              "[Interface]\nBox=6\nJtagIf=4\nPluvoSerial=4294967295\n\n[CPU]\nCpu=6\nMaxAddress=4294967295\nSoc=5\n\n"
              "[Debug]\nDebugModule=5\nFlags=60\n");
    Dir.Write("config/Qel A/S/Qel Zorvan 4.ini", "[Preferences]\nFlags=4293853810\n");
    for (auto& [name, value] : std::vector<std::pair<const char*, std::string>>{
             {"XDG_RUNTIME_DIR", Dir.File("runtime")}, {"XDG_CONFIG_HOME", Dir.File("config")},
             {"PV_VIRTUAL_DIR", Dir.File("probes")}, {"QT_QPA_PLATFORM", "offscreen"},
             {"ZV4_PROGRAM", std::string(ZV_BUILD_DIR) + "/bin/Zv4"},
             {"ZV4_OUTPUT_DUMP", Dir.File("output.txt")}})
      Env.push_back(std::make_unique<ScopedEnv>(name, value.c_str()));
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "MIRKDIR"}) Env.push_back(std::make_unique<ScopedEnv>(name, nullptr));
    // Zv4 keeps its project in its working folder: the client's.
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    OldCwd = cwd;
    ASSERT_EQ(chdir(Dir.Path().c_str()), 0);
    ASSERT_TRUE(Pvsim.Start(std::string(ZV_BUILD_DIR) + "/bin/pvsim",
                            {"--dir", Dir.File("probes"), "--no-serial-port", "--qemu", "microbit"}))
        << Pvsim.Output();
    Qemu = qemutest::QemuChildren(Pvsim.Pid());
    {
      std::lock_guard<std::mutex> hold(IndicationsLock);
      Indications.clear();
    }
    I = ZvrAllocateInstance();
    ASSERT_NE(I, nullptr);
  }

  void TearDown() override {
    ZvrCleanupInstance(I);
    for (pid_t p : qemutest::Children(getpid(), "Zv4")) {
      ADD_FAILURE() << "Zv4 " << p << " was left running";
      EndProcess(p, 2000);
    }
    if (Pvsim.Pid() > 0) {
      EXPECT_EQ(Pvsim.Stop(), 0);
    }
    for (pid_t p : Qemu) {
      EXPECT_FALSE(qemutest::ProcessAlive(p)) << "QEMU " << p << " was left behind";
      if (qemutest::ProcessAlive(p)) EndProcess(p, 500);
    }
    if (!OldCwd.empty()) {
      EXPECT_EQ(chdir(OldCwd.c_str()), 0);
    }
    if (HasFailure()) std::cerr << "Zv4's output:\n" << TempDir::Read(Dir.File("output.txt")) << "\n";
  }

  uint32_t Read32(uint32_t Address) {
    uint32_t v = 0xDEADBEEF;
    EXPECT_EQ(ZvrRead(I, Address, &v, 4), 0u) << std::hex << Address;
    return v;
  }
  void Write32(uint32_t Address, uint32_t Value) { EXPECT_EQ(ZvrWrite(I, Address, &Value, 4), 0u) << std::hex << Address; }
  // A core register through DCRSR and DCRDR, as a debugger without register requests does.
  // Zv4 uses the same transfer registers itself when it refreshes its windows after a stop,
  // and a transfer of its own may come between the request and the read: a value counts
  // once two ready transfers in a row gave it (however long Zv4's refresh takes; a minute
  // at most).
  // A core register through DCRSR/DCRDR, read until it holds Want (a minute at most; the
  // last value read otherwise). Zv4 reads its register views through the same selector
  // whenever it refreshes them, also after a request of this client: a read that meets such
  // a refresh gives another register, however many reads in a row agree (they all meet the
  // register Zv4 selected last). A register that never holds Want fails with what it held.
  uint32_t Register(uint32_t Number, uint32_t Want) {
    uint32_t last = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
      Write32(kDcrsr, Number);
      const bool ready = Read32(kDhcsr) & kSRegRdy;
      const uint32_t value = Read32(kDcrdr);
      if (ready && value == Want) return value;
      if (ready) last = value;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return last;
  }
  // Until the word at Address (read while the CPU runs) satisfies Done; a minute at most.
  template <class Condition>
  uint32_t WaitForWord(uint32_t Address, Condition Done) {
    uint32_t value = Read32(Address);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!Done(value) && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      value = Read32(Address);
    }
    return value;
  }

  // The indications once the load finished or ended aborted (or two minutes passed).
  std::vector<Indication> AfterTheLoad() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < end) {
      const std::vector<Indication> seen = Seen();
      if (!seen.empty() && seen.back().State >= 6) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return Seen();
  }
  // Starts the load of the configured files: it ends aborted, and neither erases, writes
  // nor verifies.
  void ExpectLoadAbortedBeforeTheFirstErase() {
    ASSERT_EQ(ZvrLoadFlash(I), 0u);
    const std::vector<Indication> seen = AfterTheLoad();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().State, 7u) << "aborted";
    for (const Indication& i : seen)
      EXPECT_TRUE(i.State != 3 && i.State != 4 && i.State != 5) << "erasing, writing or verifying: " << i.State;
  }
  // Asks Zv4 to quit and waits until it has ended (TearDown ends it by its id otherwise).
  void Quit() {
    const std::vector<pid_t> zv4 = qemutest::Children(getpid(), "Zv4");
    ZvrDisconnect(I, 1);
    const auto gone = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!zv4.empty() && qemutest::ProcessAlive(zv4[0]) && std::chrono::steady_clock::now() < gone)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  std::string Elf;
  std::map<std::string, uint32_t> Sym;
  TempDir Dir;
  std::vector<std::unique_ptr<ScopedEnv>> Env;
  std::string OldCwd;
  qemutest::PvsimProcess Pvsim;
  std::vector<pid_t> Qemu;
  ZvrInstance* I = nullptr;
};

TEST_F(RemoteSession, AProgramLoadsRunsAndInspectsTheMicrobitThroughZv4) {
  ASSERT_EQ(ZvrConnect(I, "line1", &OnProgress), 0u) << "Zv4 is started by the library";
  const std::vector<pid_t> zv4 = qemutest::Children(getpid(), "Zv4");
  ASSERT_EQ(zv4.size(), 1u);

  char text[100] = {};
  ASSERT_EQ(ZvrZorvanVersion(I, text), 0u);
  EXPECT_STREQ(text, "Qel Zorvan 4 v6.08");
  ASSERT_EQ(ZvrPluvoVersion(I, text), 0u);
  EXPECT_EQ(std::string(text).rfind("Qel Pluvo ", 0), 0u) << text;
  EXPECT_EQ(ZvrCfgPluvoIf(I, 4, 0x53000000 + 1000000), 0u) << "SWD at 1 MHz";

  // The flash as the only area; the firmware as the only load file, written and verified.
  EXPECT_EQ(ZvrCpuStop(I), 0u);
  EXPECT_EQ(ZvrCfgMemoryMap(I, 255, 0, 0), 0u);
  EXPECT_EQ(ZvrCfgMemoryMap(I, 2, 0, 0x40000), 87u);
  EXPECT_EQ(ZvrCfgMemoryMap(I, 25, 0, 0x40000), 0u);
  EXPECT_EQ(ZvrCfgMemoryMap(I, 25, 0x20000, 0x1000), 87u) << "a second flash area inside the first";
  EXPECT_EQ(ZvrCfgLoadFileEx(I, nullptr, 0, 0, 0), 0u);
  EXPECT_EQ(ZvrCfgLoadFileEx(I, Elf.c_str(), 0, 0, 0x2F), 0u);
  EXPECT_EQ(ZvrCfgLoadFileEx(I, Elf.c_str(), 0, 0, 0x2F), 85u) << "the same file twice";

  ASSERT_EQ(ZvrLoadFlash(I), 0u);
  const std::vector<Indication> seen = AfterTheLoad();
  ASSERT_FALSE(seen.empty()) << "progress indications arrive";
  EXPECT_EQ(seen.front().State, 1u);
  EXPECT_EQ(seen.front().Percent, 0);
  EXPECT_EQ(seen.back().State, 6u) << "the load finished";
  EXPECT_EQ(seen.back().Percent, 100);
  std::vector<uint32_t> states;
  for (size_t i = 0; i < seen.size(); ++i) {
    if (states.empty() || states.back() != seen[i].State) states.push_back(seen[i].State);
    if (i && seen[i].State == seen[i - 1].State) {
      EXPECT_GE(seen[i].Percent, seen[i - 1].Percent) << i;
    }
  }
  EXPECT_EQ(states, (std::vector<uint32_t>{1, 3, 4, 5, 6})) << "started, erasing, writing, verifying, finished";

  // Reset into debug mode: the vector table that the load wrote, the core at its reset
  // vector with the stack from the table.
  ASSERT_EQ(ZvrCpuReset(I, 1), 0u);
  uint32_t vectors[2] = {};
  ASSERT_EQ(ZvrRead(I, 0, vectors, sizeof vectors), 0u);
  EXPECT_EQ(vectors[0], Sym.at("__stack_top"));
  EXPECT_EQ(vectors[1] & ~1u, Sym.at("Reset_Handler"));
  EXPECT_EQ(Register(15, Sym.at("Reset_Handler")), Sym.at("Reset_Handler")) << "PC";
  EXPECT_EQ(Register(13, Sym.at("__stack_top")), Sym.at("__stack_top")) << "SP";
  // A debug register written and read back: the second watchpoint comparator, which no
  // window of Zv4 touches (the core-register data register would race with Zv4's own
  // refresh of its register views).
  Write32(kDwtComp1, 0x20000100);
  EXPECT_EQ(Read32(kDwtComp1), 0x20000100u);

  // The flash's first 256 bytes as gdb sees them on a second QEMU with the same firmware.
  std::vector<uint32_t> flash(64);
  ASSERT_EQ(ZvrRead(I, 0, flash.data(), 256), 0u);
  {
    TempDir t;
    chmod(t.Path().c_str(), 0700);
    QemuMachine second("microbit", Elf, t.Path());
    std::string error;
    ASSERT_TRUE(second.Start(&error)) << error;
    const std::string script = t.Write("s.gdb", "set pagination off\ntarget remote " + second.Socket() + "\nx/64xw 0\n");
    const ToolRun gdb = RunTool(FindTool("gdb-multiarch"), {"-nx", "-batch", "-x", script, Elf}, 60000);
    second.Stop();
    std::vector<uint32_t> words;
    const std::regex word("\\b0x([0-9a-f]{8})\\b");
    std::istringstream lines(gdb.Output);
    for (std::string l; std::getline(lines, l);) {
      if (l.rfind("0x", 0) != 0 || l.find(':') == std::string::npos) continue;  // "0x10:\t0x...\t0x..."
      const std::string values = l.substr(l.find(':') + 1);
      for (std::sregex_iterator m(values.begin(), values.end(), word), e; m != e; ++m)
        words.push_back(uint32_t(std::stoul((*m)[1], nullptr, 16)));
    }
    EXPECT_EQ(words, flash) << gdb.Output;
  }

  // RAM: a variable written and read back; then the program runs and counts.
  const uint32_t counter = Sym.at("g_counter");
  Write32(counter, 0xA5A5A5A5);
  EXPECT_EQ(Read32(counter), 0xA5A5A5A5u);
  ASSERT_EQ(ZvrCpuReset(I, 1), 0u);
  ASSERT_EQ(ZvrCpuRun(I, 0xFFFFFFFF), 0u);
  // The program runs: the start-up code cleared the counter and the loop counts (read
  // while it runs, until it has counted, however slowly the machine runs QEMU now).
  const auto counting = [](uint32_t v) { return v > 0 && v < 0xA5A5A5A5u; };
  EXPECT_TRUE(counting(WaitForWord(counter, counting))) << "the start-up code cleared it, the loop counted";
  ASSERT_EQ(ZvrCpuStop(I), 0u);
  const uint32_t counted = Read32(counter);
  EXPECT_TRUE(counting(counted)) << counted;
  // A start address the core cannot run from (Thumb code lies on halfwords) is refused
  // before the core is touched: it goes on counting from where it stopped.
  EXPECT_EQ(ZvrCpuRun(I, 0x10001), 87u);
  EXPECT_EQ(Read32(counter), counted) << "not started";
  ASSERT_EQ(ZvrCpuRun(I, 0xFFFFFFFF), 0u);
  EXPECT_GT(WaitForWord(counter, [counted](uint32_t v) { return v > counted && v < 0xA5A5A5A5u; }), counted);
  ASSERT_EQ(ZvrCpuStop(I), 0u);

  // JTAG on the virtual probe: the TAP's IDCODE from its reset and shifted out of
  // Shift-DR; a pin keeps the level it was given.
  uint32_t id = 0;
  ASSERT_EQ(ZvrJtagReset(I, &id), 0u);
  EXPECT_NE(id, 0u);
  ASSERT_EQ(ZvrJtagGotoState(I, 4), 0u);
  const uint8_t zeros[4] = {};
  uint32_t shifted = 0;
  ASSERT_EQ(ZvrJtagShift(I, 32, zeros, &shifted), 0u);
  EXPECT_EQ(shifted, id);
  for (uint8_t level : {1, 0}) {
    uint8_t got = 0xFF;
    EXPECT_EQ(ZvrJtagSetPin(I, 3, level), 0u) << "TDI";
    EXPECT_EQ(ZvrJtagGetPin(I, 3, &got), 0u);
    EXPECT_EQ(got, level);
  }

  // Quit: Zv4 ends by itself.
  ZvrDisconnect(I, 1);
  const auto gone = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (qemutest::ProcessAlive(zv4[0]) && std::chrono::steady_clock::now() < gone)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(qemutest::ProcessAlive(zv4[0])) << "Zv4 ended after ZvrDisconnect with Quit";
}

// Requests that name what does not exist are refused with a status, and nothing happens
// on the target: blocks that would run past 4 GiB into address 0, probe lines and TAP
// states that are not there, a crash-log analysis of a missing file, to a folder that
// does not exist, or with no crash-log plug-in to run it.
TEST_F(RemoteSession, RequestsForWhatDoesNotExistAreRefusedAndChangeNothing) {
  ASSERT_EQ(ZvrConnect(I, "line2", &OnProgress), 0u);
  ASSERT_EQ(ZvrCpuStop(I), 0u);
  ASSERT_EQ(ZvrCfgMemoryMap(I, 255, 0, 0), 0u) << "no areas: writes go straight to the target";
  constexpr uint32_t kRam = 0x20000000;
  const uint32_t marker = 0x5EC7E57Au;
  Write32(kRam, marker);
  std::vector<uint8_t> vectors(256), top(256);
  ASSERT_EQ(ZvrRead(I, 0, vectors.data(), 256), 0u);
  const uint8_t word[4] = {0x11, 0x22, 0x33, 0x44};
  const struct {
    uint32_t Address, Size;
  } wrapping[] = {{0xFFFFFFFE, 4}, {0xFFFFFFFF, 2}, {0xFFFFFF00, 0x101}};
  for (const auto& w : wrapping) {
    std::vector<uint8_t> data(w.Size, 0xA5);
    EXPECT_EQ(ZvrWrite(I, w.Address, data.data(), w.Size), 87u) << std::hex << w.Address;
    EXPECT_EQ(ZvrRead(I, w.Address, data.data(), w.Size), 87u) << std::hex << w.Address;
  }
  EXPECT_NE(ZvrWrite(I, 0xFFFFFFFC, word, 4), 87u) << "the last word of the space is no wrap";
  // Writes the memory does not keep fail as a write fault (29): the flash takes no write from
  // the bus, and nothing answers past the end of the RAM.
  EXPECT_EQ(ZvrWrite(I, 0, word, 4), 29u);
  EXPECT_EQ(ZvrWrite(I, 0x20003FFE, word, 4), 29u);
  std::vector<uint8_t> after(256);
  ASSERT_EQ(ZvrRead(I, 0, after.data(), 256), 0u);
  EXPECT_EQ(after, vectors) << "address 0 untouched";
  EXPECT_EQ(Read32(kRam), marker);

  EXPECT_EQ(ZvrJtagSetPin(I, 99, 1), 87u);
  EXPECT_EQ(ZvrJtagSetPin(I, 0x103, 1), 87u) << "not cut to a byte (pin 3)";
  uint8_t level = 0xEE;
  EXPECT_EQ(ZvrJtagGetPin(I, 99, &level), 87u);
  EXPECT_EQ(ZvrJtagGotoState(I, 0xFFFFFFFF), 87u);
  EXPECT_EQ(ZvrJtagGotoState(I, 16), 87u);
  EXPECT_EQ(ZvrJtagGotoState(I, 15), 0u) << "Update-IR exists";

  EXPECT_EQ(ZvrCat(I, Dir.File("missing.log").c_str(), Dir.File("out.txt").c_str()), 2u) << "file not found";
  const std::string log = Dir.Write("crash.log", "12:00:00.000 [ Error Log Rep --\n");
  EXPECT_EQ(ZvrCat(I, log.c_str(), Dir.File("no such folder/out.txt").c_str()), 2u);
  EXPECT_EQ(ZvrCat(I, log.c_str(), Dir.File("out.txt").c_str()), 126u) << "no crash-log plug-in is loaded";
  // The paths are the command's words: a control or invisible format character in one is
  // refused before anything else is looked at (the log is there, the output can be written).
  const std::string glued = Dir.Write("crash\xC2\x85" "1.log", "12:00:00.000 [ Error Log Rep --\n");
  EXPECT_EQ(ZvrCat(I, glued.c_str(), Dir.File("out.txt").c_str()), 87u) << "C1 in the log's name";
  EXPECT_EQ(ZvrCat(I, log.c_str(), Dir.File("out\xE2\x80\x8B.txt").c_str()), 87u) << "U+200B in the output's name";
  struct stat st;
  EXPECT_NE(stat(Dir.File("out.txt").c_str(), &st), 0) << "nothing ran";

  Quit();
}

// Configurations that do not exist are refused and change nothing: an interface type 99, a
// clock no interface has, a load file that is a folder, a relocation kind 99 (the load list
// takes neither: the file is added afterwards as the first of its name). An offset with
// relocation 0, which moves nothing, is said to be ignored.
TEST_F(RemoteSession, ConfigurationsThatDoNotExistAreRefusedAndChangeNothing) {
  ASSERT_EQ(ZvrConnect(I, "line8", &OnProgress), 0u);
  EXPECT_EQ(ZvrCfgPluvoIf(I, 99, 0), 87u);
  EXPECT_EQ(ZvrCfgPluvoIf(I, 4, 12345), 87u) << "a clock no interface has";
  EXPECT_EQ(ZvrCfgPluvoIf(I, 4, 0x53000000 + 1000000), 0u);
  EXPECT_EQ(ZvrCfgLoadFileEx(I, nullptr, 0, 0, 0), 0u);
  EXPECT_EQ(ZvrCfgLoadFile(I, Dir.Path().c_str(), 0, 0), 5u) << "a folder";
  EXPECT_EQ(ZvrCfgLoadFile(I, Elf.c_str(), 99, 0), 87u) << "relocation kind 99";
  EXPECT_EQ(ZvrCfgLoadFile(I, Elf.c_str(), 1, 0), 0u) << "the list took neither";
  EXPECT_EQ(ZvrCfgLoadFile(I, Dir.Path().c_str(), 0, 0), 5u);
  // A pipe nobody writes, a device or a folder as a load file or a crash log: refused at
  // once (Zv4 never waits on it), nothing added, no report written.
  TempDir hostile;
  for (const planted::HostileInput& in : planted::HostileInputs(hostile.Path())) {
    SCOPED_TRACE(in.What);
    EXPECT_EQ(ZvrCfgLoadFile(I, in.Path.c_str(), 1, 0), 5u);
    EXPECT_EQ(ZvrCat(I, in.Path.c_str(), hostile.File("report.txt").c_str()), 5u);
    struct stat st;
    EXPECT_NE(lstat(hostile.File("report.txt").c_str(), &st), 0);
  }
  // Relocation 0 with an offset: taken, and the offset that moves nothing is named in one
  // line; without an offset nothing is said.
  EXPECT_EQ(ZvrCfgLoadFileEx(I, nullptr, 0, 0, 0), 0u);
  EXPECT_EQ(ZvrCfgLoadFile(I, Elf.c_str(), 0, 0x1000), 0u);
  EXPECT_EQ(ZvrCfgLoadFileEx(I, nullptr, 0, 0, 0), 0u);
  EXPECT_EQ(ZvrCfgLoadFile(I, Elf.c_str(), 0, 0), 0u);
  Quit();
  const std::string output = TempDir::Read(Dir.File("output.txt"));
  const std::string note = "Note: \"" + Elf + "\" is loaded without relocation: its offset 0x1000 is ignored.\n";
  const size_t at = output.find(note);
  EXPECT_NE(at, std::string::npos) << output;
  EXPECT_EQ(output.find("is loaded without relocation", at + note.size()), std::string::npos) << output;
}

// What needs the probe or the CPU behind it is not reported done once they are gone: with
// the probe lost (pvsim killed outright: "ICE lost.") and with the CPU dead behind the live
// probe (QEMU killed: "no answer from the target"), a stop, a run and a reset fail; the
// probe's version fails without the probe.
class RemoteSessionWhenGone : public RemoteSession, public testing::WithParamInterface<bool> {};

TEST_P(RemoteSessionWhenGone, RunStopAndResetFail) {
  const bool probeGone = GetParam();
  ASSERT_EQ(ZvrConnect(I, "line9", &OnProgress), 0u);
  ASSERT_EQ(ZvrCpuStop(I), 0u);
  char text[100] = {};
  ASSERT_EQ(ZvrPluvoVersion(I, text), 0u);
  if (probeGone) {
    ASSERT_EQ(kill(Pvsim.Pid(), SIGKILL), 0);
    Pvsim.Wait(30000);
  }
  for (pid_t q : Qemu) {
    kill(q, SIGKILL);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (qemutest::ProcessAlive(q) && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_FALSE(qemutest::ProcessAlive(q)) << "QEMU " << q << " did not end";
  }
  // A first look at the target, whatever it answers: the probe learns there what is gone.
  uint32_t word = 0;
  (void)ZvrRead(I, 0x20000000, &word, 4);
  EXPECT_NE(ZvrCpuStop(I), 0u);
  EXPECT_NE(ZvrCpuRun(I, 0xFFFFFFFF), 0u);
  EXPECT_NE(ZvrCpuRun(I, 0x100), 0u);
  EXPECT_NE(ZvrCpuReset(I, 1), 0u);
  EXPECT_NE(ZvrCpuReset(I, 0), 0u);
  if (probeGone) {
    EXPECT_NE(ZvrPluvoVersion(I, text), 0u);
  }
  Quit();
  const std::string output = TempDir::Read(Dir.File("output.txt"));
  EXPECT_NE(output.find(probeGone ? "ICE lost." : "no answer from the target"), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(ProbeOrCpu, RemoteSessionWhenGone, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& Info) { return Info.param ? "Probe" : "Cpu"; });

// Intel HEX of Bytes from address 0 (extended linear address records, 16 bytes a line).
std::string IntelHexFrom0(const std::vector<uint8_t>& Bytes) {
  std::string out;
  auto record = [&](uint8_t Type, uint16_t Address, const uint8_t* Data, size_t Length) {
    char line[64];
    uint8_t sum = uint8_t(Length + (Address >> 8) + Address + Type);
    std::snprintf(line, sizeof line, ":%02X%04X%02X", unsigned(Length), unsigned(Address), unsigned(Type));
    out += line;
    for (size_t i = 0; i < Length; ++i) {
      std::snprintf(line, sizeof line, "%02X", unsigned(Data[i]));
      out += line;
      sum = uint8_t(sum + Data[i]);
    }
    std::snprintf(line, sizeof line, "%02X\n", unsigned(uint8_t(-sum)));
    out += line;
  };
  for (size_t at = 0; at < Bytes.size(); at += 16) {
    if (at % 0x10000 == 0) {
      const uint8_t upper[2] = {uint8_t(at >> 24), uint8_t(at >> 16)};
      record(4, 0, upper, 2);
    }
    record(0, uint16_t(at), Bytes.data() + at, std::min<size_t>(16, Bytes.size() - at));
  }
  record(1, 0, nullptr, 0);
  return out;
}

// An image larger than the flash: the area is set up larger than the nRF51's 256 KB, whose
// flash monitor reports the real size. The load ends aborted before the first erase, and
// the flash holds what it held (QEMU's blank microbit: zeros), none of the image.
TEST_F(RemoteSession, AnImageLargerThanTheFlashIsRefusedBeforeTheFirstErase) {
  ASSERT_EQ(ZvrConnect(I, "line4", &OnProgress), 0u);
  EXPECT_EQ(ZvrCfgPluvoIf(I, 4, 0x53000000 + 1000000), 0u);
  EXPECT_EQ(ZvrCpuStop(I), 0u);
  std::vector<uint32_t> blank(64);
  ASSERT_EQ(ZvrRead(I, 0, blank.data(), 256), 0u);
  EXPECT_EQ(ZvrCfgMemoryMap(I, 255, 0, 0), 0u);
  EXPECT_EQ(ZvrCfgMemoryMap(I, 25, 0, 0x80000), 0u);
  std::vector<uint8_t> image(0x40400);
  for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 7 + (i >> 8));
  const std::string hex = Dir.Write("large.hex", IntelHexFrom0(image));
  EXPECT_EQ(ZvrCfgLoadFileEx(I, nullptr, 0, 0, 0), 0u);
  EXPECT_EQ(ZvrCfgLoadFileEx(I, hex.c_str(), 0, 0, 0x2D), 0u) << "code, written and verified";
  ExpectLoadAbortedBeforeTheFirstErase();
  std::vector<uint32_t> after(64);
  ASSERT_EQ(ZvrRead(I, 0, after.data(), 256), 0u);
  EXPECT_EQ(after, blank) << "nothing erased or written";

  Quit();
  const std::string output = TempDir::Read(Dir.File("output.txt"));
  EXPECT_NE(output.find("*** Check failed: " + hex + ": 0x400 bytes of the image run past the end of the flash"),
            std::string::npos)
      << output;
}

// The campaign's hostile ranges (HostileAddresses.h) through the remote requests that
// write: each write is refused with a non-zero status and one line in Zv4's output, and
// each load set whose relocation or offset would move its image out of the space ends the
// load aborted before the first erase, with one verdict. The RAM holds the pattern written
// before, and the flash what QEMU's blank microbit holds (zeros, none of the image).
TEST_F(RemoteSession, HostileWritesAndLoadPlacementsAreRefusedInOneLineAndChangeNothing) {
  ASSERT_EQ(ZvrConnect(I, "line10", &OnProgress), 0u);
  EXPECT_EQ(ZvrCfgPluvoIf(I, 4, 0x53000000 + 1000000), 0u);
  ASSERT_EQ(ZvrCpuStop(I), 0u);
  EXPECT_EQ(ZvrCfgMemoryMap(I, 255, 0, 0), 0u);
  EXPECT_EQ(ZvrCfgMemoryMap(I, 25, 0, 0x40000), 0u);
  constexpr uint32_t kRam = 0x20000000;
  std::vector<uint8_t> ram(0x400);
  for (size_t i = 0; i < ram.size(); ++i) ram[i] = uint8_t(i * 5 + 3);
  ASSERT_EQ(ZvrWrite(I, kRam, ram.data(), uint32_t(ram.size())), 0u);
  const std::vector<uint8_t> blank(0x400, 0);
  std::vector<uint8_t> flash(0x400, 0xEE);
  ASSERT_EQ(ZvrRead(I, 0, flash.data(), uint32_t(flash.size())), 0u);
  ASSERT_EQ(flash, blank) << "QEMU's microbit starts blank";

  const std::vector<hostile::Range> ranges = hostile::NumberRanges(0xFFFFFFFFu);
  for (const hostile::Range& r : ranges) {
    std::vector<uint8_t> data(r.Length, 0xA5);
    EXPECT_NE(ZvrWrite(I, r.First, data.data(), r.Length), 0u) << r.What;
  }

  const std::vector<uint8_t> image(64, 0x5A);
  const std::string hex = Dir.Write("small.hex", IntelHexFrom0(image));
  const std::vector<hostile::Placement> placements = hostile::ImagePlacements(uint32_t(image.size()));
  size_t loads = 0;
  for (const hostile::Placement& p : placements) {
    SCOPED_TRACE(p.What);
    {
      std::lock_guard<std::mutex> hold(IndicationsLock);
      Indications.clear();
    }
    EXPECT_EQ(ZvrCfgLoadFileEx(I, nullptr, 0, 0, 0), 0u);
    const uint32_t configured = ZvrCfgLoadFileEx(I, hex.c_str(), p.Relocation, p.Offset, 0x2D);
    if (configured != 0) continue;  // refused at once: a non-zero verdict
    ++loads;
    ExpectLoadAbortedBeforeTheFirstErase();
  }

  std::vector<uint8_t> after(ram.size());
  ASSERT_EQ(ZvrRead(I, kRam, after.data(), uint32_t(after.size())), 0u);
  EXPECT_EQ(after, ram);
  ASSERT_EQ(ZvrRead(I, 0, after.data(), uint32_t(after.size())), 0u);
  EXPECT_EQ(after, blank) << "nothing erased or written";
  std::vector<uint8_t> top(0x100, 0xEE);
  ASSERT_EQ(ZvrRead(I, 0xFFFFFF00u, top.data(), uint32_t(top.size())), 0u);
  EXPECT_EQ(std::count(top.begin(), top.end(), 0xA5), 0) << "nothing written below 4 GiB";

  Quit();
  // One line a refused write, one verdict a refused load.
  const std::string output = TempDir::Read(Dir.File("output.txt"));
  size_t refusals = 0, verdicts = 0;
  std::istringstream lines(output);
  for (std::string l; std::getline(lines, l);) {
    if (l.rfind("Error: remote write refused: ", 0) == 0) ++refusals;
    if (l.rfind("*** ", 0) == 0 && l.find("finished") == std::string::npos) ++verdicts;
  }
  EXPECT_EQ(refusals, ranges.size()) << output;
  EXPECT_EQ(verdicts, loads) << output;
}

// A load is one long work item for remote control too. The client starts a long load (a
// 192 KB image into the nRF51's flash) and, once the flash is being written, either sends
// requests or ends Zv4 with SIGTERM. The requests are served after the load's end (its
// "finished" indication comes before their answers) and see the flash and RAM as the load
// and the requests left them; SIGTERM ends the load as aborted, never finished, and Zv4 in
// order.
class RemoteSessionDuringALoad : public RemoteSession {
 protected:
  void StartLongLoad(const char* Line) {
    ASSERT_EQ(ZvrConnect(I, Line, &OnProgress), 0u);
    EXPECT_EQ(ZvrCfgPluvoIf(I, 4, 0x53000000 + 1000000), 0u);
    EXPECT_EQ(ZvrCpuStop(I), 0u);
    EXPECT_EQ(ZvrCfgMemoryMap(I, 255, 0, 0), 0u);
    EXPECT_EQ(ZvrCfgMemoryMap(I, 25, 0, 0x40000), 0u);
    Image.resize(0x30000);
    for (size_t i = 0; i < Image.size(); ++i) Image[i] = uint8_t(i * 13 + (i >> 9));
    const std::string hex = Dir.Write("long.hex", IntelHexFrom0(Image));
    EXPECT_EQ(ZvrCfgLoadFileEx(I, nullptr, 0, 0, 0), 0u);
    EXPECT_EQ(ZvrCfgLoadFileEx(I, hex.c_str(), 0, 0, 0x2D), 0u) << "code, written and verified";
    ASSERT_EQ(ZvrLoadFlash(I), 0u);
    // The flash is being written: the "writing" indication has come, the load has not ended.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    bool writing = false;
    while (!writing && std::chrono::steady_clock::now() < end) {
      for (const Indication& i : Seen()) writing = writing || i.State == 4;
      if (!writing) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(writing) << "the load did not reach its writing phase";
    ASSERT_FALSE(Ended()) << "the load ended before the test could act in its middle";
  }
  // The load's end, finished (6) or aborted (7), has been indicated.
  bool Ended() {
    for (const Indication& i : Seen())
      if (i.State == 6 || i.State == 7) return true;
    return false;
  }
  // The signal ends the load as aborted, saying that the flash may be partly written, and
  // Zv4 closes in order.
  void SignalEndsTheLoadInOrder(int Signal, const char* Line) {
    DefaultEndSignals();
    ASSERT_NO_FATAL_FAILURE(StartLongLoad(Line));
    const std::vector<pid_t> zv4 = qemutest::Children(getpid(), "Zv4");
    ASSERT_EQ(zv4.size(), 1u);
    ASSERT_EQ(kill(zv4[0], Signal), 0);
    const auto gone = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (qemutest::ProcessAlive(zv4[0]) && std::chrono::steady_clock::now() < gone)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_FALSE(qemutest::ProcessAlive(zv4[0])) << "Zv4 did not end on the signal";
    const std::vector<Indication> seen = Seen();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().State, 7u) << "the load ended aborted";
    for (const Indication& i : seen) EXPECT_NE(i.State, 6u) << "a load that was stopped finished";
    // The output window's text is written as the main window closes: an orderly end.
    const std::string output = TempDir::Read(Dir.File("output.txt"));
    EXPECT_NE(output.find("*** aborted: the flash may be partly written ***"), std::string::npos) << output;
    EXPECT_EQ(output.find("Verifying"), std::string::npos) << output;
  }
  std::vector<uint8_t> Image;
};

TEST_F(RemoteSessionDuringALoad, RequestsWaitForTheLoadAndSeeTheFlashItLeft) {
  ASSERT_NO_FATAL_FAILURE(StartLongLoad("line5"));
  // Each request's answer comes after the load's end.
  const uint32_t marker = 0x10ADF1A5u;
  EXPECT_EQ(ZvrWrite(I, 0x20000000, &marker, 4), 0u);
  EXPECT_TRUE(Ended()) << "a write was served in the middle of the load";
  ASSERT_FALSE(Seen().empty());
  EXPECT_EQ(Seen().back().State, 6u) << "the load finished";
  for (const uint32_t at : {0x0u, 0x18000u, 0x2FF00u}) {
    std::vector<uint8_t> flash(256);
    ASSERT_EQ(ZvrRead(I, at, flash.data(), 256), 0u);
    EXPECT_TRUE(std::equal(flash.begin(), flash.end(), Image.begin() + at)) << std::hex << at;
  }
  EXPECT_EQ(Read32(0x20000000), marker);
  Quit();
}

TEST_F(RemoteSessionDuringALoad, SigtermEndsTheLoadAsAbortedAndZv4InOrder) {
  SignalEndsTheLoadInOrder(SIGTERM, "line6");
}

// A closed terminal or an ended remote session takes the same path.
TEST_F(RemoteSessionDuringALoad, SighupEndsTheLoadAsAbortedAndZv4InOrder) {
  SignalEndsTheLoadInOrder(SIGHUP, "line8");
}

// A remote request that arrives while a command runs: Zv4 in remote-control mode plays a
// script whose "xe" erases an LMX5100's flash page by page, letting events run. The
// client's requests that come meanwhile (its connect, then a read of the flash's last
// page) wait for the erase's end: Zv4 says so, and the read sees the flash erased. SIGTERM
// in the erase's middle ends Zv4 once the erase is done, and the request that waited is
// never served. The part's core and flash keep up with real time (a few ms a page); behind
// a slow link (every reply 4 ms late) the erase with its polls lasts seconds.
class RemoteSessionDuringAnErase : public RemoteSession {
 protected:
  void SetUp() override {
    RemoteSession::SetUp();
    Pvsim.Stop();
    ASSERT_TRUE(Pvsim.Start(std::string(ZV_BUILD_DIR) + "/bin/pvsim",
                            {"--dir", Dir.File("probes"), "--no-serial-port", "--lmx510x", "5100", "--fault",
                             "late,times=forever,param=4"}))
        << Pvsim.Output();
    Dir.Write("Zv4.ini",
              "[Interface]\nBox=6\nJtagIf=0\nPluvoSerial=4294967295\n\n[CPU]\nCpu=1\nMaxAddress=16777215\n\n"
              "[Debug]\nDebugModule=1\nFlags=60\n");
    Dir.Write("erase.zs", "space 0\nxe\nwait 600000\n");
    ScopedEnv debug("ZV_DEBUG", "1");
    ASSERT_TRUE(Zv4.Start(std::string(ZV_BUILD_DIR) + "/bin/Zv4", {"-zvr=line7", "-zvs=erase.zs"}, "Keyplay[2]"))
        << Zv4.Output();
  }
  // How often Zv4 said that something waits for "xe".
  size_t Waits() {
    const std::string said = Zv4.Output();
    size_t n = 0;
    for (size_t at = 0; (at = said.find("Zv4: waits for \"xe\" to end", at)) != std::string::npos; ++at) ++n;
    return n;
  }
  qemutest::PvsimProcess Zv4;  // Zv4 itself, ended by its id when a test ends early
};

// A client of the protocol's own, written from the message layouts: it sends what it likes
// (a cancellation among them) and records every message that comes back.
class RawClient {
 public:
  explicit RawClient(const std::string& Name) : ReplyName("r" + Name) {
    EXPECT_EQ(IpcInitServer(&Replies, reinterpret_cast<uintptr_t>(this), ReplyName.c_str(), &Received), 0u);
  }
  ~RawClient() {
    IpcCloseClient(&Requests);
    IpcCloseServer(&Replies);
  }
  bool Open(const std::string& Name) { return IpcOpenClient(&Requests, Name.c_str()) == 0; }
  // Leaves without a Disconnect: the request pipe closes, the reply pipe stays open.
  void CloseRequests() { IpcCloseClient(&Requests); }
  // Whether Zv4 ended this connection (its request pipe reads as closed) within TimeoutMs.
  bool RequestsClosed(int TimeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{Requests.Handle, POLLIN, 0};
      if (poll(&p, 1, 100) > 0) {
        char byte;
        if (recv(Requests.Handle, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0) return true;
      }
    }
    return false;
  }
  void Send(uint32_t Id, uint8_t Seq, const std::vector<uint8_t>& Payload = {}) {
    std::vector<uint8_t> m(kZvrHeaderSize);
    ZvrPutWord(m.data(), 0, Id);
    m[4] = Seq;
    m.insert(m.end(), Payload.begin(), Payload.end());
    EXPECT_EQ(IpcWrite(&Requests, m.data(), uint32_t(m.size())), 0u);
  }
  void Connect(uint8_t Seq) { Send(ZvrConnectReq, Seq, std::vector<uint8_t>(ReplyName.begin(), ReplyName.end() + 1)); }
  // The confirm of the request Seq (five minutes at most); empty when none came.
  std::vector<uint8_t> Confirm(uint8_t Seq) {
    std::unique_lock<std::mutex> hold(Lock);
    std::vector<uint8_t> found;
    Arrived.wait_for(hold, std::chrono::minutes(5), [&] {
      for (const auto& m : Messages) {
        if (m.size() < kZvrHeaderSize || m[4] != Seq) continue;
        found = m;
        return true;
      }
      return false;
    });
    return found;
  }
  std::vector<std::vector<uint8_t>> All() {
    std::lock_guard<std::mutex> hold(Lock);
    return Messages;
  }
  static uint32_t StatusOf(const std::vector<uint8_t>& Confirm) { return uint32_t(Confirm[6] | Confirm[7] << 8); }
  static std::vector<uint8_t> Words(std::initializer_list<uint32_t> Values) {
    std::vector<uint8_t> out;
    for (uint32_t v : Values)
      for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
    return out;
  }

 private:
  // On the pipe's thread: every message is taken at once and the next one read.
  static void Received(uintptr_t User, int State) {
    auto* self = reinterpret_cast<RawClient*>(User);
    if (State == kIpcDisconnected) return;
    uint32_t length = 0;
    if (const uint8_t* m = IpcGetMessage(&self->Replies, &length)) {
      std::lock_guard<std::mutex> hold(self->Lock);
      self->Messages.emplace_back(m, m + length);
      self->Arrived.notify_all();
    }
    IpcReleaseMessage(&self->Replies);
  }
  std::string ReplyName;
  IpcServer Replies;
  IpcClient Requests;
  std::mutex Lock;
  std::condition_variable Arrived;
  std::vector<std::vector<uint8_t>> Messages;
};

// A write whose client gave up on it while the erase ran (its time-out: the client sends the
// cancellation) is never carried out: it gets no confirm, and the word it would have written
// keeps what it held; a write nobody cancelled is carried out as before.
TEST_F(RemoteSessionDuringAnErase, AWriteItsClientGaveUpOnIsNeverCarriedOut) {
  constexpr uint32_t kRamWord = 0xEE7F0;  // the LMX5100's last RAM words, which no monitor uses
  constexpr uint32_t kPattern = 0x5AA55AA5;
  RawClient client("line7");
  ASSERT_TRUE(client.Open("line7"));
  client.Connect(1);
  client.Send(ZvrWriteReq, 2, RawClient::Words({kRamWord, kPattern}));
  client.Send(ZvrCancelMsg, 2);
  client.Send(ZvrReadReq, 3, RawClient::Words({kRamWord, 4}));
  ASSERT_FALSE(client.Confirm(1).empty()) << "the connect was not served\n" << Zv4.Output();
  const std::vector<uint8_t> read = client.Confirm(3);
  ASSERT_EQ(read.size(), kZvrHeaderSize + 4) << Zv4.Output();
  EXPECT_EQ(RawClient::StatusOf(read), 0u);
  EXPECT_NE(ZvrWord(read.data(), kZvrHeaderSize), kPattern) << "the cancelled write was carried out";
  for (const auto& m : client.All()) EXPECT_NE(m[4], 2) << "the cancelled write was answered";
  EXPECT_GE(Waits(), 2u) << "the requests came while the erase ran\n" << Zv4.Output();
  // The same write, not cancelled, is carried out.
  client.Send(ZvrWriteReq, 4, RawClient::Words({kRamWord, kPattern}));
  client.Send(ZvrReadReq, 5, RawClient::Words({kRamWord, 4}));
  const std::vector<uint8_t> written = client.Confirm(4), again = client.Confirm(5);
  ASSERT_EQ(written.size(), kZvrHeaderSize);
  EXPECT_EQ(RawClient::StatusOf(written), 0u);
  ASSERT_EQ(again.size(), kZvrHeaderSize + 4);
  EXPECT_EQ(ZvrWord(again.data(), kZvrHeaderSize), kPattern);
  client.Send(ZvrDisconnectMsg, 6, RawClient::Words({1}));
  EXPECT_EQ(Zv4.Wait(30000), 0) << "Zv4 ended after the disconnection with quit\n" << Zv4.Output();
}

TEST_F(RemoteSessionDuringAnErase, RequestsWaitForTheEraseToEnd) {
  ASSERT_EQ(ZvrConnect(I, "line7", &OnProgress), 0u);
  std::vector<uint8_t> page(256, 0);
  ASSERT_EQ(ZvrRead(I, 0x3FF00, page.data(), 256), 0u);
  EXPECT_EQ(page, std::vector<uint8_t>(256, 0xFF)) << "the flash as the erase left it";
  EXPECT_GE(Waits(), 2u) << "the script's next line and the client's connect waited\n" << Zv4.Output();
  ZvrDisconnect(I, 1);
  EXPECT_EQ(Zv4.Wait(30000), 0) << "Zv4 ended after ZvrDisconnect with Quit\n" << Zv4.Output();
}

TEST_F(RemoteSessionDuringAnErase, SigtermEndsZv4AfterTheEraseAndServesNoWaitingRequest) {
  // The connect waits for the erase on the client's side; SIGTERM comes once Zv4 holds it.
  uint32_t connected = 0xFFFFFFFF;
  std::thread client([&] { connected = ZvrConnect(I, "line7", &OnProgress); });
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (Waits() < 2 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(Waits(), 2u) << Zv4.Output();
  // The erase runs to its end before Zv4 closes (seconds, more on a loaded machine): wait
  // for the process to end, not for a fixed time.
  kill(Zv4.Pid(), SIGTERM);
  int code = Zv4.Wait(300000);
  if (code < 0) code = Zv4.Stop();
  client.join();
  EXPECT_EQ(code, 0) << Zv4.Output();
  EXPECT_NE(connected, 0u) << "a request was served after SIGTERM";
  const std::string output = TempDir::Read(Dir.File("output.txt"));
  EXPECT_NE(output.find("\nDone ("), std::string::npos) << "the erase ran to its end\n" << output;
}

// A client that leaves while its requests wait (for the erase) leaves nothing behind: its
// queued write is never carried out for nobody, and the next client reads what the word
// held.
TEST_F(RemoteSessionDuringAnErase, TheQueuedWorkOfAClientThatHasGoneIsDropped) {
  constexpr uint32_t kRamWord = 0xEE7F0;
  constexpr uint32_t kPattern = 0x5AA55AA5;
  {
    RawClient gone("line7a");
    ASSERT_TRUE(gone.Open("line7"));
    gone.Connect(1);
    gone.Send(ZvrWriteReq, 2, RawClient::Words({kRamWord, kPattern}));
    gone.Send(ZvrCpuRunReq, 3, RawClient::Words({0xFFFFFFFF}));
  }  // both of its pipes close
  ASSERT_EQ(ZvrConnect(I, "line7", &OnProgress), 0u) << Zv4.Output();
  uint32_t word = 0;
  ASSERT_EQ(ZvrRead(I, kRamWord, &word, 4), 0u);
  EXPECT_NE(word, kPattern) << "the write of the client that had gone was carried out";
  ZvrDisconnect(I, 1);
  ASSERT_EQ(Zv4.Wait(30000), 0) << Zv4.Output();
  const std::string output = TempDir::Read(Dir.File("output.txt"));
  EXPECT_TRUE(output.find("of the client that has gone dropped.") != std::string::npos ||
              output.find("not served: its client has gone.") != std::string::npos)
      << output;
}

// Only its client is served: a second connection, waiting behind the first, is served
// nothing before its own Connect (neither its write nor its read), and nothing of its
// answers reaches the first client's reply pipe, which stays open when the first leaves
// without a Disconnect. After its Connect it is served on its own reply pipe.
TEST_F(RemoteSessionDuringAnErase, AConnectionIsServedOnlyAfterItsConnectAndAnsweredOnItsOwnPipe) {
  constexpr uint32_t kRamWord = 0xEE7F0;
  constexpr uint32_t kPattern = 0x5AA55AA5;
  RawClient first("line7"), second("line7b");
  ASSERT_TRUE(first.Open("line7"));
  first.Connect(1);
  ASSERT_FALSE(first.Confirm(1).empty()) << Zv4.Output();
  ASSERT_TRUE(second.Open("line7"));
  second.Send(ZvrWriteReq, 2, RawClient::Words({kRamWord, kPattern}));
  second.Send(ZvrReadReq, 3, RawClient::Words({kRamWord, 4}));
  first.CloseRequests();
  second.Connect(4);
  ASSERT_FALSE(second.Confirm(4).empty()) << Zv4.Output();
  second.Send(ZvrReadReq, 5, RawClient::Words({kRamWord, 4}));
  const std::vector<uint8_t> read = second.Confirm(5);
  ASSERT_EQ(read.size(), kZvrHeaderSize + 4) << Zv4.Output();
  EXPECT_EQ(RawClient::StatusOf(read), 0u);
  EXPECT_NE(ZvrWord(read.data(), kZvrHeaderSize), kPattern) << "the write before its Connect was carried out";
  for (const auto& m : first.All()) EXPECT_EQ(m[4], 1) << "another connection's answer reached the first client";
  for (const auto& m : second.All()) EXPECT_TRUE(m[4] == 4 || m[4] == 5) << "answered before its Connect";
  second.Send(ZvrDisconnectMsg, 6, RawClient::Words({1}));
  ASSERT_EQ(Zv4.Wait(30000), 0) << Zv4.Output();
  const std::string output = TempDir::Read(Dir.File("output.txt"));
  EXPECT_NE(output.find("Zvr: Request MsgId=0x20 not served: its connection sent no ZvrConnect."), std::string::npos)
      << output;
  EXPECT_NE(output.find("Zvr: Request MsgId=0x1E not served: its connection sent no ZvrConnect."), std::string::npos)
      << output;
}

// A client whose Connect cannot be served (the reply pipe it names is not there) is dropped
// at once: its request pipe closes, and the next client is served without waiting for it.
TEST_F(RemoteSession, AClientWhoseConnectFailedIsDroppedAndTheNextOneIsServed) {
  qemutest::PvsimProcess zv4;  // Zv4 itself, ended by its id when the test ends early
  ASSERT_TRUE(zv4.Start(std::string(ZV_BUILD_DIR) + "/bin/Zv4", {"-zvr=line12"}, "")) << zv4.Output();
  struct stat pipe {};
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (stat(Dir.File("runtime/zv4/line12").c_str(), &pipe) != 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  RawClient lost("line12x");
  ASSERT_TRUE(lost.Open("line12")) << zv4.Output();
  const std::string nowhere = "rline12-nowhere";
  lost.Send(ZvrConnectReq, 1, std::vector<uint8_t>(nowhere.begin(), nowhere.end() + 1));
  EXPECT_TRUE(lost.RequestsClosed(60000)) << "the connection whose Connect failed kept the pipe";
  EXPECT_TRUE(lost.All().empty()) << "an answer reached a pipe it did not name";
  EXPECT_EQ(ZvrConnect(I, "line12", &OnProgress), 0u) << "the next client was not served";
  char version[128] = {};
  EXPECT_EQ(ZvrZorvanVersion(I, version), 0u);
  ZvrDisconnect(I, 1);
  EXPECT_EQ(zv4.Wait(30000), 0) << zv4.Output();
  const std::string output = TempDir::Read(Dir.File("output.txt"));
  EXPECT_NE(output.find("ZvrConnect: Failed 0x2\nZvr: Client dropped: its reply pipe could not be opened; 0 answers "
                        "and 0 waiting requests dropped.\n"),
            std::string::npos)
      << output;
}

// With the crash-log plug-in loaded, the remote Cat answers what it can know before the
// command runs: an output that is the log itself (by its own name, another path to it, a
// hard link or a symbolic link to it), or one the writer refuses (a folder, /dev/full, a
// link to another file), fails before any confirm, in one line each; the log and the
// link's target keep what they held. A new file takes the report.
class RemoteSessionWithCrashLog : public RemoteSession {
 protected:
  void SetUp() override {
    RemoteSession::SetUp();
    Dir.Write("config/Qel A/S/Qel Zorvan 4.ini",
              "[Preferences]\nFlags=4293853810\nPluginFolders=" ZV_BUILD_DIR "/plugins\n");
  }
};

TEST_F(RemoteSessionWithCrashLog, ACatOntoItsOwnLogOrOntoWhatTheWriterRefusesFailsBeforeItsConfirm) {
  ASSERT_EQ(ZvrConnect(I, "line11", &OnProgress), 0u);
  const std::string text = "12:00:00.000 [ Error Log Rep --\n12:00:00.000 [ Error: 0x05 Info: 0x00000000 "
                           "Address: 0x00000000 TimeStamp: 28/05/18 06:57:49\n";
  const std::string log = Dir.Write("crash.log", text), other = Dir.Write("other.txt", "another file\n");
  ASSERT_EQ(mkdir(Dir.File("sub").c_str(), 0700), 0);
  ASSERT_EQ(link(log.c_str(), Dir.File("hard.log").c_str()), 0);
  ASSERT_EQ(symlink(log.c_str(), Dir.File("soft.log").c_str()), 0);
  ASSERT_EQ(symlink(other.c_str(), Dir.File("other-link.txt").c_str()), 0);
  const struct {
    const char* What;
    std::string Output;
    uint32_t Status;
  } cases[] = {
      {"the log itself", log, 170},
      {"another path to it", Dir.File("sub/../crash.log"), 170},
      {"a hard link to it", Dir.File("hard.log"), 170},
      {"a symbolic link to it", Dir.File("soft.log"), 170},
      {"a folder", Dir.File("sub"), 5},
      {"a device", "/dev/full", 5},
      {"a link to another file", Dir.File("other-link.txt"), 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(ZvrCat(I, log.c_str(), c.Output.c_str()), c.Status);
    EXPECT_EQ(TempDir::Read(log), text) << "the log changed";
    EXPECT_EQ(TempDir::Read(other), "another file\n");
  }
  // The same log into a new file: confirmed, and the report is written (the command runs
  // after the confirm).
  const std::string report = Dir.File("report.txt");
  ASSERT_EQ(ZvrCat(I, log.c_str(), report.c_str()), 0u);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (TempDir::Read(report).empty() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(TempDir::Read(report).empty()) << "no report was written";
  EXPECT_EQ(TempDir::Read(log), text);
  Quit();
  const std::string output = TempDir::Read(Dir.File("output.txt"));
  size_t refusals = 0;
  for (size_t at = 0; (at = output.find("Error: remote Cat refused: cannot write ", at)) != std::string::npos; ++at)
    ++refusals;
  EXPECT_EQ(refusals, std::size(cases)) << output;
  EXPECT_NE(output.find("Error: remote Cat refused: cannot write \"" + log + "\": it is the file the job reads; nothing "
                        "written.\n"),
            std::string::npos)
      << output;
}

// Without a project Zv4 starts for the default CPU (CR16C+, its SDI+ debug module) while
// the probe finds a Cortex-M: a read cannot come through SDI+, and the client learns so
// from the status instead of receiving bytes the target does not hold.
class RemoteSessionWithoutProject : public RemoteSession {
 protected:
  void SetUp() override {
    RemoteSession::SetUp();
    ASSERT_EQ(unlink(Dir.File("Zv4.ini").c_str()), 0);
  }
};

TEST_F(RemoteSessionWithoutProject, AReadIsWhatTheTargetHoldsOrAFailure) {
  ASSERT_EQ(ZvrConnect(I, "line3", &OnProgress), 0u);
  std::vector<uint8_t> bytes(256, 0xEE);
  const uint32_t status = ZvrRead(I, 0, bytes.data(), 256);
  EXPECT_NE(status, 0u) << "256 bytes came back from a target the debug module cannot reach";
  EXPECT_EQ(bytes, std::vector<uint8_t>(256, 0xEE)) << "the buffer is left alone on a failure";
  uint32_t word = 0;
  EXPECT_NE(ZvrRead(I, 0x20000000, &word, 4), 0u);

  Quit();
}

}  // namespace
