#pragma once
// The interrupt profiling view (command "oi"): per profiled vector of the firmware's
// profile block (VtProfileData) the handler's name, its run count and the time spent in
// microseconds, in a tree window that the periodic polls rewrite when the firmware marks
// the profile as updated. GUI thread only.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "TargetTypes.h"

// Ticks of a profiling clock of SecondTicks a second, in microseconds: ticks divided by
// the clock in whole megahertz; below 1 MHz ticks x 1000000 / SecondTicks; 0 without
// ticks or clock.
uint32_t IsrMicroseconds(uint32_t Ticks, uint32_t SecondTicks);

using IsrProfileRow = std::array<std::string, 4>;

class IsrProfile {
 public:
  // The vector table and the profile block's layout; false with the message to print.
  bool Lookup(std::string* Error);
  // All rows: one per profiled vector, or one error row. Handler names are kept per vector.
  std::vector<IsrProfileRow> Fill();
  // The periodic poll: with RowCount rows shown (not exactly one), the rows again when the
  // firmware's Updated byte moved (Changed then true). A profile whose first vector or
  // count moved is filled anew.
  std::vector<IsrProfileRow> Poll(size_t RowCount, bool* Changed);

  CpuLocation Isrs{}, Data{};
  uint32_t Max = 0, EntrySize = 0;
  uint32_t Version = 0, Updated = 0, IsrOffset = 0, IsrCount = 0, SecondTicks = 0, Entries = 0;
  int32_t TCount = -1, TTicks = -1;  // -1: the entry has no such member
  uint8_t LastUpdated = 0, LastOffset = 0, LastCount = 0;
  uint32_t LastSecondTicks = 0;
  std::vector<std::string> Names;  // per vector, Max of them

 private:
  IsrProfileRow Row(uint32_t Vector, uint32_t Block) const;
  // The profile block's head; Read false when any of it could not be read.
  struct ProfileHeader {
    bool Read = false;
    uint32_t Version = 0, Updated = 0, Offset = 0, Count = 0, SecondTicks = 0;
  };
  ProfileHeader ReadHeader(uint32_t Block) const;
};

// Command "oi".
void DisplayInterruptProfiling();
