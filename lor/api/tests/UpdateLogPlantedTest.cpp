// The update log in the table of planted names: "SwUpdate.log" is appended to in the
// working folder, never through a link, a pipe or a file with another name; the updater
// then logs in the user's own folder and says why in one line.
#include <gtest/gtest.h>

#include <unistd.h>

#include "DebugTrace.h"
#include "PlantedNames.h"
#include "TempDir.h"
#include "UpdateLog.h"

TEST(PlantedNames, TheUpdateLog) {
  planted::Row row{"the update log", "SwUpdate.log", [](const std::string& Folder) {
                     std::string said;
                     DebugTraceHook old = SetDebugTraceHook([&said](const std::string& Text) { said += Text; });
                     TempDir data;
                     ScopedEnv own("XDG_DATA_HOME", data.Path().c_str());
                     char cwd[4096];
                     EXPECT_NE(getcwd(cwd, sizeof cwd), nullptr);
                     EXPECT_EQ(chdir(Folder.c_str()), 0);
                     {
                       lor::UpdateLog log;
                       log.Open();
                       log.Line("one event");
                     }
                     EXPECT_EQ(chdir(cwd), 0);
                     SetDebugTraceHook(old);
                     return said;
                   }};
  row.Appends = true;
  planted::ExpectNoWriteThroughPlantedNames({row});
}

// The firmware file the run reads is never the log: a firmware file named as the log in the
// working folder is not appended to, nor one named as the log's backup removed when a full
// log is moved aside; the run logs in the user's own folder, and says why in one line.
TEST(UpdateLog, TheFirmwareFileIsNeitherAppendedToNorMovedAside) {
  const std::string firmware = ":00000001FF\n";
  const struct {
    const char* Name;       // of the firmware file in the working folder
    size_t FullLog;         // bytes of a log already there (0: none)
  } cases[] = {{"SwUpdate.log", 0}, {"SwUpdate.bak", lor::UpdateLog::kRotateSize + 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TempDir work, data;
    ScopedEnv own("XDG_DATA_HOME", data.Path().c_str());
    const std::string path = work.Write(c.Name, firmware);
    if (c.FullLog) work.Write("SwUpdate.log", std::string(c.FullLog, 'x'));
    std::string said;
    const DebugTraceHook old = SetDebugTraceHook([&said](const std::string& Text) { said += Text; });
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(work.Path().c_str()), 0);
    {
      lor::UpdateLog log;
      log.Open(c.Name);
      log.Line("one event");
    }
    EXPECT_EQ(chdir(cwd), 0);
    SetDebugTraceHook(old);
    EXPECT_EQ(TempDir::Read(path), firmware);
    EXPECT_NE(said.find("Cannot write ./SwUpdate.log: it is the file the job reads\n"), std::string::npos) << said;
    EXPECT_NE(TempDir::Read(data.Path() + "/LorApi/SwUpdate.log").find("one event"), std::string::npos);
    if (c.FullLog) EXPECT_EQ(TempDir::Read(work.File("SwUpdate.log")).size(), c.FullLog) << "moved aside";
  }
}
