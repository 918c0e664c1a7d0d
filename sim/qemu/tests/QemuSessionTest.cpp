// The suite's main job as scripts/run shows it: scripts/session, headless against this
// build, starts pvsim (which runs the sample firmware in QEMU) and Zv4, which plays the
// demo script. The printed session must show the connect, the stop location, the
// registers, the breakpoint on a function, the run to it, the steps and the variables;
// addresses and the initial stack come from arm-none-eabi-nm. On the microbit QEMU starts
// with blank flash: the session first loads the firmware into the flash through the flash
// monitor, so everything after the load runs the code the load wrote. Every process the
// session started (pvsim, its QEMU, Zv4) must be gone when it ends; any left is ended by
// its id.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>

#include "FirmwareTestSupport.h"
#include "Process.h"
#include "QemuTestSupport.h"
#include "TempDir.h"

using namespace qemutest;

namespace {

std::string Hex(const char* Format, uint32_t Value) {
  char Text[32];
  std::snprintf(Text, sizeof Text, Format, Value);
  return Text;
}

// Finds the patterns one after the other in Text; the first one missing, or "".
std::string MissingInOrder(const std::string& Text, const std::vector<std::string>& Patterns) {
  auto From = Text.cbegin();
  for (const std::string& P : Patterns) {
    std::smatch M;
    if (!std::regex_search(From, Text.cend(), M, std::regex(P))) return P;
    From = M[0].second;
  }
  return "";
}

// The lines a command printed: from its echo up to the next command's echo.
std::string Section(const std::string& Text, const std::string& Echo) {
  const size_t At = Text.find(Echo);
  if (At == std::string::npos) return "";
  const size_t End = Text.find("\n>", At + Echo.size() - 1);
  return Text.substr(At, End == std::string::npos ? std::string::npos : End + 1 - At);
}

// The source line of an address, as arm-none-eabi-addr2line reads the ELF file; 0 when
// it cannot tell.
int SourceLine(const std::string& Elf, uint32_t Address) {
  const std::string Tool = FindTool("arm-none-eabi-addr2line");
  if (Tool.empty()) return 0;
  const ToolRun R = RunTool(Tool, {"-e", Elf, Hex("%x", Address)}, 20000);
  const size_t Colon = R.Output.rfind(':');
  return Colon == std::string::npos ? 0 : std::atoi(R.Output.c_str() + Colon + 1);
}

class QemuSession : public testing::TestWithParam<std::string> {};

TEST_P(QemuSession, HeadlessDemoPrintsTheDebuggingSession) {
  const std::string Machine = GetParam();
  const std::map<std::string, uint32_t> Sym = Symbols(SampleElf(Machine));
  ASSERT_FALSE(Sym.empty()) << "arm-none-eabi-nm is needed";
  TempDir Dir;
  // Headless even under a desktop; the session's folder and the probe folder in Dir.
  ScopedEnv NoX("DISPLAY", nullptr), NoWayland("WAYLAND_DISPLAY", nullptr);
  ScopedEnv Build("ZV_BUILD_DIR", ZV_BUILD_DIR), Which("ZV_DEMO_MACHINE", Machine.c_str());
  ScopedEnv Folder("ZV_DEMO_DIR", Dir.File("session").c_str()), Tmp("TMPDIR", Dir.Path().c_str());

  PvsimProcess Session;
  ASSERT_TRUE(Session.Start(qemutest::SourceDir() + "/scripts/session", {}, "behind the virtual probe"))
      << Session.Output();
  // The processes it starts, looked at while it runs.
  std::set<pid_t> Started;
  std::map<pid_t, std::string> PvsimCommand;  // its arguments, NUL-separated
  const pid_t SessionPid = Session.Pid();
  int Code = -1;
  const auto End = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (std::chrono::steady_clock::now() < End) {
    for (const char* Name : {"pvsim", "Zv4"}) {
      for (pid_t P : Children(SessionPid, Name)) {
        Started.insert(P);
        if (std::string(Name) == "pvsim" && !PvsimCommand.count(P)) {
          std::ifstream F("/proc/" + std::to_string(P) + "/cmdline");
          PvsimCommand[P] = std::string(std::istreambuf_iterator<char>(F), {});
        }
        for (pid_t Q : QemuChildren(P)) Started.insert(Q);
      }
    }
    Session.Output();
    if ((Code = Session.Wait(50)) >= 0) break;
  }
  if (Code < 0) {
    ADD_FAILURE() << "the session did not end";
    Code = Session.Stop();  // SIGTERM: it ends Zv4 and pvsim by their ids
  }
  const std::string Out = Session.Output();
  EXPECT_EQ(Code, 0) << Out;

  const bool M0 = Machine == "microbit";
  // Only the lm3s6965evb gets the firmware from pvsim; the microbit's flash is blank.
  ASSERT_EQ(PvsimCommand.size(), 1u) << Out;
  EXPECT_EQ(PvsimCommand.begin()->second.find(std::string("--firmware") + '\0') != std::string::npos, !M0)
      << PvsimCommand.begin()->second;
  const uint32_t Accumulate = Sym.at("accumulate");
  // The demo's breakpoint: the first instruction of accumulate's body, after the prologue
  // (the same offset in both Cortex-M builds).
  const uint32_t Body = Accumulate + 0xA;
  std::vector<std::string> Expected;
  if (M0) {
    // The load: stopped, the code erased, written and verified, then a reset into it.
    Expected = {
        "QEMU \\(microbit\\) starts with blank flash behind the virtual probe in \\S+; Zv4 loads "
        "\\S+/sample\\.elf\\.",
        "\n>g-\nStopping CPU\\.\n",
        "\n  \\d+/0x[0-9a-f]+ bytes code",
        "\nErasing \\([0-9.]+ sec\\)\nWriting \\([0-9.]+ sec, \\d+ bytes, (?:\\d+|-) kbps\\)\nVerifying \\([0-9.]+ sec\\)\n",
        ">rd\nCPU reset in debug mode\\.\n>g\nStarting CPU\\.",
    };
  } else {
    Expected = {"QEMU \\(lm3s6965evb\\) runs \\S+/sample\\.elf behind the virtual probe"};
  }
  Expected.insert(Expected.end(), {
      std::string("\n>\\.target\nConnected over SWD to an ARM Cortex-M") + (M0 ? "0" : "3") +
          " r\\d+p\\d+ \\(CPUID [0-9A-F]{8}\\); the CPU runs\\.\n",
      ">w g_counter\n>w g_state\\.total\n",
      // Stopped wherever it ran: the windows show where, the registers and the callers.
      ">g-\nStopping CPU\\.\n>\\.windows\n\\[Cortex-M\\]\n  PC : [0-9A-F]{8}  PSR: ",
      "\n  R10: [0-9A-F]{8}  R11: [0-9A-F]{8}  R12: [0-9A-F]{8}  MSP: [0-9A-F]{8}\n",
      // In main or in a function it called: the callers up to main and the start-up code.
      "\n\\[Locals\\]\n(  [^\n]*\n)*\\[Call Stack\\]\n(  [0-9A-F]{8}  \\w+(\\+0x[0-9A-F]+)?\n)*?"
      "  [0-9A-F]{8}  main\\+0x[0-9A-F]+\n  [0-9A-F]{8}  Reset_Handler\\+0x[0-9A-F]+\n\\[Watch\\]\n"
      "  g_counter  " + Hex("%08X", Sym.at("g_counter")) + "  [0-9A-F]{8}\n"
      "  g_state\\.total  " + Hex("%08X", Sym.at("g_state")) + "  [0-9A-F]{8}\n\\[Breakpoints\\]\n",
      // The reset: at the reset vector, the stack from the vector table.
      ">rd\nCPU reset in debug mode\\.\n>\\.windows\n\\[Cortex-M\\]\n  PC : " + Hex("%08X", Sym.at("Reset_Handler")),
      "MSP: " + Hex("%08X", Sym.at("__stack_top")) + "\n  PSP: [0-9A-F]{8}  LR : FFFFFFFF ",
      "\\[Call Stack\\]\n  " + Hex("%08X", Sym.at("Reset_Handler")) + "  Reset_Handler\n\\[Watch\\]\n",
      // The breakpoint on the first line of a function's body, the run to it: accumulate(0, 1).
      ">b accumulate\\+0xA\nSet breakpoint at " + Hex("%X", Body) + "\n",
      ">g\nStarting CPU\\.\nReached breakpoint at " + Hex("%X", Body) + " ",
      "\\[Cortex-M\\]\n  PC : " + Hex("%08X", Body) + "  PSR: [^\n]*R0 : 00000000  R1 : 00000001\n",
      // Its parameters live in its stack frame, stored there by the prologue: they agree
      // with R0 and R1.
      "\\[Locals\\]\n  total  CFA\\(-\\d+\\)  00000000\n  value  CFA\\(-\\d+\\)  00000001\n",
      // accumulate's caller too: sample_step called it with a 32-bit "bl".
      "\\[Call Stack\\]\n  " + Hex("%08X", Body) + "  accumulate\\+0xA\n  [0-9A-F]{8}  sample_step\\+0x[0-9A-F]+\n"
      "  [0-9A-F]{8}  main\\+0x[0-9A-F]+\n",
      "  g_counter  " + Hex("%08X", Sym.at("g_counter")) + "  00000001\n"
      "  g_state\\.total  " + Hex("%08X", Sym.at("g_state")) + "  00000000\n"
      "\\[Breakpoints\\]\n  accumulate\\+0xA  code  sample\\.c\n",
      ">\\.si\nStep into: PC " + Hex("%08X", Body + 2) + " accumulate\\+0xC ",
      // A step over the next instruction: the call of scale on the Cortex-M3, a move on the M0.
      // The step over a call ends at the breakpoint it set after the call, which Zv4 shows
      // as its debug break before the plug-in prints where the step ended.
      ">\\.so\n(Debug break at [0-9A-F]{8}\n)?Step over: PC " + Hex("%08X", Body + (M0 ? 4 : 6)) +
          (M0 ? " accumulate\\+0xE " : " accumulate\\+0x10 "),
      // Once more round the loop: counted up, and the first call added 1 * 3.
      ">g\nStarting CPU\\.\nReached breakpoint at " + Hex("%X", Body) + " ",
      "\\[Locals\\]\n  total  CFA\\(-\\d+\\)  00000003\n  value  CFA\\(-\\d+\\)  00000002\n",
      "  g_counter  " + Hex("%08X", Sym.at("g_counter")) + "  00000002\n"
      "  g_state\\.total  " + Hex("%08X", Sym.at("g_state")) + "  00000003\n",
      ">b-\nBreakpoints deleted\n>q\n-- GoodBye --\n",
  });
  EXPECT_EQ(MissingInOrder(Out, Expected), "") << Out;

  // The first layout (no saved one): at a small and a large window size Locals, Call Stack
  // and Breakpoints are tabs beside Watch, and no dock cuts a column header.
  for (const char* Size : {"1024 768", "1400 1000"}) {
    SCOPED_TRACE(Size);
    const std::string Layout = Section(Out, std::string(">.layout ") + Size + "\n");
    ASSERT_FALSE(Layout.empty()) << Out;
    for (const char* Dock : {"Locals", "Call Stack", "Breakpoints"})
      EXPECT_NE(Layout.find(std::string("\n[") + Dock + "] bottom, a tab beside Watch,"), std::string::npos)
          << Layout;
    EXPECT_EQ(Layout.find("cut header"), std::string::npos) << Layout;
  }
  // The source window's margin after the step over: the PC's line shows the yellow arrow,
  // the breakpoint's line (addr2line's line of its address) the red dot, both on one line.
  std::smatch StepOver;
  ASSERT_TRUE(std::regex_search(Out, StepOver, std::regex(">\\.so\n(?:Debug break at [0-9A-F]{8}\n)?Step over: PC [0-9A-F]{8} \\S+ \\(sample\\.c:(\\d+)\\)")))
      << Out;
  const int PcLine = std::stoi(StepOver[1].str());
  const int BptLine = SourceLine(SampleElf(Machine), Body);
  ASSERT_GT(BptLine, 0) << "arm-none-eabi-addr2line is needed";
  EXPECT_EQ(BptLine, SourceLine(SampleElf(Machine), Accumulate) + 1)
      << "the demo stops on the line after the function's opening line";
  const std::string Marks = Section(Out, ">.marks\n");
  ASSERT_NE(Marks.find("sample.c]\n"), std::string::npos) << Out;
  if (PcLine == BptLine) {
    EXPECT_NE(Marks.find("  line " + std::to_string(PcLine) + ": pc+bpt\n"), std::string::npos) << Marks;
  } else {
    EXPECT_NE(Marks.find("  line " + std::to_string(PcLine) + ": pc\n"), std::string::npos) << Marks;
    EXPECT_NE(Marks.find("  line " + std::to_string(BptLine) + ": bpt\n"), std::string::npos) << Marks;
  }
  EXPECT_EQ(Marks.find(": blank"), std::string::npos) << "a line without mark shows its number\n" << Marks;
  EXPECT_EQ(Out.find("No target"), std::string::npos) << Out;
  EXPECT_EQ(Out.find("not possible"), std::string::npos) << Out;
  EXPECT_EQ(Out.find("aborted"), std::string::npos) << Out;
  if (M0) {
    // All the code the file has was written.
    std::smatch CodeSize, Written;
    ASSERT_TRUE(std::regex_search(Out, CodeSize, std::regex("\n  (\\d+)/0x[0-9a-f]+ bytes code"))) << Out;
    ASSERT_TRUE(std::regex_search(Out, Written, std::regex("Writing \\([0-9.]+ sec, (\\d+) bytes"))) << Out;
    EXPECT_EQ(Written[1].str(), CodeSize[1].str());
    EXPECT_GT(std::stoul(CodeSize[1].str()), 0x1000ul);
  }

  // pvsim, its QEMU and Zv4 were there, and none is left.
  EXPECT_GE(Started.size(), 3u) << "pvsim, QEMU and Zv4";
  for (pid_t P : Started) {
    EXPECT_FALSE(ProcessAlive(P)) << "process " << P << " was left behind";
    if (ProcessAlive(P)) EndProcess(P, 500);
  }
}

INSTANTIATE_TEST_SUITE_P(Machines, QemuSession, testing::Values("microbit", "lm3s6965evb"));

}  // namespace
