// Zv4 as a user runs it on a project somebody handed over, headless: names in it carry an
// image tag that names a FIFO in the project folder (Qt would open it and wait for a
// writer for good) or /dev/zero (Qt would read it until memory runs out): a load set's
// name, which the output window prints in HTML when its file holds no code; a function of
// the program, renamed by arm-none-eabi-objcopy, which the crash-log analysis links; and a
// line of the crash log. Zv4 ends by itself, in order, and shows each as written.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <cstdio>
#include <string>

#include "HeadlessRun.h"
#include "TempDir.h"

namespace {

// Runs Program with Args; its standard output, or "" with a failed check.
std::string ToolOutput(const QString& Program, const QStringList& Args) {
  QProcess tool;
  tool.start(Program, Args);
  EXPECT_TRUE(tool.waitForFinished(30000) && tool.exitCode() == 0)
      << Program.toStdString() << ": " << tool.readAllStandardError().toStdString();
  return tool.readAllStandardOutput().toStdString();
}

}  // namespace

TEST(OutsideText, ImageTagsInNamesNeitherHangNorEndZv4AndShowAsWritten) {
  for (const std::string picture : {"fifo", "/dev/zero"}) {
    SCOPED_TRACE(picture);
    TempDir home, project;
    ASSERT_EQ(mkfifo(project.File("fifo").c_str(), 0600), 0);
    const std::string tag = "<img src=" + picture + ">";
    // A load set to write code from a HEX file that holds none; where the tag holds a '/',
    // the name's folders hold it.
    const std::string hex = "x" + tag + ".hex";
    ASSERT_TRUE(QDir().mkpath(QFileInfo(QString::fromStdString(project.File(hex))).absolutePath()));
    project.Write(hex, ":00000001FF\n");
    // The sample program with its function "accumulate" renamed (its debug information left
    // out, so that the symbol table names it).
    const std::string function = "f" + tag;
    const QString elf = QString::fromStdString(project.File("fw.elf"));
    ToolOutput("arm-none-eabi-objcopy", {"--strip-debug", "--redefine-sym", QString::fromStdString("accumulate=" + function), SAMPLE_ELF, elf});
    uint32_t address = 0;
    for (const QString& line : QString::fromStdString(ToolOutput("arm-none-eabi-nm", {elf})).split('\n'))
      if (line.endsWith(" " + QString::fromStdString(function))) address = line.left(8).toUInt(nullptr, 16);
    ASSERT_NE(address, 0u);
    char error[128];
    std::snprintf(error, sizeof error, "12:00:00.000 [ Error: 0x05 Info: 0x%08X Address: 0x%08X TimeStamp: 28/05/18 06:57:49\n",
                  address + 4, address + 4);
    project.Write("crash.log", "12:00:00.000 [ Firmware Version 01.42 (fixture)\n"
                               "12:00:00.000 [ Error Log Rep ----------------------\n" +
                                   std::string(error) + "12:00:00.000 [ " + tag + " in a line of the log\n");
    QDir().mkpath(QString::fromStdString(home.File("config/Qel A/S")));
    home.Write("config/Qel A/S/Qel Zorvan 4.ini",
               "[Preferences]\nFlags=4293853810\nPluginFolders=" CRASHLOG_PLUGIN_DIR "\n");
    // Two sessions: a load set that fails drops the symbols read before it.
    auto session = [&](const std::string& File, uint32_t Flags, uint32_t Format, const std::string& Script) {
      project.Write("Zv4.ini", "[CPU]\nCpu=6\nMaxAddress=4294967295\n\n[Files]\nFiles\\1\\Flags=" +
                                   std::to_string(Flags) + "\nFiles\\1\\Format=" + std::to_string(Format) +
                                   "\nFiles\\1\\Name=" + File + "\nFiles\\size=1\n");
      const std::string script = project.Write("run.zs", Script + "q\n");
      TempDir probes;
      chmod(probes.Path().c_str(), 0700);
      const std::string dump = home.File("output.txt");
      HeadlessRun zv4(home, project.Path());
      EXPECT_EQ(zv4.Start(ZV4_PROGRAM, {"-zvs=" + script}, {"ZV4_OUTPUT_DUMP=" + dump, "PV_VIRTUAL_DIR=" + probes.Path()}), 0u);
      int code = -1;
      EXPECT_TRUE(zv4.WaitExit(120000, &code)) << "Zv4 did not end\n" << zv4.Stderr();
      EXPECT_EQ(code, 0) << zv4.Stderr();
      return TempDir::Read(dump);
    };
    const std::string shown = session(hex, 15, 1, "");
    EXPECT_NE(shown.find("Failed: " + hex + " holds no code to load\n"), std::string::npos) << shown;
    session("fw.elf", 3, 3, ".catf crash.log report.txt\n");
    const std::string report = TempDir::Read(project.File("report.txt"));
    std::snprintf(error, sizeof error, "Info: 0x%08X %s+0x4\n", address + 4, function.c_str());
    EXPECT_NE(report.find(error), std::string::npos) << report;
  }
}
