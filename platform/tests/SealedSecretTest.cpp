#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "DebugTrace.h"

#include "SealedSecret.h"
#include "TempDir.h"

TEST(SealedSecret, RoundTripNeverShowsThePlainTextAndKeyIsPrivate) {
  ScopedHome home;
  std::string sealed = SealSecret("hunter2-password");
  ASSERT_FALSE(sealed.empty());
  EXPECT_EQ(sealed.find("hunter2"), std::string::npos);
  EXPECT_NE(SealSecret("hunter2-password"), sealed);  // fresh nonce every time
  std::string plain;
  ASSERT_TRUE(UnsealSecret(sealed, &plain));
  EXPECT_EQ(plain, "hunter2-password");
  struct stat st;
  ASSERT_EQ(stat(SecretKeyPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(SealedSecret, AlteredForeignOrPlainValuesDoNotUnseal) {
  ScopedHome home;
  std::string sealed = SealSecret("abc");
  std::string altered = sealed;
  altered[altered.size() - 3] = altered[altered.size() - 3] == 'A' ? 'B' : 'A';
  std::string plain = "x";
  EXPECT_FALSE(UnsealSecret(altered, &plain));
  EXPECT_TRUE(plain.empty());
  EXPECT_FALSE(UnsealSecret("abc", &plain));
  EXPECT_FALSE(UnsealSecret("sealed1:!!!", &plain));
  EXPECT_TRUE(UnsealSecret("", &plain));
  EXPECT_EQ(SealSecret(""), "");
  {
    ScopedHome other;  // another user's key
    EXPECT_FALSE(UnsealSecret(sealed, &plain));
  }
}

namespace {
std::string ReadFile(const std::string& Path) { return TempDir::Read(Path); }
void WriteFile(const std::string& Path, const std::string& Bytes) {
  std::remove(Path.c_str());
  int fd = open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, Bytes.data(), Bytes.size()), ssize_t(Bytes.size()));
  close(fd);
}
}  // namespace

// A key file left empty (or cut, or too long) by an earlier crash is reported and
// replaced by a whole new key; what the old key sealed is then no longer unsealed.
TEST(SealedSecret, AKeyFileOfTheWrongLengthIsReportedAndReplaced) {
  for (const size_t length : {size_t(0), size_t(31), size_t(33)}) {
    SCOPED_TRACE(length);
    ScopedHome home;
    const std::string before = SealSecret("kept");
    ASSERT_FALSE(before.empty());
    WriteFile(SecretKeyPath(), std::string(length, 'k'));
    std::string trace;
    DebugTraceHook previous = SetDebugTraceHook([&](const std::string& Line) { trace += Line; });
    const std::string after = SealSecret("new");
    SetDebugTraceHook(previous);
    ASSERT_FALSE(after.empty()) << "sealing works again at once";
    EXPECT_NE(trace.find("has the wrong length; a new key replaces it"), std::string::npos) << trace;
    EXPECT_EQ(ReadFile(SecretKeyPath()).size(), 32u);
    struct stat st;
    ASSERT_EQ(stat(SecretKeyPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string plain;
    EXPECT_TRUE(UnsealSecret(after, &plain));
    EXPECT_EQ(plain, "new");
    EXPECT_FALSE(UnsealSecret(before, &plain));
  }
}

// Writing the key fails half-way (a full disk, here a file-size limit): no key file is
// left behind, neither empty nor short, and the next try makes a whole one.
TEST(SealedSecret, AKeyThatCannotBeWrittenWholeLeavesNoKeyFile) {
  ScopedHome home;
  mkdir(home.ConfigDir().c_str(), 0700);
  const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit tiny = saved;
  tiny.rlim_cur = 8;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
  const std::string sealed = SealSecret("abc");
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(sealed, "");
  struct stat st;
  EXPECT_NE(lstat(SecretKeyPath().c_str(), &st), 0);
  std::error_code ec;
  size_t leftovers = 0;
  for (const auto& e : std::filesystem::directory_iterator(home.ConfigDir(), ec)) {
    (void)e;
    ++leftovers;
  }
  EXPECT_EQ(leftovers, 0u) << "no temporary file stays";
  ASSERT_FALSE(SealSecret("abc").empty());
  EXPECT_EQ(ReadFile(SecretKeyPath()).size(), 32u);
}

// Without HOME (and XDG_CONFIG_HOME) there is no key: never one in a folder other users
// share.
TEST(SealedSecret, WithoutHomeNothingIsSealedAndNoSharedKeyIsMade) {
  ScopedHome home;
  ScopedEnv noXdg("XDG_CONFIG_HOME", nullptr);
  ScopedEnv noHome("HOME", nullptr);
  struct stat st;
  const bool hadTmpKey = lstat("/tmp/.config/zv4-secret.key", &st) == 0;
  EXPECT_EQ(SecretKeyPath(), "");
  EXPECT_EQ(SealSecret("abc"), "");
  std::string plain;
  EXPECT_FALSE(UnsealSecret("sealed1:AAAA", &plain));
  EXPECT_EQ(lstat("/tmp/.config/zv4-secret.key", &st) == 0, hadTmpKey);
}
