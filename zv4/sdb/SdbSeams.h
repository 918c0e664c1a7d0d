#pragma once
// What the symbol database needs of subsystems that live elsewhere (the target, the
// selected OS process, the CPU type). Each hook has a default that works
// without those subsystems; the owners install their own at start-up.
#include <cstdint>

struct SdbHooks {
  // Maps a location into the selected process's relocatable space (kind 7) when it lies
  // there; returns false and leaves it alone otherwise. Default: no process, no change.
  bool (*ToProcessRelative)(int32_t* Kind, uint32_t* Value) = nullptr;
  // True when the configured CPU is Xtensa (symbols of any size then hold up to 7168
  // bytes). Default: false.
  bool (*CpuIsXtensa)() = nullptr;
};
extern SdbHooks g_SdbHooks;

