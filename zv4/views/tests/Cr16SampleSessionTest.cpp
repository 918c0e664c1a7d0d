// A debugging session on the CR16C sample firmware (firmware/sample/cr16c, built with the
// cr16-elf compiler) in the real program's layers: Zv4's run control, the CR16 module and
// the SDI+ module through MirkApi.so to the virtual probe, whose SDI+ target executes the
// program on the CR16C core model. Breakpoints, instruction steps, a step out, registers, locals
// and the call stack at the stops, compared with GDB's CR16 simulator stepping the
// same image (its registers before every instruction, recorded in
// firmware/sample/cr16c/oracle-steps.txt by build.sh).
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QMainWindow>
#include <QTest>
#include <QTreeWidget>
#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "Breakpoints.h"
#include "CallStack.h"
#include "ContextWindow.h"
#include "CpuWindow.h"
#include "Cr16Cpu.h"
#include "Cr16Program.h"
#include "Cr16SessionFixture.h"
#include "Faults.h"
#include "PvProtocol.h"
#include "ElfImage.h"
#include "FrameTestApp.h"
#include "RunControl.h"
#include "SourceStep.h"
#include "CpuPanel.h"
#include "Sdb.h"
#include "TargetAccess.h"
#include "TargetMemory.h"
#include "ZvAddressExpr.h"
#include "ZvFocus.h"
#include "Profiling.h"
#include "WatchItems.h"
#include "ZvCommandTable.h"
#include "ZvConfig.h"
#include "ZvPoll.h"
#include "ZvPreferences.h"
#include "ZvPrint.h"
#include "ZvWatchItem.h"
#include "ShellOutput.h"

