// The memory areas, flash types and SoC detection as the Zv4 program puts them together:
// started headless on a project whose "Zv4.ini" holds memory areas, closed with SIGTERM.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QSettings>
#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include "Process.h"
#include "TempDir.h"

namespace {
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

TEST(Zv4WithMaps, StartUpReadsTheAreasDetectsAndSavesThemAgain) {
  TempDir home, project;
  {
    QSettings ini(QString::fromStdString(project.File("Zv4.ini")), QSettings::IniFormat);
    ini.beginGroup("Map");
    ini.beginWriteArray("Maps");
    const struct {
      uint32_t Type, Low, High, Offset;
    } kAreas[] = {{18, 0x90000000, 0x9000FFFF, 0x80000000}, {25, 0, 0x3FFFF, 0}, {12, 0, 1, 0}};
    for (int i = 0; i < 3; ++i) {
      ini.setArrayIndex(i);
      ini.setValue("Id", kAreas[i].Type);
      ini.setValue("Lowsai", 1);
      ini.setValue("Lowvalue", kAreas[i].Low);
      ini.setValue("Highsai", 1);
      ini.setValue("Highvalue", kAreas[i].High);
      ini.setValue("Offsetsai", kAreas[i].Offset ? 1 : 0);
      ini.setValue("Offsetvalue", kAreas[i].Offset);
    }
    ini.endArray();
    ini.endGroup();
  }
  const std::string err = home.File("stderr.txt"), dump = home.File("output.txt");
  const int outFd = open(home.File("stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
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
  ASSERT_EQ(kill(zv4.Pid, SIGTERM), 0);
  int code = -1;
  ASSERT_TRUE(WaitProcess(zv4.Pid, 20000, &code)) << "Zv4 did not end after SIGTERM";
  zv4.Pid = 0;
  EXPECT_EQ(code, 0) << TempDir::Read(err);

  // "FlashTypes.txt" is looked for beside the program when the main window is built.
  const std::string shown = TempDir::Read(dump);
  EXPECT_NE(shown.find("Cannot open \"" + std::string(ZV4_FOLDER) + "/FlashTypes.txt\""),
            std::string::npos)
      << shown;
  // A detection ran (the load sets' start-up may come first, unforced), which without a
  // probe finds nothing.
  EXPECT_TRUE(std::regex_search(TempDir::Read(err), std::regex(R"(SocDetect\([01]\): Auto 0)")))
      << TempDir::Read(err);
  // The areas went through the registry (type 12 builds none) and were saved in order.
  QSettings ini(QString::fromStdString(project.File("Zv4.ini")), QSettings::IniFormat);
  ini.beginGroup("Map");
  ASSERT_EQ(ini.beginReadArray("Maps"), 2);
  ini.setArrayIndex(0);
  EXPECT_EQ(ini.value("Id").toUInt(), 25u);
  ini.setArrayIndex(1);
  EXPECT_EQ(ini.value("Id").toUInt(), 18u);
  EXPECT_EQ(ini.value("Offsetvalue").toUInt(), 0x80000000u);
  ini.endArray();
}
