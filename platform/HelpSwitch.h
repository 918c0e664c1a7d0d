#pragma once
// The "--help" (or "-h") switch every program of the suite answers the same way: its usage
// on stdout and exit code 0, before it opens a window, a library, a lock or a file.
#include <cstring>

// True when one of the arguments after the program name is "--help" or "-h" (up to a
// "--", after which arguments are not switches).
inline bool HelpRequested(int Argc, char** Argv) {
  for (int i = 1; i < Argc && Argv[i]; ++i) {
    if (std::strcmp(Argv[i], "--") == 0) return false;
    if (std::strcmp(Argv[i], "--help") == 0 || std::strcmp(Argv[i], "-h") == 0) return true;
  }
  return false;
}
