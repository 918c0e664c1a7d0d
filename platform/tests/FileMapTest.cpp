#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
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

namespace {
// The file at Path as a program that writes it anew leaves it ("cp NEW Path": cut to
// nothing, then NEW's bytes).
void WriteAnew(const std::string& Path, const std::string& Bytes) {
  const int fd = open(Path.c_str(), O_WRONLY | O_TRUNC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, Bytes.data(), Bytes.size()), ssize_t(Bytes.size()));
  close(fd);
}

uint64_t SumOf(const FileMapping& Map) {
  uint64_t sum = 0;
  for (uint64_t i = 0; i < Map.Size; ++i) sum += Map.View[i];
  return sum;
}
}  // namespace

// A file written anew while it is mapped: a read past its new end finds zeros instead of
// ending the process with SIGBUS, and the mapping says the file changed; so it does for a
// file written anew at its old length. A file that stays as it was is no change.
TEST(FileMap, AFileChangedUnderItsReaderIsSaidNotASignal) {
  TempDir dir;
  const std::string bytes(3 * 4096 + 100, 'A');
  const struct {
    const char* What;
    std::string NewBytes;
    uint64_t Kept;  // of the old bytes, still read as they were
  } cases[] = {
      {"cut to one page", bytes.substr(0, 4096), 4096},
      {"cut to nothing", "", 0},
      {"a shorter file copied over it", std::string(10, 'B'), 0},
      {"written anew at its length", std::string(bytes.size(), 'C'), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    const std::string path = dir.Write("f.bin", bytes);
    // An old time of change, so that one written now differs from it.
    const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
    FileMapping map;
    ASSERT_EQ(MapReadOnly(path.c_str(), &map), 0u);
    EXPECT_FALSE(MappingChanged(map));
    WriteAnew(path, c.NewBytes);
    const uint64_t sum = SumOf(map);  // every byte, past the new end too
    EXPECT_TRUE(MappingChanged(map));
    // Beyond the new end (and the page that holds it) the pages read as zeros.
    const uint64_t zeroFrom = (std::max<uint64_t>(c.NewBytes.size(), 1) + 4095) / 4096 * 4096;
    for (uint64_t i = zeroFrom; i < map.Size; ++i) ASSERT_EQ(map.View[i], 0) << i;
    EXPECT_GE(sum, c.Kept * 'A');
    EXPECT_EQ(UnmapFile(&map), 0);
  }
  // Mapped again, the file is what it now is, and unchanged.
  const std::string path = dir.Write("g.bin", bytes);
  FileMapping map;
  ASSERT_EQ(MapReadOnly(path.c_str(), &map), 0u);
  EXPECT_EQ(SumOf(map), uint64_t(bytes.size()) * 'A');
  EXPECT_FALSE(MappingChanged(map));
  EXPECT_EQ(UnmapFile(&map), 0);
}

// The guard is for the mappings made here: a fault elsewhere ends the program as it did.
TEST(FileMapDeathTest, AFaultOutsideTheGuardedMappingsStillEndsTheProgram) {
  TempDir dir;
  const std::string path = dir.Write("h.bin", std::string(2 * 4096, 'A'));
  EXPECT_EXIT(
      {
        FileMapping map;
        if (MapReadOnly(path.c_str(), &map) != 0) std::_Exit(3);  // the guard is in place
        const int fd = open(path.c_str(), O_RDONLY);
        auto* other = static_cast<volatile const uint8_t*>(mmap(nullptr, 2 * 4096, PROT_READ, MAP_PRIVATE, fd, 0));
        WriteAnew(path, "");
        std::_Exit(other[4096] == 0 ? 4 : 5);  // the read faults first
      },
      // Killed by the signal, or ended by whoever took the signal before (a sanitizer's
      // report): not by the lines after the read.
      [](int Status) { return WIFSIGNALED(Status) ? WTERMSIG(Status) == SIGBUS : WEXITSTATUS(Status) == 1; }, "");
}
