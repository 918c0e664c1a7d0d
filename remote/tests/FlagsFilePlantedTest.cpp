// The library's flags file in the table of planted names: when the library is loaded it
// reads "Zorvan Debugger.ini" of the per-user store and adds the flags it lacks. A name
// planted there is neither read nor written through; one line on the debugger output
// says why. Each load is a fresh copy of the library in a child process, so that its
// start runs again with the planted store.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "PlantedNames.h"
#include "TempDir.h"

namespace {
// Loads a copy of the library with XDG_CONFIG_HOME at Folder; what it said.
std::string LoadLibraryWithStoreIn(const std::string& Folder) {
  TempDir run;
  const std::string copy = run.File("Zv4Remote-copy.so"), said = run.File("said.txt");
  std::filesystem::copy_file(ZV4REMOTE_LIBRARY, copy);
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("XDG_CONFIG_HOME", Folder.c_str(), 1);
    setenv("ZV_DEBUG", "1", 1);
    const int fd = open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || dup2(fd, 2) < 0) _exit(2);
    void* library = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    _exit(library ? 0 : 3);
  }
  int status = -1;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  return TempDir::Read(said);
}
}  // namespace

TEST(PlantedNames, TheRemoteLibrarysFlagsFile) {
  planted::ExpectNoWriteThroughPlantedNames(
      {{"the remote library's flags", "Qel A/S/Zorvan Debugger.ini", &LoadLibraryWithStoreIn}});
}

// A store without the flags gets them, its other lines kept; a store with them is read.
TEST(RemoteFlags, TheFlagsAreAddedToAStoreThatLacksThem) {
  TempDir config;
  const std::string store = config.Write("Qel A/S/Zorvan Debugger.ini", "[General]\nOther=5\n\n[Group]\nKey=x\n");
  LoadLibraryWithStoreIn(config.Path());
  EXPECT_EQ(TempDir::Read(store), "[General]\nZvrFlags=1\nOther=5\n\n[Group]\nKey=x\n");
  config.Write("Qel A/S/Zorvan Debugger.ini", "[General]\nZvrFlags=3\n");
  EXPECT_NE(LoadLibraryWithStoreIn(config.Path()).find("Zvr: Loaded v"), std::string::npos)
      << "the trace flag read from the store is on";
}
