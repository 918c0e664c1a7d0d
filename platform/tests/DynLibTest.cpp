#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "DynLib.h"
#include "TempDir.h"
#include "Win32Error.h"

TEST(DynLib, BindsByNameFromAnAbsolutePath) {
  DynLib lib;
  ASSERT_EQ(lib.Open(TEST_DYNLIB_PATH), 0u) << lib.LastErrorText();
  auto add = lib.Bind<int (*)(int, int)>("TestAdd");
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add(2, 3), 5);
  EXPECT_EQ(lib.Symbol("Missing"), nullptr);
  std::string dir = ModuleDirOf(reinterpret_cast<const void*>(add));
  EXPECT_EQ(std::string(TEST_DYNLIB_PATH).rfind(dir, 0), 0u) << dir;
}

TEST(DynLib, RefusesRelativeAndMissingLibraries) {
  DynLib lib;
  EXPECT_EQ(lib.Open("TestDynLib.so"), win32::kInvalidName);
  EXPECT_EQ(lib.Open("/nonexistent/MirkApi.so"), win32::kModNotFound);
  EXPECT_FALSE(lib.IsOpen());
}

namespace {
// A copy of the library File as Name in Folder, of mode Mode.
std::string LibCopy(const TempDir& Folder, const char* File, const std::string& Name, mode_t Mode) {
  const std::string path = Folder.Write(Name, TempDir::Read(File));
  chmod(path.c_str(), Mode);
  return path;
}
}  // namespace

// A library runs as the user: one that someone else may change, or that lies in a folder
// someone else may change, is refused on the descriptor the check opened, and says why.
TEST(DynLib, ALibraryOthersCanChangeIsRefusedWithItsReason) {
  TempDir top;
  ASSERT_EQ(mkdir(top.File("mine").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(top.File("loose").c_str(), 0775), 0);
  ASSERT_EQ(chmod(top.File("loose").c_str(), 0775), 0);
  ASSERT_EQ(mkdir(top.File("open").c_str(), 0777), 0);
  ASSERT_EQ(chmod(top.File("open").c_str(), 0777), 0);
  ASSERT_EQ(mkdir(top.File("open/inner").c_str(), 0755), 0);
  const struct {
    std::string Path;
    uint32_t Status;
    const char* Why;
  } cases[] = {
      {LibCopy(top, TEST_DYNLIB_PATH, "mine/ok.so", 0644), 0, ""},
      {LibCopy(top, TEST_DYNLIB_PATH, "mine/writable.so", 0664), win32::kAccessDenied, "writable by group or others"},
      {LibCopy(top, TEST_DYNLIB_PATH, "loose/lib.so", 0644), win32::kAccessDenied, ""},
      {LibCopy(top, TEST_DYNLIB_PATH, "open/inner/lib.so", 0644), win32::kAccessDenied, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Path);
    DynLib lib;
    EXPECT_EQ(lib.Open(c.Path), c.Status) << lib.LastErrorText();
    EXPECT_EQ(lib.IsOpen(), c.Status == 0);
    if (*c.Why) EXPECT_EQ(lib.LastErrorText(), c.Why);
  }
  DynLib lib;
  EXPECT_EQ(lib.Open(cases[2].Path), win32::kAccessDenied);
  EXPECT_EQ(lib.LastErrorText(), "the folder " + top.File("loose") + " above it is writable by others");
  EXPECT_EQ(lib.Open(cases[3].Path), win32::kAccessDenied);
  EXPECT_EQ(lib.LastErrorText(), "the folder " + top.File("open") + " above it is writable by others");
  std::string why;
  int err = 0;
  EXPECT_EQ(LibraryFolderFault(top.File("loose")), "writable by group or others");
  EXPECT_EQ(LibraryFolderFault(top.File("mine")), "");
  EXPECT_LT(OpenCheckedLibrary(top.File("mine/none.so"), &why, &err), 0);
  EXPECT_EQ(err, ENOENT);
}

// A library is loaded from the descriptor that was checked: the loader knows it by that
// descriptor's /proc name, and a name an earlier library kept (one the loader never lets
// go) is not taken for another library that later gets the same descriptor number.
TEST(DynLib, ALibraryIsLoadedFromItsOwnDescriptorEvenWhereAnOldNameLingers) {
  TempDir top;
  const std::string first = LibCopy(top, TEST_DYNLIB_PATH, "first.so", 0644);
  const std::string second = LibCopy(top, TEST_OTHERLIB_PATH, "second.so", 0644);
  // The first library loaded under a /proc name that stays after its descriptor closes.
  std::string why;
  int err = 0;
  const int fd = OpenCheckedLibrary(first, &why, &err);
  ASSERT_GE(fd, 0) << why;
  const std::string name = "/proc/self/fd/" + std::to_string(fd);
  void* lingering = dlopen(name.c_str(), RTLD_NOW | RTLD_NODELETE);
  ASSERT_NE(lingering, nullptr) << dlerror();
  close(fd);
  // The second library, checked, on that very descriptor number.
  int other = OpenCheckedLibrary(second, &why, &err);
  ASSERT_GE(other, 0) << why;
  if (other != fd) {
    ASSERT_EQ(dup2(other, fd), fd);
    close(other);
  }
  DynLib lib;
  ASSERT_EQ(lib.Load(fd, second), 0u) << lib.LastErrorText();
  auto add = lib.Bind<int (*)(int, int)>("TestAdd");
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add(2, 3), 6) << "the second library's function, not the lingering first's";
  EXPECT_EQ(ModuleDirOf(reinterpret_cast<const void*>(add)), top.Path());
  dlclose(lingering);
}
