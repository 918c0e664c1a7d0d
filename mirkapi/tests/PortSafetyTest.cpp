// What the library accepts from a virtual probe's server before it trusts it: the ring
// share's descriptors and the probe folder.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "PvPorts.h"
#include "TempDir.h"

namespace {

// Tests the two checks made on what a virtual probe's server offers: CheckRingShare on the
// descriptors of the shared rings and CheckDir on the probe folder. Both tests are tables in which
// a valid setup must be accepted and a changed one refused with a reason. The ring test builds a
// full valid Share for each case and lets the case's Spoil function replace at most one
// descriptor; the folder test builds all its folders first and then runs the paths against them.
constexpr int kAllSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL;

// MFD_ALLOW_SEALING is needed because a memfd made without it refuses new seals. The size is set
// before sealing, since F_SEAL_GROW would block it afterwards. Returns -1 on failure; Seals of 0
// leaves the memfd unsealed.
int SealedMemfd(off_t Size, int Seals) {
  int fd = memfd_create("rings", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0 || ftruncate(fd, Size) != 0) return -1;
  if (Seals && fcntl(fd, F_ADD_SEALS, Seals) != 0) return -1;
  return fd;
}

struct Share {
  int Fds[kPvwRingFdCount];
  Share() {
    Fds[kPvwFdMemory] = SealedMemfd(4096, kAllSeals);
    // Relies on the memory descriptor's index coming before kPvwFdTxPosted and on the eventfds
    // filling all the indices from there on.
    for (int i = kPvwFdTxPosted; i < kPvwRingFdCount; ++i) Fds[i] = eventfd(0, EFD_CLOEXEC);
  }
  ~Share() {
    for (int fd : Fds)
      if (fd >= 0) close(fd);
  }
  // Takes ownership of Fd: the old descriptor is closed here and the new one by the destructor.
  void Replace(int Index, int Fd) {
    close(Fds[Index]);
    Fds[Index] = Fd;
  }
};

TEST(RingShare, OnlySealedMemoryAndEventfdsAreAccepted) {
  TempDir temp;
  struct Case {
    const char* What;
    std::function<void(Share&)> Spoil;
    // The size the server claims. The eventfd row claims 0, the size an eventfd reports, so that a
    // size mismatch is not what refuses it.
    uint64_t MapSize;
    bool Accepted;
  };
  const std::vector<Case> cases = {
      {"as the probe hands it over", [](Share&) {}, 4096, true},
      {"smaller than claimed", [](Share&) {}, 8192, false},
      {"memfd without seals", [](Share& s) { s.Replace(kPvwFdMemory, SealedMemfd(4096, 0)); }, 4096, false},
      {"memfd that may still shrink",
       [](Share& s) { s.Replace(kPvwFdMemory, SealedMemfd(4096, F_SEAL_GROW | F_SEAL_SEAL)); }, 4096, false},
      {"memfd that may still be unsealed",
       [](Share& s) { s.Replace(kPvwFdMemory, SealedMemfd(4096, F_SEAL_SHRINK | F_SEAL_GROW)); }, 4096, false},
      {"a plain file",
       [&](Share& s) {
         int fd = open(temp.File("plain").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
         EXPECT_EQ(ftruncate(fd, 4096), 0);
         s.Replace(kPvwFdMemory, fd);
       },
       4096, false},
      {"an eventfd as memory", [](Share& s) { s.Replace(kPvwFdMemory, eventfd(0, EFD_CLOEXEC)); }, 0, false},
      {"a pipe as TxPosted",
       [](Share& s) {
         int p[2];
         // In a lambda an ASSERT leaves only the lambda; the loop then goes on with an unspoiled
         // Share.
         ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
         close(p[1]);
         s.Replace(kPvwFdTxPosted, p[0]);
       },
       4096, false},
      {"a socket as TxAux",
       [](Share& s) {
         int p[2];
         ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, p), 0);
         close(p[1]);
         s.Replace(kPvwFdTxAux, p[0]);
       },
       4096, false},
      {"the memory again as RxStop",
       [](Share& s) { s.Replace(kPvwFdRxStop, SealedMemfd(4096, kAllSeals)); }, 4096, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    Share s;
    c.Spoil(s);
    std::string why;
    EXPECT_EQ(pv::vport::CheckRingShare(s.Fds, c.MapSize, &why), c.Accepted) << why;
    // A refusal must always say why.
    if (!c.Accepted) EXPECT_FALSE(why.empty());
  }
}

TEST(ProbeFolder, OnlyTheUsersOwnFolderByItsOwnPathIsAccepted) {
  TempDir temp;
  const std::string good = temp.File("probes");
  ASSERT_EQ(mkdir(good.c_str(), 0700), 0);
  ASSERT_EQ(symlink(good.c_str(), temp.File("link").c_str()), 0);
  ASSERT_EQ(mkdir(temp.File("open").c_str(), 0700), 0);
  // chmod is not subject to the umask as mkdir is, so the mode is exactly 0750.
  chmod(temp.File("open").c_str(), 0750);
  ASSERT_EQ(mkdir(temp.File("wide").c_str(), 0700), 0);
  chmod(temp.File("wide").c_str(), 0770);
  ASSERT_EQ(mkdir(temp.File("wide/probes").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(temp.File("sticky").c_str(), 0700), 0);
  // In a sticky folder others may create entries but not rename or remove the user's, so the
  // probes folder inside it is accepted; in the 0770 folder above, the group could swap it.
  chmod(temp.File("sticky").c_str(), 01777);
  ASSERT_EQ(mkdir(temp.File("sticky/probes").c_str(), 0700), 0);
  temp.Write("file", "x");
  struct Case {
    std::string Dir;
    bool Accepted;
    // Part of the expected reason, not the whole text.
    const char* Why;
  };
  // With "/." added, the last component is no longer the link itself, so that row expects the "own
  // path" reason instead of "symbolic link".
  const std::vector<Case> cases = {
      {good, true, ""},
      {temp.File("sticky/probes"), true, ""},
      {temp.File("link"), false, "symbolic link"},
      {temp.File("link") + "/.", false, "own path"},
      {good + "/.", false, "own path"},
      {temp.File("open/../probes"), false, "own path"},
      {temp.File("open"), false, "mode is not 0700"},
      {temp.File("wide/probes"), false, "writable by others"},
      {temp.File("file"), false, "not a folder"},
      {temp.File("missing"), false, "No such file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Dir);
    std::string why;
    EXPECT_EQ(pv::vport::CheckDir(c.Dir, &why), c.Accepted) << why;
    EXPECT_NE(why.find(c.Why), std::string::npos) << why;
  }
}

}  // namespace