namespace {

const std::string kDir = std::string(ZV_SOURCE_DIR) + "/firmware/sample/cr16c";
const std::string kCr16SampleElf = kDir + "/sample.elf";

// The oracle's registers (kOracleRegisters order) before every step of the sample.
const cr16::OracleReport& Oracle() {
  static const cr16::OracleReport Report = [] {
    std::ifstream In(kDir + "/oracle-steps.txt");
    std::stringstream S;
    S << In.rdbuf();
    cr16::OracleReport R;
    std::string Error;
    EXPECT_TRUE(cr16::ParseOracleReport(S.str(), &R, &Error)) << Error;
    return R;
  }();
  return Report;
}


// The first step at or after From whose PC is Pc; -1 when none.
long OracleStepAt(uint32_t Pc, size_t From = 0) {
  const auto& Steps = Oracle().Steps;
  for (size_t s = From; s < Steps.size(); ++s)
    if (Steps[s][16] == Pc) return long(s);
  return -1;
}

class Cr16SampleSession : public Cr16Session {
 protected:
  void SetUp() override { StartSession(kCr16SampleElf, 0x10000); }  // _start: sample.ld puts start.S first in RAM
  // What the debugger shows of the core, in the oracle's register order (r0..sp, pc, psr).
  std::vector<uint32_t> Shown() {
    std::vector<uint32_t> V;
    for (int R = 0; R < 12; ++R) V.push_back(Cr16ReadRegister(R));
    const int Hi[4] = {kCr16R12Hi, kCr16R13Hi, kCr16RaHi, kCr16SpHi};
    for (int R = 12; R < 16; ++R) V.push_back(Cr16ReadRegister(Hi[R - 12]) << 16 | Cr16ReadRegister(R));
    V.push_back(Cr16ReadPc());
    return V;
  }
  static std::vector<uint32_t> OracleShown(long Step) {
    const auto& R = Oracle().Steps.at(size_t(Step));
    // R0..SP and PC: the simulator's register interface reports the PSR from another
    // control register.
    return std::vector<uint32_t>(R.begin(), R.begin() + 17);
  }
  uint32_t Word32(uint32_t Address) { return ReadTarget32(1, Address); }
  // A register panel line without its colour codes.
  static std::string CpuLinePlain(int Line) {
    std::string Out;
    for (const char* P = CpuWindow.Lines[Line]; *P; ++P)
      if (static_cast<unsigned char>(*P) >= 0x20) Out += *P;
    return Out;
  }
  // The locals window's rows at the stop: name and the number its value column shows.
  std::map<std::string, uint32_t> Locals() {
    if (!Window) {
      Window.reset(CreateContextWindow());
      Window->resize(400, 300);
      Window->show();  // the window rebuilds only while it shows
    }
    // Polled as after a stop.
    ContextPoll(nullptr, kPollPeriodic);
    ContextPoll(nullptr, kPollClearChangeMarks);
    std::map<std::string, uint32_t> Out;
    for (int i = 0; i < Window->Tree->topLevelItemCount(); ++i) {
      auto* Item = dynamic_cast<ZvWatchItem*>(Window->Tree->topLevelItem(i));
      if (!Item || !Item->CtxSymbol) continue;
      std::string Text;
      for (char C : Item->text(2).toStdString())
        if (static_cast<unsigned char>(C) >= 0x20) Text += C;
      Out[Item->text(0).toStdString()] = uint32_t(std::strtoul(Text.c_str(), nullptr, 16));
    }
    return Out;
  }
  // A 32-bit register pair (high, low) of the oracle's step.
  static uint32_t OraclePair(long Step, int Low) {
    const auto& R = Oracle().Steps.at(size_t(Step));
    return R[size_t(Low + 1)] << 16 | R[size_t(Low)];
  }
  // The last step before Before whose PC is Pc; -1 when none.
  static long OracleStepBefore(uint32_t Pc, long Before) {
    for (long s = Before - 1; s >= 0; --s)
      if (Oracle().Steps[size_t(s)][16] == Pc) return s;
    return -1;
  }
  // The instruction the simulator ran right before the one at Pc, first in the rounds of
  // sample_step, as the CR16 module disassembles it ("" when its steps do not reach Pc).
  std::string InstructionBefore(uint32_t Pc) {
    const long Entry = OracleStepAt(Symbol("sample_step"));
    const long At = Entry < 0 ? -1 : OracleStepAt(Pc, size_t(Entry));
    if (At < 1) return "";
    DecodedInstruction Record{};
    Record.Location = {1, Oracle().Steps[size_t(At - 1)][16]};
    DecodeInstructionAt(&Record);
    return Record.Text;
  }
  std::unique_ptr<ZvContextWindow> Window;
};

TEST_F(Cr16SampleSession, BreakpointsStepsRegistersAndTheCallStackAgreeWithTheSimulator) {
  ASSERT_GT(Oracle().Steps.size(), 500u);
  // The line of accumulate's "return sum;": its parameters and locals are set there.
  const SdbSymbol* Function = SdbFindSymbolByName("accumulate", nullptr).Get<SdbSymbol>();
  ASSERT_NE(Function, nullptr);
  const SdbXref* Last = SdbLineAt(1, Function->Value + Function->Size - 2);
  ASSERT_NE(Last, nullptr);
  const SdbXref* Return = SdbLineAt(1, Last->Address - 1);
  ASSERT_NE(Return, nullptr);
  ASSERT_GT(Return->Address, Function->Value);

  long From = 0;
  for (uint32_t Round = 1; Round <= 2; ++Round) {
    SCOPED_TRACE("round " + std::to_string(Round));
    // A breakpoint: the registers of the oracle's stop at the same PC.
    RunTo(Return->Address);
    const long Stop = OracleStepAt(Return->Address, size_t(From));
    ASSERT_GE(Stop, 0);
    EXPECT_EQ(Shown(), OracleShown(Stop));
    EXPECT_EQ(Word32(Symbol("g_counter")), Round);
    // The locals there (slots at the frame pointer R13), against the values the oracle's
    // registers held: value arrives in (R5,R4) at the entry; scaled is in (R1,R0) before the
    // addition, then sum; total was loaded into (R3,R2) for it.
    const long Entry = OracleStepBefore(Function->Value, Stop), Add = OracleStepBefore(Return->Address - 4, Stop);
    ASSERT_GE(Entry, 0);
    ASSERT_GT(Add, Entry);
    const std::map<std::string, uint32_t> Want = {{"value", OraclePair(Entry, 4)}, {"total", OraclePair(Stop, 2)},
                                                  {"scaled", OraclePair(Add, 0)}, {"sum", OraclePair(Stop, 0)}};
    EXPECT_EQ(Locals(), Want);
    EXPECT_EQ(Want.at("value"), Round);
    // Three instruction steps: the oracle's next three steps.
    for (int i = 1; i <= 3; ++i) {
      StepInto();
      ASSERT_TRUE(WaitStopped());
      EXPECT_EQ(Shown(), OracleShown(Stop + i)) << "step " << i;
    }
    From = Stop + 4;
  }

  // A breakpoint starts an instruction: where the oracle goes from a step in accumulate
  // straight to 4 or 6 bytes on, and no step of its lands in between, the instruction there
  // is a longer one, and a code address inside it is refused naming its start.
  std::set<uint32_t> Starts;
  for (const auto& Step : Oracle().Steps) Starts.insert(Step[16]);
  int Longer = 0;
  for (size_t k = 0; k + 1 < Oracle().Steps.size() && Longer < 2; ++k) {
    const uint32_t Pc = Oracle().Steps[k][16], Next = Oracle().Steps[k + 1][16];
    if (Pc < Function->Value || Pc >= Function->Value + Function->Size || (Next != Pc + 4 && Next != Pc + 6) ||
        Starts.count(Pc + 2) || Starts.count(Pc + 4) != (Next == Pc + 4))
      continue;
    ++Longer;
    std::string Error;
    EXPECT_TRUE(CheckCodeAddress(1, Pc, nullptr, &Error)) << Error;
    EXPECT_TRUE(CheckCodeAddress(1, Next, nullptr, &Error)) << Error;
    for (uint32_t Inside = Pc + 2; Inside < Next; Inside += 2) {
      char Want[96];
      std::snprintf(Want, sizeof Want, "Code address %X is inside the instruction that starts at %X", Inside, Pc);
      EXPECT_FALSE(CheckCodeAddress(1, Inside, nullptr, &Error)) << std::hex << Inside;
      EXPECT_EQ(Error, Want);
    }
    Starts.insert(Pc + 2);  // (the next longer instruction, not this one again)
  }
  EXPECT_GT(Longer, 0) << "no longer instruction in accumulate's steps";

  // Into sample_factor: the call stack's frames are the calls the oracle went through.
  const uint32_t Factor = Symbol("sample_factor");
  RunTo(Factor);
  const long Entry = OracleStepAt(Factor, size_t(From));
  ASSERT_GT(Entry, 0);
  EXPECT_EQ(Shown(), OracleShown(Entry));
  // The callers as the oracle ran them: for each function, the step before its entry is
  // the call instruction in its caller.
  const char* const Chain[4] = {"sample_factor", "scale", "accumulate", "sample_step"};
  std::vector<uint32_t> Sites;
  long At = Entry;
  for (int k = 1; k < 4; ++k) {
    Sites.push_back(Oracle().Steps.at(size_t(At - 1))[16]);  // the call in Chain[k]
    // The entry of Chain[k]: its last entry before At.
    const uint32_t Start = Symbol(Chain[k]);
    while (At > 0 && Oracle().Steps[size_t(At)][16] != Start) --At;
    ASSERT_GT(At, 0) << Chain[k];
  }
  // With "Show Analyzed" a frame stays only where its return address follows a call: each
  // caller's BAL is found before it (RA in its register, the others in the stack).
  ZvPreferences.Flags |= kPrefStackShowAnalyzed;
  QString Title;
  std::vector<std::string> Analyzed;
  for (const StackEntry& F : BuildCallStack({0, 0}, &Title)) Analyzed.push_back(F.Name);
  ASSERT_GE(Analyzed.size(), 4u);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(Analyzed[size_t(k)], Chain[k]);
  ZvPreferences.Flags &= ~kPrefStackShowAnalyzed;
  const StackList Frames = BuildCallStack({0, 0}, &Title);
  ASSERT_GE(Frames.size(), 4u);
  auto Frame = Frames.begin();
  EXPECT_TRUE(Frame->IsPcFrame);
  EXPECT_STREQ(Frame->Name, "sample_factor");
  EXPECT_EQ(Frame->Address, Factor);
  // The frames after the PC's: the callers, each returning behind its call (a BAL of two
  // words); the scan of the stack may list a frame twice (RA and its saved copy).
  std::vector<std::pair<std::string, uint32_t>> Callers;
  for (++Frame; Frame != Frames.end(); ++Frame)
    if (Callers.empty() || Callers.back().first != Frame->Name) Callers.push_back({Frame->Name, Frame->Ra - 4});
  ASSERT_GE(Callers.size(), 3u);
  for (int k = 1; k < 4; ++k) {
    EXPECT_EQ(Callers[size_t(k - 1)].first, Chain[k]);
    EXPECT_EQ(Callers[size_t(k - 1)].second, Sites[size_t(k - 1)]) << Chain[k];
  }
  // Step out of sample_factor: the oracle's first step back in scale.
  StepOut();
  ASSERT_TRUE(WaitStopped());
  const long Back = OracleStepAt(Cr16ReadPc(), size_t(Entry));
  ASSERT_GT(Back, Entry);
  EXPECT_EQ(Shown(), OracleShown(Back));
}

// The locals window at stops at one PC and after writes: the rows stay (and with them what
// the user expanded) and show the values the target holds now.
TEST_F(Cr16SampleSession, TheLocalsShowTheValuesOfEveryStopAndWrite) {
  ZvConfig.DebugFlags |= kAutoPollWatches;
  ZvConfig.ContextExp.clear();
  Window.reset(CreateContextWindow());
  Window->resize(400, 300);
  Window->show();
  // The last line of update_point (point->x += 1; point->y = -n): its parameters are
  // the rows, point a pointer to g_state.point.
  const SdbSymbol* Function = SdbFindSymbolByName("update_point", nullptr).Get<SdbSymbol>();
  ASSERT_NE(Function, nullptr);
  const SdbXref* Last = SdbLineAt(1, Function->Value + Function->Size - 2);
  ASSERT_NE(Last, nullptr);
  const uint32_t Stop = Last->Address, X = Symbol("g_state") + 4;
  // The breakpoint stays for the passes of the loop.
  ASSERT_TRUE(AddBreakpoint(kBptCode, 1, Stop, 0));
  auto Go = [&] {
    CpuRunControl(kRunContinue);  // as "g": off the breakpoint at the PC, then on
    ASSERT_TRUE(WaitStopped());
    ASSERT_EQ(CpuHooks.CpuReadPc(), Stop);
  };
  Go();
  ContextPoll(nullptr, kPollPeriodic);
  // A row by name among the shown ones (top level first, then the expanded children).
  std::function<ZvWatchItem*(const QString&, QTreeWidgetItem*)> Find = [&](const QString& Name,
                                                                           QTreeWidgetItem* In) -> ZvWatchItem* {
    for (int i = 0; i < In->childCount(); ++i)
      if (auto* W = dynamic_cast<ZvWatchItem*>(In->child(i)); W && W->Name == Name) return W;
    for (int i = 0; i < In->childCount(); ++i)
      if (In->child(i)->isExpanded())
        if (ZvWatchItem* W = Find(Name, In->child(i))) return W;
    return nullptr;
  };
  auto Row = [&](const char* Name) { return Find(Name, Window->Tree->invisibleRootItem()); };
  auto Value = [](QTreeWidgetItem* Item) {
    std::string Text;
    for (char C : Item->text(2).toStdString())
      if (static_cast<unsigned char>(C) >= 0x20) Text += C;
    return uint32_t(std::strtoul(Text.c_str(), nullptr, 16));
  };
  const std::string Shown = Window->Rows().join("\n").toStdString();
  ZvWatchItem* const N = Row("n");
  ZvWatchItem* const Point = Row("point");
  ASSERT_NE(N, nullptr) << Shown;
  ASSERT_NE(Point, nullptr) << Shown;
  EXPECT_EQ(Value(N), 1u);
  Point->setExpanded(true);
  for (QTreeWidgetItem* Child = Point; Child->childCount() && !Row("x"); Child = Child->child(0))
    Child->child(0)->setExpanded(true);  // down to the members of *point
  ASSERT_NE(Row("x"), nullptr) << Window->Rows().join("\n").toStdString();
  EXPECT_EQ(Value(Row("x")), 2u);  // 1 at the start, once more
  const QStringList Expanded = Window->Rows();

  // The next passes of the loop stop at the same PC: the same rows, as expanded as they
  // were, with the values of this pass.
  for (uint32_t Pass = 2; Pass <= 3; ++Pass) {
    Go();
    ContextPoll(nullptr, kPollPeriodic);
    ASSERT_EQ(Row("n"), N) << "the rows stay";
    EXPECT_EQ(Value(N), Pass);
    ASSERT_NE(Row("x"), nullptr) << "still expanded";
    EXPECT_EQ(Value(Row("x")), ReadTarget32(1, X));
    EXPECT_EQ(Value(Row("x")), Pass + 1);
  }
  EXPECT_EQ(Window->Rows().size(), Expanded.size());

  // A write to memory while stopped (the memory window's, a command's): the next poll.
  ASSERT_TRUE(WriteTarget32(1, X, 0x1234));
  ContextPoll(nullptr, kPollPeriodic);
  EXPECT_EQ(Value(Row("x")), 0x1234u);
  // A value edited in the window's own tree (x, through the pointer), then the loop's
  // next pass, which adds one to it.
  ASSERT_TRUE(WriteWatchItemValue(Row("x"), 0x77));
  ContextPoll(nullptr, kPollPeriodic);
  EXPECT_EQ(ReadTarget32(1, X), 0x77u);
  EXPECT_EQ(Value(Row("x")), 0x77u);
  Go();
  ContextPoll(nullptr, kPollPeriodic);
  EXPECT_EQ(Value(N), 4u);
  EXPECT_EQ(Value(Row("x")), 0x78u);
  DeleteAllBreakpoints();
}

// A probe whose register replies come short (the virtual probe's "short" fault on every
// register read) gives no register values: the locals that live in registers show ?? until
// the replies come whole again; none shows what the library's marker or a half reply held.
TEST_F(Cr16SampleSession, LocalsInRegistersWhoseRepliesComeShortShowQuestionMarks) {
  const SdbSymbol* Function = SdbFindSymbolByName("update_point", nullptr).Get<SdbSymbol>();
  ASSERT_NE(Function, nullptr);
  const SdbXref* Last = SdbLineAt(1, Function->Value + Function->Size - 2);
  ASSERT_NE(Last, nullptr);
  RunTo(Last->Address);
  ZvConfig.ContextExp.clear();
  ASSERT_EQ(Locals()["n"], 1u);
  auto shown = [&](const char* Name) {
    for (int i = 0; i < Window->Tree->topLevelItemCount(); ++i)
      if (Window->Tree->topLevelItem(i)->text(0) == Name) return Window->Tree->topLevelItem(i)->text(2).toStdString();
    return std::string("(no row)");
  };
  pvsim::Fault shortReplies;
  shortReplies.Kind = pvsim::FaultKind::ShortReply;
  shortReplies.Command = kPvCmdSdiReadCpuReg;
  shortReplies.Times = -1;
  Probes[0]->Faults().Add(shortReplies);
  ContextPoll(nullptr, kPollPeriodic);
  EXPECT_NE(shown("n").find("??"), std::string::npos) << shown("n");
  Probes[0]->Faults().Clear();
  ContextPoll(nullptr, kPollPeriodic);
  EXPECT_EQ(shown("n").find("??"), std::string::npos) << shown("n");
}

// Stopped in accumulate after its call of scale (sample.c:49), RA still holds the return
// into accumulate, which saved its own return address before that call: the call stack's
// frames and Step Out follow the calls the simulator went through, not RA.
TEST_F(Cr16SampleSession, AfterACallTheCallStackAndStepOutFollowTheRealCallers) {
  const SdbSymbol* Function = SdbFindSymbolByName("accumulate", nullptr).Get<SdbSymbol>();
  ASSERT_NE(Function, nullptr);
  const SdbXref* Last = SdbLineAt(1, Function->Value + Function->Size - 2);
  ASSERT_NE(Last, nullptr);
  const SdbXref* Return = SdbLineAt(1, Last->Address - 1);
  ASSERT_NE(Return, nullptr);
  const SdbXref* Sum = SdbLineAt(1, Return->Address - 1);
  ASSERT_NE(Sum, nullptr);
  ASSERT_EQ(Sum->Line, 49u);
  RunTo(Sum->Address);
  const long Stop = OracleStepAt(Sum->Address);
  ASSERT_GT(Stop, 0);
  ASSERT_EQ(Shown(), OracleShown(Stop));
  ASSERT_EQ(Cr16ReadRegister(kCr16Ra) * 2 - 4, Oracle().Steps.at(size_t(OracleStepBefore(Symbol("scale"), Stop) - 1))[16])
      << "RA is left from accumulate's call of scale";
  // The oracle's callers: the step before each function's entry is its call.
  const long InAccumulate = OracleStepBefore(Symbol("accumulate"), Stop);
  const long InStep = OracleStepBefore(Symbol("sample_step"), InAccumulate);
  ASSERT_GT(InStep, 0);
  const std::vector<std::pair<std::string, uint32_t>> Want = {
      {"accumulate", Sum->Address},
      {"sample_step", Oracle().Steps.at(size_t(InAccumulate - 1))[16]},
      {"main", Oracle().Steps.at(size_t(InStep - 1))[16]}};
  for (bool Analyzed : {false, true}) {
    SCOPED_TRACE(Analyzed ? "Show Analyzed" : "Show All");
    ZvPreferences.Flags = Analyzed ? ZvPreferences.Flags | kPrefStackShowAnalyzed
                                   : ZvPreferences.Flags & ~kPrefStackShowAnalyzed;
    QString Title;
    std::vector<std::pair<std::string, uint32_t>> Frames;  // a frame found twice (RA, its saved copy) once
    for (const StackEntry& F : BuildCallStack({0, 0}, &Title))
      if (Frames.empty() || Frames.back().second != F.Address) Frames.push_back({F.Name, F.Address});
    EXPECT_EQ(Frames, Want);
  }
  ZvPreferences.Flags &= ~kPrefStackShowAnalyzed;
  // Step Out: the oracle's first step back in sample_step, behind its call of accumulate.
  StepOut();
  ASSERT_TRUE(WaitStopped());
  long Back = Stop;
  while (Back < long(Oracle().Steps.size()) && Oracle().Steps[size_t(Back)][16] != Want[1].second + 4) ++Back;
  ASSERT_LT(Back, long(Oracle().Steps.size()));
  EXPECT_EQ(Cr16ReadPc(), Want[1].second + 4);
  EXPECT_EQ(Shown(), OracleShown(Back));
}

// A source line step (F8 in the source window) over accumulate's line 48, which calls
// scale: the register panel and the locals mark what the whole line changed (PC, the
// registers, the local scaled), measured against the values before the step, however many
// runs and stops the step took.
// A watched char array shows its text, whatever sign the target's compiler gives a plain
// char (unsigned on ARM: the types of the ARM fixture, whose char gdb calls "char"), while
// an array of unsigned bytes shows its bytes. The values come through the target's memory.
TEST_F(Cr16SampleSession, ACharArrayShowsItsTextAndAByteArrayItsBytes) {
  const std::string Arm = std::string(ZV_SOURCE_DIR) + "/zv4/sdb/fixtures/arm-gcc-c-dw4-O0.elf";
  ASSERT_EQ(SdbLoadFile(Arm.c_str(), kFmtElf, kSdbLoadSymbols, nullptr, 0, 0), 0);
  SdbEndLoad();
  const std::string Ptype = ShellOutput("gdb-multiarch -batch -nx -ex 'whatis banner' -ex 'whatis rx_buffer' " + Arm +
                                  " 2>/dev/null");
  ASSERT_EQ(Ptype, "type = char [8]\ntype = uint8_t [64]\n");
  const uint32_t Ram = Symbol("g_counter") & ~0xFu;
  const char Text[] = "fixture\0junk";
  ASSERT_TRUE(WriteTargetMemory(1, Ram, Text, sizeof Text));
  for (const char* Name : {"banner", "rx_buffer"}) {
    SCOPED_TRACE(Name);
    const SdbSymbol* S = nullptr;
    for (SdbDatabase* Db = g_SdbRoot->FirstDatabase; Db && !S; Db = Db->NextDatabase)
      S = SdbFindSymbolByName(Name, Db).Get<SdbSymbol>();
    ASSERT_NE(S, nullptr);
    QTreeWidget Tree;
    auto* Item = new ZvWatchItem(&Tree);
    Item->SymbolRecord = *S;
    Item->Symbol = &Item->SymbolRecord;
    Item->Location = SdbLocation(1, Ram);
    WatchSetType(Item, uint32_t(S->Type));
    ReadWatchValue(Item, 1);
    std::string Shown;
    for (QChar C : Item->ValueText)
      if (C.unicode() >= 0x20) Shown += char(C.unicode());
    if (std::string(Name) == "banner")
      EXPECT_EQ(Shown, "\"fixture\"");
    else
      EXPECT_EQ(Shown.substr(0, 24), "66 69 78 74 75 72 65 00 ");
  }
}

TEST_F(Cr16SampleSession, ALineStepMarksWhatTheWholeLineChanged) {
  const SdbSymbol* Function = SdbFindSymbolByName("accumulate", nullptr).Get<SdbSymbol>();
  ASSERT_NE(Function, nullptr);
  uint32_t Line48 = 0, Line49 = 0;
  for (uint32_t A = Function->Value; A < Function->Value + Function->Size; A += 2)
    if (const SdbXref* R = SdbLineAt(1, A); R && R->Address == A) {
      if (R->Line == 48 && !Line48) Line48 = A;
      if (R->Line == 49 && !Line49) Line49 = A;
    }
  ASSERT_NE(Line48, 0u);
  ASSERT_NE(Line49, 0u);
  RunTo(Line48);
  ZvConfig.DebugFlags |= kDebugFlagRegisters;
  Locals();  // the locals window at the stop
  CpuHooks.CpuShowRegisters(1);
  std::vector<std::string> Panel;
  for (int L = 0; L < 23; ++L) Panel.push_back(CpuLinePlain(L));
  ASSERT_TRUE(SrcStepLine(true));
  ASSERT_EQ(CpuHooks.CpuReadPc(), Line49);
  PollRunState(nullptr, kPollPeriodic);  // the periodic poll after the stop
  ContextPoll(nullptr, kPollPeriodic);
  int Changed = 0;
  for (int L = 0; L < 23; ++L) {
    if (L >= 1 && L <= 3) continue;  // the flag lines carry no marks
    const bool Marked = std::string(CpuWindow.Lines[L]).find('\x15') != std::string::npos;
    EXPECT_EQ(Marked, CpuLinePlain(L) != Panel[size_t(L)]) << CpuLinePlain(L) << " was " << Panel[size_t(L)];
    Changed += Marked;
  }
  for (int L : {0, 4, 18}) EXPECT_NE(CpuLinePlain(L), Panel[size_t(L)]) << "PC, R0 and RA change on the line";
  EXPECT_GE(Changed, 3);
  // The locals: scaled got scale's result on the line and is marked; total is not.
  auto Row = [&](const char* Name) -> QString {
    for (int i = 0; i < Window->Tree->topLevelItemCount(); ++i)
      if (Window->Tree->topLevelItem(i)->text(0) == Name) return Window->Tree->topLevelItem(i)->text(2);
    return "<none>";
  };
  EXPECT_TRUE(Row("scaled").contains(QChar(0x15))) << Row("scaled").toStdString();
  EXPECT_FALSE(Row("total").contains(QChar(0x15))) << Row("total").toStdString();
}

// A go from a breakpoint on the SDI+ path: the run steps off it and stops at it again one
// round of the program's loop later (sample_step counts the rounds in g_counter first).
TEST_F(Cr16SampleSession, GoFromABreakpointStopsThereAgainOneRoundLater) {
  const uint32_t At = Symbol("sample_step");
  ASSERT_TRUE(AddBreakpoint(kBptCode, 1, At, 0));
  CpuRunControl(kRunGo);
  ASSERT_TRUE(WaitStopped());
  ASSERT_EQ(CpuHooks.CpuReadPc(), At);
  const uint32_t First = Word32(Symbol("g_counter"));
  for (uint32_t Round = 1; Round <= 2; ++Round) {
    SCOPED_TRACE("round " + std::to_string(Round));
    CpuRunControl(kRunGo);
    ASSERT_TRUE(WaitStopped()) << "the go from the breakpoint never stopped again";
    EXPECT_EQ(CpuHooks.CpuReadPc(), At);
    EXPECT_EQ(Word32(Symbol("g_counter")), First + Round);
  }
}

// A double click on a line of the register window edits nothing: no editor opens, nothing
// is printed, no CPU register is written over the SDI+ link and the core's registers stay as
// they were. A line that holds a code address focuses it in the debug views: the PC (the
// byte address its line shows), RA and the interrupted address on the interrupt stack (word
// addresses, focused at twice their value) and INTBASE; every other line focuses nothing.
TEST_F(Cr16SampleSession, ADoubleClickOnARegisterLineWritesNothingAndFocusesTheAddressItHolds) {
  const uint32_t Scale = Symbol("scale");
  const long Step = OracleStepAt(Scale);
  ASSERT_GT(Step, 0);
  RunTo(Scale);
  const uint32_t Ra = Oracle().Steps.at(size_t(Step))[14];  // scale's return into accumulate
  ASSERT_NE(Ra, 0u);
  // An interrupt table and an interrupt stack that holds an interrupted word address, as a
  // program that took an interrupt leaves them.
  constexpr uint32_t kIntBase = 0x1C000, kIsp = 0x1E000, kInterrupted = 0x8765;
  using Cpu = std::array<uint16_t, 64>;
  auto Core = [this] {
    return WithTarget([](pvsim::SparseTarget& T) {
      Cpu R{};
      for (uint8_t A = 0; A < 64; ++A) R[A] = dynamic_cast<pvsim::SdiTarget&>(T).CpuRegister(A);
      return R;
    });
  };
  WithTarget([&](pvsim::SparseTarget& T) {
    auto& Sdi = dynamic_cast<pvsim::SdiTarget&>(T);
    Sdi.SetCpuRegister(0x1A, uint16_t(kIntBase));
    Sdi.SetCpuRegister(0x1B, uint16_t(kIntBase >> 16));
    Sdi.SetCpuRegister(0x1C, uint16_t(kIsp));
    Sdi.SetCpuRegister(0x1D, uint16_t(kIsp >> 16));
    Sdi.Memory(pvsim::MemSpace::Sdi).Load(kIsp, {0x65, 0x87, 0x00, 0x00});
  });
  std::unique_ptr<ZvCpuWindow> Window(CreateCpuWindow());
  Window->resize(400, 700);
  Window->show();
  CpuHooks.CpuShowRegisters(1);
  struct Focused {
    FocusSender Sender;
    FocusType Type;
    int32_t Kind;
    uint32_t Address;
    bool operator==(const Focused&) const = default;
  };
  auto Focuses = std::make_shared<std::vector<Focused>>();
  FocusReceivers.Add([Focuses](ZvFocus* F) { Focuses->push_back({F->Sender, F->Type, F->From.Kind, F->From.Value}); });
  const Cpu Before = Core();
  WithTarget([](pvsim::SparseTarget& T) { dynamic_cast<pvsim::SdiTarget&>(T).ClearTrace(); });
  const std::map<int, uint32_t> Focus = {{0, Scale}, {18, Ra * 2}, {20, kIntBase}, {21, kInterrupted * 2}};
  ASSERT_EQ(CpuWindow.VisibleLines, 24);
  for (int Line = 0; Line < CpuWindow.VisibleLines; ++Line) {
    SCOPED_TRACE(CpuLinePlain(Line));
    Focuses->clear();
    ScopedPrintCapture Printed;
    QTest::mouseDClick(Window->Regs[Line], Qt::LeftButton);
    EXPECT_TRUE(Window->findChildren<QLineEdit*>().isEmpty()) << "an editor opened";
    EXPECT_EQ(Printed.Text(), "");
    std::vector<Focused> Want;
    if (Focus.count(Line)) Want.push_back({FocusSender::Other, FocusType::Double, 1, Focus.at(Line)});
    EXPECT_EQ(*Focuses, Want);
  }
  EXPECT_EQ(Core(), Before) << "the core's registers changed";
  const auto Trace = WithTarget([](pvsim::SparseTarget& T) { return dynamic_cast<pvsim::SdiTarget&>(T).RegisterAccesses(); });
  for (const auto& A : Trace) EXPECT_FALSE(A.Write && A.Reg == 3) << "a CPU register write (DCDR): " << A;
}

// CR16C code holds word addresses: a function pointer holding 0x800 names the symbol at
// 0x800, and the function it calls, its expanded child, lies at 0x1000. A data pointer's
// child stays at the value itself; on another CPU a function's child does too.
TEST_F(Cr16SampleSession, AFunctionPointersChildLiesAtTwiceItsValue) {
  const uint32_t slot = Symbol("g_counter");
  ASSERT_TRUE(WriteTargetMemory(1, slot, std::vector<uint8_t>{0x00, 0x08, 0x00, 0x00}.data(), 4));
  SdbTerminate();
  SdbInit();
  g_SdbBuild.Print = [](uint32_t, const void*) {};
  SdbNewDatabase();
  SdbNewModule();
  auto name = [](const char* Text) { return SdbAddName(0, -1, 0, Text, -1); };
  SdbType* function = SdbNewType(kTypeFunction, 0);
  auto pointerTo = [](int32_t Target) {
    SdbType* p = SdbNewType(kTypePointer, 0);
    p->W[0] = Target;
    p->W[1] = -1;
    p->W[2] = 4 << 8;
    return p->Index;
  };
  const int32_t functionPointer = pointerTo(function->Index), dataPointer = pointerTo(11);
  SdbAddSymbol(name("handler"), 1, 0x800, function->Index);
  SdbAddSymbol(name("twice"), 1, 0x1000, function->Index);
  SdbSymbol variable = *SdbAddSymbol(name("callback"), 1, slot, functionPointer);
  SdbEndModule();
  SdbEndLoad();
  CodeSpace = 1;
  const struct {
    uint32_t Cpu;
    int32_t Type;
    uint32_t Child;
  } kCases[] = {
      {kCpuCr16cPlus, functionPointer, 0x1000},
      {kCpuCr16c, functionPointer, 0x1000},
      {kCpuCr16cPlus, dataPointer, 0x800},
      {kCpuCortexM, functionPointer, 0x800},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.Cpu) + " " + std::to_string(c.Type));
    ZvConfig.Cpu = c.Cpu;
    QTreeWidget tree;
    auto* item = new ZvWatchItem(&tree);
    item->SymbolRecord = variable;
    item->Symbol = &item->SymbolRecord;
    item->Location = SdbLocation(1, slot);
    WatchSetType(item, uint32_t(c.Type));
    item->ExpandState = 2;
    WatchSetType(item, uint32_t(c.Type));
    ReadWatchValue(item, 1);
    EXPECT_TRUE(item->ValueText.endsWith("(handler)")) << item->ValueText.toStdString();
    ASSERT_EQ(item->childCount(), 1);
    auto* child = dynamic_cast<ZvWatchItem*>(item->child(0));
    ASSERT_NE(child, nullptr);
    ReadWatchValue(child, 1);
    EXPECT_EQ(child->Location.Value + child->Offset, c.Child);
    EXPECT_EQ(child->AddressText, QString::asprintf("%08X", c.Child));
    if (c.Type == functionPointer) EXPECT_EQ(child->ValueText, c.Child == 0x1000 ? "twice" : "handler");
  }
  ZvConfig.Cpu = kCpuCr16cPlus;
}

