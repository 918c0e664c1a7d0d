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
