// Firmware updates of the virtual probe with the real programs and libraries: LorUpdate
// (LorApi.so) over the probe library MirkApi.so as transport, from the command line.
// The probe's resident updater writes the slot that does not run; after the switch the
// probe runs, and reports, the new image.
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <cstring>
#include <thread>

#include "FirmwareImage.h"
#include "PvProtocol.h"
#include "Process.h"
#include "HeadlessRun.h"
#include "TempDir.h"
#include "VirtualProbe.h"

namespace {

std::string Bin() { return std::string(getenv("ZV_TEST_BINARY_DIR")) + "/bin"; }

class LorUpdateRun : public testing::Test {
 protected:
  void SetUp() override {
    chmod(Probes.Path().c_str(), 0700);
    Env = std::make_unique<ScopedEnv>("PV_VIRTUAL_DIR", Probes.Path().c_str());
    pvsim::ProbeOptions o;
    o.Dir = Probes.Path();
    o.Name = "p";
    o.RestartMs = 50;
    o.SerialPort = false;
    std::string error;
    Probe = pvsim::VirtualProbe::Start(o, &error);
    ASSERT_TRUE(Probe) << error;
    Path = Probe->SocketPath();
    // The image for the slot that does not run.
    Recipe.Base = Probe->With([](pvsim::ProbeModel& m) { return m.Updater().Slots[m.Updater().Current ^ 1].Adr; });
    Recipe.Size = 0x3000;
  }
  void TearDown() override {
    if (Pid > 0) EndProcess(Pid, 500);
    Probe.reset();
  }

