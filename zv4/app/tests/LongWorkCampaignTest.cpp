// The commands of Zv4 that let events run while they work (the flash erases "xe", "8e" and
// "fe", a load from the load window, the dumps "df" and "!ur"), each against a target
// behind pvsim, with the script's next lines arriving in their middle: a plain command that
// shows target memory and the session plug-in's commands. Each newcomer is held until the
// long work has ended and then sees the target and its flash as the work left them; and
// SIGTERM in the middle of the work ends Zv4 in order: the erases run to their end (a flash
// half erased is no state to leave), a load ends as aborted, a dump stops early, and no
// further line plays. The arrival in the middle is a state, not a time: Zv4 says (ZV_DEBUG)
// that the script's next line waits for the work by its name.
//
// A typed command in the middle is refused with one line; the output window's tests hold
// that (the program has no keyboard headless). Remote requests in the middle of a load are
// the remote-control session's tests.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "Zv4Session.h"

namespace {
using namespace zv4test;

const char kSdiProject[] =
    "[Interface]\nBox=6\nJtagIf=0\nPluvoSerial=4294967295\n\n[CPU]\nCpu=%u\nMaxAddress=16777215\n\n"
    "[Debug]\nDebugModule=1\nFlags=60\nSdiSyncFlags=8\n";

std::string SdiProject(unsigned Cpu) {
  char text[256];
  std::snprintf(text, sizeof text, kSdiProject, Cpu);
  return text;
}

// The nRF51 of QEMU's microbit over SWD; its flash area comes from the detection. Files:
// the load set (empty for none).
std::string MicrobitProject(const std::string& File) {
  std::string ini =
      "[Interface]\nBox=6\nJtagIf=4\nPluvoSerial=4294967295\n\n[CPU]\nCpu=6\nMaxAddress=4294967295\nSoc=5\n\n"
      "[Debug]\nDebugModule=5\nFlags=60\n";
  if (!File.empty()) ini += "\n[Files]\nFiles\\1\\Flags=45\nFiles\\1\\Format=0\nFiles\\1\\Name=" + File + "\nFiles\\size=1\n";
  return ini;
}

// The bytes that the load row writes into the microbit's flash from address 0: long enough
// that the load is still writing when the script's next line comes.
constexpr uint32_t kImageSize = 0x30000;
uint8_t ImageByte(uint32_t At) { return uint8_t(At * 13 + (At >> 9)); }

// The row ".shown" prints for "v Address 10": 16 bytes, each Byte(address) (their
// characters follow).
std::string MemoryRow(uint32_t Address, const std::function<uint8_t(uint32_t)>& Byte) {
  char text[16];
  std::snprintf(text, sizeof text, "  %08X", Address);
  std::string row = text;
  for (uint32_t i = 0; i < 16; ++i) {
    std::snprintf(text, sizeof text, "  %02X", Byte(Address + i));
    row += text;
  }
  return row;
}

struct LongWork {
  const char* Name;
  std::string Target;   // pvsim's target options
  std::string Project;  // Zv4.ini ("@image" stands for the load row's HEX file)
  std::string Start;    // the script lines that start the work
  const char* Work;     // the work's name while it runs
  std::string End;      // what the work prints when it has ended (normally)
  // The memory the newcomers look at ("v Probe 10") and the row they must see there, as
  // the work left it; none when empty.
  uint32_t Probe;
  std::string Row;
};

std::vector<LongWork> Rows() {
  const auto erased = [](uint32_t) { return uint8_t(0xFF); };
  // The CR16C parts' flash erases in its own time (a few ms a page) as the cores keep up
  // with real time; behind a slow link (every reply 4 ms late) the erase with its polls
  // lasts seconds, long enough for the script's next lines to come in its middle.
  const std::string slowLink = " --fault late,times=forever,param=4";
  return {
      {"xe on an LMX5100", "--lmx510x 5100" + slowLink, SdiProject(1), "xe\n", "xe", "\nDone (", 0x3FFF0,
       MemoryRow(0x3FFF0, erased)},
      {"8e on an SC14480", "--sc144xx 480" + slowLink, SdiProject(4), "8e\n", "8e", "\nDone (", 0x18FFF0,
       MemoryRow(0x18FFF0, erased)},
      {"fe on an nRF51", "--qemu microbit", MicrobitProject(""), "g-\nfe\n", "fe", "\nDone (", 0x100,
       MemoryRow(0x100, erased)},
      // The load window (Ctrl+D) and its Load button (Alt+L), which clicks a moment after
      // the key: the script's next line waits for the click, and then for the load.
      {"a load on an nRF51", "--qemu microbit", MicrobitProject("@image"), "g-\nctrl+D\nalt+L\n", "load",
       "\nVerifying (", kImageSize - 0x100, MemoryRow(kImageSize - 0x100, ImageByte)},
      {"df on an nRF51", "--qemu microbit", MicrobitProject(""), "g-\ndf 20000000 4000\n", "df", "\nDone.", 0, ""},
      {"!ur on an nRF51", "--qemu microbit", MicrobitProject(""), "g-\n!ur 20000000 1000\n", "!ur", "\nDone.", 0, ""},
  };
}

// One run: pvsim, the project's folders and Zv4; each is ended by its id, also when a
// check fails.
struct LongWorkRun {
  // pvsim with Row's target, the project, the HEX image of the load row and the script
  // (a "q" is added); Zv4 started on them.
  void Start(const LongWork& Row, const std::string& Script) {
    chmod(Probes.Path().c_str(), 0700);
    ASSERT_TRUE(StartPvsimWith(&Pvsim, Probes.Path(), Logs.File("pvsim.log"), Row.Target))
        << TempDir::Read(Logs.File("pvsim.log"));
    QDir().mkpath(QString::fromStdString(Home.File("config/Qel A/S")));
    Home.Write("config/Qel A/S/Qel Zorvan 4.ini",
               "[Preferences]\nFlags=4293853810\nPluginFolders=" SESSION_PLUGIN_DIR "\n");
    std::string project = Row.Project;
    if (const size_t at = project.find("@image"); at != std::string::npos) {
      std::string bytes(kImageSize, '\0');
      for (uint32_t i = 0; i < kImageSize; ++i) bytes[i] = char(ImageByte(i));
      const std::string bin = Project.Write("image.bin", bytes), hex = Project.File("image.hex");
      pid_t objcopy = -1;
      int code = -1;
      ASSERT_EQ(StartProcess("/usr/bin/objcopy", {"-I", "binary", "-O", "ihex", bin, hex}, &objcopy), 0u);
      ASSERT_TRUE(WaitProcess(objcopy, 60000, &code));
      ASSERT_EQ(code, 0);
      project.replace(at, 6, hex);
    }
    Project.Write("Zv4.ini", project);
    Project.Write("long.zs", "space 0\n" + Row.Start + Script + "q\n");
    ASSERT_EQ(Zv4.Start(ZV4_PROGRAM, {"-zvs=long.zs"},
                        {"ZV_DEBUG=1", "ZV4_OUTPUT_DUMP=" + Home.File("output.txt"), "PV_VIRTUAL_DIR=" + Probes.Path()}),
              0u);
  }
  std::string Shown() { return TempDir::Read(Home.File("output.txt")); }
  std::string Waits(const LongWork& Row) { return std::string("Zv4: waits for \"") + Row.Work + "\" to end"; }

