// The debug windows of Zv4 on the sample firmware in QEMU behind pvsim, stopped, then QEMU
// killed by its id (the probe stays, the CPU behind it is gone). Afterwards no window shows
// what it read before as if it were current: registers, locals, call stack and watches say
// that no target answers. (A killed pvsim refuses the session plug-in's commands, so the
// windows' part of it is checked in the views' own tests.)
#include <gtest/gtest.h>

#include <string>

#include "Zv4Session.h"

namespace {
using namespace zv4test;

constexpr const char* kNoTarget = "*** No target on Pluvo ***";

// The rows ".windows" printed for the window titled Title ("[Title]" up to the next "[").
std::string Section(const std::string& Windows, const std::string& Title) {
  const size_t at = Windows.find("[" + Title + "]\n");
  if (at == std::string::npos) return "";
  const size_t begin = Windows.find('\n', at) + 1;
  if (Windows.compare(begin, 1, "[") == 0) return "";
  const size_t end = Windows.find("\n[", begin);
  return Windows.substr(begin, end == std::string::npos ? std::string::npos : end - begin + 1);
}

TEST(StaleWindows, AfterTheTargetDiedTheWindowsSayNoTargetAnswersInPlaceOfTheirOldValues) {
  TempDir home, project, probes, logs;
  chmod(probes.Path().c_str(), 0700);
  WriteSampleProject(home, project);
  // Watches; "g-" (stopped wherever it runs), the windows and memory read; a gate, where QEMU
  // is killed; the windows and memory again, "g-" and the windows.
  const ScriptGate killed(project, "killed.zs");
  project.Write("stale.zs",
                "w g_counter\nw g_state.total\nwait 1000\ng-\n.windows\nv 20000000 20\n.shown\n" + killed.Lines());
  PvsimRun pvsim;
  ASSERT_TRUE(StartPvsim(&pvsim, probes.Path(), logs.File("pvsim.log"), "")) << TempDir::Read(logs.File("pvsim.log"));
  const std::vector<pid_t> qemu = ChildrenOf(pvsim.Pid);
  ASSERT_EQ(qemu.size(), 1u);
  HeadlessRun zv4(home, project.Path());
  ASSERT_EQ(zv4.Start(ZV4_PROGRAM, {"-zvs=stale.zs"},
                      {"ZV_DEBUG=1", "ZV4_OUTPUT_DUMP=" + home.File("output.txt"), "PV_VIRTUAL_DIR=" + probes.Path()}),
            0u);
  ASSERT_TRUE(zv4.WaitForStderr(killed.Reached(), 60000)) << zv4.Stderr();
  ASSERT_EQ(kill(qemu[0], SIGKILL), 0);
  ASSERT_TRUE(WaitGone(qemu[0]));
  ASSERT_TRUE(killed.Open(".windows\nv 20000000 20\n.shown\ng-\n.windows\nq\n"));
  int code = -1;
  ASSERT_TRUE(zv4.WaitExit(60000, &code)) << "the script did not end Zv4\n" << zv4.Stderr();
  EXPECT_EQ(code, 0);
  const std::string shown = TempDir::Read(home.File("output.txt"));
  const std::vector<CommandOutput> commands = SplitByCommand(shown);
  std::vector<std::string> windows, memory;
  for (const CommandOutput& c : commands) {
    if (c.Line == ".windows") windows.push_back(c.Printed);
    if (c.Line == ".shown") memory.push_back(c.Printed);
  }
  ASSERT_EQ(windows.size(), 3u) << shown;
  ASSERT_EQ(memory.size(), 2u) << shown;
  // The memory window: bytes while the target answers; afterwards its rows hold their
  // addresses only, and its title says why.
  EXPECT_EQ(memory[0].rfind("[View Memory 20000000]\n  20000000  ", 0), 0u) << memory[0];
  EXPECT_EQ(memory[1].rfind("[View Memory 20000000 - *** No target on Pluvo ***]\n  20000000\n  20000010\n", 0), 0u)
      << memory[1];

  // Live: values, frames and registers as read, and no word of a missing target.
  const std::string& live = windows[0];
  EXPECT_EQ(live.find(kNoTarget), std::string::npos) << live;
  EXPECT_NE(Section(live, "Call Stack").find("main"), std::string::npos) << live;
  EXPECT_NE(Section(live, "Watch").find("g_counter  2000"), std::string::npos) << live;

  for (size_t i = 1; i < windows.size(); ++i) {
    const std::string& dead = windows[i];
    SCOPED_TRACE(dead);
    // The register window says so above its lines.
    const std::string registers = Section(dead, "Cortex-M");
    EXPECT_EQ(registers.rfind("  " + std::string(kNoTarget), 0), 0u) << registers;
    // The call stack holds that one row, no frames.
    EXPECT_EQ(Section(dead, "Call Stack"), "    " + std::string(kNoTarget) + "\n");
    // Locals (none where it stopped, or some) and watches keep their names; their values
    // are replaced by the text.
    for (const char* title : {"Locals", "Watch"}) {
      const std::string rows = Section(dead, title);
      for (size_t at = 0, end; (end = rows.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string row = rows.substr(at, end - at);
        const size_t tail = std::string(kNoTarget).size();
        EXPECT_TRUE(row.size() > tail && row.compare(row.size() - tail, tail, kNoTarget) == 0) << title << ": " << row;
      }
    }
    EXPECT_NE(Section(dead, "Watch").find("g_counter  2000001C  *** No"), std::string::npos);
    EXPECT_NE(Section(dead, "Watch").find("g_state.total  20000000  *** No"), std::string::npos);
  }
}

}  // namespace