  // Runs LorUpdate in the work folder; its exit code, or -1 when it did not end in time.
  // What it printed on stderr goes to Stderr.
  int Run(const std::vector<std::string>& Args, int TimeoutMs = 60000) {
    ProcessOptions options;
    options.WorkingDir = Work.Path();
    const int err = open(Work.File("stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    options.StderrFd = err;
    EXPECT_EQ(StartProcess(Bin() + "/LorUpdate", Args, &Pid, options), 0u);
    if (err >= 0) close(err);
    int code = -1;
    if (!WaitProcess(Pid, TimeoutMs, &code)) return -1;
    Pid = -1;
    Stderr = TempDir::Read(Work.File("stderr.txt"));
    return code;
  }
  // Starts LorUpdate on File in the work folder, without waiting for its end.
  void StartUpdate(const std::string& File) {
    ProcessOptions options;
    options.WorkingDir = Work.Path();
    ASSERT_EQ(StartProcess(Bin() + "/LorUpdate", {Bin() + "/MirkApi.so", File, "devpath=" + Path}, &Pid, options), 0u);
  }
  std::string WriteImage(const std::string& Name) {
    return Work.Write(Name, pvsim::IntelHex(Recipe.Base, pvsim::BuildFirmware(Recipe)));
  }
  std::string RunningLabel() {
    return Probe->With([](pvsim::ProbeModel& m) { return m.Updater().Slots[m.Updater().Current].Label; });
  }
  std::string Log() { return TempDir::Read(Work.File("SwUpdate.log")); }
  // Until the updater's log holds Line (it writes each state as it enters it); a minute at
  // most, however busy the machine is.
  bool LogShows(const std::string& Line) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (Log().find(Line) == std::string::npos && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return Log().find(Line) != std::string::npos;
  }

  ScopedHome Home;
  TempDir Probes, Work;
  std::unique_ptr<ScopedEnv> Env;
  std::unique_ptr<pvsim::VirtualProbe> Probe;
  std::string Path;
  pvsim::FirmwareRecipe Recipe;
  pid_t Pid = -1;
  std::string Stderr;
};

TEST_F(LorUpdateRun, AFileUpdatesTheProbeWhichThenRunsTheNewImage) {
  const std::string file = WriteImage("new.hex");
  EXPECT_EQ(RunningLabel(), "PLUVO2_V2.14");
  ASSERT_EQ(Run({Bin() + "/MirkApi.so", file, "devpath=" + Path}), 0) << Log();
  // The probe restarted into the written slot and reads its identity from the image.
  ASSERT_TRUE(Probe->WaitUntil([](pvsim::ProbeModel& m) { return m.Updater().Slots[m.Updater().Current].Label == "PLUVO2_V3.00"; }, 60000))
      << Log();
  const auto image = pvsim::BuildFirmware(Recipe);
  const auto flash = Probe->With([&](pvsim::ProbeModel& m) { return m.Updater().Flash().Peek(Recipe.Base, Recipe.Size); });
  EXPECT_EQ(flash, image);
  const std::string log = Log();
  for (const char* line : {"State WAIT_SECTOR", "State WAIT_WRITE", "State WAIT_CRC", "State WAIT_MAIN_MODE",
                           "State ST_SUCCESS", "> LOR_MODE_REQ DeviceNr=0x0 Mode=0x5", "Result 0x0=0"})
    EXPECT_NE(log.find(line), std::string::npos) << line;
}

TEST_F(LorUpdateRun, AutoselectPicksTheNewestFileForAProbeThatAsksForIt) {
  Probe->With([](pvsim::ProbeModel& m) { m.Updater().Slots[m.Updater().Current].Mode = 7; });
  WriteImage("a.hex");
  Recipe.LinkDate[1] = 0x02;
  Recipe.Label = "PLUVO2_V3.01";
  WriteImage("b.hex");
  ASSERT_EQ(Run({Bin() + "/MirkApi.so", "autoselect", "devpath=" + Path}), 0) << Log();
  EXPECT_TRUE(Probe->WaitUntil([](pvsim::ProbeModel& m) { return m.Updater().Slots[m.Updater().Current].Label == "PLUVO2_V3.01"; }, 60000));
}

// An image that is not whole or not sound fails before anything is erased: the probe keeps
// its flash and runs its firmware. A record whose checksum does not add up, and a good image
// cut after its 40th line (whole records, no end record).
TEST_F(LorUpdateRun, ACorruptImageFailsAndTouchesNothing) {
  const std::string good = pvsim::IntelHex(Recipe.Base, pvsim::BuildFirmware(Recipe));
  std::string checksum = good;
  const size_t at = checksum.find('\n', checksum.size() / 2) + 12;
  checksum[at] = checksum[at] == '0' ? '1' : '0';  // one data digit: the record's checksum no longer adds up
  size_t cut = 0;
  for (int line = 0; line < 40; ++line) cut = good.find('\n', cut) + 1;
  ASSERT_EQ(good.find(":00000001FF"), good.size() - 12) << "the image ends in its end record";
  const struct {
    const char* Name;
    std::string Text;
    const char* Logged;
    const char* Said;
  } cases[] = {
      {"a checksum error", checksum, "ReadHexFile 0x17=23", "Checksum error in line"},
      {"cut after 40 lines", good.substr(0, cut), "ReadHexFile 0xD=13",
       "No end record (:00000001FF) after line 40: the file is not whole"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    unlink(Work.File("SwUpdate.log").c_str());
    const std::string file = Work.Write("corrupt.hex", c.Text);
    const auto before = Probe->With([&](pvsim::ProbeModel& m) { return m.Updater().Flash().Peek(Recipe.Base, Recipe.Size); });
    const int code = Run({Bin() + "/MirkApi.so", file, "devpath=" + Path});
    EXPECT_NE(code, 0);
    EXPECT_NE(code, -1) << "did not end";
    const std::string log = Log();
    EXPECT_NE(log.find(c.Logged), std::string::npos) << log;
    EXPECT_NE((Stderr + log).find(c.Said), std::string::npos) << Stderr << log;
    for (const char* never : {"LOR_SECTOR_ERASE_REQ", "LOR_RANGE_ERASE_REQ", "LOR_BLOCK_WRITE_REQ", "LOR_MODE_REQ"})
      EXPECT_EQ(log.find(never), std::string::npos) << never << "\n" << log;
    EXPECT_EQ(RunningLabel(), "PLUVO2_V2.14");
    EXPECT_EQ(Probe->With([&](pvsim::ProbeModel& m) { return m.Updater().Flash().Peek(Recipe.Base, Recipe.Size); }), before);
  }
}

// An image 16 bytes larger than the slot that does not run, and the same image with the
// other slot running, so that its last 16 bytes lie in the slot that runs: the run fails and
// says why before anything is erased; nothing is written, the probe is not switched and
// runs the firmware it ran.
TEST_F(LorUpdateRun, AnImageThatDoesNotFitItsSlotIsRefusedBeforeAnyErase) {
  const struct {
    const char* Name;
    int Running;
    const char* Why;
  } cases[] = {
      {"16 bytes past the slot", 0, "the image's bytes at 0x08080000..0x0808000F lie outside the slot 0x08040000..0x0807FFFF"},
      {"16 bytes into the running slot", 1,
       "the image's bytes at 0x08040000..0x0804000F lie in the running slot 0x08040000..0x0807FFFF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    unlink(Work.File("SwUpdate.log").c_str());
    Probe->With([&](pvsim::ProbeModel& m) { m.Updater().Current = c.Running; });
    Recipe.Base = Probe->With([](pvsim::ProbeModel& m) { return m.Updater().Slots[m.Updater().Current ^ 1].Adr; });
    Recipe.Size = Probe->With([](pvsim::ProbeModel& m) { return m.Updater().Slots[m.Updater().Current ^ 1].Size; }) + 16;
    const std::string file = WriteImage("large.hex");
    auto flash = [&] { return Probe->With([](pvsim::ProbeModel& m) { return m.Updater().Flash().Peek(0x08000000, 0x80010); }); };
    const auto before = flash();
    const std::string label = RunningLabel();
    const int code = Run({Bin() + "/MirkApi.so", file, "devpath=" + Path});
    EXPECT_NE(code, 0) << Log();
    EXPECT_NE(code, -1) << "did not end";
    EXPECT_NE(Stderr.find(c.Why), std::string::npos) << Stderr;
    const std::string log = Log();
    for (const char* never : {"LOR_SECTOR_ERASE_REQ", "LOR_RANGE_ERASE_REQ", "LOR_BLOCK_WRITE_REQ", "LOR_MODE_REQ"})
      EXPECT_EQ(log.find(never), std::string::npos) << never << "\n" << log;
    EXPECT_EQ(Probe->With([](pvsim::ProbeModel& m) { return m.Updater().Current; }), c.Running) << "switched";
    EXPECT_EQ(RunningLabel(), label);
    EXPECT_TRUE(flash() == before) << "the flash changed";
  }
}

// Holds the probe's confirm of the first block write until Release(): the updater then
// waits in the middle of the update, where a test can end it. The probe has written the
// block by then; only its confirm is held back. The probe's thread may still be leaving
// the filter when the gate goes: what it touches is shared with it.
class FirstBlockWriteGate {
 public:
  explicit FirstBlockWriteGate(pvsim::VirtualProbe& Probe) : Probe(Probe) {
    Probe.SetReplyFilter([S = Shared](const pvsim::SimPacket& Request, pvsim::ShapedReply&) {
      if (Request.Command != kPvCmdMail || Request.Payload.empty() || Request.Payload[0] != 0x40) return;
      std::unique_lock<std::mutex> L(S->M);
      if (S->Held) return;
      S->Held = true;
      S->Cv.notify_all();
      S->Cv.wait(L, [&] { return S->Released; });
    });
  }
  ~FirstBlockWriteGate() {
    Release();
    Probe.SetReplyFilter(nullptr);
  }
  // Waits until the probe holds the confirm; false when no block write came in TimeoutMs.
  bool WaitHeld(int TimeoutMs) {
    std::unique_lock<std::mutex> L(Shared->M);
    return Shared->Cv.wait_for(L, std::chrono::milliseconds(TimeoutMs), [this] { return Shared->Held; });
  }
  void Release() {
    std::lock_guard<std::mutex> G(Shared->M);
    Shared->Released = true;
    Shared->Cv.notify_all();
  }

 private:
  struct State {
    std::mutex M;
    std::condition_variable Cv;
    bool Held = false, Released = false;
  };
  pvsim::VirtualProbe& Probe;
  std::shared_ptr<State> Shared = std::make_shared<State>();
};

TEST_F(LorUpdateRun, AnInterruptedUpdateLeavesTheOldFirmwareRunningAndCanBeRepeated) {
  const std::string file = WriteImage("new.hex");
  {
    FirstBlockWriteGate gate(*Probe);
    ASSERT_NO_FATAL_FAILURE(StartUpdate(file));
    // The updater has erased the slot and sent its first block; it waits for the confirm.
    ASSERT_TRUE(gate.WaitHeld(60000)) << Log();
    ASSERT_EQ(kill(Pid, SIGKILL), 0);
    int code = 0;
    ASSERT_TRUE(WaitProcess(Pid, 30000, &code));
    Pid = -1;
    EXPECT_EQ(code, 128 + SIGKILL);
  }
  // Half written: the slot holds the first block, not the image.
  const auto image = pvsim::BuildFirmware(Recipe);
  const auto flash = Probe->With([&](pvsim::ProbeModel& m) { return m.Updater().Flash().Peek(Recipe.Base, Recipe.Size); });
  EXPECT_NE(flash, image);
  // The probe still runs the old image, and a new run completes the update.
  EXPECT_EQ(RunningLabel(), "PLUVO2_V2.14");
  EXPECT_TRUE(Probe->Attached());
  ASSERT_EQ(Run({Bin() + "/MirkApi.so", file, "devpath=" + Path}), 0) << Log();
  EXPECT_TRUE(Probe->WaitUntil([](pvsim::ProbeModel& m) { return m.Updater().Slots[m.Updater().Current].Label == "PLUVO2_V3.00"; }, 60000));
}

// A closed terminal or an ended session (SIGHUP) in the middle of an update ends it as the
// window's close does: the log says so, the exit code is the update's result and not the
// signal's, and the probe runs its old image, ready for the next run.
TEST_F(LorUpdateRun, AHangUpInTheMiddleEndsTheUpdateAsTheWindowsCloseDoes) {
  DefaultEndSignals();
  const std::string file = WriteImage("new.hex");
  {
    FirstBlockWriteGate gate(*Probe);
    ASSERT_NO_FATAL_FAILURE(StartUpdate(file));
    ASSERT_TRUE(gate.WaitHeld(60000)) << Log();
    ASSERT_EQ(kill(Pid, SIGHUP), 0);
    EXPECT_TRUE(LogShows("WM_CLOSE")) << Log();
    gate.Release();
    int code = 0;
    ASSERT_TRUE(WaitProcess(Pid, 30000, &code)) << Log();
    Pid = -1;
    EXPECT_NE(code, 128 + SIGHUP) << "ended by the signal";
    // The library reports 1627 (the function failed), which the exit code holds as 255.
    EXPECT_EQ(code, 255) << "an update that did not end reports the library's failure";
  }
  const std::string log = Log();
  for (const char* line : {"Terminate", "Cleanup", "Result 0x65B=1627"}) EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  EXPECT_EQ(log.find("State ST_SUCCESS"), std::string::npos) << log;
  EXPECT_EQ(RunningLabel(), "PLUVO2_V2.14");
  EXPECT_TRUE(Probe->Attached());
}

// Every other signal whose default would end the program (a user's, a timer's, a real-time
// one, a fault's sent by another process) takes the same way while it waits for a device:
// the window closes as its close button closes it, and the program ends by itself. SIGPIPE
// and SIGXFSZ, sent first, end nothing.
TEST_F(LorUpdateRun, EverySignalThatWouldEndItClosesTheWindowInOrder) {
  DefaultEndSignals();
  const std::string file = WriteImage("new.hex");
  for (const int signal : {SIGUSR1, SIGALRM, SIGRTMIN + 1, SIGSEGV}) {
    SCOPED_TRACE(strsignal(signal));
    ProcessOptions options;
    options.WorkingDir = Work.Path();
    ASSERT_EQ(StartProcess(Bin() + "/LorUpdate", {Bin() + "/MirkApi.so", file, "devpath=/nowhere"}, &Pid, options), 0u);
    ASSERT_TRUE(LogShows("State WAIT_DEVICE")) << Log();
    kill(Pid, SIGPIPE);
    kill(Pid, SIGXFSZ);
    ASSERT_EQ(kill(Pid, signal), 0);
    int code = -1;
    ASSERT_TRUE(WaitProcess(Pid, 30000, &code)) << Log();
    Pid = -1;
    EXPECT_NE(code, 128 + signal) << "ended by the signal";
    EXPECT_NE(code, 128 + SIGXFSZ);
    EXPECT_TRUE(LogShows("WM_CLOSE")) << Log();
    unlink(Work.File("SwUpdate.log").c_str());
  }
}

TEST_F(LorUpdateRun, ArgumentsAndTheOneUpdaterPerTransport) {
  // Without a transport: 87.
  EXPECT_EQ(Run({}), 87);
  // A device path that cannot be one.
  EXPECT_EQ(Run({Bin() + "/MirkApi.so", "autoselect", "devpath=" + std::string(300, 'x')}), 206);
  // While another updater holds the transport, a second one ends at once with 183.
  const std::string file = WriteImage("new.hex");
  ProcessOptions options;
  options.WorkingDir = Work.Path();
  pid_t first = -1;
  ASSERT_EQ(StartProcess(Bin() + "/LorUpdate", {Bin() + "/MirkApi.so", file, "devpath=/nowhere"}, &first, options), 0u);
  EXPECT_TRUE(LogShows("State WAIT_DEVICE")) << Log();
  EXPECT_EQ(Run({"/elsewhere/MirkApi.so", file}), 183);
  EndProcess(first, 500);
  EXPECT_NE(Log().find("Software update is already running for this transport DLL."), std::string::npos);
}


// The program's own options, and a firmware file it cannot read, are answered at once: before
// the transport is loaded, a device waited for (up to 30 s without one) or a log written.
// The version on stdout; an unknown option with the usage and exit code 2; the file's reason.
TEST_F(LorUpdateRun, ItsOwnOptionsAndAFileItCannotReadAreAnsweredAtOnce) {
  const int out = open(Work.File("stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(out, 0);
  ProcessOptions options;
  options.StdoutFd = out;
  pid_t version = -1;
  ASSERT_EQ(StartProcess(Bin() + "/LorUpdate", {"--version"}, &version, options), 0u);
  close(out);
  int code = -1;
  ASSERT_TRUE(WaitProcess(version, 20000, &code)) << "--version did not end";
  EXPECT_EQ(code, 0);
  EXPECT_EQ(TempDir::Read(Work.File("stdout.txt")), "LorUpdate 6.08\n");
  // A FIFO would wait for a writer and /dev/zero would be read without end: neither is a
  // firmware file.
  const std::string fifo = Work.File("firmware.hex");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string notPlain = ": Access is denied. (it is not a plain file (a pipe, a device or a socket)) (5)\n";
  const struct {
    std::vector<std::string> Args;
    int Code;
    std::string Said;
  } cases[] = {
      {{"--bogus"}, 2, "LorUpdate: unknown option \"--bogus\"\nUsage: LorUpdate <transport library>"},
      {{Bin() + "/LorHid.so", "-x"}, 2, "LorUpdate: unknown option \"-x\"\nUsage: "},
      {{Bin() + "/LorHid.so", "/nonexistent.hex"}, 2,
       "LorUpdate: cannot read the firmware file /nonexistent.hex: The system cannot find the file specified. (2)\n"},
      {{Bin() + "/MirkApi.so", Work.Path(), "devpath=" + Path}, 5, "LorUpdate: cannot read the firmware file "},
      {{Bin() + "/MirkApi.so", fifo, "devpath=" + Path}, 5, "LorUpdate: cannot read the firmware file " + fifo + notPlain},
      {{Bin() + "/MirkApi.so", "/dev/zero", "devpath=" + Path}, 5,
       "LorUpdate: cannot read the firmware file /dev/zero" + notPlain},
  };
  for (const auto& c : cases) {
    // Well inside the 30 s that a run without a device waits for one.
    EXPECT_EQ(Run(c.Args, 20000), c.Code) << c.Args.back();
    EXPECT_EQ(Stderr.rfind(c.Said, 0), 0u) << Stderr;
  }
  struct stat st {};
  EXPECT_NE(stat(Work.File("SwUpdate.log").c_str(), &st), 0) << "a log was written: " << Log();
}

// Headless, a run that fails says why on stderr (not only in the log), and no run waits for
// ever: files that are no firmware, no device, and the versions window without a display.
TEST_F(LorUpdateRun, AFailedRunSaysWhyAndEveryRunEnds) {
  struct Case {
    const char* Name;
    std::string File;  // "" missing
    const char* Reason;
  };
  const Case cases[] = {
      {"empty", Work.Write("empty.hex", ""), "ReadHexFile"},
      {"junk", Work.Write("junk.hex", "this is not an Intel HEX file\n"), "ReadHexFile"},
  };
  for (const Case& c : cases) {
    const int code = Run({Bin() + "/MirkApi.so", c.File, "devpath=" + Path});
    EXPECT_NE(code, 0) << c.Name;
    EXPECT_NE(code, -1) << c.Name << " did not end";
    EXPECT_NE(Stderr.find("LorUpdate: the update failed: "), std::string::npos) << c.Name << "\n" << Stderr;
    EXPECT_NE(Stderr.find(c.Reason), std::string::npos) << c.Name << "\n" << Stderr;
  }
  EXPECT_EQ(RunningLabel(), Probe->With([](pvsim::ProbeModel& m) { return m.Updater().Slots[m.Updater().Current].Label; }));
  // A pipe planted as the working folder's log: the failed run neither waits on it nor
  // reads it; it says so in one line and takes the log of the user's data folder.
  unlink(Work.File("SwUpdate.log").c_str());  // the runs above wrote one
  ASSERT_EQ(mkfifo(Work.File("SwUpdate.log").c_str(), 0666), 0);
  const int planted = Run({Bin() + "/MirkApi.so", cases[1].File, "devpath=" + Path});
  EXPECT_NE(planted, -1) << "the run with a pipe as its log did not end";
  EXPECT_NE(planted, 0);
  EXPECT_NE(Stderr.find("  Cannot read ./SwUpdate.log: it is not a plain file (a pipe, a device or a socket)\n"),
            std::string::npos) << Stderr;
  EXPECT_NE(Stderr.find("ReadHexFile"), std::string::npos) << Stderr;
  ASSERT_EQ(unlink(Work.File("SwUpdate.log").c_str()), 0);
  // No device behind the path: it ends on its own, failed, and says so.
  const int none = Run({Bin() + "/MirkApi.so", WriteImage("new.hex"), "devpath=/nowhere"}, 120000);
  EXPECT_NE(none, -1) << "the run without a device did not end";
  EXPECT_NE(none, 0);
  EXPECT_NE(Stderr.find("no device came"), std::string::npos) << Stderr;
  // The versions window has nobody to show it to.
  EXPECT_EQ(Run({Bin() + "/MirkApi.so", "/status"}, 30000), 50);
  EXPECT_NE(Stderr.find("there is no display to show it on"), std::string::npos) << Stderr;
}
// A "SwUpdate.log" planted in the working folder that this run cannot write (here a name
// with another link, which the log refuses to append to, as it would another user's file)
// is not this run's log: its lines are never reported as the reason of this run's failure;
// the log the run did write (in the user's data folder) is. What is reported holds no
// control character: an escape sequence in a file's name shows as '?'.
TEST_F(LorUpdateRun, OnlyTheLogThisRunWroteIsReportedAndWithoutControlCharacters) {
  unlink(Work.File("SwUpdate.log").c_str());
  Work.Write("planted.log", "### begin ###\r\nError: \x1b]2;planted\x07 0xDEAD=1\r\n");
  ASSERT_EQ(link(Work.File("planted.log").c_str(), Work.File("SwUpdate.log").c_str()), 0);
  const std::string junk = Work.Write("junk\x1b[31m.hex", "this is not an Intel HEX file\n");
  const int code = Run({Bin() + "/MirkApi.so", junk, "devpath=" + Path});
  EXPECT_NE(code, 0);
  EXPECT_NE(code, -1) << "did not end";
  EXPECT_NE(Stderr.find("LorUpdate: the update failed: "), std::string::npos) << Stderr;
  EXPECT_NE(Stderr.find("ReadHexFile"), std::string::npos) << "this run's lines\n" << Stderr;
  EXPECT_NE(Stderr.find("LorUpdate: the log is " + Home.DataDir() + "/LorApi/SwUpdate.log"), std::string::npos)
      << Stderr;
  EXPECT_EQ(Stderr.find("planted"), std::string::npos) << Stderr;
  EXPECT_EQ(Stderr.find("DEAD"), std::string::npos) << Stderr;
  for (const char c : Stderr) EXPECT_FALSE((uint8_t(c) < 0x20 && c != '\n') || c == 0x7F) << int(c) << "\n" << Stderr;
  unlink(Work.File("SwUpdate.log").c_str());
}
}  // namespace
