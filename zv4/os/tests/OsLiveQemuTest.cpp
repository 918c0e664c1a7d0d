// A crash dump written from a live session: the OS fixture firmware in QEMU behind pvsim,
// stopped in OsCheckpoint after five rounds of its main loop. The dump is read back by an
// independent parser (zvd.py) and compared with gdb's view of the same stop on a second
// QEMU; then the same dump is loaded as an offline target in this process and shows the
// registers, memory, call stack and core-window rows the live session showed; and Zv4,
// started headless with -zvd= and no probe, shows them in its windows.
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonArray>
#include <QDir>
#include <regex>
#include <sstream>

#include "CallStack.h"
#include "CoreView.h"
#include "CrashdumpLoader.h"
#include "CrashdumpWriter.h"
#include "FrameTestApp.h"
#include "HeadlessRun.h"
#include "OsAwareness.h"
#include "OsLiveTarget.h"
#include "ZvPoll.h"

namespace {

constexpr int kRounds = 5;
constexpr uint32_t kRam = 0x20000000, kRamSize = 0x10000;

// What a session shows at a stop, read through Zv4's own services.
struct Shown {
  std::vector<uint32_t> Registers;
  std::vector<uint8_t> Ram;
  std::vector<std::string> Stack;
  std::vector<std::vector<std::string>> Core;
};

Shown Show() {
  Shown s;
  for (int r = 0; r <= 20; ++r) s.Registers.push_back(CpuHooks.CpuReadRegister(r));
  s.Ram.resize(kRamSize);
  ReadTargetMemory(1, kRam, s.Ram.data(), kRamSize);
  QString title;
  for (const StackEntry& f : BuildCallStack(CpuLocation{0, 0}, &title)) {
    const StackRowView row = DescribeFrame(f, true);
    s.Stack.push_back((row.Address + " " + row.Symbol).toStdString());
  }
  OsAwarenessPoll(nullptr, kPollSymbolsLoaded);
  OsAwarenessPoll(nullptr, kPollPeriodic);
  CoreView view;
  view.LookupSymbols();
  view.Refresh(true);
  for (const CoreRow& r : view.Rows) s.Core.push_back({r.Text[0], r.Text[1], r.Text[2], r.Text[3]});
  return s;
}

uint32_t Word(const std::vector<uint8_t>& Ram, uint32_t Address) {
  const size_t at = Address - kRam;
  return Ram[at] | Ram[at + 1] << 8 | Ram[at + 2] << 16 | uint32_t(Ram[at + 3]) << 24;
}

// gdb's "info registers" and "x/xw" lines: name → value.
std::map<std::string, uint32_t> GdbValues(const std::string& Output) {
  std::map<std::string, uint32_t> out;
  std::istringstream in(Output);
  std::string line;
  const std::regex reg(R"(^(\w+)\s+0x([0-9a-f]+)\s)"), mem(R"(^0x([0-9a-f]+)(?: <[^>]*>)?:\s+0x([0-9a-f]+))");
  std::smatch m;
  while (std::getline(in, line)) {
    if (std::regex_search(line, m, reg))
      out[m[1]] = uint32_t(std::stoul(m[2], nullptr, 16));
    else if (std::regex_search(line, m, mem))
      out["@" + m[1].str()] = uint32_t(std::stoul(m[2], nullptr, 16));
  }
  return out;
}

std::string Hex(uint32_t V) {
  char t[16];
  std::snprintf(t, sizeof t, "0x%x", V);
  return t;
}

TEST_P(OsLiveTarget, DumpAgreesWithGdbAndServesTheSameWindowsOffline) {
  // Round after round: a stop in OsTick, then in OsCheckpoint (never a start on the
  // breakpoint's own address).
  StopAfterRounds(kRounds);
  ASSERT_FALSE(HasFatalFailure());
  const Shown live = Show();
  ASSERT_EQ(Word(live.Ram, Sym.at("g_rounds")), uint32_t(kRounds));
  ASSERT_GE(live.Stack.size(), 3u) << "OsCheckpoint, OsTick, main";

  // The dump, as the save dialog writes it: registers and the whole RAM.
  TempDir out;
  const std::string dump = out.File("live.zvd");
  WriteDump(dump, kRam, kRamSize);
  ASSERT_FALSE(HasFatalFailure());

  // The independent reader.
  const uint32_t sp = live.Registers[13];
  std::vector<std::string> args = {ZVD_PY, dump, "--words"};
  std::vector<uint32_t> words = {Sym.at("VtRunLevel"), Sym.at("VtSecondCount"), Sym.at("g_rounds"),
                                 Sym.at("g_checkpoint"), Sym.at("VcStdHeap"), Sym.at("WexGroups")};
  for (uint32_t i = 0; i < 8; ++i) words.push_back(sp + 4 * i);
  for (uint32_t w : words) args.push_back(Hex(w));
  const ToolRun parsed = RunTool(FindTool("python3"), args, 30000);
  ASSERT_TRUE(parsed.Finished && parsed.ExitCode == 0) << parsed.Output;
  const QJsonObject zvd = QJsonDocument::fromJson(QByteArray::fromStdString(parsed.Output)).object();
  const QJsonArray regs = zvd["registers"].toArray();
  ASSERT_EQ(regs.size(), 21) << parsed.Output;
  EXPECT_EQ(zvd["version"].toInt(), 0x100);
  EXPECT_EQ(zvd["sections"].toArray().size(), int(kRamSize / 4096));

  // gdb on a second QEMU, stopped at the same instruction after the same rounds.
  std::string script = "break *" + Hex(Sym.at("OsCheckpoint")) + "\n";
  for (int i = 0; i < kRounds; ++i) script += "continue\n";
  script += "info registers\n";
  for (uint32_t w : words) script += "x/xw " + Hex(w) + "\n";
  const std::map<std::string, uint32_t> gdb = GdbValues(RunGdbOnSecondQemu(script));
  const char* names[] = {"r0", "r1", "r2", "r3", "r4", "r5", "r6", "r7", "r8", "r9", "r10", "r11", "r12", "sp", "lr", "pc", "xpsr"};
  for (int r = 0; r <= 16; ++r) {
    ASSERT_TRUE(gdb.count(names[r])) << names[r];
    EXPECT_EQ(uint32_t(regs[r].toDouble()), gdb.at(names[r])) << names[r];
    EXPECT_EQ(uint32_t(regs[r].toDouble()), live.Registers[size_t(r)]) << names[r];
  }
  for (uint32_t w : words) {
    const QJsonValue v = zvd["words"].toObject()[QString::fromStdString(Hex(w))];
    ASSERT_FALSE(v.isNull()) << Hex(w);
    const auto g = gdb.find("@" + Hex(w).substr(2));
    ASSERT_NE(g, gdb.end()) << Hex(w);
    EXPECT_EQ(uint32_t(v.toDouble()), g->second) << Hex(w);
  }

  // The same dump as an offline target: no probe, the same views.
  DisconnectTarget();
  ASSERT_TRUE(LoadCrashdumpFile(dump.c_str()));
  ConnectTarget();
  SelectCpuModule();
  const Shown offline = Show();
  EXPECT_EQ(offline.Registers, live.Registers);
  EXPECT_TRUE(offline.Ram == live.Ram);
  EXPECT_EQ(offline.Stack, live.Stack);
  EXPECT_EQ(offline.Core, live.Core);
  ASSERT_FALSE(live.Core.empty());
  EXPECT_EQ(live.Core[0][0], "VKL_RUNNING");

  // Zv4 itself, headless, started on the dump.
  TempDir home, project;
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(home.File("config/Qel A/S"))));
  home.Write("config/Qel A/S/Qel Zorvan 4.ini",
             "[Preferences]\nFlags=4293853810\nPluginFolders=" DOCK_ROWS_PLUGIN_DIR "\n");
  project.Write("Zv4.ini", std::string("[Interface]\nBox=6\nJtagIf=4\nPluvoSerial=4294967295\n\n"
                                       "[CPU]\nCpu=6\nMaxAddress=4294967295\n\n"
                                       "[Debug]\nDebugModule=5\nFlags=60\n\n"
                                       "[Files]\nFiles\\1\\Flags=7\nFiles\\1\\Format=3\nFiles\\1\\Name=") +
                               Elf + "\nFiles\\size=1\n");
  project.Write("show.zs", ".rows ZvCpu\n.rows ZvStack\n.rows ZvCore\n"
                           ".rows ZvCpu\n.rows ZvStack\n.rows ZvCore\n.words 20000000\nq\n");
  const std::string shown = home.File("output.txt");
  HeadlessRun zv4(home, project.Path());
  ASSERT_EQ(zv4.Start(ZV4_PROGRAM, {"-zvd=\"" + dump + "\"", "-zvs=show.zs"},
                      {"ZV_DEBUG=1", "ZV4_OUTPUT_DUMP=" + shown, "PV_VIRTUAL_DIR=" + project.Path()}),
            0u);
  int code = -1;
  ASSERT_TRUE(zv4.WaitExit(60000, &code)) << zv4.Stderr();
  EXPECT_EQ(code, 0);
  const std::string text = TempDir::Read(shown);
  EXPECT_NE(text.find("Crashdump mode"), std::string::npos) << text;
  ASSERT_NE(text.rfind("[ZvCpu]"), std::string::npos) << text << "\n" << zv4.Stderr();
  const std::string last = text.substr(text.rfind("[ZvCpu]"));
  const std::pair<const char*, int> shownRegs[] = {{"PC : ", 15}, {"R0 : ", 0},  {"R1 : ", 1},   {"R2 : ", 2},
                                                   {"R3 : ", 3},  {"R7 : ", 7},  {"R12: ", 12}, {"MSP: ", 17},
                                                   {"LR : ", 14}};
  for (const auto& [label, reg] : shownRegs) {
    char line[32];
    std::snprintf(line, sizeof line, "%s%08X", label, live.Registers[size_t(reg)]);
    EXPECT_NE(last.find(line), std::string::npos) << line << " in the register window\n" << last;
  }
  const size_t stack = last.find("[ZvStack]"), core = last.find("[ZvCore]");
  ASSERT_NE(stack, std::string::npos);
  ASSERT_NE(core, std::string::npos);
  for (const char* function : {"OsCheckpoint", "OsTick", "main"})
    EXPECT_NE(last.substr(stack, core - stack).find(function), std::string::npos) << function << "\n" << last;
  const std::string coreRows = last.substr(core);
  for (const auto& row : live.Core) {
    for (const std::string& cell : row) {
      if (!cell.empty()) {
        EXPECT_NE(coreRows.find(cell), std::string::npos) << cell << "\n" << coreRows;
      }
    }
  }
  // Memory: as the debugger reads it, the core window's rows from the dump's RAM (the
  // clock of the status row is VtSecondCount's value).
  std::string ramWords = "[words 20000000]";
  for (uint32_t i = 0; i < 16; ++i) {
    char word[16];
    std::snprintf(word, sizeof word, " %08X", Word(live.Ram, kRam + 4 * i));
    ramWords += word;
  }
  EXPECT_NE(text.find(ramWords + "\n"), std::string::npos) << ramWords << "\n" << text;
  EXPECT_NE(coreRows.find(CoreTimeText(Word(live.Ram, Sym.at("VtSecondCount")))), std::string::npos) << coreRows;
}

INSTANTIATE_TEST_SUITE_P(Machines, OsLiveTarget, ::testing::Values(std::string("lm3s6965evb")));

}  // namespace
