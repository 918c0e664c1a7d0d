// Probe faults during the debugger's work: every reply fault of the virtual probe hits a
// request of a memory read, a memory write, a step, a halt and a flash load through our
// flash monitor on QEMU's microbit. The target layer and the load pipeline run in the
// test's process over the real MirkApi.so; the Cortex-M model behind the probe is the
// oracle for what really happened on the target.
//
// Every case checks that
//   - the call returns within the library's time-outs: it waits out at most one reply (a
//     load at most three) for the whole reply time-out,
//   - what the debugger reports is true: a read that succeeds gives the target's bytes, a
//     write that succeeds is in the target, a write that fails left old or new bytes, the
//     run state shown after a step or a halt is the core's, a load that succeeds left the
//     new image in the flash, a load that fails says so and does not end with MapDone,
//   - once the probe behaves again (the late reply is through, the probe is back and the
//     target connected again) the same operation succeeds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <regex>
#include <thread>
#include <string>
#include <tuple>
#include <vector>

#include "CortexTarget.h"
#include "CpuHooks.h"
#include "EventRecorder.h"
#include "FrameTestApp.h"
#include "MapsTestSupport.h"
#include "ObjcopyBinary.h"
#include "ProbeBinding.h"
#include "RunControl.h"
#include "Sdb.h"
#include "TargetMemory.h"
#include "ZvConfig.h"
#include "ZvPreferences.h"
#include "ZvlLoad.h"

