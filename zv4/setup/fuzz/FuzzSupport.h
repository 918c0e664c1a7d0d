#pragma once
// What both harnesses of the project files share: a private working folder, nothing
// printed, and a fresh configuration record with the default tables for each input.
#include <QCoreApplication>
#include <QString>

#include <cstdlib>
#include <string>
#include <unistd.h>

#include "ZvConfig.h"
#include "ZvConfigSeams.h"
#include "ZvOldIni.h"
#include "ZvPrint.h"

// The harness stands in for the Select Folder dialog (a window the fuzzers never show).
bool RunSelectFolderDialog(QString&) { return false; }
// And for the project folder's name (the project writer is not linked): the configuration
// names its lock and its lines by it, and the harness prints nothing.
bool ProjectFolderBytes(std::string* Folder, int*) {
  *Folder = "/fuzz-project";
  return true;
}

inline void SetUpFuzzing() {
  static int argc = 1;
  static char name[] = "setup_fuzz";
  static char* argv[] = {name, nullptr};
  // In memory where there is a memory file system: the saves are synced to their disk.
  const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  setenv("TMPDIR", base, 1);
  static QCoreApplication app(argc, argv);
  std::string folder = std::string(base) + "/setup_fuzz.XXXXXX";
  if (!mkdtemp(folder.data()) || chdir(folder.c_str()) != 0) std::abort();
  static std::string made = folder;
  std::atexit([] {
    unlink((made + "/Zv4.ini").c_str());
    rmdir(made.c_str());
  });
  SetZvPrintSink([](const std::string&, bool) {});
}

inline void FreshRecord() {
  RestoreDefaultConfigHooks();
  ForgetOldIni();
  ResetConfigRecord();
}
