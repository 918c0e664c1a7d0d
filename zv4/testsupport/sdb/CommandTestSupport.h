#pragma once
// Shared pieces of the command tests: fixture files, the outside tools as oracles, and
// the symbol database loaded from a fixture.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Process.h"
#include "Sdb.h"
#include "TempDir.h"

inline std::string FixturePath(const std::string& Name) { return SourceDir() + "/zv4/sdb/fixtures/" + Name; }

// Runs a tool and returns what it wrote on stdout ("" when it could not run).
inline std::string RunTool(const std::string& Program, const std::vector<std::string>& Args) {
  if (Program.empty() || Program.find("NOTFOUND") != std::string::npos) return "";
  TempDir dir;
  std::string out = dir.File("out.txt");
  int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return "";
  ProcessOptions options;
  options.StdoutFd = fd;
  options.SearchPath = true;
  pid_t pid = 0;
  uint32_t error = StartProcess(Program, Args, &pid, options);
  close(fd);
  if (error) return "";
  int code = -1;
  if (!WaitProcess(pid, 60000, &code)) {
    EndProcess(pid, 100);
    return "";
  }
  return TempDir::Read(out);
}

inline std::vector<std::string> SplitLines(const std::string& Text) {
  std::vector<std::string> lines;
  std::istringstream in(Text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// Loads one fixture into a fresh symbol database (code and symbols).
inline void LoadFixture(const std::string& Name, bool Fresh = true) {
  if (Fresh) {
    SdbTerminate();
    SdbInit();
  }
  ASSERT_EQ(SdbLoadFile(FixturePath(Name).c_str(), kFmtAuto, kSdbLoadCode | kSdbLoadSymbols, nullptr, 0, 0), 0)
      << Name;
  SdbEndLoad();
}