namespace {

using pvsim::FaultKind;

enum class Op { Read, Write, Step, Halt, Load };

constexpr uint32_t kRam = 0x20003000;  // nRF51 RAM, clear of the stack and the monitor
constexpr uint32_t kWriteAll = kLoadSymbols | kLoadCode | kLoadWrite | kLoadVerify;
// The library's reply time-out, and what it reports each time it waited one out in full
// (the time-outs that follow it, until a reply comes in time, are short and silent).
constexpr int kReplyTimeoutMs = 4000;
constexpr const char* kMissingReply = "Missing response from Pluvo device?";

struct Fault {
  FaultKind Kind;
  std::optional<uint32_t> Param;
  const char* Name;
};
// Late replies come just after the reply time-out; a disconnected probe comes back after
// 300 ms or stays away until the test plugs it in again.
const Fault kFaults[] = {
    {FaultKind::LoseReply, {}, "Lose"},
    {FaultKind::LateReply, kReplyTimeoutMs + 300, "Late"},
    {FaultKind::DuplicateReply, {}, "Duplicate"},
    {FaultKind::WrongSequence, {}, "WrongSeq"},
    {FaultKind::ShortReply, 2, "Short"},
    {FaultKind::TruncatedReply, 10, "Truncated"},
    {FaultKind::OverlongReply, 2000, "Overlong"},
    {FaultKind::FailedRead, {}, "FailedRead"},
    {FaultKind::Disconnect, 300, "DisconnectAndBack"},
    {FaultKind::Disconnect, 0, "DisconnectForGood"},
    {FaultKind::OtherCommand, {}, "OtherCmd"},
    {FaultKind::EmptyReply, {}, "Empty"},
};
struct Operation {
  Op Kind;
  const char* Name;
  uint32_t After = 1;  // a load: the write requests of its writing phase let through first
};
const Operation kOps[] = {
    {Op::Read, "MemoryRead"}, {Op::Write, "MemoryWrite"}, {Op::Step, "Step"},
    {Op::Halt, "Halt"},       {Op::Load, "FlashLoad"},
};

void PrintTo(const Fault& F, std::ostream* Out) { *Out << F.Name; }
void PrintTo(const Operation& O, std::ostream* Out) { *Out << O.Name; }

std::vector<uint8_t> Pattern(uint32_t Seed) {
  std::vector<uint8_t> out(64);
  for (size_t i = 0; i < out.size(); ++i) out[i] = uint8_t(i * 7 + Seed);
  return out;
}

// The fault armed when the load's writing phase starts: it lets the first write request
// of that phase through and hits the next.
pvsim::VirtualProbe* ArmAtWriting = nullptr;
pvsim::Fault FaultAtWriting;

class FaultCampaignTest
    : public MapsTest,
      public testing::WithParamInterface<std::tuple<Fault, Operation>> {
 protected:
  void SetUp() override {
    FrameTestApp();
    MapsTest::SetUp();
    RestoreDefaultLoadSeams();
    ZvPreferences.Flags = 0xFFFF0273 | kPrefCompression;
    for (LoadSet& s : ZvConfig.Files) s = LoadSet{{}, 0xFF, 0, 0, 0};
    std::string error;
    if (!ConnectQemu("microbit", &error)) GTEST_SKIP() << error;
    Probe = Probes.at(0).get();
  }
  void TearDown() override {
    ArmAtWriting = nullptr;
    RestoreDefaultLoadSeams();
    ClearLoadQueue();
    ClearLoadFiles();
    SdbTerminate();
    MapsTest::TearDown();
  }

  void SetFile(const char* Name, uint32_t Flags = kWriteAll) {
    LoadSet& s = ZvConfig.Files[0];
    std::snprintf(s.Name, sizeof s.Name, "%s", Elf(Name).c_str());
    s.Flags = Flags | kLoadEnabled;
  }
  std::string Elf(const char* Name) { return SourceDir() + "/firmware/sample/microbit/" + Name; }

  // The core behind the probe, as it is.
  template <typename F>
  auto WithCore(F&& Fn) {
    return Probe->With([&](pvsim::ProbeModel& m) {
      return Fn(dynamic_cast<pvsim::cortexm::CortexTarget&>(m.Target()).Core());
    });
  }
  std::vector<uint8_t> TargetBytes(uint32_t Address, uint32_t Length) {
    std::vector<uint8_t> out(Length);
    WithCore([&](pvsim::cortexm::CortexCore& c) { c.ReadBus(Address, out.data(), Length, 1); });
    return out;
  }
  bool CoreHalted() {
    return WithCore([](pvsim::cortexm::CortexCore& c) { return c.Halted(); });
  }
  bool WaitStopped() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);  // a hang guard
    while (std::chrono::steady_clock::now() < end) {
      PollRunState(nullptr, 0);
      if (!CpuHooks.CpuRunning) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  // The operation once; true when the debugger reports success.
  bool Run(Op Operation, const std::vector<uint8_t>& Fresh, std::vector<uint8_t>* Got) {
    LastProbeError = 0;
    switch (Operation) {
      case Op::Read:
        return ReadTargetMemoryRaw(1, kRam, Got->data(), uint32_t(Got->size()));
      case Op::Write:
        return WriteTargetMemory(1, kRam, Fresh.data(), uint32_t(Fresh.size()));
      case Op::Step:
        StepInstruction(false);
        return LastProbeError == 0 && !CpuHooks.CpuRunning;
      case Op::Halt:
        CpuRunControl(kRunHalt);
        return LastProbeError == 0 && !CpuHooks.CpuRunning;
      case Op::Load:
        return RunLoadHeadless();
    }
    return false;
  }

  pvsim::VirtualProbe* Probe = nullptr;
};

TEST_P(FaultCampaignTest, IsReportedTrulyAndRecoveredFrom) {
  const Fault fault = std::get<0>(GetParam());
  const Op op = std::get<1>(GetParam()).Kind;

  const std::vector<uint8_t> old = Pattern(3), fresh = Pattern(91);
  ASSERT_TRUE(WriteTargetMemory(1, kRam, old.data(), uint32_t(old.size())));
  std::vector<uint8_t> imageB;
  if (op == Op::Load || op == Op::Step || op == Op::Halt) {
    // The sample firmware in the flash: it is what runs and is stepped through, and the
    // old image a load replaces.
    ASSERT_NE(MapCreate(MapTypeNrf5x, {1, 0}, {1, 0x3FFFF}), nullptr);
    SetFile("sample.elf");
    ASSERT_TRUE(RunLoadHeadless()) << Output.Text();
    ResetTarget(kResetDebug, false);
  }
  if (op == Op::Load) {
    imageB = ObjcopyBinary(Elf("sample-variant.elf"), Folder.Path());
    ASSERT_FALSE(imageB.empty()) << "arm-none-eabi binutils are needed";
    SetFile("sample-variant.elf");
  }
  if (op == Op::Halt) {
    CpuRunControl(kRunGo);
    ASSERT_TRUE(CpuHooks.CpuRunning);
    ASSERT_FALSE(CoreHalted());
  }

  pvsim::Fault f;
  f.Kind = fault.Kind;
  f.Param = fault.Param;
  f.Command = (op == Op::Read) ? 45 : 46;  // the SWD memory read and write requests
  if (op == Op::Load) {
    f.After = std::get<1>(GetParam()).After;
    FaultAtWriting = f;
    ArmAtWriting = Probe;
    LoadSeams.ZvrSendProgress = [](uint32_t Phase, uint32_t) {
      if (Phase != 5 || !ArmAtWriting) return;
      ArmAtWriting->Faults().Add(FaultAtWriting);
      ArmAtWriting = nullptr;
    };
  } else {
    Probe->Faults().Add(f);
  }

  // While the operation runs, what the target layer posts is recorded as the main window
  // would receive it: the texts printed and the messages of the probe library.
  std::optional<EventRecorder> posted;
  posted.emplace();
  std::vector<uint8_t> got(64, 0x5A);
  const bool ok = Run(op, fresh, &got);
  const std::string text = posted->Printed();
  size_t timeouts = 0;
  for (const std::string& message : posted->TextsOf(kZvSdiError)) timeouts += message == kMissingReply;
  posted.reset();
  EXPECT_EQ(Probe->Faults().Hits(fault.Kind), 1u) << "the fault never hit";
  Probe->Faults().Clear();
  ArmAtWriting = nullptr;
  // A lost reply costs one reply time-out, a load a few more (its monitor's own); a reply
  // that never comes, or comes too late, costs at least that one.
  EXPECT_LE(timeouts, op == Op::Load ? 3u : 1u) << text;
  if (fault.Kind == FaultKind::LoseReply || fault.Kind == FaultKind::LateReply) {
    EXPECT_GE(timeouts, 1u) << text;
  }

  switch (op) {
    case Op::Read:
      if (ok) {
        EXPECT_EQ(got, old) << "a read reported as done gave bytes that are not the target's";
      }
      break;
    case Op::Write:
      if (ok) {
        EXPECT_EQ(TargetBytes(kRam, 64), fresh) << "a write reported as done is not in the target";
      } else {
        const std::vector<uint8_t> now = TargetBytes(kRam, 64);
        EXPECT_TRUE(now == old || now == fresh) << "a failed write left other bytes";
      }
      break;
    case Op::Step:
    case Op::Halt:
      // What the debugger shows is the core's state.
      EXPECT_EQ(CpuHooks.CpuRunning != 0, !CoreHalted()) << text;
      if (!CoreHalted()) {
        EXPECT_FALSE(ok);
      }
      break;
    case Op::Load:
      if (ok) {
        EXPECT_EQ(TargetBytes(0, uint32_t(imageB.size())), imageB) << text;
      } else {
        EXPECT_EQ(LoadState.LastEndCode, uint32_t(MapAborted)) << text;
        // One verdict that names the failing step and its reason.
        const std::regex verdict(R"(\*\*\* [A-Z][A-Za-z ]* failed: [^*<]+ \*\*\*)");
        EXPECT_EQ(std::distance(std::sregex_iterator(text.begin(), text.end(), verdict),
                                std::sregex_iterator()),
                  1)
            << text;
        EXPECT_EQ(text.find("Verifying ("), std::string::npos) << text;
      }
      // Without a probe the run state is not known (the monitor may still run): it is
      // read again when the probe is back.
      if (fault.Kind != FaultKind::Disconnect) {
        EXPECT_EQ(CpuHooks.CpuRunning != 0, !CoreHalted()) << text;
      }
      break;
  }

  // The probe behaves again: what it held back (the late reply) has gone out, a probe that
  // went for a while is back; after a disconnect the target is connected again.
  const bool comesBack = fault.Kind == FaultKind::Disconnect && fault.Param.value_or(0) > 0;
  const auto settled = [&] { return Probe->Stats().HeldBack == 0 && (!comesBack || Probe->Attached()); };
  for (int ms = 0; !settled() && ms < 20000; ++ms) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(settled()) << "the probe never settled";
  if (fault.Kind == FaultKind::Disconnect) {
    if (!Probe->Attached()) Probe->Plug();
    DisconnectTarget();
    ConnectTarget();
    ASSERT_EQ(LastProbeError, 0u) << Output.Text();
    SelectCpuModule();
    CpuRunControl(kRunHalt);
  }
  if (fault.Kind == FaultKind::FailedRead) {
    // The probe stayed, only its link failed: the user's next command opens it again.
    CpuRunControl(kRunHalt);
    ASSERT_FALSE(ProbeLost.load()) << Output.Text();
  }
  if (op == Op::Halt && !CpuHooks.CpuRunning) CpuRunControl(kRunGo);
  if (op == Op::Step) {
    ASSERT_TRUE(WaitStopped());
  }
  // After a time-out the library gives the next replies only a short time until one comes
  // in time: on a busy machine the first accesses may miss it, as a user's first retries
  // would. The link is back when one access is answered in time (then the long time-out
  // holds again), so each access is tried until that state is reached.
  constexpr int kAttempts = 25;
  if (op == Op::Read) {
    bool restored = false;
    for (int attempt = 0; attempt < kAttempts && !restored; ++attempt)
      restored = WriteTargetMemory(1, kRam, old.data(), uint32_t(old.size()));
    ASSERT_TRUE(restored) << Output.Text();
  }
  bool recovered = false;
  for (int attempt = 0; attempt < kAttempts && !recovered; ++attempt) {
    Output.Clear();
    std::fill(got.begin(), got.end(), 0x5A);
    recovered = Run(op, fresh, &got);
    if (op == Op::Load) break;
  }
  EXPECT_TRUE(recovered) << Output.Text();
  switch (op) {
    case Op::Read:
      EXPECT_EQ(got, old);
      break;
    case Op::Write:
      EXPECT_EQ(TargetBytes(kRam, 64), fresh);
      break;
    case Op::Step:
    case Op::Halt:
      EXPECT_TRUE(CoreHalted());
      EXPECT_EQ(CpuHooks.CpuReadPc(), WithCore([](pvsim::cortexm::CortexCore& c) {
                  return c.ReadCoreRegister(pvsim::cortexm::kRegPc);
                }));
      break;
    case Op::Load:
      EXPECT_EQ(TargetBytes(0, uint32_t(imageB.size())), imageB) << Output.Text();
      break;
  }
}

// A load without Verify has no later check that finds a block the flash did not get: the
// write request of the flash monitor's mailbox that the probe did not confirm (its reply
// lost, out of order or another command's) is the verdict itself. The load ends in one
// failure line that names the flash range that write left undone, and with no claim of
// success; once the probe behaves the same load writes the whole image. Hit: the first write
// request of the writing phase (the first block's command: its arguments and data went into
// the mailbox while the erase ended) or the second (the second block's arguments and data).
class UnconfirmedWriteTest : public FaultCampaignTest {};

TEST_P(UnconfirmedWriteTest, AnUnverifiedLoadEndsInOneLineNamingWhatWasNotWritten) {
  const Fault fault = std::get<0>(GetParam());
  ASSERT_NE(MapCreate(MapTypeNrf5x, {1, 0}, {1, 0x3FFFF}), nullptr);
  SetFile("sample.elf");
  ASSERT_TRUE(RunLoadHeadless()) << Output.Text();
  ResetTarget(kResetDebug, false);
  const std::vector<uint8_t> imageB = ObjcopyBinary(Elf("sample-variant.elf"), Folder.Path());
  ASSERT_FALSE(imageB.empty()) << "arm-none-eabi binutils are needed";
  SetFile("sample-variant.elf", kWriteAll & ~kLoadVerify);

  FaultAtWriting = pvsim::Fault{};
  FaultAtWriting.Kind = fault.Kind;
  FaultAtWriting.Param = fault.Param;
  FaultAtWriting.Command = 46;  // the SWD memory write request
  FaultAtWriting.After = std::get<1>(GetParam()).After;
  ArmAtWriting = Probe;
  LoadSeams.ZvrSendProgress = [](uint32_t Phase, uint32_t) {
    if (Phase != 5 || !ArmAtWriting) return;
    ArmAtWriting->Faults().Add(FaultAtWriting);
    ArmAtWriting = nullptr;
  };
  Output.Clear();
  EXPECT_FALSE(RunLoadHeadless());
  const std::string text = Output.Text();
  EXPECT_EQ(Probe->Faults().Hits(fault.Kind), 1u) << "the fault never hit";
  Probe->Faults().Clear();
  ArmAtWriting = nullptr;
  EXPECT_EQ(LoadState.LastEndCode, uint32_t(MapAborted)) << text;
  // One verdict, naming the range of flash the unconfirmed write was for.
  const std::regex verdict(
      R"(\*\*\* Write failed: the probe did not confirm the write of the (arguments|command) of [A-Z_]+ \(status \d+\); )"
      R"(([0-9A-F]{8})\.\.([0-9A-F]{8}) (is not|may not be) written; the flash may be partly written \*\*\*)");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(text, m, verdict)) << text;
  EXPECT_EQ(text.find("***", m.position(0) + m.length(0)), std::string::npos) << text;
  EXPECT_EQ(text.find("*** "), size_t(m.position(0))) << text;
  const uint32_t first = uint32_t(std::stoul(m[2].str(), nullptr, 16)), last = uint32_t(std::stoul(m[3].str(), nullptr, 16));
  EXPECT_LE(first, last);
  EXPECT_LT(last, imageB.size()) << "a range of the image";
  // The arguments of a block that never got its command: the flash there is not the image's.
  if (m[1].str() == "arguments") {
    const std::vector<uint8_t> there = TargetBytes(first, last - first + 1);
    EXPECT_NE(there, std::vector<uint8_t>(imageB.begin() + first, imageB.begin() + last + 1)) << text;
  }
  EXPECT_EQ(CpuHooks.CpuRunning != 0, !CoreHalted()) << text;

