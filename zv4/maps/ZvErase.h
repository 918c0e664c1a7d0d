#pragma once
// The one frame of every erase command: "fe" and "!fe" over the flash areas, "xe" and "xi"
// of the LMX510x, "8e" and "8i" of the SC144xx internal flash, and the information-block
// rewrite of "xb". Before anything on the target changes, the frame asks, in this order:
// the command's own check of the part (a CPU or chip without that flash, nothing to erase:
// it prints its line), a probe that can be asked (RefuseTargetCommand), and the core itself
// whether it runs (a core believed running, or one that says it runs, is refused: an erase
// never halts or resets it behind the user's back). The erase then runs with the polls
// off; it notes each range it erased, and the closing line is "Done (%s sec).\n" only
// after the lines that name them ("Erased <from>..<to> (<size>).\n"), and only when the
// erase said it succeeded (each step judges the probe calls it made), something was erased
// and the probe still reaches the target. A command that does not apply to the part says so in its one line, as every
// command does; a refusal of the probe or the core, nothing to erase, a step that failed or
// a target that stopped answering end with "Erase failed (%s sec).\n". GUI thread only.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ZvMap.h"

class EraseCommand {
 public:
  // What: the flash as the refusal names it ("external flash", "LMX5100 program flash").
  // Digits: the decimals of the closing line's seconds (trailing zeros trimmed).
  explicit EraseCommand(std::string What, int Digits = 1);
  ~EraseCommand();
  EraseCommand(const EraseCommand&) = delete;
  EraseCommand& operator=(const EraseCommand&) = delete;

  // The checks before the erase. PartRefused (may be empty) prints its own line and returns
  // true when the command does not apply; HaltedPartRefused the same, for a check that
  // needs the core halted (it may probe the part and put back what it probed), asked once
  // the core said it is. True when the erase may go on (the polls are off from then until
  // End); false after the refusal's line (and, for the probe or the core, the failure line).
  bool Begin(const std::function<bool()>& PartRefused = {}, const std::function<bool()>& HaltedPartRefused = {});
  // A range the erase erased (Size bytes from Start), and a named block of the part.
  void Erased(const TargetAddress& Start, uint64_t Size);
  void ErasedBlock(const std::string& What, uint64_t Size);
  bool AnyErased() const { return !Ranges.empty(); }
  // The closing lines; the verdict (Succeeded: what the erase's steps said).
  bool End(bool Succeeded);

 private:
  struct Range {
    std::string Text;
    uint64_t Size;
  };
  std::string What;
  int Digits;
  uint64_t StartNs;
  bool Begun = false;
  bool PollsOff = false;
  bool Ended = false;
  std::vector<Range> Ranges;
};

// The checks of EraseCommand::Begin without its frame (no polls switched, no closing
// line): for a command that erases a block on the way ("xb"). Nothing when it may go on,
// else whether the part was refused (true) or the probe or the core (false), after its line.
std::optional<bool> EraseRefused(const std::string& What, const std::function<bool()>& PartRefused = {},
                                 const std::function<bool()>& HaltedPartRefused = {});