  TempDir Probes, Logs, Home, Project;
  PvsimRun Pvsim;
  HeadlessRun Zv4{Home, Project.Path()};
};

LongWork RowNamed(const std::string& Name) {
  for (const LongWork& r : Rows())
    if (Name == r.Name) return r;
  ADD_FAILURE() << "no row " << Name;
  return {};
}

std::string Hex(uint32_t Value) {
  char text[16];
  std::snprintf(text, sizeof text, "%X", Value);
  return text;
}

// The script's next lines (a plain command and the plug-in's) come while the work runs:
// they wait for its end and see what it left.
TEST(LongWorkCampaign, TheScriptsNextLinesWaitForTheWorkAndSeeWhatItLeft) {
  for (const LongWork& row : Rows()) {
    SCOPED_TRACE(row.Name);
    LongWorkRun run;  // a fresh pvsim, project and Zv4 per row
    const std::string view = row.Probe ? "v " + Hex(row.Probe) + " 10\n.shown\n" : "";
    ASSERT_NO_FATAL_FAILURE(run.Start(row, view + ".target\n"));
    int code = -1;
    ASSERT_TRUE(run.Zv4.WaitExit(180000, &code)) << "the script did not reach q\n" << run.Zv4.Stderr();
    EXPECT_EQ(code, 0);
    const std::string shown = run.Shown();
    EXPECT_NE(run.Zv4.Stderr().find(run.Waits(row)), std::string::npos)
        << "the next line did not come in the middle of the work\n" << run.Zv4.Stderr();
    const size_t end = shown.find(row.End), next = shown.find(row.Probe ? "\n>v " : "\n>.target");
    ASSERT_NE(end, std::string::npos) << shown;
    ASSERT_NE(next, std::string::npos) << shown;
    EXPECT_LT(end, next) << "a line ran in the middle of the work\n" << shown;
    if (row.Probe) EXPECT_NE(shown.find(row.Row, next), std::string::npos) << "expected " << row.Row << shown;
    EXPECT_NE(shown.find("\n>.target\n", next), std::string::npos) << shown;
    EXPECT_EQ(shown.find("Unknown command"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("still runs"), std::string::npos) << shown;
    EXPECT_NE(shown.find("-- GoodBye --"), std::string::npos) << shown;
  }
}

// SIGTERM while the work runs and the script's next line waits for it: Zv4 ends in order
// (exit 0, the output window written as the main window closed), the work ended as it
// must, and the waiting line never played.
TEST(LongWorkCampaign, SigtermInTheMiddleEndsZv4InOrder) {
  struct Stop {
    const char* Row;
    std::string Start;  // the work as started here, when not as in the row
    std::string Ends;   // what the work printed as it ended
    std::string Never;  // what it must not print
  };
  const Stop stops[] = {
      {"xe on an LMX5100", "", "\nDone (", ""},
      {"8e on an SC14480", "", "\nDone (", ""},
      // The signal comes once the load has begun, in whichever phase: before its first
      // erase the line says only "*** aborted ***", after it that the flash may be partly
      // written (the remote-control session's tests stop a load in its writing phase).
      {"a load on an nRF51", "", "\n*** aborted", "Verifying ("},
      {"df on an nRF51", "g-\ndf 0 fffffff\n", "\nStopped: 0x", "Done."},
      {"!ur on an nRF51", "g-\n!ur 100 fffff00\n", "\nStopped.\n", "Done."},
  };
  for (const Stop& stop : stops) {
    SCOPED_TRACE(stop.Row);
    LongWork row = RowNamed(stop.Row);
    if (!stop.Start.empty()) row.Start = stop.Start;
    LongWorkRun run;
    ASSERT_NO_FATAL_FAILURE(run.Start(row, ".target\n"));
    ASSERT_TRUE(run.Zv4.WaitForStderr(run.Waits(row), 120000)) << run.Zv4.Stderr();
    int code = -1;
    ASSERT_TRUE(run.Zv4.Terminate(180000, &code)) << run.Zv4.Stderr();
    EXPECT_EQ(code, 0);
    const std::string shown = run.Shown();
    ASSERT_NE(shown.find("Running script"), std::string::npos) << shown;
    EXPECT_NE(shown.find(stop.Ends), std::string::npos) << shown;
    if (!stop.Never.empty()) EXPECT_EQ(shown.find(stop.Never), std::string::npos) << shown;
    EXPECT_EQ(shown.find(">.target"), std::string::npos) << "a line played after the signal\n" << shown;
  }
}

}  // namespace
