#pragma once
// The clock manager view (command "oc"): the target's CPU clock state, tick mode and
// period, the lists of software users that hold each clock on, and the drift of the
// target's millisecond tick and seconds counter against the PC's clock, in a text view
// that the polls refresh; every value that changed since the marks were last cleared
// carries the change mark. The key S sets the target's seconds counter to the PC's local
// time. GUI thread only.
#include <cstdint>
#include <string>
#include <vector>

#include "TargetTypes.h"

// A user list (a structure variable): its members and the names of the bits of a value.
struct ClockUserList {
  std::string Name;
  CpuLocation At{};
  uint32_t Bytes = 0;        // read: the first 20 bytes at most
  uint32_t MemberSize = 0;   // the structure's size divided by its member count
  struct Member {
    std::string Name;
    uint32_t Offset = 0;
  };
  std::vector<Member> Members;
  struct Bit {
    uint32_t Mask;
    std::string Name;
  };
  std::vector<Bit> Bits;     // at most 32
  std::vector<uint8_t> Last;
  uint32_t Marks = 0;        // one bit per member
};
void SetupClockUserList(ClockUserList* List, const char* Symbol);
// "%s," for each named bit set in Value.
std::string ClockUserBitNames(const ClockUserList& List, uint32_t Value);

class ClockManager {
 public:
  static constexpr char kChangeMark = 0x16;
  // The lines for a poll with that code; PcMs: the PC's time in milliseconds,
  // LocalSeconds: its local time as seconds since 1970.
  std::vector<std::string> Poll(int Code, uint64_t PcMs, int64_t LocalSeconds);

 private:
  enum Value : int { kCpuState, kTickMode, kTickMs, kProfileFlags, kTickOffset, kSecOffset, kValues };
  void Lookup();
  void Reset(uint64_t PcMs, uint32_t Tick);
  std::string Mark(int Index) const { return std::string(1, Changed[Index] ? kChangeMark : ' '); }
  void Take(int Index, uint32_t Now);
  void UserLines(ClockUserList& List, bool Reset, std::vector<std::string>* Lines);

  CpuLocation CpuState{}, TickMode{}, TickMs{}, TickCount{}, SecondCount{}, ProfileFlags{};
  ClockUserList Users[4];
  uint32_t LastValue[kValues] = {};
  bool Changed[kValues] = {};
  double Samples[100] = {};
  uint32_t SamplePos = 0;
  uint64_t BasePcMs = 0;
  uint32_t BaseTick = 0, LastTick = 0, LastSeconds = 0;
  double TickOffset = 0, SecOffset = 0;
};

// The PC's local time as seconds since 1970 (the local calendar counted as universal time).
int64_t LocalSecondsSince1970();
// Key S: the target's seconds counter set to the PC's local time (nothing without it).
void SetTargetTimeKey(int Key);

// Command "oc".
void DisplayClockManager();