// Automatic breakpoints ("ba+") in a 24-bit address space (MaxAddress 0xFFFFFF, as the
// project's sessions write it for the CR16C+): the automatic entries end at the top of the
// space and take their place in the table, so a breakpoint of the user's is set and stops
// the program, and a step over a call stops behind the call instead of running on.
TEST_F(Cr16SampleSession, AutomaticBreakpointsEndAtTheTopOfA24BitSpace) {
  ZvConfig.MaxAddress = 0xFFFFFF;
  SetAutomaticBreakpoints(true);
  ResolveBreakpoints();
  uint32_t Automatic = 0;
  for (uint32_t i = 0; i < BptTable.Count; ++i) {
    const BptEntry& E = BptTable.Entries[i];
    if (!E.Origin) continue;
    ++Automatic;
    EXPECT_LE(uint64_t(E.Address) + E.Size - 1, 0xFFFFFFu) << std::hex << E.Address << " size " << E.Size;
  }
  EXPECT_GE(Automatic, 1u) << "no automatic breakpoint was set";
  // The call of sample_factor in scale, as the oracle made it: the step before the entry.
  const long Entry = OracleStepAt(Symbol("sample_factor"));
  ASSERT_GT(Entry, 0);
  const uint32_t Call = Oracle().Steps.at(size_t(Entry - 1))[16];
  RunTo(Call);  // a breakpoint of the user's beside the automatic ones
  StepOver();
  ASSERT_TRUE(WaitStopped()) << "the step over ran on";
  EXPECT_EQ(Cr16ReadPc(), Call + 4) << "behind the call (a BAL of two words)";
  for (uint32_t i = 0; i < BptTable.Count; ++i) EXPECT_NE(BptTable.Entries[i].Type, uint32_t(kBptStep1));
}

