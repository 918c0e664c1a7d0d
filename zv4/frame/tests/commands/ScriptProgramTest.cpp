// The Zv4 program started headless with "-zvs=FILE": it plays the script to the end
// (spacing, waits, labels and a jump, keys that reach their actions through the shortcut
// map, commands, nested scripts), and the script's "q" ends the program. A temporary home
// and working folder; the program is ended by its process id if a check fails.
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "HeadlessRun.h"

namespace {
TEST(Zv4Script, PlaysToTheEndAndQuits) {
  TempDir home, project;
  // A script whose name has upper-case letters: it is found by its own name.
  std::string script = project.Write("Start Up.ZS",
                                     "; played by the program test\n"
                                     "space 50\n"
                                     ":start\n"
                                     "? Q\n"
                                     "wait 100\n"
                                     "goto later\n"
                                     "? never\n"
                                     ":later\n"
                                     "ctrl+m\n"
                                     "wait 200\n"
                                     "ctrl+s\n"
                                     "wait 200\n"
                                     "q\n");
  const std::string dump = home.File("output.txt");
  HeadlessRun zv4(home, project.Path());
  ASSERT_EQ(zv4.Start(ZV4_PROGRAM, {"-zvs=" + script}, {"ZV_DEBUG=1", "ZV4_OUTPUT_DUMP=" + dump}), 0u);

  // The script ends the program by itself.
  int code = -1;
  ASSERT_TRUE(zv4.WaitExit(60000, &code)) << "Zv4 did not end\n" << zv4.Stderr();
  EXPECT_EQ(code, 0) << zv4.Stderr();

  std::string shown = TempDir::Read(dump);
  EXPECT_NE(shown.find("Running script \"" + script + "\"\n"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("\xEF\xBF\xBC"), std::string::npos) << "the logo left an object character\n" << shown;
  EXPECT_NE(shown.find(">? Q\nFormat: q \n"), std::string::npos) << "the line as written\n" << shown;
  EXPECT_EQ(shown.find("never"), std::string::npos) << "the jump skipped a line\n" << shown;
  EXPECT_NE(shown.find("\nMemory map:\nHighest Address: 0x"), std::string::npos) << "Ctrl+M reached its action\n"
                                                                                  << shown;
  // Ctrl+S opens the Setup dialog, whose Interface page reads the probes again and
  // reconnects the target (no probe here: the connection is tried and reported again).
  EXPECT_NE(shown.find("Using any ICE.", shown.find("\nMemory map:\n")), std::string::npos)
      << "Ctrl+S reached the Options action\n"
      << shown;
  EXPECT_EQ(shown.substr(shown.size() - 17), ">q\n-- GoodBye --\n") << shown;
  // The lines were played in order, as the debug trace shows.
  std::string trace = zv4.Stderr();
  size_t first = trace.find("Keyplay[1]:"), last = trace.find("Keyplay[13]:");
  EXPECT_NE(first, std::string::npos) << trace;
  EXPECT_NE(last, std::string::npos) << trace;
  EXPECT_LT(first, last);
  EXPECT_EQ(trace.find("Keyplay[7]:"), std::string::npos) << "line 7 was jumped over";
}

TEST(Zv4Script, NestedScriptsReturnAndTheStartScriptQuits) {
  // Two levels below the start script, and an inner file that is not there: each nested
  // script plays to its end, and the start script goes on to its "q".
  TempDir home, project;
  const std::string inner = project.Write("Inner.zs", "? b-\n");
  const std::string middle = project.Write("Middle.zs", "? rd\n< " + inner + "\n? q\n");
  const std::string absent = project.File("absent.zs");
  const std::string script = project.Write("start.zs", "space 50\n< " + middle + "\n< " + absent + "\n? b\nq\n");
  const std::string dump = home.File("output.txt");
  HeadlessRun zv4(home, project.Path());
  ASSERT_EQ(zv4.Start(ZV4_PROGRAM, {"-zvs=" + script}, {"ZV4_OUTPUT_DUMP=" + dump}), 0u);
  int code = -1;
  ASSERT_TRUE(zv4.WaitExit(60000, &code)) << "Zv4 did not end\n" << zv4.Stderr();
  EXPECT_EQ(code, 0) << zv4.Stderr();
  std::string shown = TempDir::Read(dump);
  const std::string order[] = {">< " + middle + "\nRunning script \"" + middle + "\"\n",
                               ">? rd\n",
                               ">< " + inner + "\nRunning script \"" + inner + "\"\n>? b-\n",
                               ">? q\n",
                               ">< " + absent + "\nRunning script \"" + absent +
                                   "\"\nCannot open file: 0x2=The system cannot find the file specified.\n>? b\n",
                               ">q\n-- GoodBye --\n"};
  size_t at = 0;
  for (const std::string& next : order) {
    size_t found = shown.find(next, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << next << "\n" << shown;
    at = found + next.size();
  }
}

// A start-up command its user trusted plays its script as it was when the answer counted:
// an answer kept as before answers kept the scripts they cover counts once and keeps the
// script's fingerprint (the digest sha256sum gives); the script changed afterwards (a pull,
// a teammate's commit) is not played, headless: one line names it.
TEST(Zv4Script, ATrustedStartupCommandsChangedScriptIsNotPlayedWithoutAYes) {
  TempDir home, project;
  project.Write("Zv4.ini", "[Preferences]\nStartupCmd=< init.zs\n");
  ASSERT_EQ(chmod(project.File("Zv4.ini").c_str(), 0644), 0);
  const std::string script = project.Write("init.zs", "? rd\nq\n");
  char real[PATH_MAX];
  ASSERT_NE(realpath(project.Path().c_str(), real), nullptr);
  const std::string folder = real;
  auto output = [](const std::string& Command) {
    std::string text;
    FILE* pipe = popen(Command.c_str(), "r");
    for (char buffer[256]; pipe && fgets(buffer, sizeof buffer, pipe);) text += buffer;
    if (pipe) pclose(pipe);
    return text.substr(0, text.find_first_of(" \n"));
  };
  const std::string key = output("printf %s '" + folder + "' | sha256sum").substr(0, 32);
  const std::string digest = output("sha256sum '" + script + "'");
  ASSERT_EQ(key.size(), 32u);
  const std::string store = home.File("config/Qel A/S");
  ASSERT_EQ(std::system(("mkdir -p '" + store + "' && chmod 700 '" + home.File("config/Qel A") + "' '" + store + "'")
                            .c_str()),
            0);
  // The answer as earlier versions kept it: the folder and the command.
  home.Write("config/Qel A/S/Qel Zorvan 4.ini", "[TrustedStartup]\n" + key + "=" + folder + ", < init.zs\n");
  ASSERT_EQ(chmod((store + "/Qel Zorvan 4.ini").c_str(), 0600), 0);
  const std::string dump = home.File("output.txt");
  {
    HeadlessRun zv4(home, folder);
    ASSERT_EQ(zv4.Start(ZV4_PROGRAM, {}, {"ZV_DEBUG=1", "ZV4_OUTPUT_DUMP=" + dump}), 0u);
    int code = -1;
    ASSERT_TRUE(zv4.WaitExit(60000, &code)) << "the script's q did not end Zv4\n" << zv4.Stderr();
    EXPECT_EQ(code, 0);
  }
  std::string shown = TempDir::Read(dump);
  EXPECT_NE(shown.find("Running script \"init.zs\"\n>? rd\n"), std::string::npos) << shown;
  EXPECT_NE(TempDir::Read(store + "/Qel Zorvan 4.ini").find(digest), std::string::npos) << "the script's fingerprint";

  project.Write("init.zs", "? b\nq\n");
  {
    HeadlessRun zv4(home, folder);
    ASSERT_EQ(zv4.Start(ZV4_PROGRAM, {}, {"ZV_DEBUG=1", "ZV4_OUTPUT_DUMP=" + dump}), 0u);
    ASSERT_TRUE(zv4.WaitForStderr("Zv4: the startup command is not run", 30000)) << zv4.Stderr();
    int code = -1;
    ASSERT_TRUE(zv4.Terminate(20000, &code));
    EXPECT_EQ(code, 0);
  }
  shown = TempDir::Read(dump);
  EXPECT_NE(shown.find("The startup command \"< init.zs\" of " + folder + "/Zv4.ini is not run: the script \"" +
                       folder + "/init.zs\" changed since you trusted this project, and nobody is there to answer "
                       "(no display); to trust it, start Zv4 in " + folder + " with a display and answer Yes\n"),
            std::string::npos)
      << shown;
  EXPECT_EQ(shown.find(">? b"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("Running script"), std::string::npos) << shown;
}

TEST(Zv4Script, AMissingScriptIsReportedAndTheProgramGoesOn) {
  TempDir home, project;
  const std::string dump = home.File("output.txt");
  HeadlessRun zv4(home, project.Path());
  ASSERT_EQ(zv4.Start(ZV4_PROGRAM, {"-zvs=" + project.File("start.zs")}, {"ZV_DEBUG=1", "ZV4_OUTPUT_DUMP=" + dump}),
            0u);
  ASSERT_TRUE(zv4.WaitForStderr("Zv4: start-up complete", 20000)) << zv4.Stderr();
  int code = -1;
  ASSERT_TRUE(zv4.Terminate(20000, &code));
  EXPECT_EQ(code, 0);
  EXPECT_NE(TempDir::Read(dump).find("Running script \"" + project.File("start.zs") +
                                     "\"\nCannot open file: 0x2=The system cannot find the file specified.\n"),
            std::string::npos)
      << TempDir::Read(dump);
}
// A project's load file that names a pipe or a device (as "/dev/ptmx", whose open makes a
// pty, or a serial line, whose open moves its modem lines) is refused without being opened:
// the kernel's watch on the name sees no open of it, at the start-up's read of the load sets
// or after. The device here has the null device's numbers: its open succeeds wherever its
// node is, as those devices' opens do.
TEST(Zv4Script, AProjectsLoadFileThatIsAPipeOrADeviceIsNeverOpened) {
  const struct {
    const char* What;
    std::function<int(const std::string& Path)> Make;
  } kinds[] = {
      {"a pipe", [](const std::string& P) { return mkfifo(P.c_str(), 0600); }},
      {"a device", [](const std::string& P) { return mknod(P.c_str(), S_IFCHR | 0600, makedev(1, 3)); }},
  };
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.What);
    TempDir home, project;
    const std::string name = project.File("fw.elf");
    if (kind.Make(name) != 0) continue;  // a device where the user may make one
    project.Write("Zv4.ini", "[CPU]\nCpu=6\nMaxAddress=4294967295\n\n[Debug]\nDebugModule=5\n\n[Files]\n"
                             "Files\\1\\Flags=7\nFiles\\1\\Format=3\nFiles\\1\\Name=" + name + "\nFiles\\size=1\n");
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, name.c_str(), IN_OPEN), 0);
    const std::string script = project.Write("end.zs", "q\n");
    const std::string dump = home.File("output.txt");
    HeadlessRun zv4(home, project.Path());
    ASSERT_EQ(zv4.Start(ZV4_PROGRAM, {"-zvs=" + script}, {"ZV4_OUTPUT_DUMP=" + dump}), 0u);
    int code = -1;
    ASSERT_TRUE(zv4.WaitExit(60000, &code)) << "Zv4 did not end\n" << zv4.Stderr();
    EXPECT_EQ(code, 0) << zv4.Stderr();
    const std::string shown = TempDir::Read(dump);
    EXPECT_NE(shown.find("Processing " + name + " \nNot a regular file\n"), std::string::npos) << shown;
    char events[1024];
    EXPECT_EQ(read(watch, events, sizeof events), -1) << "the load file was opened\n" << shown;
    close(watch);
  }
}

