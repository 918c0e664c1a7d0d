// The Zv4 program, headless, loads the test plug-in from the plug-in folder of its
// preferences, and a start-up script runs the plug-in's command and quits.
#include <gtest/gtest.h>

#include <QDir>
#include <string>

#include "HeadlessRun.h"

TEST(PluginProgram, LoadsThePluginAndRunsItsCommand) {
  TempDir home, project;
  // Preferences: plug-in loading reported (0x1000), no folder question at start (0x100000 off).
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(home.File("config/Qel A/S"))));
  home.Write("config/Qel A/S/Qel Zorvan 4.ini",
             "[Preferences]\nFlags=4293857907\nPluginFolders=" ZV_TEST_PLUGIN_DIR "\n");
  project.Write("run.zs", "; the test plug-in's command, then quit\n.tp hello\nwait 200\nq\n");
  const std::string dump = home.File("output.txt");
  HeadlessRun zv4(home, project.Path());
  ASSERT_EQ(zv4.Start(ZV4_PROGRAM, {"-zvs=run.zs"}, {"ZV_DEBUG=1", "ZV4_OUTPUT_DUMP=" + dump}), 0u);
  int code = -1;
  ASSERT_TRUE(zv4.WaitExit(30000, &code)) << "the script did not quit Zv4\n" << zv4.Stderr();
  EXPECT_EQ(code, 0);
  const std::string shown = TempDir::Read(dump);
  EXPECT_NE(shown.find("Loading \"" ZV_TEST_PLUGIN_DIR "/ZvTestPlugin.so\"\n"), std::string::npos) << shown;
  // The two files that are no plug-ins of the interface are reported with the reason.
  int failed = 0;
  for (size_t at = 0; (at = shown.find("\nFailed \"", at)) != std::string::npos; ++at) {
    const std::string line = shown.substr(at + 1, shown.find('\n', at + 1) - at - 1);
    EXPECT_TRUE(line.find("ZvPlainLibrary.so") != std::string::npos || line.find("ZvOtherPlugin.so") != std::string::npos)
        << line;
    ++failed;
  }
  EXPECT_EQ(failed, 2) << shown;
  EXPECT_NE(shown.find(">.tp hello\ntp hello: polls="), std::string::npos) << shown;
  EXPECT_NE(shown.find("style=Fusion"), std::string::npos) << "the plug-in read the preferences through the table";
  EXPECT_NE(zv4.Stderr().find("Zv4: Loaded " ZV_TEST_PLUGIN_DIR "/ZvTestPlugin.so"), std::string::npos);
}