// The globals the locals window lists with a function's own variables, on the CR16C sample
// as each machine loads it: where it runs (the CR16C core's RAM, the SC14480's and the
// LMX510x's flash), and written into the SPI flash the SC14441 boots it from (space 6,
// 0x1FFF8 lower), from where the part copies it to RAM, where it was linked to run. Stopped
// in sample_step, which has no variables of its own, the window lists every global its
// code names (sample.c: g_counter, g_state, g_last_square and g_break_request), with the
// address the linker gave it (readelf, an outside reader).
struct ImageCase {
  const char* Elf;
  uint32_t Entry;
  Cr16Load How;
  const char* Name;
};

void PrintTo(const ImageCase& Case, std::ostream* Out) { *Out << Case.Elf; }

class Cr16ImageGlobals : public Cr16Session, public testing::WithParamInterface<ImageCase> {
 protected:
  void SetUp() override { StartSession(kDir + "/" + GetParam().Elf, GetParam().Entry, GetParam().How); }
};

// The objects of an image as readelf lists them, without the compiler's "_" prefix.
std::map<std::string, uint32_t> ElfObjects(const std::string& Elf) {
  std::map<std::string, uint32_t> Out;
  FILE* Pipe = popen(("readelf -sW " + Elf).c_str(), "r");
  if (!Pipe) return Out;
  char Line[512];
  while (std::fgets(Line, sizeof Line, Pipe)) {
    unsigned Number = 0, Value = 0, Size = 0;
    char Type[32] = {}, Bind[32] = {}, Vis[32] = {}, Ndx[32] = {}, Name[400] = {};
    if (std::sscanf(Line, "%u: %x %u %31s %31s %31s %31s %399s", &Number, &Value, &Size, Type, Bind, Vis, Ndx,
                    Name) == 8 &&
        std::string(Type) == "OBJECT" && Name[0] == '_')
      Out[Name + 1] = Value;
  }
  pclose(Pipe);
  return Out;
}

