// The CR16C executor against GDB's CR16 simulator as the outside oracle: every program of
// the corpus (C compiled with the cr16-elf compiler, corpus/make-corpus.sh) ends with the
// exit code, registers and data and stack memory the simulator recorded, and the traced
// sample has the simulator's registers before every one of its steps. A second group runs
// the simulator itself when the toolchain cache holds it. Then what the golden corpus
// cannot show: the stops (bus faults, undefined words, exceptions through the dispatch
// table), the timing, and the writes of byte operations.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Cr16Core.h"
#include "Cr16Program.h"

namespace {

namespace fs = std::filesystem;

// The program whose every step is compared.
constexpr const char* kTraced = "asm-mem";
// R0..SP and the PC. The simulator's register interface maps ISP, USP, INTBASE, PSR and
// CFG onto other control registers (it reports 0 for the PSR whatever it holds), so those
// are compared where the programs store them (SPR into memory after each operation).
constexpr int kComparedRegisters = 17;

std::string ReadFile(const fs::path& P) {
  std::ifstream In(P);
  std::stringstream S;
  S << In.rdbuf();
  return S.str();
}

std::vector<std::string> CorpusNames() {
  std::vector<std::string> Names;
  for (const auto& E : fs::directory_iterator(fs::path(CR16_CORPUS) / "golden")) {
    const std::string N = E.path().stem().string();
    if (N != "trace-steps") Names.push_back(N);
  }
  std::sort(Names.begin(), Names.end());
  return Names;
}

struct Machine {
  pvsim::SparseMemory Memory;
  cr16::MemoryBus Bus{Memory};
  cr16::Core Core{Bus, true};
  Machine() { Memory.SetDefaultKind(pvsim::RegionKind::Ram); }
};

// Compares the executor after the run with a report; the text names every difference.
std::string Differences(const cr16::OracleReport& Want, Machine& M, const cr16::RunResult& Got) {
  std::ostringstream D;
  if (Want.Exited != Got.Exited || (Want.Exited && Want.Code != Got.Code))
    D << "exit: oracle " << Want.Exited << "/" << Want.Code << ", executor " << Got.Exited << "/" << Got.Code
      << " (last event " << int(Got.Last) << " at pc " << std::hex << M.Core.Regs().Pc << std::dec << ")\n";
  for (int i = 0; i < kComparedRegisters; ++i) {
    auto It = Want.Regs.find(cr16::kOracleRegisters[i]);
    if (It == Want.Regs.end()) continue;
    const uint32_t V = cr16::OracleRegister(M.Core.Regs(), i);
    if (It->second != V)
      D << cr16::kOracleRegisters[i] << ": oracle " << std::hex << It->second << ", executor " << V << std::dec << "\n";
  }
  for (const auto& [At, Bytes] : Want.Memory) {
    const std::vector<uint8_t> Have = M.Memory.Peek(At, uint32_t(Bytes.size()));
    for (size_t i = 0; i < Bytes.size(); ++i)
      if (Have[i] != Bytes[i]) {
        D << "memory " << std::hex << At + i << ": oracle " << int(Bytes[i]) << ", executor " << int(Have[i])
          << std::dec << "\n";
      }
  }
  return D.str();
}

void RunAgainst(const std::string& Name, const cr16::OracleReport& Want) {
  Machine M;
  std::string Error;
  ASSERT_TRUE(cr16::LoadProgram((fs::path(CR16_CORPUS) / "elf" / (Name + ".elf")).string(), M.Memory, M.Core, &Error))
      << Error;
  const cr16::RunResult Got = cr16::RunToExit(M.Core, 50'000'000);
  EXPECT_EQ(Differences(Want, M, Got), "") << Name;
  EXPECT_GT(Got.Steps, 10u) << Name;
}

TEST(Cr16CoreCorpus, EveryProgramEndsAsTheSimulatorRecorded) {
  const auto Names = CorpusNames();
  ASSERT_GE(Names.size(), 3u);
  for (const std::string& Name : Names) {
    cr16::OracleReport Want;
    std::string Error;
    ASSERT_TRUE(cr16::ParseOracleReport(ReadFile(fs::path(CR16_CORPUS) / "golden" / (Name + ".txt")), &Want, &Error))
        << Name << ": " << Error;
    ASSERT_TRUE(Want.Exited) << Name;
    ASSERT_FALSE(Want.Memory.empty()) << Name;
    RunAgainst(Name, Want);
  }
}

// Registers at every step of the traced sample.
void CompareSteps(const cr16::OracleReport& Want) {
  Machine M;
  std::string Error;
  ASSERT_TRUE(cr16::LoadProgram((fs::path(CR16_CORPUS) / "elf" / (std::string(kTraced) + ".elf")).string(), M.Memory, M.Core, &Error)) << Error;
  std::vector<std::vector<uint32_t>> Got;
  const cr16::RunResult R = cr16::RunToExit(M.Core, 100000, [&](const cr16::Core& C) {
    std::vector<uint32_t> V;
    for (int i = 0; i < 22; ++i) V.push_back(cr16::OracleRegister(C.Regs(), i));
    Got.push_back(std::move(V));
  });
  ASSERT_TRUE(R.Exited);
  ASSERT_GT(Want.Steps.size(), 100u);
  ASSERT_EQ(Got.size(), Want.Steps.size());
  for (size_t s = 0; s < Got.size(); ++s)
    for (int i = 0; i < kComparedRegisters; ++i)
      ASSERT_EQ(Got[s][i], Want.Steps[s][i])
          << "step " << s << " register " << cr16::kOracleRegisters[i] << " (pc oracle " << std::hex << Want.Steps[s][16]
          << ", executor " << Got[s][16] << ")";
}

TEST(Cr16CoreCorpus, TheTracedSampleHasTheSimulatorsRegistersAtEveryStep) {
  cr16::OracleReport Want;
  std::string Error;
  ASSERT_TRUE(cr16::ParseOracleReport(ReadFile(fs::path(CR16_CORPUS) / "golden" / "trace-steps.txt"), &Want, &Error)) << Error;
  CompareSteps(Want);
}

// The same against the simulator itself, where the toolchain cache holds it.
std::string OracleTool() {
  const char* Prefix = std::getenv("ZV4_CR16_PREFIX");
  // The user's own home: the tests run with HOME pointing into the build folder.
  const passwd* User = getpwuid(getuid());
  const char* Home = User && User->pw_dir ? User->pw_dir : "/";
  const fs::path Base = Prefix ? fs::path(Prefix) : fs::path(Home) / ".cache/zv4-cross/cr16";
  const fs::path Tool = Base / "bin" / "cr16-sim-trace";
  return fs::exists(Tool) ? Tool.string() : std::string();
}

TEST(Cr16CoreLiveOracle, EveryProgramEndsAsTheSimulatorRunsIt) {
  const std::string Tool = OracleTool();
  if (Tool.empty())
    GTEST_SKIP() << "no cr16-sim-trace in the toolchain cache (firmware/toolchain/build-cr16-toolchain.sh builds it)";
  for (const std::string& Name : CorpusNames()) {
    // The ranges the golden report holds, asked of the live simulator.
    cr16::OracleReport Golden, Live;
    std::string Error, Text;
    ASSERT_TRUE(cr16::ParseOracleReport(ReadFile(fs::path(CR16_CORPUS) / "golden" / (Name + ".txt")), &Golden, &Error));
    const std::string Elf = (fs::path(CR16_CORPUS) / "elf" / (Name + ".elf")).string();
    std::ostringstream Range;
    Range << "0x" << std::hex << Golden.Memory.front().first << ":0x"
          << (Golden.Memory.back().first + Golden.Memory.back().second.size() - Golden.Memory.front().first);
    ASSERT_TRUE(cr16::RunOracle(Tool, {Elf, Range.str()}, &Text)) << Name;
    ASSERT_TRUE(cr16::ParseOracleReport(Text, &Live, &Error)) << Error;
    RunAgainst(Name, Live);
  }
  std::string Text;
  cr16::OracleReport Steps;
  std::string Error;
  ASSERT_TRUE(cr16::RunOracle(Tool, {"--step", (fs::path(CR16_CORPUS) / "elf" / (std::string(kTraced) + ".elf")).string()}, &Text));
  ASSERT_TRUE(cr16::ParseOracleReport(Text, &Steps, &Error)) << Error;
  CompareSteps(Steps);
}

// ---- what the corpus cannot show

struct Words {
  Machine M;
  uint32_t At = 0x1000;
  explicit Words(std::initializer_list<uint16_t> Code) {
    std::vector<uint8_t> B;
    for (uint16_t W : Code) {
      B.push_back(uint8_t(W));
      B.push_back(uint8_t(W >> 8));
    }
    M.Memory.Load(At, B);
    M.Core.Regs().Pc = At;
  }
};

TEST(Cr16CoreStops, FaultsUndefinedWordsAndHostVectorsLeaveThePcOnTheInstruction) {
  {
    // loadw 0x90000 into R1 where nothing answers: the core stops before the load.
    Words W({0x8919, 0x0000});
    W.M.Memory.AddRegion({0x90000, 0x1000, pvsim::RegionKind::Unmapped, "hole"});
    W.M.Core.Regs().R[1] = 0x5555;
    EXPECT_EQ(W.M.Core.Step(), cr16::Event::BusFault);
    EXPECT_EQ(W.M.Core.FaultAddress(), 0x90000u);
    EXPECT_EQ(W.M.Core.Regs().Pc, 0x1000u);
    EXPECT_EQ(W.M.Core.Regs().R[1], 0x5555u);
  }
  {
    Words W({0x0000});
    EXPECT_EQ(W.M.Core.Step(), cr16::Event::Undefined);
    EXPECT_EQ(W.M.Core.Regs().Pc, 0x1000u);
    EXPECT_EQ(W.M.Core.Instructions(), 0u);
  }
  {
    Words W({0x00C8});  // excp bpt
    EXPECT_EQ(W.M.Core.Step(), cr16::Event::Exception);
    EXPECT_EQ(W.M.Core.LastVector(), cr16::kVecBpt);
    EXPECT_EQ(W.M.Core.Regs().Pc, 0x1000u);
  }
}

TEST(Cr16CoreStops, AnExceptionGoesThroughTheDispatchTableAndRetxComesBack) {
  // excp svc at 0x1000, handler at 0x2000: movw $7, r3; retx.
  Words W({0x00C5, 0x5A73});
  W.M.Memory.Load(0x2000, std::vector<uint8_t>{0x73, 0x5A, 0x03, 0x00});
  W.M.Core.Regs().Intbase = 0x3000;
  W.M.Core.Regs().Isp = 0x4000;
  W.M.Core.Regs().Psr = 0x0200 | cr16::kPsrC;
  W.M.Memory.Load(0x3000 + 5 * 2, std::vector<uint8_t>{0x00, 0x10});  // 0x2000 as a word address
  W.M.Core.SetHostVectors(0);
  EXPECT_EQ(W.M.Core.Step(), cr16::Event::None);
  EXPECT_EQ(W.M.Core.Regs().Pc, 0x2000u);
  EXPECT_EQ(W.M.Core.Regs().Isp, 0x4000u - 6);
  EXPECT_EQ(W.M.Memory.Peek32(0x4000 - 6), 0x1002u >> 1) << "the return address as a word address";
  EXPECT_EQ(W.M.Core.Step(), cr16::Event::None);
  EXPECT_EQ(W.M.Core.Regs().R[3], 7u);
  EXPECT_EQ(W.M.Core.Step(), cr16::Event::None);
  EXPECT_EQ(W.M.Core.Regs().Pc, 0x1002u);
  EXPECT_EQ(W.M.Core.Regs().Isp, 0x4000u);
  EXPECT_EQ(W.M.Core.Regs().Psr, 0x0200 | cr16::kPsrC);
}

TEST(Cr16CoreTiming, CyclesCountWordsDataAccessesAndTakenBranches) {
  // movw $0x1234, r1 (2 words); storw r1, 0(r3,r2)... as a disp4 store (1 word, 1 access);
  // br . (taken: 1 word + 2).
  Words W({0x5AB1, 0x1234, 0xD012, 0x10E0});
  W.M.Core.Regs().R[2] = 0x5000;
  EXPECT_EQ(W.M.Core.Step(), cr16::Event::None);
  EXPECT_EQ(W.M.Core.Cycles(), 2u);
  EXPECT_EQ(W.M.Core.Step(), cr16::Event::None);
  EXPECT_EQ(W.M.Core.Cycles(), 4u);
  EXPECT_EQ(W.M.Memory.Peek(0x5000, 2), (std::vector<uint8_t>{0x34, 0x12}));
  EXPECT_EQ(W.M.Core.Step(), cr16::Event::None);
  EXPECT_EQ(W.M.Core.Cycles(), 7u);
  EXPECT_EQ(W.M.Core.Regs().Pc, 0x1006u);
}

}  // namespace