  // The probe behaves again: the same load writes the whole image.
  for (int ms = 0; Probe->Stats().HeldBack != 0 && ms < 20000; ++ms) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  bool recovered = false;
  for (int attempt = 0; attempt < 25 && !recovered; ++attempt) {
    Output.Clear();
    recovered = RunLoadHeadless();
  }
  EXPECT_TRUE(recovered) << Output.Text();
  EXPECT_EQ(TargetBytes(0, uint32_t(imageB.size())), imageB) << Output.Text();
}

const Fault kUnconfirmed[] = {
    {FaultKind::LoseReply, {}, "Lose"},
    {FaultKind::WrongSequence, {}, "WrongSeq"},
    {FaultKind::OtherCommand, {}, "OtherCmd"},
};
const Operation kUnverifiedLoads[] = {
    {Op::Load, "FirstBlockCommand", 0},
    {Op::Load, "SecondBlockArguments", 1},
};
INSTANTIATE_TEST_SUITE_P(Faults, UnconfirmedWriteTest,
                         testing::Combine(testing::ValuesIn(kUnconfirmed), testing::ValuesIn(kUnverifiedLoads)),
                         [](const auto& I) {
                           return std::string(std::get<0>(I.param).Name) + "_" + std::get<1>(I.param).Name;
                         });

INSTANTIATE_TEST_SUITE_P(Faults, FaultCampaignTest,
                         testing::Combine(testing::ValuesIn(kFaults), testing::ValuesIn(kOps)),
                         [](const auto& I) {
                           return std::string(std::get<0>(I.param).Name) + "_" + std::get<1>(I.param).Name;
                         });

}  // namespace