TEST_P(Cr16ImageGlobals, AFunctionWithoutLocalsShowsTheGlobalsItsCodeNames) {
  const std::map<std::string, uint32_t> Objects = ElfObjects(kDir + "/" + GetParam().Elf);
  ASSERT_FALSE(Objects.empty()) << "readelf is needed";
  RunTo(Symbol("sample_step"));
  std::unique_ptr<ZvContextWindow> Dock(CreateContextWindow());
  Dock->resize(400, 300);
  Dock->show();  // the window rebuilds only while it shows
  ContextPoll(nullptr, kPollPeriodic);
  std::map<std::string, uint32_t> Globals;
  for (int i = 0; i < Dock->Tree->topLevelItemCount(); ++i) {
    auto* Item = dynamic_cast<ZvWatchItem*>(Dock->Tree->topLevelItem(i));
    ASSERT_NE(Item, nullptr);
    EXPECT_EQ(Item->CtxSymbol, nullptr) << Item->Name.toStdString() << ": sample_step has no variables";
    if (Item->Symbol) Globals[Item->Name.toStdString()] = Item->Location.Value;
  }
  std::map<std::string, uint32_t> Want;
  for (const char* Name : {"g_counter", "g_state", "g_last_square", "g_break_request"}) Want[Name] = Objects.at(Name);
  EXPECT_EQ(Globals, Want) << Dock->Rows().join("\n").toStdString();
}

