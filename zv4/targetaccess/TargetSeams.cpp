/*
 * Holds the stand-by answer of every service slot and the live table, TargetSeams, which starts as
 * a copy of them. Callers go through the live table without testing a slot, so each default must
 * be callable and leave its outputs defined. WireTargetModules compares live slots with these
 * defaults and fills only those still equal.
 */
#include "TargetSeams.h"

#include <cstring>

namespace {
// The entries are matched to the members of TargetServices by position. Neighbours such as
// SetCurrentImageText and SetInterfaceToolTip share a signature, so swapping them would still
// compile.
const TargetServices kDefaults{
    // crash dump
    +[] { return false; },
    +[](int32_t, uint32_t, void* Buffer, uint32_t Length) {
      if (Buffer && Length) std::memset(Buffer, 0xEE, Length);
      return false;
    },
    +[](int) -> uint32_t { return 0; },
    +[](uint32_t) -> uint32_t { return 0; },
    // symbols
    +[](const char*, int, CpuLocation*) { return 0; },
    +[](int32_t, uint32_t, char* Name, uint32_t Size, uint32_t* Offset, SdbDatabase** Db) {
      // With Size 0 there is no room even for the terminator, so nothing is written.
      if (Name && Size) Name[0] = 0;
      if (Offset) *Offset = 0;
      if (Db) *Db = nullptr;
      return false;
    },
    +[](int32_t, uint32_t, char* Text, uint32_t Size) {
      if (Text && Size) Text[0] = 0;
    },
    +[](const char*, int, CpuLocation*) { return 0; },
    +[](int32_t, uint32_t) -> uint16_t { return 0; },
    +[](int32_t, uint32_t, void* Buffer, uint32_t Length) {
      if (Buffer && Length) std::memset(Buffer, 0xEE, Length);
      return false;
    },
    +[](CpuLocation L) { return L; },
    +[] { return std::vector<SdbDatabase*>{}; },
    +[](SdbDatabase*) { return ""; },
    // views
    +[](int, int, CpuLocation, CpuLocation, bool) {},
    +[](int, int) {},
    +[](bool) {},
    +[](const char*) {},
    +[](const char*) {},
    +[] {},
    +[] {},
    +[] { return CpuLocation{0, 0}; },
    +[](const char*) {},
    // OS awareness
    +[] {},
    // the loaded program
    +[]() -> uint32_t { return 0; },
    // restart
    +[] {},
    +[](int32_t, uint64_t, const char*) { return false; },
    +[](int32_t, uint64_t, uint64_t, const char*) { return false; },
    +[](int32_t, uint64_t, uint64_t, std::string*) { return false; },
};
}  // namespace

TargetServices TargetSeams = kDefaults;

// Drops every installed function, not just one subsystem's.
void RestoreDefaultTargetSeams() { TargetSeams = kDefaults; }

const TargetServices& DefaultTargetServices() { return kDefaults; }
