// A project folder that others can write (a team's share, an unpacked archive): somebody
// plants names that Zv4 writes there. Zv4 runs, writes its files and quits: no file the
// names point at is created or changed, each write is refused or done as a new file, and
// each is said in a line of the output. Run as root, the names are planted by the
// throwaway user 65534, as another user of the team would.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <string>
#include <vector>

#include "CrashDumpSample.h"
#include "HeadlessRun.h"
#include "PlantedNames.h"
#include "TempDir.h"

namespace {
using zv4test::SampleDump;

using planted::ExpectUntouched;
using planted::Kind;
using planted::Plant;
using planted::PlantName;

// Runs Zv4 in Project with Script (then "q") on Args; the output window's text (its copy
// in Dump, by default in Home), its error output in *Stderr.
std::string RunZv4(const TempDir& Home, const std::string& Project, const std::string& Script,
                   const std::vector<std::string>& Args = {}, std::string Dump = {},
                   std::string* Stderr = nullptr) {
  if (Dump.empty()) Dump = Home.File("output.txt");
  TempDir scripts;
  const std::string script = scripts.Write("run.zs", Script + "q\n");
  std::vector<std::string> args = {"-zvs=" + script};
  args.insert(args.end(), Args.begin(), Args.end());
  TempDir empty;
  chmod(empty.Path().c_str(), 0700);
  HeadlessRun zv4(Home, Project);
  EXPECT_EQ(zv4.Start(ZV4_PROGRAM, args,
                      {"ZV4_OUTPUT_DUMP=" + Dump, "PV_VIRTUAL_DIR=" + empty.Path()}),
            0u);
  int code = -1;
  EXPECT_TRUE(zv4.WaitExit(120000, &code)) << "Zv4 did not end\n" << zv4.Stderr();
  EXPECT_EQ(code, 0) << zv4.Stderr();
  if (Stderr) *Stderr = zv4.Stderr();
  struct stat st {};
  return lstat(Dump.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? TempDir::Read(Dump) : std::string();
}

std::string Victim(const TempDir& Own, const std::string& Name, Plant How) {
  return planted::MakeVictim(Own.Path(), Name, How);
}
}  // namespace

// The project file and the older one beside it: a link "Zv4.ini" to the user's shell
// start file and a "Zorvan.ini" whose load set is named by a shell command.
TEST(PlantedFiles, APlantedZv4IniAndZorvanIniReachNoFileOfTheUser) {
  for (const Kind& p : planted::kKinds) {
    SCOPED_TRACE(p.What);
    TempDir home, own, project;
    chmod(project.Path().c_str(), 0777);  // the team's folder
    const std::string victim = Victim(own, ".bash_aliases", p.How);
    PlantName(project.Path(), "Zv4.ini", p.How, victim);
    // A sound configuration record (64 bytes, CPU 6, then its sum byte) and the command.
    project.Write("Zorvan.ini", "[Configuration]\r\nV6=06" + std::string(126, '0') + "06\r\n"
                                "[LoadSets]\r\nFS0fn0=$(id > pwned)\r\n");
    const std::string shown = RunZv4(home, project.Path(), "");
    ExpectUntouched(victim, p.How, ".bash_aliases");
    EXPECT_NE(shown.find(p.Said), std::string::npos) << shown;
    EXPECT_EQ(shown.find("$(id"), std::string::npos) << shown;
    EXPECT_FALSE(QDir(QString::fromStdString(project.Path())).exists("pwned"));
  }
}

// The files written under fixed names in the working folder, in one run each planted way:
// the memory dump, a symbol's tree and the disassembly.
TEST(PlantedFiles, TheFilesOfFixedNamesAreNeverWrittenThrough) {
  const std::vector<std::string> names = {"memdump.txt", "Disasm.Txt", "g_counter.tree"};
  for (const Kind& p : planted::kKinds) {
    SCOPED_TRACE(p.What);
    TempDir home, own, project, dumps;
    chmod(project.Path().c_str(), 0777);
    project.Write("Zv4.ini", std::string("[Interface]\nBox=6\n\n[CPU]\nCpu=6\n\n[Debug]\nDebugModule=5\n\n"
                                         "[Files]\nFiles\\1\\Flags=7\nFiles\\1\\Format=3\nFiles\\1\\Name=") +
                                 SAMPLE_ELF + "\nFiles\\size=1\n");
    std::vector<std::string> victims;
    for (const std::string& name : names) {
      victims.push_back(Victim(own, name, p.How));
      PlantName(project.Path(), name, p.How, victims.back());
    }
    const std::string dump = dumps.Write("crash.zvd", SampleDump());
    const std::string shown =
        RunZv4(home, project.Path(), "df 20000000 10\n!ur 20000000 10\ndf g_counter\n", {"-zvd=" + dump});
    ASSERT_NE(shown.find("Crashdump mode."), std::string::npos) << shown;
    for (size_t i = 0; i < names.size(); ++i) {
      SCOPED_TRACE(names[i]);
      ExpectUntouched(victims[i], p.How, names[i]);
      // One line names the file and the reason.
      size_t lines = 0;
      for (size_t at = 0; (at = shown.find(names[i] + ": ", at)) != std::string::npos; ++at)
        if (shown.find(p.Said, at) < shown.find('\n', at)) ++lines;
      EXPECT_EQ(lines, 1u) << shown;
      if (p.How == Plant::HardLink) {
        struct stat st {};
        ASSERT_EQ(lstat((project.Path() + "/" + names[i]).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_nlink, 1u) << "written as a new file";
      }
    }
  }
}

// The copy of the output window's text that headless runs leave in the table of planted
// names: said on the error output, the window being gone.
TEST(PlantedNames, TheOutputWindowsCopy) {
  planted::ExpectNoWriteThroughPlantedNames({{"the output window's copy", "output.txt", [](const std::string& Folder) {
                                                TempDir home, project;
                                                std::string said;
                                                RunZv4(home, project.Path(), "", {}, Folder + "/output.txt", &said);
                                                return said;
                                              }}});
}