constexpr uint32_t kImage = kSdbLoadSymbols | kSdbLoadCode;
const ImageCase kImages[] = {
    {"sample.elf", 0x10000, {kImage, 0, 0, kCpuCr16cPlus}, "Cr16cRam"},
    {"sample-spi.elf", 0x20000, {kImage, 6, -0x1FFF8, kCpuCr16cPlus}, "Sc14441SpiFlash"},
    {"sample-sc14480.elf", 0xF0000, {kImage, 0, 0, kCpuCr16cPlus}, "Sc14480Flash"},
    {"sample-lmx510x.elf", 0, {kImage, 0, 0, kCpuCr16c}, "Lmx5100Flash"},
};
std::string ImageName(const testing::TestParamInfo<ImageCase>& Info) { return Info.param.Name; }
INSTANTIATE_TEST_SUITE_P(Machines, Cr16ImageGlobals, testing::ValuesIn(kImages), ImageName);

// ---- the debug units on the running sample

// Whether a disassembled instruction is a load or store (Kind) that names Variable.
bool Made(const std::string& Instruction, const char* Kind, const char* Variable) {
  return Instruction.rfind(Kind, 0) == 0 && Instruction.find(Variable) != std::string::npos;
}

// The data breakpoints typed as the user types them ("bw g_counter 4", "br g_counter 4", and
// a write breakpoint over the whole of g_state, 28 bytes: a range) each stop the running
// sample with a "data breakpoint" stop line right after the instruction that made the
// access: the simulator ran a store, or a load, just before the PC, and a store has written.
// A go goes on to the next access: the same store a round later, the counter's next load.
TEST_F(Cr16SampleSession, DataBreakpointsStopTheRunningSampleRightAfterTheAccesses) {
  ResetCommandTable();
  BuildCommandTable();
  RunTo(Symbol("sample_step"));
  const uint32_t Counter = Symbol("g_counter"), State = Symbol("g_state");
  const uint32_t First = Word32(Counter);
  ScopedPrintCapture Printed;
  auto Go = [&] {
    Printed.Clear();
    CpuRunControl(kRunGo);
    return WaitStopped();
  };
  auto DataStop = [&] { return Printed.Text().find(": data breakpoint (") != std::string::npos; };

  ExecuteCommandLine("bw g_counter 4");
  EXPECT_NE(Printed.Text().find("Set data breakpoint at 1801C..1801F"), std::string::npos) << Printed.Text();
  uint32_t Store = 0;
  for (uint32_t Round = 1; Round <= 2; ++Round) {
    SCOPED_TRACE("write, round " + std::to_string(Round));
    ASSERT_TRUE(Go()) << "the write breakpoint never stopped the sample";
    EXPECT_TRUE(DataStop()) << Printed.Text();
    EXPECT_EQ(Word32(Counter), First + Round) << "stopped after the store";
    if (Round == 1) {
      Store = Cr16ReadPc();
      EXPECT_TRUE(Made(InstructionBefore(Store), "STOR", "g_counter")) << InstructionBefore(Store);
    } else {
      EXPECT_EQ(Cr16ReadPc(), Store) << "the same store, one round later";
    }
  }

  DeleteAllBreakpoints();
  ExecuteCommandLine("br g_counter 4");
  // sample_step reads the counter for its increment, then for accumulate, update_point and
  // square: each go stops after the next of these loads.
  std::vector<uint32_t> Loads;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE("read " + std::to_string(i));
    ASSERT_TRUE(Go()) << "the read breakpoint never stopped the sample";
    EXPECT_TRUE(DataStop()) << Printed.Text();
    Loads.push_back(Cr16ReadPc());
    EXPECT_TRUE(Made(InstructionBefore(Loads.back()), "LOAD", "g_counter")) << InstructionBefore(Loads.back());
  }
  EXPECT_LT(Loads[0], Loads[1]);
  EXPECT_LT(Loads[1], Loads[2]);

  // The range, from a round's start: its first write into g_state is accumulate's total; the
  // point, written after it, is as it was.
  DeleteAllBreakpoints();
  RunTo(Symbol("sample_step"));
  ExecuteCommandLine("bw g_state 1C");
  EXPECT_NE(Printed.Text().find("Set data breakpoint at 18000..1801B"), std::string::npos) << Printed.Text();
  const uint32_t Total = Word32(State), X = Word32(State + 4);
  ASSERT_TRUE(Go()) << "the range breakpoint never stopped the sample";
  EXPECT_TRUE(DataStop()) << Printed.Text();
  EXPECT_EQ(Word32(State), Total + 3 * Word32(Counter)) << "accumulate's total, written";
  EXPECT_EQ(Word32(State + 4), X) << "the point not yet";
  EXPECT_TRUE(Made(InstructionBefore(Cr16ReadPc()), "STOR", "g_state")) << InstructionBefore(Cr16ReadPc());
  DeleteAllBreakpoints();
}

