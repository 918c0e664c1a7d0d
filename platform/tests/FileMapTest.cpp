#include <gtest/gtest.h>

#include <cstring>

#include "FileMap.h"
#include "PlantedNames.h"
#include "TempDir.h"
#include "Win32Error.h"

TEST(FileMap, MapsWholeFileReadOnly) {
  TempDir dir;
  std::string path = dir.Write("a.bin", std::string("\x7f" "ELF\0\1", 6));
  FileMapping map;
  ASSERT_EQ(MapReadOnly(path.c_str(), &map), 0u);
  ASSERT_EQ(map.Size, 6u);
  EXPECT_EQ(std::memcmp(map.View, "\x7f" "ELF\0\1", 6), 0);
  EXPECT_EQ(UnmapFile(&map), 0);
  EXPECT_FALSE(map.IsOpen());
  EXPECT_EQ(UnmapFile(&map), -1);
}

TEST(FileMap, FailuresLeaveTheRecordClosed) {
  TempDir dir;
  std::string empty = dir.Write("empty", "");
  struct Case {
    std::string Path;
    uint32_t Error;
  } cases[] = {
      {empty, win32::kInvalidParameter},
      {dir.File("missing"), win32::kFileNotFound},
      {dir.Path(), win32::kAccessDenied},
  };
  // The images, debug information and scripts mapped here are named from outside: a pipe,
  // a device or a folder is refused at once (never waited on), a link to /dev/zero too.
  for (const planted::HostileInput& in : planted::HostileInputs(dir.Path())) {
    FileMapping map;
    EXPECT_EQ(MapReadOnly(in.Path.c_str(), &map), win32::kAccessDenied) << in.What;
    EXPECT_FALSE(map.IsOpen());
  }
  for (const auto& c : cases) {
    FileMapping map;
    EXPECT_EQ(MapReadOnly(c.Path.c_str(), &map), c.Error) << c.Path;
    EXPECT_FALSE(map.IsOpen());
    EXPECT_EQ(map.Fd, -1);
  }
}
