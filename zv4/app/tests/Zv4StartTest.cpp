// Starts the Zv4 program headless with a private home and working folder, lets it run
// its poll loop, closes it with SIGTERM (which closes the main window in order) and
// looks at what it left behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QDir>
#include <QSettings>
#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include "Process.h"
#include "TempDir.h"

namespace {
// Ends the program if a check fails before it ended by itself.
struct Running {
  pid_t Pid = 0;
  ~Running() {
    if (Pid > 0) EndProcess(Pid, 2000);
  }
};

bool WaitForText(const std::string& Path, const std::string& Text, int TimeoutMs) {
  for (int waited = 0; waited < TimeoutMs; waited += 20) {
    if (TempDir::Read(Path).find(Text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}
}  // namespace

TEST(Zv4Program, StartsHeadlessPollsAndSavesItsProjectOnClose) {
  TempDir home, project;
  std::string out = home.File("stdout.txt"), err = home.File("stderr.txt"), dump = home.File("output.txt");
  int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(outFd, 0);
  ASSERT_GE(errFd, 0);
  ProcessOptions options;
  options.WorkingDir = project.Path();
  options.StdoutFd = outFd;
  options.StderrFd = errFd;
  options.ExtraEnv = {"HOME=" + home.Path(), "XDG_CONFIG_HOME=" + home.File("config"),
                      "XDG_DATA_HOME=" + home.File("data"), "XDG_RUNTIME_DIR=" + home.Path(),
                      "QT_QPA_PLATFORM=offscreen", "ZV_DEBUG=1", "ZV4_OUTPUT_DUMP=" + dump};
  Running zv4;
  ASSERT_EQ(StartProcess(ZV4_PROGRAM, {}, &zv4.Pid, options), 0u);
  close(outFd);
  close(errFd);

  ASSERT_TRUE(WaitForText(err, "Zv4: start-up complete", 20000)) << TempDir::Read(err);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // some poll rounds
  ASSERT_EQ(kill(zv4.Pid, SIGTERM), 0);
  int code = -1;
  ASSERT_TRUE(WaitProcess(zv4.Pid, 20000, &code)) << "Zv4 did not end after SIGTERM";
  zv4.Pid = 0;
  EXPECT_EQ(code, 0) << TempDir::Read(err);

  // The banner and the start-up line were shown in the output window.
  std::string shown = TempDir::Read(dump);
  EXPECT_NE(shown.find("Qel Zorvan 4\nVersion 6.08\n"), std::string::npos) << shown;
  EXPECT_TRUE(std::regex_search(shown, std::regex("Init complete \\(\\d+(\\.\\d)? sec\\)\\.\n"))) << shown;

  // The poll loop ran: without a probe every round reads the target link pin.
  std::smatch m;
  std::string trace = TempDir::Read(err);
  ASSERT_TRUE(std::regex_search(trace, m, std::regex("Zv4: (\\d+) poll rounds, \\d+ callbacks, (\\d+) pin reads")))
      << trace;
  EXPECT_GE(std::stoul(m[1]), 5u);
  EXPECT_GE(std::stoul(m[2]), 5u);

  // The project was saved in the working folder, and the preferences in the home.
  QSettings ini(QString::fromStdString(project.File("Zv4.ini")), QSettings::IniFormat);
  EXPECT_EQ(ini.value("Interface/Box").toUInt(), 6u);
  EXPECT_EQ(ini.value("Preferences/PollInterval").toUInt(), 10u);
  EXPECT_FALSE(ini.value("Preferences/Main/Geometry").toByteArray().isEmpty());
  // The organisation's slash makes two nested folders.
  QDir store(QString::fromStdString(home.File("config/Qel A/S")));
  QStringList files = store.entryList({"Qel Zorvan 4.*"}, QDir::Files);
  ASSERT_EQ(files.size(), 1) << "no preferences were saved";
  std::string prefs = TempDir::Read(store.filePath(files[0]).toStdString());
  EXPECT_NE(prefs.find("RecentFolders"), std::string::npos) << prefs;
  EXPECT_NE(prefs.find(project.Path()), std::string::npos) << prefs;
}
