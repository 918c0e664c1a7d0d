// zvtool's image in the table of planted names: "zvtool sdb bin FILE OUT" writes OUT as a new
// file, never through a link, a pipe or another name's file, and says in one line on its
// error output what it refused or did.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "HeadlessRun.h"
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

// "zvtool sdb bin FILE OUT" with OUT the file it reads, by any name (the same path, another
// path to it, a hard link, a symbolic link): refused in one line before it reads, exit 1,
// and the file keeps its bytes.
TEST(ZvtoolOutput, TheImageIsNeverWrittenOverTheFileItIsMadeFrom) {
  TempDir home, work;
  const std::string original = TempDir::Read(SAMPLE_ELF);
  const std::string fw = work.Write("fw.elf", original);
  ASSERT_EQ(mkdir(work.File("sub").c_str(), 0700), 0);
  ASSERT_EQ(link(fw.c_str(), work.File("hard.elf").c_str()), 0);
  ASSERT_EQ(symlink(fw.c_str(), work.File("soft.elf").c_str()), 0);
  for (const std::string& out : {fw, work.File("sub/../fw.elf"), work.File("hard.elf"), work.File("soft.elf")}) {
    SCOPED_TRACE(out);
    HeadlessRun run(home, work.Path());
    ASSERT_EQ(run.Start(ZVTOOL_PROGRAM, {"sdb", "bin", fw, out}), 0u);
    int code = -1;
    ASSERT_TRUE(run.WaitExit(60000, &code));
    EXPECT_EQ(code, 1);
    EXPECT_EQ(run.Stderr(), "zvtool: cannot write " + out + ": it is the file the job reads\n");
    EXPECT_TRUE(TempDir::Read(fw) == original) << "the file was written over";
  }
}
