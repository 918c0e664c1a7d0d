// The scope's service file in the table of planted names: "/RegServer" writes it as a new
// file, never through a link, a pipe or another name's file, and says in one line on the
// error output what it refused or did.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "KandrisServer.h"
#include "PlantedNames.h"
#include "TempDir.h"

TEST(PlantedNames, TheScopesServiceFile) {
  planted::Row row{"the scope's service file", "dbus-1/services/org.qel.Kandris.service", [](const std::string& Folder) {
          ScopedEnv data("XDG_DATA_HOME", Folder.c_str());
          TempDir run;
          const std::string said = run.File("stderr.txt");
          std::fflush(stderr);
          const int saved = dup(2), to = open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
          EXPECT_GE(dup2(to, 2), 0);
          RegisterServer("/opt/Kandris");
          std::fflush(stderr);
          dup2(saved, 2);
          close(saved);
          close(to);
          return TempDir::Read(said);
        }};
  row.OwnFolder = true;  // the bus runs what its services folder names: the user's own
  planted::ExpectNoWriteThroughPlantedNames({row});
}
