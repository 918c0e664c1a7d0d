// zvtool's image in the table of planted names: "zvtool sdb bin FILE OUT" writes OUT as a new
// file, never through a link, a pipe or another name's file, and says in one line on its
// error output what it refused or did.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "PlantedNames.h"
#include "TempDir.h"

namespace {
std::string RunZvtoolBin(const std::string& Folder) {
  TempDir run;
  const std::string said = run.File("stderr.txt"), out = Folder + "/image.bin";
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || dup2(fd, 2) < 0) _exit(126);
    execl(ZVTOOL_PROGRAM, ZVTOOL_PROGRAM, "sdb", "bin", SAMPLE_ELF, out.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = -1;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) < 126) << status;
  return TempDir::Read(said);
}
}  // namespace

TEST(PlantedNames, ZvtoolsImage) {
  planted::ExpectNoWriteThroughPlantedNames({{"zvtool's image", "image.bin", &RunZvtoolBin}});
}
