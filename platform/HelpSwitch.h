#pragma once
// The "--help" (or "-h") switch every program of the suite answers the same way: its usage
// on stdout and exit code 0, before it opens a window, a library, a lock or a file. The same
// for "--version": the program's name and the suite's version on stdout, exit code 0. An
// option a program does not know gets its usage on stderr and exit code 2.
#include <cstdio>
#include <cstring>

// The suite's version, as the programs tell it.
constexpr const char* kSuiteVersion = "6.08";
constexpr int kUsageExitCode = 2;

// True when one of the arguments after the program name is Name (or Alias), up to a "--",
// after which arguments are not switches.
inline bool SwitchGiven(int Argc, char** Argv, const char* Name, const char* Alias = nullptr) {
  for (int i = 1; i < Argc && Argv[i]; ++i) {
    if (std::strcmp(Argv[i], "--") == 0) return false;
    if (std::strcmp(Argv[i], Name) == 0 || (Alias && std::strcmp(Argv[i], Alias) == 0)) return true;
  }
  return false;
}

// "--help" or "-h".
inline bool HelpRequested(int Argc, char** Argv) { return SwitchGiven(Argc, Argv, "--help", "-h"); }
// "--version".
inline bool VersionRequested(int Argc, char** Argv) { return SwitchGiven(Argc, Argv, "--version"); }

// The first argument after the program name for which Holds is true, or null (a program's
// unknown option, for AnswerProgramSwitches).
template <class Predicate>
inline const char* FirstArgumentWhere(int Argc, char** Argv, Predicate Holds) {
  for (int i = 1; i < Argc && Argv[i]; ++i)
    if (Holds(Argv[i])) return Argv[i];
  return nullptr;
}

// The answers every program gives before it does anything else: to "--help" its Usage on
// stdout, to "--version" "<Program> <suite version>" on stdout (exit code 0 both), and to
// Unknown (an option of the command line the program does not know, or null) one line naming
// it and the Usage on stderr, exit code 2. -1 when the program goes on.
inline int AnswerProgramSwitches(int Argc, char** Argv, const char* Program, const char* Usage, const char* Unknown) {
  if (HelpRequested(Argc, Argv)) {
    std::fputs(Usage, stdout);
    return 0;
  }
  if (VersionRequested(Argc, Argv)) {
    std::printf("%s %s\n", Program, kSuiteVersion);
    return 0;
  }
  if (Unknown) {
    std::fprintf(stderr, "%s: unknown option \"%s\"\n%s", Program, Unknown, Usage);
    return kUsageExitCode;
  }
  return -1;
}
