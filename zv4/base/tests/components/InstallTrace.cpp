// What the fixture components write when they install (the test refers to this file only).
#include <string>
#include <vector>

std::vector<std::string>& InstallTrace() {
  static std::vector<std::string> trace;
  return trace;
}