// The project's image written anew under Zv4's reader: a preloaded instrument copies another
// file over it right after Zv4 maps it, before the first read, as "cp new.elf fw.elf" over
// the same file would: a build cut short (the image's first page, whose headers name the
// rest) and another, shorter image. The load fails in one line that says why, and Zv4 goes
// on to the script's end (a read past the file's new end ended it with SIGBUS).
TEST(Zv4Script, AnImageWrittenAnewWhileItIsReadFailsItsLoadInOneLine) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a sanitized program's own mmap comes before the preloaded instrument's";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "a sanitized program's own mmap comes before the preloaded instrument's";
#endif
#endif
  const std::string image = TempDir::Read(SAMPLE_ELF);
  ASSERT_GT(image.size(), 2 * 4096u);
  for (const bool cutShort : {true, false}) {
    SCOPED_TRACE(cutShort ? "cut short" : "another image");
    TempDir home, project;
    const std::string fw = project.Write("fw.elf", image);
    const std::string other = cutShort ? project.Write("new.elf", image.substr(0, 4096)) : std::string(OTHER_ELF);
    project.Write("Zv4.ini", "[CPU]\nCpu=6\nMaxAddress=4294967295\n\n[Debug]\nDebugModule=5\n\n[Files]\n"
                             "Files\\1\\Flags=7\nFiles\\1\\Format=3\nFiles\\1\\Name=" + fw + "\nFiles\\size=1\n");
    const std::string script = project.Write("end.zs", "q\n");
    const std::string dump = home.File("output.txt");
    HeadlessRun zv4(home, project.Path());
    ASSERT_EQ(zv4.Start(ZV4_PROGRAM, {"-zvs=" + script},
                        {"ZV4_OUTPUT_DUMP=" + dump, std::string("LD_PRELOAD=") + REWRITE_SHIM, "ZV_REWRITE_FILE=" + fw,
                         "ZV_REWRITE_FROM=" + other}),
              0u);
    int code = -1;
    ASSERT_TRUE(zv4.WaitExit(60000, &code)) << "Zv4 did not end\n" << zv4.Stderr();
    EXPECT_EQ(code, 0) << "not 135 (SIGBUS)\n" << zv4.Stderr();
    const std::string shown = TempDir::Read(dump);
    EXPECT_NE(shown.find("Processing " + fw + " as ELF/DWARF"), std::string::npos) << shown;
    EXPECT_NE(shown.find("\nThe file changed while it was read\nFailed 0x3EE: The volume for a file has been "
                         "externally altered so that the opened file is no longer valid.\n"),
              std::string::npos)
        << shown;
    EXPECT_EQ(shown.substr(shown.size() - 17), ">q\n-- GoodBye --\n") << shown;
    EXPECT_EQ(TempDir::Read(fw), TempDir::Read(other)) << "the instrument wrote the file anew";
  }
}

}  // namespace