// The profiling window with the start watchpoint on accumulate's entry and the end one right
// behind its call: run from the program's start until the test asks the sample to stop
// (g_break_request, an excp bpt outside A..B), the window shows one hit for each round run,
// and a minimum, maximum and total that are those of the core's own cycle count between the
// two watchpoints in the same rounds (the sample on the CR16C executor in this process,
// cycles read before A and before B); "Other" holds every other cycle of the run, as the
// target's own cycle count tells. A second run counts its own rounds from its start.
TEST_F(Cr16SampleSession, TheProfilingWindowCountsTheCyclesBetweenTheWatchpoints) {
  const uint32_t A = Symbol("accumulate");
  const long Entry = OracleStepAt(A);
  ASSERT_GT(Entry, 0);
  const uint32_t B = Oracle().Steps.at(size_t(Entry - 1))[16] + 4;  // behind the BAL (two words)
  ASSERT_TRUE(AddBreakpoint(kBptProfStart, 1, A, 0));
  ASSERT_TRUE(AddBreakpoint(kBptProfEnd, 1, B, 0));
  QMainWindow Host;
  std::unique_ptr<ZvProfilingWindow> Dock(CreateProfilingWindow(&Host));
  ASSERT_NE(Dock, nullptr);
  auto Row = [&](int Item) {
    ProfilingPoll(nullptr, kPollClearChangeMarks);
    return uint32_t(std::strtoul(Dock->Tree->topLevelItem(Item)->text(1).toStdString().c_str(), nullptr, 10));
  };

  // The core's own count: the same image on the executor, cycles at A and at B of each round.
  pvsim::SparseMemory Memory;
  cr16::MemoryBus Bus(Memory);
  cr16::Core Core(Bus, true);
  std::string Error;
  ASSERT_TRUE(cr16::LoadProgram(kCr16SampleElf, Memory, Core, &Error)) << Error;
  std::vector<uint32_t> Passes;
  uint64_t AtA = 0;
  auto CountRounds = [&](size_t Rounds) {
    for (uint64_t Step = 0; Passes.size() < Rounds && Step < 100'000'000; ++Step) {
      if (Core.Regs().Pc == A) AtA = Core.Cycles();
      if (Core.Regs().Pc == B) Passes.push_back(uint32_t(Core.Cycles() - AtA));
      ASSERT_EQ(Core.Step(), cr16::Event::None);
    }
  };
  auto CoreCycles = [&] {
    return WithTarget([](pvsim::SparseTarget& T) { return dynamic_cast<pvsim::SdiTarget&>(T).CoreCycles(); });
  };

  const uint32_t Counter = Symbol("g_counter"), Request = Symbol("g_break_request");
  uint32_t Before = 0;
  for (int Run = 1; Run <= 2; ++Run) {
    SCOPED_TRACE("run " + std::to_string(Run));
    const uint64_t Start = CoreCycles();
    CpuRunControl(kRunContinue);  // the second run from the excp bpt, past it
    // Some rounds, then the sample's own stop.
    const auto Until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (Word32(Counter) < Before + 20 && std::chrono::steady_clock::now() < Until) QTest::qWait(1);
    ASSERT_TRUE(WriteTarget32(1, Request, 1));
    ASSERT_TRUE(WaitStopped());
    const uint32_t Rounds = Word32(Counter) - Before;
    ASSERT_GE(Rounds, 20u);
    CountRounds(Before + Rounds);
    ASSERT_EQ(Passes.size(), Before + Rounds);
    const std::vector<uint32_t> Mine(Passes.begin() + Before, Passes.end());
    uint64_t Sum = 0;
    for (uint32_t P : Mine) Sum += P;
    EXPECT_EQ(Row(3), Rounds) << "Hit count";
    EXPECT_EQ(Row(4), *std::min_element(Mine.begin(), Mine.end())) << "Minimum";
    EXPECT_EQ(Row(5), *std::max_element(Mine.begin(), Mine.end())) << "Maximum";
    EXPECT_EQ(Row(6), Sum) << "Total";
    EXPECT_EQ(Row(7), CoreCycles() - Start - Sum) << "Other";
    Before += Rounds;
  }
  // A counter whose read fails shows "??", never a value; the others theirs.
  const uint32_t Total = Row(6);
  pvsim::Fault Third;  // the window reads CPCR, the total, then the minimum
  Third.Kind = pvsim::FaultKind::EmptyReply;
  Third.Command = kPvCmdSdiReadSdiReg;
  Third.Times = 1;
  Third.After = 2;
  Probes[0]->Faults().Add(Third);
  ProfilingPoll(nullptr, kPollClearChangeMarks);
  EXPECT_EQ(Dock->Tree->topLevelItem(4)->text(1), "??") << "Minimum";
  EXPECT_EQ(std::strtoul(Dock->Tree->topLevelItem(6)->text(1).toStdString().c_str(), nullptr, 10), Total) << "Total";
  EXPECT_EQ(FaultHits(), 1u);
  DeleteAllBreakpoints();
}

}  // namespace
