/*
 * Puts the checks before an erase and the closing report after it into one frame. Begin hands its
 * checks to EraseRefused and switches the polls off once they pass; Erased and ErasedBlock then
 * collect ranges, which End prints after switching the polls back on. Begun, PollsOff and Ended
 * carry the progress between these calls, so the closing line appears at most once.
 */
#include "ZvErase.h"

#include "Clock.h"
#include "CpuHooks.h"
#include "ProbeBinding.h"
#include "TargetMemory.h"
#include "ZvFlashTypes.h"
#include "ZvHelpers.h"
#include "ZvPoll.h"
#include "ZvPrint.h"

namespace {
// The core's own answer, and what the debugger believes: either one running refuses.
// False in *Answered when the question did not go through (the core's state is unknown).
bool CoreRuns(bool* Answered) {
  // Constructed before the question is asked, so that Failed covers its probe calls.
  const ProbeCallWatch watch;
  bool running = CpuHooks.CpuRunning != 0;
  if (CpuHooks.CpuIsRunning && CpuHooks.CpuIsRunning()) running = true;
  *Answered = !watch.Failed() && ProbeLinkOk.load() != 0;
  return running;
}

std::string SizeText(uint64_t Size) {
  // The cast below would cut off the upper bits: 0x120000000 bytes take this branch and give 4.5
  // GB.
  if (Size > 0xFFFFFFFFu) return FormatFloatTrimmed(double(Size) / (1024.0 * 1024 * 1024), 2) + " GB";
  return FormatSize(uint32_t(Size));
}
}  // namespace

std::optional<bool> EraseRefused(const std::string& What, const std::function<bool()>& PartRefused,
                                 const std::function<bool()>& HaltedPartRefused) {
  if (PartRefused && PartRefused()) return true;
  if (RefuseTargetCommand()) return false;
  bool answered = false;
  const bool running = CoreRuns(&answered);
  // Tested before running, which may be mere belief when the question failed.
  if (!answered) {
    ZvPrint("Cannot access %s (no answer from the target).\n", What.c_str());
    return false;
  }
  if (running) {
    ZvPrint("Cannot access %s while target CPU is running.\n", What.c_str());
    return false;
  }
  if (HaltedPartRefused && HaltedPartRefused()) return true;
  return std::nullopt;
}

EraseCommand::EraseCommand(std::string What_, int Digits_)
    : What(std::move(What_)), Digits(Digits_), StartNs(zvclock::NowNs()) {}

EraseCommand::~EraseCommand() {
  // Covers a command that leaves early without End; no closing line is printed then.
  if (PollsOff) EnablePolls(true);
}

bool EraseCommand::Begin(const std::function<bool()>& PartRefused, const std::function<bool()>& HaltedPartRefused) {
  // Any value means refused, even false; only an empty optional goes on.
  if (const std::optional<bool> part = EraseRefused(What, PartRefused, HaltedPartRefused)) {
    // A command that does not apply to the part ends with its one line.
    if (*part)
      Ended = true;
    else
      End(false);
    return false;
  }
  Begun = true;
  EnablePolls(false);
  PollsOff = true;
  return true;
}

void EraseCommand::Erased(const TargetAddress& Start, uint64_t Size) {
  // Size - 1 below would wrap for 0. 0x1000 bytes from 0x8000 end at 0x8FFF.
  if (!Size) return;
  const TargetAddress last{Start.Space, uint32_t(Start.Address + (Size - 1))};
  Ranges.push_back({FlashLocationText(Start) + ".." + FlashLocationText(last), Size});
}

void EraseCommand::ErasedBlock(const std::string& Name, uint64_t Size) { Ranges.push_back({Name, Size}); }

bool EraseCommand::End(bool Succeeded) {
  // A repeated call returns false even if the first one succeeded.
  if (Ended) return false;
  Ended = true;
  if (PollsOff) {
    EnablePolls(true);
    PollsOff = false;
  }
  // A link that went down on the way leaves nothing anyone can vouch for.
  const bool answered = Begun && ProbeLinkOk.load() != 0 && !ProbeLost.load();
  // After a failed step the ranges already noted stay unprinted.
  const bool done = Succeeded && answered && !Ranges.empty();
  if (done)
    for (const Range& r : Ranges) ZvPrint("Erased %s (%s).\n", r.Text.c_str(), SizeText(r.Size).c_str());
  else if (Succeeded && answered)
    ZvPrint("Nothing was erased.\n");
  // Counted from construction, so the checks in Begin are included.
  const std::string seconds = FormatFloatTrimmed(double(zvclock::NowNs() - StartNs) / 1e9, Digits);
  ZvPrint(done ? "Done (%s sec).\n" : "Erase failed (%s sec).\n", seconds.c_str());
  return done;
}
